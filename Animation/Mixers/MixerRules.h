// MixerRules<T>: what the level walk of AnimationMixer<T> (AnimationMixer.h) does with values of
// type T: how the collected records of one priority become a level value (Close), how the closed
// levels fold into the result from the lowest one up (Fold), and what an additive value adds to
// the accumulator (AddAdditive). The walk itself, with its weights, phases and end tests, is one
// piece of code for every T.
//
// Families:
// - blendable (float, Vector3, Color): a level is the weight-normalised sum of its values; each
//   higher level moves the result toward itself by its weight over the largest level weight;
// - rotations (Quaternion, and the rotation of Transform): the level sum is sign-aligned to its
//   running total, the fold slerps and normalises once at the end;
// - integers: like blendable values, each product truncated toward zero;
// - picks (bool, String, ScriptEnum, AnimOrChore, and any type that opts in through PickMixerRules): a level
//   is its last collected value; a higher level replaces the result when its weight reaches half
//   of the largest;
// - PhonemeKey: the lowest collected level wins outright;
// - Handle<X>: the highest collected level wins outright (no threshold).
// Only float, Vector3, Quaternion and Transform accumulate additive values; every other type
// reports its empty value as the additive result (Color: opaque black, the additive identity).
//
// Arithmetic is single precision, each step rounded as written: the reference tests recompute
// these sums in the same order and compare bit for bit.
#pragma once

#include <algorithm>
#include <cstdint>

#include "Core/Math/Color.h"
#include "Core/Math/MathUtil.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Transform.h"
#include "Core/Math/Vector3.h"
#include "Animation/Chores/AnimOrChore.h"
#include "Animation/LipSync/PhonemeKey.h"
#include "Animation/Values/ScriptEnum.h"
#include "Core/Reflection/ComputedValue.h"
#include "Core/String.h"
#include "Resource/ObjCache/Handle.h"

namespace MixerMath {

// Sums and maxima are raised to this before dividing by them.
inline constexpr float kLeastDivisor = 0.000001f;

inline float Reciprocal(float sum) { return 1.0f / std::max(sum, kLeastDivisor); }

// sum + v x f, per component.
inline float MulAdd(float sum, float v, float f) { return sum + v * f; }
inline Vector3 MulAdd(const Vector3 &s, const Vector3 &v, float f) {
    return Vector3(MulAdd(s.x, v.x, f), MulAdd(s.y, v.y, f), MulAdd(s.z, v.z, f));
}
inline Color MulAdd(const Color &s, const Color &v, float f) {
    return Color(MulAdd(s.r, v.r, f), MulAdd(s.g, v.g, f), MulAdd(s.b, v.b, f), MulAdd(s.a, v.a, f));
}

// r + (v - r) x t, per component.
inline float Toward(float r, float v, float t) { return r + (v - r) * t; }
inline Vector3 Toward(const Vector3 &r, const Vector3 &v, float t) {
    return Vector3(Toward(r.x, v.x, t), Toward(r.y, v.y, t), Toward(r.z, v.z, t));
}
inline Color Toward(const Color &r, const Color &v, float t) {
    return Color(Toward(r.r, v.r, t), Toward(r.g, v.g, t), Toward(r.b, v.b, t), Toward(r.a, v.a, t));
}

template <class T> inline T Zero() { return T(); }
template <> inline float Zero<float>() { return 0.0f; }
template <> inline Vector3 Zero<Vector3>() { return Vector3(0.0f, 0.0f, 0.0f); }
template <> inline Color Zero<Color>() { return Color(0.0f, 0.0f, 0.0f, 0.0f); }
template <> inline Quaternion Zero<Quaternion>() { return Quaternion(0.0f, 0.0f, 0.0f, 0.0f); }

// Rotations: the weighted sum is sign-aligned (each term joins the running sum on its side), and
// moving toward a rotation slerps (the shorter way, linearly when the two nearly agree).
inline Quaternion MulAdd(const Quaternion &sum, const Quaternion &v, float f) {
    Quaternion c(v.x * f, v.y * f, v.z * f, v.w * f);
    if (Quaternion::Dot(sum, c) < 0.0f)
        c = -c;
    return Quaternion(sum.x + c.x, sum.y + c.y, sum.z + c.z, sum.w + c.w);
}
inline Quaternion Toward(const Quaternion &r, const Quaternion &v, float t) { return r.SlerpTo(v, t); }

// What the fold does last: rotations are normalised once (a sum that cancelled out becomes the
// identity); other values stay as they are.
inline void FinishFold(float &) {}
inline void FinishFold(Vector3 &) {}
inline void FinishFold(Color &) {}
inline void FinishFold(Quaternion &r) { r.Normalize(); }

// The additive rotation step: A x s, s scaled toward the identity by J first.
inline Quaternion AddRotation(const Quaternion &a, const Quaternion &additive, float j) {
    const Quaternion s = j < 0.99999f ? Quaternion::Slerp(Quaternion::Identity(), additive, j) : additive;
    return a * s;
}

} // namespace MixerMath

