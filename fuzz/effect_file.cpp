// Fuzz target for the "k7fxb" reader and for what an effect binary that loads makes: arbitrary
// bytes become an effect binary in a memory-backed folder (FuzzStreamInput chooses how: a body
// behind a well-formed file's class table, the whole file, or spliced into or cut from the body
// of a sample the packer made: two techniques in shader models 3.0 and 2.0 with parameters,
// textures and sampler states), and are loaded by name through the object cache. A binary that
// loads makes its effect on a device on the call recorder (shaders validated by the graphics
// layer), which then runs every technique number and every pass with every parameter set and a
// draw, asks for variants, and is written again. Whatever the input, nothing may crash, leak,
// write outside a constant shadow or reach outside its memory; and the cache must be left empty
// for the next input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Core/Console.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Platform/D3D9/D3D9.h"
#include "Platform/Debug/DebugOutput.h"
#include "Render/Device/K7EffectBinary.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/K7HlslEffect_D3D.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/K7VertexBuffer.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Device/K7RenderInst.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "tools/effect-pack/EffectPack.h"
#include "Types/TypeRegistration.h"

#include "FuzzStreamInput.h"
#include "FuzzWorld.h"

using namespace metastream_test;

namespace {

using FuzzWorld::Check;

// The sample: what the packer makes of a two-technique effect.
const char kSample[] = "effect FX_Color\n"
                       "technique 0\npass\nstreams 0x3\n"
                       "vs\nvs_3_0\ndcl_position v0\ndcl_texcoord0 v1\ndcl_position o0\ndcl_texcoord0 o1\n"
                       "mul r0, v0.x, c0\nmad r0, v0.y, c1, r0\nmad r0, v0.z, c2, r0\nadd o0, r0, c3\nmov o1, v1\nend\n"
                       "ps\nps_3_0\ndcl_texcoord0 v0\ndcl_2d s0\ntexld r0, v0, s0\nlrp r1, c1.x, c0, r0\nmov oC0, r1\nend\n"
                       "vertex sWorldViewProjectionMatrix 0\npixel Sampler_sRenderTargetMap 0\n"
                       "pixel colorPlaneColor 0\npixel colorPlaneOpacity 1\nstate CullMode 1\n"
                       "technique 3\npass\nstreams 0x3\n"
                       "vs\nvs_2_0\ndcl_position v0\ndcl_texcoord0 v1\nmov oPos, v0\nmov oT0, v1\nend\n"
                       "ps\nps_2_0\ndcl t0\ndcl_2d s0\ntexld r0, t0, s0\nmov oC0, r0\nend\n"
                       "pixel Sampler_sRenderTargetMap 0\n"
                       "sampler sRenderTargetMap AddressU 0\nsampler sRenderTargetMap Filtered 0\n";

struct World : FuzzWorld::MemoryWorld {
    std::vector<GeneratedClass> classes;
    std::string sampleBody;
    K7Texture texture;
    K7VertexBuffer vertices;

