// Effect benchmarks, each beside the same work done by hand:
// - 2,000 draws a frame through K7Effect::Draw: 20 effects (shader model 3.0, a matrix on the
//   vertex side, a colour and a texture on the pixel side) of 100 draws each, 200 textures; the
//   matrix block changes every draw, the material and texture blocks every tenth (most blocks
//   unchanged). The anchor is a hand-written minimal binding of the same frame on the graphics
//   layer: shaders and declaration per effect, one constant range per changed group, streams and
//   indices when they change, and the same unbinding at the end of each effect. The counters
//   calls/frame and same_calls (one frame of each side recorded after the timed ones, compared as
//   sorted lists) show both sides issue the same device calls. On the call recorder (CPU only) and on llvmpipe (each llvmpipe frame ends by reading
//   the back buffer back, on both sides).
// - The same 2,000 draws with the engine's own parameter blocks, as the mesh draw fills them:
//   per draw a matrices block (its world transform) made in the frame's linear heap and hashed;
//   the material block its triangle set keeps, refilled and hashed only when the set's material
//   count moved; a textures block filled afresh and compared with the one the set keeps, which
//   is replaced and hashed only when they differ; the variances OR-ed, then K7Effect::Draw. Two anchors: the
//   fair one composes each draw's world matrix from its translation and gathers each run's
//   colour and texture, binding what differs from the last bound (same_calls: the same device
//   calls as the blocks), and for the record the plain one, which binds matrices made
//   beforehand. The counters give blocks applied and constant uploads per frame (K7EffectStats).
// - Variant lookup: K7EffectManager::GetEffectVariant of a loaded variant (its file name made and
//   found in the object cache) against a std::unordered_map from that file name; and
//   K7EffectBinary::GetVariant of a cached variance against a std::unordered_map from the
//   variance.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "BenchAnchor.h"
#include "Core/Console.h"
#include "Platform/D3D9/D3D9.h"
#include "Platform/D3D9/D3D9Recorder.h"
#include "Platform/File/PlatformFolder.h"
#include "Render/Device/K7Effect.h"
#include "Render/Device/K7EffectBinary.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/K7EffectStats.h"
#include "Render/Device/K7HlslEffect_D3D.h"
#include "Render/Device/K7IndexBuffer.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/K7VertexBuffer.h"
#include "Render/Device/LinearHeap.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Scene/K7EffectMaterialInterface.h"
#include "Render/Scene/K7EffectMatricesInterface.h"
#include "Render/Scene/K7EffectTexturesInterface.h"
#include "Render/Device/K7RenderInst.h"
#include "RenderBenchSupport.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "tools/effect-pack/EffectPack.h"

namespace {

constexpr int kEffects = 20;
constexpr int kDrawsPerEffect = 100;
constexpr int kDraws = kEffects * kDrawsPerEffect;
constexpr int kTextures = 200;
constexpr int kRun = kDraws / kTextures; // draws sharing a material and a texture

constexpr int kMatrixParameter = 37;   // sWorldViewProjectionMatrix, c10..c13
constexpr int kColorParameter = 108;   // sMaterialDiffuseColor, c0 of the pixel shader
constexpr int kTextureParameter = 64;  // sDiffuseMap, sampler stage 0

const char kManifest[] = "effect NormalMap3Lights\ntechnique 0\npass\nstreams 0x3\n"
                         "vs\nvs_3_0\ndcl_position v0\ndcl_texcoord0 v1\ndcl_position o0\ndcl_texcoord0 o1\n"
                         "mul r0, v0.x, c10\nmad r0, v0.y, c11, r0\nmad r0, v0.z, c12, r0\nadd o0, r0, c13\n"
                         "mov o1, v1\nend\n"
                         "ps\nps_3_0\ndcl_texcoord0 v0\ndcl_2d s0\ntexld r0, v0, s0\nmul oC0, r0, c0\nend\n"
                         "vertex sWorldViewProjectionMatrix 10\npixel sMaterialDiffuseColor 0\n"
                         "pixel Sampler_sDiffuseMap 0\n";

// A parameter block of one kind holding a matrix, a colour or a texture.
class BenchBlock : public K7EffectParameterInterface {
public:
    int mKind = eMatrices;
    float mValues[16] = {};
    K7Texture *mpTexture = nullptr;

