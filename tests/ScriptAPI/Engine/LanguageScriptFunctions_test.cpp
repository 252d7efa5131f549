// The language and localized-folder script functions in a script state: over a memory folder
// holding a "langdb" file made by our writer (lines, stripping, look-ups by file, the current
// database, new database files), and over an installed game's folder tree with "Localized"
// folders (the game language and the open localisations).
#include <gtest/gtest.h>

#include "GameApp/GameEngine.h"
#include "Language/LanguageResource.h"
#include "Language/LanguageSubsystem.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Language/LocalizedGameSupport.h"
#include "tests/Scene/SceneTestSupport.h"
#include "tests/Script/ScriptRunSupport.h"

using namespace scene_test;

namespace {

// A script state holding the language and localized-folder functions, and chunks run in it.
class LanguageScriptState {
protected:
    // Both function lists are added before Initialize, and CloseScriptState takes them out again
    // after Shutdown, because the script manager's settings are static and would carry over into
    // the next test. The assertion ends only this function, so each SetUp wraps the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    static void OpenScriptState() {
        ScriptManager::SetThreadedScriptCalls(true);
        ScriptManager::SetStringResultMode(false);
        ScriptManager::AddFunctionList(&GetLanguageScriptFunctions());
        ScriptManager::AddFunctionList(&GetLocalizedFolderScriptFunctions());
        ScriptManager::Initialize();
        ASSERT_NE(ScriptManager::GetState(), nullptr);
    }
    // Undoes OpenScriptState. String result mode is set back to false here because one of the
    // localization tests turns it on, and this runs even when that test has failed.
    static void CloseScriptState() {
        ScriptManager::Shutdown();
        ScriptManager::SetStringResultMode(false);
        ScriptManager::RemoveFunctionList(&GetLanguageScriptFunctions());
        ScriptManager::RemoveFunctionList(&GetLocalizedFolderScriptFunctions());
    }
    // Gives "" for a chunk that ran without an error, which is why the tests compare with ""
    // first. Results do not come back through it: a chunk leaves them in globals, and Global reads
    // those.
    static std::string Run(const std::string &code) { return script_test::RunChunk(ScriptManager::GetState(), code); }
    // The answer is always text, so tests compare with "nil", "false" or "2" rather than with
    // typed values.
    static std::string Global(const char *name) { return script_test::GlobalText(ScriptManager::GetState(), name); }
};

class LanguageScripts : public SceneFixture, protected LanguageScriptState {
protected:
    using LanguageScriptState::Run; // not the test's own Run
    void SetUp() override {
        SceneFixture::SetUp();
        InstallLanguageSubsystem();
        ASSERT_TRUE(GameEngine::CreateLivePreferences());
        ASSERT_NO_FATAL_FAILURE(OpenScriptState());
        WriteDatabase("english.langdb", {{1, "", "The Courtyard", "", ""},
                                         {2, "HERO", "[softly] Hello, {nod} visitor!  Welcome. ", "hello.anm", "hello.wav"},
                                         {1234, "KEEPER", "Keep out.", "", ""}});
        WriteDatabase("german.langdb", {{1, "", "Der Innenhof", "", ""}});
    }
    // Runs in the reverse order of SetUp. The current database is released explicitly because a
    // test may have set one, and it would otherwise still be current in the next test.
    void TearDown() override {
        CloseScriptState();
        LanguageDatabase::ReleaseCurrent();
        GameEngine::ReleasePreferences();
        SceneFixture::TearDown();
    }
    struct Record {
        int32_t id;
        const char *prefix, *text, *animation, *voice;
    };
    void WriteDatabase(const char *name, std::initializer_list<Record> records) {
        LanguageDatabase database;
        for (const Record &r : records) {
            // The id is stored twice, as the map key and inside the line itself, and the two must
            // agree. A repeated id would overwrite the earlier record.
            LanguageResource &line = database.mLanguageResources[r.id];
            line.SetId(r.id);
            line.mPrefix = r.prefix;
            line.mText = r.text;
            // An empty file name leaves the handle as it was constructed, instead of naming a
            // resource "".
            if (r.animation[0] != '\0')
                line.mhAnimation.SetByName(String(r.animation));
            if (r.voice[0] != '\0')
                line.mhVoiceData.SetByName(String(r.voice));
        }
        MetaStream stream;
        ASSERT_TRUE(stream.Open(String((std::string("M:\\") + name).c_str()), MetaStream::eMetaStream_Write));
        ASSERT_EQ(PerformMetaSerialize(&database, &stream), eMetaOpSucceed);
        ASSERT_TRUE(stream.Close());
    }
};

