// Camera and scene-key speed, each beside its anchor in the same run:
//  - 10,000 box tests through Camera::IsBoxVisible (each box with its own scale, rotation and
//    translation); anchor: the same corner transforms and plane tests written with glm (goal: at
//    most 1.2 times its time);
//  - the same 10,000 boxes through Camera::SetObjectSpace + Camera::IsObjectBoxVisible; anchor:
//    the five planes carried into each object's space and the corners tested, with glm (goal: at
//    most 1.2 times);
//  - the view matrix and world planes rebuilt after the camera's node moved; anchor: glm::lookAtRH
//    and five plane transforms (goal: at most 1.5 times);
//  - one scene key changed on 100 scene agents (51 key callbacks each) and dispatched; anchor: the
//    same sets, keys and dispatch with plain Function1 callbacks (goal: at most 1.2 times).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Core/Console.h"
#include "GameApp/Window/GameWindow.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"
#include "Types/TypeRegistration.h"
#include "bench/BenchAnchor.h"

namespace {

// A game window without a real window, 800 x 600.
class BenchWindow : public GameWindow {
public:
    // The base constructor receives this object's address before the BenchWindow part is
    // constructed; the client rectangle is assigned afterwards, in the body, once the base exists.
    BenchWindow() : GameWindow(this) { mClientRect = WindowRect{0, 0, 800, 600}; }
    int GetCursorCount() override { return 1; }
    void GetCursorPos(int, int &, int &) override {}
};

// ---- Box tests -------------------------------------------------------------------------------------

constexpr int kBoxes = 10000;

// Three parallel arrays: index i in boxes, transforms and scales together describes one test box,
// so they must grow in step.
struct BoxSet {
    std::vector<BoundingBox> boxes;
    std::vector<Transform> transforms;
    std::vector<Vector3> scales;
    BoxSet() {
        // The fixed seed makes the Camera benchmarks and their glm anchors test the same boxes.
        // The distributions' exact output depends on the standard library, so visible counts may
        // differ between toolchains.
        std::mt19937 random(27);
        std::uniform_real_distribution<float> place(-40.0f, 40.0f), size(0.2f, 3.0f), angle(-3.0f, 3.0f),
            scale(0.5f, 2.0f);
        for (int i = 0; i < kBoxes; ++i) {
            const Vector3 half(size(random), size(random), size(random));
            boxes.push_back(BoundingBox{Vector3(0, 0, 0) - half, half});
            Transform t;
            Vector3 axis(place(random), place(random), place(random));
            // The axis is brought to unit length so that the quaternion built from it is a pure
            // rotation, which the conjugate in BM_GlmObjectSpaceBoxes10k relies on.
            axis = axis * (1.0f / axis.Length());
            t.mRot = Quaternion(axis, angle(random));
            // The shift puts box centres at depths 0 to 80, ahead of a camera looking along +Z.
            // Sideways they still spread from -40 to 40, wider than the view close to the camera,
            // so some boxes are culled and others pass.
            t.mTrans = Vector3(place(random), place(random), place(random) + 40.0f);
            transforms.push_back(t);
            scales.push_back(Vector3(scale(random), scale(random), scale(random)));
        }
    }
};

// Built on the first call and never deleted. The benchmarks call this ahead of their timed loops,
// so building the boxes is not measured.
const BoxSet &Boxes() {
    static const BoxSet *sBoxes = new BoxSet();
    return *sBoxes;
}

// A perspective camera at the origin looking along +Z: 60 degrees, clips 0.1 and 100.
struct BenchCamera {
    // Declared before the camera, so the window is constructed first and destroyed last.
    std::unique_ptr<BenchWindow> window = std::make_unique<BenchWindow>();
    Camera camera;
    BenchCamera() {
        camera.SetNearClip(0.1f);
        camera.SetFarClip(100.0f);
        camera.SetFieldOfView(60.0f);
    }
};

// The camera's culling planes as glm planes (normal, d).
std::vector<glm::vec4> GlmPlanes(Camera &camera) {
    std::vector<glm::vec4> planes;
    // The planes are copied out once, before the anchors' timed loops, so the anchors pay for
    // testing against planes but not for building them.
    const Camera::Plane *world = camera.GetWorldPlanes();
    for (int i = 0; i < Camera::kCullPlaneCount; ++i)
        planes.emplace_back(world[i].mNormal.x, world[i].mNormal.y, world[i].mNormal.z, world[i].mD);
    return planes;
}

// The scalar part goes first in glm's quaternion constructor, unlike the x, y, z, w order often
// used for storage.
glm::quat G(const Quaternion &q) { return glm::quat(q.w, q.x, q.y, q.z); }
glm::vec3 G(const Vector3 &v) { return glm::vec3(v.x, v.y, v.z); }

// Hot path of the anchors: false as soon as one plane has every corner on or behind it.
bool GlmCornersVisible(const glm::vec4 *planes, const glm::vec3 (&corners)[8]) {
    // The first corner in front of a plane settles that plane. With five planes a visible box
    // costs between 5 and 40 dot products, while a box wholly behind the first plane costs 8.
    for (int p = 0; p < Camera::kCullPlaneCount; ++p) {
        bool inside = false;
        for (const glm::vec3 &c : corners)
            if (glm::dot(glm::vec3(planes[p]), c) + planes[p].w > 0.0f) {
                inside = true;
                break;
            }
        if (!inside)
            return false;
    }
    // Passing here does not prove that the box meets the frustum: a box outside near a frustum
    // corner can have a corner in front of each plane and still count as visible.
    return true;
}

void BM_CameraIsBoxVisible10k(benchmark::State &state) {
    BenchCamera bench;
    const BoxSet &set = Boxes();
    int visible = 0;
    for (auto _ : state) {
        // Reset per iteration, so the reported counter is the result of one pass over the boxes
        // and can be compared with the anchor's counter to check that both do the same work.
        visible = 0;
        for (int i = 0; i < kBoxes; ++i)
            visible += bench.camera.IsBoxVisible(set.boxes[i], set.transforms[i], set.scales[i]) ? 1 : 0;
        benchmark::DoNotOptimize(visible);
    }
    // This must match the anchor's printed name exactly; the anchor takes no arguments, so its
    // bare function name is enough.
    SetAnchor(state, "BM_GlmBoxTests10k");
    state.counters["visible"] = visible;
}
BENCHMARK(BM_CameraIsBoxVisible10k)->Unit(benchmark::kMicrosecond);

void BM_GlmBoxTests10k(benchmark::State &state) {
    BenchCamera bench;
    const std::vector<glm::vec4> planes = GlmPlanes(bench.camera);
    const BoxSet &set = Boxes();
    int visible = 0;
    for (auto _ : state) {
        visible = 0;
        for (int i = 0; i < kBoxes; ++i) {
            // Read right to left: scale, rotate, translate. Corner (1,0,0) with scale 2, a quarter
            // turn about Z and translation (5,0,0) goes to (2,0,0), then (0,2,0), then (5,2,0).
            // Another order would skew or displace the box.
            const glm::mat4 world = glm::translate(glm::mat4(1.0f), G(set.transforms[i].mTrans)) *
                                    glm::mat4_cast(G(set.transforms[i].mRot)) *
                                    glm::scale(glm::mat4(1.0f), G(set.scales[i]));
            glm::vec3 corners[8];
            for (int c = 0; c < 8; ++c)
                corners[c] = glm::vec3(world * glm::vec4(G(set.boxes[i].GetCorner(c)), 1.0f));
            visible += GlmCornersVisible(planes.data(), corners) ? 1 : 0;
        }
        benchmark::DoNotOptimize(visible);
    }
    state.counters["visible"] = visible;
}
BENCHMARK(BM_GlmBoxTests10k)->Unit(benchmark::kMicrosecond);

void BM_CameraObjectSpaceBoxes10k(benchmark::State &state) {
    BenchCamera bench;
    const BoxSet &set = Boxes();
    int visible = 0;
    for (auto _ : state) {
        visible = 0;
        for (int i = 0; i < kBoxes; ++i) {
            // This has to come before the box test, which takes no transform of its own: rotation
            // and translation arrive here, and the scale is passed with the box.
            bench.camera.SetObjectSpace(set.transforms[i]);
            visible += bench.camera.IsObjectBoxVisibleScaled(set.boxes[i], set.scales[i]) ? 1 : 0;
        }
        benchmark::DoNotOptimize(visible);
    }
    SetAnchor(state, "BM_GlmObjectSpaceBoxes10k");
    state.counters["visible"] = visible;
}
BENCHMARK(BM_CameraObjectSpaceBoxes10k)->Unit(benchmark::kMicrosecond);

void BM_GlmObjectSpaceBoxes10k(benchmark::State &state) {
    BenchCamera bench;
    const std::vector<glm::vec4> planes = GlmPlanes(bench.camera);
    const BoxSet &set = Boxes();
    int visible = 0;
    for (auto _ : state) {
        visible = 0;
        for (int i = 0; i < kBoxes; ++i) {
            // For a unit quaternion the conjugate is the inverse, without the division a general
            // inverse needs.
            const glm::quat inverse = glm::conjugate(G(set.transforms[i].mRot));
            const glm::vec3 t = G(set.transforms[i].mTrans);
            glm::vec4 local[Camera::kCullPlaneCount];
            for (int p = 0; p < Camera::kCullPlaneCount; ++p) {
                const glm::vec3 n(planes[p]);
                // For a unit normal, n * -w is a point on the plane; it is moved into object space
                // by undoing the translation, then the rotation. With n (0,0,1), w -0.1, t
                // (0,0,10) and no rotation, the point (0,0,0.1) becomes (0,0,-9.9) and the new
                // distance term is 9.9, which is also what the object's origin scored in world
                // space.
                const glm::vec3 point = inverse * (n * -planes[p].w - t);
                const glm::vec3 normal = inverse * n;
                local[p] = glm::vec4(normal, -glm::dot(normal, point));
            }
            // Scale is applied to the corners instead of the planes, so the normals stay unit
            // length even when the three factors differ.
            const glm::vec3 s = G(set.scales[i]);
            glm::vec3 corners[8];
            for (int c = 0; c < 8; ++c)
                corners[c] = G(set.boxes[i].GetCorner(c)) * s;
            visible += GlmCornersVisible(local, corners) ? 1 : 0;
        }
        benchmark::DoNotOptimize(visible);
    }
    state.counters["visible"] = visible;
}
BENCHMARK(BM_GlmObjectSpaceBoxes10k)->Unit(benchmark::kMicrosecond);

// ---- View rebuild --------------------------------------------------------------------------------

void BM_CameraViewRebuildAfterMove(benchmark::State &state) {
    ConsoleOut().SetThreshold(-1);
    // KeySets makes this call too, so it has to tolerate being repeated within one run.
    InitializeAllMetaClassDescriptions();
    BenchCamera bench;
    Agent *agent = Agent::Create(String("bench_camera"), nullptr);
    bench.camera.SetAgent(agent);
    Node *node = agent->mpNode.get();
    // Same axis and angle as the anchor's q, so both sides rebuild the view for the same
    // orientation.
    node->mLocal.mRot = Quaternion(Vector3(0, 1, 0), 0.4f);
    float x = 0.0f;
    for (auto _ : state) {
        x += 0.001f;
        node->mLocal.mTrans.x = x;
        // The translation was written straight into the field, so the node must be told that its
        // global transform is stale; otherwise the getters below could return the previous view.
        node->InvalidateGlobalTransform();
        benchmark::DoNotOptimize(bench.camera.GetViewMatrix());
        benchmark::DoNotOptimize(bench.camera.GetWorldPlanes());
    }
    // Detach before deleting: the camera outlives the agent until the end of this function and
    // must not keep pointing at it.
    bench.camera.SetAgent(nullptr);
    Agent::DeleteAgent(agent);
    SetAnchor(state, "BM_GlmLookAtAndFivePlanes");
}
BENCHMARK(BM_CameraViewRebuildAfterMove);

void BM_GlmLookAtAndFivePlanes(benchmark::State &state) {
    BenchCamera bench;
    std::vector<glm::vec4> camera;
    // Entry 1 of the frustum planes is left out. The list must supply at least kCullPlaneCount
    // entries, since the timed loop indexes it up to that count.
    for (int i : {0, 2, 3, 4, 5}) {
        const Camera::Plane &p = bench.camera.GetFrustumPlanes()[i];
        camera.emplace_back(p.mNormal.x, p.mNormal.y, p.mNormal.z, p.mD);
    }
    const glm::quat q = glm::angleAxis(0.4f, glm::vec3(0, 1, 0));
    glm::vec4 world[Camera::kCullPlaneCount];
    float x = 0.0f;
    for (auto _ : state) {
        x += 0.001f;
        const glm::vec3 t(x, 0.0f, 0.0f);
        benchmark::DoNotOptimize(x);
        for (int p = 0; p < Camera::kCullPlaneCount; ++p) {
            const glm::vec3 n(camera[p]);
            // The reverse of the object-space anchor: the plane's point is rotated first and then
            // translated, carrying it from camera space to world space.
            const glm::vec3 point = q * (n * -camera[p].w) + t;
            const glm::vec3 normal = q * n;
            world[p] = glm::vec4(normal, -glm::dot(normal, point));
        }
        // The target is one unit along the rotated +Z, the direction the camera faces.
        const glm::mat4 view = glm::lookAtRH(t, t + q * glm::vec3(0, 0, 1), q * glm::vec3(0, 1, 0));
        benchmark::DoNotOptimize(view);
        benchmark::DoNotOptimize(world);
    }
}
BENCHMARK(BM_GlmLookAtAndFivePlanes);

// ---- Scene key dispatch ------------------------------------------------------------------------------

constexpr int kSceneAgents = 100;

// 100 scene agents' property sets, each with the scene's 51 key callbacks bound to a scene of its
// own, or, for the anchor, one plain function callback on each of the same keys in the same order.
struct KeySets {
    std::vector<std::unique_ptr<PropertySet>> sets;
    std::vector<std::unique_ptr<Scene>> scenes;
    // The plain pointer is used only when sceneCallbacks is false, so it may be null otherwise.
    KeySets(bool sceneCallbacks, void (*plain)(float)) {
        ConsoleOut().SetThreshold(-1);
        InitializeAllMetaClassDescriptions();
        // The scene's keys in their order.
        std::vector<Symbol> keys;
        {
            // A throwaway set and scene reveal which keys the scene registers and in what order,
            // so the anchor follows the scene's list without a hand-kept copy. The keys are copied
            // out before both are destroyed.
            PropertySet probe;
            Scene scene;
            scene.RegisterKeyCallbacks(probe);
            for (PropertySet::KeyCallbacks *e = probe.mKeyCallbacks.GetHead(); e != nullptr;
                 e = LinkedList<PropertySet::KeyCallbacks, 0>::Next(e))
                keys.push_back(e->mKey);
            probe.ClearKeys(true);
        }
        for (int i = 0; i < kSceneAgents; ++i) {
            sets.push_back(std::make_unique<PropertySet>());
            PropertySet &set = *sets.back();
            if (sceneCallbacks) {
                scenes.push_back(std::make_unique<Scene>());
                scenes.back()->RegisterKeyCallbacks(set);
            } else {
                for (const Symbol &key : keys)
                    set.AddKeyCallback(key, new Function1<float>(plain));
            }
            // Gives the key a value before timing starts; the dispatch after the loop then handles
            // these first changes outside the measurement.
            set.SetKeyValue<float>(Symbol("FX Levels Intensity"), 1.0f);
        }
        PropertySet::ProcessModifiedSets();
    }
    // The body runs before the members are destroyed, so the sets are cleared while the scenes
    // their callbacks are bound to still exist. The scenes vector, declared last, is then
    // destroyed first.
    ~KeySets() {
        for (auto &set : sets)
            set->ClearKeys(true);
    }
};

float sPlainSink = 0.0f;
void PlainFloatCallback(float value) { sPlainSink = value; }

// Shared by both key benchmarks, so the timed code is identical and the difference lies in the
// callbacks the sets carry.
void RunKeyChanges(benchmark::State &state, KeySets &keys) {
    const Symbol key("FX Levels Intensity");
    float value = 1.0f;
    for (auto _ : state) {
        // A new value per pass makes each assignment a real change rather than a repeat of the
        // stored one.
        value += 0.001f;
        for (auto &set : keys.sets)
            set->SetKeyValue<float>(key, value);
        // One dispatch follows the changes to all 100 sets, so an iteration measures 100
        // assignments plus their callbacks.
        PropertySet::ProcessModifiedSets();
    }
    state.counters["agents"] = kSceneAgents;
}

void BM_SceneKeyDispatch100(benchmark::State &state) {
    KeySets keys(true, nullptr);
    RunKeyChanges(state, keys);
    benchmark::DoNotOptimize(keys.scenes[0]->mFXLevelsIntensity);
    SetAnchor(state, "BM_PlainFunctionKeyDispatch100");
}
BENCHMARK(BM_SceneKeyDispatch100)->Unit(benchmark::kMicrosecond);

void BM_PlainFunctionKeyDispatch100(benchmark::State &state) {
    KeySets keys(false, &PlainFloatCallback);
    RunKeyChanges(state, keys);
    // Reading the sink after the loop keeps the plain callback's store observable.
    benchmark::DoNotOptimize(sPlainSink);
}
BENCHMARK(BM_PlainFunctionKeyDispatch100)->Unit(benchmark::kMicrosecond);

} // namespace
