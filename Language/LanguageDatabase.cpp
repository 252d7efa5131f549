// Language records and the language database (LanguageResource.h): the records' setters, lengths,
// voice and lip-sync resolution, checksum and modification copy; the database's lookups, the
// current database and the language preference file.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "Acting/ActingCommands.h"
#include "Acting/LineText.h"
#include "Core/CRC.h"
#include "Core/Console.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "GameApp/GameEngine.h"
#include "Language/LanguageResource.h"
#include "Language/LocalizeInfo.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/ModulePropertySetFile.h"
#include "Resource/PropertySet/PropertySet.h"

namespace {

// Handed out by reference so that SetCurrent and ReleaseCurrent change the one shared handle in
// place. It is never destroyed, so no handle is released during program exit.
Handle<LanguageDatabase> &CurrentHandle() {
    static Handle<LanguageDatabase> *sHandle = new Handle<LanguageDatabase>();
    return *sHandle;
}

// The starting value is the same "english" that SetCurrent falls back to for a language it does
// not list.
String &CharacterTypeLanguage() {
    static String *sLanguage = new String("english");
    return *sLanguage;
}

// The name without what follows its last '.'.
String CutAtLastDot(const String &name) {
    String cut = name;
    cut.RemoveExtension();
    return cut;
}

// The leading decimal number of a name as the C library's atoi reads it.
int32_t LeadingNumber(const String &name) { return static_cast<int32_t>(std::atoi(name.c_str())); }

} // namespace

// --- LanguageResource -----------------------------------------------------------------------

LanguageResource::LanguageResource() = default;

// The lip-sync animation and the modification copy are left out: each belongs to a single record,
// and a shared animation pointer would be deleted twice.
LanguageResource::LanguageResource(const LanguageResource &other)
    : mId(other.mId), mResourceName(other.mResourceName), mPrefix(other.mPrefix), mText(other.mText),
      mhAnimation(other.mhAnimation), mhVoiceData(other.mhVoiceData), mShared(other.mShared),
      mAllowSharing(other.mAllowSharing), mbNoAnim(other.mbNoAnim), mFlags(other.mFlags),
      mModifiedFlags(other.mModifiedFlags), mCRC(other.mCRC), mCachedLength(other.mCachedLength),
      mbLengthCached(other.mbLengthCached) {}

// The target keeps its own lip-sync animation and modification copy. The modified bits and the
// cached length are taken over as they are, without a Touch, so assigning does not by itself mark
// a record as changed.
LanguageResource &LanguageResource::operator=(const LanguageResource &other) {
    if (this == &other)
        return *this;
    mId = other.mId;
    mResourceName = other.mResourceName;
    mPrefix = other.mPrefix;
    mText = other.mText;
    mhAnimation = other.mhAnimation;
    mhVoiceData = other.mhVoiceData;
    mShared = other.mShared;
    mAllowSharing = other.mAllowSharing;
    mbNoAnim = other.mbNoAnim;
    mFlags = other.mFlags;
    mModifiedFlags = other.mModifiedFlags;
    mCRC = other.mCRC;
    mCachedLength = other.mCachedLength;
    mbLengthCached = other.mbLengthCached;
    return *this;
}

LanguageResource::~LanguageResource() {
    // The record owns its lip-sync animation (made by whoever plays it) and its modification copy.
    Animation *lipsync = mpLipsyncAnimation.get();
    // The smart pointer lets go before the delete, so it does not reach into an animation that is
    // already gone when it is destroyed itself.
    mpLipsyncAnimation = nullptr;
    delete lipsync;
}

// Called by the setters after a change. Bit 0 of mModifiedFlags is the mark that
// SetModified(false) takes off again; the other bits are left alone.
void LanguageResource::Touch() {
    mbLengthCached = false;
    mModifiedFlags |= 1u;
}

