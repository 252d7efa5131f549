// Camera layers and the active camera: newest layer first, the default layer last, the
// camera-change functions (called with the camera agent's name, once per change, never for a
// change that changes nothing), layers told apart by priority, dead cameras dropped from the
// front, the render delay after a removal, the "Active Camera" key, and camera-change functions
// that close the scene or remove layers while a layer operation or the key's walk runs.
#include "tests/Scene/CameraTestSupport.h"

#include "GameApp/GameEngine.h"
#include "Script/ScriptManager.h"
#include "tests/Script/ScriptRunSupport.h"

using namespace camera_test;

namespace {

int CloseEveryScene(lua_State *) {
    Scene::ShutdownAll();
    return 0;
}

int RemoveLayer(lua_State *L) {
    if (Scene *scene = Scene::FindOpenScene(String("room.scene")))
        scene->RemoveCameraLayer(String(lua_tostring(L, 1)), static_cast<int32_t>(lua_tonumber(L, 2)));
    return 0;
}

class SceneCameras : public CameraFixture {
protected:
    void SetUp() override {
        CameraFixture::SetUp();
        ScriptManager::SetThreadedScriptCalls(true);
        ScriptManager::Initialize();
        ASSERT_NE(ScriptManager::GetState(), nullptr);
        lua_register(ScriptManager::GetState(), "CloseEveryScene", &CloseEveryScene);
        lua_register(ScriptManager::GetState(), "RemoveLayer", &RemoveLayer);
        ASSERT_EQ(Run("calls = '' function OnCamera(name) calls = calls .. name .. ';' end"), "");
        GameEngine::SetRenderDelay(0);
    }
    void TearDown() override {
        Scene::ShutdownAll();
        ScriptManager::Shutdown();
        GameEngine::SetRenderDelay(0);
        CameraFixture::TearDown();
    }
    std::string Run(const std::string &code) { return script_test::RunChunk(ScriptManager::GetState(), code); }
    std::string Calls() { return script_test::GlobalText(ScriptManager::GetState(), "calls"); }
    void ClearCalls() { ASSERT_EQ(Run("calls = ''"), ""); }

    // The room with cameras "a", "b" and "c" and the camera-change function OnCamera.
    Scene *OpenThree() {
        Scene *scene = OpenRoom({{"a", Vector3(0, 0, 0)}, {"b", Vector3(0, 0, 0)}, {"c", Vector3(0, 0, 0)}});
        if (scene != nullptr)
            scene->AddCameraChangeCallback(String("OnCamera"));
        return scene;
    }
};

TEST_F(SceneCameras, ANewLayerHidesTheDefaultAndItsRemovalBringsItBackOnce) {
    Scene *scene = OpenThree();
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->mCameraLayers.GetCount(), 1);
    EXPECT_EQ(scene->GetDefaultCameraLayer()->mName, String("room.scene"));
    EXPECT_EQ(scene->GetDefaultCameraLayer()->mPriority, 0);
    scene->PushCamera(CameraOf("a"));
    EXPECT_EQ(Calls(), "a;");
    Scene::CameraLayer *chore = scene->CreateCameraLayer(String("chore"), 3);
    EXPECT_EQ(scene->mCameraLayers.GetHead(), chore);
    EXPECT_EQ(scene->GetActiveCamera(), CameraOf("a")) << "an empty layer hides nothing";
    chore->PushCamera(CameraOf("b"));
    EXPECT_EQ(scene->GetActiveCamera(), CameraOf("b"));
    EXPECT_EQ(Calls(), "a;b;");
    ClearCalls();
    scene->RemoveCameraLayer(String("chore"), 3);
    EXPECT_EQ(scene->GetActiveCamera(), CameraOf("a"));
    EXPECT_EQ(Calls(), "a;");
    EXPECT_EQ(GameEngine::GetRenderDelay(), 1);
    // A larger delay stays; a missing layer removes nothing and delays nothing.
    GameEngine::SetRenderDelay(4);
    scene->CreateCameraLayer(String("x"), 0);
    scene->RemoveCameraLayer(String("x"), 0);
    EXPECT_EQ(GameEngine::GetRenderDelay(), 4);
    GameEngine::SetRenderDelay(0);
    scene->RemoveCameraLayer(String("nothing"), 0);
    EXPECT_EQ(GameEngine::GetRenderDelay(), 0);
    EXPECT_EQ(scene->mCameraLayers.GetCount(), 1);
}

