// The script functions of the dictionary family (word dictionaries). The family's functions join this list as they
// are built; until then the library's name check holds them as open.
#include "ScriptAPI/ScriptFunctionLibrary.h"

const ScriptFunctionList &GetDictionaryScriptFunctions() {
    static const ScriptFunctionList sList = {nullptr, 0};
    return sList;
}
