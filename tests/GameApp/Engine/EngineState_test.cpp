// The engine state that outlives a restart: scratch forwarders, reset codes, busy counts, the
// hardware exits and their suspension, the names, the pause; and the system-message queue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GameApp/EngineSubsystems.h"
#include "GameApp/GameEngine.h"
#include "GameApp/HardwareExit.h"
#include "GameApp/Platform.h"
#include "GameApp/Window/SystemMessages.h"

namespace {

// Puts the process-wide state back as a new process has it.
class EngineState : public ::testing::Test {
protected:
    // Runs on both sides of a test because the engine's state is process-wide: a test neither
    // inherits what an earlier one left nor passes on its own.
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        GameEngine::SetResetCodeWord(0);
        GameEngine::ClearRestartRequest();
        // Resuming calls the subsystem hooks and raises the render delay to at least 4, so this
        // must come before the delay is zeroed and the hooks are reset below.
        if (GameEngine::IsPaused())
            GameEngine::SetPaused(false);
        GameEngine::SetRenderDelay(0);
        EngineSubsystems::Reset();
        // An enable count of 1 is the resting value. Each suspension takes one off and each
        // release adds one, so a test that stops halfway through a pair would otherwise leave the
        // exits shifted for the next one.
        for (GameEngine::HardwareExit *exit : AllExits()) {
            exit->mEnableCount = 1;
            exit->mbRequested = false;
            exit->mbAcknowledged = false;
            exit->mbTriggering = false;
        }
        GameEngine::SetGameName("");
        GameEngine::SetFriendlyName("");
        GameEngine::SetSaveDataGameName("");
        GameEngine::SetSaveDataComment("by Quorvel");
    }
    static std::vector<GameEngine::HardwareExit *> AllExits() {
        return {GetHardwareExitReset(), GetHardwareExitPower(), GetHardwareExitChannel(), GetHardwareExitDataScreen(),
                GetHardwareExitManual()};
    }
};

TEST_F(EngineState, ScratchForwardersAdvanceAsTheTableSays) {
    // Both arenas are shared by the process, so the checks are relative to the marks found here,
    // and the same marks are put back at the end to release what the test took.
    int32_t used = GameEngine::ScratchGetUsed();
    int32_t small = GameEngine::ScratchGetSmallUsed();
    ASSERT_NE(GameEngine::ScratchAlloc(5), nullptr);
    // The large arena rounds sizes up, so 5 bytes advance it by 8, while the small arena below
    // advances by exactly 5.
    EXPECT_EQ(GameEngine::ScratchGetUsed(), used + 8);
    ASSERT_NE(GameEngine::ScratchAllocSmall(5), nullptr);
    EXPECT_EQ(GameEngine::ScratchGetSmallUsed(), small + 5);
    GameEngine::ScratchLock();
    EXPECT_EQ(GameEngine::ScratchAlloc(4), nullptr) << "no large allocation while locked";
    EXPECT_NE(GameEngine::ScratchAllocSmall(4), nullptr) << "the small arena has no lock";
    GameEngine::ScratchUnlock();
    GameEngine::ScratchSetUsed(used);
    GameEngine::ScratchSetSmallUsed(small);
}

TEST_F(EngineState, ResetCodesReportTheirKindToScripts) {
    struct Case {
        uint32_t word;
        int reported;
    };
    // The 0x20 bit is looked at before 0x40, so 0x60 reports 2 and not 3. Bits outside these two
    // do not affect the answer: 0x10 and 0xFF0F both report 1, just like an empty word.
    for (const Case &c : {Case{0, 1}, Case{0x20, 2}, Case{0x40, 3}, Case{0x60, 2}, Case{0x10, 1}, Case{0xFF0F, 1}}) {
        GameEngine::SetResetCodeWord(c.word);
        EXPECT_EQ(GetResetCodeForScripts(), c.reported) << std::hex << c.word;
    }
    // The word starts as 0x345. With true the old kind is dropped first, giving 0x325; with false
    // the new kind is only OR-ed in, so 0x325 becomes 0x365 and holds both kinds.
    GameEngine::SetResetCodeWord(0x40 | 0x300 | 0x5);
    GameEngine::SetResetCode(0x20, true);
    EXPECT_EQ(GameEngine::GetResetCode(), 0x325u) << "replacing the kind keeps the other bits";
    GameEngine::SetResetCode(0x40, false);
    EXPECT_EQ(GameEngine::GetResetCode(), 0x365u);
}

