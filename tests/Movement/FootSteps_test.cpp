// The footsteps module on a hero of the yard scene whose two feet are nodes below it that the
// test raises and lowers: the hysteresis of a foot, one step for two feet, the playing order and
// its skipping of missing sounds, the walk-animator gate, a paused scene, the step controllers
// and the preloading; the module file from the module's own writer. The sound system runs on the
// layer's loopback device.
#include <gtest/gtest.h>

#include "Movement/FootSteps.h"
#include "Platform/Audio/Fmod.h"
#include "Sound/Sound.h"
#include "Sound/SoundData.h"
#include "Sound/SoundSystem.h"
#include "tests/Movement/MovementTestSupport.h"
#include "tests/Sound/WavTestSupport.h"

namespace movement_test {
namespace {

// Drives the footsteps module frame by frame: a test opens a yard with OpenWith, sets a foot's
// height with SetFoot and learns from Step which sounds that one frame started. Step runs the
// module's PeriodicCall and no other update, so controllers and the walk animator advance only
// when a test calls Frame. A foot that is down has to be seen above the upper height by one Step
// before a dip counts again, hence the repeated raise, Step, lower, Step. OpenWith comes first,
// since it fills the node and module pointers that the other helpers use.
DCArray<Handle<SoundData>> Sounds(std::initializer_list<const char *> names) {
    DCArray<Handle<SoundData>> list;
    for (const char *name : names)
        list.Emplace(String(name));
    return list;
}

class FootStepsTest : public MovementFixture {
protected:
    void SetUp() override {
        MovementFixture::SetUp();
        // The output configuration has to be in place before Initialize, which opens the sound
        // system on it; TearDown puts the default back only after Shutdown.
        FmodOutputConfiguration configuration;
        configuration.kind = FmodOutputConfiguration::Kind::eLoopback;
        configuration.channels = 1;
        configuration.manualRender = true;
        FmodSetOutputConfiguration(configuration);
        ASSERT_TRUE(SoundSystem::Initialize());
        // MovementFixture writes the walk-animator and path-to module files but not this one, and
        // OpenYard needs it as a parent of the hero's set.
        WriteModuleFile(FootSteps::kModuleFileName, &FootSteps::FillModulePropertySet);
        // 4800 samples make a sound of 0.1 s, the length the controller test expects and less than
        // one 125 ms frame.
        for (const char *name : {"a.wav", "b.wav", "c.wav"})
            mFs.mDirectory.Put(name, wav_test::SilentWav(4800));
    }
    void TearDown() override {
        // The base TearDown destroys the scene and the module with it, so the raw pointer and the
        // test's counts on the feet are dropped first.
        mpSteps = nullptr;
        for (Ptr<Node> &foot : mFeet)
            foot = nullptr;
        MovementFixture::TearDown();
        SetAgentModuleAttach(AgentModule::eFootsteps, nullptr);
        // Counted after the base TearDown has killed the controllers and before Shutdown, so a
        // Sound that outlived its controller shows up here.
        EXPECT_EQ(Sound::GetCount(), 0) << "every step's sound went with its controller";
        SoundSystem::Shutdown();
        FmodSetOutputConfiguration(FmodOutputConfiguration());
    }

    // The yard with a hero of the footsteps module (and the walk animator's when asked) whose
    // feet "foot_l" and "foot_r" stand 0.1 above its origin.
    void OpenWith(std::initializer_list<Key> keys, bool walkAnimator = false) {
        if (walkAnimator)
            OpenYard(keys, {"module_skeleton.prop", WalkAnimator::kModuleFileName, FootSteps::kModuleFileName});
        else
            OpenYard(keys, {FootSteps::kModuleFileName});
        const char *names[2] = {"foot_l", "foot_r"};
        for (int i = 0; i < 2; ++i) {
            // The feet are made after the yard is open because they hang below the hero's node,
            // which exists only from then on. Their names are what the foot node key refers to.
            mFeet[i] = Node::Create();
            mFeet[i]->mName = Symbol(names[i]);
            mFeet[i]->AttachToParent(mpHero->mpNode.get(), false);
        }
        PlaceHero(Vector3(3, 0, 1), Quaternion(0.0f, 0.38268343f, 0.0f, 0.92387953f)); // turned 45 degrees
        SetFoot(0, 0.1f);
        SetFoot(1, 0.1f);
        DCArray<String> feet;
        feet.Emplace("foot_l");
        feet.Emplace("foot_r");
        feet.Emplace("no_such_node");
        // Set only once the nodes exist and stand at 0.1, above the upper height of 0.075, so both
        // feet start raised. SetHeroKey also processes the modified sets, so the module has the
        // list before the first Step.
        SetHeroKey("Footsteps - Foot Nodes", feet);
        mpSteps = mpHero->mpNode->GetObjData<FootSteps>(Symbol(), false);
        ASSERT_NE(mpSteps, nullptr);
    }

