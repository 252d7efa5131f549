// The script functions of the console and online service family (the fixed answers of console and online services). The family's functions join this list as they
// are built; until then the library's name check holds them as open.
#include "ScriptAPI/ScriptFunctionLibrary.h"

const ScriptFunctionList &GetOnlineScriptFunctions() {
    static const ScriptFunctionList sList = {nullptr, 0};
    return sList;
}