// User bit n is stored at bit 8 + n of the reset word, so bit 3 is 0x100 << 3 = 0x800. Indexes
// outside 0 to 7 change nothing when set and read back as false, which keeps them off the
// neighbouring bits.
TEST_F(EngineState, UserBitsAreEightAndOthersAreIgnored) {
    GameEngine::SetResetUserBit(3, true);
    GameEngine::SetResetUserBit(8, true);
    GameEngine::SetResetUserBit(-1, true);
    EXPECT_EQ(GameEngine::GetResetCode(), 0x800u);
    EXPECT_TRUE(GameEngine::GetResetUserBit(3));
    EXPECT_FALSE(GameEngine::GetResetUserBit(8));
    EXPECT_FALSE(GameEngine::GetResetUserBit(-1));
    GameEngine::SetResetUserBit(3, false);
    EXPECT_EQ(GameEngine::GetResetCode(), 0u);
}

int gBusyCalls = 0;
bool gLastBusy = false;
class BusyPlatform : public Platform {
public:
    void SetBusy(bool busy) override {
        ++gBusyCalls;
        gLastBusy = busy;
    }
};

// Only the first SetBusy(true) and the last SetBusy(false) reach the platform; the inner pair just
// moves the count. The fixture does not restore the busy count, so every raise here needs its
// matching drop.
TEST_F(EngineState, TheBusyCountNestsAndThePlatformHearsTheOutermostPair) {
    BusyPlatform platform;
    Platform::SetInstance(&platform);
    gBusyCalls = 0;
    int base = GameEngine::GetBusyCount();
    GameEngine::SetBusy(true);
    GameEngine::SetBusy(true);
    EXPECT_EQ(gBusyCalls, 1);
    EXPECT_TRUE(gLastBusy);
    GameEngine::SetBusy(false);
    EXPECT_EQ(gBusyCalls, 1);
    GameEngine::SetBusy(false);
    EXPECT_EQ(gBusyCalls, 2);
    EXPECT_FALSE(gLastBusy);
    EXPECT_EQ(GameEngine::GetBusyCount(), base);
    // The platform object lives on this test's stack, so it has to be unregistered before the
    // function returns.
    Platform::SetInstance(nullptr);
}

// The enable count goes 1, 0, -1 and back to 0, so one release after two suspensions still leaves
// the exits disabled. It is not clamped at zero; a clamp would make that single release enable
// them too early.
TEST_F(EngineState, SuspendingExitsNests) {
    SuspendSystemExits(true);
    SuspendSystemExits(true);
    SuspendSystemExits(false);
    for (GameEngine::HardwareExit *exit : AllExits()) {
        EXPECT_EQ(exit->GetEnableCount(), 0);
        EXPECT_FALSE(exit->IsEnabled());
    }
    // A reset requested while suspended waits and fires once the count is back to 1.
    RequestHardwareReset();
    GameEngine::PollHardwareExits(false);
    EXPECT_FALSE(GameEngine::IsRestartRequested());
    EXPECT_TRUE(GetHardwareExitReset()->IsRequested());
    SuspendSystemExits(false);
    GameEngine::PollHardwareExits(false);
    EXPECT_TRUE(GameEngine::IsRestartRequested());
    EXPECT_FALSE(GetHardwareExitReset()->IsRequested()) << "the trigger clears the request";
    // The word was 0 after SetUp and would report 1, so the 2 shows that triggering the reset also
    // wrote its kind into the reset code.
    EXPECT_EQ(GetResetCodeForScripts(), 2);
}

