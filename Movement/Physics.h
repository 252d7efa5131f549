// Script-driven moves of agents: a move carries an agent's node along a ballistic arc,
//   p(t) = p0 + v t + (a / 2) t^2    (node-local translation, t in scaled seconds),
// optionally bouncing on the ground plane y = 0, where the vertical speed is reversed and scaled
// by the restitution. A move reaches or passes a target after a given time (the starting velocity
// is worked out for it) or starts from a given velocity and acceleration; it ends at its time
// limit (end mode 0), when one update moves it by at most 0.01 (end mode 1), or only when
// stopped (any other mode). Whenever a move ends with notification every done-moving callback
// is called with the agent's name.
//
// Each moving agent carries a Physics::State as object data of its node under the empty Symbol;
// the global Physics::Manager keeps the moving agents in start order and deletes finished moves
// once a frame. Both are Periodic: the manager is made at start-up before any state, so within a
// frame every state (newer, nearer the head of the Periodic list) updates before it. The time a
// state advances is the frame timer's accumulated time since its last update times its scene's
// mTimeScale.
//
// Soundness beyond the straightforward form:
//   - an update in which no scaled time passes does not run the rest test of end mode 1 (a move
//     started by a script earlier in the frame, or under a time scale of 0, would otherwise end
//     without moving);
//   - a time, speed, vector or restitution that is not a finite number, a time or speed of 0 or
//     less, and a node that is not at a finite position refuse the move with a console line
//     naming the agent (after the old move ended as any start ends it); a position that stops
//     being finite ends the move where it was, so no NaN reaches a node; a step that would run
//     backwards (a negative time scale) counts as no time;
//   - every contact that falls inside one update is handled in it (several at the short bounces
//     of the end), so an agent never sinks through the ground between frames;
//   - a move that has bounced ends at its limit where its arc is at the limit's instant;
//   - a state is never deleted inside its own update: a callback that stops or restarts moves
//     (also on the agent whose move just ended) or deletes the agent takes the state off its node
//     at once, and the state deletes itself when its update returns;
//   - the list and the states hold their agents weakly: an agent deleted while it moves reads
//     null, its state does nothing more and its entry is dropped at the manager's next step;
//   - a copy of a state (the object functions' CopyConstruct) carries the trajectory but belongs
//     to no agent's move: it is in no list but the Periodic one and its update does nothing.
//
// Invariants: an agent is listed exactly when its node holds a live state (between a stop inside
// a callback and the end of that update the old state is off the node and inert); the done-moving
// callbacks are called head first and never removed before ClearDoneMovingCallbacks. Main thread
// only.
#pragma once

#include <cstdint>

#include "Core/Containers/DCArray.h"
#include "Core/Containers/Periodic.h"
#include "Core/Containers/Ptr.h"
#include "Core/Containers/WeakPtr.h"
#include "Core/Math/Vector3.h"
#include "Core/String.h"

class Agent;
class MetaClassDescription;

namespace Physics {

constexpr float kGravity = 9.8f;
// Default restitution of the script functions' bounces.
constexpr float kDefaultRestitution = 0.5f;
// A by-time start whose squared distance to the target is below this starts nothing.
constexpr float kMinSquaredDistance = 1.0e-8f;
// End mode 1: an update that moves the agent by at most this much ends the move.
constexpr float kRestDistance = 0.01f;
// A predicted contact interval below this keeps the bounces' size from then on.
constexpr float kShortBounce = 0.1f;
// Contacts handled in one update at most (a runaway bounce stops bouncing).
constexpr int kMaxContactsPerUpdate = 256;

enum EndMode : int32_t { eEndAtTimeLimit = 0, eEndAtRest = 1 };

class State : public Periodic {
public:
    static constexpr const char kMetaTypeName[] = "class Physics::State";

    State();
    // Carries the trajectory; belongs to no move (see the top).
    State(const State &other);
    State &operator=(const State &) = delete;
    ~State() override;

    void PeriodicCall() override;

    // The position at segment time t: start + v t + ((a 0.5) t) t, per component.
    void ComputePosition(float t);
    // The next ground contact; with contactNow, first the contact the countdown ran past.
    void ComputeNextContact(bool contactNow);

