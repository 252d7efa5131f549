// The script functions of the graph dialog family: switching the system, starting, waiting for,
// pausing, resuming and stopping dialogs, the exchange chore-agent remap, the playing controller
// and the script callbacks. Instance ids are read as truncated numbers (saturating, so a wild id
// finds nothing); an id that no running dialog has is never an error. The family's remaining
// functions join this list as they are built; until then the library's name check holds them as
// open.
#include <iterator>

#include "Core/Containers/Map.h"
#include "Dialog/Graph/DialogSystemSwitch.h"
#include "Dialog/Graph/DlgNodeExchange.h"
#include "Dialog/GraphRuntime/DlgChorePlayer.h"
#include "Dialog/GraphRuntime/DlgManager.h"
#include "Script/LUAFunction.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/Engine/DlgScriptSupport.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

// The running instance of the id argument at `index`, or null.
Ptr<DlgInstance> DlgInstanceArg(lua_State *L, int index) {
    DlgManager *manager = GetDlgManager();
    if (manager == nullptr)
        return nullptr;
    return manager->FindDlgInstance(ScriptManager::ToTruncatedIntArg(L, index));
}

String DlgTextArg(lua_State *L, int index) {
    const char *text = ScriptManager::IsStringArg(L, index) ? ScriptManager::ToStringArg(L, index) : nullptr;
    return String(text != nullptr ? text : "");
}

int DlgSetTrace(lua_State *L) {
    lua_settop(L, 0);
    return 0;
}

int DlgEnable20System(lua_State *L) {
    (void)L;
    SetDialog20Enabled(true);
    return 0;
}

int DlgIs20SystemEnabled(lua_State *L) {
    lua_pushboolean(L, IsDialog20Enabled() ? 1 : 0);
    return lua_gettop(L);
}

int DlgSetScriptNodeBlockingDefault(lua_State *L) {
    const bool blocking = lua_toboolean(L, 1) != 0;
    lua_settop(L, 0);
    SetScriptNodeBlockingDefault(blocking);
    return 0;
}

int DlgSetBehaviorAllowEndlessLangAliasChain(lua_State *L) {
    if (DlgManager *manager = GetDlgManager())
        manager->SetBehaviorFlags(manager->GetBehaviorFlags() | DlgManager::kAllowEndlessLangAliasChain);
    return lua_gettop(L);
}

// Starts the named node, or enters the named child's node through the child; -1 when nothing
// started.
int32_t DlgStartArg(lua_State *L) {
    const Handle<Dlg> dlg = DlgScript::GetDlgArg(L, 1);
    const DlgScript::Obj obj = DlgScript::GetDlgObjArg(L, 2, dlg);
    DlgNode *node = obj.mpNode;
    DlgChild *child = obj.mpChild;
    lua_settop(L, 0);
    DlgManager *manager = GetDlgManager();
    if (manager == nullptr || (node == nullptr && child == nullptr))
        return -1;
    Ptr<DlgContext> context(new DlgContext(dlg, eDlgModePlay, nullptr));
    if (node != nullptr)
        return manager->RunDlg(context, node->GetID(), false);
    Dlg *loaded = dlg.GetObject();
    if (loaded == nullptr)
        return -1;
    return manager->RunDlgFromChild(context, loaded->GetNodeIDForObj(child->GetID()), child->GetID(), false);
}

int DlgRun(lua_State *L) {
    lua_checkstack(L, 2);
    const int32_t id = DlgStartArg(L);
    lua_pushinteger(L, id);
    return 1;
}

int DlgRunAndWait(lua_State *L) {
    lua_checkstack(L, 2);
    const int32_t id = DlgStartArg(L);
    return DlgScript::DlgWaitOnInstance(L, id);
}

int DlgWait(lua_State *L) {
    Ptr<DlgInstance> instance = DlgInstanceArg(L, 1);
    lua_settop(L, 0);
    if (instance.get() == nullptr)
        return 0;
    return DlgScript::DlgWaitOnInstance(L, instance->GetID());
}

int DlgIsRunning(lua_State *L) {
    const bool running = DlgInstanceArg(L, 1).get() != nullptr;
    lua_settop(L, 0);
    lua_pushboolean(L, running ? 1 : 0);
    return 1;
}

int DlgStop(lua_State *L) {
    const int argc = lua_gettop(L);
    const int32_t id = ScriptManager::ToTruncatedIntArg(L, 1);
    const bool notify = argc == 2 ? lua_toboolean(L, 2) != 0 : true;
    lua_settop(L, 0);
    if (DlgManager *manager = GetDlgManager(); manager != nullptr && manager->FindDlgInstance(id).get() != nullptr)
        manager->StopDlg(id, true, notify);
    return 0;
}

