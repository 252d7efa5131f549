// LanguageDB: the newer language database, the records (LanguageRes) of one graph dialog keyed by
// their full 32-bit ids, with the registry of the localisations its variants are written for.
// It lives inside its dialog graph (Dlg::mLangDB) or as a "landb" resource of its own, one file
// per dialog graph and language. Every live database sits in one engine-wide list, most recently
// used first; the rest of the engine asks for a record by id alone and FindLanguageRes finds the
// database that holds it: the lookup map "LanguageLookup.llm" first, then the database owning the
// id by project and database id, then one whose expanded ranges cover it, then every database.
//
// Stored form ("landb"): the member walk of both id bases (database id, next local id), the
// records (count, then per record in ascending id order the id and the record), the registry, the
// flags, the project id and the expanded (project, database) pairs.
//
// Invariants: a database is in the list from construction to destruction unless taken out; a
// copy is never in it; a database with mFlags bit 0x1 is excluded from every search; a loaded
// registry holds indices 0 to 23 only, each name once, both maps in step (a file breaking this
// fails to load with a console message). Main thread only; nothing is locked.
#pragma once

#include <cstdint>

#include "Core/Containers/DCArray.h"
#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/Ptr.h"
#include "Core/Containers/Set.h"
#include "Core/Math/Range.h"
#include "Core/Reflection/Flags.h"
#include "Core/Reflection/TypeName.h"
#include "Core/UID.h"
#include "Language/LanguageRes.h"
#include "Language/LocalizationRegistry.h"
#include "Language/LocalizeInfo.h"

struct ProjectDatabaseIDPair {
    static constexpr const char kMetaTypeName[] = "struct ProjectDatabaseIDPair";

    ULong32 mProjectID;
    int32_t mDBID = -1;

    // Members "mProjectID" (unsigned long), "mDBID" (int).
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

class LanguageDB : public UID::Owner, public UID::Generator, public ListNode<LanguageDB, 0> {
public:
    static constexpr const char kMetaTypeName[] = "class LanguageDB";
    // mFlags bit: the database takes part in no search.
    static constexpr uint32_t kExcluded = 0x1;

    Map<ULong32, LanguageRes> mLanguageResources;
    LocalizationRegistry mRegistry;
    Flags mFlags;
    ULong32 mProjectID;
    DCArray<ProjectDatabaseIDPair> mExpandedIDRanges;
    LocalizeInfo mLocalizeInfo; // computed by GetLocalizeInfo; not stored

    // Database id -1, next local id 1, the current project id; joins the list at its end.
    LanguageDB();
    // Copies every field; the copy is not in the list.
    LanguageDB(const LanguageDB &other);
    LanguageDB &operator=(const LanguageDB &other);
    // Leaves the list when in it.
    ~LanguageDB() override;

    MetaClassDescription *GetObjectMetaClassDescription() const override;

    // --- The list of loaded databases -----------------------------------------------------------
    static LinkedList<LanguageDB, 0> &GetDatabaseList();
    bool IsInDatabaseList() const;
    // Unlinks the database; whether it was in the list.
    bool RemoveFromDatabaseList();
    bool IsExcluded() const { return mFlags.Test(kExcluded); }

    // Destroys every record, clears the registry, restarts the local ids at 1.
    void Clear();

    // --- Lookups --------------------------------------------------------------------------------
    // The record stored under the id, or null.
    LanguageRes *GetLanguageRes(uint32_t id);
    // The search of every database (see the file comment). The output database is written only
    // when a record is found; a database found by the list walk moves to the front when the
    // output is given. With followAlias, a found record's alias is searched in turn (one step, or
    // to the chain's end with the dialog manager's endless-chain bit); an alias cycle answers null.
    static LanguageRes *FindLanguageRes(uint32_t id, LanguageDB **outDatabase, bool followAlias);
    // True for id 0; else whether a pair's (project, database, 1 to 4095) covers the id.
    bool IsIDInExpandedRanges(uint32_t id) const;
    // Appends, in list order, every database holding the id (excluded ones left out when asked).
    static void CollectDatabasesWithID(uint32_t id, DCArray<Ptr<LanguageDB>> &out, bool skipExcluded);
    // Appends {0, 0}, then with includeExpanded one range per expanded pair.
    void GetIDRanges(DCArray<TRange<ULong32>> &out, bool includeExpanded) const;
    // Inserts the records' ids: every non-zero one with all, else those outside the expanded ranges.
    void CollectResourceIDs(Set<ULong32> &out, bool all) const;

    // --- Localisation and names -----------------------------------------------------------------
    // The database's localisation from the preferences against its registry. Computing it walks
    // the localisation folders, so the answer is kept until the folders the file system reaches,
    // the game language or the registry change (never stale: each is checked on every ask).
    LocalizeInfo *GetLocalizeInfo();
    // The prefix cut at its last '.', "_", the language, ".landb", ASCII letters lower-cased.
    static String BuildDatabaseFileName(const String &prefix, const String &language);

    // --- Offered with the type ------------------------------------------------------------------
    // (current project << 21) | (database id << 12) | local.
    uint32_t MakeResourceID(int32_t local) const;
    static LanguageDB *FindDatabase(int32_t databaseId, bool skipExcluded);
    LanguageRes *FindAliasingResource(uint32_t id);
    static LanguageDB *FindAliasingDatabase(uint32_t id);
    // By the leading number of the name's extension-less part, else by the animation's or the
    // voice's resource name (ASCII case ignored).
    LanguageRes *GetLanguageResByName(const String &name);
    static LanguageRes *FindLanguageResByName(const String &name, LanguageDB **outDatabase, bool followAlias);
    // Writes the tools' default "prefs_lang.prop" into the game data root's
    // "Properties\\Preferences\\": "Language Register Name" = "register.lanreg", the name the
    // language register is looked up by. The file is writable for the write and read-only after
    // it; false when it cannot be written. The game never writes it.
    static bool WriteDefaultLanguagePrefs();

    // Checks a loaded registry; false with a console message when it breaks the invariant.
    bool ValidateRegistry(const String &source) const;

    // Extension "landb"; members in stored order; operation 20.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

private:
    // What the kept localisation was computed under (mount generation 0: nothing kept).
    struct LocalizeKey {
        uint64_t mMountGeneration = 0;
        String mLanguage;
        int32_t mRegistrySize = 0;
    };
    LocalizeKey mLocalizeKey;

    void MoveToFront();
    // Steps 1 to 5 of the search for one id; `fromMap` tells whether the lookup map answered.
    static LanguageRes *FindOne(uint32_t id, LanguageDB **outDatabase, bool &fromMap);
};
