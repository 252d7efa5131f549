// The acting system's entries in the engine's hook table and its agent module.
#include "Acting/ActingSubsystem.h"

#include "Acting/ActingPaletteClass.h"
#include "Acting/Style.h"
#include "GameApp/EngineSubsystems.h"
#include "Resource/Rules/GameLogic.h"

void InstallActingSubsystem() {
    EngineSubsystems::Get().mpActingPaletteDeleteAllStatuses = &ActingPaletteClass::DeleteAllStatuses;
    SetAgentModuleAttach(AgentModule::eStyle, &Style::AttachToAgent);
}
