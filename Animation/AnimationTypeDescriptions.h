// The animation system's part of the start-up registration (one phase per call, see
// Core/Reflection/MetaRegistration.h): operation 48 of the animation value types in the
// operations phase; the array of an animation's values, the constant, typed and procedural value
// classes and the playback controller in the types phase; the animation with its handle and
// locking handle, the procedural look-at (with its constraint record and array) and eyes, and
// the chore with its stored records, handle and locking handle, in the resources phase. The
// animated values of every animatable type come right after (Types/AnimatedValueTypeDescriptions.h).
// This is the one list of the animation system's registered types.
#pragma once

#include "Core/Reflection/MetaRegistration.h"

void InitializeAnimationMetaClassDescriptions(MetaRegistrationPhase phase);
