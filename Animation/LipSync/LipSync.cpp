// The lip-sync module: table entries, phoneme records and their envelopes.
#include "Animation/LipSync/LipSync.h"

#include <cmath>

#include "Animation/Playback/AnimationManager.h"
#include "Animation/Chores/ChoreResource.h"
#include "Animation/Playback/PlaybackController.h"
#include "Animation/Mixers/AnimationMixerBase.h"
#include "Core/Containers/ContainerMeta.h"
#include "Core/Containers/Function.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Timer.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"

namespace {

// The four key names are made on first use and then shared, so a lookup does not hash the text
// again. Their spelling must match the agent's property keys, or the callbacks in SetAgent listen
// to nothing.
const Symbol &PhonemeKeyName() {
    static const Symbol s("Phoneme");
    return s;
}
const Symbol &PhonemeOverrideKeyName() {
    static const Symbol s("Phoneme Override");
    return s;
}
const Symbol &PhonemeTableKeyName() {
    static const Symbol s("Phoneme Table");
    return s;
}
const Symbol &PhonemeEnableKeyName() {
    static const Symbol s("Phoneme Enable");
    return s;
}

// A time a key may carry: anything that is not a finite non-negative number counts as 0.
float SaneTime(float t) { return std::isfinite(t) && t > 0.0f ? t : 0.0f; }
// Unlike a time, a target may be negative; only infinities and values that are not numbers become
// 0.
float SaneTarget(float v) { return std::isfinite(v) ? v : 0.0f; }

} // namespace

// ---- The envelope ----------------------------------------------------------------------------------

float LipSync::EnvelopeAt(float t, float fadeIn, float hold, float fadeOut, float target) {
    const float total = fadeIn + hold + fadeOut;
    // Written as a negation so that a time or total that is not a number also gives 0. For times
    // of 0 or more, it also keeps a record of zero length from reaching the divisions below.
    if (!(t < total))
        return 0.0f;
    float u, p0, p1, p2, p3;
    // A segment of zero length is never entered, so no division is by zero: with fadeIn 0, t = 0
    // fails this test and falls to the hold or the fade-out.
    if (t < fadeIn) {
        u = t / fadeIn;
        p0 = 0.0f, p1 = 0.0f, p2 = target, p3 = target;
    } else if (t < fadeIn + hold) {
        // Because the outer points are 0, the curve bulges above the target during the hold:
        // halfway through it is 1.125 times the target, so a target of 0.8 peaks at 0.9. The fades
        // pass through half the target at their middle.
        u = (t - fadeIn) / hold;
        p0 = 0.0f, p1 = target, p2 = target, p3 = 0.0f;
    } else {
        u = (t - fadeIn - hold) / fadeOut;
        p0 = target, p1 = target, p2 = 0.0f, p3 = 0.0f;
    }
    u = u < 0.0f ? 0.0f : (u > 1.0f ? 1.0f : u);
    const float a3 = -0.5f * p0 + 1.5f * p1 - 1.5f * p2 + 0.5f * p3;
    const float a2 = p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3;
    const float a1 = -0.5f * p0 + 0.5f * p2;
    const float a0 = p1;
    // At u = 0 this gives p1 and at u = 1 it gives p2, so neighbouring segments meet at the same
    // value, which is the target at both ends of the hold.
    return ((a3 * u + a2) * u + a1) * u + a0;
}

// ---- Table entries -----------------------------------------------------------------------------------

