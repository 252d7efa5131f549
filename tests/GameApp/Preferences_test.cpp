// The preferences: the player's file made on the first and on a safe start (with the previous
// one kept), the three layers answering in order, the save, the engine's key reactions, the
// language database choice and the open localisations, damaged, unreadable or unwritable files,
// a key made only for lack of the game's sets (or of an archive that could not be read), the
// player's language database kept while an archive could not be read, a save on a full disk, and
// the live set through a restore of a save game.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Core/Math/Vector2.h"
#include "GameApp/GameEngine.h"
#include "GameApp/Platform/KRVMail.h"
#include "GameApp/PreferenceReactions.h"
#include "GameApp/SaveGame.h"
#include "Resource/Rules/GameLogic.h"
#include "Script/ScriptManager.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "tests/GameApp/GameAppTestSupport.h"

using gameapp_test::EngineFixture;

namespace {

std::vector<std::pair<int, float>> gVolumes;
std::vector<std::string> gDatabases;
void RecordVolume(int channel, float value) { gVolumes.push_back({channel, value}); }
void RecordDatabase(const String &name) { gDatabases.push_back(name.c_str()); }

class Preferences : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        MakeGameData();
        gVolumes.clear();
        gDatabases.clear();
        PreferenceHooks::Install(PreferenceReactions());
    }
    void TearDown() override {
        PreferenceHooks::Install(PreferenceReactions());
        EngineFixture::TearDown();
    }

    // The game's sets: the window's and a general one in "Properties/Preferences".
    void WriteGameSets() {
        PropertySet window;
        window.SetKeyValue<Vector2>(Symbol("Window Size"), Vector2(800.0f, 450.0f));
        window.SetKeyValue<String>(Symbol("Layer"), String("window"));
        window.SetKeyValue<float>(Symbol("Volume Music"), 0.25f);
        ASSERT_TRUE(WriteSetTo(window, "start/Pack/default/Properties/Preferences", "prefs_gamewindow.prop"));
        PropertySet general;
        general.SetKeyValue<bool>(Symbol("Enable Subtitles"), true);
        general.SetKeyValue<String>(Symbol("General Only"), String("general"));
        ASSERT_TRUE(WriteSetTo(general, "start/Pack/default/Properties/Preferences", "prefs_general.prop"));
    }

    void Start() {
        MountAll();
        ASSERT_TRUE(GameEngine::CreateLivePreferences());
        ASSERT_TRUE(GameEngine::LoadPreferences());
    }

    // Reads the player's file from disk into a fresh set (without its parents).
    bool ReadPlayerFile(PropertySet &set) {
        MetaStream stream;
        if (!stream.Open(String(PlayerFile().c_str()), MetaStream::eMetaStream_Read))
            return false;
        bool ok = PerformMetaSerialize(&set, &stream) == eMetaOpSucceed && !stream.HasFailed();
        stream.Close();
        return ok;
    }
    std::string PlayerFile() { return mTree.Disk("docs/Quorvel Games/Pack/prefs.prop"); }
    // Installs reactions that record the volumes and language databases they are given
    // (gVolumes, gDatabases), and configures the preferences as the start does.
    void ConfigureRecordingReactions() {
        PreferenceReactions reactions;
        reactions.mSetVolume = &RecordVolume;
        reactions.mSetCurrentLanguageDatabase = &RecordDatabase;
        PreferenceHooks::Install(reactions);
        GameEngine::ConfigurePreferences(false);
    }
    PropertySet &Live() { return *GameEngine::GetPrefsSet(); }
    // How many lines of the console hold `fragment`.
    int LoggedCount(const std::string &fragment) {
        int n = 0;
        for (const auto &line : mConsole.Get())
            n += line.text.find(fragment) != std::string::npos ? 1 : 0;
        return n;
    }
    // A fresh player's folder, and the player's own file in it as an earlier session saved it
    // (its key "Favourite" = "kept"); its bytes.
    std::string SaveThePlayersOwnFile() {
        PlatformFolder::RemoveTree(mTree.Disk("docs").c_str());
        RestartPlatform();
        Start();
        GameEngine::MarkPreferencesUsed();
        Live().SetKeyValue<String>(Symbol("Favourite"), String("kept"));
        EXPECT_TRUE(GameEngine::SavePreferences());
        RestartPlatform();
        return mTree.Read(kPlayersFile);
    }
    static constexpr const char *kPlayersFile = "docs/Quorvel Games/Pack/prefs.prop";
    template <class T> bool LiveValue(const char *key, T &out) { return Live().GetKeyValue<T>(Symbol(key), out, 1); }
};

