// The after-effect chain on llvmpipe at 1280 x 720, beside the same quads drawn on the graphics
// layer by hand: "FX_Color" packed with six passes runs as a pass tree (AfterEffectNode::Execute
// through the buckets and the screen quad the render entries install), its passes ping-ponging
// between slot 0's two targets and the last drawn into the back buffer; the anchor binds and draws
// the same six quads itself: per pass the target, its clear, the full viewport, the declaration,
// the shaders, the tint constants, the picture read and the two quad streams. Each frame ends by
// reading the back buffer back on both sides, so the rasteriser's work is in the time. The
// counter calls/frame gives each side's device calls.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "BenchAnchor.h"
#include "Platform/D3D9/D3D9.h"
#include "Platform/D3D9/D3D9Recorder.h"
#include "Render/Device/K7AfterEffect.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/K7HlslEffect_D3D.h"
#include "Render/Device/K7RenderTarget.h"
#include "Render/Device/K7VertexBuffer.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Device/RenderGlobalParams.h"
#include "Render/Device/StaticResources.h"
#include "Render/RenderEntries.h"
#include "Render/Scene/SceneAfterEffects.h"
#include "RenderBenchSupport.h"
#include "Scene/Camera.h"
#include "tests/Render/Device/AfterEffectTestSupport.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kPasses = 6;
constexpr int kColorType = 41;

// Every after effect the device makes, "FX_Color" with six passes of the tint.
std::string ChainManifest() {
    std::string manifest;
    for (const std::string &name : effect_test::AfterEffectTypeNames()) {
        if (name != "FX_Color") {
            manifest += effect_test::AfterEffectManifest(name);
            continue;
        }
        manifest += "effect FX_Color\ntechnique 0\n";
        for (int pass = 0; pass < kPasses; ++pass)
            manifest += std::string("pass\nstreams 0x3\nvs\n") + effect_test::kScreenQuadVs3 + "end\nps\n" +
                        effect_test::kColorPs3 +
                        "end\npixel Sampler_sRenderTargetMap 0\npixel colorPlaneColor 0\npixel colorPlaneOpacity 1\n"
                        "sampler sRenderTargetMap Filtered 0\nsampler sRenderTargetMap SRGB 0\n";
    }
    return manifest;
}

struct ChainScene {
    BenchDataFolder data;
    K7HlslEffect_D3D *effect = nullptr;
    IDirect3DVertexDeclaration9 *declaration = nullptr;
    // The anchor's two targets, as slot 0's pair.
    K7RenderTarget *first = nullptr;
    K7RenderTarget *second = nullptr;
    IDirect3DSurface9 *firstSurface = nullptr;
    IDirect3DSurface9 *secondSurface = nullptr;
    bool ok = false;

    ChainScene() {
        if (!data.Mount(ChainManifest()) ||
            !StartBenchDevice(D3D9BackendKind::OpenGLHeadless, static_cast<float>(kWidth), static_cast<float>(kHeight)) ||
            !RenderDevice::HasSlotTable() || !RenderDevice::InitAfterEffects())
            return;
        InstallRenderDeviceEntries();
        RenderGlobalParams::ScreenEffects &screen = RenderGlobalParams::GetScreenEffects();
        screen.mColorFilter = Color(1.0f, 0.6f, 0.2f, 1.0f);
        screen.mColorFilterOpacity = 0.25f;
        K7AfterEffect *color = RenderDevice::FindAfterEffect(kColorType);
        K7EffectBinary *binary = color != nullptr ? color->mhBinary.GetObject() : nullptr;
        effect = binary != nullptr ? static_cast<K7HlslEffect_D3D *>(binary->GetEffect()) : nullptr;
        if (effect == nullptr || effect->GetCurrentPassCount() != kPasses || !RenderDevice::EnsureSlotTarget(0))
            return;
        CreateScreenQuadBuffers();
        RenderDevice::SetVertexDeclaration(0x3);
        declaration = RenderDevice::GetDevice()->State().declaration;
        first = RenderDevice::AcquireRenderTarget(kWidth, kHeight, 1);
        second = RenderDevice::AcquireRenderTarget(kWidth, kHeight, 1);
        if (first == nullptr || second == nullptr)
            return;
        firstSurface = first->AcquireSurface();
        secondSurface = second->AcquireSurface();
        ok = declaration != nullptr && firstSurface != nullptr && secondSurface != nullptr &&
             GetScreenQuadPositions() != nullptr;
    }

