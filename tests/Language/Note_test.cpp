// Notes, their collections and categories through the object cache with the real type
// registration over a memory folder: the stored forms against the bodies that
// tools/generators/language_resources.py writes from the stored layouts' tables (and one entry
// assembled here from them), the name a note file gives its note, the generators' ids, the
// category registry, the editor's tool settings, and bad stored input.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Core/Math/Rect.h"
#include "GameApp/GameEngine.h"
#include "Language/LanguageSubsystem.h"
#include "Language/Note.h"
#include "tests/Scene/SceneTestSupport.h"

using namespace scene_test;

namespace {

// A file that cannot be opened gives an empty string and no failure, so several tests check for an
// empty result before they compare. Binary mode keeps the bytes free of newline translation.
std::string ReadNoteBody(const std::string &name) {
    std::ifstream in(std::string(LANGUAGE_BODIES_DIR) + "/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Each argument is narrowed to the width of its field: one byte, or 16 bits for the day of the
// year. Values count as in the C library's tm, with month and day of the year from 0 and years
// from 1900. Month 11, day 14 is day 347: 334 days before December plus 13. Nothing checks that
// the fields agree with each other.
DateStamp Stamp(int sec, int min, int hour, int mday, int mon, int year, int wday, int yday, int isdst) {
    DateStamp s;
    s.mSec = uint8_t(sec);
    s.mMin = uint8_t(min);
    s.mHour = uint8_t(hour);
    s.mMday = uint8_t(mday);
    s.mMon = uint8_t(mon);
    s.mYear = uint8_t(year);
    s.mWday = uint8_t(wday);
    s.mYday = uint16_t(yday);
    s.mIsdst = uint8_t(isdst);
    return s;
}

// Builds the entry by hand with the id it is given and leaves the note's miNextUniqueID alone, so
// callers set that themselves. The note holds the entry through a Ptr; the returned pointer is for
// use while the entry is still in the note.
Note::Entry *AddEntry(Note &note, int32_t id, const char *author, const DateStamp &stamp, const char *category,
                      const char *text) {
    auto *entry = new Note::Entry();
    entry->miUniqueID = id;
    entry->mAuthor = author;
    entry->mStamp = stamp;
    entry->mCategory = category;
    entry->mText = text;
    note.mEntries.Add(Ptr<Note::Entry>(entry));
    return entry;
}

// The generator's "greeting" case, built through our types.
void FillGreeting(Note &note) {
    // The next id, 3, is one past the entries' ids 1 and 2. The note's own id, 4, is a separate
    // number and does not count its entries.
    note.miNextUniqueID = 3;
    note.miUniqueID = 4;
    note.mName = "greeting";
    AddEntry(note, 1, "lead", Stamp(30, 5, 9, 14, 11, 126, 1, 347, 0), "todo", "Shorter, please.");
    // 0xFC and 0xDF stand as single bytes above the ASCII range, so the comparison with the
    // generated body also shows that text is stored byte for byte.
    AddEntry(note, 2, "writer", Stamp(59, 59, 23, 31, 11, 126, 4, 364, 1), "lore", "Gr\xfc\xdf dich stays.");
}

// The generator's collection.
void FillCollection(NoteCollection &collection) {
    // One past the highest note id below, which is 5.
    collection.miNextUniqueID = 6;
    auto add = [&](int32_t next, int32_t own, const char *name) {
        auto *note = new Note();
        note->miNextUniqueID = next;
        note->miUniqueID = own;
        note->mName = name;
        // The map key and the note's own miUniqueID must be the same number, since GetNote() looks
        // notes up by id. Note 5 goes in before note 2, so the ids do not arrive in rising order.
        collection.mNotes.Insert(own, Ptr<Note>(note));
        return note;
    };
    Note *five = add(2, 5, "second");
    AddEntry(*five, 1, "lead", Stamp(0, 0, 12, 1, 0, 126, 4, 0, 0), "lore", "Five.");
    Note *two = add(3, 2, "first");
    AddEntry(*two, 1, "a", Stamp(1, 2, 3, 4, 5, 126, 6, 120, 0), "todo", "Two.");
    // An entry with an empty category and empty text, so strings of length zero are written and
    // read as well.
    AddEntry(*two, 2, "b", Stamp(1, 2, 3, 4, 5, 126, 6, 120, 0), "", "");
}

// Compares by position, so the order of entries counts as well as their content. The size check
// comes first and leaves the function on a mismatch, which keeps the loop from indexing past the
// end of b. It leaves only this helper; the calling test goes on.
void ExpectSameEntries(const Note &a, const Note &b) {
    ASSERT_EQ(a.mEntries.GetSize(), b.mEntries.GetSize());
    for (int32_t i = 0; i < a.mEntries.GetSize(); ++i) {
        const Note::Entry &x = *a.mEntries[i];
        const Note::Entry &y = *b.mEntries[i];
        EXPECT_EQ(x.miUniqueID, y.miUniqueID) << i;
        EXPECT_EQ(x.mAuthor, y.mAuthor) << i;
        EXPECT_TRUE(x.mStamp == y.mStamp) << i;
        EXPECT_EQ(x.mCategory, y.mCategory) << i;
        EXPECT_EQ(x.mText, y.mText) << i;
    }
}

// Note categories live in a registry shared by the whole process, so the fixture empties it before
// and after each test. Otherwise names and ids from one test would show up in the next.
class Notes : public SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        InstallLanguageSubsystem();
        NoteCategory::ClearAll();
    }
    void TearDown() override {
        // The registry is emptied while the scene fixture is still up.
        NoteCategory::ClearAll();
        SceneFixture::TearDown();
    }

    // A plain stream file around a body, with the classes a note's reader meets.
    static std::string Wrap(const std::string &body) {
        using namespace metastream_test;
        // One list serves both kinds of body: it has the classes of a single note and of a
        // collection, so Read() can wrap either without being told which it has.
        const std::vector<MetaClassDescription *> types = {
            GetMetaClassDescription<Note>(),         GetMetaClassDescription<UID::Generator>(),
            GetMetaClassDescription<UID::Owner>(),   GetMetaClassDescription<int>(),
            GetMetaClassDescription<String>(),       GetMetaClassDescription<Note::Entry>(),
            GetMetaClassDescription<DateStamp>(),    GetMetaClassDescription<NoteCollection>()};
        return GenerateStream(AllMagicForms()[1], ClassesOf(types), body);
    }

    // Reads an object from a body stored under a file name; the operation's result.
    template <class T> int Read(const std::string &file, const std::string &body, T &object, bool *failed = nullptr) {
        // Gives -1 when the stream does not open, otherwise the result of the serialisation.
        // Damage can show in that result or in the stream's own failure flag, so tests of bad
        // input look at both. The flag is written only once the stream has opened, so callers set
        // it to false beforehand.
        mFs.mDirectory.Put(file, Wrap(body));
        MetaStream stream;
        if (!stream.Open(String(file.c_str()), MetaStream::eMetaStream_Read))
            return -1;
        const int result = PerformMetaSerialize(&object, &stream);
        if (failed != nullptr)
            *failed = stream.HasFailed();
        return result;
    }
};

// --- Stored forms -----------------------------------------------------------------------------------

TEST_F(Notes, OurWriterGivesTheGeneratorsNoteBytesAndTheTablesOrder) {
    Note greeting;
    FillGreeting(greeting);
    const std::string generated = ReadNoteBody("greeting.note.body");
    ASSERT_FALSE(generated.empty());
    EXPECT_EQ(metastream_test::PlainBody(mFs, greeting), generated);

    // The same bytes assembled here from the tables: both id bases, the name, the entry count,
    // then the first entry's id, author, the nine date fields (seven bytes, a 16-bit day of the
    // year, one byte), category and text, each member in its block.
    auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); };
    // The size in front of a block counts its own four bytes. For "lead", text() gives 8 bytes
    // (the length 4 and four letters) and the block starts with 12.
    auto block = [&](const std::string &data) { return u32(uint32_t(data.size() + 4)) + data; };
    auto text = [&](const std::string &t) { return u32(uint32_t(t.size())) + t; };
    // The bytes are 30, 5, 9, 14, 11, 126 and 1, then 0x015B, which is 347, with its low byte
    // first, then 0. The explicit lengths matter for the last part: without one, the string would
    // end at its zero byte and be empty.
    const std::string date = std::string("\x1e\x05\x09\x0e\x0b\x7e\x01", 7) + std::string("\x5b\x01", 2) +
                             std::string("\x00", 1);
    // The entry count, 2, stands without a block around it, unlike the members. This covers the
    // bytes up to the end of the first entry; the second is covered by the full comparison above.
    const std::string head = block(u32(3)) + block(u32(4)) + block(text("greeting")) + u32(2) + block(u32(1)) +
                             block(text("lead")) + block(date) + block(text("todo")) +
                             block(text("Shorter, please."));
    EXPECT_EQ(generated.substr(0, head.size()), head);

    // A note without entries, with its ids as the constructor leaves them.
    Note empty;
    EXPECT_EQ(metastream_test::PlainBody(mFs, empty), ReadNoteBody("empty.note.body"));
}

