// The resource script functions: scripts drive the object cache directly. They get the script
// table of a named resource, load it with everything it depends on, create new resource files,
// save, revert, unload and delete resources, keep the cache from purging one, write and replay a
// manifest of the resources in use, set the script line that runs while loads take long, and
// save the preferences.
//
// The manifest is a meta stream holding one Set<String>: the lower-cased names of every record
// the cache had, in ascending byte order. Reading one bounds its count and every length by the
// bytes that remain; a manifest that does not read whole preloads nothing and says so.
//
// None raises a script error: a missing record, an unknown type or a file that cannot be opened
// is a result (false, nil or nothing), with the messages quoted below. The manifest functions
// answer whether the manifest was written or read, so that a script never reports as done what
// failed.
#include <iterator>

#include "Core/Console.h"
#include "Core/Containers/Set.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Core/String.h"
#include "GameApp/GameEngine.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptObject.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

using script_args::Begin;
using script_args::Text;

struct ResourceScriptBusy {
    ResourceScriptBusy() { GameEngine::SetBusy(true); }
    ~ResourceScriptBusy() { GameEngine::SetBusy(false); }
    ResourceScriptBusy(const ResourceScriptBusy &) = delete;
    ResourceScriptBusy &operator=(const ResourceScriptBusy &) = delete;
};

// The record a name or a resource table gives; null when there is none.
HandleObjectInfo *ResourceScriptRecordArg(lua_State *L, int index, HandleBase &keep) {
    keep = ScriptManager::GetHandleArg(L, index);
    return keep.GetHandleObjectInfo();
}

// The cache record of a name, found or made with the type its extension selects.
HandleBase ResourceScriptRetrieve(const String &name) {
    ObjCacheMgr *cache = ObjCacheMgr::GetInstance();
    if (cache == nullptr)
        return HandleBase();
    return cache->RetrieveObject(name, MetaClassDescription::FindByExtension(name.Extension().c_str()));
}

// Loads the resource and every resource it refers to; a failure is reported, not returned.
void ResourceScriptPreloadDependants(HandleBase &handle) {
    HandleObjectInfo *record = handle.GetHandleObjectInfo();
    if (record == nullptr)
        return;
    const int answer = PerformMetaOperation(&handle, GetMetaClassDescription<HandleBase>(), nullptr,
                                            eMetaOpLoadDependantResources, nullptr);
    if (answer == eMetaOpFail)
        ConsoleOut(0) << "\"" << record->GetName() << "\": Failed to load all dependant resources.\n";
}

// Load and PreLoad: the resource's table (loaded with its dependants first for a preload), or
// nil with the failure line. A table that is an engine object comes back as it is.
int ResourceScriptLoad(lua_State *L, bool preload) {
    Begin(L);
    if (lua_istable(L, 1)) {
        ScriptManager::GetScriptObjectArg(L, 1, false);
        lua_settop(L, 1);
        return 1;
    }
    if (lua_type(L, 1) != LUA_TSTRING) {
        lua_settop(L, 0);
        lua_pushnil(L);
        return 1;
    }
    const String name = Text(L, 1);
    lua_settop(L, 0);
    ResourceScriptBusy busy;
    HandleBase handle = ResourceScriptRetrieve(name);
    HandleObjectInfo *record = handle.GetHandleObjectInfo();
    if (record != nullptr && PropertySet::IsUsable(handle)) {
        if (preload)
            ResourceScriptPreloadDependants(handle);
        Ptr<ScriptObject> object = ScriptManager::GetScriptObject(record, GetMetaClassDescription<HandleObjectInfo>());
        if (object)
            object->PushTable(L, false);
        else
            lua_pushnil(L);
        return 1;
    }
    ConsoleOut(0) << script_args::Location(L) << (preload ? ": Failed to preload \"" : ": Failed to load \"") << name
                  << "\"\n";
    lua_pushnil(L);
    return 1;
}

