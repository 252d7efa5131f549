// The classic dialog resource: its "dlg" stored form against bytes assembled from the layout and
// against tools/generators/dialog_resources.py, the sweep of unreachable elements, ids and names
// of new and copied elements, look-ups, the elements' operations and the maintenance operations.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "Animation/Chores/Chore.h"
#include "Dialog/Classic/DialogResource.h"
#include "GameApp/GameEngine.h"
#include "Language/LanguageSubsystem.h"
#include "Render/Scene/RenderObject_Text.h"
#include "tests/Dialog/PlainFontSupport.h"
#include "tests/Scene/SceneTestSupport.h"

namespace classic_dialog_test {

// Reads a stored body whole and in binary mode, so no byte is translated on the way. A file that
// cannot be opened gives an empty string rather than an error, which is why tests that build on
// the full body assert that it is not empty before they compare against it.
std::string ReadDlgBody(const std::string &name) {
    std::ifstream in(std::string(DLG_BODIES_DIR) + "/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Copies the four bytes of the value as they lie in memory, so the expected bytes are in the byte
// order of the machine that runs the test.
std::string I32(int32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }
// The size in front of a block counts its own four bytes as well as the data. An empty text in a
// block is therefore a size of 8 followed by a length of 0, and a single number in a block has the
// size 8 too.
std::string Block(const std::string &data) { return I32(int32_t(data.size() + 4)) + data; }
// The length is the number of characters, with no terminator stored or counted: "title" becomes 5
// and its five letters, nine bytes before a block is put around them.
std::string Text(const std::string &t) { return I32(int32_t(t.size())) + t; }
// The count comes first, then the ids, all inside one block: Ids({4}) is the size 12, the count 1
// and the id 4. An empty list has the same eight bytes as an empty text in a block.
std::string Ids(std::initializer_list<int32_t> ids) {
    std::string out = I32(int32_t(ids.size()));
    for (int32_t id : ids)
        out += I32(id);
    return Block(out);
}
// The base part of an element without rule and references: kind, mUID, no chore, no style guides,
// no dependent branch, no descriptive name, flags, task.
std::string Base(int32_t kind, uint32_t uid, uint32_t flags = 0, uint32_t task = 0) {
    // The "0" is the one-byte character, not a zero byte or a four-byte number. With all texts
    // empty the data is 4 + 4 + 8 + 1 + 8 + 8 + 4 + 4 = 41 bytes, so the block's size reads 45.
    return Block(I32(kind) + I32(int32_t(uid)) + Block(Text("")) + "0" + Block(Text("")) + Block(Text("")) +
                 I32(int32_t(flags)) + I32(int32_t(task)));
}

// Files an element directly under a chosen id and goes round the resource's own Add functions. The
// counters, the lists that refer to the id and the parent links are therefore left to the caller.
// The map key and the mUID are separate numbers: lists refer to elements by key, parent links by
// mUID. The returned pointer serves to fill in further fields while the map holds the element.
template <class T> T *Put(Map<int, Ptr<T>> &map, DialogResource &res, int id, uint32_t uid) {
    auto *e = new T();
    e->mUID = uid;
    e->mpResource = &res;
    map[id] = Ptr<T>(e);
    return e;
}

// The generator's "full" case built field by field.
void BuildFull(DialogResource &res) {
    // The first six counters equal the highest id used below in each kind: one dialog, one branch,
    // four items, three exchanges, three lines, one text. The chore counter has no elements behind
    // it, so its 5 is just a value that differs from the fresh 1.
    const int32_t counters[7] = {1, 1, 4, 3, 3, 1, 5};
    int32_t *fields[7] = {&res.miNextDialogID,   &res.miNextBranchID, &res.miNextItemID, &res.miNextExchangeID,
                          &res.miNextLineID,     &res.miNextTextID,   &res.miNextChoreID};
    for (int i = 0; i < 7; ++i)
        *fields[i] = counters[i];
    // These three lists are the roots. Whatever cannot be reached from them is removed by the
    // sweep when the resource is loaded, so leaving out item 4 or text 1 here would make the
    // loaded resource differ from the generated bytes.
    res.mDialogs.Add(1);
    res.mSoloItems.Add(4);
    res.mTexts.Add(1);
    res.mProjectID = 7;
    res.mResourcePath = "dialogs/full";
    res.mTaskID = 3;
    DialogDialog *d = Put(res.mResDialogs, res, 1, 1);
    d->mDialogElemType = DialogBase::eDialogElemDialog;
    d->mName = "greeting";
    d->mBranches.Add(1);
    d->mTaskID = 9;
    StyleGuideRef keeper, hero;
    keeper.mhStyleGuide.SetByName(String("keeper.style"));
    keeper.mPaletteClassUID = 2;
    hero.mhStyleGuide.SetByName(String("hero.style"));
    hero.mPaletteClassUID = 1;
    hero.mPaletteClassGroupUID = 3;
    // The order is stored and read back: the tests expect the hero's reference, the one with a
    // group id, at index 1.
    d->GetStyleGuideRefs().Add(keeper);
    d->GetStyleGuideRefs().Add(hero);
    DialogBranch *b = Put(res.mResBranches, res, 1, 2);
    b->mDialogElemType = DialogBase::eDialogElemBranch;
    b->mName = "START";
    // A branch keeps three separate lists. Item 1 is entered first, item 2 is the regular one and
    // item 3 is for leaving, so a walk that forgets the enter or exit list loses items 1 and 3
    // with their exchanges and lines.
    b->mItems.Add(2);
    b->mEnterItems.Add(1);
    b->mExitItems.Add(3);
    b->mEnterScript = "print('in')";
    b->mPersistBGChore = false;
    // The element type is set by hand because it is the kind number that opens the stored element.
    // The lines made further down leave theirs at the default, which is written as 0.
    auto item = [&](int id, uint32_t uid, const char *name) {
        DialogItem *i = Put(res.mResItems, res, id, uid);
        i->mDialogElemType = DialogBase::eDialogElemItem;
        i->mName = name;
        return i;
    };
    item(1, 3, "Enter 1")->mExchanges.Add(1);
    DialogItem *choice = item(2, 4, "item 1");
    choice->mExchanges.Add(2);
    choice->mExchanges.Add(3);
    choice->mPlaybackMode.mVal = 4;
    choice->mDispTextProxy.mLangID = 300;
    // A branch link is held as a name, and no branch called "farewell" exists in this resource.
    // The name is still expected to survive writing and reading.
    choice->mBranchLink = "farewell";
    choice->mDependentVisBranch = "START";
    DialogItem *exit = item(3, 5, "Exit 1");
    exit->mExitTrigger = 2;
    exit->mbSpoken = false;
    exit->mbCutscene = true;
    exit->mUserData = Symbol("tag");
    exit->mhTexture.SetByName(String("door.d3dtx"));
    // This item hangs under no branch. Its entry in mSoloItems is what keeps it, and parent links
    // started from the dialog do not touch it.
    DialogItem *solo = item(4, 12, "solo");
    solo->mDescriptiveName = "a solo item";
    solo->mbFallbackModeOn = true;
    solo->mFallbackInput = 5;
    auto exchange = [&](int id, uint32_t uid) {
        DialogExchange *e = Put(res.mResExchanges, res, id, uid);
        e->mDialogElemType = DialogBase::eDialogElemExchange;
        return e;
    };
    DialogExchange *first = exchange(1, 6);
    first->mElems.Add(DialogExchange::ExchangeElem{1, 2});
    first->mElems.Add(DialogExchange::ExchangeElem{1, 1});
    first->mElems.Add(DialogExchange::ExchangeElem{2, 2});
    first->mhChore.SetByName(String("talk.chore"));
    first->mhTexture.SetByName(String("keeper.d3dtx"));
    first->mExitTrigger = 1;
    // AddNote hands back the new note through its argument and numbers the notes itself, starting
    // at 1. The two calls therefore supply the notes 1 and 2 that the element list above already
    // refers to.
    Note *note = nullptr;
    first->mNotes.AddNote(&note);
    note->mName = "full.dlg";
    first->mNotes.AddNote(&note);
    note->mName = "full.dlg";
    exchange(2, 7)->mElems.Add(DialogExchange::ExchangeElem{2, 1});
    res.GetResExchange(2)->mDispTextProxy.mLangID = 301;
    exchange(3, 8)->mElems.Add(DialogExchange::ExchangeElem{3, 1});
    for (int i = 1; i <= 3; ++i)
        Put(res.mResLines, res, i, uint32_t(8 + i))->mLangResProxy.mLangID = 100 + i;
    DialogText *t = Put(res.mResTexts, res, 1, 13);
    t->mDialogElemType = DialogBase::eDialogElemText;
    t->mName = "title";
    t->mLangResProxy.mLangID = 200;
}

class ClassicDialog : public scene_test::SceneFixture {
protected:
    // The log is cleared last, so messages written while the subsystems start are not counted by
    // the tests.
    void SetUp() override {
        SceneFixture::SetUp();
        InstallLanguageSubsystem();
        ASSERT_TRUE(GameEngine::CreateLivePreferences());
        mLog.Clear();
    }
    // The language database and the preferences are released before the base fixture takes down
    // the scene environment they were set up in, the reverse of the order in SetUp.
    void TearDown() override {
        LanguageDatabase::ReleaseCurrent();
        GameEngine::ReleasePreferences();
        SceneFixture::TearDown();
    }

    // Writes the resource and returns the body without the stream's header. The resource is not
    // const because writing changes it: it takes its name from the stream and sheds rules that
    // hold nothing to save. The file also stays in the memory directory under the given name.
    std::string Written(DialogResource &res, const char *file = "written.dlg") {
        std::string body, failure;
        EXPECT_TRUE(metastream_test::WriteBody(mFs.mDirectory, res, file, body, &failure)) << failure;
        return body;
    }
    // A plain stream of the body behind the class table our writer writes for the full model.
    std::string Wrap(const std::string &body) {
        // The class table is made once for each test, as the fixture object lives for one test,
        // and is reused by later calls. It comes from the full model so that it names the types of
        // every element kind, whatever the wrapped body holds.
        if (mClasses.empty()) {
            DialogResource model;
            BuildFull(model);
            // A rule that is kept, so the table names the rule's types too.
            model.GetResDialog(1)->GetRule()->mConditions.GetItem(String("hero"), true);
            // The returned body is not needed here. The call is made for the file it leaves
            // behind, which is then split into the class table that is kept and a body that is
            // dropped.
            Written(model, "model.dlg");
            std::string again;
            EXPECT_TRUE(metastream_test::SplitPlainFile(mFs.mDirectory.Get("model.dlg"), mClasses, again));
        }
        return metastream_test::GenerateStream(metastream_test::AllMagicForms()[1], mClasses, body);
    }
    // Loads through a handle and the cache, the way other code reaches a resource, so the name and
    // the sweep come into play. The result belongs to the cache, and the tests do not delete it.
    // Read, by contrast, fills an object of the caller's and reports the operation's result.
    DialogResource *Load(const std::string &name, const std::string &body) {
        mFs.mDirectory.Put(name, Wrap(body));
        return Handle<DialogResource>(String(name.c_str())).GetObject();
    }
    // Reads the body into a fresh resource; the operation's result.
    int Read(const std::string &body, DialogResource &into, const char *name = "read.dlg") {
        // A stream that does not open answers -1 in place of an operation result; otherwise the
        // result of the read is passed on unchanged, so tests can tell a refused body from an
        // accepted one.
        mFs.mDirectory.Put(name, Wrap(body));
        MetaStream stream;
        if (!stream.Open(String(name), MetaStream::eMetaStream_Read))
            return -1;
        return PerformMetaSerialize(&into, &stream);
    }
    // Keeps the log's order and leaves out other channels, so a test can compare the whole list
    // and notice extra messages as well as missing ones.
    std::vector<std::string> DialogLines() {
        std::vector<std::string> lines;
        for (const auto &line : mLog.Get())
            if (line.channel == DialogResource::kChannel)
                lines.push_back(line.text);
        return lines;
    }
    // The text must match exactly. Without a channel argument the function counts lines that have
    // no channel, not lines of any channel, so a message sent on the dialog channel is missed
    // unless kChannel is passed.
    int Count(const std::string &text, const char *channel = nullptr) {
        int n = 0;
        for (const auto &line : mLog.Get())
            if (line.text == text && (channel == nullptr ? line.channel.empty() : line.channel == channel))
                ++n;
        return n;
    }
    // A current language database of records (id, prefix, text), written under `file`.
    void UseDatabase(std::initializer_list<std::tuple<int, const char *, const char *>> records,
                     const char *file = "test.langdb") {
        // The database is built, written to a file and then made current by its name, so the tests
        // work on a loaded copy and not on this local object. An ASSERT that fails in here leaves
        // only this helper; the calling test goes on.
        LanguageDatabase db;
        for (const auto &[id, prefix, text] : records) {
            // The map key and the record's own id are set to the same number. The records go
            // straight into the map, so the index is invalidated afterwards to have look-ups see
            // them.
            LanguageResource &r = db.mLanguageResources[id];
            r.SetId(id);
            r.mPrefix = prefix;
            r.mText = text;
        }
        db.InvalidateIndex();
        std::string body, failure;
        ASSERT_TRUE(metastream_test::WriteBody(mFs.mDirectory, db, file, body, &failure)) << failure;
        LanguageDatabase::SetCurrent(String(file));
        ASSERT_NE(LanguageDatabase::GetCurrent(), nullptr);
    }

    std::vector<metastream_test::GeneratedClass> mClasses;
};

// ---- The stored form ----------------------------------------------------------------------------

TEST_F(ClassicDialog, AFreshResourceIsSevenCountersOfOneTheListsAndSixCountsOfZero) {
    // The layout in order: seven counters, the lists of dialogs, solo items and texts, the project
    // id, the path, the task id, then one element count for each of the six kinds. That is 28 + 24
    // + 4 + 8 + 4 + 24 = 92 bytes, and the counts are the last 24 of them, which the test with
    // hostile counts relies on.
    const std::string assembled = I32(1) + I32(1) + I32(1) + I32(1) + I32(1) + I32(1) + I32(1) + Ids({}) + Ids({}) +
                                  Ids({}) + I32(-1) + Block(Text("")) + I32(0) + I32(0) + I32(0) + I32(0) + I32(0) +
                                  I32(0) + I32(0);
    EXPECT_EQ(ReadDlgBody("fresh.dlg.body"), assembled) << "the generator agrees with the layout";
    DialogResource fresh;
    EXPECT_EQ(Written(fresh), assembled);
    DialogResource *loaded = Load("fresh.dlg", assembled);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->miNextChoreID, 1);
    EXPECT_EQ(loaded->mProjectID, -1);
    EXPECT_EQ(loaded->mTaskID, 0u);
    // The name is not among the stored fields; it comes from the name of the file that was read.
    EXPECT_EQ(loaded->mName, String("fresh.dlg"));
    EXPECT_TRUE(loaded->mResDialogs.IsEmpty());
    EXPECT_TRUE(DialogLines().empty());
}

TEST_F(ClassicDialog, EveryKindWritesTheGeneratorsBytesAndReadsBackFieldByField) {
    DialogResource model;
    BuildFull(model);
    const std::string generated = ReadDlgBody("full.dlg.body");
    ASSERT_FALSE(generated.empty());
    // The same body is checked two ways: against the generator's file as a whole, and against
    // pieces assembled by hand, so that an error shared by the writer and the generator would
    // still show in the pieces.
    const std::string written = Written(model);
    EXPECT_EQ(written, generated);
    // Pieces assembled from the layout: a line, a text, the branch and the exchange element list.
    const std::string line2 = Base(0, 10) + Block(I32(102));
    // Kind 5 marks a text. The name and the language record each sit in a block of their own
    // behind the base part.
    const std::string text = Base(5, 13) + Block(Text("title")) + Block(I32(200));
    const std::string branch = Base(3, 2) + Block(Text("START")) + Ids({2}) + I32(0) + I32(0) + Ids({1}) + Ids({3}) +
                               Block(Text("print('in')")) + Block(Text("")) + "0";
    const std::string elems = Block(I32(3) + I32(1) + I32(2) + I32(1) + I32(1) + I32(2) + I32(2));
    for (const std::string *piece : {&line2, &text, &branch, &elems})
        EXPECT_NE(written.find(*piece), std::string::npos);
    // The member walk and the counts open the body.
    EXPECT_EQ(written.substr(0, 28), I32(1) + I32(1) + I32(4) + I32(3) + I32(3) + I32(1) + I32(5));
    // The counts follow the task id directly, in the order dialogs, branches, items, exchanges,
    // lines, texts. Searching for the lists, project, path, task and counts as one string also
    // proves that nothing is stored between them.
    const std::string counts = I32(1) + I32(1) + I32(4) + I32(3) + I32(3) + I32(1);
    EXPECT_NE(written.find(Ids({4}) + Ids({1}) + I32(7) + Block(Text("dialogs/full")) + I32(3) + counts),
              std::string::npos);

    DialogResource *res = Load("full.dlg", generated);
    ASSERT_NE(res, nullptr);
    EXPECT_TRUE(DialogLines().empty()) << "everything is reachable";
    EXPECT_EQ(res->mProjectID, 7);
    EXPECT_EQ(res->mResourcePath, String("dialogs/full"));
    // The model's dialog is called "greeting", so this look-up also shows that names are compared
    // without regard to case.
    DialogDialog *d = res->FindDialogByName(String("GREETING"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->mTaskID, 9u);
    ASSERT_NE(d->GetStyleGuideRefsIfAny(), nullptr);
    ASSERT_EQ(d->GetStyleGuideRefsIfAny()->GetSize(), 2);
    EXPECT_EQ((*d->GetStyleGuideRefsIfAny())[1].mhStyleGuide.GetObjectName(), String("hero.style"));
    EXPECT_EQ((*d->GetStyleGuideRefsIfAny())[1].mPaletteClassGroupUID, 3);
    DialogBranch *start = d->GetStartBranch();
    ASSERT_NE(start, nullptr);
    EXPECT_FALSE(start->mPersistBGChore);
    DialogItem *choice = start->GetItem(DialogBranch::eItems, 0);
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->mPlaybackMode.mVal, 4);
    EXPECT_EQ(choice->mExchanges.GetSize(), 2);
    EXPECT_EQ(choice->mDispTextProxy.mLangID, 300);
    DialogItem *exit = start->GetItem(DialogBranch::eExitItems, 0);
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->mExitTrigger, 2);
    EXPECT_TRUE(exit->mbCutscene);
    EXPECT_EQ(exit->mUserData, Symbol("tag"));
    EXPECT_EQ(exit->mhTexture.GetObjectName(), String("door.d3dtx"));
    DialogExchange *first = start->GetItem(DialogBranch::eEnterItems, 0)->GetExchange(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetNumLines(), 1);
    EXPECT_EQ(first->GetLine(0), res->GetResLine(1));
    EXPECT_EQ(first->GetLine(1), nullptr) << "out of range answers null";
    EXPECT_EQ(first->mhChore.GetObjectName(), String("talk.chore"));
    EXPECT_NE(first->mNotes.GetNote(2), nullptr);
    // Parent links follow mUIDs down from the roots.
    EXPECT_EQ(start->mParentID, 1);
    EXPECT_EQ(choice->mParentID, 2);
    EXPECT_EQ(first->mParentID, 3);
    EXPECT_EQ(res->GetResLine(1)->mParentID, 6);
    EXPECT_EQ(d->mParentID, 0);
    EXPECT_EQ(res->GetSoloItem(0)->mParentID, 0);
    EXPECT_TRUE(res->HasValidUIDs());
    EXPECT_EQ(Written(*res), generated) << "a loaded resource writes the bytes it was read from";
}

// The stored branch still names one enter and one exit item in single fields. Reading moves each
// id into its list and sets the field to 0, so the walks need to look at the lists only, and the
// moved item gets the branch's mUID as its parent.
TEST_F(ClassicDialog, AnOlderBranchMovesItsSingleItemsIntoTheLists) {
    DialogResource res;
    ASSERT_EQ(Read(ReadDlgBody("older_branch.dlg.body"), res), eMetaOpSucceed);
    DialogBranch *b = res.GetResBranch(1);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->mEnterItems.GetSize(), 1);
    EXPECT_EQ(b->mEnterItems[0], 7);
    EXPECT_EQ(b->mEnterItemID, 0);
    ASSERT_EQ(b->mExitItems.GetSize(), 1) << "an item already listed is not added twice";
    EXPECT_EQ(b->mExitItemID, 0);
    EXPECT_NE(res.GetResItem(7), nullptr);
    EXPECT_EQ(res.GetResItem(7)->mParentID, 2);
}

