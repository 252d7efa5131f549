// The walk animator's frame: the hero of the yard carries the generator's forward animations; it
// is placed by hand (or moved by a chore) between frames, and the forward controller's time and
// contribution are compared with the rate and the fades computed here from the walk's own keys:
// rate = (movement along the agent's own z per second) / (the root's forward speed), the fades
// in steps of dt over the fade times.
#include <cmath>
#include <limits>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "tests/Movement/MovementTestSupport.h"

using namespace movement_test;

namespace {

// Places the hero by hand between frames and reads the forward controller, through which the walk
// update shows its timing and fades.
class WalkUpdateTest : public MovementFixture {
protected:
    // A failed ASSERT returns from this function alone, so tests wrap their call to Open in
    // ASSERT_NO_FATAL_FAILURE too. Without the forward controller checked here, the later calls
    // through Forward() would use a null pointer.
    void Open(std::initializer_list<Key> keys) {
        ASSERT_NO_FATAL_FAILURE(OpenYard(keys));
        ASSERT_NE(mpWalker, nullptr);
        ASSERT_NE(Forward(), nullptr);
    }
    // Moves the hero by `local` in its own frame (turned by `turn`) from where it stands.
    void Step(const glm::vec3 &local, const glm::quat &turn = glm::quat(1, 0, 0, 0)) {
        // The movement adds to the present place, but the turn replaces the present rotation.
        // Calling it without a turn therefore faces the hero along the world's z again.
        const Vector3 at = HeroPosition();
        const glm::vec3 world = turn * local;
        // The order of the parts differs: glm's constructor takes w first, while Quaternion takes
        // x, y, z and then w.
        PlaceHero(at + Vector3(world.x, world.y, world.z), Quaternion(turn.x, turn.y, turn.z, turn.w));
    }
    // Active says that the walk takes part in the pose. It remains true while the update has it
    // paused, and also for the frame in which its contribution reaches 0.
    bool Active() const { return Forward()->TestFlags(PlaybackController::eActive); }
};

// The generator's root translation of the walk at `time` (its forward speed is the z).
Vector3 Root(const char *walk, float time) { return ReadKeys(walk).values.at("relative").TranslationAt(time); }

// Each row starts the walk at a known time, moves the hero once and compares the new time with the
// rate computed here. Two standing updates then fade and stop the walk, which leaves it at rest
// for the next row.
TEST_F(WalkUpdateTest, TheWalkAdvancesAtTheRateThatMatchesTheMovement) {
    ASSERT_NO_FATAL_FAILURE(Open({Value("Walk Animation - Forward", Named("walk_forward.anm"))}));
    const float length = ReadKeys("walk_forward.anm").length;
    // Turned by 90 degrees about y, the hero's own z points along the world's x. An update that
    // measured the world's z instead would find no forward movement in the first row.
    const glm::quat turn = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));
    struct Case {
        const char *mName;
        glm::vec3 mLocal; // the movement in the agent's own frame
        float mDt;
        float mStart;
        bool mClamp;
    };
    // With a root speed of 1 at 1 s, the slow row has the rate 0.1 / 0.5 = 0.2 and ends at 1.1 s;
    // the clamp raises the rate to 1 and the end to 1.5 s. The sideways row ends at 1.5 s too,
    // since without a forward rate the walk plays at normal speed.
    const Case cases[] = {
        {"forward 2 in 0.5 s", {0, 0, 2}, 0.5f, 1.0f, false},
        {"backwards", {0, 0, -2}, 0.5f, 3.0f, false},
        {"sideways: no rate", {2, 0, 0}, 0.5f, 1.0f, false},
        {"slow", {0, 0, 0.1f}, 0.5f, 1.0f, false},
        {"slow, clamped to normal speed", {0, 0, 0.1f}, 0.5f, 1.0f, true},
        {"fast, the clamp is only a minimum", {0, 0, 1.5f}, 0.5f, 0.5f, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mName);
        // Set in each row, because the key keeps its value from the row before.
        SetHeroKey("Use Forward Scale Min Clamp", c.mClamp);
        SetHeroKey("Forward Scale Min Clamp", 1.0f);
        PlaceHero(Vector3(2.0f, 0.0f, -1.0f), Quaternion(turn.x, turn.y, turn.z, turn.w));
        // Makes the placement above the starting point of the measurement; otherwise the jump back
        // to the start would count as movement.
        mpWalker->SetPrevPos(HeroPosition());
        Forward()->SetTime(c.mStart);
        Step(c.mLocal, turn);
        mpWalker->Update(c.mDt);

        // For the first row: 2 units in 0.5 s are 4 a second, and over a root speed of 1 the rate
        // is 4. The walk goes from 1 s to 1 + 4 * 0.5 = 3 s. A negative rate plays it backwards.
        float rate = (c.mLocal.z / c.mDt) / Root("walk_forward.anm", c.mStart).z;
        if (c.mClamp && rate < 1.0f)
            rate = 1.0f;
        // A rate within 0.001 of zero would freeze the walk while the hero moves, so the time then
        // advances by dt itself.
        const float expected = std::fabs(rate) > 0.001f ? c.mStart + rate * c.mDt : c.mStart + c.mDt;
        EXPECT_NEAR(Forward()->GetCurrentTime(), expected, 1e-5f);
        // These two check the row and not the walk animator: a result outside the animation would
        // wrap and make the plain sum above wrong.
        EXPECT_GE(expected, 0.0f);
        EXPECT_LE(expected, length);
        EXPECT_TRUE(Active());
        EXPECT_TRUE(Forward()->TestFlags(PlaybackController::ePaused)) << "timed by the update, not by itself";
        EXPECT_EQ(Forward()->GetEffectiveContribution(), 1.0f) << "0.5 s of a 0.1 s fade";
        // Standing still for a frame of 0.5 s fades it out at once; the next frame stops it.
        mpWalker->Update(c.mDt);
        // The hero has not moved since the last update, and a step of 0.5 s is more than the whole
        // fade.
        EXPECT_EQ(Forward()->GetEffectiveContribution(), 0.0f);
        mpWalker->Update(c.mDt);
        // Stopping takes a further update after the contribution reaches 0, and it also rewinds
        // the walk to its start.
        EXPECT_FALSE(Active());
        EXPECT_EQ(Forward()->GetCurrentTime(), 0.0f);
    }
    // The sample answers of the walk's description: 2 s of walk for 2 units in 0.5 s at speed 1.
    EXPECT_EQ(Root("walk_forward.anm", 1.0f).z, 1.0f);
}