    uint32_t ComputeStateHash() override {
        uint32_t h = K7StateHash::kOffsetBasis;
        for (float value : mValues)
            h = K7StateHash::FoldFloat(h, value);
        mStateHash = K7StateHash::FoldPointer(h, mpTexture);
        return mStateHash;
    }
    void ApplyParameters(K7Effect *effect, const K7EffectParameterMask &, const K7EffectParameterInterface *) override {
        switch (mKind) {
        case eMatrices: effect->SetMatrix(kMatrixParameter, mValues); break;
        case eMaterial: effect->SetVector(kColorParameter, mValues); break;
        default: effect->SetTexture(kTextureParameter, mpTexture); break;
        }
    }
};

// A device made by RenderDevice on a backend, 20 effects of the packer's, their blocks, one
// quad's vertices and indices and 200 textures.
struct EffectScene {
    std::vector<std::unique_ptr<K7EffectBinary>> binaries;
    std::vector<K7HlslEffect_D3D *> effects;
    K7VertexBuffer vertices;
    K7IndexBuffer indices;
    std::vector<K7Texture> textures = std::vector<K7Texture>(kTextures);
    std::vector<BenchBlock> matrices = std::vector<BenchBlock>(kDraws);
    std::vector<BenchBlock> materials = std::vector<BenchBlock>(kTextures);
    std::vector<BenchBlock> textureBlocks = std::vector<BenchBlock>(kTextures);
    IDirect3DVertexDeclaration9 *declaration = nullptr;
    bool ok = false;

    explicit EffectScene(D3D9BackendKind backend) {
        if (!StartBenchDevice(backend, 256.0f, 256.0f))
            return;
        IDirect3DDevice9 *device = RenderDevice::GetDevice();
        if (!PackBenchEffects(kManifest, kEffects, 1, binaries, effects))
            return;
        MakeBenchQuad(vertices, indices);
        for (int t = 0; t < kTextures; ++t) {
            IDirect3DTexture9 *made = nullptr;
            device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &made, nullptr);
            textures[static_cast<size_t>(t)].AttachD3DTexture(made); // keeps a reference of its own
            made->Release();
            BenchBlock &material = materials[static_cast<size_t>(t)];
            material.mKind = K7EffectParameterInterface::eMaterial;
            material.mValues[0] = 1.0f - 0.004f * static_cast<float>(t);
            material.mValues[1] = material.mValues[2] = material.mValues[3] = 1.0f;
            material.ComputeStateHash();
            BenchBlock &texture = textureBlocks[static_cast<size_t>(t)];
            texture.mKind = K7EffectParameterInterface::eTextures;
            texture.mpTexture = &textures[static_cast<size_t>(t)];
            texture.ComputeStateHash();
        }
        for (int i = 0; i < kDraws; ++i) {
            BenchBlock &matrix = matrices[static_cast<size_t>(i)];
            for (int k = 0; k < 16; k += 5)
                matrix.mValues[k] = 1.0f;
            matrix.mValues[12] = 0.0004f * static_cast<float>(i);
            matrix.ComputeStateHash();
        }
        RenderDevice::SetVertexDeclaration(0x3);
        declaration = device->State().declaration;
        ok = declaration != nullptr;
    }

    ~EffectScene() {
        if (IDirect3DDevice9 *device = RenderDevice::GetDevice())
            device->SetRecorder(nullptr);
        binaries.clear();
        vertices.Release();
        indices.Release();
        for (K7Texture &texture : textures)
            texture.Clear();
        StopBenchDevice();
    }

    void EffectFrame() {
        K7RenderInst draw;
        K7RenderInst::VertexBufferLink link{&vertices, nullptr};
        draw.AddVertexBuffer(link);
        K7RenderInst::Range range{0, 2, 4, nullptr};
        draw.AddRange(range);
        draw.mpIndexBuffer = &indices;
        draw.mMinIndex = 0;
        draw.mMaxIndex = 3;
        RenderDevice::BeginScene();
        for (int e = 0; e < kEffects; ++e) {
            K7HlslEffect_D3D *effect = effects[static_cast<size_t>(e)];
            effect->BeginTechnique(0);
            effect->BeginPass(0);
            for (int d = 0; d < kDrawsPerEffect; ++d) {
                const int i = e * kDrawsPerEffect + d;
                draw.mpParameters[K7EffectParameterInterface::eMatrices] = &matrices[static_cast<size_t>(i)];
                draw.mpParameters[K7EffectParameterInterface::eMaterial] = &materials[static_cast<size_t>(i / kRun)];
                draw.mpParameters[K7EffectParameterInterface::eTextures] = &textureBlocks[static_cast<size_t>(i / kRun)];
                effect->Draw(draw);
            }
            effect->EndPassAndResetParameters();
            effect->EndTechnique();
        }
        RenderDevice::EndScene();
    }

