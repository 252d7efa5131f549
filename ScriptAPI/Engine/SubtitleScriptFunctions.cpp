// The script functions of the subtitle family (subtitle callbacks and queries). The family's functions join this list as they
// are built; until then the library's name check holds them as open.
#include "ScriptAPI/ScriptFunctionLibrary.h"

const ScriptFunctionList &GetSubtitleScriptFunctions() {
    static const ScriptFunctionList sList = {nullptr, 0};
    return sList;
}
