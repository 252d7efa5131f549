// The player's preferences in three layers of property sets (see GameEngine.h): creating the
// player's file on the first start and on a safe start, loading and chaining the layers, the
// engine's reactions to preference keys, matching the language database to the system
// language, the list of open localisations, and writing the player's file back.
//
// Sound behaviour where the original lost data: a safe start keeps the player's previous file
// as "prefs.prop.bak" before it writes the new one, and a player's file that cannot be read is
// kept as "prefs.prop.bad" (the game then runs on the defaults and saves a fresh file). Both are
// kept by renaming the file, which keeps its bytes without reading them (a file the player's
// account may not read is kept whole too). When the file can be neither read nor renamed, the
// game runs on the defaults and leaves the file as it is: nothing is written over it. Every
// write goes through the meta stream, which replaces the file in one step.
//
// Whether the start found the game's data and read the preference sets of it that it found is
// kept for the layers below (HasGameData): a key the game's sets would hold must not be made for
// lack of the game's data (none found, or a set of it that could not be read), since the player's
// file would keep it and hide the game's value at every later start. An archive of the game data
// mounted empty because it could not be read (cut short by an interrupted copy, say) counts as a
// set that could not be read: the sets it holds are unknown at this start and may well be back at
// the next. A game whose data loaded but has no set for a key (no window set, where the sets are
// looked for) gets the key made as usual.
//
// A file the engine made at a start that never completed holds none of the player's settings;
// a safe start after such a start (two crashed starts in a row) must not put it over the backup
// of the player's own file. So the engine marks the file it makes with "prefs.prop.unused" in
// the user folder, written after the backup and before the new file, and removed only when a
// start completes (GameEngine::MarkPreferencesUsed); a safe start backs up only an unmarked file.
#include <cstring>

#include "Core/Console.h"
#include "Core/Math/Vector2.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "GameApp/GameEngine.h"
#include "GameApp/Platform.h"
#include "GameApp/PreferenceReactions.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"

