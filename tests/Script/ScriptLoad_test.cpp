// Script loading: the twin's name, deciphering whole blocks only, the plain-file fallback, the
// messages of missing, empty, truncated, garbled and failing scripts, OnSetupAgent entries,
// the library loaders reading through the engine, the start, project and system scripts, and
// scripts inside archives.
#include "tests/Script/ScriptManagerFixture.h"

#include <map>

#include "Resource/Archive/QVArchive.h"

using namespace script_test;

namespace {

// The expected value for a channel with no lines; compared through EXPECT_EQ, a failure prints the
// lines that were found.
const std::vector<std::string> kNone;

// The preferences the system-file and project-script steps read.
std::map<std::string, std::string> &Preferences() {
    // The map lives as long as the process, so entries of one test are still there in the next.
    // Every test that installs ReadPreference clears it first. It sits in a function because the
    // hook is a plain function pointer and can't carry state of its own.
    static std::map<std::string, std::string> preferences;
    return preferences;
}

// The key arrives as a Symbol, not as text, so each stored name is turned into a Symbol and
// compared. A key that isn't stored returns false and leaves `value` alone; a key stored with
// empty text returns true. The project-script test depends on that difference.
bool ReadPreference(const Symbol &key, String &value) {
    for (const auto &[name, text] : Preferences())
        if (Symbol(name.c_str()) == key) {
            value = text.c_str();
            return true;
        }
    return false;
}

} // namespace

TEST_F(ScriptManagerTest, TheTwinReplacesTheTextAfterTheLastDot) {
    // Only the last dot counts, so "a.b.lua" keeps "a.b". A name without a dot gets the extension
    // appended, and the empty name becomes the extension alone.
    const struct {
        const char *name;
        const char *twin;
    } cases[] = {{"a.lua", "a.lenc"}, {"a", "a.lenc"}, {"a.b.lua", "a.b.lenc"}, {"x.", "x.lenc"}, {"", ".lenc"}};
    for (const auto &c : cases)
        EXPECT_EQ(ScriptManager::GetEncipheredName(c.name), c.twin) << c.name;
}

TEST_F(ScriptManagerTest, WholeBlocksAreDecipheredAndTheRestIsUsedAsItIs) {
    const std::string text = "print('abcd')"; // 13 bytes: one block enciphered, 5 bytes plain
    ASSERT_EQ(text.size(), 13u);
    const std::string stored = Encipher(text);
    // Bytes 0 to 7, "print('a", form the one whole block and change; the last five, "bcd')", are
    // stored as they are.
    EXPECT_NE(stored.substr(0, 8), text.substr(0, 8));
    EXPECT_EQ(stored.substr(8), text.substr(8));
    // Written with mTree.Write because the bytes are enciphered already; WriteScript would
    // encipher them a second time.
    mTree.Write("thirteen.lenc", stored);
    EXPECT_TRUE(ScriptManager::HasEncipheredScript("thirteen.lua"));
    EXPECT_TRUE(ScriptManager::DoLoad("thirteen.lua"));
    // The printed text spans the block boundary, so it comes out right only if the deciphered
    // block and the plain rest are joined again.
    EXPECT_EQ(Lines("ScriptOutput"), (std::vector<std::string>{"abcd"}));
    // The current name is the one asked for, not the name of the twin that was read.
    EXPECT_EQ(ScriptManager::GetCurrentScriptName(), "thirteen.lua");
}

TEST_F(ScriptManagerTest, ThePlainFileIsReadWhenTheTwinIsMissingAndTheTwinWins) {
    mTree.Write("plain.lua", "source = 'plain'");
    EXPECT_FALSE(ScriptManager::HasEncipheredScript("plain.lua"));
    EXPECT_TRUE(ScriptManager::DoLoad("plain.lua"));
    EXPECT_EQ(Global("source"), "plain");
    // Both files exist from here on. The state is the same one, so "twin" replaces the value the
    // plain file set.
    WriteScript("plain.lenc", "source = 'twin'");
    EXPECT_TRUE(ScriptManager::DoLoad("plain.lua"));
    EXPECT_EQ(Global("source"), "twin");
}