TEST_F(LanguageScripts, TextFromIdIsStrippedUnlessTheThirdArgumentSaysOtherwise) {
    // The table below keeps pointers into this string, so it has to outlive the table and stay
    // unchanged.
    const std::string stored = "[softly] Hello, {nod} visitor!  Welcome. ";
    const struct {
        const char *call;
        const char *answer;
    } cases[] = {
        {"r = LanguageGetTextFromID('english', 2)", "Hello, visitor!  Welcome."},
        {"r = LanguageGetTextFromID('english.langdb', 2, true)", "Hello, visitor!  Welcome."},
        {"r = LanguageGetTextFromID('english', 2, nil)", stored.c_str()},
        {"r = LanguageGetTextFromID('english', 2, false)", stored.c_str()},
        {"r = LanguageGetTextFromID('english', 2.9, false)", stored.c_str()},
        {"r = LanguageGetTextFromID('english', 3)", ""},
        {"r = LanguageGetTextFromID('nothere', 1)", ""},
        {"r = LanguageGetTextFromID(nil, 1)", ""},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(Run(c.call), "") << c.call;
        EXPECT_EQ(Global("r"), c.answer) << c.call;
    }
    // The preference decides what a missing third argument means: the call from the first row now
    // returns the stored text. This step comes last because the rows above depend on stripping
    // being on.
    GameEngine::GetPrefsSet()->SetKeyValue<bool>(Symbol("Strip director's comments"), false);
    ASSERT_EQ(Run("r = LanguageGetTextFromID('english', 2)"), "");
    EXPECT_EQ(Global("r"), stored);
}

