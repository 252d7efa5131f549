// AnimatedValueRules<T>: how a key track of type T interpolates, shared by every track family
// (keyframed and compressed keys): Line(p, q, t), the straight segment (also used with t = 2 to
// reflect a key for a curve's outer point); Curve(p0, p1, p2, p3, u), the four-point segment with
// its finishing step; and Empty(additive), the answer of a track without keys.
//
//   T                      Line(p, q, t)                      Curve at u                  Empty
//   float, Vector3, Color  p + (q - p) t per component        Catmull-Rom                 zero
//   int                    p + trunc((q - p) t)               Catmull-Rom, truncated      0
//   bool                   p when t < 0.5, else q             Catmull-Rom on 0 and 1      false
//   Quaternion             Slerp(p, q, t), not normalised     QuaternionSpline, normalised (0,0,0,0); additive identity
//   Transform              rotation Slerp, translation line   TransformSpline, rotation normalised  likewise, zero translation
//   String, ScriptEnum,    q when t >= 0.5, else p            p1 when u < 0.5, else p2    empty
//   AnimOrChore
//   Handle<X>              q                                  p3                          empty handle
//   PhonemeKey             p                                  the default key             the default key
//   vertex samples         p blended toward q (below)         p0 made private; normals normalised  no buffer
//
// A vertex-sample Line shares q's buffer when t > 0.999999 and p has none; otherwise the result
// is a private copy of p's buffer (an empty one when p has none) blended toward q's by t (it grows
// to q's count with zero-filled samples first). A q without buffer blends as an empty buffer:
// nothing is written into the keys, so evaluating never changes a track.
//
// InterpolateKeys is the step every key track of keys with tangent modes takes once it has
// found the two keys around a time (keyframed values and first-generation compressed keys): the
// line, the hold or the curve, and the curve's outer points by the two keys' modes.
#pragma once

#include <cstdint>

#include "Animation/LipSync/PhonemeKey.h"
#include "Animation/Mixers/K7VertexBufferSample.h"
#include "Animation/Values/CatmullRomCoefficients.h"
#include "Animation/Values/KeyframedValueInterface.h"
#include "Animation/Values/QuaternionSpline.h"
#include "Animation/Values/TransformSpline.h"
#include "Core/Math/Color.h"
#include "Core/Math/MathUtil.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Transform.h"
#include "Core/Math/Vector3.h"
#include "Resource/ObjCache/Handle.h"

// The values that switch from one key to the next halfway (texts, script enumerations,
// animation-or-chore choices).
template <class T> struct AnimatedValueRules {
    static T Line(const T &p, const T &q, float t) { return t >= 0.5f ? q : p; }
    static T Curve(const T &, const T &p1, const T &p2, const T &, float u) { return u < 0.5f ? p1 : p2; }
    static T Empty(bool) { return T(); }
};

// The Catmull-Rom number types share the curve.
template <class T> struct AnimatedValueCatmullRom {
    static T Curve(const T &p0, const T &p1, const T &p2, const T &p3, float u) {
        return CatmullRomCoefficients<T>(p0, p1, p2, p3).Evaluate(u);
    }
};

template <> struct AnimatedValueRules<float> : AnimatedValueCatmullRom<float> {
    static float Line(float p, float q, float t) { return p + (q - p) * t; }
    static float Empty(bool) { return 0.0f; }
};

template <> struct AnimatedValueRules<int> : AnimatedValueCatmullRom<int> {
    // The difference is taken wide and the sum kept in the int range.
    static int Line(int p, int q, float t) { return AddTruncatedStep(p, float(int64_t(q) - int64_t(p)) * t); }
    static int Empty(bool) { return 0; }
};

template <> struct AnimatedValueRules<bool> : AnimatedValueCatmullRom<bool> {
    static bool Line(bool p, bool q, float t) { return t < 0.5f ? p : q; }
    static bool Empty(bool) { return false; }
};

template <> struct AnimatedValueRules<Vector3> : AnimatedValueCatmullRom<Vector3> {
    static Vector3 Line(const Vector3 &p, const Vector3 &q, float t) {
        return Vector3(AnimatedValueRules<float>::Line(p.x, q.x, t), AnimatedValueRules<float>::Line(p.y, q.y, t),
                       AnimatedValueRules<float>::Line(p.z, q.z, t));
    }
    static Vector3 Empty(bool) { return Vector3(0.0f, 0.0f, 0.0f); }
};

template <> struct AnimatedValueRules<Color> : AnimatedValueCatmullRom<Color> {
    static Color Line(const Color &p, const Color &q, float t) {
        return Color(AnimatedValueRules<float>::Line(p.r, q.r, t), AnimatedValueRules<float>::Line(p.g, q.g, t),
                     AnimatedValueRules<float>::Line(p.b, q.b, t), AnimatedValueRules<float>::Line(p.a, q.a, t));
    }
    static Color Empty(bool) { return Color(0.0f, 0.0f, 0.0f, 0.0f); }
};

