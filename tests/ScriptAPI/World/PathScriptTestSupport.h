// Test support for the path and agent-placement script functions: a script state over a
// memory-folder yard with a hero (skeleton "root" / "spine", walk animator, path-to module,
// walking on a 12 x 1 strip written with the engine's walk-box writer), a crate with a path-to
// module, a plain agent and a parent with a child attached, frames of 100 ms on an injected clock
// in the engine's order (controllers, scripts, animation managers, movers, the Periodic walk,
// walk animators), and readers of script globals.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Animation/AnimationSubsystem.h"
#include "Animation/Chores/ChoreInst.h"
#include "Animation/Playback/AnimationManager.h"
#include "Animation/Playback/PlaybackController.h"
#include "Animation/Skeletons/Skeleton.h"
#include "Animation/Skeletons/SkeletonInstance.h"
#include "Core/Containers/Periodic.h"
#include "Core/Timer.h"
#include "Movement/MovementSubsystem.h"
#include "Movement/Mover.h"
#include "Movement/PathMover.h"
#include "Movement/PathTo.h"
#include "Movement/WalkAnimator.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Movement/WalkBoxTestSupport.h"
#include "tests/Script/ScriptRunSupport.h"

namespace path_script_test {

inline uint32_t &ClockMs() {
    static uint32_t ms = 0;
    return ms;
}
inline uint32_t ReadClock() { return ClockMs(); }

inline glm::quat Glm(const Quaternion &q) { return glm::quat(q.w, q.x, q.y, q.z); }
inline glm::vec3 Glm(const Vector3 &v) { return glm::vec3(v.x, v.y, v.z); }
inline ::testing::AssertionResult Near(const glm::vec3 &a, const glm::vec3 &b, float eps) {
    if (glm::any(glm::greaterThan(glm::abs(a - b), glm::vec3(eps))))
        return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") against (" << b.x
                                             << ", " << b.y << ", " << b.z << ")";
    return ::testing::AssertionSuccess();
}
inline ::testing::AssertionResult SameRotation(const glm::quat &a, const glm::quat &b, float eps) {
    const float sign = glm::dot(a, b) < 0.0f ? -1.0f : 1.0f;
    for (int i = 0; i < 4; ++i)
        if (std::fabs(a[i] * sign - b[i]) > eps)
            return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ", " << a.w
                                                 << ") against (" << b.x << ", " << b.y << ", " << b.z << ", " << b.w
                                                 << ")";
    return ::testing::AssertionSuccess();
}

// What a fixture with an agent that walks needs (on any scene fixture): frames of 100 ms on an
// injected clock in the engine's order (controllers, scripts, animation managers, movers, the
// Periodic walk, walk animators) and the walker's files: a 12 x 1 strip "strip.wbox" of side 1
// written with the engine's walk-box writer, the walk-animator and path-to modules,
// "module_skeleton.prop" and a skeleton of two joints ("root", and "spine" 1 above it).
template <class Base> class WalkingFixture : public Base {
protected:
    static bool NotSuspended() { return false; }

    // The clock at 1 s, read by the frame timer (the fixture's tear-down resets the timer).
    static void StartClock() {
        ClockMs() = 1000;
        FrameTimer::Get() = FrameTimer(&ReadClock, &NotSuspended);
        FrameTimer::Get().Start();
    }

    // One 100 ms frame in the engine's order.
    static float Step() {
        ClockMs() += 100;
        FrameTimer::Get().Update();
        const float dt = FrameTimer::Get().GetFrameTime();
        PlaybackController::UpdateAll(dt, dt);
        PropertySet::ProcessModifiedSets();
        ScriptManager::Update(dt);
        ChoreInst::UpdateAll();
        AnimationManager::UpdateAll(-2);
        Mover::UpdateAll(dt);
        Periodic::UpdateAll();
        WalkAnimator::UpdateAll(dt);
        return dt;
    }

    // Writes the walker's files and its set `propName`: the skeleton `skeletonName`, walking on the
    // strip, with the skeleton, walk-animator and path-to modules as parents.
    Handle<PropertySet> WriteWalker(const std::string &propName, const std::string &skeletonName) {
        WalkBoxes strip;
        walkbox_test::AddGrid(strip, 12, 1, 1.0f, 0.0f);
        WriteWalkerFile("strip.wbox", strip);
        for (auto [name, fill] : {std::pair{WalkAnimator::kModuleFileName, &WalkAnimator::FillModulePropertySet},
                                  std::pair{PathTo::kModuleFileName, &PathTo::FillModulePropertySet}}) {
            PropertySet module;
            fill(module);
            WriteWalkerFile(name, module);
        }
        this->MakeProp("module_skeleton.prop", {});
        Skeleton skeleton;
        skeleton.mEntries.Add(Skeleton::Entry{Symbol("root")});
        Skeleton::Entry spine{Symbol("spine")};
        spine.mParentIndex = 0;
        spine.mParentName = Symbol("root");
        spine.mLocalPos = Vector3(0, 1, 0);
        skeleton.mEntries.Add(spine);
        WriteWalkerFile(skeletonName, skeleton);
        return this->MakeProp(propName,
                              {Base::Value("Skeleton File", Handle<Skeleton>(String(skeletonName.c_str()))),
                               Base::Value("Walk Animator - Walk Boxes", Handle<WalkBoxes>(String("strip.wbox")))},
                              {"module_skeleton.prop", WalkAnimator::kModuleFileName, PathTo::kModuleFileName});
    }

private:
    template <class T> static void WriteWalkerFile(const std::string &name, T &object) {
        MetaStream stream;
        ASSERT_TRUE(stream.Open(String(("M:\\" + name).c_str()), MetaStream::eMetaStream_Write));
        stream.SetScrambled(false);
        ASSERT_EQ(PerformMetaSerialize(&object, &stream), eMetaOpSucceed);
        ASSERT_TRUE(stream.Close());
    }
};

class PathScriptFixture : public WalkingFixture<scene_test::SceneFixture> {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        InstallAnimationSubsystem();
        InstallMovementSubsystem();
        StartClock();
        PlaybackController::KillAll();
        WalkAnimator::ResetPriorities();
        ScriptManager::SetThreadedScriptCalls(true);
        ScriptManager::SetStringResultMode(false);
        for (const ScriptFunctionList *list : Lists())
            ScriptManager::AddFunctionList(list);
        ScriptManager::Initialize();
        ASSERT_NE(ScriptManager::GetState(), nullptr);

