// The movement subsystem's registration.
#include "Movement/MovementTypeDescriptions.h"

#include "Movement/WalkBoxes.h"
#include "Resource/ObjCache/Handle.h"

void InitializeMovementMetaClassDescriptions(MetaRegistrationPhase phase) {
    switch (phase) {
    case MetaRegistrationPhase::eOperations:
    case MetaRegistrationPhase::eTypes:
        break;
    case MetaRegistrationPhase::eResources:
        MetaRegisterTypes<WalkBoxes, Handle<WalkBoxes>>();
        break;
    }
}
