// The path script functions in a script state over the yard of PathScriptTestSupport.h: walks
// started, waited for, stopped and queried from scripts (distances against the test's own search
// over the strip), speed scales, facing (against glm's yaw rotations), matching another agent's
// world transform under a parent, use positions, and the defaults for arguments that name no
// agent.
#include "tests/ScriptAPI/World/PathScriptTestSupport.h"

#include "Movement/Path.h"

namespace {

using namespace path_script_test;

// Lua chunks call the path functions, Step moves the world on by 100 ms, and the results are read
// from script globals or from the hero's nodes and modules. A walk started in a chunk makes no
// progress until Step runs, so queries in the same chunk see it at its start. A changed property
// reaches its module only when the modified sets are processed, which Step does and which tests
// without frames do themselves. Tests that need a known position place the agent first.
class PathScripts : public PathScriptFixture {};

const Vector3 kStart(0.5f, 0.0f, 0.5f);

TEST_F(PathScripts, TheSpeedScaleIgnoresZeroAndAnAgentThatIsNotThere) {
    // 0/0 is NaN in Lua. Each global samples the scale right after one setter, so the expected run
    // is 1, 1, 2.5, -1, -1.
    ASSERT_EQ(Run("a = PathAgentGetSpeedScale('hero') PathAgentSetSpeedScale('hero', 0) b = PathAgentGetSpeedScale('hero') "
                  "PathAgentSetSpeedScale('hero', 2.5) c = PathAgentGetSpeedScale('hero') "
                  "PathAgentSetSpeedScale('hero', -1) d = PathAgentGetSpeedScale('hero') "
                  "PathAgentSetSpeedScale('hero', 0/0) e = PathAgentGetSpeedScale('hero') "
                  "n = PathAgentGetSpeedScale('nobody') PathAgentSetSpeedScale('nobody', 3)"),
              "");
    EXPECT_EQ(Number("a"), 1.0f);
    EXPECT_EQ(Number("b"), 1.0f) << "0 is ignored";
    EXPECT_EQ(Number("c"), 2.5f);
    EXPECT_EQ(Number("d"), -1.0f) << "negative scales are kept";
    EXPECT_EQ(Number("e"), -1.0f) << "not a number: ignored";
    // An unknown agent reads as 0, not as nil or the default scale of 1.
    EXPECT_EQ(Global("n"), "0");
    EXPECT_TRUE(mLog.Get().empty());
}

TEST_F(PathScripts, AnAgentThatNeverWalkedIsNotPathingAndGetsAMover) {
    // HeroMover only looks and does not create, so this null shows that the mover found at the end
    // came from the script queries.
    ASSERT_EQ(HeroMover(), nullptr);
    ASSERT_EQ(Run("p = PathAgentIsPathing('hero') r = PathAgentGetPathDistanceRemaining('hero') "
                  "d = PathAgentDoesPathReachDestination('hero') b = PathAgentIsBlocked('hero') "
                  "n = PathAgentIsPathing('nobody')"),
              "");
    EXPECT_EQ(Global("p"), "false");
    EXPECT_EQ(Global("r"), "0");
    EXPECT_EQ(Global("d"), "false");
    EXPECT_EQ(Global("b"), "false");
    EXPECT_EQ(Global("n"), "false");
    EXPECT_NE(HeroMover(), nullptr) << "the queries attach a path mover";
}

TEST_F(PathScripts, AWalkFromAScriptRunsToItsEndAndReportsWhatRemains) {
    Place(mpHero, kStart);
    Path ours;
    // The expected length comes from a direct search over the same strip, so the test does not
    // depend on a written-in number.
    ASSERT_TRUE(mStrip.GetObject()->FindPath(kStart, Vector3(6.5f, 0, 0.5f), 0.0f, ours, true));
    ASSERT_EQ(Run("c = PathAgentTo('hero', {x = 6.5, y = 0, z = 0.5}) p = PathAgentIsPathing('hero') "
                  "r = PathAgentGetPathDistanceRemaining('hero') d = PathAgentDoesPathReachDestination('hero') "
                  "playing = ControllerIsPlaying(c)"),
              "");
    EXPECT_EQ(Global("p"), "true");
    EXPECT_EQ(Global("playing"), "true") << "the path controller is handed out";
    EXPECT_NEAR(Number("r"), ours.GetLength(), 1e-5f);
    EXPECT_EQ(Global("d"), "true");
    float walked = 0.0f;
    // The frame times add up to the distance because the hero is expected to cover one unit per
    // second: 20 frames of 0.1 s make about 2 units, leaving about 4 of the 6.
    for (int frame = 0; frame < 20; ++frame)
        walked = walked + Step();
    ASSERT_EQ(Run("r = PathAgentGetPathDistanceRemaining('hero')"), "");
    EXPECT_NEAR(Number("r"), ours.GetLength() - walked, 1e-5f);
    int frames = 20;
    // The limit of 200 frames turns a walk that never ends into a failed expectation instead of a
    // hang; 6 units need about 60.
    while (HeroMover()->IsPathing() && frames < 200) {
        Step();
        ++frames;
    }
    ASSERT_EQ(Run("p = PathAgentIsPathing('hero') r = PathAgentGetPathDistanceRemaining('hero') "
                  "w = AgentGetWorldPos('hero') x, z = w.x, w.z"),
              "");
    EXPECT_EQ(Global("p"), "false");
    EXPECT_EQ(Global("r"), "0");
    EXPECT_NEAR(Number("x"), 6.5f, 1e-5f);
    EXPECT_NEAR(Number("z"), 0.5f, 1e-5f);
    // What cannot walk answers nil.
    ASSERT_EQ(Run("a = PathAgentTo('nobody', {x = 1, y = 0, z = 0.5}) b = PathAgentTo('hero', {x = 0/0, y = 0, z = 0}) "
                  "c = PathAgentTo('plain', {x = 1, y = 0, z = 0.5})"),
              "");
    EXPECT_EQ(Global("a"), "nil");
    EXPECT_EQ(Global("b"), "nil");
    EXPECT_EQ(Global("c"), "nil") << "the plain agent has no walk boxes";
    EXPECT_TRUE(mLog.Get().empty());
}

TEST_F(PathScripts, AWaitingThreadResumesInTheFrameTheWalkEndsAndAStillAgentDoesNotWait) {
    Place(mpHero, kStart);
    ASSERT_EQ(Run("done = false"), "");
    // The thread runs inside this call up to its first real wait. With no walk under way there is
    // none, so done is already set when the call returns.
    EXPECT_TRUE(ScriptManager::StartThreadFromString("PathAgentWait('hero') done = true"));
    EXPECT_EQ(Global("done"), "true") << "nothing to wait for";
    ASSERT_EQ(Run("frame = 0 arrived = -1"), "");
    Ptr<ScriptObject> thread = ScriptManager::StartThreadFromString("PathAgentToAndWait('hero', {x = 2.5, y = 0, z = 0.5}) "
                                                                    "arrived = frame");
    ASSERT_TRUE(thread);
    EXPECT_EQ(Global("arrived"), "-1");
    // The thread waits on the walk's own controller, so whatever ends that controller also wakes
    // the thread.
    EXPECT_EQ(thread->mpWaitController, HeroMover()->GetController());
    thread = nullptr;
    int ended = -1;
    for (int frame = 1; frame <= 60 && ended < 0; ++frame) {
        // The frame number is stored before Step so that a thread resumed within the frame copies
        // the right one. A thread resumed a frame late would still show -1 when the loop stops.
        ASSERT_EQ(Run("frame = " + std::to_string(frame)), "");
        Step();
        if (!HeroMover()->IsPathing())
            ended = frame;
    }
    ASSERT_GT(ended, 0);
    EXPECT_EQ(Number("arrived"), float(ended)) << "resumed by the kill at the walk's end";
    // A second thread waiting on a running walk wakes when a script stops it.
    ASSERT_EQ(Run("PathAgentTo('hero', {x = 8.5, y = 0, z = 0.5}) stopped = false"), "");
    EXPECT_TRUE(ScriptManager::StartThreadFromString("PathAgentWait('hero') stopped = true"));
    Step();
    EXPECT_EQ(Global("stopped"), "false");
    // No frame runs between the stop and the check: stopping the walk must wake the thread at
    // once.
    ASSERT_EQ(Run("PathAgentStop('hero') p = PathAgentIsPathing('hero')"), "");
    EXPECT_EQ(Global("stopped"), "true");
    EXPECT_EQ(Global("p"), "false");
    // Outside a script thread a wait returns at once.
    ASSERT_EQ(Run("PathAgentToAndWait('hero', {x = 3.5, y = 0, z = 0.5}) back = true"), "");
    EXPECT_EQ(Global("back"), "true");
}

// The thread wakes as one walk ends and immediately starts the next, so the new walk begins while
// the old one is still being finished. The goals are x = 2.5, 3.5 and 4.5.
TEST_F(PathScripts, AThreadRestartingTheWalkFromItsEndGetsOneWalk) {
    Place(mpHero, kStart);
    ASSERT_EQ(Run("laps = 0"), "");
    EXPECT_TRUE(ScriptManager::StartThreadFromString(
        "for i = 1, 3 do PathAgentToAndWait('hero', {x = 1.5 + i, y = 0, z = 0.5}) laps = i end"));
    const Symbol name("hero - Path mover controller");
    for (int frame = 0; frame < 200 && Number("laps") < 3; ++frame) {
        Step();
        int live = 0;
        // Counts the active controllers bearing the hero's path name. One left over from the
        // previous lap would make the count 2.
        for (PlaybackController *c = PlaybackController::GetList().GetHead(); c != nullptr;
             c = LinkedList<PlaybackController, 0>::Next(c))
            if (c->mName == name && c->TestFlags(PlaybackController::eActive))
                ++live;
        ASSERT_LE(live, 1) << "frame " << frame;
    }
    EXPECT_EQ(Number("laps"), 3.0f);
    EXPECT_NEAR(mpHero->GetWorldPosition().x, 4.5f, 1e-5f);
}

TEST_F(PathScripts, AWalkIsBlockedOnceATriangleItCrossesIsSwitchedOff) {
    Place(mpHero, kStart);
    ASSERT_EQ(Run("PathAgentTo('hero', {x = 9.5, y = 0, z = 0.5}) b = PathAgentIsBlocked('hero')"), "");
    EXPECT_EQ(Global("b"), "false");
    const Path *path = HeroMover()->GetPath();
    ASSERT_NE(path, nullptr);
    // Takes the highest triangle index of the path. It stays -1 for an empty set, which the check
    // below catches before the number goes into the script text.
    int crossed = -1;
    for (int t : path->mTriSet)
        if (t > crossed)
            crossed = t;
    ASSERT_GE(crossed, 0);
    // Only the triangle changes here; the walk keeps its path, and the blocked query has to notice
    // the switched-off triangle on it.
    ASSERT_EQ(Run("WalkBoxesDisableTri('strip', " + std::to_string(crossed) + ") b = PathAgentIsBlocked('hero')"), "");
    EXPECT_EQ(Global("b"), "true");
    ASSERT_EQ(Run("PathAgentStop('hero') b = PathAgentIsBlocked('hero')"), "");
    EXPECT_EQ(Global("b"), "false") << "no path, nothing blocked";
}

TEST_F(PathScripts, FacingTurnsTheAgentInItsHorizontalPlaneOnly) {
    // A starting yaw other than zero, so that a call that reset the rotation instead of leaving it
    // alone would show.
    const glm::quat yaw30 = glm::angleAxis(glm::radians(30.0f), glm::vec3(0, 1, 0));
    Place(mpHero, Vector3(1, 0, 1), yaw30);
    // Straight above: nothing to turn toward, and no tilt.
    ASSERT_EQ(Run("PathAgentFacePos('hero', {x = 1, y = 5, z = 1})"), "");
    EXPECT_TRUE(SameRotation(Glm(mpHero->GetWorldQuaternion()), yaw30, 1e-6f));
    // High up and to the side: a pure turn toward +x.
    ASSERT_EQ(Run("PathAgentFacePos('hero', {x = 4, y = 7, z = 1})"), "");
    // An agent faces along +z when unturned, and a yaw of 90 degrees carries +z to +x. The offset
    // (3, 7, 0) counts as (3, 0, 0), its height being dropped.
    const glm::quat towardX = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));
    EXPECT_TRUE(SameRotation(Glm(mpHero->GetWorldQuaternion()), towardX, 1e-5f));
    // Toward another agent, and toward the camera of a scene that has none (nothing happens).
    Place(FindAgent("crate"), Vector3(1, 3, -2));
    ASSERT_EQ(Run("PathAgentFaceAgent('hero', 'crate') PathAgentFaceAgent('hero', 'nobody')"), "");
    // From (1, 0, 1) to the crate at (1, 3, -2) the flat direction is (0, 0, -3), half a turn from
    // +z. The following call with an unknown agent must leave that facing as it is.
    const glm::quat towardMinusZ = glm::angleAxis(glm::radians(180.0f), glm::vec3(0, 1, 0));
    EXPECT_TRUE(SameRotation(Glm(mpHero->GetWorldQuaternion()), towardMinusZ, 1e-5f));
    ASSERT_EQ(Run("PathAgentFaceCamera('hero') PathAgentFaceCamera('nobody')"), "");
    EXPECT_TRUE(SameRotation(Glm(mpHero->GetWorldQuaternion()), towardMinusZ, 1e-5f));
    EXPECT_TRUE(mLog.Get().empty());
}

