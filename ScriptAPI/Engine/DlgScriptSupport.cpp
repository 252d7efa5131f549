// Argument readers and pushers of the graph dialog script functions.
#include "ScriptAPI/Engine/DlgScriptSupport.h"

#include "Script/Lua/LuaState.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"

namespace DlgScript {

Handle<Dlg> GetDlgArg(lua_State *L, int index) {
    if (ScriptManager::IsStringArg(L, index))
        return ScriptManager::GetResourceHandleArg<Dlg>(L, index, "dlog");
    if (lua_isnoneornil(L, index))
        return Handle<Dlg>();
    Ptr<ScriptObject> object = ScriptManager::GetScriptObjectArg(L, index, false);
    if (object.get() == nullptr)
        return Handle<Dlg>();
    // The table of a resource of another type (a classic dialog, a chore) gives the null handle:
    // its object must never be read as a Dlg.
    return ScriptManager::GetResourceHandleArg<Dlg>(L, index, "dlog");
}

DlgNode *Obj::OwnerNode(Dlg &dlg) const {
    if (mpChild == nullptr)
        return nullptr;
    return dlg.FindNode(dlg.GetNodeIDForObj(mpChild->GetID()));
}

Obj GetDlgObjArg(lua_State *L, int index, const Handle<Dlg> &dlgHandle) {
    Obj obj;
    uint64_t id = 0;
    Symbol name;
    ScriptManager::GetDlgObjIDOrNameArg(L, index, id, name);
    Dlg *dlg = dlgHandle.IsNull() ? nullptr : dlgHandle.GetObject();
    if (dlg == nullptr)
        return obj;
    if (!name.IsEmpty()) {
        obj.mpNode = dlg->FindNodeByName(name);
        if (obj.mpNode == nullptr)
            obj.mpChild = dlg->FindNodeChildByName(name);
    } else if (id != 0 && !DlgObjID(Symbol(id)).IsNull()) {
        const DlgObjID objID{Symbol(id)};
        obj.mpNode = dlg->FindNode(objID);
        if (obj.mpNode == nullptr)
            obj.mpChild = dlg->FindChild(objID);
    }
    return obj;
}

void PushDlgTable(lua_State *L, const Handle<Dlg> &dlg) {
    Ptr<ScriptObject> object =
        dlg.IsNull() ? Ptr<ScriptObject>() : ScriptManager::GetScriptObjectForHandle(dlg, ScriptObject::eTypeDlg);
    if (object.get() == nullptr) {
        lua_pushnil(L);
        return;
    }
    object->PushTable(L, true);
}

void PushNodeTable(lua_State *L, const DlgObjID &node, const Handle<Dlg> &dlg) {
    lua_newtable(L);
    const int table = lua_gettop(L);
    ScriptManager::PushDlgObjID(L, node.GetValue());
    lua_setfield(L, table, "Node ID");
    PushDlgTable(L, dlg);
    lua_setfield(L, table, "Dlog");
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

} // namespace DlgScript