LipSync::TableEntry *LipSync::TableEntry::Create(LipSync &owner, const Handle<PhonemeTable> &table) {
    if (!ChoreResource::IsObjectPresent(table))
        return nullptr;
    PlaybackController *controller = PlaybackController::New();
    if (controller == nullptr)
        return nullptr;
    auto *entry = new TableEntry();
    controller->SetName(Symbol(table.GetObjectName()));
    controller->SetLength(1.0f);
    // A table first used while the module is disabled starts silent; OnPhonemeEnableChanged raises
    // it later along with the others.
    controller->SetContribution(owner.mbEnabled ? 1.0f : 0.0f);
    controller->SetFlags(PlaybackController::eLooping);
    controller->SetPriority(kTablePriority);
    // The controller and the table must both be set before the loop below, since CreatePhoneme
    // reads its parent, its priority and its animation from them.
    entry->mpController = controller;
    entry->mhTable = table;
    // A table that exists but does not load gives no records: its keys start nothing.
    const PhonemeTable *object = entry->mhTable.GetObject();
    if (object == nullptr)
        return entry;
    Set<Symbol> valid;
    object->GetValidPhonemes(valid);
    for (const Symbol &phoneme : valid)
        if (ActivePhoneme *record = entry->CreatePhoneme(phoneme, owner.mAgent.get()))
            entry->mIdlePhonemes[phoneme].AddTail(record);
    return entry;
}

// Runs after Create has prepared the records, so the mixers they made are applied together in one
// call.
void LipSync::TableEntry::Apply(Agent *agent) {
    AnimationManager *manager = AnimationManager::GetOrCreate(agent);
    if (manager == nullptr)
        return;
    manager->SetAgent(agent);
    manager->ApplyAnimation(mpController.get(), &mMixers, kApplyMask, 0, 0);
    // From here on CreatePhoneme binds each new mixer to this agent itself; while this is null it
    // leaves them for the call above.
    mpAppliedAgent = agent;
    mpController->Play();
}

// Builds a silent record whose values feed the entry's shared mixers. The record is in neither
// list yet: the caller must put it in one, or the destructor will not find it.
LipSync::ActivePhoneme *LipSync::TableEntry::CreatePhoneme(const Symbol &phoneme, Agent *agent) {
    const PhonemeTable *table = mhTable.GetObject();
    if (table == nullptr || table->GetAnimationName(phoneme).empty())
        return nullptr;
    Ptr<PlaybackController> controller(PlaybackController::New());
    if (!controller)
        return nullptr;
    controller->SetName(Symbol(table->GetAnimationName(phoneme)));
    controller->SetParent(mpController.get());
    controller->SetFlags(PlaybackController::eLooping);
    controller->SetContribution(0.0f);
    controller->SetLength(table->GetLength(phoneme));
    controller->SetPriority(mpController->GetPriority());
    Animation *animation = table->CreateAnimation(phoneme, agent, controller.get());
    if (animation == nullptr) {
        // Ended for good: a chore instance left on it lets go of it, and the next frame pass
        // deletes both.
        controller->DetachFromParent(mpController.get());
        controller->Kill();
        return nullptr;
    }
    auto *record = new ActivePhoneme();
    record->mpController = controller;
    record->mPhoneme = phoneme;
    for (const Ptr<AnimationValueInterfaceBase> &slot : animation->mValues) {
        AnimationValueInterfaceBase *value = slot.get();
        if (value == nullptr)
            continue;
        MetaClassDescription *type = value->GetValueClassDescription();
        // Matching by name, type and kind is what makes phonemes cross-fade: two that move the
        // same bone land in one mixer instead of competing for it. A value whose type cannot
        // supply a mixer is skipped, and the rest of the animation still plays.
        auto *mixer = static_cast<AnimationMixerBase *>(mMixers.FindValue(value->mName, type, value->GetKind()));
        if (mixer == nullptr) {
            MetaOpCreateAnimMixerData made;
            if (type == nullptr ||
                PerformMetaOperation(nullptr, type, nullptr, eMetaOpCreateAnimMixer, nullptr, &made) == eMetaOpFail ||
                made.mpResult == nullptr)
                continue;
            mixer = made.mpResult;
            mixer->mName = value->mName;
            mixer->mFlags |= value->mFlags;
            mMixers.mValues.Add(Ptr<AnimationValueInterfaceBase>(mixer));
            // A mixer made after the entry was applied would otherwise never reach the agent.
            if (mpAppliedAgent != nullptr)
                if (AnimationManager *manager = AnimationManager::GetOrCreate(mpAppliedAgent))
                    manager->ApplyLateValue(mpController.get(), mixer, kApplyMask);
        }
        // The weight stays at 1 because the record's controller, passed here, carries the changing
        // contribution.
        mixer->AddValue(controller.get(), Ptr<AnimationValueInterfaceBase>(value), 1.0f, AnimationValueAddRange{});
    }
    return record;
}

