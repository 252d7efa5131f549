// The screen-space after-effect block and the debug block: the levels clamps, the quality
// variance, the render targets taken from the slots (and withheld from the outline fields when
// outlines are off or the quality is 3), what applying writes with and without the effect using
// a parameter, and the hashes against a plain FNV-1 fold written here in the documented order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "Render/Device/K7EffectDebugInterface.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/K7RenderTarget.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Device/RenderGlobalParams.h"
#include "Render/Scene/K7EffectAEScreenSpaceInterface.h"
#include "tests/Render/Device/RecordingEffect.h"

namespace {

using effect_test::AllParameters;
using effect_test::RecordingEffect;

// A plain FNV-1 over 32-bit words, as the block documentation defines it.
struct Fnv {
    // The 32-bit FNV offset basis. An empty fold therefore yields this value and not 0, which is
    // what a block holds before its hash is computed.
    uint32_t h = 0x811C9DC5u;
    // Multiplication binds tighter than ^, so this is (h * prime) ^ w: multiply first, as FNV-1
    // does, where FNV-1a would xor first. Unsigned overflow wraps modulo 2^32 and is part of the
    // fold. A whole word goes in per step, so the result differs from a byte-wise FNV over the
    // same data.
    void Word(uint32_t w) { h = h * 16777619u ^ w; }
    // Folds the bit pattern, not the numeric value: 0.0f and -0.0f compare equal but fold
    // differently. memcpy reads the bits without breaking the aliasing rules.
    void Float(float f) {
        uint32_t w;
        std::memcpy(&w, &f, 4);
        Word(w);
    }
    // The address is widened to 64 bits first, so the shift by 32 below is defined even where
    // pointers have 32 bits. The low word goes in before the high one. A null pointer still folds
    // two zero words, and each of them multiplies the hash, so an absent texture is not the same
    // as a skipped field.
    void Pointer(const void *p) {
        const uint64_t a = reinterpret_cast<uintptr_t>(p);
        Word(static_cast<uint32_t>(a));
        Word(static_cast<uint32_t>(a >> 32));
    }
};

// The blocks read their inputs from process-wide state: screen effects, after-effect settings,
// effect quality, dim amount and render target slots. The fixture puts these back to their
// defaults before and after each test, so the tests do not depend on their order. Other state that
// a test changes, such as the gamma flag, it must restore itself.
class ScreenBlockTest : public ::testing::Test {
protected:
    void SetUp() override {
        RenderGlobalParams::ResetScreenEffects();
        RenderGlobalParams::ResetAfterEffectSettings();
        K7EffectManager::ResetProcessDefaults();
        RenderDevice::SetSelectDimAmount(0.0f);
        // Each slot gets a target of its own, so all slot textures have different addresses and a
        // field filled from the wrong slot fails its comparison.
        for (int id = 0; id < RenderDevice::kSlotCount; ++id)
            RenderDevice::GetSlot(id).mpTarget = &mTargets[id];
    }
    void TearDown() override {
        // The slots outlive the fixture but point into its mTargets, so they must be emptied
        // before that array is destroyed or they would dangle.
        for (int id = 0; id < RenderDevice::kSlotCount; ++id)
            RenderDevice::GetSlot(id) = RenderTargetSlot();
        RenderGlobalParams::ResetScreenEffects();
        RenderGlobalParams::ResetAfterEffectSettings();
        K7EffectManager::ResetProcessDefaults();
        RenderDevice::SetSelectDimAmount(0.0f);
    }
    // The expected texture for a slot. The tests compare addresses only, so the textures need no
    // contents.
    K7Texture *SlotTexture(int id) { return &mTargets[id].mTexture; }

