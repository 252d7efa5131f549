// Saved games: the record's descriptions, saving, restoring, the runtime sets' removal and the
// thumbnail's reader.
#include "GameApp/SaveGame.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

#include "Core/Console.h"
#include "Core/File/FileInterface.h"
#include "Core/File/FileMemory.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "GameApp/EngineInternal.h"
#include "GameApp/GameEngine.h"
#include "GameApp/HardwareExit.h"
#include "GameApp/Platform.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/FileSystem/FileSys_Directory.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Script/ScriptManager.h"

namespace {

constexpr char kTrailerMagic[4] = {'E', 'V', 'A', 'S'};

String &PendingLoadName() {
    static String *sName = new String();
    return *sName;
}

SaveGame &LastRestored() {
    static SaveGame *sRecord = new SaveGame();
    return *sRecord;
}

const Symbol &RuntimeVisibleKey() {
    static const Symbol *sKey = new Symbol("Runtime: Visible");
    return *sKey;
}
const Symbol &StartVisibilityKey() {
    static const Symbol *sKey = new Symbol("Scene: Start Visibility");
    return *sKey;
}

MetaClassDescription *PropertySetType() { return GetMetaClassDescription<PropertySet>(); }

// Every filed record of the cache, in its iteration order; the walk may load objects.
template <class F> void ForEachCachedRecord(ObjCacheMgr &cache, F visit) {
    HandleObjectInfo *placeholder = cache.GetPlaceholder();
    for (HandleBase handle = cache.GetFirstObject();
         handle.GetHandleObjectInfo() != nullptr && handle.GetHandleObjectInfo() != placeholder;
         handle = cache.GetNextObject())
        visit(handle);
}

// The file name of a save: the name's file-name part with the extension "save"; empty when the
// name holds no file name at all.
String SaveFileName(const String &name) {
    String file = name.FileName();
    if (file.empty() || file == "." || file == "..")
        return String();
    file.SetExtension("save");
    return file;
}

// The user folder as a path ending in a separator, and its directory; false without them.
bool UserFolder(String &path, Ptr<FileSys_Directory> &directory) {
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    if (fileSystem == nullptr)
        return false;
    directory = fileSystem->GetRootDirectory(FileStore::eRootUser);
    if (!directory)
        return false;
    path = fileSystem->GetRootDirectoryName(FileStore::eRootUser);
    if (!path.empty() && path.back() != '\\' && path.back() != '/')
        path += "\\";
    return true;
}

// The keys a set holds itself that differ from what it inherits (those equal to an inherited
// value wait for their removal). A key the set overrides counts: counting only the keys the set
// defines first would drop the game's changes to inherited keys from every save.
int CountOwnKeys(PropertySet &set) {
    int count = 0;
    for (PropertySet::KeyInfo &info : set.mKeyMap)
        if ((info.mFlags & PropertySet::KeyInfo::eRemovalPending) == 0)
            ++count;
    return count;
}

// A runtime set goes into a save unless it failed, waits for its file, asked to stay out, cannot
// be written (its writer writes nothing, and the restore would read the sets after it from the
// wrong place), holds no key of its own, or holds only the visibility it starts with. The live
// preferences are no runtime set: they belong to the player, not to one game.
bool IsSavedRuntimeSet(const HandleBase &handle) {
    HandleObjectInfo *record = handle.GetHandleObjectInfo();
    if (record->GetType() != PropertySetType() || record->IsFailed())
        return false;
    if (record->IsCached() && !record->IsLoaded())
        return false;
    auto *set = static_cast<PropertySet *>(handle.GetObject());
    if (set == nullptr)
        return false;
    const uint32_t flags = set->mPropertyFlags.mFlags;
    if ((flags & PropertySet::eRuntime) == 0 || (flags & SaveGame::kPropsNotSaved) != 0 ||
        (flags & PropertySet::eNotSerializable) != 0)
        return false;
    set->RemoveRedundantKeys();
    const int own = CountOwnKeys(*set);
    if (own < 1)
        return false;
    if (own == 1) {
        bool visible = false, start = false;
        if (set->GetKeyValue<bool>(RuntimeVisibleKey(), visible, 1) &&
            set->GetKeyValue<bool>(StartVisibilityKey(), start, 1) && visible == start)
            return false;
    }
    return true;
}

// Writes one named set without its parents.
bool WriteSavedSet(MetaStream &stream, const String &name) {
    Handle<PropertySet> handle(name);
    PropertySet *set = handle.GetObject();
    if (set == nullptr) {
        ConsoleOut(0) << "SaveGame::Save: \"" << name << "\" cannot be reached; the save stops.\n";
        return false;
    }
    List<Handle<PropertySet>> parents(std::move(set->mParentList));
    set->mParentList.Clear();
    const bool written = PerformMetaSerialize(set, &stream) != eMetaOpFail;
    set->mParentList = std::move(parents);
    return written && !stream.HasFailed();
}

// The thumbnail's complete "d3dtx" file, in memory; false when there is none to write.
bool WriteThumbnail(FileMemory &out, const String &userPath) {
    SaveGameHooks &hooks = SaveGameHooks::Get();
    ObjCacheMgr *cache = ObjCacheMgr::GetInstance();
    if (cache == nullptr || hooks.mpHasCapturedImage == nullptr)
        return false;
    HandleBase image = cache->FindCachedObjectOrEmpty(String(SaveGame::kImageName));
    if (image.GetHandleObjectInfo() == nullptr || image.GetHandleObjectInfo() == cache->GetPlaceholder() ||
        image.GetObject() == nullptr || !hooks.mpHasCapturedImage(image))
        return false;
    MetaStream stream;
    if (!stream.Open(userPath + SaveGame::kImageName, MetaStream::eMetaStream_Write))
        return false;
    if (PerformMetaSerialize(image.GetObject(), image.GetTypeDescription(), nullptr, &stream) == eMetaOpFail) {
        stream.CloseInto(nullptr);
        return false;
    }
    out.Open(String(SaveGame::kImageName), FileInterface::eModeWrite, 0);
    return stream.CloseInto(&out);
}

bool CopyMemoryFile(FileMemory &source, FileInterface *disk) {
    const int32_t size = source.GetPosition();
    for (int32_t done = 0; done < size;) {
        uint32_t n = 0;
        const uint8_t *span = source.GetMappedSpan(done, n);
        if (span == nullptr || n == 0)
            return false;
        if (n > static_cast<uint32_t>(size - done))
            n = static_cast<uint32_t>(size - done);
        if (disk->Write(span, n) != n)
            return false;
        done += static_cast<int32_t>(n);
    }
    return true;
}

// Ends a save: the exits back on, the busy state over.
bool EndSave(bool result) {
    SaveGame::EnableHardwareExits(true);
    GameEngine::SetBusy(false);
    return result;
}

// Everything a save file holds, read into temporaries before anything of the game changes.
struct ReadSave {
    SaveGame mRecord;
    DCArray<PropertySet *> mRuntimeSets;    // in mRuntimePropNames order
    DCArray<PropertySet *> mAdditionalSets; // in mAdditionalPropNames order

