// The acting system's part of the start-up registration (one phase per call, see
// Core/Reflection/MetaRegistration.h): the override owner, resource groups, acting resources,
// palettes with their enum wrappers, palette groups and classes, style-guide references and the
// containers of these records in the types phase; the style guide, the actor-to-agent map and the
// style-guide map with their handles in the resources phase. This is the one list of the acting
// system's registered types.
#pragma once

#include "Core/Reflection/MetaRegistration.h"

void InitializeActingMetaClassDescriptions(MetaRegistrationPhase phase);
