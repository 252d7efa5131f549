// Test support for the effects: a render device on the recorder (or llvmpipe) with the game's data
// folder mounted, effect binaries made from manifests by the packer's own code (shaders from
// Direct3D assembly by MojoShader's assembler) and written there by the engine's writer,
// parameter blocks that set given values and count their applications, and device resources
// (a vertex buffer feeding streams from one block of vertices, an index buffer, a texture) made
// straight on the layer.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Platform/D3D9/D3D9.h"
#include "Render/Device/K7Effect.h"
#include "Render/Device/K7EffectBinary.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/K7HlslEffect_D3D.h"
#include "Render/Device/K7IndexBuffer.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/K7VertexBuffer.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Device/K7RenderInst.h"
#include "tests/Render/RenderTestSupport.h"
#include "tools/effect-pack/EffectPack.h"

namespace effect_test {

// The vertex shader of the test effects: positions by the world-view-projection matrix (rows in
// c10..c13, a position is a row vector), texture coordinates through.
constexpr const char kTransformVs3[] = "vs_3_0\n"
                                       "dcl_position v0\n"
                                       "dcl_texcoord0 v1\n"
                                       "dcl_position o0\n"
                                       "dcl_texcoord0 o1\n"
                                       "mul r0, v0.x, c10\n"
                                       "mad r0, v0.y, c11, r0\n"
                                       "mad r0, v0.z, c12, r0\n"
                                       "add o0, r0, c13\n"
                                       "mov o1, v1\n";
constexpr const char kTransformVs2[] = "vs_2_0\n"
                                       "dcl_position v0\n"
                                       "dcl_texcoord0 v1\n"
                                       "mul r0, v0.x, c10\n"
                                       "mad r0, v0.y, c11, r0\n"
                                       "mad r0, v0.z, c12, r0\n"
                                       "add oPos, r0, c13\n"
                                       "mov oT0, v1\n";
// The texture of stage 0 tinted by c0.
constexpr const char kTintedTexturePs3[] = "ps_3_0\n"
                                           "dcl_texcoord0 v0\n"
                                           "dcl_2d s0\n"
                                           "texld r0, v0, s0\n"
                                           "mul oC0, r0, c0\n";
constexpr const char kTintedTexturePs2[] = "ps_2_0\n"
                                           "dcl t0\n"
                                           "dcl_2d s0\n"
                                           "texld r0, t0, s0\n"
                                           "mul oC0, r0, c0\n";

// A pass of the test effect in shader model 3 or 2: the matrix (37) at c10 on the vertex side,
// the material colour (108) at c0 and the diffuse map (64) on stage 0 on the pixel side.
inline std::string TexturedPass(int model) {
    const bool three = model == 3;
    return std::string("pass\nstreams 0x3\nvs\n") + (three ? kTransformVs3 : kTransformVs2) + "end\nps\n" +
           (three ? kTintedTexturePs3 : kTintedTexturePs2) +
           "end\nvertex sWorldViewProjectionMatrix 10\npixel sMaterialDiffuseColor 0\npixel Sampler_sDiffuseMap 0\n";
}

// Binaries of a manifest; fails the test on a manifest error.
inline std::vector<std::unique_ptr<K7EffectBinary>> Pack(const std::string &manifest) {
    std::vector<std::unique_ptr<K7EffectBinary>> binaries;
    std::string error;
    EXPECT_TRUE(effect_pack::ParseManifest(manifest, std::filesystem::path("."), binaries, error)) << error;
    return binaries;
}

inline std::unique_ptr<K7EffectBinary> PackOne(const std::string &manifest) {
    std::vector<std::unique_ptr<K7EffectBinary>> binaries = Pack(manifest);
    EXPECT_EQ(binaries.size(), 1u);
    return binaries.empty() ? nullptr : std::move(binaries.front());
}

// The Direct3D 9 data entry of a binary made by the packer.
inline K7EffectBinaryDataHlsl_D3D *EntryOf(K7EffectBinary &binary) {
    return static_cast<K7EffectBinaryDataHlsl_D3D *>(
        binary.FindData(GetMetaClassDescription<K7EffectBinaryDataHlsl_D3D>(), K7EffectBinaryData::kPlatformPC));
}

// A parameter value a test block sets: a texture, or 1 to 4 registers of floats (4: a matrix,
// more through the array setters).
struct BlockValue {
    int32_t parameter = 0;
    int32_t registers = 1;
    std::vector<float> floats;
    K7Texture *texture = nullptr;
};

// A parameter block of a given kind that sets its values and counts its applications.
class TestBlock : public K7EffectParameterInterface {
public:
    explicit TestBlock(std::vector<BlockValue> values = {}) : mValues(std::move(values)) { ComputeStateHash(); }

