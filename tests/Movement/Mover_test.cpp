// The mover: "absoluteNode" and "relativeNode" values of the generator's animations, bound through
// the animation manager, place and move an agent's node of the yard on 125 ms frames. Expected
// places come from the generator's keys and the mover's formulas computed with glm.
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Animation/Mixers/AnimationMixerBase.h"
#include "Scene/Camera.h"
#include "tests/Movement/MovementTestSupport.h"

using namespace movement_test;

namespace {

// glm's constructor takes w first, while the engine's Quaternion is built as x, y, z, w elsewhere
// in these tests. Passing the four numbers straight across would compile and give a different
// rotation.
glm::quat ToGlm(const Quaternion &q) { return glm::quat(q.w, q.x, q.y, q.z); }
glm::vec3 ToGlm(const Vector3 &v) { return glm::vec3(v.x, v.y, v.z); }

void ExpectNearGlm(const Vector3 &got, const glm::vec3 &want, float tolerance, const char *what) {
    EXPECT_NEAR(got.x, want.x, tolerance) << what;
    EXPECT_NEAR(got.y, want.y, tolerance) << what;
    EXPECT_NEAR(got.z, want.z, tolerance) << what;
}
// q and -q are one rotation.
void ExpectRotation(const Quaternion &got, glm::quat want, float tolerance, const char *what) {
    // A negative dot product means the two quaternions lie in opposite hemispheres, so the
    // expected one is negated before the components are compared. For example, got (0, 0, 0, 1)
    // against want (0, 0, 0, -1) has dot -1 and matches after the flip.
    if (got.x * want.x + got.y * want.y + got.z * want.z + got.w * want.w < 0.0f)
        want = -want;
    EXPECT_NEAR(got.x, want.x, tolerance) << what;
    EXPECT_NEAR(got.y, want.y, tolerance) << what;
    EXPECT_NEAR(got.z, want.z, tolerance) << what;
    EXPECT_NEAR(got.w, want.w, tolerance) << what;
}

// Counts the node's invalidations.
class InvalidationCounter : public NodeListener {
public:
    void OnNodeChanged() override { ++mCount; }
    int mCount = 0;
};

// Each test starts in an open yard with the hero in it. Tests bind values with Play, then either
// call the mover's Update with a step of their own or run whole frames with Frame, depending on
// whether the step or the engine's order matters.
class MoverTest : public MovementFixture {
protected:
    void SetUp() override {
        MovementFixture::SetUp();
        // A fatal failure inside a helper returns from that helper alone, so the wrapper is what
        // stops SetUp here. googletest then skips the test body instead of running it on a yard
        // that failed to open.
        ASSERT_NO_FATAL_FAILURE(OpenYard({}));
    }
    // The animation played on the agent under a new looping controller of its own, at the given
    // contribution and priority, bound through the agent's animation manager with every route.
    Ptr<PlaybackController> Play(Agent *agent, const char *name, float contribution = 1.0f, int32_t priority = 0) {
        Handle<Animation> handle(mpCache->RetrieveObject(String(name), GetMetaClassDescription<Animation>()));
        Animation *animation = handle.GetObject();
        // This function returns a value, so googletest's ASSERT macros cannot be used in it. The
        // failure is recorded here, and the null check below returns a bare controller so that
        // nothing dereferences the missing animation.
        EXPECT_NE(animation, nullptr) << name;
        Ptr<PlaybackController> c(PlaybackController::New());
        if (animation == nullptr)
            return c;
        c->SetLength(animation->mLength);
        c->SetFlags(PlaybackController::eLooping);
        c->SetPriority(priority);
        c->SetContribution(contribution);
        AnimationManager::GetOrCreate(agent)->ApplyAnimation(c.get(), animation, ~0u, 0, 0);
        c->Play();
        return c;
    }
    // The tests read a null result as "no mover made yet", so bind a mover value with Play or call
    // Mover::GetOrCreate before relying on the pointer.
    Mover *MoverOf(Agent *agent) { return agent->mpNode->GetObjData<Mover>(Symbol(), false); }
    Agent *MakeAgent(const char *name, const Handle<PropertySet> &props) {
        Agent *agent = mpHero->mpScene->CreateAgent(String(name), props, Vector3(), Quaternion::Identity(), true);
        EXPECT_NE(agent, nullptr) << name;
        return agent;
    }
    // Walks the controller's stop callbacks and counts those whose target object is this mover,
    // compared by pointer, so callbacks registered by other objects are left out. The tests expect
    // 1 while the controller is bound and 0 after it is killed.
    static int ListenersOf(PlaybackController *c, Mover *mover) {
        int n = 0;
        for (FunctionBase *f = c->mStopCallbacks.GetHead(); f != nullptr; f = PlaybackController::CallbackList::Next(f))
            if (f->GetObject() == mover)
                ++n;
        return n;
    }
};

TEST_F(MoverTest, AStepOfZeroAppliesOnlyTheAbsoluteValueAPositiveStepAlsoTheRelativeOne) {
    // A quarter turn about y carries the node's own +z onto world +x. A mover that ignored the
    // node's rotation would therefore move z instead of x and fail the check below.
    const glm::quat turn = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));
    PlaceHero(Vector3(0.5f, 0.0f, -1.0f), Quaternion(turn.x, turn.y, turn.z, turn.w));
    Ptr<PlaybackController> walk = Play(mpHero, "mover_relative.anm");
    Mover *mover = MoverOf(mpHero);
    ASSERT_NE(mover, nullptr) << "the first mover value makes the mover";
    EXPECT_EQ(mover->GetRelativeValueCount(), 1);
    EXPECT_EQ(mover->GetAbsoluteValueCount(), 0);
    EXPECT_NE(mover->GetRelativeMixer()->mFlags & AnimationValueInterfaceBase::kFlagSkipStoppedRoot, 0u);

    // Update is called directly so that the test chooses the step. The comparison after it is
    // exact, since with a step of 0 not even a rounding difference may appear.
    mover->Update(0.0f);
    EXPECT_EQ(HeroPosition(), Vector3(0.5f, 0.0f, -1.0f)) << "a step of 0 integrates nothing";
    mover->Update(0.25f);
    const glm::vec3 velocity = ToGlm(ReadKeys("mover_relative.anm").values.at("relative").translations[0]);
    // The generator's velocity is (0, 0, 1), which the turn makes (1, 0, 0). A quarter of a second
    // adds 0.25 to x, so the hero is expected at (0.75, 0, -1).
    ExpectNearGlm(HeroPosition(), glm::vec3(0.5f, 0.0f, -1.0f) + 0.25f * (turn * velocity), 1e-6f, "own z");

    const GeneratedAnimation pose = ReadKeys("mover_absolute.anm");
    Ptr<PlaybackController> place = Play(mpHero, "mover_absolute.anm");
    // The walk is still bound here. The step of 0 keeps its relative value out of the result, so
    // the node must show the absolute pose and nothing added to it.
    mover->Update(0.0f);
    ExpectNearGlm(mpHero->mpNode->mLocal.mTrans, ToGlm(pose.values.at("absolute").translations[0]), 1e-6f, "placed");
    ExpectRotation(mpHero->mpNode->mLocal.mRot, ToGlm(pose.values.at("absolute").rotations[0]), 1e-6f, "turned");
}

