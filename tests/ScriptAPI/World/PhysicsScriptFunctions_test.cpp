// The physics script functions in a script state over a memory-folder scene at 125 ms frames:
// what each passes to the moves (end words, the ground plane and its default restitution,
// optional arguments), stopping one or all moves with and without callbacks, callbacks
// registered twice or naming no function, callbacks that start and stop moves, the position of a
// move and the warnings, and arguments naming no agent.
#include <clocale>
#include <string>

#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Movement/PhysicsTestSupport.h"
#include "tests/Platform/TestLocales.h"
#include "tests/Script/ScriptRunSupport.h"

using namespace physics_test;

namespace {

// Adds the physics functions to the shared physics fixture, whose agents scripts call 'ball',
// 'crate' and 'box'. Most tests start moves from a script, step frames of 0.125 s and then compare
// the move states, the log or the text that Calls gathers from the OnDone callback.
class PhysicsScripts : public PhysicsFixture {
protected:
    // This and the next override hand over the same list, so what was added is what gets removed.
    void AddFunctionLists() override { ScriptManager::AddFunctionList(&GetPhysicsScriptFunctions()); }
    void RemoveFunctionLists() override { ScriptManager::RemoveFunctionList(&GetPhysicsScriptFunctions()); }

    // Evaluates a script expression and builds a vector from its three fields, so a script's
    // answer can be compared like an agent's position.
    Vector3 Vec(const std::string &expression) {
        const auto v = script_test::VectorFields(ScriptManager::GetState(), expression);
        return Vector3(v[0], v[1], v[2]);
    }
    // Counts script error lines containing the fragment. An empty fragment is found in every text,
    // so ErrorLines("") counts all script errors.
    int ErrorLines(const std::string &fragment) {
        int n = 0;
        for (const auto &line : mLog.Get())
            if (line.channel == "ScriptError" && line.text.find(fragment) != std::string::npos)
                ++n;
        return n;
    }
};

TEST_F(PhysicsScripts, StopAllEndsEveryMoveSilentlyOrWithCallbacksNewestFirst) {
    // Registered before the first stop, so the silence checked there comes from the stop and not
    // from a missing callback.
    ASSERT_EQ(Run("PhysicsSetDoneMovingCallback('OnDone')"), "");
    // 'never' is not the word 'time', so these moves have no time limit, and with no acceleration
    // they are still going when the stop comes. The loop starts ball, crate, box in that order.
    const std::string start = "for _, n in ipairs({'ball', 'crate', 'box'}) do "
                              "PhysicsMoveAgent(n, {x = 1, y = 0, z = 0}, {x = 0, y = 0, z = 0}, true, 'never', 0) end";
    ASSERT_EQ(Run(start), "");
    EXPECT_EQ(Physics::Manager::GetMovingAgents().GetSize(), 3);
    Frame();
    ASSERT_EQ(Run("PhysicsStopAllMovingAgents()"), "");
    EXPECT_EQ(Physics::Manager::GetMovingAgents().GetSize(), 0);
    EXPECT_EQ(Calls(), "");
    // Starting the same three again also shows that a silent stop leaves the agents free to move.
    ASSERT_EQ(Run(start), "");
    ASSERT_EQ(Run("PhysicsStopAllMovingAgents(true)"), "");
    // The reverse of the starting order: box began last and is reported first.
    EXPECT_EQ(Calls(), "box;crate;ball;");
    EXPECT_EQ(Physics::Manager::GetMovingAgents().GetSize(), 0);
}

TEST_F(PhysicsScripts, StopOneWithAndWithoutNotification) {
    ASSERT_EQ(Run("PhysicsSetDoneMovingCallback('OnDone')"), "");
    ASSERT_EQ(Run("PhysicsMoveAgent('crate', {x = 1, y = 0, z = 0}, {x = 0, y = 0, z = 0}, true, 'x', 0)"), "");
    ASSERT_EQ(Run("PhysicsStopMovingAgent('crate')"), "");
    EXPECT_FALSE(Listed(mpCrate));
    EXPECT_EQ(Calls(), "");
    ASSERT_EQ(Run("PhysicsMoveAgent('crate', {x = 1, y = 0, z = 0}, {x = 0, y = 0, z = 0}, true, 'x', 0)"), "");
    ASSERT_EQ(Run("PhysicsStopMovingAgent('crate', true)"), "");
    // The text gathers over the whole test, so a single entry after two stops shows that only the
    // stop with true notified.
    EXPECT_EQ(Calls(), "crate;");
    ASSERT_EQ(Run("PhysicsStopMovingAgent('crate', true)"), "");
    EXPECT_EQ(Calls(), "crate;") << "an agent not moving calls nothing";
}

TEST_F(PhysicsScripts, ANameRegisteredTwiceRunsTwiceAndAMissingFunctionLeavesTheOthers) {
    ASSERT_EQ(Run("PhysicsSetDoneMovingCallback('OnDone') PhysicsSetDoneMovingCallback('NoSuchFunction') "
                  "PhysicsSetDoneMovingCallback('OnDone')"),
              "");
    // The count includes the repeated name and the one without a function: registering neither
    // merges names nor looks them up.
    EXPECT_EQ(Physics::Manager::GetDoneMovingCallbackCount(), 3);
    // 0.25 s is two frames. The log is cleared between them, so the error line counted below must
    // come from the frame that ends the move.
    ASSERT_EQ(Run("PhysicsMoveAgentToByTime('ball', {x = 0, y = 0, z = 1}, 0.25, true, false)"), "");
    Frame();
    mLog.Clear();
    Frame();
    EXPECT_EQ(Calls(), "ball;ball;");
    // The missing function costs one error line for the finished move, and the callback registered
    // after it still runs.
    EXPECT_EQ(ErrorLines("\"NoSuchFunction\" is not a script function"), 1);
    // Defined later, the function is found at the next move's end.
    ASSERT_EQ(Run("function NoSuchFunction(name) calls = calls .. 'late:' .. name .. ';' end"), "");
    ClearCalls();
    ASSERT_EQ(Run("PhysicsMoveAgentToByTime('ball', {x = 0, y = 0, z = 0}, 0.125, true, false)"), "");
    Frame();
    // Callbacks run in the order of registration: OnDone, the function defined late, then OnDone
    // again.
    EXPECT_EQ(Calls(), "ball;late:ball;ball;");
}

TEST_F(PhysicsScripts, EndWordsSelectTheEndMode) {
    struct Case {
        const char *word;
        int32_t mode;
    };
    // Only 'time', in whatever letter case, selects mode 0. A misspelling, a longer word, nil and
    // the empty string all fall to mode 1 without a script error.
    const Case cases[] = {{"'time'", 0}, {"'TIME'", 0}, {"'Time'", 0}, {"'stopped'", 1},
                          {"'tiem'", 1}, {"'times'", 1}, {"nil", 1},    {"''", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        ASSERT_EQ(Run(std::string("PhysicsMoveAgent('crate', {x = 1, y = 0, z = 0}, {x = 0, y = 0, z = 0}, true, ") +
                      c.word + ", 2.5)"),
                  "");
        // The state is looked up again after each call, since every pass starts another move of an
        // agent that is already moving.
        ASSERT_NE(StateOf(mpCrate), nullptr);
        EXPECT_EQ(StateOf(mpCrate)->mEndMode, c.mode);
        // The limit argument counts only in mode 0; in mode 1 the 2.5 is dropped and the limit is
        // 0.
        EXPECT_FLOAT_EQ(StateOf(mpCrate)->mTimeLimit, c.mode == 0 ? 2.5f : 0.0f);
        ASSERT_EQ(Run(std::string("PhysicsMoveAgentThroughByTime('box', {x = 3, y = 0, z = 0}, 1.5, true, true, ") +
                      c.word + ", 7)"),
                  "");
        ASSERT_NE(StateOf(mpBox), nullptr);
        EXPECT_EQ(StateOf(mpBox)->mEndMode, c.mode);
        // The limit is 1.5, the time to pass through the point, under both modes; the 7 given as
        // the last argument is not used for it.
        EXPECT_FLOAT_EQ(StateOf(mpBox)->mTimeLimit, 1.5f) << "a through move's limit is its time";
        EXPECT_FALSE(StateOf(mpBox)->mbBouncing) << "no bounce argument";
    }
}

// The end word's letter case is ASCII's under every process locale: in a Turkish one the C
// library's lower case of 'I' is no 'i'.
TEST_F(PhysicsScripts, EndWordsIgnoreATurkishLocalesLetterCase) {
    std::string problem;
    const std::string locales = locale_test::EnsureLocales({"tr_TR.UTF-8"}, problem);
    ASSERT_TRUE(problem.empty()) << problem;
    locale_test::ProcessLocale locale(LC_ALL, "tr_TR.UTF-8", locales);
    // Without this check the loop could run under an ordinary locale and pass without showing
    // anything.
    ASSERT_TRUE(locale.IsSet());
    for (const char *word : {"'TIME'", "'Time'", "'tIME'"}) {
        SCOPED_TRACE(word);
        ASSERT_EQ(Run(std::string("PhysicsMoveAgent('crate', {x = 1, y = 0, z = 0}, {x = 0, y = 0, z = 0}, true, ") +
                      word + ", 2.5)"),
                  "");
        ASSERT_NE(StateOf(mpCrate), nullptr);
        EXPECT_EQ(StateOf(mpCrate)->mEndMode, 0);
    }
}

TEST_F(PhysicsScripts, ThroughByTimeWithEightArgumentsBouncesWithHalfRestitution) {
    Place(mpBall, Vector3(0, 2, 0));
    // The eighth argument turns bouncing on. The ninth, the restitution, is left out, so the
    // default of 0.5 applies.
    ASSERT_EQ(Run("PhysicsMoveAgentThroughByTime('ball', {x = 2, y = 0, z = 0}, 1, true, true, 'stopped', 0, true)"),
              "");
    Physics::State *state = StateOf(mpBall);
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(state->mbBouncing);
    EXPECT_FLOAT_EQ(state->mRestitution, 0.5f);
    EXPECT_EQ(state->mEndMode, 1);
    // v = d / t with v.y = d.y / t + 4.9 t.
    EXPECT_NEAR(state->mVelocity.x, 2.0f, 1e-6f);
    // The ball drops from height 2 to 0 in 1 s, so v.y is -2 + 4.9 = 2.9. Check: 2 + 2.9 - 4.9 = 0
    // after one second.
    EXPECT_NEAR(state->mVelocity.y, -2.0f + 4.9f, 1e-6f);
    // The contact predicted from (0, 2, 0) at 2.9 up under 9.8: t = (2.9 + sqrt(2.9^2 + 4 * 4.9 * 2)) / 9.8.
    const double t = (2.9 + std::sqrt(2.9 * 2.9 + 4.0 * 4.9 * 2.0)) / 9.8;
    // With these numbers the root is that of 8.41 + 39.2 = 47.61, which is 6.9, so t = 9.8 / 9.8 =
    // 1. Contact falls at the moment the ball reaches its target on the ground.
    EXPECT_NEAR(state->mTimeToNextContact, t, 1e-5);
    ASSERT_EQ(Run("PhysicsMoveAgentThroughBySpeed('crate', {x = 0, y = 0, z = 4}, 2, true, false, 'time', 0, true, "
                  "0.25)"),
              "");
    ASSERT_NE(StateOf(mpCrate), nullptr);
    EXPECT_FLOAT_EQ(StateOf(mpCrate)->mRestitution, 0.25f);
    // A distance of 4 at speed 2 gives 2 s; the 0 passed after 'time' is not the limit.
    EXPECT_FLOAT_EQ(StateOf(mpCrate)->mTimeLimit, 2.0f);
    // For PhysicsMoveAgent the bounce flag is the seventh argument, and the restitution left out
    // after it is again 0.5.
    ASSERT_EQ(Run("PhysicsMoveAgent('box', {x = 0, y = 1, z = 0}, {x = 0, y = -9.8, z = 0}, true, 'time', 1, true)"),
              "");
    ASSERT_NE(StateOf(mpBox), nullptr);
    EXPECT_TRUE(StateOf(mpBox)->mbBouncing);
    EXPECT_FLOAT_EQ(StateOf(mpBox)->mRestitution, 0.5f);
}

TEST_F(PhysicsScripts, ToFunctionsMoveByTimeAndBySpeed) {
    ASSERT_EQ(Run("PhysicsSetDoneMovingCallback('OnDone')"), "");
    ASSERT_EQ(Run("PhysicsMoveAgentToBySpeed('crate', {x = 0, y = 0, z = 2}, 4, true, false)"), "");
    ASSERT_NE(StateOf(mpCrate), nullptr);
    // Distance 2 at speed 4 takes 0.5 s, the four frames stepped below.
    EXPECT_FLOAT_EQ(StateOf(mpCrate)->mTimeLimit, 0.5f);
    EXPECT_FALSE(StateOf(mpCrate)->mbBouncing);
    // The crate has not moved yet, so the distance is 0 and no direction can be had from it. The
    // call must leave the running move as it was.
    ASSERT_EQ(Run("PhysicsMoveAgentToBySpeed('crate', {x = 0, y = 0, z = 0}, 4, true, false)"), "");
    EXPECT_TRUE(Listed(mpCrate)) << "standing on the target: the move goes on";
    for (int k = 0; k < 4; ++k)
        Frame();
    ExpectNear(Local(mpCrate), Vector3(0, 0, 2), 1e-6f, "by speed");
    EXPECT_EQ(Calls(), "crate;");
    ASSERT_EQ(Run("PhysicsMoveAgentToByTime('crate', {x = 1, y = 0, z = 2}, 0.125, false, false)"), "");
    Frame();
    // With the fourth argument false the move runs its one frame and calls back, but the crate's
    // node stays exactly where it was, hence the tolerance of 0.
    ExpectNear(Local(mpCrate), Vector3(0, 0, 2), 0.0f, "update node off");
    EXPECT_EQ(Calls(), "crate;crate;");
}

TEST_F(PhysicsScripts, PositionsAndWarnings) {
    Place(mpBall, Vector3(0, 0, 0));
    // 2.94 * 0.6 - 4.9 * 0.36 = 0, so the arc is back at its starting height at 0.6 s. The node is
    // not updated, so the position can only be had from the move.
    ASSERT_EQ(Run("PhysicsMoveAgent('ball', {x = 0, y = 2.94, z = 0}, {x = 0, y = -9.8, z = 0}, false, 'time', 0.6)"),
              "");
    Frame();
    const float t = kPhysicsFrame;
    // After one frame of 0.125 s the height is 0.3675 - 0.0766, about 0.291.
    ExpectNear(Vec("PhysicsGetMovingAgentPos('ball')"), Vector3(0, 2.94f * t - 4.9f * t * t, 0), 1e-5f, "arc");
    EXPECT_TRUE(Local(mpBall) == Vector3(0, 0, 0));
    // Five frames make 0.625 s, just past the limit of 0.6, so the move is over and its position
    // can no longer be had.
    for (int k = 0; k < 4; ++k)
        Frame();
    mLog.Clear();
    ExpectNear(Vec("PhysicsGetMovingAgentPos('ball')"), Vector3(0, 0, 0), 0.0f, "finished");
    EXPECT_EQ(CountLines("Warning, unable to locate physics positions for agent: ball", 0), 1);
    mLog.Clear();
    ExpectNear(Vec("PhysicsGetMovingAgentPos('nobody')"), Vector3(0, 0, 0), 0.0f, "no agent");
    EXPECT_TRUE(mLog.Get().empty()) << "no agent, no line";
}

TEST_F(PhysicsScripts, ArgumentsNamingNoAgentDoNothing) {
    // Covers an unknown name, nil, and calls with some or all arguments left out. Each must end
    // without a script error.
    for (const char *call : {"PhysicsMoveAgentToByTime('nobody', {x = 1, y = 0, z = 0}, 1, true, true)",
                             "PhysicsMoveAgentToBySpeed(nil, {x = 1, y = 0, z = 0}, 1, true, true)",
                             "PhysicsMoveAgentThroughByTime('nobody', {x = 1, y = 0, z = 0}, 1, true, true, 'time', 0)",
                             "PhysicsMoveAgentThroughBySpeed()", "PhysicsMoveAgent('nobody')",
                             "PhysicsStopMovingAgent('nobody', true)", "PhysicsStopMovingAgent()"}) {
        SCOPED_TRACE(call);
        EXPECT_EQ(Run(call), "");
    }
    EXPECT_EQ(Physics::Manager::GetMovingAgents().GetSize(), 0);
    // Hostile numbers reach the moves, which refuse them.
    mLog.Clear();
    ASSERT_EQ(Run("PhysicsMoveAgentToByTime('crate', {x = 1, y = 0, z = 0}, 0, true, true)"), "");
    ASSERT_EQ(Run("PhysicsMoveAgentToBySpeed('crate', {x = 1, y = 0, z = 0}, -1, true, true)"), "");
    ASSERT_EQ(Run("PhysicsMoveAgent('crate', {x = 0/0, y = 0, z = 0}, {x = 0, y = 0, z = 0}, true, 'time', 1)"), "");
    // A word in place of the time is refused by the move, as the 0 is, and raises no script error.
    ASSERT_EQ(Run("PhysicsMoveAgentToByTime('crate', {x = 1, y = 0, z = 0}, 'soon', true, true)"), "");
    EXPECT_EQ(Physics::Manager::GetMovingAgents().GetSize(), 0);
    int refused = 0;
    for (const auto &line : mLog.Get())
        if (line.text.find("Physics move of agent crate refused") != std::string::npos)
            ++refused;
    // One line for each of the four calls: time 0, speed -1, a target that is not a number, and
    // the word.
    EXPECT_EQ(refused, 4);
}

// Again checks the name because it is called for every agent that finishes: without that, the
// ball's end would count as a hop too. Each throw returns to its starting height after 0.5 s, as
// 2.45 * 0.5 - 4.9 * 0.25 = 0.
TEST_F(PhysicsScripts, CallbacksStartAndStopMovesFromScripts) {
    // Each landing throws the crate once more, three times in all, then stops everything.
    ASSERT_EQ(Run("hops = 0 function Again(name) if name ~= 'crate' then return end hops = hops + 1 "
                  "if hops < 3 then PhysicsMoveAgent('crate', {x = 0, y = 2.45, z = 0}, {x = 0, y = -9.8, z = 0}, "
                  "true, 'time', 0.5) else PhysicsStopAllMovingAgents(true) end end"),
              "");
    // OnDone comes first so that a landing is written down before Again acts on it. In the other
    // order the ball would be noted before the crate's third landing.
    ASSERT_EQ(Run("PhysicsSetDoneMovingCallback('OnDone') PhysicsSetDoneMovingCallback('Again')"), "");
    ASSERT_EQ(Run("PhysicsMoveAgent('ball', {x = 1, y = 0, z = 0}, {x = 0, y = 0, z = 0}, true, 'stopped', 0)"), "");
    ASSERT_EQ(Run("PhysicsMoveAgent('crate', {x = 0, y = 2.45, z = 0}, {x = 0, y = -9.8, z = 0}, true, 'time', 0.5)"),
              "");
    // Three throws of 0.5 s take four frames each, so twelve frames reach the third landing
    // exactly.
    for (int k = 0; k < 12; ++k)
        Frame();
    EXPECT_EQ(Calls(), "crate;crate;crate;ball;") << "the third landing stops the ball with its callbacks";
    EXPECT_EQ(Physics::Manager::GetMovingAgents().GetSize(), 0);
    EXPECT_NEAR(Local(mpCrate).y, 0.0f, 1e-5f);
    EXPECT_EQ(ErrorLines(""), 0);
}

} // namespace
