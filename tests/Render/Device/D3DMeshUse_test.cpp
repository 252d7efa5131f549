// A loaded mesh in use: its stream blocks (rest samples, compressed streams from the test encoder,
// reference directions), the effects its triangle sets choose, its texture batches and their
// property sets, BlendMode's text forms, palette binding, vertex alpha, and deep copies.
#include <gtest/gtest.h>

#include <cctype>

#include "Animation/Skeletons/Skeleton.h"
#include "Core/Math/Quantize.h"
#include "Core/Reflection/MetaOperations.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/K7Texture.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/ObjCache/ResourceHooks.h"
#include "Render/Device/K7Effect.h"
#include "Render/Device/K7EffectBinary.h"
#include "tests/Render/Device/MeshTestSupport.h"

using namespace mesh_test;

namespace {

class MeshUse : public MeshTest {
protected:
    // The vertices of a stream as floats.
    std::vector<float> Floats(K7VertexBuffer *buffer) {
        std::vector<float> out;
        if (buffer == nullptr || !buffer->Lock(true))
            return out;
        out.resize(static_cast<size_t>(buffer->mNumVerts) * static_cast<size_t>(buffer->mVertSize) / 4);
        std::memcpy(out.data(), buffer->mpLockedData, out.size() * 4);
        buffer->Unlock();
        return out;
    }
};

constexpr const char kFiveSource[] = "vertex 0 0 0  0 0 1  0 0\n"
                                     "vertex 1 0 0  0 0 1  1 0\n"
                                     "vertex 1 1 0  0 0 1  1 1\n"
                                     "vertex 0 1 0  0 0 1  0 1\n"
                                     "vertex 2 2 2  1 0 0  0 0\n"
                                     "set -1 Normal\n"
                                     "tri 0 1 2\n";

// The mesh tool's skin lines: each vertex's four palette indices and three weights become the
// blend index and blend weight streams, which load back as written, and the mesh is deformable.
TEST_F(MeshUse, SkinLinesBecomeBlendStreamsThatLoadBack) {
    const char *const source = "palette root arm hand\n"
                               "vertex 0 0 0\n"
                               "skin 0 0 0 0  1 0 0\n"
                               "vertex 1 0 0\n"
                               "skin 1 2 0 0  0.75 0.25 0\n"
                               "vertex 1 1 0\n"
                               "skin 2 1 0 255  0.5 0.25 0.125\n"
                               "set -1 Normal 0\n"
                               "tri 0 1 2\n";
    D3DMesh mesh;
    Build(source, mesh);
    Save(mesh, "skinned.d3dmesh");
    D3DMesh *loaded = Load("skinned.d3dmesh");
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(loaded->mbDeformable);
    ASSERT_EQ(loaded->mBonePalettes.GetSize(), 1);
    EXPECT_EQ(loaded->mBonePalettes[0][1].mBoneName, Symbol("arm"));
    ASSERT_EQ(loaded->mTriangleSets.GetSize(), 1);
    EXPECT_EQ(loaded->mTriangleSets[0].mBonePaletteIndex, 0);
    const std::vector<float> weights = Floats(loaded->mpBlendWeights);
    const std::vector<float> expected = {1, 0, 0, 0.75f, 0.25f, 0, 0.5f, 0.25f, 0.125f};
    EXPECT_EQ(weights, expected);
    ASSERT_NE(loaded->mpBlendIndices, nullptr);
    ASSERT_EQ(loaded->mpBlendIndices->mVertSize, 4);
    ASSERT_TRUE(loaded->mpBlendIndices->Lock(true));
    const auto *bytes = static_cast<const uint8_t *>(loaded->mpBlendIndices->mpLockedData);
    const std::vector<uint8_t> indices(bytes, bytes + 12);
    loaded->mpBlendIndices->Unlock();
    EXPECT_EQ(indices, (std::vector<uint8_t>{0, 0, 0, 0, 1, 2, 0, 0, 2, 1, 0, 255}));
}

// A skin line the tool cannot use is refused with the line it is on; a mesh without skin lines
// has no blend streams.
TEST_F(MeshUse, BadSkinLinesAreRefusedByLine) {
    struct Case {
        const char *source;
        const char *line;
    };
    const Case cases[] = {
        {"skin 0 0 0 0 1 0 0\nvertex 0 0 0\n", "line 1"},                           // before any vertex
        {"vertex 0 0 0\nskin 0 0 0 0 1 0 0\nskin 0 0 0 0 1 0 0\n", "line 3"},       // twice
        {"vertex 0 0 0\nskin 0 0 0 256 1 0 0\n", "line 2"},                          // index above 255
        {"vertex 0 0 0\nskin 0 0 0 -1 1 0 0\n", "line 2"},                           // negative index
        {"vertex 0 0 0\nskin 0 0 0 0 0.75 0.5 0\n", "line 2"},                       // weights above 1
        {"vertex 0 0 0\nskin 0 0 0 0 1.5 0 0\n", "line 2"},                          // one weight above 1
        {"vertex 0 0 0\nskin 0 0 0 0 1 0\n", "line 2"},                              // a weight missing
        {"vertex 0 0 0\nskin 0 0 0 0 1 0 0 7\n", "line 2"},                          // a number too many
        {"vertex 0 0 0\nskin 0 0 0 0 1 0 0\nvertex 1 0 0\nset -1 Normal\n", "line 4"}, // one unskinned
    };
    for (const Case &c : cases) {
        D3DMesh mesh;
        std::string error;
        EXPECT_FALSE(mesh_tool::BuildMesh(c.source, "bad.d3dmesh", mesh, error)) << c.source;
        EXPECT_EQ(error.rfind(c.line, 0), 0u) << c.source << " -> " << error;
    }
    D3DMesh plain;
    Build(kFiveSource, plain);
    EXPECT_EQ(plain.mpBlendWeights, nullptr);
    EXPECT_EQ(plain.mpBlendIndices, nullptr);
    EXPECT_FALSE(plain.mbDeformable);
}

TEST_F(MeshUse, RawPositionsKeepTheFirstAnimatedVerticesAsTheRestPose) {
    D3DMesh mesh;
    Build(kFiveSource, mesh);
    mesh.mAnimatedVertexCount = 2;
    Save(mesh, "rest.d3dmesh");
    D3DMesh *loaded = Load("rest.d3dmesh");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(Floats(loaded->mpPositions).size(), 15u);
    EXPECT_EQ(Floats(loaded->mpPositions)[12], 2.0f);
    K7VertexSampleDataBase *rest = loaded->GetRestPositions().GetSampleData();
    ASSERT_NE(rest, nullptr);
    ASSERT_EQ(rest->GetNumVerts(), 2);
    EXPECT_EQ(rest->GetVector(1), Vector3(1, 0, 0));
    K7VertexSampleDataBase *normals = loaded->GetRestNormals().GetSampleData();
    ASSERT_NE(normals, nullptr);
    EXPECT_EQ(normals->GetVector(0), Vector3(0, 0, 1));
    // Without animated vertices both rest samples stay empty.
    mesh.mAnimatedVertexCount = 0;
    Save(mesh, "norest.d3dmesh");
    D3DMesh *plain = Load("norest.d3dmesh");
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(plain->GetRestPositions().HasSampleData());
    EXPECT_FALSE(plain->GetRestNormals().HasSampleData());
}

// The mesh of kFiveSource with its streams compressed by the test encoder.
std::string CompressedFive(const std::string &file, const std::vector<std::array<float, 3>> &points,
                           const std::string &normals) {
    std::vector<std::array<float, 2>> uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
    return CompressTail(file, 13 + 6,
                        {{5, 12, 1, EncodePositions(points)},
                         {5, 12, 2, normals},
                         {5, 8, 3, EncodePairs(uvs, PairKind::eTexCoords)}});
}

TEST_F(MeshUse, CompressedStreamsDecodeWithinQuantisation) {
    D3DMesh mesh;
    Build(kFiveSource, mesh);
    const std::string raw = Save(mesh, "five.d3dmesh");
    const std::vector<std::array<float, 3>> points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 2, 2}};
    // Normals: angles continuing from one another, the first as the header's pair.
    std::vector<std::array<float, 3>> directions = {{0, 0, 1}, {0, 0.6f, 0.8f}, {0.6f, 0, 0.8f}, {0, 0, 1}, {1, 0, 0}};
    std::vector<std::array<float, 2>> angles;
    for (const auto &d : directions)
        angles.push_back(AnglesOf(d));
    WriteFile("packed.d3dmesh", CompressedFive(raw, points, EncodePairs(angles, PairKind::eNormals)));
    D3DMesh *loaded = Load("packed.d3dmesh");
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(loaded->mpPositions->IsCompressed());
    const std::vector<float> p = Floats(loaded->mpPositions), n = Floats(loaded->mpNormals), t = Floats(loaded->mpTexCoords0);
    for (size_t i = 0; i < points.size(); ++i)
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(p[i * 3 + c], points[i][c], 1e-3f) << i;
            EXPECT_NEAR(n[i * 3 + c], directions[i][c], 1e-3f) << i;
        }
    EXPECT_NEAR(t[2], 1.0f, 1e-3f);
    EXPECT_NEAR(t[5], 1.0f, 1e-3f);

    // Written again, the streams go raw (their bit cleared) and read back the same.
    ASSERT_TRUE(mesh_tool::WriteMesh(*loaded, DataFolder() / "again.d3dmesh", false));
    EXPECT_FALSE(loaded->mpPositions->IsCompressed());
    D3DMesh *again = Load("again.d3dmesh");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Floats(again->mpPositions), p);
    EXPECT_EQ(Floats(again->mpNormals), n);
}

