// The movement subsystem's part of the start-up registration (one phase per call, see
// Core/Reflection/MetaRegistration.h): the agent modules (mover, path-to, walk animator, path mover) in the
// types phase, the walk boxes with their records and handle in the resources phase.
// This is the one list of the movement subsystem's registered types.
#pragma once

#include "Core/Reflection/MetaRegistration.h"

void InitializeMovementMetaClassDescriptions(MetaRegistrationPhase phase);