// Passing true makes the poll ignore the enable count, which is 0 here, so the request acts at
// once instead of waiting for the release.
TEST_F(EngineState, AForcedPollTriggersADisabledExit) {
    SuspendSystemExits(true);
    GetHardwareExitReset()->Request();
    GameEngine::PollHardwareExits(true);
    EXPECT_TRUE(GameEngine::IsRestartRequested());
    SuspendSystemExits(false);
}

// One poll serves the reset first and stops there if it acted. The power request therefore
// survives the first poll untouched and is acknowledged by the second, when the reset is no longer
// requested.
TEST_F(EngineState, ThePowerExitIsPolledOnlyWhenTheResetDidNotAct) {
    GetHardwareExitPower()->Request();
    GetHardwareExitReset()->Request();
    GameEngine::PollHardwareExits(false);
    EXPECT_TRUE(GetHardwareExitPower()->IsRequested()) << "the reset acted this time";
    EXPECT_FALSE(GetHardwareExitPower()->IsAcknowledged());
    GameEngine::PollHardwareExits(false);
    EXPECT_TRUE(GetHardwareExitPower()->IsAcknowledged());
    // The channel exit answers false even when the reset is pending.
    GetHardwareExitReset()->Request();
    EXPECT_FALSE(GetHardwareExitChannel()->IsPending());
}

// The save data name falls back to the friendly name, and that to the game name, until each has a
// text of its own. The save data comment and the project name stay outside this chain.
TEST_F(EngineState, NamesFallBackAndRefuseTextsThatDoNotFit) {
    EXPECT_TRUE(GameEngine::SetGameName("Demo"));
    EXPECT_STREQ(GameEngine::GetFriendlyName(), "Demo");
    EXPECT_STREQ(GameEngine::GetSaveDataGameName(), "Demo");
    EXPECT_TRUE(GameEngine::SetFriendlyName("The Demo"));
    EXPECT_STREQ(GameEngine::GetSaveDataGameName(), "The Demo");
    EXPECT_STREQ(GameEngine::GetSaveDataComment(), "by Quorvel");
    EXPECT_STREQ(GameEngine::GetProjectName(), "");

    struct Case {
        bool (*set)(const char *);
        const char *(*get)();
        size_t size;
    };
    const Case cases[] = {
        {&GameEngine::SetGameName, &GameEngine::GetGameName, GameEngine::kGameNameSize},
        {&GameEngine::SetFriendlyName, &GameEngine::GetFriendlyName, GameEngine::kFriendlyNameSize},
        {&GameEngine::SetSaveDataGameName, &GameEngine::GetSaveDataGameName, GameEngine::kSaveDataGameNameSize},
        {&GameEngine::SetSaveDataComment, &GameEngine::GetSaveDataComment, GameEngine::kSaveDataCommentSize},
    };
    for (const Case &c : cases) {
        // The sizes include the terminating zero, so size - 1 characters is the longest text
        // accepted and size characters is the shortest one refused.
        std::string fits(c.size - 1, 'a');
        std::string tooLong(c.size, 'b');
        EXPECT_TRUE(c.set(fits.c_str()));
        EXPECT_EQ(std::string(c.get()), fits);
        EXPECT_FALSE(c.set(tooLong.c_str()));
        EXPECT_EQ(std::string(c.get()), fits) << "a refused text leaves the old one";
    }
}

// Collects the hook calls in the order they happen, so the test can check sequence as well as
// count. The hooks are plain function pointers, which is why the log sits outside the test.
std::vector<std::string> gPauseCalls;
void MoviePause(bool on) { gPauseCalls.push_back(on ? "movies paused" : "movies resumed"); }
void SoundPause(bool on) { gPauseCalls.push_back(on ? "channels paused" : "channels resumed"); }
void Mute(bool on) { gPauseCalls.push_back(on ? "muted" : "unmuted"); }
void Roots() { gPauseCalls.push_back("roots marked"); }

