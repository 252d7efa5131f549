// The after-effect chain: the after effects made in the table's order with their slots, a
// missing binary stopping the build with those made before kept, the flags by shader level, the
// queueing rules by technique class, switch, scene and camera, the light queue of shadow-map
// blurs, the pass records with their dependencies, a record that cannot be prepared, the bound
// of ten records, and the light record types.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Core/Heap.h"
#include "Render/Device/K7AfterEffect.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/K7RenderTarget.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Device/RenderGlobalParams.h"
#include "Render/Scene/AfterEffectNode.h"
#include "Render/Scene/K7ShadowLight.h"
#include "Render/Scene/LightInstance.h"
#include "Render/Scene/SceneAfterEffects.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"
#include "tests/Render/Device/AfterEffectTestSupport.h"
#include "tests/Render/Device/EffectTestSupport.h"

namespace {

using namespace effect_test;

// The chain's table as documented: type, inputs, outputs.
struct Row {
    int32_t type;
    std::vector<int32_t> inputs;
    std::vector<int32_t> outputs;
};
const std::vector<Row> kRows = {
    {39, {0}, {0}},      {35, {0, 23}, {1}},  {36, {1, 23}, {2}},  {37, {2, 23}, {3}},  {38, {3, 23}, {4}},
    {33, {0, 2, 1}, {0}}, {32, {0, 4}, {0}},  {34, {6, 0}, {0}},   {30, {7, 3}, {8}},   {31, {0, 8}, {0}},
    {22, {0, 23}, {11}}, {23, {0, 23}, {12}}, {24, {0, 23}, {13}}, {25, {0, 23}, {14}}, {26, {0, 23}, {15}},
    {27, {0, 23}, {16}}, {28, {0, 23}, {17}}, {29, {0, 23}, {18}}, {41, {0}, {0}},      {42, {0}, {0}},
    {48, {0, 21}, {20}}, {50, {20, 23}, {20}}, {49, {0, 20}, {0}},
};

class AfterEffectChainTest : public EffectTest {
protected:
    void SetUp() override {
        EffectTest::SetUp();
        RenderGlobalParams::ResetAfterEffectSettings();
        RenderDevice::SetAfterEffectsEnabled(true);
        RenderDevice::SetSelectDimAmount(0.0f);
    }
    void TearDown() override {
        RenderDevice::DestroyAfterEffects();
        RenderGlobalParams::ResetAfterEffectSettings();
        RenderDevice::SetAfterEffectsEnabled(true);
        RenderDevice::SetSelectDimAmount(0.0f);
        mScene.reset();
        EffectTest::TearDown();
    }

    // Binaries for the first `count` after effects of the table, and a probe with techniques 0
    // and 6 so the technique can be chosen.
    void WriteChain(size_t count = 23) {
        std::string manifest = "effect NormalMap3Lights features 0x7F\ntechnique 0\n" + TexturedPass(3) +
                               "technique 6\n" + TexturedPass(3);
        const std::vector<std::string> names = AfterEffectTypeNames();
        for (size_t i = 0; i < count; ++i)
            manifest += AfterEffectManifest(names[i]);
        WriteEffects(manifest);
    }
    std::vector<int32_t> Queued(bool light) {
        std::vector<int32_t> types;
        for (int32_t i = 0; i < RenderDevice::GetQueuedAfterEffectCount(light); ++i)
            types.push_back(RenderDevice::GetQueuedAfterEffectType(light, i));
        return types;
    }
    std::vector<int32_t> SelectAndDrain() {
        SceneAfterEffects::SelectSceneAfterEffects(mScene.get());
        std::vector<int32_t> types = Queued(false);
        SceneAfterEffects::DestroyPassRecords();
        return types;
    }
    Scene &MakeScene() {
        mScene = std::make_unique<Scene>();
        mScene->mName = "yard.scene";
        return *mScene;
    }

