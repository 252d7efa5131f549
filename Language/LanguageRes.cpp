// Newer language records (LanguageRes.h): ids, variants, voice, lip sync and length, and the
// record's type description with its cache operations.
#include "Language/LanguageRes.h"
#include "Resource/PropertySet/PropertySet.h"

#include <cmath>
#include <cstdlib>

#include "Acting/ActingCommands.h"
#include "Acting/LineText.h"
#include "Core/Console.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Dialog/Graph/Dlg.h"
#include "GameApp/GameEngine.h"
#include "Language/LanguageDB.h"
#include "Resource/ObjCache/ObjCacheMgr.h"

// The records hold handles, strings and arrays but no virtual table; offsetof gives real offsets.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

namespace {

// The project id starts as 0, which IsValidProjectID refuses, so 0 can be told from a project that
// was set. SetCurrentProjectID stores its argument unchecked.
uint32_t &CurrentProjectID() {
    static uint32_t sProject = 0;
    return sProject;
}

// Both bounds are inclusive.
struct FieldRange {
    uint32_t low, high;
};
// Indexed by field: 0 is the project, 1 the database, 2 the local id. Zero is refused in all
// three; a database id of 511 (0x1FF) passes and 512 does not.
constexpr FieldRange kFieldRanges[3] = {{1, 0x7FF}, {1, 0x1FF}, {1, 0xFFF}};

// The field is not checked against the table, so callers must pass 0, 1 or 2.
bool InRange(int field, uint32_t value) { return value >= kFieldRanges[field].low && value <= kFieldRanges[field].high; }

// GetText and GetPrefix return references, so their "nothing found" answer needs a string that
// outlives the call; this one is made once and not freed.
const String &EmptyText() {
    static const String *sEmpty = new String();
    return *sEmpty;
}

} // namespace

bool IsValidProjectID(uint32_t value) { return InRange(0, value); }
bool IsValidDatabaseID(uint32_t value) { return InRange(1, value); }
bool IsValidLocalID(uint32_t value) { return InRange(2, value); }

uint32_t GetCurrentProjectID() { return CurrentProjectID(); }
void SetCurrentProjectID(uint32_t project) { CurrentProjectID() = project; }

// --- LanguageResLocal ---------------------------------------------------------------------------

void LanguageResLocal::Clear() {
    mPrefix.clear();
    mText.clear();
    mLocalInfo.Clear();
}

// --- LanguageRes: lifecycle ---------------------------------------------------------------------

void LanguageRes::CopyFields(const LanguageRes &other) {
    // mpCacheEntry is left out on purpose: an entry points at one record, and a copy that shared
    // it would detach the original's entry when the copy is destroyed. A new data field has to be
    // added here and in Clear, or copies and reused records carry wrong values.
    mID = other.mID;
    mIDAlias = other.mIDAlias;
    mFlags = other.mFlags;
    mhAnimation = other.mhAnimation;
    mhVoiceData = other.mhVoiceData;
    mLocalData = other.mLocalData;
    mResolvedLocalData = other.mResolvedLocalData;
    mUnusedWord = other.mUnusedWord;
    mLengthOverride = other.mLengthOverride;
}

LanguageRes::LanguageRes(const LanguageRes &other) { CopyFields(other); }

LanguageRes &LanguageRes::operator=(const LanguageRes &other) {
    // Without this test a self-assignment would detach the record from its cache entry although
    // nothing about it changed.
    if (this == &other)
        return *this;
    // The entry was attached under the old id; after the copy this record may stand for another
    // one, so the link is cut first.
    ReleaseCacheEntry();
    CopyFields(other);
    return *this;
}

LanguageRes::~LanguageRes() { ReleaseCacheEntry(); }

