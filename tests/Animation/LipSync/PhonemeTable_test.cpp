// Phoneme keys and phoneme tables: the key's text form (under a player's locale too), equivalence
// and stored form; the table's default phonemes, copies, stored form (compared with the bodies
// tools/generators/anim_resources.py writes from the layout's tables) and the descriptions of the
// types around them.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <new>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Animation/Chores/AnimOrChore.h"
#include "Animation/LipSync/PhonemeKey.h"
#include "Animation/LipSync/PhonemeTable.h"
#include "Core/Containers/DCArray.h"
#include "Core/Reflection/MetaOperations.h"
#include "tests/Animation/Chores/ChoreTestSupport.h"
#include "tests/Platform/TestLocales.h"

namespace {

using chore_test::ChoreFixture;

// Runs phoneme keys and phoneme tables through the operations of their class descriptions (text,
// equivalence, storing, naming, converting) and checks the descriptions themselves. Stored tables
// are tested both ways: a table built in code is written and compared with a generated body, and
// the same body, wrapped as a file by TableFile and put in the test directory, is loaded through a
// handle. The bodies are read from disk here, and a file that cannot be opened gives an empty
// string, so callers check for that before they compare or cut it.
std::string GeneratedTable(const std::string &name) {
    std::ifstream in(std::string(PTABLE_BODIES_DIR) + "/" + name + ".body", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A whole table file around a body, with the class entries of the records it is read through.
std::string TableFile(const std::string &body) {
    // The body holds the members alone; the wrapper adds the class entries that the reader needs
    // before it accepts the data.
    return chore_body::WrapBody(body, chore_body::PhonemeTableTypes());
}

// ---- Keys ------------------------------------------------------------------------------------------

struct TextCase {
    const char *text;
    // When false, the fields after it are not looked at: the key must then come through unchanged.
    bool ok;
    const char *phoneme;
    float fadeIn, hold, fadeOut, target;
};

// Both tests below run for each of the seven texts, once under the normal locale and once under
// two others.
class PhonemeKeyText : public ChoreFixture, public ::testing::WithParamInterface<TextCase> {};

void ExpectParsed(const TextCase &c) {
    // None of these values occurs in a case, so a member that the parser forgot to set shows up.
    // "AA" alone must give 0, 0, 0 and 1, not leave 9, 8, 7 and 6 standing, and a failed parse
    // must leave all five as they were.
    const PhonemeKey before(Symbol("Before"), 9.0f, 8.0f, 7.0f, 6.0f);
    PhonemeKey key = before;
    String text(c.text);
    const int answer =
        PerformMetaOperation(&key, GetMetaClassDescription<PhonemeKey>(), nullptr, eMetaOpFromString, &text);
    if (!c.ok) {
        EXPECT_EQ(answer, eMetaOpFail);
        EXPECT_EQ(key, before);
        return;
    }
    EXPECT_EQ(answer, eMetaOpSucceed);
    EXPECT_EQ(key.mPhoneme, Symbol(c.phoneme));
    EXPECT_EQ(key.mFadeInTime, c.fadeIn);
    EXPECT_EQ(key.mHoldTime, c.hold);
    EXPECT_EQ(key.mFadeOutTime, c.fadeOut);
    EXPECT_EQ(key.mTargetContribution, c.target);
}

TEST_P(PhonemeKeyText, ParsesLikeTheScanPattern) { ExpectParsed(GetParam()); }

// The numbers keep their point under a player's locale whose decimal separator is a comma.
TEST_P(PhonemeKeyText, ParsesTheSameUnderADecimalCommaLocale) {
    std::string problem;
    // A locale that cannot be provided makes the test fail with the reason in problem, instead of
    // letting it pass without having tested anything.
    const std::string locales = locale_test::EnsureLocales({"de_DE.UTF-8", "tr_TR.UTF-8"}, problem);
    ASSERT_TRUE(problem.empty()) << problem;
    for (const char *name : {"de_DE.UTF-8", "tr_TR.UTF-8"}) {
        SCOPED_TRACE(name);
        // Under a decimal comma, the C library's number functions stop at the point and read "0.1"
        // as 0. "AA 0.1 0.2" would then lose its fade-in time, which the exact comparisons in
        // ExpectParsed would show.
        locale_test::ProcessLocale locale(LC_ALL, name, locales);
        ASSERT_TRUE(locale.IsSet());
        ExpectParsed(GetParam());
    }
}

// Missing numbers take their defaults from the right: "AA 0.1 0.2" sets fade-in and hold, leaving
// fade-out at 0 and the target at 1. Leading blanks and tabs are skipped. A text without a name is
// the one thing that fails.
INSTANTIATE_TEST_SUITE_P(
    Texts, PhonemeKeyText,
    ::testing::Values(TextCase{"AA 0.1 0.2", true, "AA", 0.1f, 0.2f, 0.0f, 1.0f},
                      TextCase{"AA", true, "AA", 0.0f, 0.0f, 0.0f, 1.0f},
                      TextCase{"MM 0.1 0.2 0.3 0.5", true, "MM", 0.1f, 0.2f, 0.3f, 0.5f},
                      TextCase{"  EE\t0.25", true, "EE", 0.25f, 0.0f, 0.0f, 1.0f},
                      // A number that does not read ends the scan; what was read stays.
                      TextCase{"FV 0.5 x 0.7", true, "FV", 0.5f, 0.0f, 0.0f, 1.0f},
                      TextCase{"", false, "", 0, 0, 0, 0}, TextCase{"   ", false, "", 0, 0, 0, 0}));

// The name has 300 letters and 255 are taken. The scan goes on at the remaining 45, which are no
// number, so it ends there and the 0.5 behind them is not reached.
TEST_F(ChoreFixture, PhonemeKeyNameIsCutAt255Characters) {
    const std::string longName(300, 'q');
    String text((longName + " 0.5").c_str());
    PhonemeKey key;
    ASSERT_EQ(PerformMetaOperation(&key, GetMetaClassDescription<PhonemeKey>(), nullptr, eMetaOpFromString, &text),
              eMetaOpSucceed);
    EXPECT_EQ(key.mPhoneme, Symbol(longName.substr(0, 255).c_str()));
    // The rest of the name is where the first number was looked for.
    EXPECT_EQ(key.mFadeInTime, 0.0f);
}

// The conversion goes one way: a key can be read from text but not written to it. The call has to
// report failure and leave the caller's string alone.
TEST_F(ChoreFixture, PhonemeKeyHasNoTextForm) {
    PhonemeKey key;
    String text("unchanged");
    EXPECT_EQ(PerformMetaOperation(&key, GetMetaClassDescription<PhonemeKey>(), nullptr, eMetaOpToString, &text),
              eMetaOpFail);
    EXPECT_EQ(text, String("unchanged"));
}

TEST_F(ChoreFixture, PhonemeKeyDefaultIsNeutralWithFullTarget) {
    // Made through the description, so this checks the values the engine gets for a fresh key. It
    // has to be freed through the description as well.
    auto *made = static_cast<PhonemeKey *>(GetMetaClassDescription<PhonemeKey>()->New());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->mPhoneme, Symbol("Neutral"));
    EXPECT_EQ(made->mFadeInTime, 0.0f);
    EXPECT_EQ(made->mHoldTime, 0.0f);
    EXPECT_EQ(made->mFadeOutTime, 0.0f);
    EXPECT_EQ(made->mTargetContribution, 1.0f);
    GetMetaClassDescription<PhonemeKey>()->Delete(made);
}

// Case 0 equals the base and each other case differs from it in exactly one member, so a
// comparison that skips a member is caught by the case for that member. The float differences are
// 0.01, which also rules out a generous tolerance.
TEST_F(ChoreFixture, PhonemeKeyEquivalenceComparesEveryMember) {
    const PhonemeKey base(Symbol("AA"), 0.1f, 0.2f, 0.3f, 0.8f);
    const PhonemeKey cases[] = {
        base,
        PhonemeKey(Symbol("EE"), 0.1f, 0.2f, 0.3f, 0.8f),
        PhonemeKey(Symbol("AA"), 0.11f, 0.2f, 0.3f, 0.8f),
        PhonemeKey(Symbol("AA"), 0.1f, 0.21f, 0.3f, 0.8f),
        PhonemeKey(Symbol("AA"), 0.1f, 0.2f, 0.31f, 0.8f),
        PhonemeKey(Symbol("AA"), 0.1f, 0.2f, 0.3f, 0.81f),
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        MetaOpEquivalenceData data;
        data.mpOther = &cases[i];
        PhonemeKey self = base;
        // The operation's own answer is success in unequal cases too; the verdict is in mbEqual.
        ASSERT_EQ(PerformMetaOperation(&self, GetMetaClassDescription<PhonemeKey>(), nullptr, eMetaOpEquivalence,
                                       &data),
                  eMetaOpSucceed);
        EXPECT_EQ(data.mbEqual, i == 0) << "case " << i;
    }
}

// Entries compare by what they name and their priority, whatever their padding bytes hold: each
// entry is copied into memory filled beforehand with a different byte, as fresh heap memory is.
TEST_F(ChoreFixture, PhonemeEntryEquivalenceComparesNameAndPriorityNotPadding) {
    using Entry = PhonemeTable::PhonemeEntry;
    // A null name leaves that handle empty, so one helper makes entries with an animation, with a
    // chore or with neither.
    auto entry = [](const char *animation, const char *chore, int32_t priority) {
        Entry e;
        if (animation != nullptr)
            e.mAnimation.SetAnimation(Handle<Animation>(String(animation)));
        if (chore != nullptr)
            e.mAnimation.SetChore(Handle<Chore>(String(chore)));
        e.mRelativePriority = priority;
        return e;
    };
    struct Case {
        Entry other;
        bool equal;
    };
    const Entry base = entry("mouth_aa.anm", nullptr, 2);
    // The last two cases keep the priority of the base and change what is named: a chore in place
    // of the animation, and nothing. Comparing priorities alone would call both equal.
    const Case cases[] = {
        {entry("mouth_aa.anm", nullptr, 2), true},
        {entry("mouth_ee.anm", nullptr, 2), false},
        {entry("mouth_aa.anm", nullptr, 3), false},
        {entry(nullptr, "mouth_aa.chore", 2), false},
        {entry(nullptr, nullptr, 2), false},
    };
    MetaClassDescription *desc = GetMetaClassDescription<Entry>();
    // The description's size must match the type, since the buffers below are sized and aligned
    // for the type while the operation works from the description.
    ASSERT_EQ(desc->mClassSize, sizeof(Entry));
    for (size_t i = 0; i < std::size(cases); ++i) {
        alignas(Entry) unsigned char mine[sizeof(Entry)], other[sizeof(Entry)];
        // With 0x00 under one entry and 0xBE under the other, a byte-by-byte comparison can find a
        // difference in the padding even where name and priority agree.
        std::memset(mine, 0x00, sizeof mine);
        std::memset(other, 0xBE, sizeof other);
        auto *a = new (mine) Entry(base);
        auto *b = new (other) Entry(cases[i].other);
        MetaOpEquivalenceData data;
        data.mpOther = b;
        EXPECT_EQ(PerformMetaOperation(a, desc, nullptr, eMetaOpEquivalence, &data), eMetaOpSucceed);
        EXPECT_EQ(data.mbEqual, cases[i].equal) << "case " << i;
        // The entries were built in local arrays, so nothing else ends them. The destructors must
        // run here, before the next pass fills the arrays again.
        a->~Entry();
        b->~Entry();
    }
    // A map of entries copied through its description compares equal to its source.
    PhonemeTable table;
    table.SetAnimation(Symbol("AA"), Handle<Animation>(String("mouth_aa.anm")));
    table.mAnimations[Symbol("EE")].mRelativePriority = 4;
    MetaClassDescription *mapDesc = GetMetaClassDescription<Map<Symbol, Entry>>();
    void *copy = mapDesc->New();
    ASSERT_NE(copy, nullptr);
    // Destroy ends the object that New made but keeps its memory, and CopyConstruct builds the
    // copy in that memory. Copying over a live map would lose what it held.
    mapDesc->Destroy(copy);
    mapDesc->CopyConstruct(copy, &table.mAnimations);
    MetaOpEquivalenceData whole;
    whole.mpOther = copy;
    PerformMetaOperation(&table.mAnimations, mapDesc, nullptr, eMetaOpEquivalence, &whole);
    EXPECT_TRUE(whole.mbEqual);
    // Only the copy changes, from 4 to 5, and one differing entry must make the whole maps
    // unequal.
    static_cast<Map<Symbol, Entry> *>(copy)->GetValue(Symbol("EE"))->mRelativePriority = 5;
    MetaOpEquivalenceData changed;
    changed.mpOther = copy;
    PerformMetaOperation(&table.mAnimations, mapDesc, nullptr, eMetaOpEquivalence, &changed);
    EXPECT_FALSE(changed.mbEqual);
    mapDesc->Delete(copy);
}

// The expected body is 8 bytes of hash, 4 zero bytes for the length of the empty debug text and 4
// * 4 bytes of floats, 28 in total. Nothing comes between the members, so changing their order or
// adding one breaks files already stored.
TEST_F(ChoreFixture, PhonemeKeyStoresItsMembersInOrder) {
    PhonemeKey key(Symbol("TH"), 0.25f, 0.5f, 0.75f, 0.6f);
    const std::string body = WriteBody(key, "key.bin");
    // The Symbol (hash, empty debug text) then the four floats, bare.
    std::string expected;
    const uint64_t hash = Symbol("TH").GetCRC();
    expected.append(reinterpret_cast<const char *>(&hash), 8);
    expected.append(4, '\0');
    for (float f : {0.25f, 0.5f, 0.75f, 0.6f})
        expected.append(reinterpret_cast<const char *>(&f), 4);
    EXPECT_EQ(body, expected);
}

// ---- Tables ----------------------------------------------------------------------------------------

TEST_F(ChoreFixture, NewTableHoldsExactlyTheTwelveDefaultPhonemes) {
    PhonemeTable table;
    EXPECT_TRUE(table.mName.empty());
    const char *expected[] = {"AA", "EE", "I", "O", "U", "MM", "FV", "TH", "LL", "NN", "SH", "Default"};
    // The size check and the lookups belong together: twelve different names are found among
    // twelve entries, so there is no room for an unexpected one.
    ASSERT_EQ(table.mAnimations.GetSize(), 12);
    for (const char *phoneme : expected) {
        const PhonemeTable::PhonemeEntry *entry = table.mAnimations.GetValue(Symbol(phoneme));
        ASSERT_NE(entry, nullptr) << phoneme;
        EXPECT_TRUE(entry->mAnimation.mhAnim.IsNull()) << phoneme;
        EXPECT_TRUE(entry->mAnimation.mhChore.IsNull()) << phoneme;
        EXPECT_EQ(entry->mRelativePriority, 0) << phoneme;
    }
    // The phoneme of a default key is not among a table's defaults, so such a key matches nothing
    // until a table adds "Neutral" itself.
    EXPECT_FALSE(table.mAnimations.Contains(Symbol("Neutral")));
}

TEST_F(ChoreFixture, TableCopyOwnsItsOwnEntries) {
    PhonemeTable source;
    source.mName = "a.ptable";
    source.SetAnimation(Symbol("AA"), Handle<Animation>(String("mouth_aa.anm")));
    MetaClassDescription *desc = GetMetaClassDescription<PhonemeTable>();
    auto *copy = static_cast<PhonemeTable *>(desc->New());
    ASSERT_NE(copy, nullptr);
    desc->Destroy(copy);
    desc->CopyConstruct(copy, &source);
    EXPECT_EQ(copy->mName, source.mName);
    ASSERT_EQ(copy->mAnimations.GetSize(), 12);
    EXPECT_EQ(copy->GetAnimationName(Symbol("AA")), String("mouth_aa.anm"));
    // Both maps have an AA entry, but at different addresses. Shared entries would pass the name
    // check above and then fail the changes below.
    EXPECT_NE(copy->mAnimations.GetValue(Symbol("AA")), source.mAnimations.GetValue(Symbol("AA")));
    // Changing the copy leaves the source alone, and the other way round.
    copy->SetChore(Symbol("AA"), Handle<Chore>(String("mouth.chore")));
    copy->mAnimations[Symbol("EE")].mRelativePriority = 5;
    source.mAnimations.Remove(Symbol("O"));
    EXPECT_EQ(source.GetAnimationName(Symbol("AA")), String("mouth_aa.anm"));
    EXPECT_EQ(source.mAnimations.GetValue(Symbol("EE"))->mRelativePriority, 0);
    // Setting the chore also changed what the entry answers as its name: "mouth.chore" replaces
    // the animation's name in the copy, while the source still names its animation.
    EXPECT_EQ(copy->GetAnimationName(Symbol("AA")), String("mouth.chore"));
    EXPECT_TRUE(copy->mAnimations.Contains(Symbol("O")));
    desc->Delete(copy);
}

TEST_F(ChoreFixture, TableLookupsAnswerFromTheEntries) {
    PhonemeTable table;
    table.SetAnimation(Symbol("Neutral"), Handle<Animation>(String("rest.anm")));
    // Setting a phoneme the table lacks adds it: 12 defaults plus "Neutral" make 13.
    EXPECT_EQ(table.mAnimations.GetSize(), 13);
    EXPECT_EQ(table.GetAnimationName(Symbol("Neutral")), String("rest.anm"));
    // An unknown phoneme and a known one that names nothing both answer with an empty string. The
    // lookup must not add "ZZ" to the table.
    EXPECT_EQ(table.GetAnimationName(Symbol("ZZ")), String());
    EXPECT_EQ(table.GetAnimationName(Symbol("AA")), String());
    // Nothing of these names exists: no phoneme is valid.
    Set<Symbol> valid;
    // Naming a file is not enough: "rest.anm" does not exist here, so "Neutral" is left out and
    // its length below is 0 instead of an error.
    table.GetValidPhonemes(valid);
    EXPECT_TRUE(valid.IsEmpty());
    EXPECT_EQ(table.GetLength(Symbol("Neutral")), 0.0f);
}

// The test tables, built through the engine from the same contents the generator's cases list.
PhonemeTable MakeCase(const std::string &name) {
    PhonemeTable table;
    // Another name, such as "new", gives the default table. The contents here must stay in step
    // with the generator's cases, or the written bodies will no longer match.
    if (name == "mouth") {
        table.mName = "mouth.ptable";
        table.SetAnimation(Symbol("AA"), Handle<Animation>(String("mouth_aa.anm")));
        table.mAnimations[Symbol("AA")].mRelativePriority = 3;
        table.SetChore(Symbol("MM"), Handle<Chore>(String("mouth_mm.chore")));
        // A negative priority, so that storing and reading are tested with the sign.
        table.mAnimations[Symbol("MM")].mRelativePriority = -2;
        table.SetAnimation(Symbol("Neutral"), Handle<Animation>(String("mouth_rest.anm")));
        // EE gets a priority but names nothing, which checks that the two parts of an entry are
        // stored independently.
        table.mAnimations[Symbol("EE")].mRelativePriority = 7;
    }
    return table;
}

TEST_F(ChoreFixture, TableWriterMatchesTheGeneratorsBodies) {
    for (const char *name : {"new", "mouth"}) {
        PhonemeTable table = MakeCase(name);
        const std::string expected = GeneratedTable(name);
        ASSERT_FALSE(expected.empty()) << name;
        // Byte for byte, so the order in which the map writes its entries counts as well as their
        // contents.
        EXPECT_EQ(WriteBody(table, "written.ptable"), expected) << name;
    }
}

TEST_F(ChoreFixture, TableReadsBackThroughTheCache) {
    PhonemeTable table = MakeCase("mouth");
    Dir().Put("mouth.ptable", TableFile(GeneratedTable("mouth")));
    Handle<PhonemeTable> handle(String("mouth.ptable"));
    // The handle holds just the name; asking it for the object loads the file from the test
    // directory.
    const PhonemeTable *loaded = handle.GetObject();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->mName, String("mouth.ptable"));
    ASSERT_EQ(loaded->mAnimations.GetSize(), 13);
    for (const auto &[phoneme, entry] : table.mAnimations) {
        const PhonemeTable::PhonemeEntry *read = loaded->mAnimations.GetValue(phoneme);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->mAnimation.GetName(), entry.mAnimation.GetName());
        EXPECT_EQ(read->mRelativePriority, entry.mRelativePriority);
        // GetName gives one name whichever handle holds it, so the two handles are compared
        // separately. Otherwise "mouth_mm.chore" read into the animation's handle would go
        // unnoticed.
        EXPECT_EQ(read->mAnimation.mhAnim.GetObjectName(), entry.mAnimation.mhAnim.GetObjectName());
        EXPECT_EQ(read->mAnimation.mhChore.GetObjectName(), entry.mAnimation.mhChore.GetObjectName());
    }
}

