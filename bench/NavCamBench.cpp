// Navigation-camera speed, each beside its anchor in the same run:
//  - the track search of a camera on a 60-second track (the best time to see a target: a scan at
//    0.1 s and three refinements); anchor: the same search hand-written in GLM over the same
//    times on plain arrays of the same transforms (goal: at most 1.5 times its time);
//  - one frame's pass over 100 resting navigation cameras (each "Always Active", its target in
//    the middle of the active camera's picture, so each leaves its update after projecting the
//    target); anchor: one Camera::WorldToScreenPos per camera (goal: at most 2 times).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Animation/Values/AnimatedValueInterface.h"
#include "Core/Console.h"
#include "Core/Reflection/MetaStream.h"
#include "GameApp/Window/GameWindow.h"
#include "Movement/Mover.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"
#include "Scene/AgentKeys.h"
#include "Scene/Camera.h"
#include "Scene/NavCam.h"
#include "Scene/Scene.h"
#include "Scene/SceneSubsystem.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "Types/TypeRegistration.h"
#include "bench/BenchAnchor.h"
#include "bench/HeldWorld.h"

namespace {

constexpr int kCameras = 100;
constexpr float kTrackLength = 60.0f;
constexpr int kSamplesPerSecond = 1000;
constexpr float kBestTime = 30.00037f;
const Vector3 kTarget(0, 0, 5);

// A game window without a real window, 800 × 600.
class BenchWindow : public GameWindow {
public:
    BenchWindow() : GameWindow(this) { mClientRect = WindowRect{0, 0, 800, 600}; }
    int GetCursorCount() override { return 1; }
    void GetCursorPos(int, int &, int &) override {}
};

// The camera path: one transform per millisecond, sliding along x past the target.
Transform PathAt(int index) {
    const float t = static_cast<float>(index) / kSamplesPerSecond;
    Transform x;
    x.mRot = Quaternion::Identity();
    x.mTrans = Vector3((t - kBestTime) * 0.1f, 0, 0);
    return x;
}
int IndexOf(float time) {
    const int last = static_cast<int>(kTrackLength) * kSamplesPerSecond;
    return std::clamp(static_cast<int>(time * kSamplesPerSecond + 0.5f), 0, last);
}

// The engine's side: the path as an animated value reading its array.
class ArrayTrack : public AnimatedValueInterface<Transform> {
public:
    ArrayTrack() {
        mName = Symbol("absoluteNode");
        for (int i = 0; i <= static_cast<int>(kTrackLength) * kSamplesPerSecond; ++i)
            mSamples.push_back(PathAt(i));
    }
    void ComputeValue(void *pComputedValue, float time, float) override {
        WriteComputedValue(*static_cast<ComputedValue<Transform> *>(pComputedValue), mSamples[IndexOf(time)], false);
    }
    std::vector<Transform> mSamples;
};

template <class T> void WriteFile(metastream_test::MemoryFileSystem &, T &object, const std::string &name) {
    MetaStream stream;
    stream.Open(String(("M:\\" + name).c_str()), MetaStream::eMetaStream_Write);
    PerformMetaSerialize(&object, &stream);
    stream.Close();
}

// A memory folder as game data, the two camera modules, and a room of 100 navigation cameras at
// the origin looking along +Z at "visitor" (aim point (0, 0, 10)); "cam0" is pushed (active).
struct NavWorld {
    bench_world::WorldGate gate; // first: the held world goes before this world's files and cache
    metastream_test::MemoryFileSystem fs;
    ObjCacheMgr cache;
    std::unique_ptr<BenchWindow> window = std::make_unique<BenchWindow>();
    Handle<Scene> scene;
    ArrayTrack track;
    Animation *animation = nullptr;

