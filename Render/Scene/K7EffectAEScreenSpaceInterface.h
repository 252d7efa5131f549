// K7EffectAEScreenSpaceInterface: the parameter block that carries the frame's screen-space
// effect settings into the effects that draw them: the render targets of the blur, glow,
// 2D-shadow, depth, normal and outline passes, the colour-plane tint, the levels adjustment, the
// dim-selection intensity, the texel deltas, the background and contour strengths and the
// cartoon-outline values. Its variance picks the after-effect quality variant (0x1000 high,
// 0x2000 medium, 0x4000 low).
//
// Scene rendering and the screen passes make one per draw in the frame's linear heap:
// construct, SetFromSettings, ComputeStateHash; the textures it refers to belong to the device's
// render targets and live through the frame.
//
// Invariants after SetFromSettings: levels black, intensity and the saturations lie in their
// ranges and are finite; white is at least black + 0.1 (so it may reach 1.1); with the outline
// switch off or the quality at 3 (off) the depth, normal and outline targets are null.
// The four saturations are filled and hashed but not applied: no effect of ours reads them, and
// an effect that declares them keeps what it holds.
#pragma once

#include <cstdint>

#include "Core/Math/Color.h"
#include "Render/Device/K7EffectParameterInterface.h"

class K7Texture;

class K7EffectAEScreenSpaceInterface final : public K7EffectParameterInterface {
public:
    K7EffectAEScreenSpaceInterface() = default;

    // Fills every field from the renderer's settings (RenderGlobalParams), the dim amount and
    // texel size of the device, the effect detail level, and the device's slot inputs.
    void SetFromSettings();

    uint32_t ComputeStateHash() override;
    void ApplyParameters(K7Effect *effect, const K7EffectParameterMask &usedMask,
                         const K7EffectParameterInterface *previous) override;

    // The quality the variance was made from (0 high, 1 medium, 2 low, 3 off).
    int32_t mQuality = 0;

    float mDimSelectionIntensity = 0.0f; // 132
    float mDeltaU = 0.0f;                // 133
    float mDeltaV = 0.0f;                // 134
    float mBackgroundStrength = 0.0f;    // 135
    float mContourStrength = 0.0f;       // 136
    K7Texture *mpGaussMaps[4] = {};      // 80-83
    K7Texture *mpRenderTargetMap = nullptr; // 79
    K7Texture *mpGlowMap = nullptr;         // 86
    K7Texture *mp2DShadowTexture = nullptr; // 87
    K7Texture *mp2DShadowMask = nullptr;    // 88
    K7Texture *mpDepthTarget = nullptr;     // 98
    K7Texture *mpNormalTarget = nullptr;    // 100
    K7Texture *mpOutlineTarget = nullptr;   // 99
    K7Texture *mpTempTarget = nullptr;      // 85
    Color mColorPlaneColor = Color(0.0f, 0.0f, 0.0f, 1.0f); // 123
    float mColorPlaneOpacity = 0.0f;  // 124
    float mLevelsBlack = 0.0f;        // 126
    float mLevelsWhite = 0.0f;        // 125
    float mLevelsIntensity = 0.0f;    // 127
    float mLevelsSaturation[4] = {};  // red, green, blue, all (128-131, not applied)
    float mCartoonFarZ = 0.0f;        // 138
    float mCartoonNearZ = 0.0f;       // 137
    float mOutlineDistFader = 0.0f;   // 139
    float mOutlineDistFaderColors = 0.0f; // 140
    float mOutlineAlpha = 0.0f;       // 141
};