TEST_F(Notes, ReadingANoteGivesItsEntriesAndPutsTheStoredNextIdBack) {
    Note expected;
    FillGreeting(expected);
    Note read;
    // Set before reading, so the check below can tell a label left alone from one that was cleared
    // or overwritten.
    read.mText = "label";
    ASSERT_EQ(Read("greeting.note", ReadNoteBody("greeting.note.body"), read), eMetaOpSucceed);
    EXPECT_EQ(read.mName, String("greeting"));
    EXPECT_EQ(read.miUniqueID, 4);
    EXPECT_EQ(read.miNextUniqueID, 3) << "entries were made while reading, yet the stored next id holds";
    EXPECT_EQ(read.mText, String("label")) << "the label is not stored";
    ExpectSameEntries(read, expected);
}

TEST_F(Notes, OurWriterGivesTheGeneratorsCollectionAndReadingKeepsEveryName) {
    NoteCollection collection;
    FillCollection(collection);
    const std::string generated = ReadNoteBody("collection.notes.body");
    ASSERT_FALSE(generated.empty());
    EXPECT_EQ(metastream_test::PlainBody(mFs, collection), generated);

    // Read from a dialog's file: no note takes the file's name.
    NoteCollection read;
    // Drops earlier lines, so the check for the name warning sees only what this read logs.
    mLog.Clear();
    ASSERT_EQ(Read("box.dlg", generated, read), eMetaOpSucceed);
    EXPECT_EQ(read.miNextUniqueID, 6);
    ASSERT_EQ(read.mNotes.GetSize(), 2);
    EXPECT_EQ(read.GetNote(2)->mName, String("first"));
    EXPECT_EQ(read.GetNote(5)->mName, String("second"));
    ExpectSameEntries(*read.GetNote(2), *collection.GetNote(2));
    EXPECT_EQ(read.GetNote(2)->miNextUniqueID, 3);
    EXPECT_FALSE(Logged("incorrect internal name"));
    // Categories are looked up ignoring case: the stored entries say "lore".
    EXPECT_TRUE(read.HasCategory(String("LORE")));
    EXPECT_FALSE(read.HasCategory(String("misc")));
}

