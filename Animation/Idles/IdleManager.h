// Idles: looping chores that keep characters alive between and during conversations.
//
// IdleInstance is one numbered slot: it plays at most one idle at a time, and a new idle replaces
// the old one by a cut or a timed cross-fade. Each idle is a chore played on a controller that
// the slot makes and holds (current, fading in or fading out); the controller owns the chore's
// instance. Every new idle gets a priority one above the previous one, so a fading idle lies
// above the current one in the mixers and blends over it; when its fade completes it takes the
// slot over (back to the base priority) and the older idles are killed.
// IdleGroup is one owner's slots (slot number -> instance); IdleManager holds the groups by key
// and, once a frame (a Periodic), drops every group none of whose slots holds anything.
//
// Settings: a slot's own overrides (take-the-default everywhere when new), then the preferences'
// IdleSlotDefaults for its number, then 0.25 s, style 4 and base priority 100.
//
// Ownership: the manager owns its groups, a group its instances (plain Ptrs that count nothing).
// A slot's callbacks on its controllers' fade lists hold the slot without counting it; a slot
// that goes takes every callback aimed at it off the controllers it held, so none is left behind
// aimed at a deleted slot.
//
// Soundness where the straightforward form is not safe:
// - a controller that a fade-out ends at once (its contribution already 0, as for an idle whose
//   fade-in has not yet had a frame) never completes a fade: it is not kept among the fading-out
//   ones, so its group can still go;
// - styles other than 1 to 4 change nothing and say so on the console;
// - a negative time given to PlayIdle (other than -1) cuts, as a time of 0 does, instead of
//   leaving an idle that plays at once above the current one and never takes the slot over; a
//   time that is not a number takes the default.
//
// Main thread only: the callers, the controllers' fade callbacks (inside the controllers' frame
// pass) and the manager's frame step.
#pragma once

#include <cstdint>

#include "Animation/Idles/IdleSlotDefaults.h"
#include "Animation/Playback/PlaybackControllerPtr.h"
#include "Core/Containers/DCArray.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/Periodic.h"
#include "Core/Containers/Ptr.h"
#include "Core/Symbol.h"
#include "Resource/ObjCache/Handle.h"

class Chore;

class IdleInstance {
public:
    // Settings take-the-default, nothing held, mNextPriority the slot's base priority.
    explicit IdleInstance(int32_t slot);
    IdleInstance(const IdleInstance &) = delete;
    IdleInstance &operator=(const IdleInstance &) = delete;
    // StopAll, then lets go of everything.
    ~IdleInstance();

    // The three transition times: the own one unless it is exactly -1, else the slot default's
    // unless there is none or it is exactly -1, else 0.25.
    float GetTransitionInTime() const;
    float GetTransitionTime() const;
    float GetTransitionOutTime() const;
    // The same pattern for the styles (1 means take the default; last resort 4) and the base
    // priority (-99999 means take the default; last resort 100).
    int32_t GetTransitionInStyle() const;
    int32_t GetTransitionStyle() const;
    int32_t GetTransitionOutStyle() const;
    int32_t GetBasePriority() const;

    // A current controller, or one fading in or out.
    bool IsActive() const;

    // Starts an idle in the slot with a style (1: the slot's in or change style) and a time (-1:
    // the slot's in or change time; within 0.000001 of 0: a cut). A chore that cannot be had
    // ends the slot's idles instead (TransitionOut with the same arguments).
    void PlayIdle(const Handle<Chore> &chore, int32_t style, float time);
    // Ends the slot's idles with a style (1: the slot's out style; 2: at once) and a time (-1:
    // the slot's out time; 0 or below: at once).
    void TransitionOut(int32_t style, float time);
    // Stops and kills every held controller at once (current, fading out, fading in).
    void StopAll();
    // Makes `controller` the slot's current one: every other current or fading-in idle is killed
    // and the controller takes the base priority. Also the fade-in completion callback.
    void SetCurrentController(PlaybackController *controller);
    // Fade-out completion callback: the controller leaves the fading-out ones.
    void OnFadeOutComplete(PlaybackController *controller);
    // Takes the slot's callbacks off every fading-in controller: they no longer take the slot
    // over when their fades complete.
    void RemoveFadeCallbacks();

    IdleSlotDefaults mSettings;
    Ptr<PlaybackController> mpCurrentController;
    DCArray<Ptr<PlaybackController>> mFadingIn;
    DCArray<Ptr<PlaybackController>> mFadingOut;
    int32_t mNextPriority = 0;
    int32_t mSlot = 0;

private:
    // Starts one idle controller for the chore at mNextPriority (then one more).
    Ptr<PlaybackController> StartController(Chore *chore);
    // Unlinks (and deletes, unless marked not owned) every callback of the controller's fade
    // list whose target is this slot.
    void RemoveCallbacksFrom(PlaybackController *controller);
    // Stop, then Kill.
    static void StopAndKill(PlaybackController *controller);
};

class IdleGroup {
public:
    IdleGroup() = default;
    IdleGroup(const IdleGroup &) = delete;
    IdleGroup &operator=(const IdleGroup &) = delete;
    // RemoveAll.
    ~IdleGroup();

    Ptr<IdleInstance> FindInstance(int32_t slot);
    // Null when the slot has an instance already.
    Ptr<IdleInstance> CreateInstance(int32_t slot);
    Ptr<IdleInstance> GetOrCreateInstance(int32_t slot, bool create);
    // Deletes the slot's instance; false when it has none.
    bool RemoveInstance(int32_t slot);
    // RemoveInstance for every slot (the slot numbers taken first).
    void RemoveAll();
    // How many instances are active.
    int32_t CountActive() const;
    // TransitionOut on every instance, in slot order.
    void TransitionOutAll(int32_t style, float time);

    Map<int, Ptr<IdleInstance>> mInstances;
};

class IdleManager : public Periodic {
public:
    IdleManager() = default;
    IdleManager(const IdleManager &) = delete;
    IdleManager &operator=(const IdleManager &) = delete;
    // RemoveAllGroups.
    ~IdleManager() override;

    // The one manager: made at program start (Initialize), gone at exit (Shutdown). Null
    // outside that span.
    static IdleManager *Get();
    // Makes the one manager unless it exists.
    static void Initialize();
    // Deletes the one manager with its groups.
    static void Shutdown();

    Ptr<IdleGroup> FindGroup(const Symbol &key);
    // Null when the key has a group already.
    Ptr<IdleGroup> CreateGroup(const Symbol &key);
    Ptr<IdleGroup> GetOrCreateGroup(const Symbol &key, bool create);
    // Deletes every group (the keys taken first).
    void RemoveAllGroups();

    // Once a frame: deletes every group none of whose slots is active.
    void PeriodicCall() override;

    Map<Symbol, Ptr<IdleGroup>> mGroups;
};