        Handle<PropertySet> hero = WriteWalker("hero.prop", "body.skl");
        Handle<PropertySet> crate = MakeProp("crate.prop", {Value("Walk Radius", 0.5f), Value("Use Direction", Vector3(1, 0, 0))},
                                             {PathTo::kModuleFileName});
        WriteScene("yard.scene", [&](Scene &scene) {
            scene.AddAgent(String("hero"), hero);
            scene.AddAgent(String("crate"), crate);
            scene.AddAgent(String("plain"), Handle<PropertySet>());
            scene.AddAgent(String("parent"), Handle<PropertySet>());
            scene.AddAgent(String("child"), Handle<PropertySet>());
        });
        mpYard = Open("yard.scene");
        ASSERT_NE(mpYard, nullptr);
        mpHero = FindAgent("hero");
        ASSERT_NE(mpHero, nullptr);
        mStrip = Handle<WalkBoxes>(mpCache->RetrieveObject(String("strip.wbox"), GetMetaClassDescription<WalkBoxes>()));
        ASSERT_NE(mStrip.GetObject(), nullptr);
        mLog.Clear();
    }
    void TearDown() override {
        mStrip.Clear();
        ScriptManager::Shutdown();
        Scene::ShutdownAll();
        PlaybackController::KillAll();
        WalkAnimator::ResetPriorities();
        SetAgentModuleAttach(AgentModule::ePathTo, nullptr);
        SetAgentModuleAttach(AgentModule::eWalkAnimator, nullptr);
        for (const ScriptFunctionList *list : Lists())
            ScriptManager::RemoveFunctionList(list);
        FrameTimer::Get() = FrameTimer();
        SceneFixture::TearDown();
    }
    static const std::array<const ScriptFunctionList *, 4> &Lists() {
        static const std::array<const ScriptFunctionList *, 4> sLists = {
            &GetPathScriptFunctions(), &GetAgentTransformScriptFunctions(), &GetWalkBoxScriptFunctions(),
            &GetControllerScriptFunctions()};
        return sLists;
    }

    template <class T> void WriteObject(const std::string &name, T &object) {
        MetaStream stream;
        ASSERT_TRUE(stream.Open(String(("M:\\" + name).c_str()), MetaStream::eMetaStream_Write));
        stream.SetScrambled(false);
        ASSERT_EQ(PerformMetaSerialize(&object, &stream), eMetaOpSucceed);
        ASSERT_TRUE(stream.Close());
    }

    static void Place(Agent *agent, const Vector3 &position, const glm::quat &rotation = glm::quat(1, 0, 0, 0)) {
        agent->mpNode->mLocal.mTrans = position;
        agent->mpNode->mLocal.mRot = Quaternion(rotation.x, rotation.y, rotation.z, rotation.w);
        agent->mpNode->InvalidateGlobalTransform();
    }

    std::string Run(const std::string &code) { return script_test::RunChunk(ScriptManager::GetState(), code); }
    std::string Global(const char *name) { return script_test::GlobalText(ScriptManager::GetState(), name); }
    float Number(const char *name) {
        lua_State *L = ScriptManager::GetState();
        lua_getglobal(L, name);
        const float n = static_cast<float>(lua_tonumber(L, -1));
        lua_pop(L, 1);
        return n;
    }
    // A pushed Vector3 (or quaternion) held in a global, as numbers.
    glm::vec3 Vec(const std::string &expression) {
        const auto v = script_test::VectorFields(ScriptManager::GetState(), expression);
        return glm::vec3(v[0], v[1], v[2]);
    }
    glm::quat Quat(const std::string &expression) {
        EXPECT_EQ(Run("local q = " + expression + "\nqx, qy, qz, qw = q.x, q.y, q.z, q.w"), "") << expression;
        return glm::quat(Number("qw"), Number("qx"), Number("qy"), Number("qz"));
    }
    int ScriptErrors(const std::string &text) {
        int n = 0;
        for (const auto &line : mLog.Get())
            if (line.channel == "ScriptError" && line.text == text)
                ++n;
        return n;
    }
    PathMover *HeroMover() { return mpHero->mpNode->GetObjData<PathMover>(Symbol(), false); }

    Scene *mpYard = nullptr;
    Agent *mpHero = nullptr;
    Handle<WalkBoxes> mStrip;
};

} // namespace path_script_test
