// Test support for navigation cameras: the camera fixture with "module_nav_cam.prop" written at
// the module's defaults, a class set inheriting both camera modules, a room with a navigation
// camera agent "cam" (pushed, so it is the active camera), a target "visitor" and the conversation
// reference "cam_nav", a frame timer on a clock the test moves, one frame's camera steps in the
// engine's order, and camera tracks: animations made in memory and put in the object cache, whose
// transform value the test computes from time (counting its samples and their times).
#pragma once

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "Animation/Playback/AnimationManager.h"
#include "Animation/Values/AnimatedValueInterface.h"
#include "Core/Timer.h"
#include "Movement/Mover.h"
#include "Scene/NavCam.h"
#include "tests/Scene/CameraGlm.h"
#include "tests/Scene/CameraTestSupport.h"

namespace navcam_test {

using camera_test::CameraFixture;

// A transform track whose value at a time comes from a function; counts its samples.
class FunctionTrack : public AnimatedValueInterface<Transform> {
public:
    explicit FunctionTrack(std::function<Transform(float)> at) : mAt(std::move(at)) { mName = Symbol("absoluteNode"); }
    void ComputeValue(void *pComputedValue, float time, float) override {
        ++mSamples;
        mMinTime = std::min(mMinTime, time);
        mMaxTime = std::max(mMaxTime, time);
        WriteComputedValue(*static_cast<ComputedValue<Transform> *>(pComputedValue), mAt(time), IsAdditive());
    }
    void ResetCounts() {
        mSamples = 0;
        mMinTime = 1e30f;
        mMaxTime = -1e30f;
    }
    std::function<Transform(float)> mAt;
    int mSamples = 0;
    float mMinTime = 1e30f;
    float mMaxTime = -1e30f;
};

inline Transform At(const Vector3 &position, const Quaternion &rotation = Quaternion::Identity()) {
    Transform t;
    t.mRot = rotation;
    t.mTrans = position;
    return t;
}

class NavCamFixture : public CameraFixture {
protected:
    void SetUp() override {
        CameraFixture::SetUp();
        mNavModule = MakeProp("module_nav_cam.prop", NavDefaults(), {}, 0x8000);
        mNavClass = MakeProp("nav_camera.prop", {}, {"module_camera.prop", "module_nav_cam.prop"});
        sNow = 1000;
        FrameTimer::Get() = FrameTimer(&Clock, &NotSuspended);
        FrameTimer::Get().Start();
        SetFrameTime(0.02f);
        mLog.Clear();
    }
    void TearDown() override {
        Scene::ShutdownAll();
        PlaybackController::UpdateAllNoTime();
        FrameTimer::Get() = FrameTimer();
        mNavModule.Clear();
        mNavClass.Clear();
        CameraFixture::TearDown();
    }

    // The navigation-camera module's keys at their module defaults.
    static std::initializer_list<Key> NavDefaults() {
        static const std::initializer_list<Key> kDefaults = {
            Value<NavCam::EnumMode>("NavCam - Mode", NavCam::EnumMode(NavCam::EnumMode::eLookAt)),
            Value<Vector3>("NavCam - Home Position", Vector3(0, 0, 0)),
            Value<float>("NavCam - Trigger Horizontal Percentage", 0.4f),
            Value<float>("NavCam - Trigger Vertical Percentage", 0.4f),
            Value<String>("NavCam - Target Agent", String()),
            Value<String>("NavCam - Target Agent Node", String("LookHere")),
            Value<Vector3>("NavCam - Target Offset", Vector3(0, 0, 0.5f)),
            Value<AnimOrChore>("NavCam - Animation", AnimOrChore()),
            Value<float>("NavCam - Animation Time", 0.0f),
            Value<float>("NavCam - Dampen", 5.0f),
            Value<DCArray<String>>("NavCam - Interesting Agents", DCArray<String>()),
            Value<bool>("NavCam - Reset on Activate", true),
            Value<bool>("NavCam - Orbit Relative", false),
            Value<String>("NavCam - Dynamic Conversation Reference Agent", String("cam_nav")),
            Value<float>("NavCam - Dynamic Conversation Distance", 2.0f),
            Value<bool>("NavCam - Always Active", false),
            Value<Polar>("NavCam - Orbit Offset", Polar{1, 0, 0}),
            Value<Polar>("NavCam - Orbit Min", Polar{0.0001f, -99999, -99999}),
            Value<Polar>("NavCam - Orbit Max", Polar{9999, 99999, 99999}),
        };
        return kDefaults;
    }

