// What a scene hands the renderer: the render list in render-layer order, the screen-effect values
// it publishes for a camera (a camera's own colour filter and levels standing for the scene's),
// objects and viewports of hidden agents passed over, the frame's preparation and viewport update,
// lights and their groups, and what remains in the lists when a scene goes before its objects.
#include "tests/Scene/CameraTestSupport.h"

#include <vector>

#include "Core/Containers/Periodic.h"
#include "GameApp/EngineSubsystems.h"
#include "Render/Device/LinearHeap.h"
#include "Render/Scene/K7RenderInstManager.h"
#include "Render/Scene/LightGroup.h"
#include "Render/Scene/LightInstance.h"
#include "Render/Scene/RenderObjectInterface.h"
#include "Render/Scene/RenderObject_Viewport.h"

using namespace camera_test;

namespace {

// A render object that records what the scene asks of it.
class RecordingObject : public RenderObjectInterface {
public:
    RecordingObject(Scene *scene, Agent *agent, int32_t layer, const char *name)
        : RenderObjectInterface(nullptr), mpName(name) {
        // The layer first, then the scene's list, as a module made with its layer would join.
        mRenderLayer = layer;
        mpScene = scene;
        if (scene != nullptr)
            scene->AddRenderObject(this);
        SetAgent(agent);
    }
    void PrepareToDraw() override { ++mPrepared; }
    void DrawWithoutEffect(int32_t) override {}
    void Render(const RenderObjectContext &context) override {
        mLastContext = context;
        RenderObjectInterface::Render(context);
    }
    const char *mpName;
    int mPrepared = 0;
    RenderObjectContext mLastContext;
};

class CountingViewport : public RenderObject_Viewport {
public:
    using RenderObject_Viewport::RenderObject_Viewport;
    void Update() override {
        ++mUpdates;
        RenderObject_Viewport::Update();
    }
    int mUpdates = 0;
};

std::vector<std::string> Names(const LinkedList<RenderObjectInterface, 0> &list) {
    std::vector<std::string> names;
    for (RenderObjectInterface *o = list.GetHead(); o != nullptr; o = LinkedList<RenderObjectInterface, 0>::Next(o))
        names.emplace_back(static_cast<RecordingObject *>(o)->mpName);
    return names;
}

// The objects whose instances sit in pass 10, in the order they were added (the list runs newest
// first); an object keeping the base Render adds one instance there per view.
std::vector<std::string> Drawn(const K7RenderInstManager &manager) {
    std::vector<std::string> names;
    for (K7RenderInst *inst = manager.GetPassHead(10); inst != nullptr; inst = inst->mpNext)
        names.insert(names.begin(), static_cast<RecordingObject *>(inst->mpRenderObject)->mpName);
    return names;
}

class SceneRender : public CameraFixture {
protected:
    Scene *OpenWithAgents() { return OpenRoom({{"cam", Vector3(0, 0, 0)}}, {}, {"a", "b", "c", "hidden"}); }
};

TEST_F(SceneRender, ObjectsDrawInRenderLayerOrderEqualLayersInArrival) {
    Scene *scene = OpenWithAgents();
    ASSERT_NE(scene, nullptr);
    RecordingObject first(scene, FindAgent("a"), 2, "2-first");
    RecordingObject one(scene, FindAgent("b"), 1, "1");
    RecordingObject second(scene, FindAgent("c"), 2, "2-second");
    EXPECT_EQ(Names(scene->mRenderObjects), (std::vector<std::string>{"1", "2-first", "2-second"}));
    scene->Render(CameraOf("cam"), nullptr, 0x409);
    EXPECT_EQ(Drawn(scene->mRenderInstManager), (std::vector<std::string>{"1", "2-first", "2-second"}));
    // The masked passes are sorted: pass 10 keeps the order of adding, before the sentinel.
    K7RenderInst *const *sorted = scene->mRenderInstManager.GetSortedPass(10);
    ASSERT_NE(sorted, nullptr);
    EXPECT_EQ(sorted[0]->mpRenderObject, &one);
    EXPECT_EQ(sorted[1]->mpRenderObject, &first);
    EXPECT_EQ(sorted[2]->mpRenderObject, &second);
    EXPECT_EQ(sorted[3], &scene->mRenderInstManager.GetSentinel());
    // Pass 3 (bit 3 of the mask) is sorted by layer first.
    K7RenderInst *const *byLayer = scene->mRenderInstManager.GetSortedPass(3);
    ASSERT_NE(byLayer, nullptr);
    EXPECT_EQ(byLayer[0]->mpRenderObject, &one);
    EXPECT_EQ(scene->mRenderInstManager.GetSortedPass(2), nullptr) << "pass 2 is not in the mask";
    EXPECT_EQ(scene->mRenderInstManager.CountInsts(1u << 3), 3);
    EXPECT_EQ(one.mLastContext.mpManager, &scene->mRenderInstManager);
    EXPECT_EQ(one.mLastContext.mPassMask, 0x409u);
    EXPECT_EQ(one.mLastContext.mpCamera, CameraOf("cam"));
    EXPECT_FALSE(one.mLastContext.mbViewport);
    // A new layer moves an object behind those of that layer; the same layer changes nothing.
    first.SetRenderLayer(1);
    EXPECT_EQ(Names(scene->mRenderObjects), (std::vector<std::string>{"1", "2-first", "2-second"}));
    one.SetRenderLayer(2);
    EXPECT_EQ(Names(scene->mRenderObjects), (std::vector<std::string>{"2-first", "2-second", "1"}));
    second.SetRenderLayer(0);
    EXPECT_EQ(Names(scene->mRenderObjects), (std::vector<std::string>{"2-second", "2-first", "1"}));
    // Objects go from the list with themselves.
    {
        RecordingObject passing(scene, FindAgent("a"), 1, "passing");
        EXPECT_EQ(scene->mRenderObjects.GetCount(), 4);
    }
    EXPECT_EQ(scene->mRenderObjects.GetCount(), 3);
}

TEST_F(SceneRender, HiddenAgentsAreSkippedAndWithoutACameraOnlyViewportsDraw) {
    Scene *scene = OpenWithAgents();
    ASSERT_NE(scene, nullptr);
    FindAgent("hidden")->SetVisible(false);
    RecordingObject shown(scene, FindAgent("a"), 0, "shown");
    RecordingObject hidden(scene, FindAgent("hidden"), 0, "hidden");
    CountingViewport view(scene, FindAgent("b"));
    CountingViewport hiddenView(scene, FindAgent("hidden"));
    // A viewport sees through the camera its key names; without one it is not filled or sorted.
    view.SetCamera(String("cam"));
    hiddenView.SetCamera(String("cam"));
    RecordingObject inView(nullptr, nullptr, 0, "in view");
    EXPECT_EQ(scene->CountVisibleViewports(), 1);
    const RenderObjectContext inViewContext{&view.GetManager(), 0, nullptr, nullptr, true};
    inView.Render(inViewContext);
    const RenderObjectContext hiddenContext{&hiddenView.GetManager(), 0, nullptr, nullptr, true};
    hidden.Render(hiddenContext);
    scene->Render(CameraOf("cam"), nullptr, 1u << 10);
    EXPECT_EQ(Drawn(scene->mRenderInstManager), (std::vector<std::string>{"shown"}));
    // Visible viewports are prepared (their masked passes sorted), hidden ones are not.
    EXPECT_NE(view.GetManager().GetSortedPass(10), nullptr);
    EXPECT_EQ(hiddenView.GetManager().GetSortedPass(10), nullptr);
    // Without a camera the scene's objects add nothing, its visible viewports are prepared
    // through their own camera (the shown object a second time).
    scene->mRenderInstManager.ClearAll();
    view.GetManager().ClearAll();
    inView.Render(inViewContext);
    scene->Render(nullptr, nullptr, 1u << 10);
    EXPECT_EQ(scene->mRenderInstManager.CountInsts(0xFFFFFF), 0);
    EXPECT_EQ(Drawn(view.GetManager()), (std::vector<std::string>{"in view", "shown"}));
    EXPECT_NE(view.GetManager().GetSortedPass(10), nullptr);
    // A hidden parent does not hide an attached agent's object.
    ASSERT_TRUE(FindAgent("a")->mpNode->AttachToParent(FindAgent("hidden")->mpNode.get(), false));
    scene->Render(CameraOf("cam"), nullptr, 1u << 10);
    EXPECT_EQ(Drawn(scene->mRenderInstManager), std::vector<std::string>{"shown"});
    // The end of the frame empties the scene's passes and its viewports'.
    InstallSceneSubsystem();
    void (*finish)() = EngineSubsystems::Get().mpFinishScenesRender;
    ASSERT_NE(finish, nullptr);
    finish();
    EXPECT_EQ(scene->mRenderInstManager.CountInsts(0xFFFFFF), 0);
    EXPECT_EQ(scene->mRenderInstManager.GetSortedPass(10), nullptr);
    EXPECT_EQ(view.GetManager().CountInsts(0xFFFFFF), 0);
    EXPECT_EQ(view.GetManager().GetSortedPass(10), nullptr);
    EXPECT_EQ(hiddenView.GetManager().CountInsts(0xFFFFFF), 0);
    RenderFrameHeap::Reset();
}

TEST_F(SceneRender, TheSceneOrACameraPublishesTheScreenEffects) {
    Scene *scene = OpenRoom({{"cam", Vector3(0, 0, 0)}},
                            {Value<bool>("After Effects Enabled", true), Value<float>("2D Shadow Background Intensity", 0.3f),
                             Value<float>("2D Shadow Contour Intensity", 0.6f), Value<bool>("HDR lightmaps Enabled", true),
                             Value<float>("HDR lightmaps Intensity", 2.0f), Value<float>("FX Color Opacity", 0.4f),
                             Value<Color>("FX Color Tint", Color(0, 1, 0, 1)), Value<float>("FX Levels Black Point", 0.1f),
                             Value<float>("FX Levels White Point", 0.9f), Value<float>("FX Levels Intensity", 1.5f),
                             Value<float>("FX Levels Saturation R", 0.2f), Value<float>("FX Levels Saturation G", 0.3f),
                             Value<float>("FX Levels Saturation B", 0.4f), Value<float>("FX Levels Saturation RGB", 0.5f),
                             Value<bool>("FX Cartoon Enabled", true)});
    ASSERT_NE(scene, nullptr);
    Camera *camera = CameraOf("cam");
    RenderGlobalParams::ScreenEffects &effects = RenderGlobalParams::GetScreenEffects();
    scene->Render(camera, nullptr, 0);
    EXPECT_EQ(effects.m2DShadowBIntensity, 0.3f);
    EXPECT_EQ(effects.m2DShadowCIntensity, 0.6f);
    EXPECT_TRUE(effects.mbHDRLightmapsEnabled);
    EXPECT_EQ(effects.mHDRLightmapsIntensity, 2.0f);
    EXPECT_EQ(effects.mColorFilterOpacity, 0.4f);
    EXPECT_EQ(effects.mColorFilter, Color(0, 1, 0, 1));
    EXPECT_EQ(effects.mLevelsBlack, 0.1f);
    EXPECT_EQ(effects.mLevelsWhite, 0.9f);
    EXPECT_EQ(effects.mLevelsIntensity, 1.5f);
    EXPECT_EQ(effects.mLevelsSaturationR, 0.2f);
    EXPECT_EQ(effects.mLevelsSaturationG, 0.3f);
    EXPECT_EQ(effects.mLevelsSaturationB, 0.4f);
    EXPECT_EQ(effects.mLevelsSaturationRGB, 0.5f);
    EXPECT_TRUE(effects.mbCartoonEnabled);
    // The camera's levels on, its colour off: its levels, the scene's colour filter.
    SetKey<bool>("cam", "FX Levels Enabled", true);
    SetKey<float>("cam", "FX Levels Black Point", 0.05f);
    SetKey<float>("cam", "FX Levels Saturation B", 0.8f);
    scene->Render(camera, nullptr, 0);
    EXPECT_EQ(effects.mLevelsBlack, 0.05f);
    EXPECT_EQ(effects.mLevelsWhite, 1.0f) << "the module's default";
    EXPECT_EQ(effects.mLevelsSaturationB, 0.8f);
    EXPECT_EQ(effects.mColorFilter, Color(0, 1, 0, 1));
    EXPECT_EQ(effects.mColorFilterOpacity, 0.4f);
    // And its colour on too.
    SetKey<bool>("cam", "FX Color Enabled", true);
    scene->Render(camera, nullptr, 0);
    EXPECT_EQ(effects.mColorFilter, Color(1, 0, 0, 1));
    EXPECT_EQ(effects.mColorFilterOpacity, 0.5f);
    // Without after effects only the shadow and light-map values are published.
    SetKey<bool>("room.scene", "After Effects Enabled", false);
    SetKey<float>("room.scene", "2D Shadow Background Intensity", 0.7f);
    SetKey<bool>("room.scene", "FX Cartoon Enabled", false);
    scene->Render(camera, nullptr, 0);
    EXPECT_EQ(effects.m2DShadowBIntensity, 0.7f);
    EXPECT_TRUE(effects.mbCartoonEnabled) << "the previous scene's value stays";
    // A hidden scene publishes nothing at all.
    scene->SetHidden(true);
    SetKey<float>("room.scene", "2D Shadow Background Intensity", 0.9f);
    SetKey<float>("room.scene", "HDR lightmaps Intensity", 3.0f);
    scene->Render(camera, nullptr, 0);
    scene->RenderSingleObject(nullptr, camera, nullptr, 0);
    EXPECT_EQ(effects.m2DShadowBIntensity, 0.7f);
    EXPECT_EQ(effects.mHDRLightmapsIntensity, 2.0f);
    // One object alone: the two intensities, then the object.
    scene->SetHidden(false);
    RecordingObject single(scene, FindAgent("cam"), 0, "single");
    scene->mRenderInstManager.ClearAll();
    scene->RenderSingleObject(&single, camera, nullptr, 1u << 3);
    EXPECT_EQ(effects.m2DShadowBIntensity, 0.9f);
    EXPECT_EQ(effects.mHDRLightmapsIntensity, 2.0f);
    EXPECT_EQ(Drawn(scene->mRenderInstManager), std::vector<std::string>{"single"});
    EXPECT_NE(scene->mRenderInstManager.GetSortedPass(3), nullptr);
    EXPECT_EQ(scene->mRenderInstManager.GetSortedPass(10), nullptr);
    RenderFrameHeap::Reset();
}

TEST_F(SceneRender, TheRenderStepPreparesOncePerOpeningAndUpdatesViewportsEveryFrame) {
    Scene *scene = OpenWithAgents();
    ASSERT_NE(scene, nullptr);
    FindAgent("hidden")->SetVisible(false);
    scene->mbPrepared = false;
    RecordingObject shown(scene, FindAgent("a"), 0, "shown");
    RecordingObject hidden(scene, FindAgent("hidden"), 0, "hidden");
    CountingViewport view(scene, FindAgent("b"));
    const RenderObjectContext record{&scene->mRenderInstManager, 0, nullptr, nullptr, false};
    shown.Render(record);
    InstallSceneSubsystem();
    void (*step)() = EngineSubsystems::Get().mpPrepareScenesToRender;
    ASSERT_NE(step, nullptr);
    step();
    step();
    EXPECT_EQ(shown.mPrepared, 1);
    EXPECT_EQ(hidden.mPrepared, 0);
    EXPECT_EQ(view.mUpdates, 2);
    EXPECT_EQ(scene->mRenderInstManager.CountInsts(0xFFFFFF), 0);
    // A hidden scene is not prepared, but its viewports still update.
    scene->mbPrepared = false;
    scene->SetHidden(true);
    step();
    EXPECT_EQ(shown.mPrepared, 1);
    EXPECT_EQ(view.mUpdates, 3);
    // Preloading prepares (with its line) unless the scene may not be preloaded.
    scene->SetHidden(false);
    scene->Preload();
    EXPECT_EQ(shown.mPrepared, 2);
    EXPECT_EQ(CountLines("Preloading Scene 'room.scene' on frame 10...", 2), 1);
    SetKey<bool>("room.scene", "Scene Preloadable", false);
    scene->mbPrepared = false;
    mLog.Clear();
    scene->Preload();
    EXPECT_EQ(shown.mPrepared, 2);
    EXPECT_FALSE(scene->mbPrepared);
    EXPECT_TRUE(mLog.Get().empty());
}

TEST_F(SceneRender, LightsLeaveTheirGroupsAndLeaveNoGroupBehind) {
    Scene *scene = OpenWithAgents();
    ASSERT_NE(scene, nullptr);
    LightGroup *group = scene->GetLightGroup(Symbol("key"), true);
    auto *light = new LightInstance(scene, FindAgent("a"));
    auto *other = new LightInstance(scene, FindAgent("b"));
    EXPECT_EQ(scene->mLightInstances.GetCount(), 2);
    EXPECT_EQ(scene->mLightInstances.GetHead(), light);
    light->mGroups.Insert(String("key"));
    light->mGroups.Insert(String("rim"));
    group->AddLight(light);
    group->AddLight(other);
    group->AddLight(light);
    EXPECT_EQ(group->GetLightCount(), 3) << "a light added twice is listed twice";
    const int32_t changes = group->GetMembershipChanges();
    EXPECT_EQ(scene->GetLightGroup(Symbol("rim"), false), nullptr);
    delete light;
    EXPECT_EQ(scene->mLightInstances.GetCount(), 1);
    EXPECT_FALSE(group->HasLight(light)) << "both entries go at once";
    EXPECT_TRUE(group->HasLight(other));
    EXPECT_EQ(group->GetLightCount(), 1);
    EXPECT_EQ(group->GetMembershipChanges(), changes + 1);
    EXPECT_EQ(scene->GetLightGroup(Symbol("rim"), false), nullptr) << "no empty group made for the removal";
    delete other;
    EXPECT_TRUE(scene->mLightInstances.IsEmpty());
}

TEST_F(SceneRender, LightGroupsNoteMovesInTheFramesPerFrameWalkAndLeaveItWithTheirScene) {
    const int32_t before = Periodic::GetList().GetCount();
    Scene *scene = OpenWithAgents();
    ASSERT_NE(scene, nullptr);
    LightGroup *group = scene->GetLightGroup(Symbol("key"), true);
    EXPECT_TRUE(Periodic::GetList().Contains(group));
    auto *light = new LightInstance(scene, FindAgent("a"));
    light->mGroups.Insert(String("key"));
    group->AddLight(light);
    Periodic::UpdateAll();
    const int32_t settled = group->GetChangeCount();
    Periodic::UpdateAll();
    EXPECT_EQ(group->GetChangeCount(), settled) << "nothing moved";
    // The light's agent moves: the next walk counts it.
    Node *node = FindAgent("a")->mpNode.get();
    node->mLocal.mTrans = node->mLocal.mTrans + Vector3(0.5f, 0, 0);
    node->InvalidateGlobalTransform();
    Periodic::UpdateAll();
    EXPECT_EQ(group->GetChangeCount(), settled + 1);
    delete light;
    Scene::ShutdownAll();
    EXPECT_EQ(Periodic::GetList().GetCount(), before) << "the scene's groups left the list with it";
}

TEST_F(SceneRender, ASceneDestroyedBeforeItsObjectsLeavesThemWithoutAScene) {
    WriteScene("gone.scene", [](Scene &) {});
    auto *scene = new Scene();
    RecordingObject object(scene, nullptr, 0, "left");
    CountingViewport view(scene, nullptr);
    LightInstance light(scene, nullptr);
    delete scene;
    EXPECT_EQ(object.GetScene(), nullptr);
    EXPECT_EQ(view.GetScene(), nullptr);
    EXPECT_EQ(light.GetScene(), nullptr);
    object.SetRenderLayer(4);
    EXPECT_EQ(object.GetRenderLayer(), 4);
}

} // namespace
