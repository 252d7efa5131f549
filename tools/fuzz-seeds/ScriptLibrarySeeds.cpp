// The script-library target's seeds: the calls of the library harness's cases (agents found,
// created, copied, attached, hidden and turned, their properties, the room's agents and scene
// names, scene-open requests, scenes created and games saved, camera keys, cursors, box tests),
// each as the target's encoded calls, some inside a script thread. The manifest target's seeds:
// manifests that the script function ResourceSaveManifest wrote, whole and as bodies in every
// magic form.
#include "tools/fuzz-seeds/FuzzSeeds.h"

#include "Core/Containers/Set.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Script/Lua/lauxlib.h"
#include "Script/ScriptManager.h"
#include "fuzz/ScriptLibraryCalls.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"

namespace fuzz_seeds {

void ScriptLibrarySeeds() {
    using namespace script_library_fuzz;
    const std::vector<std::string> names = CallableNames();
    struct Call {
        const char *name;
        std::vector<Kind> kinds;
        bool threaded;
    };
    const std::vector<std::vector<Call>> seeds = {
        {{"AgentSetPos", {eHeroName, eVectorText}, false}, {"AgentGetPos", {eHeroName}, false}},
        {{"AgentExists", {ePlainTable}, false}, {"AgentFind", {eCrateName}, true}, {"AgentIsValid", {eOne}, false}},
        {{"AgentCreate", {eCrateName, eClassSetName, eVectorTable, eVectorTable, eRoomName, eTrue, eFalse}, false},
         {"AgentCreate", {eCrateName, eClassSetName, eVectorTable, eVectorTable, eRoomName, eTrue, eFalse, eOne}, true}},
        {{"AgentDuplicate", {eNil, eHeroName, eTrue}, false}, {"AgentDuplicate", {eEmptyText, eAgentTable}, false},
         {"AgentDestroy", {eHeroName}, false}},
        {{"AgentAttach", {eCrateName, eHeroName}, false}, {"AgentGetAttachments", {eHeroName}, false},
         {"AgentHide", {eHeroName, eTrue, eTrue}, false}, {"AgentRestore", {eCrateName, eMinusHalf}, false}},
        {{"AgentSetRot", {eHeroName, eVectorTable}, false}, {"AgentGetAnglesTo", {eHeroName, eVectorText, eVectorTable}, false},
         {"AgentTurnTowards", {eHeroName, eInfinity, eVectorTable}, false}},
        {{"AgentSetProperty", {eHeroName, eHeroName, eNaN}, false}, {"AgentGetProperty", {eAgentTable, eLongText}, false},
         {"AgentImportPropertyKeyValues", {eHeroName, eClassSetName, ePropertySetTable}, false}},
        {{"SceneGetAgents", {eRoomName}, false}, {"SceneGetActiveSceneNames", {eTrue}, false},
         {"SceneOpen", {eRoomName, eHeroName, eVectorText}, true}, {"SceneHide", {eSceneTable, eTrue}, false}},
        {{"CameraSetNavMode", {eHeroName, eHeroName}, false}, {"CameraActivate", {eCrateName}, false},
         {"CameraGetScreenPosFromWorldPos", {eHeroName, eVectorTable}, false}},
        {{"CursorGetPos", {eOne}, false}, {"CursorSetPos", {eVectorTable, eTwoTo31}, false},
         {"CursorConfine", {eOne, eOne, eOne}, false}, {"ScreenPosToWorldDir", {eVectorTable, eRoomName}, false}},
        {{"AgentCollide", {eHeroName, eCrateName}, false}, {"AgentContaining", {eAgentTable, eBadObjectTable}, false},
         {"AgentGetCorner", {eHeroName, eMinusInfinity}, false}},
        {{"SceneCreate", {eCrateName}, false}, {"SceneCreate", {eScratchFileName}, false},
         {"SceneCreate", {eScratchFileName, eClassSetName, eTrue}, true}, {"SceneOpen", {eCrateName}, false},
         {"SceneCreate", {eLongText, eClassSetName, eTrue}, true}, {"SaveGame", {eHeroName, eFalse}, false},
         {"SaveGame", {eRoomName}, true}, {"LoadGame", {eHeroName}, false}},
        {{"ControllerWait", {eControllerTable}, true}, {"ControllerWait", {eControllerTable}, false},
         {"AgentAddOnDestroyCallback", {eHeroName, eFunction}, false}, {"AgentToActor", {eCoroutine, eNil}, false}},
        // Keys of every kind of value into sets whose keys hold another, sets that cannot be
        // loaded, parents that would close a cycle, callbacks that fire inside a thread.
        {{"PropertyCreate", {eClassSetName, eHeroName, eCrateName, eVectorText}, false},
         {"PropertySet", {eClassSetName, eHeroName, eVectorTable}, false},
         {"PropertySet", {ePropertySetTable, eHeroName, eFunction}, true},
         {"PropertyAddGlobal", {eClassSetName, eCrateName}, false},
         {"PropertyAddGlobal", {ePropertySetTable, eClassSetName}, false},
         {"PropertyAddGlobal", {eClassSetName, ePropertySetTable}, false},
         {"PropertyAddKeyCallback", {eClassSetName, eHeroName, eFunction}, true},
         {"PropertySet", {eClassSetName, eHeroName, eOne}, true}},
        // Containers given other objects, positions at and past the end; save and file names with
        // folders and patterns with separators and beyond the system's path limit.
        {{"ContainerSetElement", {ePropertySetTable, eOne, eOne}, false},
         {"ContainerGetElement", {eAgentTable, eTwoTo31}, false},
         {"ContainerInsertElement", {ePlainTable, eVectorTable, eHeroName}, false},
         {"GetSaveGameImage", {eVectorText}, false}, {"LoadGame", {eLongText}, false},
         {"FileFindFirst", {eVectorText, eRoomName}, false}, {"FileExistsGlobal", {eLongText}, false},
         {"FileExists", {eClassSetName}, false}, {"FileCompleteName", {eLongText}, false}},
        {{"ResourceLoadManifest", {eClassSetName}, false}, {"Load", {eClassSetName}, true},
         {"RuleTestCondition", {eAgentTable}, false}, {"GameLogicSet", {eClassSetName}, false},
         {"GameLogicSetAgent", {eHeroName}, false}, {"PropertyRemoveGlobal", {eClassSetName, eCrateName, eOne}, false},
         {"PropertyMakeLocal", {eAgentTable, eHeroName}, false}},
        // Input mappers: codes and indices out of range, handlers that are no tables, events queued
        // for agents and dispatched in the frames after the calls.
        {{"InputMapperAddEvent", {eCrateName, eTwoTo31, eOne, eHeroName, eNaN}, false},
         {"InputMapperAddHandler", {eCrateName, eOne}, false},
         {"InputMapperDeleteEvent", {eCrateName, eMinusInfinity}, false},
         {"InputMapperSetCallback", {eCrateName, eNaN, eLongText}, false},
         {"InputMapperQueueEvent", {eTwoTo31, eOne, eHeroName}, false},
         {"InputMapperQueueEvent", {eOne, eOne, eAgentTable, eFunction}, true},
         {"InputGetInputCodeName", {eMinusInfinity}, false}, {"InputPCIsVKeyPressed", {eTwoTo31}, false}},
        // Text pages, walk-box triangles and vertices, cursors and speed scales out of range.
        {{"TextSetCurPage", {eHeroName, eTwoTo31}, false}, {"TextGetLines", {eHeroName, eLongText}, false},
         {"RolloverSetRolledOnCallback", {eHeroName, eTwoTo31}, false},
         {"WalkBoxesDisableTri", {eRoomName, eMinusHalf}, false},
         {"WalkBoxesSetVertexPos", {eRoomName, eTwoTo31, eVectorTable}, false},
         {"PathAgentSetSpeedScale", {eHeroName, eNaN}, false}, {"PathAgentWait", {eHeroName}, true},
         {"SubtitleGetText", {eTwoTo31}, false}, {"AgentSetWalkAnimatorPrevPos", {eHeroName}, false}},
        // Controllers, chores and animations: odd remap pair counts, missing chores and names.
        {{"ControllerFadeTo", {eControllerTable, eNaN, eInfinity, eTrue}, false},
         {"ControllerSetPriority", {eControllerTable, eTwoTo31}, false}, {"ControllerFind", {eNil}, false},
         {"ControllerGetParent", {eControllerTable, eFalse}, false}, {"ControllerGetChore", {eControllerTable}, false}},
        {{"ChoreSetAgentRemap", {eHeroName, eCrateName, eHeroName}, false}, {"ChorePlay", {eHeroName, eOne, eHeroName}, false},
         {"ChorePlayAndWait", {eLongText}, true}, {"ChoreSetAttachmentQuaternion", {eHeroName, eHeroName, eNaN, eNaN, eNaN, eNaN}, false},
         {"ChoreResourceRemoveAnimatedValue", {eHeroName, eTwoTo31, eHeroName}, false},
         {"ChoreAgentEnableRandomSFX", {eHeroName, eAgentTable}, false}},
        {{"PlayAnimation", {eHeroName, eLongText, eNaN, eTrue}, false}, {"AnimationClear", {eEmptyText}, false},
         {"AnimationGetName", {eBadObjectTable}, false}},
        // Drawing without a device, missing textures, meshes and render objects, restore tables
        // that are none, radii of 0 and below, triangle sets out of range.
        {{"RenderDelay", {eTwoTo31}, false}, {"RenderGetDisplayResolutions", {}, false},
         {"TestResolution", {eInfinity, eNaN}, false}, {"RenderSetScreenSize", {eMinusHalf, eTwoTo31}, false},
         {"RenderFullscreenTexture", {eHeroName}, false}, {"Render", {eOne, eNil}, false}},
        {{"TextureGetPixel", {eCrateName, eInfinity, eNaN}, false},
         {"TextureTestCollision2", {eCrateName, eCrateName, eVectorTable, eMinusInfinity}, false},
         {"TextureTestCollision", {eCrateName, eVectorText, eVectorTable, eCrateName, eNil, eNil}, false}},
        {{"ShaderAdjustAlphaBuffer", {eHeroName, eVectorTable, eMinusHalf, eOne}, false},
         {"ShaderRestoreAllTexturesFromTable", {eHeroName, eOne}, false},
         {"ShaderRestoreAllToonOutlineColorsFromTable", {eHeroName, eFunction}, false},
         {"ShaderOverrideLightMapTextures", {eHeroName, eEmptyText, eLongText, eTrue}, false},
         {"LightAddGroup", {eHeroName, eLongText}, false}, {"LightRemoveGroup", {eNil, eNil}, false}},
        {{"MeshGetAlphaMode", {eCrateName, eTwoTo31}, false}, {"MeshSetAlphaMode", {eCrateName}, false},
         {"MeshGetDiffuseTexture", {eBadObjectTable}, false},
         {"IdleGetSlotDefaults", {eLongText}, false}, {"IdleSetSlotDefaultsTransitionStyle", {ePlainTable, eHeroName, eHeroName}, false}},
        // Mailbox names and address types outside the vocabulary, attachments that are objects;
        // dictionaries from files that are none, long texts and wild minimum lengths; platform
        // requests inside and outside a thread, cursor limits that are no numbers.
        {{"MailCreateEmail", {eHeroName}, false}, {"MailGetMailboxEmailIDs", {eHeroName, eCrateName, eTrue}, false},
         {"MailGetNumMailboxEmails", {eLongText}, false}, {"MailInit", {eOne, eNil}, false},
         {"MailAddEmailFileAttachment", {eOne, eSceneTable}, false},
         {"MailSaveMailboxEmailAttachmentAs", {eHeroName, eNaN, eTwoTo31, eLongText}, true}},
        {{"DictionaryLoad", {eScratchFileName}, false}, {"DictionaryMatchSubString", {eLongText, eMinusHalf}, false},
         {"DictionaryMatchSubString", {eHeroName, eTwoTo31}, false}, {"DictionaryLoad", {eLongText}, false},
         {"DictionaryMatch", {eEmptyText}, false}, {"DictionaryMatchSubString", {eVectorText, eMinusInfinity}, true}},
        {{"StartPlayingGame", {}, true}, {"GetAchievements", {eOne}, true}, {"PlatformRequestSignIn", {eTrue}, false},
         {"InputSetCursorLimits", {eNaN, eInfinity, eMinusInfinity, eMinusHalf}, false},
         {"ShowMarketplaceUI", {eHeroName, eOne, eOne}, false}, {"UpdateStatInt64", {eVectorText, eLongText}, false},
         {"SystemHUDSetBGTexture", {eCrateName}, false}, {"SetSystemInterruptionDelayTimeToDefault", {eCoroutine}, false}},
        // Classic dialogs of the target's "talk.dlg": a run whose choices are counted, read and
        // taken in and out of range, a jump, and the controllers asked for while it plays.
        {{"DialogUISetNewChoiceCallback", {eHeroName}, false}, {"DialogRun", {eDialogResourceName, eDialogName}, false},
         {"DialogGetNumChoices", {eOne}, false}, {"DialogSelectChoice", {eOne, eOne}, false},
         {"DialogGetChoiceDispText", {eOne, eTwoTo31}, false}, {"DialogGetChoiceName", {eOne, eMinusHalf}, false},
         {"DialogJumpToBranch", {eOne, eBranchName}, false}, {"DialogGetCurPlaybackController", {}, false},
         {"DialogIsRunning", {eOne}, true}},
        // A solo item run and the queries on it and on the resource, with ids that name nothing.
        {{"DialogRun", {eDialogResourceName, eSoloItemName}, false}, {"DialogIsSoloItemCutscene", {eOne}, false},
         {"DialogGetPlaybackController", {eTwoTo31}, false}, {"DialogGetSoloItemChore", {eOne}, false},
         {"DialogGetSoloItemNotes", {eDialogResourceName, eSoloItemName}, false},
         {"DialogGetSoloItemUserdata", {eDialogResourceName, eSoloItemName}, false},
         {"DialogItemExitsDialog", {eOne}, false}, {"DialogExchangeExitsDialog", {eNaN}, false},
         {"DialogExchangeGetNumLines", {eOne}, false}, {"DialogExchangeGetChore", {eMinusInfinity}, false}},
        {{"DialogExists", {eDialogResourceName, eDialogName}, false},
         {"DialogExists", {eDialogResourceName, eSoloItemName, eTrue}, false},
         {"DialogGetAllNames", {eDialogResourceName}, false}, {"DialogGetAllNames", {eDialogResourceName, eLongText}, false},
         {"DialogGetText", {eDialogResourceName, eBranchName}, false}, {"DialogGetMissingChores", {eDialogResourceName}, false},
         {"DialogSetBranchBackgroundChore", {eDialogResourceName, eDialogName, eBranchName, eCrateName}, false},
         {"DialogSetDialogBackgroundChore", {eDialogResourceName, eDialogName, eHeroName}, false},
         {"DialogGetSoloItemNumExchanges", {eDialogResourceName, eSoloItemName}, false}},
        // Waits inside threads on runs that are continued, stopped and cleared under them.
        {{"DialogRunAndWait", {eDialogResourceName, eDialogName}, true}, {"DialogWait", {eOne}, true},
         {"DialogContinue", {eOne, eDialogName, eBranchName}, false},
         {"DialogSetChoreAgentRemap", {eHeroName, eCrateName, eHeroName}, false}, {"DialogStop", {eOne}, false},
         {"DialogRun", {eDialogResourceName, eDialogName, eBranchName}, false}, {"DialogStopAll", {}, true},
         {"DialogClearRuntimeState", {}, false}},
        // Callbacks that are functions, names of no function and long texts; behaviour switches.
        {{"DialogUISetDlgBeginCallback", {eFunction}, false}, {"DialogUISetItemBeginCallback", {eHeroName}, false},
         {"DialogUISetDlgTestCallback", {eHeroName}, false}, {"DialogSetExchangeRepeatedCallback", {eLongText}, false},
         {"DialogSetBCItemExecuteBehavior", {eTrue}, false}, {"DialogRun", {eDialogResourceName, eDialogName, eBranchName}, false},
         {"DialogAdvanceCurrentLine", {}, false}, {"DialogSanityCheck", {eDialogResourceName}, false}},
    };
    for (size_t i = 0; i < seeds.size(); ++i) {
        std::string bytes;
        for (const Call &call : seeds[i]) {
            const std::string encoded = EncodeCall(names, call.name, call.kinds, call.threaded);
            if (encoded.empty())
                Fail(std::string("script library seed: ") + call.name + " is not registered");
            bytes += encoded;
        }
        Put("script_library", "calls-" + std::to_string(i), bytes);
    }
}

void ManifestSeeds() {
    using namespace metastream_test;
    MemoryFileSystem &files = Files();
    ScriptManager::AddFunctionList(&GetResourceScriptFunctions());
    ScriptManager::Initialize();
    lua_State *L = ScriptManager::GetState();
    if (L == nullptr)
        Fail("manifest seeds: no script state");
    // The names the target's folder holds, and others.
    const char *scripts[][2] = {
        {"empty", "ResourceSaveManifest('seed.manifest')"},
        {"three", "Load('child.prop') Load('quests.rules') Load('base.prop') ResourceSaveManifest('seed.manifest')"},
        {"mixed", "Load('Base.PROP') Load('missing.prop') Load('x.unknown') ResourceSaveManifest('seed.manifest')"},
    };
    for (const auto &script : scripts) {
        if (luaL_loadstring(L, script[1]) != 0 || lua_pcall(L, 0, 0, 0) != 0)
            Fail(std::string("manifest seeds: ") + script[1]);
        const std::string file = files.mDirectory.Get("seed.manifest");
        if (file == "<missing>")
            Fail("manifest seeds: nothing written");
        Put("resource_manifest", std::string(script[0]) + "-file", std::string("\x01\x00", 2) + file);
        const std::string plain = "ERTM" + DescrambleVersion3(file);
        std::vector<GeneratedClass> classes;
        std::string body;
        if (!SplitPlainFile(plain, classes, body))
            Fail("manifest seeds: the written manifest does not split");
        for (size_t form = 0; form < AllMagicForms().size(); ++form)
            Put("resource_manifest", std::string(script[0]) + "-body-" + std::to_string(form),
                std::string(1, '\0') + static_cast<char>(form) + body);
        files.mDirectory.DeleteFile(String("seed.manifest"));
    }
    ScriptManager::Shutdown();
    ScriptManager::RemoveFunctionList(&GetResourceScriptFunctions());
}

} // namespace fuzz_seeds
