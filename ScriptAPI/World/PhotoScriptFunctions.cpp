// The script functions of the photo and texture family (photo slots and texture settings). The family's functions join this list as they
// are built; until then the library's name check holds them as open.
#include "ScriptAPI/ScriptFunctionLibrary.h"

const ScriptFunctionList &GetPhotoScriptFunctions() {
    static const ScriptFunctionList sList = {nullptr, 0};
    return sList;
}
