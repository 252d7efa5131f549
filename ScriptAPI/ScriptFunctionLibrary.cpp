// The families of the script function library in their order of registration.
#include "ScriptAPI/ScriptFunctionLibrary.h"

// Holds the ordered table of script function families and feeds its lists to the script manager. A
// family names up to eight lists by address, so each getter must return a list that outlives the
// table, as a function-local static does. InstallScriptFunctionLibrary walks this same table, so a
// list left out here is not installed by it.
const std::array<ScriptFunctionFamily, kScriptFunctionFamilyCount> &GetScriptFunctionFamilies() {
    // Built once, on the first call, which runs all the getters named below. Unused slots are
    // filled with null: "Agents" sets three and leaves five. The engine family fills all eight, so
    // a ninth list there needs a larger mLists. A row beyond kScriptFunctionFamilyCount fails to
    // compile, but a missing row compiles and leaves a family with a null name and no lists.
    static const std::array<ScriptFunctionFamily, kScriptFunctionFamilyCount> sFamilies = {{
        {"Style and actor", {&GetStyleScriptFunctions()}},
        {"Agents", {&GetAgentScriptFunctions(), &GetAgentTransformScriptFunctions(), &GetAgentMoverScriptFunctions()}},
        {"Animations", {&GetAnimationScriptFunctions()}},
        {"Audio and voice lines", {&GetAudioScriptFunctions()}},
        {"Sounds", {&GetSoundScriptFunctions()}},
        {"Cameras", {&GetCameraScriptFunctions()}},
        {"Chores", {&GetChoreScriptFunctions()}},
        {"Cursors", {&GetCursorScriptFunctions()}},
        {"Classic dialogs", {&GetDialogScriptFunctions()}},
        {"Files", {&GetFileScriptFunctions()}},
        {"Input and input mappers", {&GetInputScriptFunctions()}},
        {"Mail", {&GetMailScriptFunctions()}},
        {"Engine, project and system",
         {&GetEngineScriptFunctions(), &GetWalkAnimatorScriptFunctions(), &GetEngineTimeScriptFunctions(),
          &GetScriptUtilityScriptFunctions(), &GetRegistryScriptFunctions(), &GetGameIdentityScriptFunctions(),
          &GetDeveloperToolScriptFunctions(), &GetSystemServiceScriptFunctions()}},
        {"Playback controllers", {&GetControllerScriptFunctions()}},
        {"Property sets", {&GetPropertyScriptFunctions()}},
        {"Resources", {&GetResourceScriptFunctions()}},
        {"Rollovers", {&GetRolloverScriptFunctions()}},
        {"Scenes", {&GetSceneScriptFunctions()}},
        {"Lights and shaders", {&GetShaderScriptFunctions()}},
        {"Languages", {&GetLanguageScriptFunctions()}},
        {"Text", {&GetTextScriptFunctions()}},
        {"Script threads", {&GetThreadScriptFunctions()}},
        {"Walk boxes", {&GetWalkBoxScriptFunctions()}},
        {"Rendering", {&GetRenderScriptFunctions()}},
        {"Subtitles", {&GetSubtitleScriptFunctions()}},
        {"Containers", {&GetContainerScriptFunctions()}},
        {"Meshes", {&GetMeshScriptFunctions()}},
        {"Game logic", {&GetGameLogicScriptFunctions()}},
        {"Rules", {&GetRuleScriptFunctions()}},
        {"Paths", {&GetPathScriptFunctions()}},
        {"Photos and textures", {&GetPhotoScriptFunctions()}},
        {"Dictionaries", {&GetDictionaryScriptFunctions()}},
        {"Developer tracing", {&GetDeveloperScriptFunctions()}},
        {"Sql", {&GetSqlScriptFunctions()}},
        {"Vectors, quaternions and math", {&GetMathScriptFunctions()}},
        {"Install information", {&GetInstallScriptFunctions()}},
        {"Engine callbacks and cache", {&GetEngineCallbackScriptFunctions()}},
        {"Script-driven moves", {&GetPhysicsScriptFunctions()}},
        {"Platform services", {&GetPlatformScriptFunctions(), &GetPlatformServiceScriptFunctions()}},
        {"Localized folders", {&GetLocalizedFolderScriptFunctions()}},
        {"Save games", {&GetSaveGameScriptFunctions()}},
        {"Graph dialogs", {&GetDlgScriptFunctions(), &GetDlgQueryScriptFunctions()}},
        {"Idle slot defaults", {&GetIdleScriptFunctions()}},
        {"Symbols and strings", {&GetStringScriptFunctions()}},
        {"Console and online services", {&GetOnlineScriptFunctions()}},
    }};
    return sFamilies;
}

// Keeps no flag of its own: a second call passes the same list addresses again, so registering
// each list once depends on AddFunctionList.
void InstallScriptFunctionLibrary() {
    // Goes through families from top to bottom and lists from left to right, so table order is
    // registration order. The null test skips unused slots only; the subtitle list has no records
    // but a valid address, so it is still passed on with its count of 0.
    for (const ScriptFunctionFamily &family : GetScriptFunctionFamilies())
        for (const ScriptFunctionList *list : family.mLists)
            if (list != nullptr)
                ScriptManager::AddFunctionList(list);
}
