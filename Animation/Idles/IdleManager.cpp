// Idles: slots, groups and the manager (see the header).
#include "Animation/Idles/IdleManager.h"

#include <cmath>
#include <utility>

#include "Animation/Chores/Chore.h"
#include "Animation/Playback/PlaybackController.h"
#include "Core/Console.h"
#include "Core/Containers/Function.h"

namespace {

using IdleCallback = Method1<IdleInstance, PlaybackController, Ptr<IdleInstance>>;

// Plays looping chores in numbered slots, where a new idle replaces the old one by a cut or a
// fade. PlayIdle starts a controller and, at once for a cut or by callback after a fade-in,
// SetCurrentController makes it current and kills its rivals. TransitionOut ends a slot's idles,
// moving those that fade to a second list that OnFadeOutComplete empties. Groups hold slots by
// number, the manager holds groups by symbol, and PeriodicCall drops groups in which nothing plays
// any more.
constexpr float kTimeTolerance = 0.000001f;
constexpr float kFallbackTime = 0.25f;
constexpr int32_t kFallbackStyle = IdleTransitionSettings::eStyleEased;
constexpr int32_t kFallbackPriority = 100;

// A NaN is near nothing, since comparisons with it are false, so the callers replace it before
// they test a time.
bool Near(float value, float target) { return std::fabs(value - target) <= kTimeTolerance; }

// The own value unless it says "take the default", else the slot default's unless there is none
// or it says so too, else the fallback.
template <class V, class Get> V Resolve(const IdleSlotDefaults &own, const IdleSlotDefaults *slotDefaults, Get get,
                                        V takeDefault, V fallback) {
    const V mine = get(own);
    // An exact comparison, for times too: a value merely close to the marker counts as a real
    // setting. For the priority, an own marker with a slot default of 200 gives 200, and markers
    // in both give the fallback, 100.
    if (mine != takeDefault)
        return mine;
    if (slotDefaults != nullptr) {
        const V theirs = get(*slotDefaults);
        if (theirs != takeDefault)
            return theirs;
    }
    return fallback;
}

// The member pointer picks which of the three transitions is read, so one function serves in,
// between and out. The slot's defaults are looked up on every call, not kept from construction.
float ResolveTime(const IdleSlotDefaults &own, int32_t slot, IdleTransitionSettings IdleSlotDefaults::*which) {
    return Resolve<float>(own, IdleSlotDefaults::FindForSlot(slot),
                          [which](const IdleSlotDefaults &d) { return (d.*which).mTransitionTime; },
                          IdleTransitionSettings::kDefaultTime, kFallbackTime);
}

int32_t ResolveStyle(const IdleSlotDefaults &own, int32_t slot, IdleTransitionSettings IdleSlotDefaults::*which) {
    return Resolve<int32_t>(own, IdleSlotDefaults::FindForSlot(slot),
                            [which](const IdleSlotDefaults &d) { return (d.*which).mTransitionStyle; },
                            int32_t(IdleTransitionSettings::eStyleDefault), kFallbackStyle);
}

// A slot's own settings before anything overrides them: take the default everywhere.
IdleSlotDefaults TakeDefaultEverywhere() {
    IdleSlotDefaults d;
    // Each field has to hold its marker, because a real value here would stop Resolve from ever
    // asking the slot's defaults.
    for (IdleTransitionSettings *t : {&d.mTransitionInDefault, &d.mTransitionDefault, &d.mTransitionOutDefault}) {
        t->mTransitionTime = IdleTransitionSettings::kDefaultTime;
        t->mTransitionStyle = IdleTransitionSettings::eStyleDefault;
    }
    d.mBasePriority = IdleSlotDefaults::kDefaultPriority;
    return d;
}

IdleManager *gpIdleManager = nullptr;

} // namespace

// ---- IdleInstance -----------------------------------------------------------------------------

IdleInstance::IdleInstance(int32_t slot) : mSettings(TakeDefaultEverywhere()), mSlot(slot) {
    // Done in the body because GetBasePriority reads mSettings and mSlot, which must be set first.
    mNextPriority = GetBasePriority();
}

IdleInstance::~IdleInstance() {
    // The callbacks left on controllers hold this object's address, and others may keep those
    // controllers alive, so they have to be taken off before the object goes.
    StopAll();
    mFadingIn.Clear();
    mFadingOut.Clear();
    mpCurrentController = nullptr;
}

