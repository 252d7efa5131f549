// The language script functions: the game language, the current classic language database, its
// lines by id or by their animation or voice file, new database files, phoneme tables; and the
// localized-folder functions: which localisation folders are open, opening and closing them.
//
// No function raises a script error: a missing or unusable argument gives the empty result (nil,
// false, 0 or the empty string) or no effect. A database argument "is there" when its handle's
// object is loaded or loads now. Main thread only.
//
// A line's table is the table of its "<id>.langres" resource: the cache empties that entry when
// its database goes, so a script never holds a table of a line that no longer exists. Lines of a
// database that is not the current one have no table (nil).
#include <cmath>
#include <cstdint>
#include <iterator>

#include "Acting/LineText.h"
#include "Animation/Chores/Chore.h"
#include "Animation/LipSync/PhonemeTable.h"
#include "Core/Console.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "GameApp/GameEngine.h"
#include "Language/LanguageResource.h"
#include "Language/Subtitle.h"
#include "Language/LocalizeInfo.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Script/Lua/lua.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

String TextArg(lua_State *L, int index) { return script_args::Text(L, index); }

void PushText(lua_State *L, const String &text) { lua_pushlstring(L, text.c_str(), text.size()); }

// A number argument truncated toward zero; 0 for what is not a number or does not fit.
int32_t IdArg(lua_State *L, int index) {
    if (!lua_isnumber(L, index))
        return 0;
    const double value = std::trunc(static_cast<double>(lua_tonumber(L, index)));
    if (!(value >= -2147483648.0 && value <= 2147483647.0))
        return 0;
    return static_cast<int32_t>(value);
}

Handle<LanguageDatabase> DatabaseArg(lua_State *L, int index) {
    return ScriptManager::GetResourceHandleArg<LanguageDatabase>(L, index);
}

// The record of an id in the database argument, or null (database not there, no such id).
LanguageResource *RecordArg(lua_State *L, int databaseIndex, int idIndex) {
    LanguageDatabase *database = DatabaseArg(L, databaseIndex).GetObject();
    return database != nullptr ? database->GetResource(IdArg(L, idIndex)) : nullptr;
}

LanguageResource *RecordByFileArg(lua_State *L) {
    LanguageDatabase *database = DatabaseArg(L, 1).GetObject();
    return database != nullptr ? database->FindResourceByFileName(TextArg(L, 2)) : nullptr;
}

// A handle counts as usable when its entry holds its object, is marked loaded, known to exist or
// waiting to load, or, unless its last load failed, its resource exists.
bool IsUsable(const HandleBase &handle) {
    HandleObjectInfo *record = handle.GetHandleObjectInfo();
    if (record == nullptr)
        return false;
    if (record->GetObjectPointer() != nullptr ||
        record->HasFlags(HandleObjectInfo::eLoaded | HandleObjectInfo::eExists | HandleObjectInfo::eAnyNeedsLoad))
        return true;
    return !record->IsFailed() && record->Exists();
}

// --- The game language --------------------------------------------------------------------------

int LangGetCurLanguage(lua_State *L) {
    lua_settop(L, 0);
    PushText(L, LocalizeInfo::GetCurrentLanguage());
    return lua_gettop(L);
}

int LangSetCurLanguage(lua_State *L) {
    const String language = TextArg(L, 1);
    lua_settop(L, 0);
    LocalizeInfo::EnableLocalizedDirectories(language);
    return lua_gettop(L);
}

int LanguageGetCurLanguage(lua_State *L) {
    lua_settop(L, 0);
    Handle<LanguageDatabase> current = LanguageDatabase::GetCurrentHandle();
    String name;
    if (current.GetObject() != nullptr) {
        name = current.GetObjectName();
        name.RemoveExtension();
    }
    PushText(L, name);
    return lua_gettop(L);
}

// --- The current database -------------------------------------------------------------------------

