// The script functions of the property set family (keys, values, parents and key callbacks). The family's functions join this list as they
// are built; until then the library's name check holds them as open.
#include "ScriptAPI/ScriptFunctionLibrary.h"

const ScriptFunctionList &GetPropertyScriptFunctions() {
    static const ScriptFunctionList sList = {nullptr, 0};
    return sList;
}
