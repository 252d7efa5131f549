// The script functions of the SQL family (the fixed answers of the database connection). The family's functions join this list as they
// are built; until then the library's name check holds them as open.
#include "ScriptAPI/ScriptFunctionLibrary.h"

const ScriptFunctionList &GetSqlScriptFunctions() {
    static const ScriptFunctionList sList = {nullptr, 0};
    return sList;
}
