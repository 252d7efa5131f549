// The script-library target's seeds: the calls of the library harness's cases (agents found,
// created, copied, attached, hidden and turned, their properties, the room's agents and scene
// names, scene-open requests, camera keys, cursors, box tests), each as the target's encoded
// calls, some inside a script thread.
#include "tools/fuzz-seeds/FuzzSeeds.h"

#include "fuzz/ScriptLibraryCalls.h"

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
        {{"ControllerWait", {eControllerTable}, true}, {"ControllerWait", {eControllerTable}, false},
         {"AgentAddOnDestroyCallback", {eHeroName, eFunction}, false}, {"AgentToActor", {eCoroutine, eNil}, false}},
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

} // namespace fuzz_seeds
