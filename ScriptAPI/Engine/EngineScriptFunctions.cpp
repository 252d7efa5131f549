// The script functions of the engine, project and system family (clocks, randomness, script utilities, registry and the engine's state). The family's functions join this list as they
// are built; until then the library's name check holds them as open.
//
// NoteAddCategory registers a note category by name and colour (a colour argument that is not a
// table is reported by the colour reader and leaves opaque black); a name registered already,
// ignoring case, is refused with the registry's warning.
#include <iterator>

#include "Core/Math/Color.h"
#include "Language/Note.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

int NoteAddCategory(lua_State *L) {
    script_args::Begin(L);
    const String name = script_args::Text(L, 1);
    Color color(0.0f, 0.0f, 0.0f, 1.0f);
    ScriptManager::GetColorArg(L, 2, color);
    lua_settop(L, 0);
    NoteCategory::Add(name, color);
    return 0;
}

const ScriptFunctionRecord kEngineFunctions[] = {
    {"NoteAddCategory", &NoteAddCategory},
};

} // namespace

const ScriptFunctionList &GetEngineScriptFunctions() {
    static const ScriptFunctionList sList = {kEngineFunctions, static_cast<int32_t>(std::size(kEngineFunctions))};
    return sList;
}