int LoadFunction(lua_State *L) { return ResourceScriptLoad(L, false); }
int PreLoadFunction(lua_State *L) { return ResourceScriptLoad(L, true); }

// Create(name [, inUserFolder [, inCacheOnly]]): a new resource of the type the extension names,
// written as a file (or only put into the cache); false when the file exists or the type is
// unknown.
int CreateFunction(lua_State *L) {
    const int argc = Begin(L);
    String name = Text(L, 1);
    const bool inUser = (argc == 2 || argc == 3) && script_args::Truth(L, 2);
    const bool cacheOnly = argc == 3 && script_args::Truth(L, 3);
    lua_settop(L, 0);
    for (char &c : name)
        if (c == '/')
            c = '\\';
    FileSysBase *fs = FileSysBase::GetInstance();
    if (fs == nullptr || name.empty()) {
        lua_pushboolean(L, 0);
        return 1;
    }
    const String folder = name.Directory();
    const String file = name.FileName();
    Ptr<FileSys_Directory> directory;
    if (inUser) {
        directory = fs->GetRootDirectory(FileStore::eRootUser);
        fs->SetCurrentRootDirectory(FileStore::eRootUser);
    } else if (!folder.empty()) {
        directory = fs->CreateResourceFile(folder);
    } else {
        directory = fs->GetRootDirectory(FileStore::eRootGameData);
        fs->SetCurrentRootDirectory(FileStore::eRootGameData);
    }
    String full = name;
    if (folder.empty() && directory)
        full = directory->GetName() + file;
    if (directory && file.size() > 0) {
        if (directory->ContainsFile(file)) {
            script_args::Error() << "File \"" << full << "\" already exists!\n";
            lua_pushboolean(L, 0);
            return 1;
        }
    }
    MetaClassDescription *type = MetaClassDescription::FindByExtension(file.Extension().c_str());
    void *object = type != nullptr ? type->New() : nullptr;
    if (object == nullptr || file.empty()) {
        if (object != nullptr)
            type->Delete(object);
        lua_pushboolean(L, 0);
        return 1;
    }
    String objectName = file;
    PerformMetaOperation(object, type, nullptr, eMetaOpSetObjectName, &objectName);
    if (cacheOnly) {
        ObjCacheMgr *cache = ObjCacheMgr::GetInstance();
        const bool added = cache != nullptr && cache->AddCachedObject(file, object, type).GetHandleObjectInfo() != nullptr;
        if (!added)
            type->Delete(object);
        lua_pushboolean(L, added ? 1 : 0);
        return 1;
    }
    bool created = false;
    {
        MetaStream stream;
        if (directory && stream.Open(full, MetaStream::eMetaStream_Write)) {
            PerformMetaSerialize(object, type, nullptr, &stream);
            const String written = stream.GetFullName();
            created = stream.Close();
            if (created)
                ConsoleOut(0, "FileSystem") << "Created: \"" << written << "\"\n";
        }
    }
    type->Delete(object);
    lua_pushboolean(L, created ? 1 : 0);
    return 1;
}

// ResourceExists(name or table): a name counts when the cache has a record of it (no file is
// looked at); a table when it is an engine object's.
int ResourceExistsFunction(lua_State *L) {
    Begin(L);
    bool exists = false;
    if (lua_type(L, 1) == LUA_TSTRING) {
        ObjCacheMgr *cache = ObjCacheMgr::GetInstance();
        exists = cache != nullptr && cache->FindCachedObject(Text(L, 1));
    } else if (lua_istable(L, 1)) {
        exists = ScriptManager::IsScriptObjectTable(L, 1);
    }
    lua_settop(L, 0);
    lua_pushboolean(L, exists ? 1 : 0);
    return 1;
}

int UnloadAllFunction(lua_State *L) {
    lua_settop(L, 0);
    if (ObjCacheMgr *cache = ObjCacheMgr::GetInstance())
        cache->FlushAll();
    return 0;
}