TEST_F(MeshUse, CompressedNormalsStartFromTheMeshsReferenceDirections) {
    D3DMesh mesh;
    Build(kFiveSource, mesh);
    const std::string raw = Save(mesh, "refs.d3dmesh");
    const std::vector<std::array<float, 3>> points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 2, 2}};
    WriteFile("refs_packed.d3dmesh", CompressedFive(raw, points, EncodeReferenceNormals(5, 0.0f, 0.0f)));
    D3DMesh *loaded = Load("refs_packed.d3dmesh");
    ASSERT_NE(loaded, nullptr);
    const std::vector<float> n = Floats(loaded->mpNormals);
    // The triangle (0, 1, 2): e1 = P0 - P1, e2 = P0 - P2, n = e1 x e2 = (-1,0,0) x (-1,-1,0) = (0,0,1).
    // Vertices 1 and 2 are used: their reference is +z. Vertex 3 is unused: the record of vertex 2
    // (+z). Vertex 4 is unused: the record of vertex 3, so +z again.
    for (int v = 1; v < 5; ++v) {
        EXPECT_NEAR(n[v * 3 + 0], 0.0f, 1e-6f) << v;
        EXPECT_NEAR(n[v * 3 + 2], 1.0f, 1e-6f) << v;
    }
    // A mesh whose set leaves vertex 0 unused gives it the record (0, 0): the direction +z.
    float theta = 1, phi = 1;
    NormalToSpherical(Vector3(0, 0, 1), theta, phi);
    EXPECT_EQ(theta, 0.0f);
    EXPECT_EQ(phi, 0.0f);
}

