// The animation system's part of the start-up registration (one phase per call, see
// Core/Reflection/MetaRegistration.h): operation 48 of the animation value types in the
// operations phase; the array of an animation's values, the constant, typed and procedural value
// classes and the playback controller in the types phase; the animation with its handle and
// locking handle, the procedural look-at (with its constraint record and array) and eyes,
// the chore with its stored records, handle and locking handle, and the animated values of every
// animatable type, in the resources phase.
// This is the one list of the animation system's registered types.
#pragma once

#include <cstddef>

#include "Core/Reflection/MetaRegistration.h"

void InitializeAnimationMetaClassDescriptions(MetaRegistrationPhase phase);

// The descriptions of the animated values of every animatable type (part of the resources phase
// above; see AnimatedValueTypeDescriptions.cpp), in this order:
// 1. every resource type whose handle can be animated, in the order of kAnimatedHandleTypes: the
//    type, its handle, and operation 7 on the handle (a mixer of such handles);
// 2. every value type, in the order of kAnimatedValueTypes: its keyframed, compressed and
//    constant values.
// Each description is built at most once, whoever reaches it first.
void InitializeAnimatedValueMetaClassDescriptions();

struct AnimatedHandleType {
    const char *mpName; // the resource type's name
    MetaDescriptionGetter mResource;
    MetaDescriptionGetter mHandle;
    void (*mInstallMixerCreator)();
};
struct AnimatedValueType {
    const char *mpName; // the value type's name
    MetaDescriptionGetter mKeyframed;
    MetaDescriptionGetter mCompressed;
    MetaDescriptionGetter mSingle;
};
// The lists the registration walks (only the resource types this program has).
const AnimatedHandleType *GetAnimatedHandleTypes(size_t &count);
const AnimatedValueType *GetAnimatedValueTypes(size_t &count);