namespace {

constexpr const char *kLiveName = "prefs.prop";
constexpr const char *kPlayerFileName = "prefs.prop";
constexpr const char *kPlayerSetName = "game_prefs.prop";
constexpr const char *kBackupName = "prefs.prop.bak";
constexpr const char *kDamagedName = "prefs.prop.bad";
constexpr const char *kUnusedMarkName = "prefs.prop.unused";
constexpr const char *kLanguageDatabaseExtension = "langdb";

// The live set is a plain set of its own, marked as one that is never written: not a runtime
// set, so clearing the runtime sets (at a restore, at shutdown) leaves its keys and the engine's
// reactions alone, and no save game stores it. Its keys reach the player's file through the
// player's set (SavePreferences).
constexpr uint32_t kLiveFlags = PropertySet::eNotSerializable;

bool IsLiveSet(const void *object) {
    const auto *set = static_cast<const PropertySet *>(object);
    return set != nullptr && (set->mPropertyFlags.mFlags & (PropertySet::eRuntime | kLiveFlags)) == kLiveFlags;
}

// The engine state's two preference handles, and what the last load found.
struct PreferenceHandles {
    Handle<PropertySet> mLive;
    Handle<PropertySet> mPlayer;
    // The player's file could be neither read nor kept aside: it is never written over.
    bool mbPlayerFileHeld = false;
    // The start found the game's data, read every preference set of it it found and every archive
    // of it (true until a load says otherwise).
    bool mbGameDataLoaded = true;
};

PreferenceHandles &Handles() {
    static PreferenceHandles *sHandles = new PreferenceHandles();
    return *sHandles;
}

PreferenceReactions gReactions;
bool gEnableSubtitlesFlag = false;
float gQuantizeFps = 0.0f;
float gQuantizeNoise = 0.0f;

// --- Keys (texts; each use makes its Symbol) ------------------------------------------------------

constexpr const char *kWindowed = "Windowed";
constexpr const char *kEnableSubtitles = "Enable Subtitles";
constexpr const char *kFullscreenSize = "Fullscreen Size";
constexpr const char *kGameLanguageDatabase = "Game Language Database";
constexpr const char *kGameLanguage = "Game Language";
constexpr const char *kOpenLocalizations = "Open Localizations";
constexpr const char *kTimedTextMinSeconds = "Timed Text Min Seconds";
constexpr const char *kTimedTextSecondsPerLetter = "Timed Text Seconds Per Letter";

// --- Key callbacks --------------------------------------------------------------------------------

void OnEnableSubtitles(bool on) { gEnableSubtitlesFlag = on; }

template <int Channel> void OnVolume(float value) {
    if (gReactions.mSetVolume != nullptr)
        gReactions.mSetVolume(Channel, value);
}

template <int Channel> void OnAudioMix(float value) {
    if (gReactions.mSetAudioMix != nullptr)
        gReactions.mSetAudioMix(Channel, value);
}

void OnScaledFrameBufferEnabled(bool on) {
    if (gReactions.mSetScaledFrameBufferEnabled != nullptr)
        gReactions.mSetScaledFrameBufferEnabled(on);
}

void OnScaledFrameBufferFactor(float factor) {
    if (gReactions.mSetScaledFrameBufferFactor != nullptr)
        gReactions.mSetScaledFrameBufferFactor(factor);
}

void OnGameLanguageDatabase(const String &name) {
    if (gReactions.mSetCurrentLanguageDatabase != nullptr)
        gReactions.mSetCurrentLanguageDatabase(name);
}

void OnGameLanguageLocalizedDirectories(const String &language) {
    if (gReactions.mEnableLocalizedDirectories != nullptr)
        gReactions.mEnableLocalizedDirectories(language);
}

void OnGameLanguageDialogs(const String &language) {
    if (gReactions.mRefreshDialogLanguages != nullptr)
        gReactions.mRefreshDialogLanguages(language);
}

void OnDialogSystem20(bool on) {
    if (gReactions.mSetDialog20Enabled != nullptr)
        gReactions.mSetDialog20Enabled(on);
}

void OnChoreFilter(bool on) { GameEngine::SetChoreFilterIncludingNonSkeleton(on); }

void OnOpenLocalizations(const Set<String> &names) { GameEngine::EnableLocalizations(names); }

void OnQuantizeFps(float value) { gQuantizeFps = value; }
void OnQuantizeNoise(float value) { gQuantizeNoise = value; }

void OnDialogDebugging(bool on) {
    if (gReactions.mSetDialogDebugging != nullptr)
        gReactions.mSetDialogDebugging(on);
}

void OnChoicePresentation(const Handle<PropertySet> &properties) {
    if (gReactions.mSetChoicePresentation != nullptr)
        gReactions.mSetChoicePresentation(properties);
}

// --- Helpers --------------------------------------------------------------------------------------

bool IsDialog20Enabled() { return gReactions.mIsDialog20Enabled != nullptr && gReactions.mIsDialog20Enabled(); }

bool IsLanguageName(const String &name) {
    return gReactions.mIsLanguageName != nullptr ? gReactions.mIsLanguageName(name) : IsKnownLanguageName(name);
}

// A set of the object cache by name, when it can be loaded.
PropertySet *LoadableSet(const char *name) {
    Handle<PropertySet> handle{String(name)};
    return handle.GetObject();
}

// Writes a set to a file through the meta stream; the file is replaced only when the whole set
// was written.
bool WritePreferenceSet(PropertySet &set, const String &path) {
    MetaStream stream;
    if (!stream.Open(path, MetaStream::eMetaStream_Write))
        return false;
    if (PerformMetaSerialize(&set, &stream) != eMetaOpSucceed)
        stream.SetFailed();
    return stream.Close();
}

// Whether the install values ask for a new player's game in a window: "Windowed" is "true".
bool InstallAsksForWindow() {
    String value;
    return ReadRegistryString(GetInstallRegistryKey().c_str(), PlatformRegistry::Root::eLocalMachine, kWindowed,
                              &value) &&
           value == "true";
}

// Gives the player's file the name `keptName` in its folder, replacing an older file of that
// name; the bytes are kept without being read. False when the file could not be renamed.
bool KeepPlayerFileAs(FileSysBase &fileSystem, const char *keptName) {
    Ptr<FileSys_Directory> folder = fileSystem.FindDirectoryOfFile(kPlayerFileName);
    return folder != nullptr && folder->RenameFile(kPlayerFileName, keptName);
}

// The player's file, made anew: "Windowed" is the safe-start flag, "Enable Subtitles" whether the
// installed language is not English (the "Windowed" value when none is installed). An installer
// may ask for a new player's game to open in a window (the install value "Windowed" = "true");
// a new player otherwise starts in full screen. A previous file that cannot be kept as the
// backup is left as it is, and no new file is made.
void CreatePlayerFile(FileSysBase &fileSystem) {
    ConsoleOut(0) << "Creating preferences!\n";
    String userFolder = fileSystem.GetRootDirectoryName(FileStore::eRootUser);
    bool unused = fileSystem.ExistFile(kUnusedMarkName);
    if (fileSystem.ExistFile(kPlayerFileName)) {
        if (!unused) {
            // The previous settings would be lost: they stay beside the new file.
            if (!KeepPlayerFileAs(fileSystem, kBackupName)) {
                ConsoleOut(0) << "The previous preferences could not be kept as \"" << kBackupName << "\"; \""
                              << kPlayerFileName << "\" is left as it is.\n";
                return;
            }
            ConsoleOut(0) << "The previous preferences were kept as \"" << kBackupName << "\".\n";
        } else if (fileSystem.ExistFile(kBackupName)) {
            ConsoleOut(0) << "The backup \"" << kBackupName << "\" of the player's preferences is kept; \""
                          << kPlayerFileName << "\" was made by a start that did not finish.\n";
        }
    }
    // Marked before it is written: a start killed in between leaves a mark on the old file,
    // whose copy is already the backup.
    if (!unused)
        fileSystem.CreateEmptyFile(userFolder + kUnusedMarkName);
    fileSystem.SetFileWritable(kPlayerFileName, 1);
    bool windowed = GameEngine::IsSafeStart() || InstallAsksForWindow();
    PropertySet set;
    set.SetKeyValue<bool>(Symbol(kWindowed), windowed);
    String language;
    bool subtitles = windowed;
    if (ReadRegistryString(GetInstallRegistryKey().c_str(), PlatformRegistry::Root::eLocalMachine, "Language", &language))
        subtitles = language != "english";
    set.SetKeyValue<bool>(Symbol(kEnableSubtitles), subtitles);
    String path = userFolder + kPlayerFileName;
    if (!WritePreferenceSet(set, path))
        ConsoleOut(0) << "The preferences file \"" << path << "\" could not be written.\n";
}

// Reads the player's file into the set; false when the file exists but could not be read whole
// (a header that does not open counts as damage too).
bool ReadPlayerFile(FileSysBase &fileSystem, PropertySet &set) {
    MetaStream stream;
    if (!stream.Open(kPlayerFileName, MetaStream::eMetaStream_Read))
        return !fileSystem.ExistFile(kPlayerFileName);
    bool ok = PerformMetaSerialize(&set, &stream) == eMetaOpSucceed && !stream.HasFailed();
    stream.Close();
    return ok;
}

} // namespace

