// The path mover on a memory-folder yard with an injected clock, frames in the engine's order
// (controllers, animation managers, movers, then the Periodic walk, then walk animators). Walks go
// over a 12 x 1 strip written with the engine's walk-box writer and over the generator's
// "authored_grid" (tools/generators/walkboxes.py: a 4 x 3 floor without its cell (1, 1)), and are
// compared with the test's own search over the same walk boxes, the distance recurrence of the
// walk (distance += frame step x speed x scale, in float) and glm's rotations.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/constants.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Animation/Values/SingleValue.h"
#include "Core/Containers/Periodic.h"
#include "Movement/Path.h"
#include "Movement/PathMover.h"
#include "tests/Movement/MovementTestSupport.h"
#include "tests/Movement/WalkBoxTestSupport.h"

namespace {

using namespace movement_test;

// Centres of the first and the eleventh cell of the strip, 10 units apart in a straight line. The
// last cell stays free, so that another test can send the hero on to x = 11.5.
const Vector3 kStripStart(0.5f, 0.0f, 0.5f);
const Vector3 kStripEnd(10.5f, 0.0f, 0.5f);

// The yaw quaternion glm makes for a horizontal direction (no roll, no pitch).
glm::quat Yaw(const Vector3 &d) { return glm::angleAxis(std::atan2(d.x, d.z), glm::vec3(0.0f, 1.0f, 0.0f)); }
glm::quat Glm(const Quaternion &q) { return glm::quat(q.w, q.x, q.y, q.z); }
// Two rotations agree within `eps` component by component (q and -q are one rotation).
::testing::AssertionResult SameRotation(const Quaternion &actual, const glm::quat &expected, float eps) {
    const glm::quat a = Glm(actual);
    // The sign moves the actual rotation into the expected one's hemisphere before the components
    // are compared. The dot product and the loop both use glm's quaternions, so the component
    // order is the same on both sides.
    const float sign = glm::dot(a, expected) < 0.0f ? -1.0f : 1.0f;
    for (int i = 0; i < 4; ++i)
        if (std::fabs(a[i] * sign - expected[i]) > eps)
            return ::testing::AssertionFailure() << "(" << actual.x << ", " << actual.y << ", " << actual.z << ", "
                                                 << actual.w << ") against (" << expected.x << ", " << expected.y
                                                 << ", " << expected.z << ", " << expected.w << ")";
    return ::testing::AssertionSuccess();
}
::testing::AssertionResult Near(const Vector3 &actual, const Vector3 &expected, float eps) {
    // A difference of exactly eps still passes, so an eps of 0 asks for equal components. One test
    // uses that to show that the hero did not move at all.
    if (std::fabs(actual.x - expected.x) > eps || std::fabs(actual.y - expected.y) > eps ||
        std::fabs(actual.z - expected.z) > eps)
        return ::testing::AssertionFailure() << "(" << actual.x << ", " << actual.y << ", " << actual.z
                                             << ") against (" << expected.x << ", " << expected.y << ", "
                                             << expected.z << ")";
    return ::testing::AssertionSuccess();
}

// Tests start a walk with PathToPos and advance it with Step, then compare the hero with a path
// they searched themselves. The set-up provides the strip and two walk animations, and the
// tear-down checks that no path mover stays in the Periodic list.
class PathMoverTest : public MovementFixture {
protected:
    static int CountPeriodics() {
        int count = 0;
        // The cast is there for walking the list; nothing in it is changed.
        auto &list = const_cast<Periodic::PeriodicList &>(Periodic::GetList());
        for (Periodic *p = list.GetHead(); p != nullptr; p = Periodic::PeriodicList::Next(p))
            ++count;
        return count;
    }

