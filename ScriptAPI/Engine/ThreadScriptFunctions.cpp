// The script functions of the script thread family (starting, sleeping, waking and killing threads). The family's functions join this list as they
// are built; until then the library's name check holds them as open.
#include "ScriptAPI/ScriptFunctionLibrary.h"

const ScriptFunctionList &GetThreadScriptFunctions() {
    static const ScriptFunctionList sList = {nullptr, 0};
    return sList;
}
