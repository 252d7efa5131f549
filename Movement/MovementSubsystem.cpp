// The movement system's entries in the engine's hook table.
#include "Movement/MovementSubsystem.h"

#include "GameApp/EngineSubsystems.h"
#include "Movement/Mover.h"

void InstallMovementSubsystem() { EngineSubsystems::Get().mpMoverUpdateAll = &Mover::UpdateAll; }
