// The application layer's part of the start-up registration (one phase per call, see
// Core/Reflection/MetaRegistration.h): the input records with the arrays that hold them and the
// saved agent state with its array, in the types phase. This is the one list of the
// application layer's registered types.
#pragma once

#include "Core/Reflection/MetaRegistration.h"

void InitializeGameAppMetaClassDescriptions(MetaRegistrationPhase phase);
