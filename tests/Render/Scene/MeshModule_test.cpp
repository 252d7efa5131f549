// The renderable module on real agents of a loaded room: who gets a mesh object, the defaults it
// draws with from the module file (and its own construction values), the module file's bytes
// against a set built here from the key table, the rebuild on a mesh change (instance arrays,
// ambient average, alpha flags, same name, failed mesh), preparation (failed texture lines,
// reloads, keys waiting for the mesh), the keys that touch several members, texture and light-map
// overrides against the per-texture "Texture" key, lighting groups (simple lights), and the
// object-wide shader answers. Expected values are the key table's and worked out by hand.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Render/Device/D3DMesh.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/ShaderParams.h"
#include "Render/Scene/LightGroup.h"
#include "Render/Scene/LightInstance.h"
#include "Render/Scene/RenderObject_Mesh.h"
#include "Resource/PropertySet/ModulePropertySetFile.h"
#include "Resource/Rules/GameLogic.h"
#include "Sound/MoviePlayer.h"
#include "tests/Scene/CameraTestSupport.h"

using namespace camera_test;

namespace {

struct SetMaterial {
    Color mAmbient;
    int32_t mAlphaMode;
    int32_t mTexture; // index in the diffuse names
};

class MeshModule : public CameraFixture {
protected:
    void SetUp() override {
        CameraFixture::SetUp();
        SetAgentModuleAttach(AgentModule::eRenderable, &RenderObject_Mesh::Attach);
        ASSERT_TRUE(RenderObject_Mesh::CreateModulePropertySet(String("M:\\")));
        InitModulePropertySets();
        for (const char *name : {"moss.d3dtx", "bark.d3dtx", "rock.d3dtx", "room_lm.d3dtx", "night_lm.d3dtx"})
            mpCache->AddCachedObject(String(name), new K7Texture());
    }
    void TearDown() override {
        Scene::ShutdownAll();
        SetAgentModuleAttach(AgentModule::eRenderable, nullptr);
        CameraFixture::TearDown();
    }

    // A mesh named `name` ("<name>.d3dmesh" in the cache) with one triangle set per material,
    // diffuse textures "moss.d3dtx" and "bark.d3dtx" (each with its batch), light map
    // "Room_LM.d3dtx".
    D3DMesh *CacheMesh(const std::string &name, const std::vector<SetMaterial> &sets) {
        auto *mesh = new D3DMesh();
        mesh->mName = name.c_str();
        mesh->mDiffuseTextureNames.Add(String("moss.d3dtx"));
        mesh->mDiffuseTextureNames.Add(String("bark.d3dtx"));
        mesh->mLightmapTextureNames.Add(String("Room_LM.d3dtx"));
        mesh->mBoundingSphere.mRadius = 2.5f;
        D3DMesh::VertexAnimation blink;
        blink.mName = Symbol("blink");
        mesh->mVertexAnimations.Add(blink);
        for (const SetMaterial &m : sets) {
            D3DMesh::TriangleSet set;
            set.mAmbientColor = m.mAmbient;
            set.mAlphaMode = m.mAlphaMode;
            set.mDiffuseTextureIndex = m.mTexture;
            mesh->mTriangleSets.Add(set);
        }
        mesh->BuildTriangleSetBatches();
        mpCache->AddCachedObject(String((name + ".d3dmesh").c_str()), mesh);
        return mesh;
    }
    D3DMesh *CacheCrate() {
        return CacheMesh("crate", {{Color(1, 0, 0, 1), 0, 0}, {Color(0, 1, 0, 1), 3, 1}, {Color(0, 0, 1, 1), 0, 0}});
    }

