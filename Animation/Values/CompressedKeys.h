// CompressedKeys<T>: the first-generation compact key track of animations: three parallel arrays
// (the values, the key times in seconds, and 2-bit tangent codes, four keys a byte) instead of
// keyframed samples, evaluated by the keyframed rules (AnimatedValueRules<T>, InterpolateKeys):
// the first key before the first time or with one key, the last key at and after the last time,
// otherwise the pair around the time with u = (x - t[lo]) x (1 / (t[hi] - t[lo])), or 0 when the
// keys lie closer than 0.0001 s. Key k's tangent mode is ((bits[k / 4] >> 2 (k mod 4)) & 3) + 1.
//
// Stored form (read through the Serialize slot; nothing writes it): u16 key count N; then per
// key its value (T's operation 20, else T's member walk) and its time (float); then ceil(N / 4)
// tangent bytes. The arrays live in pieces of the animation's key block (AnimationLoadContext),
// taken in this order: the values for the plain types (bool, int, float, Vector3, Color,
// Quaternion, Transform: N x 1, 4, 12, 16 or 28 bytes), 4N bytes of times, the tangent bytes.
// The other types (PhonemeKey, String, ScriptEnum, AnimOrChore, the four handles, the two
// vertex-sample kinds) keep their values in a heap array the track owns (mOwnership 0x1; 0x2 and
// 0x4 would say the same of the times and the tangent bytes).
// A track whose count passes what the stream or the block can hold, or whose values or times
// cannot be read, is kept without keys and named in one console line.
// A copy shares the arrays that live in the key block and gets its own copy of every array its
// source owns, so each frees only what it owns.
// Invariants: mNumKeys keys are readable in each array; mOwnership says exactly which arrays the
// track frees; evaluation writes only the output record.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <type_traits>

#include "Animation/Values/AnimatedValueInterface.h"
#include "Animation/Values/AnimatedValueRules.h"
#include "Core/Heap.h"
#include "Core/Math/Color.h"
#include "Core/Math/Transform.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"

// The value types whose keys are plain bytes kept in the key block.
template <class T>
inline constexpr bool kCompressedKeysPlain = std::is_same_v<T, bool> || std::is_same_v<T, int> ||
                                             std::is_same_v<T, float> || std::is_same_v<T, Vector3> ||
                                             std::is_same_v<T, Color> || std::is_same_v<T, Quaternion> ||
                                             std::is_same_v<T, Transform>;

// What every instance shares: the console line of a damaged track.
void ReportDamagedCompressedKeys(const AnimationLoadContext &context, MetaClassDescription *valueType,
                                 const char *what);