TEST_F(MeshUse, CompressedDirectionsNeedSixteenBitIndicesAndTheirStreams) {
    D3DMesh mesh;
    Build(kFiveSource, mesh);
    const std::string raw = Save(mesh, "needs.d3dmesh");
    const std::vector<std::array<float, 3>> points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 2, 2}};
    // The same mesh without its index buffer and set, normals compressed.
    D3DMesh bare;
    Build("vertex 0 0 0  0 0 1  0 0\nvertex 1 0 0  0 0 1  1 0\nvertex 1 1 0  0 0 1  1 1\n"
          "vertex 0 1 0  0 0 1  0 1\nvertex 2 2 2  1 0 0  0 0\n",
          bare);
    const std::string bareFile = Save(bare, "bare.d3dmesh");
    std::vector<std::array<float, 2>> uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
    WriteFile("noindex.d3dmesh", CompressTail(bareFile, 0,
                                              {{5, 12, 1, ""},
                                               {5, 12, 2, EncodeReferenceNormals(5, 0, 0)},
                                               {5, 8, 3, ""}}));
    mConsole.Clear();
    EXPECT_EQ(Load("noindex.d3dmesh"), nullptr);
    EXPECT_TRUE(Logged("compressed directions need an index buffer"));
    (void)raw;

    // 32-bit indices: the reference walk reads 16-bit ones, so compressed directions refuse them.
    D3DMesh wide;
    Build(kFiveSource, wide);
    delete wide.mpIndices;
    wide.mpIndices = new K7IndexBuffer();
    ASSERT_TRUE(wide.mpIndices->Create(3, K7IndexBuffer::kFormat32, 0));
    ASSERT_TRUE(wide.mpIndices->Lock());
    for (int32_t i = 0; i < 3; ++i)
        wide.mpIndices->SetIndex(i, i);
    wide.mpIndices->Unlock();
    const std::string wideFile = Save(wide, "wide.d3dmesh");
    // Raw, the same mesh loads: only the compressed directions refuse the wide indices.
    ASSERT_NE(Load("wide.d3dmesh"), nullptr);
    EXPECT_EQ(mHandle.GetObject()->GetIndexBuffer()->mFormat, K7IndexBuffer::kFormat32);
    WriteFile("wide_packed.d3dmesh", CompressTail(wideFile, 13 + 3 * 4,
                                                  {{5, 12, 1, EncodePositions(points)},
                                                   {5, 12, 2, EncodeReferenceNormals(5, 0, 0)},
                                                   {5, 8, 3, ""}}));
    mConsole.Clear();
    EXPECT_EQ(Load("wide_packed.d3dmesh"), nullptr);
    EXPECT_TRUE(mHandle.IsFailed());
    EXPECT_TRUE(Logged("compressed directions need 16-bit indices"));
}

// A compressed block supplies 8 or 12 bytes a vertex: a stream that claims vertices of megabytes
// would have a few bytes of file fill a huge buffer, and is refused.
TEST_F(MeshUse, CompressedStreamsWithHugeVerticesAreRefused) {
    D3DMesh mesh;
    Build(kFiveSource, mesh);
    const std::string raw = Save(mesh, "huge.d3dmesh");
    const std::vector<std::array<float, 2>> uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
    const std::string block = EncodePairs(uvs, PairKind::eTexCoords);
    for (int32_t size : {256, 257, 1 << 24}) {
        SCOPED_TRACE(size);
        const std::string name = "huge" + std::to_string(size) + ".d3dmesh";
        // The texture coordinates' members say `size` bytes a vertex, their block is compressed.
        std::string file = CompressTail(raw, 13 + 6, {{5, 12, 1, ""}, {5, 12, 2, ""}, {5, 8, 3, block}});
        const size_t members = file.size() - block.size() - 16;
        ASSERT_EQ(file.substr(members + 8, 8), Le32(3) + Le32(1));
        file.replace(members + 4, 4, Le32(static_cast<uint32_t>(size)));
        WriteFile(name, file);
        mConsole.Clear();
        D3DMesh *loaded = Load(name);
        if (size <= 256) {
            ASSERT_NE(loaded, nullptr);
            EXPECT_EQ(loaded->mpTexCoords0->mVertSize, size);
            continue;
        }
        EXPECT_EQ(loaded, nullptr);
        EXPECT_TRUE(mHandle.IsFailed());
        EXPECT_TRUE(Logged("a compressed vertex stream's vertices are too large"));
    }
}

// Every vertex of a compressed position block takes at least its flag bit: a position stream
// that counts more vertices than eight times the bytes left is refused before its buffer (of
// megabytes, for a few bytes of file) is made; the count that matches its block loads.
TEST_F(MeshUse, CompressedPositionsCountingMoreVerticesThanTheirBitsAreRefused) {
    D3DMesh mesh;
    Build(kFiveSource, mesh);
    const std::string raw = Save(mesh, "counted.d3dmesh");
    const std::vector<std::array<float, 3>> points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 2, 2}};
    const std::vector<std::array<float, 2>> uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
    const std::string positions = EncodePositions(points), normals = EncodeReferenceNormals(5, 0, 0),
                      texCoords = EncodePairs(uvs, PairKind::eTexCoords);
    const std::string file = CompressTail(raw, 13 + 6, {{5, 12, 1, positions}, {5, 12, 2, normals}, {5, 8, 3, texCoords}});
    // The positions' members: the vertex count, then 12 bytes a vertex, type 1, compressed.
    const size_t members = file.size() - (16 + texCoords.size()) - (16 + normals.size()) - (16 + positions.size());
    ASSERT_EQ(file.substr(members, 16), Le32(5) + Le32(12) + Le32(1) + Le32(1));
    WriteFile("counted_ok.d3dmesh", file);
    ASSERT_NE(Load("counted_ok.d3dmesh"), nullptr);
    for (uint32_t count : {0x100000u, 0x1000000u}) {
        SCOPED_TRACE(count);
        std::string hostile = file;
        hostile.replace(members, 4, Le32(count));
        const std::string name = "counted" + std::to_string(count) + ".d3dmesh";
        WriteFile(name, hostile);
        mConsole.Clear();
        EXPECT_EQ(Load(name), nullptr);
        EXPECT_TRUE(mHandle.IsFailed());
        EXPECT_TRUE(Logged("a compressed position stream counts more vertices than its bytes hold"));
    }
}

