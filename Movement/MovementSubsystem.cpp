// The movement system's entries in the engine's hook table and its agent modules.
#include "Movement/MovementSubsystem.h"

#include "GameApp/EngineSubsystems.h"
#include "Movement/FootSteps.h"
#include "Movement/Mover.h"
#include "Movement/PathTo.h"
#include "Movement/Physics.h"
#include "Movement/WalkAnimator.h"
#include "Resource/Rules/GameLogic.h"

void InstallMovementSubsystem() {
    EngineSubsystemHooks &engine = EngineSubsystems::Get();
    engine.mpMoverUpdateAll = &Mover::UpdateAll;
    engine.mpWalkAnimatorUpdateAll = &WalkAnimator::UpdateAll;
    // The physics manager joins the Periodic list before any move state, so every state of a
    // frame updates before the manager deletes the finished ones.
    Physics::Manager::Get();
    // Agents that inherit the modules' sets get a path-to module, a walk animator and footsteps
    // at set-up.
    SetAgentModuleAttach(AgentModule::ePathTo, &PathTo::AttachToAgent);
    SetAgentModuleAttach(AgentModule::eWalkAnimator, &WalkAnimator::AttachToAgent);
    SetAgentModuleAttach(AgentModule::eFootsteps, &FootSteps::AttachToAgent);
    WalkAnimator::InstallChoreHold();
}