    // The frame with the engine's blocks, filled and hashed per draw as scene rendering does.
    std::vector<D3DMesh::TriangleSet> sets = std::vector<D3DMesh::TriangleSet>(kTextures);
    std::vector<K7EffectMaterialInterface> materialBlocks = std::vector<K7EffectMaterialInterface>(kTextures);
    // Each set's material count (the mesh object's, grown by each refill of its material) and the
    // count its block was filled at; each set's kept textures block.
    std::vector<uint32_t> materialCounts = std::vector<uint32_t>(kTextures, 1u);
    std::vector<uint32_t> materialFilled = std::vector<uint32_t>(kTextures, 0u);
    std::vector<K7EffectTexturesInterface> textureKept = std::vector<K7EffectTexturesInterface>(kTextures);
    std::vector<bool> textureKeptValid = std::vector<bool>(kTextures, false);
    // Each run's triangle set differs from the one before (its reflectivity).
    void VarySets() {
        for (int t = 0; t < kTextures; ++t) {
            sets[static_cast<size_t>(t)].mfReflectivity = 0.001f * static_cast<float>(t);
            ++materialCounts[static_cast<size_t>(t)];
        }
    }
    LinearHeap heap;

    void BlockFrame() {
        K7RenderInst draw;
        K7RenderInst::VertexBufferLink link{&vertices, nullptr};
        draw.AddVertexBuffer(link);
        K7RenderInst::Range range{0, 2, 4, nullptr};
        draw.AddRange(range);
        draw.mpIndexBuffer = &indices;
        draw.mMinIndex = 0;
        draw.mMaxIndex = 3;
        RenderDevice::BeginScene();
        for (int e = 0; e < kEffects; ++e) {
            K7HlslEffect_D3D *effect = effects[static_cast<size_t>(e)];
            effect->BeginTechnique(0);
            effect->BeginPass(0);
            for (int d = 0; d < kDrawsPerEffect; ++d) {
                const int i = e * kDrawsPerEffect + d;
                const size_t t = static_cast<size_t>(i / kRun);
                auto *matrices = new (heap.Alloc(sizeof(K7EffectMatricesInterface), alignof(K7EffectMatricesInterface)))
                    K7EffectMatricesInterface();
                matrices->SetWorldTransform(Vector3(0.0004f * static_cast<float>(i), 0.0f, 0.0f), Quaternion::Identity(),
                                            Vector3(1.0f, 1.0f, 1.0f));
                matrices->ComputeStateHash();
                // The set's material block, refilled when the set's material count moved.
                K7EffectMaterialInterface &material = materialBlocks[t];
                if (materialFilled[t] != materialCounts[t]) {
                    material.SetFromTriangleSet(sets[t], nullptr);
                    material.ComputeStateHash();
                    materialFilled[t] = materialCounts[t];
                }
                // The set's textures block, filled afresh and kept (with its hash) while alike.
                K7EffectTexturesInterface fresh;
                fresh.SetTexture(&this->textures[t]);
                fresh.SetTextureTransform(Vector2(0, 0), Vector2(1, 1), Vector2(0, 0), Vector2(0, 0), 0.0f,
                                          Vector2(0, 0), Vector2(0, 0));
                K7EffectTexturesInterface *textures = &textureKept[t];
                if (!textureKeptValid[t] || !textures->HasSameState(fresh)) {
                    *textures = fresh;
                    textures->ComputeStateHash();
                    textureKeptValid[t] = true;
                }
                mVariance |= matrices->GetVarianceFlags() | material.GetVarianceFlags() | textures->GetVarianceFlags();
                draw.mpParameters[K7EffectParameterInterface::eMatrices] = matrices;
                draw.mpParameters[K7EffectParameterInterface::eMaterial] = &material;
                draw.mpParameters[K7EffectParameterInterface::eTextures] = textures;
                effect->Draw(draw);
            }
            effect->EndPassAndResetParameters();
            effect->EndTechnique();
        }
        RenderDevice::EndScene();
        heap.Reset();
    }
    uint32_t mVariance = 0;

