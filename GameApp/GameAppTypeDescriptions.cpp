// The application layer's registration.
#include "GameApp/GameAppTypeDescriptions.h"

#include "Core/Containers/DArray.h"
#include "Core/Containers/DCArray.h"
#include "GameApp/InputMapper.h"
#include "GameApp/SaveGame.h"

void InitializeGameAppMetaClassDescriptions(MetaRegistrationPhase phase) {
    switch (phase) {
    case MetaRegistrationPhase::eOperations:
        break;
    case MetaRegistrationPhase::eTypes:
        MetaRegisterTypes<InputMapper::RawEvent, DArray<InputMapper *>, InputMapper *, DCArray<InputMapper::RawEvent>,
                          PlatformInputMapper::EventMapping, DCArray<PlatformInputMapper::EventMapping>,
                          SaveGame::AgentInfo, DCArray<SaveGame::AgentInfo>>();
        break;
    case MetaRegistrationPhase::eResources:
        break; // the save game's own description comes with the save-game code
    }
}