// With a fade of 0.5 s and frames of 0.125 s, each frame changes the contribution by 0.25: up over
// 0.25, 0.5 and 0.75 to 1, and down again the same way.
TEST_F(WalkUpdateTest, TheContributionFadesInOverFourMovingFramesAndOutOverFourStandingOnes) {
    ASSERT_NO_FATAL_FAILURE(Open({Value("Walk Animation - Forward", Named("walk_forward.anm")),
                                  Value("Walk Animation - Fade In Time", 0.5f),
                                  Value("Walk Animation - Fade Out Time", 0.5f)}));
    EXPECT_FALSE(Active());
    EXPECT_EQ(Forward()->GetEffectiveContribution(), 0.0f) << "made at contribution 0, not played";
    float c = 0.0f, time = 0.0f;
    for (int frame = 1; frame <= 4; ++frame) {
        Step(glm::vec3(0, 0, kFrame)); // one unit a second: the walk's own speed
        Frame();
        c = std::fmin(1.0f, c + kFrame / 0.5f);
        // The root speed is read at the time before the step, as the update does, so it must be
        // taken before time is increased.
        time += kFrame * (1.0f / Root("walk_forward.anm", time).z);
        EXPECT_FLOAT_EQ(Forward()->GetEffectiveContribution(), c) << "moving frame " << frame;
        EXPECT_NEAR(Forward()->GetCurrentTime(), time, 1e-5f) << "moving frame " << frame;
        EXPECT_TRUE(Active());
    }
    EXPECT_EQ(c, 1.0f);
    for (int frame = 1; frame <= 4; ++frame) {
        // No Step comes before this frame, so the hero stands still and only the fade goes on.
        Frame();
        c = std::fmax(0.0f, c - kFrame / 0.5f);
        EXPECT_FLOAT_EQ(Forward()->GetEffectiveContribution(), c) << "standing frame " << frame;
        EXPECT_NEAR(Forward()->GetCurrentTime(), time, 1e-5f) << "the last walk pose fades out in place";
        // Still active on the fourth frame, although the contribution is then 0; the stop follows
        // one frame later.
        EXPECT_TRUE(Active());
    }
    Frame();
    EXPECT_EQ(Forward()->GetCurrentTime(), 0.0f) << "reset the frame after it reached 0";
    EXPECT_FALSE(Active());
    // Moving again starts the cycle from its beginning.
    Step(glm::vec3(0, 0, kFrame));
    Frame();
    EXPECT_NEAR(Forward()->GetCurrentTime(), kFrame, 1e-5f);
    // The fade begins again from 0 as well: 0.125 / 0.5 = 0.25.
    EXPECT_FLOAT_EQ(Forward()->GetEffectiveContribution(), 0.25f);
}