TEST_F(Preferences, TheFirstStartCreatesThePlayersFileFromTheInstallLanguage) {
    const struct {
        const char *install;
        bool safe;
        bool subtitles;
    } cases[] = {{"Language=german\n", false, true}, {"Language=english\n", false, false}, {nullptr, false, false},
                 {nullptr, true, true}};
    for (const auto &c : cases) {
        PlatformFolder::RemoveTree(mTree.Disk("docs").c_str());
        PlatformFolder::RemoveTree(mTree.Disk("bin").c_str());
        if (c.install != nullptr)
            SetInstallValues(c.install);
        GameEngine::SetSafeStart(c.safe);
        Start();
        EXPECT_TRUE(Logged("Creating preferences!"));
        ASSERT_TRUE(mTree.Exists("docs/Quorvel Games/Pack/prefs.prop"));
        PropertySet file;
        ASSERT_TRUE(ReadPlayerFile(file));
        bool windowed = !c.safe, subtitles = !c.subtitles;
        EXPECT_TRUE(file.GetKeyValue<bool>(Symbol("Windowed"), windowed, 0));
        EXPECT_TRUE(file.GetKeyValue<bool>(Symbol("Enable Subtitles"), subtitles, 0));
        EXPECT_EQ(windowed, c.safe);
        EXPECT_EQ(subtitles, c.subtitles) << (c.install != nullptr ? c.install : "no install value");
        RestartPlatform();
        mConsole.Clear();
    }
}

// An installer may ask for a new player's game to open in a window (the engine's new player
// otherwise starts in full screen); a safe start is windowed whatever the install says, and a
// player's existing file is not touched.
TEST_F(Preferences, TheInstallValuesCanAskForANewPlayersFileToBeWindowed) {
    const struct {
        const char *install;
        bool safe;
        bool windowed;
        bool subtitles;
    } cases[] = {
        {"Windowed=true\n", false, true, true},
        {"Windowed=true\nLanguage=english\n", false, true, false},
        {"Windowed=false\n", true, true, true},
        {"Windowed=false\n", false, false, false},
        {"Windowed=TRUE\n", false, false, false},
        {"Windowed=1\n", false, false, false},
    };
    for (const auto &c : cases) {
        PlatformFolder::RemoveTree(mTree.Disk("docs").c_str());
        SetInstallValues(c.install);
        GameEngine::SetSafeStart(c.safe);
        Start();
        PropertySet file;
        ASSERT_TRUE(ReadPlayerFile(file)) << c.install;
        bool windowed = !c.windowed, subtitles = !c.subtitles;
        EXPECT_TRUE(file.GetKeyValue<bool>(Symbol("Windowed"), windowed, 0));
        EXPECT_TRUE(file.GetKeyValue<bool>(Symbol("Enable Subtitles"), subtitles, 0));
        EXPECT_EQ(windowed, c.windowed) << c.install << (c.safe ? " (safe start)" : "");
        EXPECT_EQ(subtitles, c.subtitles) << c.install << (c.safe ? " (safe start)" : "");
        RestartPlatform();
    }

    // The player's own file stays as it is.
    SetInstallValues("Windowed=true\n");
    GameEngine::SetSafeStart(false);
    Start();
    Live().SetKeyValue<bool>(Symbol("Windowed"), false);
    ASSERT_TRUE(GameEngine::SavePreferences());
    RestartPlatform();
    mConsole.Clear();
    Start();
    EXPECT_FALSE(Logged("Creating preferences!"));
    bool windowed = true;
    ASSERT_TRUE(LiveValue("Windowed", windowed));
    EXPECT_FALSE(windowed) << "the player chose full screen";
}

TEST_F(Preferences, ThreeLayersAnswerInOrderAndSavedKeysJoinTheLoadedOnes) {
    WriteGameSets();
    Start();
    // The player's own key, written to the file by an earlier session.
    Handle<PropertySet> *player = GameEngine::GetGamePrefs();
    ASSERT_NE(player->GetObject(), nullptr);
    player->GetObject()->SetKeyValue<String>(Symbol("Layer"), String("player"));
    player->GetObject()->SetKeyValue<String>(Symbol("Player Only"), String("player"));
    String text;
    ASSERT_TRUE(LiveValue("Layer", text));
    EXPECT_EQ(text, "player");
    ASSERT_TRUE(LiveValue("General Only", text));
    EXPECT_EQ(text, "general");
    Live().SetKeyValue<String>(Symbol("Layer"), String("live"));
    ASSERT_TRUE(LiveValue("Layer", text));
    EXPECT_EQ(text, "live");
    Vector2 size;
    ASSERT_TRUE(LiveValue("Window Size", size));
    EXPECT_EQ(size, Vector2(800.0f, 450.0f));

    Live().SetKeyValue<int>(Symbol("Script Key"), 42);
    ASSERT_TRUE(GameEngine::SavePreferences());
    PropertySet file;
    ASSERT_TRUE(ReadPlayerFile(file));
    int scripted = 0;
    EXPECT_TRUE(file.GetKeyValue<int>(Symbol("Script Key"), scripted, 0));
    EXPECT_EQ(scripted, 42);
    EXPECT_TRUE(file.GetKeyValue<String>(Symbol("Player Only"), text, 0));
    EXPECT_TRUE(file.GetKeyValue<String>(Symbol("Layer"), text, 0));
    EXPECT_EQ(text, "live");
    bool windowed = false;
    EXPECT_TRUE(file.GetKeyValue<bool>(Symbol("Windowed"), windowed, 0)) << "the keys loaded from the file stay";
}

