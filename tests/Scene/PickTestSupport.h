// Test support for selection, triggers, cursors and rollover: the camera fixture (a game window of
// 800 x 600 whose client area the test sets) with the selectable, trigger, rollover and cursor
// module files written with the engine's defaults, a room whose camera "cam" stands at (0, 0, -5)
// looking along +Z, and agents placed by the test with module sets and keys of their own. A script
// state is made on request, with log(text) collecting calls into the global "calls". Every test
// ends with the cursors deleted.
//
// Expected pixels are computed here from the camera's definition, not by the camera: "Field of
// View" 60 is the horizontal angle of a 4:3 picture, so the vertical half angle v has
// tan v = tan 30 degrees * 3 / 4 and the focal length in pixels is (height / 2) / tan v; a point
// (X, Y, Z) in the camera's frame (+Z ahead, +X to the picture's left) lies at
// x = width / 2 - f X / Z, y = height / 2 - f Y / Z.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "Scene/Cursor.h"
#include "Scene/Rollover.h"
#include "Scene/Selectable.h"
#include "Scene/Trigger.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"
#include "tests/Scene/CameraTestSupport.h"
#include "tests/Script/ScriptRunSupport.h"

namespace pick_test {

class PickFixture : public camera_test::CameraFixture {
public:
    // One agent of the room: name, place, the module sets its scene properties inherit (by file
    // name) and keys of its own.
    struct Thing {
        const char *mName;
        Vector3 mPosition;
        std::vector<const char *> mModules = {"module_selectable.prop"};
        std::vector<Key> mKeys = {};
        Quaternion mRotation = Quaternion::Identity();
    };

protected:
    void SetUp() override {
        CameraFixture::SetUp();
        mSelectableModule = MakeProp("module_selectable.prop",
                                     {Value<Vector3>("Extents Min", Vector3(-0.5f, -0.5f, -0.5f)),
                                      Value<Vector3>("Extents Max", Vector3(0.5f, 0.5f, 0.5f)),
                                      Value<Color>("Selection Color", Color(1, 1, 0, 1)),
                                      Value<bool>("Game Selectable", true)},
                                     {}, 0x8000);
        mTriggerModule = MakeProp("module_trigger.prop",
                                  {Value<bool>("Game Selectable", false),
                                   Value<Color>("Selection Color", Color(1, 0.25f, 0.25f, 1)),
                                   Value<Vector3>("Extents Min", Vector3(-0.5f, 0.0f, -0.5f)),
                                   Value<Vector3>("Extents Max", Vector3(0.5f, 0.25f, 0.5f)),
                                   Value<String>("Trigger Entered Callback", String()),
                                   Value<String>("Trigger Exited Callback", String()),
                                   Value<String>("Trigger Target Name", String()),
                                   Value<bool>("Trigger Enabled", true)},
                                  {"module_selectable.prop"}, 0x8000);
        mRolloverModule = MakeProp("module_rollover.prop",
                                   {Value<Handle<PropertySet>>("Rollover Cursor Props", Handle<PropertySet>()),
                                    Value<String>("Rollover Text", String()),
                                    Value<Color>("Rollover Text Color", Color(0, 0, 0, 1)),
                                    Value<Color>("Rollover Text Background Color", Color(0, 0, 0, 1))},
                                   {}, 0x8000);
        mCursorModule = MakeProp("module_cursor.prop",
                                 {Value<float>("Cursor Size", 32.0f), Value<float>("Cursor Offset X", 0.0f),
                                  Value<float>("Cursor Offset Y", 0.0f), Value<Color>("Cursor Color", Color(1, 1, 1, 1))},
                                 {}, 0x8000);
        mLog.Clear();
    }
    void TearDown() override {
        Scene::ShutdownAll();
        if (mbScripts) {
            ScriptManager::Shutdown();
            mbScripts = false;
        }
        Cursor::DeleteAll();
        Cursor::SetMultipleEnabled(false);
        mSelectableModule.Clear();
        mTriggerModule.Clear();
        mRolloverModule.Clear();
        mCursorModule.Clear();
        CameraFixture::TearDown();
        EXPECT_TRUE(Selectable::GetList().IsEmpty()) << "every module went with its agent";
        EXPECT_TRUE(Trigger::GetList().IsEmpty());
    }

    Handle<PropertySet> ModuleNamed(const char *name) {
        return Handle<PropertySet>(mpCache->RetrieveObject(String(name), nullptr));
    }

