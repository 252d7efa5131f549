// ShaderAdjustAlphaBuffer and ShaderGetAverageAlphaBuffer in a script state, on an agent standing
// at (10, 0, 0) whose mesh has three vertices on its x axis at 0, 1 and 3: the world position is
// brought into the agent's frame, the alpha buffer is made on the first call from the mesh's own
// alpha (opaque without one), and agents without a mesh object answer the default.
// Expected alphas follow alpha + (1 - d / r)^2 x amount, clamped to [0, 1], worked out by hand.
// The mesh also names two diffuse textures (wood, stone) for its two triangle sets and the light
// maps room_000, room_001 and room_001 again; the cache holds those textures, a third one
// (metal) and the night light maps night_000 and night_001 (night_002 is missing): on them the
// light-group, per-texture, light-map, toon-outline and whole-mesh override functions, and the
// mesh functions.
#include "tests/Scene/CameraTestSupport.h"

#include <cstring>
#include <string>
#include <vector>

#include "Platform/D3D9/D3D9.h"
#include "Platform/D3D9/D3D9Recorder.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Scene/AfterEffect.h"
#include "Render/Scene/RenderObject_Mesh.h"
#include "Resource/Rules/GameLogic.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Script/ScriptRunSupport.h"

using namespace camera_test;