int LanguageGetDatabase(lua_State *L) {
    lua_settop(L, 0);
    Handle<LanguageDatabase> current = LanguageDatabase::GetCurrentHandle();
    ScriptManager::PushRecordTable(L, current.GetObject() != nullptr ? current.GetHandleObjectInfo() : nullptr);
    return lua_gettop(L);
}

int LanguageSetDatabase(lua_State *L) {
    Handle<LanguageDatabase> database = DatabaseArg(L, 1);
    lua_settop(L, 0);
    if (database.GetObject() == nullptr)
        return lua_gettop(L);
    const String name = database.GetObjectName();
    if (PropertySet *prefs = GameEngine::GetPrefsSet())
        prefs->SetKeyValue<String>(Symbol("Game Language Database"), name);
    LanguageDatabase::SetCurrent(name);
    return lua_gettop(L);
}

int LanguageCreateDatabase(lua_State *L) {
    String name = TextArg(L, 1);
    lua_settop(L, 0);
    name.SetExtension("langdb");
    Handle<LanguageDatabase> existing(name);
    if (existing.GetObject() != nullptr) {
        ConsoleOut(0, "ScriptError") << "LanguageDatabase \"" << name << "\" already exists!\n";
        lua_pushboolean(L, 0);
        return lua_gettop(L);
    }
    String path = name;
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    if (!name.HasPath() && fileSystem != nullptr)
        path = fileSystem->GetRootDirectoryName(FileStore::eRootGameData) + "Language\\" + name;
    bool written = false;
    {
        MetaStream stream;
        if (stream.Open(path, MetaStream::eMetaStream_Write)) {
            LanguageDatabase empty;
            if (PerformMetaSerialize(&empty, &stream) != eMetaOpSucceed)
                stream.SetFailed();
            ConsoleOut(0, "FileSystem") << "Created \"" << path.FileName() << "\".\n";
            written = stream.Close();
        }
    }
    // The look-up above failed the name's entry; the new file must be found from now on.
    if (written) {
        if (HandleObjectInfo *record = existing.GetHandleObjectInfo())
            if (record->IsFailed())
                record->MarkNeedsLoad();
    }
    lua_pushboolean(L, written ? 1 : 0);
    return lua_gettop(L);
}

// Records are not created at run time (the database hands out none), so nothing is added.
int LanguageDatabaseAdd(lua_State *L) {
    Handle<LanguageDatabase> database = DatabaseArg(L, 1);
    const String text = TextArg(L, 2);
    Handle<Animation> animation = ScriptManager::GetResourceHandleArg<Animation>(L, 3, "anm");
    Handle<SoundData> voice = ScriptManager::GetResourceHandleArg<SoundData>(L, 4, nullptr);
    lua_settop(L, 0);
    LanguageDatabase *object = database.GetObject();
    LanguageResource *record = object != nullptr ? object->CreateResource(-1) : nullptr;
    if (record != nullptr) {
        record->SetText(text);
        record->SetAnimation(animation);
        record->SetVoiceData(voice);
        record->SetShared(false);
    }
    return lua_gettop(L);
}

// --- Records ------------------------------------------------------------------------------------

int LanguageGetResource(lua_State *L) {
    Handle<LanguageDatabase> database = DatabaseArg(L, 1);
    const int32_t id = IdArg(L, 2);
    lua_settop(L, 0);
    LanguageDatabase *object = database.GetObject();
    Handle<LanguageDatabase> current = LanguageDatabase::GetCurrentHandle();
    if (object == nullptr || object->GetResource(id) == nullptr ||
        current.GetHandleObjectInfo() != database.GetHandleObjectInfo()) {
        lua_pushnil(L);
        return lua_gettop(L);
    }
    Handle<LanguageResource> line(String::FromInt(id) + ".langres");
    ScriptManager::PushRecordTable(L, line.GetHandleObjectInfo());
    return lua_gettop(L);
}