TEST_F(SceneCameras, ChangesThatChangeNothingCallNothing) {
    Scene *scene = OpenThree();
    ASSERT_NE(scene, nullptr);
    Scene::CameraLayer *layer = scene->GetDefaultCameraLayer();
    layer->PushCamera(CameraOf("a"));
    layer->PushCamera(CameraOf("b"));
    ClearCalls();
    // The top camera again: nothing.
    layer->PushCamera(CameraOf("b"));
    EXPECT_EQ(layer->mCameras.GetCount(), 2);
    // A lower camera removed: nothing (it was not active).
    layer->RemoveCamera(CameraOf("a"));
    EXPECT_EQ(layer->mCameras.GetCount(), 1);
    // A camera not in the layer: nothing.
    layer->RemoveCamera(CameraOf("c"));
    // The same single camera set again: nothing.
    layer->SetCamera(CameraOf("b"));
    EXPECT_EQ(Calls(), "");
    // A lower camera pushed again stands twice.
    layer->PushCamera(CameraOf("a"));
    layer->PushCamera(CameraOf("b"));
    layer->PushCamera(CameraOf("a"));
    EXPECT_EQ(layer->mCameras.GetCount(), 4);
    EXPECT_EQ(Calls(), "a;b;a;");
    // Removing the top one uncovers the next entry; setting empties the layer first.
    ClearCalls();
    layer->RemoveCamera(CameraOf("a"));
    EXPECT_EQ(scene->GetActiveCamera(), CameraOf("b"));
    layer->SetCamera(CameraOf("c"));
    EXPECT_EQ(layer->mCameras.GetCount(), 1);
    layer->SetCamera(nullptr);
    EXPECT_EQ(scene->GetActiveCamera(), nullptr);
    EXPECT_EQ(Calls(), "b;c;") << "no active camera: no call";
}

TEST_F(SceneCameras, LayersOfOneNameDifferByPriority) {
    Scene *scene = OpenThree();
    ASSERT_NE(scene, nullptr);
    Scene::CameraLayer *low = scene->CreateCameraLayer(String("shot"), 1);
    Scene::CameraLayer *high = scene->CreateCameraLayer(String("shot"), 2);
    low->PushCamera(CameraOf("a"));
    high->PushCamera(CameraOf("b"));
    EXPECT_EQ(scene->GetActiveCamera(), CameraOf("b"));
    scene->RemoveCameraLayer(String("shot"), 1);
    EXPECT_EQ(scene->mCameraLayers.GetHead(), high);
    EXPECT_EQ(scene->FindCameraLayer(String("shot"), 1), nullptr);
    EXPECT_EQ(scene->FindCameraLayer(String("Shot"), 2), nullptr) << "names compare exactly";
    EXPECT_EQ(scene->GetActiveCamera(), CameraOf("b"));
}

TEST_F(SceneCameras, ADeadFrontCameraIsSkippedForTheNextEntryOrAnOlderLayer) {
    Scene *scene = OpenThree();
    ASSERT_NE(scene, nullptr);
    scene->PushCamera(CameraOf("a"));
    Scene::CameraLayer *layer = scene->CreateCameraLayer(String("chore"), 0);
    layer->PushCamera(CameraOf("b"));
    layer->PushCamera(CameraOf("c"));
    ClearCalls();
    // The cameras die with their agents' modules, without popping (they were never pushed by
    // key): the layer keeps their entries until they reach the front.
    FindAgent("c")->mpNode->RemoveObjData<Camera>(Symbol());
    EXPECT_EQ(layer->mCameras.GetCount(), 2);
    EXPECT_EQ(scene->GetActiveCamera(), CameraOf("b"));
    EXPECT_EQ(layer->mCameras.GetCount(), 1);
    FindAgent("b")->mpNode->RemoveObjData<Camera>(Symbol());
    EXPECT_EQ(scene->GetActiveCamera(), CameraOf("a"));
    EXPECT_EQ(layer->mCameras.GetCount(), 0);
    EXPECT_EQ(Calls(), "");
}

TEST_F(SceneCameras, TheFunctionsGetTheAgentNameInOrderAndEmptyNamesAreSkipped) {
    Scene *scene = OpenThree();
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(Run("second = '' function Second(name) second = second .. name end"), "");
    scene->AddCameraChangeCallback(String());
    scene->AddCameraChangeCallback(String("Second"));
    scene->AddCameraChangeCallback(String("Missing"));
    Scene::CameraLayer *layer = scene->CreateCameraLayer(String("not-a-name"), 0);
    mLog.Clear();
    layer->PushCamera(CameraOf("c"));
    EXPECT_EQ(Calls(), "c;");
    EXPECT_EQ(script_test::GlobalText(ScriptManager::GetState(), "second"), "c");
    EXPECT_TRUE(Logged("\"Missing\"")) << "a missing function is the script runtime's to report";
    // Closing the scene empties the names: no call while it closes.
    ClearCalls();
    Scene::ShutdownAll();
    EXPECT_EQ(Calls(), "");
    EXPECT_TRUE(scene->mCameraChangeCallbacks.IsEmpty());
    EXPECT_TRUE(scene->mCameraLayers.IsEmpty());
}

