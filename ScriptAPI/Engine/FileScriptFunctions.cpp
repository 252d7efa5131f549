// The file script functions: the paths of the file system's roots, searches, existence tests,
// deletion, copying, file attributes, path completion, name editing and the process's working
// folder. Everything but FileExistsGlobal and FileSetCWD goes through the engine's file system,
// so a file is found in whichever mounted folder or archive holds it; those two ask the
// operating system directly, relative to the process's working folder.
//
// No function raises a script error: a missing file answers false, nil or does nothing. A
// pattern too long for the system's path limit is refused with a message instead of being cut.
#include <glob.h>
#include <unistd.h>

#include <iterator>

#include "Core/Console.h"
#include "Core/String.h"
#include "GameApp/GameEngine.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Script/Lua/lua.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

using script_args::Begin;
using script_args::Text;

// The longest path the system's own search takes (259 characters and a terminator).
constexpr size_t kFileScriptMaxPath = 259;

// A busy section for the length of one call.
struct FileScriptBusy {
    FileScriptBusy() { GameEngine::SetBusy(true); }
    ~FileScriptBusy() { GameEngine::SetBusy(false); }
    FileScriptBusy(const FileScriptBusy &) = delete;
    FileScriptBusy &operator=(const FileScriptBusy &) = delete;
};

int FileScriptPushTextOrNil(lua_State *L, const String &text) {
    if (text.empty())
        lua_pushnil(L);
    else
        script_args::PushText(L, text);
    return lua_gettop(L);
}

int FileScriptPushText(lua_State *L, const String &text) {
    script_args::PushText(L, text);
    return lua_gettop(L);
}

String FileScriptRootName(int kind) {
    FileSysBase *fs = FileSysBase::GetInstance();
    return fs != nullptr ? fs->GetRootDirectoryName(kind) : String();
}

int FileIsLastErrorCorruptSaveFileFunction(lua_State *L) {
    Begin(L);
    lua_settop(L, 0);
    lua_pushboolean(L, 0);
    return lua_gettop(L);
}

int FileClearLastErrorCorruptSaveFileFunction(lua_State *L) {
    Begin(L);
    lua_settop(L, 0);
    return 0;
}

int FileGetHomeDirectoryFunction(lua_State *L) {
    Begin(L);
    lua_settop(L, 0);
    return FileScriptPushText(L, FileScriptRootName(FileStore::eRootGameData));
}

int FileGetProjectDirectoryFunction(lua_State *L) {
    Begin(L);
    lua_settop(L, 0);
    return FileScriptPushText(L, FileScriptRootName(FileStore::eRootProject));
}

int FileGetUserDirectoryFunction(lua_State *L) {
    Begin(L);
    lua_settop(L, 0);
    FileScriptBusy busy;
    return FileScriptPushText(L, FileScriptRootName(FileStore::eRootUser));
}

int FileGetWorkingDirectoryFunction(lua_State *L) {
    Begin(L);
    lua_settop(L, 0);
    FileSysBase *fs = FileSysBase::GetInstance();
    return FileScriptPushText(L, fs != nullptr ? fs->GetWorkingDirectory() : String());
}

// FileFindFirst(mask, folder): the search runs in the folder when it is mounted, else in the
// home folder; the first file's bare name, or nil.
int FileFindFirstFunction(lua_State *L) {
    Begin(L);
    const String mask = Text(L, 1);
    const String folder = Text(L, 2);
    lua_settop(L, 0);
    FileScriptBusy busy;
    FileSysBase *fs = FileSysBase::GetInstance();
    if (fs == nullptr)
        return FileScriptPushTextOrNil(L, String());
    fs->SetCurrentRootDirectory(FileStore::eRootGameData);
    if (!folder.empty())
        fs->SetCurrentDirectoryByPath(folder);
    return FileScriptPushTextOrNil(L, fs->FindFirst(mask));
}

int FileFindNextFunction(lua_State *L) {
    Begin(L);
    const String mask = Text(L, 1);
    lua_settop(L, 0);
    FileScriptBusy busy;
    FileSysBase *fs = FileSysBase::GetInstance();
    return FileScriptPushTextOrNil(L, fs != nullptr ? fs->FindNext(mask) : String());
}

// FileExists(name): only the file-name part counts; a script "x.lua" also exists as "x.lenc".
int FileExistsFunction(lua_State *L) {
    Begin(L);
    String name = Text(L, 1).FileName();
    lua_settop(L, 0);
    bool found = false;
    if (FileSysBase *fs = FileSysBase::GetInstance(); fs != nullptr && !name.empty()) {
        FileScriptBusy busy;
        found = fs->ExistFile(name);
        if (!found && name.Extension().EqualsNoCase(String("lua")))
            found = fs->ExistFile(name.SetExtension("lenc"));
    }
    lua_pushboolean(L, found ? 1 : 0);
    return lua_gettop(L);
}

// FileExistsGlobal(path): whether the system finds a file or folder for the path, which may hold
// '*' and '?'. A path beyond the system's limit is refused rather than cut.
int FileExistsGlobalFunction(lua_State *L) {
    Begin(L);
    const String path = Text(L, 1);
    lua_settop(L, 0);
    bool found = false;
    if (path.size() > kFileScriptMaxPath) {
        script_args::Error() << script_args::Location(L) << ": FileExistsGlobal: a path of " << static_cast<int32_t>(path.size())
                             << " characters is longer than " << static_cast<int32_t>(kFileScriptMaxPath) << "\n";
    } else if (!path.empty()) {
        glob_t matches{};
        found = glob(path.c_str(), GLOB_NOSORT | GLOB_NOESCAPE, nullptr, &matches) == 0 && matches.gl_pathc > 0;
        globfree(&matches);
    }
    lua_pushboolean(L, found ? 1 : 0);
    return lua_gettop(L);
}