namespace {

// Lua chunks run against one open room scene, and the tests then look at what changed in the strip
// agent's mesh object, its property sets or the mesh itself. SetUp builds from the bottom up:
// recording device, module property sets, mesh and textures in the cache, the scene, and last the
// script state. TearDown undoes this starting from the scripts. The agents differ on purpose:
// "strip" has a mesh object, "marked" has the after-effect module, and "plain" has neither, so it
// shows how functions answer when what they need is absent.
class ShaderScripts : public CameraFixture {
protected:
    void SetUp() override {
        CameraFixture::SetUp();
        // Device defaults belong to the process, so they are reset before the test as well as
        // after it, and settings from another test do not leak in.
        RenderDevice::ResetProcessDefaults();
        ASSERT_TRUE(RenderDevice::CreateRecording(
            {.mWindowSize = Vector2(64.0f, 64.0f), .mbResourcesOnly = false, .mpCallRecorder = &mRecorder}));

        // The attach functions must be set before the scene opens, because that is when agents get
        // their modules. They outlast the fixture, so TearDown sets them back to null.
        SetAgentModuleAttach(AgentModule::eRenderable, &RenderObject_Mesh::Attach);
        SetAgentModuleAttach(AgentModule::eAfterEffect, &AfterEffect::Attach);
        // The module sets are created before the scene is written, since its agents are based on
        // them through GetModulePropertySet.
        ASSERT_TRUE(RenderObject_Mesh::CreateModulePropertySet(String("M:\\")));
        ASSERT_TRUE(AfterEffect::CreateModulePropertySet(String("M:\\")));
        InitModulePropertySets();
        auto *mesh = new D3DMesh();
        mesh->mName = "strip";
        mesh->mpPositions = new K7VertexBuffer();
        // Three vertices of 12 bytes, which is three floats of 4 bytes for each position.
        ASSERT_TRUE(mesh->mpPositions->Init(3, 12, K7VertexBuffer::ePositions, K7VertexBuffer::eStatic));
        ASSERT_TRUE(mesh->mpPositions->Lock(false));
        const Vector3 points[3] = {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(3, 0, 0)};
        for (int32_t i = 0; i < 3; ++i)
            mesh->mpPositions->WriteVertex(i, &points[i]);
        mesh->mpPositions->Unlock();
        // The order here is the order of the texture instances: wood is instance 0 and stone is
        // instance 1 throughout the tests.
        mesh->mDiffuseTextureNames.Add(String("wood.d3dtx"));
        mesh->mDiffuseTextureNames.Add(String("stone.d3dtx"));
        // The repeated room_001 makes it visible which position an override by name picks.
        for (const char *name : {"room_000.d3dtx", "room_001.d3dtx", "room_001.d3dtx"})
            mesh->mLightmapTextureNames.Add(String(name));
        for (const char *name : {"wood.d3dtx", "stone.d3dtx", "metal.d3dtx", "room_000.d3dtx", "room_001.d3dtx",
                                 "night_000.d3dtx", "night_001.d3dtx"}) {
            auto *texture = new K7Texture();
            texture->mName = name;
            // The cache is handed the raw pointer and the fixture does not delete it. The same
            // goes for the mesh below.
            mpCache->AddCachedObject(String(name), texture);
        }
        for (int i = 0; i < 2; ++i) {
            D3DMesh::TriangleSet set;
            set.mhDiffuseMap = Handle<K7Texture>(String(i == 0 ? "wood.d3dtx" : "stone.d3dtx"));
            // The modes differ so that reading by index can be checked, and mode 1 on the first
            // set is what makes the strip count as alpha blended.
            set.mAlphaMode = i == 0 ? 1 : 3;
            mesh->mTriangleSets.Add(set);
        }
        mpCache->AddCachedObject(String("strip.d3dmesh"), mesh);

        WriteRoom({{"cam", Vector3(0, 0, -5)}}, {}, {"plain"}, [&](Scene &scene) {
            // The strip takes the renderable defaults and adds its mesh and position as scene
            // properties of its own.
            Scene::AgentInfo *strip = scene.AddAgent(String("strip"), GetModulePropertySet(AgentModule::eRenderable));
            strip->mAgentSceneProps.SetKeyValue<Handle<D3DMesh>>(Symbol("D3D Mesh"),
                                                                 Handle<D3DMesh>(String("strip.d3dmesh")));
            strip->mAgentSceneProps.SetKeyValue<Vector3>(AgentKeys::StartPosition(), Vector3(10, 0, 0));
            scene.AddAgent(String("marked"), GetModulePropertySet(AgentModule::eAfterEffect));
        });
        // Opening comes after the mesh and textures are in the cache, because the strip's mesh
        // object is made from them at this point.
        ASSERT_NE(Open("room.scene"), nullptr);
        mpObject = FindAgent("strip")->mpNode->GetObjData<RenderObject_Mesh>(Symbol(), false);
        ASSERT_NE(mpObject, nullptr);

        ScriptManager::SetThreadedScriptCalls(false);
        ScriptManager::AddFunctionList(&GetShaderScriptFunctions());
        ScriptManager::AddFunctionList(&GetMeshScriptFunctions());
        ScriptManager::AddFunctionList(&GetAgentMoverScriptFunctions());
        ScriptManager::AddFunctionList(&GetRenderScriptFunctions());
        ScriptManager::Initialize();
        ASSERT_NE(ScriptManager::GetState(), nullptr);
    }
    void TearDown() override {
        // The handle is let go before the scene and the resource cache behind it are torn down.
        mSceneProps = Handle<PropertySet>();
        ScriptManager::Shutdown();
        ScriptManager::RemoveFunctionList(&GetShaderScriptFunctions());
        ScriptManager::RemoveFunctionList(&GetMeshScriptFunctions());
        ScriptManager::RemoveFunctionList(&GetAgentMoverScriptFunctions());
        ScriptManager::RemoveFunctionList(&GetRenderScriptFunctions());
        // Scenes are closed before the attach functions are cleared and the device is shut down,
        // so mesh objects go while their device still exists.
        Scene::ShutdownAll();
        SetAgentModuleAttach(AgentModule::eRenderable, nullptr);
        SetAgentModuleAttach(AgentModule::eAfterEffect, nullptr);
        RenderDevice::Shutdown();
        RenderDevice::ResetProcessDefaults();
        D3D9SetConfiguration(D3D9Configuration());
        CameraFixture::TearDown();
    }
    std::string Run(const std::string &code) { return script_test::RunChunk(ScriptManager::GetState(), code); }
    // Gives one alpha per vertex, read straight from the buffer. The result is empty when there is
    // no buffer or it cannot be locked, so a comparison fails instead of reading through null.
    std::vector<float> Alphas() {
        std::vector<float> out;
        K7VertexBuffer *buffer = mpObject->mpAlphaBuffer.get();
        if (buffer == nullptr || !buffer->Lock(true))
            return out;
        out.resize(size_t(buffer->mNumVerts));
        // Each vertex is taken to be a single 4-byte float, so three vertices copy 12 bytes.
        std::memcpy(out.data(), buffer->mpLockedData, out.size() * 4);
        buffer->Unlock();
        return out;
    }

