// Test support for the script functions that keep the game's state (property sets, key
// callbacks, resources, save games, rules, containers, files): the scene fixture's memory game
// folder "M:\" and a memory user folder "U:\" that answers wildcard searches, every library
// function installed in a script state, snippets run as script threads (chunk name "t", so
// messages start with "t:" and the line), and the console lines at level 0.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GameApp/GameEngine.h"
#include "GameApp/SaveGame.h"
#include "Script/Lua/lauxlib.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Scene/SceneTestSupport.h"
#include "tests/Script/ScriptRunSupport.h"

namespace data_script_test {

// A memory folder whose searches match its file names against the pattern's file-name part ('*'
// and '?', any letter case), in name order.
class SearchableDirectory : public metastream_test::MemoryDirectory {
public:
    explicit SearchableDirectory(const char *name) : MemoryDirectory(name) {}
    String FindFirstMatch(const String &pattern) override {
        mFound.clear();
        mNext = 0;
        if (IsDisabled())
            return String();
        const String mask = pattern.FileName();
        for (const std::string &name : Names())
            if (String::WildcardMatch(String(name.c_str()), mask))
                mFound.push_back(name);
        std::sort(mFound.begin(), mFound.end());
        return FindNextMatch(pattern);
    }
    String FindNextMatch(const String &) override {
        return mNext < mFound.size() ? String(mFound[mNext++].c_str()) : String();
    }
    String FindFirstFile(const String &pattern) override { return FindFirstMatch(pattern); }
    String FindNextFile(const String &pattern) override { return FindNextMatch(pattern); }

private:
    std::vector<std::string> mFound;
    size_t mNext = 0;
};

struct Line {
    std::string channel;
    std::string text;
};

class DataScriptFixture : public scene_test::SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        mFs.mFileSystem.AddDirectory(&mUser, false);
        mFs.mFileSystem.SetRootDirectory(FileStore::eRootUser, &mUser);
        ScriptManager::SetThreadedScriptCalls(true);
        ScriptManager::SetStringResultMode(false);
        InstallScriptFunctionLibrary();
        ScriptManager::Initialize();
        ASSERT_NE(ScriptManager::GetState(), nullptr);
        mLog.Clear();
    }
    void TearDown() override {
        SaveGame::SetPendingLoad(String());
        GameEngine::SetRenderDelay(0);
        ScriptManager::Shutdown();
        for (const ScriptFunctionFamily &family : GetScriptFunctionFamilies())
            for (const ScriptFunctionList *list : family.mLists)
                if (list != nullptr)
                    ScriptManager::RemoveFunctionList(list);
        SceneFixture::TearDown();
        mFs.mFileSystem.RemoveDirectoryA(&mUser);
    }

    // Runs the snippet as a script thread to its end; false (with the test failed) when it
    // stopped early. The snippet leaves what the test reads in globals.
    bool Run(const std::string &snippet) {
        lua_State *L = ScriptManager::GetState();
        const std::string chunk = snippet + "\n__finished = true";
        if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "=t") != 0) {
            ADD_FAILURE() << lua_tostring(L, -1);
            lua_settop(L, 0);
            return false;
        }
        ScriptManager::StartThread(L, lua_gettop(L));
        lua_settop(L, 0);
        const bool finished = Global("__finished") == "true";
        script_test::RunChunk(L, "__finished = nil");
        EXPECT_TRUE(finished) << snippet;
        return finished;
    }
    std::string Global(const char *name) { return script_test::GlobalText(ScriptManager::GetState(), name); }

    // The lines written at level 0 since the last Clear.
    std::vector<Line> Lines() {
        std::vector<Line> lines;
        for (const auto &line : mLog.Get())
            if (line.level == 0)
                lines.push_back({line.channel, line.text});
        return lines;
    }
    // The level-0 texts, joined with "|" (for short comparisons).
    std::string Texts() {
        std::string joined;
        for (const Line &line : Lines())
            joined += (joined.empty() ? "" : "|") + line.text;
        return joined;
    }

    SearchableDirectory mUser{"U:\\"};
};

} // namespace data_script_test