TEST_F(SceneCameras, TheActiveCameraKeyPicksALayersCamera) {
    Scene *scene = OpenThree();
    ASSERT_NE(scene, nullptr);
    Scene::CameraLayer *defaultLayer = scene->GetDefaultCameraLayer();
    Scene::CameraLayer *shot = scene->CreateCameraLayer(String("shot"), 0);
    Scene::CameraLayer *named = scene->CreateCameraLayer(String("b"), 0);
    defaultLayer->PushCamera(CameraOf("c"));
    auto set = [&](const char *value) { SetKey<String>("room.scene", "Active Camera", String(value)); };
    // "layer:agent".
    set("shot:a");
    EXPECT_EQ(shot->GetTopCamera(), CameraOf("a"));
    // Without a colon: the layer named like the agent, with that agent.
    set("b");
    EXPECT_EQ(named->GetTopCamera(), CameraOf("b"));
    EXPECT_EQ(scene->GetActiveCamera(), CameraOf("b"));
    // The default layer's name and a colon: the default layer is left alone...
    set("room.scene:");
    EXPECT_EQ(defaultLayer->GetTopCamera(), CameraOf("c"));
    // ...another layer's name and a colon empties that layer.
    set("shot:");
    EXPECT_EQ(shot->GetTopCamera(), nullptr);
    // The default layer takes a named camera.
    set("room.scene:a");
    EXPECT_EQ(defaultLayer->GetTopCamera(), CameraOf("a"));
    EXPECT_EQ(defaultLayer->mCameras.GetCount(), 1);
    // Bad values: no layer part, unknown layers, agents without cameras, unknown agents.
    named->SetCamera(nullptr);
    shot->SetCamera(CameraOf("b"));
    ClearCalls();
    for (const char *bad : {"", ":", ":b", "nowhere:a", "nowhere"}) {
        SCOPED_TRACE(bad);
        set(bad);
        EXPECT_EQ(shot->GetTopCamera(), CameraOf("b"));
        EXPECT_EQ(defaultLayer->GetTopCamera(), CameraOf("a"));
    }
    EXPECT_EQ(Calls(), "");
    set("shot:room.scene");
    EXPECT_EQ(shot->GetTopCamera(), nullptr) << "an agent without a camera empties the layer";
    set("shot:nobody");
    EXPECT_EQ(shot->GetTopCamera(), nullptr);
}

TEST_F(SceneCameras, AFunctionClosingTheSceneInsideALayerOperationOrTheKeysWalkEndsItSafely) {
    Scene *scene = OpenThree();
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(Run("function Closer(name) calls = calls .. 'close:' .. name .. ';' CloseEveryScene() end"), "");
    scene->AddCameraChangeCallback(String("Closer"));
    scene->AddCameraChangeCallback(String("OnCamera"));
    // Two layers the key will visit; the first change closes the scene and frees both.
    scene->CreateCameraLayer(String("shot"), 1);
    scene->CreateCameraLayer(String("shot"), 2);
    SetKey<String>("room.scene", "Active Camera", String("shot:a"));
    EXPECT_EQ(Calls(), "a;close:a;") << "the names after a closing are not called";
    EXPECT_FALSE(scene->mbActive);
    EXPECT_TRUE(scene->mCameraLayers.IsEmpty());
    EXPECT_EQ(FindAgent("a"), nullptr);
}

TEST_F(SceneCameras, AFunctionRemovingTheLayerTheKeyVisitsNextIsPassedOver) {
    Scene *scene = OpenThree();
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(Run("function Remover(name) calls = calls .. 'remove;' RemoveLayer('shot', 1) end"), "");
    scene->AddCameraChangeCallback(String("Remover"));
    scene->CreateCameraLayer(String("shot"), 1);
    Scene::CameraLayer *newest = scene->CreateCameraLayer(String("shot"), 2);
    SetKey<String>("room.scene", "Active Camera", String("shot:b"));
    EXPECT_EQ(Calls(), "b;remove;");
    EXPECT_EQ(newest->GetTopCamera(), CameraOf("b"));
    EXPECT_EQ(scene->FindCameraLayer(String("shot"), 1), nullptr);
    EXPECT_EQ(scene->mCameraLayers.GetCount(), 2);
}

TEST_F(SceneCameras, AFunctionClosingTheSceneWhileALayerIsRemovedFindsTheLayerGone) {
    Scene *scene = OpenThree();
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(Run("function Closer(name) calls = calls .. 'close:' .. name .. ';' CloseEveryScene() end"), "");
    scene->PushCamera(CameraOf("a"));
    Scene::CameraLayer *layer = scene->CreateCameraLayer(String("chore"), 0);
    layer->PushCamera(CameraOf("b"));
    scene->AddCameraChangeCallback(String("Closer"));
    ClearCalls();
    // Uncovering "a" calls Closer, which closes the scene as the removal ends.
    scene->RemoveCameraLayer(String("chore"), 0);
    EXPECT_EQ(Calls(), "a;close:a;");
    EXPECT_FALSE(scene->mbActive);
    EXPECT_TRUE(scene->mCameraLayers.IsEmpty());
}

} // namespace
