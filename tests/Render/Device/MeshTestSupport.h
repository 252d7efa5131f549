// Test support for meshes: the compressed-element encoder (MeshStreamEncoder.h) and a fixture
// that writes meshes into the game data and loads them by name through the object cache.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "Render/Device/D3DMesh.h"
#include "Render/Device/K7IndexBuffer.h"
#include "Render/Device/K7VertexBuffer.h"
#include "tests/Render/Device/EffectTestSupport.h"
#include "tools/mesh-tool/MeshSource.h"

#include "tests/Render/Device/MeshStreamEncoder.h"

namespace mesh_test {

inline std::string ReadFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The body of a plain meta stream file (after its magic, class count and class table).
inline std::string BodyOf(const std::string &file) {
    uint32_t count = 0;
    std::memcpy(&count, file.data() + 4, 4);
    return file.substr(8 + 12 * static_cast<size_t>(count));
}

// A device on the recorder with the game data mounted; meshes are built from mesh-tool sources,
// written there by the engine's writer and loaded by name through the object cache.
class MeshTest : public effect_test::EffectTest {
protected:
    void SetUp() override {
        EffectTest::SetUp();
        ASSERT_TRUE(Start());
    }

    // Builds a mesh from a source (fails the test on a source error).
    void Build(const std::string &source, D3DMesh &mesh, const std::string &name = "test.d3dmesh") {
        std::string error;
        ASSERT_TRUE(mesh_tool::BuildMesh(source, name, mesh, error)) << error;
    }
    // Writes a mesh plain into the game data; answers the file's bytes.
    std::string Save(D3DMesh &mesh, const std::string &name) {
        EXPECT_TRUE(mesh_tool::WriteMesh(mesh, DataFolder() / name, false));
        return ReadFile(DataFolder() / name);
    }
    // Loads a mesh by name through the cache (null when the load failed).
    D3DMesh *Load(const std::string &name) {
        mHandle = Handle<D3DMesh>(mpCache->RetrieveObject(String(name.c_str()), GetMetaClassDescription<D3DMesh>()));
        return mHandle.GetObject();
    }

    Handle<D3DMesh> mHandle;
};

// Draws one triangle set of a loaded mesh (positions and first texture coordinates) with an
// effect's technique 0 and the given parameter blocks (null where none), both windings drawn and
// the depth test and writes on, so the nearest face wins whatever the order; answers the passes.
inline int DrawTriangleSet(K7Effect &effect, D3DMesh &mesh, const D3DMesh::TriangleSet &set,
                           K7EffectParameterInterface *matrices, K7EffectParameterInterface *material,
                           K7EffectParameterInterface *textures) {
    K7RenderInst draw;
    draw.mRenderState = K7RenderStateBlock::GetDefault();
    draw.mRenderState.SetField(K7RenderStateBlock::eCullMode, D3DCULL_NONE);
    draw.mRenderState.SetField(K7RenderStateBlock::eZEnable, 1);
    draw.mRenderState.SetField(K7RenderStateBlock::eZWriteEnable, 1);
    draw.mRenderState.SetField(K7RenderStateBlock::eZFunc, D3DCMP_LESSEQUAL);
    draw.mpParameters[K7EffectParameterInterface::eMatrices] = matrices;
    draw.mpParameters[K7EffectParameterInterface::eMaterial] = material;
    draw.mpParameters[K7EffectParameterInterface::eTextures] = textures;
    K7RenderInst::VertexBufferLink positions{mesh.mpPositions, nullptr}, uvs{mesh.mpTexCoords0, nullptr};
    draw.AddVertexBuffer(positions);
    draw.AddVertexBuffer(uvs);
    K7RenderInst::Range range{static_cast<uint16_t>(set.mStartIndex), static_cast<uint16_t>(set.mNumPrimitives), 4,
                              nullptr};
    draw.AddRange(range);
    draw.mpIndexBuffer = mesh.GetIndexBuffer();
    draw.mMinIndex = static_cast<uint16_t>(set.mMinVertIndex);
    draw.mMaxIndex = static_cast<uint16_t>(set.mMaxVertIndex);
    const int passes = effect.BeginTechnique(0);
    for (int pass = 0; pass < passes; ++pass) {
        effect.BeginPass(pass);
        effect.Draw(draw);
        effect.EndPassAndResetParameters();
    }
    effect.EndTechnique();
    return passes;
}

// A quad of four vertices (positions, normals, texture coordinates) in one triangle set.
constexpr const char kQuadSource[] = "texture crate.d3dtx\n"
                                     "vertex 0 0 0  0 0 1  0 0\n"
                                     "vertex 1 0 0  0 0 1  1 0\n"
                                     "vertex 1 1 0  0 0 1  1 1\n"
                                     "vertex 0 1 0  0 0 1  0 1\n"
                                     "set 0 AlphaTest\n"
                                     "tri 0 1 2\n"
                                     "tri 0 2 3\n";

} // namespace mesh_test
