// Language records: LanguageResource, one line of the game (its id, speaker prefix and text, the
// animation and voice it plays, its sharing switches and flags), and LanguageDatabase, the "langdb"
// resource that holds one language's lines by id. One database is the game's current one; every
// classic line is looked up there, by id or through a handle named "<id>.langres", which binds its
// cache entry to the record (the cache never owns or frees a record).
//
// Stored forms: a database is its map of lines (a count, then per line in ascending id order the
// key and the line), a line is walked as id, prefix, text, the animation's and the voice's resource
// names, the three switches and the flags; the lip-sync animation is never stored. Reading a line
// rebuilds its resource name from its own id and marks it modified; the map key (not the line's
// id) is the lookup key.
//
// Invariants: lines exist only inside a database (the description makes no line on its own: New
// answers null, Delete does nothing); a line's flags carry the bit names "Is Silent" (16),
// "Is Voiced" (8), "Hide Subtitles" (4), "Lipsync ignore text" (2) and "Synthesized" (1). Every
// setter forgets the cached length and sets modified bit 0. A cache entry bound to a record is
// emptied (marked needing a load) when its database stops being current or is destroyed, so no
// entry ever points at a record that is gone; the next use finds the id in the database that is
// current then. The database keeps an id index beside its map for fast lookups: change
// `mLanguageResources` only through the database's operations, or call `InvalidateIndex` after.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "Animation/Playback/Animation.h"
#include "Animation/Playback/PlaybackControllerPtr.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/Ptr.h"
#include "Core/Reflection/Flags.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"
#include "Resource/ObjCache/Handle.h"
#include "Sound/SoundData.h"


class LanguageResource {
public:
    static constexpr const char kMetaTypeName[] = "class LanguageResource";

    enum Flag : uint32_t {
        eSynthesized = 0x1,
        eLipsyncIgnoreText = 0x2,
        eHideSubtitles = 0x4,
        eIsVoiced = 0x8,
        eIsSilent = 0x10,
    };

    // Bits of the mask of ApplyModifiedFields.
    enum ModifiedField : uint32_t {
        eModPrefix = 0x1,
        eModText = 0x2,
        eModAnimation = 0x4,
        eModVoice = 0x8,
        eModFlags = 0x10,
        eModShared = 0x20,
        eModAllowSharing = 0x40,
    };

    // The modification copy of a record (GetModRes): a record of its own.
    struct ModRes;

    int32_t mId = 0;
    String mResourceName;
    String mPrefix;
    String mText;
    Handle<Animation> mhAnimation;
    Handle<SoundData> mhVoiceData;
    bool mShared = false;
    bool mAllowSharing = true;
    bool mbNoAnim = false;
    // In memory the flags precede the lip-sync animation; the stored order puts them last.
    Flags mFlags;
    Ptr<Animation> mpLipsyncAnimation;
    uint32_t mModifiedFlags = 0;
    uint32_t mCRC = 0;
    float mCachedLength = -1.0f;
    bool mbLengthCached = false;

    LanguageResource();
    // Copies every field but the modification copy and the lip-sync animation.
    LanguageResource(const LanguageResource &other);
    LanguageResource &operator=(const LanguageResource &other);
    ~LanguageResource();

    // --- Accessors --------------------------------------------------------------------------
    int32_t GetId() const { return mId; }
    String GetName() const { return mResourceName; }
    String GetPrefix() const { return mPrefix; }
    String GetText() const { return mText; }
    bool GetShared() const { return mShared; }
    bool GetAllowSharing() const { return mAllowSharing; }
    Handle<Animation> GetAnimation() const { return mhAnimation; }
    Handle<SoundData> GetVoiceData() const { return mhVoiceData; }
    bool IsSilent() const { return mFlags.Test(eIsSilent); }

    // --- Setters (each forgets the cached length and sets modified bit 0) ----------------
    // Stores the id and names the record "%d.langres" of it.
    void SetId(int32_t id);
    // Line ends become "\n", then " \t\r\n" are trimmed from both ends.
    void SetText(const String &text);
    // Trimmed of " \t\r\n" at both ends.
    void SetPrefix(const String &prefix);
    void SetAnimation(const Handle<Animation> &animation);
    void SetVoiceData(const Handle<SoundData> &voice);
    void SetShared(bool shared);
    void SetAllowSharing(bool allow);
    void SetNoAnim(bool noAnim);
    void SetFlags(Flags flags);
    // True: as any setter; false: clears modified bit 0 only.
    void SetModified(bool modified);