// Compressed tangents are coded against tangents computed from positions, normals and the first
// texture coordinates; without either of the last two the stream cannot be decoded.
TEST_F(MeshUse, CompressedTangentsNeedNormalsAndTextureCoordinates) {
    // The reference tangent of the triangle (0, 1, 2): e1 = P1 - P0 = (1, 0, 0), e2 = P2 - P0 =
    // (1, 1, 0); texture deltas (1, 0) and (1, 1): d = 1 x 1 - 0 x 1 = 1, t = (1 x e1 - 0 x e2) / d
    // = (1, 0, 0), already at right angles to the normal (0, 0, 1): angles (0, pi / 2).
    const float halfPi = static_cast<float>(std::acos(0.0));
    struct Case {
        const char *label;
        bool normals, texCoords;
    } cases[] = {{"every stream", true, true}, {"no normals", false, true}, {"no texture coordinates", true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        D3DMesh mesh;
        Build(kFiveSource, mesh);
        mesh.mpTangents = new K7VertexBuffer();
        ASSERT_TRUE(mesh.mpTangents->Init(5, 12, K7VertexBuffer::eDirections, 0));
        if (!c.normals) {
            delete mesh.mpNormals;
            mesh.mpNormals = nullptr;
        }
        if (!c.texCoords) {
            delete mesh.mpTexCoords0;
            mesh.mpTexCoords0 = nullptr;
        }
        const std::string name = "tangents" + std::to_string(&c - cases) + ".d3dmesh";
        const std::string raw = Save(mesh, name);
        std::vector<TailStream> streams = {{5, 12, 1, ""}};
        if (c.normals)
            streams.push_back({5, 12, 2, ""});
        if (c.texCoords)
            streams.push_back({5, 8, 3, ""});
        streams.push_back({5, 12, 2, EncodeReferenceNormals(5, 0.0f, halfPi)});
        WriteFile(name, CompressTail(raw, 13 + 6, streams));
        mConsole.Clear();
        D3DMesh *loaded = Load(name);
        if (!c.normals || !c.texCoords) {
            EXPECT_EQ(loaded, nullptr);
            EXPECT_TRUE(mHandle.IsFailed());
            EXPECT_TRUE(Logged("compressed tangents need normals and texture coordinates"));
            continue;
        }
        ASSERT_NE(loaded, nullptr);
        ASSERT_TRUE(loaded->mpTangents->IsCompressed());
        const std::vector<float> t = Floats(loaded->mpTangents);
        for (int v = 0; v < 3; ++v) {
            EXPECT_NEAR(t[v * 3 + 0], 1.0f, 1e-6f) << v;
            EXPECT_NEAR(t[v * 3 + 1], 0.0f, 1e-6f) << v;
            EXPECT_NEAR(t[v * 3 + 2], 0.0f, 1e-6f) << v;
        }
    }
}

// Blend weights stored as the first two weights, coded each against the one before; the third
// is 1 less the other two.
TEST_F(MeshUse, CompressedBlendWeightsDecodeWithinQuantisation) {
    D3DMesh mesh;
    Build(kFiveSource, mesh);
    const std::vector<std::array<float, 2>> weights = {{0.5f, 0.3f}, {0.2f, 0.7f}, {1.0f, 0.0f}, {0.0f, 0.0f},
                                                       {0.25f, 0.25f}};
    mesh.mpBlendWeights = new K7VertexBuffer();
    ASSERT_TRUE(mesh.mpBlendWeights->Init(5, 12, K7VertexBuffer::eBlendWeights, 0));
    ASSERT_TRUE(mesh.mpBlendWeights->Lock(false));
    for (int i = 0; i < 5; ++i) {
        const float w[3] = {0.0f, 0.0f, 1.0f}; // overwritten by the coded block
        mesh.mpBlendWeights->WriteVertex(i, w);
    }
    mesh.mpBlendWeights->Unlock();
    const std::string raw = Save(mesh, "weights.d3dmesh");
    const std::vector<std::array<float, 3>> points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 2, 2}};
    std::vector<std::array<float, 2>> uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
    WriteFile("weights_packed.d3dmesh", CompressTail(raw, 13 + 6,
                                                     {{5, 12, 1, EncodePositions(points)},
                                                      {5, 12, 2, ""},
                                                      {5, 12, 4, EncodePairs(weights, PairKind::eWeights)},
                                                      {5, 8, 3, EncodePairs(uvs, PairKind::eTexCoords)}}));
    D3DMesh *loaded = Load("weights_packed.d3dmesh");
    ASSERT_NE(loaded, nullptr);
    ASSERT_NE(loaded->mpBlendWeights, nullptr);
    EXPECT_TRUE(loaded->mpBlendWeights->IsCompressed());
    EXPECT_TRUE(loaded->mbDeformable);
    EXPECT_EQ(loaded->mpBlendWeights->mElements[3].mComponentCount, 3);
    // The largest delta between neighbours is 1.0 (0.2 -> 1.0 is 0.8, 0.7 -> 0.0 is 0.7, 1.0 ->
    // 0.0 is 1.0): the encoder's block scale is 2 x (1.0 x 1.01 + 1e-4) and one step of 16 bits
    // of it bounds every error, the third weight's twice over.
    const float step = Step(2.0f * (1.0f * 1.01f + 1e-4f));
    const std::vector<float> w = Floats(loaded->mpBlendWeights);
    ASSERT_EQ(w.size(), 15u);
    for (size_t i = 0; i < weights.size(); ++i) {
        EXPECT_NEAR(w[i * 3 + 0], weights[i][0], step) << i;
        EXPECT_NEAR(w[i * 3 + 1], weights[i][1], step) << i;
        EXPECT_NEAR(w[i * 3 + 2], 1.0f - weights[i][0] - weights[i][1], 2.0f * step) << i;
    }
    const std::vector<float> p = Floats(loaded->mpPositions), t = Floats(loaded->mpTexCoords0);
    EXPECT_NEAR(p[12], 2.0f, 1e-3f);
    EXPECT_NEAR(t[4], 1.0f, 1e-3f);
    EXPECT_NEAR(t[5], 1.0f, 1e-3f);
}

TEST_F(MeshUse, ATangentStreamNeverChangesTheRestNormals) {
    D3DMesh mesh;
    Build(kFiveSource, mesh);
    mesh.mAnimatedVertexCount = 2;
    mesh.mpTangents = new K7VertexBuffer();
    ASSERT_TRUE(mesh.mpTangents->Init(5, 12, K7VertexBuffer::eDirections, 0));
    ASSERT_TRUE(mesh.mpTangents->Lock(false));
    for (int i = 0; i < 5; ++i) {
        const float t[3] = {9, 9, 9};
        mesh.mpTangents->WriteVertex(i, t);
    }
    mesh.mpTangents->Unlock();
    Save(mesh, "tangent.d3dmesh");
    D3DMesh *loaded = Load("tangent.d3dmesh");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetRestNormals().GetSampleData()->GetVector(0), Vector3(0, 0, 1));
    EXPECT_EQ(loaded->mpTangents->mElements[7].mComponentCount, 3);
}

// --- Effects ----------------------------------------------------------------------------------