    std::unique_ptr<Scene> mScene;
};

TEST_F(AfterEffectChainTest, AfterEffectsAreMadeInTheTablesOrderWithItsSlots) {
    WriteChain();
    ASSERT_TRUE(Start());
    ASSERT_TRUE(RenderDevice::InitAfterEffects());
    ASSERT_EQ(RenderDevice::GetAfterEffectCount(), static_cast<int32_t>(kRows.size()));
    K7AfterEffect *e = RenderDevice::GetFirstAfterEffect();
    for (const Row &row : kRows) {
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->GetType(), row.type);
        EXPECT_EQ(e->mInputs, row.inputs) << row.type;
        EXPECT_EQ(e->mOutputs, row.outputs) << row.type;
        EXPECT_EQ(e->mbWritesScene, row.outputs[0] == 0) << row.type;
        EXPECT_FALSE(e->mbQueued);
        e = LinkedList<K7AfterEffect, 0>::Next(e);
    }
    EXPECT_EQ(RenderDevice::FindAfterEffectWritingSlot(20)->GetType(), 48) << "the first writer of slot 20";
    EXPECT_EQ(RenderDevice::FindAfterEffectWritingSlot(5), nullptr);
    EXPECT_EQ(RenderDevice::FindAfterEffect(40), nullptr) << "\"FX_SimpleAlpha\" is not in the chain";

    // Making one again replaces it at the tail.
    K7AfterEffect *color = RenderDevice::CreateAfterEffect(41);
    ASSERT_NE(color, nullptr);
    EXPECT_TRUE(color->mInputs.empty());
    EXPECT_EQ(RenderDevice::GetAfterEffectCount(), static_cast<int32_t>(kRows.size()));
    EXPECT_EQ(RenderDevice::FindAfterEffect(41), color);
}

TEST_F(AfterEffectChainTest, AMissingBinaryStopsTheBuildKeepingThoseMadeBefore) {
    WriteChain(5); // up to "FX_GaussianBlurX4"; "FX_DepthOfField" is missing
    ASSERT_TRUE(Start());
    EXPECT_FALSE(RenderDevice::InitAfterEffects());
    ASSERT_EQ(RenderDevice::GetAfterEffectCount(), 5);
    EXPECT_EQ(RenderDevice::GetFirstAfterEffect()->GetType(), 39);
    EXPECT_NE(RenderDevice::FindAfterEffect(38), nullptr);
    EXPECT_EQ(RenderDevice::FindAfterEffect(33), nullptr);
    EXPECT_FALSE(RenderDevice::QueueAfterEffect(33, false)) << "a type without an after effect is not queued";
    EXPECT_EQ(RenderDevice::GetQueuedAfterEffectCount(false), 0);
}

