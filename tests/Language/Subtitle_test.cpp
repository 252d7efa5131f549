// Subtitles on their controllers with the real type registration: when a line shows and leaves
// (and which lines never fire), sequences, done requests, the soonest-ending line, rebinding,
// ids and their wrap, copies, and callbacks that change the world under the subtitle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Animation/Playback/PlaybackController.h"
#include "GameApp/GameEngine.h"
#include "Language/LanguageResource.h"
#include "Language/LanguageSubsystem.h"
#include "Language/Subtitle.h"
#include "tests/Scene/SceneTestSupport.h"

using namespace scene_test;

namespace {

// What the callbacks heard, in order: "create 3", "destroy 3", "begin 3", "end 3".
std::vector<std::string> &Heard() {
    // The list lives for the whole process, because the callbacks are free functions with no test
    // object to write to. What one test heard would still be there in the next, so SetUp clears it
    // before it installs the callbacks.
    static std::vector<std::string> sHeard;
    return sHeard;
}
// All four write a word, one space and the id. The tests compare whole entries and also count by
// the prefixes "begin " and "end ", so a change to this form has to be made in both places.
void OnCreate(int32_t id) { Heard().push_back("create " + std::to_string(id)); }
void OnDestroy(int32_t id) { Heard().push_back("destroy " + std::to_string(id)); }
void OnBegin(int32_t id) { Heard().push_back("begin " + std::to_string(id)); }
void OnEnd(int32_t id) { Heard().push_back("end " + std::to_string(id)); }

// Lines of the test database: id, text, flags.
struct TestLine {
    int32_t id;
    const char *text;
    uint32_t flags;
};
constexpr TestLine kLines[] = {
    {1, "Hello, visitor!", 0},
    {2, "Hidden words.", LanguageResource::eHideSubtitles},
    {3, "Quiet words.", LanguageResource::eIsSilent},
    {4, "[aside] {mood: calm}", 0},
    {5, "More words.", 0},
};

// Show() puts its subtitles in mOwned, and TearDown deletes what is there. A subtitle that a
// callback deletes during the test must stay out of that list, or it would be deleted twice.
class Subtitles : public SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        InstallLanguageSubsystem();
        // A failed ASSERT leaves SetUp at once. gtest then skips the test body but still runs
        // TearDown, which therefore has to cope with a fixture that is half built.
        ASSERT_TRUE(GameEngine::CreateLivePreferences());
        LanguageDatabase database;
        for (const TestLine &l : kLines) {
            LanguageResource &line = database.mLanguageResources[l.id];
            line.SetId(l.id);
            line.SetText(String(l.text));
            line.SetPrefix(String("HERO"));
            line.SetFlags(Flags(l.flags));
        }
        std::string body;
        // The database is written out and then made current by name, so the lines under test have
        // gone through the stream code and are not the objects filled in above.
        ASSERT_TRUE(metastream_test::WriteBody(mFs.mDirectory, database, "lines.langdb", body));
        LanguageDatabase::SetCurrent(String("lines.langdb"));
        ASSERT_NE(LanguageDatabase::GetCurrent(), nullptr);
        Heard().clear();
        // These lists are shared by all subtitles and outlast the test. TearDown empties them;
        // otherwise the next SetUp would add a second set and each event would be heard twice.
        Subtitle::GetCreateCallbacks().AddTail(new Function1<int32_t>(&OnCreate));
        Subtitle::GetDestroyCallbacks().AddTail(new Function1<int32_t>(&OnDestroy));
        Subtitle::GetBeginSequenceCallbacks().AddTail(new Function1<int32_t>(&OnBegin));
        Subtitle::GetEndSequenceCallbacks().AddTail(new Function1<int32_t>(&OnEnd));
    }
    // Subtitles go first, while the controllers they listen to still exist. The test's own counts
    // on the controllers are dropped next, before KillAll. The list check near the end catches a
    // subtitle that a test made without adding it to mOwned or deleting it.
    void TearDown() override {
        for (Subtitle *s : mOwned)
            delete s;
        mOwned.clear();
        Subtitle::ClearAllCallbackLists();
        Subtitle::ResetSequences();
        mControllers.clear();
        PlaybackController::KillAll();
        LanguageDatabase::ReleaseCurrent();
        GameEngine::ReleasePreferences();
        EXPECT_TRUE(Subtitle::GetList().IsEmpty());
        SceneFixture::TearDown();
    }

    // The raw pointer stays good until TearDown because mControllers keeps a count on the
    // controller. The controller comes back not playing, so a test decides with Play() in which
    // frame its line appears.
    PlaybackController *NewController(float length) {
        Ptr<PlaybackController> c = PlaybackController::New();
        c->SetLength(length);
        mControllers.push_back(c);
        return c.get();
    }
    // A subtitle of the line with that id on a new controller; the test owns it.
    Subtitle *Show(int32_t id, PlaybackController *controller, uint32_t sequenceFlags = 0, const char *name = "") {
        // The sequence marks are set before Display, so they are in place by the time the line can
        // first show. The record is named by its id: 5 becomes "5.langres".
        auto *s = new Subtitle();
        s->mSequenceFlags = sequenceFlags;
        s->mSequenceName = name;
        s->Display(controller, HandleLock<LanguageResource>(String::FromInt(id) + ".langres"));
        mOwned.push_back(s);
        return s;
    }
    void Delete(Subtitle *s) {
        for (auto it = mOwned.begin(); it != mOwned.end(); ++it)
            if (*it == s) {
                // The entry leaves mOwned before the delete, so TearDown cannot delete the
                // subtitle again. The loop must stop right after the erase, which makes the
                // iterator invalid.
                mOwned.erase(it);
                break;
            }
        delete s;
    }
    // One frame: the controllers, then the periodic objects.
    static void Frame() {
        // Controllers move first, so the subtitles' periodic calls see this frame's times and
        // contributions and a change made before Frame() is heard within it.
        PlaybackController::UpdateAll(0.05f, 0.05f);
        Periodic::UpdateAll();
    }
    static std::string S(int32_t id) { return std::to_string(id); }

    std::vector<Subtitle *> mOwned;
    // Keeps the raw pointers that NewController hands out valid for the length of a test.
    std::vector<Ptr<PlaybackController>> mControllers;
};