// Long fade times are set on purpose, so that a fade still at work would show as 0.25 after the
// first frame instead of 1.
TEST_F(WalkUpdateTest, WithoutBlendingTheWalkIsFullAtOnceAndGoneAtOnce) {
    ASSERT_NO_FATAL_FAILURE(Open({Value("Walk Animation - Forward", Named("walk_forward.anm")),
                                  Value("Walk Animation - Blend Animations", false),
                                  Value("Walk Animation - Fade In Time", 0.5f),
                                  Value("Walk Animation - Fade Out Time", 0.5f)}));
    Step(glm::vec3(0, 0, kFrame));
    Frame();
    EXPECT_EQ(Forward()->GetEffectiveContribution(), 1.0f);
    Frame();
    EXPECT_EQ(Forward()->GetEffectiveContribution(), 0.0f);
    // Even without a fade the stop comes one frame after the contribution reaches 0.
    EXPECT_TRUE(Active());
    Frame();
    EXPECT_FALSE(Active());
    EXPECT_EQ(Forward()->GetCurrentTime(), 0.0f);
}

// A fade step is dt over the fade time. It must stay between 0 and 1 for a long frame, and a fade
// time that cannot be divided by must give a full step instead of an infinite or undefined
// contribution.
TEST_F(WalkUpdateTest, FadeStepsAreCappedAndFadeTimesOfZeroOrBelowAreJumps) {
    struct Case {
        const char *mName;
        float mFade;
        float mDt;
        float mIn;  // the contribution after one moving step
        float mOut; // after one standing step
    };
    // The first row would step by 0.25 / 0.1 = 2.5 and is held at 1. The second steps by 0.125 /
    // 0.25 = 0.5, up to 0.5 and back to 0. In the other three the full contribution is reached in
    // one step.
    const Case cases[] = {
        {"a 0.25 s frame of a 0.1 s fade", 0.1f, 0.25f, 1.0f, 0.0f},
        {"a 0.125 s frame of a 0.25 s fade", 0.25f, 0.125f, 0.5f, 0.0f},
        {"fade time 0", 0.0f, 0.125f, 1.0f, 0.0f},
        {"fade time below 0", -2.0f, 0.125f, 1.0f, 0.0f},
        {"fade time not a number", std::nanf(""), 0.125f, 1.0f, 0.0f},
    };
    ASSERT_NO_FATAL_FAILURE(Open({Value("Walk Animation - Forward", Named("walk_forward.anm"))}));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mName);
        SetHeroKey("Walk Animation - Fade In Time", c.mFade);
        SetHeroKey("Walk Animation - Fade Out Time", c.mFade);
        // The distance matters only in that it is well above the standing threshold; the fade
        // depends on time, not on speed.
        Step(glm::vec3(0, 0, 0.3f));
        mpWalker->Update(c.mDt);
        EXPECT_EQ(Forward()->GetEffectiveContribution(), c.mIn);
        mpWalker->Update(c.mDt);
        EXPECT_EQ(Forward()->GetEffectiveContribution(), c.mOut);
        // A contribution that is not finite would spread into the blended pose, so this is checked
        // apart from the value.
        EXPECT_TRUE(std::isfinite(Forward()->GetEffectiveContribution()));
        // Stand until stopped, for the next case.
        for (int i = 0; i < 4 && Active(); ++i)
            mpWalker->Update(c.mDt);
        // Makes sure that the next row begins with a stopped walk at contribution 0, on which its
        // expected values rest.
        EXPECT_FALSE(Active());
    }
}