TEST_F(ChoreFixture, TableCutShortFailsToLoadAtEveryLength) {
    const std::string body = GeneratedTable("mouth");
    ASSERT_FALSE(body.empty());
    // The cuts fall at 0, 7, 14 and so on, always short of the full body. As 7 is no multiple of
    // the 4-byte fields, they land inside fields as well as between them. The wrapper stays whole,
    // so it is the table's own reading that has to notice the missing bytes.
    for (size_t cut = 0; cut < body.size(); cut += 7) {
        // A name of its own for each cut, so that the cache cannot answer with the result of an
        // earlier one.
        const std::string name = "cut" + std::to_string(cut) + ".ptable";
        Dir().Put(name, TableFile(body.substr(0, cut)));
        Handle<PhonemeTable> handle(String(name.c_str()));
        EXPECT_EQ(handle.GetObject(), nullptr) << cut;
    }
}

TEST_F(ChoreFixture, SetObjectNameStoresTheName) {
    PhonemeTable table;
    String name("named.ptable");
    // The name is passed as a pointer to a String, and the table keeps it in the member that is
    // also stored in its file.
    EXPECT_EQ(PerformMetaOperation(&table, GetMetaClassDescription<PhonemeTable>(), nullptr, eMetaOpSetObjectName,
                                   &name),
              eMetaOpSucceed);
    EXPECT_EQ(table.mName, name);
}

