// The demo's hero looks at the visitor while it greets: the engine runs in this process on the
// demo's packed data at 125 ms frames. At greeting time 1.0 s the head's private look node (between
// the head and the spine) is compared with glm: the aim point is the visitor's world position
// plus the recipe's offset in the visitor's axes, the direction is measured in the spine's world
// frame at the private node's place, its yaw and pitch are limited by the recipe's constraint, and
// the rotation turns forward (+z) toward them. The look's settings come from the greeting's recipe
// in demo/chores/, read here on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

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

using demo_test::ExpectRotation;
using namespace graphics_test;

namespace {

// The greeting's look, as its recipe line "lookat AGENT HOST MAX_LR MIN_LR MAX_UP MIN_UP OX OY OZ"
// and the look resource's contribution keys give it.
struct Look {
    std::string target, host;
    float maxLeftRight = 0, minLeftRight = 0, maxUp = 0, minUp = 0;
    glm::vec3 offset{0.0f};
    std::vector<std::pair<float, float>> contribution;
    bool found = false;
};

Look ReadLook() {
    std::ifstream in(std::string(ENGINE_SOURCE_DIR) + "/demo/chores/hero_greet.chore.txt");
    EXPECT_TRUE(in.good());
    Look look;
    bool inLook = false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string word;
        if (!(words >> word))
            continue;
        if (word == "resource") {
            inLook = false;
        } else if (word == "lookat") {
            words >> look.target >> look.host >> look.maxLeftRight >> look.minLeftRight >> look.maxUp >> look.minUp >>
                look.offset.x >> look.offset.y >> look.offset.z;
            look.found = !words.fail();
            inLook = true;
        } else if (inLook && word == "curve") {
            std::string curve, key;
            words >> curve;
            while (curve == "contribution" && words >> key) {
                const size_t colon = key.find(':');
                look.contribution.emplace_back(std::stof(key.substr(0, colon)), std::stof(key.substr(colon + 1)));
            }
        }
    }
    return look;
}

glm::quat DemoHeroLooksToGlm(const Quaternion &q) { return glm::quat(q.w, q.x, q.y, q.z); }
glm::vec3 DemoHeroLooksToGlm(const Vector3 &v) { return glm::vec3(v.x, v.y, v.z); }

using DemoHeroLooks = demo_test::DemoPlayFixture;

TEST_F(DemoHeroLooks, TheHeadTurnsTowardTheVisitorWithinItsConstraint) {
    const Look look = ReadLook();
    ASSERT_TRUE(look.found) << "the greeting's recipe has a look";
    ASSERT_FALSE(look.contribution.empty());
    // The look's weight at 1.0 s, straight between its keys: full, so the node takes the look's
    // rotation as it is.
    float weight = -1.0f;
    for (size_t k = 0; k + 1 < look.contribution.size(); ++k) {
        const auto &a = look.contribution[k], &b = look.contribution[k + 1];
        if (a.first <= 1.0f && 1.0f <= b.first)
            weight = a.second + (b.second - a.second) * (1.0f - a.first) / (b.first - a.first);
    }
    ASSERT_EQ(weight, 1.0f) << "the look is at full weight at 1.0 s";

    ASSERT_NO_FATAL_FAILURE(StartDemo(125));

    int checked = 0;
    for (int frame = 0; frame < 60 && checked == 0; ++frame) {
        GameEngine::Loop();
        PlaybackController *greeting = Named("hero_greet.chore");
        if (greeting == nullptr || greeting->GetCurrentTime() != 1.0f)
            continue;
        Agent *hero = Agent::FindAgent(Symbol("hero"));
        Agent *visitor = Agent::FindAgent(Symbol(look.target.c_str()));
        ASSERT_NE(hero, nullptr);
        ASSERT_NE(visitor, nullptr);
        SkeletonInstance *skeleton = SkeletonInstance::Find(hero);
        ASSERT_NE(skeleton, nullptr);
        skeleton->Update();

        // The private node sits between the head and the spine.
        SkeletonInstance::ExtraNode *extra =
            skeleton->FindOrCreateNode(Symbol((look.host + ":procedural look").c_str()), false);
        ASSERT_NE(extra, nullptr) << "the look made the head's private node";
        Node *lookNode = extra->mNode.get();
        Node *head = hero->FindNodeByName(Symbol(look.host.c_str()));
        Node *spine = hero->FindNodeByName(Symbol("spine"));
        ASSERT_NE(lookNode, nullptr);
        ASSERT_NE(head, nullptr);
        ASSERT_NE(spine, nullptr);
        ASSERT_EQ(head->mpParent, lookNode);
        ASSERT_EQ(lookNode->mpParent, spine);

        // The aim point: the visitor's node, and the offset in its axes.
        const Transform &visitorWorld = visitor->mpNode->GetGlobalTransform();
        const glm::vec3 aim = DemoHeroLooksToGlm(visitorWorld.mTrans) + DemoHeroLooksToGlm(visitorWorld.mRot) * look.offset;
        // The frame the private node would have with no turn of its own: the spine's axes at the
        // private node's place.
        const Transform &spineWorld = spine->GetGlobalTransform();
        const glm::quat spineRot = DemoHeroLooksToGlm(spineWorld.mRot);
        const glm::vec3 origin = DemoHeroLooksToGlm(spineWorld.mTrans) + spineRot * DemoHeroLooksToGlm(lookNode->mLocal.mTrans);
        const glm::vec3 v = glm::conjugate(spineRot) * (aim - origin);

        // Yaw about +y from forward +z (positive toward +x), pitch up toward +y, in degrees.
        const double yaw = glm::degrees(std::atan2(double(v.x), double(v.z)));
        const double pitch = glm::degrees(std::asin(double(v.y) / glm::length(glm::dvec3(v))));
        const double yawOut = std::clamp(yaw, double(look.minLeftRight), double(look.maxLeftRight));
        const double pitchOut = std::clamp(pitch, double(look.minUp), double(look.maxUp));
        // The courtyard puts the visitor behind the hero's left shoulder at about its face's
        // height: the turn is limited sideways but not up or down, so both paths are seen.
        EXPECT_LT(yaw, double(look.minLeftRight));
        EXPECT_GT(pitch, double(look.minUp));
        EXPECT_LT(pitch, double(look.maxUp));
        const glm::quat want = glm::angleAxis(float(glm::radians(yawOut)), glm::vec3(0, 1, 0)) *
                               glm::angleAxis(float(glm::radians(-pitchOut)), glm::vec3(1, 0, 0));
        ExpectRotation(lookNode->mLocal.mRot, want, "the private look node");
        // The head under it keeps its own pose; in the world it is turned by the look.
        const glm::quat headWorld = spineRot * want * DemoHeroLooksToGlm(head->mLocal.mRot);
        ExpectRotation(head->GetGlobalTransform().mRot, headWorld, "the head in the world");
        ++checked;
    }
    EXPECT_EQ(checked, 1) << "greeting time 1.0 s was seen";
}

} // namespace
