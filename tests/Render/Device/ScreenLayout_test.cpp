// The letterbox and its bars, the blend presets on the current render-state block, the primitive
// counts, the closest display mode and the release of the static resources, on the recorder.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "Render/Device/K7RenderStateBlock.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Device/StaticResources.h"
#include "Render/Scene/BeckmannLookup.h"
#include "tests/Render/RenderTestSupport.h"

namespace {

using render_test::DeviceTest;

// Checks RenderDevice's screen arithmetic by its results, and its effect on the device by the
// calls the recorder logs. The fitting and pillarbox checks write the back-buffer size straight
// into the device state, so they need no device. The forced ratio and the two aspect switches are
// shared state, so each step in a test depends on what the steps before it left set. The tests
// that count device calls create a window, prepare the state, empty the log and only then make the
// call under test, so that the log holds that call's work alone.
class ScreenLayout : public DeviceTest {
protected:
    // Stands in for creating a device: the aspect functions take the ratio from these two fields,
    // so 1280 x 1024 gives 1.25.
    static void SetBackBuffer(int32_t width, int32_t height) {
        RenderDevice::GetState().mBackBufferWidth = width;
        RenderDevice::GetState().mBackBufferHeight = height;
    }
    // Puts the fitted viewport into one comparable list. Each call also checks that the depth
    // range is the full 0 to 1, whatever happens to the rectangle.
    static std::vector<int32_t> Fit(int32_t width, int32_t height) {
        RenderViewport viewport;
        RenderDevice::FitViewport(width, height, viewport);
        EXPECT_EQ(viewport.mMinZ, 0.0f);
        EXPECT_EQ(viewport.mMaxZ, 1.0f);
        return {viewport.mWidth, viewport.mHeight, viewport.mX, viewport.mY};
    }
};

TEST_F(ScreenLayout, TheForcedRatioLetterboxesAndPillarboxes) {
    EXPECT_FLOAT_EQ(RenderDevice::GetDefaultAspectRatio(), 1.7777778f);
    EXPECT_EQ(RenderDevice::GetDefaultAspectRatio(), 16.0f / 9.0f);
    RenderDevice::SetForceAspectRatio(true);
    // Width, height, x, y as the engine's viewport record orders them.
    SetBackBuffer(1280, 1024);
    EXPECT_EQ(Fit(1280, 1024), (std::vector<int32_t>{1280, 720, 0, 152}));
    // Starting from -1 shows that the call really writes all four values, two of which are
    // expected to be 0.
    int32_t x = -1, y = -1, w = -1, h = -1;
    // 1280 / (16 / 9) = 720 rows of picture leave 1024 - 720 = 304, which is 152 for each bar. The
    // bottom bar therefore starts at 152 + 720 = 872.
    ASSERT_TRUE(RenderDevice::GetLetterboxTopBar(1280, 1024, x, y, w, h));
    EXPECT_EQ((std::vector<int32_t>{x, y, w, h}), (std::vector<int32_t>{0, 0, 1280, 152}));
    ASSERT_TRUE(RenderDevice::GetLetterboxBottomBar(1280, 1024, x, y, w, h));
    EXPECT_EQ((std::vector<int32_t>{x, y, w, h}), (std::vector<int32_t>{0, 872, 1280, 152}));

    // Exactly 16:9: a bar of height 0 is no bar.
    EXPECT_EQ(Fit(1920, 1080), (std::vector<int32_t>{1920, 1080, 0, 0}));
    EXPECT_FALSE(RenderDevice::GetLetterboxTopBar(1920, 1080, x, y, w, h));
    EXPECT_FALSE(RenderDevice::GetLetterboxBottomBar(1920, 1080, x, y, w, h));
    // Wider than 16:9: bars at the sides, none above.
    EXPECT_EQ(Fit(2560, 1080), (std::vector<int32_t>{1920, 1080, 320, 0}));
    // Here the height limits the picture: 1080 * 16 / 9 = 1920, and (2560 - 1920) / 2 = 320
    // columns remain on each side.
    EXPECT_FALSE(RenderDevice::GetLetterboxTopBar(2560, 1080, x, y, w, h));
    // A bar of one pixel is no bar either: 16:9 of 1280 is 720, leaving 723 - 720 = 3, 1 each.
    EXPECT_FALSE(RenderDevice::GetLetterboxTopBar(1280, 723, x, y, w, h));
    // One more row leaves 724 - 720 = 4, so 2 for each bar, the smallest height that counts as a
    // bar.
    EXPECT_TRUE(RenderDevice::GetLetterboxTopBar(1280, 724, x, y, w, h));
    EXPECT_EQ(h, 2);

    // The fit-to-aspect flag off, or the switch off: the whole area.
    RenderDevice::SetFitToAspect(false);
    EXPECT_EQ(Fit(1280, 1024), (std::vector<int32_t>{1280, 1024, 0, 0}));
    // Turned on again before the other switch goes off, so that each switch is shown to disable
    // the fitting by itself.
    RenderDevice::SetFitToAspect(true);
    RenderDevice::SetForceAspectRatio(false);
    EXPECT_EQ(Fit(1280, 1024), (std::vector<int32_t>{1280, 1024, 0, 0}));
    // With no ratio forced, the aspect is that of the back buffer, 1280 / 1024.
    EXPECT_FLOAT_EQ(RenderDevice::GetAspectRatio(), 1.25f);
    EXPECT_FLOAT_EQ(RenderDevice::GetBackBufferAspect(), 1.25f);
}

TEST_F(ScreenLayout, UnusableRatiosAndTinyAreasMakeNoLetterbox) {
    RenderDevice::SetForceAspectRatio(true);
    SetBackBuffer(1280, 1024);
    // Each of these would spoil the division by the ratio: 0 gives an endless height, infinity a
    // height of 0 and -1.5 a negative one. NaN fails every ordered comparison, so a test for ratio
    // <= 0 alone would let it through.
    for (float ratio : {0.0f, -1.5f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        RenderDevice::SetForcedAspectRatio(ratio);
        EXPECT_EQ(Fit(1280, 1024), (std::vector<int32_t>{1280, 1024, 0, 0})) << ratio;
        int32_t x = 0, y = 0, w = 0, h = 0;
        EXPECT_FALSE(RenderDevice::GetLetterboxTopBar(1280, 1024, x, y, w, h)) << ratio;
        // An unusable ratio counts as none, so the aspect falls back to the back buffer's.
        EXPECT_FLOAT_EQ(RenderDevice::GetAspectRatio(), 1.25f) << ratio;
    }
    // The loop leaves infinity as the forced ratio, which would switch the fitting off for the
    // checks below.
    RenderDevice::SetForcedAspectRatio(16.0f / 9.0f);
    // 1 x 1: 1 / (16 / 9) truncates to 0; the viewport keeps its one pixel.
    EXPECT_EQ(Fit(1, 1), (std::vector<int32_t>{1, 1, 0, 0}));
    // The one-pixel minimum must not enlarge an area that is empty to begin with.
    EXPECT_EQ(Fit(0, 0), (std::vector<int32_t>{0, 0, 0, 0}));
    // A custom ratio: 4:3 in 1920 x 1080 is 1440 wide at x 240.
    RenderDevice::SetForcedAspectRatio(4.0f / 3.0f);
    EXPECT_EQ(Fit(1920, 1080), (std::vector<int32_t>{1440, 1080, 240, 0}));
}

TEST_F(ScreenLayout, ClearingTheBarsClearsBothToOpaqueBlackAndRestoresTheViewport) {
    ASSERT_TRUE(CreateWindowed(1280, 1024));
    RenderDevice::SetForceAspectRatio(true);
    // A rectangle unlike the full screen and unlike either bar, so the last viewport in the log
    // can only be this one restored.
    RenderViewport inner;
    inner.mX = 10;
    inner.mY = 20;
    inner.mWidth = 30;
    inner.mHeight = 40;
    RenderDevice::SetViewport(inner);
    mRecorder.Clear();
    // A Direct3D clear without rectangles fills the current viewport, so each bar has to be set as
    // the viewport before its clear. The order of the five calls is therefore part of what is
    // checked.
    RenderDevice::ClearLetterboxBars();
    std::vector<std::string> calls;
    for (const std::string &line : mRecorder.Lines())
        if (line.rfind("SetViewport(", 0) == 0 || line.rfind("Clear(", 0) == 0)
            calls.push_back(line);
    // Opaque black packs to 0xFF000000; the device viewport is X, Y, Width, Height.
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "SetViewport({0,0,1280,152,0,1}) -> D3D_OK",
                         "Clear(0, null, 0x00000001, 0xFF000000, 1, 0) -> D3D_OK",
                         "SetViewport({0,872,1280,152,0,1}) -> D3D_OK",
                         "Clear(0, null, 0x00000001, 0xFF000000, 1, 0) -> D3D_OK",
                         "SetViewport({10,20,30,40,0,1}) -> D3D_OK",
                     }));

    // No switch, or no bars: nothing at all.
    RenderDevice::SetForceAspectRatio(false);
    // The log still holds the two clears from above, which would otherwise be counted here.
    mRecorder.Clear();
    RenderDevice::ClearLetterboxBars();
    EXPECT_EQ(CountCalls("Clear("), 0u);
}

