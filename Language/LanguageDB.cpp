// The newer language database (LanguageDB.h): the list of loaded databases, the record search and
// the stored form's description.
#include "Language/LanguageDB.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "Core/Console.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Dialog/Graph/Dlg.h"
#include "Dialog/GraphRuntime/DlgManager.h"
#include "Language/LanguageLookupMap.h"
#include "GameApp/GameEngine.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/FileSystem/MountGeneration.h"
#include "Resource/PropertySet/ModulePropertySetFile.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"

#pragma GCC diagnostic ignored "-Winvalid-offsetof"

// --- Construction and the list ------------------------------------------------------------------

LinkedList<LanguageDB, 0> &LanguageDB::GetDatabaseList() {
    // The list is allocated once and never freed, so a database destroyed while the program exits
    // can still unlink itself from it.
    static LinkedList<LanguageDB, 0> *sList = new LinkedList<LanguageDB, 0>();
    return *sList;
}

// A new database joins at the tail, so it does not outrank the recently used ones in FindOne's
// last walk. The project id is a starting value: mProjectID is a described member, so loading a
// stored database replaces it.
LanguageDB::LanguageDB() : mProjectID(GetCurrentProjectID()) { GetDatabaseList().AddTail(this); }

// The list node is default-constructed instead of copied, which keeps the copy unlinked.
// mLocalizeKey is left at its default as well, so the copied localisation does not count as
// computed and the next GetLocalizeInfo works it out again.
LanguageDB::LanguageDB(const LanguageDB &other)
    : UID::Owner(other), UID::Generator(other), ListNode<LanguageDB, 0>(), mLanguageResources(other.mLanguageResources),
      mRegistry(other.mRegistry), mFlags(other.mFlags), mProjectID(other.mProjectID),
      mExpandedIDRanges(other.mExpandedIDRanges), mLocalizeInfo(other.mLocalizeInfo) {}

// The list node takes no part in the assignment: a target that is listed stays listed at its
// place, and one that is not stays out.
LanguageDB &LanguageDB::operator=(const LanguageDB &other) {
    if (this == &other)
        return *this;
    UID::Owner::operator=(other);
    UID::Generator::operator=(other);
    mLanguageResources = other.mLanguageResources;
    mRegistry = other.mRegistry;
    mFlags = other.mFlags;
    mProjectID = other.mProjectID;
    mExpandedIDRanges = other.mExpandedIDRanges;
    mLocalizeInfo = other.mLocalizeInfo;
    // The kept localisation was computed for the old registry or for the other database; an empty
    // key makes GetLocalizeInfo compute it afresh.
    mLocalizeKey = LocalizeKey();
    return *this;
}

LanguageDB::~LanguageDB() { RemoveFromDatabaseList(); }

MetaClassDescription *LanguageDB::GetObjectMetaClassDescription() const { return GetMetaClassDescription<LanguageDB>(); }

// The head has no predecessor, so mpPrev alone cannot tell it from an unlinked database; it is
// recognised by comparing it with the list's head. The others are known by their predecessor.
bool LanguageDB::IsInDatabaseList() const {
    const LinkedList<LanguageDB, 0> &list = GetDatabaseList();
    return list.GetHead() == this || mpPrev != nullptr;
}

bool LanguageDB::RemoveFromDatabaseList() {
    // Copies are never linked, so the destructor can call this for them without touching the list.
    if (!IsInDatabaseList())
        return false;
    return GetDatabaseList().Remove(this);
}

// This relinks the node, so a caller that walks the list must have finished its walk first, as
// FindOne and FindLanguageResByName have.
void LanguageDB::MoveToFront() {
    LinkedList<LanguageDB, 0> &list = GetDatabaseList();
    if (mpPrev == nullptr)
        return; // at the front already, or not listed
    list.Remove(this);
    list.AddHead(this);
}

// The database id, project id, flags and expanded ranges stay as they are. Record pointers handed
// out by the lookups are dead after this call.
void LanguageDB::Clear() {
    mLanguageResources.Clear();
    mRegistry.Clear();
    mLocalizeKey = LocalizeKey();
    UID::Generator::Reset();
}

