// The render device's part of the start-up registration (one phase per call, see
// Core/Reflection/MetaRegistration.h): the render and sampler states, the arrays of texture
// handles, the texture containers and the device pointer types in the types phase; the texture
// with its handle, then the effect binary with its handle and, last, the Direct3D 9 effect data
// entry, in the resources phase. This is the one list of the render device's registered types.
#pragma once

#include "Core/Reflection/MetaRegistration.h"

void InitializeRenderMetaClassDescriptions(MetaRegistrationPhase phase);
