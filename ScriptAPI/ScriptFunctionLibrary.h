// The script function library: the engine functions scripts call, one function list per family
// (ScriptAPI/World/ for agents, scenes, cameras and the rest of the world; ScriptAPI/Engine/ for
// dialogs, data and the engine). Installing adds every list to those the script manager
// registers as globals whenever it builds a script state; the executable's main installs it
// before the engine runs.
// Invariant: installing twice registers each list once.
#pragma once

#include "Script/ScriptManager.h"

void InstallScriptFunctionLibrary();

// The families' lists.
const ScriptFunctionList &GetSceneScriptFunctions();
const ScriptFunctionList &GetSaveGameScriptFunctions();
const ScriptFunctionList &GetInputScriptFunctions();
const ScriptFunctionList &GetCursorScriptFunctions();
const ScriptFunctionList &GetRenderScriptFunctions();
const ScriptFunctionList &GetAnimationScriptFunctions();
const ScriptFunctionList &GetControllerScriptFunctions();
const ScriptFunctionList &GetShaderScriptFunctions();
const ScriptFunctionList &GetChoreScriptFunctions();
const ScriptFunctionList &GetAgentMoverScriptFunctions();
const ScriptFunctionList &GetWalkAnimatorScriptFunctions();
const ScriptFunctionList &GetWalkBoxScriptFunctions();
const ScriptFunctionList &GetLanguageScriptFunctions();
const ScriptFunctionList &GetPhysicsScriptFunctions();
const ScriptFunctionList &GetTextScriptFunctions();
const ScriptFunctionList &GetPathScriptFunctions();
const ScriptFunctionList &GetAgentTransformScriptFunctions();
const ScriptFunctionList &GetSoundScriptFunctions();
