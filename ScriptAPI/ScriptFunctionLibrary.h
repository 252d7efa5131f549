// The script function library: the engine functions scripts call, gathered in 45 families that
// are registered in a fixed order (ScriptAPI/World/ for agents, scenes, cameras and the rest of
// the world; ScriptAPI/Engine/ for dialogs, data and the engine). Each family has its unit and
// list; a few families span several units (the agents' transforms and movers; the engine's walk
// animator, clock, utility, registry, identity, tool and system-service functions; the
// platform's global data and its services), and units may hold a second family beside their own
// (localized folders with the languages, rollovers with the text, the install family with the
// registry, the engine's system services and the platform's services with the console services). Installing adds every list to those the script manager
// registers as globals whenever it builds a script state; the executable's main installs it
// before the engine runs.
// Invariant: installing twice registers each list once; no global name is registered by two
// lists.
#pragma once

#include <array>

#include "Script/ScriptManager.h"

void InstallScriptFunctionLibrary();

// One family: its name and the lists of the units that hold its functions (null past the last;
// none yet for a family whose functions are still to be built).
struct ScriptFunctionFamily {
    const char *mpName;
    std::array<const ScriptFunctionList *, 8> mLists;
};
inline constexpr int kScriptFunctionFamilyCount = 45;
// The families in the order they are registered.
const std::array<ScriptFunctionFamily, kScriptFunctionFamilyCount> &GetScriptFunctionFamilies();

// The units' lists.
const ScriptFunctionList &GetStyleScriptFunctions();
const ScriptFunctionList &GetAgentScriptFunctions();
const ScriptFunctionList &GetAgentTransformScriptFunctions();
const ScriptFunctionList &GetAgentMoverScriptFunctions();
const ScriptFunctionList &GetAnimationScriptFunctions();
const ScriptFunctionList &GetAudioScriptFunctions();
const ScriptFunctionList &GetSoundScriptFunctions();
const ScriptFunctionList &GetCameraScriptFunctions();
const ScriptFunctionList &GetChoreScriptFunctions();
const ScriptFunctionList &GetCursorScriptFunctions();
const ScriptFunctionList &GetDialogScriptFunctions();
const ScriptFunctionList &GetFileScriptFunctions();
const ScriptFunctionList &GetInputScriptFunctions();
const ScriptFunctionList &GetMailScriptFunctions();
const ScriptFunctionList &GetEngineScriptFunctions();
const ScriptFunctionList &GetWalkAnimatorScriptFunctions();
// The engine family's units beside its own: clocks and random numbers, script utilities, the
// registry and shell, the game's identity, and the developer tools.
const ScriptFunctionList &GetEngineTimeScriptFunctions();
const ScriptFunctionList &GetScriptUtilityScriptFunctions();
const ScriptFunctionList &GetRegistryScriptFunctions();
const ScriptFunctionList &GetGameIdentityScriptFunctions();
const ScriptFunctionList &GetDeveloperToolScriptFunctions();
// The engine family's system services (overlay, network errors, console switches).
const ScriptFunctionList &GetSystemServiceScriptFunctions();
const ScriptFunctionList &GetControllerScriptFunctions();
const ScriptFunctionList &GetPropertyScriptFunctions();
const ScriptFunctionList &GetResourceScriptFunctions();
const ScriptFunctionList &GetRolloverScriptFunctions();
const ScriptFunctionList &GetSceneScriptFunctions();
const ScriptFunctionList &GetShaderScriptFunctions();
const ScriptFunctionList &GetLanguageScriptFunctions();
const ScriptFunctionList &GetTextScriptFunctions();
const ScriptFunctionList &GetThreadScriptFunctions();
const ScriptFunctionList &GetWalkBoxScriptFunctions();
const ScriptFunctionList &GetRenderScriptFunctions();
const ScriptFunctionList &GetSubtitleScriptFunctions();
const ScriptFunctionList &GetContainerScriptFunctions();
const ScriptFunctionList &GetMeshScriptFunctions();
const ScriptFunctionList &GetGameLogicScriptFunctions();
const ScriptFunctionList &GetRuleScriptFunctions();
const ScriptFunctionList &GetPathScriptFunctions();
const ScriptFunctionList &GetPhotoScriptFunctions();
const ScriptFunctionList &GetDictionaryScriptFunctions();
const ScriptFunctionList &GetDeveloperScriptFunctions();
const ScriptFunctionList &GetSqlScriptFunctions();
const ScriptFunctionList &GetMathScriptFunctions();
const ScriptFunctionList &GetInstallScriptFunctions();
const ScriptFunctionList &GetEngineCallbackScriptFunctions();
const ScriptFunctionList &GetPhysicsScriptFunctions();
const ScriptFunctionList &GetPlatformScriptFunctions();
// The platform family's achievements, store, presence and sign-in, beside its global data.
const ScriptFunctionList &GetPlatformServiceScriptFunctions();
const ScriptFunctionList &GetLocalizedFolderScriptFunctions();
const ScriptFunctionList &GetSaveGameScriptFunctions();
const ScriptFunctionList &GetDlgScriptFunctions();
// The graph dialog family's queries, choices and editing entry points.
const ScriptFunctionList &GetDlgQueryScriptFunctions();
const ScriptFunctionList &GetIdleScriptFunctions();
const ScriptFunctionList &GetStringScriptFunctions();
const ScriptFunctionList &GetOnlineScriptFunctions();
