// Set-up shared by the render benchmarks: a windowed render device made by RenderDevice on a
// graphics backend (the call recorder or llvmpipe) with the console quiet, effects packed from a
// manifest, a small textured quad's buffers, and a folder of effect binaries mounted as the game
// data in a file system with an object cache (what effects found by name need). And how the
// benchmarks that set a frame drawn through the engine beside the same frame drawn by hand run
// them: the timing loop, waiting for a frame, and counting a frame's device calls.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BenchAnchor.h"
#include "Core/Console.h"
#include "Platform/D3D9/D3D9.h"
#include "Platform/D3D9/D3D9Recorder.h"
#include "Platform/File/PlatformFolder.h"
#include "Render/Device/K7Effect.h"
#include "Render/Device/K7EffectBinary.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/K7IndexBuffer.h"
#include "Render/Device/K7RenderStateBlock.h"
#include "Render/Device/K7VertexBuffer.h"
#include "Render/Device/RenderDevice.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Types/TypeRegistration.h"
#include "tools/effect-pack/EffectPack.h"
#include "bench/HeldWorld.h"

// A fresh device state, then a windowed device of the size on the backend; false when it
// cannot be made.
inline bool StartBenchDevice(D3D9BackendKind backend, float width, float height) {
    ConsoleOut().SetThreshold(-1);
    RenderDevice::ResetProcessDefaults();
    K7Effect::ResetParameterBlockCache();
    K7RenderStateBlock::InitializeLayout();
    K7SamplerStateBlock::InitializeLayout();
    D3D9Configuration configuration;
    configuration.backend = backend;
    D3D9SetConfiguration(configuration);
    RenderDeviceState &state = RenderDevice::GetState();
    state.mbWindowed = true;
    state.mWindowSize = Vector2(width, height);
    return RenderDevice::Create(nullptr);
}

// The device gone again with its effects, and the process defaults back for the next benchmark.
inline void StopBenchDevice() {
    RenderDevice::Shutdown();
    K7EffectManager::Shutdown();
    RenderDevice::ResetProcessDefaults();
    K7Effect::ResetParameterBlockCache();
    D3D9SetConfiguration(D3D9Configuration());
}

// `count` effects, each packed from `manifest` (one effect) by the effect packer: the binaries
// kept, their effects listed; false when one does not pack or has other than `passes` passes.
template <class Effect>
bool PackBenchEffects(const std::string &manifest, int count, int passes,
                      std::vector<std::unique_ptr<K7EffectBinary>> &binaries, std::vector<Effect *> &effects) {
    for (int e = 0; e < count; ++e) {
        std::string error;
        std::vector<std::unique_ptr<K7EffectBinary>> made;
        if (!effect_pack::ParseManifest(manifest, ".", made, error) || made.size() != 1)
            return false;
        auto *effect = static_cast<Effect *>(made[0]->GetEffect());
        if (effect == nullptr || effect->GetCurrentPassCount() != passes)
            return false;
        effects.push_back(effect);
        binaries.push_back(std::move(made[0]));
    }
    return true;
}

// A small quad on the device: positions (12 bytes) and texture coordinates (8 bytes) of four
// corners in one stream, and two counter-clockwise triangles of 16-bit indices.
inline void MakeBenchQuad(K7VertexBuffer &vertices, K7IndexBuffer &indices) {
    IDirect3DDevice9 *device = RenderDevice::GetDevice();
    const float quad[4][5] = {{-0.1f, 0.1f, 0.5f, 0, 0}, {0.1f, 0.1f, 0.5f, 1, 0}, {0.1f, -0.1f, 0.5f, 1, 1},
                              {-0.1f, -0.1f, 0.5f, 0, 1}};
    device->CreateVertexBuffer(sizeof(quad), 0, 0, D3DPOOL_MANAGED, &vertices.mpVertexBuffer, nullptr);
    void *data = nullptr;
    vertices.mpVertexBuffer->Lock(0, 0, &data, 0);
    std::memcpy(data, quad, sizeof(quad));
    vertices.mpVertexBuffer->Unlock();
    vertices.mNumVerts = 4;
    vertices.mVertSize = 20;
    vertices.mElements[0] = {0, 3, 1};
    vertices.mElements[1] = {12, 2, 1};
    const uint16_t triangles[6] = {0, 2, 1, 0, 3, 2};
    device->CreateIndexBuffer(sizeof(triangles), 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices.mpIndexBuffer, nullptr);
    indices.mpIndexBuffer->Lock(0, 0, &data, 0);
    std::memcpy(data, triangles, sizeof(triangles));
    indices.mpIndexBuffer->Unlock();
    indices.mNumIndicies = 6;
    indices.mIndexSize = 2;
}

