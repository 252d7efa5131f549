// The animation manager on agents of a real scene: companions of the animation set (locked on the
// controller, the own name skipped, names without '_'), the routes (properties through mixers the
// manager owns, the mover, the style, the skeleton's pose left to the renderer under the frame's
// mask), what survives an ended controller, the stop callbacks, and giving up on controllers that
// refuse to leave. Expected values are the constants the values play.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Acting/Style.h"
#include "Animation/Playback/Animation.h"
#include "Animation/Playback/AnimationManager.h"
#include "Animation/Playback/PlaybackController.h"
#include "Animation/Skeletons/SkeletonInstance.h"
#include "Animation/Mixers/AnimationMixerBase.h"
#include "Animation/Values/SingleValue.h"
#include "Core/Containers/Function.h"
#include "Movement/Mover.h"
#include "tests/Scene/SceneTestSupport.h"

namespace {

using scene_test::SceneFixture;

// Gives a test two agents, hero and other, that inherit from one class property set, plus the
// manager of hero. Sharing the class lets a test tell a write to the agent's own set from one that
// leaks into the parent.
class AnimationManagerTest : public SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        // KillAll is static, so controllers are not tied to a fixture. Killing them here as well
        // as in TearDown means a test starts with none left over from an earlier one.
        PlaybackController::KillAll();
        mClass = MakeProp("hero_class.prop", {Value<float>("Opacity", 1.0f), Value<float>("Glow", 0.0f)});
        WriteScene("yard.scene", [&](Scene &scene) {
            scene.AddAgent(String("hero"), mClass);
            scene.AddAgent(String("other"), mClass);
        });
        // A fatal failure in SetUp makes gtest skip the test body but still run TearDown. The
        // tests can therefore use mpHero and mpManager without checking them.
        ASSERT_NE(Open("yard.scene"), nullptr);
        mpHero = FindAgent("hero");
        ASSERT_NE(mpHero, nullptr);
        mpManager = AnimationManager::GetOrCreate(mpHero);
        ASSERT_NE(mpManager, nullptr);
    }
    void TearDown() override {
        // Controllers end before the animations they play go.
        Scene::ShutdownAll();
        PlaybackController::KillAll();
        mOwned.clear();
        mClass.Clear();
        SceneFixture::TearDown();
    }

    // A playing controller, held by the test.
    Ptr<PlaybackController> Play(float length = 10.0f) {
        // The caller's reference keeps the controller readable after Kill, which the tests use to
        // look at its finished flag and its emptied callback list.
        Ptr<PlaybackController> c(PlaybackController::New());
        c->SetLength(length);
        c->Play();
        return c;
    }

    // An animation in memory owned by the test, with constant float values.
    Animation *Constants(std::initializer_list<std::tuple<const char *, float, uint32_t>> values) {
        // Flags pass through unchanged; 0x20 is the bit that makes a value a property value. The
        // returned pointer stays good until TearDown clears mOwned, because growth of the vector
        // moves the unique_ptrs and not the animations.
        auto anim = std::make_unique<Animation>();
        for (const auto &[name, value, flags] : values) {
            auto *v = new SingleValue<float>(value);
            v->mName = Symbol(name);
            v->mFlags = flags;
            anim->mValues.Emplace(v);
        }
        mOwned.push_back(std::move(anim));
        return mOwned.back().get();
    }

    // Writes an (empty) animation file with our writer.
    void WriteAnm(const std::string &name) {
        // A failed ASSERT here returns from this helper alone and the calling test goes on, so a
        // test that needs the file checks the loaded handle itself.
        Animation anim;
        MetaStream stream;
        ASSERT_TRUE(stream.Open(String(("M:\\" + name).c_str()), MetaStream::eMetaStream_Write));
        ASSERT_EQ(PerformMetaSerialize(&anim, &stream), eMetaOpSucceed);
        ASSERT_TRUE(stream.Close());
    }

    // Reads a key from the agent's own set without looking at the class. The two odd defaults tell
    // failures apart: -999 means the key is not local, -998 means the key is there but no float
    // was read from it.
    float LocalFloat(const char *key) {
        PropertySet *props = mpHero->GetProperties();
        PropertySet::KeyInfo *info = props->GetKeyInfo(Symbol(key), false, false);
        if (info == nullptr)
            return -999.0f;
        float value = -998.0f;
        props->GetKeyValue<float>(Symbol(key), value, 0);
        return value;
    }
    bool HasLocal(const char *key) { return mpHero->GetProperties()->GetKeyInfo(Symbol(key), false, false) != nullptr; }

    Handle<PropertySet> mClass;
    Agent *mpHero = nullptr;
    AnimationManager *mpManager = nullptr;
    std::vector<std::unique_ptr<Animation>> mOwned;
};

