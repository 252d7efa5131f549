// Classic language lines and their database through the object cache with the real type
// registration over a memory folder: the stored form against the bodies that
// tools/generators/language_resources.py writes from the stored layout's tables, "<id>.langres"
// handles, line lengths, the checksum against zlib, the current database and the cache entries
// it binds, and bad stored input.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "GameApp/GameEngine.h"
#include "Language/LanguageResource.h"
#include "Language/LanguageSubsystem.h"
#include "tests/Scene/SceneTestSupport.h"

using namespace scene_test;

namespace {

// A file that cannot be opened gives an empty string rather than an error, so a caller has to
// check for that, as the stored form test does before it compares bytes. Binary mode keeps line
// end bytes in a body from being translated on the way in.
std::string ReadLanguageBody(const std::string &name) {
    std::ifstream in(std::string(LANGUAGE_BODIES_DIR) + "/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// One line of the generator's cases.txt: the case name, then ten fields per line.
struct GeneratedLine {
    int32_t key = 0, id = 0;
    std::string prefix, text, animation, voice;
    bool shared = false, allow = true, noAnim = false;
    uint32_t flags = 0;
};

// Undoes the escaping that lets a field hold a tab or a line end without breaking the row. A
// backslash before t or n gives the control character, before anything else it gives that
// character itself, so two backslashes give one. A lone backslash at the very end has no partner
// and is kept.
std::string Unescape(const std::string &field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 1 < field.size()) {
            const char next = field[++i];
            out += next == 't' ? '\t' : next == 'n' ? '\n' : next;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Finds the row whose first field is the case name and cuts the rest into groups of ten. A whole
// case sits in one row, so a case without lines is a row with just its name and gives an empty
// vector without a failure. An unknown name also gives an empty vector, but marks the test as
// failed and lets it run on.
std::vector<GeneratedLine> GeneratedCase(const std::string &name) {
    std::ifstream in(std::string(LANGUAGE_BODIES_DIR) + "/cases.txt", std::ios::binary);
    std::string row;
    while (std::getline(in, row)) {
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t tab; (tab = row.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(row.substr(start, tab - start));
        // The last field has no tab after it, so the loop above leaves it over. A row without any
        // tab ends up as one field.
        fields.push_back(row.substr(start));
        if (fields.empty() || fields[0] != name)
            continue;
        std::vector<GeneratedLine> lines;
        // Field 0 is the case name, so groups start at 1, 11, 21 and so on. Three lines make 31
        // fields, and the last group starts at 21, where 21 + 10 is still within 31. An incomplete
        // group at the end is dropped.
        for (size_t i = 1; i + 10 <= fields.size(); i += 10) {
            GeneratedLine line;
            line.key = std::stoi(fields[i]);
            line.id = std::stoi(fields[i + 1]);
            // Unescaping has to wait until the row is split; done earlier, a tab inside a text
            // would count as a field separator and shift the fields after it.
            line.prefix = Unescape(fields[i + 2]);
            line.text = Unescape(fields[i + 3]);
            line.animation = Unescape(fields[i + 4]);
            line.voice = Unescape(fields[i + 5]);
            line.shared = fields[i + 6] == "1";
            line.allow = fields[i + 7] == "1";
            line.noAnim = fields[i + 8] == "1";
            line.flags = static_cast<uint32_t>(std::stoul(fields[i + 9]));
            lines.push_back(line);
        }
        return lines;
    }
    ADD_FAILURE() << "no generated case " << name;
    return {};
}

String S(const std::string &text) { return String(text.c_str(), text.size()); }

// A plain stream file around a body, with the class table a database's reader checks.
std::string Wrap(const std::string &body) {
    using namespace metastream_test;
    const std::vector<MetaClassDescription *> types = {
        GetMetaClassDescription<LanguageDatabase>(),  GetMetaClassDescription<Map<int, LanguageResource>>(),
        GetMetaClassDescription<LanguageResource>(),  GetMetaClassDescription<int>(),
        GetMetaClassDescription<String>(),            GetMetaClassDescription<Handle<Animation>>(),
        GetMetaClassDescription<Handle<SoundData>>(), GetMetaClassDescription<bool>(),
        GetMetaClassDescription<Flags>()};
    return GenerateStream(AllMagicForms()[1], ClassesOf(types), body);
}

class LanguageLines : public SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        InstallLanguageSubsystem();
        // A fatal failure in SetUp keeps the test body from running, so no test gets as far as
        // reading GetPrefsSet() without preferences.
        ASSERT_TRUE(GameEngine::CreateLivePreferences());
    }
    void TearDown() override {
        // The current database is static state and would carry over into the next test. It goes
        // before the preferences because releasing it takes its name out of "Open Localizations",
        // which lives there.
        LanguageDatabase::ReleaseCurrent();
        GameEngine::ReleasePreferences();
        SceneFixture::TearDown();
    }

    // A database filled with the generator's lines of a case, through the setters.
    void Fill(LanguageDatabase &database, const std::string &name) {
        for (const GeneratedLine &g : GeneratedCase(name)) {
            // The map key and the line's own id are set separately, since they may differ: the
            // "keyed" case stores id 7 under key 9.
            LanguageResource &line = database.mLanguageResources[g.key];
            line.SetId(g.id);
            line.mPrefix = S(g.prefix);
            line.mText = S(g.text);
            // An empty name in the case means no reference at all, so the handle is left as
            // constructed instead of being given an empty name. The voice below is treated the
            // same way.
            if (!g.animation.empty())
                line.mhAnimation.SetByName(S(g.animation));
            if (!g.voice.empty())
                line.mhVoiceData.SetByName(S(g.voice));
            line.SetShared(g.shared);
            line.SetAllowSharing(g.allow);
            line.SetNoAnim(g.noAnim);
            line.SetFlags(Flags(g.flags));
        }
        // The lines went straight into the map and not through a method of the database, so it has
        // to be told that its index no longer matches.
        database.InvalidateIndex();
    }

    // Puts a plain stream file with the generator's body into the memory folder.
    void PutGenerated(const std::string &file, const std::string &body) { mFs.mDirectory.Put(file, Wrap(body)); }

    // Reads a database from a body; the operation's result (-1: the stream did not open), and
    // whether the stream failed.
    int ReadBody(const std::string &body, LanguageDatabase &database, bool *failed = nullptr) {
        // Each call overwrites the same file, so tests can read many bodies in a row. The body is
        // wrapped here, after any cutting by the caller, so the class table is whole and just the
        // stored form is damaged.
        mFs.mDirectory.Put("body.langdb", Wrap(body));
        MetaStream stream;
        if (!stream.Open(String("body.langdb"), MetaStream::eMetaStream_Read))
            return -1;
        const int result = PerformMetaSerialize(&database, &stream);
        // Asked after the read, because a stream may run short while the operation still reports
        // success; tests of bad input accept either sign. When the stream does not open, the
        // caller's flag keeps the value it came with.
        if (failed != nullptr)
            *failed = stream.HasFailed();
        return result;
    }

    // The handle is a temporary, but the pointer it gives is the line inside the current database,
    // not a copy. It must not be used once that database has been flushed.
    LanguageResource *Line(const char *name) {
        return Handle<LanguageResource>(String(name)).GetObject();
    }
    // Copies the preference into a vector of standard strings, so that it can be compared with a
    // literal list and printed by the test framework on a mismatch.
    std::vector<std::string> Open() {
        Set<String> names;
        GameEngine::GetPrefsSet()->GetKeyValue<Set<String>>(Symbol("Open Localizations"), names, 1);
        std::vector<std::string> out;
        for (const String &n : names)
            out.push_back(n.c_str());
        return out;
    }
};

// --- Stored form ------------------------------------------------------------------------------

TEST_F(LanguageLines, OurWriterGivesTheGeneratorsBytesAndReadingThemBackGivesEqualLines) {
    // The cases cover ordinary lines, a key that differs from its line's id, and a database with
    // no lines.
    for (const char *name : {"three", "keyed", "empty"}) {
        LanguageDatabase written;
        Fill(written, name);
        const std::string generated = ReadLanguageBody(std::string(name) + ".langdb.body");
        // Even the case without lines has a body, since size and count are stored, so an empty
        // string here can only come from a file that was not read.
        ASSERT_FALSE(generated.empty()) << name;
        EXPECT_EQ(metastream_test::PlainBody(mFs, written), generated) << name;

        LanguageDatabase read;
        ASSERT_EQ(ReadBody(generated, read), eMetaOpSucceed) << name;
        // With equal sizes, finding each written key in the read database also proves that the
        // read one holds no extra lines.
        ASSERT_EQ(read.mLanguageResources.GetSize(), written.mLanguageResources.GetSize()) << name;
        for (const auto &entry : written.mLanguageResources) {
            const LanguageResource *back = read.GetResource(entry.first);
            ASSERT_NE(back, nullptr) << name << " " << entry.first;
            EXPECT_TRUE(*back == entry.second) << name << " " << entry.first;
            EXPECT_EQ(back->GetName(), String::FromInt(entry.second.mId) + ".langres");
            EXPECT_EQ(back->mModifiedFlags & 1u, 1u) << "loading marks every line modified";
        }
    }
    // The three-line case, assembled here from the layout: key and id 7, no prefix, its text, the
    // animation name, no voice, shared, allowing, no animation, "Hide Subtitles".
    auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); };
    // A block's size counts its own four bytes. "A caption." is 10 bytes, 14 with its length in
    // front, so its block starts with 18.
    auto block = [&](const std::string &data) { return u32(uint32_t(data.size() + 4)) + data; };
    auto text = [&](const std::string &t) { return u32(uint32_t(t.size())) + t; };
    // The three booleans are stored as the characters 1 or 0, one byte each, not as raw 0 and 1
    // values. The whole line takes 68 bytes: 8 for key and id, 8 + 18 + 19 + 8 for the four
    // blocks, 3 for the booleans and 4 for the flags.
    const std::string line7 = u32(7) + u32(7) + block(text("")) + block(text("A caption.")) +
                              block(text("caption.anm")) + block(text("")) + "111" + u32(4);
    const std::string three = ReadLanguageBody("three.langdb.body");
    EXPECT_EQ(three.substr(0, 8), u32(uint32_t(three.size())) + u32(3)) << "one block: its size, then the count";
    EXPECT_EQ(three.substr(three.size() - line7.size()), line7);
}

// Lookups, both GetResource and the number in a handle's name, go by the map key, while GetName is
// built from the line's id. A line stored under 9 with id 7 is therefore reached as "9.langres"
// although it calls itself "7.langres".
TEST_F(LanguageLines, AKeyUnlikeTheLinesIdFindsItByKeyAndNamesItById) {
    PutGenerated("keyed.langdb", ReadLanguageBody("keyed.langdb.body"));
    LanguageDatabase::SetCurrent(String("keyed.langdb"));
    LanguageDatabase *database = LanguageDatabase::GetCurrent();
    ASSERT_NE(database, nullptr);
    LanguageResource *line = database->GetResource(9);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->GetName(), String("7.langres"));
    EXPECT_EQ(database->GetResource(7), nullptr);
    EXPECT_EQ(Line("9.langres"), line);
    EXPECT_EQ(database->mDatabaseName, String("keyed.langdb"));
}

