// The script functions of the symbol and string family (paths, file names and symbol comparisons). The family's functions join this list as they
// are built; until then the library's name check holds them as open.
#include "ScriptAPI/ScriptFunctionLibrary.h"

const ScriptFunctionList &GetStringScriptFunctions() {
    static const ScriptFunctionList sList = {nullptr, 0};
    return sList;
}