template <class T> class CompressedKeys final : public AnimationValueInterfaceBase {
public:
    using Rules = AnimatedValueRules<T>;
    static constexpr uint16_t kOwnsValues = 0x1;
    static constexpr uint16_t kOwnsTimes = 0x2;
    static constexpr uint16_t kOwnsTangents = 0x4;

    static_assert(!kCompressedKeysPlain<T> || std::is_trivially_destructible_v<T>, "plain keys need no destruction");
    static_assert(sizeof(Transform) == 28 && sizeof(Color) == 16 && sizeof(Vector3) == 12,
                  "plain keys take their stored sizes in the key block");

    CompressedKeys() = default;
    CompressedKeys(const CompressedKeys &other) : AnimationValueInterfaceBase(other) { CopyKeys(other); }
    CompressedKeys &operator=(const CompressedKeys &other) {
        if (this != &other) {
            Release();
            AnimationValueInterfaceBase::operator=(other);
            CopyKeys(other);
        }
        return *this;
    }
    ~CompressedKeys() override { Release(); }

    MetaClassDescription *GetValueClassDescription() override { return ::GetMetaClassDescription<T>(); }
    // Reads the stored form (see above); failure, with no keys, when it does not fit or cannot
    // be read; write mode writes nothing and answers failure. The word is not used.
    int Serialize(AnimationLoadContext &context, uint16_t groupWord) override;
    // *pComputedValue is a ComputedValue<T>; the contribution argument is not used.
    void ComputeValue(void *pComputedValue, float time, float) override {
        auto &out = *static_cast<ComputedValue<T> *>(pComputedValue);
        const bool additive = IsAdditive();
        if (mNumKeys == 0)
            WriteEmptyComputedValue(out, Rules::Empty(additive), additive);
        else
            WriteComputedValue(out, Evaluate(time), additive);
    }
    MetaClassDescription *GetMetaClassDescription() override { return ::GetMetaClassDescription<CompressedKeys>(); }

    // The track's value at time x (a track with keys).
    T Evaluate(float x) const {
        const int32_t n = mNumKeys;
        const float *t = mpTimes;
        if (x < t[0] || n == 1)
            return mpValues[0];
        if (x >= t[n - 1])
            return mpValues[n - 1];
        const int32_t lo = FindLowerKey([t](int32_t i) { return t[i]; }, n, x);
        const float d = t[lo + 1] - t[lo];
        const float u = d > 0.0001f ? (x - t[lo]) * (1.0f / d) : 0.0f;
        const T *v = mpValues;
        return InterpolateKeys<T>([v](int32_t i) -> const T & { return v[i]; }, n, lo, lo + 1, TangentMode(lo),
                                  TangentMode(lo + 1), u);
    }
    // Key k's tangent mode (1 stepped, 2 knot, 3 smooth, 4 flat).
    int32_t TangentMode(int32_t k) const { return ((mpTangentBits[k / 4] >> (2 * (k % 4))) & 3) + 1; }

    uint32_t GetNumKeys() const { return mNumKeys; }
    uint16_t GetOwnership() const { return mOwnership; }
    const T *GetValues() const { return mpValues; }
    const float *GetTimes() const { return mpTimes; }
    const uint8_t *GetTangentBits() const { return mpTangentBits; }

    // One member, the base "Baseclass_AnimationValueInterfaceBase"; no operations.
    static void InitMetaClassDescription(MetaClassDescription *pDesc) { DescribeValueClass<CompressedKeys>(pDesc); }

private:
    static uint32_t TangentBytes(uint32_t n) { return (n + 3) / 4; }

    // Destroys heap values and frees the arrays the track owns; no keys afterwards.
    void Release() {
        if ((mOwnership & kOwnsValues) != 0 && mpValues != nullptr) {
            for (uint32_t k = 0; k < mNumKeys; ++k)
                mpValues[k].~T();
            Heap::Free(mpValues);
        }
        if ((mOwnership & kOwnsTimes) != 0)
            Heap::Free(mpTimes);
        if ((mOwnership & kOwnsTangents) != 0)
            Heap::Free(mpTangentBits);
        mpValues = nullptr;
        mpTimes = nullptr;
        mpTangentBits = nullptr;
        mNumKeys = 0;
        mOwnership = 0;
    }

    // A heap array of n values, default-made; null when the heap has no memory.
    static T *NewValues(uint32_t n) {
        T *values = static_cast<T *>(Heap::Alloc(sizeof(T) * (n > 0 ? n : 1)));
        if (values != nullptr)
            for (uint32_t k = 0; k < n; ++k)
                ::new (values + k) T();
        return values;
    }
    template <class E> static E *Duplicate(const E *from, uint32_t n) {
        E *copy = static_cast<E *>(Heap::Alloc(sizeof(E) * (n > 0 ? n : 1)));
        if (copy != nullptr)
            for (uint32_t k = 0; k < n; ++k)
                ::new (copy + k) E(from[k]);
        return copy;
    }

    // Takes other's keys: shares the arrays other does not own, copies those it owns. Without
    // memory for a copy the track has no keys.
    void CopyKeys(const CompressedKeys &other) {
        const uint32_t n = other.mNumKeys;
        mpValues = other.mpValues;
        mpTimes = other.mpTimes;
        mpTangentBits = other.mpTangentBits;
        mNumKeys = uint16_t(n);
        mOwnership = 0;
        bool copied = true;
        if ((other.mOwnership & kOwnsValues) != 0) {
            mpValues = Duplicate(other.mpValues, n);
            mOwnership |= mpValues != nullptr ? kOwnsValues : 0;
            copied = copied && mpValues != nullptr;
        }
        if ((other.mOwnership & kOwnsTimes) != 0) {
            mpTimes = Duplicate(other.mpTimes, n);
            mOwnership |= mpTimes != nullptr ? kOwnsTimes : 0;
            copied = copied && mpTimes != nullptr;
        }
        if ((other.mOwnership & kOwnsTangents) != 0) {
            mpTangentBits = Duplicate(other.mpTangentBits, TangentBytes(n));
            mOwnership |= mpTangentBits != nullptr ? kOwnsTangents : 0;
            copied = copied && mpTangentBits != nullptr;
        }
        if (!copied)
            Release();
    }

    T *mpValues = nullptr;
    float *mpTimes = nullptr;
    uint8_t *mpTangentBits = nullptr;
    uint16_t mNumKeys = 0;
    uint16_t mOwnership = 0;
};