TEST_F(ScriptManagerTest, AMissingScriptGivesOnlyTheFailedLineButStillRunsTheLoadSteps) {
    // Defined by hand beforehand, so that the step after the failed load finds a function to
    // record even though no file supplied one.
    EXPECT_EQ(Run("function OnSetupAgent() end"), "");
    EXPECT_FALSE(ScriptManager::DoLoad("missing.lua"));
    const std::vector<LoggedLine> lines = AllLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "ScriptManager::DoLoad:\"missing.lua\" failed to load.");
    EXPECT_EQ(lines[0].channel, "ScriptOutput");
    // A fresh state has this global set to true, so false shows that the load steps ran without a
    // script.
    EXPECT_EQ(Global("_qvbCollectGlobals"), "false");
    ASSERT_EQ(ScriptManager::GetAgentSetupCallbacks().GetNumElements(), 1);
    // The entry is a Lua reference. Real references are positive, while LUA_REFNIL and LUA_NOREF
    // are negative, so the check proves that a function was found.
    EXPECT_GT(*static_cast<const int *>(const_cast<DCArray<int> &>(ScriptManager::GetAgentSetupCallbacks()).GetElement(0)), 0);
    // Still the empty name given in SetUp: a failed load doesn't become the current script.
    EXPECT_EQ(ScriptManager::GetCurrentScriptName(), "");

    lua_State *L = State();
    // LoadScriptFile reports in the manner of luaL_loadfile: a status code, and the message as the
    // single value left on the stack. DoLoad turns the same failure into its one logged line.
    EXPECT_EQ(ScriptManager::LoadScriptFile(L, "missing.lua"), LUA_ERRFILE);
    EXPECT_STREQ(lua_tostring(L, -1), "cannot read missing.lua: No such file or directory");
    EXPECT_EQ(lua_gettop(L), 1);
    lua_settop(L, 0);
}

TEST_F(ScriptManagerTest, BadScriptsFailWithTheirMessagesAndNothingBreaks) {
    WriteScript("syntax.lenc", "x = = 1");
    WriteScript("runtime.lenc", "before = 1\nlocal t = nil\nt.field = 2\nafter = 1");
    WriteScript("empty.lenc", "");
    // The length 9 is needed because the literal contains a zero byte, at which a std::string
    // built from the bare pointer would end. Both this file and the next are written without
    // Encipher.
    mTree.Write("garbage.lenc", std::string("\x1bLua\x51\x00\x01\x04\x08", 9) + std::string(40, '\xA5'));
    mTree.Write("noise.lenc", std::string(64, '\x7F'));

    EXPECT_FALSE(ScriptManager::DoLoad("syntax.lua"));
    EXPECT_EQ(Lines(""), kNone); // a compile error stays unprinted
    EXPECT_EQ(Lines("ScriptOutput"), (std::vector<std::string>{"ScriptManager::DoLoad:\"syntax.lua\" failed to load."}));
    lua_State *L = State();
    // Loading without DoLoad makes the compile message visible, since DoLoad drops it.
    EXPECT_EQ(ScriptManager::LoadScriptFile(L, "syntax.lua"), LUA_ERRSYNTAX);
    // rfind with position 0 can match only at the start, so this tests a prefix and leaves the
    // interpreter's wording open. The chunk is named after the .lua name, not the twin.
    EXPECT_EQ(std::string(lua_tostring(L, -1)).rfind("[string \"syntax.lua\"]:1:", 0), 0u) << lua_tostring(L, -1);
    lua_settop(L, 0);

    mLog.Clear();
    EXPECT_FALSE(ScriptManager::DoLoad("runtime.lua"));
    // Unlike a compile error, a runtime error is written, on no channel, in addition to the failed
    // line. The 3 is the script line of `t.field = 2`.
    EXPECT_EQ(Lines(""), (std::vector<std::string>{
                             "ScriptManager::DoLoad( runtime.lua ) Error: [string \"runtime.lua\"]:3: attempt to index local 't' (a nil value)"}));
    EXPECT_EQ(Lines("ScriptOutput"), (std::vector<std::string>{"ScriptManager::DoLoad:\"runtime.lua\" failed to load."}));
    EXPECT_EQ(Global("before"), "1"); // what ran before the error stays
    EXPECT_EQ(Global("after"), "nil");

    mLog.Clear();
    // An empty file is a valid chunk: it loads, and adds no line to the two failures expected
    // below.
    EXPECT_TRUE(ScriptManager::DoLoad("empty.lua"));
    EXPECT_FALSE(ScriptManager::DoLoad("garbage.lua"));
    EXPECT_FALSE(ScriptManager::DoLoad("noise.lua"));
    EXPECT_EQ(Lines("ScriptOutput"), (std::vector<std::string>{"ScriptManager::DoLoad:\"garbage.lua\" failed to load.",
                                                               "ScriptManager::DoLoad:\"noise.lua\" failed to load."}));
    // Every load above, failed or not, must leave the stack as it found it; one forgotten message
    // would show here.
    EXPECT_EQ(lua_gettop(L), 0);
    EXPECT_EQ(Command("return 'alive'"), "alive");
}