// --- Lookups ------------------------------------------------------------------------------------

LanguageRes *LanguageDB::GetLanguageRes(uint32_t id) { return mLanguageResources.GetValue(ULong32(id)); }

// Rebuilds the id block of a pair and tests the id against it, using the layout of MakeResourceID:
// project from bit 21, database from bit 12, local number in the low 12 bits.
bool LanguageDB::IsIDInExpandedRanges(uint32_t id) const {
    if (id == 0)
        return true;
    for (int i = 0; i < mExpandedIDRanges.GetSize(); ++i) {
        const ProjectDatabaseIDPair &pair = mExpandedIDRanges[i];
        // Example: project 1 and database 2 give 2097152 + 8192 = 2105344, so the pair covers
        // 2105345 to 2109439. Local number 0, the base itself, is not covered.
        const uint32_t base = (uint32_t(pair.mProjectID) << 21) | (uint32_t(pair.mDBID) << 12);
        if (id >= (base | 1u) && id <= (base | 4095u))
            return true;
    }
    return false;
}

LanguageRes *LanguageDB::FindLanguageRes(uint32_t id, LanguageDB **outDatabase, bool followAlias) {
    bool fromMap = false;
    // An answer from the lookup map is final: its alias is not followed, neither here nor further
    // along the chain.
    LanguageRes *record = FindOne(id, outDatabase, fromMap);
    // The alias stands in for the record: one step, or with the dialog manager's endless-chain
    // bit to the end of the chain. A chain that comes back to an id it passed is a cycle, and
    // finds nothing.
    if (record == nullptr || fromMap || !followAlias || record->mIDAlias == 0u)
        return record;
    // The starting id counts as passed, so a record that is its own alias is already caught on the
    // first step.
    std::vector<uint32_t> visited{id};
    for (;;) {
        const uint32_t next = record->mIDAlias;
        // The database of the aliasing record must not be reported for the alias. Cleared first,
        // the output stays null when this step finds nothing.
        if (outDatabase != nullptr)
            *outDatabase = nullptr;
        // Example: with 5 aliasing 7 and 7 aliasing 5, the visited ids are 5 and 7 when 5 comes up
        // again, and the search ends with null instead of looping.
        if (std::find(visited.begin(), visited.end(), next) != visited.end())
            return nullptr;
        visited.push_back(next);
        const DlgManager *manager = GetDlgManager();
        // Without a dialog manager the bit counts as unset, so the search stops after one alias
        // step.
        const bool followNext = manager != nullptr && manager->AllowsEndlessLangAliasChain();
        record = FindOne(next, outDatabase, fromMap);
        if (record == nullptr || fromMap || !followNext || record->mIDAlias == 0u)
            return record;
    }
}

