// The walk-box descriptions: member chains, flags, operations and construction defaults of the
// resource, its records and arrays, and the handle's cases (an empty stored name, conversion from
// another handle type and from a number, the scene's handle).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Animation/Skeletons/Skeleton.h"
#include "Core/Reflection/MetaOperations.h"
#include "tests/Core/Reflection/RecordTestSupport.h"
#include "tests/Movement/WalkBoxTestSupport.h"

namespace {

using namespace walkbox_test;
using record_test::MemberNames;

std::vector<int> Operations(MetaClassDescription *desc) {
    std::vector<int> ids;
    for (MetaOperationDescription *op = desc->mMetaOperationsList; op != nullptr; op = op->mpNext)
        ids.push_back(op->id);
    return ids;
}

class WalkBoxDescriptionsTest : public WalkBoxFixture {};

TEST_F(WalkBoxDescriptionsTest, TheResourceAndItsRecordsListTheirMembersInStoredOrder) {
    MetaClassDescription *wb = GetMetaClassDescription<WalkBoxes>();
    ASSERT_NE(wb->mpExt, nullptr);
    EXPECT_STREQ(wb->mpExt, "wbox");
    EXPECT_EQ(MetaClassDescription::FindByExtension("wbox"), wb);
    EXPECT_EQ(MemberNames(wb), (std::vector<std::string>{"mName", "mTris", "mVerts", "mNormals", "mQuads"}));
    std::vector<uint32_t> flags;
    for (MetaMemberDescription *m = wb->mpFirstMember; m != nullptr; m = m->mpNextMember)
        flags.push_back(m->mFlags & 0xFFFFu);
    EXPECT_EQ(flags, (std::vector<uint32_t>{0, 0, 0, 0, 0x20}));
    EXPECT_EQ(wb->mFlags & 0xFFFFu, 0u);
    EXPECT_TRUE(wb->HasOperation(eMetaOpSerialize));
    EXPECT_TRUE(wb->HasOperation(eMetaOpSetObjectName));

    EXPECT_EQ(MemberNames(GetMetaClassDescription<WalkBoxes::Tri>()),
              (std::vector<std::string>{"mFlags", "mNormal", "mQuadBuddy", "mMaxRadius", "mVerts", "mEdgeInfo",
                                        "mVertOffsets", "mVertScales"}));
    EXPECT_EQ(MemberNames(GetMetaClassDescription<WalkBoxes::Edge>()),
              (std::vector<std::string>{"mV1", "mV2", "mEdgeDest", "mEdgeDestEdge", "mEdgeDir", "mMaxRadius"}));
    EXPECT_EQ(MemberNames(GetMetaClassDescription<WalkBoxes::Vert>()), (std::vector<std::string>{"mFlags", "mPos"}));
    EXPECT_EQ(MemberNames(GetMetaClassDescription<WalkBoxes::Quad>()), (std::vector<std::string>{"mVerts"}));
    MetaClassDescription *edges = GetMetaClassDescription<SArray<WalkBoxes::Edge, 3>>();
    EXPECT_EQ(edges->mFlags & 0xFFFFu, 0u);
    EXPECT_EQ(Operations(edges), (std::vector<int>{20}));
    for (MetaClassDescription *array : {GetMetaClassDescription<DCArray<WalkBoxes::Tri>>(),
                                        GetMetaClassDescription<DCArray<WalkBoxes::Vert>>(),
                                        GetMetaClassDescription<DCArray<WalkBoxes::Quad>>()})
        EXPECT_EQ(array->mFlags & 0x100u, 0x100u) << array->GetTypeName().c_str();
    // Registered at start-up under their cleaned names.
    for (const char *name : {"WalkBoxes", "WalkBoxes::Tri", "WalkBoxes::Edge", "WalkBoxes::Vert", "WalkBoxes::Quad",
                             "SArray<WalkBoxes::Edge,3>", "DCArray<WalkBoxes::Tri>", "DCArray<WalkBoxes::Vert>",
                             "DCArray<WalkBoxes::Quad>", "Handle<WalkBoxes>"})
        EXPECT_NE(MetaClassDescription::FindByHash(Symbol(name)), nullptr) << name;
}

TEST_F(WalkBoxDescriptionsTest, RecordsStartFromTheirConstructionDefaults) {
    const WalkBoxes::Tri tri;
    EXPECT_EQ(tri.mFlags.mFlags, 0u);
    EXPECT_EQ(tri.mNormal, -1);
    EXPECT_EQ(tri.mQuadBuddy, -1);
    EXPECT_EQ(tri.mMaxRadius, 0.0f);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(tri.mVerts[k], 0);
        EXPECT_EQ(tri.mEdgeInfo[k].mEdgeFlags, 0u);
        EXPECT_EQ(tri.mVertScales[k], 0.0f);
    }
    const WalkBoxes::Vert vert;
    EXPECT_EQ(vert.mFlags.mFlags, 0u);
    EXPECT_TRUE(vert.mPos == Vector3(0, 0, 0));
    const WalkBoxes::Quad quad;
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(quad.mVerts[c], 0);
    // New through the description gives the same.
    MetaClassDescription *desc = GetMetaClassDescription<WalkBoxes::Tri>();
    void *made = desc->New();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(static_cast<WalkBoxes::Tri *>(made)->mNormal, -1);
    desc->Delete(made);
    // Operation 22 names the walk boxes.
    WalkBoxes wb;
    String name("yard.wbox");
    EXPECT_EQ(PerformMetaOperation(&wb, GetMetaClassDescription<WalkBoxes>(), nullptr, eMetaOpSetObjectName, &name),
              eMetaOpSucceed);
    EXPECT_EQ(wb.mName, name);
}