namespace PreferenceHooks {
void Install(const PreferenceReactions &reactions) { gReactions = reactions; }
const PreferenceReactions &Get() { return gReactions; }
} // namespace PreferenceHooks

Handle<PropertySet> *GameEngine::GetPrefs() { return &Handles().mLive; }
Handle<PropertySet> *GameEngine::GetGamePrefs() { return &Handles().mPlayer; }

PropertySet *GameEngine::GetPrefsSet() {
    Handle<PropertySet> &live = Handles().mLive;
    return live.IsNull() ? nullptr : live.GetObject();
}

bool GameEngine::HasGameData() { return Handles().mbGameDataLoaded; }

void GameEngine::ReleasePreferences() {
    Handles().mLive.Clear();
    Handles().mPlayer.Clear();
    Handles().mbPlayerFileHeld = false;
    Handles().mbGameDataLoaded = true;
}


bool GameEngine::CreateLivePreferences() {
    Handle<PropertySet> &live = Handles().mLive;
    live.Clear();
    ObjCacheMgr *cache = ObjCacheMgr::GetInstance();
    if (cache == nullptr)
        return false;
    HandleBase found = cache->FindCachedObjectOrEmpty(kLiveName);
    HandleObjectInfo *record = found.GetHandleObjectInfo();
    if (record != nullptr && record != cache->GetPlaceholder()) {
        // Asked again in the same cache: the live set made before. Anything else cached under
        // that name (a copy of the player's file read through the cache) is let go: the live set
        // is never read from a file.
        if (record->GetType() == GetMetaClassDescription<PropertySet>() && IsLiveSet(record->GetObjectPointer()))
            live = Handle<PropertySet>(found);
        else
            cache->FlushCachedObject(record);
    }
    if (live.IsNull()) {
        auto *set = new PropertySet();
        set->mPropertyFlags.mFlags = kLiveFlags;
        live = cache->AddCachedObject(kLiveName, set, GetMetaClassDescription<PropertySet>());
    }
    if (HandleObjectInfo *liveRecord = live.GetHandleObjectInfo())
        liveRecord->SetNonPurgeable(true);
    return live.GetObject() != nullptr;
}