    void SetUp() override {
        MovementFixture::SetUp();
        // Counted after the base fixture's set-up, so that periodic objects made there belong to
        // the baseline and TearDown measures just what the test left behind.
        mPeriodicsBefore = CountPeriodics();
        WalkBoxes strip;
        walkbox_test::AddGrid(strip, 12, 1, 1.0f, 0.0f);
        walkbox_test::WriteWalkBoxes("strip.wbox", strip);
        // A forward animation whose root moves 1.2 a second forward, and a second one.
        struct Made {
            const char *name;
            float speed, length;
        };
        for (const Made &made : {Made{"walk.anm", 1.2f, 1.0f}, Made{"stroll.anm", 0.6f, 2.0f}}) {
            auto *walk = new Animation();
            walk->mName = Symbol(made.name);
            walk->mLength = made.length;
            Transform root;
            // The value is a velocity: its translation is what the root covers in one second along
            // its own z. That gives speeds of 1.2 and 0.6, and the differing lengths of 1 and 2
            // seconds let a test tell which animation a controller was made for.
            root.mTrans = Vector3(0.0f, 0.0f, made.speed);
            auto *velocity = new SingleValue<Transform>(root);
            velocity->mName = Symbol("relativeNode");
            velocity->mFlags = 4u << 24;
            walk->mValues.Add(Ptr<AnimationValueInterfaceBase>(velocity));
            // Put into the cache under its file name, so that looking up "walk.anm" or
            // "stroll.anm" finds it without a file in the memory folder.
            mpCache->AddCachedObject<Animation>(String(made.name), walk);
        }
        mLog.Clear();
    }
    void TearDown() override {
        // The handle refers to an object in the fixture's cache, so it is let go before the base
        // class tears its part down. The periodic count comes last, once the agents are gone.
        mStrip.Clear();
        MovementFixture::TearDown();
        // The movement subsystem's own periodic objects (the physics manager) stay; no path mover
        // does.
        EXPECT_EQ(CountPeriodics(), mPeriodicsBefore) << "every path mover went with its agent";
    }

    int mPeriodicsBefore = 0;

    // The generator's body behind our writer's class table.
    void PutGeneratedBody(const std::string &name, const std::string &caseName) {
        mFs.mDirectory.Put(name, metastream_test::GenerateStream(metastream_test::AllMagicForms()[1],
                                                                 walkbox_test::WriterClasses(mFs),
                                                                 walkbox_test::CaseBody(caseName)));
    }
    Handle<WalkBoxes> WalkBoxesNamed(const std::string &name) {
        return Handle<WalkBoxes>(mpCache->RetrieveObject(String(name.c_str()), GetMetaClassDescription<WalkBoxes>()));
    }

    // The yard with the hero walking on the strip (unless other keys are given).
    void OpenStripYard(std::initializer_list<Key> extra = {}) {
        // The test's own handle names the same file as the hero's key, so expected paths are
        // searched over the walk boxes the hero uses.
        mStrip = WalkBoxesNamed("strip.wbox");
        std::vector<Key> keys{Value("Walk Animator - Walk Boxes", Handle<WalkBoxes>(String("strip.wbox")))};
        keys.insert(keys.end(), extra.begin(), extra.end());
        OpenYardWith(keys);
    }
    void OpenYardWith(const std::vector<Key> &keys) {
        ASSERT_NO_FATAL_FAILURE(OpenYard(keys));
        // Opening a yard may write to the log. Clearing it here lets a test compare the whole log
        // with what its own calls produced.
        mLog.Clear();
    }

    // One frame of `ms` in the engine's order, the Periodic walk after the movers.
    static float Step(uint32_t ms) { return Frame(ms, true); }

    // The test's own search from the hero's place to the target over the walk boxes.
    static bool Search(WalkBoxes &wb, const Vector3 &from, const Vector3 &to, Path &out) {
        return wb.FindPath(from, to, 0.0f, out, true);
    }
    Vector3 At(const Path &path, float d) {
        Vector3 p;
        path.GetPosAtDistance(p, d);
        return p;
    }
    PathTo *HeroPathTo() { return mpHero->mpNode->GetObjData<PathTo>(Symbol(), false); }