TEST_F(Preferences, ASafeStartRebuildsTheFileAndKeepsThePreviousOneBesideIt) {
    Start();
    GameEngine::MarkPreferencesUsed();
    Live().SetKeyValue<String>(Symbol("Favourite"), String("kept"));
    ASSERT_TRUE(GameEngine::SavePreferences());
    std::string before = mTree.Read("docs/Quorvel Games/Pack/prefs.prop");
    RestartPlatform();
    GameEngine::SetSafeStart(true);
    mConsole.Clear();
    Start();
    EXPECT_TRUE(Logged("The previous preferences were kept as \"prefs.prop.bak\"."));
    EXPECT_EQ(mTree.Read("docs/Quorvel Games/Pack/prefs.prop.bak"), before);
    PropertySet file;
    ASSERT_TRUE(ReadPlayerFile(file));
    Set<Symbol> keys;
    file.GetKeys(keys, false);
    EXPECT_EQ(keys.GetSize(), 2) << "Windowed and Enable Subtitles";
    bool windowed = false;
    ASSERT_TRUE(file.GetKeyValue<bool>(Symbol("Windowed"), windowed, 0));
    EXPECT_TRUE(windowed);
    String favourite;
    EXPECT_FALSE(LiveValue("Favourite", favourite));
}

// A safe start that is itself interrupted leaves a file it made: the next safe start must not
// take that for the player's and put it over the backup of the player's own file. Once a start
// has completed with a file, that file is the player's and the next safe start backs it up.
TEST_F(Preferences, SafeStartsThatNeverFinishKeepTheBackupOfThePlayersOwnFile) {
    const std::string bak = "docs/Quorvel Games/Pack/prefs.prop.bak";
    Start();
    GameEngine::MarkPreferencesUsed();
    Live().SetKeyValue<String>(Symbol("Favourite"), String("first"));
    ASSERT_TRUE(GameEngine::SavePreferences());
    const std::string own = mTree.Read("docs/Quorvel Games/Pack/prefs.prop");
    for (int interrupted = 1; interrupted <= 2; ++interrupted) {
        RestartPlatform();
        GameEngine::SetSafeStart(true);
        mConsole.Clear();
        Start();
        EXPECT_TRUE(Logged("Creating preferences!"));
        EXPECT_EQ(Logged("The previous preferences were kept as \"prefs.prop.bak\"."), interrupted == 1) << interrupted;
        EXPECT_EQ(mTree.Read(bak), own) << "after safe start " << interrupted;
        String favourite;
        EXPECT_FALSE(LiveValue("Favourite", favourite));
        // The start is cut off here: no completion, and a shutdown after a failed start saves.
        EXPECT_TRUE(GameEngine::SavePreferences());
    }
    EXPECT_TRUE(Logged("is kept; \"prefs.prop\" was made by a start that did not finish."));

    // A start completes with the rebuilt file; the player changes it, and a later safe start
    // backs up that file.
    RestartPlatform();
    GameEngine::SetSafeStart(false);
    Start();
    GameEngine::MarkPreferencesUsed();
    Live().SetKeyValue<String>(Symbol("Favourite"), String("second"));
    ASSERT_TRUE(GameEngine::SavePreferences());
    const std::string later = mTree.Read("docs/Quorvel Games/Pack/prefs.prop");
    RestartPlatform();
    GameEngine::SetSafeStart(true);
    Start();
    EXPECT_EQ(mTree.Read(bak), later);
}

TEST_F(Preferences, AFirstStartThatNeverFinishesLeavesNoBackupOfItsDefaults) {
    Start();
    RestartPlatform();
    GameEngine::SetSafeStart(true);
    Start();
    EXPECT_FALSE(mTree.Exists("docs/Quorvel Games/Pack/prefs.prop.bak"));
    EXPECT_TRUE(mTree.Exists("docs/Quorvel Games/Pack/prefs.prop.unused")) << "no completed start has used the file";
    GameEngine::MarkPreferencesUsed();
    EXPECT_FALSE(mTree.Exists("docs/Quorvel Games/Pack/prefs.prop.unused")) << "nothing of the mark is left";
}

TEST_F(Preferences, ADamagedPlayersFileIsKeptAsideAndTheDefaultsRun) {
    WriteGameSets();
    mTree.Write("docs/Quorvel Games/Pack/prefs.prop", std::string("ERTM\xFF\xFF\xFF\x7F garbage", 17));
    Start();
    EXPECT_TRUE(Logged("could not be read; it is kept as \"prefs.prop.bad\""));
    EXPECT_TRUE(mTree.Exists("docs/Quorvel Games/Pack/prefs.prop.bad"));
    String text;
    ASSERT_TRUE(LiveValue("General Only", text)) << "the game's sets still answer";
    EXPECT_TRUE(GameEngine::SavePreferences());
    PropertySet file;
    EXPECT_TRUE(ReadPlayerFile(file)) << "a fresh file replaces the damaged one";
}