bool GameEngine::LoadPreferences() {
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    ObjCacheMgr *cache = ObjCacheMgr::GetInstance();
    if (fileSystem == nullptr || cache == nullptr)
        return true;
    SetBusy(true);
    Handles().mbPlayerFileHeld = false;
    if (!fileSystem->ExistFile(kPlayerFileName) || IsSafeStart())
        CreatePlayerFile(*fileSystem);
    auto *player = new PropertySet();
    if (!ReadPlayerFile(*fileSystem, *player)) {
        delete player;
        player = new PropertySet();
        if (KeepPlayerFileAs(*fileSystem, kDamagedName)) {
            ConsoleOut(0) << "The preferences file \"" << kPlayerFileName << "\" could not be read; it is kept as \""
                          << kDamagedName << "\" and the game's defaults are used.\n";
            // A fresh file takes its place, as at a first start.
            CreatePlayerFile(*fileSystem);
            if (!ReadPlayerFile(*fileSystem, *player)) {
                delete player;
                player = new PropertySet();
            }
        } else {
            ConsoleOut(0) << "The preferences file \"" << kPlayerFileName << "\" could not be read, nor kept as \""
                          << kDamagedName << "\"; the game's defaults are used and the file is left as it is: "
                          << "the preferences are not saved.\n";
            Handles().mbPlayerFileHeld = true;
        }
    }
    SetBusy(false);
    Handles().mPlayer = cache->AddCachedObject(kPlayerSetName, player, GetMetaClassDescription<PropertySet>());

    // The game's "prefs_*" sets in the folder that holds the window's set become the player's
    // set's parents, in the order the folder gives them.
    Ptr<FileSys_Directory> folder = fileSystem->FindDirectoryOfFile("prefs_gamewindow.prop");
    bool setsRead = true;
    if (folder != nullptr) {
        fileSystem->SetCurrentDirectory(folder.get());
        for (String name = fileSystem->FindFirst("prefs_*"); !name.empty(); name = fileSystem->FindNext("prefs_*")) {
            Handle<PropertySet> parent{name.FileName()};
            if (parent.GetObject() == nullptr)
                setsRead = false;
            else if (!player->IsMyParent(parent, true))
                player->AddParent(parent, true);
        }
        folder->EndFind();
    }
    Handles().mbGameDataLoaded = setsRead && (folder != nullptr || HasBootScript()) && !HasUnreadableGameArchive();
    if (PropertySet *live = GetPrefsSet())
        live->AddParent(Handles().mPlayer, true);
    return true;
}

