// What the in-process runs of the demo install of the engine's subsystems, as the engine
// executable installs them, shared by the demo tests and the demo-frame benchmark (so it includes
// no test framework): the scene, animation, movement and language subsystems, the save-game
// entries and the script functions (the demo's scripts open its scenes, and the greeting's chore
// plays a line of the current language database); and, for a run that plays the demo, the classic
// dialog manager's hooks (without the graph dialogs' switch the courtyard holds its classic
// conversation, which that manager runs from the engine's update) and the acting subsystem (the
// hero's idle is its style module's base idle).
#pragma once

#include "Acting/ActingSubsystem.h"
#include "Animation/AnimationSubsystem.h"
#include "Dialog/Classic/DialogManager.h"
#include "GameApp/SaveGame.h"
#include "Language/LanguageSubsystem.h"
#include "Movement/MovementSubsystem.h"
#include "Scene/SceneSubsystem.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace demo_engine {

inline void InstallDemoSubsystems() {
    InstallSceneSubsystem();
    InstallAnimationSubsystem();
    InstallMovementSubsystem();
    SaveGame::InstallEngineEntries();
    InstallScriptFunctionLibrary();
    InstallLanguageSubsystem();
}

// After InstallDemoSubsystems. The dialog hooks change the engine's and the script manager's hook
// tables: a caller that must leave them as it found them saves both first.
inline void InstallDemoPlaySubsystems() {
    InstallDialogManagerHooks();
    InstallActingSubsystem();
}

} // namespace demo_engine