    struct Placed {
        const char *mName;
        Vector3 mPosition;
    };
    // Writes and opens "room.scene": the scene agent, the navigation camera "cam" at `camera`
    // (pushed, with `keys` on its entry), then plain agents at their places.
    Scene *OpenNavRoom(const Vector3 &camera, const std::vector<Key> &keys,
                       const std::vector<Placed> &plain = {{"visitor", Vector3(0, 0, 9.5f)}, {"cam_nav", Vector3(10, 0, 0)}},
                       Handle<PropertySet> cameraClass = Handle<PropertySet>()) {
        if (cameraClass.IsNull())
            cameraClass = mNavClass;
        WriteScene("room.scene", [&](Scene &scene) {
            scene.AddAgent(String("room.scene"), mSceneModule);
            Scene::AgentInfo *entry = scene.AddAgent(String("cam"), cameraClass);
            entry->mAgentSceneProps.SetKeyValue<Vector3>(AgentKeys::StartPosition(), camera);
            entry->mAgentSceneProps.SetKeyValue<bool>(Symbol("Camera Push"), true);
            for (const Key &key : keys)
                key.mSet(entry->mAgentSceneProps, Symbol(key.mName));
            for (const Placed &p : plain) {
                Scene::AgentInfo *other = scene.AddAgent(String(p.mName), Handle<PropertySet>());
                other->mAgentSceneProps.SetKeyValue<Vector3>(AgentKeys::StartPosition(), p.mPosition);
            }
        });
        Scene *scene = Open("room.scene");
        PropertySet::ProcessModifiedSets();
        return scene;
    }

    static NavCam *NavCamOf(const char *agent) {
        Agent *a = FindAgent(agent);
        return a != nullptr ? a->mpNode->GetObjData<NavCam>(Symbol(), false) : nullptr;
    }
    static Node *NodeOf(const char *agent) {
        Agent *a = FindAgent(agent);
        return a != nullptr ? a->mpNode.get() : nullptr;
    }
    static void MoveTo(const char *agent, const Vector3 &position) {
        Node *node = NodeOf(agent);
        ASSERT_NE(node, nullptr);
        node->mLocal.mTrans = position;
        node->InvalidateGlobalTransform();
    }

    // The frame timer's next frames last `seconds` (a whole number of milliseconds).
    static void SetFrameTime(float seconds) {
        sStep = static_cast<uint32_t>(std::lround(seconds * 1000.0f));
        sNow += sStep;
        FrameTimer::Get().Update();
    }
    // One frame's steps that move cameras, in the engine's order: the clock, the controllers,
    // the animation managers, the navigation cameras, the movers, and the key callbacks.
    static void Frame() {
        sNow += sStep;
        FrameTimer::Get().Update();
        const float dt = FrameTimer::Get().GetFrameTime();
        PlaybackController::UpdateAll(dt, dt);
        AnimationManager::UpdateAll(int(AnimationManager::kFrameMask)); // the frame passes -2
        PropertySet::ProcessModifiedSets();
        NavCam::UpdateAll();
        Mover::UpdateAll(dt);
        PropertySet::ProcessModifiedSets();
    }

    // The position on screen at which the camera at the origin looking along +Z (800 × 600, a
    // field of view of 60 degrees) shows the world point; computed here from the mapping's
    // definition: F = (height / 2) / tan(vertical / 2), the vertical angle being the field of
    // view over 4/3 (45 degrees), and camera-space +X is the picture's left.
    static double FocalLength() { return 300.0 / std::tan(camera_test::kPiDouble / 8.0); }
    // The world x at depth z that the camera at the origin shows at screen x `sx`.
    static float WorldXForScreenX(double sx, double z) { return static_cast<float>(-(sx - 0.5) * 800.0 * z / FocalLength()); }

    // An animation of `length` seconds with the given values, held by the object cache as `name`.
    // The test owns the values (Own), so the animation lists them as not its own.
    AnimOrChore AddTrack(const char *name, float length, std::vector<AnimationValueInterfaceBase *> values) {
        auto *animation = new Animation();
        animation->mName = Symbol(name);
        animation->mLength = length;
        for (AnimationValueInterfaceBase *value : values) {
            value->mFlags |= Animation::kFlagNotOwned;
            animation->mValues.Emplace(value);
        }
        AnimOrChore track;
        track.mhAnim = Handle<Animation>(mpCache->AddCachedObject(String(name), animation, GetMetaClassDescription<Animation>()));
        return track;
    }

    // The test's values live to the end of the test, past every animation that holds them.
    template <class V> V *Own(V *value) {
        mOwnedValues.emplace_back(value);
        return value;
    }

    static uint32_t Clock() { return sNow; }
    static bool NotSuspended() { return false; }

    static inline uint32_t sNow = 0;
    static inline uint32_t sStep = 20;
    Handle<PropertySet> mNavModule;
    Handle<PropertySet> mNavClass;
    std::vector<std::unique_ptr<AnimationValueInterfaceBase>> mOwnedValues;
};

} // namespace navcam_test
