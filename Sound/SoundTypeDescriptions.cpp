// The sound system's registration.
#include "Sound/SoundTypeDescriptions.h"

#include "Core/Containers/DCArray.h"
#include "Resource/ObjCache/Handle.h"
#include "Sound/SoundData.h"

void InitializeSoundMetaClassDescriptions(MetaRegistrationPhase phase) {
    switch (phase) {
    case MetaRegistrationPhase::eOperations:
        break;
    case MetaRegistrationPhase::eTypes:
        MetaRegisterTypes<DCArray<Handle<SoundData>>>();
        break;
    case MetaRegistrationPhase::eResources:
        MetaRegisterTypes<Handle<SoundData>>();
        break;
    }
}