    Handle<WalkBoxes> mStrip;
};

TEST_F(PathMoverTest, AStraightWalkMovesTheSpeedTimesTheScaleAFrameAndEndsTheFrameAfterReachingTheEnd) {
    OpenStripYard();
    PathMover *mover = PathMover::GetOrCreate(mpHero);
    ASSERT_NE(mover, nullptr);
    Mover *agentMover = nullptr;
    int reachedAt[2] = {-1, -1};
    for (const float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        PlaceHero(kStripStart);
        Path ours;
        // The expected path is found separately from the mover's and measured before the walk,
        // since the mover gives up its path at the end.
        ASSERT_TRUE(Search(*mStrip.GetObject(), kStripStart, kStripEnd, ours));
        const float length = ours.GetLength();
        ASSERT_NEAR(length, 10.0f, 1e-4f) << "a straight path along the strip";

        mover->mScale = scale;
        Ptr<PlaybackController> controller = mover->PathToPos(kStripEnd);
        ASSERT_TRUE(controller);
        EXPECT_TRUE(mover->IsPathing());
        EXPECT_NEAR(mover->GetDistanceRemaining(), length, 1e-5f);
        // The walk's distance as the frames give it: no forward animation, so 1 unit a second.
        float distance = 0.0f, written = 0.0f;
        int reached = -1, ended = -1;
        for (int frame = 1; frame <= 200 && ended < 0; ++frame) {
            // Movers run before the Periodic walk, so in each frame the hero is placed at the
            // distance written in the frame before. At scale 1 the hero stands at 0 in frame 1
            // while 0.1 is written, and stands at 0.1 in frame 2.
            const float before = written;
            const float dt = Step(100);
            ASSERT_NEAR(dt, 0.1f, 1e-6f);
            // The mover placed what the path mover wrote the frame before.
            ASSERT_TRUE(Near(HeroPosition(), At(ours, std::min(before, length)), 1e-5f)) << "frame " << frame;
            if (reached < 0) {
                // The factors are multiplied in the order of the walk's own recurrence, in float.
                // Another order could round differently and drift over a hundred frames.
                distance = distance + dt * 1.0f * scale;
                written = distance;
                if (distance >= length)
                    reached = frame;
            }
            if (!mover->IsPathing())
                ended = frame;
            else
                ASSERT_NEAR(mover->mDistanceAlongPath, written, 1e-6f);
        }
        ASSERT_GT(reached, 0);
        EXPECT_EQ(ended, reached + 1) << "the end test runs in the frame after the distance reaches the length";
        reachedAt[scale == 1.0f ? 0 : 1] = reached;
        EXPECT_TRUE(Near(HeroPosition(), kStripEnd, 1e-5f));
        EXPECT_TRUE(controller->TestFlags(PlaybackController::eFinished)) << "killed at the end";
        EXPECT_EQ(mover->GetPath(), nullptr);
        EXPECT_EQ(mover->GetDistanceRemaining(), 0.0f);
        agentMover = mpHero->mpNode->GetObjData<Mover>(Symbol(), false);
        ASSERT_NE(agentMover, nullptr);
        EXPECT_EQ(agentMover->GetAbsoluteValueCount(), 0) << "the value left the mover with its controller";
    }
    // 0.1 a frame over 10 units, and half as many frames at scale 2 (float sums may add one).
    EXPECT_NEAR(reachedAt[0], 100, 1);
    // Scale 2 covers 0.2 a frame and needs about 50 frames. Doubling the count doubles a one-frame
    // rounding difference too, hence the tolerance of 2.
    EXPECT_NEAR(2 * reachedAt[1], reachedAt[0], 2);
}

TEST_F(PathMoverTest, ASceneTimeScaleOfZeroHoldsTheAgentButStillTurnsIt) {
    OpenStripYard();
    // Facing -z; the path runs along +x.
    const glm::quat turned = glm::angleAxis(glm::pi<float>(), glm::vec3(0, 1, 0));
    const Quaternion back(turned.x, turned.y, turned.z, turned.w);
    PlaceHero(kStripStart, back);
    // Set before the walk starts. The time scale multiplies the distance step, so each frame adds
    // 0, while the turn uses the frame's unscaled time and still completes.
    mpHero->mpScene->mTimeScale = 0.0f;
    PathMover *mover = PathMover::GetOrCreate(mpHero);
    ASSERT_TRUE(mover->PathToPos(kStripEnd));
    // What the path mover writes in one frame is placed on the node in the next, so a single frame
    // would not be enough to see the turn.
    for (int frame = 0; frame < 3; ++frame)
        Step(100);
    EXPECT_EQ(mover->mDistanceAlongPath, 0.0f);
    EXPECT_TRUE(mover->IsPathing());
    EXPECT_TRUE(Near(HeroPosition(), kStripStart, 1e-6f));
    EXPECT_TRUE(SameRotation(mpHero->mpNode->GetGlobalQuaternion(), Yaw(Vector3(1, 0, 0)), 1e-5f))
        << "turned toward +x at the unscaled frame time (12.5 x 0.1 gives a full turn)";
}

TEST_F(PathMoverTest, AMaximumDistanceShorterThanThePathStopsTheAgentThere) {
    OpenStripYard({Value("Max Path Length", 4.0f)});
    PlaceHero(kStripStart);
    Path ours;
    ASSERT_TRUE(Search(*mStrip.GetObject(), kStripStart, kStripEnd, ours));
    PathMover *mover = PathMover::GetOrCreate(mpHero);
    ASSERT_TRUE(mover->PathToPos(kStripEnd));
    EXPECT_EQ(mover->mMaxDistanceToTravel, 4.0f) << "taken from the path-to module";
    int frames = 0;
    // The cap on frames keeps a walk that never ends from hanging the test. The count is checked
    // below.
    while (mover->IsPathing() && frames < 200) {
        Step(100);
        ++frames;
    }
    // Four units at 0.1 a frame take about 40 frames and one more for the end test. The full 10
    // units would take about 100, so fewer than 60 shows that the limit ended the walk.
    EXPECT_LT(frames, 60);
    EXPECT_TRUE(Near(HeroPosition(), At(ours, 4.0f), 1e-5f));
    EXPECT_NEAR(HeroPosition().x, 4.5f, 1e-5f);
}

TEST_F(PathMoverTest, TheFacingFollowsTheHorizontalWayAheadAtTheTurnRate) {
    OpenStripYard();
    PlaceHero(Vector3(0, 0, 0));
    PathMover *mover = PathMover::GetOrCreate(mpHero);
    // A path of three pieces: along +x, straight up, along +z.
    auto *path = new Path();
    const Vector3 corners[] = {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(1, 2, 0), Vector3(1, 2, 1)};
    for (int i = 0; i < 3; ++i) {
        auto *piece = new PathSegment();
        piece->mStart = corners[i];
        piece->mEnd = corners[i + 1];
        // The end points are assigned directly, so the length has to be worked out afterwards. The
        // pieces measure 1, 2 and 1, and the distances used below are positions along that total
        // of 4.
        piece->UpdateLength();
        path->mSegments.AddTail(piece);
    }
    // UpdatePose turns by the current frame time, so a frame is run first to set it to 0.1 s. No
    // path is set yet, so nothing walks.
    Step(100);
    mover->SetPath(path);
    mover->mDistanceAlongPath = 0.5f;
    mover->UpdatePose();
    const glm::quat alongX = Yaw(Vector3(1, 0, 0));
    EXPECT_TRUE(SameRotation(mover->GetTargetRot(), alongX, 1e-6f));
    EXPECT_TRUE(SameRotation(mover->GetAbsoluteNode().mRot, alongX, 1e-6f)) << "12.5 x 0.1 s: a full turn";
    EXPECT_TRUE(Near(mover->GetAbsoluteNode().mTrans, Vector3(0.5f, 0, 0), 1e-6f));
    // Straight up the way ahead has no horizontal part: the facing stays.
    mover->mDistanceAlongPath = 2.0f;
    mover->UpdatePose();
    EXPECT_TRUE(SameRotation(mover->GetTargetRot(), alongX, 1e-6f));
    EXPECT_TRUE(Near(mover->GetAbsoluteNode().mTrans, Vector3(1, 1, 0), 1e-6f));
    // Along +z at 0.02 s frames: a quarter of the way each frame, from where the node faces.
    Step(20);
    // Past the first two pieces (1 + 2) and halfway along the last.
    mover->mDistanceAlongPath = 3.5f;
    const glm::quat alongZ = Yaw(Vector3(0, 0, 1));
    glm::quat expected(1, 0, 0, 0);
    for (int frame = 0; frame < 3; ++frame) {
        mover->UpdatePose();
        expected = glm::slerp(expected, alongZ, 0.25f);
        EXPECT_TRUE(SameRotation(mover->GetAbsoluteNode().mRot, expected, 1e-5f)) << frame;
        // No frame runs in this loop, so no mover carries the pose to the node. The test places it
        // by hand, because the next turn starts from the node's own rotation.
        PlaceHero(Vector3(0, 0, 0), mover->GetAbsoluteNode().mRot);
    }
    mover->SetPath(nullptr);
}

TEST_F(PathMoverTest, ANewWalkWhileWalkingCountsTheOldDistanceKillsTheOldControllerAndStepsAtOnce) {
    OpenStripYard({Value("Distance Traveled", 10.0f)});
    PlaceHero(kStripStart);
    // Checks that the path-to module has taken the key's value, since the total at the end is
    // built on it.
    ASSERT_EQ(HeroPathTo()->mDistanceTraveled, 10.0f);
    PathMover *mover = PathMover::GetOrCreate(mpHero);
    Ptr<PlaybackController> first = mover->PathToPos(kStripEnd);
    ASSERT_TRUE(first);
    float walked = 0.0f, dt = 0.0f;
    for (int frame = 0; frame < 35; ++frame) {
        dt = Step(100);
        // Without a forward animation the speed is 1, and the scale is 1 as well. The sum repeats
        // the path mover's float additions: 35 frames of 0.1 s make about 3.5.
        walked = walked + dt * 1.0f * 1.0f;
    }
    ASSERT_NEAR(mover->mDistanceAlongPath, 3.5f, 1e-4f);
    Ptr<PlaybackController> second = mover->PathToPos(Vector3(11.5f, 0.0f, 0.5f));
    ASSERT_TRUE(second);
    EXPECT_NE(second.get(), first.get());
    EXPECT_TRUE(first->TestFlags(PlaybackController::eFinished)) << "the old controller was killed";
    EXPECT_FALSE(first->TestFlags(PlaybackController::eActive));
    // The distance starts again from 0 for the new path and the call itself adds one step of the
    // last frame's time, without waiting for the next frame.
    EXPECT_NEAR(mover->mDistanceAlongPath, dt, 1e-6f) << "one step at once";
    float key = 0.0f;
    // The total is in the property as soon as PathToPos returns, 10 + 3.5 = 13.5. The module's
    // field is compared after the modified sets are processed, when the change has been delivered
    // to it.
    ASSERT_TRUE(mpHero->GetProperties()->GetKeyValue<float>(Symbol("Distance Traveled"), key, 1));
    EXPECT_NEAR(key, 10.0f + walked, 1e-5f);
    EXPECT_NEAR(key, 13.5f, 1e-4f);
    PropertySet::ProcessModifiedSets();
    EXPECT_EQ(HeroPathTo()->mDistanceTraveled, key);
    mover->SetPath(nullptr);
}

TEST_F(PathMoverTest, WalksThatCannotStartAnswerNullAndOnlyAMissingPathIsLogged) {
    // No walk boxes anywhere: silent.
    OpenYardWith({});
    PlaceHero(kStripStart);
    PathMover *mover = PathMover::GetOrCreate(mpHero);
    EXPECT_FALSE(mover->PathToPos(kStripEnd));
    EXPECT_TRUE(mLog.Get().empty());
    // The scene's walk boxes stand in for an unusable key.
    mpHero->mpScene->SetWalkBoxesKey(WalkBoxesNamed("strip.wbox"));
    mpHero->GetProperties()->SetKeyValue<Handle<WalkBoxes>>(Symbol("Walk Animator - Walk Boxes"),
                                                            Handle<WalkBoxes>(String("nowhere.wbox")));
    // Compares the objects behind the handles, not names: the key's file does not exist, so the
    // scene's walk boxes must be the ones chosen.
    EXPECT_EQ(PathMover::ChooseWalkBoxes(mpHero).GetObject(), WalkBoxesNamed("strip.wbox").GetObject());
    EXPECT_TRUE(mover->PathToPos(kStripEnd));
    // The walk is ended here so that the refusals below start from an idle mover, and IsPathing
    // can show that a refused call started nothing.
    mover->SetPath(nullptr);
    // Pathing switched off: silent.
    mpHero->GetProperties()->SetKeyValue<bool>(Symbol("Enable Pathing"), false);
    PropertySet::ProcessModifiedSets();
    // Cleared once more, because the lookup of the nonexistent file above may have logged lines
    // that do not belong to this check.
    mLog.Clear();
    EXPECT_FALSE(mover->PathToPos(kStripEnd));
    EXPECT_TRUE(mLog.Get().empty());
    // Switched on again and processed before the next cases; otherwise they would be refused for
    // this reason instead of their own.
    mpHero->GetProperties()->SetKeyValue<bool>(Symbol("Enable Pathing"), true);
    PropertySet::ProcessModifiedSets();
    // Not a finite target: no walk, nothing in the node.
    for (const Vector3 &bad : {Vector3(NAN, 0, 0), Vector3(0, INFINITY, 1), Vector3(0, 0, -INFINITY)}) {
        EXPECT_FALSE(mover->PathToPos(bad));
        EXPECT_FALSE(mover->IsPathing());
    }
    EXPECT_TRUE(mLog.Get().empty());
    // Standing at the target: a path of no length, one line at level 2.
    PlaceHero(kStripEnd);
    EXPECT_FALSE(mover->PathToPos(kStripEnd));
    ASSERT_EQ(mLog.Get().size(), 1u);
    EXPECT_EQ(mLog.Get()[0].text, "PathMover::PathToPosFailed to find path...") << "one line";
    EXPECT_EQ(mLog.Get()[0].level, 2);
    EXPECT_EQ(mLog.Get()[0].channel, "");
    // Walk boxes whose file exists but cannot be read: treated as none.
    mFs.mDirectory.Put("broken.wbox", std::string("this is no walk-box file"));
    // The scene's walk boxes are removed as well. Left in place they would stand in for the
    // unreadable file, as they did above for the missing one, and the walk would start.
    mpHero->mpScene->SetWalkBoxesKey(Handle<WalkBoxes>());
    mpHero->GetProperties()->SetKeyValue<Handle<WalkBoxes>>(Symbol("Walk Animator - Walk Boxes"),
                                                            Handle<WalkBoxes>(String("broken.wbox")));
    PlaceHero(kStripStart);
    EXPECT_FALSE(mover->PathToPos(kStripEnd));
    EXPECT_FALSE(mover->IsPathing());
    for (int frame = 0; frame < 3; ++frame)
        Step(100);
    // Exact, with a tolerance of 0: after three frames the refused walk must not have touched the
    // node.
    EXPECT_TRUE(Near(HeroPosition(), kStripStart, 0.0f));
}

TEST_F(PathMoverTest, TheTwoControllersCarryTheirNamesLengthsFlagsAndPriorities) {
    AnimOrChore walk = Named("walk.anm");
    OpenStripYard({Value("Walk Animation - Forward", walk)});
    PlaceHero(kStripStart);
    PathMover *mover = PathMover::GetOrCreate(mpHero);
    Ptr<PlaybackController> path = mover->PathToPos(kStripEnd);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->mName, Symbol("hero - Path mover controller"));
    EXPECT_EQ(path->GetLength(), 1.0f);
    EXPECT_TRUE(path->TestFlags(PlaybackController::eLooping));
    EXPECT_TRUE(path->TestFlags(0x40000));
    EXPECT_EQ(path->GetPriority(), -599);
    PlaybackController *velocity = mover->GetVelocityController();
    ASSERT_NE(velocity, nullptr);
    EXPECT_EQ(velocity->mName, Symbol("hero - Path mover forward velocity controller"));
    EXPECT_EQ(velocity->GetLength(), 1.0f) << "the forward animation's length";
    EXPECT_TRUE(velocity->TestFlags(PlaybackController::eLooping));
    // The path mover has registered once with the walk animator. That listener is how the change
    // of animation below reaches it in the middle of a walk.
    EXPECT_EQ(mpWalker->GetForwardAnimListenerCount(), 1);
    // A new forward animation reaches the path mover through its listener.
    SetHeroKey("Walk Animation - Forward", Named("stroll.anm"));
    // Fetched again because the change replaces the controller, so the pointer read above must not
    // be used any more. The length of 2 seconds identifies "stroll.anm".
    PlaybackController *replaced = mover->GetVelocityController();
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(replaced->GetLength(), 2.0f);
    EXPECT_EQ(mover->GetForwardAnimation(), mpWalker->GetForwardAnimation());
    // The speed is read from the animation during a frame, so one has to run first. Exactly 0.6
    // also shows that the old 1.2 animation no longer contributes.
    Step(125);
    EXPECT_NEAR(mover->mSpeed, 0.6f, 1e-6f) << "the new animation's root speed";
    WalkAnimator::UsePrioritiesVer2();
    // The priority is given to a controller when a walk starts, so a new walk is begun to see the
    // changed number, -549 in place of -599.
    EXPECT_EQ(mover->PathToPos(kStripEnd)->GetPriority(), -549);
    mover->SetPath(nullptr);
}

