// The save-game script functions: SaveGame and SaveGameIncremental write a save of the game into
// the user folder now (the latter numbered after the newest save of a base name), LoadGame and
// NewGame ask the frame's restore step to load a save or start a script later, and the rest
// capture and read the save picture, reach the runtime property sets that saves carry, delete
// the user's files, and answer the console questions this platform answers with fixed values.
//
// They read their arguments by position and clear the stack; none raises a script error: a
// failed save answers nil (numbered saves too), and a load request with no name does nothing.
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "Core/String.h"
#include "GameApp/GameEngine.h"
#include "GameApp/SaveGame.h"
#include "Core/Containers/Set.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Script/ScriptObject.h"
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

// SaveGameIncremental(base [, withImage]): base + " - NN.save", numbered one past the highest
// number among the user folder's saves whose names hold the base. A numbered name given as the
// base counts as its base. Answers the name written, nil when the write failed, and the empty
// text for an empty base.
int SaveGameIncrementalFunction(lua_State *L) {
    const int argc = script_args::Begin(L);
    String base = SaveGameTextArg(L, 1);
    const bool withImage = argc == 2 ? lua_toboolean(L, 2) != 0 : true;
    lua_settop(L, 0);
    base = base.FileName();
    base.RemoveExtension();
    if (const size_t cut = base.find(" - "); cut != String::npos)
        base.erase(cut);
    if (base.empty()) {
        lua_pushliteral(L, "");
        return lua_gettop(L);
    }
    int highest = 0;
    if (FileSysBase *fileSystem = FileSysBase::GetInstance()) {
        fileSystem->SetCurrentRootDirectory(FileStore::eRootUser);
        const String pattern = String("*") + base + "*.save";
        for (String found = fileSystem->FindFirst(pattern); !found.empty(); found = fileSystem->FindNext(pattern)) {
            if (const size_t dash = found.rfind(" - "); dash != String::npos)
                found.erase(0, dash + 3);
            // Leading digits as atoi reads them; past the int range the number saturates.
            const long number = std::strtol(found.c_str(), nullptr, 10);
            if (number > highest)
                highest = number > 2147483646L ? 2147483646 : static_cast<int>(number);
        }
    }
    char number[16];
    std::snprintf(number, sizeof number, "%02d", highest + 1);
    const String name = base + " - " + number + ".save";
    if (SaveGame::Save(name, withImage))
        script_args::PushText(L, name);
    else
        lua_pushnil(L);
    return lua_gettop(L);
}

// NewGame(name): the restore step resets the world and starts the named script; an empty name
// withdraws a request made earlier.
int NewGameFunction(lua_State *L) {
    script_args::Begin(L);
    const String name = SaveGameTextArg(L, 1);
    lua_settop(L, 0);
    SaveGame::SetPendingLoad(name);
    return 0;
}

int SaveGameNothingFunction(lua_State *L) {
    lua_settop(L, 0);
    return 0;
}

// The arguments come back as results.
int SaveGameEchoFunction(lua_State *L) { return lua_gettop(L); }

// Deletes every file of the user folder (the preferences too). Names found only in folders
// below it name no file of the user folder; their deletion fails and is reported there.
int SaveLoadRemoveUserFilesFunction(lua_State *L) {
    lua_settop(L, 0);
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    Ptr<FileSys_Directory> user = fileSystem != nullptr ? fileSystem->GetRootDirectory(FileStore::eRootUser) : nullptr;
    if (!user)
        return 0;
    GameEngine::SetBusy(true);
    Set<String> names;
    user->GetFileNames(names, String("*.*"));
    for (const String &name : names)
        user->DeleteFile(name);
    GameEngine::SetBusy(false);
    return 0;
}

int SaveLoadHasAvailableSpaceFunction(lua_State *L) {
    script_args::Begin(L);
    lua_settop(L, 0);
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    Ptr<FileSys_Directory> user = fileSystem != nullptr ? fileSystem->GetRootDirectory(FileStore::eRootUser) : nullptr;
    lua_pushboolean(L, !user || user->HasAvailableSpace() ? 1 : 0);
    return lua_gettop(L);
}

int SaveLoadCreateBannerFunction(lua_State *L) {
    lua_settop(L, 0);
    lua_pushboolean(L, 0);
    return lua_gettop(L);
}

int CacheSaveGameImageFunction(lua_State *L) {
    lua_settop(L, 0);
    SaveGame::CacheSaveGameImage();
    return 0;
}

// GetSaveGameImage(name): the save's picture as a texture resource, nil without one.
int GetSaveGameImageFunction(lua_State *L) {
    script_args::Begin(L);
    const String name = SaveGameTextArg(L, 1);
    lua_settop(L, 0);
    const HandleBase image = name.empty() ? HandleBase() : SaveGame::GetSaveGameImage(name);
    if (image.GetHandleObjectInfo() == nullptr ||
        ScriptManager::PushHandleScriptObject(L, image, ScriptObject::eTypeTexture) == 0)
        lua_pushnil(L);
    return lua_gettop(L);
}

int SaveLoadClearRuntimePropertiesFunction(lua_State *L) {
    lua_settop(L, 0);
    SaveGame::ClearRuntimeProperties(false);
    return 0;
}

// SaveLoadGetRuntimeProperties(name): the runtime set of that name, made empty when missing.
int SaveLoadGetRuntimePropertiesFunction(lua_State *L) {
    script_args::Begin(L);
    const String name = SaveGameTextArg(L, 1);
    lua_settop(L, 0);
    const Handle<PropertySet> set = name.empty() ? Handle<PropertySet>() : CreateRuntimePropertySet(name);
    if (set.GetHandleObjectInfo() == nullptr ||
        ScriptManager::PushHandleScriptObject(L, set, ScriptObject::eTypePropertySet) == 0)
        lua_pushnil(L);
    return lua_gettop(L);
}

int SaveLoadGetSystemWriteOpUnderwayMessageFunction(lua_State *L) {
    lua_settop(L, 0);
    lua_pushliteral(L, "");
    return lua_gettop(L);
}

const ScriptFunctionRecord kSaveGameFunctions[] = {
    {"SaveLoadPreSave", &SaveGameNothingFunction},
    {"SaveLoadPostSave", &SaveGameNothingFunction},
    {"SaveLoadRemoveUserFiles", &SaveLoadRemoveUserFilesFunction},
    {"SaveLoadHasAvailableSpace", &SaveLoadHasAvailableSpaceFunction},
    {"SaveLoadCreateBanner", &SaveLoadCreateBannerFunction},
    {"SaveGame", &SaveGameFunction},
    {"SaveGameIncremental", &SaveGameIncrementalFunction},
    {"LoadGame", &LoadGameFunction},
    {"NewGame", &NewGameFunction},
    {"CacheSaveGameImage", &CacheSaveGameImageFunction},
    {"GetSaveGameImage", &GetSaveGameImageFunction},
    {"SaveLoadClearRuntimeProperties", &SaveLoadClearRuntimePropertiesFunction},
    {"SaveLoadGetRuntimeProperties", &SaveLoadGetRuntimePropertiesFunction},
    {"SaveLoadSetSaveDisplayName", &SaveGameEchoFunction},
    {"SaveLoadGetSystemWriteOpUnderwayMessage", &SaveLoadGetSystemWriteOpUnderwayMessageFunction},
};

} // namespace

const ScriptFunctionList &GetSaveGameScriptFunctions() {
    static const ScriptFunctionList sList = {kSaveGameFunctions, static_cast<int32_t>(std::size(kSaveGameFunctions))};
    return sList;
}