TEST_F(ScriptManagerTest, EachLoadAddsAnOnSetupAgentEntryForTheFunctionOfItsTime) {
    // Each run makes a new local `n` and a new function that closes over it. The first function
    // therefore returns 1 and the second 2, which tells them apart although they share a global
    // name.
    WriteScript("setup.lenc", "local n = (count or 0) + 1 count = n function OnSetupAgent() return n end");
    EXPECT_TRUE(ScriptManager::DoLoad("setup.lua"));
    EXPECT_TRUE(ScriptManager::DoLoad("setup.lua"));
    const DCArray<int> &entries = ScriptManager::GetAgentSetupCallbacks();
    ASSERT_EQ(entries.GetNumElements(), 2);
    lua_State *L = State();
    for (int i = 0; i < 2; ++i) {
        // The entries are references, so the function has to be pushed by reference; looking up
        // the global OnSetupAgent would give the second one both times.
        ScriptManager::PushReference(L, *static_cast<int *>(const_cast<DCArray<int> &>(entries).GetElement(i)));
        ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
        EXPECT_EQ(lua_tointeger(L, -1), i + 1);
        lua_pop(L, 1);
    }
    // References mean nothing outside the state that made them, so a new state has to start with
    // an empty list.
    ScriptManager::Initialize();
    EXPECT_EQ(ScriptManager::GetAgentSetupCallbacks().GetNumElements(), 0);
}

TEST_F(ScriptManagerTest, DofileLoadfileAndRequireReadThroughTheEngine) {
    WriteScript("lib.lenc", "return 'from lib'");
    // `loads` counts how often the file really runs.
    WriteScript("mod.lenc", "loads = (loads or 0) + 1 return {name = 'mod'}");
    EXPECT_EQ(Command("return dofile('lib.lua')"), "from lib");
    EXPECT_EQ(Command("return loadfile('lib.lua')()"), "from lib");
    // `loads` is read after both require calls. It is 1 because the second call takes the module
    // from Lua's table of loaded modules.
    EXPECT_EQ(Command("return require('mod').name, require('mod').name, loads"), "mod|mod|1");
    EXPECT_EQ(Command("local f, m = loadfile('nothing.lua') return m"), "cannot read nothing.lua: No such file or directory");
    // A missing name is treated as an empty one, which leaves nothing between "read" and the
    // colon.
    EXPECT_EQ(Command("return loadfile()"), "nil|cannot read : No such file or directory");
}

TEST_F(ScriptManagerTest, TheSystemFileRunsAtSetUpOnlyWhenItsTwinExists) {
    Preferences().clear();
    // SetUp has already initialised the state with default hooks, so the preference takes effect
    // only at the Initialize calls below.
    GetScriptHooks().mpGetPreferenceString = &ReadPreference;
    Preferences()["LUA System File"] = "system.lua";
    ScriptManager::Initialize();
    EXPECT_TRUE(AllLines().empty()); // no twin: nothing runs, nothing is written
    // DoLoad would fall back to this plain file; the system step doesn't.
    mTree.Write("system.lua", "print('plain system file')");
    ScriptManager::Initialize();
    EXPECT_TRUE(AllLines().empty());
    // Copies the flag while the script runs. It is still true, so globals made by the system file
    // fall in the collecting phase that a finished DoLoad ends.
    WriteScript("system.lenc", "systemRan = _qvbCollectGlobals");
    ScriptManager::Initialize();
    EXPECT_EQ(Global("systemRan"), "true");
    // `error` only writes its line and returns here, so the script goes on to `assert`, which does
    // raise. That failure must leave no line.
    WriteScript("system.lenc", "error('told') assert(false)");
    ScriptManager::Initialize(); // a failing system file is silent, apart from error's own line
    EXPECT_EQ(Lines("ScriptError"), (std::vector<std::string>{"told"}));
    EXPECT_EQ(Lines(""), kNone);
}

TEST_F(ScriptManagerTest, TheProjectScriptRunsInAFreshStateWhenThePreferenceNamesOne) {
    Preferences().clear();
    GetScriptHooks().mpGetPreferenceString = &ReadPreference;
    EXPECT_EQ(Run("old = 1"), "");
    ScriptManager::LoadProjectScript(); // no key: nothing happens
    EXPECT_EQ(Global("old"), "1");
    // A key with empty text counts as present: the state is made anew, which drops `old`, but no
    // script is loaded.
    Preferences()["Project Script"] = "";
    ScriptManager::LoadProjectScript();
    EXPECT_EQ(Global("old"), "nil");
    WriteScript("project.lenc", "project = 'loaded'");
    Preferences()["Project Script"] = "project.lua";
    ScriptManager::LoadProjectScript();
    EXPECT_EQ(Global("project"), "loaded");
}

