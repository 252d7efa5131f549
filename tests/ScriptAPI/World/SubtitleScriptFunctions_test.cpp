// The subtitle script functions (and the language family's LangAdvanceCurrentLine and the engine
// family's NoteAddCategory) in a script state over a memory folder holding a "langdb" file made by
// our writer: callbacks, the line's texts by subtitle id, the dialog instance, the controller's
// numbers, the early ends of lines, and note categories.
#include <gtest/gtest.h>

#include "Animation/Playback/PlaybackController.h"
#include "Dialog/Classic/DialogInstance.h"
#include "GameApp/GameEngine.h"
#include "Language/LanguageResource.h"
#include "Language/LanguageSubsystem.h"
#include "Language/Note.h"
#include "Language/Subtitle.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Scene/SceneTestSupport.h"
#include "tests/Script/ScriptRunSupport.h"

using namespace scene_test;

namespace {

// Puts real subtitles on playing controllers and lets Lua ask about them, end them early and hear
// of their coming and going. SetUp writes a language database with a single line, number 2, and
// makes it current; Show starts a subtitle of that line, and Frame advances the controllers and
// the periodic objects by one step. Scripts know a subtitle only by its number, which Id turns
// into text for the chunk. Callback lists, note categories, preferences and the current database
// are shared by the process, so TearDown clears them.
class SubtitleScripts : public SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        InstallLanguageSubsystem();
        ASSERT_TRUE(GameEngine::CreateLivePreferences());
        ScriptManager::SetThreadedScriptCalls(true);
        ScriptManager::SetStringResultMode(false);
        for (const ScriptFunctionList *list : Lists())
            ScriptManager::AddFunctionList(list);
        ScriptManager::Initialize();
        ASSERT_NE(ScriptManager::GetState(), nullptr);
        LanguageDatabase database;
        // The subscript creates the entry. Its key and the id set below are both 2, and Show asks
        // for the line as 2.langres.
        LanguageResource &line = database.mLanguageResources[2];
        line.SetId(2);
        line.mPrefix = "HERO";
        // The text mixes square-bracket and brace spans because the two are treated differently:
        // both are stripped from the shown text, but only the bracketed ones count as comments.
        line.mText = "[softly] Hello, {nod} visitor! [aside] Welcome.";
        MetaStream stream;
        ASSERT_TRUE(stream.Open(String("M:\\english.langdb"), MetaStream::eMetaStream_Write));
        ASSERT_EQ(PerformMetaSerialize(&database, &stream), eMetaOpSucceed);
        ASSERT_TRUE(stream.Close());
        LanguageDatabase::SetCurrent(String("english.langdb"));
        NoteCategory::ClearAll();
    }
    void TearDown() override {
        // The fixture owns the subtitles and deletes them while their controllers are still held.
        // A test can therefore read mbDone or miID at any point, even after a line has ended.
        for (Subtitle *s : mOwned)
            delete s;
        mOwned.clear();
        mControllers.clear();
        PlaybackController::KillAll();
        ScriptManager::Shutdown();
        Subtitle::ClearAllCallbackLists();
        for (const ScriptFunctionList *list : Lists())
            ScriptManager::RemoveFunctionList(list);
        NoteCategory::ClearAll();
        LanguageDatabase::ReleaseCurrent();
        GameEngine::ReleasePreferences();
        SceneFixture::TearDown();
    }
    // SetUp and TearDown share this list, so what is registered is also what gets removed.
    static std::vector<const ScriptFunctionList *> Lists() {
        return {&GetSubtitleScriptFunctions(), &GetLanguageScriptFunctions(), &GetEngineScriptFunctions()};
    }
    // A subtitle of line 2 on a new playing controller of that length, shown after one frame.
    Subtitle *Show(float length, int32_t dialogInstance = -1) {
        Ptr<PlaybackController> c = PlaybackController::New();
        c->SetLength(length);
        // -1 stands for no dialog: nothing is attached, and a script asking for the instance gets
        // nil. Any other number is attached under the name dialog_instance.
        if (dialogInstance != -1) {
            auto *id = new DialogInstance::InstanceID();
            id->mID = dialogInstance;
            c->AddObjData<DialogInstance::InstanceID>(id, Symbol("dialog_instance"));
        }
        // The kept reference holds the controller for the length of the test, after the local
        // pointer has gone.
        mControllers.push_back(c);
        auto *s = new Subtitle();
        s->Display(c.get(), HandleLock<LanguageResource>(String("2.langres")));
        mOwned.push_back(s);
        c->Play();
        return s;
    }
    static void Frame() {
        // Controllers advance first, so the periodic objects updated next see this frame's time
        // and contribution.
        PlaybackController::UpdateAll(0.05f, 0.05f);
        Periodic::UpdateAll();
    }
    std::string Run(const std::string &code) { return script_test::RunChunk(ScriptManager::GetState(), code); }
    std::string Global(const char *name) { return script_test::GlobalText(ScriptManager::GetState(), name); }
    static std::string Id(const Subtitle *s) { return std::to_string(s->miID); }

    std::vector<Subtitle *> mOwned;
    std::vector<Ptr<PlaybackController>> mControllers;
};