// Undoes RecordAttachEntry. The entry may outlive the record, so it is made purgeable again,
// marked for loading and stripped of its object pointer, which would otherwise dangle once the
// record is gone. The record's own reference is dropped last, after the final use of the entry.
// Without an entry it does nothing, so repeated calls are harmless.
void LanguageRes::ReleaseCacheEntry() {
    HandleObjectInfo *entry = mpCacheEntry.get();
    if (entry == nullptr)
        return;
    entry->SetNonPurgeable(false);
    entry->MarkNeedsLoad();
    entry->SetObject(nullptr);
    mpCacheEntry = nullptr;
}

void LanguageRes::Clear() {
    mID = 0;
    mIDAlias = 0;
    mFlags = Flags();
    mUnusedWord = 0;
    mLengthOverride = 0.0f;
    mResolvedLocalData.Clear();
    mLocalData.Clear();
    mhAnimation.Clear();
    mhVoiceData.Clear();
    ReleaseCacheEntry();
}

// Record 1234 is named "1234.lang"; FindNamedRecord turns such a name back into the id.
String LanguageRes::GetResourceName() const { return String::FromUnsigned(mID) + ".lang"; }

// --- Variants -----------------------------------------------------------------------------------

const LanguageResLocal *LanguageRes::FindLocalData(const LocalizeInfo &wanted) const {
    // A resolved record answers with its single resolved variant, whatever localization was asked
    // for.
    if (mFlags.Test(eResolved))
        return &mResolvedLocalData;
    const LanguageResLocal *best = nullptr;
    int bestScore = 0;
    for (int i = 0; i < mLocalData.GetSize(); ++i) {
        const int score = mLocalData[i].mLocalInfo.GetMatchScore(wanted);
        // The null test takes the first variant even when it scores 0 or less, so a record with
        // variants yields some text. The strict comparison keeps the earlier one on a tie: scores
        // 0, 2, 2 pick the second variant.
        if (best == nullptr || score > bestScore) {
            best = &mLocalData[i];
            bestScore = score;
        }
    }
    return best;
}

const LanguageResLocal *LanguageRes::FindLocalDataExact(const LocalizeInfo &wanted) const {
    // Here the resolved variant still has to carry the wanted flags, unlike in FindLocalData; a
    // mismatch gives null, not a fallback.
    if (mFlags.Test(eResolved))
        return mResolvedLocalData.mLocalInfo.GetFlags() == wanted.GetFlags() ? &mResolvedLocalData : nullptr;
    for (int i = 0; i < mLocalData.GetSize(); ++i)
        if (mLocalData[i].mLocalInfo.GetFlags() == wanted.GetFlags())
            return &mLocalData[i];
    return nullptr;
}

// A null localization means a default-made LocalizeInfo. The result refers into the record or to
// the shared empty string, so it must not be kept across a change to the record.
const String &LanguageRes::GetText(const LocalizeInfo *wanted, bool exact) const {
    const LocalizeInfo value = wanted != nullptr ? *wanted : LocalizeInfo();
    const LanguageResLocal *variant = exact ? FindLocalDataExact(value) : FindLocalData(value);
    if (variant == nullptr)
        return EmptyText();
    // An empty text is reported and still returned; a missing variant returned above without a
    // message.
    if (variant->mText.empty())
        ConsoleOut(0) << "Missing text for localization " << String::FromUnsigned(mID) << "\n";
    return variant->mText;
}

const String &LanguageRes::GetPrefix(const LocalizeInfo *wanted, bool exact) const {
    const LocalizeInfo value = wanted != nullptr ? *wanted : LocalizeInfo();
    const LanguageResLocal *variant = exact ? FindLocalDataExact(value) : FindLocalData(value);
    return variant != nullptr ? variant->mPrefix : EmptyText();
}