float IdleInstance::GetTransitionInTime() const {
    return ResolveTime(mSettings, mSlot, &IdleSlotDefaults::mTransitionInDefault);
}
float IdleInstance::GetTransitionTime() const {
    return ResolveTime(mSettings, mSlot, &IdleSlotDefaults::mTransitionDefault);
}
float IdleInstance::GetTransitionOutTime() const {
    return ResolveTime(mSettings, mSlot, &IdleSlotDefaults::mTransitionOutDefault);
}
int32_t IdleInstance::GetTransitionInStyle() const {
    return ResolveStyle(mSettings, mSlot, &IdleSlotDefaults::mTransitionInDefault);
}
int32_t IdleInstance::GetTransitionStyle() const {
    return ResolveStyle(mSettings, mSlot, &IdleSlotDefaults::mTransitionDefault);
}
int32_t IdleInstance::GetTransitionOutStyle() const {
    return ResolveStyle(mSettings, mSlot, &IdleSlotDefaults::mTransitionOutDefault);
}
int32_t IdleInstance::GetBasePriority() const {
    return Resolve<int32_t>(mSettings, IdleSlotDefaults::FindForSlot(mSlot),
                            [](const IdleSlotDefaults &d) { return d.mBasePriority; },
                            IdleSlotDefaults::kDefaultPriority, kFallbackPriority);
}

bool IdleInstance::IsActive() const {
    // Fading-out idles count too: an idle played during a fade-out takes the between-idles
    // transition, not the transition-in, and the group survives PeriodicCall until the fade ends.
    return mpCurrentController || !mFadingIn.IsEmpty() || !mFadingOut.IsEmpty();
}

void IdleInstance::StopAndKill(PlaybackController *controller) {
    if (controller == nullptr)
        return;
    // The caller must hold a count on the controller across both calls, as this takes only a plain
    // pointer.
    controller->Stop();
    controller->Kill();
}

void IdleInstance::RemoveCallbacksFrom(PlaybackController *controller) {
    if (controller == nullptr)
        return;
    PlaybackController::CallbackList &list = controller->mFadeCallbacks;
    for (FunctionBase *entry = list.GetHead(); entry != nullptr;) {
        // Read before the entry can be removed and deleted, after which it could no longer lead to
        // the next one.
        FunctionBase *next = PlaybackController::CallbackList::Next(entry);
        // Matches this slot's entries for either handler, as both have the same callback type;
        // entries of other objects stay in the list.
        if (entry->GetObject() == this && dynamic_cast<IdleCallback *>(entry) != nullptr) {
            list.Remove(entry);
            if (!entry->IsNotOwned())
                delete entry;
        }
        entry = next;
    }
}

void IdleInstance::RemoveFadeCallbacks() {
    // Only the fading-in list is walked: fading-out controllers keep their callback, which is what
    // takes them off mFadingOut when they finish.
    for (Ptr<PlaybackController> &c : mFadingIn)
        RemoveCallbacksFrom(c.get());
}

Ptr<PlaybackController> IdleInstance::StartController(Chore *chore) {
    Ptr<PlaybackController> controller(PlaybackController::New());
    if (!controller) {
        ConsoleOut(0) << "No memory for an idle's playback controller\n";
        return controller;
    }
    // Later idles get higher priorities until one takes over. With a base of 100 and one idle
    // current, the next two started get 101 and 102.
    const int32_t priority = mNextPriority++;
    controller->SetPriority(priority);
    chore->CreateInstance(priority, nullptr, controller);
    return controller;
}