TEST_F(WalkBoxDescriptionsTest, TheHandleHasItsFlagsBaseAndOperationsInOrder) {
    MetaClassDescription *handle = GetMetaClassDescription<Handle<WalkBoxes>>();
    EXPECT_EQ(handle->mFlags & 0xFFFFFFu, 0x20004u);
    EXPECT_EQ(MemberNames(handle), (std::vector<std::string>{"Baseclass_HandleBase"}));
    EXPECT_EQ(handle->mpFirstMember->mFlags & 0xFFu, 0x10u);
    // Every listed operation, once. The list's order is the installation order only until an
    // operation is looked up (a lookup moves it to the front), so it depends on what ran before in
    // this process; the order the handle family installs in is checked on a handle type of its
    // own in the handle descriptions' tests. The shared ones are HandleBase's own.
    const std::vector<int> ops = Operations(handle);
    for (int id : {20, 15, 9, 6, 13, 24, 48, 10})
        EXPECT_EQ(std::count(ops.begin(), ops.end(), id), 1) << "operation " << id;
    auto function = [&](int id) -> MetaOperation {
        for (MetaOperationDescription *op = handle->mMetaOperationsList; op != nullptr; op = op->mpNext)
            if (op->id == id)
                return op->mpOpFn;
        return nullptr;
    };
    EXPECT_EQ(function(15), &HandleBase::MetaOperation_ObjectState);
    EXPECT_EQ(function(9), &HandleBase::MetaOperation_Equivalence);
    EXPECT_EQ(function(13), &HandleBase::MetaOperation_LoadDependantResources);
    EXPECT_EQ(function(24), &HandleBase::MetaOperation_GetObjectName);
    EXPECT_EQ(function(10), &HandleBase::MetaOperation_FromString);
    // The animation-mixer registration adds operation 7.
    EXPECT_TRUE(handle->HasOperation(7));
}