    std::string Global(const char *name) { return script_test::GlobalText(ScriptManager::GetState(), name); }
    Agent *Strip() { return FindAgent("strip"); }
    // This is the mesh in the cache, not a copy for the agent, so changes made by the mesh and
    // outline functions are seen here directly.
    D3DMesh *Mesh() { return mpObject->mhD3DMesh.GetObject(); }
    // The handle is kept in the fixture, so the returned pointer does not depend on a temporary
    // that ends with this call.
    PropertySet *SceneProps() {
        mSceneProps = Strip()->GetSceneProperties();
        return mSceneProps.GetObject();
    }
    // The names of the textures the instances of a list use.
    static std::string InUse(const DCArray<RenderObject_Mesh::TextureInstance> &instances) {
        std::string out;
        for (int i = 0; i < instances.GetSize(); ++i) {
            if (i > 0)
                out += ',';
            out += instances[i].mhTexture.GetObjectName().c_str();
        }
        return out;
    }
    std::vector<std::string> ScriptOutput() {
        std::vector<std::string> out;
        // Other channels and levels are left out, so the tests can count exactly the lines a
        // function prints.
        for (const auto &line : mLog.Get())
            if (line.channel == "ScriptOutput" && line.level == 5)
                out.push_back(line.text);
        return out;
    }

