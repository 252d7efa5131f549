// The script layer's part of the start-up registration (one phase per call, see
// Core/Reflection/MetaRegistration.h): the map from engine objects to their script objects in
// the types phase. This is the one list of the script layer's registered types.
#pragma once

#include "Core/Reflection/MetaRegistration.h"

void InitializeScriptMetaClassDescriptions(MetaRegistrationPhase phase);