int LanguageGetRecordLipSyncIgnoreText(lua_State *L) {
    LanguageResource *record = RecordArg(L, 1, 2);
    lua_settop(L, 0);
    lua_pushboolean(L, record != nullptr && record->mFlags.Test(LanguageResource::eLipsyncIgnoreText) ? 1 : 0);
    return lua_gettop(L);
}

int LanguageGetTextFromID(lua_State *L) {
    const int argc = lua_gettop(L);
    LanguageResource *record = RecordArg(L, 1, 2);
    bool strip;
    if (argc >= 3) {
        strip = lua_toboolean(L, 3) != 0;
    } else {
        strip = true;
        if (PropertySet *prefs = GameEngine::GetPrefsSet())
            prefs->GetKeyValue<bool>(Symbol("Strip director's comments"), strip, 1);
    }
    lua_settop(L, 0);
    String text = record != nullptr ? record->mText : String();
    if (strip)
        StripTextMarkup(text);
    PushText(L, text);
    return lua_gettop(L);
}

int LanguageGetTextFromFile(lua_State *L) {
    LanguageResource *record = RecordByFileArg(L);
    lua_settop(L, 0);
    PushText(L, record != nullptr ? record->mText : String());
    return lua_gettop(L);
}

int LanguageGetPrefixFromFile(lua_State *L) {
    LanguageResource *record = RecordByFileArg(L);
    lua_settop(L, 0);
    PushText(L, record != nullptr ? record->mPrefix : String());
    return lua_gettop(L);
}

int LanguageGetIDFromFile(lua_State *L) {
    LanguageResource *record = RecordByFileArg(L);
    lua_settop(L, 0);
    lua_pushnumber(L, static_cast<lua_Number>(record != nullptr ? record->mId : 0));
    return lua_gettop(L);
}

int LanguageSetAnimationFile(lua_State *L) {
    LanguageResource *record = RecordArg(L, 1, 2);
    const String name = TextArg(L, 3);
    lua_settop(L, 0);
    if (record != nullptr) {
        Handle<Animation> animation;
        if (!name.empty())
            animation = Handle<Animation>(name);
        record->SetAnimation(animation);
    }
    return lua_gettop(L);
}

int PhonemeTableAddAnimation(lua_State *L) {
    Handle<PhonemeTable> table = ScriptManager::GetResourceHandleArg<PhonemeTable>(L, 1);
    const Symbol phoneme(TextArg(L, 2));
    HandleBase resource = ScriptManager::GetHandleArg(L, 3);
    lua_settop(L, 0);
    if (!IsUsable(table) || !IsUsable(resource))
        return lua_gettop(L);
    PhonemeTable *object = table.GetObject();
    if (object == nullptr)
        return lua_gettop(L);
    MetaClassDescription *type = resource.GetTypeDescription();
    if (type == GetMetaClassDescription<Animation>())
        object->SetAnimation(phoneme, Handle<Animation>(resource));
    else if (type == GetMetaClassDescription<Chore>())
        object->SetChore(phoneme, Handle<Chore>(resource));
    return lua_gettop(L);
}

// --- Localisation folders ---------------------------------------------------------------------

int LocalizationGetEnabled(lua_State *L) {
    const String name = TextArg(L, 1);
    lua_settop(L, 0);
    bool enabled = false;
    if (FileSysBase *fileSystem = FileSysBase::GetInstance()) {
        const String path = fileSystem->GetRootDirectoryName(FileStore::eRootGameData) + "Localized\\" + name + "\\";
        Ptr<FileSys_Directory> folder = fileSystem->FindDirectory(path);
        enabled = folder != nullptr && !folder->IsDisabled();
    }
    lua_pushboolean(L, enabled ? 1 : 0);
    return lua_gettop(L);
}