// --- Handles ------------------------------------------------------------------------------------

TEST_F(LanguageLines, LangresHandlesResolveInTheCurrentDatabase) {
    // The log is emptied before each group of checks, so that messages from earlier steps are not
    // counted.
    mLog.Clear();
    EXPECT_EQ(Line("2.langres"), nullptr) << "no current database: no line, no message";
    EXPECT_FALSE(Logged("non-existent"));

    PutGenerated("three.langdb", ReadLanguageBody("three.langdb.body"));
    LanguageDatabase::SetCurrent(String("three.langdb"));
    LanguageResource *two = Line("2.langres");
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->mId, 2);
    // The same address, so the handle shares the database's own line and edits through either one
    // are seen by both.
    EXPECT_EQ(two, LanguageDatabase::GetCurrent()->GetResource(2));

    mLog.Clear();
    // A name without a leading number is read as id 0, which is why the warning below names 0.
    EXPECT_EQ(Line("x.langres"), nullptr);
    EXPECT_EQ(CountLines("Warning, attempting to load non-existent language resource with id: 0", 0), 1);
    EXPECT_EQ(Line("99.langres"), nullptr);
    EXPECT_EQ(CountLines("Warning, attempting to load non-existent language resource with id: 99", 0), 1);
    Handle<LanguageResource> missing(String("99.langres"));
    EXPECT_EQ(missing.GetObject(), nullptr) << "the handle stays empty";

    // The cache's existence test asks the same question.
    Handle<LanguageResource> seven(String("7.langres"));
    // Asked before this handle has loaded anything, so the answer has to come from the current
    // database and not from an object already bound.
    EXPECT_TRUE(seven.GetHandleObjectInfo()->Exists());
    EXPECT_FALSE(Handle<LanguageResource>(String("8.langres")).GetHandleObjectInfo()->Exists());
}

