// The scene renderer's global screen-effect parameters. So far the shadow rendering quality
// (0, 1 or 2): 1 in a new process, set to 2 by the first device creation and by the script
// function "RenderSetFXShadowsRenderingQuality".
#pragma once

#include <cstdint>

class RenderGlobalParams {
public:
    static int32_t GetShadowRenderingQuality();
    static void SetShadowRenderingQuality(int32_t quality);

    RenderGlobalParams() = delete;
};