    ReadSave() = default;
    ReadSave(const ReadSave &) = delete;
    ReadSave &operator=(const ReadSave &) = delete;
    ~ReadSave() {
        for (PropertySet *set : mRuntimeSets)
            Discard(set);
        for (PropertySet *set : mAdditionalSets)
            Discard(set);
    }
    static void Discard(PropertySet *set) {
        set->mParentList.Clear();
        set->ClearKeys(true);
        delete set;
    }

    // False when any part of the stream cannot be read.
    bool Read(MetaStream &stream) {
        if (PerformMetaSerialize(&mRecord, &stream) == eMetaOpFail || stream.HasFailed())
            return false;
        return ReadSets(stream, mRecord.mRuntimePropNames, mRuntimeSets) &&
               ReadSets(stream, mRecord.mAdditionalPropNames, mAdditionalSets);
    }

    static bool ReadSets(MetaStream &stream, const Set<String> &names, DCArray<PropertySet *> &sets) {
        for (auto it = names.begin(); it != names.end(); ++it) {
            // A set needs at least its version, flags, parent block and key block.
            if (stream.GetBytesLeft() < 16)
                return false;
            auto *set = new PropertySet();
            // Read only to carry its keys over: it is not attached to the parents a file names.
            set->SetReadForKeysOnly(true);
            sets.Add(set);
            if (PerformMetaSerialize(set, &stream) == eMetaOpFail || stream.HasFailed())
                return false;
        }
        return true;
    }
};

// A save restores only into a set that does not exist yet or is a runtime set: a save naming any
// other set must not replace what that set holds. So a save that names the live preferences
// ("prefs.prop", as an older engine's could) leaves them as the player has them.
bool MayRestoreInto(const String &name) {
    ObjCacheMgr *cache = ObjCacheMgr::GetInstance();
    if (cache == nullptr || name.empty())
        return false;
    HandleBase found = cache->FindCachedObjectOrEmpty(name);
    HandleObjectInfo *record = found.GetHandleObjectInfo();
    if (record == nullptr || record == cache->GetPlaceholder())
        return true;
    if (record->GetType() != PropertySetType())
        return false;
    auto *set = static_cast<PropertySet *>(record->GetObjectPointer());
    return set != nullptr && (set->mPropertyFlags.mFlags & PropertySet::eRuntime) != 0;
}

void RestoredLine(const String &name) { ConsoleOut(5) << "Restored from save game:  " << name << "\n"; }

void ImportKeys(PropertySet &target, PropertySet &source) {
    target.ImportKeysFrom(source, false, false, Handle<PropertySet>());
}

// The running game goes: dialogs, scenes, scripts, runtime sets, controllers, cached objects.
void TearDownGame() {
    using namespace EngineInternal;
    EngineSubsystemHooks &hooks = Hooks();
    if (!Query(hooks.mpIsDialog20Enabled, false)) {
        Run("DialogUI::Clear", hooks.mpDialogUIClear);
        Run("DialogManager::StopAllDialogs", hooks.mpDialogManagerStopAllDialogs);
    } else {
        Run("DlgManager::Reset", hooks.mpDlgManagerReset);
    }
    Run("Scene::ShutdownAll", hooks.mpSceneShutdownAll);
    EngineTrace::Step("ScriptManager::Shutdown");
    ScriptManager::Shutdown();
    EngineTrace::Step("SaveGame::ClearRuntimeProperties");
    SaveGame::ClearRuntimeProperties(false);
    Run("PlaybackController::KillAll", hooks.mpPlaybackControllerKillAll);
    Run("PlaybackController::UpdateAllNoTime", hooks.mpPlaybackControllerUpdateAllNoTime);
    EngineTrace::Step("ObjCacheMgr::FlushAll");
    if (ObjCacheMgr *cache = ObjCacheMgr::GetInstance())
        cache->FlushAll();
}

} // namespace