TEST_F(ClassicDialog, AnEmptyRuleReadIsDroppedOnTheNextWriteAndLineRulesLoseTheirLogic) {
    DialogResource res;
    ASSERT_EQ(Read(ReadDlgBody("empty_rule.dlg.body"), res), eMetaOpSucceed);
    DialogDialog *d = res.GetResDialog(1);
    ASSERT_NE(d, nullptr);
    // Directly after the read the flag and the empty rule are both there. The write below is what
    // removes them from the object in memory, not just from the bytes, so a pointer to the rule
    // must not be kept across a save.
    EXPECT_TRUE(d->mFlags.Test(DialogBase::kHasRule));
    EXPECT_NE(d->mpRule, nullptr);
    const std::string written = Written(res);
    EXPECT_FALSE(d->mFlags.Test(DialogBase::kHasRule));
    EXPECT_EQ(d->mpRule, nullptr);
    DialogResource plain;
    plain.mDialogs.Add(1);
    DialogDialog *p = Put(plain.mResDialogs, plain, 1, 1);
    p->mDialogElemType = DialogBase::eDialogElemDialog;
    p->mName = "ruled";
    // The expected bytes come from a dialog that never had a rule. Equality shows that no trace of
    // the dropped one is left in the file, neither its flag nor an empty block.
    EXPECT_EQ(written, Written(plain));

    // A line's rule is saved without conditions and actions, so it goes; a dialog's stays.
    DialogResource ruled;
    BuildFull(ruled);
    ruled.GetResLine(2)->GetRule()->mConditions.GetItem(String("hero"), true);
    ruled.GetResDialog(1)->GetRule()->mConditions.GetItem(String("hero"), true);
    const std::string withRules = Written(ruled);
    EXPECT_FALSE(ruled.GetResLine(2)->mFlags.Test(DialogBase::kHasRule));
    EXPECT_TRUE(ruled.GetResDialog(1)->mFlags.Test(DialogBase::kHasRule));
    EXPECT_NE(withRules.find(Base(0, 10) + Block(I32(102))), std::string::npos);
}