void LanguageResource::SetId(int32_t id) {
    mId = id;
    // "<id>.langres" composed in place (a sign and ten digits at most): a load names every line.
    static constexpr char kExtension[] = ".langres";
    // "-2147483648" is the longest number at 11 characters, so to_chars cannot run out of room.
    char name[11 + sizeof kExtension];
    char *end = std::to_chars(name, name + 11, id).ptr;
    std::memcpy(end, kExtension, sizeof kExtension - 1);
    // Example: id 42 puts "42" at the start, the 8 characters of the extension follow, and 10 are
    // assigned: "42.langres". No terminating zero is written, which is why the length is passed.
    mResourceName.assign(name, static_cast<size_t>(end - name) + sizeof kExtension - 1);
    Touch();
}

void LanguageResource::SetText(const String &text) {
    mText = text;
    // The pair must go before the single "\r": the other way round, "a\r\nb" would turn into
    // "a\n\nb", with a blank line nobody wrote.
    mText.ReplaceAll("\r\n", "\n");
    mText.ReplaceAll("\r", "\n");
    mText.Trim();
    Touch();
}

void LanguageResource::SetPrefix(const String &prefix) {
    mPrefix = prefix;
    mPrefix.Trim();
    Touch();
}

void LanguageResource::SetAnimation(const Handle<Animation> &animation) {
    mhAnimation = animation;
    Touch();
}

void LanguageResource::SetVoiceData(const Handle<SoundData> &voice) {
    mhVoiceData = voice;
    Touch();
}

void LanguageResource::SetShared(bool shared) {
    mShared = shared;
    Touch();
}

void LanguageResource::SetAllowSharing(bool allow) {
    mAllowSharing = allow;
    Touch();
}

void LanguageResource::SetNoAnim(bool noAnim) {
    mbNoAnim = noAnim;
    Touch();
}

void LanguageResource::SetFlags(Flags flags) {
    mFlags = flags;
    Touch();
}

void LanguageResource::SetModified(bool modified) {
    if (modified)
        Touch();
    else
        mModifiedFlags &= ~1u;
}

// Animation and voice are equal when both handles share one cache entry; their contents are not
// compared. The modified bits, checksum and cached length are bookkeeping and do not count.
bool LanguageResource::operator==(const LanguageResource &other) const {
    return mId == other.mId && mResourceName == other.mResourceName && mPrefix == other.mPrefix &&
           mText == other.mText && mhAnimation.GetHandleObjectInfo() == other.mhAnimation.GetHandleObjectInfo() &&
           mhVoiceData.GetHandleObjectInfo() == other.mhVoiceData.GetHandleObjectInfo() && mShared == other.mShared &&
           mAllowSharing == other.mAllowSharing && mbNoAnim == other.mbNoAnim && mFlags == other.mFlags;
}

// A voice named in the record wins and is returned without a check that it loads. Otherwise the id
// gives the name, so record 42 tries "42.wav". When that fails too, the caller gets the record's
// own unnamed handle.
Handle<SoundData> LanguageResource::FindVoiceData() const {
    if (!mhVoiceData.GetObjectName().empty())
        return mhVoiceData;
    Handle<SoundData> byId;
    if (ObjCacheMgr::GetInstance() != nullptr) {
        byId = Handle<SoundData>(String(String::FromInt(mId) + ".wav"));
        // A file that is not there is not tried: no failed load, no message.
        if (PropertySet::IsUsable(byId) && byId.GetObject() != nullptr)
            return byId;
    }
    return mhVoiceData;
}

// mbNoAnim overrules even an animation named in the record.
Handle<Animation> LanguageResource::FindLipsyncAnimation() const {
    if (mbNoAnim)
        return Handle<Animation>();
    if (!mhAnimation.GetObjectName().empty())
        return mhAnimation;
    Handle<Animation> byId;
    if (ObjCacheMgr::GetInstance() != nullptr) {
        const char *extension = GetMetaClassDescription<Animation>()->mpExt;
        // Unlike the voice, the file is not checked for here, so a caller has to be ready for a
        // handle that yields no object.
        byId = Handle<Animation>(String(String::FromInt(mId) + "." + (extension != nullptr ? extension : "anm")));
    }
    return byId;
}

