// The script functions of the classic dialog family (running, choosing and querying classic
// dialogs). The family's functions join this list as they are built; until then the library's
// name check holds them as open.
#include <iterator>

#include "Dialog/Classic/DialogUI.h"
#include "Language/TimedText.h"
#include "Script/Lua/lua.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

// TimedTextUseCreateChores(): timed texts built from now on create chores of their lines; nothing
// switches it back. Its arguments stay on the stack.
int TimedTextUseCreateChores(lua_State *L) {
    DialogUI::GetTimedTextFlags() |= TimedText::CreateChoresFlag;
    return lua_gettop(L);
}

const ScriptFunctionRecord kDialogFunctions[] = {
    {"TimedTextUseCreateChores", &TimedTextUseCreateChores},
};

} // namespace

const ScriptFunctionList &GetDialogScriptFunctions() {
    static const ScriptFunctionList sList = {kDialogFunctions, static_cast<int32_t>(std::size(kDialogFunctions))};
    return sList;
}