    // Id, name, prefix, text, both handles (same cache entry), the three switches and the flags.
    bool operator==(const LanguageResource &other) const;
    bool operator!=(const LanguageResource &other) const { return !(*this == other); }

    // --- Voice, lip sync and length -------------------------------------------------------
    // The voice handle when it names a resource; otherwise "<id>.wav" when that loads; otherwise
    // the (empty) stored handle.
    Handle<SoundData> FindVoiceData() const;
    // Empty with "no animation" set; the stored handle when it names one; else "<id>.anm".
    Handle<Animation> FindLipsyncAnimation() const;
    // The voice's length in seconds; 0 without a voice that loads.
    float GetVoiceLength() const;
    // max(bytes x "Timed Text Seconds Per Letter", "Timed Text Min Seconds"), defaults 0.075, 1.0.
    float GetTextLength() const;
    // A silent line's braced "SILENT" command with a positive "linelength"; else the voice's
    // length when a voice loads; else the text length.
    float GetLength();

    // --- Playing the line -------------------------------------------------------------------------
    // A stand-alone voice playback of the line: a new controller (voice bit 0x2000) with the voice's
    // length, name and the given contribution, a Sound on it, the speaker's lip sync under it;
    // started. Empty when the line has no voice that loads.
    Ptr<PlaybackController> PlayVoice(float contribution);
    // Plays the line's lip-sync animation on its speaker (the prefix mapped to an agent, then
    // through the classic dialogs' agent-name overrides) under the controller. The name argument
    // is not read. Answers whether an animation was applied.
    static bool ApplyLipsyncAnimation(LanguageResource *record, const String &agentName, PlaybackController *controller);
    // Operation 3: a chore track plays the line: its controller gets priority 10000 and the voice
    // bit, a "dialog_instance" record when a classic dialog is current, a subtitle named after the
    // chore, the lip sync (unless the track's bits 0x2 or 0x400 say not) and the voice. Answers 2
    // without a controller.
    static int MetaOperation_AddToChoreInst(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                            void *pUserData);

    // --- Modification copy and checksum -------------------------------------------------
    // The modification copy (made from a default record when there is none; reset frees the
    // old one first).
    LanguageResource &GetModRes(bool reset);
    void ReleaseModRes();
    bool HasModRes() const { return mpModRes != nullptr; }
    // Copies the selected fields (ModifiedField bits) from source to target through the setters.
    static void ApplyModifiedFields(const LanguageResource &source, LanguageResource &target, uint32_t mask);
    // CRC-32 (from 0) over text, prefix, animation name, voice name, then the id (4 bytes, little
    // endian), the three switches (1 byte each) and the flags (4 bytes).
    void UpdateCRC();

    // Extension "langres"; members in stored order, "mFlags" with its bit names (member flag
    // 0x40000); operations 18, 19, 2, 11, 25, 44 and 20.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

private:
    void Touch();
    std::unique_ptr<ModRes> mpModRes;
};

struct LanguageResource::ModRes {
    LanguageResource mRecord;
};

class LanguageDatabase {
public:
    static constexpr const char kMetaTypeName[] = "class LanguageDatabase";

    int32_t mWord0 = 0;
    int32_t mWord1 = 0;
    String mDatabaseName;
    // Cleared whenever the database becomes current.
    bool mbFlag = false;
    Map<int32_t, LanguageResource> mLanguageResources;

    LanguageDatabase() = default;
    LanguageDatabase(const LanguageDatabase &other);
    LanguageDatabase &operator=(const LanguageDatabase &other);
    // Empties every cache entry bound to one of its records first.
    ~LanguageDatabase();

    // --- The current database -------------------------------------------------------------
    // A copy of the current handle (possibly empty; its object may need loading).
    static Handle<LanguageDatabase> GetCurrentHandle();
    // The current database when its handle reaches an object (loading it when needed), else null.
    static LanguageDatabase *GetCurrent();
    // Makes the named database current: releases the previous one, pins the new one, records it
    // in "Open Localizations", notes its character-type language and opens its language's
    // folders. The same name again changes nothing; one that fails to load is named current but
    // changes nothing else.
    static void SetCurrent(const String &name);
    // Lets go of the current database (its "Open Localizations" entry, its pin, the handle) and
    // empties every "langres" entry, so the next use finds its record in the next database.
    static void ReleaseCurrent();
    // The process's character-type language that making a database current chose ("english"
    // before any). The process locale itself is never changed: line texts are bytes.
    static String GetCharacterTypeLanguage();
    // Empties every "langres" cache entry (bound or failed): each loads again on its next use.
    static void ResetResourceEntries();