// A phoneme that is already sounding gets a second record when its idle list is empty, so its
// repeats can overlap. The record comes back with all times 0, and the caller must fill them
// before the next UpdatePhonemes, which would otherwise stop it at once.
LipSync::ActivePhoneme *LipSync::TableEntry::StartPhoneme(const Symbol &phoneme, Agent *agent) {
    ActivePhoneme *record = nullptr;
    if (PhonemeList *idle = mIdlePhonemes.GetValue(phoneme))
        record = idle->RemoveHead();
    if (record == nullptr)
        record = CreatePhoneme(phoneme, agent);
    if (record == nullptr)
        return nullptr;
    record->mpController->Play();
    mActivePhonemes.AddTail(record);
    return record;
}

// The record must be in this entry's active list. It is unlinked first because it has one set of
// links for both lists, then reset so that the next key finds it silent and at the table's
// priority.
void LipSync::TableEntry::StopPhoneme(ActivePhoneme *record) {
    mActivePhonemes.Remove(record);
    PlaybackController *controller = record->mpController.get();
    controller->Stop();
    record->mTime = 0.0f;
    record->mFadeInTime = record->mHoldTime = record->mFadeOutTime = record->mTargetContribution = 0.0f;
    controller->SetContribution(0.0f);
    controller->SetPriority(kTablePriority);
    // Indexing makes the list if this phoneme had no record prepared in Create.
    mIdlePhonemes[record->mPhoneme].AddTail(record);
}

// The envelope is evaluated at the old time and the time advanced afterwards, so a record's first
// step shows its value at 0. With times 0.1, 0.2 and 0.1 and steps of 0.25, the first step
// evaluates 0, the second evaluates 0.25, reaches 0.5, passes the total of 0.4 and stops the
// record.
void LipSync::TableEntry::UpdatePhonemes(float dt) {
    for (ActivePhoneme *record = mActivePhonemes.GetHead(); record != nullptr;) {
        // Taken before the step, since StopPhoneme moves the record to an idle list and its link
        // would then lead there.
        ActivePhoneme *next = PhonemeList::Next(record);
        const float total = record->mFadeInTime + record->mHoldTime + record->mFadeOutTime;
        const float t = record->mTime;
        if (t < total) {
            record->mpController->SetContribution(EnvelopeAt(t, record->mFadeInTime, record->mHoldTime,
                                                             record->mFadeOutTime, record->mTargetContribution));
            record->mTime = t + dt;
        }
        if (!(record->mTime < total))
            StopPhoneme(record);
        record = next;
    }
}

int32_t LipSync::TableEntry::GetIdleCount(const Symbol &phoneme) const {
    const PhonemeList *idle = mIdlePhonemes.GetValue(phoneme);
    return idle != nullptr ? idle->GetCount() : 0;
}

int32_t LipSync::TableEntry::GetIdleCount() const {
    int32_t count = 0;
    for (const auto &[phoneme, idle] : mIdlePhonemes)
        count += idle.GetCount();
    return count;
}

// The record must already be out of its list. A controller flagged eNoAdvance is not killed here;
// only the record's pointer to it goes.
void LipSync::TableEntry::FreeRecord(ActivePhoneme *record) {
    PlaybackController *controller = record->mpController.get();
    if (controller != nullptr && (controller->GetFlags() & PlaybackController::eNoAdvance) == 0)
        controller->Kill();
    delete record;
}

