// Four-float colour (r, g, b, a). Values are not limited to 0..1; the helpers below say where they
// clamp. Packed form: red in bits 0-7, green 8-15, blue 16-23, alpha 24-31.
#pragma once

#include <cstdint>

class MetaClassDescription;

struct Color {
    static constexpr const char kMetaTypeName[] = "class Color";
    static void InitMetaClassDescription(MetaClassDescription* pDesc);

    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 1.0f; // a default colour is opaque black

    constexpr Color() = default;
    constexpr Color(float cr, float cg, float cb, float ca) : r(cr), g(cg), b(cb), a(ca) {}
    constexpr bool operator==(const Color& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }

    // Scales r, g, b down together when one exceeds 1; alpha is capped at 1; negatives stay.
    void Clamp();
    // Truncates each channel times 255 and keeps its low byte (out-of-range values wrap).
    uint32_t ToRGBA8() const;
    bool IsFinite() const;
    void GammaToLinear();
    void LinearToGamma();

    // How far the colour leaves the NTSC-safe range (0 when it is safe).
    static float NTSCOvershoot(float r, float g, float b);
    void MakeNTSCSafe();
};