    // The foot's height in the hero's frame (its other coordinates are fixed).
    void SetFoot(int foot, float height) {
        mFeet[foot]->mLocal.mTrans = Vector3(foot == 0 ? -0.2f : 0.2f, height, 0.3f);
        // Writing mLocal directly does not refresh the cached world transform; without this call
        // the module could measure the foot at its old height.
        mFeet[foot]->InvalidateGlobalTransform();
    }

    // One frame of the footsteps; answers the names of the sounds it started.
    std::vector<std::string> Step() {
        ClockMs() += kFrameMs;
        FrameTimer::Get().Update();
        // The tail marks where this frame's controllers begin: new ones join the list behind it.
        // It is null for an empty list, and then the walk below starts at the head.
        const PlaybackController *before = PlaybackController::GetList().GetTail();
        mpSteps->PeriodicCall();
        std::vector<std::string> started;
        for (PlaybackController *c = before != nullptr ? PlaybackController::GetList().Next(const_cast<PlaybackController *>(before))
                                                       : PlaybackController::GetList().GetHead();
             c != nullptr; c = PlaybackController::GetList().Next(c))
            started.push_back(NameOf(c));
        return started;
    }
    // Controllers carry their name as a Symbol, so the text is found by comparing with the three
    // known files. Any other name gives "?", which makes a comparison of names fail visibly.
    static std::string NameOf(PlaybackController *c) {
        for (const char *name : {"a.wav", "b.wav", "c.wav"})
            if (c->mName == Symbol(name))
                return name;
        return "?";
    }