float LanguageResource::GetVoiceLength() const {
    Handle<SoundData> voice = FindVoiceData();
    SoundData *data = voice.GetObject();
    return data != nullptr ? data->GetLength() : 0.0f;
}

// Counts the text as stored, markup included. Example: at 0.05 seconds a letter with a minimum of
// 1.5, a text of 20 takes 1.0 and is raised to 1.5, while one of 40 takes 2.0.
float LanguageResource::GetTextLength() const {
    const float perLetter = GameEngine::GetTimedTextSecondsPerLetter();
    const float minimum = GameEngine::GetTimedTextMinSeconds();
    const float length = static_cast<float>(mText.size()) * perLetter;
    return length > minimum ? length : minimum;
}

float LanguageResource::GetLength() {
    // For a silent record the markup is parsed once and the result kept until a setter calls
    // Touch.
    if (IsSilent() && !mbLengthCached) {
        // -1 stands for no usable length. It is kept like a real one, so a silent line without
        // such a command is not parsed again on every call.
        mCachedLength = -1.0f;
        DCArray<String> commands;
        DCArray<Range> ranges;
        GetDelimitedStrings(mText, commands, "{", "}", &ranges);
        for (int i = 0; i < commands.GetSize(); ++i) {
            String command = commands[i];
            command.Trim();
            ActingCommandSequence::Context context;
            // Commands that do not parse or have another mode are passed over; they do not end the
            // search.
            if (!context.Parse(command, mPrefix) || context.mMode != ActingCommandSequence::Context::eModeSilent)
                continue;
            // The first silent command decides, whether or not it gives a usable length.
            float length = 0.0f;
            // A length past the float range (read as infinity) is as unusable as 0: the text or
            // voice decides, instead of a line that never ends.
            if (context.GetFloat(String("linelength"), length) && length > 0.0f && std::isfinite(length))
                mCachedLength = length;
            break;
        }
        mbLengthCached = true;
    }
    if (mCachedLength > 0.0f)
        return mCachedLength;
    Handle<SoundData> voice = FindVoiceData();
    // A voice that loads decides the length, even if that length is 0; the text is measured only
    // when there is none.
    if (voice.GetObject() != nullptr)
        return GetVoiceLength();
    return GetTextLength();
}

// The copy is made on first use, so records nobody edits carry none. The reference stays good
// until ReleaseModRes, a call with reset, or the end of this record.
LanguageResource &LanguageResource::GetModRes(bool reset) {
    if (reset)
        ReleaseModRes();
    if (mpModRes == nullptr)
        mpModRes.reset(new ModRes());
    return mpModRes->mRecord;
}

void LanguageResource::ReleaseModRes() { mpModRes.reset(); }

// Copies the fields whose bits are set and leaves the others alone. It goes through the setters,
// so text and prefix are tidied again and the target is marked modified; a mask without any of
// these bits changes nothing.
void LanguageResource::ApplyModifiedFields(const LanguageResource &source, LanguageResource &target, uint32_t mask) {
    if ((mask & eModPrefix) != 0)
        target.SetPrefix(source.mPrefix);
    if ((mask & eModText) != 0)
        target.SetText(source.mText);
    if ((mask & eModAnimation) != 0)
        target.SetAnimation(source.mhAnimation);
    if ((mask & eModVoice) != 0)
        target.SetVoiceData(source.mhVoiceData);
    if ((mask & eModFlags) != 0)
        target.SetFlags(source.mFlags);
    if ((mask & eModShared) != 0)
        target.SetShared(source.mShared);
    if ((mask & eModAllowSharing) != 0)
        target.SetAllowSharing(source.mAllowSharing);
}