// ---- Bad input ----------------------------------------------------------------------------------

TEST_F(ClassicDialog, TruncatedFilesAndHostileCountsFailTheirLoadWithoutCrashing) {
    const std::string body = ReadDlgBody("full.dlg.body");
    ASSERT_FALSE(body.empty());
    // Cuts the body at 0, 7, 14 and so on, so the ends fall inside numbers, texts and blocks
    // alike. Each shorter body has to be refused, the empty one included.
    for (size_t cut = 0; cut < body.size(); cut += 7) {
        DialogResource res;
        EXPECT_EQ(Read(body.substr(0, cut), res), eMetaOpFail) << "cut at " << cut;
    }
    // A negative count, the largest possible one, and one that looks harmless but promises far
    // more elements than the file holds.
    for (int32_t hostile : {-1, 0x7FFFFFFF, 5000}) {
        std::string bad = ReadDlgBody("fresh.dlg.body");
        // The six element counts are the last 24 bytes of a fresh body, so this offset, 92 - 24 =
        // 68, is the first of them, the number of dialogs.
        const size_t at = bad.size() - 24;
        bad.replace(at, 4, I32(hostile));
        DialogResource res;
        EXPECT_EQ(Read(bad, res), eMetaOpFail) << hostile;
        EXPECT_TRUE(res.mResDialogs.IsEmpty());
    }
    // An id twice in one block: the later element stays, the earlier is deleted (no leak).
    const std::string twice = I32(1) + I32(1) + I32(1) + I32(1) + I32(1) + I32(1) + I32(1) + Ids({5}) + Ids({}) +
                              Ids({}) + I32(-1) + Block(Text("")) + I32(0) + I32(2) + I32(0) + I32(0) + I32(0) +
                              I32(0) + I32(0) + I32(5) + I32(5) + Base(4, 1) + Block(Text("first")) + Ids({}) +
                              Base(4, 2) + Block(Text("second")) + Ids({});
    // The count of two dialogs is followed by both ids and then by both elements. Both ids are 5,
    // so the second element replaces the first in the map and one dialog remains.
    DialogResource res;
    ASSERT_EQ(Read(twice, res), eMetaOpSucceed);
    ASSERT_EQ(res.mResDialogs.GetSize(), 1);
    EXPECT_EQ(res.GetResDialog(5)->mName, String("second"));
}

TEST_F(ClassicDialog, TheTreeWalksReachEveryLevel) {
    DialogResource res;
    BuildFull(res);
    DialogDialog *dialog = res.GetResDialog(1);
    ASSERT_NE(dialog, nullptr);
    // Parent links: every level names the element above it by its id.
    for (auto &e : res.mResBranches)
        e.second->mParentID = 0;
    for (auto &e : res.mResItems)
        e.second->mParentID = 0;
    for (auto &e : res.mResExchanges)
        e.second->mParentID = 0;
    for (auto &e : res.mResLines)
        e.second->mParentID = 0;
    // Started from the dialog, with the old links set to 0 first, so the values below can come
    // only from this call. A link holds the parent's mUID: exchanges 2 and 3 point to 4, the mUID
    // of item 2, and not to its key.
    dialog->UpdateParentLinks();
    EXPECT_EQ(res.GetResBranch(1)->mParentID, 1);
    for (int item : {1, 2, 3})
        EXPECT_EQ(res.GetResItem(item)->mParentID, 2) << "item " << item;
    EXPECT_EQ(res.GetResItem(4)->mParentID, 0) << "the solo item is no child of the dialog";
    EXPECT_EQ(res.GetResExchange(1)->mParentID, 3);
    EXPECT_EQ(res.GetResExchange(2)->mParentID, 4);
    EXPECT_EQ(res.GetResExchange(3)->mParentID, 4);
    EXPECT_EQ(res.GetResLine(1)->mParentID, 6);
    EXPECT_EQ(res.GetResLine(2)->mParentID, 7);
    EXPECT_EQ(res.GetResLine(3)->mParentID, 8);
    // A missing id at the deepest level makes the whole tree invalid, and only its own.
    EXPECT_TRUE(dialog->HasValidUIDs());
    res.GetResLine(3)->mUID = 0;
    EXPECT_FALSE(dialog->HasValidUIDs());
    EXPECT_FALSE(res.GetResItem(2)->HasValidUIDs());
    EXPECT_TRUE(res.GetResItem(1)->HasValidUIDs());
    EXPECT_TRUE(res.GetResItem(3)->HasValidUIDs());
    // Moves: an exchange moves past its neighbour in its item, and no further; a lone branch or
    // item has nowhere to go.
    DialogItem *choice = res.GetResItem(2);
    // True moves towards the front. Item 2 goes from [2, 3] to [3, 2], refuses a further step at
    // the front, goes back to [2, 3] and refuses again at the end. MoveInParent finds the item
    // through the parent link, so the links set above must be up to date.
    EXPECT_TRUE(res.GetResExchange(3)->MoveInParent(true));
    ASSERT_EQ(choice->mExchanges.GetSize(), 2);
    EXPECT_EQ(choice->mExchanges[0], 3);
    EXPECT_EQ(choice->mExchanges[1], 2);
    EXPECT_FALSE(choice->MoveExchange(res.GetResExchange(3), true));
    EXPECT_TRUE(choice->MoveExchange(res.GetResExchange(3), false));
    EXPECT_EQ(choice->mExchanges[0], 2);
    EXPECT_EQ(choice->mExchanges[1], 3);
    EXPECT_FALSE(choice->MoveExchange(res.GetResExchange(3), false));
    EXPECT_FALSE(dialog->MoveBranch(res.GetResBranch(1), true));
    EXPECT_FALSE(dialog->MoveBranch(res.GetResBranch(1), false));
    // The branch has three items in all, but they lie in three different lists. The regular list
    // holds just this one, so there is no neighbour to change places with.
    EXPECT_FALSE(res.GetResBranch(1)->MoveItem(choice, true));
    EXPECT_FALSE(res.GetResBranch(1)->MoveItem(res.GetResItem(4), true)) << "not one of its items";
}