TEST_F(WalkBoxDescriptionsTest, HandleCasesEmptyNamesAndConversions) {
    // An empty stored name leaves a fresh handle empty.
    Handle<WalkBoxes> empty;
    EXPECT_EQ(metastream_test::PlainBody(mFs, empty), std::string(4, '\0'));
    Handle<WalkBoxes> read;
    ASSERT_EQ(metastream_test::ReadPlainBody(mFs, std::string(4, '\0'), read), eMetaOpSucceed);
    EXPECT_TRUE(read.IsNull());
    // A stored name points the handle at that entry, typed walk boxes.
    std::string named;
    metastream_test::AppendText(named, "yard.wbox");
    ASSERT_EQ(metastream_test::ReadPlainBody(mFs, named, read), eMetaOpSucceed);
    EXPECT_EQ(read.GetObjectName(), String("yard.wbox"));
    ASSERT_NE(read.GetHandleObjectInfo(), nullptr);
    EXPECT_EQ(read.GetHandleObjectInfo()->GetType(), GetMetaClassDescription<WalkBoxes>());

    // From a handle of another type: the entry of the source's object name, typed walk boxes
    // (here a skeleton handle that holds the walk boxes' entry; the cache gives a name typed
    // otherwise no entry of another type).
    Handle<WalkBoxes> target(String("hero.wbox"));
    Handle<Skeleton> skeleton(static_cast<const HandleBase &>(target));
    Handle<WalkBoxes> converted;
    MetaOpConvertFromData data;
    data.mpFrom = &skeleton;
    data.mpFromDescription = GetMetaClassDescription<Handle<Skeleton>>();
    EXPECT_EQ(PerformMetaOperation(&converted, GetMetaClassDescription<Handle<WalkBoxes>>(), nullptr, eMetaOpConvertFrom,
                                   &data),
              eMetaOpSucceed);
    EXPECT_EQ(converted.GetObjectName(), String("hero.wbox"));
    EXPECT_EQ(converted.GetHandleObjectInfo(), target.GetHandleObjectInfo());
    // From a String.
    String text("other.wbox");
    data.mpFrom = &text;
    data.mpFromDescription = GetMetaClassDescription<String>();
    EXPECT_EQ(PerformMetaOperation(&converted, GetMetaClassDescription<Handle<WalkBoxes>>(), nullptr, eMetaOpConvertFrom,
                                   &data),
              eMetaOpSucceed);
    EXPECT_EQ(converted.GetObjectName(), String("other.wbox"));
    // From a number: the default conversion, which cannot make a handle of it.
    int number = 5;
    data.mpFrom = &number;
    data.mpFromDescription = GetMetaClassDescription<int>();
    Handle<WalkBoxes> fromNumber;
    PerformMetaOperation(&fromNumber, GetMetaClassDescription<Handle<WalkBoxes>>(), nullptr, eMetaOpConvertFrom, &data);
    EXPECT_TRUE(fromNumber.IsNull());
}

TEST_F(WalkBoxDescriptionsTest, ATriangleReadFromAFileHasItsEdgeFlagsOnlyFromTheBuild) {
    // Two triangles sharing an edge, stored; the flag word is never stored, the build sets it.
    WalkBoxes wb;
    AddGrid(wb, 1, 1, 1.0f, 0.0f);
    const std::string body = SavedBody(wb);
    WalkBoxes *read = LoadBody("flags.wbox", body);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->mTris[0].mEdgeInfo[1].mEdgeFlags, uint32_t(WalkBoxes::eEdgeConnected));
    EXPECT_EQ(read->mTris[0].mEdgeInfo[0].mEdgeFlags, 0u);
}

TEST_F(WalkBoxDescriptionsTest, TheSceneHandsOutItsWalkBoxesHandle) {
    WalkBoxes wb;
    AddGrid(wb, 1, 1, 1.0f, 0.0f);
    WriteWalkBoxes("floor.wbox", wb);
    WriteScene("yard.scene", [&](Scene &scene) {
        Handle<PropertySet> none;
        (void)none;
        scene.mName = "yard.scene";
    });
    Scene *scene = Open("yard.scene");
    ASSERT_NE(scene, nullptr);
    EXPECT_TRUE(scene->GetWalkBoxes().IsNull());
    scene->SetWalkBoxesKey(WalkBoxesHandle("floor.wbox"));
    Handle<WalkBoxes> got = scene->GetWalkBoxes();
    EXPECT_EQ(got.GetObjectName(), String("floor.wbox"));
    ASSERT_NE(got.GetObject(), nullptr);
    EXPECT_EQ(got.GetObject()->mTris.GetSize(), 2);
}

} // namespace