class MeshEffects : public MeshUse {
protected:
    // The slot's effect name as the cache files it, and as the table of variants spells it.
    std::string PassName(const D3DMesh::TriangleSet &set, int slot) {
        return set.mPassEffects[slot].GetObjectName().c_str();
    }
    static std::string Filed(std::string name) {
        for (char &c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return name;
    }
    D3DMesh::TriangleSet &Chosen(D3DMesh &mesh, std::initializer_list<const char *> lines) {
        std::string source = kQuadSource;
        for (const char *line : lines)
            source += std::string(line) + "\n";
        Build(source, mesh);
        mesh.ChooseTriangleSetEffects(mesh.mTriangleSets[0]);
        return mesh.mTriangleSets[0];
    }
};

TEST_F(MeshEffects, AlphaModesChooseThePreZAndGlowEffects) {
    struct Case {
        int alpha;
        const char *preZ, *glow;
    } cases[] = {{3, "ScenePreZAlphaTest.k7fxb", "SceneGlowAlphaTest.k7fxb"},
                 {1, "ScenePreZ.k7fxb", "SceneGlowAlphaBlend.k7fxb"},
                 {2, "ScenePreZAlphaTest.k7fxb", "SceneGlow.k7fxb"},
                 {0, "ScenePreZ.k7fxb", "SceneGlow.k7fxb"}};
    for (const Case &c : cases) {
        D3DMesh mesh;
        Build(kQuadSource, mesh);
        mesh.mTriangleSets[0].mAlphaMode = c.alpha;
        mesh.ChooseTriangleSetEffects(mesh.mTriangleSets[0]);
        EXPECT_EQ(PassName(mesh.mTriangleSets[0], 0), Filed(c.preZ)) << c.alpha;
        EXPECT_EQ(PassName(mesh.mTriangleSets[0], 9), Filed(c.preZ)) << c.alpha;
        EXPECT_EQ(PassName(mesh.mTriangleSets[0], 14), Filed(c.glow)) << c.alpha;
    }
    D3DMesh mesh;
    Build(kQuadSource, mesh);
    D3DMesh::TriangleSet &set = mesh.mTriangleSets[0];
    mesh.ChooseTriangleSetEffects(set);
    const char *expected[24] = {"ScenePreZAlphaTest", "", "", "NormalMap3Lights", "NormalMap3Lights",
                                "SceneDepthOfField", "SceneShadowMap", "SceneShadowBuffer", "SceneShadowBufferHQ",
                                "ScenePreZAlphaTest", "NormalMap3Lights", "SceneShadowBufferAlpha", "NormalMap3Lights",
                                "SceneDepthOfField", "SceneGlowAlphaTest", "NormalMap3Lights", "Scene2DShadow",
                                "SceneNormal", "SceneDepth", "SceneDepthVisibility", "SceneFlatColor",
                                "SceneEnvLighting", "SceneFlatColorNoAlpha", "SceneFlatColorClearAlpha"};
    for (int slot = 0; slot < 24; ++slot)
        EXPECT_EQ(PassName(set, slot), *expected[slot] ? Filed(std::string(expected[slot]) + ".k7fxb") : std::string()) << slot;
}

TEST_F(MeshEffects, SubsurfaceScatteringWaitsForAQualityLevelOfTwoOrLess) {
    WriteFile("bump.d3dtx", "exists");
    D3DMesh mesh;
    Build(kQuadSource, mesh);
    D3DMesh::TriangleSet &set = mesh.mTriangleSets[0];
    set.mhBumpMap.SetByName("bump.d3dtx");
    set.mSubsurfaceScateringRadius = 0.5f;
    mesh.ChooseTriangleSetEffects(set);
    EXPECT_EQ(PassName(set, 3), Filed("NormalMap3Lights_BMP.k7fxb"));
    for (int level : {0, 1, 2, 3}) {
        K7EffectManager::SetQualityLevel(level);
        const int32_t got = K7EffectManager::GetQualityLevel();
        mesh.UpdateEffectQuality();
        EXPECT_EQ(mesh.mEffectQualityLevel, got);
        const bool subsurface = got <= 2;
        EXPECT_EQ(PassName(set, 3).rfind("subsurfacescattering", 0) == 0, subsurface) << level << " " << PassName(set, 3);
        // Slot 1 takes the dynamic light map with the subsurface effect and otherwise keeps
        // what it held.
        if (subsurface) {
            EXPECT_EQ(PassName(set, 1).rfind("dynamiclightmap", 0), 0u) << level;
        }
    }
}

TEST_F(MeshEffects, ReflectionFeaturesFollowReflectivityAndTheEnvironmentMap) {
    WriteFile("env.d3dtx", "exists");
    WriteFile("spec.d3dtx", "exists");
    {
        D3DMesh mesh;
        Build(kQuadSource, mesh);
        D3DMesh::TriangleSet &set = mesh.mTriangleSets[0];
        set.mhEnvMap.SetByName("env.d3dtx");
        set.mhSpecularColorMap.SetByName("spec.d3dtx");
        set.mfReflectivity = 0.0f;
        mesh.ChooseTriangleSetEffects(set);
        EXPECT_EQ(set.mEffectFeatures & (0x10 | 0x40 | 0x4), 0);
        set.mfReflectivity = 0.5f;
        mesh.ChooseTriangleSetEffects(set);
        EXPECT_EQ(set.mEffectFeatures & (0x10 | 0x40 | 0x4), 0x10 | 0x40 | 0x4);
    }
    D3DMesh mesh;
    Build(kQuadSource, mesh);
    D3DMesh::TriangleSet &set = mesh.mTriangleSets[0];
    set.mfReflectivity = 0.5f;
    mesh.ChooseTriangleSetEffects(set);
    EXPECT_EQ(set.mEffectFeatures & (0x40 | 0x4), 0); // black specular colour, no map
    set.mSpecularColor = Color(0.2f, 0.0f, 0.0f, 1.0f);
    mesh.ChooseTriangleSetEffects(set);
    EXPECT_EQ(set.mEffectFeatures & (0x40 | 0x4), 0x40);
}

TEST_F(MeshEffects, AQuantizedToonTextureTurnsToonRenderingOn) {
    WriteFile("toon.d3dtx", "exists");
    D3DMesh mesh;
    Build(kQuadSource, mesh);
    D3DMesh::TriangleSet &set = mesh.mTriangleSets[0];
    set.mhToonLightQuantized.SetByName("toon.d3dtx");
    EXPECT_FALSE(set.mbToonRendering);
    mesh.ChooseTriangleSetEffects(set);
    EXPECT_TRUE(set.mbToonRendering);
    EXPECT_EQ(PassName(set, 3), Filed("NPRendering.k7fxb")); // outline size 3
    set.mToonOutlineSize = 0.0f;
    mesh.ChooseTriangleSetEffects(set);
    EXPECT_EQ(PassName(set, 3), Filed("NPRenderingNoSilhouette.k7fxb"));
    set.mToonOutlineSize = 3.0f;
    EXPECT_EQ(set.GetToonOutlineWidth(), 1.5f);
    EXPECT_FALSE(set.HasLightMap());
}

// A light map counts as soon as its file is known to exist: the question loads nothing, and a
// name without a file does not count.
TEST_F(MeshEffects, ALightMapThatExistsButIsNotLoadedCounts) {
    WriteFile("room_lm.d3dtx", "exists");
    D3DMesh mesh;
    Build(kQuadSource, mesh);
    D3DMesh::TriangleSet &set = mesh.mTriangleSets[0];
    EXPECT_FALSE(set.HasLightMap());
    set.mhLightMap.SetByName("room_lm.d3dtx");
    EXPECT_TRUE(set.HasLightMap());
    ASSERT_NE(set.mhLightMap.GetHandleObjectInfo(), nullptr);
    EXPECT_EQ(set.mhLightMap.GetHandleObjectInfo()->mpObject, nullptr);
    set.mhLightMap.SetByName("gone_lm.d3dtx");
    EXPECT_FALSE(set.HasLightMap());
}

// --- Batches and BlendMode --------------------------------------------------------------------

// A triangle set's pass slot holding the main effect, with its two-light sibling in the game data.
class SetEffects : public effect_test::EffectTest {
protected:
    void SetUp() override {
        EffectTest::SetUp();
        const std::string pass = "technique 0\n" + effect_test::TexturedPass(3) + "sampler sDiffuseMap Filtered 0\n";
        WriteEffects("effect NormalMap3Lights features 0 variance 0\n" + pass +
                     "effect NormalMap3Lights features 0 variance 0x2\n" + pass);
        ASSERT_TRUE(Start());
    }
};

// GetEffect answers the effect of the variant the slot's binary names for the variance (found
// here by its name through the manager), again and again, stamping the slot's record as used and
// the variant's as used and drawn in the current frames; a variant unloaded meanwhile is loaded
// again, and a slot given another binary answers for that one.
TEST_F(SetEffects, GetEffectAnswersTheSlotsVariantAndStampsItsRecords) {
    const Handle<K7EffectBinary> main = K7EffectManager::GetEffectVariant(0, 0, 0);
    const Handle<K7EffectBinary> twoLights = K7EffectManager::GetEffectVariant(0, 0, 0x2);
    ASSERT_NE(main.GetObject(), nullptr);
    ASSERT_NE(twoLights.GetObject(), nullptr);
    ASSERT_NE(main.GetObject(), twoLights.GetObject());
    K7Effect *const mainEffect = main.GetObject()->GetEffect();
    K7Effect *const twoLightEffect = twoLights.GetObject()->GetEffect();
    ASSERT_NE(mainEffect, nullptr);
    ASSERT_NE(twoLightEffect, nullptr);
    ASSERT_NE(mainEffect, twoLightEffect);

    D3DMesh::TriangleSet set;
    set.mPassEffects[3] = main;
    HandleObjectInfo *slotRecord = main.GetHandleObjectInfo();
    HandleObjectInfo *variantRecord = twoLights.GetHandleObjectInfo();
    ResourceAppHooks &hooks = ResourceAppHooks::Get();
    for (int32_t frame = 10; frame < 14; ++frame) {
        SCOPED_TRACE(frame);
        hooks.SetFrameIndex(frame);
        hooks.SetRenderFrameIndex(frame + 100);
        ASSERT_EQ(hooks.GetFrameIndex(), frame);
        EXPECT_EQ(set.GetEffect(3, 0x2), twoLightEffect);
        EXPECT_EQ(slotRecord->mLastUsedFrame, frame);
        EXPECT_EQ(variantRecord->mLastUsedFrame, frame);
        EXPECT_EQ(variantRecord->mLastRenderedFrame, frame + 100);
    }
    EXPECT_EQ(set.GetEffect(3, 0), mainEffect);
    EXPECT_EQ(set.GetEffect(2, 0x2), nullptr); // an empty slot
    EXPECT_EQ(set.GetEffect(24, 0x2), nullptr);

    // Unloaded, the variant is loaded again on the next request: a new object and its effect.
    ASSERT_TRUE(variantRecord->Unload());
    ASSERT_EQ(variantRecord->mpObject, nullptr);
    K7Effect *reloaded = set.GetEffect(3, 0x2);
    ASSERT_NE(variantRecord->mpObject, nullptr);
    EXPECT_EQ(reloaded, twoLights.GetObject()->GetEffect());
    EXPECT_EQ(set.GetEffect(3, 0x2), reloaded);

    // The slot given the two-light binary itself: its own variance answers itself.
    set.mPassEffects[3] = twoLights;
    EXPECT_EQ(set.GetEffect(3, 0x2), reloaded);
    // And given back the main binary, whose identity now says two lights: itself again.
    set.mPassEffects[3] = main;
    main.GetObject()->mEffectVariance = 0x2;
    EXPECT_EQ(set.GetEffect(3, 0x2), mainEffect);
    main.GetObject()->mEffectVariance = 0x0;
    EXPECT_EQ(set.GetEffect(3, 0x2), reloaded);
    hooks.SetFrameIndex(0);
    hooks.SetRenderFrameIndex(0);
}

// A variance the slot's binary answers itself (its own, or one naming no valid variant) gives
// its effect frame after frame, asked for the first time or again, with the record stamped used
// and drawn each time; an unloaded binary is loaded again.
TEST_F(SetEffects, AVarianceTheBinaryAnswersItselfStampsItsRecordEveryTime) {
    const Handle<K7EffectBinary> twoLights = K7EffectManager::GetEffectVariant(0, 0, 0x2);
    ASSERT_NE(twoLights.GetObject(), nullptr);
    K7Effect *const effect = twoLights.GetObject()->GetEffect();
    ASSERT_NE(effect, nullptr);
    D3DMesh::TriangleSet set;
    set.mPassEffects[3] = twoLights;
    HandleObjectInfo *record = twoLights.GetHandleObjectInfo();
    ResourceAppHooks &hooks = ResourceAppHooks::Get();
    for (int32_t frame = 20; frame < 26; ++frame) {
        SCOPED_TRACE(frame);
        hooks.SetFrameIndex(frame);
        hooks.SetRenderFrameIndex(frame + 300);
        for (const int32_t variance : {0x2, 0x6, 0x2 | 0x40000000}) {
            EXPECT_EQ(set.GetEffect(3, variance), effect) << variance;
            EXPECT_EQ(record->mLastUsedFrame, frame);
            EXPECT_EQ(record->mLastRenderedFrame, frame + 300);
        }
    }
    ASSERT_TRUE(record->Unload());
    K7Effect *reloaded = set.GetEffect(3, 0x6);
    ASSERT_NE(record->mpObject, nullptr);
    EXPECT_EQ(reloaded, twoLights.GetObject()->GetEffect());
    EXPECT_EQ(set.GetEffect(3, 0x6), reloaded);
    hooks.SetFrameIndex(0);
    hooks.SetRenderFrameIndex(0);
}

TEST_F(MeshUse, TextureBatchesGroupSetsAndPublishTheirProperties) {
    D3DMesh mesh;
    Build("texture crate.d3dtx\ntexture a.b.c\ntexture unused.d3dtx\n"
          "vertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
          "set 0 Normal\ntri 0 1 2\nset 1 Normal\ntri 0 1 2\nset 0 Alpha\ntri 0 1 2\nset 7 Normal\ntri 0 1 2\n",
          mesh, "box.d3dmesh");
    Save(mesh, "box.d3dmesh");
    D3DMesh *loaded = Load("box.d3dmesh");
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->mTriangleSetBatches.GetSize(), 3);
    D3DMesh::TriangleSetBatch *first = loaded->mTriangleSetBatches[0];
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->mTriangleSetIndices.GetSize(), 2);
    EXPECT_EQ(first->mTriangleSetIndices[0], 0);
    EXPECT_EQ(first->mTriangleSetIndices[1], 2);
    EXPECT_EQ(first->mMeshProperties.GetName(), String("\"box.d3dmesh:crate\" Mesh Properties"));
    ASSERT_NE(loaded->mTriangleSetBatches[1], nullptr);
    EXPECT_EQ(loaded->mTriangleSetBatches[1]->mTextureName, String("a.b"));
    EXPECT_EQ(loaded->mTriangleSetBatches[2], nullptr); // no set uses it
    const char *words[10] = {"Alpha Mode",      "Alpha",           "Shear U", "Shear V", "Shear Origin U",
                             "Shear Origin V", "Rotate Origin U", "Rotate Origin V", "Rotate", "Texture"};
    MetaClassDescription *types[10] = {GetMetaClassDescription<BlendMode>(), nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, GetMetaClassDescription<Handle<K7Texture>>()};
    for (int i = 0; i < 10; ++i) {
        const Symbol key(("crate - " + std::string(words[i])).c_str());
        EXPECT_TRUE(first->mMeshProperties.ExistKey(key, false)) << words[i];
        MetaClassDescription *expected = types[i] != nullptr ? types[i] : GetMetaClassDescription<float>();
        EXPECT_EQ(first->mMeshProperties.GetKeyMetaClassDescription(key), expected) << words[i];
    }
}

