// The per-agent acting runtime: while a character is in a mood, one looping idle plays on it, the
// idle of a palette group or an idle named directly. Every request makes a PaletteClassStatus, a
// per-frame object that starts its idle on top of the agent's current one (one priority above
// it), fades it in, retires its predecessor over 0.01 s once it is fully in, and then takes the
// predecessor's priority, so an agent's idles stay stacked just above -600 whatever the number of
// changes. A replaced or stopped status fades out and finishes; the monitor deletes finished
// statuses at its next frame call.
//
// States: 1 waiting to start, 2 fading in, 3 playing alone, 4 fading out, 5 finished (waits for
// deletion). A status in state 5 never becomes the predecessor of a new one.
// Ownership: the status map (ActingStatus.cpp) owns the statuses; a status holds one count of its
// controller, and the controller holds the style guide while the idle plays, so the guide cannot
// be unloaded under it. A predecessor and its successor know each other (mpPrevious, mListeners)
// until one of them finishes or is destroyed; both sides unlink, so neither ever points at a
// deleted status. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Acting/ActingPaletteClass.h"
#include "Acting/StyleGuide.h"
#include "Animation/Chores/AnimOrChore.h"
#include "Animation/Playback/PlaybackController.h"
#include "Core/Containers/Periodic.h"
#include "Core/Containers/Ptr.h"
#include "Core/String.h"
#include "Core/Symbol.h"

class Agent;

class ActingPaletteClass::PaletteClassStatus : public Periodic {
public:
    enum State : int32_t { eWaiting = 1, eFadingIn = 2, ePlaying = 3, eFadingOut = 4, eFinished = 5 };
    enum Kind : int32_t { ePaletteClass = 1, eDirectIdle = 2 };
    static constexpr int32_t kFirstPriority = -600;

    PaletteClassStatus() = default;
    PaletteClassStatus(const PaletteClassStatus &) = delete;
    PaletteClassStatus &operator=(const PaletteClassStatus &) = delete;
    // Tells the successors, unlinks from the predecessor, releases the controller.
    ~PaletteClassStatus() override;

    void PeriodicCall() override { Update(); }

    // The per-frame step (also run once right after the status is made).
    void Update();
    // Starts the idle (state 1 only): to state 2, or to 3 when nothing could be played.
    void TransitionIn();
    // Fades the idle out over `fade` seconds (-1: the group's time) or, with no time, ends it now.
    void TransitionOut(float fade);
    // Ends the status: retires the predecessor, tells the successors, detaches.
    void Finish();
    // Forgets the predecessor, goes to state 5, releases the controller and the class.
    void Detach();
    // A predecessor finished: this status takes its priority and forgets it.
    void OnPreviousFinished(PaletteClassStatus *previous);
    // The one game-specific fade (0.05 s), answered true when it applies.
    bool GetSpecialTransitionTime(float &out) const;
    // The group whose idle plays (null for a direct idle or once the class is forgotten).
    ActingPaletteGroup *GetGroup() const;

    // Plays one looping idle on the agent: an animation through the agent's animation manager or
    // a chore with the agent as its default actor; null when neither can be had.
    static Ptr<PlaybackController> Play(const String &agentName, const AnimOrChore &idle, int32_t priority,
                                        const Handle<StyleGuide> &guide, float fadeIn);
    // Play with the agent already looked up (null: none of that name).
    static Ptr<PlaybackController> PlayOn(Agent *agent, const String &agentName, const AnimOrChore &idle,
                                          int32_t priority, const Handle<StyleGuide> &guide, float fadeIn);

    // One agent's statuses in the status map, and whether one of them has finished since the
    // last purge (the purge visits only such agents).
    struct AgentStatuses {
        std::vector<PaletteClassStatus *> mStatuses;
        bool mbHasFinished = false;
        bool mbSymbolMade = false;
        Symbol mAgentSymbol; // the agent name's, hashed on first use
        const Symbol &GetAgentSymbol(const String &agentName) {
            if (!mbSymbolMade) {
                mAgentSymbol = Symbol(agentName);
                mbSymbolMade = true;
            }
            return mAgentSymbol;
        }
    };

    String mAgentName;
    ActingPaletteClass *mpPaletteClass = nullptr;
    int32_t mGroupID = -1;
    Ptr<PlaybackController> mpController;
    PaletteClassStatus *mpPrevious = nullptr;
    int32_t mKey = -1;
    int32_t mState = eWaiting;
    int32_t mPriority = kFirstPriority;
    Handle<StyleGuide> mhStyleGuide;
    AnimOrChore mDirectIdle;
    int32_t mKind = ePaletteClass;
    // The statuses that replace this one, told (in order) when it finishes.
    std::vector<PaletteClassStatus *> mListeners;
    // The entry of the status map that holds this status (null outside the map).
    AgentStatuses *mpEntry = nullptr;

private:
    void AddListener(PaletteClassStatus *listener);
    void RemoveListener(PaletteClassStatus *listener);
    void TellListeners();
};

class ActingPaletteClass::PaletteClassMonitor : public Periodic {
public:
    void PeriodicCall() override { ActingPaletteClass::PurgeFinishedStatuses(); }
    // The one monitor, made on first use (before any status, so it runs after them each frame).
    static PaletteClassMonitor &Get();
};
