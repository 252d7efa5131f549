// The sound system's registration.
#include "Sound/SoundTypeDescriptions.h"

#include "Core/Containers/DCArray.h"
#include "Resource/ObjCache/Handle.h"
#include "Sound/MovieCaptureInfo.h"
#include "Sound/MoviePlayer.h"
#include "Sound/SoundData.h"
#include "Sound/SoundReverbPreset.h"

void InitializeSoundMetaClassDescriptions(MetaRegistrationPhase phase) {
    switch (phase) {
    case MetaRegistrationPhase::eOperations:
        break;
    case MetaRegistrationPhase::eTypes:
        MetaRegisterTypes<DCArray<Handle<SoundData>>, SoundReverbPreset, MovieCaptureInfo::EnumCompressorType,
                          MovieCaptureInfo, MoviePlayer>();
        break;
    case MetaRegistrationPhase::eResources:
        MetaRegisterTypes<Handle<SoundData>>();
        break;
    }
}
