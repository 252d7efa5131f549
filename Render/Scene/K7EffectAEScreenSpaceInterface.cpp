// The screen-space after-effect parameter block.
#include "Render/Scene/K7EffectAEScreenSpaceInterface.h"

#include "Render/Device/K7Effect.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/K7RenderTarget.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Device/RenderGlobalParams.h"
#include "Render/Scene/DynamicLightMapTarget.h"

namespace {

// Parameter indices of the table.
enum : int32_t {
    kDynamicLightMap = 73,
    kRenderTargetMap = 79,
    // First of four consecutive indices, 80 to 83, one for each blur level; ApplyParameters adds
    // the level to it, so the four must stay together.
    kGaussX1Map = 80,
    kTempTextureMap = 85,
    kGlowMap = 86,
    k2DShadowTexture = 87,
    k2DShadowMaskTexture = 88,
    kDepthTargetMap = 98,
    kOutlineTargetMap = 99,
    kNormalTargetMap = 100,
    kColorPlaneColor = 123,
    kColorPlaneOpacity = 124,
    kLevelsWhite = 125,
    kLevelsBlack = 126,
    kLevelsIntensity = 127,
    kLevelsSaturationR = 128, // then G, B and the overall one
    kDimSelectionIntensity = 132,
    kDeltaU = 133,
    kDeltaV = 134,
    kBackgroundStrength = 135,
    kContourStrength = 136,
    kCartoonNearZ = 137,
    kCartoonFarZ = 138,
    kOutlineDistFader = 139,
    kOutlineDistFaderColors = 140,
    kOutlineAlpha = 141,
};

// Within [low, high]; a NaN takes the low end, so what reaches an effect is always finite.
float ClampSetting(float value, float low, float high) {
    // The test is negated on purpose: every comparison with a NaN is false, so a plain "value <
    // low" would let it through to the return below.
    if (!(value >= low))
        return low;
    return value > high ? high : value;
}

// The pointer leads to the texture inside the render target, so it is good only as long as that
// target lives.
K7Texture *InputTexture(int32_t slot) {
    K7RenderTarget *target = RenderDevice::GetSlotInputTexture(slot);
    return target != nullptr ? &target->mTexture : nullptr;
}

// A null texture makes no call at all: the parameter is not cleared, and the effect keeps whatever
// it held there.
void SetTextureIfUsed(K7Effect *effect, const K7EffectParameterMask &usedMask, int32_t parameter,
                      K7Texture *texture) {
    if (texture != nullptr && usedMask.Test(parameter))
        effect->SetTexture(parameter, texture);
}

void SetFloatIfUsed(K7Effect *effect, const K7EffectParameterMask &usedMask, int32_t parameter, float value) {
    if (usedMask.Test(parameter))
        effect->SetFloat(parameter, value);
}

} // namespace

