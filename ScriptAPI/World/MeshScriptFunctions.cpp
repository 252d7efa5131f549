// The script functions of the mesh family (vertex counts, alpha modes and diffuse textures). The family's functions join this list as they
// are built; until then the library's name check holds them as open.
#include "ScriptAPI/ScriptFunctionLibrary.h"

const ScriptFunctionList &GetMeshScriptFunctions() {
    static const ScriptFunctionList sList = {nullptr, 0};
    return sList;
}