TEST_F(PathScripts, MatchingGivesTheAgentTheOtherAgentsWorldTransformUnderItsParent) {
    Agent *parent = FindAgent("parent");
    Agent *child = FindAgent("child");
    // A tilted axis makes the parent's rotation affect every coordinate, so a match that skipped
    // the parent's inverse could not pass. The axis is normalized because angleAxis expects unit
    // length.
    const glm::quat parentRot = glm::angleAxis(glm::radians(70.0f), glm::normalize(glm::vec3(1, 2, 0.5f)));
    Place(parent, Vector3(3, 1, -2), parentRot);
    ASSERT_TRUE(child->mpNode->AttachToParent(parent->mpNode.get(), false));
    const glm::quat crateRot = glm::angleAxis(glm::radians(-40.0f), glm::vec3(0, 1, 0));
    Place(FindAgent("crate"), Vector3(-1, 0.5f, 4), crateRot);
    ASSERT_EQ(Run("PathAgentMatchAgent('child', 'crate') PathAgentMatchAgent('hero', 'nobody')"), "");
    EXPECT_TRUE(Near(Glm(child->GetWorldPosition()), glm::vec3(-1, 0.5f, 4), 1e-5f));
    EXPECT_TRUE(SameRotation(Glm(child->GetWorldQuaternion()), crateRot, 1e-5f));
    // The local values are the parent's inverse applied to the goal.
    const glm::quat local = glm::conjugate(parentRot) * crateRot;
    EXPECT_TRUE(SameRotation(Glm(child->mpNode->mLocal.mRot), local, 1e-5f));
    ASSERT_EQ(Run("PathAgentMatchAgent('hero', 'crate')"), "");
    // The hero has no parent, so its local translation equals the crate's world position directly.
    EXPECT_TRUE(Near(Glm(mpHero->mpNode->mLocal.mTrans), glm::vec3(-1, 0.5f, 4), 1e-6f));
}

