// The dialog systems' part of the start-up registration (one phase per call, see
// Core/Reflection/MetaRegistration.h): the handle of the classic dialog resource in the resources
// phase. The resource types themselves join the registration with their stored forms. This is
// the one list of the dialog systems' registered types.
#pragma once

#include "Core/Reflection/MetaRegistration.h"

void InitializeDialogMetaClassDescriptions(MetaRegistrationPhase phase);
