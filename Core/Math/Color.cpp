// Colour helpers.
#include "Core/Math/Color.h"

#include "Core/Math/MathUtil.h"

#include <algorithm>
#include <cmath>

// Limits, packs and converts colours in place or into a 32-bit value. The gamma pair and the NTSC
// pair work on r, g and b and leave alpha alone. MakeNTSCSafe relies on NTSCOvershoot to choose
// the limit to pull back to, and both go through ToYIQ.
void Color::Clamp()
{
    const float top = std::max({r, g, b});
    // Dividing by the largest channel keeps the ratios: (2, 1, 0.5) becomes (1, 0.5, 0.25).
    if (top > 1.0f) {
        r /= top;
        g /= top;
        b /= top;
    }
    if (a > 1.0f)
        a = 1.0f;
}

uint32_t Color::ToRGBA8() const
{
    auto channel = [](float c) {
        // Out-of-range values wrap within their byte; the conversion is done in 64 bits so huge
        // values do not overflow the integer conversion.
        const double scaled = double(c * 255.0f);
        // NaN, infinities and values near the 64-bit limit give 0, because converting them to an
        // integer would be undefined.
        if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2e18)
            return uint32_t(0);
        // 2.0 scales to 510 and keeps 254; -1.0 scales to -255 and keeps 1.
        return uint32_t(uint64_t(int64_t(scaled)) & 0xFF);
    };
    return channel(r) | (channel(g) << 8) | (channel(b) << 16) | (channel(a) << 24);
}

bool Color::IsFinite() const
{
    return FloatIsFinite(r) && FloatIsFinite(g) && FloatIsFinite(b) && FloatIsFinite(a);
}

void Color::GammaToLinear()
{
    r = std::pow(r, 2.2f);
    g = std::pow(g, 2.2f);
    b = std::pow(b, 2.2f);
}

// The exponent is 1 / 2.2, the inverse of GammaToLinear. A negative channel becomes NaN in either
// direction.
void Color::LinearToGamma()
{
    r = std::pow(r, 0.45454544f);
    g = std::pow(g, 0.45454544f);
    b = std::pow(b, 0.45454544f);
}

namespace {

struct YIQ {
    float y, i, q, c;
};

YIQ ToYIQ(float r, float g, float b)
{
    YIQ out;
    out.y = 0.299f * r + 0.587f * g + 0.114f * b;
    const float v = 0.877f * (r - out.y);
    const float u = 0.492f * (b - out.y);
    const float angle = 0.5759587f; // 33 degrees
    const float ca = std::cos(angle), sa = std::sin(angle);
    out.i = ca * v - sa * u;
    out.q = sa * v + ca * u;
    out.c = std::sqrt(out.i * out.i + out.q * out.q);
    return out;
}

} // namespace

// Returns the offending peak itself, y + c or y - c, so the sign tells which limit was passed.
// Pure red has y = 0.299 and c of about 0.632, giving -0.333.
float Color::NTSCOvershoot(float r, float g, float b)
{
    const YIQ c = ToYIQ(r, g, b);
    if (c.y + c.c > 1.2f)
        return c.y + c.c;
    if (c.y - c.c < -0.2f)
        return c.y - c.c;
    return 0.0f;
}

void Color::MakeNTSCSafe()
{
    const float over = NTSCOvershoot(r, g, b);
    if (over == 0.0f)
        return;
    YIQ c = ToYIQ(r, g, b);
    // Scales the chroma to stop 0.001 inside the limit while y stays. For pure red s is about
    // 0.498 / 0.632 = 0.79, which brings the low peak to -0.199.
    const float s = over > 0.0f ? (1.199f - c.y) / c.c : (c.y + 0.2f - 0.001f) / c.c;
    c.i *= s;
    c.q *= s;
    r = c.y + 0.956f * c.i + 0.62f * c.q;
    g = c.y - 0.272f * c.i - 0.647f * c.q;
    b = c.y - 1.108f * c.i + 1.705f * c.q;
}