TEST_F(AfterEffectChainTest, FlagsByShaderLevelAndQueueingByTechniqueSwitchSceneAndCamera) {
    WriteChain();
    ASSERT_TRUE(Start());
    Scene &scene = MakeScene();

    RenderDevice::GetState().mShaderLevel = 3;
    ASSERT_TRUE(RenderDevice::InitAfterEffects());
    EXPECT_TRUE(RenderDevice::TestAfterEffectFlag(0x1));
    EXPECT_TRUE(RenderDevice::TestAfterEffectFlag(0x2));
    K7EffectManager::SelectTechnique(0);
    ASSERT_EQ(K7EffectManager::GetCurrentTechnique(), 0);
    EXPECT_EQ(SelectAndDrain(), (std::vector<int32_t>{32})) << "glow alone at level 3";

    // Dimming replaces the glow; 2D shadows add their composite; then colour and levels.
    RenderDevice::SetSelectDimAmount(0.5f);
    scene.mb2DShadowEnabled = true;
    scene.mFXColorActive = true;
    scene.mFXLevelsActive = true;
    RenderGlobalParams::GetAfterEffectSettings().mbOutlinesRequested = true;
    EXPECT_EQ(SelectAndDrain(), (std::vector<int32_t>{34, 31, 41, 42, 48, 49}));
    EXPECT_TRUE(RenderDevice::TestAfterEffectFlag(0x4 | 0x8));
    EXPECT_TRUE(RenderDevice::TestAfterEffectFlag(0x10));
    EXPECT_TRUE(RenderDevice::TestAfterEffectFlag(0x20));

    // With the switch off, colour, levels and outlines still queue.
    RenderDevice::SetAfterEffectsEnabled(false);
    EXPECT_EQ(SelectAndDrain(), (std::vector<int32_t>{41, 42, 48, 49}));
    EXPECT_FALSE(RenderDevice::TestAfterEffectFlag(0x4));
    RenderDevice::SetAfterEffectsEnabled(true);

    // At the low technique only the colour tint.
    K7EffectManager::SelectTechnique(6);
    ASSERT_EQ(K7EffectManager::GetCurrentTechnique(), 6);
    EXPECT_EQ(SelectAndDrain(), (std::vector<int32_t>{41}));
    EXPECT_FALSE(RenderDevice::TestAfterEffectFlag(0x20));
    K7EffectManager::SelectTechnique(0);

    // At shader level 2 the glow and depth-of-field flags are clear: neither ever queues.
    RenderDevice::GetState().mShaderLevel = 2;
    ASSERT_TRUE(RenderDevice::InitAfterEffects());
    EXPECT_FALSE(RenderDevice::TestAfterEffectFlag(0x1));
    EXPECT_FALSE(RenderDevice::TestAfterEffectFlag(0x2));
    RenderDevice::SetSelectDimAmount(0.0f);
    scene.mb2DShadowEnabled = false;
    scene.mFXColorActive = scene.mFXLevelsActive = false;
    RenderGlobalParams::GetAfterEffectSettings().mbOutlinesRequested = false;
    EXPECT_TRUE(SelectAndDrain().empty());
}

TEST_F(AfterEffectChainTest, RecordsHoldTheAfterEffectsTheirInputsNeed) {
    WriteChain();
    ASSERT_TRUE(Start());
    ASSERT_TRUE(RenderDevice::InitAfterEffects());
    ASSERT_TRUE(RenderDevice::QueueAfterEffect(32, false));
    ASSERT_TRUE(RenderDevice::QueueAfterEffect(31, false));
    ASSERT_TRUE(RenderDevice::QueueAfterEffect(41, false));
    EXPECT_TRUE(RenderDevice::FindAfterEffect(32)->mbQueued);
    ASSERT_TRUE(SceneAfterEffects::BuildPassRecords());
    EXPECT_EQ(RenderDevice::GetQueuedAfterEffectCount(false), 0);
    EXPECT_FALSE(RenderDevice::FindAfterEffect(32)->mbQueued);
    ASSERT_EQ(SceneAfterEffects::GetPassRecordCount(false), 3);

    // Glow: X4, which holds X3, X2, X1; X1 reads only the scene.
    const AfterEffectNode *record = SceneAfterEffects::GetPassRecord(false, 0);
    ASSERT_EQ(record->GetAfterEffect()->GetType(), 32);
    for (int32_t blur : {38, 37, 36, 35}) {
        ASSERT_EQ(record->GetChildCount(), 1);
        record = record->GetChild(0);
        EXPECT_EQ(record->GetAfterEffect()->GetType(), blur);
    }
    EXPECT_EQ(record->GetChildCount(), 0);
    // 2D-shadow composite: the difference mask, which needs the third blur.
    const AfterEffectNode *final = SceneAfterEffects::GetPassRecord(false, 1);
    ASSERT_EQ(final->GetChildCount(), 1);
    EXPECT_EQ(final->GetChild(0)->GetAfterEffect()->GetType(), 30);
    ASSERT_EQ(final->GetChild(0)->GetChildCount(), 1);
    EXPECT_EQ(final->GetChild(0)->GetChild(0)->GetAfterEffect()->GetType(), 37);
    EXPECT_EQ(SceneAfterEffects::GetPassRecord(false, 2)->GetChildCount(), 0);
    EXPECT_EQ(SceneAfterEffects::GetPassRecord(false, 3), nullptr);
}