// Each list gets one id that no element has. A walk has to look up the id and test the result
// before using it; one that trusted the lists would follow a null pointer at the level concerned.
TEST_F(ClassicDialog, StaleIdsAreSkippedByEveryWalk) {
    DialogResource res;
    BuildFull(res);
    res.mDialogs.Add(99);
    res.GetResDialog(1)->mBranches.Add(42);
    res.GetResBranch(1)->mItems.Add(77);
    res.GetResItem(2)->mExchanges.Add(55);
    res.GetResExchange(1)->mElems.Add(DialogExchange::ExchangeElem{66, 1});
    res.mSoloItems.Add(88);
    // A name that matches nothing forces the search through the complete list, past the stale id
    // at its end.
    EXPECT_EQ(res.FindDialogByName(String("nothing")), nullptr);
    EXPECT_EQ(res.FindSoloItemByName(String("nothing"), true), nullptr);
    res.UpdateParentLinks();
    EXPECT_TRUE(res.HasValidUIDs());
    // GetDialog takes a position in the list, while GetResDialog takes an id. Position 1 exists
    // and holds 99, for which there is no dialog, so the answer is null just as it is for a
    // position outside the list.
    EXPECT_EQ(res.GetDialog(1), nullptr);
    EXPECT_EQ(res.GetResItem(2)->GetExchange(2), nullptr);
    EXPECT_EQ(res.GetResItem(2)->GetExchange(-1), nullptr);
    DCArray<String> rows;
    res.ListLines(rows, DialogLine::ReportOptions());
    EXPECT_EQ(rows.GetSize(), 3) << "the three lines reached; the stale line element is skipped";
    // A parent id naming nothing is no parent.
    res.GetResLine(1)->mParentID = 12345;
    EXPECT_EQ(res.GetResLine(1)->GetParent(), nullptr);
    EXPECT_FALSE(res.GetResLine(1)->MoveInParent(true));
}

TEST_F(ClassicDialog, ADependentBranchCycleCountsAsUnsatisfied) {
    DialogResource res;
    DialogDialog *d = res.AddDialog();
    DialogBranch *start = d->GetStartBranch();
    DialogItem *item = start->AddItem();
    // An item with a dependent branch is visible when that branch has a visible item. Here the
    // branch is the item's own, so the question comes back to the item while it is still being
    // answered. That inner question counts as no, which ends the recursion. The lower-case name
    // still finds START.
    item->mDependentVisBranch = "start";
    EXPECT_FALSE(item->IsVisible()) << "its own branch is being asked";
    item->mDependentVisBranch = "";
    EXPECT_TRUE(item->IsVisible());
    DialogItem *other = start->AddItem();
    other->mDependentVisBranch = "START";
    EXPECT_TRUE(other->IsDependentVisBranchSatisfied()) << "the first item is visible";
    // A name that finds no branch counts as unsatisfied, whereas the empty name above means no
    // condition at all.
    other->mDependentVisBranch = "nowhere";
    EXPECT_FALSE(other->IsDependentVisBranchSatisfied());
}

// ---- The sweep ----------------------------------------------------------------------------------

TEST_F(ClassicDialog, AnUnlistedDialogGoesWithItsWholeSubtreeOnOneLine) {
    // Loading runs the sweep by itself; the test does not call it. The dialog takes its branch,
    // item, exchange and line with it, and these write no lines of their own, so the log names
    // just the top of the lost tree.
    DialogResource *res = Load("unlisted.dlg", ReadDlgBody("unlisted_dialog.dlg.body"));
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(DialogLines(), std::vector<std::string>{"Removing unreferenced dialog D from resource unlisted.dlg"});
    EXPECT_TRUE(res->mResDialogs.IsEmpty());
    EXPECT_TRUE(res->mResBranches.IsEmpty());
    EXPECT_TRUE(res->mResItems.IsEmpty());
    EXPECT_TRUE(res->mResExchanges.IsEmpty());
    EXPECT_TRUE(res->mResLines.IsEmpty());
}

TEST_F(ClassicDialog, EachKindOfUnreachableElementHasItsOwnLine) {
    struct Case {
        const char *name;
        // Adds one unreachable element to an otherwise complete resource. The cases use the id 9
        // and mUIDs from 90 on, which are free in the full model, so nothing existing is replaced.
        std::function<void(DialogResource &)> orphan;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"branch",
         [](DialogResource &r) {
             // The lost branch has an item under it. One log line is expected, for the branch, and
             // the check after the sweep that item 9 is gone shows that the item went along with
             // it.
             DialogBranch *b = Put(r.mResBranches, r, 9, 90);
             b->mName = "lost";
             b->mItems.Add(9);
             Put(r.mResItems, r, 9, 91)->mName = "under";
         },
         "Removing unreferenced dialog branch lost from resource sweep.dlg"},
        {"item", [](DialogResource &r) { Put(r.mResItems, r, 9, 90)->mName = "lost"; },
         "Removing unreferenced dialog item lost from resource sweep.dlg"},
        {"exchange", [](DialogResource &r) { Put(r.mResExchanges, r, 9, 90); },
         "Removing unreferenced dialog exchange from resource sweep.dlg"},
        {"line",
         [](DialogResource &r) {
             // A line has no name, so its message quotes the spoken text instead.
             Put(r.mResLines, r, 9, 90)->mLangResProxy.mText = "hello";
             // A note element with the line's id keeps nothing alive.
             r.GetResExchange(1)->mElems.Add(DialogExchange::ExchangeElem{9, 2});
         },
         "Removing unreferenced dialog line hello from resource sweep.dlg"},
        {"text", [](DialogResource &r) { Put(r.mResTexts, r, 9, 90)->mName = "lost"; },
         "Removing unreferenced text lost from resource sweep.dlg"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mLog.Clear();
        DialogResource res;
        BuildFull(res);
        // The messages quote the resource's name. BuildFull sets none and nothing is read from a
        // stream here, so it is given by hand.
        res.mName = "sweep.dlg";
        c.orphan(res);
        res.RemoveUnreferencedElements();
        EXPECT_EQ(DialogLines(), std::vector<std::string>{c.line});
        EXPECT_EQ(res.GetResItem(9), nullptr);
        EXPECT_NE(res.GetResItem(4), nullptr) << "a solo item survives";
    }
}

// ---- Ids, names, copies -------------------------------------------------------------------------

TEST_F(ClassicDialog, NewRootsAndCopiesTakeTheFirstFreeNames) {
    DialogResource res;
    DialogDialog *a = res.AddDialog();
    EXPECT_EQ(a->mName, String("dialog 1"));
    ASSERT_EQ(a->mBranches.GetSize(), 1);
    EXPECT_EQ(a->GetBranch(0)->mName, String("START"));
    EXPECT_EQ(a->GetStartBranch(), a->GetBranch(0));
    // The second dialog gives up the name "dialog 2", so the next one gets it. A name made from
    // the number of dialogs would have been "dialog 3" and would have met this one, which differs
    // only in case.
    res.AddDialog()->mName = "Dialog 3";
    EXPECT_EQ(res.AddDialog()->mName, String("dialog 2"));

    DialogDialog *intro = res.AddDialog();
    intro->mName = "Intro";
    res.AddDialog()->mName = "Intro1";
    // A copy's name is the original's with a number appended, starting at 1. "Intro1" is taken, so
    // the copy becomes "Intro2".
    DialogDialog *copy = res.CopyDialog(intro);
    EXPECT_EQ(copy->mName, String("Intro2"));
    ASSERT_EQ(copy->mBranches.GetSize(), 1);
    EXPECT_NE(copy->mBranches[0], intro->mBranches[0]) << "the copy's branches are new";
    EXPECT_EQ(copy->GetBranch(0)->mParentID, int32_t(copy->mUID));

    // START is not a numbered name, so the first added branch is 1 although it is the second in
    // the list.
    DialogBranch *two = intro->AddBranch();
    EXPECT_EQ(two->mName, String("branch 1"));
    two->mName = "branch 2";
    intro->AddBranch()->mName = "branch 21";
    // The number is appended to the whole name, not added to the one at its end: "branch 2" gives
    // "branch 21", which is taken, and then "branch 22".
    EXPECT_EQ(intro->DuplicateBranch(two)->mName, String("branch 22"));

    // The counter stands at the largest id and that id is in use, so the search has to wrap round.
    // It goes on at 1, not at 0 or a negative number, and the counter is left on the id that was
    // handed out.
    res.miNextItemID = DialogResource::kMaxID;
    res.mResItems[DialogResource::kMaxID] = Ptr<DialogItem>(new DialogItem(&res));
    EXPECT_EQ(res.NewItemID(), 1);
    EXPECT_EQ(res.miNextItemID, 1);
    res.miNextChoreID = DialogResource::kMaxID;
    EXPECT_EQ(res.NextChoreID(), 1);

    // Every new element has an mUID of its own.
    std::set<uint32_t> uids;
    // The number of elements is counted beside the set. If two elements shared an mUID, the set
    // would be smaller than the count. Items are left out because the one above was built without
    // going through the resource's Add functions.
    int elements = 0;
    for (auto &e : res.mResDialogs)
        uids.insert(e.second->mUID), ++elements;
    for (auto &e : res.mResBranches)
        uids.insert(e.second->mUID), ++elements;
    EXPECT_EQ(int(uids.size()), elements);
    EXPECT_EQ(uids.count(0u), 0u);
}