TEST_F(PathMoverTest, ACopyStartsIdleWithItsOwnValueAndSharesNothing) {
    OpenStripYard();
    PlaceHero(kStripStart);
    PathMover *mover = PathMover::GetOrCreate(mpHero);
    // Both settings are changed before copying, so that a copy which merely started with defaults
    // would be noticed.
    mover->mScale = 1.5f;
    mover->mbRun = true;
    ASSERT_TRUE(mover->PathToPos(kStripEnd));
    Step(100);
    MetaClassDescription *type = GetMetaClassDescription<PathMover>();
    ASSERT_NE(type->mpVTable, nullptr);
    ASSERT_NE(type->mpVTable->CopyConstruct, nullptr);
    // CopyConstruct builds the object in memory the caller provides, so the buffer needs the
    // type's size and alignment. No destructor runs for a byte array, which is why Destroy is
    // called on it below.
    alignas(PathMover) unsigned char storage[sizeof(PathMover)];
    type->mpVTable->CopyConstruct(storage, mover);
    auto *copy = reinterpret_cast<PathMover *>(storage);
    EXPECT_EQ(copy->GetAgent(), nullptr);
    EXPECT_EQ(copy->GetPath(), nullptr);
    EXPECT_EQ(copy->GetController(), nullptr);
    EXPECT_FALSE(copy->IsPathing());
    EXPECT_EQ(copy->mScale, 1.5f);
    EXPECT_TRUE(copy->mbRun);
    // If the copy shared the value object, writing one path mover's pose would change the other's.
    // The copy's list must likewise hold its own value and not the source's.
    EXPECT_NE(copy->GetAbsoluteNodeValue(), mover->GetAbsoluteNodeValue());
    ASSERT_EQ(copy->mValues.GetSize(), 1);
    EXPECT_EQ(copy->mValues[0].get(), copy->GetAbsoluteNodeValue());
    type->mpVTable->Destroy(storage);
    // The source walks on undisturbed.
    EXPECT_TRUE(mover->IsPathing());
    const float before = mover->mDistanceAlongPath;
    Step(100);
    // One frame at speed 1 and scale 1.5 adds 0.1 x 1.5 = 0.15. The copy has been destroyed by
    // now, so this also shows that its end left the source's walk alone.
    EXPECT_NEAR(mover->mDistanceAlongPath, before + 0.15f, 1e-5f);
    mover->SetPath(nullptr);
}