int UnloadFunction(lua_State *L) {
    Begin(L);
    HandleBase keep;
    HandleObjectInfo *record = ResourceScriptRecordArg(L, 1, keep);
    lua_settop(L, 0);
    if (record != nullptr)
        record->Unload();
    return 0;
}

int ResourceSetNonPurgableFunction(lua_State *L) {
    Begin(L);
    HandleBase keep;
    HandleObjectInfo *record = ResourceScriptRecordArg(L, 1, keep);
    const bool on = script_args::Truth(L, 2);
    lua_settop(L, 0);
    if (record != nullptr)
        record->SetNonPurgeable(on);
    return 0;
}

// Revert(resource [, file]): loads the resource again at once, from the file when one is given.
int RevertFunction(lua_State *L) {
    const int argc = Begin(L);
    HandleBase keep;
    HandleObjectInfo *record = ResourceScriptRecordArg(L, 1, keep);
    const String file = argc == 2 ? Text(L, 2) : String();
    lua_settop(L, 0);
    if (record == nullptr) {
        lua_pushboolean(L, 0);
        return 1;
    }
    ResourceScriptBusy busy;
    record->Reload(file);
    lua_pushboolean(L, 1);
    return 1;
}

int SaveFunction(lua_State *L) {
    Begin(L);
    HandleBase keep;
    HandleObjectInfo *record = ResourceScriptRecordArg(L, 1, keep);
    const String text = Text(L, 1);
    lua_settop(L, 0);
    if (record == nullptr) {
        ConsoleOut(0) << "Save - can't find " << text << "\n";
        lua_pushboolean(L, 0);
        return 1;
    }
    ResourceScriptBusy busy;
    lua_pushboolean(L, record->QuickSave() ? 1 : 0);
    return 1;
}

int SavePrefsFunction(lua_State *L) {
    lua_settop(L, 0);
    ResourceScriptBusy busy;
    lua_pushboolean(L, GameEngine::SavePreferences() ? 1 : 0);
    return 1;
}

int ResourceSetLoadingCallFunction(lua_State *L) {
    Begin(L);
    const String call = Text(L, 1);
    lua_settop(L, 0);
    if (ObjCacheMgr *cache = ObjCacheMgr::GetInstance())
        cache->SetLoadingCall(call);
    return 0;
}

// ResourceDelete(resource): the record leaves the cache (its script table no longer stands for
// it) and its file is deleted.
int ResourceDeleteFunction(lua_State *L) {
    Begin(L);
    HandleBase keep;
    HandleObjectInfo *record = ResourceScriptRecordArg(L, 1, keep);
    lua_settop(L, 0);
    ObjCacheMgr *cache = ObjCacheMgr::GetInstance();
    if (record == nullptr || cache == nullptr) {
        lua_pushboolean(L, 0);
        return 1;
    }
    const String name = record->GetName();
    record->Unload();
    if (Ptr<ScriptObject> object = ScriptManager::FindScriptObject(record))
        object->SetObject(nullptr, nullptr);
    record->SetNonPurgeable(false);
    cache->FlushCachedObject(record);
    if (FileSysBase *fs = FileSysBase::GetInstance()) {
        ResourceScriptBusy busy;
        fs->DeleteFile(name);
    }
    lua_pushboolean(L, 1);
    return 1;
}

int ResourceGetNameFunction(lua_State *L) {
    Begin(L);
    Ptr<ScriptObject> object = ScriptManager::GetScriptObjectArg(L, 1, false);
    lua_settop(L, 0);
    String name;
    if (object && object->mpObject != nullptr && object->mpObjectDescription == GetMetaClassDescription<HandleObjectInfo>())
        name = static_cast<HandleObjectInfo *>(object->mpObject)->GetName();
    script_args::PushText(L, name);
    return 1;
}

