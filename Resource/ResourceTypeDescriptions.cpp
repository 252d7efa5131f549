// The resource layer's registration.
#include "Resource/ResourceTypeDescriptions.h"

#include "Resource/ObjCache/Handle.h"
#include "Resource/ObjCache/HandleObjectInfo.h"

void InitializeResourceMetaClassDescriptions(MetaRegistrationPhase phase) {
    switch (phase) {
    case MetaRegistrationPhase::eOperations:
        InstallResourceMetaOperationDefaults();
        break;
    case MetaRegistrationPhase::eTypes:
        MetaRegisterTypes<HandleBase, HandleObjectInfo>();
        break;
    case MetaRegistrationPhase::eResources:
        break;
    }
}