// Goes from the most specific source to the broadest and stops at the first that holds the id. A
// source that claims the id but lacks the record does not end the search; the next one is tried.
LanguageRes *LanguageDB::FindOne(uint32_t id, LanguageDB **outDatabase, bool &fromMap) {
    fromMap = false;
    // The lookup map names the dialog whose database holds the id.
    if (ObjCacheMgr::GetInstance() != nullptr) {
        // A game without the map passes over it quietly: only a map that is there, or whose file
        // exists, is loaded.
        Handle<LanguageLookupMap> map = LanguageLookupMap::GetLookupMap();
        HandleObjectInfo *entry = map.GetHandleObjectInfo();
        // A map already in memory is used at once. Otherwise it must not have failed before and
        // its file must exist, which keeps GetObject below from repeating a hopeless load.
        const bool present = entry != nullptr && (entry->GetObjectPointer() != nullptr ||
                                                  (!entry->IsFailed() && entry->Exists()));
        if (const LanguageLookupMap *lookup = present ? map.GetObject() : nullptr) {
            Handle<Dlg> dialog = lookup->FindDlg(id);
            if (Dlg *graph = dialog.IsNull() ? nullptr : dialog.GetObject()) {
                LanguageDB *database = graph->GetLangDB();
                // The map may name a dialog whose database lacks the record; the search then goes
                // on with the list. A hit here leaves the order of the list alone.
                if (LanguageRes *record = database->GetLanguageRes(id)) {
                    if (outDatabase != nullptr)
                        *outDatabase = database;
                    fromMap = true;
                    return record;
                }
            }
        }
    }

    LinkedList<LanguageDB, 0> &list = GetDatabaseList();
    LanguageDB *found = nullptr;
    LanguageRes *record = nullptr;

    // The database that owns the id by project and database id.
    uint32_t project = 0, databaseId = 0, local = 0;
    SplitLanguageResID(id, project, databaseId, local);
    for (LanguageDB *db = list.GetHead(); db != nullptr; db = LinkedList<LanguageDB, 0>::Next(db)) {
        // Both parts must match, since the same database id can occur under two projects.
        if (db->IsExcluded() || db->miUniqueID != int32_t(databaseId) || uint32_t(db->mProjectID) != project)
            continue;
        if ((record = db->GetLanguageRes(id)) != nullptr)
            found = db;
        // The first match ends this walk even when it has no such record; the wider walks below
        // then get their turn.
        break;
    }
    // The first database whose expanded ranges cover it.
    if (record == nullptr) {
        for (LanguageDB *db = list.GetHead(); db != nullptr; db = LinkedList<LanguageDB, 0>::Next(db)) {
            if (db->IsExcluded() || !db->IsIDInExpandedRanges(id))
                continue;
            if ((record = db->GetLanguageRes(id)) != nullptr)
                found = db;
            // As above, the first database that covers the id decides this step, with or without a
            // record. Id 0 counts as covered, so for it this is the first database that is not
            // excluded.
            break;
        }
    }
    // Every database, most recently used first.
    if (record == nullptr) {
        // This walk catches records stored under an id that fits neither their database's own id
        // nor its ranges. Because hits move to the front, repeated questions to one database end
        // early.
        for (LanguageDB *db = list.GetHead(); db != nullptr; db = LinkedList<LanguageDB, 0>::Next(db)) {
            if (db->IsExcluded())
                continue;
            if ((record = db->GetLanguageRes(id)) != nullptr) {
                found = db;
                break;
            }
        }
    }
    // The database found moves to the front.
    if (record != nullptr && outDatabase != nullptr) {
        *outDatabase = found;
        // Relinking waits until the walks are over, as it changes the links they follow. A caller
        // that passes no output leaves the order untouched.
        found->MoveToFront();
    }
    return record;
}

// Looks at the stored ids alone: aliases are not followed, and the list keeps its order.
void LanguageDB::CollectDatabasesWithID(uint32_t id, DCArray<Ptr<LanguageDB>> &out, bool skipExcluded) {
    LinkedList<LanguageDB, 0> &list = GetDatabaseList();
    for (LanguageDB *db = list.GetHead(); db != nullptr; db = LinkedList<LanguageDB, 0>::Next(db)) {
        if (skipExcluded && db->IsExcluded())
            continue;
        if (db->GetLanguageRes(id) != nullptr)
            out.Add(Ptr<LanguageDB>(db));
    }
}

void LanguageDB::GetIDRanges(DCArray<TRange<ULong32>> &out, bool includeExpanded) const {
    // The range for id 0 comes first and is given unconditionally, in line with
    // IsIDInExpandedRanges, which accepts 0 for every database.
    out.Add(TRange<ULong32>(ULong32(0), ULong32(0)));
    if (!includeExpanded)
        return;
    for (int i = 0; i < mExpandedIDRanges.GetSize(); ++i) {
        const ProjectDatabaseIDPair &pair = mExpandedIDRanges[i];
        out.Add(TRange<ULong32>(ULong32(MakeLanguageResID(pair.mProjectID, uint32_t(pair.mDBID), 1)),
                                ULong32(MakeLanguageResID(pair.mProjectID, uint32_t(pair.mDBID), 4095))));
    }
}

void LanguageDB::CollectResourceIDs(Set<ULong32> &out, bool all) const {
    for (const auto &entry : mLanguageResources) {
        // The id comes from the record itself, not from the key it is stored under.
        const uint32_t id = entry.second.mID;
        // Id 0 is left out in both modes: the first tests for it, and in the second
        // IsIDInExpandedRanges reports it as covered.
        if (all ? id != 0 : !IsIDInExpandedRanges(id))
            out.Insert(ULong32(id));
    }
}