void LanguageResource::UpdateCRC() {
    // The checksum is chained through the fields, so their order is part of the result: moving,
    // adding or dropping one changes the value for unchanged records.
    uint32_t crc = 0;
    auto text = [&crc](const String &s) { crc = CRC32(crc, s.data(), s.size()); };
    text(mText);
    text(mPrefix);
    text(mhAnimation.GetObjectName());
    text(mhVoiceData.GetObjectName());
    // Split by hand, lowest byte first, so the value does not depend on the machine's byte order.
    // Example: 0x01020304 goes in as 04 03 02 01.
    const uint8_t id[4] = {uint8_t(mId), uint8_t(uint32_t(mId) >> 8), uint8_t(uint32_t(mId) >> 16),
                           uint8_t(uint32_t(mId) >> 24)};
    crc = CRC32(crc, id, 4);
    const uint8_t switches[3] = {uint8_t(mShared ? 1 : 0), uint8_t(mAllowSharing ? 1 : 0), uint8_t(mbNoAnim ? 1 : 0)};
    crc = CRC32(crc, switches, 3);
    const uint32_t f = mFlags.mFlags;
    const uint8_t flags[4] = {uint8_t(f), uint8_t(f >> 8), uint8_t(f >> 16), uint8_t(f >> 24)};
    mCRC = CRC32(crc, flags, 4);
}

// --- LanguageDatabase: records ------------------------------------------------------------------

LanguageDatabase::LanguageDatabase(const LanguageDatabase &other)
    : mWord0(other.mWord0), mWord1(other.mWord1), mDatabaseName(other.mDatabaseName), mbFlag(other.mbFlag),
      mLanguageResources(other.mLanguageResources) {}

LanguageDatabase &LanguageDatabase::operator=(const LanguageDatabase &other) {
    if (this == &other)
        return *this;
    // Cache entries may point straight at records in this map. They have to let go while those
    // records still exist, before the map is overwritten below.
    DetachCacheEntries();
    mWord0 = other.mWord0;
    mWord1 = other.mWord1;
    mDatabaseName = other.mDatabaseName;
    mbFlag = other.mbFlag;
    mLanguageResources = other.mLanguageResources;
    // The index holds pointers to the replaced records.
    InvalidateIndex();
    return *this;
}

LanguageDatabase::~LanguageDatabase() { DetachCacheEntries(); }

void LanguageDatabase::DetachCacheEntries() {
    // Besides saving the walk, this guarantees at least one address further down, so an empty
    // vector there can only mean that it has not been filled yet.
    if (mLanguageResources.IsEmpty())
        return;
    MetaClassDescription *type = GetMetaClassDescription<LanguageResource>();
    // The lines' addresses, sorted, are made only when some entry holds a line, in one block:
    // a database with many lines and few entries bound to them costs no allocation per line.
    std::vector<const void *> records;
    LinkedList<HandleObjectInfo, 0> &list = HandleObjectInfo::GetRecordList();
    for (HandleObjectInfo *record = list.GetHead(); record != nullptr; record = LinkedList<HandleObjectInfo, 0>::Next(record)) {
        if (record->GetType() != type || record->GetObjectPointer() == nullptr)
            continue;
        if (records.empty()) {
            records.reserve(static_cast<size_t>(mLanguageResources.GetSize()));
            for (auto &entry : mLanguageResources)
                records.push_back(&entry.second);
            // std::less orders unrelated addresses reliably, which the plain < operator does not
            // promise. The search below must use the same ordering.
            std::sort(records.begin(), records.end(), std::less<const void *>());
        }
        // Entries whose line belongs to another database are left as they are.
        if (!std::binary_search(records.begin(), records.end(), static_cast<const void *>(record->GetObjectPointer()),
                                std::less<const void *>()))
            continue;
        record->SetObject(nullptr);
        // Marked this way, the entry is loaded again at its next use instead of staying empty.
        record->MarkNeedsLoad();
    }
}

