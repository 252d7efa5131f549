// Animation: the "anm" resource, a named set of animated values with a length. Its type
// description fixes its stored members: the version and flags, the name, the length and the
// additive mask; the animated values ("mValues") are kept out of the member walk and travel
// through the animation's own serialiser, which the animation system adds together with the
// playback operations.
// Invariants: a new animation has version 0, no flags, the empty name, length 0, additive mask 0
// and no values; the animation answers its own type description through its virtual getter.
#pragma once

#include <climits>
#include <cstdint>

#include "Animation/Values/AnimationValueInterfaceBase.h"
#include "Core/Containers/DCArray.h"
#include "Core/Containers/Ptr.h"
#include "Core/Reflection/Flags.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Symbol.h"


class Animation {
public:
    static constexpr const char kMetaTypeName[] = "class Animation";

    Animation() = default;
    Animation(const Animation &) = default;
    Animation &operator=(const Animation &) = default;
    virtual ~Animation() = default;

    virtual MetaClassDescription *GetObjectMetaClassDescription() const { return GetMetaClassDescription<Animation>(); }

    // In memory the flags precede the version; the stored order puts the version first.
    Flags mFlags;
    int32_t mVersion = 0;
    Symbol mName;
    float mLength = 0.0f;
    float mAdditiveMask = 0.0f;
    DCArray<Ptr<AnimationValueInterfaceBase>> mValues;

    // The kind a FindValue caller passes to accept any kind.
    static constexpr int kAnyKind = INT32_MIN;
    // The first value of mValues named `name`, of the value type `valueType` when given and of
    // the kind `kind` unless kAnyKind; null when there is none.
    AnimationValueInterfaceBase *FindValue(const Symbol &name, MetaClassDescription *valueType = nullptr,
                                           int kind = kAnyKind) const;

    // Extension "anm"; members "mVersion", "mFlags", "mName", "mLength", "mAdditiveMask",
    // "mValues" (member flag 0x1).
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};