// --- Localisation and names ---------------------------------------------------------------------

LocalizeInfo *LanguageDB::GetLocalizeInfo() {
    static const Symbol sGameLanguage("Game Language");
    // Without a preference set the language stays empty, and the empty name is compared and kept
    // like any other.
    String language;
    if (PropertySet *prefs = GameEngine::GetPrefsSet())
        prefs->GetKeyValue<String>(sGameLanguage, language, 1);
    const int32_t registrySize = mRegistry.mFlagIndexMap.GetSize();
    // All three parts must match for the kept answer to stand. A fresh or reset key holds
    // generation 0, which stands for nothing kept.
    if (mLocalizeKey.mMountGeneration == mount_generation::Get() && mLocalizeKey.mLanguage == language &&
        mLocalizeKey.mRegistrySize == registrySize)
        return &mLocalizeInfo;
    mLocalizeInfo.SetFromPreferences(mRegistry);
    // Taken after the walk, which may itself meet a folder for the first time.
    mLocalizeKey.mMountGeneration = mount_generation::Get();
    mLocalizeKey.mLanguage = std::move(language);
    mLocalizeKey.mRegistrySize = mRegistry.mFlagIndexMap.GetSize();
    return &mLocalizeInfo;
}

// Example: the prefix "Scene.Two.dlg" with the language "English" gives "scene.two_english.landb".
// A prefix without a dot is used whole.
String LanguageDB::BuildDatabaseFileName(const String &prefix, const String &language) {
    String cut = prefix;
    const size_t dot = cut.rfind('.');
    if (dot != String::npos)
        cut = cut.substr(0, dot);
    String name = cut + "_" + language + ".landb";
    // Done by hand for A to Z, so the result does not depend on the process locale and other bytes
    // pass unchanged.
    for (char &c : name)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return name;
}

bool LanguageDB::WriteDefaultLanguagePrefs() {
    return WriteDefaultPropertySetFile("Properties\\Preferences\\", "prefs_lang.prop", [](PropertySet &set) {
        set.SetKeyValue<String>(Symbol("Language Register Name"), String("register.lanreg"));
    });
}

// Example: project 1, database 2 and local 5 give 2097152 + 8192 + 5 = 2105349. The local number
// must lie within 0 to 4095, or its upper bits run into the database id. The project is the
// current one, not mProjectID.
uint32_t LanguageDB::MakeResourceID(int32_t local) const {
    return (GetCurrentProjectID() << 21) | (uint32_t(miUniqueID) << 12) | uint32_t(local);
}

// Compares the database id alone. When two projects use the same id, the one nearer the front of
// the list is returned.
LanguageDB *LanguageDB::FindDatabase(int32_t databaseId, bool skipExcluded) {
    LinkedList<LanguageDB, 0> &list = GetDatabaseList();
    for (LanguageDB *db = list.GetHead(); db != nullptr; db = LinkedList<LanguageDB, 0>::Next(db))
        if (db->miUniqueID == databaseId && !(skipExcluded && db->IsExcluded()))
            return db;
    return nullptr;
}

// Scans the records for a direct alias and returns the first in map order; longer chains are not
// traced. An alias of 0 means none, so the id asked for should not be 0.
LanguageRes *LanguageDB::FindAliasingResource(uint32_t id) {
    for (auto &entry : mLanguageResources)
        if (uint32_t(entry.second.mIDAlias) == id)
            return &entry.second;
    return nullptr;
}

LanguageDB *LanguageDB::FindAliasingDatabase(uint32_t id) {
    LinkedList<LanguageDB, 0> &list = GetDatabaseList();
    for (LanguageDB *db = list.GetHead(); db != nullptr; db = LinkedList<LanguageDB, 0>::Next(db))
        if (db->FindAliasingResource(id) != nullptr)
            return db;
    return nullptr;
}

