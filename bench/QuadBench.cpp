// Screen-quad benchmark, beside the same work done by hand: 1,000 DrawTexturedQuad calls a frame
// (a 16 x 16 quad at a new position each call, every tenth call a new texture and colour) through
// the "Text" effect on the graphics layer's call recorder, against the same 1,000 quads bound and
// drawn on the layer directly: per quad the declaration, the two shaders, the matrix (world times
// the screen's orthographic projection, computed per quad on both sides), the colour, the
// texture, the two quad streams, the fan of two triangles, and the unbinding an effect does at
// its end. The counter calls/frame shows how many device calls each side makes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "BenchAnchor.h"
#include "RenderBenchSupport.h"
#include "Core/Math/Color.h"
#include "Core/Math/Matrix4.h"
#include "Core/Math/Vector2.h"
#include "Core/Math/Vector3.h"
#include "Platform/D3D9/D3D9.h"
#include "Platform/D3D9/D3D9Recorder.h"
#include "Render/Device/K7EffectBinary.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/K7HlslEffect_D3D.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/K7VertexBuffer.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Scene/ScreenQuads.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Scene/Camera.h"

namespace {

constexpr int kQuads = 1000;
constexpr int kTextures = 100;
constexpr float kScreen = 256.0f;

const char kTextManifest[] = "effect Text\ntechnique 0\npass\nstreams 0x3\n"
                             "vs\nvs_3_0\ndcl_position v0\ndcl_texcoord0 v1\ndcl_position o0\ndcl_texcoord0 o1\n"
                             "mul r0, v0.x, c10\nmad r0, v0.y, c11, r0\nmad r0, v0.z, c12, r0\nadd o0, r0, c13\n"
                             "mov o1, v1\nend\n"
                             "ps\nps_3_0\ndcl_texcoord0 v0\ndcl_2d s0\ntexld r0, v0, s0\nmul oC0, r0, c0\nend\n"
                             "vertex sWorldViewProjectionMatrix 10\npixel sMaterialDiffuseColor 0\n"
                             "pixel Sampler_sDiffuseMap 0\n";

// The "Text" effect written into a folder mounted as the game data, a device on the recorder (its
// static resources hold the quad buffers) and 100 textures.
struct QuadScene {
    BenchDataFolder data;
    std::vector<K7Texture> textures = std::vector<K7Texture>(kTextures);
    K7HlslEffect_D3D *effect = nullptr;
    IDirect3DVertexDeclaration9 *declaration = nullptr;
    bool ok = false;

    QuadScene() {
        if (!data.Mount(kTextManifest) || !StartBenchDevice(D3D9BackendKind::Recorder, kScreen, kScreen) ||
            !K7EffectManager::Exists())
            return;
        IDirect3DDevice9 *device = RenderDevice::GetDevice();
        for (K7Texture &texture : textures) {
            IDirect3DTexture9 *made = nullptr;
            device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &made, nullptr);
            texture.AttachD3DTexture(made); // keeps a reference of its own
            made->Release();
        }
        Handle<K7EffectBinary> text = K7EffectManager::GetEffectVariant(6, 0, 0);
        if (text.GetObject() == nullptr)
            return;
        effect = static_cast<K7HlslEffect_D3D *>(text.GetObject()->GetEffect());
        RenderDevice::SetVertexDeclaration(0x3);
        declaration = device->State().declaration;
        ok = effect != nullptr && declaration != nullptr && GetScreenQuadPositions() != nullptr;
    }

    ~QuadScene() {
        if (IDirect3DDevice9 *device = RenderDevice::GetDevice())
            device->SetRecorder(nullptr);
        for (K7Texture &texture : textures)
            texture.Clear();
        Camera::DeleteFixedCameras();
        StopBenchDevice();
    }

    static Vector3 Position(int i) {
        return Vector3(static_cast<float>((i * 37) % 240), static_cast<float>((i * 53) % 240), 0.0f);
    }
    static Color Tint(int i) { return Color(1.0f, 1.0f - 0.005f * static_cast<float>(i / 10), 1.0f, 1.0f); }

    void QuadFrame() {
        RenderDevice::BeginScene();
        for (int i = 0; i < kQuads; ++i)
            DrawTexturedQuad(&textures[static_cast<size_t>(i / 10)], Vector2(kScreen, kScreen), Position(i),
                             Vector3(16.0f, 16.0f, 1.0f), Tint(i), RenderDevice::kBlendAlpha);
        RenderDevice::EndScene();
    }

    // The same quads bound and drawn by hand.
    void HandFrame() {
        IDirect3DDevice9 *device = RenderDevice::GetDevice();
        const K7HlslEffect_D3D::Pass &pass = effect->GetTechniqueAt(0)->mPasses[0];
        K7VertexBuffer *positions = GetScreenQuadPositions(), *coordinates = GetScreenQuadTexCoords();
        const Matrix4 projection = Matrix4::OrthoOffCenter(0.0f, kScreen, 0.0f, kScreen, 0.0f, 1.0f);
        device->BeginScene();
        for (int i = 0; i < kQuads; ++i) {
            const Vector3 at = Position(i);
            const Matrix4 world = Matrix4::Multiply(Matrix4::Scale(16.0f, 16.0f, 1.0f), Matrix4::Translation(at));
            const Matrix4 matrix = Matrix4::Multiply(world, projection);
            const Color tint = Tint(i);
            device->SetVertexDeclaration(declaration);
            device->SetVertexShader(pass.mpVertexShader);
            device->SetPixelShader(pass.mpPixelShader);
            device->SetVertexShaderConstantF(10, &matrix.m[0][0], 4);
            device->SetPixelShaderConstantF(0, &tint.r, 1);
            device->SetTexture(0, textures[static_cast<size_t>(i / 10)].GetD3DTexture());
            device->SetStreamSource(0, positions->mpVertexBuffer, 0, 12);
            device->SetStreamSource(1, coordinates->mpVertexBuffer, 0, 8);
            device->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
            device->SetStreamSource(0, nullptr, 0, 0);
            device->SetStreamSource(1, nullptr, 0, 0);
            device->SetVertexShader(nullptr);
            device->SetPixelShader(nullptr);
            device->SetIndices(nullptr);
            device->SetTexture(0, nullptr);
        }
        device->EndScene();
    }

};

void Quads(benchmark::State &state, const char *anchor) {
    QuadScene scene;
    if (!scene.ok) {
        state.SkipWithError("no device or no Text effect");
        return;
    }
    RunBenchFramePair(state, {"quads/s", kQuads, false}, anchor, [&] { scene.QuadFrame(); },
                      [&] { scene.HandFrame(); });
}

void BM_HandDrawnQuads1000_Recorder(benchmark::State &state) { Quads(state, nullptr); }
BENCHMARK(BM_HandDrawnQuads1000_Recorder)->Unit(benchmark::kMicrosecond);

void BM_DrawTexturedQuad1000_Recorder(benchmark::State &state) { Quads(state, "BM_HandDrawnQuads1000_Recorder"); }
BENCHMARK(BM_DrawTexturedQuad1000_Recorder)->Unit(benchmark::kMicrosecond);

} // namespace
