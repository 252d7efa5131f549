// Fixture of the script-manager tests: a recorded console, a temporary game folder mounted in a
// file system, an injected collection clock, a few thread functions of the kind the script
// function library provides (Sleep, ThreadSleep, ThreadWake, ...), and a fresh script state per
// test, shut down afterwards so that nothing survives into the next test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/Blowfish.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/FileSystem/FileSystemFixtures.h"
#include "Script/LUAFunction.h"
#include "Script/Lua/lauxlib.h"
#include "Script/ScriptHooks.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"
#include "tests/Script/ScriptRunSupport.h"

namespace script_test {

using filesystem_test::ConsoleRecorder;
using filesystem_test::LoggedLine;
using filesystem_test::TempTree;

// The collection clock: seconds that only move when a test moves them.
struct FakeClock {
    static double &Now() {
        static double now = 100.0;
        return now;
    }
    // Added on every reading (to make the time box of a partial collection run out).
    static double &Step() {
        static double step = 0.0;
        return step;
    }
    static int &Reads() {
        static int reads = 0;
        return reads;
    }
    static double Read() {
        ++Reads();
        double now = Now();
        Now() += Step();
        return now;
    }
};

// Thread functions as the script function library has them, enough to drive threads.
namespace functions {

inline ScriptObject *ThreadArg(lua_State *L, int index) {
    Ptr<ScriptObject> object = ScriptManager::GetScriptObjectArg(L, index, false);
    return object.get();
}

inline int Sleep(lua_State *L) {
    ScriptManager::SleepThreadFor(ScriptManager::GetCurrentThread(), lua_tonumber(L, 1));
    return ScriptManager::Yield(L);
}
inline int ThreadSleep(lua_State *L) {
    ScriptObject *thread = lua_isnoneornil(L, 1) ? ScriptManager::GetCurrentThread() : ThreadArg(L, 1);
    ScriptManager::SleepThread(thread);
    return thread == ScriptManager::GetCurrentThread() ? ScriptManager::Yield(L) : 0;
}
inline int ThreadWake(lua_State *L) {
    ScriptManager::WakeThread(ThreadArg(L, 1), 0);
    return 0;
}
inline int ThreadKill(lua_State *L) {
    if (ScriptObject *thread = ThreadArg(L, 1))
        thread->SetType(ScriptObject::eTypeDeadThread);
    ScriptManager::CollectDeadThreads();
    return 0;
}
inline int ThreadStart(lua_State *L) {
    Ptr<ScriptObject> thread = ScriptManager::StartThread(L, 1);
    lua_settop(L, 0);
    if (thread)
        thread->PushTable(L, false);
    else
        lua_pushnil(L);
    return 1;
}
inline int ThreadWakeAll(lua_State *) {
    ScriptManager::WakeAllThreads();
    return 0;
}
inline int ThreadAllowSleep(lua_State *L) {
    if (ScriptObject *thread = ScriptManager::GetCurrentThread()) {
        if (lua_toboolean(L, 1))
            thread->mFlags &= ~ScriptObject::eFlagNoSleep;
        else
            thread->mFlags |= ScriptObject::eFlagNoSleep;
    }
    return 0;
}
inline int GetCurrentThread(lua_State *L) {
    if (ScriptObject *thread = ScriptManager::GetCurrentThread())
        thread->PushTable(L, false);
    else
        lua_pushnil(L);
    return 1;
}
inline int YieldThread(lua_State *L) { return ScriptManager::Yield(L); }
inline int GetThreadType(lua_State *L) {
    ScriptObject *thread = ThreadArg(L, 1);
    lua_pushstring(L, thread != nullptr ? thread->GetTypeName().c_str() : "none");
    return 1;
}
inline int Where(lua_State *L) {
    String where;
    ScriptManager::GetThreadDescription(where, L);
    lua_pushstring(L, where.c_str());
    return 1;
}

inline const ScriptFunctionRecord kRecords[] = {
    {"Sleep", &Sleep},
    {"ThreadSleep", &ThreadSleep},
    {"ThreadWake", &ThreadWake},
    {"ThreadKill", &ThreadKill},
    {"ThreadStart", &ThreadStart},
    {"ThreadWakeAll", &ThreadWakeAll},
    {"ThreadAllowSleep", &ThreadAllowSleep},
    {"GetCurrentThread", &GetCurrentThread},
    {"Yield", &YieldThread},
    {"GetThreadType", &GetThreadType},
    {"Where", &Where},
};
inline const ScriptFunctionList kList = {kRecords, static_cast<int32_t>(std::size(kRecords))};

} // namespace functions

// Enciphers a script the way its twin is stored: whole 8-byte blocks, the rest as it is.
inline std::string Encipher(const std::string &plain) {
    Blowfish cipher;
    cipher.Init();
    std::string bytes = plain;
    cipher.EncryptBuffer(bytes.data(), Blowfish::WholeBlockBytes(bytes.size()));
    return bytes;
}

class ScriptManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        GetScriptHooks() = ScriptHooks();
        FakeClock::Now() = 100.0;
        FakeClock::Step() = 0.0;
        ScriptManager::SetCollectionClock(&FakeClock::Read);
        ScriptManager::SetThreadedScriptCalls(true);
        ScriptManager::SetStringResultMode(false);
        ScriptManager::SetCurrentScriptName("");
        ScriptManager::SetStartScript("", false);
        ScriptManager::AddFunctionList(&functions::kList);
        mData.reset(new DirectoryWin32(mTree.Folder(), false));
        mFileSystem.AddDirectory(mData.get(), true);
        ScriptManager::Initialize();
        ASSERT_NE(ScriptManager::GetState(), nullptr);
        mLog.Clear();
    }
    void TearDown() override {
        ScriptManager::Shutdown();
        ScriptManager::CheckMemory(200);
        ScriptManager::RemoveFunctionList(&functions::kList);
        ScriptManager::SetCollectionClock(nullptr);
        GetScriptHooks() = ScriptHooks();
        EXPECT_EQ(ScriptObject::sLiveCount, 0);
        EXPECT_EQ(ScriptManager::GetMappedObjectCount(), 0);
        mFileSystem.RemoveDirectoryA(mData.get());
    }

    lua_State *State() { return ScriptManager::GetState(); }

    // Runs `code` as a command; its results joined by '|'.
    std::string Command(const std::string &code) {
        DCArray<String> results = ScriptManager::ExecuteCommand(String(code.c_str()));
        std::string out;
        for (int i = 0; i < results.GetNumElements(); ++i) {
            if (i > 0)
                out += "|";
            out += static_cast<String *>(results.GetElement(i))->c_str();
        }
        return out;
    }

    // Runs `code` to completion on the main state; "" or the error message.
    std::string Run(const std::string &code) { return RunChunk(State(), code); }

    // The global `name` as text (through tostring).
    std::string Global(const char *name) { return GlobalText(State(), name); }

    // Lines of one channel ("" for none), in order.
    std::vector<std::string> Lines(const std::string &channel) {
        std::vector<std::string> out;
        for (const LoggedLine &line : mLog.Get())
            if (line.channel == channel)
                out.push_back(line.text);
        return out;
    }
    std::vector<LoggedLine> AllLines() { return mLog.Get(); }

    void WriteScript(const std::string &name, const std::string &text) { mTree.Write(name, Encipher(text)); }

    ConsoleRecorder mLog;
    TempTree mTree;
    FileSysBase mFileSystem;
    std::unique_ptr<DirectoryWin32> mData;
};

} // namespace script_test
