// The demo's hero rests its right hand on the lamp the visitor holds out while it greets: the
// engine runs in this process on the demo's packed data at 125 ms frames. The greeting's recipe
// (demo/chores/, read here on its own) names the hand's joint, the chain's length, the lamp and
// the weight of the hold over time; the arm's lengths come from the skeleton's recipe
// (demo/skeletons/). While the hold is at full weight and the lamp lies within the arm's reach
// of the shoulder, the hand's joint is within 0.01 of the lamp's node in the world; the upper
// arm keeps the skeleton's shoulder (the hold's values are homogenized, and so is the wave's track
// of the arm that they mix with), and the hand is far from where the wave alone would put it.
// Where the hold has no weight, the arm is the wave's.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Animation/Playback/PlaybackController.h"
#include "Animation/Skeletons/SkeletonInstance.h"
#include "Platform/Graphics/GraphicsTestSupport.h"
#include "Scene/Agent.h"
#include "Scene/Node.h"
#include "Script/ScriptManager.h"
#include "tests/Demo/DemoPlaySupport.h"
#include "tests/Resource/FileSystem/FileSystemFixtures.h"

using namespace graphics_test;

namespace {

using DemoHeroHoldsKeys = std::vector<std::pair<float, float>>; // (time, value), straight between keys

float At(const DemoHeroHoldsKeys &keys, float t) {
    if (keys.empty())
        return 0.0f;
    if (t <= keys.front().first)
        return keys.front().second;
    for (size_t i = 0; i + 1 < keys.size(); ++i)
        if (t <= keys[i + 1].first)
            return keys[i].second +
                   (keys[i + 1].second - keys[i].second) * (t - keys[i].first) / (keys[i + 1].first - keys[i].first);
    return keys.back().second;
}

DemoHeroHoldsKeys DemoHeroHoldsReadKeys(std::istringstream &words) {
    DemoHeroHoldsKeys keys;
    std::string key;
    while (words >> key) {
        const size_t colon = key.find(':');
        keys.emplace_back(std::stof(key.substr(0, colon)), std::stof(key.substr(colon + 1)));
    }
    return keys;
}

// The greeting's hold, as its recipe line "ikattach END CHAIN AGENT NODE" and the resource's
// curves give it; and the wave's arm track "joint JOINT X Y Z AX AY AZ T:DEG ...".
struct Hold {
    std::string end, agent, node;
    int chain = 0;
    float priority = 0, wavePriority = 0;
    DemoHeroHoldsKeys contribution, waveContribution, waveTime;
    std::string waveJoint;
    glm::vec3 waveAxis{0.0f};
    DemoHeroHoldsKeys waveDegrees;
    float waveLength = 0;
    bool found = false, homogenized = false;
};

Hold ReadHold() {
    std::ifstream in(std::string(ENGINE_SOURCE_DIR) + "/demo/chores/hero_greet.chore.txt");
    EXPECT_TRUE(in.good());
    Hold hold;
    std::string section, line;
    float length = 0, priority = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string word;
        if (!(words >> word))
            continue;
        if (word == "resource") {
            words >> section >> length >> priority;
        } else if (word == "ikattach") {
            words >> hold.end >> hold.chain >> hold.agent >> hold.node;
            hold.found = !words.fail();
            hold.priority = priority;
            section = "hold";
        } else if (word == "joint" && hold.waveJoint.empty()) {
            float x, y, z;
            words >> hold.waveJoint >> x >> y >> z >> hold.waveAxis.x >> hold.waveAxis.y >> hold.waveAxis.z;
            hold.waveDegrees = DemoHeroHoldsReadKeys(words);
            hold.waveLength = length;
            hold.wavePriority = priority;
            section = "wave";
        } else if (word == "homogenized") {
            std::string joint;
            words >> joint;
            hold.homogenized = hold.homogenized || joint == hold.waveJoint;
        } else if (word == "curve") {
            std::string curve;
            words >> curve;
            if (section == "hold" && curve == "contribution")
                hold.contribution = DemoHeroHoldsReadKeys(words);
            if (section == "wave" && curve == "contribution")
                hold.waveContribution = DemoHeroHoldsReadKeys(words);
            if (section == "wave" && curve == "time")
                hold.waveTime = DemoHeroHoldsReadKeys(words);
        }
    }
    return hold;
}

// The skeleton's recipe: "JOINT PARENT X Y Z [...]", the translation from the parent.
std::map<std::string, std::pair<std::string, glm::vec3>> ReadSkeleton() {
    std::ifstream in(std::string(ENGINE_SOURCE_DIR) + "/demo/skeletons/hero.skl.txt");
    EXPECT_TRUE(in.good());
    std::map<std::string, std::pair<std::string, glm::vec3>> joints;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string name, parent;
        glm::vec3 at;
        if (words >> name >> parent >> at.x >> at.y >> at.z)
            joints[name] = {parent, at};
    }
    return joints;
}

glm::vec3 ToGlm(const Vector3 &v) { return glm::vec3(v.x, v.y, v.z); }
glm::quat ToGlm(const Quaternion &q) { return glm::quat(q.w, q.x, q.y, q.z); }

using DemoHeroHolds = demo_test::DemoPlayFixture;