// ---- Descriptions ---------------------------------------------------------------------------

// Loading a save through the object cache: the record is the object; the property sets after it
// are read and dropped, so a save is handed out only when the whole stream reads, and the
// reserved bytes and a thumbnail trailer may follow.
int SaveGame::MetaOperation_Load(void *, MetaClassDescription *pDesc, MetaMemberDescription *, void *pUserData) {
    auto *request = static_cast<MetaOpLoadData *>(pUserData);
    if (request == nullptr)
        return eMetaOpFail;
    request->mpObject = nullptr;
    request->mbResult = false;
    MetaStream stream;
    if (!stream.Open(request->mFileName, MetaStream::eMetaStream_Read, 0))
        return eMetaOpFail;
    const int32_t start = stream.GetPosition();
    auto read = std::make_unique<ReadSave>();
    bool ok = read->Read(stream) && stream.GetBytesLeft() >= kReservedBytes;
    request->mHeapBytes = stream.GetPosition() - start;
    stream.Close();
    if (!ok)
        return eMetaOpFail;
    auto *record = static_cast<SaveGame *>(pDesc->New());
    if (record == nullptr)
        return eMetaOpFail;
    *record = read->mRecord;
    request->mpObject = record;
    request->mbResult = true;
    return eMetaOpSucceed;
}

