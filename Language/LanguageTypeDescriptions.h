// The language system's part of the start-up registration (one phase per call, see
// Core/Reflection/MetaRegistration.h): the maps of lines and of proxy overrides and the array of
// note entries in the types phase; the line, the database and the note with their handles in
// the resources phase. This is the one list of the language system's registered types.
#pragma once

#include "Core/Reflection/MetaRegistration.h"

void InitializeLanguageMetaClassDescriptions(MetaRegistrationPhase phase);