// --- Length -------------------------------------------------------------------------------------

TEST_F(LanguageLines, TheLengthFollowsTheSilentCommandTheVoiceOrTheText) {
    struct Case {
        const char *text;
        uint32_t flags;
        const char *voice;
        float length;
    };
    const std::string forty(40, 'a');
    const std::string big(100000, 'b');
    // With the silent flag set, the first {silent n} command decides if its number is positive and
    // finite; other commands before it are skipped. If that first number is unusable, later ones
    // are not tried: "{silent 0} {silent 9} and more words here.." has 43 bytes and gets 43 x
    // 0.075 = 3.225. An unclosed command counts as plain text. The text length includes the bytes
    // of the commands, has a minimum of 1 second by default, and is not capped, as the 100000 byte
    // text shows.
    const Case cases[] = {
        {"", 0, "", 1.0f},                                   // the minimum
        {forty.c_str(), 0, "", 3.0f},                        // 40 x 0.075
        {"{silent 2.5} Hush.", LanguageResource::eIsSilent, "", 2.5f},
        {"{silent 2.5} Hush.", LanguageResource::eIsSilent, "missing.wav", 2.5f},
        {"{silent 0} Hush.", LanguageResource::eIsSilent, "", 1.2f},   // 16 bytes x 0.075
        {"{silent 2.5} Hush.", 0, "", 1.35f},                // not silent: ignored, 18 bytes
        {"{nod} {silent 3} {silent 9}", LanguageResource::eIsSilent, "", 3.0f},
        {"{silent 0} {silent 9} and more words here..", LanguageResource::eIsSilent, "", 3.225f},
        {"{silent 2.5 never closed", LanguageResource::eIsSilent, "", 1.8f},
        {"{silent 1e42} Hush.", LanguageResource::eIsSilent, "", 1.425f}, // past the float range: 19 bytes
        {"{silent inf} Hush.", LanguageResource::eIsSilent, "", 1.35f},   // 18 bytes
        {big.c_str(), LanguageResource::eIsSilent, "", 7500.0f},
    };
    for (const Case &c : cases) {
        LanguageResource line;
        line.SetId(5);
        line.mText = c.text;
        line.SetFlags(Flags(c.flags));
        if (c.voice[0] != '\0')
            line.mhVoiceData.SetByName(String(c.voice));
        EXPECT_NEAR(line.GetLength(), c.length, 1e-3f) << c.text;
        float viaOperation = 0.0f;
        // The same length has to come out when generic code asks through the meta operation, which
        // writes it to the float passed as user data.
        EXPECT_EQ(PerformMetaOperation(&line, GetMetaClassDescription<LanguageResource>(), nullptr, eMetaOpGetLength,
                                       &viaOperation),
                  eMetaOpSucceed);
        EXPECT_FLOAT_EQ(viaOperation, line.GetLength());
    }
    // The preferences change the text length.
    GameEngine::GetPrefsSet()->SetKeyValue<float>(Symbol("Timed Text Seconds Per Letter"), 0.5f);
    GameEngine::GetPrefsSet()->SetKeyValue<float>(Symbol("Timed Text Min Seconds"), 4.0f);
    LanguageResource line;
    // Three letters at 0.5 seconds give 1.5, below the minimum of 4, so the minimum is returned.
    line.mText = "abc";
    EXPECT_FLOAT_EQ(line.GetLength(), 4.0f);
    // Trimming leaves 10 bytes, and 10 x 0.5 = 5 is above the minimum. The 4 seconds returned just
    // before must not be kept, so changing the text has to make a cached length invalid.
    line.SetText(String("  0123456789\r\n"));
    EXPECT_EQ(line.mText, String("0123456789"));
    EXPECT_FLOAT_EQ(line.GetLength(), 5.0f);
}