// --- The file's name ----------------------------------------------------------------------------------

TEST_F(Notes, ANoteFileNamedUnlikeItsNoteRenamesItWithAWarning) {
    const std::string body = ReadNoteBody("greeting.note.body");
    struct Case {
        const char *file;
        const char *name;
        // Whether the rename warning is expected. The name is taken only from a file with the
        // extension .note, in any case, and only if it differs from the stored name by more than
        // case. "GREETING.note" therefore keeps the stored "greeting", and "Hello.dlg" renames
        // nothing.
        bool warned;
    } cases[] = {{"Hello.note", "Hello", true},
                 {"GREETING.note", "greeting", false},
                 {"greeting.NOTE", "greeting", false},
                 {"Hello.dlg", "greeting", false}};
    for (const Case &c : cases) {
        Note note;
        mLog.Clear();
        ASSERT_EQ(Read(c.file, body, note), eMetaOpSucceed) << c.file;
        EXPECT_EQ(note.mName, String(c.name)) << c.file;
        EXPECT_EQ(CountLines(std::string("Warning, serialized note \"") + c.file +
                                 "\" has incorrect internal name.  Updating... ",
                             0),
                  c.warned ? 1 : 0)
            << c.file;
        // Only the name may change; both entries must still be there.
        EXPECT_EQ(note.mEntries.GetSize(), 2) << c.file;
    }
    // Through the object cache, which files every name in lower case.
    mFs.mDirectory.Put("Hello.note", Wrap(body));
    mLog.Clear();
    Handle<Note> handle{String("Hello.note")};
    Note *note = handle.GetObject();
    ASSERT_NE(note, nullptr);
    // Lower case here, where the direct read of the same file name gave "Hello": the name follows
    // the spelling under which the file was opened.
    EXPECT_EQ(note->mName, String("hello"));
    EXPECT_EQ(CountLines("Warning, serialized note \"hello.note\" has incorrect internal name.  Updating... ", 0), 1);
}