using StopCallback = Method1<AnimationManager, PlaybackController, Ptr<AnimationManager>>;

// --- Companions -------------------------------------------------------------------------------------

TEST_F(AnimationManagerTest, AnAnimationSetPlaysTheCompanionsOfEachPrefixLockedOnTheController) {
    // A companion's name is the prefix in place of what stands before '_': "ann" turns
    // walk_happy.anm into ann_happy.anm. The last two files serve the case without '_', where
    // "ann" and wave.anm give annwave.anm.
    for (const char *name : {"walk_happy.anm", "ann_happy.anm", "bob_happy.anm", "wave.anm", "annwave.anm"})
        WriteAnm(name);
    mpManager->mAnimationSetPrefixes.Insert(String("ann"));
    mpManager->mAnimationSetPrefixes.Insert(String("bob"));
    mpManager->mAnimationSetPrefixes.Insert(String("walk")); // gives the animation's own name: skipped
    Handle<Animation> walk(String("walk_happy.anm"));
    ASSERT_NE(walk.GetObject(), nullptr);
    Handle<Animation> ann(String("ann_happy.anm")), bob(String("bob_happy.anm"));
    ASSERT_NE(ann.GetObject(), nullptr);
    ASSERT_NE(bob.GetObject(), nullptr);
    // Lock counts are noted once the handles have loaded their objects, and later checks compare
    // differences, so whatever locks loading takes do not matter.
    const int32_t walkLocks = walk.GetHandleObjectInfo()->mLockCount;
    const int32_t annLocks = ann.GetHandleObjectInfo()->mLockCount;

    Ptr<PlaybackController> c = Play();
    Set<Ptr<Animation>> collected;
    mpManager->CollectAnimations(c.get(), walk.GetObject(), collected);
    // Three are the animation itself, ann_happy and bob_happy. The "walk" prefix leads back to
    // walk_happy.anm and adds nothing.
    EXPECT_EQ(collected.GetSize(), 3);
    EXPECT_TRUE(collected.Contains(Ptr<Animation>(ann.GetObject())));
    EXPECT_TRUE(collected.Contains(Ptr<Animation>(bob.GetObject())));
    EXPECT_EQ(ann.GetHandleObjectInfo()->mLockCount, annLocks + 1) << "a companion is locked on the controller";
    EXPECT_EQ(walk.GetHandleObjectInfo()->mLockCount, walkLocks) << "the own name is no companion";

    // A second controller makes the locks add up. c stays alive, so the lock it took on ann_happy
    // during the first collection is still counted below.
    Ptr<PlaybackController> d = Play();
    mpManager->ApplyAnimation(d.get(), walk.GetObject(), ~0u, 0, 0);
    EXPECT_EQ(mpManager->GetAnimationCount(), 3);
    EXPECT_EQ(walk.GetHandleObjectInfo()->mLockCount, walkLocks + 1);
    // The three locks are one from collecting under c, one from collecting inside ApplyAnimation
    // under d, and one from applying the companion under d. The main animation gains just the last
    // kind, hence + 1 above.
    EXPECT_EQ(ann.GetHandleObjectInfo()->mLockCount, annLocks + 3) << "collected and applied under d, plus c's";

    // A name without '_' takes prefix + the whole name.
    Handle<Animation> wave(String("wave.anm")), annwave(String("annwave.anm"));
    ASSERT_NE(wave.GetObject(), nullptr);
    Set<Ptr<Animation>> waves;
    mpManager->CollectAnimations(c.get(), wave.GetObject(), waves);
    // Two are wave.anm and annwave.anm. The prefixes "bob" and "walk" would need bobwave.anm and
    // walkwave.anm, which were not written, so a companion without a file is left out.
    EXPECT_EQ(waves.GetSize(), 2);
    EXPECT_TRUE(waves.Contains(Ptr<Animation>(annwave.GetObject())));
}

