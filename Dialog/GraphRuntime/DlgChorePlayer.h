// The node instances that play chores in a graph dialog: the chore player base (its controller,
// pause and resume with the dialog, stop, and the authored crossfade point at which the node
// completes early while its chore fades out), the exchange node (its chore, or an empty chore
// made from its lines when that cannot be had), the chore node, and the idle node, which hands an
// idle chore to a slot of the dialog's own idle group and goes on at once.
//
// Ownership: a chore player holds one count on its controller and nothing else; dropping the
// instance drops only that count, so a chore fading out after the node completed finishes by
// itself. A controller that the controllers' kill pass already ended (engine shutdown) is still a
// valid object while counted: stopping it again changes nothing. Main thread only.
#pragma once

#include <cstdint>

#include "Animation/Chores/Chore.h"
#include "Animation/Playback/PlaybackController.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/Ptr.h"
#include "Dialog/GraphRuntime/DlgNodeInstance.h"

class DlgNodeInstanceChorePlayer : public DlgNodeInstance {
public:
    // Priority of authored exchange chores; a crossfade raises a controller's priority by one.
    static constexpr int32_t kExchangePriority = 9900;
    // Fade-in of a chore node whose chore carries the fade flag.
    static constexpr float kChoreFadeInSeconds = 0.25f;

    using DlgNodeInstance::DlgNodeInstance;
    ~DlgNodeInstanceChorePlayer() override;

    void Pause() override;
    void Resume() override;
    // An unfinished controller is stopped and killed at once; the count on it is dropped.
    void OnStop() override;
    // The chore to play (empty when the node is gone).
    virtual Handle<Chore> GetChore() = 0;

    // The time of the last key of the last bool "Chore Crossfade" value on a ".scene" agent's
    // first resource; unchanged when there is none.
    void FindCrossfadeTime();
    // Once the controller reaches the crossfade point: state 3, priority + 1, fade out over the
    // rest of the chore.
    void CheckCrossfade();
    PlaybackController *GetController() const { return mpController.get(); }

    Ptr<PlaybackController> mpController;
    float mCrossfadeTime = -1.0f;

protected:
    // A new controller held in mpController with the chore's instance on it, made while the
    // dialog manager records this dialog as the one starting playback. False without one.
    bool CreateChoreInstance(Chore *chore, int32_t priority, const Map<String, String> *remap, Chore *attachGenerated);
    // The step in state 2: crossfade, then completion once the controller finished.
    void PlayingStep();
};

class DlgNodeInstanceExchange : public DlgNodeInstanceChorePlayer {
public:
    // Object data of the controller that holds a chore made from the lines.
    static constexpr const char kGeneratedChoreName[] = "Exchange-generated chore";

    using DlgNodeInstanceChorePlayer::DlgNodeInstanceChorePlayer;
    ~DlgNodeInstanceExchange() override;

    int32_t Execute() override;
    void OnStop() override;
    Handle<Chore> GetChore() override;
    // An empty chore (length recomputed from nothing: 0) in a record of its own without a name,
    // when the node has line entries; else an empty handle.
    Handle<Chore> GenerateTempChore();
};

class DlgNodeInstanceChore : public DlgNodeInstanceChorePlayer {
public:
    using DlgNodeInstanceChorePlayer::DlgNodeInstanceChorePlayer;
    int32_t Execute() override;
    Handle<Chore> GetChore() override;
};

class DlgNodeInstanceIdle : public DlgNodeInstance {
public:
    using DlgNodeInstance::DlgNodeInstance;
    int32_t Execute() override;
};
