// The script functions of the mail family (the fixed answers of the mail service). The family's functions join this list as they
// are built; until then the library's name check holds them as open.
#include "ScriptAPI/ScriptFunctionLibrary.h"

const ScriptFunctionList &GetMailScriptFunctions() {
    static const ScriptFunctionList sList = {nullptr, 0};
    return sList;
}