// ResourceSaveManifest(file): the names of every cached record, written into the home folder;
// true when the file was written whole, false when it was not (the console says why).
int ResourceSaveManifestFunction(lua_State *L) {
    Begin(L);
    const String file = Text(L, 1);
    lua_settop(L, 0);
    ObjCacheMgr *cache = ObjCacheMgr::GetInstance();
    FileSysBase *fs = FileSysBase::GetInstance();
    bool written = false;
    if (cache != nullptr && fs != nullptr && !file.empty()) {
        Set<String> names;
        cache->CollectResourceNames(names, nullptr);
        fs->SetCurrentRootDirectory(FileStore::eRootGameData);
        const String full = file.HasPath() ? file : fs->GetRootDirectoryName(FileStore::eRootGameData) + file;
        MetaStream stream;
        if (stream.Open(full, MetaStream::eMetaStream_Write)) {
            // A set that could not be written whole never replaces the file.
            if (PerformMetaSerialize(&names, &stream) != eMetaOpSucceed)
                stream.SetFailed();
            written = stream.Close();
        }
    }
    lua_pushboolean(L, written ? 1 : 0);
    return 1;
}

// ResourceLoadManifest(file): preloads every name of the manifest, in ascending order; names
// whose resources cannot be had are passed over. True when the manifest was read whole, false
// when it could not be opened or read (nothing is preloaded then).
int ResourceLoadManifestFunction(lua_State *L) {
    Begin(L);
    const String file = Text(L, 1);
    lua_settop(L, 0);
    FileSysBase *fs = FileSysBase::GetInstance();
    if (fs == nullptr || file.empty()) {
        lua_pushboolean(L, 0);
        return 1;
    }
    fs->SetCurrentRootDirectory(FileStore::eRootGameData);
    Set<String> names;
    {
        MetaStream stream;
        if (!stream.Open(file, MetaStream::eMetaStream_Read)) {
            lua_pushboolean(L, 0);
            return 1;
        }
        const int answer = PerformMetaSerialize(&names, &stream);
        if (answer != eMetaOpSucceed || stream.HasFailed()) {
            script_args::Error() << script_args::Location(L) << ": ResourceLoadManifest: \"" << file
                                 << "\" is not a whole manifest; nothing is preloaded\n";
            lua_pushboolean(L, 0);
            return 1;
        }
    }
    for (const String &name : names) {
        HandleBase handle = ResourceScriptRetrieve(name);
        if (handle.GetHandleObjectInfo() != nullptr && PropertySet::IsUsable(handle))
            ResourceScriptPreloadDependants(handle);
    }
    lua_pushboolean(L, 1);
    return 1;
}

int ResourceScriptNothingFunction(lua_State *L) {
    lua_settop(L, 0);
    return 0;
}

int ResourcePurgeUnreferencedObjectsFunction(lua_State *L) { return lua_gettop(L); }

const ScriptFunctionRecord kResourceFunctions[] = {
    {"Create", &CreateFunction},
    {"ResourceExists", &ResourceExistsFunction},
    {"Load", &LoadFunction},
    {"PreLoad", &PreLoadFunction},
    {"UnloadAll", &UnloadAllFunction},
    {"Unload", &UnloadFunction},
    {"ResourceSetNonPurgable", &ResourceSetNonPurgableFunction},
    {"Revert", &RevertFunction},
    {"Save", &SaveFunction},
    {"SavePrefs", &SavePrefsFunction},
    {"ResourceSetLoadingCall", &ResourceSetLoadingCallFunction},
    {"ResourceDelete", &ResourceDeleteFunction},
    {"ResourceGetName", &ResourceGetNameFunction},
    {"ResourceSaveManifest", &ResourceSaveManifestFunction},
    {"ResourceLoadManifest", &ResourceLoadManifestFunction},
    {"ResourcePurge", &ResourceScriptNothingFunction},
    {"ResourcePurgeUnreferencedObjects", &ResourcePurgeUnreferencedObjectsFunction},
    {"ResourcePurgeToCeiling", &ResourceScriptNothingFunction},
};

} // namespace

const ScriptFunctionList &GetResourceScriptFunctions() {
    static const ScriptFunctionList sList = {kResourceFunctions, static_cast<int32_t>(std::size(kResourceFunctions))};
    return sList;
}
