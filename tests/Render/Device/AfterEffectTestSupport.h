// Test support for the after-effect chain: binaries of the after effects' types made by the
// packer, each a full-screen pass whose vertex shader carries the shared screen quad's unit
// positions to the whole target (y up) and whose pixel shader is given (by default the scene's
// picture, "sRenderTargetMap", point-sampled without sRGB conversion, copied through).
#pragma once

#include <string>
#include <vector>

namespace effect_test {

constexpr const char kScreenQuadVs3[] = "vs_3_0\n"
                                        "def c0, 2, -1, 0.5, 1\n"
                                        "dcl_position v0\n"
                                        "dcl_texcoord0 v1\n"
                                        "dcl_position o0\n"
                                        "dcl_texcoord0 o1\n"
                                        "mad o0.xy, v0.xy, c0.x, c0.y\n"
                                        "mov o0.zw, c0.zw\n"
                                        "mov o1, v1\n";
constexpr const char kCopyPs3[] = "ps_3_0\n"
                                  "dcl_texcoord0 v0\n"
                                  "dcl_2d s0\n"
                                  "texld r0, v0, s0\n"
                                  "mov oC0, r0\n";

// One after effect of a type name, technique 0, reading the scene picture on stage 0; `extra`
// adds binding lines.
inline std::string AfterEffectManifest(const std::string &type, const char *pixelShader = kCopyPs3,
                                       const std::string &extra = "") {
    return "effect " + type + "\ntechnique 0\npass\nstreams 0x3\nvs\n" + kScreenQuadVs3 + "end\nps\n" + pixelShader +
           "end\npixel Sampler_sRenderTargetMap 0\n" + extra +
           "sampler sRenderTargetMap Filtered 0\nsampler sRenderTargetMap SRGB 0\n";
}

// The scene picture tinted by the colour plane: lerp(picture, colour c0, opacity c1.x).
constexpr const char kColorPs3[] = "ps_3_0\n"
                                   "dcl_texcoord0 v0\n"
                                   "dcl_2d s0\n"
                                   "texld r0, v0, s0\n"
                                   "lrp r1, c1.x, c0, r0\n"
                                   "mov r1.w, r0.w\n"
                                   "mov oC0, r1\n";
inline std::string ColorAfterEffectManifest() {
    return AfterEffectManifest("FX_Color", kColorPs3, "pixel colorPlaneColor 0\npixel colorPlaneOpacity 1\n");
}

// The after effects' types in the order the chain makes them.
inline std::vector<std::string> AfterEffectTypeNames() {
    return {"FX_Simple",         "FX_GaussianBlurX1", "FX_GaussianBlurX2",   "FX_GaussianBlurX3", "FX_GaussianBlurX4",
            "FX_DepthOfField",   "FX_Glow",           "FX_DimSelection",     "FX_2DShadowDiffMask", "FX_2DShadowFinal",
            "FX_ShadowMap0Blur", "FX_ShadowMap1Blur", "FX_ShadowMap2Blur",   "FX_ShadowMap3Blur", "FX_ShadowMap4Blur",
            "FX_ShadowMap5Blur", "FX_ShadowMap6Blur", "FX_ShadowMap7Blur",   "FX_Color",          "FX_Levels",
            "FX_Outline",        "FX_OutlineBlur",    "FX_FinalOutline"};
}

} // namespace effect_test