TEST_F(PathScripts, TheUsePositionStandsOffAlongTheTargetsTurnedUseDirection) {
    Agent *crate = FindAgent("crate");
    Agent *plain = FindAgent("plain");
    const glm::quat crateRot = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));
    Place(crate, Vector3(2, 0, 3), crateRot);
    Place(plain, Vector3(-4, 1, 2), crateRot);
    // No path-to modules: the target's own position.
    EXPECT_TRUE(Near(Vec("PathAgentGetUsePosition('plain', 'plain')"), glm::vec3(-4, 1, 2), 1e-6f));
    // The crate's radius 0.5 plus the hero's 0.5: one unit along the crate's turned use direction.
    mpHero->GetProperties()->SetKeyValue<float>(Symbol("Walk Radius"), 0.5f);
    PropertySet::ProcessModifiedSets();
    // A yaw of 90 degrees turns (1, 0, 0) into (0, 0, -1). The hero therefore stands at (2, 0, 2),
    // and the plain agent, adding no radius of its own, at (2, 0, 2.5).
    const glm::vec3 along = crateRot * glm::vec3(1, 0, 0);
    EXPECT_TRUE(Near(Vec("PathAgentGetUsePosition('hero', 'crate')"), glm::vec3(2, 0, 3) + along, 1e-5f));
    // Only the crate's own radius for an agent without a module.
    EXPECT_TRUE(Near(Vec("PathAgentGetUsePosition('plain', 'crate')"), glm::vec3(2, 0, 3) + 0.5f * along, 1e-5f));
    // A use direction of no length: the target's position, never a NaN.
    FindAgent("crate")->GetProperties()->SetKeyValue<Vector3>(Symbol("Use Direction"), Vector3(0, 0, 0));
    PropertySet::ProcessModifiedSets();
    EXPECT_TRUE(Near(Vec("PathAgentGetUsePosition('hero', 'crate')"), glm::vec3(2, 0, 3), 0.0f));
    // An unknown agent gets the origin, even though the target exists.
    EXPECT_TRUE(Near(Vec("PathAgentGetUsePosition('nobody', 'crate')"), glm::vec3(0, 0, 0), 0.0f));
}