// Broader than DetachCacheEntries: it takes the entries of this type whichever database they are
// bound to, including those that hold no line. Entries in the middle of a load are left to finish.
void LanguageDatabase::ResetResourceEntries() {
    MetaClassDescription *type = GetMetaClassDescription<LanguageResource>();
    LinkedList<HandleObjectInfo, 0> &list = HandleObjectInfo::GetRecordList();
    for (HandleObjectInfo *record = list.GetHead(); record != nullptr; record = LinkedList<HandleObjectInfo, 0>::Next(record)) {
        if (record->GetType() != type || record->IsLoading())
            continue;
        record->SetObject(nullptr);
        if (record->IsCached())
            record->MarkNeedsLoad();
    }
}

void LanguageDatabase::BuildIndex() {
    mIndex.clear();
    mIndex.reserve(static_cast<size_t>(mLanguageResources.GetSize()));
    // The index points into the map instead of copying records, so it has to be dropped whenever
    // records are destroyed, as Clear and the assignment do.
    for (auto &entry : mLanguageResources)
        mIndex.emplace(entry.first, &entry.second);
    mbIndexValid = true;
}

LanguageResource *LanguageDatabase::GetResource(int32_t id) {
    // The index answers only while it describes the map as it is now.
    if (!mbIndexValid || mIndex.size() != static_cast<size_t>(mLanguageResources.GetSize()))
        BuildIndex();
    auto found = mIndex.find(id);
    return found != mIndex.end() ? found->second : nullptr;
}

LanguageResource *LanguageDatabase::CreateResource(int32_t) { return nullptr; }

LanguageResource *LanguageDatabase::FindResourceByFileName(const String &name) {
    // Reads "42.wav" as 42, and a name without a leading number as 0. Since 0 means no number, a
    // record with id 0 can be found by its resource names alone.
    const int32_t number = LeadingNumber(name);
    for (auto &entry : mLanguageResources) {
        LanguageResource &record = entry.second;
        // Both tests are made record by record in map order, so an earlier record with a matching
        // number is returned ahead of a later one with a matching name.
        if (record.mhAnimation.GetObjectName() == name || record.mhVoiceData.GetObjectName() == name)
            return &record;
        if (number != 0 && number == record.mId)
            return &record;
    }
    return nullptr;
}

int32_t LanguageDatabase::CountTextCharacters(const String *prefix, bool voicedOnly) {
    int32_t total = 0;
    for (auto &entry : mLanguageResources) {
        const LanguageResource &record = entry.second;
        // A null prefix counts the lines of all prefixes. The comparison ignores case.
        if (prefix != nullptr && !record.mPrefix.EqualsNoCase(*prefix))
            continue;
        if (record.mFlags.Test(LanguageResource::eIsSilent))
            continue;
        if (voicedOnly && !record.mFlags.Test(LanguageResource::eIsVoiced))
            continue;
        // The markup is stripped from a copy, because StripTextMarkup works in place and the
        // record must keep its text.
        String text = record.mText;
        StripTextMarkup(text);
        total += static_cast<int32_t>(text.size());
    }
    return total;
}

void LanguageDatabase::Clear() {
    // Must come before the map is cleared: it compares the entries with the addresses of the
    // records, which are gone afterwards.
    DetachCacheEntries();
    mLanguageResources.Clear();
    InvalidateIndex();
}

// --- The current database -----------------------------------------------------------------------

Handle<LanguageDatabase> LanguageDatabase::GetCurrentHandle() { return CurrentHandle(); }

LanguageDatabase *LanguageDatabase::GetCurrent() { return CurrentHandle().GetObject(); }

String LanguageDatabase::GetCharacterTypeLanguage() { return CharacterTypeLanguage(); }