    // The device keeps a pointer to this recorder, so the device must be shut down before the
    // fixture is destroyed, as TearDown does.
    D3D9CallRecorder mRecorder;
    // Borrowed from the strip agent's node, and not to be used once the scene is closed.
    RenderObject_Mesh *mpObject = nullptr;
    Handle<PropertySet> mSceneProps;
};

TEST_F(ShaderScripts, TheBufferIsMadeOnTheFirstCallAndPaintedAroundTheAgentsOwnPosition) {
    EXPECT_FALSE(mpObject->mpAlphaBuffer);
    // Asking for the average is enough to make the buffer; no adjustment has to come first.
    ASSERT_EQ(Run("a = ShaderGetAverageAlphaBuffer('strip') assert(a == 1, a)"), "") << "opaque without a stream";
    ASSERT_TRUE(mpObject->mpAlphaBuffer);
    EXPECT_EQ(Alphas(), (std::vector<float>{1.0f, 1.0f, 1.0f}));
    // World (10, 0, 0) is the agent's origin: d = 0, 1, 3 for radius 2 and amount -1.
    ASSERT_EQ(Run("ShaderAdjustAlphaBuffer('strip', {x = 10, y = 0, z = 0}, 2, -1)"), "");
    // At d = 0 the alpha is 1 - 1 = 0, and at d = 1 it is 1 - 0.5^2 = 0.75. The vertex at d = 3
    // lies outside the radius and is left alone; the bare formula would square -0.5 and give 0.75
    // there too.
    EXPECT_EQ(Alphas(), (std::vector<float>{0.0f, 0.75f, 1.0f}));
    // Never below 0.
    ASSERT_EQ(Run("ShaderAdjustAlphaBuffer('strip', {x = 10, y = 0, z = 0}, 2, -1)"), "");
    // The first vertex would go to -1 and is held at 0. The second loses another 0.25, from 0.75
    // to 0.5, so calls add up.
    EXPECT_EQ(Alphas(), (std::vector<float>{0.0f, 0.5f, 1.0f}));
    // (0 + 0.5 + 1) / 3.
    ASSERT_EQ(Run("a = ShaderGetAverageAlphaBuffer('strip') assert(math.abs(a - 0.5) < 1e-6, a)"), "");
    // A radius of 0 or less, or an agent without a mesh object, changes nothing.
    ASSERT_EQ(Run("ShaderAdjustAlphaBuffer('strip', {x = 10, y = 0, z = 0}, 0, 1)"), "");
    ASSERT_EQ(Run("ShaderAdjustAlphaBuffer('strip', {x = 10, y = 0, z = 0}, -2, 1)"), "");
    ASSERT_EQ(Run("ShaderAdjustAlphaBuffer('plain', {x = 10, y = 0, z = 0}, 2, 1)"), "");
    // The zero and negative radii came with amount +1, which would have raised the first vertex
    // from 0 had they been applied.
    EXPECT_EQ(Alphas(), (std::vector<float>{0.0f, 0.5f, 1.0f}));
}

TEST_F(ShaderScripts, AgentsWithoutAMeshObjectAnswerTheDefault) {
    // The comparison has a tolerance because 0.9 stored as a float is not the same number as Lua's
    // double 0.9.
    ASSERT_EQ(Run("a = ShaderGetAverageAlphaBuffer('plain') assert(math.abs(a - 0.9) < 1e-6, a)"), "");
    ASSERT_EQ(Run("a = ShaderGetAverageAlphaBuffer('nobody') assert(math.abs(a - 0.9) < 1e-6, a)"), "");
    // A number in place of an agent name is answered like an unknown agent, with the default and
    // no error.
    ASSERT_EQ(Run("a = ShaderGetAverageAlphaBuffer(12) assert(math.abs(a - 0.9) < 1e-6, a)"), "");
    // The position, radius and amount are missing too, and the call still returns nothing and
    // raises no error.
    ASSERT_EQ(Run("n = select('#', ShaderAdjustAlphaBuffer('nobody')) assert(n == 0)"), "");
}

TEST_F(ShaderScripts, LightGroupsAreJoinedAndLeftOnceWithTheirLines) {
    mLog.Clear();
    ASSERT_EQ(Run("LightAddGroup('strip', 'warm') LightAddGroup('strip', 'warm') LightAddGroup('strip', 'cold')"), "");
    const std::vector<std::string> lines = ScriptOutput();
    // Three calls print two lines each, and the repeated 'warm' prints as well although it changes
    // nothing.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "light agent name in  LightAddGroup  is: strip");
    EXPECT_EQ(lines[1], "light group name in  LightAddGroup  is: warm");
    Set<String> groups;
    ASSERT_TRUE(SceneProps()->GetKeyValue<Set<String>>(Symbol("Light Groups"), groups, true));
    EXPECT_EQ(groups.GetSize(), 2) << "a group already present changes nothing";
    EXPECT_TRUE(groups.Contains(String("warm")));
    mLog.Clear();
    ASSERT_EQ(Run("LightRemoveGroup('strip', 'warm') LightRemoveGroup('strip', 'none')"), "");
    // Removing 'none', which the agent is not in, still prints its two lines.
    ASSERT_EQ(ScriptOutput().size(), 4u);
    // The spacing is part of the text: the add lines have two spaces before "is", the remove lines
    // have one.
    EXPECT_EQ(ScriptOutput()[0], "light agent name in  LightRemoveGroup is: strip");
    EXPECT_EQ(ScriptOutput()[1], "light group name in  LightRemoveGroup is: warm");
    ASSERT_TRUE(SceneProps()->GetKeyValue<Set<String>>(Symbol("Light Groups"), groups, true));
    EXPECT_EQ(groups.GetSize(), 1);
    EXPECT_TRUE(groups.Contains(String("cold")));
}

TEST_F(ShaderScripts, ShaderSetLightGroupMapsEveryDiffuseTextureInTheChosenSet) {
    // Without a third argument the map goes into the agent's scene properties.
    ASSERT_EQ(Run("ShaderSetLightGroup('strip', 'hall')"), "");
    Map<Symbol, Symbol> groups;
    ASSERT_TRUE((SceneProps()->GetKeyValue<Map<Symbol, Symbol>>(Symbol("Render Lighting Groups"), groups, true)));
    EXPECT_EQ(groups.GetSize(), 2);
    // The keys are the texture names from the mesh, with their extension.
    EXPECT_EQ(groups[Symbol("wood.d3dtx")], Symbol("hall"));
    EXPECT_EQ(groups[Symbol("stone.d3dtx")], Symbol("hall"));
    ASSERT_EQ(Run("ShaderSetLightGroup('strip', 'porch', false)"), "");
    Map<Symbol, Symbol> own;
    // Passing false as the third argument writes to the agent's own set. The lookup is limited to
    // that set as well, so the 'hall' map in the scene properties cannot answer in its place.
    ASSERT_TRUE((Strip()->GetProperties()->GetKeyValue<Map<Symbol, Symbol>>(Symbol("Render Lighting Groups"), own, false)));
    EXPECT_EQ(own[Symbol("wood.d3dtx")], Symbol("porch"));
}

TEST_F(ShaderScripts, PerTextureSettersReachTheInstanceUsingTheTexture) {
    ASSERT_EQ(mpObject->mTextureInstances.GetSize(), 2);
    // Textures are named without their extension, and 'stone' finds stone.d3dtx. The last call
    // names metal, which is in the cache but used by no instance, so it must change nothing.
    ASSERT_EQ(Run("ShaderSetMoveU('strip', 'stone', 0.5) ShaderSetMoveV('strip', 'stone', 0.25) "
                  "ShaderSetScaleU('strip', 'stone', 2) ShaderSetScaleV('strip', 'stone', 3) ShaderSetRotate('strip', 'stone', 90) "
                  "ShaderSetRenderScale('strip', 'stone', {x = 1, y = 2, z = 3}) ShaderHideTexture('strip', 'stone', true) "
                  "ShaderSetMoveU('strip', 'metal', 7)"),
              "");
    const RenderObject_Mesh::TextureInstance &stone = mpObject->mTextureInstances[1];
    EXPECT_EQ(stone.mOffsetU, 0.5f);
    EXPECT_EQ(stone.mOffsetV, 0.25f);
    EXPECT_EQ(stone.mScaleU, 2.0f);
    EXPECT_EQ(stone.mScaleV, 3.0f);
    EXPECT_EQ(stone.mRotate, 90.0f);
    // The z of the Lua table lands in the third component.
    EXPECT_EQ(stone.mTextureScale[2], 3.0f);
    EXPECT_TRUE(stone.mbHidden);
    EXPECT_EQ(mpObject->mTextureInstances[0].mOffsetU, 0.0f) << "no instance uses metal";
    // A swap to a texture that is not there, or from one no instance uses, changes nothing.
    ASSERT_EQ(Run("ShaderSwapTexture('strip', 'wood', 'nothing') ShaderSwapTexture('strip', 'metal', 'stone')"), "");
    EXPECT_EQ(InUse(mpObject->mTextureInstances), "wood.d3dtx,stone.d3dtx");
    // A swap looks at what an instance uses at the moment, so from here on a swap from 'wood'
    // would find nothing.
    ASSERT_EQ(Run("ShaderSwapTexture('strip', 'wood', 'metal')"), "");
    EXPECT_EQ(InUse(mpObject->mTextureInstances), "metal.d3dtx,stone.d3dtx");
    // An override selects by the name in the mesh, whatever the instance uses now.
    ASSERT_EQ(Run("ShaderOverrideTexture('strip', 'wood', 'stone')"), "");
    EXPECT_EQ(InUse(mpObject->mTextureInstances), "stone.d3dtx,stone.d3dtx");
}

TEST_F(ShaderScripts, NumberedLightMapsAreReplacedUpToTheFirstGapAndRemembered) {
    ASSERT_EQ(InUse(mpObject->mLightMapTextureInstances), "room_000.d3dtx,room_001.d3dtx,room_001.d3dtx");
    mLog.Clear();
    // The numbers run from 000 upwards: room_000 becomes night_000, room_001 becomes night_001,
    // and the search ends at 002.
    ASSERT_EQ(Run("ShaderOverrideLightMapTextures('strip', 'room', 'night', true)"), "");
    // room_001 stands at positions 1 and 2. The later one is replaced and position 1 keeps its
    // texture.
    EXPECT_EQ(InUse(mpObject->mLightMapTextureInstances), "night_000.d3dtx,room_001.d3dtx,night_001.d3dtx")
        << "each name's last position";
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty log.
    EXPECT_TRUE(mLog.Get().empty()) << "the missing night_002 ends the run silently: " << mLog.Get().front().text;
    Map<String, String> remembered;
    // The pairs are kept in the scene properties, from the name in the mesh to the name of the
    // replacement.
    ASSERT_TRUE((SceneProps()->GetKeyValue<Map<String, String>>(Symbol("Render LightMap Overrides"), remembered, true)));
    EXPECT_EQ(remembered.GetSize(), 2);
    EXPECT_EQ(remembered[String("room_000.d3dtx")], "night_000.d3dtx");
    EXPECT_EQ(remembered[String("room_001.d3dtx")], "night_001.d3dtx");
    // One light map by its texture.
    ASSERT_EQ(Run("ShaderOverrideLightMapTexture('strip', 'room_001', 'metal') ShaderOverrideLightMapTexture('strip', 'room_000', 'gone')"), "");
    // Position 2 already showed night_001 but is still found as room_001, so the selection goes by
    // the mesh's name. The override to 'gone' finds no such texture and leaves night_000 in place.
    EXPECT_EQ(InUse(mpObject->mLightMapTextureInstances), "night_000.d3dtx,room_001.d3dtx,metal.d3dtx");
}

TEST_F(ShaderScripts, ConstantAlphaGoesToTheAgentsOwnSetOnlyWithAMeshObject) {
    ASSERT_EQ(Run("ShaderSetAlphaBuffer('strip', 0.5) ShaderSetAlphaBuffer('plain', 0.25)"), "");
    float alpha = 0.0f;
    // The lookup leaves out inherited values, so the alpha must have been written to the agent's
    // own set.
    ASSERT_TRUE(Strip()->GetProperties()->GetKeyValue<float>(Symbol("Render Constant Alpha"), alpha, false));
    EXPECT_EQ(alpha, 0.5f);
    EXPECT_FALSE(FindAgent("plain")->GetProperties()->ExistKey(Symbol("Render Constant Alpha"), false));
}

TEST_F(ShaderScripts, ToonOutlineColoursAreOverriddenAndRestoredByTheTablesIntegerKeys) {
    ASSERT_EQ(Run("ShaderSetToonOutlineColor('strip', 'stone', {r = 0, g = 1, b = 0, a = 1})"), "");
    EXPECT_EQ(Mesh()->mTriangleSets[1].mToonOutlineColor, Color(0.0f, 1.0f, 0.0f, 1.0f));
    // The fixture gives no outline colours, so red is what a new triangle set starts with, and the
    // call for stone has not touched the wood set.
    EXPECT_EQ(Mesh()->mTriangleSets[0].mToonOutlineColor, Color(1.0f, 0.0f, 0.0f, 1.0f));
    // The returned table holds the colours from before the call, key 1 for triangle set 0 and key
    // 2 for set 1.
    ASSERT_EQ(Run("t = ShaderOverrideAllToonOutlineColors('strip', {r = 0, g = 0, b = 1, a = 1}) n = #t"), "");
    EXPECT_EQ(Global("n"), "2");
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Mesh()->mTriangleSets[i].mToonOutlineColor, Color(0.0f, 0.0f, 1.0f, 1.0f));
    // A copy built from the last key down: slots still take their own entries.
    ASSERT_EQ(Run("local c = {} for i = #t, 1, -1 do c[i] = t[i] end ShaderRestoreAllToonOutlineColorsFromTable('strip', c)"), "");
    // Key 1 gives red back to set 0 and key 2 gives green back to set 1. Entries handed out in the
    // order the copy was filled would have swapped the two.
    EXPECT_EQ(Mesh()->mTriangleSets[0].mToonOutlineColor, Color(1.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(Mesh()->mTriangleSets[1].mToonOutlineColor, Color(0.0f, 1.0f, 0.0f, 1.0f));
    // Not a table, or a table without key 1: nothing changes.
    ASSERT_EQ(Run("ShaderRestoreAllToonOutlineColorsFromTable('strip', 5) "
                  "ShaderRestoreAllToonOutlineColorsFromTable('strip', {[2] = {r = 1, g = 1, b = 1, a = 1}})"),
              "");
    // The second table has white under key 2, but without key 1 it is not applied, so set 1 stays
    // green.
    EXPECT_EQ(Mesh()->mTriangleSets[1].mToonOutlineColor, Color(0.0f, 1.0f, 0.0f, 1.0f));
}

TEST_F(ShaderScripts, OverridingAllTexturesAndRestoringFromItsTableGivesEachInstanceItsOwnBack) {
    // The result lists the textures used before the override, in instance order and counted from
    // 1, which is what the restoring function expects.
    ASSERT_EQ(Run("t = ShaderOverrideAllTextures('strip', 'metal') a = t[1] b = t[2] n = #t"), "");
    EXPECT_EQ(Global("a"), "wood.d3dtx");
    EXPECT_EQ(Global("b"), "stone.d3dtx");
    EXPECT_EQ(Global("n"), "2");
    EXPECT_EQ(InUse(mpObject->mTextureInstances), "metal.d3dtx,metal.d3dtx");
    // The string is passed over without an error, and the table in the same chunk is still
    // applied.
    ASSERT_EQ(Run("ShaderRestoreAllTexturesFromTable('strip', 'not a table') ShaderRestoreAllTexturesFromTable('strip', t)"), "");
    EXPECT_EQ(InUse(mpObject->mTextureInstances), "wood.d3dtx,stone.d3dtx");
    // A missing texture overrides nothing and answers an empty table.
    ASSERT_EQ(Run("u = ShaderOverrideAllTextures('strip', 'gone') m = #u v = ShaderOverrideAllTextures('plain', 'metal') k = #v"), "");
    EXPECT_EQ(Global("m"), "0");
    EXPECT_EQ(Global("k"), "0");
    EXPECT_EQ(InUse(mpObject->mTextureInstances), "wood.d3dtx,stone.d3dtx");
}

TEST_F(ShaderScripts, MeshFunctionsReadAndSetTheLoadedMesh) {
    // Triangle sets are counted from 0 here, unlike the keys of the returned tables above. The
    // index 1.9 is cut down to 1 and reads mode 3, while 2 and -1 are out of range and give nil.
    ASSERT_EQ(Run("v = MeshGetVertCount('strip') w = MeshGetVertCount('gone') a0 = MeshGetAlphaMode('strip', 0) "
                  "a1 = MeshGetAlphaMode('strip', 1.9) a2 = MeshGetAlphaMode('strip', 2) am = MeshGetAlphaMode('strip', -1)"),
              "");
    EXPECT_EQ(Global("v"), "3");
    EXPECT_EQ(Global("w"), "0");
    EXPECT_EQ(Global("a0"), "1");
    EXPECT_EQ(Global("a1"), "3");
    EXPECT_EQ(Global("a2"), "nil");
    EXPECT_EQ(Global("am"), "nil");
    // The mode is taken only when it is the single argument after the agent. Without one, or with
    // an extra one as in (6, 7), the sets get 0.
    const struct {
        const char *call;
        int32_t mode;
    } cases[] = {{"MeshSetAlphaMode('strip', 5)", 5}, {"MeshSetAlphaMode('strip')", 0},
                 {"MeshSetAlphaMode('strip', 6)", 6}, {"MeshSetAlphaMode('strip', 6, 7)", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call);
        ASSERT_EQ(Run(c.call), "");
        // One call sets both triangle sets, so the modes 1 and 3 from the fixture are lost.
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(Mesh()->mTriangleSets[i].mAlphaMode, c.mode);
    }
    ASSERT_EQ(Run("MeshSetDiffuseTexture('strip', 'gone') d = MeshGetDiffuseTexture('strip')"), "");
    // A texture that cannot be found leaves the sets as they were instead of clearing them.
    EXPECT_EQ(Mesh()->mTriangleSets[1].mhDiffuseMap.GetObjectName(), "stone.d3dtx");
    // The global is read through the Lua API because its type as a script object is wanted, not
    // its text. A value that is not a table gives an empty pointer, which the assertion after the
    // reading catches.
    lua_State *L = ScriptManager::GetState();
    lua_getglobal(L, "d");
    Ptr<ScriptObject> texture = lua_istable(L, -1) ? ScriptManager::GetScriptObjectArg(L, -1) : Ptr<ScriptObject>();
    // The stack is emptied before the assertions, since a failing one returns at once and would
    // leave the value behind.
    lua_settop(L, 0);
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->mType, ScriptObject::eTypeTexture);
    ASSERT_EQ(Run("MeshSetDiffuseTexture('strip', 'metal') e = MeshGetDiffuseTexture('gone')"), "");
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Mesh()->mTriangleSets[i].mhDiffuseMap.GetObjectName(), "metal.d3dtx");
    // An agent that does not exist gives nil, not an empty texture object.
    EXPECT_EQ(Global("e"), "nil");
}

