// Playback controllers in the running engine: the frame's step (game time and the real frame time)
// at 125 ms a frame from the test's frame clock, the first frames after Play, a fade in over
// eight frames, the resume mark, shutdown's KillAll leaving the controller pools as they were,
// and the closing of an open scene sweeping the controllers nobody holds.
#include "tests/GameApp/Engine/EngineTestSupport.h"

#include <string>

#include "Animation/AnimationSubsystem.h"
#include "Animation/Playback/PlaybackController.h"
#include "Core/MemoryPool.h"
#include "Core/Timer.h"
#include "tests/Animation/Playback/PlaybackControllerTestSupport.h"
#include "tests/Scene/SceneTestSupport.h"

using namespace engine_test;

namespace {

using PC = PlaybackController;

size_t PoolBytes(const char *name) {
    for (MemoryPool *p = MemoryPool::GetFirstPool(); p != nullptr; p = p->GetNextPool())
        if (std::string(p->GetName()) == name)
            return p->GetBytesInUse();
    return 0;
}

// What shutdown's KillAll left behind, read right after it.
struct AfterKillAll {
    int32_t mControllers = -1;
    size_t mControllerBytes = 0;
    size_t mRecordBytes = 0;
};
AfterKillAll &Left() {
    static AfterKillAll sLeft;
    return sLeft;
}
void KillAllAndLook() {
    PC::KillAll();
    Left().mControllers = PC::GetCount();
    Left().mControllerBytes = PoolBytes("PlaybackController");
    Left().mRecordBytes = PoolBytes("ObjOwner::ObjData");
}

// An attachment holding a controller, as a chore instance holds its chore's.
struct HeldBy {
    static constexpr const char kMetaTypeName[] = "class TestEngineControllerHolder";
    Ptr<PC> mHeld;
};

int gFadeCalls = 0;
void OnFade(PC *) { ++gFadeCalls; }

class ControllerEngine : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        FrameTimer::Get() = FrameTimer(&TestClock);
        ClockStep() = 125;
        InstallAnimationSubsystem();
        ASSERT_TRUE(GameEngine::Initialize(nullptr));
        // The first frame measures from the start-up reading; from the second on every frame
        // is one clock step.
        GameEngine::Loop();
        GameEngine::Loop();
        ASSERT_EQ(FrameTimer::Get().GetFrameTime(), 0.125f);
        PC::UpdateAllNoTime();
        ASSERT_EQ(PC::GetCount(), 0);
    }
};

TEST_F(ControllerEngine, FramesOf125msAdvanceByTheGameStepAndTheRealOne) {
    Ptr<PC> game(PC::New()), real(PC::New());
    game->SetLength(10.0f);
    real->SetLength(10.0f);
    real->SetFlags(PC::eRealTime);
    game->Play();
    real->Play();
    GameEngine::Loop(); // frame 1: only loses eJustStarted
    EXPECT_FALSE(game->TestFlags(PC::eJustStarted));
    EXPECT_EQ(game->GetTime(), 0.0f);
    for (int frame = 2; frame <= 4; ++frame) {
        GameEngine::Loop();
        EXPECT_FLOAT_EQ(game->GetTime(), 0.125f * float(frame - 1)) << "frame " << frame;
        EXPECT_FLOAT_EQ(real->GetTime(), 0.125f * float(frame - 1)) << "frame " << frame;
    }
    // Half-speed game time: the real-time controller keeps the measured frame time.
    FrameTimer::Get().SetTimeScale(0.5f);
    GameEngine::Loop();
    EXPECT_FLOAT_EQ(FrameTimer::Get().GetFrameTime(), 0.0625f);
    EXPECT_FLOAT_EQ(game->GetTime(), 0.4375f);
    EXPECT_FLOAT_EQ(real->GetTime(), 0.5f);
    FrameTimer::Get().SetTimeScale(1.0f);
}

