// The scene renderer's global parameters: the screen effects that each scene publishes as it
// draws (Scene::Render: 2D-shadow intensities, HDR light maps, and with after effects on the
// colour filter, the levels and the cartoon switch; what a scene does not publish keeps the
// previous scene's value), and the shadow rendering quality (0, 1 or 2): 1 in a new process, set
// to 2 by the first device creation and by the script function
// "RenderSetFXShadowsRenderingQuality". The after-effect parameter blocks read them, with the
// cartoon-outline values, the slot the temporary-target map reads and whether scene rendering
// asked for outlines this frame (AfterEffectSettings).
#pragma once

#include <cstdint>

#include "Core/Math/Color.h"

class RenderGlobalParams {
public:
    struct ScreenEffects {
        float m2DShadowBIntensity = 0.0f;
        float m2DShadowCIntensity = 0.0f;
        bool mbHDRLightmapsEnabled = true; // on, at 1.0, until a scene says otherwise
        float mHDRLightmapsIntensity = 1.0f;
        float mColorFilterOpacity = 0.0f;
        Color mColorFilter;
        float mLevelsBlack = 0.0f;
        float mLevelsWhite = 1.0f;
        float mLevelsIntensity = 1.0f;
        float mLevelsSaturationR = 1.0f;
        float mLevelsSaturationG = 1.0f;
        float mLevelsSaturationB = 1.0f;
        float mLevelsSaturationRGB = 1.0f;
        bool mbCartoonEnabled = false;
    };

    // What the screen-space after-effect block reads besides the published screen effects.
    // The five cartoon-outline values are the last cartoon mesh's (RenderObject_Mesh::Render):
    // outline and colour-edge width reciprocals, a constant, and the depth range; 1, 1, 1, 0 and
    // 3 until one draws.
    struct AfterEffectSettings {
        bool mbCartoonOutline = false;
        float mCartoonFarZ = 3.0f;
        float mCartoonNearZ = 0.0f;
        float mOutlineDistFader = 1.0f;
        float mOutlineDistFaderColors = 1.0f;
        float mOutlineAlpha = 1.0f;
        // The input slot the temporary-target map reads (none below 0).
        int32_t mTempTargetSlot = -1;
        bool mbOutlinesRequested = false;
    };

    static ScreenEffects &GetScreenEffects();
    // Back to the values of a new process (engine restart, tests).
    static void ResetScreenEffects();
    static AfterEffectSettings &GetAfterEffectSettings();
    static void ResetAfterEffectSettings();

    static int32_t GetShadowRenderingQuality();
    static void SetShadowRenderingQuality(int32_t quality);

    RenderGlobalParams() = delete;
};
