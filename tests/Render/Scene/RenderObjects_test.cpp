// Render-object descriptions: the render-object base and the mesh render object with its 32 chain
// members, construction values and multi-member key setters; texture-instance arrays stored as
// their count; the depth-test, camera-facing, light-type and text-alignment values with their
// text conversions; and the texture handle and its array as the registration describes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Core/Containers/DCArray.h"
#include "Core/Reflection/MetaOperations.h"
#include "Render/Device/K7Texture.h"
#include "Render/Scene/RenderEnumTypes.h"
#include "Render/Scene/RenderObject_Mesh.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Scene/Scene.h"
#include "tests/Core/Reflection/ConsoleCapture.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "Types/TypeRegistration.h"

namespace {

// Each test runs on a new fixture, so captured console text and in-memory files do not carry over
// from one test to the next. The type descriptions are reached through global lookups, and SetUp
// fills them before a test body asks for one.
class RenderObjects : public ::testing::Test {
protected:
    void SetUp() override { InitializeAllMetaClassDescriptions(); }

    // Follows the description's linked list from its first member, so the names come out in list
    // order and a comparison checks that order as well as the set. A type without members gives an
    // empty vector.
    static std::vector<std::string> MemberNames(MetaClassDescription *desc) {
        std::vector<std::string> names;
        for (MetaMemberDescription *m = desc->mpFirstMember; m != nullptr; m = m->mpNextMember)
            names.emplace_back(m->mpName);
        return names;
    }
    // The ids are sorted, so the result does not depend on the order in which operations were
    // linked in. Expected lists compared with it must therefore be written in ascending order.
    static std::vector<int> OperationIds(MetaClassDescription *desc) {
        std::vector<int> ids;
        for (MetaOperationDescription *r = desc->mMetaOperationsList; r != nullptr; r = r->mpNext)
            ids.push_back(r->id);
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    ConsoleCapture mConsole;
    // Holds files by name. PlainBody is given this file system to write through, and a test can
    // then open the written bytes again as "body.bin".
    metastream_test::MemoryFileSystem mFs;
};

TEST_F(RenderObjects, TheMeshObjectListsItsThirtyTwoMembersInStoredOrder) {
    MetaClassDescription *desc = GetMetaClassDescription<RenderObject_Mesh>();
    const std::vector<std::string> expected = {
        "Baseclass_RenderObjectInterface", "mbDraw", "mbCameraFacing", "mCamFacingType", "mbZTest", "mbZWrite",
        "mbZWriteAlpha", "mbZ3DAlpha", "mZFunc", "mbColorWrite", "mbCulling", "mbShowNormals", "mbShowTangents",
        "mbShowBounds", "mObjectScale", "mAxisScale", "mhD3DMesh", "mSharedSkeletonAgentName", "mbShareSkeleton",
        "mRenderMeshID", "mTextureInstances", "mbPreparedToDraw", "mLightMapTextureInstances", "mbCastShadows",
        "mbReceiveShadowsNew", "mbCast2DShadows", "mRecShadowsIntensity", "mbConstantAlpha", "mAlphaStreamValue",
        "mbForceAsAlpha", "mbHasGlow", "mbHasAlpha"};
    EXPECT_EQ(MemberNames(desc), expected);
    // The resolved bit is masked out because it records the state of the type lookup, not how the
    // member was registered. Of the remaining bits, the base-class member carries 0x10 and the
    // other 31 members carry none.
    for (MetaMemberDescription *m = desc->mpFirstMember; m != nullptr; m = m->mpNextMember)
        EXPECT_EQ(m->mFlags & ~uint32_t(eMetaMemberTypeResolved), m == desc->mpFirstMember ? 0x10u : 0u) << m->mpName;
    EXPECT_EQ(desc->mpFirstMember->GetMemberType(), GetMetaClassDescription<RenderObjectInterface>());
    EXPECT_EQ(desc->GetMemberDescription("mZFunc")->GetMemberType(), GetMetaClassDescription<ZTestFunction>());
    EXPECT_EQ(desc->GetMemberDescription("mCamFacingType")->GetMemberType(),
              GetMetaClassDescription<CameraFacingTypes>());
    // An empty list means this description has no operation entries of its own, unlike the small
    // value types, which list theirs.
    EXPECT_TRUE(OperationIds(desc).empty());
    EXPECT_EQ(desc->New(), nullptr) << "made by the renderable module only";
    // Each member's offset leads to its field, the base to the render-object part.
    RenderObject_Mesh mesh(nullptr);
    // Adds the member's byte offset to the object's address; the cast to char pointer makes the
    // addition count bytes. The description found by name is dereferenced without a check, so the
    // name must be one from the list above.
    auto at = [&](const char *name) {
        return static_cast<void *>(reinterpret_cast<char *>(&mesh) + desc->GetMemberDescription(name)->mOffset);
    };
    // The cast to the base applies whatever shift the base part has within the mesh object, so the
    // expectation does not assume that the base lies at offset 0.
    EXPECT_EQ(at("Baseclass_RenderObjectInterface"), static_cast<void *>(static_cast<RenderObjectInterface *>(&mesh)));
    EXPECT_EQ(at("mAlphaStreamValue"), static_cast<void *>(&mesh.mAlphaStreamValue));
    EXPECT_EQ(at("mLightMapTextureInstances"), static_cast<void *>(&mesh.mLightMapTextureInstances));
    // The base: two pointers never stored, then the layer.
    MetaClassDescription *base = GetMetaClassDescription<RenderObjectInterface>();
    EXPECT_EQ(MemberNames(base), (std::vector<std::string>{"mpScene", "mpAgent", "mRenderLayer"}));
    // The first member is mpScene. The flag sits on the member's type, not on the member itself,
    // so it is the pointer type that keeps the value out of a stream.
    EXPECT_NE(base->mpFirstMember->GetMemberType()->mFlags & eMetaClassNotSerialized, 0u);
    EXPECT_EQ(base->New(), nullptr);
}

TEST_F(RenderObjects, ANewMeshObjectHasItsConstructionValues) {
    RenderObject_Mesh mesh(nullptr);
    EXPECT_EQ(mesh.mZFunc.mZTestType, 4);
    EXPECT_EQ(mesh.mCamFacingType.mCameraFacingType, 0);
    EXPECT_EQ(mesh.mRenderMeshID, -1);
    // -1 stands for no constant alpha; SetConstantAlpha puts the same value back when it switches
    // constant alpha off.
    EXPECT_EQ(mesh.mAlphaStreamValue, -1.0f);
    EXPECT_TRUE(mesh.mbDraw);
    EXPECT_TRUE(mesh.mbZTest);
    EXPECT_TRUE(mesh.mbZWrite);
    EXPECT_FALSE(mesh.mbZWriteAlpha);
    EXPECT_FALSE(mesh.mbZ3DAlpha);
    EXPECT_TRUE(mesh.mbColorWrite);
    EXPECT_TRUE(mesh.mbCulling);
    EXPECT_EQ(mesh.mObjectScale, 1.0f);
    EXPECT_EQ(mesh.mAxisScale, Vector3(1, 1, 1));
    EXPECT_TRUE(mesh.mhD3DMesh.IsNull());
    EXPECT_FALSE(mesh.mbShareSkeleton);
    EXPECT_FALSE(mesh.mbCastShadows);
    EXPECT_TRUE(mesh.mbReceiveShadowsNew);
    EXPECT_EQ(mesh.mRecShadowsIntensity, 1.0f);
    EXPECT_FALSE(mesh.mbConstantAlpha);
    EXPECT_FALSE(mesh.mbForceAsAlpha);
    EXPECT_EQ(mesh.GetRenderLayer(), 0);
    EXPECT_EQ(mesh.GetScene(), nullptr);
    EXPECT_EQ(mesh.GetMeshObject(), &mesh);
    // Cleared by hand first, so that the true seen afterwards can only come from Invalidate.
    mesh.mbMaterialDirty = false;
    mesh.Invalidate();
    EXPECT_TRUE(mesh.mbMaterialDirty);
    RenderObject_Mesh::TextureInstance instance;
    EXPECT_EQ(instance.mLightingGroup, Symbol("default"));
    EXPECT_EQ(instance.mTextureIndex, -1);
    EXPECT_EQ(instance.mAlpha, 1.0f);
    EXPECT_EQ(instance.mScaleU, 1.0f);
}

TEST_F(RenderObjects, KeysThatSetSeveralMembers) {
    RenderObject_Mesh mesh(nullptr);
    // Constant alpha without a mesh to reach: switched on, the value not taken.
    mesh.SetConstantAlpha(0.5f);
    // The flag and the value are set separately. Because the value stays at -1 here, the later
    // call with the same 0.5 still counts as a change once a mesh is present.
    EXPECT_TRUE(mesh.mbConstantAlpha);
    EXPECT_EQ(mesh.mAlphaStreamValue, -1.0f);
    // With a mesh that can be reached: taken, and depth writing turned on.
    mFs.mDirectory.Put("box.d3dmesh", "mesh");
    ObjCacheMgr cache;
    mesh.mhD3DMesh = Handle<D3DMesh>(cache.RetrieveObject(String("box.d3dmesh"), GetMetaClassDescription<D3DMesh>()));
    // Depth writing is on after construction, so it is switched off here to make the setter's own
    // effect visible.
    mesh.mbZWrite = false;
    mesh.SetConstantAlpha(0.5f);
    EXPECT_EQ(mesh.mAlphaStreamValue, 0.5f);
    EXPECT_TRUE(mesh.mbZWrite);
    mesh.mbZWrite = false;
    // The stored value is already 0.5, so the setter does not reach the step that turns depth
    // writing on. A caller that switched depth writing off keeps it off when the same alpha
    // arrives again.
    mesh.SetConstantAlpha(0.5f);
    EXPECT_FALSE(mesh.mbZWrite) << "the same value changes nothing";
    // Below 0: off, and the value back to -1.
    mesh.SetConstantAlpha(-0.5f);
    EXPECT_FALSE(mesh.mbConstantAlpha);
    EXPECT_EQ(mesh.mAlphaStreamValue, -1.0f);
    // NaN compares false with every number, so a plain "below 0" test would let it through. The
    // object is already off with -1 at this point, and the checks show that NaN neither switches
    // constant alpha on nor gets stored.
    mesh.SetConstantAlpha(NAN);
    EXPECT_FALSE(mesh.mbConstantAlpha);
    EXPECT_EQ(mesh.mAlphaStreamValue, -1.0f);
    // The cache is declared after the mesh object and is therefore destroyed before it. Clearing
    // the handle here lets go of the cached object while the cache still exists.
    mesh.mhD3DMesh.Clear();
    // Force as alpha: stored; on, it turns depth writing on.
    mesh.mbZWrite = false;
    // Depth writing is off before this call and stays off, which shows that only the true case
    // touches it.
    mesh.SetForceAsAlpha(false);
    EXPECT_FALSE(mesh.mbForceAsAlpha);
    EXPECT_FALSE(mesh.mbZWrite);
    mesh.SetForceAsAlpha(true);
    EXPECT_TRUE(mesh.mbForceAsAlpha);
    EXPECT_TRUE(mesh.mbZWrite);
    // Sharing a skeleton: a name shares, the empty name stops.
    mesh.SetShareSkeletonWithAgent(String("hero"));
    EXPECT_TRUE(mesh.mbShareSkeleton);
    EXPECT_EQ(mesh.mSharedSkeletonAgentName, String("hero"));
    mesh.SetShareSkeletonWithAgent(String());
    EXPECT_FALSE(mesh.mbShareSkeleton);
    EXPECT_TRUE(mesh.mSharedSkeletonAgentName.empty());
}

TEST_F(RenderObjects, TextureInstanceArraysAreStoredAsTheirCountAlone) {
    DCArray<RenderObject_Mesh::TextureInstance> instances;
    for (const char *name : {"a.d3dtx", "b.d3dtx", "c.d3dtx"}) {
        RenderObject_Mesh::TextureInstance instance;
        instance.mTextureName = String(name);
        // Differs from the default of -1, so the -1 found after reading back shows that the index
        // did not travel through the stream.
        instance.mTextureIndex = 7;
        instances.Add(instance);
    }
    EXPECT_EQ(instances[2].mTextureName, String("c.d3dtx")) << "copied whole";
    // The count 3 is stored as four bytes, lowest first, and nothing follows it. The explicit
    // length 4 is needed because the string would otherwise end at the first zero byte.
    EXPECT_EQ(metastream_test::PlainBody(mFs, instances), std::string("\x03\x00\x00\x00", 4));
    // Read back: three default instances.
    DCArray<RenderObject_Mesh::TextureInstance> read;
    {
        MetaStream stream;
        // Opens the body that PlainBody has just written. The enclosing block ends the stream's
        // life before a later PlainBody call writes a new body.
        ASSERT_TRUE(stream.Open("body.bin", MetaStream::eMetaStream_Read));
        EXPECT_EQ(PerformMetaSerialize(&read, &stream), eMetaOpSucceed);
    }
    // Stops the test on a wrong count, since the checks below index element 1.
    ASSERT_EQ(read.GetSize(), 3);
    EXPECT_TRUE(read[1].mTextureName.empty());
    EXPECT_EQ(read[1].mTextureIndex, -1);
    EXPECT_EQ(read[1].mLightingGroup, Symbol("default"));
    // The instance type: no members, the object functions of the record.
    MetaClassDescription *type = GetMetaClassDescription<RenderObject_Mesh::TextureInstance>();
    EXPECT_EQ(type->mpFirstMember, nullptr);
    EXPECT_EQ(type->mMetaOperationsList, nullptr);
    auto *made = static_cast<RenderObject_Mesh::TextureInstance *>(type->New());
    ASSERT_NE(made, nullptr);
    made->mTextureName = String("made");
    RenderObject_Mesh::TextureInstance copy;
    // CopyConstruct builds a new object in the given storage, and copy already holds a constructed
    // one. Destroying it first keeps constructions and destructions paired; the object built in
    // its place is ended by copy's own destructor at the end of the scope.
    type->Destroy(&copy);
    type->CopyConstruct(&copy, made);
    EXPECT_EQ(copy.mTextureName, String("made"));
    // Memory that came from the description's New goes back through the same description's Delete.
    type->Delete(made);
    // Inside a mesh object the array is one member block: its size word and the count.
    RenderObject_Mesh mesh(nullptr);
    mesh.mTextureInstances = instances;
    const std::string body = metastream_test::PlainBody(mFs, mesh);
    // The size word counts itself: 4 bytes for the word plus 4 for the count give 8, followed by
    // the count 3. The block is searched for anywhere in the body, so its position among the other
    // members is not fixed here.
    const std::string countBlock("\x08\x00\x00\x00\x03\x00\x00\x00", 8);
    EXPECT_NE(body.find(countBlock), std::string::npos);
}

TEST_F(RenderObjects, TheSmallValueTypesAndTheirTextForms) {
    struct TypeCase {
        MetaClassDescription *desc;
        const char *member;
        std::vector<int> operations;
    };
    // The operation ids are in ascending order to match the sorted result of OperationIds, and
    // they are compared as a whole, so an extra operation fails as well as a missing one.
    const TypeCase types[] = {
        {GetMetaClassDescription<ZTestFunction>(), "mZTestType", {4, 34}},
        {GetMetaClassDescription<CameraFacingTypes>(), "mCameraFacingType", {4}},
        {GetMetaClassDescription<LightType>(), "mLightType", {4, 10, 34}},
        {GetMetaClassDescription<TextAlignmentType>(), "mAlignmentType", {4, 10, 34}},
    };
    for (const TypeCase &c : types) {
        SCOPED_TRACE(c.member);
        EXPECT_EQ(MemberNames(c.desc), std::vector<std::string>{c.member});
        EXPECT_EQ(OperationIds(c.desc), c.operations);
        EXPECT_EQ(c.desc->mFlags & ~uint32_t(eMetaClassInitialized), 0u);
        // No list of enum names hangs on the member; the text forms of the light and alignment
        // types below go through the from-string operation instead.
        EXPECT_EQ(c.desc->mpFirstMember->mpEnumDescriptions, nullptr);
        EXPECT_EQ(MetaClassDescription::FindByHash(c.desc->mHash), c.desc) << "registered";
    }
    auto *z = static_cast<ZTestFunction *>(GetMetaClassDescription<ZTestFunction>()->New());
    EXPECT_EQ(z->mZTestType, 4);
    GetMetaClassDescription<ZTestFunction>()->Delete(z);

    struct LightCase {
        const char *text;
        int result;
        int32_t value;
    };
    // Taken before the loop, so that output captured earlier in the test does not count against
    // the light types.
    const size_t linesBefore = mConsole.Get().size();
    // Letter case does not matter, but the whole name must match: "POINT LIGHT" gives 1, while
    // "Point" alone fails even though two accepted names begin with it.
    const LightCase lights[] = {{"POINT LIGHT", eMetaOpSucceed, 1},
                                {"directional", eMetaOpSucceed, 0},
                                {"Local Ambient Light", eMetaOpSucceed, 2},
                                {"directional CASTING shadows", eMetaOpSucceed, 3},
                                {"Point casting shadows", eMetaOpSucceed, 4},
                                {"Point", eMetaOpFail, 9},
                                {"", eMetaOpFail, 9}};
    for (const LightCase &c : lights) {
        SCOPED_TRACE(c.text);
        LightType light;
        // 9 is outside the values 0 to 4 that the names give, so finding it afterwards proves that
        // a failed conversion leaves the old value alone.
        light.mLightType = 9;
        String text(c.text);
        EXPECT_EQ(PerformMetaOperation(&light, GetMetaClassDescription<LightType>(), nullptr, eMetaOpFromString, &text),
                  c.result);
        EXPECT_EQ(light.mLightType, c.value);
    }
    EXPECT_EQ(mConsole.Get().size(), linesBefore) << "an unknown light type says nothing";

    struct AlignCase {
        const char *text;
        int32_t value;
        bool message;
    };
    // Here letter case and trailing spaces count, so "left justified" and "Top " are unknown. An
    // unknown name still reports success; only the console message and the unchanged value show
    // that it was refused.
    const AlignCase aligns[] = {{"Centered", 2, false}, {"Left Justified", 1, false}, {"Right Justified", 4, false},
                                {"Top", 8, false},      {"Middle", 16, false},        {"Bottom", 32, false},
                                {"None", 0, false},     {"left justified", 77, true}, {"Top ", 77, true}};
    for (const AlignCase &c : aligns) {
        SCOPED_TRACE(c.text);
        TextAlignmentType align;
        // 77 is 64 + 8 + 4 + 1, so it already contains the bits of some alignments. "Top" must
        // give exactly 8, which shows that the value is replaced and not combined with the old
        // bits.
        align.mAlignmentType = 77;
        String text(c.text);
        EXPECT_EQ(PerformMetaOperation(&align, GetMetaClassDescription<TextAlignmentType>(), nullptr, eMetaOpFromString,
                                       &text),
                  eMetaOpSucceed);
        EXPECT_EQ(align.mAlignmentType, c.value);
        // The closing quote is part of the searched text, so a name with a trailing space is told
        // apart from the same name without it.
        EXPECT_EQ(mConsole.Count(std::string("Attempt to set unknown text alignment type \"") + c.text + "\""),
                  c.message ? 1 : 0);
    }
}

TEST_F(RenderObjects, TheTextureHandleAndItsArrayAreDescribedAsTheHandleFamily) {
    MetaClassDescription *handle = GetMetaClassDescription<Handle<K7Texture>>();
    EXPECT_EQ(handle->mFlags & ~uint32_t(eMetaClassInitialized), 0x20004u);
    EXPECT_EQ(MemberNames(handle), std::vector<std::string>{"Baseclass_HandleBase"});
    EXPECT_EQ(handle->mpFirstMember->mFlags & ~uint32_t(eMetaMemberTypeResolved), 0x10u);
    // (Operation 7, the animation mixer of a handle, comes with the mixers.)
    const std::vector<int> handleOps = OperationIds(handle);
    // These ids are required but need not be the full list, and a missing one is reported by its
    // number.
    for (int id : {6, 9, 10, 13, 15, 20, 24, 48})
        EXPECT_NE(std::find(handleOps.begin(), handleOps.end(), id), handleOps.end()) << id;
    // Compares the complete lists of two handle types, so an operation added to one of them alone
    // fails here, while one added to both passes.
    EXPECT_EQ(handleOps, OperationIds(GetMetaClassDescription<Handle<Scene>>()));
    // Stored as the texture's name, read back by name without loading.
    ObjCacheMgr cache;
    // No file of this name was put into the file system, so the handle is made from the name and
    // type alone. The cache is declared before both handles and so outlives them.
    Handle<K7Texture> wall(cache.RetrieveObject(String("wall.d3dtx"), GetMetaClassDescription<K7Texture>()));
    const std::string body = metastream_test::PlainBody(mFs, wall);
    // The length word 0x0a is 10, the number of characters in "wall.d3dtx", and the characters
    // follow without a terminator.
    EXPECT_EQ(body, std::string("\x0a\x00\x00\x00", 4) + "wall.d3dtx");
    Handle<K7Texture> read;
    EXPECT_EQ(metastream_test::ReadPlainBody(mFs, body, read), eMetaOpSucceed);
    EXPECT_EQ(read.GetObjectName(), String("wall.d3dtx"));
    // The stored bytes hold the name only, so the object's type has to come from the handle type
    // that is being read.
    EXPECT_EQ(read.GetHandleObjectInfo()->GetType(), GetMetaClassDescription<K7Texture>());
    // The array: a container with its count and elements, registered at start-up.
    MetaClassDescription *array = GetMetaClassDescription<DCArray<Handle<K7Texture>>>();
    EXPECT_NE(array->mFlags & eMetaClassContainer, 0u);
    const std::vector<int> arrayOps = OperationIds(array);
    for (int id : {9, 10, 15, 20, 23})
        EXPECT_NE(std::find(arrayOps.begin(), arrayOps.end(), id), arrayOps.end()) << id;
    // The lookup hashes the type's written name, so the registered name must have this spelling,
    // including the nested brackets without spaces.
    EXPECT_EQ(MetaClassDescription::FindByHash(Symbol("DCArray<Handle<K7Texture>>")), array);
}

} // namespace