    K7RenderTarget mTargets[RenderDevice::kSlotCount];
};

// Outlines on, with values of their own.
void TurnOutlinesOn() {
    // The five values differ from one another, so swapped fields show up, and each is exact in
    // binary, so the tests can compare them with plain equality.
    RenderGlobalParams::AfterEffectSettings &settings = RenderGlobalParams::GetAfterEffectSettings();
    settings.mbCartoonOutline = true;
    settings.mCartoonFarZ = 40.0f;
    settings.mCartoonNearZ = 2.0f;
    settings.mOutlineDistFader = 0.5f;
    settings.mOutlineDistFaderColors = 0.25f;
    settings.mOutlineAlpha = 0.75f;
}

// Copies the global settings as they stand at the moment of the call, so a test must change its
// inputs first and call this afterwards. A block returned earlier does not follow later changes.
// The hash is computed after the fill because it covers the filled fields.
K7EffectAEScreenSpaceInterface Filled() {
    K7EffectAEScreenSpaceInterface block;
    block.SetFromSettings();
    block.ComputeStateHash();
    return block;
}

TEST_F(ScreenBlockTest, ANewBlockHasNoHashNoVarianceAndAnOpaqueBlackColourPlane) {
    K7EffectAEScreenSpaceInterface block;
    EXPECT_EQ(block.mStateHash, 0u);
    EXPECT_EQ(block.mVarianceFlags, 0u);
    EXPECT_EQ(block.mColorPlaneColor, Color(0, 0, 0, 1));
    K7EffectDebugInterface debug;
    EXPECT_EQ(debug.mStateHash, 0u);
}

// Expected ranges: black 0 to 1, intensity 0.1 to 10, saturation 0 to 1. White is limited to 1 but
// is then kept at least 0.1 above the clamped black, and that second rule wins: black 0.95 with
// white 0.9 gives 1.05, and black 2 with white 2 gives 1 and 1.1.
TEST_F(ScreenBlockTest, LevelsAreClampedAndWhiteKeptAboveBlack) {
    struct Case {
        float black, white, intensity, saturation;
        float wantBlack, wantWhite, wantIntensity, wantSaturation;
    };
    // NaN makes every ordered comparison false, so a clamp can let it through depending on how its
    // comparisons are written. The last row demands the lower limit for each field, with white
    // again 0.1 above black.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {0.95f, 0.9f, 1.0f, 1.0f, 0.95f, 0.95f + 0.1f, 1.0f, 1.0f},
        {0.2f, 0.8f, 0.0f, 0.5f, 0.2f, 0.8f, 0.1f, 0.5f},
        {0.2f, 0.8f, 20.0f, 2.0f, 0.2f, 0.8f, 10.0f, 1.0f},
        {-1.0f, 5.0f, -3.0f, -1.0f, 0.0f, 1.0f, 0.1f, 0.0f},
        {2.0f, 2.0f, inf, inf, 1.0f, 1.1f, 10.0f, 1.0f},
        {nan, nan, nan, nan, 0.0f, 0.1f, 0.1f, 0.0f},
    };
    for (const Case &c : cases) {
        RenderGlobalParams::ScreenEffects &screen = RenderGlobalParams::GetScreenEffects();
        screen.mLevelsBlack = c.black;
        screen.mLevelsWhite = c.white;
        screen.mLevelsIntensity = c.intensity;
        // All four saturations get the same input, so the loop below can check each of them
        // against a single expected value.
        screen.mLevelsSaturationR = screen.mLevelsSaturationG = c.saturation;
        screen.mLevelsSaturationB = screen.mLevelsSaturationRGB = c.saturation;
        K7EffectAEScreenSpaceInterface block = Filled();
        // These comparisons allow a few units of rounding, which sums such as 0.95f + 0.1f need.
        EXPECT_FLOAT_EQ(block.mLevelsBlack, c.wantBlack) << c.black;
        EXPECT_FLOAT_EQ(block.mLevelsWhite, c.wantWhite) << c.white;
        EXPECT_FLOAT_EQ(block.mLevelsIntensity, c.wantIntensity) << c.intensity;
        for (float s : block.mLevelsSaturation)
            EXPECT_FLOAT_EQ(s, c.wantSaturation) << c.saturation;
    }
}

