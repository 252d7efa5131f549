// The resource layer's part of the start-up registration (one phase per call, see
// Core/Reflection/MetaRegistration.h): the default of operation 44 in the operations phase; the
// handle, cache-record and property-key descriptions and the arrays of property-set handles in
// the types phase; the property set and its handle in the resources phase. This is the one list
// of the resource layer's registered types.
#pragma once

#include "Core/Reflection/MetaRegistration.h"

void InitializeResourceMetaClassDescriptions(MetaRegistrationPhase phase);