    // The same frame bound by hand: what changes, when it changes.
    void HandFrame() {
        IDirect3DDevice9 *device = RenderDevice::GetDevice();
        device->BeginScene();
        for (int e = 0; e < kEffects; ++e) {
            const K7HlslEffect_D3D::Pass &pass = effects[static_cast<size_t>(e)]->GetTechniqueAt(0)->mPasses[0];
            device->SetVertexDeclaration(declaration);
            device->SetVertexShader(pass.mpVertexShader);
            device->SetPixelShader(pass.mpPixelShader);
            const BenchBlock *material = nullptr;
            const BenchBlock *texture = nullptr;
            for (int d = 0; d < kDrawsPerEffect; ++d) {
                const int i = e * kDrawsPerEffect + d;
                device->SetVertexShaderConstantF(10, matrices[static_cast<size_t>(i)].mValues, 4);
                if (material != &materials[static_cast<size_t>(i / kRun)]) {
                    material = &materials[static_cast<size_t>(i / kRun)];
                    device->SetPixelShaderConstantF(0, material->mValues, 1);
                }
                if (texture != &textureBlocks[static_cast<size_t>(i / kRun)]) {
                    texture = &textureBlocks[static_cast<size_t>(i / kRun)];
                    device->SetTexture(0, texture->mpTexture->GetD3DTexture());
                }
                if (d == 0) {
                    device->SetStreamSource(0, vertices.mpVertexBuffer, 0, 20);
                    device->SetStreamSource(1, vertices.mpVertexBuffer, 12, 20);
                    device->SetIndices(indices.mpIndexBuffer);
                }
                device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
            }
            device->SetStreamSource(0, nullptr, 0, 0);
            device->SetStreamSource(1, nullptr, 0, 0);
            device->SetVertexShader(nullptr);
            device->SetPixelShader(nullptr);
            device->SetIndices(nullptr);
            device->SetTexture(0, nullptr);
        }
        device->EndScene();
    }

