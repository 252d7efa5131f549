// The script functions of the developer tracing family (tracing and checks for developers). The family's functions join this list as they
// are built; until then the library's name check holds them as open.
#include "ScriptAPI/ScriptFunctionLibrary.h"

const ScriptFunctionList &GetDeveloperScriptFunctions() {
    static const ScriptFunctionList sList = {nullptr, 0};
    return sList;
}
