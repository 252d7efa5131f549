// What the graph dialog script functions share: reading a dialog argument (a name, with or
// without an extension, becomes a "dlog" resource name; a table gives the resource it stands
// for), resolving an object argument in that dialog (a name finds a node, then a child; "dlg_id:
// N" finds the node, then the child, of id N), and pushing a dialog's script table and the node
// table ("Node ID", "Dlog"). Main thread only.
#pragma once

#include <cstdint>

#include "Dialog/Graph/Dlg.h"
#include "Script/Lua/lua.h"

namespace DlgScript {

// The dialog named or given at the position; the handle does not load it.
Handle<Dlg> GetDlgArg(lua_State *L, int index);

// A node or a child of the dialog (at most one set); borrowed from the loaded dialog.
struct Obj {
    DlgNode *mpNode = nullptr;
    DlgChild *mpChild = nullptr;
    bool Found() const { return mpNode != nullptr || mpChild != nullptr; }
    // The node that holds the child (null for a node or a folder child).
    DlgNode *OwnerNode(Dlg &dlg) const;
};
Obj GetDlgObjArg(lua_State *L, int index, const Handle<Dlg> &dlg);

// The dialog's script table; nil for an empty handle.
void PushDlgTable(lua_State *L, const Handle<Dlg> &dlg);
// A new table {"Node ID" = "dlg_id: <id>", "Dlog" = the dialog's table}.
void PushNodeTable(lua_State *L, const DlgObjID &node, const Handle<Dlg> &dlg);

// Puts the calling script thread to sleep until the graph dialog instance ends and yields; a
// call outside a thread that may yield returns at once. With id -1 the thread only yields (it
// runs on next frame).
int DlgWaitOnInstance(lua_State *L, int32_t instanceID);

} // namespace DlgScript