    // Opens the room with "crate" (renderable, with `keys`) and "plain" (no module).
    void OpenCourtyard(const std::vector<Key> &keys) {
        WriteRoom({{"cam", Vector3(0, 0, -5)}}, {}, {"plain"}, [&](Scene &scene) {
            Scene::AgentInfo *crate = scene.AddAgent(String("crate"), GetModulePropertySet(AgentModule::eRenderable));
            for (const Key &key : keys)
                key.mSet(crate->mAgentSceneProps, Symbol(key.mName));
        });
        ASSERT_NE(Open("room.scene"), nullptr);
        // The frame's dispatch of pending key changes.
        PropertySet::ProcessModifiedSets();
        mpObject = ObjectOf("crate");
        ASSERT_NE(mpObject, nullptr);
    }
    static Key MeshKey(const char *file) { return Value<Handle<D3DMesh>>("D3D Mesh", Handle<D3DMesh>(String(file))); }
    static RenderObject_Mesh *ObjectOf(const char *agent) {
        Agent *a = FindAgent(agent);
        return a != nullptr ? a->mpNode->GetObjData<RenderObject_Mesh>(Symbol(), false) : nullptr;
    }
    template <class T> void Put(const char *key, const T &value) { SetKey<T>("crate", key, value); }
    // The lines of the mesh object ("Mesh: ..." and the simple-lights warning), as level:text.
    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        for (const scene_test::LoggedLine &line : mLog.Get())
            if (line.text.rfind("Mesh: ", 0) == 0 || line.text.rfind(" **** ", 0) == 0)
                lines.push_back(std::to_string(line.level) + ":" + line.text);
        return lines;
    }
    // Every line, for the places that must stay silent.
    size_t AllLines() { return mLog.Get().size(); }
    RenderObject_Mesh::TextureInstance &Moss() { return mpObject->mTextureInstances[0]; }
    RenderObject_Mesh::TextureInstance &Bark() { return mpObject->mTextureInstances[1]; }

    RenderObject_Mesh *mpObject = nullptr;
};

// ---- Attach and defaults --------------------------------------------------------------------------

TEST_F(MeshModule, OnlyAgentsInheritingTheModuleGetAnObjectAndOneThatSetsNoKeyDrawsWithTheDefaults) {
    OpenCourtyard({});
    EXPECT_EQ(ObjectOf("plain"), nullptr);
    EXPECT_EQ(ObjectOf("cam"), nullptr);
    const RenderObject_Mesh &o = *mpObject;
    EXPECT_EQ(o.GetAgent(), FindAgent("crate"));
    EXPECT_TRUE(o.mbZTest);
    EXPECT_TRUE(o.mbZWrite);
    EXPECT_TRUE(o.mbColorWrite);
    EXPECT_TRUE(o.mbCulling);
    EXPECT_TRUE(o.mbReceiveShadowsNew);
    EXPECT_EQ(o.mObjectScale, 1.0f);
    EXPECT_EQ(o.mAxisScale, Vector3(1, 1, 1));
    EXPECT_FALSE(o.mbConstantAlpha);
    EXPECT_EQ(o.mAlphaStreamValue, -1.0f);
    EXPECT_EQ(o.mZFunc.mZTestType, 4);
    EXPECT_TRUE(o.mhD3DMesh.IsNull());
    // Fog: the module file's values reach the object...
    EXPECT_EQ(o.mFogMeshNearPlane, 1.0f);
    EXPECT_EQ(o.mFogMeshFarPlane, 20.0f);
    // ...over the construction values.
    RenderObject_Mesh fresh(nullptr);
    EXPECT_EQ(fresh.mFogMeshNearPlane, 10.0f);
    EXPECT_EQ(fresh.mFogMeshFarPlane, 100.0f);
    EXPECT_EQ(fresh.mFogMeshColor, Color(1, 1, 1, 1));
    EXPECT_EQ(fresh.mAmbientColor, Color(0, 0, 0, 1));
}

