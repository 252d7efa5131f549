// Tests of the application's scratch forwarders: each one acts on the calling thread's current
// scratch record exactly as the record's own operation does.
#include "GameApp/GameEngine.h"

#include "Core/Allocator.h"
#include "Core/Thread.h"

#include <gtest/gtest.h>

namespace {

// Drives the GameEngine scratch calls against a ThreadScratch record that the fixture owns and
// makes current before each test. Results are read back through the forwarders and through the
// record itself, so both must agree. Tear-down calls Thread::InitMainThread because the record
// dies with the fixture and must not stay current.
class GameEngineScratch : public ::testing::Test {
protected:
    void SetUp() override { ThreadScratch::SetCurrent(&mRecord); }
    void TearDown() override { Thread::InitMainThread(); }
    ThreadScratch mRecord;
};

TEST_F(GameEngineScratch, ForwardersActOnTheCurrentRecord) {
    EXPECT_FALSE(GameEngine::ScratchIsAllocated());
    EXPECT_EQ(GameEngine::ScratchGetFree(), ThreadScratch::kLargeSize);
    char *start = static_cast<char *>(GameEngine::ScratchGetCurrent());
    ASSERT_NE(start, nullptr);
    EXPECT_TRUE(GameEngine::ScratchIsAllocated());
    EXPECT_TRUE(mRecord.IsAllocated());

    // One byte takes four from the large area, while the small area below counts exactly the 3
    // bytes asked for.
    EXPECT_EQ(GameEngine::ScratchAlloc(1), start);
    EXPECT_EQ(GameEngine::ScratchGetUsed(), 4);
    EXPECT_EQ(mRecord.GetUsed(), 4);
    EXPECT_EQ(GameEngine::ScratchGetFree(), ThreadScratch::kLargeSize - 4);

    EXPECT_NE(GameEngine::ScratchAllocSmall(3), nullptr);
    EXPECT_EQ(GameEngine::ScratchGetSmallUsed(), 3);
    GameEngine::ScratchSetSmallUsed(0);
    EXPECT_EQ(mRecord.GetSmallUsed(), 0);
    EXPECT_EQ(GameEngine::ScratchAllocSmall(ThreadScratch::kSmallSize + 1), nullptr);

    EXPECT_EQ(GameEngine::ScratchLock(), start + 4);
    EXPECT_TRUE(GameEngine::ScratchIsLocked());
    // Refused because of the lock, not for lack of room: only 4 bytes are in use.
    EXPECT_EQ(GameEngine::ScratchAlloc(4), nullptr);
    GameEngine::ScratchUnlock();
    EXPECT_FALSE(mRecord.IsLocked());

    GameEngine::ScratchSetUsed(0);
    EXPECT_EQ(GameEngine::ScratchAlloc(ThreadScratch::kLargeSize), start);
    EXPECT_EQ(GameEngine::ScratchAlloc(1), nullptr);
}

TEST_F(GameEngineScratch, StartUpLockAndUnlockAllocatesTheMainArenaBeforeTheFirstFrame) {
    // Makes the main thread's own record current in place of the fixture's.
    Thread::InitMainThread();
    ASSERT_NE(GameEngine::ScratchLock(), nullptr);
    GameEngine::ScratchUnlock();
    EXPECT_TRUE(GameEngine::ScratchIsAllocated());
    EXPECT_TRUE(Thread::GetMainThreadScratch().IsAllocated());
    EXPECT_FALSE(GameEngine::ScratchIsLocked());
}

} // namespace