// Switches databases in a fixed order: release the old one, take the new handle, load it, then
// announce its language. If the load fails, the old database is already released and the new
// handle stays set, but no localisation is opened.
void LanguageDatabase::SetCurrent(const String &name) {
    if (ObjCacheMgr::GetInstance() == nullptr)
        return;
    Handle<LanguageDatabase> wanted(name);
    Handle<LanguageDatabase> &current = CurrentHandle();
    // Asking for the current database again changes nothing. A null handle passes this test on
    // purpose of the release: the call goes on and lets go of the current database.
    if (!wanted.IsNull() && wanted.GetHandleObjectInfo() == current.GetHandleObjectInfo())
        return;
    // ReleaseCurrent reads the shared handle to find what to close, so it has to run before that
    // handle is overwritten.
    ReleaseCurrent();
    current = wanted;
    LanguageDatabase *database = current.GetObject();
    if (database == nullptr)
        return;
    GameEngine::SetOpenLocalization(CutAtLastDot(current.GetObjectName()), true);
    // The character-type language is kept as a name only: the process locale stays "C", since
    // the lines are bytes and the locale names of the other platform mean nothing here.
    const String language = CutAtLastDot(name);
    String chosen("english");
    for (const char *known : {"german", "french", "italian", "czech", "polish", "russian", "spanish"}) {
        if (language.EqualsNoCase(String(known))) {
            chosen = known;
            break;
        }
    }
    CharacterTypeLanguage() = chosen;
    if (HandleObjectInfo *record = current.GetHandleObjectInfo())
        record->SetNonPurgeable(true);
    database->mbFlag = false;
    // Receives the language as cut from the name, not the "english" fallback, so an unlisted
    // language can still have its own directories.
    LocalizeInfo::EnableLocalizedDirectories(language);
}

// Undoes SetCurrent. It also works with no current database: the two guarded steps are skipped,
// and the entries are still reset.
void LanguageDatabase::ReleaseCurrent() {
    Handle<LanguageDatabase> &current = CurrentHandle();
    // The name is read from the handle, so this has to happen before the handle is cleared. It is
    // skipped for a database that never loaded, for which SetCurrent opened nothing.
    if (current.GetObject() != nullptr)
        GameEngine::SetOpenLocalization(CutAtLastDot(current.GetObjectName()), false);
    if (HandleObjectInfo *record = current.GetHandleObjectInfo())
        record->SetNonPurgeable(false);
    current.Clear();
    // The entries bound to the old database's records must not outlive it; failed ones may find
    // their id in the next database.
    ResetResourceEntries();
}

// --- The language preference file -----------------------------------------------------------

String LanguageDatabase::GetGameLanguageDatabaseName() {
    if (ObjCacheMgr::GetInstance() == nullptr)
        return String();
    PropertySet *prefs = GameEngine::GetPrefsSet();
    if (prefs == nullptr)
        return String();
    const Symbol key("Game Language Database");
    String name;
    // A missing key is filled in the preference set as well as in the answer, so later readers of
    // that set find the same default.
    if (!prefs->GetKeyValue<String>(key, name, 1)) {
        name = "english.langdb";
        prefs->SetKeyValue<String>(key, name);
    }
    return name;
}

// Looks for the file among those the file system lists; the database itself is not loaded.
bool LanguageDatabase::IsGameLanguageDatabaseAvailable() {
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    if (fileSystem == nullptr)
        return false;
    Set<String> files;
    fileSystem->GetFileNamesWithExtension(files, String("langdb"));
    // Leaving here also avoids the call below, which can write the default name into the
    // preferences.
    if (files.IsEmpty())
        return false;
    const String wanted = GetGameLanguageDatabaseName();
    for (const String &file : files)
        if (file.FileName().EqualsNoCase(wanted))
            return true;
    return false;
}

bool LanguageDatabase::WriteLanguagePreferences() {
    return WriteDefaultPropertySetFile("Properties\\Preferences\\", "prefs_language.prop", [](PropertySet &set) {
        // The same default that GetGameLanguageDatabaseName falls back to; the two have to be
        // changed together.
        set.SetKeyValue<String>(Symbol("Game Language Database"), String("english.langdb"));
        set.SetKeyValue<String>(Symbol("System Language"), String("english"));
        // LanguageDB::GetLocalizeInfo reads this key from the preferences and recomputes its
        // localisation when the value changes.
        set.SetKeyValue<String>(Symbol("Game Language"), String("english"));
    });
}