TEST_F(MeshModule, TheModuleFileHoldsTheThirtyThreeKeysAsOurPropWriterWritesThem) {
    // The table of the module's keys in file order with their defaults, written here by hand.
    PropertySet expected;
    expected.SetKeyValue<Handle<D3DMesh>>(Symbol("D3D Mesh"), Handle<D3DMesh>());
    expected.SetKeyValue<bool>(Symbol("Camera Facing"), false);
    expected.SetKeyValue<CameraFacingTypes>(Symbol("Camera Facing Type"), CameraFacingTypes());
    expected.SetKeyValue<float>(Symbol("Render Global Scale"), 1.0f);
    expected.SetKeyValue<Vector3>(Symbol("Render Axis Scale"), Vector3(1, 1, 1));
    expected.SetKeyValue<int>(Symbol("Render Layer"), 0);
    expected.SetKeyValue<bool>(Symbol("Render Depth Test"), true);
    expected.SetKeyValue<bool>(Symbol("Render Depth Write"), true);
    expected.SetKeyValue<bool>(Symbol("Render Depth Write Alpha"), false);
    expected.SetKeyValue<bool>(Symbol("Render 3D Alpha"), false);
    expected.SetKeyValue<String>(Symbol("Render Vertex Shader"), String());
    expected.SetKeyValue<String>(Symbol("Render Pixel Shader"), String());
    expected.SetKeyValue<Map<String, String>>(Symbol("Render Texture Overrides"), Map<String, String>());
    expected.SetKeyValue<Map<String, String>>(Symbol("Render LightMap Overrides"), Map<String, String>());
    expected.SetKeyValue<Map<Symbol, Symbol>>(Symbol("Render Lighting Groups"), Map<Symbol, Symbol>());
    expected.SetKeyValue<float>(Symbol("Render Constant Alpha"), -1.0f);
    expected.SetKeyValue<bool>(Symbol("Render Color Write"), true);
    expected.SetKeyValue<bool>(Symbol("Render Force As Alpha"), false);
    expected.SetKeyValue<bool>(Symbol("Render Receive Shadows Intensity"), false);
    ZTestFunction lessEqual;
    lessEqual.mZTestType = 4;
    expected.SetKeyValue<ZTestFunction>(Symbol("Render Depth Test Function"), lessEqual);
    expected.SetKeyValue<String>(Symbol("Render Share Skeleton With Agent"), String());
    expected.SetKeyValue<bool>(Symbol("Render Cull"), true);
    expected.SetKeyValue<bool>(Symbol("Cast Shadow"), false);
    expected.SetKeyValue<bool>(Symbol("Receive Shadows"), true);
    expected.SetKeyValue<float>(Symbol("Receive Shadow Intensity"), 1.0f);
    expected.SetKeyValue<bool>(Symbol("High Quality Shadow"), false);
    expected.SetKeyValue<bool>(Symbol("Fog Override settings"), false);
    expected.SetKeyValue<bool>(Symbol("Fog Mesh Enabled"), false);
    expected.SetKeyValue<Color>(Symbol("Fog Mesh Color"), Color(1, 1, 1, 1));
    expected.SetKeyValue<float>(Symbol("Fog Mesh Near Plane"), 1.0f);
    expected.SetKeyValue<float>(Symbol("Fog Mesh Far Plane"), 20.0f);
    expected.SetKeyValue<bool>(Symbol("Cast 2D Shadow"), false);
    expected.SetKeyValue<bool>(Symbol("Render FX Cartoon"), false);
    expected.mPropertyFlags.mFlags = 0x8000;
    {
        MetaStream stream;
        ASSERT_TRUE(stream.Open(String("M:\\expected.prop"), MetaStream::eMetaStream_Write));
        ASSERT_EQ(PerformMetaSerialize(&expected, &stream), eMetaOpSucceed);
        ASSERT_TRUE(stream.Close());
    }

    // The file goes into the game data's "Properties\\Modules\\" folder; without that folder
    // nothing is written.
    EXPECT_FALSE(RenderObject_Mesh::WriteModuleDefaults());
    metastream_test::MemoryDirectory modules("M:\\Properties\\Modules\\");
    mFs.mFileSystem.AddDirectory(&modules, false);
    const bool written = RenderObject_Mesh::WriteModuleDefaults();
    mFs.mFileSystem.RemoveDirectoryA(&modules);
    ASSERT_TRUE(written);
    ASSERT_TRUE(modules.Has("module_renderable.prop"));
    EXPECT_EQ(modules.Get("module_renderable.prop"), mFs.mDirectory.Get("expected.prop"));
    // Read back: the module mark and the 33 keys.
    PropertySet read;
    {
        MetaStream stream;
        mFs.mDirectory.Put("again.prop", modules.Get("module_renderable.prop"));
        ASSERT_TRUE(stream.Open(String("again.prop"), MetaStream::eMetaStream_Read));
        read.SetReadForKeysOnly(true);
        ASSERT_EQ(PerformMetaSerialize(&read, &stream), eMetaOpSucceed);
    }
    EXPECT_EQ(read.mPropertyFlags.mFlags & 0x8000u, 0x8000u);
    Set<Symbol> readKeys;
    read.GetKeys(readKeys, false);
    EXPECT_EQ(readKeys.GetSize(), 33);
    float near = 0.0f, far = 0.0f;
    EXPECT_TRUE(read.GetKeyValue<float>(Symbol("Fog Mesh Near Plane"), near, 0));
    EXPECT_TRUE(read.GetKeyValue<float>(Symbol("Fog Mesh Far Plane"), far, 0));
    EXPECT_EQ(near, 1.0f);
    EXPECT_EQ(far, 20.0f);
}