TEST_F(LanguageLines, SettersTrimNormaliseAndMarkTheLineModified) {
    LanguageResource line;
    EXPECT_TRUE(line.mAllowSharing);
    EXPECT_FLOAT_EQ(line.mCachedLength, -1.0f);
    // Blanks, tabs and line ends go from both ends, while inside the text a CR LF pair and a
    // single CR each become one LF. Turning CR and LF into separate line ends would give an empty
    // line after "one".
    line.SetText(String(" \tone\r\ntwo\rthree \n"));
    EXPECT_EQ(line.mText, String("one\ntwo\nthree"));
    line.SetPrefix(String("  HERO\r\n"));
    EXPECT_EQ(line.mPrefix, String("HERO"));
    // Two setters have run and the value is still 1: it is a flag bit, not a count of changes.
    EXPECT_EQ(line.mModifiedFlags, 1u);
    line.SetModified(false);
    EXPECT_EQ(line.mModifiedFlags, 0u);
    line.SetId(-12);
    EXPECT_EQ(line.GetName(), String("-12.langres"));
    // The longest names: every digit and the sign.
    line.SetId(INT32_MIN);
    EXPECT_EQ(line.GetName(), String("-2147483648.langres"));
    line.SetId(INT32_MAX);
    EXPECT_EQ(line.GetName(), String("2147483647.langres"));
    EXPECT_EQ(line.mId, INT32_MAX);

    LanguageResource source, target;
    source.SetPrefix(String("KEEPER"));
    source.SetText(String("Hi"));
    source.SetShared(true);
    source.SetAllowSharing(false);
    source.SetFlags(Flags(8));
    // The mask picks the fields to copy. The text, the sharing permission and the flags differ in
    // the source too, but their bits are not in the mask, so the target keeps its defaults for
    // them.
    LanguageResource::ApplyModifiedFields(source, target, LanguageResource::eModPrefix | LanguageResource::eModShared);
    EXPECT_EQ(target.mPrefix, String("KEEPER"));
    EXPECT_TRUE(target.mShared);
    EXPECT_EQ(target.mText, String(""));
    EXPECT_TRUE(target.mAllowSharing);
    EXPECT_EQ(target.mFlags.mFlags, 0u);

    // GetModRes(false) makes the attached record on first use and gives the same one afterwards;
    // with true the old contents are dropped. The reference taken here is not used again after
    // that reset.
    LanguageResource &copy = source.GetModRes(false);
    copy.SetText(String("changed"));
    EXPECT_EQ(&source.GetModRes(false), &copy);
    EXPECT_EQ(source.GetModRes(true).mText, String("")) << "reset starts from a fresh record";
    // Copying a line leaves the attached record behind, and equality ignores it: the source still
    // has one here and the two compare equal.
    LanguageResource duplicate(source);
    EXPECT_FALSE(duplicate.HasModRes());
    EXPECT_TRUE(duplicate == source);
}

