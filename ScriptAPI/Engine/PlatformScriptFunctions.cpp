// The script functions of the platform service family (achievements and platform global data). The family's functions join this list as they
// are built; until then the library's name check holds them as open.
#include "ScriptAPI/ScriptFunctionLibrary.h"

const ScriptFunctionList &GetPlatformScriptFunctions() {
    static const ScriptFunctionList sList = {nullptr, 0};
    return sList;
}