TEST_F(PathMoverTest, AStreamTripKeepsTheSettingsAndLeavesTheValueAlone) {
    MetaClassDescription *type = GetMetaClassDescription<PathMover>();
    PathMover written;
    written.mbRun = true;
    written.mScale = 2.5f;
    written.mMaxDistanceToTravel = 7.0f;
    {
        // The inner scope ends the writing stream before the reading one is opened. All three
        // settings were given non-default values above, so an untouched read would fail.
        MetaStream stream;
        ASSERT_TRUE(stream.Open("M:\\mover.bin", MetaStream::eMetaStream_Write));
        EXPECT_EQ(PerformMetaSerialize(&written, type, nullptr, &stream), eMetaOpSucceed);
        ASSERT_TRUE(stream.Close());
    }
    PathMover read;
    // Remembered before reading, so that the checks at the end can tell whether the stream
    // replaced the value object the path mover was constructed with.
    SingleValue<Transform> *value = read.GetAbsoluteNodeValue();
    {
        MetaStream stream;
        ASSERT_TRUE(stream.Open("mover.bin", MetaStream::eMetaStream_Read));
        EXPECT_EQ(PerformMetaSerialize(&read, type, nullptr, &stream), eMetaOpSucceed);
        // Nothing may be left over: the reader has to consume exactly what the writer put into the
        // stream.
        EXPECT_EQ(stream.GetBytesLeft(), 0u);
    }
    EXPECT_TRUE(read.mbRun);
    EXPECT_EQ(read.mScale, 2.5f);
    EXPECT_EQ(read.mMaxDistanceToTravel, 7.0f);
    ASSERT_EQ(read.mValues.GetSize(), 1);
    EXPECT_EQ(read.mValues[0].get(), value) << "the value is still the path mover's own";
    EXPECT_EQ(read.GetAbsoluteNodeValue(), value);
}