// Records point at the after effects they were built on: replacing one of those, or destroying
// the chain, takes the records (and what is still queued) with it.
TEST_F(AfterEffectChainTest, ReplacingOrDestroyingAfterEffectsDropsTheRecordsBuiltOnThem) {
    WriteChain();
    ASSERT_TRUE(Start());
    ASSERT_TRUE(RenderDevice::InitAfterEffects());
    ASSERT_TRUE(RenderDevice::QueueAfterEffect(41, false));
    ASSERT_TRUE(SceneAfterEffects::BuildPassRecords());
    ASSERT_EQ(SceneAfterEffects::GetPassRecordCount(false), 1);
    ASSERT_TRUE(RenderDevice::QueueAfterEffect(42, false));
    ASSERT_NE(RenderDevice::CreateAfterEffect(41), nullptr);
    EXPECT_EQ(SceneAfterEffects::GetPassRecord(false, 0), nullptr);
    EXPECT_EQ(SceneAfterEffects::GetPassRecordCount(false), 0);
    EXPECT_EQ(RenderDevice::GetQueuedAfterEffectCount(false), 0);
    EXPECT_FALSE(RenderDevice::FindAfterEffect(42)->mbQueued);

    ASSERT_TRUE(RenderDevice::QueueAfterEffect(42, false));
    ASSERT_TRUE(RenderDevice::QueueAfterEffect(22, true));
    ASSERT_TRUE(SceneAfterEffects::BuildPassRecords());
    ASSERT_EQ(SceneAfterEffects::GetPassRecordCount(false), 1);
    ASSERT_EQ(SceneAfterEffects::GetPassRecordCount(true), 1);
    RenderDevice::DestroyAfterEffects();
    EXPECT_EQ(SceneAfterEffects::GetPassRecordCount(false), 0);
    EXPECT_EQ(SceneAfterEffects::GetPassRecordCount(true), 0);
    EXPECT_EQ(RenderDevice::GetAfterEffectCount(), 0);
}

// The types down a record's first children: the record, its first child, that one's, and so on.
std::vector<int32_t> FirstChain(const AfterEffectNode *record) {
    std::vector<int32_t> types;
    for (; record != nullptr; record = record->GetChild(0))
        types.push_back(record->GetAfterEffect()->GetType());
    return types;
}

// Frame after frame: the records of a frame are gone when the frame's records are destroyed;
// the next frame queuing the same after effects gets the same trees without taking memory; a
// frame queuing them in another order gets the trees of that order; and a frame after an after
// effect was made again follows the new one (here it writes nothing, so the glow's tree fails).
TEST_F(AfterEffectChainTest, FramesQueuingTheSameAfterEffectsBuildTheSameRecordsWithoutTakingMemory) {
    WriteChain();
    ASSERT_TRUE(Start());
    ASSERT_TRUE(RenderDevice::InitAfterEffects());
    const std::vector<int32_t> glow{32, 38, 37, 36, 35};
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_TRUE(RenderDevice::QueueAfterEffect(32, false));
        ASSERT_TRUE(RenderDevice::QueueAfterEffect(41, false));
        const uint64_t calls = Heap::GetThreadCallCount();
        ASSERT_TRUE(SceneAfterEffects::BuildPassRecords());
        if (frame > 0) {
            EXPECT_EQ(Heap::GetThreadCallCount(), calls) << "frame " << frame;
        }
        ASSERT_EQ(SceneAfterEffects::GetPassRecordCount(false), 2);
        EXPECT_EQ(FirstChain(SceneAfterEffects::GetPassRecord(false, 0)), glow);
        EXPECT_EQ(FirstChain(SceneAfterEffects::GetPassRecord(false, 1)), std::vector<int32_t>{41});
        SceneAfterEffects::DestroyPassRecords();
        EXPECT_EQ(SceneAfterEffects::GetPassRecordCount(false), 0);
        EXPECT_EQ(SceneAfterEffects::GetPassRecord(false, 0), nullptr);
    }
    // The other order.
    ASSERT_TRUE(RenderDevice::QueueAfterEffect(41, false));
    ASSERT_TRUE(RenderDevice::QueueAfterEffect(32, false));
    ASSERT_TRUE(SceneAfterEffects::BuildPassRecords());
    ASSERT_EQ(SceneAfterEffects::GetPassRecordCount(false), 2);
    EXPECT_EQ(FirstChain(SceneAfterEffects::GetPassRecord(false, 0)), std::vector<int32_t>{41});
    EXPECT_EQ(SceneAfterEffects::GetPassRecord(false, 0)->GetChildCount(), 0);
    EXPECT_EQ(FirstChain(SceneAfterEffects::GetPassRecord(false, 1)), glow);
    SceneAfterEffects::DestroyPassRecords();
    // The fourth blur made again, without outputs: nothing writes the slot the glow reads.
    ASSERT_TRUE(RenderDevice::CreateAfterEffect(38) != nullptr);
    ASSERT_TRUE(RenderDevice::QueueAfterEffect(32, false));
    EXPECT_FALSE(SceneAfterEffects::BuildPassRecords());
    EXPECT_EQ(SceneAfterEffects::GetPassRecordCount(false), 0);
    EXPECT_EQ(RenderDevice::GetQueuedAfterEffectCount(false), 0);
}