    uint32_t ComputeStateHash() override {
        uint32_t h = K7StateHash::kOffsetBasis;
        for (const BlockValue &value : mValues) {
            h = K7StateHash::FoldWord(h, static_cast<uint32_t>(value.parameter));
            for (float f : value.floats)
                h = K7StateHash::FoldFloat(h, f);
            h = K7StateHash::FoldPointer(h, value.texture);
        }
        mStateHash = h;
        return h;
    }
    void ApplyParameters(K7Effect *effect, const K7EffectParameterMask &, const K7EffectParameterInterface *previous) override {
        ++mApplied;
        mpLastPrevious = previous;
        for (BlockValue &value : mValues) {
            if (K7EffectParameters::IsTexture(value.parameter))
                effect->SetTexture(value.parameter, value.texture);
            else if (value.registers == 4 && value.floats.size() == 16)
                effect->SetMatrix(value.parameter, value.floats.data());
            else if (value.registers == 1 && value.floats.size() == 1)
                effect->SetFloat(value.parameter, value.floats[0]);
            else if (value.registers == 1)
                effect->SetVector(value.parameter, value.floats.data());
            else if (value.registers % 4 == 0 && value.parameter == 142)
                effect->SetMatrixArray(value.parameter, value.registers / 4, value.floats.data());
            else
                effect->SetVectorArray(value.parameter, value.registers, value.floats.data());
        }
    }

    std::vector<BlockValue> mValues;
    int mApplied = 0;
    const K7EffectParameterInterface *mpLastPrevious = nullptr;
};

inline BlockValue MatrixValue(int32_t parameter, const std::array<float, 16> &m) {
    return BlockValue{parameter, 4, std::vector<float>(m.begin(), m.end()), nullptr};
}
inline BlockValue VectorValue(int32_t parameter, float x, float y, float z, float w) {
    return BlockValue{parameter, 1, {x, y, z, w}, nullptr};
}
inline BlockValue TextureValue(int32_t parameter, K7Texture *texture) { return BlockValue{parameter, 1, {}, texture}; }

constexpr std::array<float, 16> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A vertex buffer of `count` vertices of `stride` bytes on the layer, feeding each listed stream
// {stream, byte offset, components} (all floats).
struct StreamElement {
    int stream;
    int offset;
    int components;
};
inline void FillVertexBuffer(K7VertexBuffer &buffer, const void *vertices, int count, int stride,
                             std::initializer_list<StreamElement> elements) {
    IDirect3DDevice9 *device = RenderDevice::GetDevice();
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->CreateVertexBuffer(static_cast<UINT>(count * stride), 0, 0, D3DPOOL_MANAGED,
                                         &buffer.mpVertexBuffer, nullptr),
              D3D_OK);
    void *data = nullptr;
    ASSERT_EQ(buffer.mpVertexBuffer->Lock(0, 0, &data, 0), D3D_OK);
    std::memcpy(data, vertices, static_cast<size_t>(count * stride));
    buffer.mpVertexBuffer->Unlock();
    buffer.mNumVerts = count;
    buffer.mVertSize = stride;
    for (const StreamElement &e : elements) {
        buffer.mElements[e.stream].mOffset = e.offset;
        buffer.mElements[e.stream].mComponentCount = e.components;
        buffer.mElements[e.stream].mComponentType = 1;
    }
}

inline void FillIndexBuffer(K7IndexBuffer &buffer, const std::vector<uint16_t> &indices) {
    IDirect3DDevice9 *device = RenderDevice::GetDevice();
    ASSERT_NE(device, nullptr);
    const UINT bytes = static_cast<UINT>(indices.size() * 2);
    ASSERT_EQ(device->CreateIndexBuffer(bytes, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &buffer.mpIndexBuffer, nullptr),
              D3D_OK);
    void *data = nullptr;
    ASSERT_EQ(buffer.mpIndexBuffer->Lock(0, 0, &data, 0), D3D_OK);
    std::memcpy(data, indices.data(), bytes);
    buffer.mpIndexBuffer->Unlock();
    buffer.mNumIndicies = static_cast<int32_t>(indices.size());
    buffer.mIndexSize = 2;
}

