// KeyframedValue<T>: the plain, editable animated value: keyframe samples, each a time, a value
// and a tangent mode. Evaluation finds the two samples around the time by bisection and then
// holds the earlier value, draws the straight line between them or follows a four-point curve,
// as the samples' tangent modes decide (AnimatedValueRules<T> holds the per-type line, curve and
// empty value):
//   - before the first key, or with one key: the first value; at or after the last key: the last
//     value (exactly, no curve);
//   - lower key knot and upper key knot: Line(p1, p2, u);
//   - otherwise lower key stepped: p1;
//   - otherwise the curve, with the outer point p0 by the lower key's mode (flat: p2; smooth: the
//     key before, or p1 at the start; any other: Line(p2, p1, 2)) and p3 by the upper key's (flat:
//     p1; smooth: the key after, or p2 at the end; any other: Line(p1, p2, 2)).
// u is (x - lower time) x the lower sample's stored reciprocal, so evaluation divides nothing.
// Invariants evaluation relies on (whoever edits the samples keeps them; UpdateReciprocals sets
// the reciprocals): samples ascend by time; each sample but the last holds 1 / (next time - its
// time) when that gap is above 0.0001, else 0; the last holds 1.0. Evaluation never changes the
// samples and keeps no state.
#pragma once

#include <cstddef>
#include <string>

#include "Animation/Values/AnimatedValueInterface.h"
#include "Animation/Values/AnimatedValueRules.h"
#include "Animation/Values/KeyframedValueInterface.h"
#include "Animation/Values/KeyframedValueReader.h"
#include "Core/Containers/DCArray.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/SerializedVersionInfo.h"

template <class T> class KeyframedValue;

template <class T> struct MetaTypeName<KeyframedValue<T>> {
    static const char *Get() {
        static const std::string s = MetaComposeTemplateName("class KeyframedValue", {MetaTypeName<T>::Get()});
        return s.c_str();
    }
};

