// Test support for cameras and the scene's keys: the scene fixture with a game window whose client
// area the test sets, the camera and scene module files written with the engine's defaults, a
// scene "room.scene" with its own agent and camera agents placed by the test, and the camera of an
// agent. Every test ends with the fixed cameras deleted, the device's forced aspect off and the
// engine-wide scene audio and screen-effect values back at their start.
#pragma once

#include <memory>
#include <vector>

#include "GameApp/Window/GameWindow.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Device/RenderGlobalParams.h"
#include "Scene/Camera.h"
#include "Scene/SceneAudio.h"
#include "tests/Scene/SceneTestSupport.h"

namespace camera_test {

// A game window without a real window: the test sets its client area.
class TestWindow : public GameWindow {
public:
    TestWindow(int32_t width, int32_t height) : GameWindow(this) { SetClientSize(width, height); }
    int GetCursorCount() override { return 1; }
    void GetCursorPos(int, int &, int &) override {}
    void SetClientSize(int32_t width, int32_t height) { mClientRect = WindowRect{0, 0, width, height}; }
};

class CameraFixture : public scene_test::SceneFixture {
public:
    // One camera agent of the room: name, place, rotation and keys of its own (on its entry).
    struct CameraAgent {
        const char *mName;
        Vector3 mPosition;
        Quaternion mRotation = Quaternion::Identity();
        std::vector<Key> mKeys = {};
    };

protected:
    void SetUp() override {
        SceneFixture::SetUp();
        mpWindow = std::make_unique<TestWindow>(800, 600);
        mCameraModule = MakeProp("module_camera.prop", CameraDefaults());
        mSceneModule = MakeProp("module_scene.prop", {});
        mLog.Clear();
    }
    void TearDown() override {
        Scene::ShutdownAll();
        Camera::DeleteFixedCameras();
        mpWindow.reset();
        RenderDevice::GetState().mbForceAspectRatio = false;
        SceneAudio::Reset();
        RenderGlobalParams::ResetScreenEffects();
        mCameraModule.Clear();
        mSceneModule.Clear();
        SceneFixture::TearDown();
    }

    // The camera module's keys at the engine's default values.
    static std::initializer_list<Key> CameraDefaults() {
        static const std::initializer_list<Key> kDefaults = {
            Value<float>("Field of View", 60.0f),
            Value<float>("Clip Plane - Near", 0.01f),
            Value<float>("Clip Plane - Far", 200.0f),
            Value<bool>("Camera Push", false),
            Value<bool>("Cull Objects", true),
            Value<bool>("Depth Of Field Enabled", false),
            Value<float>("Depth Of Field - Near", 2.0f),
            Value<float>("Depth Of Field - Far", 4.0f),
            Value<float>("Depth Of Field Fall Off - Near", 1.0f),
            Value<float>("Depth Of Field Fall Off - Far", 4.0f),
            Value<bool>("Exclude from Auto Director", false),
            Value<bool>("FX Color Enabled", false),
            Value<Color>("FX Color Tint", Color(1, 0, 0, 1)),
            Value<float>("FX Color Opacity", 0.5f),
            Value<bool>("FX Levels Enabled", false),
            Value<float>("FX Levels Black Point", 0.0f),
            Value<float>("FX Levels White Point", 1.0f),
            Value<float>("FX Levels Intensity", 1.0f),
            Value<float>("FX Levels Saturation R", 1.0f),
            Value<float>("FX Levels Saturation G", 1.0f),
            Value<float>("FX Levels Saturation B", 1.0f),
            Value<float>("FX Levels Saturation RGB", 1.0f),
        };
        return kDefaults;
    }

    // Writes "room.scene": its own agent (scene module) with `sceneKeys`, the camera agents in
    // order, then plain agents; `fill` may add more.
    void WriteRoom(const std::vector<CameraAgent> &cameras, const std::vector<Key> &sceneKeys = {},
                   const std::vector<const char *> &plain = {},
                   const std::function<void(Scene &)> &fill = nullptr) {
        WriteScene("room.scene", [&](Scene &scene) {
            Scene::AgentInfo *own = scene.AddAgent(String("room.scene"), mSceneModule);
            for (const Key &key : sceneKeys)
                key.mSet(own->mAgentSceneProps, Symbol(key.mName));
            for (const CameraAgent &camera : cameras) {
                Scene::AgentInfo *entry = scene.AddAgent(String(camera.mName), mCameraModule);
                entry->mAgentSceneProps.SetKeyValue<Vector3>(AgentKeys::StartPosition(), camera.mPosition);
                entry->mAgentSceneProps.SetKeyValue<Quaternion>(AgentKeys::StartQuaternion(), camera.mRotation);
                for (const Key &key : camera.mKeys)
                    key.mSet(entry->mAgentSceneProps, Symbol(key.mName));
            }
            for (const char *name : plain)
                scene.AddAgent(String(name), Handle<PropertySet>());
            if (fill)
                fill(scene);
        });
    }
    Scene *OpenRoom(const std::vector<CameraAgent> &cameras, const std::vector<Key> &sceneKeys = {},
                    const std::vector<const char *> &plain = {}) {
        WriteRoom(cameras, sceneKeys, plain);
        return Open("room.scene");
    }

    // The camera module of an agent, or null.
    static Camera *CameraOf(const char *agent) {
        Agent *a = FindAgent(agent);
        return a != nullptr ? a->mpNode->GetObjData<Camera>(Symbol(), false) : nullptr;
    }
    // Sets a key on an agent's runtime set and dispatches the change.
    template <class T> static void SetKey(const char *agent, const char *key, const T &value) {
        Agent *a = FindAgent(agent);
        ASSERT_NE(a, nullptr) << agent;
        a->GetProperties()->SetKeyValue<T>(Symbol(key), value);
        PropertySet::ProcessModifiedSets();
    }

    std::unique_ptr<TestWindow> mpWindow;
    Handle<PropertySet> mCameraModule;
    Handle<PropertySet> mSceneModule;
};

} // namespace camera_test