TEST_F(AnimationManagerTest, AnAnimationThatIsNoResourceHasNoCompanions) {
    WriteAnm("ann_happy.anm");
    mpManager->mAnimationSetPrefixes.Insert(String("ann"));
    // This animation is built by the test and has no resource name to derive a companion from.
    // Although the prefix and a file for it exist, the set ends up with the animation alone.
    Animation *inMemory = Constants({{"Opacity", 0.5f, 0x20}});
    Set<Ptr<Animation>> collected;
    Ptr<PlaybackController> c = Play();
    mpManager->CollectAnimations(c.get(), inMemory, collected);
    EXPECT_EQ(collected.GetSize(), 1);
}

// --- Properties ---------------------------------------------------------------------------------------

TEST_F(AnimationManagerTest, PropertiesAreMixedPromotedAndWrittenAndUnknownOnesIgnored) {
    // One value per case: Opacity is known to the agent and flagged 0x20, Nope is flagged but no
    // property of the agent, and Glow is a class property whose value lacks the flag.
    Animation *anim = Constants({{"Opacity", 0.25f, 0x20}, {"Nope", 3.0f, 0x20}, {"Glow", 0.75f, 0}});
    Ptr<PlaybackController> c = Play();
    EXPECT_FALSE(HasLocal("Opacity")) << "inherited from the class at first";
    EXPECT_TRUE(mpManager->ApplyAnimation(c.get(), anim, ~0u, 0, 0));
    EXPECT_TRUE(HasLocal("Opacity")) << "promoted to the agent's own set";
    EXPECT_EQ(mpManager->GetPropertyValueCount(), 1) << "a property the agent lacks, or a value without 0x20, gets no mixer";
    EXPECT_EQ(mpManager->FindPropertyValue(Symbol("Nope")), nullptr);
    EXPECT_FALSE(mpHero->GetProperties()->ExistKey(Symbol("Nope"), true));
    AnimationManager::UpdateAll(int(AnimationManager::kFrameMask));
    EXPECT_EQ(LocalFloat("Opacity"), 0.25f);
    EXPECT_EQ(LocalFloat("Glow"), -999.0f) << "not a property value: untouched";
    // The class keeps its own value: only this agent changed.
    float classValue = -1.0f;
    // Reads the class set directly. Had the mixer written through to the parent instead of the
    // promoted local key, this would give 0.25 and the agent "other" would change too.
    mClass.GetObject()->GetKeyValue<float>(Symbol("Opacity"), classValue, 0);
    EXPECT_EQ(classValue, 1.0f);

    // Properties stay out of the update when the mask leaves them out.
    mpHero->GetProperties()->SetKeyValue<float>(Symbol("Opacity"), 0.9f);
    mpManager->Update(AnimationManager::kFrameMask & ~uint32_t(AnimationManager::eRouteProperties));
    EXPECT_EQ(LocalFloat("Opacity"), 0.9f);
    mpManager->Update(AnimationManager::kFrameMask);
    EXPECT_EQ(LocalFloat("Opacity"), 0.25f) << "a changed key is written again";
}