LanguageResLocal *LanguageRes::GetOrAddLocalData(const LocalizeInfo &wanted, bool create) {
    // Dropping const is sound because this method itself runs on a non-const record.
    if (const LanguageResLocal *found = FindLocalDataExact(wanted))
        return const_cast<LanguageResLocal *>(found);
    // A resolved record is searched through mResolvedLocalData alone, so a variant added to
    // mLocalData would not be found again.
    if (mFlags.Test(eResolved) || !create)
        return nullptr;
    LanguageResLocal added;
    added.mLocalInfo = wanted;
    mLocalData.Add(added);
    // Points into mLocalData; adding another variant may move it.
    return &mLocalData[mLocalData.GetSize() - 1];
}

// --- Voice, animation and length ---------------------------------------------------------------

uint32_t LanguageRes::MediaNumber() const {
    // An aliased record borrows the media of the record it points to: id 500 with alias 300 uses
    // "300.wav", and with alias 0 it uses "500.wav".
    return (mIDAlias != 0u && mIDAlias != mID) ? uint32_t(mIDAlias) : uint32_t(mID);
}

Handle<SoundData> LanguageRes::FindVoiceData(bool mustLoad) const {
    // A voice named in the record wins over the numbered file and is returned without a check that
    // it loads.
    if (!mhVoiceData.GetObjectName().empty())
        return mhVoiceData;
    if (ObjCacheMgr::GetInstance() == nullptr)
        return mhVoiceData;
    Handle<SoundData> byNumber(String(String::FromUnsigned(MediaNumber()) + ".wav"));
    // A file that is not there is not tried: no failed load, no message.
    if (!mustLoad || (PropertySet::IsUsable(byNumber) && byNumber.GetObject() != nullptr))
        return byNumber;
    return mhVoiceData;
}

float LanguageRes::GetVoiceLength() const {
    Handle<SoundData> voice = FindVoiceData(true);
    SoundData *data = voice.GetObject();
    // A voice that cannot be had counts as 0 seconds here; falling back to the text is left to
    // GetLength.
    return data != nullptr ? data->GetLength() : 0.0f;
}

Handle<Animation> LanguageRes::FindLipsyncAnimation() const {
    // The flag beats even an animation named in the record.
    if (mFlags.Test(eNoAnim))
        return Handle<Animation>();
    if (!mhAnimation.GetObjectName().empty())
        return mhAnimation;
    if (ObjCacheMgr::GetInstance() == nullptr)
        return Handle<Animation>();
    // The type's registered extension is used, with "anm" when none is set. Unlike the voice
    // lookup, this does not check that the animation exists.
    const char *extension = GetMetaClassDescription<Animation>()->mpExt;
    return Handle<Animation>(
        String(String::FromUnsigned(MediaNumber()) + "." + (extension != nullptr ? extension : "anm")));
}

float LanguageRes::GetTextLength(const LocalizeInfo &wanted) const {
    const LanguageResLocal *variant = FindLocalData(wanted);
    // The size of the whole stored text counts, braced commands included. At 0.05 seconds a byte
    // and a minimum of 1.5, 20 bytes make 1.0 and return 1.5, while 40 bytes return 2.0. Without a
    // variant the minimum is the result.
    const float bytes = variant != nullptr ? static_cast<float>(variant->mText.size()) : 0.0f;
    const float length = bytes * GameEngine::GetTimedTextSecondsPerLetter();
    const float minimum = GameEngine::GetTimedTextMinSeconds();
    return length > minimum ? length : minimum;
}

void LanguageRes::ComputeLengthOverride(const LocalizeInfo &wanted) {
    const LanguageResLocal *variant = FindLocalData(wanted);
    // Only silent lines take their length from the text. A value already there, negative ones
    // included, is kept, so the first localization that supplies a length decides for later calls
    // too, until Clear sets it back to 0.
    if (variant == nullptr || !mFlags.Test(eIsSilent) || std::fabs(mLengthOverride) > 0.000001f)
        return;
    DCArray<String> commands;
    DCArray<Range> ranges;
    GetDelimitedStrings(variant->mText, commands, "{", "}", &ranges);
    for (int i = 0; i < commands.GetSize(); ++i) {
        String command = commands[i];
        command.Trim();
        ActingCommandSequence::Context context;
        // Commands that do not parse or are in another mode are passed over, so the search goes on
        // to the first silent one.
        if (!context.Parse(command, variant->mPrefix) ||
            context.mMode != ActingCommandSequence::Context::eModeSilent)
            continue;
        float length = 0.0f;
        // A length past the float range (read as infinity) is as unusable as 0: the text or
        // voice decides, instead of a line that never ends.
        if (context.GetFloat(String("linelength"), length) && length > 0.0f && std::isfinite(length))
            mLengthOverride = length;
        // The first silent command ends the search even if it gave no usable length; a later one
        // is not consulted.
        break;
    }
}

