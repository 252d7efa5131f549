// The phoneme table: its default phonemes, its lookups and what a phoneme plays.
#include "Animation/LipSync/PhonemeTable.h"

#include "Animation/Chores/ChoreInst.h"
#include "Animation/Chores/ChoreResource.h"
#include "Animation/Playback/PlaybackController.h"
#include "Core/Containers/ContainerMeta.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Scene/Agent.h"

// Maps phonemes to an animation or chore and turns a phoneme into something a playback controller
// can play. The constructor seeds the map from this list, the setters fill entries in, and the
// lookups read them without adding any. CreateAnimation does the main work: it tries the entry's
// animation first, then instantiates its chore for the agent. The two description functions at the
// end expose the entry and the table to reflection.
const char *const PhonemeTable::kDefaultPhonemes[kDefaultPhonemeCount] = {
    "AA", "EE", "I", "O", "U", "MM", "FV", "TH", "LL", "NN", "SH", "Default"};

PhonemeTable::PhonemeTable() {
    // Indexing alone inserts the entry. A list shorter than kDefaultPhonemeCount would still
    // compile and leave null pointers here, so change both together.
    for (const char *phoneme : kDefaultPhonemes)
        mAnimations[Symbol(phoneme)];
}

void PhonemeTable::SetAnimation(const Symbol &phoneme, const Handle<Animation> &animation) {
    mAnimations[phoneme].mAnimation.SetAnimation(animation);
}

void PhonemeTable::SetChore(const Symbol &phoneme, const Handle<Chore> &chore) {
    mAnimations[phoneme].mAnimation.SetChore(chore);
}

String PhonemeTable::GetAnimationName(const Symbol &phoneme) const {
    // GetValue rather than indexing, so asking about an unknown phoneme does not add an entry for
    // it.
    const PhonemeEntry *entry = mAnimations.GetValue(phoneme);
    return entry != nullptr ? entry->mAnimation.GetName() : String();
}

float PhonemeTable::GetLength(const Symbol &phoneme) const {
    const PhonemeEntry *entry = mAnimations.GetValue(phoneme);
    return entry != nullptr ? entry->mAnimation.GetLength() : 0.0f;
}

// Adds to the caller's set without clearing it, so results from several tables can be gathered in
// one set.
void PhonemeTable::GetValidPhonemes(Set<Symbol> &phonemes) const {
    for (const auto &[phoneme, entry] : mAnimations)
        if (entry.mAnimation.IsValid())
            phonemes.Insert(phoneme);
}

Animation *PhonemeTable::CreateAnimation(const Symbol &phoneme, Agent *agent, PlaybackController *controller) const {
    const PhonemeEntry *entry = mAnimations.GetValue(phoneme);
    // Both paths below need the controller, whereas a missing agent only rules out the chore.
    if (entry == nullptr || controller == nullptr)
        return nullptr;
    const AnimOrChore &value = entry->mAnimation;
    if (ChoreResource::IsObjectPresent(value.mhAnim)) {
        // If the animation is present but yields no object, control falls through to the chore
        // instead of failing.
        if (Animation *animation = value.mhAnim.GetObject()) {
            controller->AddHeldHandle(value.mhAnim.GetHandleObjectInfo());
            return animation;
        }
    }
    if (!ChoreResource::IsObjectPresent(value.mhChore) || agent == nullptr)
        return nullptr;
    Chore *chore = value.mhChore.GetObject();
    if (chore == nullptr)
        return nullptr;
    auto *instance = new ChoreInst();
    // Attached before any step that can fail, so the early return below does not leak the
    // instance.
    controller->AddObjData<ChoreInst>(instance, Symbol());
    instance->SetChore(value.mhChore);
    instance->SetController(Ptr<PlaybackController>(controller));
    int role = chore->FindAgent(agent->mName);
    // A negative index means no role matched; the agent's own name takes precedence over
    // "default".
    if (role < 0)
        role = chore->FindAgent(String("default"));
    // Without a matching role the instance stays attached to the controller, which deletes it.
    if (role < 0)
        return nullptr;
    // The agent must be added first, since the next line looks up the instance made for it.
    instance->AddAgent(chore->GetChoreAgent(role), agent);
    return instance->FindAgentInst(agent);
}

int PhonemeTable::MetaOperation_SetObjectName(void *pObj, MetaClassDescription *, MetaMemberDescription *,
                                              void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    static_cast<PhonemeTable *>(pObj)->mName = *static_cast<const String *>(pUserData);
    return eMetaOpSucceed;
}

void PhonemeTable::PhonemeEntry::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sAnimation, sPriority;
    const PhonemeEntry probe;
    using ContainerMeta::OffsetOf;
    MetaBuilder<PhonemeEntry>(pDesc)
        .Operation<eMetaOpEquivalence>(&MetaOperation_EquivalenceMemberwise)
        .Member<AnimOrChore>(sAnimation, "mAnimation", OffsetOf(probe, &PhonemeEntry::mAnimation))
        .Member<int32_t>(sPriority, "mRelativePriority", OffsetOf(probe, &PhonemeEntry::mRelativePriority));
}

void PhonemeTable::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sName, sAnimations;
    // Serves only to measure member offsets, yet building it runs the full constructor, default
    // entries included.
    const PhonemeTable probe;
    using ContainerMeta::OffsetOf;
    MetaBuilder<PhonemeTable>(pDesc)
        .Extension("ptable")
        .Operation<eMetaOpSerialize>(&MetaOperation_SerializeDefault)
        .Operation<eMetaOpSetObjectName>(&MetaOperation_SetObjectName)
        .Member<String>(sName, "mName", OffsetOf(probe, &PhonemeTable::mName), eMetaMemberEditorOnly)
        .Member<Map<Symbol, PhonemeEntry>>(sAnimations, "mAnimations", OffsetOf(probe, &PhonemeTable::mAnimations));
}
