// Set-up shared by the benchmarks that draw a scene's render objects on the call recorder (CPU
// only) beside the same batches issued on the effect layer by hand: a 1280 x 720 recorder device
// with one packed effect mounted as game data, the scene subsystem and module sets, a window for
// the draw to know the game runs in, the scene's camera and a render-instance manager; a frame
// (submission, the passes sorted and drawn, the manager emptied and the frame heap reset); one
// frame's batches kept in their sorted order, and those batches issued by hand.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "RenderBenchSupport.h"
#include "GameApp/Window/GameWindow.h"
#include "Render/Device/LinearHeap.h"
#include "Render/Device/K7RenderInst.h"
#include "Render/Scene/K7RenderInstManager.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"
#include "Scene/SceneSubsystem.h"

// A window for the draw to know the game runs in (no real window).
class RecorderBenchWindow : public GameWindow {
public:
    RecorderBenchWindow() : GameWindow(this) { mClientRect = WindowRect{0, 0, 1280, 720}; }
    int GetCursorCount() override { return 1; }
    void GetCursorPos(int, int &, int &) override {}
};

// An effect manifest of one technique and pass: positions by the world-view-projection matrix
// (c10 to c13), the texture coordinates passed on, then the pixel shader's `pixelOutput` line
// after sampling s0 into r0, and the pixel bindings `pixelBindings` (lines).
inline std::string RecorderBenchManifest(int32_t type, const char *pixelOutput, const char *pixelBindings) {
    return "effect " + std::to_string(type) +
           "\ntechnique 0\npass\nstreams 0x3\n"
           "vs\nvs_3_0\ndcl_position v0\ndcl_texcoord0 v1\ndcl_position o0\ndcl_texcoord0 o1\n"
           "mul r0, v0.x, c10\nmad r0, v0.y, c11, r0\nmad r0, v0.z, c12, r0\nadd o0, r0, c13\nmov o1, v1\nend\n"
           "ps\nps_3_0\ndcl_texcoord0 v0\ndcl_2d s0\ntexld r0, v0, s0\n" +
           std::string(pixelOutput) + "\nend\nvertex sWorldViewProjectionMatrix 10\n" + pixelBindings;
}

struct RecorderSceneBench {
    BenchDataFolder data;
    std::unique_ptr<RecorderBenchWindow> window;
    Scene *scene = nullptr;
    std::unique_ptr<Camera> camera = std::make_unique<Camera>();
    K7RenderInstManager manager;
    bool cameraPushed = false;

    // The camera made the scene's active one; false when it is not.
    bool PushCamera() {
        scene->PushCamera(camera.get());
        cameraPushed = true;
        return scene->GetActiveCamera() == camera.get();
    }

    // The device, then the manifest `makeManifest` gives (it may ask the device's effect
    // manager) mounted, the scene subsystem, module sets and window; false when a step fails.
    template <class MakeManifest> bool Start(MakeManifest &&makeManifest) {
        if (!StartBenchDevice(D3D9BackendKind::Recorder, 1280.0f, 720.0f))
            return false;
        const std::string manifest = makeManifest();
        if (manifest.empty() || !data.Mount(manifest))
            return false;
        InstallSceneSubsystem();
        InitModulePropertySets();
        window = std::make_unique<RecorderBenchWindow>();
        return true;
    }

    // What the render objects' owners leave: the manager, frame heap, camera, scenes, window,
    // module sets, device and effects go, the process defaults come back.
    void Stop() {
        manager.ClearAll();
        RenderFrameHeap::Get().FreeAll();
        if (scene != nullptr && cameraPushed)
            scene->PopCamera(camera.get());
        camera.reset();
        Scene::ShutdownAll();
        window.reset();
        ReleaseModulePropertySets();
        RenderDevice::Shutdown();
        K7EffectManager::Shutdown();
        RenderDevice::ResetProcessDefaults();
        D3D9SetConfiguration(D3D9Configuration());
    }

    // One frame of the passes in `mask`, the objects submitted by `submit`.
    template <class Submit> void Frame(uint32_t mask, Submit &&submit) {
        submit();
        manager.SortPasses(mask);
        RenderDevice::BeginScene();
        manager.DrawPasses(mask);
        RenderDevice::EndScene();
        manager.ClearAll();
        RenderFrameHeap::Reset();
    }

    // One frame's batches of the passes in `mask`, sorted, in pass order (the frame heap is not
    // reset: they stay usable until the manager is emptied).
    template <class Submit> std::vector<K7RenderInst *> KeepBatches(uint32_t mask, Submit &&submit) {
        submit();
        manager.SortPasses(mask);
        std::vector<K7RenderInst *> draws;
        for (int pass = 0; pass < K7RenderInstManager::kPassCount; ++pass)
            if ((mask >> pass & 1u) != 0)
                if (K7RenderInst *const *sorted = manager.GetSortedPass(pass))
                    for (int i = 0; i < manager.GetPassCount(pass); ++i)
                        draws.push_back(sorted[i]);
        return draws;
    }
};

// The batches issued on the effect layer directly: each effect begun once per run of batches
// that share it, each of its passes, every batch drawn.
inline void DrawBatchesByHand(const std::vector<K7RenderInst *> &draws) {
    RenderDevice::BeginScene();
    for (size_t i = 0; i < draws.size();) {
        size_t j = i;
        K7Effect *effect = draws[i]->mpEffect;
        while (j < draws.size() && draws[j]->mpEffect == effect)
            ++j;
        if (effect != nullptr) {
            const int passes = effect->BeginCurrentTechnique();
            for (int pass = 0; pass < passes; ++pass) {
                effect->BeginPass(pass);
                for (size_t k = i; k < j; ++k)
                    effect->Draw(*draws[k]);
                effect->EndPassAndResetParameters();
            }
            effect->EndTechnique();
        }
        i = j;
    }
    RenderDevice::EndScene();
}