TEST_F(AnimationManagerTest, AnEndedControllersPropertyKeepsItsValueAndTheNextPlayReusesTheMixer) {
    Ptr<PlaybackController> c = Play();
    mpManager->ApplyAnimation(c.get(), Constants({{"Opacity", 0.25f, 0x20}}), ~0u, 0, 0);
    AnimationManager::UpdateAll(int(AnimationManager::kFrameMask));
    AnimatedPropertyValue *record = mpManager->FindPropertyValue(Symbol("Opacity"));
    ASSERT_NE(record, nullptr);
    // Record and mixer are remembered as raw pointers so that the second play can be checked for
    // identity. A new mixer holding equal values would fail the test.
    AnimationMixerBase *mixer = record->mpMixer;
    c->Kill();
    EXPECT_EQ(mpManager->GetControllers().GetSize(), 0);
    EXPECT_EQ(mpManager->GetAnimationCount(), 0);
    EXPECT_TRUE(mixer->GetActiveValues().IsEmpty() && mixer->GetInactiveValues().IsEmpty());
    // The mixer is empty by now. An update must leave the last written 0.25 in place and not fall
    // back to the class's 1.0 or to zero.
    AnimationManager::UpdateAll(int(AnimationManager::kFrameMask));
    EXPECT_EQ(LocalFloat("Opacity"), 0.25f);

    Ptr<PlaybackController> d = Play();
    mpManager->ApplyAnimation(d.get(), Constants({{"Opacity", 0.5f, 0x20}}), ~0u, 0, 0);
    EXPECT_EQ(mpManager->FindPropertyValue(Symbol("Opacity")), record);
    EXPECT_EQ(record->mpMixer, mixer);
    AnimationManager::UpdateAll(int(AnimationManager::kFrameMask));
    EXPECT_EQ(LocalFloat("Opacity"), 0.5f);
}

// --- Other routes -------------------------------------------------------------------------------------

TEST_F(AnimationManagerTest, MotionValuesReachTheMoverAndStyleValuesTheStyle) {
    auto *style = mpHero->mpNode->AddObjData<Style>(new Style(), Symbol());
    style->SetAgent(mpHero);
    Ptr<PlaybackController> c = Play();
    auto anim = std::make_unique<Animation>();
    auto *motion = new SingleValue<Transform>(Transform());
    motion->mName = Symbol("absoluteNode");
    // The top byte of the flags holds the value's kind. Kind 4 under the name absoluteNode is what
    // the mover counts as an absolute value; kind 3, used below, is a bone value.
    motion->mFlags = 4u << 24;
    // A bone-kind style value: it reaches the style whatever the mask.
    auto *idle = new SingleValue<Transform>(Transform());
    idle->mName = Symbol("Style Idle");
    idle->mFlags = 3u << 24 | AnimationManager::kFlagStyle;
    anim->mValues.Emplace(motion);
    anim->mValues.Emplace(idle);
    EXPECT_TRUE(mpManager->ApplyAnimation(c.get(), anim.get(), AnimationManager::kFrameMask, 0, 0));
    // The second argument false asks for an existing object without making one, so a mover found
    // here was made by ApplyAnimation.
    Mover *mover = mpHero->mpNode->GetObjData<Mover>(Symbol(), false);
    ASSERT_NE(mover, nullptr) << "made on first use";
    EXPECT_EQ(mover->GetAgent(), mpHero);
    EXPECT_EQ(mover->GetAbsoluteValueCount(), 1);
    EXPECT_EQ(mover->GetControllerCount(), 1);
    EXPECT_EQ(style->GetIdleController(), c.get());
    EXPECT_TRUE(mpHero->GetProperties()->ExistKey(Symbol("Style Idle"), true));
    c->Kill();
    EXPECT_EQ(style->GetIdleController(), nullptr) << "the style lets go when the controller ends";

    // Without the mover route the mover is neither made nor fed.
    Agent *other = FindAgent("other");
    AnimationManager *second = AnimationManager::GetOrCreate(other);
    Ptr<PlaybackController> d = Play();
    EXPECT_FALSE(second->ApplyAnimation(d.get(), anim.get(), AnimationManager::eRouteProperties, 0, 0));
    EXPECT_EQ(other->mpNode->GetObjData<Mover>(Symbol(), false), nullptr);
    d->Kill();
    // The list is emptied before the values are deleted by hand, so the animation's own
    // destruction at the end of the scope does not reach them a second time.
    anim->mValues.Clear();
    delete motion;
    delete idle;
}

