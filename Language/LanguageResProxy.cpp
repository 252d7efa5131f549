// The language proxies of both generations (LanguageResProxy.h; LanguageResourceProxy in
// LanguageResource.h).
#include "Language/LanguageResProxy.h"

#include <cstddef>

#include "Core/Console.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Language/LanguageDB.h"
#include "Language/LanguageRes.h"
#include "Language/LanguageResource.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"

#pragma GCC diagnostic ignored "-Winvalid-offsetof"

namespace {

// The accessors below return references, so the fallback String has to outlive the call. It is
// made once on the heap and not deleted, which keeps those references valid even while statics are
// being destroyed at exit.
const String &ProxyEmptyText() {
    static const String *sEmpty = new String();
    return *sEmpty;
}

const Flags &ZeroFlags() {
    static const Flags sZero;
    return sZero;
}

} // namespace

// --- LanguageResProxy ---------------------------------------------------------------------------

LanguageRes *LanguageResProxy::GetLanguageRes(bool followAlias, LocalizeInfo *localization) const {
    // Id 0 leaves before `localization` is touched, so the caller's value stands unchanged.
    if (mID == 0)
        return nullptr;
    LanguageDB *database = nullptr;
    LanguageRes *record = LanguageDB::FindLanguageRes(mID, &database, followAlias);
    // The search reports through `database` where the record was found. If it reports none, the
    // caller's localisation keeps its earlier value.
    if (database != nullptr && localization != nullptr)
        *localization = *database->GetLocalizeInfo();
    return record;
}

const String &LanguageResProxy::GetPrefix(bool followAlias) const {
    LocalizeInfo localization;
    const LanguageRes *record = GetLanguageRes(followAlias, &localization);
    // Passing false asks for the best-scoring variant, so a record without one for this exact
    // localisation can still answer with another.
    return record != nullptr ? record->GetPrefix(&localization, false) : ProxyEmptyText();
}

const String &LanguageResProxy::GetText(bool followAlias) const {
    LocalizeInfo localization;
    const LanguageRes *record = GetLanguageRes(followAlias, &localization);
    return record != nullptr ? record->GetText(&localization, false) : ProxyEmptyText();
}

// Flags belong to the record and not to a variant, so no localisation is requested. With
// `followAlias` they are those of the record the search ends at.
const Flags &LanguageResProxy::GetFlags(bool followAlias) const {
    const LanguageRes *record = GetLanguageRes(followAlias, nullptr);
    return record != nullptr ? record->mFlags : ZeroFlags();
}

namespace {

// An id without a record still succeeds and writes an empty String; only a null object or a null
// destination fails.
int ProxyToString(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    *static_cast<String *>(pUserData) = static_cast<LanguageResProxy *>(pObj)->GetText(true);
    return eMetaOpSucceed;
}

} // namespace

void LanguageResProxy::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sID;
    MetaBuilder<LanguageResProxy>(pDesc)
        .Operation<eMetaOpToString>(&ProxyToString)
        .Member<uint32_t>(sID, "mID", offsetof(LanguageResProxy, mID));
}

// --- LanguageResourceProxy ----------------------------------------------------------------------

void LanguageResourceProxy::CopyRecord(const LanguageResourceProxy &other) {
    // The id and the state word are left out on purpose: both callers set `mLangID` themselves,
    // and neither carries `mState` over from the source.
    mPrefix = other.mPrefix;
    mText = other.mText;
    mShared = other.mShared;
    mAllowSharing = other.mAllowSharing;
    mbNoAnim = other.mbNoAnim;
    mFlags = other.mFlags;
    mhAnimation = other.mhAnimation;
    mhVoiceData = other.mhVoiceData;
    mModifiedMask = other.mModifiedMask;
}

LanguageResourceProxy::LanguageResourceProxy(const LanguageResourceProxy &other) : mLangID(other.mLangID) {
    CopyRecord(other);
}

LanguageResourceProxy &LanguageResourceProxy::operator=(const LanguageResourceProxy &other) {
    if (this == &other)
        return *this;
    mLangID = other.mLangID;
    CopyRecord(other);
    return *this;
}

// Keeps `mLangID` and `mState`, so a later refresh can fill the copy again if the id is found
// then. Sharing goes back to the proxy's own default, false, not to the record's default of true.
void LanguageResourceProxy::EmptyCopy() {
    mPrefix.clear();
    mText.clear();
    mShared = false;
    mAllowSharing = false;
    mbNoAnim = false;
    mFlags = 0;
    mhAnimation.Clear();
    mhVoiceData.Clear();
    mModifiedMask = 0;
}

LanguageResource *LanguageResourceProxy::GetLanguageResource() const {
    if (ObjCacheMgr::GetInstance() == nullptr)
        return nullptr;
    LanguageDatabase *database = LanguageDatabase::GetCurrent();
    return database != nullptr ? database->GetResource(mLangID) : nullptr;
}

