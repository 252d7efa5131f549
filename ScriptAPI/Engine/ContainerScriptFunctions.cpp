// The script functions of the container family (the elements of engine containers). The family's functions join this list as they
// are built; until then the library's name check holds them as open.
#include "ScriptAPI/ScriptFunctionLibrary.h"

const ScriptFunctionList &GetContainerScriptFunctions() {
    static const ScriptFunctionList sList = {nullptr, 0};
    return sList;
}
