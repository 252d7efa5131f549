// Script-driven physics moves on a memory-folder scene at 125 ms frames: the trajectories, ends
// and contacts of tools/generators/physics_moves.py (worked out independently in double from the
// moves' rules), time scales, starts on moving agents, refused starts, the warnings, callbacks
// that stop, start or delete while a move ends, agents deleted mid-move, the frame order with a
// walking agent's mover, scene shutdown and copies of a state.
#include <cmath>
#include <functional>
#include <limits>

#include "Animation/Playback/AnimationManager.h"
#include "Animation/Playback/PlaybackController.h"
#include "tests/Movement/MovementTestSupport.h"
#include "tests/Movement/PhysicsTestSupport.h"

using namespace physics_test;

namespace {

// Plane coefficients: normal (0, 1, 0) and offset 0, so the ground is y = 0. Moves given a null
// pointer instead have no plane and therefore no contacts.
const float kPlane[4] = {0.0f, 1.0f, 0.0f, 0.0f};

// Adds the six starts that belong to the generated cases. The numbers in StartCase must match the
// ones the generator used for the same name; changing either side alone makes the frame-by-frame
// comparison fail.
class PhysicsTest : public PhysicsFixture {
protected:
    // Starts the named generated case on the agent (the same start the generator models).
    void StartCase(const std::string &name, Agent *agent) {
        // Each branch places the agent before starting, because a move takes its start position
        // from the node at that moment.
        const Ptr<Agent> a(agent);
        // The offset is (3, 0, -4) in 1 s without gravity, so the agent keeps that constant
        // velocity and arrives after 8 frames of 0.125 s.
        if (name == "to_no_gravity") {
            Place(agent, Vector3(1, 0.5f, 2));
            Physics::Manager::MoveAgentToByTime(a, Vector3(4, 0.5f, -2), 1.0f, true, false);
        } else if (name == "to_gravity") {
            // Equal start and target heights under gravity give a full arc: up for 1 s, down for 1
            // s, 16 frames in all.
            Place(agent, Vector3(0, 0, 0));
            Physics::Manager::MoveAgentToByTime(a, Vector3(10, 0, 0), 2.0f, true, true);
        } else if (name == "bounce") {
            // End mode 2 never finishes by itself. Falling from height 2, the first contact comes
            // at sqrt(4 / 9.8), about 0.639 s, between frame 5 (0.625 s) and frame 6 (0.75 s), so
            // contacts have to be resolved inside a step.
            Place(agent, Vector3(0, 2, 0));
            Physics::Manager::MoveAgent(a, Vector3(1, 0, 0.5f), Vector3(0, -9.8f, 0), true, 2, 0.0f, 0, 0, 0, kPlane,
                                        0.5f);
        } else if (name == "bounce_limit") {
            // End mode 0 with a limit of 1.3 s, which falls between frame 10 (1.25 s) and frame 11
            // (1.375 s). The fall from height 1 first touches the ground at about 0.452 s, so
            // several bounces fit in before the limit.
            Place(agent, Vector3(0, 1, 0));
            Physics::Manager::MoveAgent(a, Vector3(2, 0, 0), Vector3(0, -9.8f, 0), true, 0, 1.3f, 0, 0, 0, kPlane,
                                        0.5f);
        } else if (name == "through_rest") {
            // The target lies on the plane and is reached at 0.55 s. The vertical start speed is
            // -1.5 / 0.55 + 4.9 * 0.55, about -0.03, so nearly all of the fall is gravity's. End
            // mode 1 then lets the move run through the target until it comes to rest.
            Place(agent, Vector3(0, 1.5f, 0));
            Physics::Manager::MoveAgentThroughByTime(a, Vector3(0, 0, 0), 0.55f, true, true, 1, 0, 0, 0, 0, kPlane,
                                                     0.5f);
        } else if (name == "crate_hop") {
            // With no plane, the time limit ends the hop: 2.94 * 0.6 - 4.9 * 0.36 = 0, so the
            // crate is back at its start height exactly at 0.6 s, after peaking at 0.441. The
            // limit is 4.8 frames, so the end does not fall on a frame boundary.
            Place(agent, Vector3(0, 0, 0));
            Physics::Manager::MoveAgent(a, Vector3(0, 2.94f, 0), Vector3(0, -9.8f, 0), true, 0, 0.6f, 0, 0, 0, nullptr,
                                        0.5f);
        } else {
            // An unknown name must fail loudly, since otherwise a case added to the list would be
            // compared against an agent that never moved.
            ADD_FAILURE() << "no start for " << name;
        }
    }
};

// Runs all cases on the same crate, one after another. Each pass therefore has to leave it
// unlisted and without a state, either by the move's own end or by the explicit stop further down.
TEST_F(PhysicsTest, GeneratedTrajectoriesEndsAndContactsAreFollowedFrameByFrame) {
    const auto cases = ReadGeneratedCases();
    for (const char *name : {"to_no_gravity", "to_gravity", "bounce", "bounce_limit", "through_rest", "crate_hop"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(cases.count(name), 1u);
        const physics_test::GeneratedCase &expected = cases.at(name);
        const bool bouncing = !expected.contacts.empty();
        // Moves with contacts get ten times the tolerance, as the float code solves for each
        // contact time and carries that rounding into the next arc, while the reference was
        // computed in double.
        const float tolerance = bouncing ? 1e-4f : 1e-5f;
        // The callbacks are cleared before listening again, so one listener is registered per pass
        // and "crate;" can prove a single announcement.
        Physics::Manager::ClearDoneMovingCallbacks();
        ListenWith();
        ClearCalls();
        StartCase(name, mpCrate);
        ASSERT_TRUE(Listed(mpCrate));
        bool ended = false;
        for (size_t k = 0; k < expected.frames.size(); ++k) {
            const GeneratedFrame &want = expected.frames[k];
            Frame();
            const std::string what = std::string(name) + " frame " + std::to_string(k + 1);
            ExpectNear(Local(mpCrate), want.position, tolerance, what);
            // The final frame is checked apart and leaves the loop, because the state is gone by
            // then and the checks below would read through a null pointer.
            if (want.done) {
                EXPECT_EQ(Calls(), "crate;") << what << ": the callbacks ran once, in the frame the move ended";
                EXPECT_FALSE(Listed(mpCrate)) << what << ": the agent left the list in that frame";
                EXPECT_EQ(StateOf(mpCrate), nullptr) << what;
                ended = true;
                break;
            }
            EXPECT_EQ(Calls(), "") << what;
            Physics::State *state = StateOf(mpCrate);
            ASSERT_NE(state, nullptr) << what;
            EXPECT_FLOAT_EQ(state->mRestitution, want.restitution) << what;
            // The current segment starts at the latest contact the move has passed.
            const double elapsed = state->mElapsed;
            // Stays 0 until the first contact, when the time since contact equals the whole
            // elapsed time. In "bounce" at frame 6, elapsed is 0.75 and the last contact about
            // 0.639, so the state should report about 0.111 s since contact. The 1e-9 slack admits
            // a contact that falls exactly on the frame.
            double segment = 0.0;
            for (double t : expected.contacts)
                if (t <= elapsed + 1e-9)
                    segment = t;
            EXPECT_NEAR(elapsed - state->mTimeSinceContact, segment, 1e-4) << what;
        }
        if (!ended) {
            // A move that never ends by itself goes on until stopped.
            EXPECT_TRUE(Listed(mpCrate));
            // Passing false stops the move without running callbacks, which is why the calls stay
            // empty here.
            Physics::Manager::StopMovingAgent(Ptr<Agent>(mpCrate), false);
            EXPECT_EQ(Calls(), "");
        }
        // Nothing moves the node any more.
        const Vector3 last = Local(mpCrate);
        // Two more frames catch a state that was taken off the list but is still being updated and
        // still writes the node.
        Frame();
        Frame();
        EXPECT_TRUE(Local(mpCrate) == last);
        EXPECT_EQ(Calls(), ended ? "crate;" : "");
    }
}

// Checks the solved start velocity by hand instead of against the generated file. Horizontally it
// is 10 / 2 = 5; vertically the 2 s arc returns to height 0, so half the flight time times gravity
// gives 9.8.
TEST_F(PhysicsTest, GravityStartVelocityReachesTheTargetHeightAtTheTime) {
    const Ptr<Agent> crate(mpCrate);
    Physics::Manager::MoveAgentToByTime(crate, Vector3(10, 0, 0), 2.0f, true, true);
    Physics::State *state = StateOf(mpCrate);
    ASSERT_NE(state, nullptr);
    EXPECT_NEAR(state->mVelocity.x, 5.0f, 1e-6f);
    EXPECT_NEAR(state->mVelocity.y, 9.8f, 1e-6f);
    EXPECT_NEAR(state->mVelocity.z, 0.0f, 1e-6f);
    EXPECT_TRUE(state->mAcceleration == Vector3(0, -9.8f, 0));
    for (int k = 0; k < 8; ++k)
        Frame();
    // Halfway, the height is 9.8 * 1 - 4.9 * 1 = 4.9, the top of the arc; after 2 s it is 9.8 * 2
    // - 4.9 * 4 = 0.
    EXPECT_NEAR(Local(mpCrate).y, 4.9f, 1e-5f) << "after 1 s";
    EXPECT_NEAR(Local(mpCrate).x, 5.0f, 1e-5f);
    for (int k = 0; k < 8; ++k)
        Frame();
    EXPECT_NEAR(Local(mpCrate).y, 0.0f, 1e-5f) << "after 2 s";
    EXPECT_NEAR(Local(mpCrate).x, 10.0f, 1e-5f);
    EXPECT_FALSE(Listed(mpCrate));
}

// Pauses a falling ball through the time scale of its scene, before its first contact, and then
// lets it continue.
TEST_F(PhysicsTest, ATimeScaleOfZeroKeepsPositionElapsedTimeAndContactTimers) {
    ListenWith();
    Place(mpBall, Vector3(0, 2, 0));
    // End mode 1 as well: a paused move is not at rest.
    Physics::Manager::MoveAgent(Ptr<Agent>(mpBall), Vector3(1, 0, 0), Vector3(0, -9.8f, 0), true, 1, 0.0f, 0, 0, 0,
                                kPlane, 0.5f);
    Frame();
    Frame();
    Physics::State *state = StateOf(mpBall);
    ASSERT_NE(state, nullptr);
    const Vector3 position = Local(mpBall);
    // The timers are compared exactly later, not within a tolerance: a step of zero length must
    // leave them untouched, not merely close.
    const float elapsed = state->mElapsed, since = state->mTimeSinceContact, next = state->mTimeToNextContact;
    mpCourt->mTimeScale = 0.0f;
    for (int k = 0; k < 4; ++k)
        Frame();
    // The same state object must survive the pause; a move that was ended and started again would
    // give another pointer or none.
    ASSERT_EQ(StateOf(mpBall), state);
    EXPECT_TRUE(Local(mpBall) == position);
    EXPECT_EQ(state->mElapsed, elapsed);
    EXPECT_EQ(state->mTimeSinceContact, since);
    EXPECT_EQ(state->mTimeToNextContact, next);
    EXPECT_FALSE(state->mbDone) << "a move under a time scale of 0 waits";
    EXPECT_EQ(Calls(), "");
    // Time again: it goes on from where it waited, the paused frames not counted.
    mpCourt->mTimeScale = 1.0f;
    Frame();
    EXPECT_NEAR(Local(mpBall).x, 3 * kPhysicsFrame, 1e-6f);
    // Three frames of running time make 0.375 s, so the height is 2 - 4.9 * 0.140625, about 1.311.
    // The plain fall formula holds because the first contact is due only at about 0.639 s.
    EXPECT_NEAR(Local(mpBall).y, 2.0f - 4.9f * (3 * kPhysicsFrame) * (3 * kPhysicsFrame), 1e-5f);
}

// Four frames are 0.5 s on the clock and 0.25 s for the move. At 2 units a second that gives x =
// 0.5, where unscaled time would give 1.
TEST_F(PhysicsTest, ATimeScaleScalesTheStep) {
    mpCourt->mTimeScale = 0.5f;
    Physics::Manager::MoveAgentToByTime(Ptr<Agent>(mpBox), Vector3(2, 0, 0), 1.0f, true, false);
    for (int k = 0; k < 4; ++k)
        Frame();
    EXPECT_NEAR(Local(mpBox).x, 2.0f * 0.25f, 1e-6f) << "0.5 s of frames at half speed";
}

// Uses the start of the "bounce" case with apply-to-node off, so the generated positions still
// hold but must be read from the move, not from the node.
TEST_F(PhysicsTest, WithoutApplyToNodeTheNodeStaysAndThePositionIsReported) {
    const auto cases = ReadGeneratedCases();
    const physics_test::GeneratedCase &bounce = cases.at("bounce");
    Place(mpBall, Vector3(0, 2, 0));
    Physics::Manager::MoveAgent(Ptr<Agent>(mpBall), Vector3(1, 0, 0.5f), Vector3(0, -9.8f, 0), false, 2, 0.0f, 0, 0, 0,
                                kPlane, 0.5f);
    // Twelve frames cover 1.5 s, past the contacts at about 0.639 s and 1.278 s, so the reported
    // position is checked through two bounces.
    for (size_t k = 0; k < 12; ++k) {
        Frame();
        EXPECT_TRUE(Local(mpBall) == Vector3(0, 2, 0)) << "frame " << k + 1;
        ExpectNear(Physics::Manager::GetMovingAgentPos(Ptr<Agent>(mpBall)), bounce.frames[k].position, 1e-4f,
                   "reported, frame " + std::to_string(k + 1));
    }
    EXPECT_EQ(CountLines("Warning, unable to locate physics positions for agent: ball"), 0);
}

// The first move covers 4 units in 1 s, so two frames bring the crate to x = 1. The second start
// must begin there and not at the old move's origin or target.
TEST_F(PhysicsTest, AStarterOnAMovingAgentEndsTheOldMoveSilentlyAndStartsFromTheNode) {
    ListenWith();
    const Ptr<Agent> crate(mpCrate);
    Physics::Manager::MoveAgentToByTime(crate, Vector3(4, 0, 0), 1.0f, true, false);
    Frame();
    Frame();
    const Vector3 reached = Local(mpCrate);
    EXPECT_NEAR(reached.x, 1.0f, 1e-6f);
    Physics::Manager::MoveAgentToByTime(crate, Vector3(1, 0, 2), 0.5f, true, false);
    EXPECT_EQ(Calls(), "") << "the old move ended without callbacks";
    // Counts the states attached to the node, which the manager's list would not reveal: an old
    // state left behind would keep writing the same node.
    EXPECT_EQ(StatesOn(mpCrate), 1);
    EXPECT_EQ(Physics::Manager::GetMovingAgents().GetSize(), 1);
    Physics::State *state = StateOf(mpCrate);
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(state->mStartPosition == reached);
    // The new velocity is (0, 0, 2) / 0.5 = 4 units a second along z, so one frame adds 0.5.
    Frame();
    ExpectNear(Local(mpCrate), Vector3(1, 0, 0.5f), 1e-6f, "a quarter of the way from the node");
    for (int k = 0; k < 3; ++k)
        Frame();
    ExpectNear(Local(mpCrate), Vector3(1, 0, 2), 1e-6f, "the new target");
    EXPECT_EQ(Calls(), "crate;");
}

// Three moves that never end by themselves, started as ball, crate, box, so an announcement can
// come only from the clear. A second clear on an empty list must stay silent.
TEST_F(PhysicsTest, ClearStatesWithNotifyCallsBackInReverseStartOrder) {
    ListenWith();
    for (Agent *agent : {mpBall, mpCrate, mpBox})
        Physics::Manager::MoveAgent(Ptr<Agent>(agent), Vector3(1, 0, 0), Vector3(), true, 2, 0.0f, 0, 0, 0, nullptr,
                                    0.5f);
    Frame();
    Physics::Manager::ClearStates(true);
    EXPECT_EQ(Calls(), "box;crate;ball;");
    EXPECT_EQ(Physics::Manager::GetMovingAgents().GetSize(), 0);
    for (Agent *agent : {mpBall, mpCrate, mpBox})
        EXPECT_EQ(StatesOn(agent), 0);
    ClearCalls();
    Physics::Manager::ClearStates(true);
    EXPECT_EQ(Calls(), "") << "nothing is moving";
}

// Separates two kinds of start that begin nothing: a by-time start ends the running move first,
// while a by-speed start at distance 0 leaves it alone.
TEST_F(PhysicsTest, StartsThatStartNothing) {
    ListenWith();
    const Ptr<Agent> crate(mpCrate);
    Place(mpCrate, Vector3(1, 2, 3));
    // A by-time target within 1e-4 ends the old move and starts none.
    Physics::Manager::MoveAgent(crate, Vector3(1, 0, 0), Vector3(), true, 2, 0.0f, 0, 0, 0, nullptr, 0.5f);
    // The offset is 0.00005 on two axes, a distance of about 0.00007, which is under the 0.0001
    // threshold without being equal.
    Physics::Manager::MoveAgentToByTime(crate, Vector3(1.00005f, 2, 3.00005f), 1.0f, true, false);
    EXPECT_FALSE(Listed(mpCrate));
    EXPECT_EQ(StatesOn(mpCrate), 0);
    Physics::Manager::MoveAgent(crate, Vector3(1, 0, 0), Vector3(), true, 2, 0.0f, 0, 0, 0, nullptr, 0.5f);
    Physics::Manager::MoveAgentThroughByTime(crate, Vector3(1, 2, 3), 1.0f, true, true, 0, 0, 0, 0, 0, kPlane, 0.5f);
    EXPECT_FALSE(Listed(mpCrate));
    // A by-speed start at distance 0 does nothing: the old move goes on.
    Physics::Manager::MoveAgent(crate, Vector3(1, 0, 0), Vector3(), true, 2, 0.0f, 0, 0, 0, nullptr, 0.5f);
    Physics::State *state = StateOf(mpCrate);
    Physics::Manager::MoveAgentToBySpeed(crate, Vector3(1, 2, 3), 2.0f, true, false);
    Physics::Manager::MoveAgentThroughBySpeed(crate, Vector3(1, 2, 3), 2.0f, true, false, 0, 0, 0, 0, 0, kPlane, 0.5f);
    // Comparing the pointer shows that the old move was kept, not replaced by a similar one.
    EXPECT_EQ(StateOf(mpCrate), state);
    EXPECT_TRUE(Listed(mpCrate));
    // By speed elsewhere: the time is the distance over the speed.
    Physics::Manager::MoveAgentToBySpeed(crate, Vector3(1, 2, 7), 2.0f, true, false);
    // The distance is 4 and the speed 2, so the move becomes a timed one of 2 s in end mode 0.
    ASSERT_NE(StateOf(mpCrate), nullptr);
    EXPECT_FLOAT_EQ(StateOf(mpCrate)->mTimeLimit, 2.0f);
    EXPECT_EQ(StateOf(mpCrate)->mEndMode, 0);
    // The time limit of a direct move is kept in end mode 0 only.
    Physics::Manager::MoveAgent(crate, Vector3(1, 0, 0), Vector3(), true, 0, 0.75f, 0, 0, 0, nullptr, 0.5f);
    EXPECT_FLOAT_EQ(StateOf(mpCrate)->mTimeLimit, 0.75f);
    Physics::Manager::MoveAgent(crate, Vector3(1, 0, 0), Vector3(), true, 1, 0.75f, 0, 0, 0, nullptr, 0.5f);
    EXPECT_EQ(StateOf(mpCrate)->mTimeLimit, 0.0f);
    // End mode 7 is none of the modes used elsewhere here; like mode 1, it drops the time limit
    // passed with it.
    Physics::Manager::MoveAgent(crate, Vector3(1, 0, 0), Vector3(), true, 7, 0.75f, 0, 0, 0, nullptr, 0.5f);
    EXPECT_EQ(StateOf(mpCrate)->mTimeLimit, 0.0f);
    EXPECT_EQ(Calls(), "") << "no start or replacement calls back";
}

// A zero vector is what an agent without a move gets, so the result alone cannot tell a missing
// move from one at the origin. The warning makes the difference, and a null agent gives none.
TEST_F(PhysicsTest, ThePositionWarningNamesTheAgentAndNoAgentGivesZeroQuietly) {
    const Vector3 &none = Physics::Manager::GetMovingAgentPos(Ptr<Agent>(mpCrate));
    EXPECT_TRUE(none == Vector3(0, 0, 0));
    EXPECT_EQ(CountLines("Warning, unable to locate physics positions for agent: crate", 0), 1);
    mLog.Clear();
    EXPECT_TRUE(Physics::Manager::GetMovingAgentPos(Ptr<Agent>()) == Vector3(0, 0, 0));
    EXPECT_TRUE(mLog.Get().empty());
    // A finished move is removed: its position warns again.
    Physics::Manager::MoveAgentToByTime(Ptr<Agent>(mpCrate), Vector3(0, 0, 1), 0.25f, true, false);
    Frame();
    EXPECT_TRUE(Physics::Manager::GetMovingAgentPos(Ptr<Agent>(mpCrate)) == Vector3(0, 0, 0.5f));
    Frame();
    // The node now stands at z = 1, yet the answer is zero: the position comes from the move, not
    // from the node. The log was cleared above, so the one warning counted next belongs to this
    // call.
    EXPECT_TRUE(Physics::Manager::GetMovingAgentPos(Ptr<Agent>(mpCrate)) == Vector3(0, 0, 0));
    EXPECT_EQ(CountLines("Warning, unable to locate physics positions for agent: crate", 0), 1);
}

// Every row has one bad number, and each must end the running move, start none and log a refusal.
// That differs from a by-speed start at distance 0, which leaves the old move going.
TEST_F(PhysicsTest, NonPositiveOrNonFiniteNumbersAreRefusedAfterTheOldMoveEnded) {
    ListenWith();
    const Ptr<Agent> crate(mpCrate);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A label for failure messages and the start to try. The lambdas capture the locals of this
    // test by reference, so they must run before it returns.
    struct Case {
        const char *what;
        std::function<void()> start;
    };
    const Case cases[] = {
        {"time 0", [&] { Physics::Manager::MoveAgentToByTime(crate, Vector3(3, 0, 0), 0.0f, true, true); }},
        {"time -1", [&] { Physics::Manager::MoveAgentToByTime(crate, Vector3(3, 0, 0), -1.0f, true, false); }},
        {"time NaN",
         [&] {
             Physics::Manager::MoveAgentThroughByTime(crate, Vector3(3, 0, 0), nan, true, true, 0, 0, 0, 0, 0, kPlane,
                                                      0.5f);
         }},
        {"time inf", [&] { Physics::Manager::MoveAgentToByTime(crate, Vector3(3, 0, 0), inf, true, true); }},
        {"speed 0", [&] { Physics::Manager::MoveAgentToBySpeed(crate, Vector3(3, 0, 0), 0.0f, true, false); }},
        {"speed -2",
         [&] {
             Physics::Manager::MoveAgentThroughBySpeed(crate, Vector3(3, 0, 0), -2.0f, true, false, 1, 0, 0, 0, 0,
                                                       nullptr, 0.5f);
         }},
        {"target NaN", [&] { Physics::Manager::MoveAgentToByTime(crate, Vector3(nan, 0, 0), 1.0f, true, false); }},
        {"target inf by speed",
         [&] { Physics::Manager::MoveAgentToBySpeed(crate, Vector3(0, inf, 0), 1.0f, true, false); }},
        {"velocity NaN",
         [&] {
             Physics::Manager::MoveAgent(crate, Vector3(0, nan, 0), Vector3(), true, 1, 0.0f, 0, 0, 0, nullptr, 0.5f);
         }},
        {"restitution inf",
         [&] {
             Physics::Manager::MoveAgent(crate, Vector3(0, 1, 0), Vector3(0, -9.8f, 0), true, 1, 0.0f, 0, 0, 0,
                                         kPlane, inf);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each row begins from the same place with a fresh running move; without one, the check
        // that the old move ended would pass for no reason. No frame runs before the bad start, so
        // the node must still be here afterwards.
        Place(mpCrate, Vector3(0, 1, 0));
        Physics::Manager::MoveAgent(crate, Vector3(1, 0, 0), Vector3(), true, 2, 0.0f, 0, 0, 0, nullptr, 0.5f);
        ASSERT_TRUE(Listed(mpCrate));
        // Clearing the log ties the refusal line to this row and not to an earlier one.
        mLog.Clear();
        c.start();
        EXPECT_FALSE(Listed(mpCrate)) << "the old move ended";
        EXPECT_EQ(StatesOn(mpCrate), 0) << "no new move";
        EXPECT_TRUE(Logged("Physics move of agent crate refused")) << "a line naming the agent";
        Frame();
        EXPECT_TRUE(Local(mpCrate) == Vector3(0, 1, 0));
    }
    EXPECT_EQ(Calls(), "");
}

TEST_F(PhysicsTest, ArcsThatLeaveTheNumbersEndWhereTheyWere) {
    ListenWith();
    // A finite but enormous start and velocity overflow the arc within a frame.
    Place(mpBall, Vector3(3.3e38f, 1, 0));
    // One step of 0.125 s adds at least 3.75e37 to 3.3e38, which exceeds the largest float, about
    // 3.4e38. The move must end with callbacks although end mode 2 never ends by itself, and the
    // node must keep its last finite position.
    Physics::Manager::MoveAgent(Ptr<Agent>(mpBall), Vector3(3e38f, 0, 0), Vector3(3e38f, 0, 0), true, 2, 0.0f, 0, 0, 0,
                                nullptr, 0.5f);
    Frame();
    EXPECT_TRUE(Local(mpBall) == Vector3(3.3e38f, 1, 0));
    EXPECT_EQ(Calls(), "ball;");
    EXPECT_FALSE(Listed(mpBall));
    // A huge restitution bounces high but never writes a non-number.
    Place(mpBox, Vector3(0, 1, 0));
    Physics::Manager::MoveAgent(Ptr<Agent>(mpBox), Vector3(0, 0, 0), Vector3(0, -9.8f, 0), true, 2, 0.0f, 0, 0, 0,
                                kPlane, 1e30f);
    // The first contact comes at about 0.452 s, in the fourth frame, so most of the twelve frames
    // run on the enormous rebound.
    for (int k = 0; k < 12; ++k) {
        Frame();
        EXPECT_TRUE(std::isfinite(Local(mpBox).x) && std::isfinite(Local(mpBox).y) && std::isfinite(Local(mpBox).z));
    }
    // A negative restitution never predicts a contact in the past: the ball goes through the
    // ground after its first contact and falls on.
    Place(mpCrate, Vector3(0, 1, 0));
    Physics::Manager::MoveAgent(Ptr<Agent>(mpCrate), Vector3(), Vector3(0, -9.8f, 0), true, 2, 0.0f, 0, 0, 0, kPlane,
                                -0.5f);
    // Six frames reach 0.75 s, well past the first contact at about 0.452 s, which leaves time to
    // see the crate below the plane with bouncing switched off.
    for (int k = 0; k < 6; ++k)
        Frame();
    Physics::State *state = StateOf(mpCrate);
    ASSERT_NE(state, nullptr);
    EXPECT_FALSE(state->mbBouncing);
    EXPECT_LT(Local(mpCrate).y, 0.0f);
    EXPECT_GE(state->mTimeSinceContact, 0.0f);
}

TEST_F(PhysicsTest, RestModeWaitsForAnUpdateWithTime) {
    ListenWith();
    // Started before the frame's walk in the same frame: its first update has no time.
    Physics::Manager::MoveAgent(Ptr<Agent>(mpCrate), Vector3(1, 0, 0), Vector3(), true, 1, 0.0f, 0, 0, 0, nullptr,
                                0.5f);
    // Walks the Periodic list directly, without advancing the clock as Frame does, to reproduce an
    // update that carries no time.
    Periodic::UpdateAll();
    EXPECT_TRUE(Listed(mpCrate)) << "a stopped-mode move does not end in an update without time";
    EXPECT_EQ(Calls(), "");
    Frame();
    EXPECT_NEAR(Local(mpCrate).x, kPhysicsFrame, 1e-6f);
    EXPECT_TRUE(Listed(mpCrate));
    // An agent at rest ends in the first update with time.
    Physics::Manager::MoveAgent(Ptr<Agent>(mpBox), Vector3(), Vector3(), true, 1, 0.0f, 0, 0, 0, nullptr, 0.5f);
    Frame();
    EXPECT_EQ(Calls(), "box;");
    EXPECT_FALSE(Listed(mpBox));
}

// All three moves last two frames and end together, so the order of the calls shows the order in
// which the states were updated.
TEST_F(PhysicsTest, StatesUpdateNewestFirstAndTheManagerRemovesDoneMovesInTheSameFrame) {
    ListenWith();
    for (Agent *agent : {mpBall, mpCrate, mpBox})
        Physics::Manager::MoveAgentToByTime(Ptr<Agent>(agent), Vector3(0, 0, 1), 0.25f, true, false);
    Frame();
    EXPECT_EQ(Calls(), "");
    Frame();
    EXPECT_EQ(Calls(), "box;crate;ball;") << "newer states sit nearer the head of the Periodic list";
    EXPECT_EQ(Physics::Manager::GetMovingAgents().GetSize(), 0);
    // The manager stands behind every state in the walk.
    const Periodic::PeriodicList &list = Periodic::GetList();
    Physics::Manager::MoveAgent(Ptr<Agent>(mpBall), Vector3(1, 0, 0), Vector3(), true, 2, 0.0f, 0, 0, 0, nullptr, 0.5f);
    // The second flag copies the first at the moment the manager is met, so it becomes true only
    // if the state came earlier in the walk. This order lets the manager remove a move in the very
    // frame its state finished.
    bool stateSeen = false, managerAfterState = false;
    for (Periodic *p = list.GetHead(); p != nullptr; p = Periodic::PeriodicList::Next(p)) {
        if (p == StateOf(mpBall))
            stateSeen = true;
        if (p == &Physics::Manager::Get())
            managerAfterState = stateSeen;
    }
    EXPECT_TRUE(managerAfterState);
}

TEST_F(PhysicsTest, CallbacksThatStopStartOrDeleteWhileAMoveEndsRunSafely) {
    ListenWith();
    // The counter lets only the first announcement restart the crate. Without it, the end of the
    // second move would start a third, and the final checks would never find the crate at rest.
    ASSERT_EQ(Run("function Restart(name) if name == 'crate' then log_restart = (log_restart or 0) + 1 "
                  "if log_restart == 1 then PhysicsRestartCrate() end end end"),
              "");
    // Runs inside the announcement of the crate's own end. The stop asks for callbacks again, and
    // must not produce a second one for a move that is already being announced.
    lua_register(ScriptManager::GetState(), "PhysicsRestartCrate", [](lua_State *) -> int {
        Agent *crate = Agent::FindAgent(Symbol("crate"));
        Physics::Manager::StopMovingAgent(Ptr<Agent>(crate), true);
        Physics::Manager::MoveAgentToByTime(Ptr<Agent>(crate), Vector3(0, 0, -1), 0.25f, true, false);
        return 0;
    });
    ListenWith("Restart");
    // The crate's callback stops its own move (announced already) and starts another.
    Physics::Manager::MoveAgentToByTime(Ptr<Agent>(mpCrate), Vector3(0, 0, 1), 0.25f, true, false);
    Frame();
    Frame();
    EXPECT_EQ(Calls(), "crate;") << "the ended move is announced once";
    EXPECT_TRUE(Listed(mpCrate)) << "the move started by the callback goes on";
    EXPECT_EQ(StatesOn(mpCrate), 1);
    // The second move was started while the manager was finishing the previous frame, so its 0.25
    // s need two further frames to go from z = 1 to z = -1.
    Frame();
    Frame();
    ExpectNear(Local(mpCrate), Vector3(0, 0, -1), 1e-6f, "the second move ran");
    EXPECT_EQ(Calls(), "crate;crate;");
    EXPECT_FALSE(Listed(mpCrate));
}

TEST_F(PhysicsTest, ACallbackThatStopsEverythingOrDeletesTheAgentEndsTheFrameSafely) {
    ASSERT_EQ(Run("function StopAll(name) calls = calls .. 'stop:' .. name .. ';' PhysicsStopAllForTest() end"), "");
    lua_register(ScriptManager::GetState(), "PhysicsStopAllForTest", [](lua_State *) -> int {
        // This is called from within the ball's announcement, and announcing the crate enters
        // StopAll and this call once more. The nested clear must find nothing left to announce,
        // which gives exactly one entry for each agent.
        Physics::Manager::ClearStates(true);
        return 0;
    });
    Physics::Manager::AddDoneMovingCallback(String("StopAll"));
    // The ball ends first (its update runs after the crate's); the crate's move is still running.
    Physics::Manager::MoveAgentToByTime(Ptr<Agent>(mpBall), Vector3(0, 0, 1), 0.125f, true, false);
    Physics::Manager::MoveAgent(Ptr<Agent>(mpCrate), Vector3(1, 0, 0), Vector3(), true, 2, 0.0f, 0, 0, 0, nullptr,
                                0.5f);
    Frame();
    EXPECT_EQ(Calls(), "stop:ball;stop:crate;") << "the crate's move is announced by the stop, the ball's once";
    EXPECT_EQ(Physics::Manager::GetMovingAgents().GetSize(), 0);
    EXPECT_EQ(StatesOn(mpBall) + StatesOn(mpCrate), 0);
    ClearCalls();

    // A callback deleting the agent whose move just ended, and another agent that still moves.
    ASSERT_EQ(Run("function Delete(name) calls = calls .. 'del:' .. name .. ';' DeleteAgentNamed(name) "
                  "DeleteAgentNamed('box') end"),
              "");
    // Removes StopAll, which would otherwise clear the box's move before the deletion is tested.
    // Delete is then registered ahead of OnDone, so the agent is already gone when the second
    // callback receives its name.
    Physics::Manager::ClearDoneMovingCallbacks();
    ListenWith("Delete");
    ListenWith();
    Physics::Manager::MoveAgent(Ptr<Agent>(mpBox), Vector3(1, 0, 0), Vector3(), true, 2, 0.0f, 0, 0, 0, nullptr,
                                0.5f);
    // The ball already stands at z = 1 from the first half, so the target must lie elsewhere;
    // aiming at z = 1 again would start no move.
    Physics::Manager::MoveAgentToByTime(Ptr<Agent>(mpBall), Vector3(0, 0, 2), 0.125f, true, false);
    Frame();
    EXPECT_EQ(Calls(), "del:ball;ball;") << "the later callbacks still hear the name";
    EXPECT_EQ(FindAgent("ball"), nullptr);
    EXPECT_EQ(FindAgent("box"), nullptr);
    EXPECT_EQ(Physics::Manager::GetMovingAgents().GetSize(), 0) << "gone agents are dropped";
    // The agents were deleted by the callback, so the fixture's pointers to them would dangle. The
    // extra frame then shows that no leftover state or list entry is still updated.
    mpBall = mpBox = nullptr;
    Frame();
}

// Deletes an agent between frames, outside any callback. The box was started first, so its entry
// is at index 0.
TEST_F(PhysicsTest, AnAgentDeletedWhileMovingIsDroppedAtTheNextStep) {
    ListenWith();
    Physics::Manager::MoveAgent(Ptr<Agent>(mpBox), Vector3(1, 0, 0), Vector3(), true, 2, 0.0f, 0, 0, 0, nullptr, 0.5f);
    Physics::Manager::MoveAgent(Ptr<Agent>(mpBall), Vector3(0, 1, 0), Vector3(), true, 2, 0.0f, 0, 0, 0, nullptr,
                                0.5f);
    Frame();
    ASSERT_EQ(Run("DeleteAgentNamed('box')"), "");
    mpBox = nullptr;
    EXPECT_EQ(Physics::Manager::GetMovingAgents().GetSize(), 2) << "the entry waits for the manager";
    // The list must not keep a deleted agent alive: the entry reads as null at once, while its
    // removal waits for the manager's next update.
    EXPECT_EQ(Physics::Manager::GetMovingAgents()[0].get(), nullptr) << "and does not keep the agent";
    Frame();
    EXPECT_EQ(Physics::Manager::GetMovingAgents().GetSize(), 1);
    EXPECT_TRUE(Listed(mpBall));
    EXPECT_NEAR(Local(mpBall).y, 2 * kPhysicsFrame, 1e-6f);
    // Deleting the agent is not an end of the move, so nobody is called.
    EXPECT_EQ(Calls(), "");
}

TEST_F(PhysicsTest, SceneShutdownEndsEveryMoveWithoutCallbacks) {
    ListenWith();
    for (Agent *agent : {mpBall, mpCrate, mpBox})
        Physics::Manager::MoveAgent(Ptr<Agent>(agent), Vector3(1, 0, 0), Vector3(), true, 2, 0.0f, 0, 0, 0, kPlane,
                                    0.5f);
    Frame();
    // The shutdown deletes the agents, so the pointers are dropped before it. The frame at the end
    // checks that updating after the shutdown finds nothing to touch.
    mpBall = mpCrate = mpBox = nullptr;
    Scene::ShutdownAll();
    EXPECT_EQ(Physics::Manager::GetMovingAgents().GetSize(), 0);
    EXPECT_EQ(Calls(), "");
    Frame();
}

// Copies a running state through the type's object functions, halfway through its move, and then
// lets the original finish.
TEST_F(PhysicsTest, ACopyOfAStateCarriesTheArcAndBelongsToNoMove) {
    ListenWith();
    Physics::Manager::MoveAgentToByTime(Ptr<Agent>(mpCrate), Vector3(0, 0, 1), 0.25f, true, false);
    Frame();
    MetaClassDescription *type = GetMetaClassDescription<Physics::State>();
    ASSERT_NE(type->mpVTable->CopyConstruct, nullptr);
    // Raw aligned storage, so construction and destruction happen only through the type's
    // functions; nothing destroys the copy automatically.
    alignas(Physics::State) unsigned char storage[sizeof(Physics::State)];
    type->mpVTable->CopyConstruct(storage, StateOf(mpCrate));
    auto *copy = reinterpret_cast<Physics::State *>(storage);
    EXPECT_TRUE(copy->mPosition == StateOf(mpCrate)->mPosition);
    // The copy has no agent and adds no list entry. If it kept the agent, two states would write
    // one node and the end could be announced twice.
    EXPECT_EQ(copy->mpAgent.get(), nullptr);
    EXPECT_EQ(Physics::Manager::GetMovingAgents().GetSize(), 1);
    const Vector3 position = copy->mPosition;
    Frame();
    Frame();
    EXPECT_EQ(Calls(), "crate;") << "only the real move ended";
    EXPECT_TRUE(copy->mPosition == position) << "the copy does nothing";
    // Ended by hand, and then one more frame: states are updated through the Periodic walk, so a
    // copy still linked there would be reached after its destruction.
    type->mpVTable->Destroy(copy);
    Frame();
}

// The frame order with a walking agent: the mover walks the hero first, then its physics state
// writes the node, so the frame ends where the physics move put it.
class PhysicsWithMoverTest : public movement_test::MovementFixture {};

TEST_F(PhysicsWithMoverTest, APhysicsMoveWritesTheNodeAfterTheMover) {
    ASSERT_NO_FATAL_FAILURE(OpenYard({}));
    // The manager is asked for before the move starts, since the walk runs newest first and the
    // manager has to come behind the states.
    Physics::Manager::Get();
    PlaceHero(Vector3(0, 0, 0));
    Handle<Animation> handle(mpCache->RetrieveObject(String("mover_relative.anm"), GetMetaClassDescription<Animation>()));
    ASSERT_NE(handle.GetObject(), nullptr);
    Ptr<PlaybackController> walk(PlaybackController::New());
    walk->SetLength(handle.GetObject()->mLength);
    // Looping keeps the walk animation supplying movement for all four frames, however short the
    // animation is.
    walk->SetFlags(PlaybackController::eLooping);
    AnimationManager::GetOrCreate(mpHero)->ApplyAnimation(walk.get(), handle.GetObject(), ~0u, 0, 0);
    walk->Play();
    // Sideways along x at 2 units a second, never ending by itself.
    Physics::Manager::MoveAgent(Ptr<Agent>(mpHero), Vector3(2, 0, 0), Vector3(), true, 2, 0.0f, 0, 0, 0, nullptr,
                                0.5f);
    for (int k = 1; k <= 4; ++k) {
        // This fixture has its own clock and frame length, so the frame is spelled out here
        // instead of using the physics fixture's Frame.
        movement_test::ClockMs() += movement_test::kFrameMs;
        FrameTimer::Get().Update();
        const float dt = FrameTimer::Get().GetFrameTime();
        PlaybackController::UpdateAll(dt, dt);
        PropertySet::ProcessModifiedSets();
        AnimationManager::UpdateAll(-2);
        Mover::UpdateAll(dt);
        // The physics move left z at 0 in the frame before, so a nonzero z at this point proves
        // that the mover walked the hero in this frame. Without this check the test would also
        // pass with a mover that does nothing.
        EXPECT_GT(std::fabs(mpHero->mpNode->mLocal.mTrans.z), 0.0f) << "the mover walked the hero";
        Periodic::UpdateAll();
        // The physics state writes its own position over the mover's instead of adding to it: z is
        // back at 0, and x is 2 units a second times the time so far.
        ExpectNear(mpHero->mpNode->mLocal.mTrans, Vector3(2 * movement_test::kFrame * k, 0, 0), 1e-6f,
                   "frame " + std::to_string(k));
    }
    Physics::Manager::StopMovingAgent(Ptr<Agent>(mpHero), false);
    walk = nullptr;
}

} // namespace