    // Writes a scene of the camera "cam" at (0, 0, -5) and the things; `sceneKeys` go to the
    // scene's own agent.
    void WriteThings(const std::string &sceneName, const std::vector<Thing> &things,
                     const std::vector<Key> &sceneKeys = {}, const char *cameraName = "cam") {
        WriteScene(sceneName, [&](Scene &scene) {
            Scene::AgentInfo *own = scene.AddAgent(String(sceneName.c_str()), mSceneModule);
            for (const Key &key : sceneKeys)
                key.mSet(own->mAgentSceneProps, Symbol(key.mName));
            Scene::AgentInfo *camera = scene.AddAgent(String(cameraName), mCameraModule);
            camera->mAgentSceneProps.SetKeyValue<Vector3>(AgentKeys::StartPosition(), Vector3(0, 0, -5));
            camera->mAgentSceneProps.SetKeyValue<bool>(Symbol("Camera Push"), true);
            for (const Thing &thing : things) {
                Handle<PropertySet> first =
                    thing.mModules.empty() ? Handle<PropertySet>() : ModuleNamed(thing.mModules[0]);
                Scene::AgentInfo *entry = scene.AddAgent(String(thing.mName), first);
                for (size_t i = 1; i < thing.mModules.size(); ++i)
                    entry->mAgentSceneProps.AddParent(ModuleNamed(thing.mModules[i]), false);
                entry->mAgentSceneProps.SetKeyValue<Vector3>(AgentKeys::StartPosition(), thing.mPosition);
                entry->mAgentSceneProps.SetKeyValue<Quaternion>(AgentKeys::StartQuaternion(), thing.mRotation);
                for (const Key &key : thing.mKeys)
                    key.mSet(entry->mAgentSceneProps, Symbol(key.mName));
            }
        });
    }
    Scene *OpenThings(const std::vector<Thing> &things, const std::vector<Key> &sceneKeys = {}) {
        WriteThings("room.scene", things, sceneKeys);
        return Open("room.scene");
    }

    static Selectable *ModuleOf(const char *agent) {
        Agent *a = FindAgent(agent);
        return a != nullptr ? a->mpNode->GetObjData<Selectable>(Symbol(), false) : nullptr;
    }
    static Trigger *TriggerOf(const char *agent) {
        Agent *a = FindAgent(agent);
        return a != nullptr ? a->mpNode->GetObjData<Trigger>(Symbol(), false) : nullptr;
    }
    static std::string PickedName(int x, int y, bool onlyGameSelectable = true) {
        Selectable *module = Selectable::PickAgent(x, y, onlyGameSelectable);
        return module != nullptr && module->mpAgent ? module->mpAgent->mName.c_str() : "";
    }

    // The window pixel of a world point seen by the camera at (0, 0, -5) looking along +Z.
    void PixelOf(const Vector3 &world, int &x, int &y) const {
        const double pi = 3.14159265358979323846;
        const double tanV = std::tan(30.0 * pi / 180.0) * 0.75;
        const WindowRect rect = GameWindow::Get()->GetClientRect();
        const double w = rect.right - rect.left, h = rect.bottom - rect.top;
        const double f = (h / 2.0) / tanV;
        const double X = world.x, Y = world.y, Z = world.z + 5.0;
        x = static_cast<int>(std::lround(w / 2.0 - f * X / Z));
        y = static_cast<int>(std::lround(h / 2.0 - f * Y / Z));
    }

    // ---- Scripts --------------------------------------------------------------------------
    void StartScripts() {
        ScriptManager::SetThreadedScriptCalls(false);
        ScriptManager::Initialize();
        ASSERT_NE(ScriptManager::GetState(), nullptr);
        mbScripts = true;
        lua_State *L = ScriptManager::GetState();
        // Test functions: every scene closed, and one agent deleted by name.
        lua_register(L, "CloseAllScenes", [](lua_State *) -> int {
            Scene::ShutdownAll();
            return 0;
        });
        lua_register(L, "DeleteAgentNamed", [](lua_State *S) -> int {
            const char *name = lua_tostring(S, 1);
            Agent *agent = name != nullptr ? Agent::FindAgent(Symbol(name)) : nullptr;
            if (agent == nullptr)
                return 0;
            // At once, as a scene deletes its agents: the entry lets go first.
            if (agent->mpScene)
                if (Scene::AgentInfo *entry = agent->mpScene->FindAgentInfo(agent->mNameSymbol))
                    entry->mpAgent = nullptr;
            Agent::DeleteAgent(agent);
            return 0;
        });
        ASSERT_EQ(Run("calls = '' function log(text) calls = calls .. text .. ';' end"), "");
    }
    std::string Run(const std::string &code) { return script_test::RunChunk(ScriptManager::GetState(), code); }
    std::string Calls() { return script_test::GlobalText(ScriptManager::GetState(), "calls"); }
    void ClearCalls() { ASSERT_EQ(Run("calls = ''"), ""); }

    Handle<PropertySet> mSelectableModule, mTriggerModule, mRolloverModule, mCursorModule;
    bool mbScripts = false;
};

} // namespace pick_test