void IdleInstance::PlayIdle(const Handle<Chore> &choreHandle, int32_t style, float time) {
    // Nothing to play: the slot's idles end instead.
    Chore *chore = choreHandle.GetObject();
    if (chore == nullptr) {
        TransitionOut(style, time);
        return;
    }
    // A NaN would fail each test below, the negative one included, and reach FadeIn as it is.
    if (std::isnan(time)) {
        ConsoleOut(2) << "Idle slot " << mSlot << ": a transition time that is not a number takes the default\n";
        time = IdleTransitionSettings::kDefaultTime;
    }
    // Choose how the new idle starts, from the style and whether an idle already plays.
    const bool busy = IsActive();
    if (style == IdleTransitionSettings::eStyleDefault)
        style = busy ? GetTransitionStyle() : GetTransitionInStyle();
    // Tested after the style is resolved, so a given time of 0 cuts even where the settings ask
    // for an eased fade.
    if (Near(time, 0.0f))
        style = IdleTransitionSettings::eStyleCut;
    // Must come before the general negative test: -1 asks for the configured time, while -0.5 is
    // merely negative and cuts.
    if (Near(time, -1.0f)) {
        time = busy ? GetTransitionTime() : GetTransitionInTime();
    } else if (time < 0.0f) {
        // A fade cannot run backwards: the idle would play at once above the current one and never
        // take the slot over. It cuts instead, as a time of 0 does (and as ending the slot does).
        ConsoleOut(2) << "Idle slot " << mSlot << ": a negative transition time " << time << " cuts\n";
        style = IdleTransitionSettings::eStyleCut;
    }
    // An unknown style changes nothing at all: the fading idles keep their claim on the slot.
    if (style < IdleTransitionSettings::eStyleDefault || style > IdleTransitionSettings::eStyleEased) {
        // Checked after the overrides above, so an out-of-range style given with time 0 has
        // already become a cut and plays. With time 0.5 it ends here, before a callback is removed
        // or a controller made.
        ConsoleOut(1) << "Idle slot " << mSlot << ": unknown transition style " << style << ", idle not played\n";
        return;
    }
    // Idles still fading in no longer take the slot over.
    RemoveFadeCallbacks();
    if (style == IdleTransitionSettings::eStyleDefault || style == IdleTransitionSettings::eStyleCut) {
        // Cut.
        Ptr<PlaybackController> controller = StartController(chore);
        if (!controller)
            return;
        controller->Play();
        controller->SetFlags(PlaybackController::eLooping);
        // Called directly, as no fade will complete. The new controller is not in mFadingIn, so
        // everything there is killed along with the old current idle.
        SetCurrentController(controller.get());
        return;
    }
    // Fade.
    Ptr<PlaybackController> controller = StartController(chore);
    if (!controller)
        return;
    // The array's count keeps the controller alive once the local pointer goes out of scope.
    mFadingIn.Add(controller);
    // Added before the fade starts, so a completion raised inside FadeIn would still find it.
    controller->mFadeCallbacks.AddTail(new IdleCallback(this, &IdleInstance::SetCurrentController));
    controller->FadeIn(time, style == IdleTransitionSettings::eStyleLinear ? PlaybackController::eFadeLinear
                                                                          : PlaybackController::eFadeEased);
    controller->SetFlags(PlaybackController::eLooping);
}

void IdleInstance::SetCurrentController(PlaybackController *controller) {
    if (controller == nullptr)
        return;
    // Held while the others go: the fading-in array may hold its only count.
    Ptr<PlaybackController> keep(controller);
    // The same list serves fade-outs, so an entry left here would make the controller current
    // again when it later fades out.
    RemoveCallbacksFrom(controller);
    if (mpCurrentController && mpCurrentController.get() != controller)
        StopAndKill(mpCurrentController.get());
    // Earlier fade-ins lost their callback when a newer idle started but went on playing until
    // now. With A current and B fading in, playing C leaves both running; when C's fade completes,
    // A and B are killed here.
    for (int32_t i = 0; i < mFadingIn.GetSize(); ++i) {
        Ptr<PlaybackController> c = mFadingIn[i]; // held while it is killed
        if (c.get() != controller)
            StopAndKill(c.get());
    }
    mFadingIn.Clear(); // keeps its storage for the next idles
    mpCurrentController = keep;
    // Brings the priorities back down so they do not climb with each change: an idle that started
    // at 102 over a base of 100 drops to 100, and the next one starts at 101.
    controller->SetPriority(GetBasePriority());
    mNextPriority = GetBasePriority() + 1;
}