TEST_F(PathMoverTest, ModulesDeletedBeforeThePathMoverLeaveNothingDangling) {
    OpenStripYard({Value("Walk Animation - Forward", Named("walk.anm"))});
    PlaceHero(kStripStart);
    PathMover *mover = PathMover::GetOrCreate(mpHero);
    ASSERT_TRUE(mover->PathToPos(kStripEnd));
    // One frame runs with both modules present, so the path mover has used them before they are
    // removed in the middle of the walk.
    Step(125);
    ASSERT_TRUE(mpHero->mpNode->RemoveObjData<WalkAnimator>(Symbol()));
    ASSERT_TRUE(mpHero->mpNode->RemoveObjData<PathTo>(Symbol()));
    // No walk animator: 1 unit a second; the walk goes on and ends.
    const float before = mover->mDistanceAlongPath;
    Step(125);
    // The step is 0.125 s x 1 = 0.125. At the animation's speed of 1.2 it would have been 0.15, so
    // the removed walk animator no longer sets the speed.
    EXPECT_NEAR(mover->mDistanceAlongPath, before + 0.125f, 1e-6f);
    EXPECT_EQ(mover->GetVelocityController(), nullptr);
    mover->SetPath(nullptr);
    // The agent goes with the path mover mid-walk (TearDown checks the lists are empty).
    ASSERT_TRUE(mover->PathToPos(kStripEnd));
}