    // --- Records ------------------------------------------------------------------------------
    // The record stored under the key, or null.
    LanguageResource *GetResource(int32_t id);
    // Records are not created at run time: always null.
    LanguageResource *CreateResource(int32_t id);
    // The first record in ascending id order whose animation or voice name equals the name, or
    // whose id equals the name's leading decimal number (atoi) when that is not 0.
    LanguageResource *FindResourceByFileName(const String &name);
    // The stripped text length of the records with that prefix (any when null; case ignored),
    // not silent, and voiced when asked.
    int32_t CountTextCharacters(const String *prefix, bool voicedOnly);
    void Clear();
    // Forgets the id index; the next lookup builds it again.
    void InvalidateIndex() { mIndex.clear(); mbIndexValid = false; }

    // --- The language preference file ----------------------------------------------------
    static String GetGameLanguageDatabaseName();
    static bool IsGameLanguageDatabaseAvailable();
    static bool WriteLanguagePreferences();

    // Extension "langdb"; the one member "mLanguageResources"; operations 20 and 16.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

private:
    void BuildIndex();
    // Empties the cache entries that point into this database's records.
    void DetachCacheEntries();
    std::unordered_map<int32_t, LanguageResource *> mIndex;
    bool mbIndexValid = false;
};

// LanguageResourceProxy: the value a classic dialog element keeps in place of its text, the id
// of a record of the current game language database, with its own copy of the record's data
// (refreshed from the database on request). Stored as its id alone; reading it rebuilds the copy.
// A detached proxy (DetachFromDB) keeps its copy for good: it follows the database no more, and
// refreshing it changes nothing.
class LanguageResourceProxy {
public:
    static constexpr const char kMetaTypeName[] = "class LanguageResourceProxy";
    // Bit of the state word: the proxy was detached from the database.
    static constexpr uint32_t kDetached = 0x2;

    // The record of one language-resource override of the proxies: two texts. Described by its
    // name alone, so the default member walk moves none of its fields.
    struct ModRes {
        static constexpr const char kMetaTypeName[] = "struct LanguageResourceProxy::ModRes";
        String mFirst;
        String mSecond;
    };

    // Bits of the modification mask (only ever cleared here).
    enum ModifiedField : uint32_t { eModNoAnim = 0x1, eModFlags = 0x2, eModAnimation = 0x4, eModVoice = 0x8 };

    int32_t mLangID = -1;
    uint32_t mState = 0;
    // The copy of the record.
    String mPrefix;
    String mText;
    bool mShared = false;
    bool mAllowSharing = false;
    bool mbNoAnim = false;
    uint32_t mFlags = 0;
    Handle<Animation> mhAnimation;
    Handle<SoundData> mhVoiceData;
    uint32_t mModifiedMask = 0;

    LanguageResourceProxy() = default;
    // Copies the id and the record copy; the state word starts at 0.
    LanguageResourceProxy(const LanguageResourceProxy &other);
    // Copies the id and the record copy; the state word stays.
    LanguageResourceProxy &operator=(const LanguageResourceProxy &other);

    bool IsDetached() const { return (mState & kDetached) != 0; }
    // The record of the current game language database for the id, or null (quietly).
    LanguageResource *GetLanguageResource() const;
    bool HasLanguageResource() const { return GetLanguageResource() != nullptr; }
    // Copies the record from the given database when usable, else from the current one; without
    // a usable database writes the error and keeps the copy; without the record keeps the copy.
    void Initialize(const Handle<LanguageDatabase> &database);
    // Copies the record from the current database; empties the copy when the record is gone. A
    // detached proxy keeps its copy.
    void RefreshFromDB();
    const String &GetText(bool refresh);
    const String &GetPrefix(bool refresh);
    bool GetShared();
    // When the record exists: refreshes, then forgets the id and keeps the copy for good.
    void DetachFromDB();

    // Member "mLangID" (int); operation 20: the member walk, then Initialize with no database.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

private:
    void CopyRecord(const LanguageResourceProxy &other);
    void EmptyCopy();
    // Takes the record's prefix, text, sharing, animation, voice and flags as its copy.
    void TakeRecord(const LanguageResource &record);
    // Whether the database handle is usable (its object there, known to load or exist).
    static bool IsUsable(const Handle<LanguageDatabase> &database);
    // The usable database (the given one, else the current one), or null with the error.
    static LanguageDatabase *OpenDatabase(const Handle<LanguageDatabase> *given, const char *caller);
};