// The speed has to be above 0.0001 to count as moving, so the value itself still stands. The rows
// lie on the threshold, just above it and at zero.
TEST_F(WalkUpdateTest, ASpeedOfExactlyTheThresholdCountsAsStanding) {
    ASSERT_NO_FATAL_FAILURE(Open({Value("Walk Animation - Forward", Named("walk_forward.anm"))}));
    struct Case {
        float mSpeed;
        bool mMoving;
    };
    for (const Case &c : {Case{0.0001f, false}, Case{0.0002f, true}, Case{0.0f, false}}) {
        SCOPED_TRACE(c.mSpeed);
        // Each row starts from the origin in both the place and the last position, so the distance
        // measured is the one set below.
        PlaceHero(Vector3());
        mpWalker->SetPrevPos(Vector3());
        // dt is a power of two: the distance and the measured speed are exact.
        PlaceHero(Vector3(0.0f, 0.0f, c.mSpeed * kFrame));
        mpWalker->Update(kFrame);
        EXPECT_EQ(Active(), c.mMoving);
        EXPECT_EQ(Forward()->GetEffectiveContribution() > 0.0f, c.mMoving);
        // Four standing updates are enough to fade the walk out and then stop it before the next
        // speed is tried.
        for (int i = 0; i < 4; ++i)
            mpWalker->Update(kFrame);
        EXPECT_FALSE(Active());
    }
}

// A chore that sets the agent's absolute place moves it without walking. The walk must not read
// that jump as speed, neither in the frame of the jump nor in the next one.
TEST_F(WalkUpdateTest, AChoreThatPlacesTheAgentCutsTheWalkAtOnce) {
    ASSERT_NO_FATAL_FAILURE(Open({Value("Walk Animation - Forward", Named("walk_forward.anm"))}));
    for (int frame = 0; frame < 3; ++frame) {
        Step(glm::vec3(0, 0, kFrame));
        Frame();
    }
    // The walk has to be at full contribution first, or a cut could not be told from a walk that
    // never started.
    ASSERT_EQ(Forward()->GetEffectiveContribution(), 1.0f);
    ASSERT_GT(Forward()->GetCurrentTime(), 0.0f);

    Chore *jump = FileChore("jump.chore", "mover_absolute.anm", 1.0f, "hero");
    Ptr<PlaybackController> chore(PlaybackController::New());
    ASSERT_NE(jump->CreateInstance(100, nullptr, chore), nullptr);
    chore->Play();
    // The hold is raised as soon as the chore plays, before any frame has moved the hero.
    EXPECT_TRUE(mpWalker->IsIgnoringMovement()) << "the active chore animates \"absoluteNode\"";
    Frame();
    EXPECT_EQ(HeroPosition(), Vector3(1, 2, 3)) << "the chore's mover value placed the hero";
    EXPECT_FALSE(Active()) << "cut at once, no fade";
    EXPECT_EQ(Forward()->GetCurrentTime(), 0.0f);
    // The update uses the hold up, so movement counts again unless something raises it anew.
    EXPECT_FALSE(mpWalker->IsIgnoringMovement());
    EXPECT_EQ(mpWalker->GetPrevPos(), Vector3(1, 2, 3)) << "the next frame measures from the new place";
    Frame();
    EXPECT_FALSE(Active()) << "the placement is not walked afterwards either";
}

