// The classic dialog query script functions: what a run plays now (its item, exchange, controller
// and solo-item chore), the chore-agent remap, and the questions scripts and tools ask of a dialog
// resource itself (names, texts, solo items, exchanges, background chores, missing chores).
// Resources are built in memory with the resource's own editing calls and entered in the object
// cache; expected values are read off the fixture's construction, never off the functions.
#include <gtest/gtest.h>

#include <string>

#include "Animation/Chores/Chore.h"
#include "Animation/Playback/PlaybackController.h"
#include "Dialog/Classic/DialogElementInstances.h"
#include "Dialog/Classic/DialogInstance.h"
#include "Dialog/Classic/DialogManager.h"
#include "Dialog/Classic/DialogResource.h"
#include "Dialog/Classic/DialogUI.h"
#include "Dialog/Graph/DialogSystemSwitch.h"
#include "GameApp/GameEngine.h"
#include "Language/Note.h"
#include "Language/TimedText.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Dialog/Classic/ClassicDialogTestSupport.h"

namespace classic_dialog_query_test {

// Builds one small dialog resource in memory and questions it through script. A test calls
// MakeTalk first, so that scripts find the resource by name, then Run executes a chunk, with an
// empty string as the sign of success, and Global reads the results back as text. DialogRun only
// queues a run; Frame is what starts it, so a test chooses between asking about a queued run and a
// playing one by where it puts Frame.
class ClassicQueries : public classic_dialog_test::ClassicDialogFixture {
protected:
    // The script object a global holds (null when it holds none).
    void *GlobalObject(const char *name) {
        // The object is fetched while the global is still on the Lua stack, and the pop then
        // leaves the stack as it was found. The returned pointer owns nothing and serves for
        // comparing identities.
        lua_State *L = ScriptManager::GetState();
        lua_getglobal(L, name);
        Ptr<ScriptObject> object = ScriptManager::GetScriptObjectArg(L, lua_gettop(L), true);
        lua_pop(L, 1);
        return object ? object->mpObject : nullptr;
    }