// --- Ids, copies and categories -------------------------------------------------------------------------

TEST_F(Notes, ClearedCollectionsHandOutOneAgainAndSelfAssignmentChangesNothing) {
    NoteCollection collection;
    Note *first = nullptr;
    EXPECT_EQ(collection.AddNote(&first), 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->miUniqueID, 1);
    EXPECT_EQ(collection.AddNote(), 2);
    // Emptying the collection also restarts its ids: the next note gets 1, not 3.
    collection.Clear();
    EXPECT_EQ(collection.AddNote(), 1);
    // An id that is not in the collection is a normal case: removal gives false and lookup gives a
    // null pointer.
    EXPECT_FALSE(collection.RemoveNote(7));
    EXPECT_EQ(collection.GetNote(7), nullptr);

    // Note 1 from above is still in the collection, so adding notes 5 and 2 makes three.
    FillCollection(collection);
    // The assignment goes through a reference to the same object. An operator that emptied its
    // target before copying would lose the notes here.
    NoteCollection &self = collection;
    collection = self;
    EXPECT_EQ(collection.mNotes.GetSize(), 3);
    EXPECT_EQ(collection.GetNote(5)->mEntries.GetSize(), 1);

    Note note;
    FillGreeting(note);
    note.mText = "label";
    // The same check for a single note, whose entries and name would be lost in the same way.
    Note &same = note;
    note = same;
    EXPECT_EQ(note.mEntries.GetSize(), 2);
    EXPECT_EQ(note.mName, String("greeting"));

    // A copy is a deep copy without the label.
    Note copy(note);
    // The label is left behind, but both ids are copied, so the copy carries the same own id as
    // its source.
    EXPECT_EQ(copy.mText, String());
    EXPECT_EQ(copy.miUniqueID, 4);
    EXPECT_EQ(copy.miNextUniqueID, 3);
    ExpectSameEntries(copy, note);
    // Different pointers show that the copy has entries of its own; changing one note does not
    // change the other.
    EXPECT_NE(copy.mEntries[0].get(), note.mEntries[0].get());
    Set<int32_t> ids;
    // A foreign id put in beforehand. With true as the second argument the set is emptied first,
    // so it ends with 1, 2 and 5; otherwise it would hold four ids.
    ids.Insert(99);
    collection.GetNoteIDs(ids, true);
    EXPECT_EQ(ids.GetSize(), 3);
}