// The checksum runs over text, prefix, animation name, voice name, id, the three booleans and the
// flags, with no lengths or terminators between them. This order is not the stored one, where id
// and prefix come before the text, so neither can be changed to follow the other without changing
// the checksums.
TEST_F(LanguageLines, TheChecksumIsZlibsCrc32OverTheFieldsInOrder) {
    LanguageResource line;
    line.SetId(-300);
    // Bytes above 0x7F and a negative id are used so that a mistake in sign handling would change
    // the result.
    line.SetText(String("Gr\xfc\xdf dich"));
    line.SetPrefix(String("HERO"));
    line.mhAnimation.SetByName(String("a.anm"));
    line.mhVoiceData.SetByName(String("v.wav"));
    line.SetShared(true);
    line.SetAllowSharing(false);
    line.SetNoAnim(true);
    line.SetFlags(Flags(0x1F));
    line.UpdateCRC();
    std::string bytes = "Gr\xfc\xdf dich" + std::string("HERO") + "a.anm" + "v.wav";
    const int32_t id = -300;
    const uint32_t flags = 0x1F;
    bytes.append(reinterpret_cast<const char *>(&id), 4);
    // Here the booleans are raw bytes, unlike the characters in the stored form. The length of 3
    // is needed because the middle byte is zero and would otherwise end the string after one byte.
    bytes += std::string("\x01\x00\x01", 3);
    bytes.append(reinterpret_cast<const char *>(&flags), 4);
    const uLong expected = crc32(0L, reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size()));
    EXPECT_EQ(line.mCRC, static_cast<uint32_t>(expected));
}