// Not const, since the length found in the text is stored in the record. The order is override,
// voice, text: an override of 2.5 wins over a voice of 1.8 seconds, and a negative override is
// passed over.
float LanguageRes::GetLength(const LocalizeInfo &wanted) {
    ComputeLengthOverride(wanted);
    if (mLengthOverride > 0.0f)
        return mLengthOverride;
    Handle<SoundData> voice = FindVoiceData(true);
    // The test is whether the sound loads, not how long it is: a loaded voice of length 0 returns
    // 0 and the text is not used.
    if (voice.GetObject() != nullptr)
        return GetVoiceLength();
    return GetTextLength(wanted);
}

// --- Description and operations -----------------------------------------------------------------

namespace {

// Records live only inside a database: nothing makes one on its own, nothing deletes one.
void NoDeleteRecord(void *) {}

// Starts from the type's standard function table and changes just creation and deletion, so the
// rest behaves as for other types.
constexpr MetaObjectFunctions MakeRecordFunctions() {
    MetaObjectFunctions f = MetaObjectFunctionsOf<LanguageRes>::sTable;
    f.New = nullptr;
    f.Delete = &NoDeleteRecord;
    return f;
}
// Built at compile time, so its address can be handed to the description however early that is set
// up.
constexpr MetaObjectFunctions kRecordFunctions = MakeRecordFunctions();

// Script locks succeed without effect; the plain lock and unlock operations are the ones that
// reach the dialogs.
int RecordNothing(void *, MetaClassDescription *, MetaMemberDescription *, void *) { return eMetaOpSucceed; }

int RecordAttachEntry(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj == nullptr)
        return eMetaOpFail;
    auto *record = static_cast<LanguageRes *>(pObj);
    auto *entry = static_cast<HandleObjectInfo *>(pUserData);
    // Attaching the same entry again must not go through ReleaseCacheEntry, which would clear its
    // object pointer and mark it for loading. A null entry just detaches the record.
    if (record->mpCacheEntry.get() != entry) {
        record->ReleaseCacheEntry();
        record->mpCacheEntry = entry;
    }
    if (entry != nullptr)
        entry->SetNonPurgeable(true);
    return eMetaOpSucceed;
}

int RecordLength(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    float &out = *static_cast<float *>(pUserData);
    // Set before the search, so an id that is not found reports 0 seconds while the operation
    // itself still succeeds.
    out = 0.0f;
    LanguageDB *database = nullptr;
    // The object passed in supplies just its id. The search is repeated because the length needs
    // the localization of the database that holds the record.
    LanguageRes *found = LanguageDB::FindLanguageRes(static_cast<LanguageRes *>(pObj)->mID, &database, true);
    if (found != nullptr && database != nullptr)
        out = found->GetLength(*database->GetLocalizeInfo());
    return eMetaOpSucceed;
}

void ReloadIfLoaded(HandleBase &handle) {
    HandleObjectInfo *entry = handle.GetHandleObjectInfo();
    if (entry != nullptr && handle.GetObject() != nullptr)
        entry->Load();
}