// Waits for the device's frame: llvmpipe renders on threads of its own, and reading the back
// buffer back waits for them.
inline void FinishBenchFrame() {
    IDirect3DDevice9 *device = RenderDevice::GetDevice();
    IDirect3DSurface9 *back = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    std::vector<uint8_t> bytes;
    device->ReadSurfaceBytes(back, bytes);
    back->Release();
}

// The device calls one run of `frame` issues, in their order.
template <class Frame> std::vector<std::string> RecordBenchCalls(Frame &&frame) {
    D3D9CallRecorder recorder;
    RenderDevice::GetDevice()->SetRecorder(&recorder);
    frame();
    RenderDevice::GetDevice()->SetRecorder(nullptr);
    return recorder.Lines();
}

// A frame drawn through the engine and the same frame drawn by hand, each its own benchmark: the
// engine's when `anchor` names the hand-drawn benchmark it is measured against, else the
// hand-drawn one. One untimed frame first (sampler states and caches set up on both sides); with
// `finish` every frame is waited for (a device that renders on threads of its own). Counters:
// `rate` (`perFrame` items a frame, per second) and "calls/frame".
struct BenchFramePair {
    const char *rate;
    double perFrame;
    bool finish;
};
template <class EngineFrame, class HandFrame>
void RunBenchFramePair(benchmark::State &state, const BenchFramePair &pair, const char *anchor, EngineFrame &&engine,
                       HandFrame &&hand) {
    const bool throughEngine = anchor != nullptr;
    auto frame = [&] {
        if (throughEngine)
            engine();
        else
            hand();
    };
    frame();
    if (pair.finish)
        FinishBenchFrame();
    for (auto _ : state) {
        frame();
        if (pair.finish)
            FinishBenchFrame();
    }
    state.counters[pair.rate] = benchmark::Counter(pair.perFrame, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["calls/frame"] = static_cast<double>(RecordBenchCalls(frame).size());
    if (throughEngine)
        SetAnchor(state, anchor);
}

// The binaries of an effect-packer manifest written into a temporary folder, mounted as the
// game data with an object cache; everything goes again with the folder.
class BenchDataFolder {
    bench_world::WorldGate gate; // first: the held world goes before this world's files and cache
public:
    // False when the manifest does not pack or a binary cannot be written.
    bool Mount(const std::string &manifest) {
        ConsoleOut().SetThreshold(-1);
        InitializeAllMetaClassDescriptions();
        char pattern[] = "/tmp/render-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return false;
        mRoot = pattern;
        std::vector<std::unique_ptr<K7EffectBinary>> binaries;
        std::string error;
        if (!effect_pack::ParseManifest(manifest, ".", binaries, error))
            return false;
        for (std::unique_ptr<K7EffectBinary> &binary : binaries)
            if (effect_pack::WriteBinary(*binary, mRoot).empty())
                return false;
        mFolder.Initialize(String((mRoot + "/").c_str()), false, 0);
        mFileSystem.AddDirectory(&mFolder, true);
        mFileSystem.SetRootDirectory(FileSysBase::eRootGameData, &mFolder);
        mpCache = std::make_unique<ObjCacheMgr>();
        mbMounted = true;
        return true;
    }
    ~BenchDataFolder() {
        if (mbMounted) {
            mpCache->FlushAll();
            HandleObjectInfo::FreeUnusedRecords();
            mpCache.reset();
            mFileSystem.ClearRoots();
            mFileSystem.RemoveDirectoryA(&mFolder);
        }
        if (!mRoot.empty())
            PlatformFolder::RemoveTree(mRoot.c_str());
    }

private:
    std::string mRoot;
    FileSysBase mFileSystem;
    DirectoryWin32 mFolder;
    std::unique_ptr<ObjCacheMgr> mpCache;
    bool mbMounted = false;
};
