// The script layer's registration.
#include "Script/ScriptTypeDescriptions.h"

#include "Core/Containers/Map.h"
#include "Script/ScriptObject.h"

// Registers the one map type when called with the types phase; a call for the operations or
// resources phase returns having registered nothing.
void InitializeScriptMetaClassDescriptions(MetaRegistrationPhase phase) {
    switch (phase) {
    case MetaRegistrationPhase::eOperations:
    case MetaRegistrationPhase::eResources:
        break;
    case MetaRegistrationPhase::eTypes:
        MetaRegisterTypes<Map<void *, ScriptObject *>>();
        break;
    }
}