TEST_F(ShaderScripts, AlphaBlendingIsForcedBufferedOrASetInAlphaModeOne) {
    // The order in the chunk matters. First the wood set with mode 1 answers true, then both sets
    // are put to mode 3 for false, and finally asking for the average makes an alpha buffer, which
    // turns the answer true with the modes unchanged.
    ASSERT_EQ(Run("a = AgentHasAlphaBlendedTexture('strip') b = AgentHasAlphaBlendedTexture('plain') "
                  "MeshSetAlphaMode('strip', 3) c = AgentHasAlphaBlendedTexture('strip') "
                  "ShaderGetAverageAlphaBuffer('strip') d = AgentHasAlphaBlendedTexture('strip')"),
              "");
    EXPECT_EQ(Global("a"), "true") << "the first set blends";
    EXPECT_EQ(Global("b"), "false") << "no mesh object";
    EXPECT_EQ(Global("c"), "false");
    EXPECT_EQ(Global("d"), "true") << "an alpha buffer";
}

TEST_F(ShaderScripts, OneLightingGroupForAllTexturesOnlyWhereTheKeyIsHad) {
    // "plain" has no renderable module, whose defaults would bring the key in.
    Agent *plain = FindAgent("plain");
    PropertySet *own = plain->GetProperties();
    const Symbol key("Render Lighting Groups");
    ASSERT_EQ(Run("AgentSetLightingForAllTextures('plain', 'night')"), "");
    EXPECT_FALSE(own->ExistKey(key, true)) << "no key, none made";
    Map<Symbol, Symbol> inherited;
    // The two groups differ, so the result shows that both entries were replaced and not just
    // carried over.
    inherited[Symbol("wood.d3dtx")] = Symbol("a");
    inherited[Symbol("stone.d3dtx")] = Symbol("b");
    Handle<PropertySet> sceneProps = plain->GetSceneProperties();
    ASSERT_NE(sceneProps.GetObject(), nullptr);
    sceneProps->SetKeyValue<Map<Symbol, Symbol>>(key, inherited);
    // The key now comes from the scene properties. The function takes the inherited map, puts
    // 'night' on both textures and writes the result into the agent's own set.
    ASSERT_EQ(Run("AgentSetLightingForAllTextures('plain', 'night')"), "");
    Map<Symbol, Symbol> mine;
    // Inherited values are left out of this lookup, so the map must really have been made in the
    // agent's own set.
    ASSERT_TRUE((own->GetKeyValue<Map<Symbol, Symbol>>(key, mine, false)));
    EXPECT_EQ(mine.GetSize(), 2);
    EXPECT_EQ(mine[Symbol("wood.d3dtx")], Symbol("night"));
    EXPECT_EQ(mine[Symbol("stone.d3dtx")], Symbol("night"));
    Map<Symbol, Symbol> theirs;
    ASSERT_TRUE((sceneProps->GetKeyValue<Map<Symbol, Symbol>>(key, theirs, false)));
    EXPECT_EQ(theirs[Symbol("wood.d3dtx")], Symbol("a")) << "the inherited set keeps its own";
}