// A player's file the engine cannot read, damaged or one the player's account may not read (mode
// 000, read by a thread without root's override of file permissions), is kept whole as
// "prefs.prop.bad": it is renamed, not read, so its bytes survive either way, and a fresh file
// takes its place for the quit to write. When the file cannot be renamed (a folder holds the name
// "prefs.prop.bad"), the console says it was not kept, the defaults run and nothing is written
// over the file.
TEST_F(Preferences, APlayersFileThatCannotBeReadIsKeptAsideOrLeftAsItIs) {
    const std::string bad = std::string(kPlayersFile) + ".bad";
    const std::string garbage("ERTM\xFF\xFF\xFF\x7F garbage", 17);
    const struct {
        const char *what;
        bool unreadable; // else damaged
        bool badTaken;   // a folder holds the name "prefs.prop.bad"
    } cases[] = {{"damaged", false, false},
                 {"unreadable", true, false},
                 {"damaged, its name for keeping taken", false, true},
                 {"unreadable, its name for keeping taken", true, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string before = SaveThePlayersOwnFile();
        ASSERT_NE(before.find("kept"), std::string::npos);
        if (!c.unreadable) {
            mTree.Write(kPlayersFile, garbage);
            before = garbage;
        }
        if (c.badTaken)
            mTree.Write(bad + "/older.txt", "a folder with the name");
        ASSERT_EQ(chmod(mTree.Disk(kPlayersFile).c_str(), c.unreadable ? 0 : 0644), 0);
        mConsole.Clear();
        {
            platform_test::ObeyFilePermissions obey;
            Start();
        }
        String favourite;
        EXPECT_FALSE(LiveValue("Favourite", favourite)) << "the defaults run";
        EXPECT_FALSE(Logged("Failed to copy file"));
        EXPECT_EQ(Logged("could not be read; it is kept as \"prefs.prop.bad\""), !c.badTaken);
        if (!c.badTaken) {
            EXPECT_EQ(mTree.Read(bad), before) << "the bytes are kept whole";
            ASSERT_TRUE(GameEngine::SavePreferences());
            PropertySet fresh;
            EXPECT_TRUE(ReadPlayerFile(fresh)) << "a fresh file took the damaged one's place";
            EXPECT_EQ(mTree.Read(bad), before);
        } else {
            EXPECT_EQ(LoggedCount("could not be read, nor kept as \"prefs.prop.bad\"; the game's defaults are used and "
                                  "the file is left as it is: the preferences are not saved."),
                      1);
            EXPECT_FALSE(GameEngine::SavePreferences());
            EXPECT_FALSE(GameEngine::SavePreferences());
            EXPECT_EQ(LoggedCount("nor kept as"), 1) << "said once";
            EXPECT_EQ(mTree.Read(kPlayersFile), before) << "nothing is written over the player's file";
            struct stat info = {};
            ASSERT_EQ(stat(mTree.Disk(kPlayersFile).c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, c.unreadable ? 0u : 0644u);
        }
    }
}

// A safe start keeps the player's previous file as "prefs.prop.bak" by renaming it, so a file the
// player's account may not read is kept whole too; when the file cannot be renamed (a folder holds
// the name "prefs.prop.bak"), the console says so and the file stays as it is: no new file
// replaces it, and the start goes on with it.
TEST_F(Preferences, ASafeStartKeepsAFileItCannotReadAndReplacesNoneItCannotKeep) {
    const std::string bak = std::string(kPlayersFile) + ".bak";
    const struct {
        const char *what;
        bool unreadable;
        bool bakTaken;
    } cases[] = {{"unreadable", true, false}, {"its name for keeping taken", false, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = SaveThePlayersOwnFile();
        if (c.bakTaken)
            mTree.Write(bak + "/older.txt", "a folder with the name");
        ASSERT_EQ(chmod(mTree.Disk(kPlayersFile).c_str(), c.unreadable ? 0 : 0644), 0);
        GameEngine::SetSafeStart(true);
        mConsole.Clear();
        {
            platform_test::ObeyFilePermissions obey;
            Start();
        }
        GameEngine::SetSafeStart(false);
        EXPECT_FALSE(Logged("Failed to copy file"));
        EXPECT_EQ(Logged("The previous preferences were kept as \"prefs.prop.bak\"."), !c.bakTaken);
        String favourite;
        if (!c.bakTaken) {
            EXPECT_EQ(mTree.Read(bak), before) << "the bytes are kept whole";
            PropertySet rebuilt;
            ASSERT_TRUE(ReadPlayerFile(rebuilt));
            EXPECT_FALSE(rebuilt.ExistKey(Symbol("Favourite"), false)) << "the safe start's new file";
            EXPECT_FALSE(LiveValue("Favourite", favourite));
        } else {
            EXPECT_TRUE(Logged("The previous preferences could not be kept as \"prefs.prop.bak\"; \"prefs.prop\" is left "
                               "as it is."));
            EXPECT_EQ(mTree.Read(kPlayersFile), before) << "no new file replaced it";
            EXPECT_TRUE(LiveValue("Favourite", favourite)) << "the player's file is read as at any start";
        }
    }
}

// The game-logic start names its parent set through the preference "Default Game Logic
// Properties", creating the key empty when no set holds it. Without the game's own sets (no game
// data, the set with the key could not be read, or an archive of the game data that could hold it
// could not be read) the key is missing only for lack of them: it is not made, the player's file
// does not get it, and the next start with the game's sets finds the game's value. With the
// game's sets read and none holding the key, it is made empty and saved, as always.
TEST_F(Preferences, AKeyMissingForLackOfTheGamesSetsIsNotSavedToHideThemLater) {
    const Symbol key("Default Game Logic Properties");
    const std::string folder = "start/Pack/default/Properties/Preferences";
    const struct {
        const char *what;
        bool gameSets;
        bool generalDamaged;
        bool archiveDamaged; // an archive beside the sets, cut short
        bool saved;          // the empty key reaches the player's file
    } cases[] = {{"no game data", false, false, false, false},
                 {"the general set damaged", true, true, false, false},
                 {"an archive beside the game's sets damaged", true, false, true, false},
                 {"the game's sets without the key", true, false, false, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        PlatformFolder::RemoveTree(mTree.Disk("docs").c_str());
        PlatformFolder::RemoveTree(mTree.Disk(folder).c_str());
        MakeGameData();
        RestartPlatform();
        if (c.gameSets)
            WriteGameSets();
        if (c.generalDamaged)
            mTree.Write(folder + "/prefs_general.prop", std::string("ERTM\xFF\xFF\xFF\x7F garbage", 17));
        // The first words of an archive's header, and nothing after them.
        if (c.archiveDamaged)
            mTree.Write(folder + "/more_prefs.qvarch", std::string("\x08\0\0\0\0\0\0\0", 8));
        Start();
        EXPECT_EQ(GetGameLogicPropertiesName(), String());
        EXPECT_EQ(Live().ExistKey(key, false), c.saved);
        ASSERT_TRUE(GameEngine::SavePreferences());
        PropertySet file;
        ASSERT_TRUE(ReadPlayerFile(file));
        EXPECT_EQ(file.ExistKey(key, false), c.saved);
        if (c.saved)
            continue;

        // The game's sets are back, the general one naming the game logic's parent.
        RestartPlatform();
        unlink(mTree.Disk(folder + "/more_prefs.qvarch").c_str());
        WriteGameSets();
        PropertySet general;
        general.SetKeyValue<String>(key, String("logic.prop"));
        ASSERT_TRUE(WriteSetTo(general, folder, "prefs_general.prop"));
        Start();
        EXPECT_EQ(GetGameLogicPropertiesName(), String("logic.prop"));
    }
}

TEST_F(Preferences, WithoutThePlayersFileOrAsAutorunNothingIsSaved) {
    Start();
    // The player's file went away: the save does not make one in some other folder.
    unlink(PlayerFile().c_str());
    dynamic_cast<DirectoryWin32 *>(mpFileSystem->GetRootDirectory(FileStore::eRootUser).get())->RefreshNameCache();
    EXPECT_FALSE(GameEngine::SavePreferences());
    EXPECT_FALSE(mTree.Exists("docs/Quorvel Games/Pack/prefs.prop"));
    GameEngine::SetExecutablePath("autorun.exe");
    EXPECT_FALSE(GameEngine::SavePreferences());
}

TEST_F(Preferences, ConfigurationRunsTheReactionsWithTheLoadedValuesAndSetsTheGameDefaults) {
    WriteGameSets();
    Start();
    ConfigureRecordingReactions();
    ASSERT_FALSE(gVolumes.empty());
    EXPECT_EQ(gVolumes.back(), (std::pair<int, float>(3, 0.25f))) << "the music volume the window's set holds";
    PropertySet *window = Handle<PropertySet>(String("prefs_gamewindow.prop")).GetObject();
    ASSERT_NE(window, nullptr);
    Vector2 fullscreen;
    ASSERT_TRUE(window->GetKeyValue<Vector2>(Symbol("Fullscreen Size"), fullscreen, 0));
    EXPECT_EQ(fullscreen, Vector2(1024.0f, 768.0f));
    PropertySet *general = Handle<PropertySet>(String("prefs_general.prop")).GetObject();
    bool subtitles = true;
    ASSERT_TRUE(general->GetKeyValue<bool>(Symbol("Enable Subtitles"), subtitles, 0));
    EXPECT_FALSE(subtitles);
    // A later change reaches the reaction when the changes are dispatched.
    gVolumes.clear();
    Live().SetKeyValue<float>(Symbol("Volume Master"), 0.5f);
    PropertySet::ProcessModifiedSets();
    ASSERT_EQ(gVolumes.size(), 1u);
    EXPECT_EQ(gVolumes[0], (std::pair<int, float>(0, 0.5f)));
    HandleObjectInfo *record = mpCache->FindCachedObjectOrEmpty("game_prefs.prop").GetHandleObjectInfo();
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->IsNonPurgeable());
}

// The live set is a plain set of its own under "prefs.prop", kept in memory and marked never to be
// written (0x800) and nothing else: no runtime set. Asked for again in the same cache it is the
// same set; a set cached under the name before it (a copy of the player's file) gives the name up
// to a new, empty live set.
TEST_F(Preferences, TheLiveSetIsAPlainSetMarkedNeverToBeWritten) {
    Start();
    Handle<PropertySet> live = *GameEngine::GetPrefs();
    ASSERT_NE(live.GetObject(), nullptr);
    EXPECT_EQ(live->mPropertyFlags.mFlags, uint32_t(PropertySet::eNotSerializable));
    EXPECT_TRUE(live.GetHandleObjectInfo()->IsNonPurgeable());
    EXPECT_EQ(mpCache->FindCachedObjectOrEmpty("prefs.prop").GetHandleObjectInfo(), live.GetHandleObjectInfo());
    live->SetKeyValue<int>(Symbol("Kept"), 4);
    GameEngine::ReleasePreferences();
    ASSERT_TRUE(GameEngine::CreateLivePreferences());
    EXPECT_EQ(GameEngine::GetPrefsSet(), live.GetObject());

    // A copy of the player's file read under the live set's name before the live set was made.
    RestartPlatform();
    MountAll();
    Handle<PropertySet> copy{String("prefs.prop")};
    ASSERT_NE(copy.GetObject(), nullptr) << "the player's file of the start above";
    ASSERT_TRUE(GameEngine::CreateLivePreferences());
    PropertySet *made = GameEngine::GetPrefsSet();
    ASSERT_NE(made, nullptr);
    EXPECT_NE(made, copy.GetObject());
    EXPECT_EQ(made->mPropertyFlags.mFlags, uint32_t(PropertySet::eNotSerializable));
    EXPECT_EQ(made->CountDefinedKeys(), 0) << "never loaded from a file";
    EXPECT_EQ(mpCache->FindCachedObjectOrEmpty("prefs.prop").GetHandleObjectInfo(),
              GameEngine::GetPrefs()->GetHandleObjectInfo());
}

// Restoring a game clears the runtime sets (so does the script function
// SaveLoadClearRuntimeProperties); the preferences are no runtime set: what the player set before
// stays, and a preference changed afterwards still reaches its reaction.
TEST_F(Preferences, APreferenceStillReachesItsReactionAfterARestore) {
    const struct {
        const char *how;
        bool restore; // a whole restore of a save, or only the clearing of the runtime sets
    } cases[] = {{"the runtime sets cleared", false}, {"a save restored", true}};
    for (const auto &c : cases) {
        RestartPlatform();
        Start();
        ConfigureRecordingReactions();
        Handle<PropertySet> journal = CreateRuntimePropertySet("journal.prop");
        journal->SetKeyValue<int>(Symbol("Entries"), 3);
        if (c.restore) {
            ASSERT_TRUE(SaveGame::Save("quick", false)) << c.how;
        }
        Live().SetKeyValue<String>(Symbol("Game Language Database"), String("german.langdb"));
        Live().SetKeyValue<float>(Symbol("Volume Music"), 0.5f);
        journal->SetKeyValue<int>(Symbol("Entries"), 9);
        PropertySet::ProcessModifiedSets();
        if (c.restore) {
            SaveGame::SetPendingLoad("quick");
            ASSERT_TRUE(SaveGame::Restore()) << c.how;
        } else {
            SaveGame::ClearRuntimeProperties(false);
        }
        int entries = 0;
        journal->GetKeyValue<int>(Symbol("Entries"), entries, 0);
        EXPECT_EQ(entries, c.restore ? 3 : 0) << c.how << ": the runtime set was restored or emptied";
        String database;
        float music = 0.0f;
        EXPECT_TRUE(LiveValue("Game Language Database", database)) << c.how;
        EXPECT_EQ(database, "german.langdb") << c.how;
        EXPECT_TRUE(Live().GetKeyValue<float>(Symbol("Volume Music"), music, 0)) << c.how;
        EXPECT_EQ(music, 0.5f) << c.how;
        gVolumes.clear();
        gDatabases.clear();
        Live().SetKeyValue<float>(Symbol("Volume Music"), 0.75f);
        Live().SetKeyValue<String>(Symbol("Game Language Database"), String("english.langdb"));
        PropertySet::ProcessModifiedSets();
        EXPECT_EQ(gVolumes, (std::vector<std::pair<int, float>>{{3, 0.75f}})) << c.how;
        EXPECT_EQ(gDatabases, std::vector<std::string>{"english.langdb"}) << c.how;
        journal.Clear();
        SaveGame::SetPendingLoad(String());
        ScriptManager::SetStartScript(String(), false);
    }
}

// The system's language, as LANG names it (LC_ALL and LC_MESSAGES unset), while it lives; LANG is
// put back after.
class SystemLanguage {
public:
    explicit SystemLanguage(const char *lang) {
        const char *saved = std::getenv("LANG");
        mSaved = saved != nullptr ? saved : "";
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        setenv("LANG", lang, 1);
    }
    ~SystemLanguage() { mSaved.empty() ? unsetenv("LANG") : setenv("LANG", mSaved.c_str(), 1); }

private:
    std::string mSaved;
};

TEST_F(Preferences, TheSystemLanguagePicksItsDatabaseWhenOneExists) {
    SystemLanguage language("fr_FR.UTF-8");
    mTree.Write("start/Pack/default/french.langdb", "db");
    mTree.Write("start/Pack/default/english.langdb", "db");
    Start();
    PreferenceReactions reactions;
    reactions.mSetCurrentLanguageDatabase = &RecordDatabase;
    PreferenceHooks::Install(reactions);
    GameEngine::MatchLanguageToSystem();
    EXPECT_TRUE(Logged("Enabling language database \"french.langdb\" to match system language setting \"french\"."));
    String database;
    ASSERT_TRUE(LiveValue("Game Language Database", database));
    EXPECT_EQ(database, "french.langdb");
    ASSERT_FALSE(gDatabases.empty());
    EXPECT_EQ(gDatabases.back(), "french.langdb");
    Set<String> open;
    ASSERT_TRUE(LiveValue("Open Localizations", open));
    EXPECT_TRUE(open.Contains("french"));
    EXPECT_FALSE(open.Contains("english"));
    setenv("LANG", "it_IT", 1);
    GameEngine::MatchLanguageToSystem();
    EXPECT_TRUE(Logged("Warning, unable to find language database \"italian.langdb\" to match system language setting \"italian\"."));
}

// An archive of the game data that could not be read may hold what decides whether the game
// matches its language database to the system language at all (the graph dialogs' switch, with
// which the player's database is kept): such a start leaves the player's database and open
// localisations as they are, and says why, instead of writing the system's over them for good.
// With every archive read the system language picks its database as always.
TEST_F(Preferences, WhileAnArchiveOfTheGameIsUnreadTheSystemLanguageLeavesThePlayersDatabase) {
    SystemLanguage language("fr_FR.UTF-8");
    mTree.Write("start/Pack/default/french.langdb", "db");
    mTree.Write("start/Pack/default/german.langdb", "db");
    const std::string archive = "start/Pack/default/dialogs.qvarch";
    const struct {
        const char *what;
        bool unread;
        const char *database;
        const char *open;
    } cases[] = {{"an archive cut short", true, "german.langdb", "german"},
                 {"every archive read", false, "french.langdb", "french"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The first words of an archive's header, and nothing after them.
        if (c.unread)
            mTree.Write(archive, std::string("\x08\0\0\0\0\0\0\0", 8));
        else
            unlink(mTree.Disk(archive).c_str());
        RestartPlatform();
        Start();
        mConsole.Clear();
        gDatabases.clear();
        Live().SetKeyValue<String>(Symbol("Game Language Database"), String("german.langdb"));
        Set<String> chosen;
        chosen.Insert("german");
        Live().SetKeyValue<Set<String>>(Symbol("Open Localizations"), chosen);
        PreferenceReactions reactions;
        reactions.mSetCurrentLanguageDatabase = &RecordDatabase;
        PreferenceHooks::Install(reactions);
        GameEngine::MatchLanguageToSystem();
        EXPECT_EQ(Logged("The language database is not matched to system language setting \"french\": an archive of "
                         "the game data could not be read."),
                  c.unread);
        String database;
        ASSERT_TRUE(LiveValue("Game Language Database", database));
        EXPECT_EQ(database, c.database);
        EXPECT_EQ(gDatabases, c.unread ? std::vector<std::string>() : std::vector<std::string>{"french.langdb"});
        Set<String> open;
        ASSERT_TRUE(LiveValue("Open Localizations", open));
        EXPECT_EQ(open.GetSize(), 1);
        EXPECT_TRUE(open.Contains(c.open));
    }
}

TEST_F(Preferences, OpenLocalizationsKeepOneLanguageDatabase) {
    mTree.Write("start/Pack/default/french.langdb", "db");
    mTree.Write("start/Pack/default/english.langdb", "db");
    Start();
    Set<String> open;
    open.Insert("english");
    open.Insert("french");
    open.Insert("commentary");
    Live().SetKeyValue<Set<String>>(Symbol("Open Localizations"), open);
    Live().SetKeyValue<String>(Symbol("Game Language Database"), String("french.langdb"));
    GameEngine::UpdateOpenLocalizations();
    Set<String> result;
    ASSERT_TRUE(LiveValue("Open Localizations", result));
    EXPECT_EQ(result.GetSize(), 2);
    EXPECT_TRUE(result.Contains("french"));
    EXPECT_TRUE(result.Contains("commentary")) << "members that are not databases stay";
    GameEngine::SetOpenLocalization("French", false);
    GameEngine::SetOpenLocalization("Bonus", true);
    ASSERT_TRUE(LiveValue("Open Localizations", result));
    EXPECT_FALSE(result.Contains("french"));
    EXPECT_TRUE(result.Contains("bonus")) << "names are lower-cased";
}

TEST_F(Preferences, TimedTextReadsFallBackToTheirDefaults) {
    EXPECT_FLOAT_EQ(GameEngine::GetTimedTextMinSeconds(), 1.0f);
    EXPECT_FLOAT_EQ(GameEngine::GetTimedTextSecondsPerLetter(), 0.075f);
    Start();
    Live().SetKeyValue<float>(Symbol("Timed Text Min Seconds"), 2.5f);
    EXPECT_FLOAT_EQ(GameEngine::GetTimedTextMinSeconds(), 2.5f);
    EXPECT_FLOAT_EQ(GameEngine::GetTimedTextSecondsPerLetter(), 0.075f);
}

TEST_F(Preferences, TheDeveloperDatabaseSettingIsAPreference) {
    EXPECT_FALSE(SqlUseOnlyLocalDatabase());
    Start();
    EXPECT_FALSE(SqlUseOnlyLocalDatabase());
    Live().SetKeyValue<bool>(Symbol("SQL Use Only Local Database"), true);
    EXPECT_TRUE(SqlUseOnlyLocalDatabase());
    KRVMail *mail = nullptr;
    KRVMailWin32::GetInstance(&mail);
    ASSERT_NE(mail, nullptr);
    mail->Shutdown();
    EXPECT_TRUE(mail->mContacts.IsEmpty());
}

TEST_F(Preferences, AQuickSaveOfTheLiveSetWritesThePlayersFile) {
    Start();
    Live().SetKeyValue<int>(Symbol("Quick"), 9);
    mConsole.Clear();
    EXPECT_TRUE(GameEngine::GetPrefs()->QuickSave());
    EXPECT_TRUE(Logged("HandleObjectInfo::QuickSave: Saved to \""));
    PropertySet file;
    ASSERT_TRUE(ReadPlayerFile(file));
    int quick = 0;
    EXPECT_TRUE(file.GetKeyValue<int>(Symbol("Quick"), quick, 0));
    EXPECT_EQ(quick, 9);
}

// A full disk: the player's folder takes 16 bytes of a written file. The save fails, says so and
// does not say the preferences were saved; the player's file stays as it was.
TEST_F(Preferences, AQuickSaveOnAFullDiskSaysItFailedAndKeepsThePlayersFile) {
    Start();
    const std::string before = mTree.Read("docs/Quorvel Games/Pack/prefs.prop");
    ASSERT_FALSE(before.empty());
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    ASSERT_NE(fileSystem, nullptr);
    // The player's folder as the file system finds it, its writes limited as a full disk's.
    metastream_test::MemoryDirectory full(fileSystem->GetRootDirectoryName(FileStore::eRootUser).c_str());
    full.Put("prefs.prop", before);
    full.mWriteLimit = 16;
    fileSystem->AddDirectory(&full, true);
    Live().SetKeyValue<int>(Symbol("Quick"), 9);
    mConsole.Clear();
    EXPECT_FALSE(GameEngine::GetPrefs()->QuickSave());
    EXPECT_GT(full.mOpenedForWrite, 0) << "the save reached the full disk";
    EXPECT_TRUE(Logged("Unable to write \"prefs.prop\"")) << "the failure is said";
    EXPECT_FALSE(Logged("Saved to")) << "a save that failed is not said to be done";
    EXPECT_EQ(full.Get("prefs.prop"), before);
    fileSystem->RemoveDirectoryA(&full);
    EXPECT_EQ(mTree.Read("docs/Quorvel Games/Pack/prefs.prop"), before);
}

} // namespace

TEST_F(Preferences, TheChoreGroupFilterLetsNonSkeletonValuesThroughUntilThePreferenceSaysOtherwise) {
    Start();
    GameEngine::SetChoreFilterIncludingNonSkeleton(true); // as every start sets it
    GameEngine::ConfigurePreferences(false);
    EXPECT_TRUE(GameEngine::IsChoreFilterIncludingNonSkeleton()) << "no key: the start's value stays";
    for (bool value : {false, true, false}) {
        Live().SetKeyValue<bool>(Symbol("Chore Agent Group Filter Includes Nonskeleton"), value);
        PropertySet::ProcessModifiedSets();
        EXPECT_EQ(GameEngine::IsChoreFilterIncludingNonSkeleton(), value);
    }
    GameEngine::SetChoreFilterIncludingNonSkeleton(true);
}