LipSync::TableEntry::~TableEntry() {
    if (mpController) {
        mpController->Kill();
        mpController = nullptr;
    }
    while (ActivePhoneme *record = mActivePhonemes.RemoveHead())
        FreeRecord(record);
    // The entry owns the records, so each is unlinked and freed before the map of lists is
    // cleared.
    for (auto &[phoneme, idle] : mIdlePhonemes)
        while (ActivePhoneme *record = idle.RemoveHead())
            FreeRecord(record);
    mIdlePhonemes.Clear();
    mMixers.ReleaseValues();
}

// ---- The module ---------------------------------------------------------------------------------------

LipSync::LipSync() = default;

// Only the base is copied. The members take their initialisers: no agent, no tables, enabled,
// first priority 11100. The copy reacts to no key until SetAgent is called on it.
LipSync::LipSync(const LipSync &other) : Periodic(other) {}

// The callbacks must go before the module does, or the agent's properties would call into a
// deleted object. The flush comes last so that it covers the controllers killed by DestroyTables.
LipSync::~LipSync() {
    DestroyTables();
    if (Agent *agent = mAgent.get())
        if (PropertySet *props = agent->GetProperties())
            props->RemoveAllCallbacks(this);
    mAgent = nullptr;
    PlaybackController::UpdateAllNoTime();
}

// The current table only points at an entry that the map owns, so it is cleared first. Each entry
// leaves the map before it is deleted, and its pointer is read before Erase ends the iterator.
void LipSync::DestroyTables() {
    mCurrentTable = nullptr;
    while (!mTables.IsEmpty()) {
        auto first = mTables.begin();
        TableEntry *entry = first->second;
        mTables.Erase(first);
        delete entry;
    }
}

void LipSync::Attach(Agent *agent, const Handle<PropertySet> &moduleSet) {
    if (agent == nullptr || !agent->mpNode || !AgentInheritsModule(agent, moduleSet))
        return;
    auto *module = new LipSync();
    module->SetAgent(agent);
    agent->mpNode->AddObjData<LipSync>(module, Symbol());
}

// Leaving the previous agent's callbacks in place would let two agents' keys drive one mouth. A
// null agent just detaches the module.
void LipSync::SetAgent(Agent *agent) {
    if (Agent *previous = mAgent.get()) {
        if (PropertySet *props = previous->GetProperties())
            props->RemoveAllCallbacks(this);
        mAgent = nullptr;
    }
    mAgent = agent;
    PropertySet *props = agent != nullptr ? agent->GetProperties() : nullptr;
    if (props == nullptr)
        return;
    props->AddCallback<LipSync, PhonemeKey>(PhonemeKeyName(), this, &LipSync::OnPhonemeChanged);
    props->AddCallback<LipSync, PhonemeKey>(PhonemeOverrideKeyName(), this, &LipSync::OnPhonemeChanged);
    props->AddCallback<LipSync, Handle<PhonemeTable>>(PhonemeTableKeyName(), this, &LipSync::OnPhonemeTableChanged);
    props->AddCallback<LipSync, bool>(PhonemeEnableKeyName(), this, &LipSync::OnPhonemeEnableChanged);
    // Must follow the registrations, as it runs this module's handlers for values the agent
    // already has.
    props->CallCallbacksOf(this, 1);
}

LipSync::TableEntry *LipSync::FindTable(const String &name) const {
    TableEntry *const *entry = mTables.GetValue(name);
    return entry != nullptr ? *entry : nullptr;
}

