// The demo's hero steps: the engine runs in this process on the demo's packed data at 125 ms
// frames. After the greeting, the courtyard's entry thread plays "hero_step" (only a
// "relativeNode" velocity) with PlayAnimationAndWait and prints "stepped" when it ends. Each frame
// the hero's place and its walk controller ("hero_walk.anm", the hero's forward animation) are
// compared with the formulas, fed with the keys that tools/generators/anim_resources.py wrote
// beside the two animations:
//   - the mover: while the step's controller plays, the hero moves dt x its velocity along its
//     own z;
//   - the walk: while the hero moves, the walk's time advances by dt x (the hero's speed along its
//     z / the walk's root speed) and its contribution rises by dt / the fade-in time up to 1;
//     standing, the contribution falls by dt / the fade-out time with the time held, and the
//     frame after it reached 0 the controller stops at time 0.
// In the frame where the walk reaches a quarter of its cycle at full contribution, the left foot
// is 0.1 off the ground and the right one on it.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "Animation/Playback/PlaybackController.h"
#include "Animation/Skeletons/SkeletonInstance.h"
#include "Movement/WalkAnimator.h"
#include "Scene/Agent.h"
#include "Scene/Node.h"
#include "tests/Demo/DemoPlaySupport.h"

namespace {

// The z of the generator's "relative" keys of a demo animation (both keys are equal).
float RootSpeed(const std::string &animation) {
    std::ifstream in(std::string(ENGINE_BINARY_DIR) + "/demo-chore-bodies/" + animation + ".keys");
    std::string line;
    bool relative = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "relative") {
            relative = true;
        } else if (word == "key" && relative) {
            float t, q[4], p[3];
            words >> t >> q[0] >> q[1] >> q[2] >> q[3] >> p[0] >> p[1] >> p[2];
            return p[2];
        } else if (word == "joint") {
            relative = false;
        }
    }
    ADD_FAILURE() << "no relative keys in " << animation << ".keys";
    return 0.0f;
}

using DemoHeroSteps = demo_test::DemoPlayFixture;

TEST_F(DemoHeroSteps, TheHeroStepsForwardWithItsWalkCycleAndFadesBackToItsBreath) {
    const float stepSpeed = RootSpeed("hero_step.anm");
    const float walkSpeed = RootSpeed("hero_walk.anm");
    ASSERT_EQ(stepSpeed, 1.2f);
    ASSERT_EQ(walkSpeed, 1.2f);
    ASSERT_NO_FATAL_FAILURE(StartDemo(125));
    const float dt = 0.125f;

    float fadeIn = 0.0f, fadeOut = 0.0f;
    float z = 0.0f, time = 0.0f, c = 0.0f;
    int stepFrames = 0, movingFrames = 0, standingFrames = 0, liftChecked = 0;
    bool tracking = false, stopped = false;
    Ptr<PlaybackController> step;
    // Before the step the courtyard's conversation runs (the classic one here, about 20 s).
    for (int frame = 0; frame < 400 && !stopped; ++frame) {
        GameEngine::Loop();
        Agent *hero = Agent::FindAgent(Symbol("hero"));
        if (hero == nullptr)
            continue;
        WalkAnimator *walker = hero->mpNode->GetObjData<WalkAnimator>(Symbol(), false);
        ASSERT_NE(walker, nullptr) << "the hero inherits the walk-animator module";
        PlaybackController *walk = walker->GetForwardController();
        ASSERT_NE(walk, nullptr) << "its forward animation is hero_walk.anm";
        if (!tracking) {
            PropertySet *props = hero->GetProperties();
            ASSERT_TRUE(props->GetKeyValue<float>(Symbol("Walk Animation - Fade In Time"), fadeIn, 1));
            ASSERT_TRUE(props->GetKeyValue<float>(Symbol("Walk Animation - Fade Out Time"), fadeOut, 1));
            EXPECT_EQ(walk->mName, Symbol("hero_walk.anm"));
            EXPECT_EQ(walk->GetPriority(), WalkAnimator::kStartWalkPriority);
            if (step == nullptr)
                step = Named("hero_step.anm");
            if (step == nullptr) {
                // Before the step the walk stands: stopped at time 0, no contribution.
                EXPECT_FALSE(walk->TestFlags(PlaybackController::eActive));
                EXPECT_EQ(walk->GetEffectiveContribution(), 0.0f);
                z = hero->mpNode->mLocal.mTrans.z;
                continue;
            }
            // The frame the thread played the step: the mover moved the hero already.
            tracking = true;
            EXPECT_TRUE(mConsole->Contains("greeted"));
            EXPECT_FALSE(mConsole->Contains("stepped"));
        }
        const bool moved = step->TestFlags(PlaybackController::eActive);
        const float before = z;
        if (moved) {
            z += dt * stepSpeed;
            ++stepFrames;
        }
        EXPECT_NEAR(hero->mpNode->mLocal.mTrans.z, z, 1e-5f) << "frame " << frame;
        EXPECT_EQ(hero->mpNode->mLocal.mTrans.x, 1.5f);
        const float speed = (hero->mpNode->mLocal.mTrans.z - before) / dt;
        if (moved) {
            ++movingFrames;
            c = std::fmin(1.0f, c + dt / fadeIn);
            time += dt * (speed / walkSpeed);
        } else if (c > 0.0f) {
            ++standingFrames;
            c = std::fmax(0.0f, c - dt / fadeOut);
        } else {
            time = 0.0f;
            stopped = true;
        }
        EXPECT_NEAR(walk->GetEffectiveContribution(), c, 1e-5f) << "frame " << frame;
        EXPECT_NEAR(walk->GetCurrentTime(), time, 1e-4f) << "frame " << frame;
        EXPECT_EQ(walk->TestFlags(PlaybackController::eActive), !stopped) << "frame " << frame;
        if (std::fabs(time - 0.25f) < 1e-4f && c == 1.0f) {
            // A quarter of the cycle at full weight: the left foot lifted, the right one down.
            SkeletonInstance *skeleton = SkeletonInstance::Find(hero);
            ASSERT_NE(skeleton, nullptr);
            skeleton->Update();
            const float feet = hero->GetWorldPosition().y;
            EXPECT_NEAR(hero->FindNodeByName(Symbol("foot_l"))->GetGlobalPosition().y - feet, 0.1f, 1e-4f);
            EXPECT_NEAR(hero->FindNodeByName(Symbol("foot_r"))->GetGlobalPosition().y - feet, 0.0f, 1e-4f);
            ++liftChecked;
        }
    }
    EXPECT_TRUE(stopped) << "the walk stopped once the hero stood again";
    EXPECT_TRUE(mConsole->Contains("stepped"));
    ASSERT_NE(step, nullptr) << "the step played";
    EXPECT_EQ(step->GetTime(), 0.5f) << "the step played its whole half second";
    EXPECT_EQ(movingFrames, stepFrames);
    EXPECT_GE(stepFrames, 4);
    EXPECT_GE(standingFrames, 1) << "the walk faded out";
    EXPECT_EQ(liftChecked, 1);
    std::printf("The hero stepped %.3f forward in %d frames.\n", double(stepFrames) * 0.125 * 1.2, stepFrames);
}

} // namespace