// ---- The mesh ------------------------------------------------------------------------------------------

TEST_F(MeshModule, AMeshBuildsOneInstancePerSetTextureLightMapAndVertexAnimation) {
    CacheCrate();
    OpenCourtyard({MeshKey("crate.d3dmesh")});
    RenderObject_Mesh &o = *mpObject;
    ASSERT_EQ(o.mTriangleSetInstances.size(), 3u);
    ASSERT_EQ(o.mTextureInstances.GetSize(), 2);
    ASSERT_EQ(o.mLightMapTextureInstances.GetSize(), 1);
    EXPECT_EQ(o.mVertexAnimationInstances.GetSize(), 1);
    for (int32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(o.mTextureInstances[i].mpOwner, &o);
        EXPECT_EQ(o.mTextureInstances[i].mTextureIndex, i);
    }
    EXPECT_EQ(Moss().mTextureName, String("moss.d3dtx"));
    EXPECT_EQ(Moss().mTextureNameSymbol, Symbol("moss.d3dtx"));
    EXPECT_EQ(Moss().mhTexture.GetObjectName(), String("moss.d3dtx"));
    EXPECT_EQ(o.mLightMapTextureInstances[0].mpOwner, nullptr);
    EXPECT_EQ(o.mLightMapTextureInstances[0].mTextureIndex, -1);
    EXPECT_EQ(o.mLightingGroup, Symbol("default"));
    EXPECT_EQ(o.GetBoundingSphereRadius(), 2.5f);
    // (1,0,0,1) + (0,1,0,1) + (0,0,1,1), each component times 1/3.
    const float third = 1.0f / 3.0f;
    EXPECT_EQ(o.mAmbientColor, Color(third, third, third, 3.0f * third));
    EXPECT_EQ(o.GetAmbientColor(), o.mAmbientColor);
    // Alpha modes 0, 3, 0: alpha testing is not alpha.
    EXPECT_FALSE(o.mbHasAlpha);
    EXPECT_EQ(o.mTriangleSetInstances[1].mBlendMode, 3)
        << "the set's own mode: the bark batch's \"Alpha Mode\" key holds only its type's default";
}

TEST_F(MeshModule, AlphaModeOneSetsHasAlphaAndItIsAskedOnceForDepthSortedAlpha) {
    CacheMesh("glass", {{Color(0, 0, 0, 1), 1, 0}});
    CacheMesh("stone", {{Color(0, 0, 0, 1), 3, 0}});
    OpenCourtyard({MeshKey("glass.d3dmesh"), Value<bool>("Render 3D Alpha", true)});
    EXPECT_TRUE(mpObject->mbHasAlpha);
    EXPECT_TRUE(mpObject->UsesZ3DAlpha()) << "an alpha-blended set: the key alone decides";
    Put("D3D Mesh", Handle<D3DMesh>(String("stone.d3dmesh")));
    EXPECT_FALSE(mpObject->mbHasAlpha);
    EXPECT_FALSE(mpObject->HasAlphaBlendedTriangleSet());
    EXPECT_TRUE(mpObject->UsesZ3DAlpha()) << "the first answer is kept for the object's life";
}

BlendMode Mode(int32_t value) {
    BlendMode mode;
    mode.mVal = value;
    return mode;
}