// Switching tables deletes nothing: the old entry stays in the map until its records have ended
// and PeriodicCall drops it. Switching back before then finds it by name and reuses its records
// and mixers.
void LipSync::OnPhonemeTableChanged(const Handle<PhonemeTable> &table) {
    if (mCurrentTable != nullptr && mCurrentTable->GetTable().GetObjectName() == table.GetObjectName())
        return;
    if (!ChoreResource::IsObjectPresent(table)) {
        mCurrentTable = nullptr;
        return;
    }
    const String &name = table.GetObjectName();
    if (TableEntry *found = FindTable(name)) {
        mCurrentTable = found;
        return;
    }
    TableEntry *entry = TableEntry::Create(*this, table);
    if (entry == nullptr) {
        mCurrentTable = nullptr;
        return;
    }
    mTables.Insert(name, entry);
    mCurrentTable = entry;
    entry->Apply(mAgent.get());
}

// Either phoneme key starts a record of its own, even while earlier ones still sound.
void LipSync::OnPhonemeChanged(const PhonemeKey &key) {
    mCurrentKey = key;
    if (mCurrentTable == nullptr)
        return;
    ActivePhoneme *record = mCurrentTable->StartPhoneme(key.mPhoneme, mAgent.get());
    if (record == nullptr)
        return;
    record->mTargetContribution = SaneTarget(key.mTargetContribution);
    record->mFadeInTime = SaneTime(key.mFadeInTime);
    record->mHoldTime = SaneTime(key.mHoldTime);
    record->mFadeOutTime = SaneTime(key.mFadeOutTime);
    record->mTime = 0.0f;
    // Replaces the table's priority that the record had while idle. Three overlapping keys get
    // 11100, 11200 and 11300, so the third covers the others.
    record->mpController->SetPriority(mNextPriority);
    // Saturates rather than wrapping under an endless stream of overlapping keys.
    if (mNextPriority <= INT32_MAX - kPriorityStep)
        mNextPriority += kPriorityStep;
}

// Only the tables' contributions change. The records keep moving along their envelopes while
// disabled, so enabling again midway through a phoneme picks it up where it has got to.
void LipSync::OnPhonemeEnableChanged(bool enabled) {
    if (enabled == mbEnabled)
        return;
    mbEnabled = enabled;
    for (auto &[name, entry] : mTables)
        entry->GetController()->SetContribution(enabled ? 1.0f : 0.0f);
}

// The envelopes step before the count, so an entry whose last record ends in this frame is also
// dropped in this frame. The current table is kept even when silent, ready for the next key.
void LipSync::PeriodicCall() {
    const float dt = FrameTimer::Get().GetFrameTime();
    for (auto &[name, entry] : mTables)
        entry->UpdatePhonemes(dt);
    int32_t active = 0;
    for (auto it = mTables.begin(); it != mTables.end();) {
        TableEntry *entry = it->second;
        active += entry->GetActiveCount();
        if (entry != mCurrentTable && entry->GetActiveCount() == 0) {
            it = mTables.Erase(it);
            delete entry;
        } else {
            ++it;
        }
    }
    // Waits for every table, not just the current one: restarting at 11100 while a record at 11300
    // still sounds would put the newest phoneme beneath it.
    if (active == 0)
        mNextPriority = kFirstPhonemePriority;
}

void LipSync::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sAgent, sTable, sKey;
    // The offsets are taken from a probe's storage: constructing a module would join the
    // periodic list.
    alignas(LipSync) static unsigned char sProbe[sizeof(LipSync)];
    // No module is ever constructed in this storage, so the reference may serve only to measure
    // offsets and no member may be read through it.
    const auto &probe = *reinterpret_cast<const LipSync *>(sProbe);
    using ContainerMeta::OffsetOf;
    MetaBuilder<LipSync>(pDesc)
        .Member<Ptr<Agent>>(sAgent, "mAgent", OffsetOf(probe, &LipSync::mAgent))
        .Member<Ptr<TableEntry>>(sTable, "mCurrentTable", OffsetOf(probe, &LipSync::mCurrentTable))
        .Member<PhonemeKey>(sKey, "mCurrentKey", OffsetOf(probe, &LipSync::mCurrentKey));
}