int RecordReload(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *) {
    if (pObj == nullptr)
        return eMetaOpFail;
    LanguageRes *record = static_cast<LanguageRes *>(pObj);
    // Follows the alias one step, as MediaNumber does: for id 500 with alias 300 the handles of
    // record 300 are reloaded, not those of 500. An alias that is not found leaves nothing to do
    // and counts as success.
    if (record->mIDAlias != 0u)
        record = LanguageDB::FindLanguageRes(record->mIDAlias, nullptr, true);
    if (record == nullptr)
        return eMetaOpSucceed;
    ReloadIfLoaded(record->mhAnimation);
    ReloadIfLoaded(record->mhVoiceData);
    return eMetaOpSucceed;
}

// The record a "<id>.lang" name stands for, with the warning when no loaded database holds it.
LanguageRes *FindNamedRecord(const String &name) {
    // atoi stops at the first non-digit, so "1234.lang" gives 1234; a name that does not begin
    // with a number gives 0.
    const uint32_t id = static_cast<uint32_t>(std::atoi(name.c_str()));
    LanguageRes *record = LanguageDB::FindLanguageRes(id, nullptr, false);
    if (record == nullptr)
        ConsoleOut(0) << "Warning, attempting to load non-existent language resource with id: "
                      << String::FromUnsigned(id) << "\n";
    return record;
}

int RecordLoad(void *, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    auto *request = static_cast<MetaOpLoadData *>(pUserData);
    if (request == nullptr)
        return eMetaOpFail;
    // The return value says that the request was handled, mbResult whether a record was found. It
    // is cleared first so that a miss cannot leave an old true behind.
    request->mbResult = false;
    if (LanguageRes *record = FindNamedRecord(request->mFileName)) {
        // This is the database's own record, not a copy, which is why the type's delete function
        // does nothing.
        request->mpObject = record;
        request->mbResult = true;
    }
    return eMetaOpSucceed;
}

int RecordExists(void *, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    auto *request = static_cast<MetaOpExistsData *>(pUserData);
    if (request == nullptr)
        return eMetaOpFail;
    // Goes through the same lookup as loading, so merely asking about a missing id prints the
    // warning too.
    request->mbResult = FindNamedRecord(request->mName) != nullptr;
    return eMetaOpSucceed;
}

// A locked line keeps the dialog graphs that carry it loaded.
void LockDialogs(LanguageRes *record, int32_t delta) {
    // Several databases can hold the same id, and the dialog of each one found gets the change.
    // Unlocking repeats the search with -1, so the counts balance when both calls reach the same
    // dialogs.
    DCArray<Ptr<LanguageDB>> databases;
    LanguageDB::CollectDatabasesWithID(record->mID, databases, true);
    for (int i = 0; i < databases.GetSize(); ++i) {
        Ptr<Dlg> dialog = Dlg::FindByLanguageDB(databases[i].get());
        // The lock count sits on the cache entry, which is reached by name; a database without a
        // dialog, or a dialog without a name, is skipped.
        if (dialog == nullptr || dialog->mName.empty() || ObjCacheMgr::GetInstance() == nullptr)
            continue;
        Handle<Dlg> handle(dialog->mName);
        if (handle.GetObject() != nullptr)
            handle.GetHandleObjectInfo()->ModifyLockCount(delta);
    }
}

int RecordLock(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *) {
    if (pObj == nullptr)
        return eMetaOpFail;
    LockDialogs(static_cast<LanguageRes *>(pObj), 1);
    return eMetaOpSucceed;
}

int RecordUnlock(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *) {
    if (pObj == nullptr)
        return eMetaOpFail;
    LockDialogs(static_cast<LanguageRes *>(pObj), -1);
    return eMetaOpSucceed;
}

// A record read over one already there (a second entry under one key) starts empty: the later
// entry replaces the earlier one whole instead of adding its variants to the earlier ones.
int RecordSerialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData) {
    auto *stream = static_cast<MetaStream *>(pUserData);
    // Must come before the default serialization, which fills the fields. Writing skips it, or the
    // record would be emptied before it is saved.
    if (pObj != nullptr && stream != nullptr && stream->IsRead())
        static_cast<LanguageRes *>(pObj)->Clear();
    return MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData);
}

} // namespace

