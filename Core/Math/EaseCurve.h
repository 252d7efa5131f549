// A cubic Bezier easing curve through (0,0), (x1,0), (x2,1), (1,1), kept in power-basis form, with
// cut-offs that pin the output to 0 below `lower` and to 1 above 1 - `upper`.
#pragma once

#include "Core/Math/Vector2.h"

struct BezierCubic {
    float ax, ay, bx, by, cx, cy, dx, dy;
};

// Power-basis coefficients so that B(t) = ((a t + b) t + c) t + d.
BezierCubic BezierCoefficients(const Vector2& p0, const Vector2& p1, const Vector2& p2, const Vector2& p3);

struct EaseCurve {
    float mLowerCutoff = 0.0f;
    float mUpperCutoff = 0.0f;
    float mControl1X = 0.5f;
    float mControl2X = 0.5f;
    BezierCubic mCoefficients;

    EaseCurve();
    void SetControls(float firstX, float secondX);
    // Searches the curve in steps of 0.005 of its parameter for the first point right of x.
    float Evaluate(float x) const;
};
