// Colour helpers and the easing curve.
#include "Core/Math/Color.h"
#include "Core/Math/EaseCurve.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(Color, ClampScalesTheBrightestChannelToOne)
{
    // The colour channels are divided by the largest, 2, which keeps their ratios; alpha is
    // limited to 1 separately.
    Color c(2, 1, 0.5f, 3);
    c.Clamp();
    EXPECT_EQ(c, Color(1, 0.5f, 0.25f, 1));
    // No channel exceeds 1, so nothing is scaled, and the negative green stays.
    Color d(0.5f, -1, 0, 0.2f);
    d.Clamp();
    EXPECT_EQ(d, Color(0.5f, -1, 0, 0.2f));
}

TEST(Color, ToRGBA8TruncatesAndWraps)
{
    EXPECT_EQ(Color(1, 0, 0, 1).ToRGBA8(), 0xFF0000FFu);
    // 0.5 * 255 = 127.5 is truncated to 127, or 0x7F. Red sits in the lowest byte and alpha in the
    // highest.
    EXPECT_EQ(Color(0.5f, 0.5f, 0.5f, 0.5f).ToRGBA8(), 0x7F7F7F7Fu);
    EXPECT_EQ(Color(2, 0, 0, 0).ToRGBA8(), 510u & 0xFF); // wraps within its byte
    EXPECT_EQ(Color(0, 0, 1, 0).ToRGBA8(), 0x00FF0000u);
    EXPECT_EQ(Color(NAN, 0, 0, 1e30f).ToRGBA8(), 0u); // not representable: no undefined conversion
}

TEST(Color, GammaAndFiniteness)
{
    Color c(0.5f, 1, 0, 0.3f);
    c.GammaToLinear();
    EXPECT_NEAR(c.r, std::pow(0.5f, 2.2f), 1e-6f);
    EXPECT_EQ(c.a, 0.3f);
    c.LinearToGamma();
    EXPECT_NEAR(c.r, 0.5f, 1e-4f);
    EXPECT_TRUE(c.IsFinite());
    EXPECT_FALSE(Color(0, INFINITY, 0, 0).IsFinite());
}

TEST(Color, NTSC)
{
    EXPECT_EQ(Color::NTSCOvershoot(0, 0, 0), 0.0f);
    EXPECT_EQ(Color::NTSCOvershoot(1, 1, 1), 0.0f);
    EXPECT_GT(Color::NTSCOvershoot(1, 1, 0), 1.2f);
    Color yellow(1, 1, 0, 0.5f);
    // The colour is changed until its overshoot is zero, leaving alpha alone; a colour already
    // within range must come back unchanged.
    yellow.MakeNTSCSafe();
    EXPECT_EQ(Color::NTSCOvershoot(yellow.r, yellow.g, yellow.b), 0.0f);
    EXPECT_EQ(yellow.a, 0.5f);
    Color grey(0.4f, 0.4f, 0.4f, 1);
    grey.MakeNTSCSafe();
    EXPECT_EQ(grey, Color(0.4f, 0.4f, 0.4f, 1));
}

TEST(EaseCurve, DefaultCurve)
{
    const EaseCurve curve;
    EXPECT_FLOAT_EQ(curve.mCoefficients.ax, 1.0f);
    EXPECT_FLOAT_EQ(curve.mCoefficients.bx, -1.5f);
    EXPECT_FLOAT_EQ(curve.mCoefficients.cx, 1.5f);
    EXPECT_FLOAT_EQ(curve.mCoefficients.ay, -2.0f);
    EXPECT_FLOAT_EQ(curve.mCoefficients.by, 3.0f);
    // The curve is solved approximately: the value matches t = 0.005, where 3 * t * t = 0.000075.
    // Only inputs outside 0 to 1 are pinned exactly.
    EXPECT_NEAR(curve.Evaluate(0.0f), 0.000075f, 1e-6f);
    EXPECT_NEAR(curve.Evaluate(0.5f), 0.51f, 0.01f);
    EXPECT_EQ(curve.Evaluate(1.5f), 1.0f);
    EXPECT_EQ(curve.Evaluate(-0.1f), 0.0f);
}

TEST(EaseCurve, CutoffsPinTheEnds)
{
    EaseCurve curve;
    // The upper cutoff counts back from 1, so the curve runs from 0.2 to 0.7: 0.75 is past the
    // end, and 0.45 maps to 0.25 / 0.5 = 0.5.
    curve.mLowerCutoff = 0.2f;
    curve.mUpperCutoff = 0.3f;
    EXPECT_EQ(curve.Evaluate(0.1f), 0.0f);
    EXPECT_EQ(curve.Evaluate(0.75f), 1.0f);
    const float mid = curve.Evaluate(0.45f); // x' = 0.5
    EXPECT_NEAR(mid, 0.51f, 0.01f);
    curve.SetControls(0.1f, 0.9f);
    EXPECT_EQ(curve.mControl1X, 0.1f);
    EXPECT_GT(curve.Evaluate(0.3f), 0.0f);
}