// The variance is a single bit, 0x1000 shifted left by the detail level: level 8 gives detail 1
// and 0x2000, level 4 gives detail 2 and 0x4000. Detail 3 sets no bit at all instead of continuing
// to 0x8000.
TEST_F(ScreenBlockTest, TheEffectQualityPicksTheVariance) {
    // Quality levels 9, 8 and 4 give detail levels 0, 1 and 2; any level below 4 gives 3.
    const struct {
        int level;
        uint32_t variance;
    } cases[] = {{9, 0x1000u}, {8, 0x2000u}, {4, 0x4000u}, {3, 0u}};
    for (const auto &c : cases) {
        K7EffectManager::SetQualityLevel(c.level);
        EXPECT_EQ(Filled().mVarianceFlags, c.variance) << c.level;
    }
}

TEST_F(ScreenBlockTest, TexturesComeFromTheSlotInputs) {
    // The temporary target is the one texture here whose slot comes from the settings; the other
    // slots are fixed.
    RenderGlobalParams::GetAfterEffectSettings().mTempTargetSlot = 10;
    K7EffectAEScreenSpaceInterface block = Filled();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(block.mpGaussMaps[i], SlotTexture(1 + i));
    EXPECT_EQ(block.mpRenderTargetMap, SlotTexture(0));
    EXPECT_EQ(block.mpGlowMap, SlotTexture(6));
    EXPECT_EQ(block.mp2DShadowTexture, SlotTexture(7));
    EXPECT_EQ(block.mp2DShadowMask, SlotTexture(8));
    EXPECT_EQ(block.mpTempTarget, SlotTexture(10));
    // The outline switch is off at start: no outline targets.
    EXPECT_EQ(block.mpDepthTarget, nullptr);
    EXPECT_EQ(block.mpNormalTarget, nullptr);
    EXPECT_EQ(block.mpOutlineTarget, nullptr);

    // A slot that has no picture leaves its field null.
    RenderDevice::GetSlot(6).mpTarget = nullptr;
    // A new fill is needed because the slots are read while filling; the block above still holds
    // the pointer it took earlier.
    EXPECT_EQ(Filled().mpGlowMap, nullptr);
}

TEST_F(ScreenBlockTest, OutlinesOnTakeTheirTargetsAndValuesExceptAtQualityThree) {
    TurnOutlinesOn();
    K7EffectAEScreenSpaceInterface block = Filled();
    // The slot order is normal 19, outline 20, depth 21, which is not the order of the block's
    // fields.
    EXPECT_EQ(block.mpNormalTarget, SlotTexture(19));
    EXPECT_EQ(block.mpDepthTarget, SlotTexture(21));
    EXPECT_EQ(block.mpOutlineTarget, SlotTexture(20));
    EXPECT_EQ(block.mCartoonFarZ, 40.0f);
    EXPECT_EQ(block.mCartoonNearZ, 2.0f);
    EXPECT_EQ(block.mOutlineDistFader, 0.5f);
    EXPECT_EQ(block.mOutlineDistFaderColors, 0.25f);
    EXPECT_EQ(block.mOutlineAlpha, 0.75f);

    // The outline switch stays on here, so the nulls and the zero below come from the quality
    // alone.
    K7EffectManager::SetQualityLevel(3);
    block = Filled();
    EXPECT_EQ(block.mpNormalTarget, nullptr);
    EXPECT_EQ(block.mpDepthTarget, nullptr);
    EXPECT_EQ(block.mpOutlineTarget, nullptr);
    EXPECT_EQ(block.mCartoonFarZ, 0.0f);
    RecordingEffect effect;
    // The mask claims that the effect uses every parameter, so 98 to 100 can only be missing
    // because their textures are null.
    block.ApplyParameters(&effect, AllParameters(), nullptr);
    EXPECT_EQ(effect.Find(98), nullptr);
    EXPECT_EQ(effect.Find(99), nullptr);
    EXPECT_EQ(effect.Find(100), nullptr);
}