TEST_F(ControllerEngine, AFadeInOverEightFramesEndsAtItsTargetWithItsCallbacks) {
    Ptr<PC> c(PC::New());
    c->SetLength(2.0f);
    gFadeCalls = 0;
    c->mFadeCallbacks.AddTail(new Function1<PC>(&OnFade));
    c->SetContribution(0.8f);
    c->FadeIn(1.0f, PC::eFadeLinear);
    EXPECT_EQ(c->GetContribution(), 0.0f);
    GameEngine::Loop(); // the first frame only starts it
    for (int advance = 1; advance <= 8; ++advance) {
        GameEngine::Loop();
        EXPECT_NEAR(c->GetLiveContribution(), 0.1f * float(advance), 1e-6) << "advance " << advance;
        EXPECT_EQ(gFadeCalls, advance == 8 ? 1 : 0) << "advance " << advance;
    }
    EXPECT_EQ(c->GetContribution(), 0.8f);
    EXPECT_FALSE(c->TestFlags(PC::eFadeActive | PC::eFadingIn));
    EXPECT_FLOAT_EQ(c->GetTime(), 1.0f);
}

TEST_F(ControllerEngine, ResumingMarksEveryRoot) {
    Ptr<PC> root(PC::New()), child(PC::New()), alone(PC::New());
    child->SetParent(root);
    GameEngine::SetPaused(true);
    GameEngine::SetPaused(false);
    EXPECT_TRUE(root->TestFlags(PC::eTimeSetByScript));
    EXPECT_TRUE(alone->TestFlags(PC::eTimeSetByScript));
    EXPECT_FALSE(child->TestFlags(PC::eTimeSetByScript));
}

TEST_F(ControllerEngine, ShutdownsKillAllLeavesTheControllerPoolsAsTheyWere) {
    const size_t controllers = PoolBytes("PlaybackController"), records = PoolBytes("ObjOwner::ObjData");
    {
        // Trees that keep themselves alive while they play; nothing outside holds them.
        for (int tree = 0; tree < 3; ++tree) {
            Ptr<PC> root(PC::New());
            root->SetLength(1.0f);
            root->SetFlags(PC::eLooping);
            root->Play();
            for (int i = 0; i < 4; ++i) {
                Ptr<PC> child(PC::New());
                child->SetLength(0.5f);
                child->SetParent(root);
                child->SetPlaying(true);
                child->AddObjData(new HeldBy{root}, Symbol("chore"));
            }
        }
    }
    for (int frame = 0; frame < 20; ++frame)
        GameEngine::Loop();
    EXPECT_EQ(PC::GetCount(), 15) << "the trees outlived their makers";
    EngineSubsystems::Get().mpPlaybackControllerKillAll = &KillAllAndLook;
    Left() = AfterKillAll();
    GameEngine::Shutdown();
    EXPECT_EQ(Left().mControllers, 0);
    EXPECT_EQ(Left().mControllerBytes, controllers);
    EXPECT_EQ(Left().mRecordBytes, records);
}

// ---- Scenes -----------------------------------------------------------------------------------

class ControllerScenes : public controller_test::WithoutControllers<scene_test::SceneFixture> {
protected:
    void SetUp() override {
        WithoutControllers::SetUp();
        InstallAnimationSubsystem();
    }
};

TEST_F(ControllerScenes, ClosingAnOpenSceneSweepsTheControllersNobodyHolds) {
    WriteScene("room.scene", [](Scene &room) {
        room.AddAgent(String("room.scene"), Handle<PropertySet>());
        room.AddAgent(String("guard"), Handle<PropertySet>());
    });
    Scene *scene = Open("room.scene");
    ASSERT_NE(scene, nullptr);
    PC *loose = PC::New();
    loose->SetLength(1.0f);
    loose->Play();
    Ptr<PC> held(PC::New());
    held->SetTimeScaleOwner(scene);
    scene->mTimeScale = 0.25f;
    PC::MarkSceneControllersTimeChanged(scene);
    EXPECT_TRUE(held->TestFlags(PC::eTimeSetByScript));
    EXPECT_FALSE(loose->TestFlags(PC::eTimeSetByScript));
    EXPECT_EQ(PC::GetCount(), 2);
    Scene::ShutdownAll();
    EXPECT_EQ(PC::GetCount(), 1) << "the scene's closing ran the zero-time sweep";
    EXPECT_FLOAT_EQ(held->GetScaledTimeScale(), 0.25f) << "the closed scene is still there";
}

} // namespace