TEST_F(LanguageLines, FindingByFileNameComparesNamesExactlyAndIdsByTheirLeadingNumber) {
    PutGenerated("three.langdb", ReadLanguageBody("three.langdb.body"));
    LanguageDatabase::SetCurrent(String("three.langdb"));
    LanguageDatabase *database = LanguageDatabase::GetCurrent();
    ASSERT_NE(database, nullptr);
    struct Case {
        const char *name;
        int32_t id; // 0: none
    } cases[] = {{"hero_1.anm", 1}, {"keeper_2.wav", 2}, {"caption.anm", 7}, {"7", 7},   {"7.langres", 7},
                 {"2abc", 2},       {"HERO_1.ANM", 0},   {"caption", 0},     {"abc", 0}, {"0", 0}};
    for (const Case &c : cases) {
        LanguageResource *found = database->FindResourceByFileName(String(c.name));
        EXPECT_EQ(found != nullptr ? found->mId : 0, c.id) << c.name;
    }
    // Creating a line under a negative id is refused, although reading a file keeps negative ids.
    EXPECT_EQ(database->CreateResource(-1), nullptr);
    // Not silent and voiced: line 2 alone; its text has 10 bytes.
    EXPECT_EQ(database->CountTextCharacters(nullptr, true), 10);
    const String keeper("keeper");
    EXPECT_EQ(database->CountTextCharacters(&keeper, false), 10);
    EXPECT_EQ(database->CountTextCharacters(nullptr, false), 20);
}

// --- The current database -----------------------------------------------------------------------