template <class T> int CompressedKeys<T>::Serialize(AnimationLoadContext &context, uint16_t) {
    MetaStream *stream = context.mpStream;
    if (stream == nullptr || stream->IsWrite())
        return eMetaOpFail;
    Release();
    MetaClassDescription *type = ::GetMetaClassDescription<T>();
    uint8_t count[2] = {0, 0};
    if (stream->ReadBytes(count, 2) != 2 || stream->HasFailed()) {
        ReportDamagedCompressedKeys(context, type, "could not be read");
        return eMetaOpFail;
    }
    const uint32_t n = uint32_t(count[0]) | uint32_t(count[1]) << 8;
    if (n == 0)
        return eMetaOpSucceed;
    // Every key stores at least a byte of value and four of time: a count the stream cannot hold
    // is refused before anything is taken or made.
    if (uint64_t(n) * 5 + TangentBytes(n) > stream->GetBytesLeft()) {
        ReportDamagedCompressedKeys(context, type, "has more keys than its stream holds");
        return eMetaOpFail;
    }
    T *values = nullptr;
    if constexpr (kCompressedKeysPlain<T>)
        values = static_cast<T *>(context.Take(n * uint32_t(sizeof(T))));
    auto *times = static_cast<float *>(context.Take(4 * n));
    auto *tangents = static_cast<uint8_t *>(context.Take(TangentBytes(n)));
    if ((kCompressedKeysPlain<T> && values == nullptr) || times == nullptr || tangents == nullptr) {
        ReportDamagedCompressedKeys(context, type, "has more keys than the animation's key block holds");
        return eMetaOpFail;
    }
    uint16_t ownership = 0;
    if constexpr (kCompressedKeysPlain<T>) {
        for (uint32_t k = 0; k < n; ++k)
            ::new (values + k) T();
    } else {
        values = NewValues(n);
        if (values == nullptr) {
            ReportDamagedCompressedKeys(context, type, "has more keys than there is memory for");
            return eMetaOpFail;
        }
        ownership = kOwnsValues;
    }
    mpValues = values;
    mpTimes = times;
    mpTangentBits = tangents;
    mNumKeys = uint16_t(n);
    mOwnership = ownership;
    // The values are a run of one type: their serialiser is looked up once.
    const MetaOperation serialize = GetSerializeOperationForRun(type, stream);
    bool read = true;
    for (uint32_t k = 0; read && k < n; ++k)
        read = serialize(values + k, type, nullptr, stream) != eMetaOpFail && stream->ReadBytes(times + k, 4) == 4;
    read = read && stream->ReadBytes(tangents, TangentBytes(n)) == TangentBytes(n) && !stream->HasFailed();
    if (!read) {
        Release();
        ReportDamagedCompressedKeys(context, type, "could not be read");
        return eMetaOpFail;
    }
    return eMetaOpSucceed;
}

template <class T> struct MetaTypeName<CompressedKeys<T>> {
    static const char *Get() {
        static const std::string s = MetaComposeTemplateName("class CompressedKeys", {MetaTypeName<T>::Get()});
        return s.c_str();
    }
};