TEST_F(AfterEffectChainTest, ARecordFailsWhenNoAfterEffectWritesANeededSlot) {
    WriteChain();
    ASSERT_TRUE(Start());
    ASSERT_TRUE(RenderDevice::InitAfterEffects());
    // Without the blurs nothing writes slot 4, which the glow reads.
    ASSERT_TRUE(RenderDevice::CreateAfterEffect(38) != nullptr); // X4 again, without outputs
    ASSERT_TRUE(RenderDevice::QueueAfterEffect(32, false));
    EXPECT_FALSE(SceneAfterEffects::BuildPassRecords());
    EXPECT_EQ(SceneAfterEffects::GetPassRecordCount(false), 0);
    EXPECT_EQ(RenderDevice::GetQueuedAfterEffectCount(false), 0);
    bool writes = true;
    EXPECT_FALSE(SceneAfterEffects::RunSceneAfterEffect(0, -1, writes));
    EXPECT_FALSE(writes);
}

TEST_F(AfterEffectChainTest, OverTenQueuedAreIgnoredWithOneLineAndLightRecordsAnswerTheirTypes) {
    WriteChain();
    ASSERT_TRUE(Start());
    ASSERT_TRUE(RenderDevice::InitAfterEffects());
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(RenderDevice::QueueAfterEffect(41, false));
    ASSERT_TRUE(SceneAfterEffects::BuildPassRecords());
    EXPECT_EQ(SceneAfterEffects::GetPassRecordCount(false), 10);
    EXPECT_TRUE(LoggedLine("More than 10 after effects queued in a frame; the rest are ignored\n", "Render"));
    EXPECT_FALSE(RenderDevice::FindAfterEffect(41)->mbQueued);

    // A visible scene with three shadow maps queues three blurs on the light queue.
    Scene &scene = MakeScene();
    LightInstance light(&scene, nullptr);
    K7ShadowLight &shadows = scene.mShadowMaps.AddLight(&light);
    K7RenderTarget maps[3];
    shadows.mShadowMaps = {&maps[0], &maps[1], &maps[2]};
    shadows.mbHasShadowMaps = true;
    SceneAfterEffects::QueueShadowBlurs(&scene);
    EXPECT_EQ(Queued(true), (std::vector<int32_t>{22, 23, 24}));
    ASSERT_TRUE(SceneAfterEffects::BuildPassRecords());
    EXPECT_EQ(SceneAfterEffects::GetPassRecordCount(true), 3);
    EXPECT_EQ(SceneAfterEffects::GetLightAfterEffectType(0), 22);
    EXPECT_EQ(SceneAfterEffects::GetLightAfterEffectType(2), 24);
    EXPECT_EQ(SceneAfterEffects::GetLightAfterEffectType(3), 56) << "an empty index";
    EXPECT_EQ(SceneAfterEffects::GetLightAfterEffectType(-1), 56);
    // A hidden scene queues none.
    scene.mbHidden = true;
    SceneAfterEffects::QueueShadowBlurs(&scene);
    EXPECT_EQ(RenderDevice::GetQueuedAfterEffectCount(true), 0);
    scene.mShadowMaps.Clear();
}