void GameEngine::ConfigurePreferences(bool rebuild) {
    PropertySet *live = GetPrefsSet();
    ObjCacheMgr *cache = ObjCacheMgr::GetInstance();
    if (live == nullptr || cache == nullptr)
        return;
    if (rebuild) {
        for (const char *name : {"tool_prefs.prop", kPlayerSetName}) {
            if (!cache->FindCachedObject(name))
                continue;
            Handle<PropertySet> handle = cache->FindCachedObjectOrEmpty(name);
            if (PropertySet *set = handle.GetObject()) {
                set->ClearKeys(true);
                live->AddParent(handle, true);
            }
        }
    }
    live->AddKeyCallback<bool>(Symbol(kEnableSubtitles), &OnEnableSubtitles);
    live->AddKeyCallback<float>(Symbol("Volume Master"), &OnVolume<0>);
    live->AddKeyCallback<float>(Symbol("Volume Voice"), &OnVolume<1>);
    live->AddKeyCallback<float>(Symbol("Volume Sound"), &OnVolume<2>);
    live->AddKeyCallback<float>(Symbol("Volume Music"), &OnVolume<3>);
    live->AddKeyCallback<float>(Symbol("Volume Ambient"), &OnVolume<4>);
    live->AddKeyCallback<float>(Symbol("Audio Mix Master"), &OnAudioMix<0>);
    live->AddKeyCallback<float>(Symbol("Audio Mix Voice"), &OnAudioMix<1>);
    live->AddKeyCallback<float>(Symbol("Audio Mix Sound"), &OnAudioMix<2>);
    live->AddKeyCallback<float>(Symbol("Audio Mix Music"), &OnAudioMix<3>);
    live->AddKeyCallback<float>(Symbol("Audio Mix Ambient"), &OnAudioMix<4>);
    live->AddKeyCallback<bool>(Symbol("Scaled Frame Buffer Enabled"), &OnScaledFrameBufferEnabled);
    live->AddKeyCallback<float>(Symbol("Scaled Frame Buffer Factor"), &OnScaledFrameBufferFactor);
    live->AddKeyCallback<String>(Symbol(kGameLanguageDatabase), &OnGameLanguageDatabase);
    live->AddKeyCallback<String>(Symbol(kGameLanguage), &OnGameLanguageLocalizedDirectories);
    live->AddKeyCallback<bool>(Symbol("Enable Dialog System 2.0"), &OnDialogSystem20);
    live->AddKeyCallback<String>(Symbol(kGameLanguage), &OnGameLanguageDialogs);
    live->AddKeyCallback<bool>(Symbol("Chore Agent Group Filter Includes Nonskeleton"), &OnChoreFilter);
    live->AddKeyCallback<Set<String>>(Symbol(kOpenLocalizations), &OnOpenLocalizations);
    live->AddKeyCallback<float>(Symbol("Quantize FPS"), &OnQuantizeFps);
    live->AddKeyCallback<float>(Symbol("Quantize Noise"), &OnQuantizeNoise);
    live->AddKeyCallback<bool>(Symbol("Dialog Debugging Mode"), &OnDialogDebugging);
    live->AddKeyCallback<Handle<PropertySet>>(Symbol("Choice Presentation Properties"), &OnChoicePresentation);

    String database;
    if (live->GetKeyValue<String>(Symbol(kGameLanguageDatabase), database, 1))
        OnGameLanguageDatabase(database);
    MatchLanguageToSystem();
    for (const char *name : {"tool_prefs.prop", kPlayerSetName}) {
        if (!cache->FindCachedObject(name))
            continue;
        if (HandleObjectInfo *record = cache->FindCachedObjectOrEmpty(name).GetHandleObjectInfo())
            record->SetNonPurgeable(true);
    }
    if (PropertySet *window = LoadableSet("prefs_gamewindow.prop"))
        window->SetKeyValue<Vector2>(Symbol(kFullscreenSize), Vector2(1024.0f, 768.0f));
    if (PropertySet *general = LoadableSet("prefs_general.prop"))
        general->SetKeyValue<bool>(Symbol(kEnableSubtitles), false);
    live->CallAllCallbacks(1);
}

void GameEngine::MarkPreferencesUsed() {
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    if (fileSystem != nullptr && fileSystem->ExistFile(kUnusedMarkName))
        fileSystem->DeleteFile(kUnusedMarkName);
}