TEST_F(Notes, EntriesTakeTheNotesIdsAndAreRemovedById) {
    Note note;
    // A new note hands out ids from 1, one for each entry.
    Note::Entry *a = note.AddEntry();
    Note::Entry *b = note.AddEntry();
    EXPECT_EQ(a->miUniqueID, 1);
    EXPECT_EQ(b->miUniqueID, 2);
    EXPECT_EQ(note.GetEntry(2), b);
    // Pointer a is not used after this call, since the entry may go with its removal. Entry 2
    // keeps its id and moves to position 0.
    note.RemoveEntry(1);
    EXPECT_EQ(note.GetEntry(1), nullptr);
    ASSERT_EQ(note.mEntries.GetSize(), 1);
    EXPECT_EQ(note.mEntries[0].get(), b);
    // Removing an id that no entry has leaves the list as it is.
    note.RemoveEntry(5);
    EXPECT_EQ(note.mEntries.GetSize(), 1);
}

TEST_F(Notes, ACategoryNamedLikeARegisteredOneIgnoringCaseIsRefusedWithAWarning) {
    EXPECT_TRUE(NoteCategory::Add(String("todo"), Color(1, 0, 0, 1)));
    mLog.Clear();
    EXPECT_FALSE(NoteCategory::Add(String("Todo"), Color(0, 1, 0, 1)));
    EXPECT_EQ(CountLines("Warning, Note Category with name \"Todo\" already exists", 1), 1);
    EXPECT_TRUE(NoteCategory::Add(String("lore"), Color(0, 0, 1, 1)));
    ASSERT_EQ(NoteCategory::GetRegistry().GetSize(), 2);
    NoteCategory *todo = NoteCategory::Find(String("TODO"));
    ASSERT_NE(todo, nullptr);
    // The refused category must not have changed the colour of the registered one.
    EXPECT_TRUE(todo->mColor == Color(1, 0, 0, 1));
    EXPECT_EQ(todo->miUniqueID, 1);
    EXPECT_EQ(NoteCategory::FindByID(2), NoteCategory::Find(String("lore")));
    EXPECT_EQ(NoteCategory::FindByID(3), nullptr);
    NoteCategory::ClearAll();
    EXPECT_EQ(NoteCategory::Find(String("todo")), nullptr);
    // After ClearAll() the name is free again, and the ids start again at 1.
    EXPECT_TRUE(NoteCategory::Add(String("Todo"), Color()));
    EXPECT_EQ(NoteCategory::Find(String("todo"))->miUniqueID, 1);
}

TEST_F(Notes, TheToolSettingsFileHoldsItsFourKeysAtTheirDefaults) {
    metastream_test::MemoryDirectory tool("T:\\");
    metastream_test::MemoryDirectory preferences("T:\\Preferences\\");
    // Both directories are locals of this test, so they are taken out of the file system again
    // right after the write. The result is kept in a variable and asserted only afterwards,
    // because a failing ASSERT before that point would leave the file system with pointers to
    // destroyed objects.
    mFs.mFileSystem.AddDirectory(&preferences, false);
    mFs.mFileSystem.SetRootDirectory(FileSysBase::eRootTool, &tool);
    const bool written = Note::WriteToolPrefs();
    mFs.mFileSystem.SetRootDirectory(FileSysBase::eRootTool, nullptr);
    mFs.mFileSystem.RemoveDirectoryA(&preferences);
    ASSERT_TRUE(written);
    // The file lands in the tool folder's "Preferences".
    ASSERT_TRUE(preferences.Has("tool_note.prop"));
    const std::string file = preferences.Get("tool_note.prop");
    // The preferences directory is no longer mounted, so the bytes are copied into the fixture's
    // own directory, where the stream can open them by name.
    mFs.mDirectory.Put("read_note.prop", file);
    PropertySet set;
    MetaStream stream;
    ASSERT_TRUE(stream.Open(String("read_note.prop"), MetaStream::eMetaStream_Read));
    ASSERT_EQ(PerformMetaSerialize(&set, &stream), eMetaOpSucceed);
    // Exactly these four keys: a setting added to the file needs this count changed and a check of
    // its own below.
    EXPECT_EQ(set.CountDefinedKeys(), 4);
    // The starting values differ from the expected defaults, so a read that leaves its target
    // untouched cannot pass for a correct one.
    String user("x"), category("x");
    bool filter = true;
    Rect position;
    EXPECT_TRUE(set.GetKeyValue<String>(Symbol("Note User Name"), user, 0));
    EXPECT_TRUE(set.GetKeyValue<String>(Symbol("Note Current Category"), category, 0));
    EXPECT_TRUE(set.GetKeyValue<bool>(Symbol("Note Filter By Category"), filter, 0));
    EXPECT_TRUE(set.GetKeyValue<Rect>(Symbol("Note Editor Position"), position, 0));
    EXPECT_EQ(user, String());
    EXPECT_EQ(category, String());
    EXPECT_FALSE(filter);
    // The default window is 500 wide and 350 high, with its corner at 100, 100.
    EXPECT_EQ(position.left, 100);
    EXPECT_EQ(position.right, 600);
    EXPECT_EQ(position.top, 100);
    EXPECT_EQ(position.bottom, 450);
}