template <> struct AnimatedValueRules<Quaternion> {
    static Quaternion Line(const Quaternion &p, const Quaternion &q, float t) { return Quaternion::Slerp(p, q, t); }
    static Quaternion Curve(const Quaternion &p0, const Quaternion &p1, const Quaternion &p2, const Quaternion &p3,
                            float u) {
        Quaternion r = QuaternionSpline(p0, p1, p2, p3).Evaluate(u);
        r.Normalize();
        return r;
    }
    static Quaternion Empty(bool additive) {
        return additive ? Quaternion::Identity() : Quaternion(0.0f, 0.0f, 0.0f, 0.0f);
    }
};

template <> struct AnimatedValueRules<Transform> {
    static Transform Line(const Transform &p, const Transform &q, float t) {
        Transform r;
        r.mRot = Quaternion::Slerp(p.mRot, q.mRot, t);
        r.mTrans = AnimatedValueRules<Vector3>::Line(p.mTrans, q.mTrans, t);
        return r;
    }
    static Transform Curve(const Transform &p0, const Transform &p1, const Transform &p2, const Transform &p3,
                           float u) {
        Transform r = TransformSpline(p0, p1, p2, p3).Evaluate(u);
        r.mRot.Normalize();
        return r;
    }
    static Transform Empty(bool additive) {
        Transform r;
        r.mRot = AnimatedValueRules<Quaternion>::Empty(additive);
        r.mTrans = Vector3(0.0f, 0.0f, 0.0f);
        return r;
    }
};

template <class X> struct AnimatedValueRules<Handle<X>> {
    static Handle<X> Line(const Handle<X> &, const Handle<X> &q, float) { return q; }
    static Handle<X> Curve(const Handle<X> &, const Handle<X> &, const Handle<X> &, const Handle<X> &p3, float) {
        return p3;
    }
    static Handle<X> Empty(bool) { return Handle<X>(); }
};

template <> struct AnimatedValueRules<PhonemeKey> {
    static PhonemeKey Line(const PhonemeKey &p, const PhonemeKey &, float) { return p; }
    static PhonemeKey Curve(const PhonemeKey &, const PhonemeKey &, const PhonemeKey &, const PhonemeKey &, float) {
        return PhonemeKey::GetDefault();
    }
    static PhonemeKey Empty(bool) { return PhonemeKey::GetDefault(); }
};

template <class S, class A> struct AnimatedValueRules<K7VertexBufferSample<S, A>> {
    using Sample = K7VertexBufferSample<S, A>;

    static Sample Line(const Sample &p, const Sample &q, float t) {
        if (t > 0.999999f && !p.HasSampleData())
            return q;
        Sample r = p;
        if (r.MakeUnique())
            r.LerpToward(q, t);
        return r;
    }
    static Sample Curve(const Sample &p0, const Sample &, const Sample &, const Sample &, float) {
        Sample r = p0;
        if (r.MakeUnique() && Sample::kNormals)
            r.GetSampleData()->NormalizeAll();
        return r;
    }
    static Sample Empty(bool) { return Sample(); }
};

// The lower key of the pair around x, for time(0) <= x < time(n - 1) (n >= 2, times ascending):
// bisection, so that time(lo) <= x < time(lo + 1); of several keys with equal times lo ends on the
// last of them.
template <class TimeAt> int32_t FindLowerKey(const TimeAt &time, int32_t n, float x) {
    int32_t lo = 0, hi = n - 1;
    while (hi - lo > 1) {
        const int32_t m = (lo + hi) / 2;
        if (time(m) <= x)
            lo = m;
        else
            hi = m;
    }
    return lo;
}

// The value between key lo and key hi = lo + 1 of a track of n keys (key i's value at(i)), whose
// tangent modes are a (key lo) and b (key hi), at u:
//   - a and b knots: Line(p1, p2, u);
//   - otherwise a stepped: p1;
//   - otherwise Curve(p0, p1, p2, p3, u) with p0 by a (flat: p2; smooth: the key before, or p1 at
//     the start; any other: Line(p2, p1, 2)) and p3 by b (flat: p1; smooth: the key after, or p2
//     at the end; any other: Line(p1, p2, 2)).
template <class T, class At>
T InterpolateKeys(const At &at, int32_t n, int32_t lo, int32_t hi, int32_t a, int32_t b, float u) {
    using Rules = AnimatedValueRules<T>;
    const T &p1 = at(lo);
    const T &p2 = at(hi);
    if (a == eTangentKnot && b == eTangentKnot)
        return Rules::Line(p1, p2, u);
    if (a == eTangentStepped)
        return p1;
    const T p0 = a == eTangentFlat ? p2 : a == eTangentSmooth ? (lo >= 1 ? at(lo - 1) : p1) : Rules::Line(p2, p1, 2.0f);
    const T p3 = b == eTangentFlat ? p1 : b == eTangentSmooth ? (hi + 1 < n ? at(hi + 1) : p2) : Rules::Line(p1, p2, 2.0f);
    return Rules::Curve(p0, p1, p2, p3, u);
}
