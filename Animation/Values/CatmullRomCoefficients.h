// CatmullRomCoefficients<T>: the cubic of a uniform Catmull-Rom segment through p1 and p2 with
// outer points p0 and p3, for the number types of animation (float, Vector3, Color component by
// component; int and bool with their own rounding). Every key track evaluates its curves with it.
//   a = -0.5 p0 + 1.5 p1 - 1.5 p2 + 0.5 p3    b = p0 - 2.5 p1 + 2 p2 - 0.5 p3
//   c = -0.5 p0 + 0.5 p2                      d = p1
//   Evaluate(u) = ((a u + b) u + c) u + d, u clamped to [0, 1]
// All of it in single precision, in exactly this order. For int each coefficient and the value
// are truncated toward zero (as the number nearest in range when out of it); for bool a
// coefficient is 1 when it is not zero and the value is true when the cubic is not zero.
#pragma once

#include "Core/Math/Color.h"
#include "Core/Math/MathUtil.h"
#include "Core/Math/Vector3.h"

struct CatmullRomScalar {
    static float A(float p0, float p1, float p2, float p3) { return -0.5f * p0 + 1.5f * p1 - 1.5f * p2 + 0.5f * p3; }
    static float B(float p0, float p1, float p2, float p3) { return p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3; }
    static float C(float p0, float, float p2, float) { return -0.5f * p0 + 0.5f * p2; }
    static float Cubic(float a, float b, float c, float d, float u) { return ((a * u + b) * u + c) * u + d; }
    // u below 0 gives 0, above 1 gives 1.
    static float Clamp(float u) { return u < 0.0f ? 0.0f : u > 1.0f ? 1.0f : u; }
};

template <class T> class CatmullRomCoefficients;

template <> class CatmullRomCoefficients<float> {
public:
    CatmullRomCoefficients(float p0, float p1, float p2, float p3)
        : a(CatmullRomScalar::A(p0, p1, p2, p3)), b(CatmullRomScalar::B(p0, p1, p2, p3)),
          c(CatmullRomScalar::C(p0, p1, p2, p3)), d(p1) {}
    float Evaluate(float u) const { return CatmullRomScalar::Cubic(a, b, c, d, CatmullRomScalar::Clamp(u)); }

    float a, b, c, d;
};

template <> class CatmullRomCoefficients<Vector3> {
public:
    CatmullRomCoefficients(const Vector3 &p0, const Vector3 &p1, const Vector3 &p2, const Vector3 &p3)
        : x(p0.x, p1.x, p2.x, p3.x), y(p0.y, p1.y, p2.y, p3.y), z(p0.z, p1.z, p2.z, p3.z) {}
    Vector3 Evaluate(float u) const { return Vector3(x.Evaluate(u), y.Evaluate(u), z.Evaluate(u)); }

    CatmullRomCoefficients<float> x, y, z;
};

template <> class CatmullRomCoefficients<Color> {
public:
    CatmullRomCoefficients(const Color &p0, const Color &p1, const Color &p2, const Color &p3)
        : r(p0.r, p1.r, p2.r, p3.r), g(p0.g, p1.g, p2.g, p3.g), b(p0.b, p1.b, p2.b, p3.b), a(p0.a, p1.a, p2.a, p3.a) {}
    Color Evaluate(float u) const { return Color(r.Evaluate(u), g.Evaluate(u), b.Evaluate(u), a.Evaluate(u)); }

    CatmullRomCoefficients<float> r, g, b, a;
};

template <> class CatmullRomCoefficients<int> {
public:
    CatmullRomCoefficients(int p0, int p1, int p2, int p3)
        : a(FloatToIntTruncated(CatmullRomScalar::A(float(p0), float(p1), float(p2), float(p3)))),
          b(FloatToIntTruncated(CatmullRomScalar::B(float(p0), float(p1), float(p2), float(p3)))),
          c(FloatToIntTruncated(CatmullRomScalar::C(float(p0), float(p1), float(p2), float(p3)))), d(p1) {}
    int Evaluate(float u) const {
        return FloatToIntTruncated(
            CatmullRomScalar::Cubic(float(a), float(b), float(c), float(d), CatmullRomScalar::Clamp(u)));
    }

    int a, b, c, d;
};

template <> class CatmullRomCoefficients<bool> {
public:
    CatmullRomCoefficients(bool p0, bool p1, bool p2, bool p3)
        : a(Bit(CatmullRomScalar::A(p0, p1, p2, p3))), b(Bit(CatmullRomScalar::B(p0, p1, p2, p3))),
          c(Bit(CatmullRomScalar::C(p0, p1, p2, p3))), d(p1) {}
    bool Evaluate(float u) const {
        return CatmullRomScalar::Cubic(a, b, c, d, CatmullRomScalar::Clamp(u)) != 0.0f;
    }

    float a, b, c, d; // each 0 or 1

private:
    static float Bit(float v) { return v != 0.0f ? 1.0f : 0.0f; }
};