TEST_F(ClassicDialog, TheStreamNameGivesTheResourceNameAfterTheLastBackslash) {
    DialogResource res;
    // Writing names the resource as well as reading does, since both take the name from the
    // stream.
    Written(res, "plain.dlg");
    EXPECT_EQ(res.mName, String("plain.dlg"));
    const std::string body = ReadDlgBody("fresh.dlg.body");
    // The name's rule (a backslash wins over forward slashes) is the String's own: the stream's
    // name "x\\y/z.dlg" names the resource "y/z.dlg".
    EXPECT_EQ(String("x\\y/z.dlg").FileName(), String("y/z.dlg"));
    for (const auto &[path, expected] : {std::pair<const char *, const char *>{"dialogs\\intro.dlg", "intro.dlg"},
                                         {"Intro.dlg", "Intro.dlg"}}) {
        // The body is put under both the bare name and the full path, so the stream finds it
        // whichever of the two the look-up uses.
        mFs.mDirectory.Put(String(path).FileName().c_str(), Wrap(body));
        mFs.mDirectory.Put(path, Wrap(body));
        DialogResource read;
        MetaStream stream;
        ASSERT_TRUE(stream.Open(String(path), MetaStream::eMetaStream_Read)) << path;
        EXPECT_EQ(PerformMetaSerialize(&read, &stream), eMetaOpSucceed);
        EXPECT_EQ(read.mName, String(expected));
    }
}

TEST_F(ClassicDialog, LookUpsAndMovesOfTopLevelElements) {
    DialogResource res;
    DialogDialog *a = res.AddDialog();
    DialogDialog *b = res.AddDialog();
    DialogBranch *branch = a->GetBranch(0);
    // Gives the branch the dialog's mUID on purpose, so that two elements answer to one id and the
    // order of the search shows.
    branch->mUID = a->mUID;
    EXPECT_EQ(res.FindElementByID(int(a->mUID)), a) << "dialogs come first";
    // MoveElement takes an mUID, not a map id or a position. The first dialog cannot move further
    // forward, the second can, and an mUID that belongs to nothing is refused.
    EXPECT_FALSE(res.MoveElement(int(a->mUID), true));
    EXPECT_TRUE(res.MoveElement(int(b->mUID), true));
    EXPECT_EQ(res.GetDialog(0), b);
    EXPECT_FALSE(res.MoveElement(987654, true));
}

TEST_F(ClassicDialog, DisplayNamesOfItemsAndExchanges) {
    DialogResource res;
    DialogItem *item = res.AddSoloItem();
    // A name of the form "item" and a number is treated as a default, so the item shows its first
    // exchange's display text and, where that is empty, the spoken line. Until there is an
    // exchange the default name itself is shown.
    item->mName = "item 7";
    EXPECT_EQ(item->GetName(false), String("item 7")) << "no exchanges";
    DialogExchange *e = item->AddExchange();
    e->mDispTextProxy.mText = "Shown";
    DialogLine *line = e->AddLine();
    line->mLangResProxy.mText = "Spoken";
    EXPECT_EQ(item->GetName(false), String("Shown"));
    e->mDispTextProxy.mText = "";
    EXPECT_EQ(item->GetName(false), String("Spoken"));
    EXPECT_EQ(e->GetName(false), String("Spoken"));
    // The default form is recognised without regard to case. The number 0 below does not count as
    // a default, so "item 0" is shown like a name somebody chose.
    item->mName = "ITEM 7";
    EXPECT_EQ(item->GetName(false), String("Spoken"));
    item->mName = "item 0";
    EXPECT_EQ(item->GetName(false), String("item 0"));
    EXPECT_EQ(line->GetName(false), String(""));
}

// ---- Language records and maintenance -----------------------------------------------------------

TEST_F(ClassicDialog, LanguageRecordsAreCollectedCountedSharedAndUnshared) {
    // Records 200, 300, 301 and 103 are left out deliberately. Proxies that name them stay in the
    // resource but are passed over wherever a record is needed.
    UseDatabase({{101, "KEEPER", "Welcome."}, {102, "HERO", "Hi."}});
    DialogResource res;
    BuildFull(res);
    res.GetResLine(3)->mLangResProxy.mLangID = 101; // two lines speak record 101
    EXPECT_EQ(res.CountLanguageResourceUses(101), 2);
    DArray<int> ids;
    res.CollectLanguageResourceIDs(ids, false);
    ASSERT_EQ(ids.GetSize(), 2);
    EXPECT_EQ(ids[0], 101);
    EXPECT_EQ(ids[1], 102);

    EXPECT_TRUE(res.ShareAllLanguageResources());
    EXPECT_TRUE(LanguageDatabase::GetCurrent()->GetResource(101)->GetShared());

    res.ReplaceLanguageResourceID(300, 301);
    EXPECT_EQ(res.GetResItem(2)->mDispTextProxy.mLangID, 301) << "a record-less proxy is still rewritten";

    // Unsharing copies the record's text into the proxy and sets its id to -1, so the line keeps
    // its words without the database. A proxy whose record cannot be found has no text to take
    // over and keeps its id.
    res.UnshareAllLanguageResources();
    EXPECT_EQ(res.GetResLine(1)->mLangResProxy.mLangID, -1);
    EXPECT_EQ(res.GetResLine(1)->mLangResProxy.mText, String("Welcome."));
    EXPECT_EQ(res.GetResItem(2)->mDispTextProxy.mLangID, 301) << "no record: left alone";
}

TEST_F(ClassicDialog, ContainersCollectTheirChildrensProxiesOnlyWhenAskedToRecurse) {
    DialogResource res;
    BuildFull(res);
    // Runs the collecting operation through the element's own type description, so one call form
    // serves all kinds of elements. The size then tells how many language proxies were found; bit
    // 1 of the flags asks for the children too.
    auto collect = [&](DialogBase *element, uint32_t flags) {
        MetaOpCollectTypedData request;
        request.mpWantedType = GetMetaClassDescription<LanguageResourceProxy>();
        request.mFlags = flags;
        PerformMetaOperation(element->GetObjectAddress(), element->GetObjectMetaClassDescription(), nullptr,
                             eMetaOpCollectTyped, &request);
        return request.mSize;
    };
    DialogItem *choice = res.GetResItem(2);
    EXPECT_EQ(collect(choice, 0), 1) << "its own display text";
    // Item 2 has two exchanges, and each brings one display text and one line: 1 + 2 + 2 = 5.
    EXPECT_EQ(collect(choice, 1), 1 + 2 + 2) << "and its two exchanges' display texts and lines";
    EXPECT_EQ(collect(res.GetResDialog(1), 1), 3 + 3 + 3) << "three items' texts, three exchanges' and their lines";
    MetaOpCollectTypedData all;
    all.mpWantedType = GetMetaClassDescription<LanguageResourceProxy>();
    // This goes over the resource's maps rather than down the tree, so the solo item and the text
    // are included and shared parents cause no double counting: 4 + 3 + 3 + 1 = 11.
    res.CollectTypedObjects(all);
    EXPECT_EQ(all.mSize, 4 + 3 + 3 + 1) << "every element once: items, exchanges, lines, the text";
}

// No test database is made current here, and TearDown releases one left by an earlier test, so the
// look-up for the current database has to fail.
TEST_F(ClassicDialog, SharingWithoutADatabaseWritesTheErrorAndFails) {
    DialogResource res;
    BuildFull(res);
    EXPECT_FALSE(res.ShareAllLanguageResources());
    EXPECT_EQ(Count("DialogResource::ShareAllLanguageResources Error, unable to open language database"), 1);
}

