// The application layer's registration.
#include "GameApp/GameAppTypeDescriptions.h"

#include "Core/Containers/DArray.h"
#include "Core/Containers/DCArray.h"
#include "GameApp/Input/InputMapper.h"
#include "GameApp/Input/PlatformInputMapper.h"
#include "GameApp/SaveGame.h"
#include "Resource/ObjCache/Handle.h"

// Registers the layer's reflected types for the one phase passed in, so a full registration takes
// separate calls for the types and resources phases; the operations phase adds nothing here.
void InitializeGameAppMetaClassDescriptions(MetaRegistrationPhase phase) {
    switch (phase) {
    case MetaRegistrationPhase::eOperations:
        break;
    case MetaRegistrationPhase::eTypes:
        // Each array is listed together with its element type, though not always after it:
        // DArray<InputMapper *> comes before InputMapper *.
        MetaRegisterTypes<InputMapper::RawEvent, DArray<InputMapper *>, InputMapper *, DCArray<InputMapper::RawEvent>,
                          PlatformInputMapper::EventMapping, DCArray<PlatformInputMapper::EventMapping>,
                          SaveGame::AgentInfo, DCArray<SaveGame::AgentInfo>>();
        MetaRegisterTypes<InputMapper::EventMapping, DCArray<InputMapper::EventMapping>>();
        break;
    case MetaRegistrationPhase::eResources:
        // The input mapper and its handle; the save game.
        MetaRegisterTypes<InputMapper, Handle<InputMapper>, SaveGame>();
        break;
    }
}
