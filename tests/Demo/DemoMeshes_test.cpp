// The demo's meshes: the engine starts in this process on the demo's packed data (the archive the
// build made, with "crate.d3dmesh" mesh-tool made from demo/meshes/crate.mesh.txt and the effects
// effect-pack made from demo/effects/mesh.effects.txt) and loads the crate by name through its
// object cache. Its vertices are the source's, read here from the text, its texture resolves to
// "crate.d3dtx", and every effect its passes chose loads: nothing logs "Failed to load effect".
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "Platform/Graphics/GraphicsTestSupport.h"
#include "Platform/D3D9/D3D9.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Device/K7EffectBinary.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/K7IndexBuffer.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/K7VertexBuffer.h"
#include "Render/Device/RenderDevice.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "tests/GameApp/Engine/EngineTestSupport.h"
#include "tests/Demo/DemoTestSupport.h"
#include "tests/Render/Device/MeshTestSupport.h"

using demo_test::ReadAll;

namespace {

// The source's vertices (x y z nx ny nz u v) and triangle indices, read from its text.
struct CrateSource {
    std::vector<std::array<float, 8>> vertices;
    std::vector<uint16_t> indices;
};
CrateSource ReadSource(const std::string &text) {
    CrateSource source;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string keyword;
        words >> keyword;
        if (keyword == "vertex") {
            std::array<float, 8> v{};
            for (float &f : v)
                words >> f;
            source.vertices.push_back(v);
        } else if (keyword == "tri") {
            int a = 0, b = 0, c = 0;
            words >> a >> b >> c;
            for (int i : {a, b, c})
                source.indices.push_back(static_cast<uint16_t>(i));
        }
    }
    return source;
}

std::vector<float> Floats(K7VertexBuffer *buffer) {
    std::vector<float> out;
    if (buffer == nullptr || !buffer->Lock(true))
        return out;
    out.resize(static_cast<size_t>(buffer->mNumVerts) * static_cast<size_t>(buffer->mVertSize) / 4);
    std::memcpy(out.data(), buffer->mpLockedData, out.size() * 4);
    buffer->Unlock();
    return out;
}

class DemoMeshes : public demo_test::DemoFixture {
protected:
    explicit DemoMeshes(D3D9BackendKind backend = D3D9BackendKind::Recorder) : DemoFixture(backend) {}
};

TEST_F(DemoMeshes, TheCrateLoadsFromThePackedDataWithEveryEffectItsPassesAskFor) {
    PlaceDemo();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(GameEngine::Initialize(nullptr));
    ASSERT_NE(RenderDevice::GetDevice(), nullptr);
    ASSERT_TRUE(K7EffectManager::Exists());

    const CrateSource source = ReadSource(ReadAll(std::string(ENGINE_SOURCE_DIR) + "/demo/meshes/crate.mesh.txt"));
    ASSERT_EQ(source.vertices.size(), 24u);
    ASSERT_EQ(source.indices.size(), 36u);

    filesystem_test::ConsoleRecorder console;
    ObjCacheMgr *cache = ObjCacheMgr::GetInstance();
    ASSERT_NE(cache, nullptr);
    Handle<D3DMesh> handle(cache->RetrieveObject("crate.d3dmesh", GetMetaClassDescription<D3DMesh>()));
    D3DMesh *crate = handle.GetObject();
    ASSERT_NE(crate, nullptr) << "crate.d3dmesh loads by name";
    EXPECT_EQ(crate->mName, String("crate.d3dmesh"));
    ASSERT_EQ(crate->GetNumVerts(), 24);

    // The streams hold the source's vertices; the indices its triangles.
    const std::vector<float> positions = Floats(crate->mpPositions), normals = Floats(crate->mpNormals),
                             uvs = Floats(crate->mpTexCoords0);
    ASSERT_EQ(positions.size(), 72u);
    ASSERT_EQ(normals.size(), 72u);
    ASSERT_EQ(uvs.size(), 48u);
    for (size_t i = 0; i < source.vertices.size(); ++i) {
        for (size_t c = 0; c < 3; ++c) {
            EXPECT_EQ(positions[i * 3 + c], source.vertices[i][c]) << "vertex " << i;
            EXPECT_EQ(normals[i * 3 + c], source.vertices[i][3 + c]) << "vertex " << i;
        }
        EXPECT_EQ(uvs[i * 2], source.vertices[i][6]) << "vertex " << i;
        EXPECT_EQ(uvs[i * 2 + 1], source.vertices[i][7]) << "vertex " << i;
    }
    K7IndexBuffer *indices = crate->GetIndexBuffer();
    ASSERT_NE(indices, nullptr);
    ASSERT_EQ(indices->mNumIndicies, 36);
    ASSERT_TRUE(indices->Lock());
    EXPECT_EQ(std::memcmp(indices->mpLockedData, source.indices.data(), 72), 0);
    indices->Unlock();

    // One opaque set over all of it, textured with the demo's crate.
    ASSERT_EQ(crate->mTriangleSets.GetSize(), 1);
    const D3DMesh::TriangleSet &set = crate->mTriangleSets[0];
    EXPECT_EQ(set.mNumPrimitives, 12);
    EXPECT_EQ(set.mAlphaMode, 0);
    EXPECT_EQ(set.mhDiffuseMap.GetObjectName(), String("crate.d3dtx"));
    EXPECT_NE(set.mhDiffuseMap.GetObject(), nullptr) << "the texture resolves in the packed data";

    // Every pass slot that chose an effect reaches a loaded one.
    int chosen = 0;
    for (int pass = 0; pass < D3DMesh::TriangleSet::kPassCount; ++pass) {
        if (set.mPassEffects[pass].IsNull())
            continue;
        ++chosen;
        EXPECT_NE(set.GetEffect(pass, 0), nullptr) << "pass " << pass << ": "
                                                  << set.mPassEffects[pass].GetObjectName().c_str();
    }
    EXPECT_GE(chosen, 10);
    for (const filesystem_test::LoggedLine &line : console.Get())
        EXPECT_EQ(line.text.find("Failed to load effect"), std::string::npos) << line.text;

    // The check sees the message when an effect is missing: a bump-mapped variant is not packed.
    K7EffectManager::GetEffectVariant(0, 0x2, 0);
    EXPECT_TRUE(console.Contains("Failed to load effect")) << "the console recorder hears the effect manager";
}