TEST_F(MoverTest, ARelativeValueMovesTheNodeAlongItsOwnZEveryFrame) {
    // The tilted axis gives the walk a part along each world axis, so an error in one component
    // shows. It is normalised because angleAxis expects a unit axis.
    const glm::quat turn = glm::angleAxis(glm::radians(-30.0f), glm::normalize(glm::vec3(0, 1, 0.2f)));
    PlaceHero(Vector3(1.0f, 0.0f, 2.0f), Quaternion(turn.x, turn.y, turn.z, turn.w));
    const glm::vec3 velocity = ToGlm(ReadKeys("mover_relative.anm").values.at("relative").translations[0]);
    // The expected path below rests on this velocity. At 1 unit a second, six frames of 0.125 s
    // cover 0.75 units along the turned z.
    ASSERT_EQ(velocity, glm::vec3(0, 0, 1));
    Ptr<PlaybackController> walk = Play(mpHero, "mover_relative.anm");
    glm::vec3 expected(1.0f, 0.0f, 2.0f);
    for (int frame = 1; frame <= 6; ++frame) {
        Frame();
        // Summed frame by frame, as the mover moves the node, instead of computed as one product.
        // The starting rotation is used throughout because the relative value must leave the
        // facing alone.
        expected += kFrame * (turn * velocity);
        ExpectNearGlm(HeroPosition(), expected, 1e-5f, "frame");
        ExpectRotation(mpHero->mpNode->mLocal.mRot, turn, 1e-6f, "the relative rotation is not applied");
    }
}

