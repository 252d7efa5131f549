// Triangle octree visibility, beside its anchor in the same run:
//  - CollectVisibleOctreeRanges over 20,000 triangles scattered through a 60-unit cube half
//    in front of the camera; anchor: the same octree's leaves copied into a flat array, each leaf
//    box tested with the camera's object-space box test and its range appended (goal: no slower,
//    at most 1.0 times its time, since the tree stops at whole nodes in or out of view).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "GameApp/Window/GameWindow.h"
#include "Render/Device/Octree_Triangles.h"
#include "Render/Scene/OctreeVisibility.h"
#include "Scene/Camera.h"
#include "bench/BenchAnchor.h"

namespace {

class OctreeBenchWindow : public GameWindow {
public:
    OctreeBenchWindow() : GameWindow(this) { mClientRect = WindowRect{0, 0, 800, 600}; }
    int GetCursorCount() override { return 1; }
    void GetCursorPos(int, int &, int &) override {}
};

struct OctreeScene {
    std::unique_ptr<OctreeBenchWindow> window = std::make_unique<OctreeBenchWindow>();
    Camera camera;
    std::vector<Vector3> positions;
    std::vector<uint16_t> indices;
    Octree_Triangles octree;
    // The leaves, flat.
    std::vector<BoundingBox> leafBoxes;
    std::vector<Octree_Triangles::DrawRange> leafRanges;

    OctreeScene() {
        camera.SetNearClip(0.1f);
        camera.SetFarClip(100.0f);
        camera.SetFieldOfView(60.0f);
        std::mt19937 random(42);
        std::uniform_real_distribution<float> where(-30.0f, 30.0f), offset(-0.6f, 0.6f);
        // 20,000 triangles over 60,000 vertices would pass 16-bit indices: they share 21,000
        // vertices, each triangle three neighbours of one scattered point.
        for (int v = 0; v < 7000; ++v) {
            const Vector3 centre(where(random), where(random), where(random) + 25.0f);
            for (int k = 0; k < 3; ++k)
                positions.push_back(centre + Vector3(offset(random), offset(random), offset(random)));
        }
        std::uniform_int_distribution<int> pick(0, 6999);
        for (int t = 0; t < 20000; ++t) {
            const int base = 3 * (t < 7000 ? t : pick(random));
            for (int k = 0; k < 3; ++k)
                indices.push_back(static_cast<uint16_t>(base + k));
        }
        octree.mpIndices = indices.data();
        octree.mNumIndices = static_cast<int32_t>(indices.size());
        octree.mpPositions = positions.data();
        octree.mNumPositions = static_cast<int32_t>(positions.size());
        octree.Build();
        Gather(*octree.mpRoot);
    }
    void Gather(const Octree_Triangles::OTNode &node) {
        if (node.mbHasChildren) {
            for (const Octree_Triangles::OTNode *child : node.mpChildren)
                Gather(*child);
        } else if (node.mbHasIndexBuffer) {
            leafBoxes.push_back(node.mBoundingBox);
            leafRanges.push_back({octree.mIndexBuffers[node.mIndexBufferID], node.mBeginIndex, node.mNumPrimitives});
        }
    }
};

OctreeScene &Scene20k() {
    static OctreeScene *sScene = new OctreeScene();
    return *sScene;
}

void BM_OctreeCollectVisible20k(benchmark::State &state) {
    OctreeScene &scene = Scene20k();
    std::vector<Octree_Triangles::DrawRange> ranges;
    std::vector<BoundingBox> boxes;
    Transform object;
    for (auto _ : state) {
        int32_t nodes = 0, triangles = 0;
        boxes.clear();
        CollectVisibleOctreeRanges(scene.octree, scene.camera, ranges, boxes, nodes, triangles, object, Vector3(1, 1, 1));
        benchmark::DoNotOptimize(ranges.data());
    }
    state.counters["ranges"] = static_cast<double>(ranges.size());
    state.counters["leaves"] = static_cast<double>(scene.leafBoxes.size());
    SetAnchor(state, "BM_FlatLeafBoxTests20k");
}
BENCHMARK(BM_OctreeCollectVisible20k)->Unit(benchmark::kMicrosecond);

void BM_FlatLeafBoxTests20k(benchmark::State &state) {
    OctreeScene &scene = Scene20k();
    std::vector<Octree_Triangles::DrawRange> ranges;
    std::vector<BoundingBox> boxes;
    Transform object;
    for (auto _ : state) {
        ranges.clear();
        boxes.clear();
        scene.camera.SetObjectSpace(object);
        for (size_t i = 0; i < scene.leafBoxes.size(); ++i)
            if (scene.camera.IsObjectBoxVisible(scene.leafBoxes[i])) {
                ranges.push_back(scene.leafRanges[i]);
                boxes.push_back(scene.leafBoxes[i]);
            }
        benchmark::DoNotOptimize(ranges.data());
    }
    state.counters["ranges"] = static_cast<double>(ranges.size());
}
BENCHMARK(BM_FlatLeafBoxTests20k)->Unit(benchmark::kMicrosecond);

} // namespace
