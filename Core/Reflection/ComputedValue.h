// Computed values. ComputedValue<T> is the record into which an animated value of type T writes
// its answer: the value, the additive value, the weight of what it wrote (for a Transform a
// translation weight and a rotation weight) and a blend factor that only mixers write.
// ComputedValueDerived<T> is that record behind the type-free interface ComputedValueBase, so
// that code holding only a type description can evaluate, test and apply an animated value: a
// value type's operation 48 (ComputedValueDerived<T>::MetaOperation_CreateComputedValue: the user
// data is the address of a ComputedValueBase pointer) makes one, the animated value fills
// GetComputedValue(), the caller asks HasContribution, reads GetValue or blends with ApplyTo, and
// deletes the holder through its virtual destructor.
// Holders come from the fixed-size pool that fits them, looked up once per type (the tag
// "ComputedValueDerived"); holders of equal size share a pool.
// Invariants: a fresh record carries no weight (every weight 0) and a blend factor of 1.0; a
// fresh Quaternion, Color or Transform record holds a zero rotation or colour in mValue and the
// identity (opaque black for a colour) in mAdditiveValue; the record follows the holder's
// interface pointer, mValue first.
#pragma once

#include <cstdint>
#include <new>

#include "Core/Heap.h"
#include "Core/Math/Color.h"
#include "Core/Math/MathUtil.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Transform.h"
#include "Core/Math/Vector3.h"
#include "Core/MemoryPool.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"

// What a fresh record holds in its two value fields: T's default in both, except for the
// rotation and colour types, whose value starts at zero and whose additive value at the identity.
template <class T> struct ComputedValueStart {
    static T Value() { return T(); }
    static T Additive() { return T(); }
};
template <> struct ComputedValueStart<Quaternion> {
    static Quaternion Value() { return Quaternion(0.0f, 0.0f, 0.0f, 0.0f); }
    static Quaternion Additive() { return Quaternion::Identity(); }
};
template <> struct ComputedValueStart<Color> {
    static Color Value() { return Color(0.0f, 0.0f, 0.0f, 0.0f); }
    static Color Additive() { return Color(0.0f, 0.0f, 0.0f, 1.0f); }
};
template <> struct ComputedValueStart<Transform> {
    static Transform Value() {
        Transform t;
        t.mRot = Quaternion(0.0f, 0.0f, 0.0f, 0.0f);
        return t;
    }
    static Transform Additive() { return Transform(); }
};

template <class T> struct ComputedValue {
    T mValue = ComputedValueStart<T>::Value();
    T mAdditiveValue = ComputedValueStart<T>::Additive();
    float mContribution = 0.0f;
    float mBlendFactor = 1.0f;
};

// A transform weighs its translation (mContribution) and its rotation (mRotationContribution)
// apart.
template <> struct ComputedValue<Transform> {
    Transform mValue = ComputedValueStart<Transform>::Value();
    Transform mAdditiveValue = ComputedValueStart<Transform>::Additive();
    float mContribution = 0.0f;
    float mRotationContribution = 0.0f;
    float mBlendFactor = 1.0f;
};

class ComputedValueBase {
public:
    // A weight counts when it is above this (a weight of exactly 1e-6 counts as none).
    static constexpr float kNoContribution = 0.000001f;

    virtual ~ComputedValueBase() = default;
    // The ComputedValue<T> record, which an animated value's ComputeValue fills.
    virtual void *GetComputedValue() = 0;
    // The record's mValue (the same address).
    virtual void *GetValue() = 0;
    virtual bool HasContribution() const = 0;
    // Blends mValue into the T at `target` with the given weight (rules in ComputedValueTraits).
    virtual void ApplyTo(void *target, float weight) = 0;
};

// A record counts while its weight does.
template <class T> struct ComputedValueWeight {
    static bool HasContribution(const ComputedValue<T> &record) {
        return record.mContribution > ComputedValueBase::kNoContribution;
    }
};

// How a record of type T counts and blends into a target. The default serves the values that
// switch outright: the target takes mValue once contribution x weight reaches one half (bool,
// String, the enumerations, records of handles).
template <class T> struct ComputedValueTraits : ComputedValueWeight<T> {
    static void ApplyTo(T &target, const ComputedValue<T> &record, float weight) {
        if (record.mContribution * weight >= 0.5f)
            target = record.mValue;
    }
};

// Blends that move the target part of the way toward the value by f = contribution x weight.
struct ComputedValueBlend {
    static float Lerp(float target, float value, float f) { return target + f * (value - target); }
    static Vector3 Lerp(const Vector3 &target, const Vector3 &value, float f) {
        return Vector3(Lerp(target.x, value.x, f), Lerp(target.y, value.y, f), Lerp(target.z, value.z, f));
    }
};