// A block kept across frames (as a mesh keeps its own) and filled again at each frame holds, after
// every change of its inputs, exactly what a block made afresh holds: nothing of an earlier fill
// stays behind.
TEST_F(ScreenBlockTest, AKeptBlockFilledAgainAfterEachChangeEqualsAFreshOne) {
    // The fresh block is built from the same global state at the same moment, so any difference is
    // something the kept block failed to overwrite. The fields are compared as well as the hash,
    // so that a failure points to the field.
    auto expectSame = [](const K7EffectAEScreenSpaceInterface &kept, const char *what) {
        const K7EffectAEScreenSpaceInterface fresh = Filled();
        EXPECT_EQ(kept.mStateHash, fresh.mStateHash) << what;
        EXPECT_EQ(kept.mQuality, fresh.mQuality) << what;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(kept.mpGaussMaps[i], fresh.mpGaussMaps[i]) << what;
        // This list and the next must name the same fields in the same order, since they are
        // compared by index. A field added to one has to be added to the other, and the loop bound
        // raised with it.
        const K7Texture *const keptTextures[] = {kept.mpRenderTargetMap, kept.mpGlowMap,      kept.mp2DShadowTexture,
                                                 kept.mp2DShadowMask,    kept.mpDepthTarget,  kept.mpNormalTarget,
                                                 kept.mpOutlineTarget,   kept.mpTempTarget};
        const K7Texture *const freshTextures[] = {fresh.mpRenderTargetMap, fresh.mpGlowMap,     fresh.mp2DShadowTexture,
                                                  fresh.mp2DShadowMask,    fresh.mpDepthTarget, fresh.mpNormalTarget,
                                                  fresh.mpOutlineTarget,   fresh.mpTempTarget};
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(keptTextures[i], freshTextures[i]) << what << ", texture " << i;
        const float keptValues[] = {kept.mDimSelectionIntensity, kept.mDeltaU, kept.mDeltaV, kept.mBackgroundStrength,
                                    kept.mContourStrength, kept.mColorPlaneColor.r, kept.mColorPlaneColor.a,
                                    kept.mColorPlaneOpacity, kept.mLevelsBlack, kept.mLevelsWhite,
                                    kept.mLevelsIntensity, kept.mLevelsSaturation[3], kept.mCartoonFarZ,
                                    kept.mCartoonNearZ, kept.mOutlineDistFader, kept.mOutlineDistFaderColors,
                                    kept.mOutlineAlpha};
        // Same order as keptValues, 17 entries each; the bound of the loop below must match that
        // count.
        const float freshValues[] = {fresh.mDimSelectionIntensity, fresh.mDeltaU, fresh.mDeltaV,
                                     fresh.mBackgroundStrength, fresh.mContourStrength, fresh.mColorPlaneColor.r,
                                     fresh.mColorPlaneColor.a, fresh.mColorPlaneOpacity, fresh.mLevelsBlack,
                                     fresh.mLevelsWhite, fresh.mLevelsIntensity, fresh.mLevelsSaturation[3],
                                     fresh.mCartoonFarZ, fresh.mCartoonNearZ, fresh.mOutlineDistFader,
                                     fresh.mOutlineDistFaderColors, fresh.mOutlineAlpha};
        for (int i = 0; i < 17; ++i)
            EXPECT_EQ(keptValues[i], freshValues[i]) << what << ", value " << i;
    };
    // The steps capture these references, so their changes reach the global settings that the next
    // fill reads.
    RenderGlobalParams::AfterEffectSettings &settings = RenderGlobalParams::GetAfterEffectSettings();
    RenderGlobalParams::ScreenEffects &screen = RenderGlobalParams::GetScreenEffects();
    // Each step changes inputs; the next fill of the kept block must follow.
    const std::vector<std::pair<const char *, std::function<void()>>> steps = {
        {"outline on", [] { TurnOutlinesOn(); }},
        {"a temporary target", [&] { settings.mTempTargetSlot = 10; }},
        {"quality 3", [&] { K7EffectManager::SetQualityLevel(3); }},
        {"quality back", [&] { K7EffectManager::SetQualityLevel(0); }},
        {"outline off", [&] { settings.mbCartoonOutline = false; }},
        {"no temporary target", [&] { settings.mTempTargetSlot = -1; }},
        {"the glow slot empty", [&] { RenderDevice::GetSlot(6).mpTarget = nullptr; }},
        {"screen effects", [&] {
             screen.mColorFilter = Color(0.5f, 0.25f, 0.125f, 1.0f);
             screen.mColorFilterOpacity = 0.5f;
             screen.mLevelsBlack = 0.2f;
             screen.mLevelsWhite = 0.9f;
             screen.m2DShadowBIntensity = 0.3f;
         }},
        {"dim amount", [&] { RenderDevice::SetSelectDimAmount(0.4f); }},
    };
    // Building the list of steps ran none of them, so this first fill sees the defaults.
    K7EffectAEScreenSpaceInterface kept;
    kept.SetFromSettings();
    kept.ComputeStateHash();
    expectSame(kept, "first fill");
    for (const auto &[what, change] : steps) {
        // Changes add up: the glow slot emptied in one step is still empty in the later ones. The
        // fill and the hash must both follow the change, or the kept block would be compared while
        // stale.
        change();
        kept.SetFromSettings();
        kept.ComputeStateHash();
        expectSame(kept, what);
    }
}

