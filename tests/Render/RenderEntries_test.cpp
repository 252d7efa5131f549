// The render device's entries in the layers below it: the engine's start-up and frame entries
// reach the device, the game window's switches and sizes go through the device (with one reset
// each), and the object cache reads the render resources' video memory and the ready flag.
#include <gtest/gtest.h>

#include "GameApp/EngineSubsystems.h"
#include "GameApp/Window/GameWindowServices.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/K7EffectStats.h"
#include "Render/Device/K7RenderResource.h"
#include "Render/Device/K7RenderTarget.h"
#include "Render/Device/LinearHeap.h"
#include "Render/RenderEntries.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/ObjCache/ResourceHooks.h"
#include "tests/Render/RenderTestSupport.h"

using render_test::DeviceTest;

namespace {

class RenderEntries : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        EngineSubsystems::Reset();
        InstallRenderDeviceEntries();
    }
    void TearDown() override {
        RemoveRenderDeviceEntries();
        EngineSubsystems::Reset();
        DeviceTest::TearDown();
    }
};

TEST_F(RenderEntries, TheEnginesEntriesReachTheDevice) {
    EngineSubsystemHooks &hooks = EngineSubsystems::Get();
    ASSERT_NE(hooks.mpRenderStateKeyInitFieldTable, nullptr);
    ASSERT_NE(hooks.mpRenderStateKeyInitShortKeyTable, nullptr);
    hooks.mpRenderStateKeyInitFieldTable();
    hooks.mpRenderStateKeyInitShortKeyTable();
    EXPECT_EQ(K7RenderStateBlock().GetWord(0), 0x20012441u);
    EXPECT_EQ(static_cast<uint32_t>(K7SamplerStateBlock().mData), 0x111u);

    PropertySet &prefs = StartPreferences();
    prefs.SetKeyValue<bool>(Symbol("Windowed"), true);
    ASSERT_TRUE(hooks.mpRenderDeviceCreate(nullptr));
    EXPECT_EQ(hooks.mpRenderDeviceGetPixelShaderLevel(), 3);
    EXPECT_FALSE(hooks.mpRenderDeviceIsResetPending());
    mRecorder.Clear();
    hooks.mpRenderDeviceClearBackBuffer();
    ASSERT_TRUE(hooks.mpRenderDeviceBeginScene(0));
    hooks.mpRenderDeviceEndScene();
    hooks.mpRenderDevicePresent();
    EXPECT_EQ(CountCalls("Clear("), 1u);
    EXPECT_EQ(CountCalls("BeginScene("), 1u);
    EXPECT_EQ(CountCalls("Present("), 1u);

    // A restart keeps the device and drops the slots; the new start builds them and resets.
    hooks.mpRenderDeviceReleaseResources();
    hooks.mpRenderDeviceReleaseRenderTargets();
    hooks.mpRenderDeviceDeleteDefaultCamera();
    EXPECT_FALSE(RenderDevice::HasSlotTable());
    EXPECT_FALSE(K7EffectManager::Exists());
    hooks.mpRenderDeviceRecreateRenderTargets();
    EXPECT_TRUE(RenderDevice::HasSlotTable());
    mRecorder.Clear();
    hooks.mpRenderDeviceResetDeviceObjects();
    EXPECT_EQ(CountCalls("Reset("), 1u);
    EXPECT_EQ(CountCalls("CreateDevice("), 0u);
    EXPECT_TRUE(K7EffectManager::Exists());

    // The frame heap and the effect figures are reset by the frame, and the effect manager's
    // frame flag is set from its beginning to its end.
    RenderFrameHeap::Get().Alloc(64);
    hooks.mpRenderFrameHeapReset();
    EXPECT_EQ(RenderFrameHeap::Get().GetCurrentPageUsed(), 0);
    K7EffectStats::CountDraw();
    K7EffectStats::CountBlock();
    K7EffectStats::CountUpload();
    hooks.mpEffectStatsResetFrame();
    EXPECT_EQ(K7EffectStats::GetDraws(), 0);
    EXPECT_EQ(K7EffectStats::GetBlocks(), 0);
    EXPECT_EQ(K7EffectStats::GetUploads(), 0);
    ASSERT_NE(hooks.mpEffectManagerBeginFrame, nullptr);
    ASSERT_NE(hooks.mpEffectManagerUpdate, nullptr);
    ASSERT_NE(hooks.mpEffectManagerEndFrame, nullptr);
    hooks.mpEffectManagerBeginFrame();
    EXPECT_TRUE(K7EffectManager::IsInFrame());
    hooks.mpEffectManagerUpdate();
    hooks.mpEffectManagerEndFrame();
    EXPECT_FALSE(K7EffectManager::IsInFrame());
    hooks.mpRenderDeviceRelease();
    EXPECT_EQ(RenderDevice::GetDevice(), nullptr);
}

