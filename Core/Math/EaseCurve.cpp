// Bezier easing curve.
#include "Core/Math/EaseCurve.h"

// Builds a cubic Bezier in power form and evaluates it as an easing function of x. SetControls
// must run again after a control changes, because Evaluate reads only the stored coefficients and
// the cut-offs. Evaluate finds the curve parameter by stepping, then returns y there.
BezierCubic BezierCoefficients(const Vector2& p0, const Vector2& p1, const Vector2& p2, const Vector2& p3)
{
    BezierCubic c;
    c.ax = -p0.x + 3.0f * p1.x - 3.0f * p2.x + p3.x;
    c.ay = -p0.y + 3.0f * p1.y - 3.0f * p2.y + p3.y;
    c.bx = 3.0f * p0.x - 6.0f * p1.x + 3.0f * p2.x;
    c.by = 3.0f * p0.y - 6.0f * p1.y + 3.0f * p2.y;
    c.cx = -3.0f * p0.x + 3.0f * p1.x;
    c.cy = -3.0f * p0.y + 3.0f * p1.y;
    c.dx = p0.x;
    c.dy = p0.y;
    return c;
}

EaseCurve::EaseCurve() { SetControls(0.5f, 0.5f); }

void EaseCurve::SetControls(float firstX, float secondX)
{
    mControl1X = firstX;
    mControl2X = secondX;
    // With the control heights fixed at 0 and 1, y is 3t^2 - 2t^3 whatever the x values are; those
    // only shift when each height is reached.
    mCoefficients = BezierCoefficients(Vector2(0.0f, 0.0f), Vector2(firstX, 0.0f), Vector2(secondX, 1.0f),
                                       Vector2(1.0f, 1.0f));
}

float EaseCurve::Evaluate(float x) const
{
    if (x < mLowerCutoff)
        return 0.0f;
    if (x > 1.0f - mUpperCutoff)
        return 1.0f;
    // Stretches the span between the cut-offs back to 0..1.
    const float xr = (x - mLowerCutoff) / (1.0f - mUpperCutoff - mLowerCutoff);
    const BezierCubic& k = mCoefficients;
    float last = 0.0f;
    // Counting steps keeps the search at 200 evaluations whatever the float sum of the steps does.
    for (int step = 0; step < 200; ++step) {
        float t = float(step) * 0.005f;
        t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
        // If no step passes xr, the last one tried, 0.995, is used and gives about 0.9999.
        last = t;
        if (xr < ((k.ax * t + k.bx) * t + k.cx) * t + k.dx)
            break;
    }
    return ((k.ay * last + k.by) * last + k.cy) * last + k.dy;
}
