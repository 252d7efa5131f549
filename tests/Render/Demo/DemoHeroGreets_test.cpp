// The demo's hero idles and greets: the engine runs in this process on the demo's packed data at
// 125 ms frames. Once the courtyard opens, its entry thread switches the hero's "Style Idles On"
// (the hero's style module loops its base idle, the idle chore) and waits for the greeting chore,
// then prints "greeted". The right upper arm (moved by the wave) and the spine (the idle's breath under the greeting's half-weight breath) are compared at
// greeting times 0.5 s and 1.5 s with glm: the keys and weights come from the recipes in
// demo/chores/ that the generator turned into the chores, read here on their own.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Acting/Style.h"
#include "Animation/AnimationSubsystem.h"
#include "Animation/Playback/PlaybackController.h"
#include "Animation/Skeletons/SkeletonInstance.h"
#include "GameApp/SaveGame.h"
#include "Movement/MovementSubsystem.h"
#include "Platform/Graphics/GraphicsTestSupport.h"
#include "Scene/Agent.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"
#include "Scene/SceneSubsystem.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Render/Demo/DemoPlaySupport.h"
#include "tests/Resource/FileSystem/FileSystemFixtures.h"

using demo_test::ExpectRotation;
using namespace graphics_test;

namespace {

// --- The recipes, read on their own ----------------------------------------------------------

struct Keys {
    std::vector<std::pair<float, float>> points; // (time, value) with straight lines between
    float At(float t) const {
        if (points.empty())
            return 0.0f;
        if (t <= points.front().first)
            return points.front().second;
        for (size_t i = 0; i + 1 < points.size(); ++i)
            if (t <= points[i + 1].first) {
                const float u = (t - points[i].first) / (points[i + 1].first - points[i].first);
                return points[i].second + (points[i + 1].second - points[i].second) * u;
            }
        return points.back().second;
    }
};

struct JointTrack {
    glm::vec3 axis{0.0f};
    Keys degrees; // the angle keys; between keys the rotations are slerped, not the angles
    glm::quat Rotation(float degreesAtKey) const {
        return glm::angleAxis(glm::radians(degreesAtKey), glm::normalize(axis));
    }
    glm::quat At(float t) const {
        const auto &p = degrees.points;
        if (t <= p.front().first)
            return Rotation(p.front().second);
        for (size_t i = 0; i + 1 < p.size(); ++i)
            if (t <= p[i + 1].first) {
                const float u = (t - p[i].first) / (p[i + 1].first - p[i].first);
                return glm::slerp(Rotation(p[i].second), Rotation(p[i + 1].second), u);
            }
        return Rotation(p.back().second);
    }
};

struct RecipeResource {
    float length = 0.0f;
    std::map<std::string, Keys> curves;
    std::map<std::string, JointTrack> joints;
};

std::vector<RecipeResource> ReadRecipe(const std::string &name) {
    std::ifstream in(std::string(ENGINE_SOURCE_DIR) + "/demo/chores/" + name);
    std::vector<RecipeResource> resources;
    std::string line;
    auto keysOf = [](std::istringstream &words) {
        Keys keys;
        std::string key;
        while (words >> key) {
            const size_t colon = key.find(':');
            keys.points.emplace_back(std::stof(key.substr(0, colon)), std::stof(key.substr(colon + 1)));
        }
        return keys;
    };
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string word;
        if (!(words >> word))
            continue;
        if (word == "resource") {
            std::string resName;
            resources.emplace_back();
            words >> resName >> resources.back().length;
        } else if (word == "curve") {
            std::string curve;
            words >> curve;
            resources.back().curves[curve] = keysOf(words);
        } else if (word == "joint") {
            std::string joint;
            float x, y, z;
            JointTrack track;
            words >> joint >> x >> y >> z >> track.axis.x >> track.axis.y >> track.axis.z;
            track.degrees = keysOf(words);
            resources.back().joints[joint] = track;
        }
    }
    return resources;
}

// A resource's pose of `joint` at chore time t: its "time" curve is the fraction of its length.
glm::quat ResourcePose(const RecipeResource &r, const std::string &joint, float t) {
    return r.joints.at(joint).At(r.curves.at("time").At(t) * r.length);
}

