// Newer language records: LanguageRes, one line of a graph dialog's language database (its id, the
// id of a record that stands in for it, flags, its lip-sync animation and voice, and its text in
// localised variants), and LanguageResLocal, one such variant marked with the localisation it was
// written for. Readers ask for a text under a wanted localisation and get the best match.
//
// Ids: (project << 21) | (database << 12) | local; project 1 to 2047, database 1 to 511, local 1
// to 4095; 0 is no record. The current project id (0 at start) names the project of the ids new
// databases make.
//
// A record is reached by id through LanguageDB::FindLanguageRes, or as the resource "<id>.lang":
// loading such a name reads no file but binds the cache entry to the record found among the
// loaded databases; the record then pins that entry and empties it when it dies, so the entry
// never points at a dead record and its next use finds the id anew.
//
// Invariants: records live only inside a database (the description makes none on its own); a
// copy of a record does not take over the original's cache entry. Main thread only.
#pragma once

#include <cstdint>

#include "Animation/Playback/Animation.h"
#include "Core/Containers/DCArray.h"
#include "Core/Containers/Ptr.h"
#include "Core/Reflection/Flags.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Reflection/TypeName.h"
#include "Core/String.h"
#include "Language/LocalizeInfo.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Sound/SoundData.h"

// --- Ids ------------------------------------------------------------------------------------------

// ((project << 9) | database) << 12 | local, without masking: a field above its range spills into
// the next one.
inline uint32_t MakeLanguageResID(uint32_t project, uint32_t database, uint32_t local) {
    return ((project << 9) | database) << 12 | local;
}
inline void SplitLanguageResID(uint32_t id, uint32_t &project, uint32_t &database, uint32_t &local) {
    project = id >> 21;
    database = (id >> 12) & 0x1FFu;
    local = id & 0xFFFu;
}
// Whether the value lies in its field's valid range (inclusive): 1 to 2047, 1 to 511, 1 to 4095.
bool IsValidProjectID(uint32_t value);
bool IsValidDatabaseID(uint32_t value);
bool IsValidLocalID(uint32_t value);

// The engine-wide current project id: 0 at start, set by the script layer.
uint32_t GetCurrentProjectID();
void SetCurrentProjectID(uint32_t project);

// --- Records --------------------------------------------------------------------------------------

class LanguageResLocal {
public:
    static constexpr const char kMetaTypeName[] = "class LanguageResLocal";

    String mPrefix;
    String mText;
    LocalizeInfo mLocalInfo;

    // Empties both strings and sets the localisation to 0.
    void Clear();

    // Members "mPrefix", "mText", "mLocalInfo" (member flag 0x20); class flag 8.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

class LanguageDB;

class LanguageRes {
public:
    static constexpr const char kMetaTypeName[] = "class LanguageRes";

    enum Flag : uint32_t {
        eSynthesized = 0x1,
        eLipsyncIgnoreText = 0x2,
        eHideSubtitles = 0x4,
        eIsVoiced = 0x8,
        eIsSilent = 0x10,
        eNoAnim = 0x20,
        // The record holds a single variant in mResolvedLocalData; every lookup answers from it.
        eResolved = 0x40,
    };

    ULong32 mID;
    ULong32 mIDAlias;
    Flags mFlags;
    Handle<Animation> mhAnimation;
    Handle<SoundData> mhVoiceData;
    DCArray<LanguageResLocal> mLocalData;
    LanguageResLocal mResolvedLocalData;
    int32_t mUnusedWord = 0; // reset by Clear; no other use
    float mLengthOverride = 0.0f;
    // The cache entry whose object is this record; counted, so the entry outlives the pin.
    Ptr<HandleObjectInfo> mpCacheEntry;

    LanguageRes() = default;
    // Copies every stored field; the copy is bound to no cache entry (only the record the entry
    // holds may release it).
    LanguageRes(const LanguageRes &other);
    // Releases its own cache entry first (its object changes), then copies as above.
    LanguageRes &operator=(const LanguageRes &other);
    ~LanguageRes();

    // Every field at its default; the cache entry released.
    void Clear();
    // Marks the entry purgeable and needing a load, empties its object and forgets it.
    void ReleaseCacheEntry();
    // mID in unsigned decimal followed by ".lang".
    String GetResourceName() const;

    // --- Variants --------------------------------------------------------------------------------
    // With eResolved, mResolvedLocalData; otherwise the variant with the highest match score
    // against the wanted value (the earliest of equal scores; the first when all score 0); null
    // without variants.
    const LanguageResLocal *FindLocalData(const LocalizeInfo &wanted) const;
    // With eResolved, mResolvedLocalData when its localisation equals the wanted one; otherwise
    // the first variant of exactly that localisation; else null.
    const LanguageResLocal *FindLocalDataExact(const LocalizeInfo &wanted) const;
    // The chosen variant's text; the empty String without a variant (silently); an empty text
    // writes "Missing text for localization <id>\n" on every ask. A null wanted value means 0.
    const String &GetText(const LocalizeInfo *wanted, bool exact) const;
    const String &GetPrefix(const LocalizeInfo *wanted, bool exact) const;
    // As FindLocalDataExact; when nothing is found without eResolved and create is set, appends a
    // new empty variant for the wanted value and answers it.
    LanguageResLocal *GetOrAddLocalData(const LocalizeInfo &wanted, bool create);

    // --- Voice, animation and length --------------------------------------------------------
    // The voice handle when it names a resource; otherwise "<alias or id>.wav" (the alias when
    // set and unlike the id): unchanged without must-load, else only when it loads.
    Handle<SoundData> FindVoiceData(bool mustLoad) const;
    float GetVoiceLength() const;
    // Operation 3: a chore track plays the record: as the classic lines' (priority 10000, voice
    // bit, "dialog_instance" of the graph dialogs' current instance, a subtitle named after the
    // chore), then the sounding record (the alias when set) gives the lip sync, falling back to
    // the agent's "Mumble Mouth Animation", then its "Phoneme Base Animation", and the voice.
    static int MetaOperation_AddToChoreInst(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                            void *pUserData);
    // Empty with "No Anim"; the animation handle when it names one; else "<alias or id>.anm".
    Handle<Animation> FindLipsyncAnimation() const;
    // max(text bytes x "Timed Text Seconds Per Letter", "Timed Text Min Seconds").
    float GetTextLength(const LocalizeInfo &wanted) const;
    // A silent line's stored override, or the one its braced "SILENT" command's "linelength"
    // gives (kept once found).
    void ComputeLengthOverride(const LocalizeInfo &wanted);
    // The override when above 0; else the voice's length when a voice loads; else the text length.
    float GetLength(const LocalizeInfo &wanted);

    // Extension "lang"; members in stored order; operations 0, 2, 11, 15, 18, 19, 25, 26, 27, 44.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

private:
    void CopyFields(const LanguageRes &other);
    // The number that names the voice and animation: the alias when set and unlike the id.
    uint32_t MediaNumber() const;
};