TEST_F(SubtitleScripts, OnlyTheLastCallbackSetIsCalledWithTheSubtitlesId) {
    EXPECT_EQ(Run("heard = '' "
                  "function First(id) heard = heard .. 'first ' .. id .. ';' end "
                  "function Second(id) heard = heard .. 'second ' .. id .. ';' end "
                  "function Gone(id) heard = heard .. 'gone ' .. id .. ';' end "
                  "SubtitleSetCreateCallback('First') SubtitleSetCreateCallback('Second') "
                  "SubtitleSetDestroyCallback('Gone')"),
              "");
    // Setting a callback replaces the one before it, so two calls leave one entry and First is
    // never heard.
    EXPECT_EQ(Subtitle::GetCreateCallbacks().GetCount(), 1);
    Subtitle *s = Show(5.0f);
    Frame();
    // A contribution of 0 makes the line go away in the next frame, which triggers the destroy
    // callback. For a subtitle numbered 5, heard becomes "second 5;gone 5;".
    s->GetControllerPtr()->SetContribution(0.0f);
    Frame();
    EXPECT_EQ(Global("heard"), "second " + Id(s) + ";gone " + Id(s) + ";");
    // An empty name still makes a callback, which finds nothing to call.
    EXPECT_EQ(Run("SubtitleSetBeginSequenceCallback()"), "");
    EXPECT_EQ(Subtitle::GetBeginSequenceCallbacks().GetCount(), 1);
}

TEST_F(SubtitleScripts, TheLinesTextsComeBySubtitleId) {
    Subtitle *s = Show(4.0f);
    Frame();
    const std::string id = Id(s);
    EXPECT_EQ(Run("p = SubtitleGetPrefix(" + id + ") t = SubtitleGetText(" + id + ") c = SubtitleGetTextComments(" +
                  id + ") a = SubtitleGetAgentName(" + id + ") l = SubtitleGetLength(" + id +
                  ") k = SubtitleGetContribution(" + id + ")"),
              "");
    EXPECT_EQ(Global("p"), "HERO");
    // Removing a span also removes the doubled space it would leave: "Hello, {nod} visitor!"
    // becomes "Hello, visitor!".
    EXPECT_EQ(Global("t"), "Hello, visitor! Welcome.");
    EXPECT_EQ(Global("c"), "softly, aside");
    EXPECT_EQ(Global("a"), "") << "no actor map names the speaker";
    EXPECT_EQ(Global("l"), "4");
    EXPECT_EQ(Global("k"), "1");
    // Without stripping the text keeps its spans; the comments are the same.
    GameEngine::GetPrefsSet()->SetKeyValue<bool>(Symbol("Strip director's comments"), false);
    EXPECT_EQ(Run("t = SubtitleGetText(" + id + ") c = SubtitleGetTextComments(" + id + ")"), "");
    EXPECT_EQ(Global("t"), "[softly] Hello, {nod} visitor! [aside] Welcome.");
    EXPECT_EQ(Global("c"), "softly, aside");
    // An id that no subtitle carries.
    EXPECT_EQ(Run("p = SubtitleGetPrefix(999) t = SubtitleGetText(999) c = SubtitleGetTextComments(999) "
                  "l = SubtitleGetLength(999) k = SubtitleGetContribution(999) g = tostring(SubtitleGetController(999)) "
                  "d = tostring(SubtitleGetDlgInstanceID(999)) SubtitleAdvanceToEnd(999) "
                  "SubtitleBindDisplayAgent(999, 'nobody') SubtitleUnbindDisplayAgent(999, 'nobody')"),
              "");
    EXPECT_EQ(Global("p"), "");
    EXPECT_EQ(Global("t"), "");
    EXPECT_EQ(Global("c"), "");
    EXPECT_EQ(Global("l"), "0");
    EXPECT_EQ(Global("k"), "0");
    EXPECT_EQ(Global("g"), "nil");
    EXPECT_EQ(Global("d"), "nil");
    EXPECT_EQ(Run("g = type(SubtitleGetController(" + id + "))"), "");
    EXPECT_EQ(Global("g"), "table");
}