TEST_F(EngineState, PausingAndResumingTellTheSubsystemsOnce) {
    EngineSubsystemHooks &hooks = EngineSubsystems::Get();
    hooks.mpMoviePlayerPauseAll = &MoviePause;
    hooks.mpSoundPauseAllChannels = &SoundPause;
    hooks.mpSoundSystemSetMasterMute = &Mute;
    hooks.mpPlaybackControllerMarkRootsResumed = &Roots;
    gPauseCalls.clear();
    GameEngine::SetPaused(false);
    EXPECT_TRUE(gPauseCalls.empty()) << "not paused: nothing changes";
    EXPECT_EQ(GameEngine::GetRenderDelay(), 0);
    GameEngine::SetPaused(true);
    // The second pause finds the engine already paused and must add no entries to the log.
    GameEngine::SetPaused(true);
    EXPECT_EQ(gPauseCalls, (std::vector<std::string>{"movies paused", "channels paused", "muted"}));
    gPauseCalls.clear();
    GameEngine::SetPaused(false);
    // Unmuting comes last, after the channels run again and the roots are marked; marking the
    // roots has no counterpart on the pause side.
    EXPECT_EQ(gPauseCalls, (std::vector<std::string>{"movies resumed", "channels resumed", "roots marked", "unmuted"}));
    EXPECT_EQ(GameEngine::GetRenderDelay(), 4);
    // The resume takes the larger of the current delay and 4: 0 became 4 above, while 7 stays 7.
    GameEngine::SetRenderDelay(7);
    GameEngine::SetPaused(true);
    GameEngine::SetPaused(false);
    EXPECT_EQ(GameEngine::GetRenderDelay(), 7) << "the resume only raises the delay to 4";
}

// --- System messages ------------------------------------------------------------------------------

TEST(SystemMessages, PendingCallsRunOnceInOrderAndIdsKeepCounting) {
    PendingSystemMessages &queue = PendingSystemMessages::Get();
    // The queue is shared by the process, so calls left from elsewhere are run off before counting
    // starts.
    queue.Update();
    std::vector<int> order;
    int first = queue.Post([&] { order.push_back(1); });
    int second = queue.Post([&] {
        order.push_back(2);
        // Posting from inside a running call is allowed; the new call goes to the next Update, so
        // an update cannot be kept going by calls that repost themselves.
        queue.Post([&] { order.push_back(3); });
    });
    EXPECT_EQ(second, first + 1);
    queue.Update();
    EXPECT_EQ(order, (std::vector<int>{1, 2})) << "a call posted during the update waits";
    queue.Update();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    queue.Update();
    EXPECT_EQ(order.size(), 3u);
    // The nested post already took second + 1, so this id must be higher still: ids are not reused
    // once the queue has emptied.
    EXPECT_GT(queue.Post([] {}), second + 1);
    // Runs the last empty call so that nothing stays behind in the shared queue.
    queue.Update();
}

// Records its id on dismissal in a vector it does not own, which must outlive the message; the
// display methods do nothing.
class TestMessage : public SystemMessageBase {
public:
    explicit TestMessage(std::vector<int> *dismissed) : mpDismissed(dismissed) {}
    void Show() override {}
    void Hide() override {}
    bool IsShown() override { return false; }
    void Dismiss() override { mpDismissed->push_back(mId); }
    std::vector<int> *mpDismissed;
};

// Hands each new message a pointer to its own mDismissed, so the collection must stay at one
// address while its messages are in use.
class TestCollection : public SystemMessageCollectionBase {
public:
    void Update() override {}
    void ShowPending() override {}
    void HidePending() override {}
    bool IsShowing() override { return false; }
    SystemMessageBase *CreateMessage() override { return new TestMessage(&mDismissed); }
    void OnMessageQueued(int) override {}
    void OnMessageRemoved(int) override {}
    std::vector<int> mDismissed;
};