TEST_F(AfterEffectChainTest, ABlursSceneInputReadsTheSourceItsFirstPassFlagNames) {
    ASSERT_TRUE(Start());
    ASSERT_TRUE(RenderDevice::HasSlotTable());
    K7RenderTarget glow, shadow2D, scenePicture;
    RenderDevice::GetSlot(6).mpTarget = &glow;
    RenderDevice::GetSlot(7).mpTarget = &shadow2D;
    RenderDevice::GetSlot(0).mpTarget = &scenePicture;
    // Two open scenes: the first hidden with two maps, the second visible with three.
    Scene hidden, visible;
    hidden.mName = "hidden.scene";
    hidden.mbHidden = true;
    visible.mName = "visible.scene";
    LightInstance a(&hidden, nullptr), b(&visible, nullptr);
    K7RenderTarget maps[5];
    K7ShadowLight &first = hidden.mShadowMaps.AddLight(&a);
    first.mShadowMaps = {&maps[0], &maps[1]};
    first.mbHasShadowMaps = true;
    K7ShadowLight &second = visible.mShadowMaps.AddLight(&b);
    second.mShadowMaps = {&maps[2], &maps[3], &maps[4]};
    second.mbHasShadowMaps = true;
    Scene::GetOpenScenes().AddTail(&hidden);
    Scene::GetOpenScenes().AddTail(&visible);

    const struct {
        int flag;
        K7RenderTarget *wanted;
    } cases[] = {{-1, &scenePicture}, {0, &glow}, {1, &shadow2D}, {2, &maps[2]}, {4, &maps[4]}, {5, nullptr}};
    for (const auto &c : cases) {
        RenderDevice::SetFirstPassSource(c.flag);
        EXPECT_EQ(RenderDevice::GetSlotInputTexture(0), c.wanted) << c.flag;
        // Other inputs are never replaced.
        EXPECT_EQ(RenderDevice::GetSlotInputTexture(6), &glow) << c.flag;
    }
    RenderDevice::SetFirstPassSource(-1);
    Scene::GetOpenScenes().Remove(&hidden);
    Scene::GetOpenScenes().Remove(&visible);
    hidden.mShadowMaps.Clear();
    visible.mShadowMaps.Clear();
    for (int id : {0, 6, 7})
        RenderDevice::GetSlot(id).mpTarget = nullptr;
}

TEST_F(AfterEffectChainTest, TheAfterEffectCameraIsOrthographicAndMadeOnce) {
    Camera *camera = SceneAfterEffects::GetAfterEffectCamera();
    ASSERT_NE(camera, nullptr);
    EXPECT_TRUE(camera->mbOrthographic);
    EXPECT_EQ(SceneAfterEffects::GetAfterEffectCamera(), camera);
    SceneAfterEffects::DestroyAfterEffectCamera();
}

// The screen passes' camera goes with the device.
TEST_F(AfterEffectChainTest, TheAfterEffectCameraGoesWithTheDevice) {
    WriteChain();
    ASSERT_TRUE(Start());
    const int32_t cameras = Camera::GetAllCameras().GetCount();
    ASSERT_NE(SceneAfterEffects::GetAfterEffectCamera(), nullptr);
    ASSERT_EQ(Camera::GetAllCameras().GetCount(), cameras + 1);
    EXPECT_TRUE(RenderDevice::Shutdown());
    EXPECT_EQ(Camera::GetAllCameras().GetCount(), cameras);
}

} // namespace
