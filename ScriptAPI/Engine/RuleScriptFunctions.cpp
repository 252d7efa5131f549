// The script functions of the rule family (running and editing rules). The family's functions join this list as they
// are built; until then the library's name check holds them as open.
#include "ScriptAPI/ScriptFunctionLibrary.h"

const ScriptFunctionList &GetRuleScriptFunctions() {
    static const ScriptFunctionList sList = {nullptr, 0};
    return sList;
}
