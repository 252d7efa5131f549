// The demo's hero speaks while it greets: the greeting's spoken line writes the hero's "Phoneme"
// property from its keys, and the lip-sync module fades the jaw pose that the hero's phoneme
// table names in and out. The engine runs in this process on the demo's packed data at 50 ms
// frames. The jaw's rotation is compared, every frame of the greeting and in particular at
// greeting times 0.25, 0.85 and 1.45 s, with glm: the keys come from the recipes the generator
// turned into the chore, the table and the jaw poses (read here on their own), the contribution
// from the lip-sync envelope (a Catmull-Rom spline through 0, T, T, 0 with the ends doubled,
// written before its time advances, zero from the frame its time reaches the end), and the jaw's
// pose is slerped from the last frame's pose towards the sounding phoneme's by that contribution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Animation/LipSync/LipSync.h"
#include "Animation/Playback/PlaybackController.h"
#include "Animation/Skeletons/SkeletonInstance.h"
#include "GameApp/SaveGame.h"
#include "Platform/Graphics/GraphicsTestSupport.h"
#include "Scene/Agent.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Demo/DemoPlaySupport.h"
#include "tests/Resource/FileSystem/FileSystemFixtures.h"

using namespace graphics_test;

namespace {

constexpr float kFrame = 0.05f;

std::vector<std::vector<std::string>> RecipeLines(const std::string &path) {
    std::ifstream in(std::string(ENGINE_SOURCE_DIR) + "/demo/" + path);
    EXPECT_TRUE(in.good()) << path;
    std::vector<std::vector<std::string>> lines;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (!w.empty())
            lines.push_back(w);
    }
    return lines;
}

struct Key {
    float time = 0.0f;
    std::string phoneme;
    float fadeIn = 0.0f, hold = 0.0f, fadeOut = 0.0f, target = 1.0f;
};

// The "Phoneme" keys of the greeting's line, in time order.
std::vector<Key> LineKeys() {
    std::vector<Key> keys;
    for (const auto &w : RecipeLines("animations/hero_greet_line.anm.txt"))
        if (w[0] == "phoneme" && w.size() == 8 && w[1] == "Phoneme")
            keys.push_back(Key{std::stof(w[2]), w[3], std::stof(w[4]), std::stof(w[5]), std::stof(w[6]),
                               std::stof(w[7])});
    return keys;
}

// Phoneme -> the jaw's rotation of the pose the hero's table names for it.
std::map<std::string, glm::quat> JawPoses() {
    std::map<std::string, glm::quat> poses;
    for (const auto &w : RecipeLines("lipsync/hero.ptable.txt")) {
        if (w[0] != "phoneme")
            continue;
        const auto anim = RecipeLines("animations/" + w[2] + ".txt");
        for (const auto &k : anim)
            if (k[0] == "key" && k[1] == "0.0") // the poses hold one rotation: their first key
                poses[w[1]] = glm::angleAxis(glm::radians(std::stof(k[5])),
                                             glm::normalize(glm::vec3(std::stof(k[2]), std::stof(k[3]),
                                                                      std::stof(k[4]))));
    }
    return poses;
}

glm::quat RestJaw() {
    for (const auto &w : RecipeLines("skeletons/hero.skl.txt"))
        if (w[0] == "jaw")
            return glm::angleAxis(glm::radians(std::stof(w[8])),
                                  glm::normalize(glm::vec3(std::stof(w[5]), std::stof(w[6]), std::stof(w[7]))));
    ADD_FAILURE() << "no jaw joint";
    return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
}

// The envelope at envelope time t of a key (the segments' Catmull-Rom cubic on their points).
float Envelope(const Key &k, float t) {
    const float T = k.target;
    float u, p0, p1, p2, p3;
    if (t < k.fadeIn) {
        u = t / k.fadeIn, p0 = 0, p1 = 0, p2 = T, p3 = T;
    } else if (t < k.fadeIn + k.hold) {
        u = (t - k.fadeIn) / k.hold, p0 = 0, p1 = T, p2 = T, p3 = 0;
    } else {
        u = (t - k.fadeIn - k.hold) / k.fadeOut, p0 = T, p1 = T, p2 = 0, p3 = 0;
    }
    u = std::clamp(u, 0.0f, 1.0f);
    const glm::vec4 basis(u * u * u, u * u, u, 1.0f);
    const glm::mat4 catmullRom(glm::vec4(-0.5f, 1.0f, -0.5f, 0.0f), glm::vec4(1.5f, -2.5f, 0.0f, 1.0f),
                               glm::vec4(-1.5f, 2.0f, 0.5f, 0.0f), glm::vec4(0.5f, -0.5f, 0.0f, 0.0f));
    return glm::dot(basis, catmullRom * glm::vec4(p0, p1, p2, p3));
}

using DemoHeroSpeaks = demo_test::DemoPlayFixture;

float AngleBetween(const Quaternion &got, const glm::quat &want) {
    const float d = std::fabs(got.x * want.x + got.y * want.y + got.z * want.z + got.w * want.w);
    return glm::degrees(2.0f * std::acos(std::min(d, 1.0f)));
}