    FootSteps *mpSteps = nullptr;
    // Counted pointers, so a test can detach a foot and then give up its own hold on it
    // separately.
    Ptr<Node> mFeet[2];
};

using Names = std::vector<std::string>;

TEST_F(FootStepsTest, TheModuleFileHoldsTheSevenKeysAtTheirDefaults) {
    PropertySet set;
    FootSteps::FillModulePropertySet(set);
    float volume = 0, minimum = 0, maximum = 0;
    // Both start as the opposite of the expected default, so a read that leaves its output
    // untouched cannot pass.
    bool use = false, preload = true;
    EXPECT_TRUE(set.GetKeyValue<float>(Symbol("Footsteps - Volume Adjust"), volume, 0));
    EXPECT_TRUE(set.GetKeyValue<float>(Symbol("Footsteps - Min Height"), minimum, 0));
    EXPECT_TRUE(set.GetKeyValue<float>(Symbol("Footsteps - Max Height"), maximum, 0));
    EXPECT_TRUE(set.GetKeyValue<bool>(Symbol("Footsteps - Use Walk Animator"), use, 0));
    EXPECT_TRUE(set.GetKeyValue<bool>(Symbol("Footsteps - Preload"), preload, 0));
    EXPECT_EQ(volume, 0.9f);
    EXPECT_EQ(minimum, 0.05f);
    EXPECT_EQ(maximum, 0.075f);
    EXPECT_TRUE(use);
    EXPECT_FALSE(preload);
    EXPECT_NE(set.GetKeyValuePtr<DCArray<String>>(Symbol("Footsteps - Foot Nodes"), false), nullptr);
    EXPECT_NE(set.GetKeyValuePtr<DCArray<Handle<SoundData>>>(Symbol("Footsteps - Sound files"), false), nullptr);
    EXPECT_NE(set.mPropertyFlags.mFlags & 0x8000u, 0u);
}

// With the default heights 0.05 and 0.075, a foot goes down below the lower one and comes up above
// the upper one; between them it keeps its state.
TEST_F(FootStepsTest, AFootStepsOnceWhenItDipsAndAgainOnlyAfterRisingAboveTheUpperHeight) {
    OpenWith({Value("Footsteps - Sound files", Sounds({"a.wav"}))});
    ASSERT_EQ(mpSteps->GetMonitors().size(), 2u) << "a name the hero has no node of gets no monitor";
    EXPECT_NEAR(mpSteps->GetMonitors()[0].mPosition.y, 0.1f, 1e-5f) << "measured in the hero's frame";
    // The hero stands at x = 3 and is turned, so in world space this foot is near x = 3.07; only a
    // measurement in the hero's frame gives -0.2.
    EXPECT_NEAR(mpSteps->GetMonitors()[0].mPosition.x, -0.2f, 1e-5f);
    struct Frame {
        float height;
        size_t steps;
    };
    // 0.04 steps once; 0.07 stays under 0.075, so the foot is still down and the second 0.04 is
    // silent. 0.08 raises it, 0.06 is not yet below 0.05, and 0.049 steps again. Rising to 0.2
    // makes no sound.
    const Frame frames[] = {{0.04f, 1}, {0.04f, 0}, {0.07f, 0}, {0.04f, 0},
                            {0.08f, 0}, {0.06f, 0}, {0.049f, 1}, {0.2f, 0}};
    int n = 0;
    for (const Frame &f : frames) {
        SetFoot(0, f.height);
        EXPECT_EQ(Step().size(), f.steps) << "frame " << n << " at " << f.height;
        ++n;
    }
}

// Both feet land in the first frame, yet the list moves on by one entry only. The next step meets
// "gone.wav", passes over it to "c.wav", and the one after wraps round to "a.wav".
TEST_F(FootStepsTest, TwoFeetInOneFramePlayOneStepAndTheListPlaysInOrderSkippingMissingSounds) {
    OpenWith({Value("Footsteps - Sound files", Sounds({"a.wav", "gone.wav", "c.wav"}))});
    SetFoot(0, 0.0f);
    SetFoot(1, 0.0f);
    EXPECT_EQ(Step(), (Names{"a.wav"}));
    Names heard;
    for (int i = 0; i < 3; ++i) {
        // The feet take turns, and the other one stays down meanwhile, which must not add a step.
        // The Step after raising lets the module see the foot up; without it the dip would go
        // unnoticed.
        SetFoot(i % 2, 0.1f);
        Step();
        SetFoot(i % 2, 0.0f);
        for (const std::string &name : Step())
            heard.push_back(name);
    }
    EXPECT_EQ(heard, (Names{"c.wav", "a.wav", "c.wav"}));

    // The last step played the third entry, so the new list begins at its first, and the fourth
    // step shows the wrap.
    SetHeroKey("Footsteps - Sound files", Sounds({"a.wav", "b.wav", "c.wav"}));
    heard.clear();
    for (int i = 0; i < 4; ++i) {
        SetFoot(0, 0.1f);
        Step();
        SetFoot(0, 0.0f);
        for (const std::string &name : Step())
            heard.push_back(name);
    }
    EXPECT_EQ(heard, (Names{"a.wav", "b.wav", "c.wav", "a.wav"}));
}

// The measurement must get through a node that no longer has the hero above it and still notice
// the other foot's dip. The second frame is silent because foot 0 stays down.
TEST_F(FootStepsTest, AFootNodeTakenFromTheHeroIsStillMeasuredSafely) {
    OpenWith({Value("Footsteps - Sound files", Sounds({"a.wav"}))});
    mFeet[1]->Detach(false);
    mFeet[1] = nullptr; // the monitor's count keeps the node
    SetFoot(0, 0.0f);
    EXPECT_EQ(Step().size(), 1u);
    EXPECT_TRUE(Step().empty());
}

TEST_F(FootStepsTest, AListOfMissingSoundsPlaysNothing) {
    OpenWith({Value("Footsteps - Sound files", Sounds({"gone.wav", "lost.wav"}))});
    SetFoot(0, 0.0f);
    EXPECT_TRUE(Step().empty());
    // The foot counts as down although nothing could play: the state follows the height, not the
    // sound. The search through the list also has to end after finding no entry that exists.
    EXPECT_TRUE(mpSteps->GetMonitors()[0].mbDown);
}

TEST_F(FootStepsTest, StepControllersRunOnRealTimeAtTheVolumeAdjustInTheAgentsScene) {
    OpenWith({Value("Footsteps - Sound files", Sounds({"a.wav", "b.wav"}))});
    EXPECT_EQ(mpSteps->GetVolumeAdjust(), 0.9f) << "the module file's value";
    SetFoot(0, 0.0f);
    ASSERT_EQ(Step().size(), 1u);
    // Step has just started exactly one controller, so the tail of the list is that step's.
    PlaybackController *c = PlaybackController::GetList().GetTail();
    EXPECT_TRUE(c->TestFlags(PlaybackController::eRealTime));
    EXPECT_EQ(c->GetContribution(), 0.9f);
    EXPECT_FLOAT_EQ(c->GetLength(), 0.1f);
    EXPECT_EQ(c->GetTimeScaleOwner(), mpHero->mpScene.get());
    // Preload off: every listed sound is made, marked to load into memory next time.
    EXPECT_FALSE(mpSteps->GetPreload());
    // "b.wav" has not been played, so its sound data shows that the whole list is made and not
    // just the entry in use.
    for (const char *name : {"a.wav", "b.wav"}) {
        Handle<SoundData> data{String(name)};
        ASSERT_NE(data.GetObject(), nullptr);
        EXPECT_NE(data->GetImpl(), nullptr) << name;
        // The mask takes both loading bits, so this also proves that the stream flag is clear.
        EXPECT_EQ(data->GetFlags() & (SoundData::eFlagLoadIntoMemory | SoundData::eFlagStream),
                  uint32_t(SoundData::eFlagLoadIntoMemory))
            << name;
    }
    // The step plays and ends by itself, its Sound with it.
    SoundSystem::Update();
    // The first frame of 0.125 s already outlasts the 0.1 s sound; the further ones leave time for
    // the finished controller and its Sound to go.
    for (int k = 0; k < 4; ++k)
        Frame();
    EXPECT_EQ(Sound::GetCount(), 0);
}

TEST_F(FootStepsTest, APausedSceneOrAWalkNotInFullMeasuresNothing) {
    OpenWith({Value("Footsteps - Sound files", Sounds({"a.wav"}))}, true);
    ASSERT_NE(mpWalker, nullptr);
    // The walk animator has no forward walk: its contribution counts as 0.
    SetFoot(0, 0.0f);
    EXPECT_TRUE(Step().empty());
    EXPECT_FALSE(mpSteps->GetMonitors()[0].mbDown) << "the down state is not updated";
    // With the walk gate off, the time scale of 0 is the only thing left that can hold the step
    // back.
    SetHeroKey("Footsteps - Use Walk Animator", false);
    mpHero->mpScene->mTimeScale = 0.0f;
    EXPECT_TRUE(Step().empty());
    EXPECT_FALSE(mpSteps->GetMonitors()[0].mbDown);
    // The foot has been at 0 all along. It steps now only because the gated frames left its state
    // up; had they marked it down, this dip would be lost.
    mpHero->mpScene->mTimeScale = 1.0f;
    EXPECT_EQ(Step().size(), 1u);
}

TEST_F(FootStepsTest, AWalkAtHalfItsContributionStepsNotAndKeepsTheFeetAsTheyWere) {
    OpenWith({Value("Footsteps - Sound files", Sounds({"a.wav"})), Value("Walk Animation - Forward", Named("walk_forward.anm"))},
             true);
    PlaybackController *forward = Forward();
    ASSERT_NE(forward, nullptr);
    // Step does not update the walk animator or the controllers, so the contribution set here is
    // still 0.5 when the module reads it.
    forward->SetContribution(0.5f);
    SetFoot(0, 0.0f);
    EXPECT_TRUE(Step().empty());
    EXPECT_FALSE(mpSteps->GetMonitors()[0].mbDown);
    forward->SetContribution(1.0f);
    EXPECT_EQ(Step().size(), 1u);
    EXPECT_TRUE(mpSteps->GetMonitors()[0].mbDown);
}

// The step's controller and Sound must outlive the agent, the module and the scene, and then
// finish on their own.
TEST_F(FootStepsTest, AnAgentDestroyedWhileItsStepPlaysLeavesTheStepToEnd) {
    OpenWith({Value("Footsteps - Sound files", Sounds({"a.wav"}))});
    SetFoot(0, 0.0f);
    ASSERT_EQ(Step().size(), 1u);
    SoundSystem::Update();
    Sound *step = Sound::GetList().GetTail();
    ASSERT_NE(step, nullptr);
    ASSERT_NE(step->GetChannel(), nullptr);
    // ShutdownAll destroys the module and the hero, so neither pointer may be used after it; what
    // follows goes through the Sound and its data alone.
    mpSteps = nullptr;
    Scene::ShutdownAll();
    mpHero = nullptr;
    Handle<SoundData> a{String("a.wav")};
    EXPECT_NE(a->GetImpl(), nullptr) << "the module's end leaves a playing step its sound";
    SoundSystem::Update();
    EXPECT_NE(step->GetChannel(), nullptr) << "the step plays on";
    // Frame moves the controllers on and SoundSystem::Update follows with the sounds; three frames
    // give 0.375 s for a sound of 0.1 s.
    for (int k = 0; k < 3; ++k) {
        Frame();
        SoundSystem::Update();
    }
    EXPECT_EQ(Sound::GetCount(), 0);
}

} // namespace
} // namespace movement_test
