// The demo's meshes: the engine starts in this process on the demo's packed data (the archive the
// build made, with "crate.d3dmesh" mesh-tool made from demo/meshes/crate.mesh.txt and the effects
// effect-pack made from demo/effects/mesh.effects.txt) and loads the crate by name through its
// object cache. Its vertices are the source's, read here from the text, its texture resolves to
// "crate.d3dtx", and every effect its passes chose loads: nothing logs "Failed to load effect".
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Core/Timer.h"
#include "Platform/D3D9/D3D9.h"
#include "Platform/Registry/PlatformRegistry.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Device/K7EffectBinary.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/K7IndexBuffer.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/K7VertexBuffer.h"
#include "Render/Device/RenderDevice.h"
#include "Render/RenderEntries.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "tests/GameApp/Engine/EngineTestSupport.h"

namespace {

std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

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

class DemoMeshes : public engine_test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        FrameTimer::Get() = FrameTimer(&engine_test::TestClock);
        RenderDevice::ResetProcessDefaults();
        D3D9Configuration graphics;
        graphics.backend = D3D9BackendKind::Recorder;
        D3D9SetConfiguration(graphics);
        InstallRenderDeviceEntries();
    }
    void TearDown() override {
        EngineFixture::TearDown();
        PlatformRegistry::SetLocation(PlatformRegistry::Root::eLocalMachine, "");
        GameEngine::SetExecutablePath(nullptr);
        RemoveRenderDeviceEntries();
        RenderDevice::ResetProcessDefaults();
        D3D9SetConfiguration(D3D9Configuration());
    }
};

TEST_F(DemoMeshes, TheCrateLoadsFromThePackedDataWithEveryEffectItsPassesAskFor) {
    const std::string archive = ReadAll(std::string(ENGINE_BINARY_DIR) + "/demo-game/Pack/default/demo.qvarch");
    ASSERT_FALSE(archive.empty()) << "the build makes the demo's archive";
    mTree.Write("data/demo.qvarch", archive);
    const std::string install = ReadAll(std::string(ENGINE_BINARY_DIR) + "/install.reg");
    mTree.Write("bin/install.reg", install);
    PlatformRegistry::SetLocation(PlatformRegistry::Root::eLocalMachine, mTree.Disk("bin/install.reg"));
    GameEngine::SetExecutablePath(mTree.Disk("bin/krv").c_str());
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

} // namespace