TEST_F(ChoreFixture, EmptyStoredTableHandleStaysEmpty) {
    // A String of length 0, as an empty handle is stored.
    struct Holder {
        Handle<PhonemeTable> mHandle;
    } holder;
    // Four zero bytes are the whole body: the length 0, with no characters after it.
    const std::string body(4, '\0');
    MetaStream stream;
    Dir().Put("empty.bin", chore_body::WrapBody(body, {}));
    // The directory's files are opened under the prefix M:\, so this is the file put there one
    // line above.
    ASSERT_TRUE(stream.Open(String("M:\\empty.bin"), MetaStream::eMetaStream_Read));
    EXPECT_EQ(PerformMetaOperation(&holder.mHandle, GetMetaClassDescription<Handle<PhonemeTable>>(), nullptr,
                                   eMetaOpSerialize, &stream),
              eMetaOpSucceed);
    // Reading an empty name is a success, not an error: the handle stays null, and asking it for
    // an object gives null instead of starting a search for a nameless file.
    EXPECT_TRUE(holder.mHandle.IsNull());
    EXPECT_EQ(holder.mHandle.GetObject(), nullptr);
}

// ---- Descriptions ------------------------------------------------------------------------------------

std::vector<std::string> MemberNames(MetaClassDescription *desc) {
    std::vector<std::string> names;
    // Follows the description's linked list, so the result also shows the order of the members,
    // and the comparisons below fail if two are swapped.
    for (MetaMemberDescription *m = desc->mpFirstMember; m != nullptr; m = m->mpNextMember)
        names.emplace_back(m->mpName);
    return names;
}