TEST_F(SubtitleScripts, TheDialogInstanceIsNilWithoutOne) {
    Subtitle *none = Show(2.0f);
    Subtitle *seven = Show(2.0f, 7);
    // No Frame has run yet, so a subtitle can be found by its id as soon as Show returns.
    EXPECT_EQ(Run("a = tostring(SubtitleGetDlgInstanceID(" + Id(none) + ")) b = SubtitleGetDlgInstanceID(" +
                  Id(seven) + ")"),
              "");
    EXPECT_EQ(Global("a"), "nil");
    EXPECT_EQ(Global("b"), "7");
}

TEST_F(SubtitleScripts, EarlyEndsMarkTheSoonestLineOrTheDialogsLine) {
    Subtitle *older = Show(3.0f);
    Subtitle *newer = Show(3.0f, 7);
    Subtitle *faded = Show(1.0f);
    // After the frame of 0.05 the lines have 2.95, 2.95 and 0.95 seconds left. The faded one would
    // be the soonest to end, so only its contribution of 0 keeps it from being chosen.
    faded->GetControllerPtr()->SetContribution(0.0f);
    Frame();
    EXPECT_EQ(Run("AdvanceActiveSubtitles()"), "");
    EXPECT_TRUE(older->mbDone) << "equal time left: the older";
    EXPECT_FALSE(newer->mbDone);
    EXPECT_FALSE(faded->mbDone) << "a faded line is never chosen";
    // The flags are reset by hand between calls, and no further Frame runs, so each call chooses
    // among the same three lines.
    older->mbDone = false;

    EXPECT_EQ(Run("LangAdvanceCurrentLine(nil)"), "");
    EXPECT_FALSE(older->mbDone || newer->mbDone) << "nil looks for dialog instance 0 and falls back to nothing";
    EXPECT_EQ(Run("LangAdvanceCurrentLine(7)"), "");
    EXPECT_TRUE(newer->mbDone);
    EXPECT_FALSE(older->mbDone);
    newer->mbDone = false;
    // A missing argument is not the same as nil: with none given, the function picks the soonest
    // line, as AdvanceActiveSubtitles does.
    EXPECT_EQ(Run("LangAdvanceCurrentLine()"), "");
    EXPECT_TRUE(older->mbDone);
    older->mbDone = false;
    // Addressed by its id, even the faded line is marked; the contribution matters only when the
    // function has to choose.
    EXPECT_EQ(Run("SubtitleAdvanceToEnd(" + Id(faded) + ")"), "");
    EXPECT_TRUE(faded->mbDone);
}

TEST_F(SubtitleScripts, ANoteCategoryIsAddedOnceWhateverTheCase) {
    mLog.Clear();
    EXPECT_EQ(Run("NoteAddCategory('todo', {r = 1, g = 0.5, b = 0, a = 1}) NoteAddCategory('TODO', {r = 0, g = 1, b = 0, a = 1}) "
                  "NoteAddCategory('lore')"),
              "");
    EXPECT_EQ(NoteCategory::GetRegistry().GetSize(), 2);
    NoteCategory *todo = NoteCategory::Find(String("todo"));
    ASSERT_NE(todo, nullptr);
    EXPECT_TRUE(todo->mColor == Color(1.0f, 0.5f, 0.0f, 1.0f));
    // Without a colour argument the category is opaque black.
    EXPECT_TRUE(NoteCategory::Find(String("lore"))->mColor == Color(0.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(CountLines("Warning, Note Category with name \"TODO\" already exists", 1), 1);
}

} // namespace
