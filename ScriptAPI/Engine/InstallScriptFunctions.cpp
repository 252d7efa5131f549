// The script functions of the install information family (the install values). The family's functions join this list as they
// are built; until then the library's name check holds them as open.
#include "ScriptAPI/ScriptFunctionLibrary.h"

const ScriptFunctionList &GetInstallScriptFunctions() {
    static const ScriptFunctionList sList = {nullptr, 0};
    return sList;
}