int LocalizationGetAll(lua_State *L) {
    lua_settop(L, 0);
    Set<String> names;
    if (PropertySet *prefs = GameEngine::GetPrefsSet())
        prefs->GetKeyValue<Set<String>>(Symbol("Open Localizations"), names, 1);
    if (ScriptManager::IsStringResultMode()) {
        lua_checkstack(L, names.GetSize() + 1);
        for (const String &name : names)
            PushText(L, name);
        return lua_gettop(L);
    }
    lua_newtable(L);
    int key = 1;
    for (const String &name : names) {
        lua_pushnumber(L, static_cast<lua_Number>(key++));
        PushText(L, name);
        lua_settable(L, -3);
    }
    return lua_gettop(L);
}

int LocalizationSetEnabled(lua_State *L) {
    const String name = TextArg(L, 1);
    const bool enable = lua_toboolean(L, 2) != 0;
    lua_settop(L, 0);
    GameEngine::SetOpenLocalization(name, enable);
    Set<String> names;
    if (PropertySet *prefs = GameEngine::GetPrefsSet())
        prefs->GetKeyValue<Set<String>>(Symbol("Open Localizations"), names, 1);
    GameEngine::EnableLocalizations(names);
    return lua_gettop(L);
}

int LocalizationClearAll(lua_State *L) {
    lua_settop(L, 0);
    if (PropertySet *prefs = GameEngine::GetPrefsSet())
        prefs->SetKeyValue<Set<String>>(Symbol("Open Localizations"), Set<String>());
    GameEngine::EnableLocalizations(Set<String>());
    return lua_gettop(L);
}

// Without an argument the line in view that ends soonest ends now; with a dialog instance id
// (nil reads as 0) the first line of that instance in view does.
int LangAdvanceCurrentLine(lua_State *L) {
    const int count = script_args::Begin(L);
    const int32_t id = count >= 1 ? script_args::TruncatedInt(L, 1) : -1;
    lua_settop(L, 0);
    if (id == -1)
        Subtitle::FindSoonestEnding();
    else if (Subtitle *subtitle = Subtitle::FindActiveById(id))
        subtitle->SetDone();
    return 0;
}

const ScriptFunctionRecord kLanguageFunctions[] = {
    {"LangAdvanceCurrentLine", &LangAdvanceCurrentLine},
    {"LangGetCurLanguage", &LangGetCurLanguage},
    {"LanguageGetCurLanguage", &LanguageGetCurLanguage},
    {"LangSetCurLanguage", &LangSetCurLanguage},
    {"LanguageGetDatabase", &LanguageGetDatabase},
    {"LanguageSetDatabase", &LanguageSetDatabase},
    {"LanguageCreateDatabase", &LanguageCreateDatabase},
    {"LanguageDatabaseAdd", &LanguageDatabaseAdd},
    {"LanguageGetResource", &LanguageGetResource},
    {"LanguageGetRecordLipSyncIgnoreText", &LanguageGetRecordLipSyncIgnoreText},
    {"LanguageGetTextFromID", &LanguageGetTextFromID},
    {"LanguageGetTextFromFile", &LanguageGetTextFromFile},
    {"LanguageGetPrefixFromFile", &LanguageGetPrefixFromFile},
    {"LanguageGetIDFromFile", &LanguageGetIDFromFile},
    {"LanguageSetAnimationFile", &LanguageSetAnimationFile},
    {"PhonemeTableAddAnimation", &PhonemeTableAddAnimation},
};

const ScriptFunctionRecord kLocalizedFolderFunctions[] = {
    {"LocalizationGetEnabled", &LocalizationGetEnabled},
    {"LocalizationGetAll", &LocalizationGetAll},
    {"LocalizationSetEnabled", &LocalizationSetEnabled},
    {"LocalizationClearAll", &LocalizationClearAll},
};

} // namespace

const ScriptFunctionList &GetLanguageScriptFunctions() {
    static const ScriptFunctionList sList = {kLanguageFunctions, static_cast<int32_t>(std::size(kLanguageFunctions))};
    return sList;
}

const ScriptFunctionList &GetLocalizedFolderScriptFunctions() {
    static const ScriptFunctionList sList = {kLocalizedFolderFunctions, static_cast<int32_t>(std::size(kLocalizedFolderFunctions))};
    return sList;
}