// --- Showing and leaving -------------------------------------------------------------------------

TEST_F(Subtitles, ALineShowsWhileItsControllerContributesAndLeavesWhenItStopsOrFades) {
    PlaybackController *c = NewController(10.0f);
    Subtitle *s = Show(1, c);
    Frame();
    EXPECT_TRUE(Heard().empty()) << "a controller that does not play contributes nothing";
    c->Play();
    Frame();
    EXPECT_EQ(Heard(), std::vector<std::string>{"create " + S(s->miID)});
    Frame();
    EXPECT_EQ(Heard().size(), 1u) << "once";
    // The controller goes on playing here. A contribution of zero is enough to take the line off,
    // and raising it again brings a second create, the third entry in the list.
    c->SetContribution(0.0f);
    Frame();
    EXPECT_EQ(Heard(), (std::vector<std::string>{"create " + S(s->miID), "destroy " + S(s->miID)}));
    c->SetContribution(1.0f);
    Frame();
    EXPECT_EQ(Heard().size(), 3u) << "shown again";
    // The controller's end detaches the subtitle and fires its destroy callback.
    c->Stop();
    // The end is run by hand with no Frame() in between, so the destroy heard next comes from the
    // controller's stop and not from the subtitle's periodic call.
    c->DoPlaybackEnd();
    EXPECT_EQ(Heard().back(), "destroy " + S(s->miID));
    EXPECT_EQ(s->GetControllerPtr(), nullptr);
    EXPECT_EQ(Subtitle::FindById(s->miID), s) << "the subtitle stays in the list until deleted";
}

