// The script functions of the graph dialog family (running, querying and editing graph dialogs). The family's functions join this list as they
// are built; until then the library's name check holds them as open.
#include "ScriptAPI/ScriptFunctionLibrary.h"

const ScriptFunctionList &GetDlgScriptFunctions() {
    static const ScriptFunctionList sList = {nullptr, 0};
    return sList;
}