void IdleInstance::TransitionOut(int32_t style, float time) {
    if (std::isnan(time)) {
        ConsoleOut(2) << "Idle slot " << mSlot << ": a transition time that is not a number takes the default\n";
        time = IdleTransitionSettings::kDefaultTime;
    }
    // The default style is the set's transition-out style.
    if (style == IdleTransitionSettings::eStyleDefault)
        style = GetTransitionOutStyle();
    // A cut ignores the time passed in, even -1.
    if (style == IdleTransitionSettings::eStyleCut)
        time = 0.0f;
    else if (Near(time, -1.0f))
        time = GetTransitionOutTime();
    // Tested after the default is looked up, so a configured time of 0 ends the idles at once as
    // well. An unknown style is accepted in that case, because no curve is needed.
    const bool atOnce = Near(time, 0.0f) || time < 0.0f;
    // An unknown style with a fade time changes nothing at all.
    if (!atOnce && style != IdleTransitionSettings::eStyleLinear && style != IdleTransitionSettings::eStyleEased) {
        ConsoleOut(1) << "Idle slot " << mSlot << ": unknown transition style " << style << ", idles kept\n";
        return;
    }
    // Fades already under way no longer call back.
    RemoveFadeCallbacks();
    // At once: the current and fading-in idles stop; the fading-out ones keep fading.
    if (atOnce) {
        if (mpCurrentController) {
            // The member is emptied before the controller is stopped, so code that runs during
            // Stop or Kill sees no current idle; the local pointer keeps the controller alive
            // meanwhile.
            Ptr<PlaybackController> current = std::move(mpCurrentController);
            mpCurrentController = nullptr;
            StopAndKill(current.get());
        }
        for (int32_t i = 0; i < mFadingIn.GetSize(); ++i) {
            Ptr<PlaybackController> c = mFadingIn[i];
            StopAndKill(c.get());
        }
        mFadingIn.Clear();
        return;
    }
    // Fade out with the style's curve.
    const int32_t curve =
        style == IdleTransitionSettings::eStyleLinear ? PlaybackController::eFadeLinear : PlaybackController::eFadeEased;
    if (mpCurrentController) {
        // The current idle joins the fading-in ones so that a single loop fades them all.
        mFadingIn.Add(mpCurrentController);
        mpCurrentController = nullptr;
    }
    for (int32_t i = 0; i < mFadingIn.GetSize(); ++i) {
        Ptr<PlaybackController> c = mFadingIn[i];
        c->FadeOut(time, curve);
        // A controller with nothing left to fade ended at once: no fade will complete for it.
        if (!c->TestFlags(PlaybackController::eFadingOut))
            continue;
        // The callback and the entry in mFadingOut belong together: the first is what removes the
        // second when the fade completes.
        c->mFadeCallbacks.AddTail(new IdleCallback(this, &IdleInstance::OnFadeOutComplete));
        mFadingOut.Add(c);
    }
    mFadingIn.Clear();
}

void IdleInstance::OnFadeOutComplete(PlaybackController *controller) {
    RemoveCallbacksFrom(controller);
    for (int32_t i = 0; i < mFadingOut.GetSize(); ++i) {
        if (mFadingOut[i].get() == controller) {
            // This may drop the last count on the controller, so it is not touched afterwards.
            mFadingOut.RemoveAt(i);
            return;
        }
    }
}

void IdleInstance::StopAll() {
    if (mpCurrentController) {
        Ptr<PlaybackController> current = std::move(mpCurrentController);
        mpCurrentController = nullptr;
        RemoveCallbacksFrom(current.get());
        StopAndKill(current.get());
    }
    // Unlike a transition out at once, this also ends the idles that are already fading out.
    for (DCArray<Ptr<PlaybackController>> *list : {&mFadingOut, &mFadingIn}) {
        for (int32_t i = 0; i < list->GetSize(); ++i) {
            Ptr<PlaybackController> c = (*list)[i];
            // Taken off before stopping, so a callback raised by Stop or Kill cannot re-enter this
            // object and change the list during the walk.
            RemoveCallbacksFrom(c.get());
            StopAndKill(c.get());
        }
        list->Clear();
    }
}

// ---- IdleGroup --------------------------------------------------------------------------------

IdleGroup::~IdleGroup() { RemoveAll(); }

Ptr<IdleInstance> IdleGroup::FindInstance(int32_t slot) {
    Ptr<IdleInstance> *found = mInstances.GetValue(slot);
    return found != nullptr ? *found : Ptr<IdleInstance>();
}