    NavWorld() {
        ConsoleOut().SetThreshold(-1);
        InitializeAllMetaClassDescriptions();
        InstallSceneSubsystem();
        {
            PropertySet camera;
            camera.mPropertyFlags.mFlags = 0x8000;
            camera.SetKeyValue<float>(Symbol("Field of View"), 60.0f);
            camera.SetKeyValue<float>(Symbol("Clip Plane - Near"), 0.01f);
            camera.SetKeyValue<float>(Symbol("Clip Plane - Far"), 200.0f);
            camera.SetKeyValue<bool>(Symbol("Camera Push"), false);
            WriteFile(fs, camera, "module_camera.prop");
            PropertySet nav;
            nav.mPropertyFlags.mFlags = 0x8000;
            nav.SetKeyValue<NavCam::EnumMode>(Symbol("NavCam - Mode"), NavCam::EnumMode(NavCam::EnumMode::eLookAt));
            nav.SetKeyValue<float>(Symbol("NavCam - Trigger Horizontal Percentage"), 0.4f);
            nav.SetKeyValue<float>(Symbol("NavCam - Trigger Vertical Percentage"), 0.4f);
            nav.SetKeyValue<String>(Symbol("NavCam - Target Agent"), String());
            nav.SetKeyValue<Vector3>(Symbol("NavCam - Target Offset"), Vector3(0, 0, 0.5f));
            nav.SetKeyValue<bool>(Symbol("NavCam - Always Active"), false);
            WriteFile(fs, nav, "module_nav_cam.prop");
        }
        InitModulePropertySets();
        {
            PropertySet both;
            both.AddParent(Handle<PropertySet>(cache.RetrieveObject("module_camera.prop", nullptr)), false);
            both.AddParent(Handle<PropertySet>(cache.RetrieveObject("module_nav_cam.prop", nullptr)), false);
            WriteFile(fs, both, "nav_camera.prop");
            Handle<PropertySet> navClass(cache.RetrieveObject("nav_camera.prop", nullptr));
            Scene made;
            made.mName = "navbench.scene";
            for (int i = 0; i < kCameras; ++i) {
                Scene::AgentInfo *entry = made.AddAgent(String(("cam" + std::to_string(i)).c_str()), navClass);
                entry->mAgentSceneProps.SetKeyValue<Vector3>(AgentKeys::StartPosition(), Vector3(0, 0, 0));
                entry->mAgentSceneProps.SetKeyValue<String>(Symbol("NavCam - Target Agent"), String("visitor"));
                entry->mAgentSceneProps.SetKeyValue<bool>(Symbol("NavCam - Always Active"), true);
                if (i == 0)
                    entry->mAgentSceneProps.SetKeyValue<bool>(Symbol("Camera Push"), true);
            }
            Scene::AgentInfo *visitor = made.AddAgent(String("visitor"), Handle<PropertySet>());
            visitor->mAgentSceneProps.SetKeyValue<Vector3>(AgentKeys::StartPosition(), Vector3(0, 0, 9.5f));
            WriteFile(fs, made, "navbench.scene");
        }
        scene = Handle<Scene>(cache.RetrieveObject("navbench.scene", GetMetaClassDescription<Scene>()));
        scene->Initialize();
        Agent::SetupPendingAgents();
        PropertySet::ProcessModifiedSets();
        // The first pass snaps every camera; from then on they rest.
        NavCam::UpdateAll();
        Mover::UpdateAll(0.0f);

        animation = new Animation();
        animation->mName = Symbol("path.anm");
        animation->mLength = kTrackLength;
        track.mFlags |= Animation::kFlagNotOwned; // a member of the world, not the animation's
        animation->mValues.Emplace(&track);
        AnimOrChore value;
        value.mhAnim = Handle<Animation>(cache.AddCachedObject("path.anm", animation, GetMetaClassDescription<Animation>()));
        NavCamOf("cam0")->SetAnimation(value);
    }
    ~NavWorld() {
        Scene::ShutdownAll();
        scene.Clear();
        animation->mValues.Clear();
        PlaybackController::UpdateAllNoTime();
        ReleaseModulePropertySets();
        cache.ReleaseAllNonPurgeable();
        cache.FlushAll();
        HandleObjectInfo::FreeUnusedRecords();
    }
    static NavCam *NavCamOf(const char *name) {
        Agent *agent = Agent::FindAgent(Symbol(name));
        return agent != nullptr ? agent->mpNode->GetObjData<NavCam>(Symbol(), false) : nullptr;
    }
};

NavWorld &World() {
    return bench_world::HeldWorld<NavWorld>();
}

void BM_NavCamTrackSearch(benchmark::State &state) {
    World();
    NavCam *nav = NavWorld::NavCamOf("cam0");
    if (nav == nullptr || nav->mpAnimTransformValue == nullptr) {
        state.SkipWithError("no navigation camera with its track");
        return;
    }
    float found = 0.0f;
    for (auto _ : state) {
        found = nav->FindAnimationTimeForPosition(kTarget);
        benchmark::DoNotOptimize(&found);
    }
    if (std::fabs(found - kBestTime) > 0.001f)
        state.SkipWithError(("the search missed the best time: " + std::to_string(found)).c_str());
    SetAnchor(state, "BM_TrackSearchGlmLoop");
}
BENCHMARK(BM_NavCamTrackSearch);

// The anchor: the same search over the same times, hand-written on GLM arrays, with the same
// view volume (60 degrees across, 45 up and down, clips 0.01 and 200).
void BM_TrackSearchGlmLoop(benchmark::State &state) {
    std::vector<glm::quat> rotations;
    std::vector<glm::vec3> positions;
    for (int i = 0; i <= static_cast<int>(kTrackLength) * kSamplesPerSecond; ++i) {
        const Transform x = PathAt(i);
        rotations.emplace_back(x.mRot.w, x.mRot.x, x.mRot.y, x.mRot.z);
        positions.emplace_back(x.mTrans.x, x.mTrans.y, x.mTrans.z);
    }
    const glm::vec3 p(kTarget.x, kTarget.y, kTarget.z);
    const float across = std::tan(glm::radians(30.0f)), upDown = std::tan(glm::radians(22.5f));
    float found = 0.0f;
    for (auto _ : state) {
        const float none = 9999999.0f;
        float t = 0.0f, end = kTrackLength, step = 0.1f;
        float bestD = none, bestVisibleD = none, bestT = none, bestVisibleT = none;
        for (;;) {
            while (t < end) {
                const int i = IndexOf(t);
                const glm::vec3 v = glm::conjugate(rotations[i]) * (p - positions[i]);
                const float penalty = v.z > 0.0f ? 0.0f : -1000000.0f;
                const float d = std::sqrt(v.x * v.x + v.y * v.y + penalty * penalty);
                if (d < bestD) {
                    bestD = d;
                    bestT = t;
                }
                if (d < bestVisibleD && v.z > 0.01f && v.z < 200.0f && std::fabs(v.x) < across * v.z &&
                    std::fabs(v.y) < upDown * v.z) {
                    bestVisibleD = d;
                    bestVisibleT = t;
                }
                t += step;
            }
            if (bestVisibleT == none) {
                found = bestT;
                break;
            }
            const float best = bestVisibleT;
            t = std::max(0.0f, best - step);
            end = std::min(kTrackLength, best + step);
            step = step * 0.1f;
            if (!(step > 0.0001f)) {
                found = best;
                break;
            }
        }
        benchmark::DoNotOptimize(&found);
    }
    if (std::fabs(found - kBestTime) > 0.001f)
        state.SkipWithError(("the search missed the best time: " + std::to_string(found)).c_str());
}
BENCHMARK(BM_TrackSearchGlmLoop);

void BM_NavCamRestingPass(benchmark::State &state) {
    World();
    // The track camera takes no part here.
    NavWorld::NavCamOf("cam0")->SetAnimation(AnimOrChore());
    NavCam::UpdateAll();
    Mover::UpdateAll(0.0f);
    int moving = 0;
    for (NavCam *nav = NavCam::GetList().GetHead(); nav != nullptr; nav = LinkedList<NavCam, 0>::Next(nav))
        moving += nav->mbMoving ? 1 : 0;
    if (NavCam::GetList().GetCount() != kCameras || moving != 0) {
        state.SkipWithError("the cameras are not all resting");
        return;
    }
    for (auto _ : state)
        NavCam::UpdateAll();
    SetAnchor(state, "BM_WorldToScreenPosPerCamera");
}
BENCHMARK(BM_NavCamRestingPass);

void BM_WorldToScreenPosPerCamera(benchmark::State &state) {
    World();
    Camera *active = World().scene->GetActiveCamera();
    if (active == nullptr) {
        state.SkipWithError("no active camera");
        return;
    }
    const Vector3 aim(0, 0, 10);
    for (auto _ : state) {
        for (int i = 0; i < kCameras; ++i) {
            Vector3 screen = active->WorldToScreenPos(aim);
            benchmark::DoNotOptimize(&screen);
        }
    }
}
BENCHMARK(BM_WorldToScreenPosPerCamera);

} // namespace
