// The lists of the script function library.
#include "ScriptAPI/ScriptFunctionLibrary.h"

void InstallScriptFunctionLibrary() {
    ScriptManager::AddFunctionList(&GetSceneScriptFunctions());
    ScriptManager::AddFunctionList(&GetSaveGameScriptFunctions());
    ScriptManager::AddFunctionList(&GetInputScriptFunctions());
    ScriptManager::AddFunctionList(&GetCursorScriptFunctions());
    ScriptManager::AddFunctionList(&GetRenderScriptFunctions());
    ScriptManager::AddFunctionList(&GetAnimationScriptFunctions());
    ScriptManager::AddFunctionList(&GetControllerScriptFunctions());
    ScriptManager::AddFunctionList(&GetShaderScriptFunctions());
    ScriptManager::AddFunctionList(&GetChoreScriptFunctions());
    ScriptManager::AddFunctionList(&GetAgentMoverScriptFunctions());
    ScriptManager::AddFunctionList(&GetWalkAnimatorScriptFunctions());
    ScriptManager::AddFunctionList(&GetWalkBoxScriptFunctions());
    ScriptManager::AddFunctionList(&GetLanguageScriptFunctions());
    ScriptManager::AddFunctionList(&GetPhysicsScriptFunctions());
    ScriptManager::AddFunctionList(&GetTextScriptFunctions());
    ScriptManager::AddFunctionList(&GetPathScriptFunctions());
    ScriptManager::AddFunctionList(&GetAgentTransformScriptFunctions());
    ScriptManager::AddFunctionList(&GetSoundScriptFunctions());
}