int DlgPause(lua_State *L) {
    const int32_t id = ScriptManager::ToTruncatedIntArg(L, 1);
    lua_settop(L, 0);
    if (DlgManager *manager = GetDlgManager())
        manager->PauseDlg(id);
    return 0;
}

int DlgResume(lua_State *L) {
    const int32_t id = ScriptManager::ToTruncatedIntArg(L, 1);
    lua_settop(L, 0);
    if (DlgManager *manager = GetDlgManager())
        manager->ResumeDlg(id);
    return 0;
}

int DlgStopAfterNodeCompletes(lua_State *L) {
    const int32_t id = ScriptManager::ToTruncatedIntArg(L, 1);
    lua_settop(L, 0);
    if (DlgManager *manager = GetDlgManager())
        manager->StopDlgAfterNodeCompletes(id);
    return 0;
}

int DlgGetCurPlaybackController(lua_State *L) {
    Ptr<DlgInstance> instance = DlgInstanceArg(L, 1);
    lua_settop(L, 0);
    PlaybackController *controller = nullptr;
    if (instance.get() != nullptr) {
        // A node that runs a chain answers for what plays in it.
        DlgInstance *innermost = instance->GetInnermostInstance();
        if (auto *player = dynamic_cast<DlgNodeInstanceChorePlayer *>(innermost->GetCurrentNodeInstance()))
            controller = player->GetController();
    }
    if (controller == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    ScriptManager::PushValue(L, controller, GetMetaClassDescription<PlaybackController>());
    return 1;
}

int DlgClearExchangeChoreAgentRemap(lua_State *L) {
    (void)L;
    DlgExchangeChoreAgentRemap::Clear();
    return 0;
}

int DlgSetExchangeChoreAgentRemap(lua_State *L) {
    const int argc = lua_gettop(L);
    Map<String, String> remap;
    // An odd count reads no pairs: the remap is emptied.
    if (argc % 2 == 0)
        for (int k = 1; k + 1 <= argc; k += 2)
            remap[DlgTextArg(L, k)] = DlgTextArg(L, k + 1);
    lua_settop(L, 0);
    DlgExchangeChoreAgentRemap::Assign(remap);
    return 0;
}

template <void (*Add)(FunctionBase *)> int DlgAddCallback(lua_State *L) {
    const String name = DlgTextArg(L, 1);
    lua_settop(L, 0);
    // The global is looked up now: a name defined later never runs from this entry.
    Add(new LUAFunction(name));
    return 0;
}

template <void (*Set)(int32_t, const String &)> int DlgSetNodeCallback(lua_State *L) {
    const String type = DlgTextArg(L, 2);
    const String function = DlgTextArg(L, 1);
    lua_settop(L, 0);
    const int32_t id = type.EqualsNoCase(String("all")) ? DlgCallbacks::kAnyNodeType : DlgNodeTypeFromName(type);
    if (id == 18)
        return 0;
    Set(id, function);
    return 0;
}

const ScriptFunctionRecord kDlgFunctions[] = {
    {"DlgSetTrace", &DlgSetTrace},
    {"DlgEnable20System", &DlgEnable20System},
    {"DlgIs20SystemEnabled", &DlgIs20SystemEnabled},
    {"DlgSetScriptNodeBlockingDefault", &DlgSetScriptNodeBlockingDefault},
    {"DlgSetBehaviorAllowEndlessLangAliasChain", &DlgSetBehaviorAllowEndlessLangAliasChain},
    {"DlgRun", &DlgRun},
    {"DlgRunAndWait", &DlgRunAndWait},
    {"DlgWait", &DlgWait},
    {"DlgIsRunning", &DlgIsRunning},
    {"DlgStop", &DlgStop},
    {"DlgPause", &DlgPause},
    {"DlgResume", &DlgResume},
    {"DlgStopAfterNodeCompletes", &DlgStopAfterNodeCompletes},
    {"DlgGetCurPlaybackController", &DlgGetCurPlaybackController},
    {"DlgClearExchangeChoreAgentRemap", &DlgClearExchangeChoreAgentRemap},
    {"DlgSetExchangeChoreAgentRemap", &DlgSetExchangeChoreAgentRemap},
    {"DlgAddCallbackDialogBegin", &DlgAddCallback<&DlgCallbacks::AddDialogBegin>},
    {"DlgAddCallbackDialogEnd", &DlgAddCallback<&DlgCallbacks::AddDialogEnd>},
    {"DlgSetCallbackNodeBegin", &DlgSetNodeCallback<&DlgCallbacks::SetNodeBeginFunction>},
    {"DlgSetCallbackNodeEnd", &DlgSetNodeCallback<&DlgCallbacks::SetNodeEndFunction>},
};

} // namespace

const ScriptFunctionList &GetDlgScriptFunctions() {
    static const ScriptFunctionList sList = {kDlgFunctions, static_cast<int32_t>(std::size(kDlgFunctions))};
    return sList;
}
