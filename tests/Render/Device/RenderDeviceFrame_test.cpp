// The device's frame on the recorder: scenes, the present's loss tracking and resets (the
// present that finds the device lost does not reset; the first later present that may reset
// does), one reset per setting change, a reset that fails because a default-pool object is
// still held, colour packing, clears and viewports with the forced aspect ratio, and shutdown.
#include <gtest/gtest.h>

#include "Core/Heap.h"
#include "GameApp/Window/GameWindow.h"
#include "GameApp/Window/MessagePump.h"
#include "Platform/Window/PlatformWindow.h"
#include "Render/Device/DeviceFontCache.h"
#include "Render/Device/K7RenderResource.h"
#include "Render/Device/K7RenderTarget.h"
#include "Render/Device/StaticResources.h"
#include "tests/Render/RenderTestSupport.h"

using render_test::DeviceTest;

namespace {

class RenderDeviceFrame : public DeviceTest {};

TEST_F(RenderDeviceFrame, ASecondBeginWithoutAnEndIsRefusedWithoutCallingTheDevice) {
    EXPECT_FALSE(RenderDevice::BeginScene()) << "no device";
    ASSERT_TRUE(CreateWindowed());
    mRecorder.Clear();
    EXPECT_TRUE(RenderDevice::BeginScene());
    EXPECT_FALSE(RenderDevice::BeginScene());
    EXPECT_EQ(CountCalls("BeginScene("), 1u);
    RenderDevice::EndScene();
    EXPECT_TRUE(RenderDevice::BeginScene());
    RenderDevice::EndScene();
    EXPECT_EQ(CountCalls("BeginScene("), 2u);
    EXPECT_EQ(CountCalls("EndScene("), 2u);
}

TEST_F(RenderDeviceFrame, ALostDeviceResetsOnTheFirstPresentThatMayNotBefore) {
    ASSERT_TRUE(CreateWindowed());
    IDirect3DDevice9 *device = RenderDevice::GetDevice();
    const RenderDeviceState &state = RenderDevice::GetState();
    // Lost, and still lost for the two polls after the present that notices.
    device->InjectDeviceLoss(2);
    mRecorder.Clear();
    RenderDevice::Present();
    EXPECT_FALSE(state.mbDeviceOk);
    EXPECT_EQ(CountCalls("Reset("), 0u) << "the present that reports the loss does not reset";
    EXPECT_EQ(CountCalls("TestCooperativeLevel("), 0u);
    for (int frame = 0; frame < 2; ++frame) {
        mRecorder.Clear();
        RenderDevice::Present();
        EXPECT_EQ(CountCalls("Present("), 0u) << "no present while lost";
        EXPECT_EQ(CountCalls("TestCooperativeLevel("), 1u) << "polled once a frame";
        EXPECT_EQ(CountCalls("Reset("), 0u);
        EXPECT_FALSE(state.mbDeviceOk);
    }
    mRecorder.Clear();
    RenderDevice::Present();
    EXPECT_EQ(CountCalls("Reset("), 1u) << "reset at once when the device can be reset";
    EXPECT_TRUE(state.mbDeviceOk);
    EXPECT_FALSE(state.mbResetRequested);
    EXPECT_TRUE(state.mbReady);
    mRecorder.Clear();
    RenderDevice::Present();
    EXPECT_EQ(Calls("Present("), (std::vector<std::string>{"Present(null, null, null, null) -> D3D_OK"}));
    EXPECT_EQ(CountCalls("Reset("), 0u);
}

TEST_F(RenderDeviceFrame, ALongLossIsPolledOnceAFrameUntilItEnds) {
    ASSERT_TRUE(CreateWindowed());
    RenderDevice::GetDevice()->InjectDeviceLoss(100);
    mRecorder.Clear();
    for (int frame = 0; frame < 101; ++frame)
        RenderDevice::Present();
    EXPECT_EQ(CountCalls("TestCooperativeLevel("), 100u);
    EXPECT_EQ(CountCalls("Reset("), 0u);
    EXPECT_FALSE(RenderDevice::GetState().mbDeviceOk);
    RenderDevice::Present();
    EXPECT_EQ(CountCalls("Reset("), 1u);
    EXPECT_TRUE(RenderDevice::GetState().mbDeviceOk);
    EXPECT_TRUE(RenderDevice::GetState().mbReady);
}

TEST_F(RenderDeviceFrame, OneAntiAliasingChangeGivesExactlyOneReset) {
    ASSERT_TRUE(CreateWindowed());
    mRecorder.Clear();
    RenderDevice::SetAntiAliasingQuality(2);
    PropertySet::ProcessModifiedSets(); // the key's own callback sets the same request again
    EXPECT_TRUE(RenderDevice::GetState().mbResetRequested);
    for (int frame = 0; frame < 4; ++frame)
        RenderDevice::Present();
    EXPECT_EQ(CountCalls("Reset("), 1u);
    EXPECT_EQ(CountCalls("Present("), 4u);
    int32_t stored = 0;
    ASSERT_TRUE(GameEngine::GetPrefsSet()->GetKeyValue<int32_t>(Symbol("Fullscreen anti-aliasing quality"), stored, 0));
    EXPECT_EQ(stored, 2);
}

// A default-pool object still held blocks the layer's Reset. The reset must then answer false,
// keep the request and rebuild nothing; once the object is gone the next present resets.
TEST_F(RenderDeviceFrame, AResetThatFailsKeepsTheRequestAndRebuildsNothing) {
    ASSERT_TRUE(CreateWindowed());
    IDirect3DDevice9 *device = RenderDevice::GetDevice();
    IDirect3DTexture9 *held = nullptr;
    ASSERT_EQ(device->CreateTexture(64, 64, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &held, nullptr),
              D3D_OK);
    const RenderDeviceState &state = RenderDevice::GetState();
    K7Texture *white = GetStaticWhiteTexture();
    RenderDevice::RequestReset();
    mRecorder.Clear();
    EXPECT_FALSE(RenderDevice::Create(nullptr));
    EXPECT_EQ(Calls("Reset("), (std::vector<std::string>{"Reset() -> D3DERR_INVALIDCALL"}));
    EXPECT_TRUE(state.mbResetRequested);
    EXPECT_FALSE(state.mbReady);
    EXPECT_EQ(GetStaticWhiteTexture(), white) << "the static resources were not made again";
    EXPECT_FALSE(RenderDevice::HasSlotTable()) << "the slots went before the reset and stay gone";
    EXPECT_EQ(state.mpBackBuffer, nullptr);
    EXPECT_EQ(CountCalls("CreateTexture("), 0u);
    EXPECT_TRUE(LoggedLine("Failed to reset D3D device! (D3DERR_INVALIDCALL)\n", "Render"));

    // The presents keep trying (the line is not repeated) while the object is held.
    mConsole.Clear();
    RenderDevice::Present();
    RenderDevice::Present();
    EXPECT_FALSE(state.mbReady);
    EXPECT_FALSE(LoggedLine("Failed to reset D3D device! (D3DERR_INVALIDCALL)\n", "Render"));
    // Freed: the next present resets and everything is built again.
    held->Release();
    RenderDevice::Present();
    RenderDevice::Present();
    EXPECT_TRUE(state.mbReady);
    EXPECT_FALSE(state.mbResetRequested);
    EXPECT_TRUE(state.mbDeviceOk);
    EXPECT_TRUE(RenderDevice::HasSlotTable());
    EXPECT_NE(state.mpBackBuffer, nullptr);
    mRecorder.Clear();
    RenderDevice::Present();
    EXPECT_EQ(Calls("Present("), (std::vector<std::string>{"Present(null, null, null, null) -> D3D_OK"}));
}

TEST_F(RenderDeviceFrame, ColoursPackTruncatedAndBounded) {
    EXPECT_EQ(RenderDevice::PackColor(Color(0.1f, 0.2f, 0.3f, 0.0f)), D3DCOLOR_ARGB(0, 25, 51, 76));
    EXPECT_EQ(RenderDevice::PackColor(Color(1.0f, 0.5f, 0.999f, 1.0f)), D3DCOLOR_ARGB(255, 255, 127, 254));
    // Out of range values stay in their own channel.
    EXPECT_EQ(RenderDevice::PackColor(Color(2.0f, -1.0f, 0.0f, 7.0f)), D3DCOLOR_ARGB(255, 255, 0, 0));
}

TEST_F(RenderDeviceFrame, ClearsUseTheClearColourAndRectangles) {
    PropertySet &prefs = StartPreferences();
    prefs.SetKeyValue<bool>(Symbol("Windowed"), true);
    prefs.SetKeyValue<Color>(Symbol("Background Color"), Color(0.1f, 0.2f, 0.3f, 1.0f));
    ASSERT_TRUE(RenderDevice::Create(nullptr));
    mRecorder.Clear();
    RenderDevice::ClearBackBuffer();
    RenderDevice::ClearDepth();
    RenderRect rect;
    rect.mWidth = 10;
    rect.mHeight = 20;
    rect.mLeft = 3;
    rect.mTop = 4;
    RenderDevice::ClearDepthRect(rect);
    RenderDevice::ClearColor(true, Color());
    RenderDevice::ClearColorRect(rect, false, Color(1.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(Calls("Clear("), (std::vector<std::string>{
                                   "Clear(0, null, 0x00000003, 0x0019334C, 1, 0) -> D3D_OK",
                                   "Clear(0, null, 0x00000002, 0x00000000, 1, 0) -> D3D_OK",
                                   "Clear(1, {3,4,13,24}, 0x00000002, 0x00000000, 1, 0) -> D3D_OK",
                                   "Clear(0, null, 0x00000001, 0x0019334C, 1, 0) -> D3D_OK",
                                   "Clear(1, {3,4,13,24}, 0x00000001, 0xFFFF0000, 1, 0) -> D3D_OK",
                               }));
}

// A frame clears many times (each target, depth, letterbox bars): once the device has made one
// clear of rectangles, later clears of every form take nothing from the engine heap (the call
// trace, which keeps text of every call, is off meanwhile).
TEST_F(RenderDeviceFrame, ClearsAfterTheFirstTakeNoMemory) {
    PropertySet &prefs = StartPreferences();
    prefs.SetKeyValue<bool>(Symbol("Windowed"), true);
    ASSERT_TRUE(RenderDevice::Create(nullptr));
    IDirect3DDevice9 *device = RenderDevice::GetDevice();
    ASSERT_NE(device, nullptr);
    D3D9CallRecorder *trace = device->Recorder();
    device->SetRecorder(nullptr);
    RenderRect rect;
    rect.mWidth = 10;
    rect.mHeight = 20;
    rect.mLeft = 3;
    rect.mTop = 4;
    RenderDevice::ClearColorRect(rect, false, Color(1.0f, 0.0f, 0.0f, 1.0f));
    const uint64_t calls = Heap::GetThreadCallCount();
    for (int frame = 0; frame < 3; ++frame) {
        RenderDevice::ClearBackBuffer();
        RenderDevice::ClearDepth();
        RenderDevice::ClearDepthRect(rect);
        RenderDevice::ClearColor(true, Color());
        RenderDevice::ClearColorRect(rect, false, Color(0.0f, 1.0f, 0.0f, 1.0f));
    }
    EXPECT_EQ(Heap::GetThreadCallCount(), calls);
    device->SetRecorder(trace);
}

TEST_F(RenderDeviceFrame, TheForcedAspectRatioLetterboxesAndWholeWindowClearsCoverTheBars) {
    OpenWindow(800, 600);
    ASSERT_TRUE(CreateWindowed(800, 600));
    int32_t x = 0, y = 0, w = 0, h = 0;
    // Without the forced ratio the back buffer's own ratio fits it whole.
    RenderDevice::FitToAspect(800, 600, x, y, w, h);
    EXPECT_EQ((std::vector<int32_t>{x, y, w, h}), (std::vector<int32_t>{0, 0, 800, 600}));
    EXPECT_FLOAT_EQ(RenderDevice::GetAspectRatio(), 800.0f / 600.0f);

    // Without the forced ratio the viewport rectangle is the window's client area.
    RenderViewport small;
    small.mX = 10;
    small.mY = 10;
    small.mWidth = 100;
    small.mHeight = 100;
    RenderDevice::SetViewport(small);
    WindowRect rect;
    ASSERT_TRUE(RenderDevice::GetViewportRect(rect));
    EXPECT_EQ((std::vector<int32_t>{rect.left, rect.top, rect.right, rect.bottom}), (std::vector<int32_t>{0, 0, 800, 600}));

    RenderDevice::SetForceAspectRatio(true);
    EXPECT_FLOAT_EQ(RenderDevice::GetAspectRatio(), 1.7777778f);
    mRecorder.Clear();
    ASSERT_TRUE(RenderDevice::BeginScene());
    RenderDevice::ClearBackBuffer();
    RenderDevice::EndScene();
    EXPECT_EQ(Calls("SetViewport("), (std::vector<std::string>{"SetViewport({0,75,800,450,0,1}) -> D3D_OK",
                                                               "SetViewport({0,0,800,600,0,1}) -> D3D_OK",
                                                               "SetViewport({0,75,800,450,0,1}) -> D3D_OK"}));
    RenderViewport after;
    ASSERT_TRUE(RenderDevice::GetViewport(after));
    EXPECT_EQ((std::vector<int32_t>{after.mX, after.mY, after.mWidth, after.mHeight}),
              (std::vector<int32_t>{0, 75, 800, 450}))
        << "the letterbox stays after the clear";
    ASSERT_TRUE(RenderDevice::GetViewportRect(rect));
    EXPECT_EQ((std::vector<int32_t>{rect.left, rect.top, rect.right, rect.bottom}),
              (std::vector<int32_t>{0, 75, 800, 525}));

    RenderDevice::FitToAspect(800, 600, x, y, w, h);
    EXPECT_EQ((std::vector<int32_t>{x, y, w, h}), (std::vector<int32_t>{0, 75, 800, 450}));
    // A wide area keeps the height and centres the width within itself.
    RenderDevice::FitToAspect(1000, 450, x, y, w, h);
    EXPECT_EQ((std::vector<int32_t>{x, y, w, h}), (std::vector<int32_t>{100, 0, 800, 450}));
    RenderDevice::FitToAspect(1600, 450, x, y, w, h);
    EXPECT_EQ((std::vector<int32_t>{x, y, w, h}), (std::vector<int32_t>{400, 0, 800, 450}));
}

// The rectangle the camera's mappings, text and cursor place the picture in: none without a
// window; the client area, unless the forced aspect ratio is on and the device has a viewport,
// which is then the letterbox (16:9 of 800 x 600: 450 rows from row 75).
TEST_F(RenderDeviceFrame, ThePictureIsTheLetterboxWhileTheRatioIsForcedElseTheClientArea) {
    WindowRect rect;
    EXPECT_FALSE(RenderDevice::GetPictureRect(rect)) << "no window";
    OpenWindow(800, 600);
    const auto corners = [&rect] { return std::vector<int32_t>{rect.left, rect.top, rect.right, rect.bottom}; };
    const std::vector<int32_t> client{0, 0, 800, 600}, letterbox{0, 75, 800, 525};
    ASSERT_TRUE(RenderDevice::GetPictureRect(rect));
    EXPECT_EQ(corners(), client) << "no device";
    RenderDevice::SetForceAspectRatio(true);
    ASSERT_TRUE(RenderDevice::GetPictureRect(rect));
    EXPECT_EQ(corners(), client) << "forced, but no device to hold a viewport";
    RenderDevice::SetForceAspectRatio(false);
    ASSERT_TRUE(CreateWindowed(800, 600));
    ASSERT_TRUE(RenderDevice::GetPictureRect(rect));
    EXPECT_EQ(corners(), client);
    RenderDevice::SetForceAspectRatio(true);
    ASSERT_TRUE(RenderDevice::BeginScene()); // sets the letterbox viewport
    RenderDevice::EndScene();
    ASSERT_TRUE(RenderDevice::GetPictureRect(rect));
    EXPECT_EQ(corners(), letterbox);
}

TEST_F(RenderDeviceFrame, WithoutADeviceEveryFrameCallDoesNothing) {
    RenderDevice::ClearBackBuffer();
    RenderDevice::ClearDepth();
    RenderDevice::ClearColor(true, Color());
    RenderDevice::Present();
    RenderDevice::EndScene();
    RenderViewport viewport;
    EXPECT_FALSE(RenderDevice::GetViewport(viewport));
    WindowRect rect;
    EXPECT_FALSE(RenderDevice::GetViewportRect(rect)) << "no window either";
    EXPECT_TRUE(mRecorder.Lines().empty());
}

TEST_F(RenderDeviceFrame, ShutdownReleasesEverythingTheDeviceMade) {
    const int32_t resources = K7RenderResource::GetCount();
    const int64_t memory = K7RenderResource::GetTotalVideoMemory();
    ASSERT_TRUE(CreateWindowed());
    ASSERT_NE(RenderDevice::AcquireRenderTarget(64, 64, 1), nullptr);
    ASSERT_NE(RenderDevice::AcquireZBuffer(64, 64, false), nullptr);
    RenderDevice::SetVertexDeclaration(0x3);
    RenderDevice::PushRenderTarget();
    RenderDevice::PopRenderTarget();
    EXPECT_GT(K7RenderResource::GetTotalVideoMemory(), memory);
    EXPECT_TRUE(RenderDevice::Shutdown());
    const RenderDeviceState &state = RenderDevice::GetState();
    EXPECT_EQ(state.mpDevice, nullptr);
    EXPECT_EQ(state.mpD3D, nullptr);
    EXPECT_EQ(state.mpBackBuffer, nullptr);
    EXPECT_FALSE(state.mbReady);
    EXPECT_EQ(RenderDevice::GetRenderTargetCount(), 0);
    EXPECT_EQ(RenderDevice::GetZBufferCount(), 0);
    EXPECT_EQ(RenderDevice::GetVertexDeclarationCount(), 0);
    EXPECT_EQ(GetStaticBlackTexture(), nullptr);
    EXPECT_EQ(K7RenderResource::GetCount(), resources);
    EXPECT_EQ(K7RenderResource::GetTotalVideoMemory(), memory);
    EXPECT_FALSE(K7EffectManager::Exists());
}

// Device fonts are the old device's objects: every reset and the shutdown empty their cache.
TEST_F(RenderDeviceFrame, EveryResetAndTheShutdownEmptyTheDeviceFontCache) {
    ASSERT_TRUE(CreateWindowed());
    DeviceFontCache::FindOrCreate(String("Arial"), 12);
    DeviceFontCache::FindOrCreate(String("Arial"), 14);
    ASSERT_EQ(DeviceFontCache::GetCount(), 2);
    RenderDevice::GetDevice()->InjectDeviceLoss();
    for (int frame = 0; frame < 4 && (frame == 0 || !RenderDevice::GetState().mbDeviceOk); ++frame)
        RenderDevice::Present();
    ASSERT_TRUE(RenderDevice::GetState().mbDeviceOk) << "the loss ended in a reset";
    EXPECT_EQ(DeviceFontCache::GetCount(), 0);
    EXPECT_EQ(DeviceFontCache::GetHead(), nullptr);
    DeviceFontCache::FindOrCreate(String("Arial"), 12);
    ASSERT_EQ(DeviceFontCache::GetCount(), 1);
    EXPECT_TRUE(RenderDevice::Shutdown());
    EXPECT_EQ(DeviceFontCache::GetCount(), 0);
    EXPECT_EQ(DeviceFontCache::GetHead(), nullptr);
}

} // namespace
