// The script functions of the vector, quaternion and math family (vector, quaternion and ray math). The family's functions join this list as they
// are built; until then the library's name check holds them as open.
#include "ScriptAPI/ScriptFunctionLibrary.h"

const ScriptFunctionList &GetMathScriptFunctions() {
    static const ScriptFunctionList sList = {nullptr, 0};
    return sList;
}