TEST_F(MeshUse, BlendModeTextFormsAreExactAndSayWhatTheyMiss) {
    MetaClassDescription *type = GetMetaClassDescription<BlendMode>();
    BlendMode mode;
    String text("Alpha Test");
    EXPECT_EQ(PerformMetaOperation(&mode, type, nullptr, eMetaOpFromString, &text), eMetaOpSucceed);
    EXPECT_EQ(mode.mVal, 3);
    mConsole.Clear();
    String lower("alpha test");
    EXPECT_EQ(PerformMetaOperation(&mode, type, nullptr, eMetaOpFromString, &lower), eMetaOpFail);
    EXPECT_EQ(mode.mVal, 3);
    EXPECT_TRUE(LoggedLine("MetaOperation_FromString: BlendMode - Enum value \"alpha test\" not found!\n"));
    mode.mVal = 12;
    String out("kept");
    EXPECT_EQ(PerformMetaOperation(&mode, type, nullptr, eMetaOpToString, &out), eMetaOpFail);
    EXPECT_EQ(out, String("kept"));
    EXPECT_TRUE(LoggedLine("MetaOperation_Totring: BlendMode - Value \"12\" not found!\n"));
    mode.mVal = 9;
    EXPECT_EQ(PerformMetaOperation(&mode, type, nullptr, eMetaOpToString, &out), eMetaOpSucceed);
    EXPECT_EQ(out, String("Alpha Subtract"));
}