    // The block frame bound by hand on the graphics layer: per draw the world matrix composed
    // from its translation (no camera: the world is the whole transform) and the run's colour
    // and texture gathered from its triangle set's material, each bound when it differs from
    // the one bound last; the same streams, indices and unbinding as the effects.
    std::vector<Color> runColors = std::vector<Color>(kTextures, K7EffectMaterialInterface().mDiffuseColor);
    void HandComposedFrame() {
        IDirect3DDevice9 *device = RenderDevice::GetDevice();
        device->BeginScene();
        for (int e = 0; e < kEffects; ++e) {
            const K7HlslEffect_D3D::Pass &pass = effects[static_cast<size_t>(e)]->GetTechniqueAt(0)->mPasses[0];
            device->SetVertexDeclaration(declaration);
            device->SetVertexShader(pass.mpVertexShader);
            device->SetPixelShader(pass.mpPixelShader);
            const D3DMesh::TriangleSet *boundMaterial = nullptr;
            Color boundColor;
            float boundReflectivity = 0.0f;
            IDirect3DTexture9 *boundTexture = nullptr;
            for (int d = 0; d < kDrawsPerEffect; ++d) {
                const int i = e * kDrawsPerEffect + d;
                const size_t t = static_cast<size_t>(i / kRun);
                Matrix4 world;
                world.SetScaleRotationTranslation3(Vector3(1.0f, 1.0f, 1.0f), Quaternion::Identity(),
                                                   Vector3(0.0004f * static_cast<float>(i), 0.0f, 0.0f));
                device->SetVertexShaderConstantF(10, &world.m[0][0], 4);
                // The material: its colour goes again when any of its values moved.
                const Color &color = runColors[t];
                const float reflectivity = sets[t].mfReflectivity;
                if (boundMaterial == nullptr || std::memcmp(&color, &boundColor, sizeof(Color)) != 0 ||
                    std::memcmp(&reflectivity, &boundReflectivity, sizeof(float)) != 0) {
                    boundMaterial = &sets[t];
                    boundColor = color;
                    boundReflectivity = reflectivity;
                    const float values[4] = {color.r, color.g, color.b, color.a};
                    device->SetPixelShaderConstantF(0, values, 1);
                }
                IDirect3DTexture9 *texture = textures[t].GetD3DTexture();
                if (texture != boundTexture) {
                    boundTexture = texture;
                    device->SetTexture(0, texture);
                }
                if (d == 0) {
                    device->SetStreamSource(0, vertices.mpVertexBuffer, 0, 20);
                    device->SetStreamSource(1, vertices.mpVertexBuffer, 12, 20);
                    device->SetIndices(indices.mpIndexBuffer);
                }
                device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
            }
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

// The device calls of one frame, sorted.
template <class Frame> std::vector<std::string> SortedCalls(Frame &&frame) {
    std::vector<std::string> lines = RecordBenchCalls(frame);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The frame through the effects (with its anchor named) or bound by hand (anchor null).
void Draws(benchmark::State &state, D3D9BackendKind backend, const char *anchor) {
    EffectScene scene(backend);
    if (!scene.ok) {
        state.SkipWithError("no device or no effects");
        return;
    }
    RunBenchFramePair(state, {"draws/s", kDraws, backend != D3D9BackendKind::Recorder}, anchor,
                      [&] { scene.EffectFrame(); }, [&] { scene.HandFrame(); });
    // The same device calls as the hand-bound frame (in any order): 1, else 0.
    if (anchor != nullptr)
        state.counters["same_calls"] =
            SortedCalls([&] { scene.EffectFrame(); }) == SortedCalls([&] { scene.HandFrame(); }) ? 1 : 0;
}

void BM_HandBoundDraws2000_Recorder(benchmark::State &state) { Draws(state, D3D9BackendKind::Recorder, nullptr); }
BENCHMARK(BM_HandBoundDraws2000_Recorder)->Unit(benchmark::kMicrosecond);

void BM_EffectDraws2000_Recorder(benchmark::State &state) {
    Draws(state, D3D9BackendKind::Recorder, "BM_HandBoundDraws2000_Recorder");
}
BENCHMARK(BM_EffectDraws2000_Recorder)->Unit(benchmark::kMicrosecond);

// The 2,000 draws with the engine's blocks filled and hashed per draw, on the call recorder.
void BM_BlockDraws2000_Recorder(benchmark::State &state, const char *anchor) {
    EffectScene scene(D3D9BackendKind::Recorder);
    if (!scene.ok) {
        state.SkipWithError("no device or no effects");
        return;
    }
    scene.VarySets();
    scene.BlockFrame();
    for (auto _ : state)
        scene.BlockFrame();
    state.counters["draws/s"] = benchmark::Counter(kDraws, benchmark::Counter::kIsIterationInvariantRate);
    K7EffectStats::ResetFrame();
    const std::vector<std::string> calls = RecordBenchCalls([&] { scene.BlockFrame(); });
    state.counters["calls/frame"] = static_cast<double>(calls.size());
    state.counters["blocks/frame"] = static_cast<double>(K7EffectStats::GetBlocks());
    state.counters["uploads/frame"] = static_cast<double>(K7EffectStats::GetUploads());
    state.counters["same_calls"] =
        SortedCalls([&] { scene.BlockFrame(); }) == SortedCalls([&] { scene.HandComposedFrame(); }) ? 1 : 0;
    SetAnchor(state, anchor);
}
// Against the hand binding that composes each matrix and gathers each material as the blocks do
// (fair), and, for the record, against the binding of matrices made beforehand (plain).
BENCHMARK_CAPTURE(BM_BlockDraws2000_Recorder, fair, "BM_HandComposedDraws2000_Recorder")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BlockDraws2000_Recorder, plain, "BM_HandBoundDraws2000_Recorder")->Unit(benchmark::kMicrosecond);

void BM_HandComposedDraws2000_Recorder(benchmark::State &state) {
    EffectScene scene(D3D9BackendKind::Recorder);
    if (!scene.ok) {
        state.SkipWithError("no device or no effects");
        return;
    }
    scene.VarySets();
    scene.HandComposedFrame();
    for (auto _ : state)
        scene.HandComposedFrame();
    state.counters["draws/s"] = benchmark::Counter(kDraws, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["calls/frame"] = static_cast<double>(RecordBenchCalls([&] { scene.HandComposedFrame(); }).size());
}
BENCHMARK(BM_HandComposedDraws2000_Recorder)->Unit(benchmark::kMicrosecond);

void BM_HandBoundDraws2000_Llvmpipe(benchmark::State &state) {
    Draws(state, D3D9BackendKind::OpenGLHeadless, nullptr);
}
BENCHMARK(BM_HandBoundDraws2000_Llvmpipe)->Unit(benchmark::kMillisecond);

void BM_EffectDraws2000_Llvmpipe(benchmark::State &state) {
    Draws(state, D3D9BackendKind::OpenGLHeadless, "BM_HandBoundDraws2000_Llvmpipe");
}
BENCHMARK(BM_EffectDraws2000_Llvmpipe)->Unit(benchmark::kMillisecond);

// --- Variant lookup -------------------------------------------------------------------------

constexpr uint32_t kProbeFeatures = 0x7F;
constexpr uint32_t kTwoLights = 0x2;

// The probe and its two-light variant written into a folder of their own, mounted as the game
// data in a file system with an object cache, and the probe loaded.
struct VariantFolder {
    BenchDataFolder data;
    Handle<K7EffectBinary> probe;
    bool ok = false;

    VariantFolder() {
        RenderDevice::ResetProcessDefaults();
        K7RenderStateBlock::InitializeLayout();
        K7SamplerStateBlock::InitializeLayout();
        const std::string manifest = std::string("effect NormalMap3Lights features 0x7F variance 0\n") +
                                     (kManifest + std::strlen("effect NormalMap3Lights\n")) +
                                     "effect NormalMap3Lights features 0x7F variance 0x2\n" +
                                     (kManifest + std::strlen("effect NormalMap3Lights\n"));
        if (!data.Mount(manifest))
            return;
        K7EffectManager::Create();
        probe = K7EffectManager::GetEffectVariant(0, kProbeFeatures, 0);
        ok = probe.GetObject() != nullptr && probe.GetObject()->GetVariant(kTwoLights).GetObject() != nullptr;
    }
    ~VariantFolder() {
        probe.Clear();
        K7EffectManager::Shutdown();
        RenderDevice::ResetProcessDefaults();
    }
};

void BM_GetEffectVariantHit(benchmark::State &state) {
    VariantFolder folder;
    if (!folder.ok) {
        state.SkipWithError("the variants did not load");
        return;
    }
    for (auto _ : state) {
        Handle<K7EffectBinary> found = K7EffectManager::GetEffectVariant(0, kProbeFeatures, 0);
        benchmark::DoNotOptimize(found.GetObject());
    }
    SetAnchor(state, "BM_VariantNameMapHit");
}
BENCHMARK(BM_GetEffectVariantHit);

// The anchor: the variant's file name looked up in a hash map of the loaded variants.
void BM_VariantNameMapHit(benchmark::State &state) {
    VariantFolder folder;
    std::unordered_map<std::string, K7EffectBinary *> loaded;
    loaded.emplace("NormalMap3Lights_SKN_BMP_ENV_SCM_LGT_AMB_SPC.k7fxb", folder.probe.GetObject());
    loaded.emplace("NormalMap3Lights_SKN_BMP_ENV_SCM_LGT_AMB_SPC_2LGT.k7fxb", nullptr);
    const std::string key = K7EffectManager::GetVariantFileName(0, kProbeFeatures, 0).c_str();
    for (auto _ : state) {
        auto found = loaded.find(key);
        benchmark::DoNotOptimize(found->second);
    }
}
BENCHMARK(BM_VariantNameMapHit);

void BM_GetVariantHit(benchmark::State &state) {
    VariantFolder folder;
    if (!folder.ok) {
        state.SkipWithError("the variants did not load");
        return;
    }
    K7EffectBinary *probe = folder.probe.GetObject();
    for (auto _ : state) {
        Handle<K7EffectBinary> found = probe->GetVariant(kTwoLights);
        benchmark::DoNotOptimize(found.GetObject());
    }
    SetAnchor(state, "BM_VarianceMapHit");
}
BENCHMARK(BM_GetVariantHit);

// The anchor: the variance looked up in a hash map of handles, the handle copied out.
void BM_VarianceMapHit(benchmark::State &state) {
    VariantFolder folder;
    std::unordered_map<uint32_t, Handle<K7EffectBinary>> variants;
    variants.emplace(kTwoLights, folder.probe.GetObject()->GetVariant(kTwoLights));
    variants.emplace(0x4u, Handle<K7EffectBinary>());
    for (auto _ : state) {
        Handle<K7EffectBinary> found = variants.find(kTwoLights)->second;
        benchmark::DoNotOptimize(found.GetObject());
    }
}
BENCHMARK(BM_VarianceMapHit);

} // namespace
