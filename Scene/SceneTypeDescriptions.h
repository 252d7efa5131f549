// The scenes' part of the start-up registration (one phase per call, see
// Core/Reflection/MetaRegistration.h): the agent entries, the pending additions and the agent
// arrays among the described types; the scene resource and its handles among the resources. This
// is the one list of the scene subsystem's registered types.
#pragma once

#include "Core/Reflection/MetaRegistration.h"

void InitializeSceneMetaClassDescriptions(MetaRegistrationPhase phase);