// A texture's "Alpha Mode" key is created by its batch with the type's default (Normal). That
// default never takes the place of the triangle sets' own modes, neither when the object gets
// the mesh nor at a later dispatch; a value the agent's own sets give the key does apply, at once,
// and so do later changes, whether made on the agent or in the batch's own set.
TEST_F(MeshModule, TheSetsOwnAlphaModesStandUntilTheAgentOrTheBatchGivesTheTextureAMode) {
    D3DMesh *mesh = CacheMesh("glass", {{Color(0, 0, 0, 1), 1, 0}, {Color(0, 0, 0, 1), 3, 1}, {Color(0, 0, 0, 1), 1, 0}});
    struct Case {
        const char *what;
        std::vector<std::pair<const char *, int32_t>> keys; // set on the agent before the mesh
        int32_t moss, bark; // the modes of the moss sets (0 and 2) and of the bark set (1)
    };
    const Case cases[] = {
        {"no key of the agent's", {}, 1, 3},
        {"the agent's moss key", {{"moss - Alpha Mode", BlendMode::eAdd}}, 5, 3},
        {"both keys, Normal on bark", {{"moss - Alpha Mode", BlendMode::eMultiply}, {"bark - Alpha Mode", BlendMode::eNormal}}, 6, 0},
    };
    // The agent's runtime set outlives its scene: each part takes its keys away again.
    auto forgetModes = [&] {
        PropertySet *props = FindAgent("crate")->GetProperties();
        for (const char *key : {"moss - Alpha Mode", "bark - Alpha Mode"})
            props->RemoveKey(Symbol(key));
        PropertySet::ProcessModifiedSets();
        Scene::ShutdownAll();
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OpenCourtyard({});
        for (const auto &[key, mode] : c.keys)
            Put(key, Mode(mode));
        // The mesh arrives inside the dispatch of the agent's set (its key callback).
        Put("D3D Mesh", Handle<D3DMesh>(String("glass.d3dmesh")));
        ASSERT_EQ(mpObject->mTriangleSetInstances.size(), 3u);
        PropertySet::ProcessModifiedSets(); // a further frame's dispatch changes nothing
        EXPECT_EQ(mpObject->mTriangleSetInstances[0].mBlendMode, c.moss);
        EXPECT_EQ(mpObject->mTriangleSetInstances[1].mBlendMode, c.bark);
        EXPECT_EQ(mpObject->mTriangleSetInstances[2].mBlendMode, c.moss);
        forgetModes();
    }
    // Outside any dispatch too (the mesh set straight on the object).
    OpenCourtyard({});
    Put("moss - Alpha Mode", Mode(BlendMode::eAdd));
    mpObject->SetMesh(Handle<D3DMesh>(String("glass.d3dmesh")));
    EXPECT_EQ(mpObject->mTriangleSetInstances[0].mBlendMode, 5) << "at once";
    EXPECT_EQ(mpObject->mTriangleSetInstances[1].mBlendMode, 3);
    PropertySet::ProcessModifiedSets();
    EXPECT_EQ(mpObject->mTriangleSetInstances[1].mBlendMode, 3);
    forgetModes();

    // Later changes: on the agent, then in the batch's own set (which every agent showing the
    // mesh inherits).
    OpenCourtyard({MeshKey("glass.d3dmesh")});
    Put("bark - Alpha Mode", Mode(BlendMode::eAlphaAdd));
    EXPECT_EQ(mpObject->mTriangleSetInstances[1].mBlendMode, 8);
    EXPECT_EQ(mpObject->mTriangleSetInstances[0].mBlendMode, 1);
    ASSERT_NE(mesh->mTriangleSetBatches[0], nullptr);
    mesh->mTriangleSetBatches[0]->mMeshProperties.SetKeyValue<BlendMode>(Symbol("moss - Alpha Mode"),
                                                                         Mode(BlendMode::eAlphaTest));
    PropertySet::ProcessModifiedSets();
    EXPECT_EQ(mpObject->mTriangleSetInstances[0].mBlendMode, 3);
    EXPECT_EQ(mpObject->mTriangleSetInstances[2].mBlendMode, 3);
    EXPECT_EQ(mpObject->mTriangleSetInstances[1].mBlendMode, 8) << "the agent's own key hides the batch's";
}

// The other per-texture keys take the agent's values when the object gets the mesh, the same way.
TEST_F(MeshModule, TheAgentsPerTextureValuesApplyWhenTheObjectGetsTheMesh) {
    CacheCrate();
    OpenCourtyard({});
    Put<float>("moss - Rotate", 0.5f);
    Put<float>("bark - Shear U", 0.25f);
    Put("D3D Mesh", Handle<D3DMesh>(String("crate.d3dmesh")));
    EXPECT_EQ(Moss().mRotate, 0.5f);
    EXPECT_EQ(Bark().mShearU, 0.25f);
    EXPECT_EQ(Bark().mRotate, 0.0f);
    EXPECT_EQ(Moss().mAlpha, 1.0f) << "the instance's own start value: the batch's default (0) is not applied";
}

