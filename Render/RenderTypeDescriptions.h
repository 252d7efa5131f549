// The renderer's part of the start-up registration (one phase per call, see
// Core/Reflection/MetaRegistration.h): in the types phase the render and sampler states, the
// arrays of texture handles, the render-object value types (depth test, camera facing, light type,
// text alignment), the render objects with their texture instances, the texture containers and
// the device pointer types; in the resources phase the texture with its handle, then the effect
// binary with its handle and, last, the Direct3D 9 effect data entry. This is the one list of the
// renderer's registered types.
#pragma once

#include "Core/Reflection/MetaRegistration.h"

void InitializeRenderMetaClassDescriptions(MetaRegistrationPhase phase);