TEST_F(ScreenBlockTest, ApplyingWritesTheAlwaysSetFloatsAndTheRestOnlyWhenUsed) {
    RenderDevice::SetSelectDimAmount(0.4f);
    RenderGlobalParams::ScreenEffects &screen = RenderGlobalParams::GetScreenEffects();
    screen.m2DShadowBIntensity = 0.3f;
    screen.m2DShadowCIntensity = 0.6f;
    screen.mColorFilter = Color(0.5f, 0.25f, 1.0f, 1.0f);
    screen.mColorFilterOpacity = 0.8f;
    screen.mLevelsBlack = 0.1f;
    screen.mLevelsWhite = 0.7f;
    screen.mLevelsIntensity = 2.0f;
    screen.mLevelsSaturationR = 0.5f;
    screen.mLevelsSaturationG = 0.25f;
    screen.mLevelsSaturationB = 0.75f;
    screen.mLevelsSaturationRGB = 1.5f; // clamped to 1
    K7EffectAEScreenSpaceInterface block = Filled();

    RecordingEffect none;
    block.ApplyParameters(&none, K7EffectParameterMask(), nullptr);
    // With an empty mask only the unconditional floats may be written. The exact count also rules
    // out any texture being set.
    ASSERT_EQ(none.mCalls.size(), 5u);
    // The texel deltas are the device's, as the last screen pass left them.
    const Vector2 texel = RenderDevice::GetScreenTexelSize();
    const float always[5] = {0.4f, texel.x, texel.y, 0.3f, 0.6f};
    for (int i = 0; i < 5; ++i) {
        // Parameters 132 to 136 in call order: dim amount, texel width, texel height, then the two
        // shadow intensities. The calls are checked by index, so their order matters as well as
        // their values.
        EXPECT_EQ(none.mCalls[i].parameter, 132 + i);
        EXPECT_EQ(none.mCalls[i].values, std::vector<float>{always[i]});
    }

    RecordingEffect all;
    block.ApplyParameters(&all, AllParameters(), nullptr);
    // Find gives null for a parameter that was never set, so this check stops the test before the
    // pointer is used.
    ASSERT_NE(all.Find(123), nullptr);
    EXPECT_EQ(all.Find(123)->values, (std::vector<float>{0.5f, 0.25f, 1.0f, 1.0f}));
    EXPECT_EQ(all.Find(124)->values, std::vector<float>{0.8f});
    // White is parameter 125 and black is 126, the reverse of the order in which the settings are
    // assigned above.
    EXPECT_EQ(all.Find(125)->values, std::vector<float>{0.7f});
    EXPECT_EQ(all.Find(126)->values, std::vector<float>{0.1f});
    EXPECT_EQ(all.Find(127)->values, std::vector<float>{2.0f});
    // The four saturations, which a levels effect reads beside black, white and intensity.
    const float saturations[4] = {0.5f, 0.25f, 0.75f, 1.0f};
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(all.Find(128 + i), nullptr) << 128 + i;
        EXPECT_EQ(all.Find(128 + i)->values, std::vector<float>{saturations[i]}) << 128 + i;
        EXPECT_EQ(none.Find(128 + i), nullptr) << "not used, not set";
    }
    // The four Gauss maps go to parameters 80 to 83 from slots 1 to 4; the first and the last are
    // checked.
    EXPECT_EQ(all.Find(80)->texture, SlotTexture(1));
    EXPECT_EQ(all.Find(83)->texture, SlotTexture(4));
    EXPECT_EQ(all.Find(79)->texture, SlotTexture(0));
    EXPECT_EQ(all.Find(86)->texture, SlotTexture(6));
    EXPECT_EQ(all.Find(87)->texture, SlotTexture(7));
    EXPECT_EQ(all.Find(88)->texture, SlotTexture(8));
    // The temporary target names no slot at start, and a null texture is not set.
    EXPECT_EQ(all.Find(85), nullptr);
    // The outline values go whenever the effect uses them (0 with outlines off).
    for (int p = 137; p <= 141; ++p)
        ASSERT_NE(all.Find(p), nullptr) << p;
    // No device, so no dynamic light map.
    EXPECT_EQ(all.Find(73), nullptr);
}