TEST_F(MoverTest, AbsoluteWeightsOneSetTheTransformExactlyAndWeightsZeroKeepIt) {
    const GeneratedAnimation keys = ReadKeys("mover_absolute.anm");
    const glm::vec3 t = ToGlm(keys.values.at("absolute").translations[0]);
    const glm::quat q = ToGlm(keys.values.at("absolute").rotations[0]);
    const glm::quat start = glm::angleAxis(glm::radians(40.0f), glm::vec3(1, 0, 0));
    const glm::vec3 from(5.0f, -1.0f, 2.0f);
    struct Case {
        float mContribution;
        glm::vec3 mTrans;
        glm::quat mRot;
    };
    // At weight 0.25 the node goes a quarter of the way from (5, -1, 2) to the key at (1, 2, 3),
    // which is (4, -0.25, 2.25).
    const Case cases[] = {
        {1.0f, t, q},
        {0.0f, from, start},
        // A part weight pulls the node part of the way: a straight line, and the rotation slerped.
        {0.25f, glm::mix(from, t, 0.25f), glm::slerp(start, q, 0.25f)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mContribution);
        // The case before this one has moved the node, and a part weight is measured from where
        // the node stands, so each case is put back to the same start.
        PlaceHero(Vector3(from.x, from.y, from.z), Quaternion(start.x, start.y, start.z, start.w));
        Ptr<PlaybackController> place = Play(mpHero, "mover_absolute.anm", c.mContribution);
        MoverOf(mpHero)->Update(0.0f);
        // At full weight the key must arrive bit for bit. A blend written as start plus weight
        // times difference could round, and the tolerance used further down would hide that.
        if (c.mContribution == 1.0f) {
            EXPECT_EQ(mpHero->mpNode->mLocal.mTrans, Vector3(t.x, t.y, t.z)) << "exactly";
        }
        ExpectNearGlm(mpHero->mpNode->mLocal.mTrans, c.mTrans, 1e-5f, "translation");
        ExpectRotation(mpHero->mpNode->mLocal.mRot, c.mRot, 1e-5f, "rotation");
        // The controller is ended before the next case, or its value would stay bound and be mixed
        // with the next contribution.
        place->Kill();
    }
}

TEST_F(MoverTest, ADisabledMoverTellsNoListenerAndAnEnabledOneWithoutValuesInvalidatesEveryFrame) {
    Agent *plain = MakeAgent("plain", Handle<PropertySet>());
    ASSERT_NE(plain, nullptr);
    // No animation has been played on this agent, so the mover is made explicitly and holds no
    // values for the first three frames.
    Mover *mover = Mover::GetOrCreate(plain);
    ASSERT_NE(mover, nullptr);
    EXPECT_EQ(mover->GetAgent(), plain);
    EXPECT_FALSE(mover->IsDisabled());
    InvalidationCounter counter;
    plain->mpNode->AddListener(&counter);
    const Transform before = plain->mpNode->GetGlobalTransform();
    for (int frame = 1; frame <= 3; ++frame) {
        plain->mpNode->GetGlobalTransform(); // valid again, so the next invalidation is heard
        Frame();
        EXPECT_EQ(counter.mCount, frame) << "one invalidation a frame without any value";
        EXPECT_EQ(plain->mpNode->mLocal.mTrans, before.mTrans);
    }

    // Disabled, even a bound value leaves the node and its listeners alone.
    Ptr<PlaybackController> place = Play(plain, "mover_absolute.anm");
    mover->SetEnabled(false);
    // The count is taken after binding and disabling, so that invalidations caused by those steps
    // are not held against the disabled frames.
    const int heard = counter.mCount;
    for (int frame = 0; frame < 3; ++frame) {
        // The transform is made valid again before each frame. Without this, a wrong invalidation
        // on an already invalid node could go unheard and the test would pass for the wrong
        // reason.
        plain->mpNode->GetGlobalTransform();
        Frame();
    }
    EXPECT_EQ(counter.mCount, heard);
    EXPECT_EQ(plain->mpNode->mLocal.mTrans, before.mTrans);
    mover->SetEnabled(true);
    Frame();
    EXPECT_EQ(plain->mpNode->mLocal.mTrans, Vector3(1, 2, 3)) << "enabled again, the value places the node";
    // The counter lives on this function's stack while the node lives until the fixture is torn
    // down, so it must be taken off the node before returning. For the same reason the lines after
    // AddListener use EXPECT and not ASSERT, which could return early.
    plain->mpNode->RemoveListener(&counter);
}

