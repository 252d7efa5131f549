// The script functions of the engine callback and cache family (agent set-up callbacks, the frame number and the cache). The family's functions join this list as they
// are built; until then the library's name check holds them as open.
#include "ScriptAPI/ScriptFunctionLibrary.h"

const ScriptFunctionList &GetEngineCallbackScriptFunctions() {
    static const ScriptFunctionList sList = {nullptr, 0};
    return sList;
}