// Read the table as three rules. A hidden line stays quiet even below a generated chore. A silent
// line is quiet unless the topmost controller carries the flag. A line of markup alone still
// begins and ends its sequence but gives no create or destroy.
TEST_F(Subtitles, HiddenSilentAndMarkupOnlyLinesFireWhatTheirFlagsAllow) {
    struct Case {
        int32_t line;
        bool generatedChore; // the topmost controller carries 0x400000
        bool callbacks;      // create and destroy fire
        bool sequence;       // begin and end fire
    } cases[] = {
        {1, false, true, true},   {2, false, false, false}, {3, false, false, false},
        {3, true, true, true},    {4, false, false, true},  {2, true, false, false},
    };
    for (const Case &c : cases) {
        Heard().clear();
        PlaybackController *root = NewController(10.0f);
        PlaybackController *line = NewController(5.0f);
        // With a parent, the topmost controller is the root. The flag is set there and not on the
        // line's own controller, so the subtitle has to climb to find it.
        line->SetParent(root);
        if (c.generatedChore)
            root->SetFlags(Subtitle::kShowsSilentLines);
        Subtitle *s = Show(c.line, line, Subtitle::eBeginsSequence | Subtitle::eEndsSequence, "talk");
        root->Play();
        line->Play();
        Frame();
        // The line's own contribution is left alone. Fading the root must be enough to end the
        // showing, since what counts is the contribution that reaches the line through its
        // parents.
        root->SetContribution(0.0f);
        Frame();
        std::vector<std::string> expected;
        if (c.sequence)
            expected.push_back("begin " + S(s->miID));
        if (c.callbacks)
            expected.push_back("create " + S(s->miID));
        if (c.callbacks)
            expected.push_back("destroy " + S(s->miID));
        if (c.sequence)
            expected.push_back("end " + S(s->miID));
        EXPECT_EQ(Heard(), expected) << "line " << c.line << (c.generatedChore ? " under a generated chore" : "");
        EXPECT_TRUE(Subtitle::GetActiveSequences().IsEmpty()) << c.line;
        Delete(s);
    }
}

// --- Sequences ---------------------------------------------------------------------------------

TEST_F(Subtitles, OverlappingSequencesGiveOneBeginAndOneEnd) {
    // The two names differ, yet one begin and one end are expected. Begin fires when the set of
    // active names stops being empty and end when it becomes empty again: "two" joins while "one"
    // is active, and "one" leaves while "two" remains.
    PlaybackController *a = NewController(10.0f);
    PlaybackController *b = NewController(10.0f);
    Subtitle *first = Show(1, a, Subtitle::eBeginsSequence | Subtitle::eEndsSequence, "one");
    Subtitle *second = Show(5, b, Subtitle::eBeginsSequence | Subtitle::eEndsSequence, "two");
    a->Play();
    Frame();
    b->Play();
    Frame();
    a->SetContribution(0.0f);
    Frame();
    b->SetContribution(0.0f);
    Frame();
    const std::string f = S(first->miID), s = S(second->miID);
    EXPECT_EQ(Heard(), (std::vector<std::string>{"begin " + f, "create " + f, "create " + s, "destroy " + f,
                                                 "destroy " + s, "end " + s}));
}

