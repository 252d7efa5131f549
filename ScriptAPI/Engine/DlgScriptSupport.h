// What the graph dialog script functions share: how a script names a dialog (a resource name
// whose extension becomes "dlog", or a resource's script table) and a node or child object of it
// (its name, or "dlg_id: " and the decimal id), and how a function waits for a dialog instance.
#pragma once

#include <cstdint>

#include "Dialog/Graph/Dlg.h"
#include "Resource/ObjCache/Handle.h"

struct lua_State;
class DlgNode;
class DlgChild;

// The dialog an argument names; the handle does not load it.
Handle<Dlg> GetDlgArg(lua_State *L, int index);
// The node, else the child, that an argument names in the dialog (loaded on demand); both null
// when neither resolves. Borrowed from the loaded dialog.
void GetDlgObjArg(lua_State *L, int index, const Handle<Dlg> &dlg, DlgNode *&node, DlgChild *&child);
// Puts the calling script thread to sleep until the graph dialog instance ends and yields; a
// call outside a thread that may yield returns at once. With id -1 the thread only yields (it
// runs on next frame).
int DlgWaitOnInstance(lua_State *L, int32_t instanceID);