TEST_F(ScreenBlockTest, TheColourPlaneGoesLinearWithGammaCorrectRendering) {
    RenderGlobalParams::GetScreenEffects().mColorFilter = Color(0.5f, 0.25f, 1.0f, 0.5f);
    K7EffectAEScreenSpaceInterface block = Filled();
    // Switched on only after the block was filled, so the conversion has to happen while applying;
    // the block itself keeps the colour as it was set.
    RenderDevice::GetState().mbGammaCorrect = true;
    RecordingEffect effect;
    block.ApplyParameters(&effect, AllParameters(), nullptr);
    // The fixture does not reset this flag. It is cleared before the first assertion, because a
    // failing ASSERT leaves the test at once and would leave gamma on for later tests.
    RenderDevice::GetState().mbGammaCorrect = false;
    ASSERT_NE(effect.Find(123), nullptr);
    const std::vector<float> &v = effect.Find(123)->values;
    // The colour channels are raised to the power 2.2: 0.5 becomes about 0.218 and 0.25 about
    // 0.047, while 1 stays 1. Alpha is not a colour and must pass unchanged, hence the exact
    // comparison for it.
    EXPECT_NEAR(v[0], std::pow(0.5f, 2.2f), 1e-5f);
    EXPECT_NEAR(v[1], std::pow(0.25f, 2.2f), 1e-5f);
    EXPECT_NEAR(v[2], 1.0f, 1e-6f);
    EXPECT_EQ(v[3], 0.5f);
}

