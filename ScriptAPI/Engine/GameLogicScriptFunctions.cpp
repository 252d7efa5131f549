// The script functions of the game logic family (the game-logic property set). The family's functions join this list as they
// are built; until then the library's name check holds them as open.
#include "ScriptAPI/ScriptFunctionLibrary.h"

const ScriptFunctionList &GetGameLogicScriptFunctions() {
    static const ScriptFunctionList sList = {nullptr, 0};
    return sList;
}