TEST_F(MeshModule, SettingTheSameMeshRebuildsNothingAndAFailedMeshLeavesEverythingEmptyAndSilent) {
    CacheCrate();
    OpenCourtyard({MeshKey("crate.d3dmesh")});
    const RenderObject_Mesh::TextureInstance *before = &Moss();
    Put<float>("moss - Rotate", 0.75f);
    EXPECT_EQ(Moss().mRotate, 0.75f);
    Put("D3D Mesh", Handle<D3DMesh>(String("crate.d3dmesh")));
    EXPECT_EQ(&Moss(), before);
    Put<float>("moss - Rotate", 0.25f);
    EXPECT_EQ(Moss().mRotate, 0.25f) << "the per-texture callbacks are still installed";

    mLog.Clear();
    Put("D3D Mesh", Handle<D3DMesh>(String("gone.d3dmesh")));
    EXPECT_TRUE(mpObject->mTriangleSetInstances.empty());
    EXPECT_EQ(mpObject->mTextureInstances.GetSize(), 0);
    EXPECT_EQ(mpObject->mLightMapTextureInstances.GetSize(), 0);
    EXPECT_EQ(mpObject->mVertexAnimationInstances.GetSize(), 0);
    EXPECT_EQ(AllLines(), 0u) << "a failed mesh says nothing";
}

// ---- Preparation -------------------------------------------------------------------------------------

TEST_F(MeshModule, PreparationReportsAFailedTextureAndAReloadedMeshIsPreparedAgain) {
    D3DMesh *mesh = CacheCrate();
    mesh->mTriangleSets[0].mhDiffuseMap = Handle<K7Texture>(String("gone.d3dtx"));
    OpenCourtyard({MeshKey("crate.d3dmesh")});
    EXPECT_FALSE(mpObject->IsPreparedForMesh());
    mLog.Clear();
    mpObject->PrepareToDraw();
    EXPECT_TRUE(mpObject->IsPreparedForMesh());
    EXPECT_EQ(Lines(), std::vector<std::string>{"0:Mesh: \"crate\" failed to load diffuse map \"gone.d3dtx\"."});
    mpObject->PrepareToDraw();
    EXPECT_EQ(Lines().size(), 1u) << "prepared: nothing again";
    // A load makes a new mesh object with a new stamp.
    mesh->mLoadStamp = D3DMesh::NextLoadStamp();
    EXPECT_FALSE(mpObject->IsPreparedForMesh());
    EXPECT_FALSE(mpObject->mbPreparedToDraw);
    mpObject->PrepareToDraw();
    EXPECT_TRUE(mpObject->IsPreparedForMesh());
    EXPECT_EQ(Lines().size(), 2u);
}

TEST_F(MeshModule, LightingGroupsSetBeforePreparationActAtPreparation) {
    CacheCrate();
    OpenCourtyard({MeshKey("crate.d3dmesh")});
    Map<Symbol, Symbol> groups;
    groups[Symbol("bark.d3dtx")] = Symbol("hall");
    Put("Render Lighting Groups", groups);
    EXPECT_EQ(Bark().mLightingGroup, Symbol("default")) << "not prepared yet";
    mpObject->PrepareToDraw();
    EXPECT_EQ(Bark().mLightingGroup, Symbol("hall"));
    EXPECT_EQ(Moss().mLightingGroup, Symbol("default"));
    EXPECT_EQ(mpObject->mLightingGroup, Symbol("hall")) << "the first map value";
    Map<Symbol, Symbol> found;
    mpObject->GetLightingGroups(found);
    EXPECT_EQ(found.GetSize(), 2);
    EXPECT_EQ(*found.GetValue(Symbol("bark.d3dtx")), Symbol("hall"));
}

TEST_F(MeshModule, ASimpleLightsMeshThatCannotShareOneGroupSaysSo) {
    D3DMesh *mesh = CacheCrate();
    mesh->mbSimpleLights = true;
    OpenCourtyard({MeshKey("crate.d3dmesh")});
    mpObject->PrepareToDraw();
    mLog.Clear();
    Map<Symbol, Symbol> groups;
    groups[Symbol("bark.d3dtx")] = Symbol("hall");
    Put("Render Lighting Groups", groups);
    EXPECT_EQ(Lines(), std::vector<std::string>{"0: **** crate.d3dmesh won't work with simple lights"});
    EXPECT_EQ(mpObject->mLightingGroup, Symbol("hall")) << "the last candidate stays";
    mLog.Clear();
    groups[Symbol("moss.d3dtx")] = Symbol("hall");
    Put("Render Lighting Groups", groups);
    EXPECT_TRUE(Lines().empty());
}

// ---- Keys -----------------------------------------------------------------------------------------------