void ExpectRotation(const Quaternion &got, glm::quat want, const std::string &what) {
    if (got.x * want.x + got.y * want.y + got.z * want.z + got.w * want.w < 0.0f)
        want = -want;
    EXPECT_NEAR(got.x, want.x, 1e-5f) << what;
    EXPECT_NEAR(got.y, want.y, 1e-5f) << what;
    EXPECT_NEAR(got.z, want.z, 1e-5f) << what;
    EXPECT_NEAR(got.w, want.w, 1e-5f) << what;
}

TEST_F(DemoHeroSpeaks, TheJawFollowsTheGreetingsPhonemeKeysThroughTheHerosTable) {
    const std::vector<Key> keys = LineKeys();
    const std::map<std::string, glm::quat> poses = JawPoses();
    ASSERT_EQ(keys.size(), 4u);
    ASSERT_EQ(poses.size(), 4u);
    for (const char *phoneme : {"AA", "MM", "EE"})
        ASSERT_EQ(std::count_if(keys.begin(), keys.end(), [&](const Key &k) { return k.phoneme == phoneme; }), 1)
            << phoneme;

    ASSERT_NO_FATAL_FAILURE(StartDemo(50));

    // The model: the jaw starts at rest; each frame the key sounding at the greeting's time (the
    // latest whose time it reached) starts its envelope in the frame it first appears.
    glm::quat jaw = RestJaw();
    const Key *sounding = nullptr;
    int lastKey = -1;
    float envelopeTime = 0.0f;
    int greetingFrames = 0, checked = 0;
    const struct {
        float time;
        const char *phoneme;
    } targets[] = {{0.25f, "AA"}, {0.85f, "MM"}, {1.45f, "EE"}};
    std::map<std::string, float> strongest;
    float previousTime = -1.0f;
    bool greeted = false;
    for (int frame = 0; frame < 200 && !greeted; ++frame) {
        GameEngine::Loop();
        greeted = mConsole->Contains("greeted");
        PlaybackController *greeting = Named("hero_greet.chore");
        Agent *hero = Agent::FindAgent(Symbol("hero"));
        if (greeting == nullptr || hero == nullptr || greeted)
            continue;
        const float g = greeting->GetCurrentTime();
        if (g == previousTime)
            continue; // not advanced in this frame
        previousTime = g;
        ++greetingFrames;
        SkeletonInstance *skeleton = SkeletonInstance::Find(hero);
        ASSERT_NE(skeleton, nullptr);
        skeleton->Update(); // at most once a frame: after the periodic step, as the renderer poses it
        if (greetingFrames == 1) {
            ASSERT_NE(hero->mpNode->GetObjData<LipSync>(Symbol(), false), nullptr) << "the hero has lip sync";
        }

        int k = -1;
        for (int i = 0; i < static_cast<int>(keys.size()); ++i)
            if (g >= keys[i].time)
                k = i;
        if (k != lastKey) {
            lastKey = k;
            // A key whose phoneme the table names starts a new envelope; others start nothing.
            if (k >= 0 && poses.count(keys[k].phoneme) != 0) {
                sounding = &keys[k];
                envelopeTime = 0.0f;
            }
        }
        float contribution = 0.0f;
        if (sounding != nullptr) {
            const float total = sounding->fadeIn + sounding->hold + sounding->fadeOut;
            const float t = envelopeTime;
            envelopeTime = t + kFrame;
            if (envelopeTime < total) {
                contribution = Envelope(*sounding, t);
                jaw = glm::slerp(jaw, poses.at(sounding->phoneme), contribution);
            } else {
                sounding = nullptr; // stopped in this frame: no contribution
            }
        }
        const Quaternion &got = hero->FindNodeByName(Symbol("jaw"))->mLocal.mRot;
        ExpectRotation(got, jaw, "greeting time " + std::to_string(g));

        if (sounding != nullptr)
            strongest[sounding->phoneme] = std::max(strongest[sounding->phoneme], contribution);
        for (size_t i = 0; i < std::size(targets); ++i)
            if (std::fabs(g - targets[i].time) < 0.5f * kFrame) {
                SCOPED_TRACE("greeting time " + std::to_string(g));
                // The phoneme keyed just before sounds (the clock may reach a key's time a frame
                // late, so its envelope may only be starting), and the jaw is off its rest pose.
                ASSERT_NE(sounding, nullptr);
                EXPECT_EQ(sounding->phoneme, targets[i].phoneme);
                EXPECT_GT(AngleBetween(got, RestJaw()), 0.5f);
                ++checked;
            }
    }
    // Each phoneme opened or shut the jaw for a while at a good part of its target.
    for (const char *phoneme : {"AA", "MM", "EE"})
        EXPECT_GT(strongest[phoneme], 0.4f) << phoneme;
    EXPECT_TRUE(greeted) << "the greeting ended";
    EXPECT_EQ(checked, 3) << "all three greeting times were seen";
    EXPECT_GE(greetingFrames, 39);
}

} // namespace