TEST_F(ClassicDialog, TheListingNumbersItsRowsByTen) {
    UseDatabase({{101, "KEEPER", "Welcome."}, {102, "HERO", "Hi."}, {103, "HERO", "Bye."}});
    DialogResource res;
    BuildFull(res);
    res.mName = "full.dlg";
    DCArray<String> rows;
    res.ListLines(rows, DialogLine::ReportOptions());
    ASSERT_EQ(rows.GetSize(), 3);
    // The columns are parted by tabs: the language id, the resource's name, the record's prefix,
    // its text and the row number filled with zeros to six digits. Numbers go up in steps of ten,
    // starting at 10.
    EXPECT_EQ(rows[0], String("101\tfull.dlg\tKEEPER\tWelcome.\t000010\tfalse"));
    EXPECT_EQ(rows[1], String("102\tfull.dlg\tHERO\tHi.\t000020\tfalse"));
    EXPECT_EQ(rows[2], String("103\tfull.dlg\tHERO\tBye.\t000030\tfalse"));

    String row;
    DialogLine::ReportOptions voice;
    voice.mCheckVoice = true;
    // With the voice check on, a further column tells whether a file named after the language id
    // is there. Its content does not matter, so four letters are enough.
    mFs.mDirectory.Put("101.wav", "RIFF");
    res.GetResLine(1)->WriteReportRow(row, 42, 6, voice);
    EXPECT_EQ(row, String("101\tfull.dlg\tKEEPER\tWelcome.\t000042\tfalse\tEXISTS"));
    // The width is a minimum. A number with seven digits is written in full and not cut to six.
    res.GetResLine(1)->WriteReportRow(row, 1234567, 6, DialogLine::ReportOptions());
    EXPECT_NE(row.find("\t1234567\t"), String::npos);
}

TEST_F(ClassicDialog, ActingCommandsThatDoNotParseAreListedUnderTheHeader) {
    DialogResource res;
    DialogLine *line = res.CreateLine();
    line->mLangResProxy.mText = "Hello {zzqx nonsense}.";
    String report;
    EXPECT_FALSE(line->ValidateActingCommands(report));
    // Header and rule line make 46 + 1 + 53 + 1 = 101 characters. The commands follow one to a
    // line, with their braces taken off.
    const std::string header = "The following acting commands failed to parse:\n" + std::string(53, '-') + "\n";
    EXPECT_EQ(header.size(), 101u);
    EXPECT_EQ(std::string(report.c_str()), header + "- zzqx nonsense\n");
    line->mLangResProxy.mText = "No commands.";
    // The report still holds the earlier failure when it is passed in again, so the empty result
    // shows that a successful check clears it.
    EXPECT_TRUE(line->ValidateActingCommands(report));
    EXPECT_TRUE(report.empty());
}

TEST_F(ClassicDialog, SwapWritesItsLineAndAnswersTheOldId) {
    DialogLine line;
    line.mLangResProxy.mLangID = 5;
    // The first number is the id to look for, the second the one to put in its place. The answer
    // is the id held before the call whether or not it matched, so callers cannot tell from it
    // alone that a swap took place. The log line is written in both cases.
    EXPECT_EQ(line.SwapLangResID(4, 9), 5);
    EXPECT_EQ(line.mLangResProxy.mLangID, 5);
    EXPECT_EQ(line.SwapLangResID(5, 9), 5);
    EXPECT_EQ(line.mLangResProxy.mLangID, 9);
    EXPECT_EQ(Count("Swap"), 2);
}

TEST_F(ClassicDialog, PlaybackModesConvertByExactNameAndReportStrangers) {
    MetaClassDescription *type = GetMetaClassDescription<DialogItem::EnumPlaybackMode>();
    DialogItem::EnumPlaybackMode mode;
    // The position in this table is the stored value, from 0 to 6, so a changed order here or in
    // the type's own table breaks files already written. Each name is converted to its value and
    // back.
    const char *names[7] = {"sequential_looping",  "sequential_repeat_final", "sequential_die_off",
                            "shuffle_repeat_all",  "shuffle_repeat_final",    "shuffle_die_off",
                            "first_then_shuffle_repeat_remaining"};
    for (int v = 0; v < 7; ++v) {
        String text(names[v]);
        EXPECT_EQ(PerformMetaOperation(&mode, type, nullptr, eMetaOpFromString, &text), eMetaOpSucceed);
        EXPECT_EQ(mode.mVal, v);
        String back;
        EXPECT_EQ(PerformMetaOperation(&mode, type, nullptr, eMetaOpToString, &back), eMetaOpSucceed);
        EXPECT_EQ(back, text);
    }
    String wrong("Sequential_looping");
    EXPECT_EQ(PerformMetaOperation(&mode, type, nullptr, eMetaOpFromString, &wrong), eMetaOpFail);
    // A failed conversion leaves the target alone: the mode still holds 6 from the last turn of
    // the loop. In the other direction, too, the output text keeps what it had.
    EXPECT_EQ(mode.mVal, 6);
    EXPECT_EQ(Count("MetaOperation_FromString: EnumPlaybackMode - Enum value \"Sequential_looping\" not found!"), 1);
    mode.mVal = 7;
    String out("kept");
    EXPECT_EQ(PerformMetaOperation(&mode, type, nullptr, eMetaOpToString, &out), eMetaOpFail);
    EXPECT_EQ(out, String("kept"));
    EXPECT_EQ(Count("MetaOperation_Totring: EnumPlaybackMode - Value \"7\" not found!"), 1);
}

TEST_F(ClassicDialog, DialogsCopyThroughTheirTypeDescription) {
    DialogResource res;
    DialogDialog *source = res.AddDialog();
    source->AddBranch();
    MetaClassDescription *type = GetMetaClassDescription<DialogDialog>();
    ASSERT_NE(type->mpVTable, nullptr);
    ASSERT_NE(type->mpVTable->CopyConstruct, nullptr);
    // The copy is constructed in raw storage of the right size and alignment, with nothing
    // constructed there beforehand. That is why it has to be ended by the description's Destroy;
    // no destructor runs for the array.
    alignas(DialogDialog) unsigned char storage[sizeof(DialogDialog)];
    type->mpVTable->CopyConstruct(storage, source);
    auto *copy = reinterpret_cast<DialogDialog *>(storage);
    EXPECT_EQ(copy->mName, source->mName);
    // The two branches are START, which AddDialog makes, and the added one. What the dialog's list
    // carries over is their ids.
    EXPECT_EQ(copy->mBranches.GetSize(), 2);
    type->mpVTable->Destroy(copy);

    // The exchange's note collection copies through its description too.
    NoteCollection notes;
    Note *note = nullptr;
    notes.AddNote(&note);
    note->mName = "kept";
    MetaClassDescription *notesType = GetMetaClassDescription<NoteCollection>();
    ASSERT_NE(notesType->mpVTable, nullptr);
    ASSERT_NE(notesType->mpVTable->CopyConstruct, nullptr);
    alignas(NoteCollection) unsigned char noteStorage[sizeof(NoteCollection)];
    notesType->mpVTable->CopyConstruct(noteStorage, &notes);
    auto *notesCopy = reinterpret_cast<NoteCollection *>(noteStorage);
    // The note is found under its old number, 1, so numbering is part of the copy. The different
    // address shows that changing or destroying one collection leaves the other's note alone.
    ASSERT_NE(notesCopy->GetNote(1), nullptr);
    EXPECT_EQ(notesCopy->GetNote(1)->mName, String("kept"));
    EXPECT_NE(notesCopy->GetNote(1), note) << "a copy of its own";
    notesType->mpVTable->Destroy(notesCopy);
}

TEST_F(ClassicDialog, TheDefaultToolPreferencesHoldTheSixKeys) {
    PropertySet set;
    DialogResource::FillDefaultToolPrefs(set);
    DialogItem::EnumPlaybackMode mode;
    // The variable starts with a value other than the expected 0, so the check would fail if the
    // key were found but nothing stored. The flags below start at the opposite of their expected
    // value for the same reason.
    mode.mVal = 3;
    ASSERT_TRUE(set.GetKeyValue<DialogItem::EnumPlaybackMode>(Symbol("Default Item Playback Mode"), mode, 0));
    EXPECT_EQ(mode.mVal, 0);
    const std::pair<const char *, bool> keys[] = {{"Default Branch Background Chore Persist Across Jumps", true},
                                                  {"Dialog - Postfix Solo Items", true},
                                                  {"Dialog - Postfix Text Items", true},
                                                  {"Cut/Paste Between Editors Warning On", true},
                                                  {"Suppress post-localization edit warning", false}};
    for (const auto &[key, value] : keys) {
        bool read = !value;
        ASSERT_TRUE(set.GetKeyValue<bool>(Symbol(key), read, 0)) << key;
        EXPECT_EQ(read, value) << key;
    }
    std::string body, failure;
    ASSERT_TRUE(metastream_test::WriteBody(mFs.mDirectory, set, "tool_dialog.prop", body, &failure)) << failure;
    EXPECT_EQ(body, ReadDlgBody("tool_dialog.prop.body")) << "the generator's bytes";
}

// ---- Text objects that show a text element ---------------------------------------------------------