// Here the lines share one name. The second begin adds no entry, and the second line ends the name
// although the first, which began it, is still showing. The third line then tries to end a name
// that is already gone.
TEST_F(Subtitles, ASecondBeginOfAnActiveNameDoesNothingAndAResetWarns) {
    PlaybackController *a = NewController(10.0f);
    PlaybackController *b = NewController(10.0f);
    PlaybackController *c = NewController(10.0f);
    Subtitle *first = Show(1, a, Subtitle::eBeginsSequence, "talk");
    Subtitle *second = Show(5, b, Subtitle::eBeginsSequence | Subtitle::eEndsSequence, "talk");
    Subtitle *third = Show(1, c, Subtitle::eEndsSequence, "talk");
    a->Play();
    b->Play();
    Frame();
    EXPECT_EQ(Subtitle::GetActiveSequences().GetSize(), 1);
    b->SetContribution(0.0f);
    Frame();
    EXPECT_TRUE(Subtitle::GetActiveSequences().IsEmpty()) << "the first line that ends the name removes it";
    c->Play();
    Frame();
    c->SetContribution(0.0f);
    Frame();
    int begins = 0, ends = 0;
    for (const std::string &h : Heard()) {
        // rfind with position 0 matches at the start of the string and nowhere else, so this is a
        // prefix test.
        begins += h.rfind("begin ", 0) == 0 ? 1 : 0;
        ends += h.rfind("end ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(begins, 1);
    EXPECT_EQ(ends, 1) << "a later end finds nothing to remove";
    (void)first;
    (void)second;
    (void)third;

    // A name left active at a scene change is reported once and dropped.
    PlaybackController *d = NewController(10.0f);
    Show(1, d, Subtitle::eBeginsSequence, "left");
    d->Play();
    Frame();
    // Clearing the log makes the counts below cover these resets alone. The count is still 1 after
    // the second reset, which shows that the first one dropped the name.
    mLog.Clear();
    Subtitle::ResetSequences();
    EXPECT_EQ(CountLines("Warning, subtitle sequence description is active at time of reset", 0), 1);
    Subtitle::ResetSequences();
    EXPECT_EQ(CountLines("Warning, subtitle sequence description is active at time of reset", 0), 1);
}

// --- Done requests and the soonest-ending line ------------------------------------------------------------

TEST_F(Subtitles, ADoneRequestMovesTheTopmostControllerByTheLinesRemainingTime) {
    PlaybackController *root = NewController(20.0f);
    PlaybackController *line = NewController(4.0f);
    line->SetParent(root);
    Subtitle *s = Show(1, line);
    root->Play();
    line->Play();
    root->SetTime(2.0f);
    line->SetTime(1.5f);
    // The times are read back after SetTime, so the expectation rests on what the controllers
    // really hold. With 2.0 and 1.5 taken as given, the line has 4.0 - 1.5 = 2.5 seconds left and
    // the root must land on 4.5.
    const float rootTime = root->GetCurrentTime(), lineTime = line->GetCurrentTime(), lineLength = line->GetLength();
    s->SetDone();
    // Called directly and not through Frame(), which would also advance both clocks and spoil the
    // exact comparison.
    s->PeriodicCall();
    EXPECT_FLOAT_EQ(root->GetCurrentTime(), rootTime + (lineLength - lineTime));
    EXPECT_TRUE(root->TestFlags(0x100000));
    EXPECT_TRUE(line->TestFlags(0x2000000));
    EXPECT_FALSE(s->mbDone);

    // Without a parent the line's own controller moves.
    PlaybackController *alone = NewController(3.0f);
    Subtitle *t = Show(5, alone);
    alone->Play();
    alone->SetTime(1.0f);
    t->SetDone();
    t->PeriodicCall();
    // From 1.0 the line has 2.0 seconds left, so it lands on its own end at 3.0. As line and
    // topmost controller are the same here, it gets both flags.
    EXPECT_FLOAT_EQ(alone->GetCurrentTime(), 3.0f);
    EXPECT_TRUE(alone->TestFlags(0x100000));
    EXPECT_TRUE(alone->TestFlags(0x2000000));

    // Without a controller the request waits.
    auto *idle = new Subtitle();
    mOwned.push_back(idle);
    idle->SetDone();
    idle->PeriodicCall();
    EXPECT_TRUE(idle->mbDone);
}

// The faded line is the shortest at 1.0 second and would win on time alone, so it is its
// contribution that rules it out. The other two start level, with equal lengths and one frame
// played each.
TEST_F(Subtitles, TheSoonestEndingLineOnATieIsTheOlderAndAFadedLineIsNeverChosen) {
    PlaybackController *a = NewController(5.0f);
    PlaybackController *b = NewController(5.0f);
    PlaybackController *faded = NewController(1.0f);
    Subtitle *older = Show(1, a);
    Subtitle *newer = Show(5, b);
    Subtitle *silent = Show(1, faded);
    a->Play();
    b->Play();
    faded->Play();
    faded->SetContribution(0.0f);
    Frame();
    Subtitle::FindSoonestEnding();
    EXPECT_TRUE(older->mbDone);
    EXPECT_FALSE(newer->mbDone);
    EXPECT_FALSE(silent->mbDone);
    older->mbDone = false;
    // Leaves 5.0 - 1.0 = 4 seconds on the older line and 5.0 - 2.0 = 3 on the newer. No frame runs
    // in this part, so the marks stay set until the test clears them by hand.
    a->SetTime(1.0f);
    b->SetTime(2.0f);
    Subtitle::FindSoonestEnding();
    EXPECT_TRUE(newer->mbDone) << "three seconds left against four";
    EXPECT_FALSE(older->mbDone);
    // Nothing in view: nothing marked.
    newer->mbDone = false;
    a->SetContribution(0.0f);
    b->SetContribution(0.0f);
    Subtitle::FindSoonestEnding();
    EXPECT_FALSE(older->mbDone || newer->mbDone || silent->mbDone);
}

// --- Rebinding, ids, copies --------------------------------------------------------------------------

TEST_F(Subtitles, DisplayingOnASecondControllerFirstEndsTheFirstShowing) {
    PlaybackController *a = NewController(5.0f);
    PlaybackController *b = NewController(5.0f);
    Subtitle *s = Show(1, a);
    a->Play();
    Frame();
    ASSERT_EQ(Heard().size(), 1u);
    // The first controller is still playing and no frame follows, so the destroy must come from
    // inside Display. The second controller does not play, so no create can come after it.
    s->Display(b, HandleLock<LanguageResource>(String("5.langres")));
    EXPECT_EQ(Heard().back(), "destroy " + S(s->miID));
    EXPECT_EQ(a->mStopCallbacks.GetCount(), 0) << "the first controller's listener went";
    EXPECT_EQ(b->mStopCallbacks.GetCount(), 1);
    EXPECT_EQ(s->miDlgInstanceID, -1);
}

// 2147483647 is the largest int32_t. Counting on from there must give 1, not 0 or a negative
// number, and an id that a living subtitle holds must be passed over.
TEST_F(Subtitles, IdsWrapToOneAndSkipLiveOnes) {
    Subtitle::SetNextID(2147483646);
    auto *a = new Subtitle();
    auto *b = new Subtitle();
    auto *c = new Subtitle();
    mOwned.insert(mOwned.end(), {a, b, c});
    EXPECT_EQ(a->miID, 2147483646);
    EXPECT_EQ(b->miID, 2147483647);
    EXPECT_EQ(c->miID, 1);
    Subtitle::SetNextID(2147483647);
    auto *d = new Subtitle();
    mOwned.push_back(d);
    EXPECT_EQ(d->miID, 2) << "2147483647 and 1 are taken";
    EXPECT_EQ(Subtitle::FindById(12345), nullptr);
    EXPECT_EQ(Subtitle::FindActiveById(0), nullptr);
}

TEST_F(Subtitles, ACopyStartsOutsideEveryListAndLeavesTheListWhole) {
    PlaybackController *a = NewController(5.0f);
    Subtitle *first = Show(1, a);
    auto *second = new Subtitle();
    mOwned.push_back(second);
    a->Play();
    Frame();
    // A subtitle made through the type description joins the list like one made with new, hence
    // the count of 3: first, second and this one.
    auto *copy = static_cast<Subtitle *>(GetMetaClassDescription<Subtitle>()->New());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Subtitle::GetList().GetCount(), 3);
    GetMetaClassDescription<Subtitle>()->Delete(copy);
    // The copy is built in raw stack storage, which has to be aligned for the class. It must be
    // ended by an explicit destructor call, because delete would try to free stack memory.
    alignas(Subtitle) unsigned char space[sizeof(Subtitle)];
    GetMetaClassDescription<Subtitle>()->CopyConstruct(space, first);
    auto *made = reinterpret_cast<Subtitle *>(space);
    EXPECT_EQ(Subtitle::GetList().GetCount(), 2) << "the copy is in no list";
    EXPECT_EQ(made->GetControllerPtr(), nullptr);
    made->~Subtitle();
    ASSERT_EQ(Subtitle::GetList().GetCount(), 2);
    // Checks that the destructor of a subtitle outside the list did not disturb the links of those
    // in it.
    EXPECT_EQ(Subtitle::GetList().GetHead(), first);
    EXPECT_EQ(Subtitle::GetList().GetTail(), second);
    EXPECT_EQ(Heard(), std::vector<std::string>{"create " + S(first->miID)}) << "the copy was never shown";
}

// --- Callbacks that change the world ---------------------------------------------------------------------

Subtitle *gSubtitleToDelete = nullptr;
// A callback receives just an id, so what it is to act on is passed in these globals, set before
// the frame that fires it.
PlaybackController *gControllerToStop = nullptr;
// Deletes the subtitle from inside its own create callback. Setting the pointer to null tells the
// test that the callback ran, and makes a further call harmless, since deleting null does nothing.
void DeleteOnCreate(int32_t) {
    delete gSubtitleToDelete;
    gSubtitleToDelete = nullptr;
}
void StopOnCreate(int32_t id) {
    if (Subtitle *s = Subtitle::FindById(id))
        s->SetDone();
    gControllerToStop->Stop();
    gControllerToStop->DoPlaybackEnd();
}

TEST_F(Subtitles, CallbacksMayStopTheControllerAdvanceTheLineOrDeleteTheSubtitle) {
    // The order of the two new callbacks explains the result below: StopOnCreate runs first and
    // its stop fires destroy, and only then does OnCreate note the create. No end is heard, as the
    // sequence "x" never began.
    Subtitle::ClearCallbackList(Subtitle::GetCreateCallbacks());
    Subtitle::GetCreateCallbacks().AddTail(new Function1<int32_t>(&StopOnCreate));
    Subtitle::GetCreateCallbacks().AddTail(new Function1<int32_t>(&OnCreate));
    PlaybackController *a = NewController(5.0f);
    gControllerToStop = a;
    Subtitle *s = Show(1, a, Subtitle::eEndsSequence, "x");
    a->Play();
    Frame();
    EXPECT_EQ(s->GetControllerPtr(), nullptr) << "the stop detached it from inside the callback";
    EXPECT_EQ(Heard(), (std::vector<std::string>{"destroy " + S(s->miID), "create " + S(s->miID)}));

    Subtitle::ClearCallbackList(Subtitle::GetCreateCallbacks());
    Subtitle::GetCreateCallbacks().AddTail(new Function1<int32_t>(&DeleteOnCreate));
    PlaybackController *b = NewController(5.0f);
    // Kept out of mOwned because the callback deletes it during the frame, in the middle of the
    // walk over the periodic objects. The extra Frame() at the end shows that the next walk still
    // works.
    auto *doomed = new Subtitle();
    doomed->Display(b, HandleLock<LanguageResource>(String("1.langres")));
    gSubtitleToDelete = doomed;
    b->Play();
    Frame();
    EXPECT_EQ(gSubtitleToDelete, nullptr);
    EXPECT_EQ(b->mStopCallbacks.GetCount(), 0) << "the deleted subtitle took its listener with it";
    Frame();
}

TEST_F(Subtitles, ALineWhoseDatabaseGoesWhileItShowsHasNoTextAfter) {
    PlaybackController *a = NewController(5.0f);
    Subtitle *s = Show(1, a);
    a->Play();
    Frame();
    EXPECT_EQ(s->GetPrefix(), String("HERO"));
    LanguageDatabase::ReleaseCurrent();
    mpCache->FlushAll();
    EXPECT_EQ(s->GetRawText(), String());
    EXPECT_FALSE(s->HasText());
    // Fading the line would normally bring a destroy. Its text is gone with the database, so the
    // create from before stays the single entry.
    a->SetContribution(0.0f);
    Frame();
    EXPECT_EQ(Heard().size(), 1u) << "no text: no destroy callback";
}

} // namespace