// The preset table, written out from the blend modes' description: alpha test, its function and
// reference, blending, operation, source and destination factor; -1 where the mode leaves the
// field alone. Direct3D 9 values: D3DCMP_LESS 2, D3DCMP_GREATER 5; D3DBLENDOP_ADD 1,
// D3DBLENDOP_REVSUBTRACT 3; D3DBLEND_ZERO 1, ONE 2, INVSRCCOLOR 4, SRCALPHA 5, INVSRCALPHA 6,
// DESTCOLOR 9.
struct BlendRow {
    int mode;
    // The order must match the fields array in the preset test, which pairs the two by index.
    int test, func, ref, blend, op, src, dest;
};
// The two alpha tests split the range without overlap: greater than 127 passes 128 to 255, and
// less than 128 passes 0 to 127. Modes without the test leave its function and reference alone,
// and modes without blending leave the operation and factors alone.
constexpr BlendRow kBlendRows[] = {
    {RenderDevice::kBlendNormal, 0, -1, -1, 0, -1, -1, -1},
    {RenderDevice::kBlendAlpha, 0, -1, -1, 1, 1, 5, 6},
    {RenderDevice::kBlendAlphaAlphaTest, 1, 5, 127, 1, 1, 5, 6},
    {RenderDevice::kBlendAlphaTest, 1, 5, 127, 0, -1, -1, -1},
    {RenderDevice::kBlendInvAlphaTest, 1, 2, 128, 0, -1, -1, -1},
    {RenderDevice::kBlendAdd, 0, -1, -1, 1, 1, 2, 2},
    {RenderDevice::kBlendMultiply, 0, -1, -1, 1, 1, 9, 1},
    {RenderDevice::kBlendInvMultiply, 0, -1, -1, 1, 1, 1, 4},
    {RenderDevice::kBlendAlphaAdd, 0, -1, -1, 1, 1, 5, 2},
    {RenderDevice::kBlendAlphaSubtract, 0, -1, -1, 1, 3, 5, 2},
};