template <class T> class KeyframedValue : public KeyframedValueInterface, public AnimatedValueInterface<T> {
public:
    using Rules = AnimatedValueRules<T>;
    using AnimationValueInterfaceBase::mFlags;
    using AnimationValueInterfaceBase::mName;

    // The first key time of a track without keys (its last is 0.0).
    static constexpr float kEmptyMinKeyTime = 1000000.0f;
    // Gaps up to this give the lower key a reciprocal of 0 (u = 0 over the gap).
    static constexpr float kMinKeyGap = 0.0001f;

    struct Sample {
        float mTime = 0.0f;
        float mRecipTimeToNextSample = 1.0f;
        bool mbInterpolateToNextKey = true;
        int32_t mTangentMode = eTangentUnknown;
        T mValue = T();

        // "struct KeyframedValue<T>::Sample", with T spelled as the owner spells it.
        static const char *MetaTypeNameText() {
            static const std::string s = std::string("struct ") + (MetaTypeName<KeyframedValue>::Get() + 6) + "::Sample";
            return s.c_str();
        }

        // Operation 9: equal when every field is: the numbers bit for bit (the reciprocal too), the
        // values through the value type's own equality. Comparing whole samples byte by byte
        // would compare the addresses inside texts, handles and sample buffers, and padding.
        static int MetaOperation_Equivalence(void *pObj, MetaClassDescription *, MetaMemberDescription *,
                                             void *pUserData) {
            auto *data = static_cast<MetaOpEquivalenceData *>(pUserData);
            if (data == nullptr)
                return eMetaOpFail;
            const auto *a = static_cast<const Sample *>(pObj);
            const auto *b = static_cast<const Sample *>(data->mpOther);
            data->mbEqual = false;
            if (a == nullptr || b == nullptr) {
                data->mbEqual = a == b;
                return eMetaOpSucceed;
            }
            if (std::memcmp(&a->mTime, &b->mTime, sizeof(float)) != 0 ||
                std::memcmp(&a->mRecipTimeToNextSample, &b->mRecipTimeToNextSample, sizeof(float)) != 0 ||
                a->mbInterpolateToNextKey != b->mbInterpolateToNextKey || a->mTangentMode != b->mTangentMode)
                return eMetaOpSucceed;
            MetaClassDescription *value = ::GetMetaClassDescription<T>();
            // A value type without an equality of its own compares as C++ compares it, when it can.
            if constexpr (requires(const T &x) { x == x; }) {
                if (!value->HasOperation(eMetaOpEquivalence)) {
                    data->mbEqual = a->mValue == b->mValue;
                    return eMetaOpSucceed;
                }
            }
            MetaOpEquivalenceData values;
            values.mpOther = &b->mValue;
            PerformMetaOperation(const_cast<T *>(&a->mValue), value, nullptr, eMetaOpEquivalence,
                                 &MetaOperation_EquivalenceDefault, &values);
            data->mbEqual = values.mbEqual;
            return eMetaOpSucceed;
        }

        // Members in stored order: "mTime", "mbInterpolateToNextKey", "mTangentMode" (enum),
        // "mValue", "mRecipTimeToNextSample" (flags 0x1 and 0x20: derived, never stored);
        // operation 9.
        static void InitMetaClassDescription(MetaClassDescription *pDesc) {
            static MetaMemberDescription sTime, sInterpolate, sMode, sValue, sRecip;
            static MetaEnumDescription sFlat, sSmooth, sKnot, sStepped, sUnknown;
            const Sample probe;
            using ContainerMeta::OffsetOf;
            MetaBuilder<Sample>(pDesc)
                .template Member<float>(sTime, "mTime", OffsetOf(probe, &Sample::mTime))
                .template Member<bool>(sInterpolate, "mbInterpolateToNextKey", OffsetOf(probe, &Sample::mbInterpolateToNextKey))
                .template Member<int>(sMode, "mTangentMode", OffsetOf(probe, &Sample::mTangentMode), eMetaMemberEnum)
                .EnumValue(sFlat, "eTangentFlat", eTangentFlat)
                .EnumValue(sSmooth, "eTangentSmooth", eTangentSmooth)
                .EnumValue(sKnot, "eTangentKnot", eTangentKnot)
                .EnumValue(sStepped, "eTangentStepped", eTangentStepped)
                .EnumValue(sUnknown, "eTangentUnknown", eTangentUnknown)
                .template Member<T>(sValue, "mValue", OffsetOf(probe, &Sample::mValue))
                .template Member<float>(sRecip, "mRecipTimeToNextSample", OffsetOf(probe, &Sample::mRecipTimeToNextSample),
                                        eMetaMemberNotSerialized | eMetaMemberEditorOnly);
            InstallMetaOperation<Sample, eMetaOpEquivalence>(pDesc, &MetaOperation_Equivalence);
        }
    };

    T mMinVal = T();
    T mMaxVal = T();
    DCArray<Sample> mSamples;

    KeyframedValue() = default;
    KeyframedValue(const KeyframedValue &) = default;
    KeyframedValue &operator=(const KeyframedValue &) = default;
    ~KeyframedValue() override = default;

    // Sets every sample's reciprocal from the times (see the invariants above).
    void UpdateReciprocals() {
        const int32_t n = mSamples.mSize;
        for (int32_t i = 0; i + 1 < n; ++i) {
            const float gap = mSamples[i + 1].mTime - mSamples[i].mTime;
            mSamples[i].mRecipTimeToNextSample = gap > kMinKeyGap ? 1.0f / gap : 0.0f;
        }
        if (n > 0)
            mSamples[n - 1].mRecipTimeToNextSample = 1.0f;
    }

    // The track's value at time x (a track with samples).
    T Evaluate(float x) const {
        const Sample *s = mSamples.begin();
        const int32_t n = mSamples.mSize;
        if (s[0].mTime > x || n == 1)
            return s[0].mValue;
        if (x >= s[n - 1].mTime)
            return s[n - 1].mValue;
        const int32_t lo = FindLowerKey([s](int32_t i) { return s[i].mTime; }, n, x);
        const float u = (x - s[lo].mTime) * s[lo].mRecipTimeToNextSample;
        return InterpolateKeys<T>([s](int32_t i) -> const T & { return s[i].mValue; }, n, lo, lo + 1,
                                  s[lo].mTangentMode, s[lo + 1].mTangentMode, u);
    }

    // --- AnimationValueInterfaceBase -------------------------------------------------------

    float GetMinKeyTime() const override { return mSamples.mSize > 0 ? mSamples[0].mTime : kEmptyMinKeyTime; }
    float GetMaxKeyTime() const override { return mSamples.mSize > 0 ? mSamples[mSamples.mSize - 1].mTime : 0.0f; }
    MetaClassDescription *GetValueClassDescription() override { return ::GetMetaClassDescription<T>(); }
    // *pComputedValue is a ComputedValue<T>; the contribution argument is not used.
    void ComputeValue(void *pComputedValue, float time, float) override {
        auto &out = *static_cast<ComputedValue<T> *>(pComputedValue);
        const bool additive = this->IsAdditive();
        if (mSamples.mSize == 0)
            WriteEmptyComputedValue(out, Rules::Empty(additive), additive);
        else
            WriteComputedValue(out, Evaluate(time), additive);
    }
    bool IsConstant() const override { return mSamples.mSize < 2; }
    bool IsEmpty() const override { return mSamples.mSize == 0; }
    MetaClassDescription *GetMetaClassDescription() override { return ::GetMetaClassDescription<KeyframedValue>(); }
    void *GetObjectAddress() override { return this; }

    // --- KeyframedValueInterface -------------------------------------------------------------

    Symbol GetName() const override { return mName; }
    int GetNumKeys() const override { return mSamples.mSize; }
    void *GetKey(int i) override { return mSamples.ElementAt(i); }
    MetaClassDescription *GetSampleClassDescription() override { return ::GetMetaClassDescription<Sample>(); }
    void *GetKeyValue(int i) override {
        Sample *sample = mSamples.ElementAt(i);
        return sample != nullptr ? &sample->mValue : nullptr;
    }
    bool TestFlags(uint32_t mask) const override { return (mFlags & mask) != 0; }
    void SetFlags(uint32_t mask) override { mFlags |= mask; }
    void ClearFlags(uint32_t mask) override { mFlags &= ~mask; }
    int GetValueKind() const override { return this->GetKind(); }

    // --- stored form -------------------------------------------------------------------------

    // Operation 20. Writing, and reading a stream that does not record this type with its
    // current version, is the member walk's; otherwise the stored form is read directly (see
    // KeyframedValueReader.h) and the reciprocals are derived from the times. Answers failure
    // when the stream failed under it (a short or damaged stream, a count that cannot fit).
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *, MetaMemberDescription *pContext,
                                       void *pUserData) {
        auto *stream = static_cast<MetaStream *>(pUserData);
        if (pObj == nullptr || stream == nullptr)
            return eMetaOpFail;
        MetaClassDescription *own = ::GetMetaClassDescription<KeyframedValue>();
        if (!KeyframedValueReader::ReadsDirectly(*stream, own))
            return MetaOperation_SerializeDefault(pObj, own, pContext, pUserData);
        return static_cast<KeyframedValue *>(pObj)->ReadStored(*stream);
    }

    // --- description -------------------------------------------------------------------------

    // Members in stored order: "Baseclass_AnimatedValueInterface<T>" (this very name for every
    // T; it stores mName and mFlags), "Baseclass_KeyframedValueInterface", "mMinVal", "mMaxVal",
    // "mSamples".
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        static MetaMemberDescription sTyped, sInterface, sMin, sMax, sSamples;
        static constexpr MetaObjectFunctions sFunctions = [] {
            MetaObjectFunctions f = MetaObjectFunctionsOf<KeyframedValue>::Make();
            f.CastToConcreteObject = &ResolveConcreteObject;
            return f;
        }();
        const KeyframedValue probe;
        const char *start = reinterpret_cast<const char *>(&probe);
        auto at = [start](const void *part) { return int32_t(static_cast<const char *>(part) - start); };
        MetaBuilder<KeyframedValue>(pDesc)
            .ObjectFunctions(&sFunctions)
            .template BaseClass<AnimatedValueInterface<T>>(sTyped, "Baseclass_AnimatedValueInterface<T>",
                                                          at(static_cast<const AnimatedValueInterface<T> *>(&probe)))
            .template BaseClass<KeyframedValueInterface>(sInterface, "Baseclass_KeyframedValueInterface",
                                                         at(static_cast<const KeyframedValueInterface *>(&probe)))
            .template Member<T>(sMin, "mMinVal", at(&probe.mMinVal))
            .template Member<T>(sMax, "mMaxVal", at(&probe.mMaxVal))
            .template Member<DCArray<Sample>>(sSamples, "mSamples", at(&probe.mSamples))
            .template Operation<eMetaOpSerialize>(&MetaOperation_Serialize);
    }