template <> struct ComputedValueTraits<float> : ComputedValueWeight<float> {
    static void ApplyTo(float &target, const ComputedValue<float> &record, float weight) {
        target = ComputedValueBlend::Lerp(target, record.mValue, record.mContribution * weight);
    }
};
template <> struct ComputedValueTraits<int> : ComputedValueWeight<int> {
    // target + trunc(f x (value - target)), the product in float; the difference is taken wide
    // and the sum kept in the int range, so extreme values cannot overflow.
    static void ApplyTo(int &target, const ComputedValue<int> &record, float weight) {
        const float f = record.mContribution * weight;
        target = AddTruncatedStep(target, f * static_cast<float>(int64_t(record.mValue) - int64_t(target)));
    }
};
template <> struct ComputedValueTraits<Vector3> : ComputedValueWeight<Vector3> {
    static void ApplyTo(Vector3 &target, const ComputedValue<Vector3> &record, float weight) {
        target = ComputedValueBlend::Lerp(target, record.mValue, record.mContribution * weight);
    }
};
template <> struct ComputedValueTraits<Color> : ComputedValueWeight<Color> {
    static void ApplyTo(Color &target, const ComputedValue<Color> &record, float weight) {
        const float f = record.mContribution * weight;
        const Color &v = record.mValue;
        target = Color(ComputedValueBlend::Lerp(target.r, v.r, f), ComputedValueBlend::Lerp(target.g, v.g, f),
                       ComputedValueBlend::Lerp(target.b, v.b, f), ComputedValueBlend::Lerp(target.a, v.a, f));
    }
};
template <> struct ComputedValueTraits<Quaternion> : ComputedValueWeight<Quaternion> {
    static void ApplyTo(Quaternion &target, const ComputedValue<Quaternion> &record, float weight) {
        target = Quaternion::Slerp(target, record.mValue, record.mContribution * weight);
    }
};
// The translation moves by mContribution x weight, the rotation by mRotationContribution x
// weight; the record counts while either weight does.
template <> struct ComputedValueTraits<Transform> {
    static bool HasContribution(const ComputedValue<Transform> &record) {
        return record.mContribution > ComputedValueBase::kNoContribution ||
               record.mRotationContribution > ComputedValueBase::kNoContribution;
    }
    static void ApplyTo(Transform &target, const ComputedValue<Transform> &record, float weight) {
        target.mTrans = ComputedValueBlend::Lerp(target.mTrans, record.mValue.mTrans, record.mContribution * weight);
        target.mRot = Quaternion::Slerp(target.mRot, record.mValue.mRot, record.mRotationContribution * weight);
    }
};

template <class T> class ComputedValueDerived final : public ComputedValueBase, public ComputedValue<T> {
public:
    using ComputedValue<T>::mValue;

    void *GetComputedValue() override { return static_cast<ComputedValue<T> *>(this); }
    void *GetValue() override { return &mValue; }
    bool HasContribution() const override { return ComputedValueTraits<T>::HasContribution(*this); }
    void ApplyTo(void *target, float weight) override {
        if (target != nullptr)
            ComputedValueTraits<T>::ApplyTo(*static_cast<T *>(target), *this, weight);
    }

    // A fresh holder from the pool, or null when the pool has no block.
    static ComputedValueDerived *Create() {
        void *block = AllocBlock();
        return block != nullptr ? ::new (block) ComputedValueDerived() : nullptr;
    }

    // Operation 48: called without an object; stores a new holder in the ComputedValueBase
    // pointer the user data points to and answers 1, or stores null and answers 0 when no block
    // could be had.
    static int MetaOperation_CreateComputedValue(void *, MetaClassDescription *, MetaMemberDescription *,
                                                 void *pUserData) {
        if (pUserData == nullptr)
            return eMetaOpFail;
        ComputedValueDerived *made = Create();
        *static_cast<ComputedValueBase **>(pUserData) = made;
        return made != nullptr ? eMetaOpSucceed : eMetaOpFail;
    }

    // The pool this type's holders come from (null when the holder is larger than every pool; the
    // engine heap serves it then).
    static MemoryPool *GetPool() {
        static MemoryPool *const sPool = MemoryPool::FindPoolForSize(sizeof(ComputedValueDerived));
        return sPool;
    }

    static void operator delete(void *block) {
        if (MemoryPool *pool = GetPool())
            pool->Free(block);
        else
            Heap::Free(block);
    }

private:
    ComputedValueDerived() = default;

    static void *AllocBlock() {
        if (MemoryPool *pool = GetPool())
            return pool->Alloc("ComputedValueDerived");
        return Heap::Alloc(sizeof(ComputedValueDerived));
    }
};

// Installs operation 48 on the animatable value types of the core: Vector3, Quaternion,
// Transform, float, int, bool, String and Color. (AnimOrChore and PhonemeKey get theirs with the
// animation system's registration.)
void InstallComputedValueOperations();