// Shared parts: the collected records of a level are c[0..k), each with its weight w stored as
// its contribution; `inv` is the reciprocal of the level's weight sum, `invG` of the largest
// level weight; levels[0] is the highest priority, levels[L - 1] the lowest.
template <class T> struct MixerRulesBase {
    using Record = ComputedValue<T>;
    static constexpr bool kAdditive = false;
    static constexpr bool kTransform = false;
    static constexpr bool kSamples = false;
    // The accumulator's start, and the additive value of a type that accumulates nothing.
    static T AdditiveIdentity() { return ComputedValueStart<T>::Additive(); }
    static void AddAdditive(T &, const T &, float) {}
    // The scratch record before a value is called; `out` is the caller's record.
    static void Prepare(Record &, Record &) {}
    // A scratch record used before, made new again.
    static void Reset(Record &r) { r = Record(); }
    static float LargestWeight(const Record *c, int32_t k) {
        float largest = 0.0f;
        for (int32_t i = 0; i < k; ++i)
            if (c[i].mContribution > largest)
                largest = c[i].mContribution;
        return largest;
    }
};

template <class T> struct MixerRules;

// float, Vector3, Color, Quaternion.
template <class T> struct LinearMixerRules : MixerRulesBase<T> {
    using Record = ComputedValue<T>;
    static void Close(Record &level, const Record *c, int32_t k, float sum) {
        const float inv = MixerMath::Reciprocal(sum);
        T value = MixerMath::Zero<T>();
        for (int32_t i = 0; i < k; ++i)
            value = MixerMath::MulAdd(value, c[i].mValue, c[i].mContribution * inv);
        level.mValue = value;
        level.mContribution = MixerRulesBase<T>::LargestWeight(c, k);
    }
    static void Fold(Record &out, const Record *levels, int32_t count, float largest) {
        T r = levels[count - 1].mValue;
        if (count > 1) {
            const float invG = MixerMath::Reciprocal(largest);
            for (int32_t j = count - 2; j >= 0; --j)
                r = MixerMath::Toward(r, levels[j].mValue, levels[j].mContribution * invG);
        }
        MixerMath::FinishFold(r);
        out.mValue = r;
    }
};

template <> struct MixerRules<float> : LinearMixerRules<float> {
    static constexpr bool kAdditive = true;
    static void AddAdditive(float &a, const float &v, float j) { a = MixerMath::MulAdd(a, v, j); }
};
template <> struct MixerRules<Vector3> : LinearMixerRules<Vector3> {
    static constexpr bool kAdditive = true;
    static void AddAdditive(Vector3 &a, const Vector3 &v, float j) { a = MixerMath::MulAdd(a, v, j); }
};
template <> struct MixerRules<Color> : LinearMixerRules<Color> {};

template <> struct MixerRules<Quaternion> : LinearMixerRules<Quaternion> {
    static constexpr bool kAdditive = true;
    static void AddAdditive(Quaternion &a, const Quaternion &v, float j) { a = MixerMath::AddRotation(a, v, j); }
};