// A text object that names a classic dialog and one of its text elements shows the element's line
// in the current language database, its acting marks (bracketed and braced spans) taken out, and
// follows the database when it changes; a name or a dialog that finds nothing leaves the text.
TEST_F(ClassicDialog, ATextObjectShowsTheNamedTextElementsLine) {
    UseDatabase({{101, "KEEPER", "[sighs]Welcome home.{nod}"}, {102, "KEEPER", "Mind the lamp."}});
    // The cache serves the font and the dialog by name, so neither needs a file. The objects are
    // created with new and handed over, and the test does not delete them.
    mpCache->AddCachedObject(String("plain.font"), dialog_test::MakePlainFont());
    auto *res = new DialogResource();
    res->mName = String("signs.dlg");
    DialogText *welcome = res->AddText();
    welcome->mName = String("welcome");
    welcome->mLangResProxy.mLangID = 101;
    res->AddText()->mName = String("blank");
    mpCache->AddCachedObject(String("signs.dlg"), res);

    std::vector<std::unique_ptr<RenderObject_Text>> objects;
    // Each call makes a new text object, gives it the text "before" as a mark and lays it out. If
    // the look-up finds nothing the mark remains; an element that is found but has no words gives
    // an empty text instead. The objects are kept in the vector so the last one can be examined
    // later.
    auto layOut = [&](const char *dialog, const char *element) {
        objects.push_back(std::make_unique<RenderObject_Text>(nullptr));
        RenderObject_Text &text = *objects.back();
        text.SetFont(Handle<Font>(String("plain.font")));
        text.SetText(String("before"));
        // An empty dialog name stands for an object that was never given a dialog, which is a
        // different case from a handle to a dialog that does not exist.
        if (*dialog != '\0')
            text.SetDialogResource(Handle<DialogResource>(String(dialog)));
        text.SetDialogTextName(String(element));
        text.Layout();
        return std::string(text.mText.c_str());
    };
    struct Case {
        const char *dialog, *element, *expected, *why;
    } cases[] = {
        {"signs.dlg", "welcome", "Welcome home.", "the element's line, its marks taken out"},
        {"signs.dlg", "WELCOME", "Welcome home.", "names compare without case"},
        {"signs.dlg", "blank", "", "an element without a record has the empty line"},
        {"signs.dlg", "nothing", "before", "no element of that name"},
        {"absent.dlg", "welcome", "before", "a dialog that does not exist"},
        {"", "welcome", "before", "no dialog"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(layOut(c.dialog, c.element), c.expected) << c.why;

    UseDatabase({{101, "KEEPER", "Willkommen daheim."}}, "german.langdb");
    EXPECT_EQ(layOut("signs.dlg", "welcome"), "Willkommen daheim.") << "the line follows the current database";
    const RenderObject_Text &shown = *objects.back();
    ASSERT_EQ(shown.mPageStarts.GetSize(), 2) << "the element's line is laid out, not \"before\"";
    // "Willkommen daheim." has 10 + 1 + 7 = 18 characters. The second entry marks the end of the
    // single page, so it would be 6 had "before" been laid out.
    EXPECT_EQ(shown.mPageStarts[1], 18);
}

// ---- Report columns, style guides, background chores and the scans of every file ----------------

// The act and look columns of a line's report row: commands beginning "look" are looks, those
// beginning "act" acts, whatever else they hold; a plain stop goes only when both kinds are
// stripped; a pause stays. The expected rows are written out from the row's rules by hand.
TEST_F(ClassicDialog, ReportRowsListAndStripActAndLookCommands) {
    const char *text = "{look at HERO}Hi [grins]{act nod}, you{stop}{pause 1} there{look at KEEPER}.";
    UseDatabase({{101, "KEEPER", text}, {102, "KEEPER", "Plain words."}});
    DialogResource res;
    res.mName = "report.dlg";
    DialogLine *line = res.CreateLine();
    line->mLangResProxy.mLangID = 101;
    DialogLine *plain = res.CreateLine();
    plain->mLangResProxy.mLangID = 102;
    using Options = DialogLine::ReportOptions;
    // The flags come in pairs, strip and list, for acts, looks and bracketed spans. The two are
    // independent: a command can be listed in its column and still stand in the text, or be
    // removed without being listed.
    auto opts = [](bool stripAct, bool listAct, bool stripLook, bool listLook, bool stripBr, bool listBr) {
        Options o;
        o.mStripActCommands = stripAct;
        o.mListActCommands = listAct;
        o.mStripLookCommands = stripLook;
        o.mListLookCommands = listLook;
        o.mStripBracketed = stripBr;
        o.mListBracketed = listBr;
        return o;
    };
    // Head and tail are the same in each expected row, so the cases differ in the text between
    // them and in the extra columns. Those follow in a fixed order, bracketed spans, acts, looks,
    // whatever order the flags are set in.
    const std::string head = "101\treport.dlg\tKEEPER\t";
    const std::string tail = "\t000010\tfalse";
    const std::string looks = "{look at HERO}, {look at KEEPER}";
    struct Case {
        const char *what;
        Options options;
        std::string row;
    } cases[] = {
        {"nothing asked", opts(false, false, false, false, false, false), head + text + tail},
        {"both lists", opts(false, true, false, true, false, false), head + text + tail + "\t{act nod}\t" + looks},
        {"acts stripped",
         opts(true, false, false, false, false, false),
         head + "{look at HERO}Hi [grins], you{stop}{pause 1} there{look at KEEPER}." + tail},
        {"looks stripped", opts(false, false, true, false, false, false),
         head + "Hi [grins]{act nod}, you{stop}{pause 1} there." + tail},
        {"both stripped: the stop goes, the pause stays", opts(true, false, true, false, false, false),
         head + "Hi [grins], you{pause 1} there." + tail},
        {"everything", opts(true, true, true, true, true, true),
         head + "Hi , you{pause 1} there." + tail + "\t[grins]\t{act nod}\t" + looks},
        {"lists only, brackets kept", opts(false, true, false, false, false, true),
         head + text + tail + "\t[grins]\t{act nod}"},
    };
    for (const Case &c : cases) {
        String row;
        line->WriteReportRow(row, 10, 6, c.options);
        EXPECT_EQ(std::string(row.c_str()), c.row) << c.what;
    }
    // A line without commands still gets the columns it asks for, empty.
    String row;
    plain->WriteReportRow(row, 20, 6, opts(false, true, false, true, false, false));
    // The two trailing tabs are the empty act and look columns. They keep the columns of all rows
    // aligned, with or without commands.
    EXPECT_EQ(std::string(row.c_str()), "102\treport.dlg\tKEEPER\tPlain words.\t000020\tfalse\t\t");
    // Actors only: without an actor map the speaker is no actor and the row is empty.
    Options actors;
    actors.mActorsOnly = true;
    // Starts with old content to show that a row that is left out clears the string instead of
    // leaving the previous one in place.
    row = "stale";
    line->WriteReportRow(row, 30, 6, actors);
    EXPECT_TRUE(row.empty());
}

namespace {
StyleGuideRef Ref(const char *guide, int32_t paletteClass) {
    StyleGuideRef ref;
    ref.mhStyleGuide.SetByName(String(guide));
    ref.mPaletteClassUID = paletteClass;
    return ref;
}
// The exchange's effective map as "actor:class" pairs in key order.
std::string StyleMapText(const DialogExchange *exchange) {
    // The map goes through its keys in order, so the text is the same on each run and can be
    // compared whole. Every pair is followed by a space, the last one included.
    std::string out;
    for (const auto &[actor, ref] : exchange->GetStyleMap())
        out += std::string(actor.c_str()) + ":" + std::to_string(ref.mPaletteClassUID) + " ";
    return out;
}
} // namespace

// Style-guide references flow from a dialog through its branches and items to the exchanges:
// an element's own references first (the first one per actor, keyed by the guide's name without
// extension in lower case), then what it inherits; lines keep nothing.
TEST_F(ClassicDialog, StyleGuideReferencesReachTheExchangesOwnOnesFirst) {
    DialogResource res;
    res.mName = "styles.dlg";
    DialogDialog *dialog = res.AddDialog();
    dialog->mName = "greeting";
    dialog->GetStyleGuideRefs().Add(Ref("keeper.style", 2));
    dialog->GetStyleGuideRefs().Add(Ref("hero.style", 1));
    DialogBranch *start = dialog->GetBranch(0);
    start->GetStyleGuideRefs().Add(Ref("hero.style", 5));
    DialogItem *plainItem = start->AddEnterItem();
    plainItem->mName = "hello";
    DialogExchange *first = plainItem->AddExchange();
    first->GetStyleGuideRefs().Add(Ref("guard.style", 3));
    DialogItem *ask = start->AddItem();
    ask->mName = "ask";
    // The key is the guide's name in lower case without its extension, so both references fall
    // under "keeper". The first, with class 7, is used; the second is passed over with a warning.
    ask->GetStyleGuideRefs().Add(Ref("Keeper.STYLE", 7));
    ask->GetStyleGuideRefs().Add(Ref("keeper.style", 8)); // a second one for the keeper
    DialogExchange *second = ask->AddExchange();
    DialogItem *solo = res.AddSoloItem();
    solo->mName = "shout";
    DialogExchange *alone = solo->AddExchange();

    EXPECT_EQ(StyleMapText(first), "") << "nothing until the first update";
    res.UpdateStyleGuides();
    // Guard 3 is the exchange's own, hero 5 comes from the branch and hides the dialog's hero 1,
    // and keeper 2 comes down from the dialog. In the second exchange the item's keeper 7 hides
    // the dialog's 2.
    EXPECT_EQ(StyleMapText(first), "guard:3 hero:5 keeper:2 ");
    EXPECT_EQ(StyleMapText(second), "hero:5 keeper:7 ");
    EXPECT_EQ(StyleMapText(alone), "") << "a solo item starts from an empty map";
    const std::string warning = "DialogBase::UpdateActorStyleOverrides Warning: dialog element \"ask\" has > 1 "
                                "style guide reference for actor \"keeper\"";
    EXPECT_EQ(Count(warning, DialogResource::kChannel), 1);

    // Each update replaces the maps: a reference taken away is gone from the exchanges below.
    start->GetStyleGuideRefs().Clear();
    res.NotifyStyleGuideChange();
    // With the branch's references gone, the dialog's hero 1 shows through again. Had the old map
    // been added to and not replaced, hero 5 would have stayed.
    EXPECT_EQ(StyleMapText(first), "guard:3 hero:1 keeper:2 ");
    EXPECT_EQ(Count(warning, DialogResource::kChannel), 2) << "once per update";
    solo->GetStyleGuideRefs().Add(Ref("hero.style", 9));
    dialog->OnStyleGuidesChanged(true); // the tree is recomputed from the resource
    EXPECT_EQ(StyleMapText(alone), "hero:9 ");
}

// A background chore is the element's own when it names a chore that loads, else its parent's
// own: one level only.
TEST_F(ClassicDialog, BackgroundChoresAreInheritedOneLevelOnly) {
    auto *hum = new Chore();
    mpCache->AddCachedObject(String("hum.chore"), hum);
    auto *drum = new Chore();
    mpCache->AddCachedObject(String("drum.chore"), drum);
    DialogResource res;
    DialogDialog *dialog = res.AddDialog();
    dialog->mhBackgroundChore.SetByName(String("hum.chore"));
    DialogBranch *start = dialog->GetBranch(0);
    DialogItem *item = start->AddItem();
    DialogExchange *exchange = item->AddExchange();

    EXPECT_EQ(dialog->GetBackgroundChore(true).GetObject(), hum);
    EXPECT_EQ(start->GetBackgroundChore(true).GetObject(), hum) << "from the dialog";
    EXPECT_TRUE(start->GetBackgroundChore(false).IsNull()) << "not asked to inherit";
    EXPECT_TRUE(item->GetBackgroundChore(true).IsNull()) << "the branch has none; the dialog is two levels up";

    // This handle has a name but leads to no chore. Having a chore is judged by whether it loads,
    // not by whether a name is set, so the item falls back to its branch.
    item->mhBackgroundChore.SetByName(String("missing.chore"));
    start->mhBackgroundChore.SetByName(String("drum.chore"));
    EXPECT_EQ(item->GetBackgroundChore(true).GetObject(), drum) << "its own does not load: the branch's";
    EXPECT_TRUE(item->GetBackgroundChore(false).IsNull());
    // The exchange asks its item, whose handle does not load, and stops there. The item's own
    // inherited answer, the branch's drum, is not passed on.
    EXPECT_EQ(exchange->GetBackgroundChore(true).GetObject(), nullptr) << "the item's own does not load";

    // A copy takes the handle; an element of no resource has no parent to inherit from.
    DialogItem loose;
    // The source is a branch and the target an item: the copied part is the one all elements
    // share, so the kinds need not match.
    loose.CopyBaseFrom(*start);
    EXPECT_EQ(loose.mhBackgroundChore.GetObjectName(), String("drum.chore"));
    DialogItem orphan;
    EXPECT_TRUE(orphan.GetBackgroundChore(true).IsNull());
}

// A memory folder that lists its files by pattern, as a disk folder does.
class ListedDirectory : public metastream_test::MemoryDirectory {
public:
    ListedDirectory() : MemoryDirectory("L:\\") {}
    // Takes a fresh list of the names and starts from its beginning, so files added or removed
    // during a listing do not disturb it. A new first call abandons a listing still under way, as
    // there is one position for the whole directory.
    String FindFirstMatch(const String &pattern) override {
        mFound = Names();
        mAt = 0;
        return FindNextMatch(pattern);
    }
    // Goes on behind the last name looked at and passes over those that do not match. An empty
    // string tells the caller that the listing has ended.
    String FindNextMatch(const String &pattern) override {
        while (mAt < mFound.size()) {
            const String name(mFound[mAt++].c_str());
            if (String::WildcardMatch(name, pattern))
                return name;
        }
        return String();
    }

private:
    std::vector<std::string> mFound;
    size_t mAt = 0;
};

// The maintenance scans visit every "dlg" file (the extension in any case) in name order through
// the cache, skipping files that do not load and files of other kinds. The file system lists
// names in lower case.
TEST_F(ClassicDialog, ScansOfEveryDialogFileCollectCountAndMapTheirRecords) {
    ListedDirectory listed;
    struct Mounted {
        FileSysBase &fs;
        ListedDirectory &dir;
        // Takes the directory out of the file system however the test ends, also after a failed
        // ASSERT. As this object is declared after the directory, it is destroyed before it, and
        // the file system is not left with a pointer to a dead object.
        ~Mounted() { fs.RemoveDirectoryA(&dir); }
    } mounted{mFs.mFileSystem, listed};
    mFs.mFileSystem.AddDirectory(&listed, false);
    // Written always writes to the fixture's own directory. Moving the file leaves a single copy,
    // in the directory that can be listed, and lets its name change on the way.
    auto move = [&](const char *from, const char *to) {
        listed.Put(to, mFs.mDirectory.Get(from));
        mFs.mDirectory.DeleteFile(String(from));
    };
    UseDatabase({{101, "KEEPER", "One."}, {102, "HERO", "Two."}, {103, "HERO", "Three."}, {200, "", "Title"},
                 {300, "", "Ask"}});
    {
        // The resource lives in its own block and is gone before the scans start, so what they
        // report has to come from the file.
        DialogResource a;
        DialogItem *item = a.AddDialog()->GetBranch(0)->AddItem();
        item->mDispTextProxy.mLangID = 300;
        DialogExchange *exchange = item->AddExchange();
        exchange->AddLine()->mLangResProxy.mLangID = 101;
        exchange->AddLine()->mLangResProxy.mLangID = 102;
        Written(a, "a.dlg");
        move("a.dlg", "a.dlg");
    }
    {
        DialogResource b;
        DialogExchange *exchange = b.AddSoloItem()->AddExchange();
        exchange->AddLine()->mLangResProxy.mLangID = 102;
        exchange->AddLine()->mLangResProxy.mLangID = 103;
        exchange->AddLine()->mLangResProxy.mLangID = 999; // no record: never reported
        b.AddText()->mLangResProxy.mLangID = 200;
        Written(b, "b.dlg");
        move("b.dlg", "b.DLG");
    }
    // Has the right extension but cannot be read, so it must be passed over without ending the
    // scan. The text file below holds numbers that look like ids and must not be opened for them.
    listed.Put("c.dlg", "not a dialog resource");
    listed.Put("d.txt", "101 102");
    ASSERT_EQ(listed.FileCount(), 4u);

    auto text = [](const DArray<int> &ids) {
        std::string out;
        for (int id : ids)
            out += std::to_string(id) + " ";
        return out;
    };
    DArray<int> ids;
    DialogResource::CollectAllLanguageResourceIDs(ids, false);
    EXPECT_EQ(text(ids), "300 101 102 103 200 ") << "items before lines before texts, each file in turn";
    DArray<int> spoken;
    spoken.Add(103); // already held: not added again
    DialogResource::CollectAllLanguageResourceIDs(spoken, true);
    // The 103 that was already there stays in front and is not repeated when the second file
    // brings it up; new ids are appended behind it.
    EXPECT_EQ(text(spoken), "103 101 102 ") << "display texts and texts left out";

    DialogLangResCounts counts;
    counts[101] = 5; // the scan adds to what is there
    DialogResource::CountAllLanguageResourceIDs(counts);
    // 101 occurs once in the files on top of the 5 already held, making 6. 102 is used once in
    // each file and counts twice, as uses are counted and not files. 999 has no record and gets no
    // entry.
    const DialogLangResCounts expected = {{101, 6}, {102, 2}, {103, 1}, {200, 1}, {300, 1}};
    EXPECT_EQ(counts, expected);

    Map<String, DArray<int>> byFile;
    byFile[String("a.dlg")].Add(7);  // replaced
    byFile[String("z.dlg")].Add(8);  // no such file: kept
    DialogResource::MapLanguageResourceIDsByFile(byFile, false);
    std::string all;
    for (const auto &[file, fileIds] : byFile)
        all += std::string(file.c_str()) + ": " + text(fileIds) + "| ";
    // The list for a file that was scanned is replaced, so the 7 is gone, while the entry for a
    // name that was not scanned stays. The second file's key is in lower case although it was
    // stored as "b.DLG".
    EXPECT_EQ(all, "a.dlg: 300 101 102 | b.dlg: 102 103 200 | z.dlg: 8 | ");
}

} // namespace classic_dialog_test
