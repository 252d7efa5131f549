// Test support for running graph dialogs: the dialog fixture with a script state, the dialog
// manager, injected clocks (ticks are nanoseconds that only move when a test moves them), a few
// script functions that record what dialogs call, and a builder that writes a Dlg of the real node
// kinds with our writer and loads it through the object cache.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/Timer.h"
#include "Dialog/Graph/DialogSystemSwitch.h"
#include "Dialog/Graph/Dlg.h"
#include "Dialog/Graph/DlgClassInfo.h"
#include "Dialog/Graph/DlgConditionKinds.h"
#include "Dialog/Graph/DlgNodeKinds.h"
#include "Dialog/GraphRuntime/DlgManager.h"
#include "Dialog/GraphRuntime/DlgNodeInstances.h"
#include "Script/Lua/lauxlib.h"
#include "Script/ScriptHooks.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"
#include "tests/Dialog/Graph/DlgTestSupport.h"
#include "tests/Script/ScriptRunSupport.h"

namespace dlg_run_test {

// Nanoseconds of the injected clocks: the time-stamp counter and the performance counter both
// read it, at 1e9 counts a second, so a calibrated tick is exactly one nanosecond.
inline uint64_t &Nanoseconds() {
    static uint64_t ns = 1000000;
    return ns;
}
inline uint64_t ReadTicks() { return Nanoseconds(); }
inline int64_t ReadCounter() { return static_cast<int64_t>(Nanoseconds()); }
inline int64_t CounterFrequency() { return 1000000000; }
inline void AdvanceSeconds(double seconds) { Nanoseconds() += static_cast<uint64_t>(seconds * 1e9 + 0.5); }

inline DlgObjID ID(const char *text) { return DlgObjID(Symbol(text)); }

// A C++ callback with an int that appends "<tag><id>" to a shared log.
inline std::vector<std::string> &CallbackLog() {
    static std::vector<std::string> log;
    return log;
}
template <int Tag> void LogCallback(int id) { CallbackLog().push_back(std::string(1, static_cast<char>(Tag)) + std::to_string(id)); }
template <int Tag> FunctionBase *NewLogCallback() { return new Function1<int>(&LogCallback<Tag>); }

// Script functions of the tests: sleep, and stops, pauses, starts, resets and unloads.
inline int ScriptThreadSleep(lua_State *S) {
    ScriptManager::SleepThread(ScriptManager::GetCurrentThread());
    return ScriptManager::Yield(S);
}
inline int ScriptTestStop(lua_State *S) {
    const bool notify = lua_isnoneornil(S, 3) || lua_toboolean(S, 3) != 0;
    if (DlgManager *manager = GetDlgManager())
        manager->StopDlg(static_cast<int32_t>(lua_tonumber(S, 1)), lua_toboolean(S, 2) != 0, notify);
    return 0;
}
inline int ScriptTestPause(lua_State *S) {
    if (DlgManager *manager = GetDlgManager())
        manager->PauseDlg(static_cast<int32_t>(lua_tonumber(S, 1)));
    return 0;
}
inline int ScriptTestReset(lua_State *) {
    if (DlgManager *manager = GetDlgManager())
        manager->Reset();
    return 0;
}
inline int ScriptTestRun(lua_State *S) {
    DlgManager *manager = GetDlgManager();
    const char *name = lua_tostring(S, 1), *node = lua_tostring(S, 2);
    if (manager == nullptr || name == nullptr || node == nullptr)
        return 0;
    Ptr<DlgContext> context(new DlgContext(Handle<Dlg>(String(name)), eDlgModePlay, nullptr));
    lua_pushnumber(S, manager->RunDlg(context, ID(node), false));
    return 1;
}
inline int ScriptTestUnload(lua_State *S) {
    const char *name = lua_tostring(S, 1);
    Handle<Dlg> handle{String(name != nullptr ? name : "")};
    if (HandleObjectInfo *record = handle.GetHandleObjectInfo())
        record->Unload();
    return 0;
}

class DlgRunFixture : public dlg_test::DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        static const Timer::Clocks sClocks{&ReadTicks, &ReadCounter, &CounterFrequency};
        Timer::Get() = Timer(&sClocks);
        AdvanceSeconds(1.0);
        ASSERT_NEAR(Timer::Get().GetSecondsPerTick(), 1e-9, 1e-18);
        ScriptManager::SetThreadedScriptCalls(false);
        ScriptManager::Initialize();
        ASSERT_NE(ScriptManager::GetState(), nullptr);
        lua_State *L = ScriptManager::GetState();
        lua_register(L, "ThreadSleep", &ScriptThreadSleep);
        lua_register(L, "TestStop", &ScriptTestStop);
        lua_register(L, "TestPause", &ScriptTestPause);
        lua_register(L, "TestReset", &ScriptTestReset);
        lua_register(L, "TestRun", &ScriptTestRun);
        lua_register(L, "TestUnload", &ScriptTestUnload);
        ASSERT_EQ(Run("calls = '' function log(text) calls = calls .. text .. ';' end "
                      "function OnBegin(d, id, inst, n) log('B ' .. d .. ' ' .. id .. ' ' .. inst .. ' ' .. n) end "
                      "function OnAny(d, id, inst, n) log('A ' .. id .. ' ' .. n) end "
                      "function OnEnd(d, id, inst, n) log('E ' .. id .. ' ' .. n) end"),
                  "");
        InstallDlgManagerHooks();
        DlgManager::Create();
        ASSERT_NE(GetDlgManager(), nullptr);
        CallbackLog().clear();
        mLog.Clear();
    }
    void TearDown() override {
        DlgManager::Shutdown();
        ScriptManager::Shutdown();
        Timer::Get() = Timer();
        DialogFixture::TearDown();
    }

    std::string Run(const std::string &code) { return script_test::RunChunk(ScriptManager::GetState(), code); }
    std::string DumpLog() {
        std::string all;
        for (const filesystem_test::LoggedLine &line : mLog.Get())
            all += line.text + "|";
        return all;
    }
    std::string Calls() { return script_test::GlobalText(ScriptManager::GetState(), "calls"); }

    // ---- Dialogs -------------------------------------------------------------------------------

    template <class Kind> Kind *Node(Dlg &dlg, const char *id, const char *next = nullptr) {
        auto *node = new Kind();
        node->mDlgObjID = ID(id);
        if (next != nullptr)
            node->mNext.mDlgObjID = ID(next);
        node->mName = Symbol(id);
        dlg.AddNode(node);
        return node;
    }
    // Writes the dialog with our writer under `name` in the memory folder; answers the loaded one.
    Dlg *Store(Dlg &dlg, const std::string &name) {
        dlg.mDlgObjID = ID(name.c_str());
        {
            MetaStream stream;
            EXPECT_TRUE(stream.Open(String(("M:\\" + name).c_str()), MetaStream::eMetaStream_Write));
            EXPECT_EQ(PerformMetaSerialize(&dlg, &stream), eMetaOpSucceed);
            EXPECT_TRUE(stream.Close());
        }
        Dlg *loaded = Handle<Dlg>(String(name.c_str())).GetObject();
        EXPECT_NE(loaded, nullptr) << name;
        return loaded;
    }
    Handle<Dlg> DlgHandle(const std::string &name) { return Handle<Dlg>(String(name.c_str())); }
    DlgNode *Loaded(const std::string &name, const char *node) {
        Dlg *dlg = DlgHandle(name).GetObject();
        return dlg != nullptr ? dlg->FindNode(ID(node)) : nullptr;
    }

    // A first context in the manager's id space.
    Ptr<DlgContext> Context(const std::string &name, int32_t mode = eDlgModePlay) {
        return Ptr<DlgContext>(new DlgContext(DlgHandle(name), mode, nullptr));
    }
    int32_t Start(const std::string &name, const char *node, int32_t mode = eDlgModePlay, bool runNow = false) {
        return GetDlgManager()->RunDlg(Context(name, mode), ID(node), runNow);
    }
    // One frame of the manager.
    void Frame() { GetDlgManager()->PeriodicCall(); }
    bool Running(int32_t id) { return GetDlgManager()->FindDlgInstance(id).get() != nullptr; }
    // The execution count of a node in "all_dlg_state.prop" (read without making a context,
    // which would take an id).
    int32_t Count(const char *node) {
        PropertySet *state = CreateRuntimePropertySet(String("all_dlg_state.prop")).GetObject();
        if (state == nullptr)
            return -1;
        const DlgExecutionCounts *counts =
            state->GetKeyValuePtr<DlgExecutionCounts>(Symbol("id_execution_count_map"), false);
        const int *count = counts != nullptr ? counts->GetValue(ID(node)) : nullptr;
        return count != nullptr ? *count : 0;
    }
};

} // namespace dlg_run_test