// A texture of `width` x `height` A8R8G8B8 pixels (0xAARRGGBB, rows top first) on the layer.
inline void FillTexture(K7Texture &texture, int width, int height, const std::vector<uint32_t> &pixels) {
    IDirect3DDevice9 *device = RenderDevice::GetDevice();
    ASSERT_NE(device, nullptr);
    IDirect3DTexture9 *made = nullptr;
    ASSERT_EQ(device->CreateTexture(static_cast<UINT>(width), static_cast<UINT>(height), 1, 0, D3DFMT_A8R8G8B8,
                                    D3DPOOL_MANAGED, &made, nullptr),
              D3D_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(made->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (int y = 0; y < height; ++y)
        std::memcpy(static_cast<uint8_t *>(locked.pBits) + y * locked.Pitch, &pixels[static_cast<size_t>(y * width)],
                    static_cast<size_t>(width) * 4);
    made->UnlockRect(0);
    texture.AttachD3DTexture(made); // the texture keeps a reference of its own
    made->Release();
    texture.mWidth = static_cast<uint32_t>(width);
    texture.mHeight = static_cast<uint32_t>(height);
}

// A width x height texture whose texel (x, y) is texel(x, y), as 0xAARRGGBB.
template <class TexelOf>
void FillTextureWith(K7Texture &texture, int width, int height, TexelOf texel) {
    std::vector<uint32_t> pixels;
    pixels.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.push_back(texel(x, y));
    FillTexture(texture, width, height, pixels);
}

// One draw of a triangle list from an index buffer over one vertex buffer, as the golden tests
// draw their shapes. The draw links the records it draws from (its vertex-buffer link and its
// range), which live here with it: an IndexedDraw stays where it is made.
struct IndexedDraw {
    K7RenderInst draw;
    K7RenderInst::VertexBufferLink link;
    K7RenderInst::Range range;

    // `triangles` triangles from the start of `indices`, over vertices 0 to vertexCount - 1.
    IndexedDraw(K7VertexBuffer &vertices, K7IndexBuffer &indices, int triangles, int vertexCount)
        : link{&vertices, nullptr}, range{0, static_cast<uint16_t>(triangles), 4, nullptr} {
        draw.AddVertexBuffer(link);
        draw.AddRange(range);
        draw.mpIndexBuffer = &indices;
        draw.mMinIndex = 0;
        draw.mMaxIndex = vertexCount - 1;
    }
    IndexedDraw(const IndexedDraw &) = delete;
    IndexedDraw &operator=(const IndexedDraw &) = delete;
};

// The back buffer cleared to opaque black and the depth to its farthest, then `draw` drawn by
// every pass of the effect's technique in one scene; answers the technique's pass count (0 when
// the scene did not begin). The picture is the device's back buffer.
inline int DrawOnBlack(K7Effect &effect, const K7RenderInst &draw, int technique = 0) {
    RenderDevice::ClearBackBuffer();
    RenderDevice::ClearColor(false, Color(0.0f, 0.0f, 0.0f, 1.0f));
    RenderDevice::ClearDepthFull();
    if (!RenderDevice::BeginScene())
        return 0;
    const int passes = effect.BeginTechnique(technique);
    for (int pass = 0; pass < passes; ++pass) {
        effect.BeginPass(pass);
        effect.Draw(draw);
        effect.EndPassAndResetParameters();
    }
    effect.EndTechnique();
    RenderDevice::EndScene();
    return passes;
}

// The data folder mounted and the preferences made; Start makes a device on the recorder (or on
// llvmpipe after UseLlvmpipe), and with it the effect manager. Effects a device creation asks
// for (the quality probe) are written before Start.
class EffectTest : public render_test::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        mpPrefs = &StartPreferences();
    }

    bool Start(int width = 64, int height = 64) {
        mpPrefs->SetKeyValue<bool>(Symbol("Windowed"), true);
        mpPrefs->SetKeyValue<Vector2>(Symbol("Window Size"),
                                      Vector2(static_cast<float>(width), static_cast<float>(height)));
        const bool made = RenderDevice::Create(nullptr);
        EXPECT_TRUE(K7EffectManager::Exists());
        mConsole.Clear();
        mRecorder.Clear();
        return made;
    }

    // Start on a width x height back buffer with the slot table and the after effects, the finest
    // quality and technique 0, and of the after effects only the colour one (no glow, depth of
    // field, dimming or 2D shadow). Call it through ASSERT_NO_FATAL_FAILURE.
    void StartForColourAfterEffect(int width, int height) {
        ASSERT_TRUE(Start(width, height));
        ASSERT_TRUE(RenderDevice::HasSlotTable());
        ASSERT_TRUE(RenderDevice::InitAfterEffects());
        K7EffectManager::SetQualityLevel(9);
        ASSERT_EQ(K7EffectManager::SelectTechnique(0), 0);
        for (uint32_t bit : {1u, 2u, 4u, 8u})
            RenderDevice::SetAfterEffectFlag(bit, false);
    }

    PropertySet *mpPrefs = nullptr;

    // The game's data folder, where binaries are written and found by name.
    std::filesystem::path DataFolder() { return std::filesystem::path(mTree.Disk("start/Pack/default")); }

    // Writes every binary of a manifest into the data folder; answers their file names.
    std::vector<std::string> WriteEffects(const std::string &manifest) {
        std::vector<std::string> names;
        for (std::unique_ptr<K7EffectBinary> &binary : Pack(manifest)) {
            const std::filesystem::path written = effect_pack::WriteBinary(*binary, DataFolder());
            EXPECT_FALSE(written.empty());
            names.push_back(written.filename().string());
        }
        return names;
    }

    // Puts bytes into the data folder as a file.
    void WriteFile(const std::string &name, const std::string &bytes) {
        mTree.Write("start/Pack/default/" + name, bytes);
    }
};

// The effect tests that draw on llvmpipe from the start: the device made on a Width x Height back
// buffer before each test.
template <int Width, int Height = Width>
class LlvmpipeEffectTest : public EffectTest {
protected:
    void SetUp() override {
        EffectTest::SetUp();
        UseLlvmpipe();
        ASSERT_TRUE(Start(Width, Height));
    }
};

} // namespace effect_test
