// The animated values of every animatable type: the handles of every subsystem's resources
// (dialogs, language lines, fonts, walk boxes, style guides, sounds, meshes, ...) and the value
// types. The list names types of every subsystem, so it lives with the registration list,
// above them all, and runs in the resources phase right after the animation system's own.
#pragma once

#include <cstddef>

#include "Core/Reflection/MetaRegistration.h"

// The descriptions of the animated values of every animatable type, in this order:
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

// The registration entry: the descriptions above in the resources phase, nothing in the others.
void InitializeAnimatedValueRegistration(MetaRegistrationPhase phase);
