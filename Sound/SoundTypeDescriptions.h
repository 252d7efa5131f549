// The sound system's part of the start-up registration (one phase per call, see
// Core/Reflection/MetaRegistration.h): the arrays of sound handles and the reverb preset number in the types phase and the
// sound handle in the resources phase. The sound resource type itself joins the registration
// with the sound system's load and existence operations. This is the one list of the sound
// system's registered types.
#pragma once

#include "Core/Reflection/MetaRegistration.h"

void InitializeSoundMetaClassDescriptions(MetaRegistrationPhase phase);
