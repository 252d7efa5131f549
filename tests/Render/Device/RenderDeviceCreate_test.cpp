// Device creation on the recorder: every fall-back of the adapter's capabilities with its console
// line and its device flags, the failing creation codes, full-screen sizes the adapter cannot
// show, the present parameters, multisampling, gamma, bump-map formats and filters, the
// preferences and render options read, the callbacks installed once, the effect quality chosen
// once per process, and a second creation that resets instead of creating.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "Core/Containers/Function.h"
#include "Platform/System/SystemInfo.h"
#include "Render/Device/K7RenderTarget.h"
#include "Render/Device/StaticResources.h"
#include "tests/Render/RenderTestSupport.h"

using render_test::DeviceTest;

namespace {

// The expected flag words are built from these Direct3D 9 creation bits. Each case names its
// processing bit and the check adds kFpuPreserve, so a mixed device must show 0x80 | 0x02 = 0x82
// and a software one 0x20 | 0x02 = 0x22.
constexpr DWORD kFpuPreserve = 0x02;
constexpr DWORD kSoftware = 0x20;
constexpr DWORD kMixed = 0x80;

// GoogleTest runs SetUp and TearDown once around each test, not around each row of a case table.
// Tests that create several devices therefore call TearDown and then SetUp by hand, in that order,
// because the framework has already done the first SetUp and will still do the last TearDown.
class RenderDeviceCreate : public DeviceTest {
protected:
    // The flags word of the CreateDevice call in the trace, or ~0 when there was none.
    DWORD CreateFlags() const {
        // Only the first CreateDevice line is read, so a test that creates more than one device
        // must clear the recorder before it asks for the flags.
        std::vector<std::string> lines = Calls("CreateDevice(");
        if (lines.empty())
            return ~0u;
        // "CreateDevice(0, 1, null, 0x00000082, 800x450) -> D3D_OK"
        size_t hex = lines.front().find("0x");
        // The flags must be the first "0x" on the line and must be printed with eight digits. From
        // "0x00000082" the substring is "00000082", which base 16 turns into 0x82.
        return static_cast<DWORD>(std::stoul(lines.front().substr(hex + 2, 8), nullptr, 16));
    }
};

// --- Capability profiles ---------------------------------------------------------------------

TEST_F(RenderDeviceCreate, EveryShaderProfileGetsItsLevelProcessingAndLines) {
    // The spelling and the double space are part of the text looked up. Tidying them here alone
    // would make the refused case fail.
    const char *kRefused = "WARNING: Can't use new renderign system -  PS version < 1.4 \n";
    const char *kSoftwareLine = "Display adapter does not support vertex shaders. Using software processing.\n";
    // The level follows the weaker of the two shader versions: vs 2.0 with ps 3.0 gives 2. An
    // adapter with no vertex shaders at all still reaches level 2 with ps 2.0, while vs 1.0 holds
    // the same pixel shader to level 1. The ~0u flags of the refused row are never compared, since
    // the loop moves on before that check.
    const struct {
        const char *name;
        DWORD vs, ps;
        bool forceSoftware;
        bool created;
        int level;
        bool noHardware, software;
        DWORD flags;
    } cases[] = {
        {"ps 1.3 refused", D3DVS_VERSION(3, 0), D3DPS_VERSION(1, 3), false, false, 0, false, false, ~0u},
        {"ps 1.4 accepted", D3DVS_VERSION(3, 0), D3DPS_VERSION(1, 4), false, true, 1, false, false, kMixed},
        {"vs 1.0 with ps 2.0", D3DVS_VERSION(1, 0), D3DPS_VERSION(2, 0), false, true, 1, false, true, kSoftware},
        {"no vertex shaders", 0, D3DPS_VERSION(2, 0), false, true, 2, true, true, kSoftware},
        {"vs 1.1 forced to software", D3DVS_VERSION(1, 1), D3DPS_VERSION(3, 0), true, true, 1, false, true, kMixed},
        {"vs 3.0 with ps 2.0", D3DVS_VERSION(3, 0), D3DPS_VERSION(2, 0), false, true, 2, false, false, kMixed},
        {"vs 2.0 with ps 3.0", D3DVS_VERSION(2, 0), D3DPS_VERSION(3, 0), false, true, 2, false, false, kMixed},
        {"3.0 throughout", D3DVS_VERSION(3, 0), D3DPS_VERSION(3, 0), false, true, 3, false, false, kMixed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RenderDevice::Shutdown();
        RenderDevice::ResetProcessDefaults();
        TearDown();
        SetUp();
        // CreateFlags and CountCalls read the whole trace, so anything left from an earlier step
        // would be counted as this case's.
        mRecorder.Clear();
        D3D9CapsProfile profile;
        profile.vertexShaderVersion = c.vs;
        profile.pixelShaderVersion = c.ps;
        UseRecorder(profile);
        PropertySet &prefs = StartPreferences();
        prefs.SetKeyValue<bool>(Symbol("Windowed"), true);
        prefs.SetKeyValue<bool>(Symbol("Force software vertex processing"), c.forceSoftware);
        EXPECT_EQ(RenderDevice::Create(nullptr), c.created);
        const RenderDeviceState &state = RenderDevice::GetState();
        EXPECT_EQ(state.mShaderLevel, c.level);
        // Compared with the negated result, so the line must appear for the refused profile and
        // must be absent for every accepted one.
        EXPECT_EQ(LoggedLine(kRefused, "Render"), !c.created);
        // After a refusal there is no device and no CreateDevice call to examine, so the remaining
        // checks do not apply.
        if (!c.created) {
            EXPECT_EQ(state.mpD3D, nullptr) << "the Direct3D object is released";
            EXPECT_EQ(CountCalls("CreateDevice("), 0u);
            continue;
        }
        EXPECT_EQ(state.mbNoHardwareVertexShaders, c.noHardware);
        // Forcing software on a vs 1.1 adapter sets this member yet still expects the mixed flag,
        // 0x82. Only adapters whose vertex shaders are too old or missing get the pure software
        // flag, 0x22.
        EXPECT_EQ(state.mbSoftwareVertexProcessing, c.software);
        EXPECT_EQ(LoggedLine(kSoftwareLine), c.software);
        EXPECT_EQ(CreateFlags(), c.flags | kFpuPreserve);
        // The call is expected once in both directions: a device that uses hardware processing
        // must say so with a 0 and may not leave the call out.
        EXPECT_EQ(CountCalls("SetSoftwareVertexProcessing(" + std::to_string(c.software ? 1 : 0) + ")"), 1u);
        // The full effect path exists from level 2 on.
        EXPECT_EQ(RenderDevice::HasSlotTable(), c.level >= 2);
    }
}

// Each forced case spoils one capability and keeps the others good, so every condition is shown to
// be enough by itself. The last case fixes the limit: 4 stages and 4 textures still pass, while 3
// of either does not.
TEST_F(RenderDeviceCreate, AWeakAdapterForcesLowQuality) {
    const char *kLine = "Forcing low quality render mode because of the video hardware caps\n";
    const struct {
        DWORD stages, textures, ops;
        bool forced;
    } cases[] = {
        {8, 8, D3DTEXOPCAPS_MODULATE2X | D3DTEXOPCAPS_MODULATEALPHA_ADDCOLOR, false},
        {3, 8, D3DTEXOPCAPS_MODULATE2X | D3DTEXOPCAPS_MODULATEALPHA_ADDCOLOR, true},
        {8, 3, D3DTEXOPCAPS_MODULATE2X | D3DTEXOPCAPS_MODULATEALPHA_ADDCOLOR, true},
        {8, 8, D3DTEXOPCAPS_MODULATEALPHA_ADDCOLOR, true},
        {8, 8, D3DTEXOPCAPS_MODULATE2X, true},
        {4, 4, D3DTEXOPCAPS_MODULATE2X | D3DTEXOPCAPS_MODULATEALPHA_ADDCOLOR, false},
    };
    for (const auto &c : cases) {
        // Three cases share 8 stages and 8 textures and differ only in their operation caps, so
        // their trace text is the same. The expected value in the failure message helps to tell
        // them apart.
        SCOPED_TRACE(std::to_string(c.stages) + " stages, " + std::to_string(c.textures) + " textures");
        TearDown();
        SetUp();
        D3D9CapsProfile profile;
        profile.maxTextureBlendStages = c.stages;
        profile.maxSimultaneousTextures = c.textures;
        profile.textureOpCaps = c.ops;
        UseRecorder(profile);
        ASSERT_TRUE(CreateWindowed());
        EXPECT_EQ(RenderDevice::GetState().mbLowQualityForced, c.forced);
        EXPECT_EQ(LoggedLine(kLine), c.forced);
    }
}

TEST_F(RenderDeviceCreate, AFailingCreationNamesItsCodeAndKeepsTheDirect3DObject) {
    // E_FAIL stands for the codes without a name of their own, which are reported as "Unknown
    // error".
    const struct {
        HRESULT code;
        const char *line;
    } cases[] = {
        {D3DERR_OUTOFVIDEOMEMORY, "Failed to create D3D device! (D3DERR_OUTOFVIDEOMEMORY)\n"},
        {D3DERR_DEVICELOST, "Failed to create D3D device! (D3DERR_DEVICELOST)\n"},
        {D3DERR_NOTAVAILABLE, "Failed to create D3D device! (D3DERR_NOTAVAILABLE)\n"},
        {D3DERR_INVALIDCALL, "Failed to create D3D device! (D3DERR_INVALIDCALL)\n"},
        {E_FAIL, "Failed to create D3D device! (Unknown error)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        TearDown();
        SetUp();
        D3D9CapsProfile profile;
        profile.createDeviceResult = c.code;
        UseRecorder(profile);
        EXPECT_FALSE(CreateWindowed());
        EXPECT_TRUE(LoggedLine(c.line));
        const RenderDeviceState &state = RenderDevice::GetState();
        // A device that fails to be created leaves the Direct3D object in place, unlike an adapter
        // refused for its pixel shader version or its display mode, where the object is released.
        // Code that runs after a failed Create must therefore test mpDevice or mbReady, not mpD3D.
        EXPECT_NE(state.mpD3D, nullptr);
        EXPECT_EQ(state.mpDevice, nullptr);
        EXPECT_FALSE(state.mbReady);
    }
}

TEST_F(RenderDeviceCreate, AFullScreenSizeTheAdapterLacksBecomesTheClosestOne) {
    D3D9CapsProfile profile;
    // No "Fullscreen Size" is stored, so the default 1024x768 is asked for. 800 is 224 away from
    // 1024 and 1280 is 256 away, so 800x600 is the closer mode.
    profile.displayModes = {{800, 600, 60, D3DFMT_X8R8G8B8}, {1280, 720, 60, D3DFMT_X8R8G8B8}};
    UseRecorder(profile);
    PropertySet &prefs = StartPreferences();
    prefs.SetKeyValue<bool>(Symbol("Windowed"), false);
    prefs.SetKeyValue<Vector2>(Symbol("Window Size"), Vector2(640.0f, 360.0f));
    ASSERT_TRUE(RenderDevice::Create(nullptr));
    EXPECT_TRUE(LoggedLine("Display does not support 1024x768 in fullscreen.\n"));
    EXPECT_TRUE(LoggedLine("Switching to 800x600.\n"));
    const RenderDeviceState &state = RenderDevice::GetState();
    EXPECT_EQ(state.mBackBufferWidth, 800);
    EXPECT_EQ(state.mBackBufferHeight, 600);
    Vector2 stored;
    // The replacement size must be written back to the preferences, not only kept in the state, so
    // that the stored setting matches what is shown.
    ASSERT_TRUE(prefs.GetKeyValue<Vector2>(Symbol("Fullscreen Size"), stored, 0));
    EXPECT_EQ(stored.x, 800.0f);
    EXPECT_EQ(stored.y, 600.0f);
    // The 640x360 set above is replaced too: the stored window size becomes 800x450, as wide as
    // the new full-screen size.
    ASSERT_TRUE(prefs.GetKeyValue<Vector2>(Symbol("Window Size"), stored, 0));
    EXPECT_EQ(stored.x, 800.0f);
    EXPECT_EQ(stored.y, 450.0f);
    // Full screen: the presentation waits for the display's refresh.
    EXPECT_EQ(RenderDevice::GetDevice()->PresentParameters().PresentationInterval, D3DPRESENT_INTERVAL_ONE);
    EXPECT_EQ(RenderDevice::GetDevice()->PresentParameters().Windowed, FALSE);
}

TEST_F(RenderDeviceCreate, AnAdapterWithoutDisplayModesCannotGoFullScreen) {
    D3D9CapsProfile profile;
    // With an empty list the search for a closer mode has nothing to offer and leaves the size as
    // it was. That is why both console lines name 1024x768, and why the failure only comes from
    // the device creation.
    profile.displayModes.clear();
    UseRecorder(profile);
    PropertySet &prefs = StartPreferences();
    prefs.SetKeyValue<bool>(Symbol("Windowed"), false);
    EXPECT_FALSE(RenderDevice::Create(nullptr));
    EXPECT_TRUE(LoggedLine("Display does not support 1024x768 in fullscreen.\n"));
    EXPECT_TRUE(LoggedLine("Switching to 1024x768.\n")) << "no closer size exists";
    EXPECT_TRUE(LoggedLine("Failed to create D3D device! (D3DERR_INVALIDCALL)\n"));
    // Windowed, the same adapter is fine.
    prefs.SetKeyValue<bool>(Symbol("Windowed"), true);
    // The second Create runs without a Shutdown in between, so a failed creation must leave a
    // state from which another attempt can succeed.
    EXPECT_TRUE(RenderDevice::Create(nullptr));
}

TEST_F(RenderDeviceCreate, AWindowedStartNeverListsTheDisplayModes) {
    ASSERT_TRUE(CreateWindowed(640, 480));
    // The adapter's mode list matters only for full screen. A windowed start has to work without
    // it, as the adapter with no modes shows.
    EXPECT_EQ(CountCalls("GetAdapterModeCount("), 0u);
    EXPECT_EQ(CountCalls("EnumAdapterModes("), 0u);
    const D3DPRESENT_PARAMETERS &p = RenderDevice::GetDevice()->PresentParameters();
    EXPECT_EQ(p.BackBufferWidth, 640u);
    EXPECT_EQ(p.BackBufferHeight, 480u);
    EXPECT_EQ(p.BackBufferFormat, D3DFMT_A8R8G8B8);
    EXPECT_EQ(p.BackBufferCount, 1u);
    // Direct3D 9 allows multisampling only with the discard swap effect, so another value here
    // would rule out the anti-aliased back buffers.
    EXPECT_EQ(p.SwapEffect, D3DSWAPEFFECT_DISCARD);
    EXPECT_EQ(p.Windowed, TRUE);
    EXPECT_EQ(p.EnableAutoDepthStencil, TRUE);
    EXPECT_EQ(p.AutoDepthStencilFormat, D3DFMT_D24S8);
    EXPECT_EQ(p.Flags, D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL);
    // A window is presented at once, whereas a full-screen device waits for the refresh and
    // expects D3DPRESENT_INTERVAL_ONE.
    EXPECT_EQ(p.PresentationInterval, D3DPRESENT_INTERVAL_IMMEDIATE);
    EXPECT_EQ(p.MultiSampleType, D3DMULTISAMPLE_NONE);
}

TEST_F(RenderDeviceCreate, TheBackBufferSizeIsReportedAtLevelTwo) {
    ASSERT_TRUE(CreateWindowed(800, 450));
    // Without this flag the test would pass when no such line is printed, because the level check
    // inside the loop would never run.
    bool found = false;
    for (const gameapp_test::LoggedLine &line : mConsole.Get())
        if (line.text.find("sBackbufferWidth=800,sBackbufferHeight=450,") == 0) {
            // The loop goes on after a match, so if the size is reported more than once, each
            // report has to be at level 2. Only the start of the text is compared; what follows
            // the second comma is left open.
            found = true;
            EXPECT_EQ(line.level, 2);
        }
    EXPECT_TRUE(found);
}

TEST_F(RenderDeviceCreate, DefaultsStandWhenPreferencesAndOptionsAreMissingOrUnusable) {
    // No preferences at all: full screen 1024 x 768, nothing from the options.
    ASSERT_TRUE(RenderDevice::Create(nullptr));
    const RenderDeviceState &state = RenderDevice::GetState();
    EXPECT_FALSE(state.mbWindowed);
    EXPECT_EQ(state.mBackBufferWidth, 1024);
    EXPECT_EQ(state.mBackBufferHeight, 768);
    EXPECT_FALSE(state.mbForcedAlphaEnablesZWrites);
    EXPECT_FALSE(state.mbGammaCorrect);
    // The first half has already filled the state, so it is shut down and its process-wide values
    // are reset. Otherwise the second half could pass on what the first one left behind.
    RenderDevice::Shutdown();
    RenderDevice::ResetProcessDefaults();

    // Keys of the wrong type, and sizes that no window can have.
    PropertySet &prefs = StartPreferences();
    // The device reads this key as a bool and the next one as a Vector2. A String under either
    // must count as missing and leave the default, here full screen at 1024x768.
    prefs.SetKeyValue<String>(Symbol("Windowed"), String("yes"));
    prefs.SetKeyValue<String>(Symbol("Fullscreen Size"), String("big"));
    // Zero width and negative height have the right type but cannot be a size. This case gets a
    // console line, and 800x450 stays.
    prefs.SetKeyValue<Vector2>(Symbol("Window Size"), Vector2(0.0f, -20.0f));
    ASSERT_TRUE(RenderDevice::Create(nullptr));
    EXPECT_FALSE(RenderDevice::GetState().mbWindowed);
    EXPECT_EQ(RenderDevice::GetState().mWindowSize.x, 800.0f);
    EXPECT_EQ(RenderDevice::GetState().mFullscreenSize.x, 1024.0f);
    EXPECT_TRUE(LoggedLine("The preference \"Window Size\" holds no usable size; keeping 800x450.\n", "Render"));
}

TEST_F(RenderDeviceCreate, TheRenderOptionsAndGammaNeedTheAdaptersSRGBFormats) {
    PropertySet options;
    options.SetKeyValue<bool>(Symbol("Forced Alpha Enables Z Writes"), true);
    options.SetKeyValue<bool>(Symbol("Gamma Correct"), true);
    // The options have to be written before the device is created, because creation is where they
    // are read.
    WriteRenderOptions(options);
    ASSERT_TRUE(CreateWindowed());
    EXPECT_TRUE(RenderDevice::GetState().mbForcedAlphaEnablesZWrites);
    EXPECT_TRUE(RenderDevice::GetState().mbGammaCorrect);
    EXPECT_EQ(CountCalls("SetRenderState(D3DRS_SRGBWRITEENABLE, 1)"), 1u);
    RenderDevice::Shutdown();
    RenderDevice::ResetProcessDefaults();

    // One sRGB read format missing (DXT3) and gamma stays off.
    D3D9CapsProfile profile;
    // Four of the formats remain and only DXT3 is gone, so gamma must depend on the whole set and
    // not on any one format.
    profile.srgbReadFormats = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_DXT1, D3DFMT_DXT5};
    UseRecorder(profile);
    ASSERT_TRUE(RenderDevice::Create(nullptr));
    EXPECT_FALSE(RenderDevice::GetState().mbGammaCorrect);
    // The other option still arrives, which shows that the options were read and that only the
    // missing format switched gamma off.
    EXPECT_TRUE(RenderDevice::GetState().mbForcedAlphaEnablesZWrites);
}

TEST_F(RenderDeviceCreate, MultisamplingFollowsTheQualityAndTheAdapter) {
    // levels[type] of the adapter; the wanted quality; the expected type, quality and levels.
    const struct {
        // The index into levels is the Direct3D multisample type: 1 is the non-maskable type and 2
        // to 16 are sample counts. The value is the number of quality levels, 0 when the type is
        // not supported. Qualities count from 0, so 16 wanted of 4 levels gives quality 3 and
        // result 4; in each row with multisampling on, the result is the quality plus one. With
        // types 2, 4 and 8 and 2 wanted, type 8 is taken at quality 2 - 1 = 1.
        const char *name;
        int32_t wanted;
        bool absent;
        std::array<DWORD, 17> levels;
        bool software;
        D3DMULTISAMPLE_TYPE type;
        DWORD quality;
        int32_t result;
    } cases[] = {
        {"absent", 0, true, {0, 4, 1, 1}, false, 0, 0, 0},
        {"0 is off", 0, false, {0, 4, 1, 1}, false, 0, 0, 0},
        {"-1 reads as 1", -1, false, {0, 4, 1, 1}, false, 1, 0, 1},
        {"-5 is off", -5, false, {0, 4, 1, 1}, false, 0, 0, 0},
        {"2 of 4 non-maskable levels", 2, false, {0, 4, 1, 1}, false, 1, 1, 2},
        {"16 of 4 levels", 16, false, {0, 4, 1, 1}, false, 1, 3, 4},
        // Without the non-maskable type the count of successes decides: with 2 wanted the
        // third supported type ends the search.
        {"types 2, 4, 8 and 2 wanted", 2, false, {0, 0, 1, 0, 3, 0, 0, 0, 2}, false, 8, 1, 2},
        {"types 2, 4 and 16 wanted", 16, false, {0, 0, 1, 0, 3}, false, 4, 2, 3},
        {"software processing", 4, false, {0, 4, 1, 1}, true, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        D3D9CapsProfile profile;
        profile.multisampleQualityLevels = c.levels;
        // An adapter without vertex shaders falls back to software processing, and that turns
        // multisampling off although 4 is wanted and the adapter offers levels.
        if (c.software)
            profile.vertexShaderVersion = 0;
        UseRecorder(profile);
        PropertySet &prefs = StartPreferences();
        prefs.SetKeyValue<bool>(Symbol("Windowed"), true);
        // The key is left out and not set to 0, so this row covers a preference that does not
        // exist.
        if (!c.absent)
            prefs.SetKeyValue<int32_t>(Symbol("Fullscreen anti-aliasing quality"), c.wanted);
        ASSERT_TRUE(RenderDevice::Create(nullptr));
        const D3DPRESENT_PARAMETERS &p = RenderDevice::GetDevice()->PresentParameters();
        EXPECT_EQ(p.MultiSampleType, c.type);
        EXPECT_EQ(p.MultiSampleQuality, c.quality);
        EXPECT_EQ(RenderDevice::GetState().mMultiSampleLevels, c.result);
    }
}

TEST_F(RenderDeviceCreate, TheBumpMapFormatIsTheFirstTheAdapterCanUse) {
    // These two operations are kept in every row because an adapter lacking either is forced to
    // low quality, which would mix a second fall-back into this test.
    const DWORD both = D3DTEXOPCAPS_MODULATE2X | D3DTEXOPCAPS_MODULATEALPHA_ADDCOLOR;
    const std::vector<D3DFORMAT> all = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_V8U8, D3DFMT_L6V5U5, D3DFMT_X8L8V8U8};
    // The order of preference is X8L8V8U8, L6V5U5, V8U8 and last X8R8G8B8. The first two need the
    // luminance cap and V8U8 needs the plain bump cap; with neither cap the result is X8R8G8B8
    // even though the adapter supports every bump format.
    const struct {
        const char *name;
        DWORD ops;
        std::vector<D3DFORMAT> formats;
        D3DFORMAT expected;
    } cases[] = {
        {"luminance, all formats", both | D3DTEXOPCAPS_BUMPENVMAP | D3DTEXOPCAPS_BUMPENVMAPLUMINANCE, all, D3DFMT_X8L8V8U8},
        {"luminance without X8L8V8U8", both | D3DTEXOPCAPS_BUMPENVMAPLUMINANCE,
         {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_V8U8, D3DFMT_L6V5U5}, D3DFMT_L6V5U5},
        {"bump without luminance", both | D3DTEXOPCAPS_BUMPENVMAP, all, D3DFMT_V8U8},
        {"luminance cap, only V8U8 and the bump cap", both | D3DTEXOPCAPS_BUMPENVMAP | D3DTEXOPCAPS_BUMPENVMAPLUMINANCE,
         {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_V8U8}, D3DFMT_V8U8},
        {"no bump caps", both, all, D3DFMT_X8R8G8B8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        D3D9CapsProfile profile;
        profile.textureOpCaps = c.ops;
        profile.textureFormats = c.formats;
        UseRecorder(profile);
        ASSERT_TRUE(CreateWindowed());
        EXPECT_EQ(RenderDevice::GetState().mBumpMapFormat, c.expected);
    }
}

TEST_F(RenderDeviceCreate, FiltersAreAnisotropicOnlyAtLevelThreeWithTheCaps) {
    ASSERT_TRUE(CreateWindowed());
    // The reference is taken once and read again after each new creation below, so it relies on
    // GetState returning the same object throughout.
    const RenderDeviceState &state = RenderDevice::GetState();
    EXPECT_EQ(state.mMinFilter, D3DTEXF_ANISOTROPIC);
    EXPECT_EQ(state.mMagFilter, D3DTEXF_ANISOTROPIC);
    EXPECT_EQ(state.mMipFilter, D3DTEXF_LINEAR);
    // The adapter allows 16; at most 4 are asked for, on every sampler.
    for (DWORD sampler = 0; sampler < 16; ++sampler)
        EXPECT_EQ(RenderDevice::GetDevice()->State().samplerStates[sampler][D3DSAMP_MAXANISOTROPY], 4u);
    // One call per sampler and no more: creation sets no sampler state besides the anisotropy.
    EXPECT_EQ(CountCalls("SetSamplerState("), 16u);

    TearDown();
    SetUp();
    D3D9CapsProfile profile;
    // The filter caps offer linear minification and magnification but no anisotropy, and only
    // point filtering between mip levels. Each filter falls back separately, so the mip filter
    // alone drops to point.
    profile.textureFilterCaps = D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MIPFPOINT;
    UseRecorder(profile);
    ASSERT_TRUE(CreateWindowed());
    EXPECT_EQ(state.mMinFilter, D3DTEXF_LINEAR);
    EXPECT_EQ(state.mMagFilter, D3DTEXF_LINEAR);
    EXPECT_EQ(state.mMipFilter, D3DTEXF_POINT);
    // Without anisotropic filtering there is no maximum to set, so the samplers are left alone.
    EXPECT_EQ(CountCalls("SetSamplerState("), 0u);

    TearDown();
    SetUp();
    D3D9CapsProfile two;
    // The filter caps keep their defaults here and only the pixel shader version is lowered. The
    // step from anisotropic to linear therefore comes from the shader level, which becomes 2.
    two.pixelShaderVersion = D3DPS_VERSION(2, 0);
    UseRecorder(two);
    ASSERT_TRUE(CreateWindowed());
    EXPECT_EQ(state.mMinFilter, D3DTEXF_LINEAR);
    EXPECT_EQ(state.mMipFilter, D3DTEXF_LINEAR);
}

TEST_F(RenderDeviceCreate, TheFirstAdapterWithCapabilitiesIsUsed) {
    D3D9CapsProfile profile;
    // Adapter 0 has no capabilities and both later ones do. The choice must stop at the first good
    // one, so the device is created on adapter 1 and not on 2.
    profile.adapterHasCaps = {false, true, true};
    UseRecorder(profile);
    ASSERT_TRUE(CreateWindowed());
    ASSERT_EQ(CountCalls("CreateDevice(1, "), 1u);
    // A display mode the adapter cannot answer ends the creation.
    TearDown();
    SetUp();
    D3D9CapsProfile noMode;
    noMode.displayModeAvailable = false;
    UseRecorder(noMode);
    EXPECT_FALSE(CreateWindowed());
    // This failure comes before any device creation, and the Direct3D object is released, as it is
    // for a refused pixel shader.
    EXPECT_EQ(RenderDevice::GetState().mpD3D, nullptr);
}

TEST_F(RenderDeviceCreate, TheQualityLevelIsChosenOncePerProcess) {
    // The first argument says that hardware vertex shaders are missing, and then the processor
    // count does not matter: 8 and 1 both give 3. Otherwise two or more processors give 5 and a
    // single one gives 4.
    EXPECT_EQ(RenderDevice::GetInitialQualityLevel(true, 8), 3);
    EXPECT_EQ(RenderDevice::GetInitialQualityLevel(true, 1), 3);
    EXPECT_EQ(RenderDevice::GetInitialQualityLevel(false, 2), 5);
    EXPECT_EQ(RenderDevice::GetInitialQualityLevel(false, 16), 5);
    EXPECT_EQ(RenderDevice::GetInitialQualityLevel(false, 1), 4);

    ASSERT_TRUE(CreateWindowed());
    // The count comes from the machine that runs the test, so the expected level is worked out
    // here and not written as a fixed number.
    const int processors = PlatformSystemInfo::GetProcessorCount();
    EXPECT_EQ(K7EffectManager::GetQualityLevel(), processors >= 2 ? 5 : 4);
    EXPECT_EQ(RenderGlobalParams::GetShadowRenderingQuality(), 2);
    // A later creation (a reset) leaves what the game set since.
    K7EffectManager::SetQualityLevel(7);
    RenderGlobalParams::SetShadowRenderingQuality(0);
    // No Shutdown comes first, so this Create is a reset. If it chose the defaults again, the 7
    // and the 0 set above would be overwritten.
    ASSERT_TRUE(RenderDevice::Create(nullptr));
    EXPECT_EQ(K7EffectManager::GetQualityLevel(), 7);
    EXPECT_EQ(RenderGlobalParams::GetShadowRenderingQuality(), 0);

    // Without hardware vertex shaders the process starts at 3.
    TearDown();
    // The fresh set-up has to let the once-only choice run again, or the 7 from above would still
    // stand in place of 3.
    SetUp();
    D3D9CapsProfile profile;
    profile.vertexShaderVersion = 0;
    UseRecorder(profile);
    ASSERT_TRUE(CreateWindowed());
    EXPECT_EQ(K7EffectManager::GetQualityLevel(), 3);
}

// The tools' device makes and reads resources and draws nothing: it builds no after effect and no
// slot table, leaves the effect quality to the first device that draws, and so asks for no effect
// (the test's game data holds none: a device that draws reports each one missing).
TEST_F(RenderDeviceCreate, ADeviceForResourcesOnlyAsksForNoEffect) {
    PropertySet &prefs = StartPreferences();
    ASSERT_TRUE(RenderDevice::CreateRecording());
    const RenderDeviceState &state = RenderDevice::GetState();
    EXPECT_TRUE(state.mbResourcesOnly);
    ASSERT_NE(state.mpDevice, nullptr);
    // Checked before the counts below, because a device under level 2 would have no slot table
    // anyway and the test would then prove nothing about the resources-only mode.
    EXPECT_GE(state.mShaderLevel, 2) << "a level at which a drawing device builds its after effects";
    EXPECT_EQ(RenderDevice::GetAfterEffectCount(), 0);
    EXPECT_FALSE(RenderDevice::HasSlotTable());
    // The level still has its starting constant, so the choice made once per process is left for a
    // later device that draws.
    EXPECT_EQ(K7EffectManager::GetQualityLevel(), K7EffectManager::kInitialQualityLevel);
    for (const gameapp_test::LoggedLine &line : mConsole.Get())
        EXPECT_EQ(line.text.find("Failed to load effect"), std::string::npos) << line.text;
    // It still makes what resources are made of: the static textures.
    EXPECT_NE(GetStaticWhiteTexture(), nullptr);
    RenderDevice::Shutdown();
    RenderDevice::ResetProcessDefaults();
    // The flag must not outlive the device, or the drawing device created next would skip its
    // effects too.
    EXPECT_FALSE(RenderDevice::GetState().mbResourcesOnly);

    // The same data under a device that draws: the chain and the quality probe ask for effects.
    UseRecorder();
    prefs.SetKeyValue<bool>(Symbol("Windowed"), true);
    ASSERT_TRUE(RenderDevice::Create(nullptr));
    // A missing effect is only reported. The creation above still returned true, and the slot
    // table is still built.
    EXPECT_TRUE(LoggedLine("Failed to load effect FX_Simple.k7fxb\n"));
    EXPECT_TRUE(RenderDevice::HasSlotTable());
}

TEST_F(RenderDeviceCreate, ASecondCreationResetsAndInstallsNoCallbackTwice) {
    ASSERT_TRUE(CreateWindowed());
    PropertySet &prefs = *GameEngine::GetPrefsSet();
    K7Texture *white = GetStaticWhiteTexture();
    ASSERT_NE(white, nullptr);
    // Cleared after the first creation, so the counts below belong to the second one alone.
    mRecorder.Clear();
    ASSERT_TRUE(RenderDevice::Create(nullptr));
    EXPECT_EQ(CountCalls("CreateDevice("), 0u);
    EXPECT_EQ(CountCalls("Reset("), 1u);
    EXPECT_TRUE(RenderDevice::GetState().mbReady);
    // Each callback is there once: removing one leaves none behind.
    const struct {
        const char *key;
        FunctionBase *callback;
    } callbacks[] = {
        {"Windowed", new Function1<bool>(&RenderDevice::OnWindowedChanged)},
        {"Fullscreen anti-aliasing quality", new Function1<int>(&RenderDevice::OnAntiAliasingChanged)},
        {"Lightmaps only", new Function1<bool>(&RenderDevice::OnLightmapsOnlyChanged)},
        {"Base Texture only", new Function1<bool>(&RenderDevice::OnBaseTextureOnlyChanged)},
        {"Low Quality Render", new Function1<bool>(&RenderDevice::OnLowQualityRenderChanged)},
    };
    for (const auto &c : callbacks) {
        // The first removal succeeds only if the callback was installed, and the second fails only
        // if it was installed once. Both checks are needed to prove exactly one.
        EXPECT_TRUE(prefs.RemoveKeyCallback(Symbol(c.key), *c.callback)) << c.key;
        EXPECT_FALSE(prefs.RemoveKeyCallback(Symbol(c.key), *c.callback)) << c.key << " was installed twice";
        // These objects are only patterns for the search. The test made them and frees them after
        // both removals have used them.
        delete c.callback;
    }
    // The static textures were made anew.
    EXPECT_NE(GetStaticWhiteTexture(), nullptr);
}

TEST_F(RenderDeviceCreate, TheBackgroundColourAndTheOtherPreferencesReachTheDevice) {
    PropertySet &prefs = StartPreferences();
    prefs.SetKeyValue<bool>(Symbol("Windowed"), true);
    prefs.SetKeyValue<Color>(Symbol("Background Color"), Color(0.1f, 0.2f, 0.3f, 0.9f));
    prefs.SetKeyValue<bool>(Symbol("Lightmaps only"), true);
    ASSERT_TRUE(RenderDevice::Create(nullptr));
    // Taken as a non-const reference because the test clears mbResetRequested itself further down.
    RenderDeviceState &state = RenderDevice::GetState();
    EXPECT_EQ(state.mClearColor, Color(0.1f, 0.2f, 0.3f, 0.0f)) << "alpha is never copied";
    EXPECT_TRUE(state.mbLightmapsOnly);
    // Later changes arrive through the callbacks.
    prefs.SetKeyValue<Color>(Symbol("Background Color"), Color(1.0f, 0.5f, 0.25f, 1.0f));
    prefs.SetKeyValue<bool>(Symbol("Low Quality Render"), true);
    prefs.SetKeyValue<bool>(Symbol("Base Texture only"), true);
    // The changes above reach the callbacks when the modified sets are processed, so the checks
    // have to come after this call.
    PropertySet::ProcessModifiedSets();
    EXPECT_EQ(state.mClearColor, Color(1.0f, 0.5f, 0.25f, 0.0f));
    EXPECT_TRUE(state.mbLowQualityRender);
    EXPECT_TRUE(state.mbBaseTextureOnly);
    // Colour, low quality and base texture take effect without a device reset, unlike the
    // full-screen size and the anti-aliasing quality below.
    EXPECT_FALSE(state.mbResetRequested);
    // A new full-screen size is kept and reset to; the same size again asks for nothing.
    prefs.SetKeyValue<Vector2>(Symbol("Fullscreen Size"), Vector2(1280.0f, 720.0f));
    PropertySet::ProcessModifiedSets();
    EXPECT_EQ(state.mFullscreenSize.x, 1280.0f);
    EXPECT_TRUE(state.mbResetRequested);
    // Cleared by hand so that the next check sees only what SetFullscreenSize does. The request
    // left by the first size change would otherwise hide the result, here and in the last check of
    // the test.
    state.mbResetRequested = false;
    RenderDevice::SetFullscreenSize(Vector2(1280.0f, 720.0f));
    EXPECT_FALSE(state.mbResetRequested);
    // The anti-aliasing quality is kept raised to -1, written, and reset to.
    prefs.SetKeyValue<int32_t>(Symbol("Fullscreen anti-aliasing quality"), -7);
    PropertySet::ProcessModifiedSets();
    int32_t stored = 0;
    ASSERT_TRUE(prefs.GetKeyValue<int32_t>(Symbol("Fullscreen anti-aliasing quality"), stored, 0));
    // The value read back from the preferences is -1 and no longer -7, so the callback corrects
    // the stored setting as well.
    EXPECT_EQ(stored, -1);
    EXPECT_TRUE(state.mbResetRequested);
}

TEST_F(RenderDeviceCreate, CyclingTheLightingModeWalksThreeStates) {
    // This has to run before StartPreferences, since afterwards the preferences exist.
    EXPECT_FALSE(RenderDevice::CycleLightingMode()) << "no preferences, nothing done";
    PropertySet &prefs = StartPreferences();
    // The fourth step repeats the first, which shows that the cycle wraps from normal lighting
    // back to lightmaps. The two flags are never both set.
    const struct {
        const char *line;
        bool lightmaps, baseTextures;
    } steps[] = {{"Lightmaps only\n", true, false},
                 {"Base textures only\n", false, true},
                 {"Normal lighting\n", false, false},
                 {"Lightmaps only\n", true, false}};
    for (const auto &step : steps) {
        // "Lightmaps only" is expected in the first and in the last step. Without the clearing,
        // the old line could satisfy the last check.
        mConsole.Clear();
        ASSERT_TRUE(RenderDevice::CycleLightingMode());
        EXPECT_TRUE(LoggedLine(step.line)) << step.line;
        // Each variable starts as the opposite of what is expected, so a key that is missing or
        // cannot be read fails the comparison.
        bool lightmaps = !step.lightmaps, baseTextures = !step.baseTextures;
        prefs.GetKeyValue<bool>(Symbol("Lightmaps only"), lightmaps, 1);
        prefs.GetKeyValue<bool>(Symbol("Base Texture only"), baseTextures, 1);
        EXPECT_EQ(lightmaps, step.lightmaps);
        EXPECT_EQ(baseTextures, step.baseTextures);
    }
}

TEST_F(RenderDeviceCreate, DisplayModeQueries) {
    D3D9CapsProfile profile;
    // The list holds 1024x768 at two refresh rates, to show that a size is listed once, and
    // 640x480 in another format, to show that it is skipped.
    profile.displayModes = {{800, 600, 60, D3DFMT_X8R8G8B8}, {1024, 768, 60, D3DFMT_X8R8G8B8},
                            {1024, 768, 75, D3DFMT_X8R8G8B8}, {640, 480, 60, D3DFMT_A8R8G8B8},
                            {1280, 720, 60, D3DFMT_X8R8G8B8}};
    UseRecorder(profile);
    ASSERT_TRUE(CreateWindowed());
    EXPECT_TRUE(RenderDevice::IsDisplayModeSupported(1024, 768));
    EXPECT_FALSE(RenderDevice::IsDisplayModeSupported(640, 480)) << "only X8R8G8B8 modes count";
    EXPECT_FALSE(RenderDevice::IsDisplayModeSupported(1024, 769));
    DCArray<Vector2> sizes;
    sizes.Add(Vector2(800.0f, 600.0f));
    RenderDevice::GetDisplayResolutions(sizes);
    // The 800x600 added beforehand stays first, then 1024x768 and 1280x720 follow in the adapter's
    // order, which makes three.
    ASSERT_EQ(sizes.GetSize(), 3) << "sizes already listed are not added again";
    EXPECT_EQ(sizes[1].x, 1024.0f);
    EXPECT_EQ(sizes[2].x, 1280.0f);
    // The closest: smallest width difference, then height, the later on a full tie.
    const struct {
        // The first pair is the wanted size and the second the expected mode. 912 is 112 from both
        // 800 and 1024, so height decides: 500 is 100 from 600 but 268 from 768, giving 800x600.
        // At 912x684 both heights are 84 away as well, and the later mode, 1024x768, wins.
        // 5000x5000 shows that no limit applies to the distance.
        float w, h, ew, eh;
    } cases[] = {{1000, 700, 1024, 768}, {912, 500, 800, 600}, {1152, 720, 1280, 720}, {912, 684, 1024, 768}, {5000, 5000, 1280, 720}};
    for (const auto &c : cases) {
        // The search writes its answer over its arguments, so it gets copies; the wanted size
        // stays intact for the failure messages.
        float w = c.w, h = c.h;
        RenderDevice::FindClosestDisplayMode(w, h);
        EXPECT_EQ(w, c.ew) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.eh) << c.w << "x" << c.h;
    }
}

} // namespace