TEST_F(PathMoverTest, WalkingOnAWalkAnimationFollowsTheSearchedPathAtTheAnimationsSpeed) {
    PutGeneratedBody("grid.wbox", "authored_grid");
    Handle<WalkBoxes> grid = WalkBoxesNamed("grid.wbox");
    ASSERT_NE(grid.GetObject(), nullptr);
    OpenYardWith({Value("Walk Animator - Walk Boxes", Handle<WalkBoxes>(String("grid.wbox"))),
                  Value("Walk Animation - Forward", Named("walk.anm"))});
    const Vector3 start(0.5f, 0.0f, 1.5f), target(3.5f, 0.0f, 1.5f);
    PlaceHero(start);
    mpWalker->SetPrevPos(start);
    Path ours;
    ASSERT_TRUE(Search(*grid.GetObject(), start, target, ours));
    const float length = ours.GetLength();
    // Start and target are 3 units apart with the missing cell (1, 1) between them. A length above
    // 3.5 proves that the search went around it and the walk has corners to follow.
    ASSERT_GT(length, 3.5f) << "the path bends around the missing cell";
    ASSERT_TRUE(ours.ReachesDestination());
    // Which piece a distance lies on, for the straight-piece test of the walk's rate.
    auto pieceAt = [&ours](float d) {
        int index = 0;
        for (PathBase *p = ours.mSegments.GetHead(); p != nullptr; p = LinkedList<PathBase, 0>::Next(p)) {
            if (d < p->GetLength())
                return index;
            d -= p->GetLength();
            ++index;
        }
        return index;
    };

    // A frame first, so that the call's pose turns at the frame time.
    Step(kFrameMs);
    PathMover *mover = PathMover::GetOrCreate(mpHero);
    ASSERT_TRUE(mover->PathToPos(target));
    // Entry n is the distance recorded after n frames, beginning with 0 at the call. At the start
    // of frame n the last entry is therefore the place the mover puts the hero in that frame.
    std::vector<float> written{0.0f};
    float distance = 0.0f, forwardBefore = 0.0f;
    int straightChecks = 0;
    for (int frame = 1; frame <= 100 && mover->IsPathing(); ++frame) {
        const float dt = Step(kFrameMs);
        const float placed = std::min(written.back(), length);
        ASSERT_TRUE(Near(HeroPosition(), At(ours, placed), 1e-5f)) << "frame " << frame;
        // The expected facing looks 0.01 units ahead on the test's own path, so it is checked just
        // while that point still lies on the path. The height is dropped because the facing is a
        // pure yaw.
        if (placed + 0.01f <= length) {
            Vector3 ahead = At(ours, placed + 0.01f) - At(ours, placed);
            ahead.y = 0.0f;
            EXPECT_TRUE(SameRotation(mpHero->mpNode->GetGlobalQuaternion(), Yaw(ahead), 1e-5f)) << "frame " << frame;
        }
        // On a straight piece the walk runs at its own speed: rate 1.
        PlaybackController *forward = Forward();
        ASSERT_NE(forward, nullptr);
        // Compares the pieces under the hero's place one frame ago and now. A step across a corner
        // covers less straight distance than the path does, and the last step is cut off at the
        // end, so neither would give rate 1.
        if (frame >= 3 && written.size() >= 3 && pieceAt(written[written.size() - 2]) == pieceAt(placed) &&
            placed < length) {
            // The controller loops, so its time may have wrapped since the last frame. Going from
            // 0.95 to 0.075 on a length of 1 gives -0.875, and adding the length restores 0.125.
            float advanced = forward->GetTime() - forwardBefore;
            if (advanced < 0.0f)
                advanced += forward->GetLength();
            EXPECT_NEAR(advanced, kFrame, 1e-4f) << "frame " << frame;
            ++straightChecks;
        }
        forwardBefore = forward->GetTime();
        if (mover->IsPathing()) {
            // At the animation's 1.2 units a second a 0.125 s frame adds 0.15. The frame that ends
            // the walk adds nothing, hence the second look at IsPathing.
            distance = distance + dt * 1.2f * 1.0f;
            written.push_back(distance);
            EXPECT_NEAR(mover->mDistanceAlongPath, std::min(distance, 100000.0f), 1e-6f);
        }
    }
    EXPECT_FALSE(mover->IsPathing());
    // The rate is checked under a condition that could skip every frame, so this makes sure enough
    // straight steps were really compared.
    EXPECT_GT(straightChecks, 5);
    EXPECT_TRUE(Near(HeroPosition(), target, 1e-5f)) << "the walk ends at the destination";
}

} // namespace
