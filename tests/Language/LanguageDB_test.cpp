// Newer language records and databases through the object cache with the real type registration
// over a memory folder: the ids, the stored forms ("landb", "lanreg", "llm") against bytes
// assembled here from the layout and against tools/generators/language_resources.py, the variant
// choice, the search over the loaded databases, "<id>.lang" handles, the lookup map, both proxies,
// and bad stored input.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Dialog/Graph/Dlg.h"
#include "Dialog/GraphRuntime/DlgManager.h"
#include "GameApp/GameEngine.h"
#include "Language/LanguageDB.h"
#include "Language/LanguageLookupMap.h"
#include "Language/LanguageRes.h"
#include "Language/LanguageResProxy.h"
#include "Language/LanguageResource.h"
#include "Language/LanguageSubsystem.h"
#include "tests/Scene/SceneTestSupport.h"
#include "tools/demo-pack/ChoreBody.h"

using namespace scene_test;

namespace {

// Runs LanguageDB, its LanguageRes records, the register, the lookup map and both kinds of proxy
// through the real meta streams and object cache. Bodies loaded by ReadGenerated are compared with
// bytes assembled from the small helpers and with what the objects write, then wrapped in the
// class table picked by TypesOf and read back. A database enters a global list when it is
// constructed, and searches depend on that list, on the language preference and on the dialog
// manager. The fixture therefore demands an empty list at the start and resets the shared state at
// the end. Objects filed with Place stay owned by the test, and TearDown empties their cache
// entries.
std::string ReadGenerated(const std::string &name) {
    std::ifstream in(std::string(LANGUAGE_BODIES_DIR) + "/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// --- Bytes assembled from the layout ------------------------------------------------------------

std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }
// The cast keeps the bit pattern, so -1 becomes four bytes of 0xFF.
std::string I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
// Copies the bit pattern instead of converting the value: 2.5f gives 0x40200000, not 2.
std::string F32(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return U32(v);
}
// The stored size counts its own four bytes: Block(I32(2)) is the number 8 followed by the number
// 2, eight bytes in all.
std::string Block(const std::string &data) { return U32(uint32_t(data.size() + 4)) + data; }
// The length counts the text's bytes without a terminator. An empty text is four zero bytes.
std::string Text(const std::string &t) { return U32(uint32_t(t.size())) + t; }
// A variant: its prefix, text and localisation, each in a block.
std::string VariantBytes(const std::string &prefix, const std::string &text, uint32_t info) {
    // An empty variant still takes 24 bytes: three blocks of a four-byte size and a four-byte
    // value.
    return Block(Text(prefix)) + Block(Text(text)) + Block(U32(info));
}

String S(const char *text) { return String(text); }

// The class table each kind is read through.
std::vector<MetaClassDescription *> TypesOf(const LanguageDB *) { return chore_body::NewerLanguageDatabaseTypes(); }
// The argument only selects the overload and its value is not used. ReadBody compiles for a class
// only if there is an overload here for it.
std::vector<MetaClassDescription *> TypesOf(const LanguageLookupMap *) { return chore_body::LanguageLookupMapTypes(); }
std::vector<MetaClassDescription *> TypesOf(const LanguageRegister *) { return chore_body::LanguageRegisterTypes(); }

// Language values sit in the low bits of a variant's flags.
constexpr uint32_t kEnglish = 1, kGerman = 2;
// Localisation bits start at bit 8, above the language: Loc(0) is 0x100, so English with the first
// localisation is 0x101.
constexpr uint32_t Loc(int index) { return 1u << (8 + index); }

// Builds a variant in memory; info joins the language value and the localisation bits.
LanguageResLocal Variant(const char *prefix, const char *text, uint32_t info) {
    LanguageResLocal variant;
    variant.mPrefix = prefix;
    variant.mText = text;
    variant.mLocalInfo.SetFlags(info);
    return variant;
}

// Indexing the map creates the record, so a second call with the same id would append variants to
// the first one. The id is set in the record as well, because key and mID are separate values and
// both are stored. Tests go on using the returned reference while they add further records.
LanguageRes &AddRecord(LanguageDB &db, uint32_t id, std::initializer_list<LanguageResLocal> variants,
                       uint32_t alias = 0) {
    LanguageRes &record = db.mLanguageResources[ULong32(id)];
    record.mID = id;
    record.mIDAlias = alias;
    for (const LanguageResLocal &v : variants)
        record.mLocalData.Add(v);
    return record;
}

// Takes a snapshot of the database list from front to back, so that a test can compare the whole
// order at once.
std::vector<LanguageDB *> ListOrder() {
    std::vector<LanguageDB *> out;
    LinkedList<LanguageDB, 0> &list = LanguageDB::GetDatabaseList();
    for (LanguageDB *db = list.GetHead(); db != nullptr; db = LinkedList<LanguageDB, 0>::Next(db))
        out.push_back(db);
    return out;
}

// Gives each test a cache over a memory folder, live preferences set to English and an empty
// database list.
class NewerLanguage : public SceneFixture {
protected:
    // The order matters: the base fixture comes first, and the preferences must exist before
    // SetLanguage writes into them. The last check catches a database left over from an earlier
    // test, which would otherwise take part in this one's searches.
    void SetUp() override {
        SceneFixture::SetUp();
        InstallLanguageSubsystem();
        ASSERT_TRUE(GameEngine::CreateLivePreferences());
        SetLanguage("english");
        ASSERT_EQ(LanguageDB::GetDatabaseList().GetCount(), 0) << "no database outlived an earlier test";
    }
    void TearDown() override {
        // Objects put into the cache by hand are the test's: take them out before they die.
        for (HandleBase &handle : mPlaced)
            if (HandleObjectInfo *entry = handle.GetHandleObjectInfo())
                entry->SetObject(nullptr);
        // Drops the fixture's handles before the base fixture takes the cache down.
        mPlaced.clear();
        LanguageDatabase::ReleaseCurrent();
        // The manager a test made goes with it.
        DlgManager::Shutdown();
        // The project id is global, and new databases take it over when they are constructed, so a
        // value left here would leak into the next test.
        SetCurrentProjectID(0);
        GameEngine::ReleasePreferences();
        SceneFixture::TearDown();
        // Checked after the base teardown, so databases owned by the cache have had their chance
        // to leave the list.
        EXPECT_EQ(LanguageDB::GetDatabaseList().GetCount(), 0) << "every database left the list with its owner";
    }

    // Needs the live preferences from SetUp. Tests call it again to change the language while a
    // proxy exists.
    void SetLanguage(const char *language) {
        GameEngine::GetPrefsSet()->SetKeyValue<String>(Symbol("Game Language"), String(language));
    }

    // Files an object of the test's under a name (the cache does not own it).
    template <class T> Handle<T> Place(const char *name, T *object) {
        // The kept handle is what lets TearDown find this entry again and clear its object
        // pointer.
        Handle<T> handle(mpCache->AddCachedObject(String(name), object, GetMetaClassDescription<T>()));
        mPlaced.push_back(handle);
        return handle;
    }

    // Reads one object from a plain stream around the body; the operation's result and whether
    // the stream failed.
    template <class T> int ReadBody(const std::string &body, T &object, bool *failed = nullptr) {
        // The same file name is written again on each call, so a test can read many bodies one
        // after the other.
        mFs.mDirectory.Put("body.bin", chore_body::WrapBody(body, TypesOf(&object)));
        MetaStream stream;
        // When the stream does not open, the answer is -1 and *failed keeps its old value. Callers
        // therefore initialise it.
        if (!stream.Open(String("body.bin"), MetaStream::eMetaStream_Read))
            return -1;
        // The operation's result and the stream's failure flag are separate signals: a damaged
        // body may show in either one.
        const int result = PerformMetaSerialize(&object, &stream);
        if (failed != nullptr)
            *failed = stream.HasFailed();
        return result;
    }

    // Counts log lines, not occurrences: a line that holds the fragment twice counts once. Clear
    // the log first if earlier lines must not count.
    int CountLogged(const std::string &fragment) {
        int count = 0;
        for (const LoggedLine &line : mLog.Get())
            if (line.text.find(fragment) != std::string::npos)
                ++count;
        return count;
    }

    // The records case of the generator, built here through the fields.
    void FillRecordsCase(LanguageDB &db) {
        // These values must stay in step with the generator's records body and with the bytes
        // assembled in the layout test; a change in one place needs the same change in the others.
        db.miUniqueID = 2;
        db.miNextUniqueID = 6;
        db.mFlags = Flags(1);
        db.mProjectID = 1;
        // Indices are handed out in order from 0, and the expected registry bytes contain these
        // two numbers.
        ASSERT_EQ(db.mRegistry.AddFlag(S("uncut")), 0);
        ASSERT_EQ(db.mRegistry.AddFlag(S("voiceover")), 1);
        ProjectDatabaseIDPair first, second;
        first.mProjectID = 1;
        first.mDBID = 3;
        second.mProjectID = 2;
        second.mDBID = 7;
        db.mExpandedIDRanges.Add(first);
        db.mExpandedIDRanges.Add(second);
        // The first record fills the fields the other two leave empty: an alias, both media names
        // and a second variant with a localisation bit.
        LanguageRes &a = AddRecord(db, MakeLanguageResID(1, 2, 3),
                                   {Variant("HERO", "Hello there.", kEnglish),
                                    Variant("HERO", "Hello there, uncut.", kEnglish | Loc(0))},
                                   MakeLanguageResID(1, 2, 5));
        a.mhAnimation.SetByName(S("hero_3.anm"));
        a.mhVoiceData.SetByName(S("hero_3.wav"));
        a.mFlags = Flags(LanguageRes::eIsVoiced);
        LanguageRes &b = AddRecord(db, MakeLanguageResID(1, 2, 4), {Variant("KEEPER", "Ignored.", kGerman)});
        // The resolved variant differs from the listed one, so a mix-up of the two fields would
        // change the bytes.
        b.mResolvedLocalData = Variant("KEEPER", "Resolved.", kGerman);
        b.mFlags = Flags(LanguageRes::eResolved);
        LanguageRes &c = AddRecord(db, MakeLanguageResID(1, 2, 5), {Variant("", "{silent 2.5}", kEnglish)});
        c.mLengthOverride = 2.5f;
        c.mFlags = Flags(LanguageRes::eIsSilent);
    }

    // Handles to the entries made by Place, kept until TearDown has emptied them.
    std::vector<HandleBase> mPlaced;
};

// --- Ids ----------------------------------------------------------------------------------------

TEST(LanguageResIds, FieldsComposeSplitAndCheckByTheLayout) {
    // The project starts at bit 21, the database at bit 12 and the local id at bit 0: 0x200000 +
    // 0x2000 + 3 is 0x202003.
    EXPECT_EQ(MakeLanguageResID(1, 2, 3), 0x00202003u);
    EXPECT_EQ(MakeLanguageResID(1, 2, 3), (1u << 21) | (1u << 13) | (1u << 1) | 1u);
    // Unmasked: a local id above 4095 spills into the database field.
    EXPECT_EQ(MakeLanguageResID(0, 0, 4096), 1u << 12);
    uint32_t p = 0, d = 0, l = 0;
    // With all 32 bits set, each field shows its full width: 11 bits for the project, 9 for the
    // database and 12 for the local id.
    SplitLanguageResID(0xFFFFFFFFu, p, d, l);
    EXPECT_EQ(p, 2047u);
    EXPECT_EQ(d, 511u);
    EXPECT_EQ(l, 4095u);
    // Each row calls one of the three checks through a function pointer. Zero is refused for local
    // and database ids, and the largest value that fits the field is the last one accepted.
    struct Case {
        bool (*check)(uint32_t);
        uint32_t value;
        bool valid;
    } cases[] = {{&IsValidLocalID, 0, false},      {&IsValidLocalID, 4096, false}, {&IsValidLocalID, 1, true},
                 {&IsValidLocalID, 4095, true},    {&IsValidDatabaseID, 0, false}, {&IsValidDatabaseID, 511, true},
                 {&IsValidDatabaseID, 512, false}, {&IsValidProjectID, 2047, true}, {&IsValidProjectID, 2048, false},
                 {&IsValidProjectID, 1, true}};
    for (const Case &c : cases)
        EXPECT_EQ(c.check(c.value), c.valid) << c.value;
}

// --- Stored forms -------------------------------------------------------------------------------

TEST_F(NewerLanguage, ADatabaseWritesTheLayoutsBytesAndTheGeneratorsAndReadsThemBack) {
    LanguageDB written;
    FillRecordsCase(written);
    // The id appears twice because the map key is followed by the record's own mID. Then come the
    // alias, animation name, voice name, variants, length override, resolved variant and flags.
    // The flags and the length stand without a block.
    const std::string recordA = U32(0x00202003) + U32(0x00202003) + U32(0x00202005) + Block(Text("hero_3.anm")) +
                                Block(Text("hero_3.wav")) +
                                Block(I32(2) + VariantBytes("HERO", "Hello there.", 1) +
                                      VariantBytes("HERO", "Hello there, uncut.", 0x101)) +
                                F32(0.0f) + Block(VariantBytes("", "", 0)) + U32(8);
    // Record B has a filled resolved variant, and its flag value 0x40 is eResolved.
    const std::string recordB = U32(0x00202004) + U32(0x00202004) + U32(0) + Block(Text("")) + Block(Text("")) +
                                Block(I32(1) + VariantBytes("KEEPER", "Ignored.", 2)) + F32(0.0f) +
                                Block(VariantBytes("KEEPER", "Resolved.", 2)) + U32(0x40);
    // Record C is the silent line: an override of 2.5 and flag value 16, eIsSilent.
    const std::string recordC = U32(0x00202005) + U32(0x00202005) + U32(0) + Block(Text("")) + Block(Text("")) +
                                Block(I32(1) + VariantBytes("", "{silent 2.5}", 1)) + F32(2.5f) +
                                Block(VariantBytes("", "", 0)) + U32(16);
    // The registry stores the same pairs in both directions, name to index and then index to name,
    // each map in a block inside an outer one.
    const std::string registry = Block(Block(I32(2) + Text("uncut") + I32(0) + Text("voiceover") + I32(1)) +
                                       Block(I32(2) + I32(0) + Text("uncut") + I32(1) + Text("voiceover")));
    // Own id, next id and records come first, each in a block. After the registry, the flags and
    // the project id are plain, and the expanded ranges close the body.
    const std::string assembled = Block(I32(2)) + Block(I32(6)) + Block(I32(3) + recordA + recordB + recordC) +
                                  registry + U32(1) + U32(1) + Block(I32(2) + U32(1) + I32(3) + U32(2) + I32(7));
    const std::string generated = ReadGenerated("records.landb.body");
    // Comparing the generator with the assembled bytes first separates a disagreement about the
    // layout from a fault in the writer, which the next line checks.
    EXPECT_EQ(generated, assembled);
    EXPECT_EQ(metastream_test::PlainBody(mFs, written), assembled);

    LanguageDB read;
    ASSERT_EQ(ReadBody(generated, read), eMetaOpSucceed);
    EXPECT_EQ(read.miUniqueID, 2);
    EXPECT_EQ(read.miNextUniqueID, 6);
    EXPECT_EQ(read.mFlags.mFlags, 1u);
    EXPECT_EQ(uint32_t(read.mProjectID), 1u);
    ASSERT_EQ(read.mExpandedIDRanges.GetSize(), 2);
    EXPECT_EQ(read.mExpandedIDRanges[1].mDBID, 7);
    EXPECT_EQ(read.mRegistry.FindFlagIndex(S("voiceover")), 1);
    EXPECT_EQ(read.mRegistry.GetFlagName(0), S("uncut"));
    ASSERT_EQ(read.mLanguageResources.GetSize(), 3);
    const LanguageRes *a = read.GetLanguageRes(0x00202003);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(uint32_t(a->mIDAlias), 0x00202005u);
    EXPECT_EQ(a->mhVoiceData.GetObjectName(), S("hero_3.wav"));
    ASSERT_EQ(a->mLocalData.GetSize(), 2);
    EXPECT_EQ(a->mLocalData[1].mText, S("Hello there, uncut."));
    // 0x101 is kEnglish with Loc(0), the value given to the uncut variant.
    EXPECT_EQ(a->mLocalData[1].mLocalInfo.GetFlags(), 0x101u);
    EXPECT_EQ(read.GetLanguageRes(0x00202004)->mResolvedLocalData.mText, S("Resolved."));
    EXPECT_FLOAT_EQ(read.GetLanguageRes(0x00202005)->mLengthOverride, 2.5f);
    // Writing the object that was read also covers the fields not compared one by one above.
    EXPECT_EQ(metastream_test::PlainBody(mFs, read), assembled) << "what was read writes the same bytes";
}

TEST_F(NewerLanguage, ReadingAMapKeepsTheLaterOfTwoEqualKeys) {
    const std::string body = ReadGenerated("dupkey.landb.body");
    // ReadGenerated answers an empty string for a file it cannot open, so this stops the test
    // before it reads nothing.
    ASSERT_FALSE(body.empty());
    LanguageDB read;
    ASSERT_EQ(ReadBody(body, read), eMetaOpSucceed);
    // The two stored records share one key, so the map ends with a single record, and the later
    // one's text is the one that remains.
    ASSERT_EQ(read.mLanguageResources.GetSize(), 1);
    EXPECT_EQ(read.GetLanguageRes(MakeLanguageResID(1, 2, 9))->mLocalData[0].mText, S("Second."));
}

TEST_F(NewerLanguage, ARegisterAndALookupMapWriteTheirLayoutsAndTheGeneratorsBytes) {
    LanguageRegister reg;
    reg.miNextUniqueID = 7;
    // The whole body is one block around the next id: eight bytes.
    const std::string registerBytes = Block(I32(7));
    EXPECT_EQ(ReadGenerated("register.lanreg.body"), registerBytes);
    EXPECT_EQ(metastream_test::PlainBody(mFs, reg), registerBytes);
    LanguageRegister regRead;
    ASSERT_EQ(ReadBody(registerBytes, regRead), eMetaOpSucceed);
    EXPECT_EQ(regRead.miNextUniqueID, 7);

    LanguageLookupMap map;
    LanguageLookupMap::DlgIDSet first, second;
    first.mIDRange = TRange<ULong32>(ULong32(MakeLanguageResID(1, 2, 1)), ULong32(MakeLanguageResID(1, 2, 4095)));
    // Inserted as 5 and then 1, while the expected bytes hold 1 before 5: the set is written in
    // ascending order.
    first.mAdditionalIDs.Insert(ULong32(MakeLanguageResID(4, 3, 5)));
    first.mAdditionalIDs.Insert(ULong32(MakeLanguageResID(4, 3, 1)));
    first.mhDlg.SetByName(S("env_intro.dlog"));
    second.mIDRange = TRange<ULong32>(ULong32(MakeLanguageResID(1, 3, 1)), ULong32(MakeLanguageResID(1, 3, 16)));
    second.mhDlg.SetByName(S("courtyard_talk.dlog"));
    map.mIDSets.Add(first);
    map.mIDSets.Add(second);
    // The range ends are stored plainly, the further ids and the dialog name each in a block.
    // Project 1, database 2, local 4095 gives 0x00202FFF, the highest local id of that database.
    const std::string mapBytes =
        Block(I32(2) + U32(0x00202001) + U32(0x00202FFF) + Block(I32(2) + U32(0x00803001) + U32(0x00803005)) +
              Block(Text("env_intro.dlog")) + U32(0x00203001) + U32(0x00203010) + Block(I32(0)) +
              Block(Text("courtyard_talk.dlog")));
    EXPECT_EQ(ReadGenerated("map.llm.body"), mapBytes);
    EXPECT_EQ(metastream_test::PlainBody(mFs, map), mapBytes);
    LanguageLookupMap mapRead;
    ASSERT_EQ(ReadBody(mapBytes, mapRead), eMetaOpSucceed);
    ASSERT_EQ(mapRead.mIDSets.GetSize(), 2);
    EXPECT_EQ(mapRead.mIDSets[0].mAdditionalIDs.GetSize(), 2);
    EXPECT_EQ(mapRead.mIDSets[1].mhDlg.GetObjectName(), S("courtyard_talk.dlog"));
    EXPECT_EQ(uint32_t(mapRead.mIDSets[1].mIDRange.max), 0x00203010u);
}

// --- Variants -----------------------------------------------------------------------------------

TEST_F(NewerLanguage, TheBestMatchingVariantAnswersAndTheResolvedFlagOverridesTheVariants) {
    LanguageDB db;
    // Two variants that differ in one localisation bit, in this order, so that the fallback to the
    // first can be told from an exact match.
    LanguageRes &record = AddRecord(db, MakeLanguageResID(1, 1, 1),
                                    {Variant("HERO", "plain", kEnglish), Variant("HERO!", "localised", kEnglish | Loc(0))});
    struct Case {
        uint32_t wanted;
        // German matches neither variant and gets the first one. English with the unlisted second
        // localisation bit gets plain English, not the variant with the first bit.
        const char *text;
    } cases[] = {{kEnglish, "plain"}, {kEnglish | Loc(0), "localised"}, {kGerman, "plain"}, {kEnglish | Loc(1), "plain"}};
    for (const Case &c : cases) {
        LocalizeInfo wanted(c.wanted);
        EXPECT_EQ(record.GetText(&wanted, false), S(c.text)) << std::hex << c.wanted;
    }
    LocalizeInfo localised(kEnglish | Loc(0));
    EXPECT_EQ(record.GetPrefix(&localised, false), S("HERO!"));
    LocalizeInfo german(kGerman);
    EXPECT_TRUE(record.GetText(&german, true).empty()) << "no exact German variant";
    // Without permission to add, a missing variant answers null and the record stays as it is.
    EXPECT_EQ(record.GetOrAddLocalData(german, false), nullptr);
    // With permission, a new variant carrying exactly the wanted flags is appended, so the count
    // goes from 2 to 3.
    LanguageResLocal *added = record.GetOrAddLocalData(german, true);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(record.mLocalData.GetSize(), 3);
    EXPECT_EQ(added->mLocalInfo.GetFlags(), kGerman);

    // Once this flag is set, the record answers from mResolvedLocalData and no longer from its
    // variant list. An inexact ask gets that text for whatever language is wanted.
    record.mFlags = Flags(LanguageRes::eResolved);
    record.mResolvedLocalData = Variant("R", "resolved", kGerman);
    for (uint32_t wanted : {kEnglish, kEnglish | Loc(0), kGerman}) {
        LocalizeInfo value(wanted);
        EXPECT_EQ(record.GetText(&value, false), S("resolved")) << wanted;
    }
    // The list still holds an exact English variant, yet the answer is empty, because an exact ask
    // is compared with the resolved variant's German value.
    LocalizeInfo english(kEnglish);
    EXPECT_TRUE(record.GetText(&english, true).empty()) << "exact needs the resolved variant's own value";
    EXPECT_EQ(record.GetText(&german, true), S("resolved"));
}

TEST_F(NewerLanguage, AnEmptyTextIsReportedOnEveryAskAndARecordWithoutVariantsIsSilent) {
    LanguageDB db;
    LanguageRes &empty = AddRecord(db, MakeLanguageResID(1, 1, 7), {Variant("P", "", kEnglish)});
    LanguageRes &none = AddRecord(db, MakeLanguageResID(1, 1, 8), {});
    LocalizeInfo english(kEnglish);
    // Clearing here lets CountLogged see just the two asks below.
    mLog.Clear();
    EXPECT_TRUE(empty.GetText(&english, false).empty());
    EXPECT_TRUE(empty.GetText(&english, false).empty());
    // The number is the id in decimal: 2097152 for project 1, 4096 for database 1, plus 7.
    EXPECT_EQ(CountLogged("Missing text for localization 2101255"), 2);
    EXPECT_EQ(empty.GetPrefix(&english, false), S("P"));
    mLog.Clear();
    EXPECT_TRUE(none.GetText(&english, false).empty());
    EXPECT_TRUE(none.GetPrefix(&english, false).empty());
    // A record without variants answers empty texts like the one above but writes nothing to the
    // log.
    EXPECT_TRUE(mLog.Get().empty());
}

TEST_F(NewerLanguage, ASilentLineTakesItsLengthFromItsCommandOnceAndKeepsIt) {
    LanguageDB db;
    LanguageRes &silent = AddRecord(db, MakeLanguageResID(1, 1, 2), {Variant("HERO", "{silent 3.5}", kEnglish)});
    silent.mFlags = Flags(LanguageRes::eIsSilent | LanguageRes::eNoAnim);
    LocalizeInfo english(kEnglish);
    // The first ask parses the number from the text's command and stores it in mLengthOverride,
    // which the next line reads.
    EXPECT_FLOAT_EQ(silent.GetLength(english), 3.5f);
    EXPECT_FLOAT_EQ(silent.mLengthOverride, 3.5f);
    // Changing the text after the first ask shows where the length comes from: the stored 3.5
    // still answers, not 9.
    silent.mLocalData[0].mText = "{silent 9}";
    EXPECT_FLOAT_EQ(silent.GetLength(english), 3.5f) << "a stored override is not parsed again";
    // A length past the float range is no length: the text's decides (21 bytes x 0.075).
    LanguageRes &endless = AddRecord(db, MakeLanguageResID(1, 1, 4), {Variant("HERO", "{silent 1e42} Hushed.", kEnglish)});
    endless.mFlags = Flags(LanguageRes::eIsSilent | LanguageRes::eNoAnim);
    EXPECT_FLOAT_EQ(endless.GetLength(english), 1.575f);
    // eNoAnim makes the animation handle null, so no name is built from the id.
    EXPECT_TRUE(silent.FindLipsyncAnimation().IsNull());
    LanguageRes &aliased = AddRecord(db, MakeLanguageResID(1, 1, 3), {}, MakeLanguageResID(1, 1, 9));
    // With no media names of its own, the record builds them from its alias: local id 9 gives
    // 2101257. Its resource name below keeps its own number, 2101251.
    EXPECT_EQ(aliased.FindLipsyncAnimation().GetObjectName(), S("2101257.anm"));
    EXPECT_EQ(aliased.FindVoiceData(false).GetObjectName(), S("2101257.wav"));
    EXPECT_EQ(aliased.GetResourceName(), S("2101251.lang"));
}

// --- The search ---------------------------------------------------------------------------------

TEST_F(NewerLanguage, TheWholeListWalkFindsTheNearestHolderAndMovesItToTheFront) {
    const uint32_t x = MakeLanguageResID(5, 5, 5), y = MakeLanguageResID(5, 5, 6);
    LanguageDB first, second;
    // The ids name database 5 and these two carry 1 and 2, so neither counts as the owner and the
    // search comes down to the list order.
    first.miUniqueID = 1;
    second.miUniqueID = 2;
    AddRecord(first, x, {Variant("", "first", kEnglish)});
    AddRecord(second, x, {Variant("", "second", kEnglish)});
    AddRecord(second, y, {Variant("", "only second", kEnglish)});
    EXPECT_EQ(ListOrder(), (std::vector<LanguageDB *>{&first, &second}));
    LanguageDB *where = nullptr;
    // Only the second database holds y. Finding it there fills where and moves that database to
    // the front, which the order check below shows.
    ASSERT_EQ(LanguageDB::FindLanguageRes(y, &where, true), second.GetLanguageRes(y));
    EXPECT_EQ(where, &second);
    EXPECT_EQ(ListOrder(), (std::vector<LanguageDB *>{&second, &first}));
    // Both databases hold x. The second now stands first in the list, so its record answers.
    EXPECT_EQ(LanguageDB::FindLanguageRes(x, &where, true), second.GetLanguageRes(x));
    EXPECT_EQ(LanguageDB::FindLanguageRes(x, &where, true), second.GetLanguageRes(x)) << "again the same record";
    // Without an output database the order stays.
    EXPECT_EQ(LanguageDB::FindLanguageRes(MakeLanguageResID(9, 9, 9), &where, true), nullptr);
    EXPECT_EQ(where, &second) << "a miss leaves the output alone";
}

TEST_F(NewerLanguage, OwnerAndExpandedRangesComeBeforeTheListOrderAndExcludedDatabasesNeverAnswer) {
    const uint32_t id = MakeLanguageResID(3, 4, 10);
    // Constructed in this order, so the list alone would let front answer.
    LanguageDB front, ranged, owner;
    AddRecord(front, id, {Variant("", "front", kEnglish)});
    AddRecord(ranged, id, {Variant("", "ranged", kEnglish)});
    ProjectDatabaseIDPair pair;
    pair.mProjectID = 3;
    pair.mDBID = 4;
    // The pair covers project 3, database 4 with locals 1 to 4095, which includes the wanted local
    // id 10. This puts the database ahead of front although it stands behind it in the list.
    ranged.mExpandedIDRanges.Add(pair);
    EXPECT_EQ(LanguageDB::FindLanguageRes(id, nullptr, true), ranged.GetLanguageRes(id)) << "the covering range first";
    // Own id 4 and project 3 equal the id's fields and make this database the owner, which goes
    // ahead of a covering range too.
    owner.miUniqueID = 4;
    owner.mProjectID = 3;
    AddRecord(owner, id, {Variant("", "owner", kEnglish)});
    EXPECT_EQ(LanguageDB::FindLanguageRes(id, nullptr, true), owner.GetLanguageRes(id)) << "the owner before all";
    for (LanguageDB *db : {&front, &ranged, &owner})
        db->mFlags = Flags(LanguageDB::kExcluded);
    EXPECT_EQ(LanguageDB::FindLanguageRes(id, nullptr, true), nullptr);
    DCArray<Ptr<LanguageDB>> holders;
    // The last argument leaves excluded databases out when true. With false, the three holders are
    // collected whatever their flags.
    LanguageDB::CollectDatabasesWithID(id, holders, true);
    EXPECT_EQ(holders.GetSize(), 0);
    LanguageDB::CollectDatabasesWithID(id, holders, false);
    EXPECT_EQ(holders.GetSize(), 3);

    // Id 0 lies in every database's expanded ranges; the pairs cover locals 1 to 4095.
    EXPECT_TRUE(front.IsIDInExpandedRanges(0));
    EXPECT_FALSE(front.IsIDInExpandedRanges(id));
    EXPECT_TRUE(ranged.IsIDInExpandedRanges(MakeLanguageResID(3, 4, 1)));
    EXPECT_TRUE(ranged.IsIDInExpandedRanges(MakeLanguageResID(3, 4, 4095)));
    // Local id 0 lies just below the pair's range, which begins at 1.
    EXPECT_FALSE(ranged.IsIDInExpandedRanges(MakeLanguageResID(3, 4, 0)));
    EXPECT_FALSE(ranged.IsIDInExpandedRanges(MakeLanguageResID(3, 5, 1)));
    // Front and ranged may answer again, while owner stays excluded.
    front.mFlags = Flags();
    // Id 0 is in front's ranges too, but front holds no such record, so the search has to go on to
    // the next database.
    AddRecord(ranged, 0, {Variant("", "zero", kEnglish)});
    ranged.mFlags = Flags();
    EXPECT_EQ(LanguageDB::FindLanguageRes(0, nullptr, false), ranged.GetLanguageRes(0)) << "found by the whole walk";
}

TEST_F(NewerLanguage, AliasesAreFollowedOneStepOrToTheChainsEndAndACycleFindsNothing) {
    // The records form a chain: a points to b, b to c, and c has no alias.
    const uint32_t a = MakeLanguageResID(1, 1, 1), b = MakeLanguageResID(1, 1, 2), c = MakeLanguageResID(1, 1, 3);
    LanguageDB db;
    AddRecord(db, a, {Variant("", "A", kEnglish)}, b);
    AddRecord(db, b, {Variant("", "B", kEnglish)}, c);
    AddRecord(db, c, {Variant("", "C", kEnglish)});
    EXPECT_EQ(LanguageDB::FindLanguageRes(a, nullptr, false), db.GetLanguageRes(a));
    // The last argument asks for aliases to be followed. Without the behaviour flag that is a
    // single step, so b answers although it has an alias of its own.
    EXPECT_EQ(LanguageDB::FindLanguageRes(a, nullptr, true), db.GetLanguageRes(b));
    DlgManager::Create();
    ASSERT_NE(GetDlgManager(), nullptr);
    // The flag belongs to the dialog manager, so the manager must exist first. TearDown shuts it
    // down again.
    GetDlgManager()->SetBehaviorFlags(DlgManager::kAllowEndlessLangAliasChain);
    LanguageDB *where = nullptr;
    EXPECT_EQ(LanguageDB::FindLanguageRes(a, &where, true), db.GetLanguageRes(c));
    EXPECT_EQ(where, &db);

    // C -> A closes a cycle: with the endless-chain bit nothing is found, without it one step.
    db.GetLanguageRes(c)->mIDAlias = a;
    // With the endless flag set, a to b to c leads back to a. The search ends with null instead of
    // running on or picking one of the three.
    EXPECT_EQ(LanguageDB::FindLanguageRes(a, nullptr, true), nullptr);
    db.GetLanguageRes(a)->mIDAlias = a;
    EXPECT_EQ(LanguageDB::FindLanguageRes(a, nullptr, true), nullptr) << "an alias of itself";
    GetDlgManager()->SetBehaviorFlags(0);
    // With the flag cleared the cycle does not matter: one step from b reaches c, and c's alias is
    // not followed.
    EXPECT_EQ(LanguageDB::FindLanguageRes(b, nullptr, true), db.GetLanguageRes(c));
    // An alias into no loaded database finds nothing.
    db.GetLanguageRes(b)->mIDAlias = MakeLanguageResID(7, 7, 7);
    EXPECT_EQ(LanguageDB::FindLanguageRes(b, nullptr, true), nullptr);
}

TEST_F(NewerLanguage, NamesRangesIdsAndCopies) {
    // The extension is cut off, name and language are put in lower case and an underscore joins
    // them. An empty name leaves the underscore at the front, as the next line shows.
    EXPECT_EQ(LanguageDB::BuildDatabaseFileName(S("Env_Intro.dlog"), S("German")), S("env_intro_german.landb"));
    EXPECT_EQ(LanguageDB::BuildDatabaseFileName(S(""), S("english")), S("_english.landb"));
    LanguageDB db;
    ProjectDatabaseIDPair pair;
    pair.mProjectID = 2;
    pair.mDBID = 3;
    db.mExpandedIDRanges.Add(pair);
    DCArray<TRange<ULong32>> ranges;
    // Without the expanded ranges just the range {0, 0} is reported.
    db.GetIDRanges(ranges, false);
    ASSERT_EQ(ranges.GetSize(), 1);
    EXPECT_EQ(uint32_t(ranges[0].min), 0u);
    EXPECT_EQ(uint32_t(ranges[0].max), 0u);
    // The array is not cleared: one range from the call above and two new ones make three, and the
    // pair's range is the last.
    db.GetIDRanges(ranges, true);
    ASSERT_EQ(ranges.GetSize(), 3);
    EXPECT_EQ(uint32_t(ranges[2].min), MakeLanguageResID(2, 3, 1));
    EXPECT_EQ(uint32_t(ranges[2].max), MakeLanguageResID(2, 3, 4095));

    // This id lies in the range of the pair added above, and the next one lies outside it.
    AddRecord(db, MakeLanguageResID(2, 3, 8), {});
    AddRecord(db, MakeLanguageResID(1, 1, 1), {});
    Set<ULong32> ids;
    db.CollectResourceIDs(ids, false);
    EXPECT_EQ(ids.GetSize(), 1) << "only the ids outside the expanded ranges";
    // Passing true takes in the id within the pair's range as well. The set keeps one entry for
    // the id that the first call had already put there.
    db.CollectResourceIDs(ids, true);
    EXPECT_EQ(ids.GetSize(), 2);

    // A new database takes the current project id at construction, so this must come before fresh
    // is made. The database db was built earlier and is not changed by it.
    SetCurrentProjectID(5);
    LanguageDB fresh;
    EXPECT_EQ(uint32_t(fresh.mProjectID), 5u);
    EXPECT_EQ(fresh.miUniqueID, -1);
    fresh.miUniqueID = 6;
    // The database puts its own project 5 and id 6 in front of the given local id.
    EXPECT_EQ(fresh.MakeResourceID(7), MakeLanguageResID(5, 6, 7));
    EXPECT_EQ(LanguageDB::FindDatabase(6, true), &fresh);

    {
        // The copy takes the records but does not join the list, so the count stays at the two
        // originals. The inner scope ends the copy's life before the order is compared.
        LanguageDB copy(db);
        EXPECT_FALSE(copy.IsInDatabaseList());
        EXPECT_EQ(copy.mLanguageResources.GetSize(), 2);
        EXPECT_EQ(LanguageDB::GetDatabaseList().GetCount(), 2);
    }
    EXPECT_EQ(ListOrder(), (std::vector<LanguageDB *>{&db, &fresh})) << "the copy's end left the list alone";
    EXPECT_TRUE(db.RemoveFromDatabaseList());
    // A second removal answers false instead of touching the links again.
    EXPECT_FALSE(db.RemoveFromDatabaseList());
    EXPECT_EQ(ListOrder(), (std::vector<LanguageDB *>{&fresh}));
}

TEST_F(NewerLanguage, RecordsAreFoundByNameThroughTheirNumberOrTheirMedia) {
    LanguageDB db;
    LanguageRes &line = AddRecord(db, MakeLanguageResID(1, 1, 4), {});
    line.mhVoiceData.SetByName(S("Keeper_Hello.wav"));
    // The digits before the extension are read as the id: 2101252 is project 1, database 1, local
    // 4.
    EXPECT_EQ(db.GetLanguageResByName(S("2101252.lang")), &line);
    // A name that is no number is compared with the records' media names, without regard to letter
    // case.
    EXPECT_EQ(db.GetLanguageResByName(S("keeper_hello.WAV")), &line);
    EXPECT_EQ(db.GetLanguageResByName(S("")), nullptr);
    LanguageDB *where = nullptr;
    EXPECT_EQ(LanguageDB::FindLanguageResByName(S("keeper_hello.wav"), &where, false), &line);
    EXPECT_EQ(where, &db);
}

// --- "<id>.lang" handles ------------------------------------------------------------------------

TEST_F(NewerLanguage, ALangHandleBindsToTheRecordAndFindsItAnewAfterItsDatabaseDies) {
    // On the heap, so that its life can end in the middle of the test while the handle lives on.
    auto first = std::make_unique<LanguageDB>();
    first->miUniqueID = 1;
    first->mProjectID = 1;
    AddRecord(*first, 2101249, {Variant("", "old", kEnglish)});
    Handle<LanguageRes> handle(S("2101249.lang"));
    // The handle's number leads through the database search to a record inside the database; the
    // cache does not hold an object of its own here.
    ASSERT_EQ(handle.GetObject(), first->GetLanguageRes(2101249));
    HandleObjectInfo *entry = handle.GetHandleObjectInfo();
    EXPECT_TRUE(entry->IsNonPurgeable());
    // The dying database clears the cache entry's pointer and takes back its mark against purging.
    // Without that, the handle would keep pointing into freed memory.
    first.reset();
    EXPECT_EQ(entry->GetObjectPointer(), nullptr);
    EXPECT_FALSE(entry->IsNonPurgeable());

    LanguageDB second;
    AddRecord(second, 2101249, {Variant("", "new", kEnglish)});
    // The same handle, never renamed, searches again because its entry is empty, and finds the
    // record in the new database.
    EXPECT_EQ(handle.GetObject(), second.GetLanguageRes(2101249));

    mLog.Clear();
    Handle<LanguageRes> missing(S("99.lang"));
    EXPECT_EQ(missing.GetObject(), nullptr);
    EXPECT_TRUE(Logged("Warning, attempting to load non-existent language resource with id: 99"));
}

TEST_F(NewerLanguage, ALengthAsksTheDatabaseWhereTheRecordIsFound) {
    LanguageDB db;
    AddRecord(db, MakeLanguageResID(1, 1, 1), {Variant("", std::string(40, 'x').c_str(), kEnglish)});
    Handle<LanguageRes> handle(S("2101249.lang"));
    // Binds the handle to its record first. The operation below gets only the record, with no
    // database passed along.
    ASSERT_NE(handle.GetObject(), nullptr);
    float length = -1.0f;
    ASSERT_EQ(PerformMetaOperation(handle.GetObject(), GetMetaClassDescription<LanguageRes>(), nullptr, eMetaOpGetLength,
                                   &length),
              eMetaOpSucceed);
    // 40 bytes at the default 0.075 s a letter.
    EXPECT_FLOAT_EQ(length, 40 * 0.075f);
}

// --- The lookup map -----------------------------------------------------------------------------

TEST_F(NewerLanguage, TheLookupMapPrefersReadyRangesThenFurtherIds) {
    // Placed dialogs count as ready, while the waiting ones below are names without a loaded
    // object. The choice among entries depends on this difference.
    auto ready1 = std::make_unique<Dlg>(), ready2 = std::make_unique<Dlg>();
    Handle<Dlg> one = Place("one.dlog", ready1.get()), two = Place("two.dlog", ready2.get());
    Handle<Dlg> waiting(S("waiting.dlog")), waiting2(S("waiting2.dlog"));
    ASSERT_TRUE(one.IsReady());
    ASSERT_FALSE(waiting.IsReady());
    // Builds one map entry: an id range, further single ids and the dialog they belong to.
    auto entry = [](uint32_t low, uint32_t high, std::initializer_list<uint32_t> further, const Handle<Dlg> &dialog) {
        LanguageLookupMap::DlgIDSet set;
        set.mIDRange = TRange<ULong32>(ULong32(low), ULong32(high));
        for (uint32_t id : further)
            set.mAdditionalIDs.Insert(ULong32(id));
        set.mhDlg = dialog;
        return set;
    };
    // A ready dialog whose range covers the id comes first, then one that lists the id among its
    // further ids, and a waiting dialog with a covering range last. Of two waiting ones the later
    // answers. Both ends of a range belong to it, and a range with its ends swapped, 20 to 10,
    // covers nothing.
    struct Case {
        std::vector<LanguageLookupMap::DlgIDSet> sets;
        uint32_t id;
        const Handle<Dlg> *expected; // null: the empty handle
    } cases[] = {
        {{entry(10, 20, {}, one), entry(10, 20, {}, two)}, 15, &one},
        {{entry(10, 20, {}, waiting), entry(10, 20, {}, two)}, 15, &two},
        {{entry(10, 20, {}, waiting), entry(10, 20, {}, waiting2)}, 15, &waiting2},
        {{entry(10, 20, {}, one)}, 10, &one},
        {{entry(10, 20, {}, one)}, 20, &one},
        {{entry(10, 20, {}, one)}, 21, nullptr},
        {{entry(10, 20, {}, waiting), entry(1, 2, {15}, two)}, 15, &two},
        {{entry(1, 2, {15}, two), entry(10, 20, {}, one)}, 15, &one},
        {{entry(20, 10, {}, one)}, 15, nullptr},
        {{}, 15, nullptr},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        LanguageLookupMap map;
        for (const auto &set : cases[i].sets)
            map.mIDSets.Add(set);
        // Cache entries are compared below, not objects, because two waiting dialogs both have a
        // null object and would look alike.
        const Handle<Dlg> found = map.FindDlg(cases[i].id);
        if (cases[i].expected == nullptr)
            EXPECT_TRUE(found.IsNull()) << i;
        else
            EXPECT_EQ(found.GetHandleObjectInfo(), cases[i].expected->GetHandleObjectInfo()) << i;
    }

    // UpdateDlg rebuilds a dialog's entry from its database: the range {0, 0} and every id.
    AddRecord(ready1->mLangDB, MakeLanguageResID(1, 1, 2), {});
    AddRecord(ready1->mLangDB, MakeLanguageResID(1, 1, 3), {});
    LanguageLookupMap map;
    // Called twice to show that the dialog's existing entry is rebuilt: the map still has one
    // entry afterwards, with two ids.
    map.UpdateDlg(one);
    map.UpdateDlg(one);
    ASSERT_EQ(map.mIDSets.GetSize(), 1);
    EXPECT_EQ(uint32_t(map.mIDSets[0].mIDRange.max), 0u);
    EXPECT_EQ(map.mIDSets[0].mAdditionalIDs.GetSize(), 2);
    // With false, a dialog the map does not know gives null, and no entry is added for it.
    EXPECT_EQ(map.FindOrAddSet(two, false), nullptr);
}

TEST_F(NewerLanguage, ALookupMapHitAnswersTheAliasRecordItselfWhileTheWalkFollowsIt) {
    auto dialog = std::make_unique<Dlg>();
    dialog->mName = "talk.dlog";
    const uint32_t a = MakeLanguageResID(1, 1, 1), b = MakeLanguageResID(1, 1, 2);
    // The first record's alias leads to the second. The text tells which of the two answered.
    AddRecord(dialog->mLangDB, a, {Variant("", "A", kEnglish)}, b);
    AddRecord(dialog->mLangDB, b, {Variant("", "B", kEnglish)});

    Handle<Dlg> talk = Place("talk.dlog", dialog.get());
    auto map = std::make_unique<LanguageLookupMap>();
    LanguageLookupMap::DlgIDSet set;
    // The range covers just the first id, not the alias's target.
    set.mIDRange = TRange<ULong32>(ULong32(a), ULong32(a));
    set.mhDlg = talk;
    map->mIDSets.Add(set);
    // The search finds the map through this name in the cache, so it has to be filed under exactly
    // this one.
    Place(LanguageLookupMap::kLookupMapName, map.get());
    LanguageDB other; // nearer the back, but the map names the dialog
    LanguageDB *where = nullptr;
    // Aliases are to be followed here, yet a hit through the map gives the record with the asked
    // id.
    EXPECT_EQ(LanguageDB::FindLanguageRes(a, &where, true), dialog->mLangDB.GetLanguageRes(a));
    EXPECT_EQ(where, &dialog->mLangDB);
    EXPECT_EQ(Dlg::FindByLanguageDB(&dialog->mLangDB).get(), dialog.get());
    EXPECT_EQ(Dlg::FindByLanguageDB(&other).get(), nullptr);
    // With no entries left in the map, the same ask goes through the database list, where the
    // alias is followed to the second record.
    map->mIDSets.Clear();
    EXPECT_EQ(LanguageDB::FindLanguageRes(a, nullptr, true), dialog->mLangDB.GetLanguageRes(b)) << "walked";

    // A locked line locks the dialog that carries it.
    Handle<LanguageRes> line(S("2101249.lang"));
    ASSERT_NE(line.GetObject(), nullptr);
    // Counts are compared with the value before, since the entry may already be locked by others.
    const int32_t before = talk.GetHandleObjectInfo()->mLockCount;
    // The operation runs on the line but raises the lock count of the dialog whose database holds
    // it. The unlock below has to balance it.
    PerformMetaOperation(line.GetObject(), GetMetaClassDescription<LanguageRes>(), nullptr, eMetaOpLock, nullptr);
    EXPECT_EQ(talk.GetHandleObjectInfo()->mLockCount, before + 1);
    PerformMetaOperation(line.GetObject(), GetMetaClassDescription<LanguageRes>(), nullptr, eMetaOpUnlock, nullptr);
    EXPECT_EQ(talk.GetHandleObjectInfo()->mLockCount, before);
}

// --- Proxies ------------------------------------------------------------------------------------

TEST_F(NewerLanguage, ANewerProxyReadsTheRecordUnderItsDatabasesLocalisation) {
    LanguageResProxy none;
    EXPECT_TRUE(none.GetText(true).empty());
    EXPECT_TRUE(none.GetPrefix(true).empty());
    EXPECT_EQ(none.GetFlags(true).mFlags, 0u);
    // A search would have asked the cache for the lookup map and left an entry under its name.
    EXPECT_FALSE(mpCache->FindCachedObject(S(LanguageLookupMap::kLookupMapName))) << "id 0 searched nothing";

    LanguageDB db;
    ASSERT_EQ(db.mRegistry.AddFlag(S("uncut")), 0);
    const uint32_t a = MakeLanguageResID(1, 1, 1), b = MakeLanguageResID(1, 1, 2);
    AddRecord(db, a, {Variant("HERO", "alias text", kEnglish)}, b);
    // German stands first in the list, so an English answer below shows a match on the language
    // and not just the first variant.
    AddRecord(db, b, {Variant("KEEPER", "Hallo.", kGerman), Variant("KEEPER", "Guten Tag.", kEnglish)}).mFlags =
        Flags(LanguageRes::eIsVoiced);
    LanguageResProxy proxy(a);
    SetLanguage("english");
    // True follows the alias to the second record, and false stays with the first one. Prefix and
    // flags below are taken the same way.
    EXPECT_EQ(proxy.GetText(true), S("Guten Tag."));
    EXPECT_EQ(proxy.GetText(false), S("alias text"));
    EXPECT_EQ(proxy.GetPrefix(true), S("KEEPER"));
    EXPECT_EQ(proxy.GetFlags(true).mFlags, uint32_t(LanguageRes::eIsVoiced));
    SetLanguage("german");
    EXPECT_EQ(proxy.GetText(true), S("Hallo.")) << "the preference is read on every ask";
    String asText;
    // The conversion to text goes through the alias and the current language too, so it gives the
    // German line.
    ASSERT_EQ(PerformMetaOperation(&proxy, GetMetaClassDescription<LanguageResProxy>(), nullptr, eMetaOpToString, &asText),
              eMetaOpSucceed);
    EXPECT_EQ(asText, S("Hallo."));
}

// Adds an older LanguageDatabase with one line, id 7, filed in the cache as "proxy.langdb".
class ClassicProxy : public NewerLanguage {
protected:
    void SetUp() override {
        NewerLanguage::SetUp();
        LanguageResource &line = mDatabase.mLanguageResources[7];
        line.SetId(7);
        line.mPrefix = "HERO";
        line.mText = "At load.";
        line.mShared = true;
        // The map was filled directly, so the lookup index has to be dropped before the first
        // search by id. The removal in the test below needs the same call.
        mDatabase.InvalidateIndex();
        Place("proxy.langdb", &mDatabase);
    }
    // A member of the fixture and not a local, so it still exists when TearDown empties its cache
    // entry.
    LanguageDatabase mDatabase;
};

TEST_F(ClassicProxy, TheCopyIsKeptUntilRefreshedAndEmptiedWhenTheRecordIsGone) {
    LanguageResourceProxy proxy;
    proxy.mLangID = 7;
    mLog.Clear();
    // An empty handle means the current database. None is set yet, so the proxy logs an error and
    // keeps empty texts.
    proxy.Initialize(Handle<LanguageDatabase>());
    EXPECT_TRUE(Logged("Error in LanguageResourceProxy::Initialize(), cannot open game language database"));
    EXPECT_TRUE(proxy.GetText(false).empty());

    LanguageDatabase::SetCurrent(S("proxy.langdb"));
    ASSERT_EQ(LanguageDatabase::GetCurrent(), &mDatabase);
    proxy.Initialize(Handle<LanguageDatabase>());
    EXPECT_EQ(proxy.GetText(false), S("At load."));
    // Changes the record behind the proxy's back. Asking with false still gives the proxy's copy,
    // while asking with true fetches the record again and replaces the copy.
    mDatabase.GetResource(7)->mText = "Changed.";
    EXPECT_EQ(proxy.GetText(false), S("At load.")) << "no refresh, the copy";
    EXPECT_EQ(proxy.GetText(true), S("Changed."));
    LanguageResourceProxy copy(proxy);
    // Copying a proxy carries the fetched texts along, not just the id.
    EXPECT_EQ(copy.GetPrefix(false), S("HERO"));

    mDatabase.mLanguageResources.Remove(7);
    mDatabase.InvalidateIndex();
    // When the id is no longer found, the refresh empties the copy, the shared flag included, and
    // does not leave the old line standing.
    proxy.RefreshFromDB();
    EXPECT_TRUE(proxy.GetText(false).empty());
    EXPECT_TRUE(proxy.GetPrefix(false).empty());
    EXPECT_FALSE(proxy.mShared);
}

TEST_F(ClassicProxy, ADetachedProxyKeepsItsCopyThroughRefreshes) {
    LanguageDatabase::SetCurrent(S("proxy.langdb"));
    LanguageResourceProxy proxy;
    proxy.mLangID = 7;
    proxy.Initialize(Handle<LanguageDatabase>());
    // Detaching needs the record to be found. It then sets the id to -1, and later refreshes leave
    // the copied texts alone.
    proxy.DetachFromDB();
    EXPECT_EQ(proxy.mLangID, -1);
    EXPECT_TRUE(proxy.IsDetached());
    EXPECT_EQ(proxy.GetText(true), S("At load."));
    EXPECT_TRUE(proxy.GetShared()) << "a refreshing read keeps the detached copy";
    proxy.RefreshFromDB();
    EXPECT_EQ(proxy.GetPrefix(false), S("HERO"));
    // Id 99 is not in the current database, so detaching changes nothing and the id stays.
    LanguageResourceProxy missing;
    missing.mLangID = 99;
    missing.DetachFromDB();
    EXPECT_EQ(missing.mLangID, 99) << "nothing happens without the record";
}

// --- Bad stored input ---------------------------------------------------------------------------

TEST_F(NewerLanguage, TruncatedAndHostileFilesFailWithoutHarm) {
    for (const char *name : {"records.landb.body", "map.llm.body", "register.lanreg.body"}) {
        const std::string body = ReadGenerated(name);
        // An empty body would give no cuts at all, and the loop would pass without having read
        // anything.
        ASSERT_FALSE(body.empty()) << name;
        for (size_t cut = 0; cut < body.size(); ++cut) {
            // Failure may show in the stream's flag or in the result, so either one counts. The
            // object is made anew for each cut.
            bool failed = false;
            int result;
            if (std::string(name).find("landb") != std::string::npos) {
                LanguageDB db;
                result = ReadBody(body.substr(0, cut), db, &failed);
            } else if (std::string(name).find("llm") != std::string::npos) {
                LanguageLookupMap map;
                result = ReadBody(body.substr(0, cut), map, &failed);
            } else {
                LanguageRegister reg;
                result = ReadBody(body.substr(0, cut), reg, &failed);
            }
            EXPECT_TRUE(failed || result != eMetaOpSucceed) << name << " cut at " << cut;
        }
    }
    // A record count far beyond the bytes.
    std::string hostile = ReadGenerated("records.landb.body");
    const std::string count = I32(3);
    // The sum is 20: two blocks of eight bytes and the four-byte size of the records' block.
    const size_t at = 8 + 8 + 4; // after both id blocks and the records' block size
    // Stops the test if the layout has moved, so that the replacement below cannot land on some
    // other field.
    ASSERT_EQ(hostile.substr(at, 4), count);
    // Promises 2,147,483,647 records where three are stored. The read has to fail at the missing
    // bytes.
    hostile.replace(at, 4, I32(0x7FFFFFFF));
    LanguageDB db;
    bool failed = false;
    const int result = ReadBody(hostile, db, &failed);
    EXPECT_TRUE(failed || result != eMetaOpSucceed);
}

TEST_F(NewerLanguage, ADamagedRegistryFailsTheLoadWithAMessage) {
    // Localisation bits start at bit 8 of a 32-bit value, so index 23 is the last that fits and
    // index 24 would need bit 32. The other rows break the rule that the two stored maps mirror
    // each other: one name under two indices, or a different name in the second map.
    struct Case {
        const char *what;
        std::string registry;
    } cases[] = {
        {"index 24", Block(Block(I32(1) + Text("uncut") + I32(24)) + Block(I32(1) + I32(24) + Text("uncut")))},
        {"index -1", Block(Block(I32(1) + Text("uncut") + I32(-1)) + Block(I32(1) + I32(-1) + Text("uncut")))},
        {"a name twice", Block(Block(I32(1) + Text("uncut") + I32(1)) +
                               Block(I32(2) + I32(0) + Text("uncut") + I32(1) + Text("uncut")))},
        {"maps apart", Block(Block(I32(1) + Text("uncut") + I32(0)) + Block(I32(1) + I32(0) + Text("other")))},
    };
    for (const Case &c : cases) {
        // An otherwise valid database without records or ranges, so the registry is the one
        // damaged part.
        const std::string body =
            Block(I32(1)) + Block(I32(1)) + Block(I32(0)) + c.registry + U32(0) + U32(0) + Block(I32(0));
        // Cleared for each case, so a message from the previous one cannot satisfy the check.
        mLog.Clear();
        LanguageDB db;
        bool failed = false;
        EXPECT_EQ(ReadBody(body, db, &failed), eMetaOpFail) << c.what;
        EXPECT_TRUE(failed) << c.what;
        EXPECT_TRUE(Logged("the localization registry is damaged")) << c.what;
        // The rejected entries do not stay behind: the registry is empty after the failed load.
        EXPECT_EQ(db.mRegistry.mFlagIndexMap.GetSize(), 0) << c.what;
    }
}

TEST_F(NewerLanguage, TenThousandVariantsAndAThousandDatabasesAreServed) {
    std::string variants;
    // Only the last of the 10,000 variants is German, so the German ask has to go through the
    // whole list to find "v9999".
    for (int i = 0; i < 10000; ++i)
        variants += VariantBytes("", std::string("v").append(std::to_string(i)), i == 9999 ? kGerman : kEnglish);
    const uint32_t id = MakeLanguageResID(1, 1, 1);
    const std::string record = U32(id) + U32(id) + U32(0) + Block(Text("")) + Block(Text("")) +
                               Block(I32(10000) + variants) + F32(0) + Block(VariantBytes("", "", 0)) + U32(0);
    const std::string body = Block(I32(1)) + Block(I32(2)) + Block(I32(1) + record) +
                             Block(Block(I32(0)) + Block(I32(0))) + U32(0) + U32(1) + Block(I32(0));
    {
        // The inner scope takes this database out of the list again. Otherwise the count of 1000
        // at the end would be 1001.
        LanguageDB db;
        ASSERT_EQ(ReadBody(body, db), eMetaOpSucceed);
        ASSERT_EQ(db.GetLanguageRes(id)->mLocalData.GetSize(), 10000);
        LocalizeInfo german(kGerman);
        EXPECT_EQ(db.GetLanguageRes(id)->GetText(&german, false), S("v9999"));
    }
    // Pointers keep each database at a fixed address while the vector grows, as the list links and
    // the search results refer to the objects themselves.
    std::vector<std::unique_ptr<LanguageDB>> many;
    for (uint32_t i = 0; i < 1000; ++i) {
        many.push_back(std::make_unique<LanguageDB>());
        // Local ids run from 1 to 1000, below the limit of 4095, so adding i does not spill into
        // the database field.
        AddRecord(*many.back(), MakeLanguageResID(9, 1, 1) + i, {});
    }
    LanguageDB *where = nullptr;
    const uint32_t last = MakeLanguageResID(9, 1, 1) + 999;
    // The holder is the last of 1000 in the list. Finding it there moves it to the front, as the
    // next line checks.
    EXPECT_EQ(LanguageDB::FindLanguageRes(last, &where, true), many.back()->GetLanguageRes(last));
    EXPECT_EQ(LanguageDB::GetDatabaseList().GetHead(), many.back().get());
    EXPECT_EQ(LanguageDB::GetDatabaseList().GetCount(), 1000);
}

TEST_F(NewerLanguage, ALandbFileLoadsThroughTheCacheIntoTheListAndLeavesItWhenFlushed) {
    mFs.mDirectory.Put("records.landb",
                       chore_body::WrapBody(ReadGenerated("records.landb.body"), chore_body::NewerLanguageDatabaseTypes()));
    mFs.mDirectory.Put("LanguageLookup.llm",
                       chore_body::WrapBody(ReadGenerated("map.llm.body"), chore_body::LanguageLookupMapTypes()));
    Handle<LanguageDB> handle(S("records.landb"));
    LanguageDB *db = handle.GetObject();
    ASSERT_NE(db, nullptr);
    EXPECT_TRUE(db->IsInDatabaseList());
    // An excluded database would not answer the search below.
    db->mFlags = Flags(); // the file excludes it
    // The map names "env_intro.dlog" for the id, which does not load: the walk answers.
    EXPECT_EQ(LanguageDB::FindLanguageRes(0x00202004, nullptr, false), db->GetLanguageRes(0x00202004));
    EXPECT_NE(Handle<LanguageLookupMap>(S("LanguageLookup.llm")).GetObject(), nullptr);
    HandleObjectInfo *entry = handle.GetHandleObjectInfo();
    // The test's handle lets go before the entry is unloaded. Unloading ends the database, which
    // then leaves the list by itself.
    handle.Clear();
    EXPECT_TRUE(entry->Unload());
    EXPECT_EQ(LanguageDB::GetDatabaseList().GetCount(), 0);
}

// The tools' default "prefs_lang.prop": written into the data root's preferences folder (writable
// for the write, read-only after it) as the key table has it, one String key; and the register the
// engine finds through it.
TEST_F(NewerLanguage, TheDefaultLanguagePreferencesNameTheRegisterTheEngineFinds) {
    metastream_test::AccessRecordingDirectory preferences("M:\\Properties\\Preferences\\");
    mFs.mFileSystem.AddDirectory(&preferences, false);
    // The file system keeps a pointer to the folder on this stack frame. The destructor unmounts
    // it even when an ASSERT leaves the test early, and since it is declared after the folder it
    // runs before the folder is destroyed.
    struct Unmount {
        FileSysBase &mFiles;
        FileSys_Directory *mpFolder;
        ~Unmount() { mFiles.RemoveDirectoryA(mpFolder); }
    } unmount{mFs.mFileSystem, &preferences};
    // With a file already there, the write has to replace it, and the change of attributes before
    // the write is recorded as well.
    preferences.Put("prefs_lang.prop", "an older file");
    const bool written = LanguageDB::WriteDefaultLanguagePrefs();
    const std::string file = preferences.Get("prefs_lang.prop");
    const auto changes = preferences.mChanges;
    EXPECT_TRUE(written);
    // Two changes in this order: the file is made writable, then read-only again.
    EXPECT_EQ(changes, (std::vector<std::pair<std::string, int32_t>>{{"prefs_lang.prop", 1}, {"prefs_lang.prop", 2}}));
    // Version 1, no flags, no parents, one group of String keys holding the one key.
    auto symbol = [](const char *text) {
        // A symbol is stored as its 64-bit hash followed by four zero bytes, twelve bytes in all.
        // The name itself does not appear in the file.
        const uint64_t hash = Symbol(text).mCrc64;
        return std::string(reinterpret_cast<const char *>(&hash), 8) + U32(0);
    };
    EXPECT_EQ(metastream_test::BodyOfWrittenFile(file),
              U32(1) + U32(0) + Block(U32(0)) +
                  Block(U32(1) + symbol("String") + U32(1) + symbol("Language Register Name") + Text("register.lanreg")));

    Handle<PropertySet> prefs(S("prefs_lang.prop"));
    ASSERT_NE(prefs.GetObject(), nullptr);
    // Loading the file is not enough: the register's name is looked up through the game
    // preferences, which do not include this set yet.
    EXPECT_EQ(LanguageRegister::GetRegister().GetObjectName(), String()) << "not yet one of the preferences";
    // As a parent, the set supplies the key that the preferences themselves lack, and the register
    // is found.
    GameEngine::GetPrefsSet()->AddParent(prefs, false);
    EXPECT_EQ(LanguageRegister::GetRegister().GetObjectName(), S("register.lanreg"));
    // Takes the parent out again before the folder that holds its file is unmounted.
    GameEngine::GetPrefsSet()->RemoveParent(prefs, 0);
}

} // namespace