// A transform weighs its translation (mContribution) and rotation (mRotationContribution) apart;
// the walk collects every called record and keeps both sums and both maxima.
template <> struct MixerRules<Transform> : MixerRulesBase<Transform> {
    static constexpr bool kAdditive = true;
    static constexpr bool kTransform = true;
    static void Close(Record &level, const Record *c, int32_t k, float sumT, float sumR) {
        // Equal sums (the usual case: values weigh both channels alike) share one division.
        const float invT = MixerMath::Reciprocal(sumT);
        const float invR = sumR == sumT ? invT : MixerMath::Reciprocal(sumR);
        Quaternion rot = MixerMath::Zero<Quaternion>();
        Vector3 trans = MixerMath::Zero<Vector3>();
        float largestT = 0.0f, largestR = 0.0f;
        for (int32_t i = 0; i < k; ++i) {
            rot = MixerMath::MulAdd(rot, c[i].mValue.mRot, c[i].mRotationContribution * invR);
            trans = MixerMath::MulAdd(trans, c[i].mValue.mTrans, c[i].mContribution * invT);
            if (c[i].mContribution > largestT)
                largestT = c[i].mContribution;
            if (c[i].mRotationContribution > largestR)
                largestR = c[i].mRotationContribution;
        }
        level.mValue.mRot = rot;
        level.mValue.mTrans = trans;
        level.mContribution = largestT;
        level.mRotationContribution = largestR;
    }
    static void Fold(Record &out, const Record *levels, int32_t count, float largestT, float largestR) {
        Vector3 trans = levels[count - 1].mValue.mTrans;
        Quaternion rot = levels[count - 1].mValue.mRot;
        if (count > 1) {
            const float invT = MixerMath::Reciprocal(largestT);
            const float invR = largestR == largestT ? invT : MixerMath::Reciprocal(largestR);
            for (int32_t j = count - 2; j >= 0; --j) {
                trans = MixerMath::Toward(trans, levels[j].mValue.mTrans, levels[j].mContribution * invT);
                rot = MixerMath::Toward(rot, levels[j].mValue.mRot, levels[j].mRotationContribution * invR);
            }
        }
        MixerMath::FinishFold(rot);
        out.mValue.mTrans = trans;
        out.mValue.mRot = rot;
    }
    // The translation first, turned by the rotation gathered so far; then the rotation.
    static void AddAdditive(Transform &a, const Transform &v, float j) {
        Vector3 turned;
        Quaternion::RotateVector(turned, v.mTrans * j, a.mRot);
        a.mTrans = a.mTrans + turned;
        a.mRot = MixerMath::AddRotation(a.mRot, v.mRot, j);
    }
};

// Integers: each weighted term and each fold step truncated toward zero, kept in the int range.
template <> struct MixerRules<int> : MixerRulesBase<int> {
    static void Close(Record &level, const Record *c, int32_t k, float sum) {
        const float inv = MixerMath::Reciprocal(sum);
        int value = 0;
        for (int32_t i = 0; i < k; ++i)
            value = AddTruncatedStep(value, static_cast<float>(c[i].mValue) * (c[i].mContribution * inv));
        level.mValue = value;
        level.mContribution = LargestWeight(c, k);
    }
    static void Fold(Record &out, const Record *levels, int32_t count, float largest) {
        const float invG = MixerMath::Reciprocal(largest);
        int r = levels[count - 1].mValue;
        for (int32_t j = count - 2; j >= 0; --j) {
            const float t = levels[j].mContribution * invG;
            r = AddTruncatedStep(r, t * static_cast<float>(int64_t(levels[j].mValue) - int64_t(r)));
        }
        out.mValue = r;
    }
};

// Values that switch: a level is its last collected value; a higher level takes over from half
// the largest level weight.
template <class T> struct PickMixerRules : MixerRulesBase<T> {
    using Record = ComputedValue<T>;
    static void Close(Record &level, const Record *c, int32_t k, float) {
        level.mValue = c[k - 1].mValue;
        level.mContribution = MixerRulesBase<T>::LargestWeight(c, k);
    }
    static void Fold(Record &out, const Record *levels, int32_t count, float largest) {
        const float invG = MixerMath::Reciprocal(largest);
        int32_t winner = count - 1;
        for (int32_t j = count - 2; j >= 0; --j)
            if (levels[j].mContribution * invG >= 0.5f)
                winner = j;
        out.mValue = levels[winner].mValue;
    }
};

template <> struct MixerRules<bool> : PickMixerRules<bool> {};
template <> struct MixerRules<String> : PickMixerRules<String> {};
template <> struct MixerRules<AnimOrChore> : PickMixerRules<AnimOrChore> {};
// A script enumeration cannot be averaged: a level is its last kept enumerator. A used record
// empties its names in place (keeping their storage) instead of taking new ones.
template <> struct MixerRules<ScriptEnum> : PickMixerRules<ScriptEnum> {
    static void Reset(Record &r) {
        r.mValue.mCurValue.clear();
        r.mAdditiveValue.mCurValue.clear();
        r.mContribution = 0.0f;
        r.mBlendFactor = 1.0f;
    }
};

// Lip-sync keys: the lowest collected level wins.
template <> struct MixerRules<PhonemeKey> : PickMixerRules<PhonemeKey> {
    static void Fold(Record &out, const Record *levels, int32_t count, float) { out.mValue = levels[count - 1].mValue; }
};

// Resource handles: the highest collected level wins, whatever the weights.
template <class X> struct MixerRules<Handle<X>> : PickMixerRules<Handle<X>> {
    using Record = ComputedValue<Handle<X>>;
    static void Fold(Record &out, const Record *levels, int32_t, float) { out.mValue = levels[0].mValue; }
};