private:
    int ReadStored(MetaStream &stream) {
        namespace R = KeyframedValueReader;
        const R::ValueForm form = R::FormOf(::GetMetaClassDescription<T>(), stream, sizeof(T));
        const bool blocks = stream.HasTrackInfo();
        if (!R::ReadHeader(stream, mName, mFlags))
            return eMetaOpFail;
        bool ok = R::ReadValue(stream, &mMinVal, form, blocks) != eMetaOpFail;
        ok = R::ReadValue(stream, &mMaxVal, form, blocks) != eMetaOpFail && ok;
        if (blocks)
            stream.BeginBlock();
        const int32_t count = R::ReadSampleCount(stream, form);
        if (count < 0)
            return eMetaOpFail;
        if (count > 0) {
            mSamples.Clear();
            if (mSamples.mCapacity < count && !mSamples.GrowBy(count - mSamples.mCapacity)) {
                stream.SetFailed("no memory for keyframed samples");
                return eMetaOpFail;
            }
            if (form.mbPlain && !(blocks && form.mbBlocked) && sizeof(T) <= R::kMaxPlainValue) {
                // Numbers and vectors: each sample is one piece of bytes. The samples the read
                // span holds are decoded from it in place, a run at a time, and only a sample that
                // crosses the span's end is read through the stream; the room for every sample was
                // made above, so each is built in its slot. The reciprocals are set on the way.
                const uint32_t each = 9 + sizeof(T);
                Sample *previous = nullptr;
                for (int32_t i = 0; i < count && ok;) {
                    const uint32_t held = stream.GetHeldBytes() / each;
                    const int32_t run = held < static_cast<uint32_t>(count - i) ? static_cast<int32_t>(held) : count - i;
                    if (run > 0) {
                        const uint8_t *bytes = stream.TakeHeldBytes(static_cast<uint32_t>(run) * each);
                        for (int32_t k = 0; k < run; ++k, bytes += each) {
                            Sample *sample = ::new (static_cast<void *>(mSamples.mpStorage + mSamples.mSize)) Sample();
                            ++mSamples.mSize;
                            R::DecodePlainSample(bytes, sample->mTime, sample->mbInterpolateToNextKey,
                                                 sample->mTangentMode, &sample->mValue);
                            if (previous != nullptr) {
                                const float gap = sample->mTime - previous->mTime;
                                previous->mRecipTimeToNextSample = gap > kMinKeyGap ? 1.0f / gap : 0.0f;
                            }
                            previous = sample;
                        }
                        i += run;
                        continue;
                    }
                    Sample *sample = ::new (static_cast<void *>(mSamples.mpStorage + mSamples.mSize)) Sample();
                    ++mSamples.mSize;
                    ok = R::ReadPlainSample(stream, sample->mTime, sample->mbInterpolateToNextKey,
                                            sample->mTangentMode, &sample->mValue);
                    if (previous != nullptr) {
                        const float gap = sample->mTime - previous->mTime;
                        previous->mRecipTimeToNextSample = gap > kMinKeyGap ? 1.0f / gap : 0.0f;
                    }
                    previous = sample;
                    ++i;
                }
                previous->mRecipTimeToNextSample = 1.0f;
            } else {
                for (int32_t i = 0; i < count && ok; ++i) {
                    Sample *sample = mSamples.Emplace();
                    ok = R::ReadSampleHead(stream, sample->mTime, sample->mbInterpolateToNextKey,
                                           sample->mTangentMode) &&
                         R::ReadValue(stream, &sample->mValue, form, blocks) != eMetaOpFail;
                }
                UpdateReciprocals();
            }
        }
        if (blocks)
            stream.EndBlock();
        return ok && !stream.HasFailed() ? eMetaOpSucceed : eMetaOpFail;
    }

    // An object seen through this description starts with its KeyframedValueInterface part.
    static void ResolveConcreteObject(void **ppObj, MetaClassDescription **ppDesc) {
        if (ppObj == nullptr || *ppObj == nullptr)
            return;
        auto *value = static_cast<KeyframedValueInterface *>(*ppObj);
        MetaClassDescription *description = value->GetMetaClassDescription();
        *ppObj = value->GetObjectAddress();
        if (ppDesc != nullptr)
            *ppDesc = description;
    }
};