using DemoHeroGreets = demo_test::DemoPlayFixture;

// The hero's base idle: the controller its style module plays ("demo_hero.prop" names the chore).
PlaybackController *BaseIdle() {
    Agent *hero = Agent::FindAgent(Symbol("hero"));
    if (hero == nullptr || !hero->mpNode)
        return nullptr;
    Style *style = hero->mpNode->GetObjData<Style>(Symbol(), false);
    return style != nullptr ? style->GetBaseIdleController() : nullptr;
}

TEST_F(DemoHeroGreets, TheHeroIdlesAndGreetsAndTheThreadGoesOnWhenTheGreetingEnds) {
    const std::vector<RecipeResource> idle = ReadRecipe("hero_idle.chore.txt");
    const std::vector<RecipeResource> greet = ReadRecipe("hero_greet.chore.txt");
    ASSERT_EQ(idle.size(), 1u);
    ASSERT_EQ(greet.size(), 5u); // the wave, the breath, the spoken line, the look and the hold
    const RecipeResource &idleBreath = idle[0], &wave = greet[0], &greetBreath = greet[1];

    ASSERT_NO_FATAL_FAILURE(StartDemo(125));

    int started = -1, greetedAt = -1, checked = 0;
    for (int frame = 0; frame < 60 && greetedAt < 0; ++frame) {
        GameEngine::Loop();
        PlaybackController *greeting = Named("hero_greet.chore");
        if (started < 0 && greeting != nullptr) {
            started = frame;
            EXPECT_EQ(greeting->mPriority, 100);
            EXPECT_FALSE(greeting->mFlags.Test(PlaybackController::eLooping));
            EXPECT_EQ(greeting->mLength, 2.0f);
            // The courtyard switched the hero's "Style Idles On": its style's base idle plays,
            // looping, at the base idle's priority.
            PlaybackController *idling = BaseIdle();
            ASSERT_NE(idling, nullptr);
            EXPECT_EQ(idling, Named("hero_idle.chore")) << "the base idle is the breathing chore";
            EXPECT_EQ(idling->mLength, 4.0f);
            EXPECT_EQ(idling->mPriority, -999);
            EXPECT_TRUE(idling->mFlags.Test(PlaybackController::eLooping)) << "the base idle loops";
        }
        if (mConsole->Contains("greeted"))
            greetedAt = frame;
        if (greeting == nullptr || greetedAt >= 0)
            continue;
        const float t = greeting->mCurrentTime;
        if (t != 0.5f && t != 1.5f)
            continue;
        SCOPED_TRACE("greeting time " + std::to_string(t));
        PlaybackController *idling = BaseIdle();
        ASSERT_NE(idling, nullptr);
        const float idleTime = idling->mCurrentTime;
        Agent *hero = Agent::FindAgent(Symbol("hero"));
        ASSERT_NE(hero, nullptr);
        SkeletonInstance *skeleton = SkeletonInstance::Find(hero);
        ASSERT_NE(skeleton, nullptr);
        skeleton->Update();
        // The wave is at full weight at both times, above the idle (priority 0).
        ASSERT_EQ(wave.curves.at("contribution").At(t), 1.0f);
        ExpectRotation(hero->FindNodeByName(Symbol("arm_r_upper"))->mLocal.mRot,
                       ResourcePose(wave, "arm_r_upper", t), "arm_r_upper");
        // The spine: the idle's breath at full weight, the greeting's blended in by its weight.
        const float weight = greetBreath.curves.at("contribution").At(t);
        ASSERT_GT(weight, 0.0f);
        ASSERT_LT(weight, 1.0f);
        const glm::quat spine = glm::slerp(ResourcePose(idleBreath, "spine", idleTime),
                                           ResourcePose(greetBreath, "spine", t), weight);
        ExpectRotation(hero->FindNodeByName(Symbol("spine"))->mLocal.mRot, spine, "spine");
        ++checked;
    }
    ASSERT_GE(started, 0) << "the greeting was played";
    EXPECT_EQ(checked, 2) << "both greeting times were seen";
    ASSERT_GE(greetedAt, 0);
    EXPECT_EQ(greetedAt - started, 19) << "a 2 s chore at 125 ms frames completes 19 frames after it starts";
}

} // namespace
