// The resource layer's part of the start-up registration (one phase per call, see
// Core/Reflection/MetaRegistration.h): the default of operation 44 in the operations phase, the
// handle and cache-record descriptions in the types phase. This is the one list of the resource
// layer's registered types; the resource types themselves (property sets and their handles)
// join the resources phase here when they exist.
#pragma once

#include "Core/Reflection/MetaRegistration.h"

void InitializeResourceMetaClassDescriptions(MetaRegistrationPhase phase);