TEST_F(AnimationManagerTest, TheFramesMaskPosesNoSkeletonAndHiddenAgentsAreNotPosed) {
    // A skeleton instance without bones is enough here, since the test reads its pose counter and
    // no transforms. The counter is compared with its starting value.
    auto *made = new SkeletonInstance();
    made->mpAgent = mpHero;
    auto *skeleton = mpHero->mpNode->AddObjData<SkeletonInstance>(made, Symbol());
    const int32_t before = skeleton->GetPoseUpdateCount();
    AnimationManager::UpdateAll(int(AnimationManager::kFrameMask));
    EXPECT_EQ(skeleton->GetPoseUpdateCount(), before);
    mpManager->Update(AnimationManager::eRouteSkeleton);
    EXPECT_EQ(skeleton->GetPoseUpdateCount(), before + 1);
    // Same route as the update before, with the agent hidden as the one difference, so an
    // unchanged count can only come from the hidden flag.
    mpHero->mbHidden = true;
    mpManager->Update(AnimationManager::eRouteSkeleton);
    EXPECT_EQ(skeleton->GetPoseUpdateCount(), before + 1);
    mpHero->mbHidden = false;
}

TEST_F(AnimationManagerTest, BoneValuesReachTheSkeletonOnItsRouteAndLeaveWithTheirController) {
    auto *bones = new Skeleton();
    // A single bone named "arm" is matched by the animation value of the same name, and it becomes
    // node 0 of the instance.
    bones->mEntries.Add(Skeleton::Entry{Symbol("arm")});
    Handle<Skeleton> handle(mpCache->AddCachedObject(String("arm.skl"), bones, GetMetaClassDescription<Skeleton>()));
    SkeletonInstance *skeleton = SkeletonInstance::Create(*bones, mpHero, mpHero->mpNode.get(), handle);
    ASSERT_EQ(SkeletonInstance::Find(mpHero), skeleton);
    Transform raised;
    raised.mRot = Quaternion(Vector3(0, 0, 1), 0.5f);
    raised.mTrans = Vector3(0, 2, 0);
    auto anim = std::make_unique<Animation>();
    auto *value = new SingleValue<Transform>(raised);
    value->mName = Symbol("arm");
    value->mFlags = 3u << 24;
    anim->mValues.Emplace(value);

    // The first controller applies the same animation under the property route alone. The bone's
    // mixer is still null afterwards, which also shows that it is made when a value first arrives.
    Ptr<PlaybackController> off = Play();
    EXPECT_FALSE(mpManager->ApplyAnimation(off.get(), anim.get(), AnimationManager::eRouteProperties, 0, 0));
    EXPECT_EQ(skeleton->GetNode(0)->mpMixer, nullptr) << "without the skeleton route no bone takes a value";
    Ptr<PlaybackController> c = Play();
    EXPECT_TRUE(mpManager->ApplyAnimation(c.get(), anim.get(), AnimationManager::eRouteSkeleton, 0, 0));
    ASSERT_NE(skeleton->GetNode(0)->mpMixer, nullptr);
    EXPECT_EQ(skeleton->GetNode(0)->mpMixer->GetActiveValues().GetCount(), 1);
    mpManager->Update(AnimationManager::eRouteSkeleton);
    // The pose lands in the local transform of the bone's node. With one value at full weight the
    // mix equals the value, so y is 2 within the tolerance.
    const Node *arm = skeleton->GetNode(0)->mNode.get();
    EXPECT_NEAR(arm->mLocal.mTrans.y, 2.0f, 1e-6f);
    EXPECT_NEAR(arm->mLocal.mRot.z, raised.mRot.z, 1e-6f);
    c->Kill();
    const AnimationMixerBase *mixer = skeleton->GetNode(0)->mpMixer;
    EXPECT_EQ(mixer->GetActiveValues().GetCount() + mixer->GetInactiveValues().GetCount(), 0)
        << "the ended controller's bone values are gone";
    off->Kill();
    // Shutdown happens here and not just in TearDown because the animation and its value are
    // locals: they die when this body ends, and nothing may still play them then.
    Scene::ShutdownAll();
    PlaybackController::KillAll();
}