TEST_F(LanguageLines, MakingADatabaseCurrentRecordsItsNameAndItsCharacterTypeLanguage) {
    // All four files hold the same lines, so differences in the results can come from the file
    // name alone.
    const std::string body = ReadLanguageBody("three.langdb.body");
    for (const char *file : {"German.langdb", "dutch.langdb", "english.langdb", "french.langdb"})
        PutGenerated(file, body);
    // The open name is the file name in lower case without its extension. The character type
    // language can differ from it: "dutch" gives "english". As it comes right after German, that
    // value must have been set anew and not left over.
    struct Case {
        const char *name;
        const char *language;
        const char *open;
    } cases[] = {{"German.langdb", "german", "german"},
                 {"dutch.langdb", "english", "dutch"},
                 {"french.langdb", "french", "french"},
                 {"english.langdb", "english", "english"}};
    for (const Case &c : cases) {
        LanguageDatabase::SetCurrent(String(c.name));
        EXPECT_EQ(std::string(LanguageDatabase::GetCharacterTypeLanguage().c_str()), c.language) << c.name;
        // Exactly one name is expected, so switching also has to take the previous database's name
        // out.
        EXPECT_EQ(Open(), std::vector<std::string>{c.open}) << c.name;
        Handle<LanguageDatabase> current = LanguageDatabase::GetCurrentHandle();
        ASSERT_NE(current.GetHandleObjectInfo(), nullptr);
        // While it is current, the database's cache entry is pinned against purging; the release
        // further down has to lift this again.
        EXPECT_TRUE(current.GetHandleObjectInfo()->IsNonPurgeable()) << c.name;
    }
    // The same one again changes nothing, not even a name taken out of the preference meanwhile.
    GameEngine::SetOpenLocalization(String("english"), false);
    LanguageDatabase::SetCurrent(String("english.langdb"));
    EXPECT_TRUE(Open().empty());

    // Release, then the same again: removed and added back.
    LanguageDatabase::SetCurrent(String("German.langdb"));
    EXPECT_EQ(Open(), std::vector<std::string>{"german"});
    // This handle is kept because GetCurrentHandle is null after the release, and the entry's pin
    // still has to be looked at.
    Handle<LanguageDatabase> german = LanguageDatabase::GetCurrentHandle();
    LanguageDatabase::ReleaseCurrent();
    EXPECT_TRUE(Open().empty());
    EXPECT_FALSE(german.GetHandleObjectInfo()->IsNonPurgeable());
    EXPECT_TRUE(LanguageDatabase::GetCurrentHandle().IsNull());
    LanguageDatabase::SetCurrent(String("German.langdb"));
    EXPECT_EQ(Open(), std::vector<std::string>{"german"});

    // One that does not load: named current, nothing else changes.
    LanguageDatabase::SetCurrent(String("polish.langdb"));
    // The language stays that of the last database that loaded, while the current handle already
    // carries the new name. Code that asks for the current database must therefore expect a named
    // handle with no object behind it.
    EXPECT_EQ(std::string(LanguageDatabase::GetCharacterTypeLanguage().c_str()), "german");
    EXPECT_TRUE(Open().empty()) << "the previous one was released";
    EXPECT_EQ(LanguageDatabase::GetCurrentHandle().GetObjectName(), String("polish.langdb"));
    EXPECT_EQ(LanguageDatabase::GetCurrent(), nullptr);
    EXPECT_EQ(Line("2.langres"), nullptr);
}

TEST_F(LanguageLines, LineEntriesNeverOutliveTheirDatabase) {
    PutGenerated("three.langdb", ReadLanguageBody("three.langdb.body"));
    PutGenerated("keyed.langdb", ReadLanguageBody("keyed.langdb.body"));
    LanguageDatabase::SetCurrent(String("three.langdb"));
    // Both handles are held through the whole test, so their cache entries live longer than the
    // databases they point into. The first file has key 2 but not 9, the second 9 but not 2, so
    // each result shows which database answered.
    Handle<LanguageResource> two(String("2.langres"));
    Handle<LanguageResource> nine(String("9.langres"));
    ASSERT_NE(two.GetObject(), nullptr);
    EXPECT_EQ(nine.GetObject(), nullptr) << "not in the first database";

    // Another database becomes current and the first one is flushed from the cache: the entries
    // find their ids again in the new one.
    LanguageDatabase::SetCurrent(String("keyed.langdb"));
    Handle<LanguageDatabase> first(String("three.langdb"));
    ASSERT_TRUE(mpCache->FlushHandle(first));
    // The entry was bound to a line inside the flushed database. It must drop that pointer and
    // look again, and the current database has no key 2.
    EXPECT_EQ(two.GetObject(), nullptr);
    ASSERT_NE(nine.GetObject(), nullptr);
    EXPECT_EQ(nine->GetName(), String("7.langres"));

    // A database that goes while its entries are bound (the current one, flushed after release).
    Handle<LanguageDatabase> keyed = LanguageDatabase::GetCurrentHandle();
    LanguageDatabase::ReleaseCurrent();
    LanguageDatabase::SetCurrent(String("keyed.langdb"));
    ASSERT_NE(nine.GetObject(), nullptr);
    {
        // The inner scope destroys the copy before the next check. Its destructor must leave alone
        // the entries that are bound to the original's lines, even though the copy has the same
        // keys.
        LanguageDatabase copy(*LanguageDatabase::GetCurrent());
        EXPECT_EQ(copy.GetResource(9)->mText, nine->mText);
    }
    EXPECT_NE(nine.GetObject(), nullptr) << "a copy going takes no entry of the original with it";
    LanguageDatabase::ReleaseCurrent();
    ASSERT_TRUE(mpCache->FlushHandle(keyed));
    // The line went with its database and none is current to search, so the handle has to come
    // back empty rather than with the old pointer.
    EXPECT_EQ(nine.GetObject(), nullptr);
}