TEST(SystemMessages, QueueingDismissesOlderMessagesButNotTheSameOne) {
    TestCollection collection;
    EXPECT_EQ(collection.FirstPending(), -1);
    // GetMessage creates the message on first use and returns the same one afterwards, which is
    // why the text set here is found again two lines below.
    collection.GetMessage(7)->SetText("seven");
    collection.GetMessage(8);
    EXPECT_STREQ(collection.GetMessage(7)->GetText(), "seven");
    EXPECT_EQ(collection.QueueMessage(7), 0);
    EXPECT_EQ(collection.QueueMessage(7), 0);
    EXPECT_TRUE(collection.mDismissed.empty());
    // Queueing 8 dismisses the pending 7, whereas queueing 7 a second time dismissed nothing.
    EXPECT_EQ(collection.QueueMessage(8), 0);
    EXPECT_EQ(collection.mDismissed, std::vector<int>{7});
    // Fills the pending list directly to get a duplicate id. The checks show a result of 1 and
    // that the leading 8 is gone; they do not settle whether the second 8 remains.
    collection.mPending = {8, 9, 8};
    EXPECT_EQ(collection.RemovePending(8), 1);
    EXPECT_EQ(collection.FirstPending(), 9);
    collection.ClearAllTexts();
    // A cleared text reads as null, not as an empty string, so callers have to check the pointer.
    EXPECT_EQ(collection.GetMessage(7)->GetText(), nullptr);
    // Constructing a collection does not register it: the global lookup still finds none while the
    // local one is alive.
    EXPECT_FALSE(HasSystemMessageCollection());
    EXPECT_EQ(GetSystemMessageCollection(), nullptr);
    EXPECT_FALSE(SystemHUD::Get().Activate());
    EXPECT_FALSE(SystemHUD::Get().CanActivate());
}

} // namespace

#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/FileSystem/FileSystemFixtures.h"

namespace {

// The low four bits of the reset word hold the entry's position counted from 1. Position 3 turns
// 0x20 into 0x23 and position 15 gives 0x2F; position 16 would need bit 0x10, so it is refused and
// the word stays as it was.
TEST_F(EngineState, TheSubProjectIsTheIndexOfAWorkingFolderEntryAndNeverSpillsIntoTheKind) {
    filesystem_test::TempTree tree;
    // Seventeen folders make sure that position 16 exists, so its refusal is about range and not
    // about a missing name.
    for (int i = 1; i <= 17; ++i)
        tree.MakeFolder("work/entry" + std::to_string(i));
    FileSysBase fileSystem;
    DirectoryWin32 *work = new DirectoryWin32();
    work->Initialize(String((tree.Disk("work") + "/").c_str()), false, 0);
    fileSystem.SetRootDirectory(FileStore::eRootProject, work);
    // The entries' order is the folder's: find each one's index as the engine counts them.
    std::vector<std::string> order;
    for (String entry = work->FindFirstFile("*"); !entry.empty(); entry = work->FindNextFile("*"))
        order.push_back(entry.c_str());
    work->EndFind();
    // Has to stop the test on failure, because the indexes used below, up to 15, would otherwise
    // read past the vector.
    ASSERT_EQ(order.size(), 17u) << (order.empty() ? "" : order[0]);
    // Reduces a listed path to its last component, for example "work/entry3/" to "entry3". Without
    // any separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole text is kept.
    auto nameAt = [&](size_t index) {
        std::string path = order[index];
        while (!path.empty() && (path.back() == '/' || path.back() == '\\'))
            path.pop_back();
        return path.substr(path.find_last_of("/\\") + 1);
    };

    GameEngine::SetResetCodeWord(0x20);
    EXPECT_TRUE(GameEngine::SetSubProject(String(nameAt(2).c_str())));
    EXPECT_EQ(GameEngine::GetResetCode(), 0x23u);
    EXPECT_TRUE(GameEngine::SetSubProject(String(nameAt(14).c_str())));
    EXPECT_EQ(GameEngine::GetResetCode(), 0x2Fu);
    EXPECT_FALSE(GameEngine::SetSubProject(String(nameAt(15).c_str()))) << "entry 16 does not fit in four bits";
    EXPECT_EQ(GameEngine::GetResetCode(), 0x2Fu);
    EXPECT_FALSE(GameEngine::SetSubProject("no such entry"));
    EXPECT_EQ(GameEngine::GetResetCode(), 0x2Fu);
    // The file system still points at the directory, so it is detached before the test deletes it.
    fileSystem.SetRootDirectory(FileStore::eRootProject, nullptr);
    delete work;
}

} // namespace