// --- Controllers ----------------------------------------------------------------------------------------

TEST_F(AnimationManagerTest, ApplyingTwiceUnderOneControllerHangsTwoCallbacksAndBothRun) {
    Ptr<PlaybackController> c = Play();
    Animation *anim = Constants({{"Opacity", 0.25f, 0x20}});
    mpManager->ApplyAnimation(c.get(), anim, ~0u, 0, 0);
    mpManager->ApplyAnimation(c.get(), anim, ~0u, 0, 0);
    EXPECT_EQ(mpManager->GetAnimationCount(), 2);
    EXPECT_EQ(mpManager->GetControllers().GetSize(), 1);
    // The controller set holds c once, but a stop callback is added per application, so two
    // applications leave two animations and two callbacks.
    EXPECT_EQ(c->mStopCallbacks.GetCount(), 2);
    // A controller without a name is found under the empty symbol. After SetName the same
    // controller answers to "walk", so the lookup uses the current name.
    EXPECT_EQ(mpManager->FindController(Symbol()).get(), c.get());
    c->SetName(Symbol("walk"));
    EXPECT_EQ(mpManager->FindController(Symbol("walk")).get(), c.get());
    EXPECT_EQ(mpManager->FindController(Symbol("run")).get(), nullptr);
    // Kill runs both callbacks. The second one finds the manager's state already changed by the
    // first and must still end with no animations and no callbacks.
    c->Kill();
    EXPECT_EQ(mpManager->GetAnimationCount(), 0);
    EXPECT_EQ(c->mStopCallbacks.GetCount(), 0);
}

TEST_F(AnimationManagerTest, RemoveAllAnimationsEndsEveryControllerAndGivesUpOnOnesThatStay) {
    Ptr<PlaybackController> c = Play(), d = Play();
    mpManager->ApplyAnimation(c.get(), Constants({{"Opacity", 0.25f, 0x20}}), ~0u, 0, 0);
    mpManager->ApplyAnimation(d.get(), Constants({{"Opacity", 0.5f, 0x20}}), ~0u, 0, 0);
    mpManager->RemoveAllAnimations();
    EXPECT_TRUE(mpManager->GetControllers().IsEmpty());
    EXPECT_TRUE(c->TestFlags(PlaybackController::eFinished));
    EXPECT_TRUE(d->TestFlags(PlaybackController::eFinished));
    EXPECT_EQ(CountLines("Can't remove all animations!"), 0);

    // A controller whose callback into the manager is gone never leaves the set.
    Ptr<PlaybackController> stuck = Play();
    mpManager->ApplyAnimation(stuck.get(), Constants({{"Opacity", 0.5f, 0x20}}), ~0u, 0, 0);
    // Callbacks compare by target and method, so a freshly built one equal to the registered
    // callback is enough to find and remove it.
    const StopCallback probe(mpManager, &AnimationManager::OnControllerStopped);
    ASSERT_TRUE(DeleteEqualCallback(stuck->mStopCallbacks, probe));
    // With its callback gone, the controller can end without the manager hearing of it, and the
    // set would never become empty. The call must return after one console line instead of looping
    // on.
    mpManager->RemoveAllAnimations();
    EXPECT_EQ(CountLines("Can't remove all animations!", 0), 1);
    EXPECT_EQ(mpManager->GetControllers().GetSize(), 1) << "the remaining controller keeps its reference";
}

} // namespace
