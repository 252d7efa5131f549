// The script functions of the classic dialog family (running, choosing and querying classic dialogs). The family's functions join this list as they
// are built; until then the library's name check holds them as open.
#include "ScriptAPI/ScriptFunctionLibrary.h"

const ScriptFunctionList &GetDialogScriptFunctions() {
    static const ScriptFunctionList sList = {nullptr, 0};
    return sList;
}
