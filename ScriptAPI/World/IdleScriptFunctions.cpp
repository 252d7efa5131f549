// The script functions of the idle slot default family (idle slot defaults). The family's functions join this list as they
// are built; until then the library's name check holds them as open.
#include "ScriptAPI/ScriptFunctionLibrary.h"

const ScriptFunctionList &GetIdleScriptFunctions() {
    static const ScriptFunctionList sList = {nullptr, 0};
    return sList;
}