void SaveGame::AgentInfo::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sName, sPosition, sRotation, sAttached, sToAgent, sToNode;
    MetaBuilder<AgentInfo>(pDesc)
        .Member<String>(sName, "mAgentName", offsetof(AgentInfo, mAgentName))
        .Member<Vector3>(sPosition, "mPosition", offsetof(AgentInfo, mPosition))
        .Member<Quaternion>(sRotation, "mQuaternion", offsetof(AgentInfo, mQuaternion))
        .Member<bool>(sAttached, "mbAttached", offsetof(AgentInfo, mbAttached))
        .Member<String>(sToAgent, "mAttachedToAgent", offsetof(AgentInfo, mAttachedToAgent))
        .Member<Symbol>(sToNode, "mAttachedToNode", offsetof(AgentInfo, mAttachedToNode));
}

void SaveGame::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sScript, sAgents, sRuntime, sAdditional;
    const SaveGame probe;
    using ContainerMeta::OffsetOf;
    MetaBuilder<SaveGame>(pDesc)
        .Extension("save")
        .Operation<eMetaOpSerialize>(&MetaOperation_SerializeDefault)
        .Operation<eMetaOpLoad>(&MetaOperation_Load)
        .Member<String>(sScript, "mLuaDoFile", OffsetOf(probe, &SaveGame::mLuaDoFile))
        .Member<DCArray<AgentInfo>>(sAgents, "mAgentInfo", OffsetOf(probe, &SaveGame::mAgentInfo))
        .Member<Set<String>>(sRuntime, "mRuntimePropNames", OffsetOf(probe, &SaveGame::mRuntimePropNames))
        .Member<Set<String>>(sAdditional, "mAdditionalPropNames", OffsetOf(probe, &SaveGame::mAdditionalPropNames));
}

SaveGameHooks &SaveGameHooks::Get() {
    static SaveGameHooks sHooks;
    return sHooks;
}

void SaveGame::InstallEngineEntries() {
    EngineSubsystemHooks &hooks = EngineSubsystems::Get();
    hooks.mpSaveGameRestore = [] { (void)SaveGame::Restore(); };
    hooks.mpSaveGameShutdown = &SaveGame::Shutdown;
}

// ---- Saving ---------------------------------------------------------------------------------

void SaveGame::EnableHardwareExits(bool on) {
    GetHardwareExitReset()->Enable(on);
    GetHardwareExitPower()->Enable(on);
    GetHardwareExitChannel()->Enable(on);
    GetHardwareExitManual()->Enable(on);
}