void LanguageResLocal::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sPrefix, sText, sLocalInfo;
    MetaBuilder<LanguageResLocal>(pDesc)
        .ClassFlags(eMetaClassFlag8)
        .Member<String>(sPrefix, "mPrefix", offsetof(LanguageResLocal, mPrefix))
        .Member<String>(sText, "mText", offsetof(LanguageResLocal, mText))
        .Member<LocalizeInfo>(sLocalInfo, "mLocalInfo", offsetof(LanguageResLocal, mLocalInfo), eMetaMemberEditorOnly);
}

void LanguageRes::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sID, sAlias, sAnimation, sVoice, sLocalData, sLengthOverride, sResolved, sFlags;
    static MetaFlagDescription sNoAnim, sSilent, sVoiced, sHideSubtitles, sIgnoreText, sSynthesized;
    // Used just to measure the offset of mLocalData. It has no cache entry, so its destructor has
    // nothing to release.
    const LanguageRes probe;
    // mUnusedWord and mpCacheEntry are not described as members: the first is carried by
    // CopyFields alone, the second is managed through RecordAttachEntry and ReleaseCacheEntry.
    MetaBuilder<LanguageRes>(pDesc)
        .Extension("lang")
        .ClassFlags(eMetaClassFlag8)
        .ObjectFunctions(&kRecordFunctions)
        .Operation<eMetaOpAddToChoreInstance>(&LanguageRes::MetaOperation_AddToChoreInst)
        .Operation<eMetaOpScriptLock>(&RecordNothing)
        .Operation<eMetaOpScriptUnlock>(&RecordNothing)
        .Operation<eMetaOpGetLength>(&RecordLength)
        .Operation<eMetaOpPreloadDependantResources>(&RecordReload)
        .Operation<eMetaOpLoad>(&RecordLoad)
        .Operation<eMetaOpExists>(&RecordExists)
        .Operation<eMetaOpSetHandleObjectInfo>(&RecordAttachEntry)
        .Operation<eMetaOpLock>(&RecordLock)
        .Operation<eMetaOpUnlock>(&RecordUnlock)
        .Operation<eMetaOpSerialize>(&RecordSerialize)
        .Member<ULong32>(sID, "mID", offsetof(LanguageRes, mID), eMetaMemberEditorOnly)
        .Member<ULong32>(sAlias, "mIDAlias", offsetof(LanguageRes, mIDAlias))
        .Member<Handle<Animation>>(sAnimation, "mhAnimation", offsetof(LanguageRes, mhAnimation))
        .Member<Handle<SoundData>>(sVoice, "mhVoiceData", offsetof(LanguageRes, mhVoiceData))
        .Member<DCArray<LanguageResLocal>>(sLocalData, "mLocalData", ContainerMeta::OffsetOf(probe, &LanguageRes::mLocalData),
                                           eMetaMemberEditorOnly)
        .Member<float>(sLengthOverride, "mLengthOverride", offsetof(LanguageRes, mLengthOverride), eMetaMemberEditorOnly)
        .Member<LanguageResLocal>(sResolved, "mResolvedLocalData", offsetof(LanguageRes, mResolvedLocalData),
                                  eMetaMemberEditorOnly)
        .Member<Flags>(sFlags, "mFlags", offsetof(LanguageRes, mFlags), eMetaMemberFlagNames)
        .FlagName(sNoAnim, "No Anim", eNoAnim)
        .FlagName(sSilent, "Is Silent", eIsSilent)
        .FlagName(sVoiced, "Is Voiced", eIsVoiced)
        .FlagName(sHideSubtitles, "Hide Subtitles", eHideSubtitles)
        .FlagName(sIgnoreText, "Lipsync ignore text", eLipsyncIgnoreText)
        .FlagName(sSynthesized, "Synthesized", eSynthesized);
}