// A hold makes the walk active at full contribution for a while, and letting go must bring back
// what was there before. It is tried on a stopped walk and on one in the middle of its fade, where
// a fixed reset value would be wrong.
TEST_F(WalkUpdateTest, HoldingTheForwardControllerRestoresItsActiveBitAndContribution) {
    ASSERT_NO_FATAL_FAILURE(Open({Value("Walk Animation - Forward", Named("walk_forward.anm")),
                                  Value("Walk Animation - Fade In Time", 0.25f)}));
    // Standing: stopped at contribution 0.
    mpWalker->IgnoreMovementThisFrame();
    mpWalker->HoldForwardController(true);
    EXPECT_TRUE(Active());
    EXPECT_EQ(Forward()->GetEffectiveContribution(), 1.0f);
    mpWalker->HoldForwardController(false);
    EXPECT_FALSE(Active());
    EXPECT_EQ(Forward()->GetEffectiveContribution(), 0.0f);
    EXPECT_TRUE(mpWalker->IsIgnoringMovement()) << "the hold leaves the movement hold as it was";
    // This frame uses up the ignored movement from above; otherwise the next step would not start
    // the walk.
    Frame();

    // Walking at half contribution.
    Step(glm::vec3(0, 0, kFrame));
    Frame();
    // One frame of 0.125 s in a fade of 0.25 s gives 0.5.
    ASSERT_EQ(Forward()->GetEffectiveContribution(), 0.5f);
    mpWalker->HoldForwardController(true);
    EXPECT_EQ(Forward()->GetEffectiveContribution(), 1.0f);
    mpWalker->HoldForwardController(false);
    EXPECT_TRUE(Active());
    EXPECT_EQ(Forward()->GetEffectiveContribution(), 0.5f);
    EXPECT_FALSE(mpWalker->IsIgnoringMovement());
}

// The velocity comes from the animation's root motion and does not depend on how the hero moves.
// Reading it must not disturb the controller that the walk update drives.
TEST_F(WalkUpdateTest, TheForwardVelocityIsTheRootMotionTimesTheSpeedScale) {
    ASSERT_NO_FATAL_FAILURE(Open({Value("Walk Animation - Forward", Named("walk_forward.anm")),
                                  Value("Walk Speed Scale", 2.5f)}));
    const Vector3 v = mpWalker->GetForwardAnimVelocity();
    // Compared at time 0, where the stopped walk stands.
    const Vector3 root = Root("walk_forward.anm", 0.0f);
    EXPECT_NEAR(v.x, root.x * 2.5f, 1e-6f);
    EXPECT_NEAR(v.y, root.y * 2.5f, 1e-6f);
    EXPECT_NEAR(v.z, root.z * 2.5f, 1e-6f);
    EXPECT_FALSE(Active()) << "the reading leaves the controller as it was";
    EXPECT_EQ(Forward()->GetEffectiveContribution(), 0.0f);

    // A walk without root motion has no velocity and walks at normal speed.
    SetHeroKey("Walk Animation - Forward", Named("walk_posed.anm"));
    EXPECT_EQ(mpWalker->GetForwardRelativeValue(), nullptr);
    // Without root motion there is nothing to scale, so the result is zero in spite of the speed
    // scale of 2.5.
    EXPECT_EQ(mpWalker->GetForwardAnimVelocity(), Vector3());
    Step(glm::vec3(0, 0, 0.7f));
    mpWalker->Update(0.25f);
    // The hero moves 0.7 in 0.25 s, which is 2.8 a second, yet the walk advances by 0.25 s:
    // without a root speed to divide by, it plays at normal speed.
    EXPECT_NEAR(Forward()->GetCurrentTime(), 0.25f, 1e-6f);
}

// An infinite or undefined position gives a speed of the same kind. It must not reach the
// controller's time or contribution, where it would remain after the hero is back in a proper
// place.
TEST_F(WalkUpdateTest, PositionsThatAreNotFiniteCountAsStanding) {
    ASSERT_NO_FATAL_FAILURE(Open({Value("Walk Animation - Forward", Named("walk_forward.anm"))}));
    const float inf = std::numeric_limits<float>::infinity();
    // Each value spoils a different axis in a different way: infinity in x, not a number in y and
    // minus infinity in z.
    for (const Vector3 &bad : {Vector3(inf, 0, 0), Vector3(0, std::nanf(""), 0), Vector3(0, 0, -inf)}) {
        PlaceHero(bad);
        mpWalker->Update(kFrame);
        EXPECT_FALSE(Active());
        EXPECT_EQ(Forward()->GetEffectiveContribution(), 0.0f);
        EXPECT_TRUE(std::isfinite(Forward()->GetCurrentTime()));
    }
    PlaceHero(Vector3());
    mpWalker->Update(kFrame); // measured from a place that was not finite: standing
    EXPECT_FALSE(Active());
    Step(glm::vec3(0, 0, kFrame));
    // The update before this one stored a finite position, so this step is measured properly and
    // starts the walk.
    mpWalker->Update(kFrame);
    EXPECT_TRUE(Active()) << "finite again, it walks";
}

} // namespace