// Checks that the listed operations are present; further ones in the description do not make it
// fail. The message names the type and the number, since many types go through here.
void ExpectOperations(MetaClassDescription *desc, std::initializer_list<int> ids) {
    for (int id : ids)
        EXPECT_TRUE(desc->HasOperation(id)) << desc->GetTypeName().c_str() << " op " << id;
}

TEST_F(ChoreFixture, PhonemeDescriptionsFollowTheirTables) {
    MetaClassDescription *key = GetMetaClassDescription<PhonemeKey>();
    EXPECT_EQ(MemberNames(key),
              (std::vector<std::string>{"mPhoneme", "mFadeInTime", "mHoldTime", "mFadeOutTime", "mTargetContribution"}));
    ExpectOperations(key, {9, 10, 20, 23});

    MetaClassDescription *table = GetMetaClassDescription<PhonemeTable>();
    ASSERT_NE(table->mpExt, nullptr);
    EXPECT_STREQ(table->mpExt, "ptable");
    EXPECT_EQ(MemberNames(table), (std::vector<std::string>{"mName", "mAnimations"}));
    // The flags are compared in their low 16 bits only, so bits above them may be set without
    // failing the test. The two members differ: 0x20 on the name, none on the map.
    EXPECT_EQ(table->mpFirstMember->mFlags & 0xFFFFu, 0x20u);
    EXPECT_EQ(table->mpFirstMember->mpNextMember->mFlags & 0xFFFFu, 0u);
    EXPECT_EQ(table->mFlags & 0xFFFFu, 0u);
    ExpectOperations(table, {20, 22});

    MetaClassDescription *entry = GetMetaClassDescription<PhonemeTable::PhonemeEntry>();
    EXPECT_EQ(MemberNames(entry), (std::vector<std::string>{"mAnimation", "mRelativePriority"}));
    ExpectOperations(entry, {9});

    for (MetaClassDescription *handle :
         {GetMetaClassDescription<Handle<PhonemeTable>>(), GetMetaClassDescription<Handle<AnimOrChore>>()}) {
        EXPECT_EQ(handle->mFlags & 0xFFFFFFu, 0x20004u) << handle->GetTypeName().c_str();
        EXPECT_EQ(MemberNames(handle), (std::vector<std::string>{"Baseclass_HandleBase"}));
        EXPECT_EQ(handle->mpFirstMember->mFlags & 0xFFu, 0x10u);
        ExpectOperations(handle, {20, 15, 9, 6, 13, 24, 48, 10});
    }
    ExpectOperations(GetMetaClassDescription<Map<Symbol, PhonemeTable::PhonemeEntry>>(), {20, 15, 9});
    ExpectOperations(GetMetaClassDescription<DCArray<Handle<AnimOrChore>>>(), {20, 15, 9, 10, 23});
    ExpectOperations(GetMetaClassDescription<DCArray<Handle<Chore>>>(), {20, 15, 9, 10, 23});
    // Registered under their names.
    for (const char *name : {"PhonemeTable", "PhonemeTable::PhonemeEntry", "Handle<PhonemeTable>",
                             "Handle<AnimOrChore>", "DCArray<Handle<AnimOrChore>>", "DCArray<Handle<Chore>>"})
        EXPECT_NE(MetaClassDescription::FindByHash(Symbol(name)), nullptr) << name;
}

