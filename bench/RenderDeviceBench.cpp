// Render-device benchmarks, each beside the same work done without the device layer:
// - 2,000 draws a frame through RenderDevice (render-state block one field apart from the last,
//   declaration by stream mask, stream, indices, texture, indexed draw) against the same calls
//   made straight to the graphics layer: on the call recorder (CPU only) and on llvmpipe (each
//   llvmpipe frame ends by reading the back buffer back, on both sides).
// - An empty frame (clear, begin, end, present) against the same four layer calls, on the
//   recorder.
// - 100,000 allocations a frame from the linear heap against std::pmr::monotonic_buffer_resource
//   over a buffer that holds the whole frame (so neither side touches the heap in a steady frame).
#include <benchmark/benchmark.h>

#include <mojoshader.h>

#include <cstring>
#include <memory_resource>
#include <vector>

#include "BenchAnchor.h"
#include "RenderBenchSupport.h"
#include "Platform/D3D9/D3D9.h"
#include "Render/Device/K7IndexBuffer.h"
#include "Render/Device/K7RenderStateBlock.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/K7VertexBuffer.h"
#include "Render/Device/LinearHeap.h"
#include "Render/Device/RenderDevice.h"

namespace {

constexpr int kDraws = 2000;
constexpr uint32_t kPositionsOnly = 0x1;

std::vector<DWORD> Assemble(const char *source) {
    const MOJOSHADER_parseData *data = MOJOSHADER_assemble(nullptr, source, static_cast<unsigned>(std::strlen(source)),
                                                           nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr,
                                                           nullptr, nullptr, nullptr);
    std::vector<DWORD> tokens;
    if (data->error_count == 0 && data->output_len > 0) {
        tokens.resize(static_cast<size_t>(data->output_len) / 4);
        std::memcpy(tokens.data(), data->output, tokens.size() * 4);
    }
    MOJOSHADER_freeParseData(data);
    return tokens;
}

// A device made by RenderDevice on the given backend, with what both sides of a draw benchmark
// bind: a quad's positions and indices, two textures, shaders and the positions' declaration.
struct DrawScene {
    K7VertexBuffer positions;
    K7IndexBuffer indices;
    K7Texture textures[2];
    IDirect3DVertexShader9 *vertexShader = nullptr;
    IDirect3DPixelShader9 *pixelShader = nullptr;
    IDirect3DVertexDeclaration9 *declaration = nullptr;
    K7RenderStateBlock blocks[2];
    bool ok = false;

    explicit DrawScene(D3D9BackendKind backend) {
        if (!StartBenchDevice(backend, 256.0f, 256.0f))
            return;
        IDirect3DDevice9 *device = RenderDevice::GetDevice();
        const float quad[4][3] = {{-0.1f, 0.1f, 0.5f}, {0.1f, 0.1f, 0.5f}, {0.1f, -0.1f, 0.5f}, {-0.1f, -0.1f, 0.5f}};
        device->CreateVertexBuffer(sizeof(quad), 0, 0, D3DPOOL_MANAGED, &positions.mpVertexBuffer, nullptr);
        void *data = nullptr;
        positions.mpVertexBuffer->Lock(0, 0, &data, 0);
        std::memcpy(data, quad, sizeof(quad));
        positions.mpVertexBuffer->Unlock();
        positions.mNumVerts = 4;
        positions.mVertSize = 12;
        const uint16_t triangles[6] = {0, 2, 1, 0, 3, 2};
        device->CreateIndexBuffer(sizeof(triangles), 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices.mpIndexBuffer, nullptr);
        indices.mpIndexBuffer->Lock(0, 0, &data, 0);
        std::memcpy(data, triangles, sizeof(triangles));
        indices.mpIndexBuffer->Unlock();
        for (K7Texture &texture : textures) {
            IDirect3DTexture9 *made = nullptr;
            device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &made, nullptr);
            texture.AttachD3DTexture(made);
            made->Release(); // the texture holds its own reference
        }
        std::vector<DWORD> vs = Assemble("vs_2_0\ndcl_position v0\nmov oPos, v0\n");
        std::vector<DWORD> ps = Assemble("ps_2_0\nmov oC0, c0\n");
        device->CreateVertexShader(vs.data(), static_cast<UINT>(vs.size() * 4), &vertexShader);
        device->CreatePixelShader(ps.data(), static_cast<UINT>(ps.size() * 4), &pixelShader);
        const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        device->SetPixelShaderConstantF(0, white, 1);
        device->SetVertexShader(vertexShader);
        device->SetPixelShader(pixelShader);
        RenderDevice::SetVertexDeclaration(kPositionsOnly);
        declaration = device->State().declaration;
        // Both sides draw with the device in the same state: the default block applied.
        RenderDevice::ApplyRenderStateBlock(K7RenderStateBlock());
        // Two blocks one field apart: the alpha reference.
        blocks[1].SetField(K7RenderStateBlock::eAlphaRef, 64);
        ok = vertexShader != nullptr && pixelShader != nullptr && declaration != nullptr;
    }

    ~DrawScene() {
        IDirect3DDevice9 *device = RenderDevice::GetDevice();
        if (device != nullptr) {
            device->SetVertexShader(nullptr);
            device->SetPixelShader(nullptr);
            RenderDevice::SetStreamSource(0, nullptr);
            RenderDevice::SetIndices(nullptr);
            RenderDevice::ClearAllTextureStages();
        }
        if (vertexShader != nullptr)
            vertexShader->Release();
        if (pixelShader != nullptr)
            pixelShader->Release();
        positions.Release();
        indices.Release();
        for (K7Texture &texture : textures)
            texture.Clear();
        RenderDevice::Shutdown();
        RenderDevice::ResetProcessDefaults();
        D3D9SetConfiguration(D3D9Configuration());
    }

