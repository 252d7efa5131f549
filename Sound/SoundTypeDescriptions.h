// The sound system's part of the start-up registration (one phase per call, see
// Core/Reflection/MetaRegistration.h): the arrays of sound and audio handles and the reverb
// preset number in the types phase; the sound, audio and voice handles in the resources phase,
// where voice lines ("vox") and engine audio ("aud") claim their extensions. The sound resource type itself joins the registration
// with the sound system's load and existence operations. This is the one list of the sound
// system's registered types.
#pragma once

#include "Core/Reflection/MetaRegistration.h"

void InitializeSoundMetaClassDescriptions(MetaRegistrationPhase phase);