TEST_F(MeshModule, KeysThatTouchSeveralMembers) {
    OpenCourtyard({MeshKey("gone.d3dmesh")});
    Put<float>("Render Constant Alpha", 0.5f);
    EXPECT_TRUE(mpObject->mbConstantAlpha);
    EXPECT_EQ(mpObject->mAlphaStreamValue, -1.0f) << "the mesh cannot be loaded";
    Put<float>("Render Constant Alpha", -3.0f);
    EXPECT_FALSE(mpObject->mbConstantAlpha);
    EXPECT_EQ(mpObject->mAlphaStreamValue, -1.0f);

    Put<bool>("Render Depth Write", false);
    EXPECT_FALSE(mpObject->mbZWrite);
    Put<bool>("Render Force As Alpha", true);
    EXPECT_TRUE(mpObject->mbForceAsAlpha);
    EXPECT_TRUE(mpObject->mbZWrite);
    Put<bool>("Render Force As Alpha", false);
    EXPECT_TRUE(mpObject->mbZWrite) << "stays on until the depth-write key is set again";
    Put<bool>("Render Depth Write", false);
    EXPECT_FALSE(mpObject->mbZWrite);

    Put<String>("Render Share Skeleton With Agent", String("hero"));
    EXPECT_TRUE(mpObject->mbShareSkeleton);
    Put<String>("Render Share Skeleton With Agent", String());
    EXPECT_FALSE(mpObject->mbShareSkeleton);

    mpObject->mbMaterialDirty = false;
    Put<Color>("Fog Mesh Color", Color(1, 1, 1, 1));
    EXPECT_FALSE(mpObject->mbMaterialDirty) << "the colour it already had";
    Put<Color>("Fog Mesh Color", Color(1, 0.5f, 1, 1));
    EXPECT_TRUE(mpObject->mbMaterialDirty);
    EXPECT_EQ(mpObject->mFogMeshColor, Color(1, 0.5f, 1, 1));

    // The plain keys, one by one.
    Put<float>("Render Global Scale", 2.0f);
    Put<Vector3>("Render Axis Scale", Vector3(1, 2, 3));
    Put<int>("Render Layer", 2);
    Put<bool>("Render Cull", false);
    Put<bool>("Cast Shadow", true);
    Put<bool>("Camera Facing", true);
    EXPECT_EQ(mpObject->mObjectScale, 2.0f);
    EXPECT_EQ(mpObject->mAxisScale, Vector3(1, 2, 3));
    EXPECT_EQ(mpObject->GetRenderLayer(), 2);
    EXPECT_FALSE(mpObject->mbCulling);
    EXPECT_TRUE(mpObject->mbCastShadows);
    EXPECT_TRUE(mpObject->mbCameraFacing);
}

TEST_F(MeshModule, TextureOverridesHideReplaceAndGiveWayToTheTextureKey) {
    CacheCrate();
    OpenCourtyard({MeshKey("crate.d3dmesh")});
    mpObject->PrepareToDraw();
    Map<String, String> overrides;
    overrides[String("moss.d3dtx")] = String();
    overrides[String("bark.d3dtx")] = String("rock.d3dtx");
    Put("Render Texture Overrides", overrides);
    EXPECT_TRUE(Moss().mbHidden);
    EXPECT_EQ(Bark().mhTexture.GetObjectName(), String("rock.d3dtx"));
    // The key wins over the override...
    Put("bark - Texture", Handle<K7Texture>(String("moss.d3dtx")));
    EXPECT_EQ(Bark().mhTexture.GetObjectName(), String("moss.d3dtx"));
    EXPECT_TRUE(Bark().mbTextureFromKey);
    // ...and a later override change resets only instances whose texture is not the key's.
    Map<String, String> none;
    Put("Render Texture Overrides", none);
    EXPECT_FALSE(Moss().mbHidden);
    EXPECT_EQ(Moss().mhTexture.GetObjectName(), String("moss.d3dtx"));
    EXPECT_EQ(Bark().mhTexture.GetObjectName(), String("moss.d3dtx"));
    // An unloadable replacement leaves the instance as it was.
    overrides.Clear();
    overrides[String("moss.d3dtx")] = String("gone.d3dtx");
    Put("Render Texture Overrides", overrides);
    EXPECT_EQ(Moss().mhTexture.GetObjectName(), String("moss.d3dtx"));
    EXPECT_FALSE(Moss().mbHidden);
}

