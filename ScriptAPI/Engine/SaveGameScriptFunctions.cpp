// The save-game script functions: SaveGame writes a save of the game into the user folder now,
// LoadGame asks the frame's restore step to load one later.
//
// Both read their arguments by position and clear the stack; neither raises a script error: a
// failed save answers nil, and a load request with no name does nothing.
#include <iterator>

#include "Core/String.h"
#include "GameApp/GameEngine.h"
#include "GameApp/SaveGame.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "Script/Lua/lua.h"

namespace {

String SaveGameTextArg(lua_State *L, int index) { return script_args::Text(L, index); }

// SaveGame(name [, withImage]): the name's file-name part with the extension "save", written into
// the user folder; answers that name, or nil when nothing was written. The image flag (true by
// default) is read only when exactly two arguments are given.
int SaveGameFunction(lua_State *L) {
    const int argc = lua_gettop(L);
    lua_checkstack(L, 2);
    String name = SaveGameTextArg(L, 1).FileName();
    const bool withImage = argc == 2 ? lua_toboolean(L, 2) != 0 : true;
    lua_settop(L, 0);
    if (name.empty()) {
        lua_pushnil(L);
        return lua_gettop(L);
    }
    if (FileSysBase *fileSystem = FileSysBase::GetInstance())
        fileSystem->SetCurrentRootDirectory(FileStore::eRootUser);
    name.SetExtension("save");
    if (SaveGame::Save(name, withImage))
        lua_pushlstring(L, name.c_str(), name.size());
    else
        lua_pushnil(L);
    return lua_gettop(L);
}

// LoadGame(name): the restore step of a later frame loads the save (or, named "*.lua", starts
// that script); the next three frames are not drawn. An empty or missing name does nothing.
int LoadGameFunction(lua_State *L) {
    lua_checkstack(L, 2);
    const String name = SaveGameTextArg(L, 1);
    lua_settop(L, 0);
    if (name.empty())
        return lua_gettop(L);
    GameEngine::DelayRender(3);
    SaveGame::SetPendingLoad(name);
    return lua_gettop(L);
}

const ScriptFunctionRecord kSaveGameFunctions[] = {
    {"SaveGame", &SaveGameFunction},
    {"LoadGame", &LoadGameFunction},
};

} // namespace

const ScriptFunctionList &GetSaveGameScriptFunctions() {
    static const ScriptFunctionList sList = {kSaveGameFunctions, static_cast<int32_t>(std::size(kSaveGameFunctions))};
    return sList;
}
