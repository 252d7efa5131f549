// Computed values: the scratch record into which an animated value of type T is evaluated, so
// that code holding only a type description can evaluate, test and apply it. A value type's
// operation 48 makes one (ComputedValueDerived<T>::MetaOperation_CreateComputedValue: the user
// data is the address of a ComputedValueBase pointer, null when no memory was left); the
// animated value fills the output block, the caller asks IsActive, blends the result into its
// property with Apply and deletes the record through its virtual destructor.
// Records live in the size-class pools (the engine heap for sizes above the largest class).
// Invariants: a fresh record holds two default values, a contribution of 0 (so it is inactive)
// and a second float of 1.0; the output block is {value, second value, contribution, second
// float} in that order.
#pragma once

#include <cstddef>
#include <new>

#include "Core/Math/Color.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Transform.h"
#include "Core/Math/Vector3.h"
#include "Core/MemoryPool.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"

class ComputedValueBase {
public:
    static constexpr float kActiveContribution = 0.000001f;

    virtual ~ComputedValueBase() = default;
    // The block the animated value's compute operation fills.
    virtual void *GetOutput() = 0;
    // The computed value (the same address).
    virtual void *GetValue() = 0;
    virtual bool IsActive() const = 0;
    // Blends the computed value into *pOut (a T) with the given weight.
    virtual void Apply(void *pOut, float weight) = 0;

    static void *operator new(size_t n, const std::nothrow_t &) noexcept { return MemoryPool::AllocSized(n); }
    static void *operator new(size_t n) {
        void *block = MemoryPool::AllocSized(n);
        if (block == nullptr)
            throw std::bad_alloc();
        return block;
    }
    static void operator delete(void *block, size_t n) { MemoryPool::FreeSized(block, n); }
    static void operator delete(void *block, const std::nothrow_t &) noexcept {
        // Only reached when a constructor throws, which none does; the size is unknown here.
        ::operator delete(block);
    }
};

// A computed value counts while its contribution exceeds 0.000001.
struct ComputedValueActiveByContribution {
    static bool IsActive(float contribution, float) { return contribution > ComputedValueBase::kActiveContribution; }
};

// How a computed value of type T is blended (Apply: into out, with the contribution already
// scaled by the weight) and when it counts. The default takes the value outright once the
// contribution reaches one half (bool, String and the enumerations).
template <class T> struct ComputedValueTraits : ComputedValueActiveByContribution {
    static void Apply(T &out, const T &value, const T &, float contribution, float, float) {
        if (contribution >= 0.5f)
            out = value;
    }
};

template <> struct ComputedValueTraits<float> : ComputedValueActiveByContribution {
    static void Apply(float &out, const float &value, const float &, float contribution, float, float) {
        out = out + contribution * (value - out);
    }
};
template <> struct ComputedValueTraits<int> : ComputedValueActiveByContribution {
    static void Apply(int &out, const int &value, const int &, float contribution, float, float) {
        out = out + static_cast<int>(contribution * static_cast<float>(value - out));
    }
};
template <> struct ComputedValueTraits<Vector3> : ComputedValueActiveByContribution {
    static void Apply(Vector3 &out, const Vector3 &value, const Vector3 &, float contribution, float, float) {
        out = Vector3(out.x + contribution * (value.x - out.x), out.y + contribution * (value.y - out.y),
                      out.z + contribution * (value.z - out.z));
    }
};
template <> struct ComputedValueTraits<Color> : ComputedValueActiveByContribution {
    static void Apply(Color &out, const Color &value, const Color &, float contribution, float, float) {
        out = Color(out.r + contribution * (value.r - out.r), out.g + contribution * (value.g - out.g),
                    out.b + contribution * (value.b - out.b), out.a + contribution * (value.a - out.a));
    }
};
template <> struct ComputedValueTraits<Quaternion> : ComputedValueActiveByContribution {
    static void Apply(Quaternion &out, const Quaternion &value, const Quaternion &, float contribution, float, float) {
        out = Quaternion::Slerp(out, value, contribution);
    }
};
// A transform's rotation blends by the weight times the second float, its translation by the
// contribution; it counts while either of the two floats does.
template <> struct ComputedValueTraits<Transform> {
    static void Apply(Transform &out, const Transform &value, const Transform &, float contribution, float factor,
                      float weight) {
        ComputedValueTraits<Vector3>::Apply(out.mTrans, value.mTrans, value.mTrans, contribution, factor, weight);
        out.mRot = Quaternion::Slerp(out.mRot, value.mRot, weight * factor);
    }
    static bool IsActive(float contribution, float factor) {
        return contribution > ComputedValueBase::kActiveContribution || factor > ComputedValueBase::kActiveContribution;
    }
};

template <class T> class ComputedValueDerived final : public ComputedValueBase {
public:
    T mValue{};
    T mAdditiveValue{};
    float mContribution = 0.0f;
    float mFactor = 1.0f;

    void *GetOutput() override { return &mValue; }
    void *GetValue() override { return &mValue; }
    bool IsActive() const override { return ComputedValueTraits<T>::IsActive(mContribution, mFactor); }
    void Apply(void *pOut, float weight) override {
        if (pOut != nullptr)
            ComputedValueTraits<T>::Apply(*static_cast<T *>(pOut), mValue, mAdditiveValue, mContribution * weight,
                                          mFactor, weight);
    }

    // Operation 48: called without an object; stores a new record (null when none could be had)
    // in the ComputedValueBase pointer the user data points to and answers 1.
    static int MetaOperation_CreateComputedValue(void *, MetaClassDescription *, MetaMemberDescription *,
                                                 void *pUserData) {
        if (pUserData == nullptr)
            return eMetaOpFail;
        *static_cast<ComputedValueBase **>(pUserData) = new (std::nothrow) ComputedValueDerived();
        return eMetaOpSucceed;
    }
};

// Installs operation 48 on the animatable value types of the core: Vector3, Quaternion,
// Transform, float, int, bool, String and Color. (AnimOrChore and PhonemeKey get theirs with
// their own subsystems.)
void InstallComputedValueOperations();