TEST_F(RenderEntries, TheFrameDriversAndTheScaledFrameBufferSwitch) {
    EngineSubsystemHooks &hooks = EngineSubsystems::Get();
    ASSERT_NE(hooks.mpRenderWithAfterEffects, nullptr);
    ASSERT_NE(hooks.mpRenderScenes, nullptr);
    ASSERT_NE(hooks.mpIsScaledFrameBufferEnabled, nullptr);
    // Without a device the full driver answers that it drew nothing.
    EXPECT_FALSE(hooks.mpRenderWithAfterEffects());
    PropertySet &prefs = StartPreferences();
    EXPECT_FALSE(hooks.mpIsScaledFrameBufferEnabled()) << "off while the preference is missing";
    prefs.SetKeyValue<bool>(Symbol("Scaled Frame Buffer Enabled"), true);
    EXPECT_TRUE(hooks.mpIsScaledFrameBufferEnabled());
    prefs.SetKeyValue<bool>(Symbol("Scaled Frame Buffer Enabled"), false);
    EXPECT_FALSE(hooks.mpIsScaledFrameBufferEnabled());
    // With a device and no scene open the full driver has no after effect to run.
    prefs.SetKeyValue<bool>(Symbol("Windowed"), true);
    ASSERT_TRUE(RenderDevice::Create(nullptr));
    EXPECT_FALSE(hooks.mpRenderWithAfterEffects());
    hooks.mpRenderScenes(true, true);
    EXPECT_FALSE(RenderDevice::GetState().mbInScene);
}

TEST_F(RenderEntries, TheGameWindowsSwitchesGoThroughTheDevice) {
    const GameWindowServices &services = GameWindowHooks::Get();
    ASSERT_NE(services.mIsWindowed, nullptr);
    EXPECT_FALSE(services.mIsDeviceActive());
    PropertySet &prefs = StartPreferences();
    prefs.SetKeyValue<bool>(Symbol("Windowed"), true);
    ASSERT_TRUE(RenderDevice::Create(nullptr));
    EXPECT_TRUE(services.mIsDeviceActive());
    EXPECT_TRUE(services.mIsWindowed());
    const RenderDeviceState &state = RenderDevice::GetState();

    services.mToggleWindowed(true);
    EXPECT_FALSE(services.mIsWindowed());
    EXPECT_TRUE(state.mbResetRequested);
    bool stored = true;
    ASSERT_TRUE(prefs.GetKeyValue<bool>(Symbol("Windowed"), stored, 0));
    EXPECT_FALSE(stored);
    // The preference's own callback sees the device already switched: no second toggle.
    PropertySet::ProcessModifiedSets();
    EXPECT_FALSE(services.mIsWindowed());
    mRecorder.Clear();
    RenderDevice::Present();
    EXPECT_EQ(CountCalls("Reset("), 1u);
    EXPECT_EQ(state.mBackBufferWidth, 1024) << "full screen at the full-screen size";

    // The user's new window size is kept, written and reset to; the same size again is nothing.
    services.mApplyWindowSize(640, 360);
    EXPECT_EQ(state.mWindowSize.x, 640.0f);
    EXPECT_TRUE(state.mbResetRequested);
    RenderDevice::Present();
    EXPECT_FALSE(state.mbResetRequested);
    services.mApplyWindowSize(640, 360);
    services.mApplyWindowSize(0, 360);
    EXPECT_FALSE(state.mbResetRequested);

    services.mSetFullscreenSize(Vector2(1280.0f, 720.0f));
    EXPECT_EQ(services.mGetFullscreenSize().x, 1280.0f);
    EXPECT_TRUE(state.mbResetRequested);
    RenderDevice::Present();
    services.mRequestReset();
    EXPECT_TRUE(state.mbResetRequested);
}

TEST_F(RenderEntries, TheObjectCacheCountsTheDevicesVideoMemory) {
    ResourceRenderHooks &hooks = ResourceRenderHooks::Get();
    EXPECT_EQ(hooks.GetVramBudget(), 0) << "video memory is paid for out of the heap budget";
    EXPECT_FALSE(hooks.IsDeviceReady());
    ASSERT_TRUE(CreateWindowed());
    EXPECT_TRUE(hooks.IsDeviceReady());
    const int64_t before = hooks.GetVramInUse();
    EXPECT_EQ(before, K7RenderResource::GetTotalVideoMemory());
    ASSERT_NE(RenderDevice::AcquireRenderTarget(256, 128, 4), nullptr);
    EXPECT_EQ(hooks.GetVramInUse(), before + 256 * 128 * 8);
    const int64_t heap = ObjCacheMgr::GetMemoryInUse() - ResourceMemoryProbe::Get().GetHeapBytesInUse();
    EXPECT_EQ(heap, hooks.GetVramInUse()) << "the cache adds the device's memory to what it counts";
}

} // namespace