TEST_F(ScriptManagerTest, ThePendingStartScriptRunsInTheNextUpdateInAFreshState) {
    WriteScript("_boot.lenc", "print('booting') booted = loaded");
    ScriptManager::SetStartScript("_boot.lua", false);
    // The flag becomes the global `loaded`, which the script copies into `booted`. Had the first
    // call's false stayed, the check after the update would read "false".
    ScriptManager::SetStartScript("_boot.lua", true); // a second call replaces the first
    EXPECT_EQ(ScriptManager::GetStartScript(), "_boot.lua");
    // SetStartScript only records the request; nothing runs before Update.
    EXPECT_EQ(Global("booted"), "nil");
    ScriptManager::Update(0.1f);
    EXPECT_EQ(ScriptManager::GetStartScript(), "");
    EXPECT_EQ(Global("booted"), "true");
    EXPECT_EQ(Lines("ScriptOutput"), (std::vector<std::string>{"booting"}));
    // The request was used up by the first update, so the count of printed lines stays at one.
    ScriptManager::Update(0.1f);
    EXPECT_EQ(Lines("ScriptOutput").size(), 1u);
    // Without a state, the update makes one.
    ScriptManager::Shutdown();
    ScriptManager::Update(0.1f);
    EXPECT_NE(ScriptManager::GetState(), nullptr);
}

TEST_F(ScriptManagerTest, ScriptsLoadFromAnArchiveLikeFromAFolder) {
    // The twin (and a plain script) inside a compressed, enciphered archive built by the engine's
    // builder from a game-data folder (the builder keeps its work files in the Tool folder).
    mTree.Write("gamedata/pack/inner.lenc", Encipher("fromArchive = 'twin' print('archived')"));
    mTree.Write("gamedata/pack/plainpacked.lua", "plainFromArchive = true");
    mTree.MakeFolder("tool");
    DirectoryWin32 tool(mTree.Folder("tool"), false);
    DirectoryWin32 gameData;
    gameData.Initialize(mTree.Folder("gamedata"), true, 2);
    mFileSystem.SetRootDirectory(FileSysBase::eRootTool, &tool);
    mFileSystem.SetRootDirectory(FileSysBase::eRootGameData, &gameData);
    mFileSystem.AddDirectory(&gameData, false);
    // No separator is added before "pack", so the text of Folder has to end in one.
    const std::string folder = std::string(mTree.Folder("gamedata").c_str()) + "pack\\";
    {
        // The inner scope destroys the builder before the archive it wrote is opened for reading.
        QVArchive builder;
        builder.SetArchivePath(String((folder + "scripts.qvarch").c_str()));
        builder.SetDataMode(2);
        builder.SetEncrypted(true);
        ASSERT_TRUE(builder.QueueFile(String((folder + "inner.lenc").c_str()), String(folder.c_str()), true));
        ASSERT_TRUE(builder.QueueFile(String((folder + "plainpacked.lua").c_str()), String(folder.c_str()), true));
        ASSERT_TRUE(builder.BuildFromQueue(nullptr));
    }
    // mFileSystem belongs to the fixture and outlives `tool` and `gameData`, so it must drop its
    // pointers to both before the test returns.
    mFileSystem.RemoveDirectoryA(&gameData);
    mFileSystem.SetRootDirectory(FileSysBase::eRootGameData, nullptr);
    mFileSystem.SetRootDirectory(FileSysBase::eRootTool, nullptr);
    // Only the archive is mounted: the loose files are not reachable.
    QVArchive archive;
    archive.ReadHeader(String((folder + "scripts.qvarch").c_str()));
    ASSERT_TRUE(archive.IsValid());
    ASSERT_TRUE(archive.IsEncrypted());
    mFileSystem.AddDirectory(&archive, true);
    EXPECT_TRUE(ScriptManager::HasEncipheredScript("inner.lua"));
    EXPECT_TRUE(ScriptManager::DoLoad("inner.lua"));
    EXPECT_EQ(Global("fromArchive"), "twin");
    EXPECT_TRUE(ScriptManager::DoLoad("plainpacked.lua"));
    EXPECT_EQ(Global("plainFromArchive"), "true");
    // The script returns nothing, hence the empty result, but it runs again and prints the second
    // "archived".
    EXPECT_EQ(Command("return dofile('inner.lua')"), "");
    EXPECT_EQ(Lines("ScriptOutput"), (std::vector<std::string>{"archived", "archived"}));
    // The archive is a local and has to leave the file system before it is destroyed.
    mFileSystem.RemoveDirectoryA(&archive);
}
