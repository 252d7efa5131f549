// The script functions of the resource family (creating, loading, saving and purging resources). The family's functions join this list as they
// are built; until then the library's name check holds them as open.
#include "ScriptAPI/ScriptFunctionLibrary.h"

const ScriptFunctionList &GetResourceScriptFunctions() {
    static const ScriptFunctionList sList = {nullptr, 0};
    return sList;
}
