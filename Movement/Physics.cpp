// Script-driven moves: the states' per-frame arcs and contacts, the manager's list and the
// done-moving callbacks.
#include "Movement/Physics.h"

#include <algorithm>
#include <cmath>

#include "Core/Console.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Symbol.h"
#include "Core/Timer.h"
#include "Scene/Agent.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"
#include "Script/LUAFunction.h"
#include "Script/ScriptManager.h"

namespace Physics {

namespace {

DCArray<WeakPtr<Agent>> &MovingAgents() {
    static DCArray<WeakPtr<Agent>> sList;
    return sList;
}

// A done-moving callback and the script function name it was made from.
struct DoneMovingCallback {
    static constexpr const char kMetaTypeName[] = "struct Physics::DoneMovingCallback";
    LUAFunction *mpFunction = nullptr;
    String mName;
    // Whether the name has held a function: one that lost it (the script state was reset) stays
    // silent, one that never had it is looked up again at every call.
    bool mbBound = false;
};

// The done-moving callbacks in registration order. The holder is never freed, so callbacks left
// at process exit stay reachable.
DCArray<DoneMovingCallback> &Callbacks() {
    static auto *sCallbacks = new DCArray<DoneMovingCallback>();
    return *sCallbacks;
}

// A serial number per started move: ClearStates tells the moves it found from those its
// callbacks start.
uint64_t gNextSerial = 1;

bool IsFinite(const Vector3 &v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

void Refuse(const Agent *agent, const char *why) {
    ConsoleOut(0) << "Physics move of agent " << agent->mName << " refused: " << why << "\n";
}

State *StateOf(Agent *agent) {
    if (agent == nullptr || !agent->mpNode)
        return nullptr;
    return agent->mpNode->GetObjData<State>(Symbol(), false);
}

// The index of the first entry holding the agent, or -1.
int32_t FindEntry(const Agent *agent) {
    DCArray<WeakPtr<Agent>> &list = MovingAgents();
    for (int32_t i = 0; i < list.GetSize(); ++i)
        if (list[i].get() == agent)
            return i;
    return -1;
}

void RemoveEntry(int32_t index) { MovingAgents().RemoveElement(index); }

void RemoveState(Agent *agent) {
    if (agent != nullptr && agent->mpNode)
        agent->mpNode->RemoveObjData<State>(Symbol());
}

struct StartArgs {
    Vector3 velocity;
    Vector3 acceleration;
    bool applyToNode = false;
    bool bouncing = false;
    int32_t endMode = eEndAtTimeLimit;
    float timeLimit = 0.0f;
    float restitution = 0.0f;
};

// Steps 4, 5 and 7 of a start: a new state on the node, listed, filled, its first contact.
void Begin(Agent *agent, const StartArgs &args) {
    if (!IsFinite(agent->mpNode->mLocal.mTrans)) {
        Refuse(agent, "the agent's node is not at a finite position");
        return;
    }
    auto *state = new State();
    agent->mpNode->AddObjData<State>(state, Symbol());
    DCArray<WeakPtr<Agent>> &list = MovingAgents();
    // The list grows by the larger of its capacity and 10.
    if (list.GetSize() == list.GetCapacity())
        list.GrowBy(std::max<int32_t>(list.GetCapacity(), 10));
    list.Add(WeakPtr<Agent>(agent));
    state->mpAgent = agent;
    state->mStartPosition = agent->mpNode->mLocal.mTrans;
    state->mPosition = state->mStartPosition;
    state->mTimeLimit = args.timeLimit;
    state->mbApplyToNode = args.applyToNode;
    state->mRestitution = args.restitution;
    state->mLastUpdateTime = FrameTimer::Get().GetTotalTime();
    state->mElapsed = 0.0f;
    state->mbDone = false;
    state->mEndMode = args.endMode;
    state->mbBouncing = args.bouncing;
    state->mAcceleration = args.acceleration;
    state->mVelocity = args.velocity;
    state->SetSerial(gNextSerial++);
    state->ComputeNextContact(false);
}

// The by-time start shared by the "to" and "through" starters.
void StartByTime(Agent *agent, const Vector3 &target, float time, bool gravity, StartArgs args) {
    if (agent == nullptr || !agent->mpNode)
        return;
    const Vector3 d = target - agent->mpNode->mLocal.mTrans;
    Manager::StopMovingAgent(Ptr<Agent>(agent), false);
    if (!IsFinite(target)) {
        Refuse(agent, "the target is not a finite position");
        return;
    }
    if (!std::isfinite(time) || time <= 0.0f) {
        Refuse(agent, "the time is not a positive finite number");
        return;
    }
    if (!std::isfinite(args.restitution)) {
        Refuse(agent, "the restitution is not a finite number");
        return;
    }
    if (Vector3::Dot(d, d) < kMinSquaredDistance)
        return;
    const float length = d.Length();
    Vector3 v = d * ((length / time) / length);
    if (gravity)
        v.y = d.y / time + 0.5f * kGravity * time;
    if (!IsFinite(v)) {
        Refuse(agent, "the starting velocity is not a finite number");
        return;
    }
    args.velocity = v;
    args.acceleration = gravity ? Vector3(0.0f, -kGravity, 0.0f) : Vector3(0.0f, 0.0f, 0.0f);
    Begin(agent, args);
}

// The time a by-speed start forwards, or a negative number when it does nothing (distance 0) or
// was refused.
float TimeForSpeed(Agent *agent, const Vector3 &target, float speed) {
    if (agent == nullptr || !agent->mpNode)
        return -1.0f;
    const Vector3 d = target - agent->mpNode->mLocal.mTrans;
    if (IsFinite(target) && d.Length() <= 0.0f)
        return -1.0f; // standing on the target: a running move goes on
    if (!IsFinite(target) || !std::isfinite(speed) || speed <= 0.0f) {
        Manager::StopMovingAgent(Ptr<Agent>(agent), false);
        Refuse(agent, IsFinite(target) ? "the speed is not a positive finite number" : "the target is not a finite position");
        return -1.0f;
    }
    return d.Length() / speed;
}

} // namespace

// ---- State ------------------------------------------------------------------------------------

State::State() = default;

State::State(const State &other)
    : Periodic(other), mpAgent(), mStartPosition(other.mStartPosition), mPosition(other.mPosition),
      mVelocity(other.mVelocity), mAcceleration(other.mAcceleration), mEndMode(other.mEndMode),
      mRestitution(other.mRestitution), mTimeLimit(other.mTimeLimit), mLastUpdateTime(other.mLastUpdateTime),
      mElapsed(other.mElapsed), mTimeToNextContact(other.mTimeToNextContact),
      mTimeSinceContact(other.mTimeSinceContact), mbApplyToNode(other.mbApplyToNode), mbBouncing(other.mbBouncing),
      mbDone(other.mbDone), mbInert(true) {}

State::~State() = default;

void State::Release(State *state) {
    if (state == nullptr)
        return;
    if (state->mbInUpdate) {
        state->mbReleased = true;
        return;
    }
    delete state;
}

void State::ComputePosition(float t) {
    mPosition.x = mStartPosition.x + mVelocity.x * t + ((mAcceleration.x * 0.5f) * t) * t;
    mPosition.y = mStartPosition.y + mVelocity.y * t + ((mAcceleration.y * 0.5f) * t) * t;
    mPosition.z = mStartPosition.z + mVelocity.z * t + ((mAcceleration.z * 0.5f) * t) * t;
}

void State::ComputeNextContact(bool contactNow) {
    if (!mbBouncing) {
        mTimeToNextContact = -1.0f;
        mTimeSinceContact = 0.0f;
        return;
    }
    // How far the countdown ran past the contact: the new segment has already run this long.
    const float overshoot = contactNow ? -mTimeToNextContact : 0.0f;
    if (contactNow) {
        const float tc = mTimeSinceContact + mTimeToNextContact;
        ComputePosition(tc);
        mStartPosition = mPosition;
        mVelocity = mVelocity + mAcceleration * tc;
        mVelocity.y = -mRestitution * mVelocity.y;
    }
    const float A = 0.5f * mAcceleration.y;
    bool found = false;
    float t = 0.0f;
    if (A != 0.0f) {
        const float disc = mVelocity.y * mVelocity.y - 4.0f * A * mStartPosition.y;
        if (disc >= 0.0f) {
            const float s = std::sqrt(disc);
            const float r1 = (s - mVelocity.y) / (2.0f * A);
            const float r2 = (-mVelocity.y - s) / (2.0f * A);
            for (float r : {r1, r2})
                if (r > 1.0e-6f && (!found || r < t)) {
                    t = r;
                    found = true;
                }
        }
    }
    if (!found || !std::isfinite(t)) {
        mbBouncing = false;
        mTimeToNextContact = -1.0f;
        mTimeSinceContact = overshoot;
        return;
    }
    mTimeSinceContact = overshoot;
    mTimeToNextContact = t - overshoot;
    if (t < kShortBounce)
        mRestitution = 1.0f;
}

void State::PeriodicCall() {
    if (mbInert || mbDone)
        return;
    Agent *agent = mpAgent.get();
    if (agent == nullptr || !agent->mpNode)
        return; // the agent is gone; the manager drops its entry
    const float now = FrameTimer::Get().GetTotalTime();
    const Vector3 previous = mPosition;
    const float scale = agent->mpScene ? agent->mpScene->mTimeScale : 1.0f;
    float step = (now - mLastUpdateTime) * scale;
    // Time never runs backwards for a move (a negative scale or a restarted timer holds it).
    if (!std::isfinite(step) || step < 0.0f)
        step = 0.0f;
    mElapsed += step;
    mTimeSinceContact += step;
    mTimeToNextContact -= step;
    if (mEndMode == eEndAtTimeLimit && mTimeLimit <= mElapsed) {
        mbDone = true;
        // The limit's instant on the current segment: the part of this step past the limit is
        // taken back from the segment and the countdown.
        const float past = mElapsed - mTimeLimit;
        mElapsed = mTimeLimit;
        mTimeSinceContact = std::max(0.0f, mTimeSinceContact - past);
        mTimeToNextContact += past;
    }
    for (int n = 0; mbBouncing && mTimeToNextContact <= 0.0f; ++n) {
        if (n == kMaxContactsPerUpdate) {
            mbBouncing = false;
            break;
        }
        ComputeNextContact(true);
    }
    ComputePosition(mTimeSinceContact);
    if (!IsFinite(mPosition)) {
        // The arc left the numbers: the move ends where it was.
        mPosition = previous;
        mbDone = true;
    }
    if (mbApplyToNode) {
        agent->mpNode->mLocal.mTrans = mPosition;
        agent->mpNode->InvalidateGlobalTransform();
    }
    // An update in which no scaled time passed moved nothing and says nothing about rest.
    if (mEndMode == eEndAtRest && step > 0.0f && (previous - mPosition).Length() <= kRestDistance)
        mbDone = true;
    mLastUpdateTime = now;
    if (!mbDone)
        return;
    // The callbacks may stop or restart this agent's move or delete the agent: the state is then
    // taken off the node and deleted here, once its update is over.
    const String name = agent->mName;
    mbInUpdate = true;
    Manager::NotifyDoneMoving(name);
    mbInUpdate = false;
    if (mbReleased)
        delete this;
}

namespace {
void DeleteState(void *object) { State::Release(static_cast<State *>(object)); }
} // namespace

void State::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static constexpr MetaObjectFunctions kFunctions = [] {
        MetaObjectFunctions f = MetaObjectFunctionsOf<State>::Make();
        f.Delete = &DeleteState;
        return f;
    }();
    MetaBuilder<State>(pDesc).ObjectFunctions(&kFunctions);
}

// ---- Manager ----------------------------------------------------------------------------------

Manager &Manager::Get() {
    static Manager sManager;
    return sManager;
}

void Manager::PeriodicCall() {
    DCArray<WeakPtr<Agent>> &list = MovingAgents();
    for (int32_t i = list.GetSize() - 1; i >= 0; --i) {
        if (i >= list.GetSize())
            continue;
        Agent *agent = list[i].get();
        State *state = StateOf(agent);
        if (agent == nullptr || state == nullptr) {
            // The agent (or its node, or its state) went while it moved: its node is not touched.
            RemoveEntry(i);
            continue;
        }
        if (state->mbDone) {
            RemoveState(agent);
            RemoveEntry(i);
        }
    }
}

void Manager::MoveAgentToByTime(const Ptr<Agent> &agent, const Vector3 &target, float time, bool applyToNode,
                                bool gravity) {
    StartArgs args;
    args.applyToNode = applyToNode;
    args.endMode = eEndAtTimeLimit;
    args.timeLimit = time;
    StartByTime(agent.get(), target, time, gravity, args);
}

void Manager::MoveAgentToBySpeed(const Ptr<Agent> &agent, const Vector3 &target, float speed, bool applyToNode,
                                 bool gravity) {
    const float time = TimeForSpeed(agent.get(), target, speed);
    if (time >= 0.0f)
        MoveAgentToByTime(agent, target, time, applyToNode, gravity);
}

void Manager::MoveAgentThroughByTime(const Ptr<Agent> &agent, const Vector3 &target, float time, bool applyToNode,
                                     bool gravity, int32_t endMode, float, float, float, float, const float *plane,
                                     float restitution) {
    StartArgs args;
    args.applyToNode = applyToNode;
    args.endMode = endMode;
    args.timeLimit = time;
    args.bouncing = plane != nullptr;
    args.restitution = restitution;
    StartByTime(agent.get(), target, time, gravity, args);
}

void Manager::MoveAgentThroughBySpeed(const Ptr<Agent> &agent, const Vector3 &target, float speed, bool applyToNode,
                                      bool gravity, int32_t endMode, float n0, float n1, float n2, float n3,
                                      const float *plane, float restitution) {
    const float time = TimeForSpeed(agent.get(), target, speed);
    if (time >= 0.0f)
        MoveAgentThroughByTime(agent, target, time, applyToNode, gravity, endMode, n0, n1, n2, n3, plane,
                               restitution);
}

void Manager::MoveAgent(const Ptr<Agent> &agent, const Vector3 &velocity, const Vector3 &acceleration,
                        bool applyToNode, int32_t endMode, float timeLimit, float, float, float, const float *plane,
                        float restitution) {
    Agent *a = agent.get();
    if (a == nullptr || !a->mpNode)
        return;
    StopMovingAgent(agent, false);
    if (!IsFinite(velocity) || !IsFinite(acceleration)) {
        Refuse(a, "the velocity or acceleration is not a finite vector");
        return;
    }
    if (!std::isfinite(restitution)) {
        Refuse(a, "the restitution is not a finite number");
        return;
    }
    if (endMode == eEndAtTimeLimit && std::isnan(timeLimit)) {
        Refuse(a, "the time limit is not a number");
        return;
    }
    StartArgs args;
    args.velocity = velocity;
    args.acceleration = acceleration;
    args.applyToNode = applyToNode;
    args.endMode = endMode;
    args.timeLimit = endMode == eEndAtTimeLimit ? timeLimit : 0.0f;
    args.bouncing = plane != nullptr;
    args.restitution = restitution;
    Begin(a, args);
}

void Manager::StopMovingAgent(const Ptr<Agent> &agent, bool notify) {
    Agent *a = agent.get();
    if (a == nullptr)
        return;
    const int32_t index = FindEntry(a);
    if (index < 0)
        return;
    State *current = StateOf(a);
    // A done move has been announced by its update already.
    if (notify && current != nullptr && !current->mbDone) {
        // The callbacks may end this move or start another on the agent (which then goes on):
        // only the move announced here is ended afterwards, found again by its serial number.
        current->mbDone = true;
        const uint64_t serial = current->GetSerial();
        const WeakPtr<Agent> held(a);
        NotifyDoneMoving(String(a->mName));
        a = held.get();
        State *state = StateOf(a);
        const int32_t again = a != nullptr ? FindEntry(a) : -1;
        if (state == nullptr || state->GetSerial() != serial || again < 0)
            return;
        RemoveEntry(again);
        RemoveState(a);
        return;
    }
    RemoveEntry(index);
    RemoveState(a);
}

void Manager::ClearStates(bool notify) {
    // Moves started by the callbacks below (serials from here on) end without callbacks.
    const uint64_t firstNew = gNextSerial;
    DCArray<WeakPtr<Agent>> &list = MovingAgents();
    while (list.GetSize() > 0) {
        const int32_t last = list.GetSize() - 1;
        Agent *agent = list[last].get();
        State *state = StateOf(agent);
        if (notify && state != nullptr && !state->mbDone && state->GetSerial() < firstNew) {
            // Marked done first: a callback that ends moves in turn does not announce it again.
            state->mbDone = true;
            const WeakPtr<Agent> held(agent);
            NotifyDoneMoving(String(agent->mName));
            agent = held.get();
            // The callbacks may have changed the list: the agent's entry is found again.
            const int32_t again = agent != nullptr ? FindEntry(agent) : -1;
            if (again >= 0) {
                RemoveState(agent);
                RemoveEntry(again);
            }
            continue;
        }
        RemoveState(agent);
        if (last < list.GetSize())
            RemoveEntry(last);
    }
}

const Vector3 &Manager::GetMovingAgentPos(const Ptr<Agent> &agent) {
    static const Vector3 kZero(0.0f, 0.0f, 0.0f);
    Agent *a = agent.get();
    if (a == nullptr)
        return kZero;
    if (State *state = StateOf(a))
        return state->mPosition;
    ConsoleOut(0) << "Warning, unable to locate physics positions for agent: " << a->mName << "\n";
    return kZero;
}

void Manager::NotifyDoneMoving(const String &name) {
    DCArray<DoneMovingCallback> &callbacks = Callbacks();
    // Callbacks registered by a callback wait for the next move.
    const int32_t count = callbacks.GetSize();
    for (int32_t i = 0; i < count && i < callbacks.GetSize(); ++i) {
        LUAFunction *function = callbacks[i].mpFunction;
        // A name registered before its function was defined is looked up again; one that names
        // no function is reported and passed over. A callback of an earlier script state (its
        // reference dropped when the state was reset) stays silent.
        if (function->GetReference() == -1) {
            if (callbacks[i].mbBound)
                continue;
            function->SetFunctionName(callbacks[i].mName);
            if (function->GetReference() == -1) {
                ScriptManager::ScriptError(0) << "Done-moving callback \"" << callbacks[i].mName
                                              << "\" is not a script function\n";
                continue;
            }
            callbacks[i].mbBound = true;
        }
        String value = name;
        function->Call(&value, GetMetaClassDescription<String>());
    }
}

void Manager::AddDoneMovingCallback(const String &functionName) {
    DoneMovingCallback callback;
    callback.mpFunction = new LUAFunction(functionName);
    callback.mName = functionName;
    callback.mbBound = callback.mpFunction->GetReference() != -1;
    Callbacks().Add(callback);
}

int32_t Manager::GetDoneMovingCallbackCount() { return Callbacks().GetSize(); }

void Manager::ClearDoneMovingCallbacks() {
    DCArray<DoneMovingCallback> &callbacks = Callbacks();
    while (callbacks.GetSize() > 0) {
        LUAFunction *function = callbacks[callbacks.GetSize() - 1].mpFunction;
        callbacks.RemoveElement(callbacks.GetSize() - 1);
        function->ReleaseReference();
        delete function;
    }
}

const DCArray<WeakPtr<Agent>> &Manager::GetMovingAgents() { return MovingAgents(); }

State *Manager::GetState(Agent *agent) { return StateOf(agent); }

} // namespace Physics
