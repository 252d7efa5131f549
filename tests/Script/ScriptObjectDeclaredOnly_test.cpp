// Holding script threads where ScriptObject is only declared, as a caller of the manager that
// includes ScriptManager.h alone does: a Ptr<ScriptObject> made, copied or dropped in such a file
// must count like one anywhere else. If it did not, a thread that file let go of would stay counted
// for good once dead, reported by every sweep and never freed. This file is compiled on its own
// (not in a batch with the other test files), and checks below that it never sees the class.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "Resource/FileSystem/FileSystemFixtures.h"
#include "Script/ScriptHooks.h"
#include "Script/ScriptManager.h"

namespace {

template <class T, class = void> struct IsComplete : std::false_type {};
template <class T> struct IsComplete<T, std::void_t<decltype(sizeof(T))>> : std::true_type {};
static_assert(!IsComplete<ScriptObject>::value, "this file must see ScriptObject only declared");

class ScriptObjectDeclaredOnlyTest : public ::testing::Test {
protected:
    void SetUp() override {
        GetScriptHooks() = ScriptHooks();
        ScriptManager::SetStartScript("", false);
        ScriptManager::Initialize();
        ASSERT_NE(ScriptManager::GetState(), nullptr);
        mLog.Clear();
    }
    void TearDown() override {
        ScriptManager::Shutdown();
        GetScriptHooks() = ScriptHooks();
    }

    // The dead-thread reports of one sweep, in order.
    std::vector<std::string> SweepReports() {
        mLog.Clear();
        ScriptManager::CollectDeadThreads();
        std::vector<std::string> reports;
        for (const filesystem_test::LoggedLine &line : mLog.Get())
            if (line.text.rfind("Dead thread still referenced!", 0) == 0)
                reports.push_back(line.text);
        return reports;
    }

    filesystem_test::ConsoleRecorder mLog;
};

} // namespace

TEST_F(ScriptObjectDeclaredOnlyTest, AThreadHeldHereIsReportedUntilThisFileDropsItThenFreed) {
    // Script text that ends at once: the thread is dead when the start returns.
    Ptr<ScriptObject> thread = ScriptManager::StartThreadFromString("finished = true");
    ASSERT_TRUE(thread);
    EXPECT_EQ(SweepReports(), (std::vector<std::string>{"Dead thread still referenced! Refs: 1 id: "}));
    thread = nullptr;
    EXPECT_TRUE(SweepReports().empty());
    // Freed by that sweep: nothing is left to report in the next one either.
    EXPECT_TRUE(SweepReports().empty());
}

TEST_F(ScriptObjectDeclaredOnlyTest, ACountTakenHereReachesTheThread) {
    Ptr<ScriptObject> thread = ScriptManager::StartThreadFromString("finished = true");
    ASSERT_TRUE(thread);
    // What a copy of the pointer in this file does.
    PtrModifyRefCount(thread.get(), 1);
    EXPECT_EQ(SweepReports(), (std::vector<std::string>{"Dead thread still referenced! Refs: 2 id: "}));
    PtrModifyRefCount(thread.get(), -1);
    EXPECT_EQ(SweepReports(), (std::vector<std::string>{"Dead thread still referenced! Refs: 1 id: "}));
    thread = nullptr;
    EXPECT_TRUE(SweepReports().empty());
}