Ptr<IdleInstance> IdleGroup::CreateInstance(int32_t slot) {
    // An occupied slot answers null and its instance stays as it is; GetOrCreateInstance looks
    // first, so it gets here only for a free slot.
    if (mInstances.Contains(slot))
        return nullptr;
    Ptr<IdleInstance> instance(new IdleInstance(slot));
    mInstances.Insert(slot, instance);
    return instance;
}

Ptr<IdleInstance> IdleGroup::GetOrCreateInstance(int32_t slot, bool create) {
    Ptr<IdleInstance> instance = FindInstance(slot);
    if (!instance && create)
        instance = CreateInstance(slot);
    return instance;
}

bool IdleGroup::RemoveInstance(int32_t slot) {
    auto it = mInstances.Find(slot);
    if (it == mInstances.end())
        return false;
    IdleInstance *instance = it->second.get();
    mInstances.Erase(it);
    delete instance;
    return true;
}

void IdleGroup::RemoveAll() {
    // The numbers are collected first because RemoveInstance erases from the map, which must not
    // happen while it is being walked.
    DCArray<int> slots;
    for (auto &entry : mInstances)
        slots.Add(entry.first);
    for (int slot : slots)
        RemoveInstance(slot);
}

int32_t IdleGroup::CountActive() const {
    int32_t active = 0;
    for (const auto &entry : mInstances)
        if (entry.second && entry.second->IsActive())
            ++active;
    return active;
}

void IdleGroup::TransitionOutAll(int32_t style, float time) {
    // Each slot resolves default values for itself, so one call with the default style and time -1
    // can fade two slots with different curves and lengths. The instances stay in the group.
    for (auto &entry : mInstances)
        if (IdleInstance *instance = entry.second.get())
            instance->TransitionOut(style, time);
}

// ---- IdleManager ------------------------------------------------------------------------------

IdleManager::~IdleManager() {
    RemoveAllGroups();
    if (gpIdleManager == this)
        gpIdleManager = nullptr;
}

IdleManager *IdleManager::Get() { return gpIdleManager; }

void IdleManager::Initialize() {
    if (gpIdleManager == nullptr)
        gpIdleManager = new IdleManager();
}

void IdleManager::Shutdown() {
    IdleManager *manager = gpIdleManager;
    // Cleared before the delete, so Get answers null while the groups are torn down. Without a
    // manager the delete does nothing, so a repeated call is harmless.
    gpIdleManager = nullptr;
    delete manager;
}

Ptr<IdleGroup> IdleManager::FindGroup(const Symbol &key) {
    Ptr<IdleGroup> *found = mGroups.GetValue(key);
    return found != nullptr ? *found : Ptr<IdleGroup>();
}

Ptr<IdleGroup> IdleManager::CreateGroup(const Symbol &key) {
    // An existing group is never replaced: the answer is null, and the caller has to use FindGroup
    // to reach it.
    if (mGroups.Contains(key))
        return nullptr;
    Ptr<IdleGroup> group(new IdleGroup());
    mGroups.Insert(key, group);
    return group;
}

Ptr<IdleGroup> IdleManager::GetOrCreateGroup(const Symbol &key, bool create) {
    Ptr<IdleGroup> group = FindGroup(key);
    if (!group && create)
        group = CreateGroup(key);
    return group;
}

void IdleManager::RemoveAllGroups() {
    DCArray<Symbol> keys;
    for (auto &entry : mGroups)
        keys.Add(entry.first);
    for (const Symbol &key : keys) {
        // Looked up afresh for each key, because the collected keys stay usable across Erase
        // whereas an iterator to an erased entry does not.
        auto it = mGroups.Find(key);
        if (it == mGroups.end())
            continue;
        IdleGroup *group = it->second.get();
        mGroups.Erase(it);
        delete group;
    }
}

void IdleManager::PeriodicCall() {
    DCArray<Symbol> idle;
    for (auto &entry : mGroups)
        if (!entry.second || entry.second->CountActive() == 0)
            idle.Add(entry.first);
    for (const Symbol &key : idle) {
        auto it = mGroups.Find(key);
        if (it == mGroups.end())
            continue;
        IdleGroup *group = it->second.get();
        mGroups.Erase(it);
        delete group;
    }
}