    World() {
        PlatformDebugOutput::SetSink([](const char *, void *) {}, nullptr);
        InitializeAllMetaClassDescriptions();
        RenderDevice::ResetProcessDefaults();
        K7RenderStateBlock::InitializeLayout();
        K7SamplerStateBlock::InitializeLayout();
        Check(K7EffectManager::Create());
        // A device on the recorder, as the render device holds it.
        D3D9Configuration configuration;
        configuration.backend = D3D9BackendKind::Recorder;
        IDirect3D9 *d3d = D3D9Create(configuration);
        D3DPRESENT_PARAMETERS pp;
        pp.BackBufferWidth = 16;
        pp.BackBufferHeight = 16;
        pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        IDirect3DDevice9 *device = nullptr;
        Check(SUCCEEDED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device)));
        d3d->Release();
        RenderDevice::GetState().mpDevice = device;
        RenderDevice::InvalidateRenderStateBlock();
        // A texture and a block of vertices feeding every stream.
        IDirect3DTexture9 *made = nullptr;
        Check(SUCCEEDED(device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &made, nullptr)));
        texture.AttachD3DTexture(made); // the texture keeps a reference of its own
        made->Release();
        Check(SUCCEEDED(device->CreateVertexBuffer(3 * 48, 0, 0, D3DPOOL_MANAGED, &vertices.mpVertexBuffer, nullptr)));
        vertices.mNumVerts = 3;
        vertices.mVertSize = 48;
        for (int stream = 0; stream < K7VertexBuffer::kStreamCount; ++stream)
            vertices.mElements[stream] = {4 * stream, 1, 1};
        // The class table and body of a genuine file, written by the engine in the plain form.
        std::vector<std::unique_ptr<K7EffectBinary>> binaries;
        std::string error;
        Check(effect_pack::ParseManifest(kSample, ".", binaries, error) && binaries.size() == 1);
        {
            MetaStream stream;
            Check(stream.Open("M:\\sample.k7fxb", MetaStream::eMetaStream_Write));
            stream.SetScrambled(false);
            Check(PerformMetaSerialize(binaries[0].get(), &stream) == eMetaOpSucceed);
            Check(stream.Close());
        }
        Check(SplitPlainFile(fs.mDirectory.Get("sample.k7fxb"), classes, sampleBody));
        fs.mDirectory.DeleteFile(String("sample.k7fxb"));
    }
};

// Every parameter set as its kind wants, a texture on every texture parameter, and a draw.
void RunPass(K7Effect &effect, World &world) {
    static const float values[16 * 20] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int parameter = -1; parameter <= K7EffectParameters::kParameterCount; ++parameter) {
        effect.SetFloat(parameter, 0.5f);
        effect.SetVector(parameter, values);
        effect.SetMatrix(parameter, values);
        effect.SetVectorArray(parameter, 20, values);
        effect.SetMatrixArray(parameter, 20, values);
        effect.SetTexture(parameter, &world.texture);
    }
    K7RenderInst draw;
    K7RenderInst::VertexBufferLink link{&world.vertices, nullptr};
    draw.AddVertexBuffer(link);
    K7RenderInst::Range range{0, 1, 4, nullptr};
    draw.AddRange(range);
    effect.Draw(draw);
}

void ReleaseCache(ObjCacheMgr &cache) {
    cache.FlushAll();
    HandleObjectInfo::FreeUnusedRecords();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *sWorld = new World();
    if (!FuzzStreamInput::Put(data, size, sWorld->classes, sWorld->sampleBody, sWorld->fs.mDirectory, "fuzz.k7fxb"))
        return 0;
    ObjCacheMgr &cache = sWorld->cache;
    {
        Handle<K7EffectBinary> handle(cache.RetrieveObject("fuzz.k7fxb", GetMetaClassDescription<K7EffectBinary>()));
        K7EffectBinary *binary = handle.GetObject();
        if (binary != nullptr) {
            Check(handle.GetHandleObjectInfo()->IsLoaded());
            Check(binary->GetOwner() == handle.GetHandleObjectInfo());
            if (K7Effect *effect = binary->GetEffect()) {
                RenderDevice::BeginScene();
                for (int technique = -1; technique <= 8; ++technique) {
                    const int passes = effect->BeginTechnique(technique);
                    for (int pass = -1; pass <= passes; ++pass) {
                        effect->BeginPass(pass);
                        RunPass(*effect, *sWorld);
                        effect->EndPassAndResetParameters();
                    }
                    effect->EndTechnique();
                }
                RenderDevice::EndScene();
                effect->IsTechniqueSupported(0);
            }
            for (uint32_t variance : {0u, 0x2u, 0x1000u, 0x7FFFFFu})
                binary->GetVariant(variance);
            MetaStream stream;
            Check(stream.Open("M:\\again.k7fxb", MetaStream::eMetaStream_Write));
            Check(PerformMetaSerialize(binary, &stream) == eMetaOpSucceed);
            Check(stream.Close());
        } else {
            Check(handle.IsFailed());
        }
    }
    // Everything goes again, so the next input starts from an empty cache.
    ReleaseCache(cache);
    Check(cache.GetFiledCount() == 0);
    return 0;
}