TEST_F(ScreenLayout, BlendPresetsSetTheirFieldsAndLeaveTheRest) {
    ASSERT_TRUE(CreateWindowed());
    // A start whose every blend field differs from what any preset writes.
    K7RenderStateBlock start = K7RenderStateBlock::GetDefault();
    start.SetField(K7RenderStateBlock::eAlphaTestEnable, 1);
    start.SetField(K7RenderStateBlock::eAlphaFunc, 7);
    start.SetField(K7RenderStateBlock::eAlphaRef, 33);
    start.SetField(K7RenderStateBlock::eAlphaBlendEnable, 1);
    start.SetField(K7RenderStateBlock::eBlendOp, 4);
    start.SetField(K7RenderStateBlock::eSrcBlend, 3);
    start.SetField(K7RenderStateBlock::eDestBlend, 8);
    // This field belongs to no preset, so it shows whether a preset writes more than its own
    // fields.
    start.SetField(K7RenderStateBlock::eZFunc, 3);
    for (const BlendRow &row : kBlendRows) {
        // Every row starts from the same block. Presets leave some fields alone, so values from
        // the row before would otherwise carry over.
        RenderDevice::ApplyRenderStateBlock(start);
        mRecorder.Clear();
        RenderDevice::SetBlendMode(row.mode);
        const K7RenderStateBlock &now = RenderDevice::GetCurrentRenderStateBlock();
        const int fields[7] = {K7RenderStateBlock::eAlphaTestEnable, K7RenderStateBlock::eAlphaFunc,
                               K7RenderStateBlock::eAlphaRef,        K7RenderStateBlock::eAlphaBlendEnable,
                               K7RenderStateBlock::eBlendOp,         K7RenderStateBlock::eSrcBlend,
                               K7RenderStateBlock::eDestBlend};
        const int wanted[7] = {row.test, row.func, row.ref, row.blend, row.op, row.src, row.dest};
        size_t changed = 0;
        for (int i = 0; i < 7; ++i) {
            // A wanted value of -1 means the field must still hold its starting value.
            const uint32_t expected = wanted[i] >= 0 ? static_cast<uint32_t>(wanted[i]) : start.GetField(fields[i]);
            EXPECT_EQ(now.GetField(fields[i]), expected) << "mode " << row.mode << " field " << fields[i];
            // Counts real changes, not fields written. Both enables start at 1, so kBlendAdd
            // changes the alpha test, operation and two factors but not the blend enable, which
            // makes 4 calls.
            changed += expected != start.GetField(fields[i]) ? 1 : 0;
        }
        EXPECT_EQ(now.GetField(K7RenderStateBlock::eZFunc), 3u) << "mode " << row.mode;
        // Only the fields that changed reach the device.
        EXPECT_EQ(CountCalls("SetRenderState("), changed) << "mode " << row.mode;
    }
    // Blending off writes only the two enables: Normal from the start sends exactly those.
    RenderDevice::ApplyRenderStateBlock(start);
    mRecorder.Clear();
    RenderDevice::SetBlendMode(RenderDevice::kBlendNormal);
    std::vector<std::string> sent = Calls("SetRenderState(");
    // Sorted because the order in which the two states reach the device does not matter.
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{"SetRenderState(D3DRS_ALPHABLENDENABLE, 0) -> D3D_OK",
                                              "SetRenderState(D3DRS_ALPHATESTENABLE, 0) -> D3D_OK"}));
    // Modes outside the table must leave the whole block as it was and send nothing.
    for (int mode : {12, -1, 10}) {
        RenderDevice::ApplyRenderStateBlock(start);
        mRecorder.Clear();
        RenderDevice::SetBlendMode(mode);
        EXPECT_TRUE(RenderDevice::GetCurrentRenderStateBlock() == start) << mode;
        EXPECT_EQ(CountCalls("SetRenderState("), 0u) << mode;
    }
    RenderDevice::SetZFunc(4);
    EXPECT_EQ(RenderDevice::GetCurrentRenderStateBlock().GetField(K7RenderStateBlock::eZFunc), 4u);
}