// --- Bad stored input -----------------------------------------------------------------------------------

TEST_F(Notes, CutAndHostileNotesFailWithoutHarm) {
    const std::string body = ReadNoteBody("greeting.note.body");
    // Tries every shorter length, from no bytes to one byte short of the whole, so each member is
    // cut at each of its bytes.
    for (size_t cut = 0; cut < body.size(); ++cut) {
        Note note;
        bool failed = false;
        const int result = Read("cut.note", body.substr(0, cut), note, &failed);
        // Either signal counts as failure. The full body has two entries, so a cut one must not
        // give more than that.
        EXPECT_TRUE(result != eMetaOpSucceed || failed) << cut;
        EXPECT_LE(note.mEntries.GetSize(), 2) << cut;
    }
    // An entry count of 2^31 - 1 and a negative one.
    auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); };
    // The bytes before the entry count: 8 for each of the two id blocks and 16 for the name block,
    // which holds its size, the length and the eight letters of "greeting". The count itself is at
    // offset 32.
    const std::string head = body.substr(0, 8 + 8 + 16);
    // The last count, 3, is only one more than the two entries that follow, so the reader runs out
    // of bytes at the third. The others must fail without a list of that size being made.
    for (uint32_t count : {0x7FFFFFFFu, 0x80000000u, 3u}) {
        Note note;
        bool failed = false;
        // Swaps the four bytes of the count and keeps everything after them unchanged.
        const int result = Read("count.note", head + u32(count) + body.substr(head.size() + 4), note, &failed);
        EXPECT_TRUE(result != eMetaOpSucceed || failed) << count;
        EXPECT_LE(note.mEntries.GetSize(), 3) << count;
    }
    // Ten thousand entries with dates out of every range read back as stored.
    Note big;
    // The same name as the file it is read from, so reading does not rename the note.
    big.mName = "big";
    for (int32_t i = 0; i < 10000; ++i)
        AddEntry(big, i + 1, "a", Stamp(255, 255, 255, 255, 255, 255, 255, 65535, 255), "c", "t");
    // The AddEntry() helper does not advance this, so it is set by hand to one past the last id.
    big.miNextUniqueID = 10001;
    const std::string bigBody = metastream_test::PlainBody(mFs, big);
    Note back;
    ASSERT_EQ(Read("big.note", bigBody, back), eMetaOpSucceed);
    ASSERT_EQ(back.mEntries.GetSize(), 10000);
    // 65535 is the largest value the 16-bit field holds. It comes back unchanged, so reading
    // neither clamps nor refuses a date that no calendar has.
    EXPECT_EQ(back.mEntries[9999]->mStamp.mYday, 65535);
    EXPECT_EQ(back.miNextUniqueID, 10001);
}

} // namespace