bool GameEngine::SavePreferences() {
    if (std::strcmp(GetExecutablePath(), "autorun.exe") == 0)
        return false;
    ObjCacheMgr *cache = ObjCacheMgr::GetInstance();
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    PropertySet *live = GetPrefsSet();
    if (cache == nullptr || fileSystem == nullptr || !cache->FindCachedObject(kPlayerSetName))
        return false;
    Handle<PropertySet> playerHandle = cache->FindCachedObjectOrEmpty(kPlayerSetName);
    PropertySet *player = playerHandle.GetObject();
    if (player == nullptr)
        return false;
    if (live != nullptr)
        player->ImportKeysFrom(*live, false, false, Handle<PropertySet>());
    if (Platform *platform = Platform::GetInstance())
        platform->OnPreferencesSaved(player);
    if (Handles().mbPlayerFileHeld)
        return false;
    String path(kPlayerFileName);
    if (!fileSystem->ExistFile(path) || !fileSystem->ResolvePath(path))
        return false;
    return WritePreferenceSet(*player, path);
}

void GameEngine::MatchLanguageToSystem() {
    PropertySet *live = GetPrefsSet();
    Platform *platform = Platform::GetInstance();
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    if (live == nullptr || platform == nullptr)
        return;
    String language = platform->GetLanguageName();
    if (language.empty())
        return;
    String database = language + "." + kLanguageDatabaseExtension;
    if (IsDialog20Enabled()) {
        OnGameLanguageLocalizedDirectories(language);
        return;
    }
    // The match writes the system language's database over the player's. While an archive of the
    // game data could not be read this start cannot tell that the game matches at all: the graph
    // dialogs' switch, with which the player's database is kept, may be in that archive, and the
    // player's choice would be lost for good. The player's database stays.
    if (HasUnreadableGameArchive()) {
        ConsoleOut(0) << "The language database is not matched to system language setting \"" << language
                      << "\": an archive of the game data could not be read.\n";
        return;
    }
    if (fileSystem != nullptr && fileSystem->ExistFile(database)) {
        ConsoleOut(0) << "Enabling language database \"" << database << "\" to match system language setting \""
                      << language << "\".\n";
        OnGameLanguageDatabase(database);
        live->SetKeyValue<String>(Symbol(kGameLanguageDatabase), database);
        UpdateOpenLocalizations();
    } else {
        ConsoleOut(0) << "Warning, unable to find language database \"" << database
                      << "\" to match system language setting \"" << language << "\".\n";
    }
}

void GameEngine::UpdateOpenLocalizations() {
    PropertySet *live = GetPrefsSet();
    if (live == nullptr)
        return;
    Set<String> open;
    live->GetKeyValue<Set<String>>(Symbol(kOpenLocalizations), open, 1);
    if (IsDialog20Enabled()) {
        String language;
        live->GetKeyValue<String>(Symbol(kGameLanguage), language, 1);
        Set<String> kept;
        for (const String &name : open)
            if (!IsLanguageName(name) || name == language)
                kept.Insert(name);
        open = kept;
    } else {
        String database;
        live->GetKeyValue<String>(Symbol(kGameLanguageDatabase), database, 1);
        Set<String> files;
        if (FileSysBase *fileSystem = FileSysBase::GetInstance())
            fileSystem->GetFileNames(files, String("*.") + kLanguageDatabaseExtension);
        for (const String &file : files) {
            String bare = file;
            bare.RemoveExtension();
            if (file == database)
                open.Insert(bare);
            else
                open.Remove(bare);
        }
    }
    for (const String &name : open)
        ConsoleOut(0) << name << "\n";
    live->SetKeyValue<Set<String>>(Symbol(kOpenLocalizations), open);
}

void GameEngine::SetOpenLocalization(const String &name, bool open) {
    PropertySet *live = GetPrefsSet();
    if (live == nullptr)
        return;
    String lower = name;
    lower.ToLower();
    Set<String> names;
    live->GetKeyValue<Set<String>>(Symbol(kOpenLocalizations), names, 1);
    if (open)
        names.Insert(lower);
    else
        names.Remove(lower);
    live->SetKeyValue<Set<String>>(Symbol(kOpenLocalizations), names);
}

float GameEngine::GetTimedTextMinSeconds() {
    float value = 1.0f;
    if (PropertySet *live = GetPrefsSet())
        live->GetKeyValue<float>(Symbol(kTimedTextMinSeconds), value, 1);
    return value;
}

float GameEngine::GetTimedTextSecondsPerLetter() {
    float value = 0.075f;
    if (PropertySet *live = GetPrefsSet())
        live->GetKeyValue<float>(Symbol(kTimedTextSecondsPerLetter), value, 1);
    return value;
}