TEST_F(LanguageScripts, LinesAreFoundByTheirFilesOrTheirNumber) {
    const struct {
        const char *call;
        const char *answer;
    } cases[] = {
        {"r = LanguageGetIDFromFile('english', 'hello.wav')", "2"},
        {"r = LanguageGetIDFromFile('english', 'hello.anm')", "2"},
        {"r = LanguageGetIDFromFile('english', '1234')", "1234"},
        {"r = LanguageGetIDFromFile('english', 'hello')", "0"},
        {"r = LanguageGetIDFromFile('english', 'b1234')", "0"},
        {"r = LanguageGetTextFromFile('english', 'hello.wav')", "[softly] Hello, {nod} visitor!  Welcome. "},
        {"r = LanguageGetPrefixFromFile('english', '1234.wav')", "KEEPER"},
        {"r = LanguageGetPrefixFromFile('english', 'none')", ""},
        {"r = LanguageGetRecordLipSyncIgnoreText('english', 2)", "false"},
        {"r = LanguageGetCurLanguage()", ""},
        {"r = LanguageGetDatabase()", "nil"},
        {"r = LanguageGetResource('english', 2)", "nil"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(Run(c.call), "") << c.call;
        EXPECT_EQ(Global("r"), c.answer) << c.call;
    }
    // The animation of a line, by its name unchanged.
    ASSERT_EQ(Run("LanguageSetAnimationFile('english', 1, 'title_mouth')"), "");
    // The script said 'english' and this handle says "english.langdb", yet both reach the same
    // loaded database, so the script's change can be seen here.
    Handle<LanguageDatabase> english(String("english.langdb"));
    ASSERT_NE(english.GetObject(), nullptr);
    EXPECT_EQ(english->GetResource(1)->mhAnimation.GetObjectName(), String("title_mouth"));
    // Only the lowest bit is checked; the other flags may have any value.
    EXPECT_EQ(english->GetResource(1)->mModifiedFlags & 1u, 1u);
    // Records are not created at run time: nothing is added.
    ASSERT_EQ(Run("LanguageDatabaseAdd('english', 'new line', 'a', 'v.wav')"), "");
    // Three is the number of lines SetUp wrote. The add call ran without a script error, so only
    // the count shows that it did nothing.
    EXPECT_EQ(english->mLanguageResources.GetSize(), 3);
}

// A successful call changes three things together: the current language name, the stored
// preference and the database that LanguageGetDatabase returns. A failed call has to leave them
// alone.
TEST_F(LanguageScripts, SettingTheDatabaseNeedsOneThatLoads) {
    ASSERT_EQ(Run("LanguageSetDatabase('english')"), "");
    ASSERT_EQ(Run("r = LanguageGetCurLanguage()"), "");
    EXPECT_EQ(Global("r"), "english");
    String preference;
    GameEngine::GetPrefsSet()->GetKeyValue<String>(Symbol("Game Language Database"), preference, 1);
    // The preference keeps the full file name although the script left out the extension, while
    // LanguageGetCurLanguage answers without it.
    EXPECT_EQ(preference, String("english.langdb"));
    // What LanguageGetDatabase returns can be passed wherever a database name is accepted.
    ASSERT_EQ(Run("r = LanguageGetTextFromID(LanguageGetDatabase(), 1)"), "");
    EXPECT_EQ(Global("r"), "The Courtyard");
    ASSERT_EQ(Run("t = LanguageGetResource('english', 2); r = type(t)"), "");
    EXPECT_EQ(Global("r"), "table");

    // The failed call raises no script error, so the checks below look for what stayed the same.
    ASSERT_EQ(Run("LanguageSetDatabase('missing')"), "");
    GameEngine::GetPrefsSet()->GetKeyValue<String>(Symbol("Game Language Database"), preference, 1);
    EXPECT_EQ(preference, String("english.langdb")) << "a database that does not load changes nothing";
    ASSERT_EQ(Run("r = LanguageGetCurLanguage()"), "");
    EXPECT_EQ(Global("r"), "english");

    ASSERT_EQ(Run("LanguageSetDatabase('german.langdb'); r = LanguageGetTextFromID(LanguageGetDatabase(), 1)"), "");
    EXPECT_EQ(Global("r"), "Der Innenhof");
    EXPECT_EQ(Handle<LanguageResource>(String("1.langres"))->mText, String("Der Innenhof"));
}

// --- Localized folders ----------------------------------------------------------------------

class LocalizedScripts : public language_test::LocalizedGameFixture, protected LanguageScriptState {
protected:
    using LanguageScriptState::Run; // not the test's own Run
    // The Language folder is made before the game starts, and the database test expects its new
    // file there. The names 'italian' and 'nofolder' are missing from the list on purpose: the
    // tests use them as languages without a folder.
    void SetUp() override {
        LocalizedGameFixture::SetUp();
        mTree.MakeFolder("start/Pack/default/Language");
        ASSERT_NO_FATAL_FAILURE(Start({"german", "english", "french", "uncut"}));
        ASSERT_NO_FATAL_FAILURE(OpenScriptState());
    }
    void TearDown() override {
        CloseScriptState();
        LocalizedGameFixture::TearDown();
    }
};

// The set of names and the open folders are separate things. LocalizationGetAll lists every name
// that was enabled, while LocalizationGetEnabled is true only for a name in the set whose folder
// could be opened.
TEST_F(LocalizedScripts, EnablingStoresTheLowerCaseNameAndOpensOnlyTheSetsFolders) {
    mConsole.Clear();
    ASSERT_EQ(Run("LocalizationSetEnabled('German', true)"), "");
    EXPECT_TRUE(Logged("Enabled localization: \"german\""));
    ASSERT_EQ(Run("t = LocalizationGetAll(); r = table.concat(t, ',')"), "");
    EXPECT_EQ(Global("r"), "german");
    ASSERT_EQ(Run("r = LocalizationGetEnabled('german')"), "");
    EXPECT_EQ(Global("r"), "true");
    ASSERT_EQ(Run("r = LocalizationGetEnabled('uncut')"), "");
    EXPECT_EQ(Global("r"), "false") << "mounted but not in the open set";

    // Enabling a name without a folder logs a failure but still leaves the name in the set, so it
    // is listed and yet not enabled.
    mConsole.Clear();
    ASSERT_EQ(Run("LocalizationSetEnabled('nofolder', true)"), "");
    EXPECT_TRUE(Logged("Failed to enable localization: \"nofolder\""));
    ASSERT_EQ(Run("r = table.concat(LocalizationGetAll(), ',')"), "");
    EXPECT_EQ(Global("r"), "german,nofolder");
    ASSERT_EQ(Run("r = LocalizationGetEnabled('nofolder')"), "");
    EXPECT_EQ(Global("r"), "false");

    ASSERT_EQ(Run("LocalizationSetEnabled('german', false); r = LocalizationGetEnabled('german')"), "");
    EXPECT_EQ(Global("r"), "false");

    ASSERT_EQ(Run("LocalizationClearAll(); r = #LocalizationGetAll()"), "");
    EXPECT_EQ(Global("r"), "0");
    // In string result mode the names come back as separate values instead of a table, so
    // select('#', ...) counts them and an empty set gives no values at all.
    ScriptManager::SetStringResultMode(true);
    ASSERT_EQ(Run("r = select('#', LocalizationGetAll())"), "");
    EXPECT_EQ(Global("r"), "0");
    // The names are enabled as b, then a, but the first value is 'a': the set is sorted. Neither
    // has a folder, and both are still counted. The assignment to s keeps only the first of the
    // values select returns.
    ASSERT_EQ(Run("LocalizationSetEnabled('b', true); LocalizationSetEnabled('a', true); r = select('#', "
                  "LocalizationGetAll()); s = select(1, LocalizationGetAll())"),
              "");
    EXPECT_EQ(Global("r"), "2");
    EXPECT_EQ(Global("s"), "a");
}

// The name is lower-cased, and a language without a folder falls back to english, as 'italian'
// does.
TEST_F(LocalizedScripts, TheGameLanguageNeedsItsFolder) {
    const struct {
        const char *set;
        const char *current;
    } cases[] = {{"FRENCH", "french"}, {"german", "german"}, {"italian", "english"}};
    for (const auto &c : cases) {
        // The preference is written directly, past the script setter, so the check on the folder
        // has to happen when the language is read.
        GameEngine::GetPrefsSet()->SetKeyValue<String>(Symbol("Game Language"), String(c.set));
        ASSERT_EQ(Run("r = LangGetCurLanguage()"), "");
        EXPECT_EQ(Global("r"), c.current) << c.set;
    }
    ASSERT_EQ(Run("LangSetCurLanguage('German'); r = LangGetCurLanguage()"), "");
    EXPECT_EQ(Global("r"), "german");
    // Called without an argument, the setter goes back to english.
    ASSERT_EQ(Run("LangSetCurLanguage(); r = LangGetCurLanguage()"), "");
    EXPECT_EQ(Global("r"), "english");
}

TEST_F(LocalizedScripts, CreatingADatabaseWritesAnEmptyOneIntoLanguageOnceItCannotBeFound) {
    mConsole.Clear();
    ASSERT_EQ(Run("r = LanguageCreateDatabase('x')"), "");
    EXPECT_EQ(Global("r"), "true");
    bool created = false;
    // Other lines may be logged by the same call, so the loop looks for one line that matches in
    // text, channel and level together.
    for (const LoggedLine &line : mConsole.Get())
        created = created || (line.text == "Created \"x.langdb\"." && line.channel == "FileSystem" && line.level == 0);
    EXPECT_TRUE(created);
    Handle<LanguageDatabase> x(String("x.langdb"));
    ASSERT_NE(x.GetObject(), nullptr);
    EXPECT_EQ(x->mLanguageResources.GetSize(), 0);

    mConsole.Clear();
    // The extension is replaced before the look-up, so 'x.txt' means x.langdb, which the first
    // call has just created.
    ASSERT_EQ(Run("r = LanguageCreateDatabase('x.txt')"), "");
    EXPECT_EQ(Global("r"), "false");
    bool exists = false;
    for (const LoggedLine &line : mConsole.Get())
        exists = exists || (line.text == "LanguageDatabase \"x.langdb\" already exists!" && line.channel == "ScriptError");
    EXPECT_TRUE(exists);
    EXPECT_TRUE(mTree.Exists("start/Pack/default/Language/x.langdb"));

    // A name with a folder is written there, its extension replaced; no folder, no file.
    const std::string folder = mTree.Disk("start/Pack/default/Language/");
    // The path is pasted into a single-quoted script string, so it must not contain a quote or a
    // backslash, which Lua would read as an escape.
    ASSERT_EQ(Run("r = LanguageCreateDatabase('" + folder + "y.txt')"), "");
    EXPECT_EQ(Global("r"), "true");
    EXPECT_TRUE(mTree.Exists("start/Pack/default/Language/y.langdb"));
    ASSERT_EQ(Run("r = LanguageCreateDatabase('" + mTree.Disk("nowhere/") + "z')"), "");
    EXPECT_EQ(Global("r"), "false");
}

} // namespace