    void DeviceFrame() {
        RenderDevice::BeginScene();
        for (int i = 0; i < kDraws; ++i) {
            RenderDevice::ApplyRenderStateBlock(blocks[i & 1]);
            RenderDevice::SetVertexDeclaration(kPositionsOnly);
            RenderDevice::SetStreamSource(0, &positions);
            RenderDevice::SetIndices(&indices);
            RenderDevice::SetTexture(0, &textures[(i >> 1) & 1]);
            RenderDevice::DrawIndexed(D3DPT_TRIANGLELIST, 0, 4, 0, 2);
        }
        RenderDevice::EndScene();
    }

    void LayerFrame() {
        IDirect3DDevice9 *device = RenderDevice::GetDevice();
        device->BeginScene();
        for (int i = 0; i < kDraws; ++i) {
            device->SetRenderState(D3DRS_ALPHAREF, (i & 1) ? 64 : 0);
            device->SetVertexDeclaration(declaration);
            device->SetStreamSource(0, positions.mpVertexBuffer, 0, 12);
            device->SetIndices(indices.mpIndexBuffer);
            device->SetTexture(0, textures[(i >> 1) & 1].GetD3DTexture());
            device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
        }
        device->EndScene();
    }
};

// The frame through the device (with its anchor named) or straight to the layer (anchor null).
void Draws(benchmark::State &state, D3D9BackendKind backend, const char *anchor) {
    DrawScene scene(backend);
    if (!scene.ok) {
        state.SkipWithError("no device");
        return;
    }
    for (auto _ : state) {
        if (anchor != nullptr)
            scene.DeviceFrame();
        else
            scene.LayerFrame();
        if (backend != D3D9BackendKind::Recorder)
            FinishBenchFrame();
    }
    state.counters["draws/s"] = benchmark::Counter(kDraws, benchmark::Counter::kIsIterationInvariantRate);
    if (anchor != nullptr)
        SetAnchor(state, anchor);
}

void BM_LayerDraws2000_Recorder(benchmark::State &state) { Draws(state, D3D9BackendKind::Recorder, nullptr); }
BENCHMARK(BM_LayerDraws2000_Recorder)->Unit(benchmark::kMicrosecond);

void BM_DeviceDraws2000_Recorder(benchmark::State &state) {
    Draws(state, D3D9BackendKind::Recorder, "BM_LayerDraws2000_Recorder");
}
BENCHMARK(BM_DeviceDraws2000_Recorder)->Unit(benchmark::kMicrosecond);

void BM_LayerDraws2000_Llvmpipe(benchmark::State &state) { Draws(state, D3D9BackendKind::OpenGLHeadless, nullptr); }
BENCHMARK(BM_LayerDraws2000_Llvmpipe)->Unit(benchmark::kMillisecond);

void BM_DeviceDraws2000_Llvmpipe(benchmark::State &state) {
    Draws(state, D3D9BackendKind::OpenGLHeadless, "BM_LayerDraws2000_Llvmpipe");
}
BENCHMARK(BM_DeviceDraws2000_Llvmpipe)->Unit(benchmark::kMillisecond);

void BM_LayerEmptyFrame_Recorder(benchmark::State &state) {
    DrawScene scene(D3D9BackendKind::Recorder);
    IDirect3DDevice9 *device = RenderDevice::GetDevice();
    for (auto _ : state) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        device->BeginScene();
        device->EndScene();
        device->Present(nullptr, nullptr, nullptr, nullptr);
    }
}
BENCHMARK(BM_LayerEmptyFrame_Recorder);

void BM_DeviceEmptyFrame_Recorder(benchmark::State &state) {
    DrawScene scene(D3D9BackendKind::Recorder);
    for (auto _ : state) {
        RenderDevice::ClearBackBuffer();
        RenderDevice::BeginScene();
        RenderDevice::EndScene();
        RenderDevice::Present();
    }
    SetAnchor(state, "BM_LayerEmptyFrame_Recorder");
}
BENCHMARK(BM_DeviceEmptyFrame_Recorder);

// --- The frame's linear heap --------------------------------------------------------------------

constexpr int kAllocations = 100000;

// Sizes of per-batch records: 16 to 128 bytes, 8-byte aligned.
int32_t RecordSize(int i) { return 16 + (i * 37 % 15) * 8; }

void BM_MonotonicBuffer100k(benchmark::State &state) {
    std::vector<std::byte> storage(16u << 20);
    std::pmr::monotonic_buffer_resource arena(storage.data(), storage.size(), std::pmr::null_memory_resource());
    for (auto _ : state) {
        for (int i = 0; i < kAllocations; ++i)
            benchmark::DoNotOptimize(arena.allocate(static_cast<size_t>(RecordSize(i)), 8));
        arena.release();
    }
    state.counters["allocs/s"] = benchmark::Counter(kAllocations, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MonotonicBuffer100k)->Unit(benchmark::kMicrosecond);

void BM_LinearHeap100k(benchmark::State &state) {
    LinearHeap heap;
    heap.SetPageSize(0x40000);
    for (auto _ : state) {
        for (int i = 0; i < kAllocations; ++i)
            benchmark::DoNotOptimize(heap.Alloc(RecordSize(i), 8));
        heap.Reset();
    }
    state.counters["allocs/s"] = benchmark::Counter(kAllocations, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["pages"] = heap.GetPageCount();
    SetAnchor(state, "BM_MonotonicBuffer100k");
}
BENCHMARK(BM_LinearHeap100k)->Unit(benchmark::kMicrosecond);

} // namespace