TEST_F(ShaderScripts, PreLoadReadiesTheMeshObjectAndAMissingSkeletonChangesNothing) {
    // An agent without a mesh and a skeleton that does not exist are both passed over without an
    // error, or the chunk would not give an empty result.
    ASSERT_EQ(Run("AgentPreLoad('strip') AgentPreLoad('plain') AgentResetSkeletonHomogenousInfo('strip', 'missing')"), "");
    EXPECT_TRUE(mpObject->mbPreparedToDraw);
    EXPECT_EQ(InUse(mpObject->mTextureInstances), "wood.d3dtx,stone.d3dtx");
}

TEST_F(ShaderScripts, TheSelectionMarkIsSetOnlyOnAnAgentWithTheAfterEffectModule) {
    AfterEffect *mark = AfterEffect::Find(FindAgent("marked"));
    ASSERT_NE(mark, nullptr);
    const bool before = mark->mSelectable;
    // The new value is the opposite of the current one, whichever that is: if the mark starts out
    // true, the chunk passes "not true". Setting the value it already had would show nothing.
    ASSERT_EQ(Run("RenderSetAgentSelectableAE('marked', not " + std::string(before ? "true" : "false") + ")"), "");
    EXPECT_EQ(mark->mSelectable, !before);
    // The second call aims at an agent without the module and must neither fail nor give it one.
    ASSERT_EQ(Run("RenderSetAgentSelectableAE('marked', false) RenderSetAgentSelectableAE('plain', true)"), "");
    EXPECT_FALSE(mark->mSelectable);
    EXPECT_EQ(AfterEffect::Find(FindAgent("plain")), nullptr) << "no module is made";
}

} // namespace