// The crate drawn on llvmpipe with the main effect its set chose from the packed data, parameter
// blocks giving its matrix and a 4 x 4 texture of one colour (the texture coordinates' mapping is
// checked texel by texel, point-sampled, by the mesh golden of the device tests). The projection
// is an oblique parallel one: screen x = 123.5 + 36 X - 12 Z, screen y = 111.5 - 36 Y + 12 Z
// (pixel centres on integer coordinates), depth 0.5 - 0.25 Z: the front face covers
// [100, 136) x [100, 136), the top face the parallelogram above it up to y 88, the right face the
// one beside it up to x 148.
class DemoMeshesDrawn : public DemoMeshes {
protected:
    DemoMeshesDrawn() : DemoMeshes(D3D9BackendKind::OpenGLHeadless) {}
};

// One colour in every texel: the demo's filtered, wrapping sampler gives it everywhere on the crate.
constexpr uint32_t kCrateColour = 0xFFC06A28u;

TEST_F(DemoMeshesDrawn, TheCrateDrawsWithItsPackedEffectAndTestBlocks) {
    PlaceDemo();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(GameEngine::Initialize(nullptr));
    ASSERT_NE(RenderDevice::GetDevice(), nullptr);
    Handle<D3DMesh> handle(ObjCacheMgr::GetInstance()->RetrieveObject("crate.d3dmesh", GetMetaClassDescription<D3DMesh>()));
    D3DMesh *crate = handle.GetObject();
    ASSERT_NE(crate, nullptr);
    ASSERT_EQ(crate->mTriangleSets.GetSize(), 1);
    const D3DMesh::TriangleSet &set = crate->mTriangleSets[0];
    K7Effect *effect = set.GetEffect(3, 0);
    ASSERT_NE(effect, nullptr) << "the main pass's effect loads from the packed data";

    const graphics_test::Image probe = graphics_test::ReadBackBuffer(RenderDevice::GetDevice());
    const float width = static_cast<float>(probe.width), height = static_cast<float>(probe.height);
    ASSERT_GT(probe.width, 160u);
    ASSERT_GT(probe.height, 160u);
    // Clip x = sx / (width / 2) - 1, clip y = 1 - sy / (height / 2).
    const float hx = width / 2.0f, hy = height / 2.0f;
    const std::array<float, 16> projection = {36.0f / hx,  0.0f,          0.0f,   0.0f, //
                                              0.0f,        36.0f / hy,    0.0f,   0.0f, //
                                              -12.0f / hx, -12.0f / hy,   -0.25f, 0.0f, //
                                              123.5f / hx - 1.0f, 1.0f - 111.5f / hy, 0.5f, 1.0f};
    std::vector<uint32_t> pixels;
    pixels.assign(16, kCrateColour);
    K7Texture texture;
    effect_test::FillTexture(texture, 4, 4, pixels);
    effect_test::TestBlock matrices({effect_test::MatrixValue(37, projection)});
    effect_test::TestBlock textures({effect_test::TextureValue(64, &texture)});

    RenderDevice::ClearBackBuffer();
    RenderDevice::ClearColor(false, Color(0.0f, 0.0f, 0.0f, 1.0f));
    RenderDevice::ClearDepthFull();
    ASSERT_TRUE(RenderDevice::BeginScene());
    EXPECT_EQ(mesh_test::DrawTriangleSet(*effect, *crate, set, &matrices, nullptr, &textures), 1);
    RenderDevice::EndScene();
    EXPECT_EQ(matrices.mApplied, 1);
    EXPECT_EQ(textures.mApplied, 1);
    const graphics_test::Image image = graphics_test::ReadBackBuffer(RenderDevice::GetDevice());

    auto expect = [&](int x, int y, uint32_t colour) {
        const uint8_t *p = image.At(static_cast<UINT>(x), static_cast<UINT>(y));
        const int want[3] = {static_cast<int>((colour >> 16) & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                             static_cast<int>(colour & 0xFF)};
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(p[c], want[c], 2) << "channel " << c << " at " << x << "," << y;
    };
    // The front face, the top face (y 88 to 100, x from 112 - (y - 88) onwards) and the right face.
    for (int y : {100, 101, 117, 134, 135})
        for (int x : {100, 101, 118, 134, 135})
            expect(x, y, kCrateColour);
    for (auto [x, y] : {std::pair{113, 89}, {140, 89}, {105, 97}, {130, 95}, {137, 110}, {146, 92}, {140, 130}})
        expect(x, y, kCrateColour);
    // Outside the crate (it spans [100, 148) x [88, 136)): the clear colour.
    for (auto [x, y] : {std::pair{98, 120}, {120, 137}, {150, 100}, {110, 86}, {5, 5}})
        expect(x, y, 0xFF000000u);
    // The part the golden keeps: the crate's surroundings.
    graphics_test::Image crop;
    crop.width = crop.height = 64;
    crop.rgba.resize(64u * 64u * 4u);
    for (UINT y = 0; y < 64; ++y)
        std::memcpy(&crop.rgba[y * 64u * 4u], image.At(92, 80 + y), 64u * 4u);
    EXPECT_TRUE(graphics_test::MatchesGolden(crop, "demo_crate_drawn"));
}

// The tools that make the demo's meshes and textures print nothing when they succeed: they make
// their resources on a device that draws nothing, so they ask for no effect they do not pack.
TEST(DemoTools, MakingTheDemosMeshesAndTexturesPrintsNothing) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("demo-tools-" + std::to_string(::getpid()));
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::create_directories(folder);
    const std::string tools = std::string(ENGINE_BINARY_DIR) + "/tools/";
    const std::string demo = std::string(ENGINE_SOURCE_DIR) + "/demo/";
    const std::string commands[] = {
        tools + "mesh-tool \"" + demo + "meshes/hero.mesh.txt\" \"" + (folder / "hero.d3dmesh").string() + "\"",
        tools + "mesh-tool \"" + demo + "meshes/crate.mesh.txt\" \"" + (folder / "crate.d3dmesh").string() + "\"",
        tools + "texture-tool --compress --mips \"" + demo + "textures/crate.png\" \"" +
            (folder / "crate.d3dtx").string() + "\"",
    };
    for (const std::string &command : commands) {
        SCOPED_TRACE(command);
        FILE *pipe = ::popen((command + " 2>&1").c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[512];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            output.append(buffer, got);
        const int status = ::pclose(pipe);
        EXPECT_EQ(status, 0) << output;
        EXPECT_EQ(output, "");
    }
    for (const char *made : {"hero.d3dmesh", "crate.d3dmesh", "crate.d3dtx"})
        EXPECT_GT(fs::file_size(folder / made, ignored), 0u) << made;
    fs::remove_all(folder, ignored);
}

} // namespace