// Every step multiplies before it mixes in the next word, so the result depends on the order of
// the fields. Reordering the fold in the block therefore means changing this test with it.
TEST_F(ScreenBlockTest, TheHashFoldsTheFieldsInTheDocumentedOrder) {
    RenderDevice::SetSelectDimAmount(0.4f);
    RenderGlobalParams::ScreenEffects &screen = RenderGlobalParams::GetScreenEffects();
    screen.m2DShadowBIntensity = 0.3f;
    screen.mColorFilter = Color(0.5f, 0.25f, 1.0f, 1.0f);
    screen.mLevelsSaturationG = 0.5f;
    RenderGlobalParams::AfterEffectSettings &settings = RenderGlobalParams::GetAfterEffectSettings();
    settings.mbCartoonOutline = true;
    settings.mCartoonFarZ = 40.0f;
    settings.mOutlineAlpha = 0.75f;
    settings.mTempTargetSlot = 9;
    K7EffectAEScreenSpaceInterface block = Filled();

    Fnv f;
    const Vector2 texel = RenderDevice::GetScreenTexelSize();
    // Dim amount, the two texel deltas and the two shadow intensities, the second of which was
    // left at 0.
    for (float v : {0.4f, texel.x, texel.y, 0.3f, 0.0f})
        f.Float(v);
    // The four Gauss maps, then the render target map from slot 0, the glow map, the shadow
    // texture and its mask.
    for (int id : {1, 2, 3, 4, 0, 6, 7, 8})
        f.Pointer(SlotTexture(id));
    // The temporary target, taken from the slot number set above.
    f.Pointer(SlotTexture(9));
    // The plane colour as r, g, b, a, then its opacity and the black, white and intensity levels,
    // which keep their initial values here.
    for (float v : {0.5f, 0.25f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f})
        f.Float(v);
    // Depth, normal, outline: the order of the fold, not of the slot numbers.
    for (int id : {21, 19, 20})
        f.Pointer(SlotTexture(id));
    // Far 40 and alpha 0.75 as set; near and the two reciprocals keep their initial 0, 1 and 1.
    for (float v : {40.0f, 0.0f, 1.0f, 1.0f, 0.75f})
        f.Float(v);
    // The saturations R, G, B and RGB come last, after the outline values and apart from the other
    // levels. Only G was changed.
    for (float v : {1.0f, 0.5f, 1.0f, 1.0f})
        f.Float(v);
    EXPECT_EQ(block.mStateHash, f.h);

    // Equal contents hash equally wherever the blocks live; a saturation alone changes it.
    const K7EffectAEScreenSpaceInterface again = Filled();
    EXPECT_EQ(again.mStateHash, block.mStateHash);
    // Filled() below reads the changed setting, while block keeps the hash from its own fill.
    screen.mLevelsSaturationB = 0.25f;
    EXPECT_NE(Filled().mStateHash, block.mStateHash);
}

// A plain TEST is enough: the block is filled by SetDefaults and needs none of the fixture's slots
// or settings.
TEST(DebugBlock, DefaultsApplyOneAndOneAlwaysAndHashTheTwoIntensities) {
    K7EffectDebugInterface block;
    block.SetDefaults();
    const uint32_t hash = block.ComputeStateHash();
    Fnv f;
    f.Float(1.0f);
    f.Float(1.0f);
    EXPECT_EQ(hash, f.h);
    EXPECT_EQ(block.mVarianceFlags, 0u);

    RecordingEffect effect;
    // The empty mask shows that both intensities are written whether or not the effect uses them.
    block.ApplyParameters(&effect, K7EffectParameterMask(), nullptr);
    ASSERT_EQ(effect.mCalls.size(), 2u);
    EXPECT_EQ(effect.mCalls[0].parameter, 147);
    EXPECT_EQ(effect.mCalls[0].values, std::vector<float>{1.0f});
    EXPECT_EQ(effect.mCalls[1].parameter, 148);
    EXPECT_EQ(effect.mCalls[1].values, std::vector<float>{1.0f});

    // Changed after the defaults, the block applies and hashes the new values.
    block.mDiffuseLightIntensity = 0.5f;
    // The diffuse intensity is the second word of the fold, matching parameter 148, the second one
    // applied.
    Fnv g;
    g.Float(1.0f);
    g.Float(0.5f);
    // The hash does not follow a change to a field by itself; it has to be computed again.
    EXPECT_EQ(block.ComputeStateHash(), g.h);
    // A new recorder, so that Find cannot return the call recorded with the default value.
    RecordingEffect changed;
    block.ApplyParameters(&changed, K7EffectParameterMask(), nullptr);
    EXPECT_EQ(changed.Find(148)->values, std::vector<float>{0.5f});
}

} // namespace