    ~ChainScene() {
        if (IDirect3DDevice9 *device = RenderDevice::GetDevice())
            device->SetRecorder(nullptr);
        RemoveRenderDeviceEntries();
        for (IDirect3DSurface9 *surface : {firstSurface, secondSurface})
            if (surface != nullptr)
                surface->Release();
        if (first != nullptr)
            RenderDevice::ReleaseRenderTarget(first);
        if (second != nullptr)
            RenderDevice::ReleaseRenderTarget(second);
        RenderGlobalParams::ResetScreenEffects();
        RenderDevice::DestroyAfterEffects();
        Camera::DeleteFixedCameras();
        StopBenchDevice();
    }

    // The chain as the frame driver runs it: slot 0 made double-buffered, the colour tree built
    // and executed as the frame's last root.
    void ChainFrame() {
        RenderDevice::BeginSlotsFrame();
        RenderDevice::QueueAfterEffect(kColorType, false);
        SceneAfterEffects::BuildPassRecords();
        RenderDevice::SwapSlot0();
        RenderDevice::BeginScene();
        bool writesScene = false;
        SceneAfterEffects::ExecuteSceneAfterEffect(0, true, writesScene);
        RenderDevice::SwapSlot0If(writesScene);
        RenderDevice::ReleaseIntermediateSlots(false);
        RenderDevice::EndScene();
        RenderDevice::EndSlotsFrame();
        SceneAfterEffects::DestroyPassRecords();
    }

    // The same six quads by hand: even passes draw into the second target reading the first, odd
    // ones the other way round, the last into the back buffer.
    void HandFrame() {
        IDirect3DDevice9 *device = RenderDevice::GetDevice();
        const float tint[4] = {1.0f, 0.6f, 0.2f, 1.0f};
        const float opacity[4] = {0.25f, 0.0f, 0.0f, 0.0f};
        const D3DVIEWPORT9 full{0, 0, kWidth, kHeight, 0.0f, 1.0f};
        K7VertexBuffer *positions = GetScreenQuadPositions(), *coordinates = GetScreenQuadTexCoords();
        IDirect3DSurface9 *back = nullptr;
        device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
        device->BeginScene();
        for (int pass = 0; pass < kPasses; ++pass) {
            const K7HlslEffect_D3D::Pass &shaders = effect->GetTechniqueAt(0)->mPasses[static_cast<size_t>(pass)];
            K7RenderTarget *source = (pass % 2) == 0 ? first : second;
            IDirect3DSurface9 *target = pass == kPasses - 1 ? back : ((pass % 2) == 0 ? secondSurface : firstSurface);
            device->SetRenderTarget(0, target);
            device->SetDepthStencilSurface(nullptr);
            device->SetViewport(&full);
            device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
            device->SetVertexDeclaration(declaration);
            device->SetVertexShader(shaders.mpVertexShader);
            device->SetPixelShader(shaders.mpPixelShader);
            device->SetPixelShaderConstantF(0, tint, 1);
            device->SetPixelShaderConstantF(1, opacity, 1);
            device->SetTexture(0, source->mTexture.GetD3DTexture());
            device->SetStreamSource(0, positions->mpVertexBuffer, 0, 12);
            device->SetStreamSource(1, coordinates->mpVertexBuffer, 0, 8);
            device->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
            device->SetStreamSource(0, nullptr, 0, 0);
            device->SetStreamSource(1, nullptr, 0, 0);
            device->SetVertexShader(nullptr);
            device->SetPixelShader(nullptr);
            device->SetTexture(0, nullptr);
        }
        device->EndScene();
        device->SetRenderTarget(0, back);
        back->Release();
    }

};

void Chain(benchmark::State &state, const char *anchor) {
    ChainScene scene;
    if (!scene.ok) {
        state.SkipWithError("no device, no after effects or no targets");
        return;
    }
    RunBenchFramePair(state, {"passes/s", kPasses, true}, anchor, [&] { scene.ChainFrame(); },
                      [&] { scene.HandFrame(); });
}

void BM_HandDrawnChain6_1280x720_Llvmpipe(benchmark::State &state) { Chain(state, nullptr); }
BENCHMARK(BM_HandDrawnChain6_1280x720_Llvmpipe)->Unit(benchmark::kMillisecond);

void BM_AfterEffectChain6_1280x720_Llvmpipe(benchmark::State &state) {
    Chain(state, "BM_HandDrawnChain6_1280x720_Llvmpipe");
}
BENCHMARK(BM_AfterEffectChain6_1280x720_Llvmpipe)->Unit(benchmark::kMillisecond);

} // namespace