// Takes a snapshot of the global settings into the block. ComputeStateHash and ApplyParameters
// read only these fields for the settings, so this runs first, and the hash must be computed again
// after it to match the new values.
void K7EffectAEScreenSpaceInterface::SetFromSettings() {
    const RenderGlobalParams::ScreenEffects &screen = RenderGlobalParams::GetScreenEffects();
    const RenderGlobalParams::AfterEffectSettings &settings = RenderGlobalParams::GetAfterEffectSettings();
    // Every field below is written (the block is filled for every object every frame: no fresh
    // block is made and copied over it); the state hash and the variance stay.
    mQuality = K7EffectManager::GetDetailLevel();
    mDimSelectionIntensity = RenderDevice::GetSelectDimAmount();
    const Vector2 texel = RenderDevice::GetScreenTexelSize();
    mDeltaU = texel.x;
    mDeltaV = texel.y;
    mBackgroundStrength = screen.m2DShadowBIntensity;
    mContourStrength = screen.m2DShadowCIntensity;
    mColorPlaneColor = screen.mColorFilter;
    mColorPlaneOpacity = screen.mColorFilterOpacity;

    // Both ends are clamped before they are compared, so the gap test below never meets a NaN.
    // Black 0.6 with white 0.2 moves white to 0.7; black 0.95 with white 0.97 moves it to about
    // 1.05.
    mLevelsBlack = ClampSetting(screen.mLevelsBlack, 0.0f, 1.0f);
    mLevelsWhite = ClampSetting(screen.mLevelsWhite, 0.0f, 1.0f);
    // The low end is 0.1 rather than 0, so a zero, negative or NaN intensity still reaches the
    // effect as a positive number.
    mLevelsIntensity = ClampSetting(screen.mLevelsIntensity, 0.1f, 10.0f);
    mLevelsSaturation[0] = ClampSetting(screen.mLevelsSaturationR, 0.0f, 1.0f);
    mLevelsSaturation[1] = ClampSetting(screen.mLevelsSaturationG, 0.0f, 1.0f);
    mLevelsSaturation[2] = ClampSetting(screen.mLevelsSaturationB, 0.0f, 1.0f);
    mLevelsSaturation[3] = ClampSetting(screen.mLevelsSaturationRGB, 0.0f, 1.0f);
    // The levels effect divides by white - black: keep the two apart even past 1.
    if (mLevelsWhite - mLevelsBlack < 0.1f)
        mLevelsWhite = mLevelsBlack + 0.1f;

    // The inputs: the four blur levels, the scene, the glow, the 2D shadow and its mask, then
    // the outline's normal, outline and depth targets.
    const bool outline = settings.mbCartoonOutline && mQuality != 3;
    // The lookups below go by position in this list, not by slot id: position 4 is slot 0, the
    // scene. The three outline slots stand last so that a shorter count leaves them out.
    // Reordering the list means changing every texture(i) call.
    const int32_t ids[] = {1, 2, 3, 4, 0, 6, 7, 8, 19, 20, 21};
    K7RenderTarget *targets[sizeof(ids) / sizeof(ids[0])];
    // The array has no initial values. With the outline off only entries 0 to 7 are asked for, so
    // entries 8 to 10 must not be read; the outline conditions further down see to that.
    RenderDevice::GetSlotInputTextures(ids, outline ? 11 : 8, targets);
    auto texture = [&](int32_t i) { return targets[i] != nullptr ? &targets[i]->mTexture : nullptr; };
    for (int32_t i = 0; i < 4; ++i)
        mpGaussMaps[i] = texture(i);
    mpRenderTargetMap = texture(4);
    mpGlowMap = texture(5);
    // A negative slot number means no temporary target. The slot comes from the settings, so it is
    // looked up by itself instead of through the fixed list.
    mpTempTarget = settings.mTempTargetSlot >= 0 ? InputTexture(settings.mTempTargetSlot) : nullptr;
    mp2DShadowTexture = texture(6);
    mp2DShadowMask = texture(7);

    // With the outline off, its numbers are written as 0 and its textures as null instead of being
    // skipped. The block is reused, so skipped fields would keep an earlier frame's values, and
    // those would also enter the hash.
    mOutlineDistFader = outline ? settings.mOutlineDistFader : 0.0f;
    mOutlineDistFaderColors = outline ? settings.mOutlineDistFaderColors : 0.0f;
    mCartoonFarZ = outline ? settings.mCartoonFarZ : 0.0f;
    mCartoonNearZ = outline ? settings.mCartoonNearZ : 0.0f;
    mOutlineAlpha = outline ? settings.mOutlineAlpha : 0.0f;
    // Positions 8, 9 and 10 are slots 19, 20 and 21: normal, outline, depth.
    mpNormalTarget = outline ? texture(8) : nullptr;
    mpOutlineTarget = outline ? texture(9) : nullptr;
    mpDepthTarget = outline ? texture(10) : nullptr;
}

// Reduces the block's values to one number. A field added to the block and sent by ApplyParameters
// needs a fold here as well, or two blocks that differ only in that field get the same hash.
uint32_t K7EffectAEScreenSpaceInterface::ComputeStateHash() {
    uint32_t h = K7StateHash::kOffsetBasis;
    h = K7StateHash::FoldFloat(h, mDimSelectionIntensity);
    h = K7StateHash::FoldFloat(h, mDeltaU);
    h = K7StateHash::FoldFloat(h, mDeltaV);
    h = K7StateHash::FoldFloat(h, mBackgroundStrength);
    h = K7StateHash::FoldFloat(h, mContourStrength);
    // Textures count by address, not by content: a target redrawn in place folds the same, while
    // an input that appears or goes away changes what is folded. Nulls are folded like any other
    // pointer.
    for (K7Texture *map : mpGaussMaps)
        h = K7StateHash::FoldPointer(h, map);
    h = K7StateHash::FoldPointer(h, mpRenderTargetMap);
    h = K7StateHash::FoldPointer(h, mpGlowMap);
    h = K7StateHash::FoldPointer(h, mp2DShadowTexture);
    h = K7StateHash::FoldPointer(h, mp2DShadowMask);
    h = K7StateHash::FoldPointer(h, mpTempTarget);
    h = K7StateHash::FoldFloat(h, mColorPlaneColor.r);
    h = K7StateHash::FoldFloat(h, mColorPlaneColor.g);
    h = K7StateHash::FoldFloat(h, mColorPlaneColor.b);
    h = K7StateHash::FoldFloat(h, mColorPlaneColor.a);
    h = K7StateHash::FoldFloat(h, mColorPlaneOpacity);
    h = K7StateHash::FoldFloat(h, mLevelsBlack);
    h = K7StateHash::FoldFloat(h, mLevelsWhite);
    h = K7StateHash::FoldFloat(h, mLevelsIntensity);
    h = K7StateHash::FoldPointer(h, mpDepthTarget);
    h = K7StateHash::FoldPointer(h, mpNormalTarget);
    h = K7StateHash::FoldPointer(h, mpOutlineTarget);
    h = K7StateHash::FoldFloat(h, mCartoonFarZ);
    h = K7StateHash::FoldFloat(h, mCartoonNearZ);
    h = K7StateHash::FoldFloat(h, mOutlineDistFader);
    h = K7StateHash::FoldFloat(h, mOutlineDistFaderColors);
    h = K7StateHash::FoldFloat(h, mOutlineAlpha);
    for (float saturation : mLevelsSaturation)
        h = K7StateHash::FoldFloat(h, saturation);
    mStateHash = h;
    // The quality is not folded into the hash; it goes only into these flags, one bit for each of
    // levels 0 to 2. Level 2 gives 0x4000, and level 3, which also turns the outline off, gives no
    // bit.
    mVarianceFlags = mQuality == 0 ? 0x1000u : mQuality == 1 ? 0x2000u : mQuality == 2 ? 0x4000u : 0u;
    return h;
}

