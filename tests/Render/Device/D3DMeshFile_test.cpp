// The "d3dmesh" file: its bytes against bytes assembled here from the file's layout, the stream
// flag word, what a read mesh is after loading (slots, deformable, low quality, size report), the
// triangle set's and the skinning records' stored forms, and the files a load refuses.
#include <gtest/gtest.h>

#include "Animation/Skeletons/Skeleton.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Render/Device/K7Texture.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "tests/Render/Device/MeshTestSupport.h"

using namespace mesh_test;

namespace {

// Bytes in the stored forms.
struct Bytes {
    std::string s;
    Bytes &I32(int32_t v) { s.append(reinterpret_cast<const char *>(&v), 4); return *this; }
    Bytes &U16(uint16_t v) { s.append(reinterpret_cast<const char *>(&v), 2); return *this; }
    Bytes &F(float v) { s.append(reinterpret_cast<const char *>(&v), 4); return *this; }
    Bytes &B(bool v) { s.push_back(v ? '1' : '0'); return *this; }
    Bytes &Sym(const char *text) {
        const uint64_t h = text[0] != '\0' ? Symbol(text).GetCRC() : 0;
        s.append(reinterpret_cast<const char *>(&h), 8);
        return I32(0); // the empty debug string
    }
    Bytes &Str(const std::string &text) { I32(static_cast<int32_t>(text.size())); s += text; return *this; }
    Bytes &Block(const Bytes &inner) { I32(static_cast<int32_t>(inner.s.size() + 4)); s += inner.s; return *this; }
    Bytes &Raw(const std::string &bytes) { s += bytes; return *this; }
};

// A triangle set as New makes it, with the given range, indices and diffuse texture.
Bytes TriangleSetBytes(int32_t start, int32_t primitives, int32_t minVert, int32_t maxVert, int32_t texture,
                       const char *diffuse, const float box[6], const float sphere[4], int32_t alphaMode) {
    Bytes b;
    b.Sym("").Sym("").I32(-1).I32(-1).I32(0).I32(minVert).I32(maxVert).I32(start).I32(primitives).Sym("default");
    for (int i = 0; i < 6; ++i)
        b.F(box[i]);
    b.Block(Bytes().F(sphere[0]).F(sphere[1]).F(sphere[2]).F(sphere[3]));
    b.I32(texture).I32(-1);
    b.Block(Bytes().Str(diffuse));
    for (int i = 0; i < 7; ++i)
        b.Block(Bytes().Str(""));
    b.B(false);                                  // mbHasPixelShader_RemoveMe
    b.Block(Bytes().I32(0));                     // mTriStrips
    b.I32(3 * primitives).B(false).B(true).F(1.0f).B(false);
    b.Block(Bytes().Str(""));                    // mhEnvMap
    b.F(0.0f);
    for (float c : {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f})
        b.F(c);                                  // specular, ambient
    b.B(false);
    for (float c : {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f})
        b.F(c);                                  // toon material, toon outline
    b.F(3.0f).F(0.0f).F(0.0f);                   // outline size, offset
    b.B(false).B(false).B(false).B(false).B(false);
    b.F(5.0f).F(2.0f).F(0.0f).F(-1.0f).B(true).B(true).I32(alphaMode).F(0.0f).I32(3).B(false).B(false).I32(0);
    b.F(0.5f).B(true).B(false).F(0.0f).B(false);
    b.Block(Bytes().Str(""));                    // mToonSphericalNormalBoneName
    b.B(false).B(false).I32(0);
    b.Block(Bytes().F(0).F(0).F(0).F(1).F(0).F(0).F(0)); // mLocalTransform
    b.F(0.0f);
    b.Block(Bytes().Str(""));                    // mhSubsurfaceScateringMap
    b.B(false);
    b.Str("");                                   // the retired shader name
    return b;
}

class MeshFile : public MeshTest {};

TEST_F(MeshFile, ANewMeshWritesItsThirtyMembersAndNothingElse) {
    D3DMesh mesh;
    mesh.mName = "a.d3dmesh";
    mesh.mFlags.mFlags = 0x20000 | 0x1000 | 0xFFF; // stream bits of buffers it does not have
    const std::string body = BodyOf(Save(mesh, "a.d3dmesh"));
    EXPECT_EQ(mesh.mVersion, 1);
    EXPECT_EQ(mesh.mFlags.mFlags, 0x20000u | 0x1000u); // only bits 0x1-0x800 rewritten
    Bytes expected;
    expected.Block(Bytes().Str("a.d3dmesh")).I32(1).B(false);
    for (int i = 0; i < 6; ++i)
        expected.F(0.0f);
    expected.Block(Bytes().F(0).F(0).F(0).F(0));
    for (int i = 0; i < 5; ++i)
        expected.Block(Bytes().I32(0)); // sets, animations, palettes, skinning, bones
    expected.B(false).B(false).B(false).B(false).I32(1).B(false).I32(0).I32(0x21000);
    for (int i = 0; i < 5; ++i)
        expected.Block(Bytes().I32(0)); // the five texture name lists
    expected.B(false).B(false).F(0).F(0).F(0);
    expected.Block(Bytes().I32(0)).Block(Bytes().I32(0));
    EXPECT_EQ(body, expected.s);
    // The figures the layout names: block 17 around the nine-character name, sphere block 20.
    uint32_t first = 0, sphere = 0;
    std::memcpy(&first, body.data(), 4);
    std::memcpy(&sphere, body.data() + 17 + 4 + 1 + 24, 4);
    EXPECT_EQ(first, 17u);
    EXPECT_EQ(sphere, 20u);
}

TEST_F(MeshFile, AOneSetMeshIsTheBytesOfItsLayout) {
    D3DMesh mesh;
    Build(kQuadSource, mesh, "box.d3dmesh");
    const std::string body = BodyOf(Save(mesh, "box.d3dmesh"));
    const float box[6] = {0, 0, 0, 1, 1, 0};
    const float sphere[4] = {0.5f, 0.5f, 0.0f, std::sqrt(0.5f)};
    Bytes expected;
    expected.Block(Bytes().Str("box.d3dmesh")).I32(1).B(false);
    for (float f : box)
        expected.F(f);
    expected.Block(Bytes().F(sphere[0]).F(sphere[1]).F(sphere[2]).F(sphere[3]));
    expected.Block(Bytes().I32(1).Raw(TriangleSetBytes(0, 2, 0, 3, 0, "crate.d3dtx", box, sphere, 3).s));
    for (int i = 0; i < 4; ++i)
        expected.Block(Bytes().I32(0));
    expected.B(false).B(false).B(false).B(false).I32(1).B(false).I32(0).I32(0x1 | 0x2 | 0x4 | 0x40);
    expected.Block(Bytes().I32(1).Str("crate.d3dtx"));
    for (int i = 0; i < 4; ++i)
        expected.Block(Bytes().I32(0));
    expected.B(false).B(false).F(0).F(0).F(0);
    expected.Block(Bytes().I32(0)).Block(Bytes().I32(0));
    // The index buffer: 13 bytes of members, then six 16-bit indices.
    expected.B(false).I32(101).I32(6).I32(0);
    for (uint16_t i : {0, 1, 2, 0, 2, 3})
        expected.U16(i);
    // Positions, normals, texture coordinates 0: 16 bytes of members, then the vertices.
    const float positions[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const float uvs[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    expected.I32(4).I32(12).I32(1).I32(0);
    for (const auto &p : positions)
        expected.F(p[0]).F(p[1]).F(p[2]);
    expected.I32(4).I32(12).I32(2).I32(0);
    for (int i = 0; i < 4; ++i)
        expected.F(0).F(0).F(1);
    expected.I32(4).I32(8).I32(3).I32(0);
    for (const auto &uv : uvs)
        expected.F(uv[0]).F(uv[1]);
    ASSERT_EQ(body.size(), expected.s.size());
    EXPECT_EQ(body, expected.s);
}

TEST_F(MeshFile, ATriangleSetKeepsItsStartValuesAndRetiredStrings) {
    D3DMesh::TriangleSet set;
    EXPECT_EQ(set.mAlphaMode, 3);
    EXPECT_EQ(set.mToonNumShades, 3);
    EXPECT_EQ(set.mReceiveShadowIntensity, -1.0f);
    EXPECT_EQ(set.mLightingGroup, Symbol("default"));
    auto count = [](MetaClassDescription *d) {
        int n = 0;
        for (MetaMemberDescription *m = d->mpFirstMember; m != nullptr; m = m->mpNextMember)
            ++n;
        return n;
    };
    EXPECT_EQ(count(GetMetaClassDescription<D3DMesh::TriangleSet>()), 68);
    EXPECT_EQ(count(GetMetaClassDescription<D3DMesh>()), 30);
    // With mbHasPixelShader_RemoveMe a second string follows, read and dropped.
    D3DMesh mesh;
    Build(kQuadSource, mesh, "two.d3dmesh");
    mesh.mTriangleSets[0].mbHasPixelShader_RemoveMe = true;
    const std::string written = BodyOf(Save(mesh, "two.d3dmesh"));
    // The set's block ends with two empty strings where a plain set has one.
    const std::string tail = Bytes().B(false).Str("").Str("").s;
    EXPECT_NE(written.find(tail), std::string::npos);
    D3DMesh *loaded = Load("two.d3dmesh");
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(loaded->mTriangleSets[0].mbHasPixelShader_RemoveMe);
    EXPECT_EQ(loaded->mTriangleSets[0].mNumPrimitives, 2);
    EXPECT_EQ(loaded->GetNumVerts(), 4);
}

TEST_F(MeshFile, SkinningRecordsHaveTheirStoredSizes) {
    D3DMesh mesh;
    Build(kQuadSource, mesh, "skin.d3dmesh");
    D3DMesh::SkinningEntry entry;
    entry.mNumVerts = 7;
    entry.mBoneCount = 2;
    entry.mBoneIndex[0] = 1;
    entry.mBoneIndex[1] = 2;
    entry.mBoneIndex[2] = 3;
    mesh.mSkinningData.Add(entry);
    DCArray<D3DMesh::PaletteEntry> palette;
    D3DMesh::PaletteEntry bone;
    bone.mBoneName = Symbol("hip");
    bone.mSkeletonIndex = 42; // never stored
    palette.Add(bone);
    palette.Add(bone);
    mesh.mBonePalettes.Add(palette);
    const std::string body = BodyOf(Save(mesh, "skin.d3dmesh"));
    // The skinning block: count 1, then 18 bytes (two counts, block 10, three indices).
    const std::string skinning = Bytes().I32(22 + 4).I32(1).I32(7).I32(2).I32(10).U16(1).U16(2).U16(3).s;
    EXPECT_NE(body.find(skinning), std::string::npos);
    // The palettes: one palette of two bone names (12 bytes each with the empty debug string).
    const std::string palettes = Bytes().I32(4 + 4 + 4 + 24).I32(1).I32(2).Sym("hip").Sym("hip").s;
    EXPECT_NE(body.find(palettes), std::string::npos);
    D3DMesh *loaded = Load("skin.d3dmesh");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->mBonePalettes[0][1].mBoneName, Symbol("hip"));
    EXPECT_EQ(loaded->mBonePalettes[0][1].mSkeletonIndex, 0);
    EXPECT_EQ(loaded->mSkinningData[0].mBoneIndex[2], 3);
}

// Bytes inserted at the end of a block: the size words of the block at `at` and of the blocks
// around it (at `outer`) grow by the padding, which sits just before the block's end.
std::string Padded(std::string body, size_t at, std::vector<size_t> outer, const std::string &padding) {
    uint32_t size = 0;
    std::memcpy(&size, body.data() + at, 4);
    body.insert(at + size, padding);
    outer.push_back(at);
    for (size_t block : outer) {
        uint32_t word = 0;
        std::memcpy(&word, body.data() + block, 4);
        word += static_cast<uint32_t>(padding.size());
        std::memcpy(body.data() + block, &word, 4);
    }
    return body;
}

uint32_t U32At(const std::string &bytes, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// A member block that holds bytes after its member (a newer writer's, or padding) is left at its
// end, at every level: the mesh's own member blocks, a triangle set's, and the blocks of the
// types inside them. The next member is read from where the block size says.
TEST_F(MeshFile, APaddedMemberBlockIsLeftAtItsEnd) {
    D3DMesh mesh;
    Build(kQuadSource, mesh, "pad.d3dmesh");
    D3DMesh::VertexAnimation animation;
    animation.mName = Symbol("blink");
    animation.mStartIndex = 1;
    animation.mNumVertices = 2;
    mesh.mVertexAnimations.Add(animation);
    const std::string file = Save(mesh, "pad.d3dmesh");
    const std::string body = BodyOf(file);
    const std::string header = file.substr(0, file.size() - body.size());
    // Member positions in the body, from the layout: name block, version, deformable, box, sphere
    // block, triangle sets block, vertex animations block.
    const size_t name = 0;
    const size_t sphere = U32At(body, name) + 4 + 1 + 24;
    const size_t sets = sphere + U32At(body, sphere);
    const size_t animations = sets + U32At(body, sets);
    const size_t membership = animations + 4 + 4 + 12; // size, count, the animation's Symbol
    ASSERT_EQ(U32At(body, name), 4u + 4u + 11u);
    ASSERT_EQ(U32At(body, membership), 8u); // an empty map: its size word and count
    const std::string diffuse = Bytes().I32(4 + 4 + 11).Str("crate.d3dtx").s;
    const size_t handle = body.find(diffuse);
    ASSERT_NE(handle, std::string::npos);
    ASSERT_LT(handle, animations);
    ASSERT_GT(handle, sets);
    // Padding that would read as other values if the reader took it for the next member.
    const std::string padding("\x7F\x31\x02\xFF\x10\x00\x00\x40\x33", 9);
    struct Case {
        const char *label;
        size_t block;
        std::vector<size_t> outer;
    } cases[] = {
        {"the mesh's name", name, {}},
        {"the mesh's triangle set array", sets, {}},
        {"a triangle set's diffuse map", handle, {sets}},
        {"the mesh's vertex animation array", animations, {}},
        {"a vertex animation's group map", membership, {animations}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string fileName = "pad" + std::to_string(&c - cases) + ".d3dmesh";
        WriteFile(fileName, header + Padded(body, c.block, c.outer, padding));
        mConsole.Clear();
        D3DMesh *loaded = Load(fileName);
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->mName, String("pad.d3dmesh"));
        EXPECT_EQ(loaded->mVersion, 1);
        EXPECT_FALSE(loaded->mbDeformable);
        EXPECT_EQ(loaded->mBoundingBox.mMax.x, 1.0f);
        EXPECT_EQ(loaded->mBoundingSphere.mRadius, std::sqrt(0.5f));
        ASSERT_EQ(loaded->mTriangleSets.GetSize(), 1);
        EXPECT_EQ(loaded->mTriangleSets[0].mNumPrimitives, 2);
        EXPECT_EQ(loaded->mTriangleSets[0].mhDiffuseMap.GetObjectName(), String("crate.d3dtx"));
        EXPECT_EQ(loaded->mTriangleSets[0].mbHasPixelShader_RemoveMe, false);
        EXPECT_EQ(loaded->mTriangleSets[0].mAlphaMode, 3);
        ASSERT_EQ(loaded->mVertexAnimations.GetSize(), 1);
        EXPECT_EQ(loaded->mVertexAnimations[0].mName, Symbol("blink"));
        EXPECT_EQ(loaded->mVertexAnimations[0].mStartIndex, 1);
        EXPECT_EQ(loaded->mVertexAnimations[0].mNumVertices, 2);
        EXPECT_EQ(loaded->mTriangleStripState, 1);
        EXPECT_EQ(loaded->mFlags.mFlags, 0x1u | 0x2u | 0x4u | 0x40u);
        EXPECT_EQ(loaded->GetNumVerts(), 4);
        ASSERT_EQ(loaded->mDiffuseTextureNames.GetSize(), 1);
        EXPECT_EQ(loaded->mDiffuseTextureNames[0], String("crate.d3dtx"));
    }
}

TEST_F(MeshFile, TheFlagWordSaysWhichBlocksARead) {
    // Positions alone: one stream in slot 0, no index buffer.
    D3DMesh mesh;
    Build("vertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n", mesh, "flat.d3dmesh");
    mesh.mbVertexAlphaSupport = false;
    mesh.mFlags.mFlags = 0x10; // blend weights claimed, no buffer: rewritten on write
    Save(mesh, "flat.d3dmesh");
    D3DMesh *loaded = Load("flat.d3dmesh");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->mFlags.mFlags, 0x2u);
    EXPECT_EQ(loaded->GetIndexBuffer(), nullptr);
    ASSERT_NE(loaded->mpPositions, nullptr);
    EXPECT_EQ(loaded->mpPositions->mElements[0].mComponentCount, 3);
    EXPECT_EQ(loaded->mpPositions->mElements[0].mComponentType, 1);
    EXPECT_EQ(loaded->mpNormals, nullptr);
    EXPECT_FALSE(loaded->mbDeformable);
}

TEST_F(MeshFile, BlendWeightsMakeAMeshDeformableAndAlphaNeedsItsSupportFlag) {
    D3DMesh mesh;
    Build("vertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n", mesh, "deform.d3dmesh");
    mesh.mpBlendWeights = new K7VertexBuffer();
    mesh.mpBlendWeights->Init(3, 12, K7VertexBuffer::eBlendWeights, 0);
    mesh.mbDeformable = false;
    ASSERT_TRUE(mesh.CreateVertexAlphaBuffer());
    Save(mesh, "deform.d3dmesh");
    D3DMesh *loaded = Load("deform.d3dmesh");
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(loaded->mbDeformable);
    ASSERT_NE(loaded->mpVertexAlpha, nullptr);
    EXPECT_EQ(loaded->mpVertexAlpha->mElements[5].mComponentCount, 1);
    // A flag word with 0x800 but no support flag: the writer stores no alpha block and the
    // reader looks for none.
    D3DMesh plain;
    Build("vertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n", plain, "noalpha.d3dmesh");
    ASSERT_TRUE(plain.CreateVertexAlphaBuffer());
    plain.mbVertexAlphaSupport = false;
    Save(plain, "noalpha.d3dmesh");
    D3DMesh *noAlpha = Load("noalpha.d3dmesh");
    ASSERT_NE(noAlpha, nullptr);
    EXPECT_EQ(noAlpha->mFlags.mFlags & 0x800u, 0x800u);
    EXPECT_EQ(noAlpha->mpVertexAlpha, nullptr);
}

TEST_F(MeshFile, LowQualityRenderIsTheDevicesState) {
    D3DMesh mesh;
    Build(kQuadSource, mesh, "low.d3dmesh");
    mesh.mbLowQualityRender = false;
    Save(mesh, "low.d3dmesh");
    RenderDevice::GetState().mbLowQualityForced = true;
    D3DMesh *loaded = Load("low.d3dmesh");
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(loaded->mbLowQualityRender);
    RenderDevice::GetState().mbLowQualityForced = false;
}

TEST_F(MeshFile, TheSizeReportCountsObjectsAndVideoMemory) {
    D3DMesh mesh;
    Build(kQuadSource, mesh, "size.d3dmesh");
    mesh.mTriangleSets.Add(mesh.mTriangleSets[0]);
    HandleObjectInfo *record = HandleObjectInfo::Create("size.d3dmesh", GetMetaClassDescription<D3DMesh>(), nullptr);
    ASSERT_EQ(D3DMesh::MetaOperation_SetHandleObjectInfo(&mesh, nullptr, nullptr, record), 1);
    const uint32_t heap = sizeof(D3DMesh) + 2 * sizeof(D3DMesh::TriangleSet) + sizeof(K7IndexBuffer) + 3 * sizeof(K7VertexBuffer);
    const uint32_t vram = 6 * 2 + 4 * 12 + 4 * 12 + 4 * 8;
    EXPECT_EQ(record->mHeapSizeKB, HandleObjectInfo::ToKilobytes(heap));
    EXPECT_EQ(record->mVramSizeKB, HandleObjectInfo::ToKilobytes(vram));
    // Buffers without video memory: nothing is reported.
    D3DMesh empty;
    empty.mpPositions = new K7VertexBuffer();
    HandleObjectInfo *other = HandleObjectInfo::Create("empty.d3dmesh", GetMetaClassDescription<D3DMesh>(), nullptr);
    ASSERT_EQ(D3DMesh::MetaOperation_SetHandleObjectInfo(&empty, nullptr, nullptr, other), 1);
    EXPECT_EQ(other->mHeapSizeKB, 0);
    EXPECT_EQ(other->mVramSizeKB, 0);
    HandleObjectInfo::ReturnToPool(record);
    HandleObjectInfo::ReturnToPool(other);
}

// --- Files a load refuses ---------------------------------------------------------------------

struct BadMesh {
    const char *name;
    void (*change)(D3DMesh &);
    const char *message; // a fragment of the stream's reason
};

TEST_F(MeshFile, DamagedMeshesFailWithAMessageAndLeaveNoMesh) {
    const BadMesh cases[] = {
        {"no positions",
         [](D3DMesh &m) {
             delete m.mpPositions;
             m.mpPositions = nullptr;
             delete m.mpNormals;
             m.mpNormals = nullptr;
             delete m.mpTexCoords0;
             m.mpTexCoords0 = nullptr;
         },
         "no positions"},
        {"range past the indices", [](D3DMesh &m) { m.mTriangleSets[0].mNumPrimitives = 3; }, "run past the index buffer"},
        {"negative start", [](D3DMesh &m) { m.mTriangleSets[0].mStartIndex = -3; }, "run past the index buffer"},
        {"palette out of range", [](D3DMesh &m) { m.mTriangleSets[0].mBonePaletteIndex = 2; }, "bone palette"},
        {"rigid bone out of range",
         [](D3DMesh &m) {
             m.mFlags.mFlags |= D3DMesh::eRigidBones;
             m.mBonePalettes.Add(DCArray<D3DMesh::PaletteEntry>());
             m.mTriangleSets[0].mBonePaletteIndex = 0;
             m.mTriangleSets[0].mBoneMatrixIndex = 0;
         },
         "bone its palette"},
        {"animated vertices past the vertices", [](D3DMesh &m) { m.mAnimatedVertexCount = 5; }, "rest vertices"},
        {"index names no vertex",
         [](D3DMesh &m) {
             m.mpIndices->Lock();
             static_cast<uint16_t *>(m.mpIndices->mpLockedData)[4] = 9;
             m.mpIndices->Unlock();
         },
         "names no vertex"},
        {"short stream",
         [](D3DMesh &m) {
             m.mpTexCoords0->Init(3, 8, K7VertexBuffer::eTexCoords, 0);
         },
         "count differs"},
        {"vertices too small", [](D3DMesh &m) { m.mpNormals->Init(4, 8, K7VertexBuffer::eDirections, 0); }, "too small"},
    };
    for (const BadMesh &c : cases) {
        SCOPED_TRACE(c.name);
        D3DMesh mesh;
        Build(kQuadSource, mesh, "bad.d3dmesh");
        c.change(mesh);
        const std::string name = std::string("bad_") + std::to_string(&c - cases) + ".d3dmesh";
        Save(mesh, name);
        mConsole.Clear();
        EXPECT_EQ(Load(name), nullptr);
        EXPECT_TRUE(mHandle.IsFailed());
        EXPECT_TRUE(Logged(c.message)) << c.message;
    }
}

TEST_F(MeshFile, TruncationAnywhereFailsTheLoad) {
    D3DMesh mesh;
    Build(kQuadSource, mesh, "whole.d3dmesh");
    const std::string file = Save(mesh, "whole.d3dmesh");
    const size_t body = file.size() - BodyOf(file).size();
    for (size_t cut = body; cut < file.size(); cut += 7) {
        const std::string name = "cut" + std::to_string(cut) + ".d3dmesh";
        WriteFile(name, file.substr(0, cut));
        EXPECT_EQ(Load(name), nullptr) << cut;
    }
    EXPECT_NE(Load("whole.d3dmesh"), nullptr);
}

} // namespace
