// The script functions of the file family (finding, testing, copying and deleting files). The family's functions join this list as they
// are built; until then the library's name check holds them as open.
#include "ScriptAPI/ScriptFunctionLibrary.h"

const ScriptFunctionList &GetFileScriptFunctions() {
    static const ScriptFunctionList sList = {nullptr, 0};
    return sList;
}
