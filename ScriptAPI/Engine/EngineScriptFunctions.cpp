// The script functions of the engine, project and system family (clocks, randomness, script utilities, registry and the engine's state). The family's functions join this list as they
// are built; until then the library's name check holds them as open.
#include "ScriptAPI/ScriptFunctionLibrary.h"

const ScriptFunctionList &GetEngineScriptFunctions() {
    static const ScriptFunctionList sList = {nullptr, 0};
    return sList;
}