// The number is tried first because it needs one keyed lookup, while the resource names need a
// scan of the records. A number that matches no record still falls through to the names.
LanguageRes *LanguageDB::GetLanguageResByName(const String &name) {
    if (name.empty())
        return nullptr;
    String cut = name;
    const size_t dot = cut.rfind('.');
    if (dot != String::npos)
        cut = cut.substr(0, dot);
    const uint32_t number = static_cast<uint32_t>(std::strtoul(cut.c_str(), nullptr, 10));
    // strtoul also accepts leading blanks and a sign, so the first character must be a digit.
    // "12_door.wav" reads as 12; "door_12.wav" has no leading number and goes to the scan.
    if (number != 0 && cut.size() > 0 && cut[0] >= '0' && cut[0] <= '9')
        if (LanguageRes *record = GetLanguageRes(number))
            return record;
    for (auto &entry : mLanguageResources) {
        LanguageRes &record = entry.second;
        const String &animation = record.mhAnimation.GetObjectName();
        const String &voice = record.mhVoiceData.GetObjectName();
        // The whole name is compared here, extension included, not the part cut for the number.
        if ((!animation.empty() && animation.EqualsNoCase(name)) || (!voice.empty() && voice.EqualsNoCase(name)))
            return &record;
    }
    return nullptr;
}

// Asks the loaded databases first, and only when none knows the name opens the dialogs one by one,
// which can load a great many files.
LanguageRes *LanguageDB::FindLanguageResByName(const String &name, LanguageDB **outDatabase, bool followAlias) {
    if (name.empty())
        return nullptr;
    Set<int32_t> visited;
    LanguageDB *found = nullptr;
    LanguageRes *record = nullptr;
    LinkedList<LanguageDB, 0> &list = GetDatabaseList();
    for (LanguageDB *db = list.GetHead(); db != nullptr && record == nullptr; db = LinkedList<LanguageDB, 0>::Next(db)) {
        if (db->IsExcluded())
            continue;
        // Remembers which databases have been asked, so the dialog walk below does not search them
        // a second time.
        visited.Insert(db->miUniqueID);
        if ((record = db->GetLanguageResByName(name)) != nullptr)
            found = db;
    }
    if (record == nullptr && ObjCacheMgr::GetInstance() != nullptr && FileSysBase::GetInstance() != nullptr) {
        // The dialog files are collected once per run and kept.
        static Set<String> *sDialogFiles = nullptr;
        if (sDialogFiles == nullptr) {
            sDialogFiles = new Set<String>();
            const char *extension = GetMetaClassDescription<Dlg>()->mpExt;
            FileSysBase::GetInstance()->GetFileNamesWithExtension(*sDialogFiles, String(extension));
        }
        for (const String &file : *sDialogFiles) {
            Handle<Dlg> dialog(file);
            Dlg *graph = dialog.GetObject();
            if (graph == nullptr)
                continue;
            LanguageDB *db = graph->GetLangDB();
            // The dialog had to be opened to learn its database's id; at least the search of its
            // records is spared when that id was covered above.
            if (db->IsExcluded() || visited.Contains(db->miUniqueID))
                continue;
            if ((record = db->GetLanguageResByName(name)) != nullptr) {
                found = db;
                break;
            }
        }
    }
    if (record == nullptr)
        return nullptr;
    if (outDatabase != nullptr) {
        *outDatabase = found;
        // This happens before the alias is followed, so if the alias is then found by the list
        // walk, its database ends up ahead of this one.
        found->MoveToFront();
    }
    if (followAlias && record->mIDAlias != 0u) {
        if (outDatabase != nullptr)
            *outDatabase = nullptr;
        // Follows one step at most: passing false keeps FindLanguageRes from going on to the
        // alias's own alias, whatever the dialog manager allows. The output was cleared above, so
        // it stays null if the alias is not found.
        return FindLanguageRes(record->mIDAlias, outDatabase, false);
    }
    return record;
}

// --- Stored form --------------------------------------------------------------------------------

