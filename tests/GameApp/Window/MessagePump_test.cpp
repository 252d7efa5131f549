// The application's message pump: auto-repeated key-downs never reach anything, filters are
// asked newest first and may consume or remove themselves, WM_QUIT ends the pass, idle handlers
// run in order.
#include <gtest/gtest.h>

#include <vector>

#include "GameApp/Window/MessagePump.h"
#include "Platform/Window/PlatformWindow.h"

namespace {

// Shared log of (filter id, message) pairs. The filters below append to it as the pump calls them,
// so its order shows who was asked, and when.
std::vector<std::pair<int, uint32_t>> gSeen;

// Each instantiation is a separate function with its own address, so filters can be added and
// removed one by one although all pass a null context.
template <int Id, bool Consume> bool Filter(WindowMessage &message, void *) {
    gSeen.push_back({Id, message.mMessage});
    return Consume;
}

bool SelfRemoving(WindowMessage &message, void *) {
    gSeen.push_back({9, message.mMessage});
    MessagePump::RemoveMessageFilter(&SelfRemoving, nullptr);
    return false;
}

class Pump : public ::testing::Test {
protected:
    void SetUp() override {
        gSeen.clear();
        // The flag and the message queue outlive a test: the quit case leaves the flag set, so
        // both are reset before each case.
        MessagePump::SetQuitReceived(false);
        WindowMessage message;
        while (PlatformMessages::Peek(message, true)) {
        }
    }
    void TearDown() override {
        // Removes all three whichever the case added, so removing an unregistered filter has to be
        // harmless.
        MessagePump::RemoveMessageFilter(&Filter<1, false>, nullptr);
        MessagePump::RemoveMessageFilter(&Filter<2, true>, nullptr);
        MessagePump::RemoveMessageFilter(&SelfRemoving, nullptr);
    }
};

TEST_F(Pump, RepeatsAreDroppedAndFiltersAreAskedNewestFirst) {
    MessagePump::AddMessageFilter(&Filter<1, false>, nullptr);
    MessagePump::AddMessageFilter(&Filter<2, true>, nullptr);
    PlatformMessages::Post(nullptr, WM_KEYDOWN, 'A', 1);
    PlatformMessages::Post(nullptr, WM_KEYDOWN, 'A', 1 | KF_REPEAT_BIT);
    PlatformMessages::Post(nullptr, WM_SYSKEYDOWN, VK_RETURN, 1 | KF_REPEAT_BIT | KF_ALTDOWN_BIT);
    // A key-up carrying the repeat bit must still get through; only key-downs are dropped for it.
    PlatformMessages::Post(nullptr, WM_KEYUP, 'A', 1 | KF_REPEAT_BIT | KF_UP_BIT);
    EXPECT_FALSE(MessagePump::PumpMessages());
    // Filter 2 (newest) consumes everything, so filter 1 never sees a message.
    EXPECT_EQ(gSeen, (std::vector<std::pair<int, uint32_t>>{{2, WM_KEYDOWN}, {2, WM_KEYUP}}));
}

TEST_F(Pump, AFilterMayRemoveItselfWhileTheFiltersAreWalked) {
    MessagePump::AddMessageFilter(&Filter<1, false>, nullptr);
    MessagePump::AddMessageFilter(&SelfRemoving, nullptr);
    PlatformMessages::Post(nullptr, WM_KEYUP, 'B', 1);
    PlatformMessages::Post(nullptr, WM_KEYUP, 'C', 1);
    MessagePump::PumpMessages();
    // 'B' reaches the newest filter (9), which removes itself and returns false, so the same walk
    // must still go on to filter 1; 'C' then meets filter 1 alone.
    EXPECT_EQ(gSeen, (std::vector<std::pair<int, uint32_t>>{{9, WM_KEYUP}, {1, WM_KEYUP}, {1, WM_KEYUP}}));
}

TEST_F(Pump, QuitEndsThePassAndSetsTheFlag) {
    PlatformMessages::Post(nullptr, WM_KEYUP, 'B', 1);
    MessagePump::PostQuitMessage(1);
    PlatformMessages::Post(nullptr, WM_KEYUP, 'C', 1);
    MessagePump::AddMessageFilter(&Filter<1, false>, nullptr);
    EXPECT_TRUE(MessagePump::PumpMessages());
    EXPECT_TRUE(MessagePump::IsQuitReceived());
    // The two entries are 'B' and WM_QUIT itself, since 'C' is still queued: filters are shown the
    // quit message too.
    EXPECT_EQ(gSeen.size(), 2u);
    WindowMessage left;
    ASSERT_TRUE(PlatformMessages::Peek(left, true)) << "the message after WM_QUIT waits for the next pass";
    EXPECT_EQ(left.mWParam, static_cast<uint64_t>('C'));
}

TEST_F(Pump, IdleHandlersRunInOrder) {
    std::vector<int> order;
    // Without captures the lambda converts to a plain function pointer, so the vector travels
    // through the context argument.
    auto first = [](void *context) { static_cast<std::vector<int> *>(context)->push_back(1); };
    auto second = [](void *context) { static_cast<std::vector<int> *>(context)->push_back(2); };
    MessagePump::AddIdleHandler(first, &order);
    MessagePump::AddIdleHandler(second, &order);
    MessagePump::RunIdleHandlers();
    // The first run gives 1, 2; with this handler gone the second adds only 2.
    MessagePump::RemoveIdleHandler(first, &order);
    MessagePump::RunIdleHandlers();
    // TearDown removes no idle handlers, and this one holds a pointer to the local vector, so it
    // must go before the case returns.
    MessagePump::RemoveIdleHandler(second, &order);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 2}));
}

} // namespace
