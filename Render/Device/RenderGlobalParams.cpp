// The renderer's global parameters.
#include "Render/Device/RenderGlobalParams.h"

namespace {
// Holds the renderer's process-wide settings. The two structs are handed out by reference, so
// callers write into the shared copy, and a reset assigns defaults in place, which keeps earlier
// references valid. Constant initialisation sets the values before any dynamic initialiser can
// read them.
constinit int32_t sShadowRenderingQuality = 1;
constinit RenderGlobalParams::ScreenEffects sScreenEffects;
constinit RenderGlobalParams::AfterEffectSettings sAfterEffectSettings;
} // namespace

RenderGlobalParams::ScreenEffects &RenderGlobalParams::GetScreenEffects() { return sScreenEffects; }
void RenderGlobalParams::ResetScreenEffects() { sScreenEffects = ScreenEffects(); }
RenderGlobalParams::AfterEffectSettings &RenderGlobalParams::GetAfterEffectSettings() { return sAfterEffectSettings; }
void RenderGlobalParams::ResetAfterEffectSettings() { sAfterEffectSettings = AfterEffectSettings(); }

int32_t RenderGlobalParams::GetShadowRenderingQuality() { return sShadowRenderingQuality; }
void RenderGlobalParams::SetShadowRenderingQuality(int32_t quality) { sShadowRenderingQuality = quality; }