TEST_F(PathScripts, TheMaximumLengthKeyIsWrittenAndTheWalkBoxesHandleIsHandedOut) {
    ASSERT_EQ(Run("PathAgentSetMaxPathLength('hero', 2.25) PathAgentSetMaxPathLength('nobody', 1)"), "");
    float length = 0.0f;
    // The key holds the value at once, while the module's field is checked only after the modified
    // sets have been processed.
    ASSERT_TRUE(mpHero->GetProperties()->GetKeyValue<float>(Symbol("Max Path Length"), length, 0));
    EXPECT_EQ(length, 2.25f);
    PropertySet::ProcessModifiedSets();
    EXPECT_EQ(mpHero->mpNode->GetObjData<PathTo>(Symbol(), false)->mMaxPathLength, 2.25f);
    EXPECT_EQ(HeroMover(), nullptr) << "no mover is made";
    Place(mpHero, kStart);
    ASSERT_EQ(Run("PathAgentTo('hero', {x = 9.5, y = 0, z = 0.5})"), "");
    // The goal is 9 units off but 2.25 units take about 23 frames, well inside the limit of 60.
    // Without the maximum the hero would be near x = 6.5 when the loop stops, and the check below
    // would fail.
    for (int frame = 0; frame < 60 && HeroMover()->IsPathing(); ++frame)
        Step();
    EXPECT_NEAR(mpHero->GetWorldPosition().x, 0.5f + 2.25f, 1e-5f) << "the walk ends after that distance";
    // The walk boxes: the hero's key, usable as walk boxes by the walk-box functions.
    ASSERT_EQ(Run("w = PathAgentGetWalkBoxes('hero') v = WalkBoxesValidatePosition(w, {x = 3.5, y = 0, z = 0.5}) "
                  "n = PathAgentGetWalkBoxes('nobody')"),
              "");
    // The handle returned to the script is passed straight on as the walk boxes, and a point on
    // the strip validates through it.
    EXPECT_EQ(Global("v"), "true");
    EXPECT_EQ(Global("n"), "nil");
}

} // namespace