// --- Skinning, vertex alpha, copies -----------------------------------------------------------

TEST_F(MeshUse, PalettesBindToTheFirstSkeletonGiven) {
    D3DMesh mesh;
    Build("vertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\npalette root\npalette hip knee foot\nrigid\n"
          "set -1 Normal 1 2\ntri 0 1 2\n",
          mesh, "rigid.d3dmesh");
    Skeleton first;
    for (const char *joint : {"root", "spine", "hip", "knee", "foot"})
        first.mEntries.Add(Skeleton::Entry{Symbol(joint)});
    Skeleton second;
    second.mEntries.Add(Skeleton::Entry{Symbol("foot")});
    auto one = [&first](const Symbol &name) { return first.FindEntryIndex(name); };
    auto two = [&second](const Symbol &name) { return second.FindEntryIndex(name); };
    mesh.ResolveBonePalettes(one);
    EXPECT_EQ(mesh.mBonePalettes[0][0].mSkeletonIndex, 0);
    EXPECT_EQ(mesh.mBonePalettes[1][1].mSkeletonIndex, 3);
    EXPECT_EQ(mesh.mTriangleSets[0].mBoneMatrixIndex, 4); // "foot", the third entry of palette 1
    mesh.ResolveBonePalettes(two);
    EXPECT_EQ(mesh.mBonePalettes[1][2].mSkeletonIndex, 4);
    // A bone the skeleton lacks is -1.
    D3DMesh other;
    Build("vertex 0 0 0\npalette tail\n", other, "tail.d3dmesh");
    other.ResolveBonePalettes(two);
    EXPECT_EQ(other.mBonePalettes[0][0].mSkeletonIndex, -1);
}