TEST_F(MoverTest, AControllerBoundTwiceHasOneListenerAndItsEndRemovesOnlyItsValues) {
    Handle<Animation> handle(mpCache->RetrieveObject(String("mover_absolute.anm"), GetMetaClassDescription<Animation>()));
    Ptr<PlaybackController> first = Play(mpHero, "mover_absolute.anm", 1.0f, 5);
    // The same controller and animation are bound a second time. The controller is counted once,
    // but the values are not merged: the animation's one absolute value is now held twice.
    AnimationManager::GetOrCreate(mpHero)->ApplyAnimation(first.get(), handle.GetObject(), ~0u, 0, 0);
    Mover *mover = MoverOf(mpHero);
    ASSERT_NE(mover, nullptr);
    EXPECT_EQ(mover->GetControllerCount(), 1);
    EXPECT_EQ(ListenersOf(first.get(), mover), 1) << "one listener however often it is bound";
    EXPECT_EQ(mover->GetAbsoluteValueCount(), 2);

    // Priority 1 against the 5 of the first controller, both at full contribution. The walk bound
    // next is relative and does not compete with them for the pose.
    Ptr<PlaybackController> second = Play(mpHero, "mover_absolute_other.anm", 1.0f, 1);
    Ptr<PlaybackController> walk = Play(mpHero, "mover_relative.anm");
    EXPECT_EQ(mover->GetControllerCount(), 3);
    mover->Update(0.0f);
    EXPECT_EQ(mpHero->mpNode->mLocal.mTrans, Vector3(1, 2, 3)) << "the higher priority at full weight wins";

    // Killing the controller runs its stop callback, through which the mover drops both of its
    // bindings. Absolute values go from 3 to 1 and controllers from 3 to 2, without an Update in
    // between.
    first->Kill();
    EXPECT_EQ(ListenersOf(first.get(), mover), 0);
    EXPECT_EQ(mover->GetControllerCount(), 2);
    EXPECT_EQ(mover->GetAbsoluteValueCount(), 1) << "the other controller's value stays";
    EXPECT_EQ(mover->GetRelativeValueCount(), 1);
    mover->Update(0.0f);
    // With priority 5 gone, the value at priority 1 decides the pose, and its key is (-2, 0, 5).
    EXPECT_EQ(mpHero->mpNode->mLocal.mTrans, Vector3(-2, 0, 5));
    // A value bound on its own brings its controller's listener along.
    Ptr<PlaybackController> alone(PlaybackController::New());
    alone->SetLength(1.0f);
    // AddValue goes round the animation manager, so this shows that the mover itself attaches the
    // stop listener. Without it the value would outlast its controller's Kill and the count below
    // would stay at 2.
    mover->AddValue(alone.get(), Ptr<AnimationValueInterfaceBase>(handle.GetObject()->mValues[0].get()));
    EXPECT_EQ(ListenersOf(alone.get(), mover), 1);
    EXPECT_EQ(mover->GetAbsoluteValueCount(), 2);
    alone->Kill();
    EXPECT_EQ(mover->GetAbsoluteValueCount(), 1);
    second->Kill();
    walk->Kill();
    EXPECT_EQ(mover->GetControllerCount(), 0);
    EXPECT_EQ(mover->GetAbsoluteValueCount(), 0);
    EXPECT_EQ(mover->GetRelativeValueCount(), 0);
}