bool SaveGame::Save(const String &name, bool withImage) {
    ObjCacheMgr *cache = ObjCacheMgr::GetInstance();
    if (cache != nullptr)
        cache->ManageMemory();
    GameEngine::SetBusy(true);
    if (Platform *platform = Platform::GetInstance())
        (void)platform->BeginSaveOperation();
    EnableHardwareExits(false);

    const String fileName = SaveFileName(name);
    String folder;
    Ptr<FileSys_Directory> userDirectory;
    if (fileName.empty()) {
        ConsoleOut(0) << "SaveGame::Save: \"" << name << "\" names no file.\n";
        return EndSave(false);
    }
    if (cache == nullptr || !UserFolder(folder, userDirectory)) {
        ConsoleOut(0, "FileSystem") << "SaveGame::Save: there is no user folder to write \"" << fileName
                                    << "\" to.\n";
        return EndSave(false);
    }
    const String path = folder + fileName;

    SaveGame record;
    record.mLuaDoFile = ScriptManager::GetCurrentScriptName();
    if (SaveGameHooks::Get().mpCollectAgents != nullptr)
        SaveGameHooks::Get().mpCollectAgents(record.mAgentInfo);
    ForEachCachedRecord(*cache, [&](const HandleBase &handle) {
        if (IsSavedRuntimeSet(handle))
            record.mRuntimePropNames.Insert(handle.GetObjectName());
    });

    MetaStream stream;
    if (!stream.Open(path, MetaStream::eMetaStream_Write))
        return EndSave(false);
    bool ok = PerformMetaSerialize(&record, &stream) != eMetaOpFail;
    for (auto it = record.mRuntimePropNames.begin(); ok && it != record.mRuntimePropNames.end(); ++it)
        ok = WriteSavedSet(stream, *it);
    for (auto it = record.mAdditionalPropNames.begin(); ok && it != record.mAdditionalPropNames.end(); ++it)
        ok = WriteSavedSet(stream, *it);
    uint8_t reserved[kReservedBytes] = {};
    stream.WriteBytes(reserved, kReservedBytes);
    if (!ok || stream.HasFailed()) {
        stream.CloseInto(nullptr);
        ConsoleOut(0, "FileSystem") << "SaveGame::Save: Unable to write \"" << path << "\".\n";
        return EndSave(false);
    }

    // The thumbnail is made first, in memory: a failure leaves only the trailer out.
    FileMemory thumbnail;
    const bool hasThumbnail = withImage && WriteThumbnail(thumbnail, folder);
    // Stream, thumbnail and trailer go into one temporary that replaces the old save whole.
    const FileStore::ReplaceResult result = userDirectory->ReplaceFile(
        fileName, fileName + FileStore::kTemporarySuffix, [&](FileInterface *disk) {
            if (!stream.CloseInto(disk))
                return false;
            if (!hasThumbnail)
                return true;
            const int32_t offset = disk->GetPosition();
            uint8_t trailer[8];
            std::memcpy(trailer, &offset, 4);
            std::memcpy(trailer + 4, kTrailerMagic, 4);
            return CopyMemoryFile(thumbnail, disk) && disk->Write(trailer, 8) == 8;
        });
    if (stream.IsOpen())
        stream.CloseInto(nullptr);
    if (result != FileStore::eReplaced) {
        ConsoleOut(0, "FileSystem") << "SaveGame::Save: Unable to write \"" << path << "\".\n";
        return EndSave(false);
    }
    GameEngine::SavePreferences();
    ConsoleOut(0, "FileSystem") << "Created \"" << path << "\".\n";
    return EndSave(true);
}

void SaveGame::CacheSaveGameImage() {
    ObjCacheMgr *cache = ObjCacheMgr::GetInstance();
    if (cache == nullptr)
        return;
    const String name(kImageName);
    if (!cache->FindCachedObject(name)) {
        MetaClassDescription *type = MetaClassDescription::FindByExtension("d3dtx");
        void *texture = type != nullptr ? type->New() : nullptr;
        if (texture == nullptr)
            return;
        cache->AddCachedObject(name, texture, type);
    }
    HandleBase handle = cache->FindCachedObjectOrEmpty(name);
    if (HandleObjectInfo *record = handle.GetHandleObjectInfo())
        record->SetNonPurgeable(true);
    if (handle.GetObject() != nullptr && SaveGameHooks::Get().mpCaptureScreen != nullptr)
        SaveGameHooks::Get().mpCaptureScreen(handle);
}

void SaveGame::Shutdown() {
    ClearRuntimeProperties(true);
    // The saved places of the last restore belong to that game: an engine started again must not
    // hand them to new agents that happen to share a name.
    LastRestored() = SaveGame();
    PendingLoadName() = String();
}

// ---- Restoring ------------------------------------------------------------------------------