// The last argument is left unnamed and unread, so nothing is compared with another block: each
// call sends the values again, whether or not they changed.
void K7EffectAEScreenSpaceInterface::ApplyParameters(K7Effect *effect, const K7EffectParameterMask &usedMask,
                                                     const K7EffectParameterInterface *) {
    // These five are set without asking the mask; the parameters after them are sent only when the
    // effect uses them.
    effect->SetFloat(kDimSelectionIntensity, mDimSelectionIntensity);
    effect->SetFloat(kDeltaU, mDeltaU);
    effect->SetFloat(kDeltaV, mDeltaV);
    effect->SetFloat(kBackgroundStrength, mBackgroundStrength);
    effect->SetFloat(kContourStrength, mContourStrength);

    SetFloatIfUsed(effect, usedMask, kOutlineDistFader, mOutlineDistFader);
    SetFloatIfUsed(effect, usedMask, kOutlineDistFaderColors, mOutlineDistFaderColors);
    SetFloatIfUsed(effect, usedMask, kOutlineAlpha, mOutlineAlpha);
    SetFloatIfUsed(effect, usedMask, kCartoonNearZ, mCartoonNearZ);
    SetFloatIfUsed(effect, usedMask, kCartoonFarZ, mCartoonFarZ);

    // Blur level i goes to index 80 + i, so the fourth map lands on 83.
    for (int32_t i = 0; i < 4; ++i)
        SetTextureIfUsed(effect, usedMask, kGaussX1Map + i, mpGaussMaps[i]);
    SetTextureIfUsed(effect, usedMask, kRenderTargetMap, mpRenderTargetMap);
    SetTextureIfUsed(effect, usedMask, kGlowMap, mpGlowMap);
    SetTextureIfUsed(effect, usedMask, kTempTextureMap, mpTempTarget);
    SetTextureIfUsed(effect, usedMask, k2DShadowTexture, mp2DShadowTexture);
    SetTextureIfUsed(effect, usedMask, k2DShadowMaskTexture, mp2DShadowMask);

    // There is no colour helper like the float and texture ones, so the mask is tested here.
    if (usedMask.Test(kColorPlaneColor))
        effect->SetColor(kColorPlaneColor, mColorPlaneColor, false);
    SetFloatIfUsed(effect, usedMask, kColorPlaneOpacity, mColorPlaneOpacity);
    SetFloatIfUsed(effect, usedMask, kLevelsWhite, mLevelsWhite);
    SetFloatIfUsed(effect, usedMask, kLevelsBlack, mLevelsBlack);
    SetFloatIfUsed(effect, usedMask, kLevelsIntensity, mLevelsIntensity);
    // The saturations go too: a levels effect that reads them would otherwise see 0 and turn the
    // picture grey.
    for (int32_t i = 0; i < 4; ++i)
        SetFloatIfUsed(effect, usedMask, kLevelsSaturationR + i, mLevelsSaturation[i]);

    SetTextureIfUsed(effect, usedMask, kDepthTargetMap, mpDepthTarget);
    SetTextureIfUsed(effect, usedMask, kNormalTargetMap, mpNormalTarget);
    SetTextureIfUsed(effect, usedMask, kOutlineTargetMap, mpOutlineTarget);

    // This texture is not kept in the block but fetched at the moment of applying. Get may create
    // the target, so the mask is tested first: an effect that does not read the map never causes
    // one to be made. When Get answers null, the parameter is left as it was.
    if (usedMask.Test(kDynamicLightMap))
        if (K7RenderTarget *target = DynamicLightMapTarget::Get())
            effect->SetTexture(kDynamicLightMap, &target->mTexture);
}