int FileDeleteFunction(lua_State *L) {
    Begin(L);
    const String name = Text(L, 1);
    lua_settop(L, 0);
    if (FileSysBase *fs = FileSysBase::GetInstance(); fs != nullptr && !name.empty()) {
        FileScriptBusy busy;
        fs->DeleteFile(name);
    }
    return 0;
}

// FileCopy(source, target): the target is named relative to the folder that holds the source.
int FileCopyFunction(lua_State *L) {
    Begin(L);
    const String source = Text(L, 1);
    const String target = Text(L, 2);
    lua_settop(L, 0);
    if (FileSysBase *fs = FileSysBase::GetInstance(); fs != nullptr && !source.empty() && !target.empty()) {
        FileScriptBusy busy;
        fs->CopyFile(source, target);
    }
    return 0;
}

// Sets (1) or clears (2) the write permission of a resource's file; never of the preferences.
int FileScriptSetWritable(lua_State *L, int32_t access) {
    Begin(L);
    const HandleBase handle = ScriptManager::GetHandleArg(L, 1);
    lua_settop(L, 0);
    HandleObjectInfo *record = handle.GetHandleObjectInfo();
    FileSysBase *fs = FileSysBase::GetInstance();
    if (record == nullptr || fs == nullptr)
        return 0;
    const String name = record->GetName();
    String resolved = name;
    if (name.empty() || !fs->ResolvePath(resolved))
        return 0;
    if (Handle<PropertySet> *prefs = GameEngine::GetPrefs();
        prefs != nullptr && prefs->GetHandleObjectInfo() == record)
        return 0;
    FileScriptBusy busy;
    fs->SetFileWritable(name, access);
    return 0;
}

int FileMakeWriteableFunction(lua_State *L) { return FileScriptSetWritable(L, 1); }
int FileMakeReadOnlyFunction(lua_State *L) { return FileScriptSetWritable(L, 2); }

int FileCompleteNameFunction(lua_State *L) {
    Begin(L);
    String name = Text(L, 1);
    lua_settop(L, 0);
    if (FileSysBase *fs = FileSysBase::GetInstance(); fs != nullptr && !name.empty())
        fs->ResolvePath(name);
    return FileScriptPushText(L, name);
}

int FileGetFileNameFunction(lua_State *L) {
    Begin(L);
    const String name = Text(L, 1);
    lua_settop(L, 0);
    return FileScriptPushText(L, name.FileName());
}

int FileSetExtentionFunction(lua_State *L) {
    Begin(L);
    String name = Text(L, 1);
    const String extension = Text(L, 2);
    lua_settop(L, 0);
    return FileScriptPushText(L, name.SetExtension(extension.c_str()));
}

int FileStripExtentionFunction(lua_State *L) {
    Begin(L);
    String name = Text(L, 1);
    lua_settop(L, 0);
    return FileScriptPushText(L, name.RemoveExtension());
}

// FileSetCWD(path): changes the process's working folder (backslashes read as separators); the
// file system's current directory stays.
int FileSetCWDFunction(lua_State *L) {
    Begin(L);
    String path = Text(L, 1);
    lua_settop(L, 0);
    for (char &c : path)
        if (c == '\\')
            c = '/';
    if (chdir(path.c_str()) != 0)
        ConsoleOut(0) << "Unable to set current working directory to " << path << "\n";
    return 0;
}

const ScriptFunctionRecord kFileFunctions[] = {
    {"FileCompleteName", &FileCompleteNameFunction},
    {"FileFindFirst", &FileFindFirstFunction},
    {"FileFindNext", &FileFindNextFunction},
    {"FileExists", &FileExistsFunction},
    {"FileExistsGlobal", &FileExistsGlobalFunction},
    {"FileDelete", &FileDeleteFunction},
    {"FileIsLastErrorCorruptSaveFile", &FileIsLastErrorCorruptSaveFileFunction},
    {"FileClearLastErrorCorruptSaveFile", &FileClearLastErrorCorruptSaveFileFunction},
    {"FileGetHomeDirectory", &FileGetHomeDirectoryFunction},
    {"FileGetProjectDirectory", &FileGetProjectDirectoryFunction},
    {"FileGetUserDirectory", &FileGetUserDirectoryFunction},
    {"FileGetWorkingDirectory", &FileGetWorkingDirectoryFunction},
    {"FileGetFileName", &FileGetFileNameFunction},
    {"FileSetExtention", &FileSetExtentionFunction},
    {"FileStripExtention", &FileStripExtentionFunction},
    {"FileCopy", &FileCopyFunction},
    {"FileMakeWriteable", &FileMakeWriteableFunction},
    {"FileMakeReadOnly", &FileMakeReadOnlyFunction},
    {"FileSetCWD", &FileSetCWDFunction},
};

} // namespace

const ScriptFunctionList &GetFileScriptFunctions() {
    static const ScriptFunctionList sList = {kFileFunctions, static_cast<int32_t>(std::size(kFileFunctions))};
    return sList;
}
