// The renderer's global parameters.
#include "Render/Scene/RenderGlobalParams.h"

namespace {
// Starts at 1, so a read before any set gives 1; the setter stores its argument unchanged, with no
// clamping to a range.
constinit int32_t sShadowRenderingQuality = 1;
constinit RenderGlobalParams::ScreenEffects sScreenEffects;
} // namespace

RenderGlobalParams::ScreenEffects &RenderGlobalParams::GetScreenEffects() { return sScreenEffects; }
// Assigns over the one shared object, so references taken earlier from GetScreenEffects stay valid
// and see the defaults.
void RenderGlobalParams::ResetScreenEffects() { sScreenEffects = ScreenEffects(); }

int32_t RenderGlobalParams::GetShadowRenderingQuality() { return sShadowRenderingQuality; }
void RenderGlobalParams::SetShadowRenderingQuality(int32_t quality) { sShadowRenderingQuality = quality; }
