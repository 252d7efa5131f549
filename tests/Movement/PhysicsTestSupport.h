// Test support for the script-driven physics moves: a memory-folder scene "court" of three plain
// agents ("crate", "ball", "box") beside its own agent, a script state holding the physics
// functions the test adds, with OnDone(name) appending the name to the global "calls", frames of 125 ms on an
// injected clock in the engine's order (movers, then the Periodic walk), and the trajectories
// tools/generators/physics_moves.py worked out independently from the moves' rules.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Core/Containers/Periodic.h"
#include "Core/Timer.h"
#include "Movement/Mover.h"
#include "Movement/MovementSubsystem.h"
#include "Movement/Physics.h"
#include "Script/ScriptManager.h"
#include "tests/Scene/SceneTestSupport.h"
#include "tests/Script/ScriptRunSupport.h"

namespace physics_test {

constexpr uint32_t kPhysicsFrameMs = 125;
constexpr float kPhysicsFrame = 0.125f;

inline uint32_t &ClockMs() {
    static uint32_t ms = 0;
    return ms;
}
inline uint32_t ReadClock() { return ClockMs(); }

// One generated case: the position after each update (and whether the move is done then), the
// restitution in force, and the move's contact times.
struct GeneratedFrame {
    Vector3 position;
    bool done = false;
    float restitution = 0.0f;
};
struct GeneratedCase {
    std::vector<GeneratedFrame> frames; // frames[k - 1] after the k-th update
    std::vector<double> contacts;
};

#ifdef PHYSICS_CASES_DIR
inline std::map<std::string, GeneratedCase> ReadGeneratedCases() {
    std::map<std::string, GeneratedCase> cases;
    std::ifstream in(std::string(PHYSICS_CASES_DIR) + "/physics_cases.txt");
    std::string line;
    GeneratedCase *current = nullptr;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "case") {
            std::string name;
            words >> name;
            current = &cases[name];
        } else if (word == "frame" && current != nullptr) {
            int k = 0, done = 0;
            GeneratedFrame f;
            words >> k >> f.position.x >> f.position.y >> f.position.z >> done >> f.restitution;
            f.done = done != 0;
            current->frames.push_back(f);
        } else if (word == "contact" && current != nullptr) {
            double t = 0.0;
            words >> t;
            current->contacts.push_back(t);
        }
    }
    EXPECT_FALSE(cases.empty()) << "the generator wrote physics_cases.txt";
    return cases;
}
#endif

class PhysicsFixture : public scene_test::SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        InstallMovementSubsystem();
        ClockMs() = 1000;
        FrameTimer::Get() = FrameTimer(&ReadClock, &NotSuspended);
        FrameTimer::Get().Start();
        ScriptManager::SetThreadedScriptCalls(false);
        AddFunctionLists();
        ScriptManager::Initialize();
        ASSERT_NE(ScriptManager::GetState(), nullptr);
        ASSERT_EQ(Run("calls = '' function OnDone(name) calls = calls .. name .. ';' end"), "");
        lua_register(ScriptManager::GetState(), "DeleteAgentNamed", [](lua_State *S) -> int {
            const char *name = lua_tostring(S, 1);
            Agent *agent = name != nullptr ? Agent::FindAgent(Symbol(name)) : nullptr;
            if (agent == nullptr)
                return 0;
            // As a scene deletes its agents: the entry lets go first.
            if (agent->mpScene)
                if (Scene::AgentInfo *entry = agent->mpScene->FindAgentInfo(agent->mNameSymbol))
                    entry->mpAgent = nullptr;
            Agent::DeleteAgent(agent);
            return 0;
        });
        mSceneModule = MakeProp("module_scene.prop", {});
        WriteScene("court.scene", [this](Scene &scene) {
            scene.AddAgent(String("court.scene"), mSceneModule);
            for (const char *name : {"crate", "ball", "box"})
                scene.AddAgent(String(name), Handle<PropertySet>());
        });
        mpCourt = Open("court.scene");
        ASSERT_NE(mpCourt, nullptr);
        mpCrate = FindAgent("crate");
        mpBall = FindAgent("ball");
        mpBox = FindAgent("box");
        ASSERT_NE(mpCrate, nullptr);
        ASSERT_NE(mpBall, nullptr);
        ASSERT_NE(mpBox, nullptr);
        for (Agent *agent : {mpCrate, mpBall, mpBox})
            Place(agent, Vector3(0, 0, 0));
        mLog.Clear();
    }
    void TearDown() override {
        mpCrate = mpBall = mpBox = nullptr;
        mpCourt = nullptr;
        Scene::ShutdownAll();
        EXPECT_EQ(Physics::Manager::GetMovingAgents().GetSize(), 0) << "closing the scenes ends every move";
        Physics::Manager::ClearDoneMovingCallbacks();
        ScriptManager::Shutdown();
        RemoveFunctionLists();
        mSceneModule.Clear();
        FrameTimer::Get() = FrameTimer();
        SceneFixture::TearDown();
    }
    static bool NotSuspended() { return false; }
    // The script function lists the state is built with (the script-function tests add theirs).
    virtual void AddFunctionLists() {}
    virtual void RemoveFunctionLists() {}

    std::string Run(const std::string &code) { return script_test::RunChunk(ScriptManager::GetState(), code); }
    std::string Calls() { return script_test::GlobalText(ScriptManager::GetState(), "calls"); }
    void ClearCalls() { ASSERT_EQ(Run("calls = ''"), ""); }
    void ListenWith(const char *function = "OnDone") { Physics::Manager::AddDoneMovingCallback(String(function)); }

    // One 125 ms frame in the engine's order: the movers, then the Periodic walk (the move
    // states, newest first, then the manager).
    static void Frame() {
        ClockMs() += kPhysicsFrameMs;
        FrameTimer::Get().Update();
        Mover::UpdateAll(FrameTimer::Get().GetFrameTime());
        Periodic::UpdateAll();
    }

    static void Place(Agent *agent, const Vector3 &position) {
        agent->mpNode->mLocal.mTrans = position;
        agent->mpNode->InvalidateGlobalTransform();
    }
    static const Vector3 &Local(Agent *agent) { return agent->mpNode->mLocal.mTrans; }
    static Physics::State *StateOf(Agent *agent) { return Physics::Manager::GetState(agent); }
    static bool Listed(Agent *agent) {
        const auto &list = Physics::Manager::GetMovingAgents();
        for (int32_t i = 0; i < list.GetSize(); ++i)
            if (list[i].get() == agent)
                return true;
        return false;
    }
    static int StatesOn(Agent *agent) {
        int n = 0;
        for (const ObjOwner::ObjData *r = agent->mpNode->GetFirstObjData(); r != nullptr;
             r = ObjOwner::GetNextObjData(r))
            if (r->mpType == GetMetaClassDescription<Physics::State>())
                ++n;
        return n;
    }

    Handle<PropertySet> mSceneModule;
    Scene *mpCourt = nullptr;
    Agent *mpCrate = nullptr;
    Agent *mpBall = nullptr;
    Agent *mpBox = nullptr;
};

inline void ExpectNear(const Vector3 &got, const Vector3 &want, float tolerance, const std::string &what) {
    EXPECT_NEAR(got.x, want.x, tolerance) << what;
    EXPECT_NEAR(got.y, want.y, tolerance) << what;
    EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

} // namespace physics_test