// The mesh tool's alpha lines become the mesh's vertex alpha stream, which loads back as written
// in element slot 5 (where a draw binds it); a mesh without alpha lines has none. An alpha line
// the tool cannot use is refused with the line it is on.
TEST_F(MeshUse, AlphaLinesBecomeAVertexAlphaStreamThatLoadsBack) {
    const char *const source = "vertex 0 0 0\n"
                               "alpha 0\n"
                               "vertex 1 0 0\n"
                               "alpha 0.25\n"
                               "vertex 1 1 0\n"
                               "alpha 1\n"
                               "set -1 Normal\n"
                               "tri 0 1 2\n";
    D3DMesh mesh;
    Build(source, mesh);
    EXPECT_TRUE(mesh.mbVertexAlphaSupport);
    Save(mesh, "faded.d3dmesh");
    D3DMesh *loaded = Load("faded.d3dmesh");
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(loaded->mbVertexAlphaSupport);
    ASSERT_NE(loaded->mpVertexAlpha, nullptr);
    EXPECT_EQ(loaded->mpVertexAlpha->mVertSize, 4);
    EXPECT_EQ(Floats(loaded->mpVertexAlpha), (std::vector<float>{0.0f, 0.25f, 1.0f}));
    const K7VertexBuffer::VertexElement &element = loaded->mpVertexAlpha->mElements[5];
    EXPECT_EQ(element.mOffset, 0);
    EXPECT_EQ(element.mComponentCount, 1);
    EXPECT_EQ(element.mComponentType, 1);
    EXPECT_FLOAT_EQ(loaded->GetAverageVertexAlpha(), 1.25f / 3.0f);

    struct Case {
        const char *source;
        const char *line;
    };
    const Case cases[] = {
        {"alpha 0.5\nvertex 0 0 0\n", "line 1"},                      // before any vertex
        {"vertex 0 0 0\nalpha 0.5\nalpha 0.5\n", "line 3"},           // twice
        {"vertex 0 0 0\nalpha 1.5\n", "line 2"},                       // above 1
        {"vertex 0 0 0\nalpha -0.1\n", "line 2"},                      // below 0
        {"vertex 0 0 0\nalpha nan\n", "line 2"},                       // not a number
        {"vertex 0 0 0\nalpha\n", "line 2"},                           // missing
        {"vertex 0 0 0\nalpha 0.5 0.5\n", "line 2"},                   // a number too many
        {"vertex 0 0 0\nalpha 0\nvertex 1 0 0\nset -1 Normal\n", "line 4"}, // one without
    };
    for (const Case &c : cases) {
        D3DMesh bad;
        std::string error;
        EXPECT_FALSE(mesh_tool::BuildMesh(c.source, "bad.d3dmesh", bad, error)) << c.source;
        EXPECT_EQ(error.rfind(c.line, 0), 0u) << c.source << " -> " << error;
    }
    D3DMesh plain;
    Build(kFiveSource, plain);
    EXPECT_EQ(plain.mpVertexAlpha, nullptr);
    EXPECT_FALSE(plain.mbVertexAlphaSupport);
}

TEST_F(MeshUse, VertexAlphaIsAveragedAndPainted) {
    D3DMesh mesh;
    Build("vertex 0.5 0 0\nvertex 1 0 0\nvertex 0 0 0\n", mesh);
    EXPECT_EQ(mesh.GetAverageVertexAlpha(), 1.0f); // made opaque on first use
    ASSERT_NE(mesh.mpVertexAlpha, nullptr);
    EXPECT_TRUE(mesh.mbVertexAlphaSupport);
    ASSERT_TRUE(mesh.mpVertexAlpha->Lock(false));
    const float start[3] = {0.2f, 0.2f, 0.9f};
    for (int i = 0; i < 3; ++i)
        mesh.mpVertexAlpha->WriteVertex(i, &start[i]);
    mesh.mpVertexAlpha->Unlock();
    ASSERT_TRUE(mesh.PaintVertexAlpha(Vector3(0, 0, 0), 1.0f, 1.0f));
    const std::vector<float> a = Floats(mesh.mpVertexAlpha);
    EXPECT_FLOAT_EQ(a[0], 0.45f); // 0.2 + (1 - 0.5)^2
    EXPECT_EQ(a[1], 0.2f);        // at the radius: unchanged
    EXPECT_EQ(a[2], 1.0f);        // clamped
    ASSERT_TRUE(mesh.PaintVertexAlpha(Vector3(0, 0, 0), 1.0f, -5.0f));
    EXPECT_EQ(Floats(mesh.mpVertexAlpha)[2], 0.0f);
    EXPECT_FLOAT_EQ(mesh.GetAverageVertexAlpha(), (0.0f + 0.2f + 0.0f) / 3.0f);
    // Without vertices the average is 1, not a division by zero.
    D3DMesh empty;
    EXPECT_EQ(empty.GetNumVerts(), 0);
    EXPECT_EQ(empty.GetAverageVertexAlpha(), 1.0f);
    EXPECT_TRUE(empty.PaintVertexAlpha(Vector3(0, 0, 0), 1.0f, 1.0f));
}

TEST_F(MeshUse, ACopyOwnsItsBuffersBatchesAndOctrees) {
    D3DMesh mesh;
    Build(kQuadSource, mesh, "copied.d3dmesh");
    mesh.BuildTriangleSetBatches();
    auto *copy = new D3DMesh(mesh);
    EXPECT_NE(copy->mpPositions, mesh.mpPositions);
    EXPECT_NE(copy->mpIndices, mesh.mpIndices);
    ASSERT_EQ(copy->mTriangleSetBatches.GetSize(), 1);
    EXPECT_NE(copy->mTriangleSetBatches[0], mesh.mTriangleSetBatches[0]);
    EXPECT_EQ(Floats(copy->mpTexCoords0), Floats(mesh.mpTexCoords0));
    mesh.DestroyBuffers();
    EXPECT_EQ(Floats(copy->mpPositions)[3], 1.0f);
    delete copy; // each buffer released once (the sanitizer checks)
}

} // namespace