// The tests run from an object already in memory, through the entry's flags, to the existence
// query, which a failed entry never reaches. True does not promise an object, so OpenDatabase
// still checks what GetObject returns.
bool LanguageResourceProxy::IsUsable(const Handle<LanguageDatabase> &database) {
    HandleObjectInfo *entry = database.GetHandleObjectInfo();
    if (entry == nullptr)
        return false;
    if (entry->GetObjectPointer() != nullptr)
        return true;
    if (entry->HasFlags(0x2c000))
        return true;
    return !entry->IsFailed() && entry->Exists();
}

// The current database is tried when the given handle is absent or unusable, and also when it
// looks usable but yields no object. `caller` only completes the message: "Initialize" gives
// "Error in LanguageResourceProxy::Initialize(), cannot open game language database". Without a
// cache manager both attempts are skipped and the same error is written.
LanguageDatabase *LanguageResourceProxy::OpenDatabase(const Handle<LanguageDatabase> *given, const char *caller) {
    LanguageDatabase *database = nullptr;
    if (ObjCacheMgr::GetInstance() != nullptr) {
        if (given != nullptr && IsUsable(*given))
            database = given->GetObject();
        if (database == nullptr) {
            Handle<LanguageDatabase> current = LanguageDatabase::GetCurrentHandle();
            if (IsUsable(current))
                database = current.GetObject();
        }
    }
    if (database == nullptr)
        ConsoleOut(0) << "Error in LanguageResourceProxy::" << caller << "(), cannot open game language database\n";
    return database;
}

// Takes the stored handles as they are, without the record's fallback to names built from its id,
// so a copied voice handle can be empty although FindVoiceData would find one. The modification
// mask is not touched.
void LanguageResourceProxy::TakeRecord(const LanguageResource &record) {
    mPrefix = record.mPrefix;
    mText = record.mText;
    mShared = record.mShared;
    mAllowSharing = record.mAllowSharing;
    mhAnimation = record.mhAnimation;
    mhVoiceData = record.mhVoiceData;
    mbNoAnim = record.mbNoAnim;
    mFlags = record.mFlags.mFlags;
}

void LanguageResourceProxy::Initialize(const Handle<LanguageDatabase> &database) {
    LanguageDatabase *opened = OpenDatabase(&database, "Initialize");
    if (opened == nullptr)
        return;
    const LanguageResource *record = opened->GetResource(mLangID);
    if (record == nullptr)
        return;
    TakeRecord(*record);
}

void LanguageResourceProxy::RefreshFromDB() {
    // A detached proxy follows the database no more: its copy is all it has.
    if (IsDetached())
        return;
    LanguageDatabase *opened = OpenDatabase(nullptr, "RefreshFromDB");
    // Failing to open a database says nothing about the record, so the last copy stays. Only an
    // opened database that lacks the id empties it.
    if (opened == nullptr)
        return;
    const LanguageResource *record = opened->GetResource(mLangID);
    if (record == nullptr) {
        EmptyCopy();
        return;
    }
    TakeRecord(*record);
}

// The reference is to the proxy's own member, so a later refresh changes the text seen through it.
const String &LanguageResourceProxy::GetText(bool refresh) {
    if (refresh)
        RefreshFromDB();
    return mText;
}

const String &LanguageResourceProxy::GetPrefix(bool refresh) {
    if (refresh)
        RefreshFromDB();
    return mPrefix;
}

bool LanguageResourceProxy::GetShared() {
    // This refresh is unconditional and replaces the whole copy, not just the sharing switch.
    RefreshFromDB();
    return mShared;
}

void LanguageResourceProxy::DetachFromDB() {
    // Requiring the record first matters because the refresh below would otherwise empty the copy
    // that is about to be kept.
    if (IsDetached() || !HasLanguageResource())
        return;
    // Must come before the next two lines: the refresh looks the record up by `mLangID` and
    // returns at once when the detached bit is set. For example, id 1234 with state 0 is refreshed
    // under 1234, then becomes id -1 with state 2.
    RefreshFromDB();
    mLangID = -1;
    mState |= kDetached;
}

namespace {

int ClassicProxySerialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData) {
    const int result = MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData);
    // Runs after the walk, because on reading the id is only known then. It runs on writing too,
    // so saving a proxy also updates its copy. The empty handle makes OpenDatabase use the current
    // database.
    if (pObj != nullptr)
        static_cast<LanguageResourceProxy *>(pObj)->Initialize(Handle<LanguageDatabase>());
    // Only the member walk decides the result: a database that cannot be opened or a missing
    // record does not make serialising fail.
    return result == eMetaOpFail ? eMetaOpFail : eMetaOpSucceed;
}

} // namespace

void LanguageResourceProxy::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sLangID;
    MetaBuilder<LanguageResourceProxy>(pDesc)
        .Operation<eMetaOpSerialize>(&ClassicProxySerialize)
        .Member<int32_t>(sLangID, "mLangID", offsetof(LanguageResourceProxy, mLangID));
}