bool LanguageDB::ValidateRegistry(const String &source) const {
    const char *fault = nullptr;
    // The first fault found is kept and the later checks are passed over, so the message names one
    // cause.
    if (mRegistry.mFlagIndexMap.GetSize() != mRegistry.mFlagIndexMapReverse.GetSize())
        fault = "its two maps differ in size";
    for (const auto &entry : mRegistry.mFlagIndexMap) {
        if (fault != nullptr)
            break;
        // Example: "french" with index 3 needs the reverse entry 3 to be "french". If "german"
        // also had index 3, one of the two names would fail this test, so indices are proved
        // unique as well.
        if (entry.second < 0 || entry.second >= LocalizationRegistry::kMaxFlags)
            fault = "a flag index lies outside 0 to 23";
        else if (const String *back = mRegistry.mFlagIndexMapReverse.GetValue(entry.second); back == nullptr || *back != entry.first)
            fault = "a name and its index do not match both ways";
    }
    if (fault == nullptr) {
        for (const auto &entry : mRegistry.mFlagIndexMapReverse) {
            if (entry.first < 0 || entry.first >= LocalizationRegistry::kMaxFlags) {
                fault = "a flag index lies outside 0 to 23";
                break;
            }
        }
    }
    if (fault == nullptr)
        return true;
    ConsoleOut(0) << "Error reading language database " << source << ": the localization registry is damaged ("
                  << fault << ")\n";
    return false;
}

namespace {

// Reading replaces the records; a damaged registry fails the load (nothing stored is changed).
int LanguageDBSerialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData) {
    auto *database = static_cast<LanguageDB *>(pObj);
    auto *stream = static_cast<MetaStream *>(pUserData);
    const bool reading = database != nullptr && stream != nullptr && stream->IsRead();
    if (reading)
        database->Clear();
    const int result = MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData);
    // The check waits for a complete read, because a stream that broke off would also leave the
    // two maps out of step and earn a misleading message.
    if (reading && result == eMetaOpSucceed && !stream->HasFailed() && !database->ValidateRegistry(stream->GetFileName())) {
        // The records came in before the registry was judged, so they are dropped again: a failed
        // load leaves neither records nor registry behind.
        database->Clear();
        // Marking the stream as well as returning the failure lets whoever asks the stream later
        // see it too.
        stream->SetFailed();
        return eMetaOpFail;
    }
    return result;
}

} // namespace

void ProjectDatabaseIDPair::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // The builder takes the member descriptions by reference, so they are static and outlive this
    // call.
    static MetaMemberDescription sProject, sDatabase;
    MetaBuilder<ProjectDatabaseIDPair>(pDesc)
        .Member<ULong32>(sProject, "mProjectID", offsetof(ProjectDatabaseIDPair, mProjectID))
        .Member<int32_t>(sDatabase, "mDBID", offsetof(ProjectDatabaseIDPair, mDBID));
}

void LanguageDB::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sOwner, sGenerator, sResources, sRegistry, sFlags, sProject, sRanges;
    // Offsets of the bases and of members behind them are measured on a real object. While it
    // lives the probe is in the database list like any other; its destructor takes it out at the
    // end of this function.
    const LanguageDB probe;
    const UID::Owner &owner = probe;
    const UID::Generator &generator = probe;
    // The base references point at their own parts inside the probe, so the distance from its
    // start is the offset. mLocalizeInfo and its key are not described below and hence not stored.
    auto offset = [&](const void *part) {
        return int32_t(static_cast<const char *>(part) - reinterpret_cast<const char *>(&probe));
    };
    MetaBuilder<LanguageDB>(pDesc)
        .Extension("landb")
        .Operation<eMetaOpSerialize>(&LanguageDBSerialize)
        .BaseClass<UID::Owner>(sOwner, "Baseclass_UID::Owner", offset(&owner))
        .BaseClass<UID::Generator>(sGenerator, "Baseclass_UID::Generator", offset(&generator))
        .Member<Map<ULong32, LanguageRes>>(sResources, "mLanguageResources", offset(&probe.mLanguageResources))
        .Member<LocalizationRegistry>(sRegistry, "mRegistry", offset(&probe.mRegistry))
        .Member<Flags>(sFlags, "mFlags", offset(&probe.mFlags))
        .Member<ULong32>(sProject, "mProjectID", offset(&probe.mProjectID))
        .Member<DCArray<ProjectDatabaseIDPair>>(sRanges, "mExpandedIDRanges", offset(&probe.mExpandedIDRanges));
}