TEST_F(MeshModule, LightMapOverridesMatchTheCurrentNameIgnoringCase) {
    CacheCrate();
    OpenCourtyard({MeshKey("crate.d3dmesh")});
    Map<String, String> overrides;
    overrides[String("ROOM_LM.D3DTX")] = String("night_lm.d3dtx");
    Put("Render LightMap Overrides", overrides);
    const RenderObject_Mesh::TextureInstance &lightMap = mpObject->mLightMapTextureInstances[0];
    EXPECT_TRUE(lightMap.mhTexture.GetObjectName().EqualsNoCase(String("room_lm.d3dtx"))) << "not prepared: nothing";
    mpObject->PrepareToDraw();
    EXPECT_EQ(lightMap.mhTexture.GetObjectName(), String("night_lm.d3dtx"));
    // An empty replacement hides it; without the entry it shows its own map again.
    overrides[String("ROOM_LM.D3DTX")] = String();
    Put("Render LightMap Overrides", overrides);
    EXPECT_TRUE(lightMap.mbHidden);
    Put("Render LightMap Overrides", Map<String, String>());
    EXPECT_FALSE(lightMap.mbHidden);
    EXPECT_TRUE(lightMap.mhTexture.GetObjectName().EqualsNoCase(String("room_lm.d3dtx")));
}

// ---- Shader answers and the draw's questions ------------------------------------------------------

TEST_F(MeshModule, ObjectWideShaderAnswers) {
    const ShaderParams plain;
    EXPECT_EQ(plain.GetReceiveShadowIntensity(), 1.0f);
    EXPECT_TRUE(plain.ReceivesShadows());
    EXPECT_EQ(plain.GetLightingGroup(), Symbol());
    EXPECT_FALSE(plain.GetLightingOption());

    CacheCrate();
    OpenCourtyard({MeshKey("crate.d3dmesh")});
    const ShaderParams &asParams = *mpObject;
    EXPECT_TRUE(asParams.GetLightingOption()) << "the one render object";
    EXPECT_EQ(asParams.GetAlphaMode(), 0);
    EXPECT_EQ(&asParams.GetLightingGroup(), &mpObject->mLightingGroup);
    EXPECT_FALSE(asParams.HasLightMap());
    EXPECT_FALSE(asParams.IsSelfIlluminated());
    EXPECT_TRUE(mpObject->UsesCulling());
    EXPECT_EQ(mpObject->GetBoundingBox(), &mpObject->mBoundingBox);

    D3DMesh *mesh = mpObject->mhD3DMesh.GetObject();
    EXPECT_EQ(mpObject->GetSkeletonInstance(mesh), nullptr) << "a rigid mesh follows no skeleton";
    mesh->mbDeformable = true;
    EXPECT_FALSE(mpObject->UsesCulling());
    EXPECT_EQ(mpObject->GetSkeletonInstance(mesh), nullptr) << "the agent has none";
    EXPECT_EQ(mpObject->GetSkeletonInstance(nullptr), nullptr);

    EXPECT_FALSE(mpObject->LightingGroupCastsShadows(Symbol("hall"))) << "no such group";
}

TEST_F(MeshModule, ATextureShowsAMovieOnlyWhileItsPlayerHasAFrame) {
    CacheCrate();
    OpenCourtyard({MeshKey("crate.d3dmesh")});
    EXPECT_EQ(Moss().mpMoviePlayer, nullptr);
    // The player finds the instance by its target texture's name; it has no frame until movies
    // are decoded, so the draw keeps showing the texture.
    MoviePlayer player;
    RenderObject_Mesh::TextureInstance *target = mpObject->FindTextureInstance(Symbol("bark.d3dtx"));
    ASSERT_EQ(target, &Bark());
    target->mpMoviePlayer = &player;
    EXPECT_FALSE(target->mpMoviePlayer->HasFrame());
    target->mpMoviePlayer = nullptr;
}

TEST_F(MeshModule, AGroupCastsShadowsWhenItHoldsAShadowLight) {
    LightGroup group(Symbol("hall"));
    EXPECT_FALSE(group.HasShadowCaster());
    LightInstance plainLight(nullptr, nullptr), shadowLight(nullptr, nullptr);
    plainLight.mLightType.mLightType = LightType::ePoint;
    group.AddLight(&plainLight);
    EXPECT_FALSE(group.HasShadowCaster());
    for (int32_t type : {int32_t(LightType::eDirectionalShadows), int32_t(LightType::ePointShadows)}) {
        shadowLight.mLightType.mLightType = type;
        group.AddLight(&shadowLight);
        EXPECT_TRUE(group.HasShadowCaster()) << type;
        group.RemoveLight(&shadowLight);
    }
    group.RemoveLight(&plainLight);
}

} // namespace
