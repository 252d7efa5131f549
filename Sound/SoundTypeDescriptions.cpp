// The sound system's registration.
#include "Sound/SoundTypeDescriptions.h"

#include "Core/Containers/DCArray.h"
#include "Resource/ObjCache/Handle.h"
#include "Sound/AudioData.h"
#include "Sound/MovieCaptureInfo.h"
#include "Sound/MoviePlayer.h"
#include "Sound/Sound.h"
#include "Sound/SoundData.h"
#include "Sound/SoundReverbPreset.h"
#include "Sound/VoiceData.h"

void InitializeSoundMetaClassDescriptions(MetaRegistrationPhase phase) {
    switch (phase) {
    case MetaRegistrationPhase::eOperations:
        break;
    case MetaRegistrationPhase::eTypes:
        MetaRegisterTypes<DCArray<Handle<SoundData>>, DCArray<Handle<AudioData>>, SoundReverbPreset,
                          MovieCaptureInfo::EnumCompressorType, MovieCaptureInfo, MoviePlayer, Sound>();
        break;
    case MetaRegistrationPhase::eResources:
        // Voice lines and engine audio claim their extensions: a lookup by extension answers
        // them, while a sound handle of such a name still loads sound data.
        GetMetaClassDescription<VoiceData>()->SetExtension("vox");
        GetMetaClassDescription<AudioData>()->SetExtension("aud");
        MetaRegisterTypes<Handle<SoundData>, Handle<AudioData>, Handle<VoiceData>>();
        break;
    }
}
