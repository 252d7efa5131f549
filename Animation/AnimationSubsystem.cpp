// The animation system's entries in the hook tables of the layers below.
#include "Animation/AnimationSubsystem.h"

#include "Animation/Playback/AnimationManager.h"
#include "Animation/Chores/ChoreInst.h"
#include "Animation/Idles/IdleManager.h"
#include "Animation/LipSync/LipSync.h"
#include "Animation/Playback/PlaybackController.h"
#include "Animation/Skeletons/SkeletonInstance.h"
#include "GameApp/EngineSubsystems.h"
#include "Resource/Rules/GameLogic.h"
#include "Script/ScriptHooks.h"

namespace {

// Shutdown's kill of every controller. The idle groups hold their controllers (and through them
// their chores) for as long as they live, which is the whole process: they go first, stopping
// their idles, so that no group keeps a killed controller past the engine's life (into a
// restart, or to the exit's deletion of the manager after the object cache and the type
// descriptions are gone).
void KillAllControllers() {
    if (IdleManager *idles = IdleManager::Get())
        idles->RemoveAllGroups();
    PlaybackController::KillAll();
}

} // namespace

void InstallAnimationSubsystem() {
    EngineSubsystemHooks &engine = EngineSubsystems::Get();
    engine.mpPlaybackControllerUpdateAll = &PlaybackController::UpdateAll;
    engine.mpPlaybackControllerUpdateAllNoTime = &PlaybackController::UpdateAllNoTime;
    engine.mpPlaybackControllerKillAll = &KillAllControllers;
    engine.mpPlaybackControllerMarkRootsResumed = &PlaybackController::MarkAllRootsTimeChanged;
    engine.mpChoreInstUpdateAll = &ChoreInst::UpdateAll;
    engine.mpAnimationManagerUpdateAll = &AnimationManager::UpdateAll;
    // Agents that inherit the skeleton module get their posed skeleton at set-up.
    SetAgentModuleAttach(AgentModule::eSkeleton, &SkeletonInstance::Attach);
    // Agents that inherit the lip-sync module move their mouths from phoneme keys (attached after
    // the skeleton, which the module's mouth animations pose).
    SetAgentModuleAttach(AgentModule::eLipsync, &LipSync::Attach);
    // The one idle manager lives from here to the program's exit (ShutdownAnimationSubsystem).
    IdleManager::Initialize();

    ScriptHooks &script = GetScriptHooks();
    script.mpUpdateControllersNoTime = &PlaybackController::UpdateAllNoTime;
    script.mpControllerModifyRefCount = [](PlaybackController *controller, int delta) {
        if (controller != nullptr)
            PtrModifyRefCount(controller, delta);
    };
    script.mpGetControllerEndListeners = [](PlaybackController *controller) -> ScriptListenerList * {
        return controller != nullptr ? &controller->mEndCallbacks : nullptr;
    };
}

void ShutdownAnimationSubsystem() { IdleManager::Shutdown(); }
