// The shared readers of the graph dialog script functions.
#include "ScriptAPI/Engine/DlgScriptSupport.h"

#include "Dialog/Graph/DlgNode.h"
#include "Script/Lua/LuaState.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"

Handle<Dlg> GetDlgArg(lua_State *L, int index) { return ScriptManager::GetResourceHandleArg<Dlg>(L, index, "dlog"); }

void GetDlgObjArg(lua_State *L, int index, const Handle<Dlg> &dlg, DlgNode *&node, DlgChild *&child) {
    node = nullptr;
    child = nullptr;
    uint64_t id = 0;
    Symbol name;
    ScriptManager::GetDlgObjIDOrNameArg(L, index, id, name);
    Dlg *loaded = dlg.IsNull() ? nullptr : dlg.GetObject();
    if (loaded == nullptr)
        return;
    if (!name.IsEmpty()) {
        node = loaded->FindNodeByName(name);
        if (node == nullptr)
            child = loaded->FindNodeChildByName(name);
        return;
    }
    const DlgObjID objID{Symbol(id)};
    if (!objID.IsNull()) {
        node = loaded->FindNode(objID);
        if (node == nullptr)
            child = loaded->FindChild(objID);
    }
}

int DlgWaitOnInstance(lua_State *L, int32_t instanceID) {
    ScriptObject *thread = ScriptManager::GetCurrentThread();
    // Only the running thread's own coroutine, outside any metamethod or protected call, can
    // yield; anywhere else the wait returns at once.
    if (thread == nullptr || L != ScriptManager::GetCurrentLuaThread() || L->nCcalls > L->baseCcalls)
        return 0;
    if (instanceID != -1)
        ScriptManager::SleepThreadOnDialog(thread, -1, instanceID);
    return ScriptManager::Yield(L);
}
