// AnimationValueInterfaceBase: the one interface of every value that changes over time
// (keyframed, compressed, constant and procedural values, and the mixers, which are values
// themselves). A consumer asks a value for its answer at a time with ComputeValue, handing it a
// ComputedValue<T> record of the value's type (GetValueClassDescription); mixers take values in
// with AddValue and give them up with RemoveValues.
// A value has a name (the animated thing it drives) and a flag word: bit 0x1 keeps it out of
// mixing, 0x4000 gives it to the mixer it is added to, 0x8000 asks a mixer to refresh, 0x10000
// makes it additive (its answer goes to mAdditiveValue with contribution 0), 0x40000 on a mixer
// skips values whose outermost controller has stopped, and the top byte is a kind code that says
// what the value drives (3 and 4 procedural and applied values, 17 to 29 texture parameters, 'A'
// and 'B' vertex positions and normals).
// Values are handed around as Ptr<AnimationValueInterfaceBase>, whose counting does nothing: the
// owner (an animation, or the mixer of a value with 0x4000) deletes the value.
// Invariants: a new value has the empty name and flags 0; a copy has its source's name and flags;
// evaluation keeps no state in the interface.
#pragma once

#include <cfloat>
#include <cstdint>

#include "Animation/Values/AnimationLoadContext.h"
#include "Core/Containers/Ptr.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Symbol.h"

class AnimationMixerBase;
class AnimationValueInterfaceBase;
class PlaybackController;

// What a producer passes with AddValue besides the value: a counted reference that the receiver
// releases after the call, and a time range that no receiver reads. Producers without a range
// pass an empty reference and the whole float range.
struct AnimationValueAddRange {
    Ptr<AnimationValueInterfaceBase> mpReference;
    float mLowerBound = -FLT_MAX;
    float mUpperBound = FLT_MAX;
};

class AnimationValueInterfaceBase {
public:
    static constexpr const char kMetaTypeName[] = "class AnimationValueInterfaceBase";

    static constexpr uint32_t kFlagIgnored = 0x1;
    static constexpr uint32_t kFlagMixerOwned = 0x4000;
    static constexpr uint32_t kFlagMixerDirty = 0x8000;
    static constexpr uint32_t kFlagAdditive = 0x10000;
    static constexpr uint32_t kFlagSkipStoppedRoot = 0x40000;
    static constexpr int kKindShift = 24;

    // The key times of a value without keys of its own: a first key (10000.0) after the last
    // (0.0), which callers combining spans must not take for a span.
    static constexpr float kNoMinKeyTime = 10000.0f;
    static constexpr float kNoMaxKeyTime = 0.0f;

    AnimationValueInterfaceBase() = default;
    AnimationValueInterfaceBase(const AnimationValueInterfaceBase &) = default;
    AnimationValueInterfaceBase &operator=(const AnimationValueInterfaceBase &) = default;

    // The slots, in order.
    virtual ~AnimationValueInterfaceBase() = default;
    virtual float GetMinKeyTime() const { return kNoMinKeyTime; }
    virtual float GetMaxKeyTime() const { return kNoMaxKeyTime; }
    // The value itself when it is a mixer.
    virtual AnimationMixerBase *GetMixer() { return nullptr; }
    // The description of the value type T.
    virtual MetaClassDescription *GetValueClassDescription() = 0;
    // Moves the value through the context's stream: the object's own operation 20, else the
    // default member walk; answers its result. The word is the reader's per-group value, which
    // the values themselves do not read.
    virtual int Serialize(AnimationLoadContext &context, uint16_t groupWord);
    // Writes the value at `time` (seconds) into *pComputedValue, a ComputedValue<T> of the value
    // type. Values that compute their own answer follow the rule of WriteComputedValue
    // (AnimatedValueInterface.h) and ignore `contribution`.
    virtual void ComputeValue(void *pComputedValue, float time, float contribution) = 0;
    // A mixer takes the value in, as played by the controller; any other value only releases the
    // two counted references it was given.
    virtual void AddValue(PlaybackController *controller, Ptr<AnimationValueInterfaceBase> value, float contribution,
                          AnimationValueAddRange range);
    // A mixer gives up every value the controller added; any other value does nothing.
    virtual void RemoveValues(PlaybackController *) {}
    virtual bool IsConstant() const { return false; }
    virtual bool IsEmpty() const { return false; }
    // The description of the object's own class, and the address of the complete object it
    // describes.
    virtual MetaClassDescription *GetMetaClassDescription();
    virtual void *GetObjectAddress() { return this; }

    bool IsAdditive() const { return (mFlags & kFlagAdditive) != 0; }
    // The kind code: the top flag byte, sign-extended.
    int GetKind() const { return static_cast<int8_t>(static_cast<uint8_t>(mFlags >> kKindShift)); }

    // Members "mName" (Symbol) and "mFlags" (int); no operations.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    Symbol mName;
    uint32_t mFlags = 0;
};

// The sixth object function of the value families' descriptions: replaces a pointer to a value
// by the address of the complete object and answers that object's own description, through the
// value's GetObjectAddress and GetMetaClassDescription slots.
void AnimationValueResolveConcreteObject(void **ppObj, MetaClassDescription **ppDesc);

// The object-function table of a value class V: New, Delete, Construct, CopyConstruct and Destroy
// from its constructors and (virtual) destructor, and the concrete-object lookup above.
template <class V> struct AnimationValueObjectFunctions {
    static constexpr MetaObjectFunctions Make() {
        MetaObjectFunctions f = MetaObjectFunctionsOf<V>::Make();
        f.CastToConcreteObject = &AnimationValueResolveConcreteObject;
        return f;
    }
    static constexpr MetaObjectFunctions sTable = Make();
};

// The description of a value class V that keeps everything but its name and flags out of the
// member walk: V's object functions and one member, the base "Baseclass_AnimationValueInterfaceBase"
// (the typed layer, the constant and the compressed value classes). Operations are the caller's.
template <class V> void DescribeValueClass(MetaClassDescription *pDesc) {
    static MetaMemberDescription sBase;
    MetaBuilder<V>(pDesc)
        .ObjectFunctions(&AnimationValueObjectFunctions<V>::sTable)
        .template BaseClass<AnimationValueInterfaceBase>(sBase, "Baseclass_AnimationValueInterfaceBase", 0);
}