TEST_F(DemoHeroHolds, TheRightHandRestsOnTheLampWhileTheHoldIsAtFullWeight) {
    const Hold hold = ReadHold();
    ASSERT_TRUE(hold.found) << "the greeting's recipe has a hold";
    ASSERT_EQ(hold.chain, 3) << "the hand, the forearm and the upper arm";
    ASSERT_TRUE(hold.homogenized) << "the wave's track of the arm is homogenized";
    ASSERT_GT(hold.priority, hold.wavePriority) << "the hold lies over the wave";
    ASSERT_FALSE(hold.contribution.empty());
    const auto skeleton = ReadSkeleton();
    // The chain, up from the hand: its joints and the lengths of the two bones that bend.
    const std::string fore = skeleton.at(hold.end).first, upper = skeleton.at(fore).first;
    ASSERT_EQ(upper, hold.waveJoint) << "the wave moves the arm the hand hangs from";
    const float foreLength = glm::length(skeleton.at(hold.end).second);
    const float upperLength = glm::length(skeleton.at(fore).second);
    const glm::vec3 shoulderRest = skeleton.at(upper).second;

    ASSERT_NO_FATAL_FAILURE(StartDemo(125));

    int held = 0, waved = 0;
    float lastTime = -1.0f;
    for (int frame = 0; frame < 60; ++frame) {
        GameEngine::Loop();
        PlaybackController *greeting = Named("hero_greet.chore");
        if (greeting == nullptr && lastTime >= 0.0f)
            break;
        if (greeting == nullptr || greeting->GetCurrentTime() <= lastTime)
            continue;
        const float t = lastTime = greeting->GetCurrentTime();
        SCOPED_TRACE("greeting time " + std::to_string(t));
        Agent *hero = Agent::FindAgent(Symbol("hero"));
        Agent *lamp = Agent::FindAgent(Symbol(hold.agent.c_str()));
        ASSERT_NE(hero, nullptr);
        ASSERT_NE(lamp, nullptr);
        SkeletonInstance *instance = SkeletonInstance::Find(hero);
        ASSERT_NE(instance, nullptr);
        instance->Update();
        ASSERT_EQ(hold.node, "default") << "the lamp agent's own node";
        const glm::vec3 lampAt = ToGlm(lamp->mpNode->GetGlobalPosition());
        Node *hand = hero->FindNodeByName(Symbol(hold.end.c_str()));
        Node *shoulder = hero->FindNodeByName(Symbol(upper.c_str()));
        ASSERT_NE(hand, nullptr);
        ASSERT_NE(shoulder, nullptr);
        const glm::vec3 handAt = ToGlm(hand->GetGlobalPosition());
        // The upper arm's joint stays where the skeleton puts it on the spine, whatever mixes in.
        EXPECT_NEAR(glm::distance(ToGlm(shoulder->mLocal.mTrans), shoulderRest), 0.0f, 1e-5f);

        // Where the wave alone would put the upper arm: its keys slerped at the wave's time.
        const float waveTime = At(hold.waveTime, t) * hold.waveLength;
        glm::quat wave = glm::angleAxis(glm::radians(At(hold.waveDegrees, 0.0f)), glm::normalize(hold.waveAxis));
        for (size_t k = 0; k + 1 < hold.waveDegrees.size(); ++k) {
            const auto &a = hold.waveDegrees[k], &b = hold.waveDegrees[k + 1];
            if (a.first <= waveTime && waveTime <= b.first)
                wave = glm::slerp(glm::angleAxis(glm::radians(a.second), glm::normalize(hold.waveAxis)),
                                  glm::angleAxis(glm::radians(b.second), glm::normalize(hold.waveAxis)),
                                  (waveTime - a.first) / (b.first - a.first));
        }

        const float weight = At(hold.contribution, t);
        if (weight == 0.0f && At(hold.waveContribution, t) == 1.0f) {
            // No hold: the wave has the arm.
            demo_test::ExpectRotation(shoulder->mLocal.mRot, wave, "the upper arm, waved");
            ++waved;
        }
        if (weight != 1.0f)
            continue;
        const float reach = glm::distance(lampAt, ToGlm(shoulder->GetGlobalPosition()));
        ASSERT_LT(reach, upperLength + foreLength) << "the lamp is within the arm's reach";
        ASSERT_GT(reach, std::fabs(upperLength - foreLength));
        EXPECT_LT(glm::distance(handAt, lampAt), 0.01f)
            << "hand at " << handAt.x << "," << handAt.y << "," << handAt.z << ", lamp at " << lampAt.x << ","
            << lampAt.y << "," << lampAt.z;
        // Not the wave's arm: the wave alone would hold the hand well away from the lamp (its
        // forearm and hand at rest, straight on from the upper arm).
        const Transform &spine = shoulder->mpParent->GetGlobalTransform();
        const glm::vec3 wavedHand = ToGlm(spine.mTrans) +
                                    ToGlm(spine.mRot) * (shoulderRest + wave * (skeleton.at(fore).second +
                                                                                skeleton.at(hold.end).second));
        EXPECT_GT(glm::distance(wavedHand, lampAt), 0.1f);
        ++held;
    }
    EXPECT_GE(held, 3) << "frames of the greeting with the hold at full weight";
    EXPECT_GE(waved, 2) << "frames of the greeting with the wave alone";
    EXPECT_FALSE(mConsole->Contains("Can't mix homogenized")) << "the hold's values mix with the wave's track";
}

} // namespace