void SaveGame::SetPendingLoad(const String &name) { PendingLoadName() = name; }
const String &SaveGame::GetPendingLoad() { return PendingLoadName(); }
SaveGame &SaveGame::GetLastRestored() { return LastRestored(); }

bool SaveGame::Restore() {
    String name = PendingLoadName();
    if (name.empty())
        return false;
    PendingLoadName().clear();
    // A start script: only the extension decides, exactly "lua".
    if (name.Extension() == "lua") {
        TearDownGame();
        ScriptManager::SetStartScript(name, false);
        return true;
    }

    GameEngine::SetBusy(true);
    name.SetExtension("save");
    // Everything is read before the game changes: a save that does not read leaves it running.
    auto read = std::make_unique<ReadSave>();
    bool readable;
    {
        MetaStream stream;
        readable = stream.Open(name, MetaStream::eMetaStream_Read) && read->Read(stream);
        readable = stream.Close() && readable;
    }
    if (!readable) {
        ConsoleOut(0) << "SaveGame::Restore: \"" << name << "\" cannot be read; the game goes on.\n";
        GameEngine::SetBusy(false);
        return false;
    }

    TearDownGame();
    SaveGame &restored = LastRestored();
    restored = SaveGame();
    restored.mLuaDoFile = read->mRecord.mLuaDoFile;
    restored.mRuntimePropNames = read->mRecord.mRuntimePropNames;
    restored.mAdditionalPropNames = read->mRecord.mAdditionalPropNames;
    for (const AgentInfo &entry : read->mRecord.mAgentInfo) {
        AgentInfo copy = entry;
        copy.mbRestored = false;
        restored.mAgentInfo.Add(copy);
    }

    int32_t index = 0;
    for (auto it = restored.mRuntimePropNames.begin(); it != restored.mRuntimePropNames.end(); ++it, ++index) {
        const String &setName = *it;
        if (!MayRestoreInto(setName)) {
            ConsoleOut(0) << "SaveGame::Restore: \"" << setName << "\" is not a runtime property set; not restored.\n";
            continue;
        }
        Handle<PropertySet> handle = CreateRuntimePropertySet(setName);
        PropertySet *set = handle.GetObject();
        if (set == nullptr)
            continue;
        set->ClearKeys(true);
        set->mPropVersion = 0;
        RestoredLine(setName);
        ImportKeys(*set, *read->mRuntimeSets[index]);
    }
    index = 0;
    for (auto it = restored.mAdditionalPropNames.begin(); it != restored.mAdditionalPropNames.end(); ++it, ++index) {
        const String &setName = *it;
        RestoredLine(setName);
        if (!MayRestoreInto(setName)) {
            ConsoleOut(0) << "SaveGame::Restore: \"" << setName << "\" is not a runtime property set; not restored.\n";
            continue;
        }
        Handle<PropertySet> handle(setName);
        if (PropertySet *set = handle.GetObject())
            ImportKeys(*set, *read->mAdditionalSets[index]);
    }

    GameEngine::SetBusy(false);
    ScriptManager::SetStartScript(restored.mLuaDoFile, true);
    return true;
}

void SaveGame::RestoreAgentTransforms() {
    SaveGameHooks &hooks = SaveGameHooks::Get();
    if (hooks.mpRestoreAgent == nullptr)
        return;
    DCArray<AgentInfo> &entries = LastRestored().mAgentInfo;
    // By index: a restored agent's set-up never adds entries, but the walk stays valid if one did.
    for (int32_t i = 0; i < entries.GetSize(); ++i) {
        if (entries[i].mbRestored)
            continue;
        const AgentInfo entry = entries[i];
        if (hooks.mpRestoreAgent(entry) && i < entries.GetSize())
            entries[i].mbRestored = true;
    }
}