    // How an owner deletes a state (the type's Delete object function): at once, or at the end
    // of its update when it is running one.
    static void Release(State *state);
    // No members; object functions that defer deletion inside an update and make inert copies.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    WeakPtr<Agent> mpAgent;
    Vector3 mStartPosition;
    Vector3 mPosition;
    Vector3 mVelocity;
    Vector3 mAcceleration;
    int32_t mEndMode = eEndAtTimeLimit;
    float mRestitution = 0.0f;
    float mTimeLimit = 0.0f;
    float mLastUpdateTime = 0.0f;
    float mElapsed = 0.0f;
    float mTimeToNextContact = -1.0f;
    float mTimeSinceContact = 0.0f;
    bool mbApplyToNode = false;
    bool mbBouncing = false;
    bool mbDone = false;

    // Off its node while its update ran; deleted when the update returns.
    bool IsReleased() const { return mbReleased; }
    // The number of the move this state runs (moves are numbered in start order from 1).
    uint64_t GetSerial() const { return mSerial; }
    void SetSerial(uint64_t serial) { mSerial = serial; }

private:
    bool mbInUpdate = false;
    bool mbReleased = false;
    bool mbInert = false; // a copy
    uint64_t mSerial = 0;
};

class Manager : public Periodic {
public:
    Manager() = default;
    Manager(const Manager &) = delete;
    Manager &operator=(const Manager &) = delete;

    // Deletes the done moves, last entry first, and drops entries whose agent, node or state is
    // gone.
    void PeriodicCall() override;

    // The global manager, made on first call (InstallMovementSubsystem makes it at start-up).
    static Manager &Get();

    // The starters (positions are node-local translations). A starter ends the agent's running
    // move silently first; see the top for what is refused.
    static void MoveAgentToByTime(const Ptr<Agent> &agent, const Vector3 &target, float time, bool applyToNode,
                                  bool gravity);
    static void MoveAgentToBySpeed(const Ptr<Agent> &agent, const Vector3 &target, float speed, bool applyToNode,
                                   bool gravity);
    // The four numbers and the plane's values are accepted and not used: contacts are with
    // height 0; the plane pointer switches bouncing on.
    static void MoveAgentThroughByTime(const Ptr<Agent> &agent, const Vector3 &target, float time, bool applyToNode,
                                       bool gravity, int32_t endMode, float n0, float n1, float n2, float n3,
                                       const float *plane, float restitution);
    static void MoveAgentThroughBySpeed(const Ptr<Agent> &agent, const Vector3 &target, float speed,
                                        bool applyToNode, bool gravity, int32_t endMode, float n0, float n1, float n2,
                                        float n3, const float *plane, float restitution);
    // The time limit is kept only in end mode 0 (0 otherwise).
    static void MoveAgent(const Ptr<Agent> &agent, const Vector3 &velocity, const Vector3 &acceleration,
                          bool applyToNode, int32_t endMode, float timeLimit, float n0, float n1, float n2,
                          const float *plane, float restitution);

    // Ends the agent's move; with notify the callbacks run first. Nothing for an agent not moving.
    static void StopMovingAgent(const Ptr<Agent> &agent, bool notify);
    // Ends every move, the last listed first; with notify the callbacks run for each agent that
    // was moving when this started (moves the callbacks start end silently).
    static void ClearStates(bool notify);
    // The state's current position, or the zero vector with a warning for an agent without one
    // (no warning for no agent).
    static const Vector3 &GetMovingAgentPos(const Ptr<Agent> &agent);

    // Calls every done-moving callback, head first, with the name as a String value. A callback
    // whose name held no function when it was registered is looked up again; still none: a line
    // on "ScriptError" and the next callback. Callbacks of an earlier script state stay silent.
    static void NotifyDoneMoving(const String &name);
    // Appends a callback calling the script function of that name.
    static void AddDoneMovingCallback(const String &functionName);
    static int32_t GetDoneMovingCallbackCount();
    // Deletes every done-moving callback (engine and script shutdown).
    static void ClearDoneMovingCallbacks();

    // The moving agents in start order (entries read null once their agent is gone).
    static const DCArray<WeakPtr<Agent>> &GetMovingAgents();
    // The agent's live state, or null.
    static State *GetState(Agent *agent);
};

} // namespace Physics