// --- Bad input ----------------------------------------------------------------------------------

TEST_F(LanguageLines, CutAndHostileFilesFailCleanlyAndDuplicateKeysKeepTheLater) {
    const std::string body = ReadLanguageBody("three.langdb.body");
    // Steps of 3 make the cuts fall at different places within the four byte numbers as well as
    // between them. The full length is never reached, so each of these bodies is incomplete.
    for (size_t cut = 0; cut < body.size(); cut += 3) {
        LanguageDatabase read;
        bool failed = false;
        const int result = ReadBody(body.substr(0, cut), read, &failed);
        EXPECT_TRUE(result != eMetaOpSucceed || failed) << cut;
    }
    auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); };
    auto block = [&](const std::string &data) { return u32(uint32_t(data.size() + 4)) + data; };
    auto text = [&](const std::string &t) { return u32(uint32_t(t.size())) + t; };
    // Builds a line from its id on, without the map key, which the caller puts in front. The line
    // has no prefix, animation or voice, and "010" means not shared, allowing sharing, with
    // animation.
    auto line = [&](int32_t id, const std::string &words) {
        return u32(uint32_t(id)) + block(text("")) + block(text(words)) + block(text("")) + block(text("")) + "010" +
               u32(0);
    };
    // The first claims 0x7FFFFFFF lines but holds one, the second has a text block far larger than
    // the data after it, and the third has a count with all bits set and no lines. Sizes and
    // counts from a file have to be checked against what is there before they are used.
    const std::string hostile[] = {
        block(u32(0x7FFFFFFF) + u32(1) + line(1, "a")),
        block(u32(1) + u32(1) + u32(1) + block(text("")) + u32(0x7FFFFFF0) + "x"),
        block(u32(0xFFFFFFFF)),
    };
    for (const std::string &bad : hostile) {
        LanguageDatabase read;
        bool failed = false;
        const int result = ReadBody(bad, read, &failed);
        EXPECT_TRUE(result != eMetaOpSucceed || failed);
    }
    // Duplicate keys: the later line wins. Negative ids are kept as they are.
    LanguageDatabase read;
    // The count says 3, but key 4 comes twice, so 2 lines remain in the map. The key -5 is written
    // as its unsigned bit pattern and has to come back negative.
    ASSERT_EQ(ReadBody(block(u32(3) + u32(4) + line(4, "first") + u32(4) + line(4, "second") + u32(uint32_t(-5)) + line(-5, "neg")), read),
              eMetaOpSucceed);
    EXPECT_EQ(read.mLanguageResources.GetSize(), 2);
    EXPECT_EQ(read.GetResource(4)->mText, String("second"));
    EXPECT_EQ(read.GetResource(-5)->GetName(), String("-5.langres"));

    // A file that fails while current: no line, no crash.
    mFs.mDirectory.Put("broken.langdb", "ERTM junk");
    LanguageDatabase::SetCurrent(String("broken.langdb"));
    EXPECT_EQ(LanguageDatabase::GetCurrent(), nullptr);
    EXPECT_EQ(Line("1.langres"), nullptr);
}

} // namespace