    // "talk.dlg": dialog "chat" whose START branch has the enter item "hello" (two exchanges) and
    // the items "ask" and "bye" (bye leaves the dialog), a branch "side" with the item "back", a
    // solo item "shout" (a cut-scene, one exchange that leaves the dialog), a solo item "mutter"
    // and the texts "intro" and "outro".
    DialogResource *MakeTalk() {
        auto *res = new DialogResource();
        res->mName = String("talk.dlg");
        DialogDialog *chat = res->AddDialog();
        chat->mName = String("chat");
        // A new dialog already has its first branch, so this one is renamed and not added; "side"
        // below is the one that needs AddBranch.
        DialogBranch *start = chat->GetBranch(0);
        start->mName = String("START");
        Item(start->AddEnterItem(), "hello", 2);
        Item(start->AddItem(), "ask");
        Item(start->AddItem(), "bye")->mExitTrigger = 2;
        DialogBranch *side = chat->AddBranch();
        side->mName = String("side");
        Item(side->AddItem(), "back")->mExitTrigger = 1;
        DialogItem *shout = Item(res->AddSoloItem(), "shout");
        shout->mbCutscene = true;
        shout->mExitTrigger = 2;
        // The item and its exchange are both given the trigger, because scripts ask about them
        // with two separate functions.
        shout->GetExchange(0)->mExitTrigger = 2;
        Item(res->AddSoloItem(), "mutter", 2);
        res->AddText()->mName = String("intro");
        res->AddText()->mName = String("outro");
        // Entered under the full name with its extension; the scripts then find it as 'talk' as
        // well as 'talk.dlg'.
        mpCache->AddCachedObject(String("talk.dlg"), res);
        return res;
    }
    // A chore entered in the object cache (it exists and is loaded).
    Handle<Chore> CachedChore(const char *name) {
        // An empty chore is enough: with an object cached under the name, the handle resolves
        // without a file on disk.
        mpCache->AddCachedObject(String(name), new Chore());
        return Handle<Chore>(String(name));
    }
    // Every exchange of the resource gets an existing chore.
    void GiveAllExchangesChores(DialogResource *res) {
        // One chore serves all exchanges. Call this after the resource is built, since an exchange
        // added later gets none, and before a test takes single chores away again.
        Handle<Chore> chore = CachedChore("line.chore");
        for (auto &entry : res->mResExchanges)
            entry.second->mhChore = chore;
    }
};

// ---- What a run plays ---------------------------------------------------------------------------

TEST_F(ClassicQueries, SoloItemCutsceneAnswersFromTheQueuedStartAndFromTheRun) {
    // The first chunk asks before any Frame, so both items are still queued. "mutter" has no
    // cut-scene flag, so its false shows that the answer follows the flag and not the mere fact of
    // being a solo item.
    MakeTalk();
    ASSERT_EQ(Run("id = DialogRun('talk', 'shout') queued = DialogIsSoloItemCutscene(id) "
                  "mid = DialogRun('talk', 'mutter') other = DialogIsSoloItemCutscene(mid)"),
              "");
    EXPECT_EQ(Global("queued"), "true") << "answered before the item started, from the queued name";
    EXPECT_EQ(Global("other"), "false");
    // Starts the queued items; the same id is asked again, and the answer now has to come from the
    // item that plays.
    Frame();
    ASSERT_EQ(Run("running = DialogIsSoloItemCutscene(id)"), "");
    EXPECT_EQ(Global("running"), "true");
    ASSERT_EQ(Run("d = DialogRun('talk', 'chat')"), "");
    Frame();
    ASSERT_EQ(Run("dlg = DialogIsSoloItemCutscene(d)"), "");
    EXPECT_EQ(Global("dlg"), "false") << "an interactive run plays no solo item";
}

TEST_F(ClassicQueries, InstanceQueriesWithBadIdsGiveTheirFailureResults) {
    // No run is started here, and that matters: with a current run, the playback controller
    // queries would answer an unknown id with that run's controller instead of nil.
    MakeTalk();
    struct Case {
        const char *argument;
    };
    // The empty entry calls the functions with no argument at all. The numbers cover zero,
    // negatives, the lowest 32-bit value, values far outside the integer range and 0/0, which is
    // not a number; the last two are not numeric by type or content.
    const Case cases[] = {{""},      {"nil"},    {"0"},   {"-1"},  {"-2147483648"},
                          {"1e300"}, {"-1e300"}, {"0/0"}, {"'x'"}, {"{}"}};
    for (const Case &c : cases) {
        const std::string a = c.argument;
        ASSERT_EQ(Run("cut = DialogIsSoloItemCutscene(" + a + ") ie = DialogItemExitsDialog(" + a +
                      ") ee = DialogExchangeExitsDialog(" + a + ") sc = DialogGetSoloItemChore(" + a +
                      ") pc = DialogGetPlaybackController(" + a + ") cc = DialogGetCurPlaybackController(" + a + ")"),
                  "")
            << a;
        // The cut-scene question fails with false while the other five fail with nil, so a script
        // can test them all as a condition but only the five for "no answer".
        EXPECT_EQ(Global("cut"), "false") << a;
        EXPECT_EQ(Global("ie"), "nil") << a;
        EXPECT_EQ(Global("ee"), "nil") << a;
        EXPECT_EQ(Global("sc"), "nil") << a;
        EXPECT_EQ(Global("pc"), "nil") << a;
        EXPECT_EQ(Global("cc"), "nil") << a;
    }
}

TEST_F(ClassicQueries, ExchangeExitIsNilWhereTheItemStillAnswers) {
    DialogResource *res = MakeTalk();
    // Without a chore on its exchange, "shout" would give nil from DialogGetSoloItemChore from the
    // start, and the nil after the index change would prove nothing.
    GiveAllExchangesChores(res);
    ASSERT_EQ(Run("id = DialogRun('talk', 'shout')"), "");
    Frame();
    DialogInstance *run = DialogManager::Get().GetDialogInstance(int32_t(std::stoi(Global("id"))));
    ASSERT_NE(run, nullptr);
    DialogItemInstance *solo = run->GetSoloItemInstance();
    ASSERT_NE(solo, nullptr);
    ASSERT_EQ(Run("ie = DialogItemExitsDialog(id) ee = DialogExchangeExitsDialog(id) ch = DialogGetSoloItemChore(id)"),
              "");
    EXPECT_EQ(Global("ie"), "true");
    EXPECT_EQ(Global("ee"), "true");
    EXPECT_EQ(Run("assert(type(ch) == 'table')"), "") << "the exchange's loaded chore";
    // "shout" has a single exchange, at index 0, so index 5 is out of range. The item's own
    // trigger can still be read, while the exchange's trigger and its chore depend on the index
    // and become nil.
    solo->SetCurrentExchangeIndex(5);
    ASSERT_EQ(Run("ie = DialogItemExitsDialog(id) ee = DialogExchangeExitsDialog(id) ch = DialogGetSoloItemChore(id)"),
              "");
    EXPECT_EQ(Global("ie"), "true");
    EXPECT_EQ(Global("ee"), "nil") << "index 5 names no exchange";
    EXPECT_EQ(Global("ch"), "nil");
}

TEST_F(ClassicQueries, ItemAndExchangeExitsOfAnInteractiveRun) {
    MakeTalk();
    ASSERT_EQ(Run("id = DialogRun('talk', 'chat')"), "");
    // Starts the queued dialog; the enter item "hello" is then the current item, with no exit
    // trigger set on it or on its exchanges.
    Frame();
    DialogInstance *run = DialogManager::Get().GetCurrentInstance();
    ASSERT_NE(run, nullptr);
    ASSERT_NE(run->GetCurrentItemInstance(), nullptr) << "the enter item plays";
    ASSERT_EQ(run->GetCurrentItemInstance()->GetItem()->mName, String("hello"));
    ASSERT_EQ(Run("ie = DialogItemExitsDialog(id) ee = DialogExchangeExitsDialog(id) sc = DialogGetSoloItemChore(id)"),
              "");
    EXPECT_EQ(Global("ie"), "false");
    EXPECT_EQ(Global("ee"), "false");
    EXPECT_EQ(Global("sc"), "nil") << "no solo item plays";
    // The trigger is changed on the item while it plays, and no Frame follows. The changed answer
    // shows that the query reads the item at the time of the call and keeps no copy from the start
    // of the run.
    run->GetCurrentItemInstance()->GetItem()->mExitTrigger = 2;
    ASSERT_EQ(Run("ie = DialogItemExitsDialog(id)"), "");
    EXPECT_EQ(Global("ie"), "true");
}

TEST_F(ClassicQueries, PlaybackControllerOfUnknownIdAnswersForTheCurrentRun) {
    MakeTalk();
    ASSERT_EQ(Run("id = DialogRun('talk', 'chat')"), "");
    Frame();
    DialogInstance *run = DialogManager::Get().GetCurrentInstance();
    ASSERT_NE(run, nullptr);
    DialogItemInstance *item = run->GetCurrentItemInstance();
    ASSERT_NE(item, nullptr);
    // The exchange may have started without a controller, as these exchanges have no chore. One is
    // put in so that there is an object to find; an existing one is left alone.
    if (item->mpExchangeController == nullptr)
        item->mpExchangeController = Ptr<PlaybackController>(new PlaybackController());
    PlaybackController *expected = item->mpExchangeController.get();
    // Neither 424242 nor 99 and 98 is the id of a run, so a match with the expected controller can
    // only come from falling back to the current run.
    ASSERT_EQ(Run("own = DialogGetPlaybackController(id) other = DialogGetPlaybackController(424242) "
                  "cur = DialogGetCurPlaybackController() two = DialogGetCurPlaybackController(99, 98)"),
              "");
    EXPECT_EQ(GlobalObject("own"), expected);
    EXPECT_EQ(GlobalObject("other"), expected) << "an id that does not exist answers for the current run";
    EXPECT_EQ(GlobalObject("cur"), expected);
    EXPECT_EQ(GlobalObject("two"), expected) << "two arguments are ignored";
}

TEST_F(ClassicQueries, CurPlaybackControllerFallsBackToTheTimedText) {
    DialogResource *res = MakeTalk();
    // This run is made by hand with id 7 and has no item instance, which leaves the timed text as
    // the sole source of a controller. The manager is given its address, so it has to be taken out
    // again before this local goes.
    DialogInstance run(7);
    ASSERT_TRUE(DialogManager::Get().AddRunningInstance(&run));
    ASSERT_EQ(Run("none = DialogGetCurPlaybackController(7)"), "");
    EXPECT_EQ(Global("none"), "nil") << "no item and no timed text";
    // Which exchange is used does not matter; the timed text just needs one to show.
    Ptr<DialogExchange> exchange = *res->mResExchanges.GetValue(res->mResExchanges.begin()->first);
    TimedText *text = DialogUI::Get().AddTimedText(7, exchange);
    ASSERT_NE(text, nullptr);
    // A reference, so that the assignment below fills the timed text's own member. The mode
    // decides which of the two controllers is meant: the chore's in chore mode, otherwise the
    // line's.
    Ptr<PlaybackController> &slot = text->mbChoreMode ? text->mpChoreController : text->mpLineController;
    if (slot == nullptr)
        slot = Ptr<PlaybackController>(new PlaybackController());
    PlaybackController *expected = slot.get();
    // The call without an argument goes by the current id, so 7 must be current before it can
    // reach this run.
    DialogManager::Get().SetCurrentID(7);
    ASSERT_EQ(Run("byid = DialogGetCurPlaybackController(7) cur = DialogGetCurPlaybackController() "
                  "item = DialogGetPlaybackController(7)"),
              "");
    EXPECT_EQ(GlobalObject("byid"), expected);
    EXPECT_EQ(GlobalObject("cur"), expected);
    EXPECT_EQ(Global("item"), "nil") << "the item query does not look at timed texts";
    // Clears the timed text that belongs to run 7, then the current id, then the run itself, so
    // that the manager holds no address of the local after the test returns.
    DialogUI::Get().Clear();
    DialogManager::Get().SetCurrentID(-1);
    DialogManager::Get().RemoveRunningInstance(7);
}

TEST_F(ClassicQueries, ChoreAgentRemapIsReplacedByPairsOnly) {
    // Held by reference, so the checks below see the result of each script call without fetching
    // the map again.
    const Map<String, String> &remap = DialogManager::Get().GetChoreAgentRemap();
    // Two pairs with the same key: A to B is stored first and A to C replaces it, which leaves one
    // entry.
    ASSERT_EQ(Run("DialogSetChoreAgentRemap('A', 'B', 'A', 'C')"), "");
    ASSERT_EQ(remap.GetSize(), 1);
    ASSERT_NE(remap.GetValue(String("A")), nullptr);
    EXPECT_EQ(*remap.GetValue(String("A")), String("C")) << "a later pair of one key wins";
    ASSERT_EQ(Run("DialogSetChoreAgentRemap('X', 'Y', 'Z')"), "");
    EXPECT_EQ(remap.GetSize(), 0) << "an odd count empties the remap";
    ASSERT_EQ(Run("DialogSetChoreAgentRemap(1, 2, 'k', {})"), "");
    ASSERT_EQ(remap.GetSize(), 2);
    EXPECT_EQ(*remap.GetValue(String("1")), String("2")) << "numbers are taken as their text";
    EXPECT_EQ(*remap.GetValue(String("k")), String("")) << "anything else is the empty text";
    // No arguments make zero pairs. The call follows a remap of two entries, so the size of 0
    // shows that the old pairs are dropped and not merged with the new ones.
    ASSERT_EQ(Run("DialogSetChoreAgentRemap()"), "");
    EXPECT_EQ(remap.GetSize(), 0);
}

// ---- Resource queries ---------------------------------------------------------------------------

TEST_F(ClassicQueries, ExistsForDialogsAndSoloItemsWithTheAvailabilityTest) {
    DialogResource *res = MakeTalk();
    // Hides "mutter" through a temporary instance that is gone at the end of the statement. The
    // availability test below still answers false, so the hidden state outlives the instance that
    // set it.
    DialogItemInstance(res->FindSoloItemByName(String("mutter"), false), String(), -1, -998).SetVisible(false);
    struct Case {
        const char *call;
        const char *expected;
    };
    // The third argument adds the availability test: hidden "mutter" exists without it or with
    // false, but not with true. Names match in any letter case. A text such as "intro" or a
    // branch's item such as "hello" does not count, and missing or nil arguments give false and no
    // script error.
    const Case cases[] = {
        {"DialogExists('talk', 'chat')", "true"},
        {"DialogExists('talk.dlg', 'CHAT', true)", "true"},
        {"DialogExists('talk', 'shout')", "true"},
        {"DialogExists('talk', 'mutter')", "true"},
        {"DialogExists('talk', 'mutter', false)", "true"},
        {"DialogExists('talk', 'mutter', true)", "false"},
        {"DialogExists('talk', 'shout', true)", "true"},
        {"DialogExists('talk', 'intro')", "false"},
        {"DialogExists('talk', 'hello')", "false"},
        {"DialogExists('nowhere', 'chat')", "false"},
        {"DialogExists(nil, 'chat')", "false"},
        {"DialogExists('talk')", "false"},
        {"DialogExists()", "false"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(Run(std::string("r = ") + c.call), "") << c.call;
        EXPECT_EQ(Global("r"), c.expected) << c.call;
    }
}

TEST_F(ClassicQueries, AllNamesByKind) {
    MakeTalk();
    struct Case {
        const char *arguments;
        const char *expected;
    };
    // Without a kind the order is dialogs, solo items, texts, and within a kind the order in which
    // they were added. The kind matches in any letter case. A kind that is not a string, such as 1
    // or nil, counts as no kind and gives all names, but an unknown word gives an empty table.
    const Case cases[] = {
        {"'talk'", "chat,shout,mutter,intro,outro,"},
        {"'talk', 'SOLO'", "shout,mutter,"},
        {"'talk', 'Interactive'", "chat,"},
        {"'talk', 'text'", "intro,outro,"},
        {"'talk', 'solo', 1", "chat,shout,mutter,intro,outro,"},
        {"'talk', 'other'", ""},
        {"'talk', nil", "chat,shout,mutter,intro,outro,"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(Run(std::string("t = DialogGetAllNames(") + c.arguments +
                      ") s = '' for i, n in ipairs(t) do s = s .. n .. ',' end"),
                  "")
            << c.arguments;
        EXPECT_EQ(Global("s"), c.expected) << c.arguments;
    }
    // An unknown resource gives nil, which a script can tell from the empty table of an unknown
    // kind.
    ASSERT_EQ(Run("missing = DialogGetAllNames('nowhere')"), "");
    EXPECT_EQ(Global("missing"), "nil");
}

TEST_F(ClassicQueries, TextKeepsDirectorsCommentsOnlyWhenStrippingIsOff) {
    DialogResource *res = MakeTalk();
    DialogText *intro = res->FindElementByName(String("intro"));
    ASSERT_NE(intro, nullptr);
    intro->mLangResProxy.mText = String("[sighs] Welcome home");
    // The text is set on the proxy itself, with no language record behind it. The flag is added to
    // the state, so the other bits keep their values.
    intro->mLangResProxy.mState |= LanguageResourceProxy::kDetached;
    ASSERT_EQ(Run("a = DialogGetText('talk', 'intro')"), "");
    EXPECT_EQ(Global("a"), "Welcome home") << "without preferences the comments go";
    ASSERT_TRUE(GameEngine::CreateLivePreferences());
    // Set right after the preferences are made, so that the tear-down releases them even when a
    // later assertion ends the test.
    mbOwnPrefs = true;
    ASSERT_NE(GameEngine::GetPrefsSet(), nullptr);
    ASSERT_EQ(Run("a = DialogGetText('talk', 'INTRO') b = DialogGetText('talk', 'nothing') "
                  "c = DialogGetText(nil, 'intro')"),
              "");
    EXPECT_EQ(Global("a"), "Welcome home");
    EXPECT_EQ(Global("b"), "");
    EXPECT_EQ(Global("c"), "");
    // An explicit false is what keeps the bracketed part. The next call already shows it, and
    // setting true again removes it, so the preference is read at the call and the stored text is
    // never altered.
    GameEngine::GetPrefsSet()->SetKeyValue<bool>(Symbol("Strip director's comments"), false);
    ASSERT_EQ(Run("a = DialogGetText('talk', 'intro')"), "");
    EXPECT_EQ(Global("a"), "[sighs] Welcome home");
    GameEngine::GetPrefsSet()->SetKeyValue<bool>(Symbol("Strip director's comments"), true);
    ASSERT_EQ(Run("a = DialogGetText('talk', 'intro')"), "");
    EXPECT_EQ(Global("a"), "Welcome home");
}

TEST_F(ClassicQueries, SoloItemUserdataExchangesAndNotes) {
    DialogResource *res = MakeTalk();
    DialogItem *mutter = res->FindSoloItemByName(String("mutter"), false);
    mutter->mUserData = Symbol("grumble");
    // One row for each exchange and one column for each entry of its note. The texts carry both
    // indices: "e1n0" is the first entry of the second exchange, so the joined string below also
    // proves the order.
    const char *categories[2][2] = {{"Voice", "Cut"}, {"Anim", "Todo"}};
    for (int e = 0; e < 2; ++e) {
        Note *note = nullptr;
        // The new note comes back through the pointer argument, which is why it starts as null and
        // is checked before use.
        mutter->GetExchange(e)->mNotes.AddNote(&note);
        ASSERT_NE(note, nullptr);
        for (int k = 0; k < 2; ++k) {
            Note::Entry *entry = note->AddEntry();
            entry->mCategory = String(categories[e][k]);
            entry->mText = String("e") + String::FromInt(e) + String("n") + String::FromInt(k);
        }
    }
    // The notes of all exchanges come as one flat list, exchange by exchange: two exchanges with
    // two entries give four. "shout" is a solo item without notes and gives an empty table. "chat"
    // is no solo item and gives no result, which select('#') counts as 0 where a returned nil
    // would count as 1.
    ASSERT_EQ(Run("n = DialogGetSoloItemNumExchanges('talk', 'mutter') "
                  "z = DialogGetSoloItemNumExchanges('talk', 'chat') "
                  "u = DialogGetSoloItemUserdata('talk', 'mutter') nu = DialogGetSoloItemUserdata('talk', 'none') "
                  "notes = DialogGetSoloItemNotes('talk', 'mutter') count = #notes s = '' "
                  "for i, t in ipairs(notes) do s = s .. t.category .. ':' .. t.text .. ';' end "
                  "empty = #DialogGetSoloItemNotes('talk', 'shout') "
                  "nothing = select('#', DialogGetSoloItemNotes('talk', 'chat'))"),
              "");
    EXPECT_EQ(Global("n"), "2");
    EXPECT_EQ(Global("z"), "nil") << "a dialog is no solo item";
    EXPECT_NE(Global("u"), "nil");
    EXPECT_EQ(Global("nu"), "nil");
    EXPECT_EQ(Global("count"), "4");
    EXPECT_EQ(Global("s"), "Voice:e0n0;Cut:e0n1;Anim:e1n0;Todo:e1n1;");
    EXPECT_EQ(Global("empty"), "0");
    EXPECT_EQ(Global("nothing"), "0") << "no solo item of the name: no result at all";
    // Hides the item, to separate the query that needs an available item from the one that only
    // needs it to exist.
    DialogItemInstance(mutter, String(), -1, -998).SetVisible(false);
    ASSERT_EQ(Run("u = DialogGetSoloItemUserdata('talk', 'mutter') "
                  "n = DialogGetSoloItemNumExchanges('talk', 'mutter')"),
              "");
    EXPECT_EQ(Global("u"), "nil") << "the user data needs an available item";
    EXPECT_EQ(Global("n"), "2") << "the exchange count does not";
}

TEST_F(ClassicQueries, ExchangeLinesAndChoreByIdSkipIdsOtherElementsHold) {
    DialogResource *res = MakeTalk();
    DialogItem *mutter = res->FindSoloItemByName(String("mutter"), false);
    // Six more exchanges bring "mutter" to eight and the resource to fourteen, against six items,
    // two branches and one dialog. The last exchange's id should then be held by no element of
    // another kind, which the assertions below confirm.
    for (int i = 0; i < 6; ++i)
        mutter->AddExchange();
    DialogExchange *last = mutter->GetExchange(mutter->mExchanges.GetSize() - 1);
    last->AddLine();
    last->AddLine();
    last->AddLine();
    last->mhChore = CachedChore("mutter.chore");
    const int lastID = res->GetExchangeID(last);
    ASSERT_EQ(res->GetResDialog(lastID), nullptr);
    ASSERT_EQ(res->GetResBranch(lastID), nullptr);
    ASSERT_EQ(res->GetResItem(lastID), nullptr);
    DialogExchange *first = res->GetResExchange(1);
    ASSERT_NE(first, nullptr);
    // The first exchange gets a line and a loaded chore, so that nil for id 1 can only come from
    // the id being shared and not from an exchange with nothing to report.
    first->AddLine();
    first->mhChore = CachedChore("first.chore");
    ASSERT_NE(res->GetResDialog(1), nullptr) << "the dialog shares id 1 with the first exchange";
    const std::string id = std::to_string(lastID);
    // 1e12 does not fit in 32 bits and -3 names no element, so both give nil. The fraction is cut
    // off: a last id of 14 would be passed as 14.75 and read as 14.
    ASSERT_EQ(Run("n = DialogExchangeGetNumLines('talk', " + id + ") c = DialogExchangeGetChore('talk', " + id +
                  ") shared = DialogExchangeGetNumLines('talk', 1) sc = DialogExchangeGetChore('talk', 1) "
                  "big = DialogExchangeGetNumLines('talk', 1e12) neg = DialogExchangeGetNumLines('talk', -3) "
                  "none = DialogExchangeGetChore(nil, " + id + ") frac = DialogExchangeGetNumLines('talk', " + id +
                  " + 0.75)"),
              "");
    EXPECT_EQ(Global("n"), "3");
    EXPECT_EQ(Run("assert(type(c) == 'table')"), "");
    EXPECT_EQ(Global("shared"), "nil");
    EXPECT_EQ(Global("sc"), "nil");
    EXPECT_EQ(Global("big"), "nil");
    EXPECT_EQ(Global("neg"), "nil");
    EXPECT_EQ(Global("none"), "nil");
    EXPECT_EQ(Global("frac"), "3") << "ids truncate toward zero";
    // The handle now has a name but no object behind it; the query gives nil for it instead of a
    // chore that cannot be used.
    last->mhChore = Handle<Chore>(String("absent.chore"));
    ASSERT_EQ(Run("c = DialogExchangeGetChore('talk', " + id + ")"), "");
    EXPECT_EQ(Global("c"), "nil") << "a chore that cannot be loaded";
}

TEST_F(ClassicQueries, BackgroundChoresAreSetOnlyWhenTheChoreExists) {
    DialogResource *res = MakeTalk();
    CachedChore("ambience.chore");
    DialogDialog *chat = res->FindDialogByName(String("chat"));
    DialogBranch *side = chat->FindBranchByName(String("side"));
    // Both handles are still empty at this point, so finding them null afterwards shows that the
    // unknown chore was not stored even by name.
    ASSERT_EQ(Run("DialogSetBranchBackgroundChore('talk', 'chat', 'side', 'missing_file') "
                  "DialogSetDialogBackgroundChore('talk', 'chat', 'missing_file')"),
              "");
    EXPECT_TRUE(side->mhBackgroundChore.IsNull()) << "a missing chore changes nothing";
    EXPECT_TRUE(chat->mhBackgroundChore.IsNull());
    // The bare name 'ambience' is stored with its extension, and dialog and branch names match in
    // any letter case. The last four calls name an unknown branch, an unknown resource or nothing,
    // and must neither raise a script error nor change anything.
    ASSERT_EQ(Run("DialogSetBranchBackgroundChore('talk', 'CHAT', 'SIDE', 'ambience') "
                  "DialogSetDialogBackgroundChore('talk', 'chat', 'ambience.chore') "
                  "DialogSetBranchBackgroundChore('talk', 'chat', 'nobranch', 'ambience') "
                  "DialogSetDialogBackgroundChore('nowhere', 'chat', 'ambience') "
                  "DialogSetBranchBackgroundChore() DialogSetDialogBackgroundChore(nil, nil, nil)"),
              "");
    EXPECT_EQ(side->mhBackgroundChore.GetObjectName(), String("ambience.chore"));
    EXPECT_EQ(chat->mhBackgroundChore.GetObjectName(), String("ambience.chore"));
    // The call with the unknown branch must not fall back to the dialog's first branch.
    EXPECT_TRUE(chat->FindBranchByName(String("START"))->mhBackgroundChore.IsNull());
}

TEST_F(ClassicQueries, MissingChoresReportEveryExchangeWithoutAChore) {
    DialogResource *res = MakeTalk();
    // All exchanges start with a loaded chore, so the report can contain only those the test takes
    // away.
    GiveAllExchangesChores(res);
    DialogBranch *start = res->FindDialogByName(String("chat"))->FindBranchByName(String("START"));
    // The branch's lists hold item ids, not items, so they are resolved through the resource.
    DialogItem *enter = res->GetResItem(start->mEnterItems[0]);
    ASSERT_EQ(enter->mName, String("hello"));
    // A handle that names a chore which cannot be loaded counts as missing. Exchange numbers in
    // the report start at 1, so index 1 appears as number 2.
    enter->GetExchange(1)->mhChore = Handle<Chore>(String("hello_2.chore"));
    ASSERT_EQ(Run("t = DialogGetMissingChores('talk') n = #t first = t[1]"), "");
    EXPECT_EQ(Global("n"), "1");
    EXPECT_EQ(Global("first"),
              "FILE: talk.dlg\t DIALOG: chat\t BRANCH: START\t ENTER ITEM: hello\t EXCHANGE NUMBER: 2");
    // An empty handle counts as missing too. Index 1 is "bye", since "ask" was added before it.
    res->GetResItem(start->mItems[1])->GetExchange(0)->mhChore = Handle<Chore>();
    res->GetResItem(res->FindDialogByName(String("chat"))->FindBranchByName(String("side"))->mItems[0])
        ->GetExchange(0)
        ->mhChore = Handle<Chore>(String("back.chore"));
    res->FindSoloItemByName(String("mutter"), false)->GetExchange(1)->mhChore = Handle<Chore>();
    ASSERT_EQ(Run("t = DialogGetMissingChores('talk.dlg') s = table.concat(t, '|') "
                  "none = select('#', DialogGetMissingChores('nowhere'))"),
              "");
    // The report follows the structure of the resource: the dialog's branches in order, enter
    // items before items, and solo items last. A solo item belongs to no dialog or branch, so its
    // line leaves those two fields out.
    EXPECT_EQ(Global("s"), "FILE: talk.dlg\t DIALOG: chat\t BRANCH: START\t ENTER ITEM: hello\t EXCHANGE NUMBER: 2|"
                           "FILE: talk.dlg\t DIALOG: chat\t BRANCH: START\t ITEM: bye\t EXCHANGE NUMBER: 1|"
                           "FILE: talk.dlg\t DIALOG: chat\t BRANCH: side\t ITEM: back\t EXCHANGE NUMBER: 1|"
                           "FILE: talk.dlg\t SOLO ITEM: mutter\t EXCHANGE NUMBER: 2");
    // An unknown resource returns no value at all, not an empty table, so the test counts the
    // results instead of reading one.
    EXPECT_EQ(Global("none"), "0");
}

// ---- Waiting ------------------------------------------------------------------------------------

TEST_F(ClassicQueries, AWaitingThreadWakesWhenItsQueuedRunIsReplacedOrStopped) {
    MakeTalk();
    struct Case {
        const char *name;
        const char *after;
    };
    // The chunks run while the thread waits. The id is a script global, so the "stopped" case can
    // name the run that the thread waits for.
    const Case cases[] = {
        {"replaced", "DialogRun('talk', 'chat')"},
        {"stopped", "DialogStop(id)"},
        {"all stopped", "DialogStopAll()"},
    };
    for (const Case &c : cases) {
        // The flag is set back for each case. No Frame follows before the check, so the run stays
        // queued and its waiter cannot be woken by a normal end.
        ASSERT_EQ(Run("id = DialogRun('talk', 'chat') w = 'no'"), "") << c.name;
        Ptr<ScriptObject> thread = ScriptManager::StartThreadFromString("DialogWait(id) w = 'yes'");
        // The test drops its hold on the thread at once; the thread still runs to its end, as the
        // flag shows.
        thread = nullptr;
        // Gives the thread time to reach DialogWait. The flag must still be "no" here, or the
        // wake-up below would not be due to the chunk.
        ScriptManager::Update(0.1f);
        EXPECT_EQ(Global("w"), "no") << c.name;
        ASSERT_EQ(Run(c.after), "") << c.name;
        // Allows up to three updates and stops at the first that sets the flag. The limit makes a
        // thread that stays asleep fail the check instead of hanging the test.
        for (int i = 0; i < 3 && Global("w") == "no"; ++i)
            ScriptManager::Update(0.1f);
        EXPECT_EQ(Global("w"), "yes") << c.name << ": the queued run never started, yet its waiter wakes";
        // In the first case the replacement run is still there. Ending everything and giving the
        // manager two frames keeps it from meeting the next case's run.
        DialogManager::Get().EndAllDialogs();
        Frame();
        Frame();
    }
}

} // namespace classic_dialog_query_test