TEST_F(ChoreFixture, AnimOrChoreDescriptionFollowsItsTable) {
    MetaClassDescription *desc = GetMetaClassDescription<AnimOrChore>();
    EXPECT_EQ(desc->mFlags & 0xFFFFu, 0x4u);
    EXPECT_EQ(MemberNames(desc), (std::vector<std::string>{"mhAnim", "mhChore"}));
    for (MetaMemberDescription *m = desc->mpFirstMember; m != nullptr; m = m->mpNextMember)
        EXPECT_EQ(m->mFlags & 0xFFFFu, 0u) << m->mpName;
    ExpectOperations(desc, {6, 23, 10, 9, 13, 48});
    // A handle of either kind converts into the value, clearing the other.
    AnimOrChore value;
    // The value starts out with a chore so that the conversion has something to clear; with an
    // empty value the last check would pass without proving it.
    value.SetChore(Handle<Chore>(String("talk.chore")));
    Handle<Animation> anim(String("talk.anm"));
    MetaOpConvertFromData data;
    data.mpFrom = &anim;
    // The data is an untyped pointer plus a description, and the description is what tells the
    // operation to treat the source as an animation handle rather than a chore handle.
    data.mpFromDescription = GetMetaClassDescription<Handle<Animation>>();
    EXPECT_EQ(PerformMetaOperation(&value, desc, nullptr, eMetaOpConvertFrom, &data), eMetaOpSucceed);
    EXPECT_EQ(value.mhAnim.GetObjectName(), String("talk.anm"));
    EXPECT_TRUE(value.mhChore.IsNull());
}

} // namespace