void SaveGame::ClearRuntimeProperties(bool atShutdown) {
    ObjCacheMgr *cache = ObjCacheMgr::GetInstance();
    if (cache == nullptr)
        return;
    Set<Handle<PropertySet>> collected;
    ForEachCachedRecord(*cache, [&](const HandleBase &handle) {
        HandleObjectInfo *record = handle.GetHandleObjectInfo();
        if (record->GetType() != PropertySetType() || !handle.IsReady())
            return;
        auto *set = static_cast<PropertySet *>(handle.GetObject());
        if (set != nullptr && (set->mPropertyFlags.mFlags & PropertySet::eRuntime) != 0)
            collected.Insert(Handle<PropertySet>(handle));
    });
    for (const Handle<PropertySet> &handle : collected) {
        HandleObjectInfo *record = handle.GetHandleObjectInfo();
        // The cache's own count and the collection's: nobody else holds the set.
        if (record->mHandleCount <= 2) {
            record->SetNonPurgeable(false);
            cache->FlushCachedObject(record);
        } else {
            if (PropertySet *set = handle.GetObject())
                set->ClearKeys(true);
            if (atShutdown)
                record->SetNonPurgeable(false);
        }
    }
}

HandleBase SaveGame::GetSaveGameImage(const String &name) {
    ObjCacheMgr *cache = ObjCacheMgr::GetInstance();
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    String file = name.FileName();
    if (cache == nullptr || fileSystem == nullptr || file.empty())
        return HandleBase();
    String textureName = file;
    textureName.SetExtension("d3dtx");
    if (!cache->FindCachedObject(textureName)) {
        MetaClassDescription *type = MetaClassDescription::FindByExtension("d3dtx");
        void *texture = type != nullptr ? type->New() : nullptr;
        if (texture == nullptr)
            return HandleBase();
        cache->AddCachedObject(textureName, texture, type);
    }
    HandleBase texture = cache->FindCachedObjectOrEmpty(textureName);
    if (HandleObjectInfo *record = texture.GetHandleObjectInfo())
        record->SetNonPurgeable(true);

    GameEngine::SetBusy(true);
    auto fail = [] {
        GameEngine::SetBusy(false);
        return HandleBase();
    };
    if (texture.GetObject() == nullptr)
        return fail();
    String path = file;
    path.SetExtension("save");
    if (!fileSystem->ResolvePath(path))
        return fail();
    FileInterface *plain = fileSystem->OpenFile(path, FileInterface::eModeRead, 1);
    if (plain == nullptr)
        return fail();
    const int32_t size = plain->GetSize();
    int32_t offset = -1;
    char magic[4] = {};
    if (size >= 8 && plain->Seek(size - 8, FileInterface::eSeekBegin) == size - 8) {
        uint8_t trailer[8];
        if (plain->Read(trailer, 8) == 8) {
            std::memcpy(&offset, trailer, 4);
            std::memcpy(magic, trailer + 4, 4);
        }
    }
    fileSystem->CloseFile(plain, true);
    // The trailer is trusted only when its offset lies inside the file, before the trailer.
    if (std::memcmp(magic, kTrailerMagic, 4) != 0 || offset < 0 || offset > size - 8)
        return fail();
    if (SaveGameHooks::Get().mpReleaseImageData != nullptr)
        SaveGameHooks::Get().mpReleaseImageData(texture);
    MetaStream stream;
    // Offset 0 is the start of the save's own stream, which is no texture.
    if (offset == 0 || !stream.Open(path.FileName(), MetaStream::eMetaStream_Read, offset))
        return fail();
    const bool read = PerformMetaSerialize(texture.GetObject(), texture.GetTypeDescription(), nullptr, &stream) !=
                          eMetaOpFail &&
                      !stream.HasFailed();
    stream.Close();
    GameEngine::SetBusy(false);
    return read ? texture : HandleBase();
}

void ReleaseRuntimeResource(const HandleBase &handle) {
    HandleObjectInfo *record = handle.GetHandleObjectInfo();
    if (record == nullptr)
        return;
    record->SetNonPurgeable(false);
    record->mLastUsedFrame = 0;
}