TEST_F(ScreenLayout, PrimitiveCounts) {
    // Vertices that do not complete a primitive are dropped: 7 make 7 / 2 = 3 lines or 7 / 3 = 2
    // triangles. Strips share vertices, giving 7 - 1 = 6 lines or 7 - 2 = 5 triangles, and an
    // unknown type gives 0.
    const struct {
        D3DPRIMITIVETYPE type;
        int32_t n, primitives;
    } cases[] = {{D3DPT_POINTLIST, 7, 7},      {D3DPT_LINELIST, 7, 3},     {D3DPT_LINESTRIP, 7, 6},
                 {D3DPT_TRIANGLELIST, 7, 2},   {D3DPT_TRIANGLESTRIP, 7, 5}, {D3DPT_TRIANGLEFAN, 4, 2},
                 {static_cast<D3DPRIMITIVETYPE>(99), 7, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(RenderDevice::GetPrimitiveCount(c.type, c.n), c.primitives) << c.type;
}

TEST_F(ScreenLayout, TheClosestDisplayModeTakesTheLastOfEqualOnesAndTruncatesWithoutModes) {
    D3D9CapsProfile profile;
    profile.displayModes = {{1280, 720, 60, D3DFMT_X8R8G8B8},
                            {1360, 768, 60, D3DFMT_X8R8G8B8},
                            {1366, 768, 60, D3DFMT_X8R8G8B8},
                            {1366, 768, 75, D3DFMT_X8R8G8B8}};
    UseRecorder(profile);
    ASSERT_TRUE(CreateWindowed());
    // Both variables are request and answer at once. Only the size comes back, so the 60 and 75 Hz
    // entries give the same result here.
    float w = 1366.0f, h = 768.0f;
    RenderDevice::FindClosestDisplayMode(w, h);
    EXPECT_EQ(w, 1366.0f);
    EXPECT_EQ(h, 768.0f);
    // Width decides before height: 1300 is 20 from 1280 and 60 from 1360.
    w = 1300.9f;
    // By height alone 768 would be nearer to 1000 than 720 is, so an answer of 720 shows that the
    // width decided.
    h = 1000.0f;
    RenderDevice::FindClosestDisplayMode(w, h);
    EXPECT_EQ(w, 1280.0f);
    EXPECT_EQ(h, 720.0f);
}

TEST_F(ScreenLayout, WithoutDisplayModesTheRequestComesBackTruncated) {
    D3D9CapsProfile none;
    // The list is emptied explicitly so that no mode is left to choose from.
    none.displayModes = {};
    UseRecorder(none);
    ASSERT_TRUE(CreateWindowed());
    float w = 1366.75f, h = 767.5f;
    RenderDevice::FindClosestDisplayMode(w, h);
    // The fractions are cut off, not rounded: 767.5 becomes 767.
    EXPECT_EQ(w, 1366.0f);
    EXPECT_EQ(h, 767.0f);
}

TEST_F(ScreenLayout, ReleasingTheStaticResourcesReleasesEachOnceAndMayRunAgain) {
    ASSERT_TRUE(CreateWindowed());
    // These requests make sure that there is something to release. The checks after the release
    // then show that the getters return null and do not build the resources again.
    ASSERT_NE(GetStaticWhiteTexture(), nullptr);
    ASSERT_NE(GetScreenQuadPositions(), nullptr);
    ASSERT_NE(GetToonTexture(3), nullptr);
    ASSERT_NE(RenderDevice::GetSpotFalloffTexture(0.5f), nullptr);
    EXPECT_EQ(GetBeckmannLookupTexture(), nullptr) << "the game data has no lookup texture";
    RenderDevice::ReleaseStaticResources();
    EXPECT_EQ(GetStaticWhiteTexture(), nullptr);
    EXPECT_EQ(GetStaticBlackTexture(), nullptr);
    EXPECT_EQ(GetStaticLookupTexture(), nullptr);
    EXPECT_EQ(GetStaticDiffuseEnvMap(), nullptr);
    EXPECT_EQ(GetStaticBumpLightmapEnvMap(), nullptr);
    EXPECT_EQ(GetConstantOneStream(), nullptr);
    EXPECT_EQ(GetSpotFalloffTextureCount(), 0);
    EXPECT_EQ(GetScreenQuadPositions(), nullptr);
    EXPECT_EQ(GetScreenQuadTexCoords(), nullptr);
    for (int bands = 2; bands <= 7; ++bands)
        EXPECT_EQ(GetToonTexture(bands), nullptr) << bands;
    // A second release (the shutdown after a failed creation) frees nothing twice.
    RenderDevice::ReleaseStaticResources();
    EXPECT_EQ(GetStaticWhiteTexture(), nullptr);
}

} // namespace