TEST_F(MoverTest, APausedRelativeValueMovesNothing) {
    Ptr<PlaybackController> walk = Play(mpHero, "mover_relative.anm");
    walk->Pause();
    const Vector3 start = HeroPosition();
    Frame();
    EXPECT_EQ(HeroPosition(), start) << "the relative mixer passes over a paused root";
    // Resuming the same controller is enough, with no new binding: the value stayed in the mover
    // during the pause. One frame at 1 unit a second then adds 0.125 to z.
    walk->Play();
    Frame();
    EXPECT_NEAR(HeroPosition().z, start.z + kFrame, 1e-6f);
}

TEST_F(MoverTest, TheStopMotionHoldWaitsForOrdinaryAgentsOnly) {
    // The hero walks (its walk animator has a forward animation); a camera agent; a plain agent.
    MakeProp("module_camera.prop", {});
    SetHeroKey("Walk Animation - Forward", Named("walk_forward.anm"));
    ASSERT_NE(mpWalker->GetForwardAnimation(), nullptr);
    mpYard->GetProperties()->SetKeyValue<bool>(Symbol("Scene Enable Stop Motion"), true);
    // The changed key reaches the scene's flag when modified property sets are processed, so this
    // has to come before the flag is checked.
    PropertySet::ProcessModifiedSets();
    ASSERT_NE(mpHero->mpScene->GetFlags() & Scene::eEnableStopMotion, 0u);
    Agent *plain = MakeAgent("plain", Handle<PropertySet>());
    Agent *cam = MakeAgent("cam", GetModulePropertySet(AgentModule::eCamera));
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(cam, nullptr);
    ASSERT_NE(cam->mpNode->GetObjData<Camera>(Symbol(), false), nullptr) << "the camera module made a camera";
    // The hold lasts until the first frame with time. Calling Frame() anywhere above would end it
    // and leave nothing to test.
    ASSERT_TRUE(FrameTimer::Get().IsNoTimeYet());

    // The vector keeps a reference to each controller beyond the loop that makes it, so the values
    // stay bound for the updates below.
    std::vector<Ptr<PlaybackController>> held;
    for (Agent *agent : {mpHero, plain, cam})
        held.push_back(Play(agent, "mover_absolute.anm"));
    EXPECT_EQ(MoverOf(cam)->GetFlags() & Mover::eCameraAgent, Mover::eCameraAgent);
    EXPECT_EQ(MoverOf(mpHero)->GetFlags() & Mover::eWalkingAgent, Mover::eWalkingAgent);
    EXPECT_EQ(MoverOf(plain)->GetFlags() & (Mover::eCameraAgent | Mover::eWalkingAgent), 0u);
    // The movers are updated directly because Frame() would advance the timer and release the
    // plain agent before its held place could be checked.
    for (Agent *agent : {mpHero, plain, cam})
        MoverOf(agent)->Update(0.0f);
    EXPECT_EQ(plain->mpNode->mLocal.mTrans, Vector3()) << "held until the first frame with time";
    EXPECT_EQ(cam->mpNode->mLocal.mTrans, Vector3(1, 2, 3));
    EXPECT_EQ(mpHero->mpNode->mLocal.mTrans, Vector3(1, 2, 3));

    // The plain agent is placed now by the value bound earlier, so the hold delays the value and
    // does not discard it.
    Frame();
    EXPECT_FALSE(FrameTimer::Get().IsNoTimeYet());
    EXPECT_EQ(plain->mpNode->mLocal.mTrans, Vector3(1, 2, 3));
}

TEST_F(MoverTest, ScriptsEnableAndDisableTheMoverOfAnAgent) {
    Mover *mover = Mover::GetOrCreate(mpHero);
    ASSERT_NE(mover, nullptr);
    // The second call must return the same pointer. Two movers on one agent would each place the
    // node, and SetEnabled would reach just one of them.
    EXPECT_EQ(Mover::GetOrCreate(mpHero), mover) << "one mover an agent";
    mover->SetEnabled(false);
    EXPECT_TRUE(mover->IsDisabled());
    EXPECT_EQ(mover->GetFlags() & Mover::eDisabled, Mover::eDisabled);
    mover->SetEnabled(true);
    EXPECT_EQ(mover->GetFlags() & Mover::eDisabled, 0u);
}

} // namespace
