// Script memory: blocks move between the pool and the engine heap by size, the engine-heap
// count follows them, a full pool and a failing heap are handled, the low-memory limits, the
// rate-limited and time-boxed partial collection with its report, the forced collection and
// the suspension codes, and the script-object pool.
#include "Script/Manager/ScriptManagerFixture.h"

#include <cstring>
#include <map>

#include "Script/Lua/lualib.h"
#include "Script/ScriptMemory.h"

using namespace script_test;

namespace {

// An engine heap that counts its blocks, gives each exactly the size asked for, and can refuse.
struct TestHeap {
    // The heap is reached through plain function pointers without an object, so its state sits in
    // function statics. All tests share them, which is why they compare against a starting count.
    static std::map<void *, size_t> &Blocks() {
        static std::map<void *, size_t> blocks;
        return blocks;
    }
    static bool &Refuse() {
        static bool refuse = false;
        return refuse;
    }
    static void *Alloc(size_t n) {
        if (Refuse())
            return nullptr;
        void *p = std::malloc(n);
        // Recording the exact request lets the tests expect exact byte counts from GetInMainHeap.
        Blocks()[p] = n;
        return p;
    }
    static void Free(void *p) {
        if (p == nullptr)
            return;
        // The entry goes before the memory does, since malloc may hand out the same address again.
        Blocks().erase(p);
        std::free(p);
    }
    // Gives 0 for a pointer this heap does not hold, which includes a block already freed.
    static size_t Size(const void *p) {
        auto it = Blocks().find(const_cast<void *>(p));
        return it == Blocks().end() ? 0 : it->second;
    }
    static constexpr ScriptMemory::EngineHeap kHeap = {&Alloc, &Free, &Size};
};

// The switch is reset on both sides because a failed ASSERT leaves a test at once, possibly with
// the heap still refusing, and the next test would then start without memory.
class ScriptMemoryTest : public ::testing::Test {
protected:
    void SetUp() override { TestHeap::Refuse() = false; }
    void TearDown() override { TestHeap::Refuse() = false; }
};

} // namespace

TEST_F(ScriptMemoryTest, BlocksMoveBetweenPoolAndEngineHeapBySize) {
    ScriptMemory memory(64 * 1024, &TestHeap::kHeap);
    ASSERT_TRUE(memory.EnsurePool());
    // Taken after EnsurePool, so whatever the pool itself took from the heap is part of the
    // baseline.
    const size_t poolBlocks = TestHeap::Blocks().size();
    // With nothing allocated, 3180 of the 65536 bytes already count as used, about 0.0485. The
    // same figure at the end shows that the pool got everything back.
    EXPECT_NEAR(memory.GetPercentUsed(), 3180.0f / (64 * 1024), 1e-7);

    char *p = static_cast<char *>(memory.Allocate(nullptr, 0, 100));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(memory.IsInPool(p));
    EXPECT_EQ(memory.GetInMainHeap(), 0);
    std::memset(p, 'a', 100);

    // Growing from 100 to 5000 bytes changes stores, so it cannot happen in place: the first 100
    // bytes must be copied and the pool block released.
    char *grown = static_cast<char *>(memory.Allocate(p, 100, 5000));
    ASSERT_NE(grown, nullptr);
    EXPECT_FALSE(memory.IsInPool(grown));
    EXPECT_EQ(memory.GetInMainHeap(), 5000);
    EXPECT_EQ(std::string(grown, 100), std::string(100, 'a'));

    // The way back: only the 100 bytes that still fit are carried over, and the count drops by the
    // full 5000.
    char *shrunk = static_cast<char *>(memory.Allocate(grown, 5000, 100));
    ASSERT_NE(shrunk, nullptr);
    EXPECT_TRUE(memory.IsInPool(shrunk));
    EXPECT_EQ(memory.GetInMainHeap(), 0);
    EXPECT_EQ(std::string(shrunk, 100), std::string(100, 'a'));

    EXPECT_EQ(memory.Allocate(shrunk, 100, 100), shrunk); // same size: the same block
    // A new size of zero frees the block and returns null, as Lua expects of its allocator.
    EXPECT_EQ(memory.Allocate(shrunk, 100, 0), nullptr);
    EXPECT_EQ(TestHeap::Blocks().size(), poolBlocks);
    EXPECT_NEAR(memory.GetPercentUsed(), 3180.0f / (64 * 1024), 1e-7);
}

TEST_F(ScriptMemoryTest, AFullPoolSendsSmallBlocksToTheEngineHeapAndAFailingHeapLeavesBlocksAlone) {
    ScriptMemory memory(16 * 1024, &TestHeap::kHeap);
    ASSERT_TRUE(memory.EnsurePool());
    std::vector<void *> blocks;
    // Ends at the first block from outside the pool. At most 16 blocks of 1000 bytes fit in 16384,
    // so the loop is short.
    for (;;) {
        void *p = memory.Allocate(nullptr, 0, 1000);
        ASSERT_NE(p, nullptr);
        blocks.push_back(p);
        if (!memory.IsInPool(p))
            break;
    }
    // The last block lies outside the pool, so six or more blocks mean that at least five came
    // from it.
    EXPECT_GT(blocks.size(), 5u);
    EXPECT_GE(memory.GetInMainHeap(), 1000);
    void *small = memory.Allocate(nullptr, 0, 100);
    EXPECT_FALSE(memory.IsInPool(small));
    blocks.push_back(small);

    // Neither store has room: null, and the old block with its bytes stays as it was.
    TestHeap::Refuse() = true;
    // The first block came from the pool, so growing it to 3000 bytes needs room elsewhere, which
    // the heap now refuses.
    void *inPool = blocks.front();
    std::memset(inPool, 'z', 1000);
    const int32_t before = memory.GetInMainHeap();
    EXPECT_EQ(memory.Allocate(inPool, 1000, 3000), nullptr);
    EXPECT_EQ(memory.Allocate(nullptr, 0, 200), nullptr);
    // Failed requests must not be counted, or the figure would drift from the blocks really held.
    EXPECT_EQ(memory.GetInMainHeap(), before);
    EXPECT_EQ(std::string(static_cast<char *>(inPool), 1000), std::string(1000, 'z'));
    TestHeap::Refuse() = false;

    size_t sizes = 0;
    for (void *p : blocks)
        memory.Free(p), ++sizes;
    EXPECT_EQ(memory.GetInMainHeap(), 0);
}

TEST_F(ScriptMemoryTest, MemoryIsLowAtTheEngineHeapLimitAndAtFourFifthsOfThePool) {
    ScriptMemory memory(64 * 1024, &TestHeap::kHeap);
    ASSERT_TRUE(memory.EnsurePool());
    // One byte below the limit is not yet low; growing the same block by that byte reaches it, so
    // the limit itself counts as low.
    void *big = memory.Allocate(nullptr, 0, ScriptMemory::kMainHeapLowBytes - 1);
    EXPECT_FALSE(memory.IsMemoryLow());
    big = memory.Allocate(big, ScriptMemory::kMainHeapLowBytes - 1, ScriptMemory::kMainHeapLowBytes);
    EXPECT_EQ(memory.GetInMainHeap(), 0x500000);
    EXPECT_TRUE(memory.IsMemoryLow());
    // The answer follows the current figures and is not latched: it turns back as soon as the
    // block is gone.
    memory.Free(big);
    EXPECT_FALSE(memory.IsMemoryLow());

    // Fill the pool with small blocks until four fifths are in use.
    std::vector<void *> blocks;
    // Four fifths of 65536 is about 52429 bytes. Each pass checks that memory is not low before
    // adding 40 bytes, so the change must come at the mark and not earlier.
    while (memory.GetPercentUsed() < 0.8f) {
        EXPECT_FALSE(memory.IsMemoryLow());
        blocks.push_back(memory.Allocate(nullptr, 0, 40));
    }
    EXPECT_TRUE(memory.IsMemoryLow());
    for (void *p : blocks)
        memory.Free(p);
    EXPECT_FALSE(memory.IsMemoryLow());
}

namespace {

// Script bytes in the engine heap above the low mark: 1300 strings of about 4 KB kept alive.
const char *const kFillEngineHeap = "hoard = {} for i = 1, 1300 do hoard[i] = string.rep('x', 4100) .. i end";

// Keeps level 1 lines without a channel, which are those of the partial collection. The forced
// collection logs at level 2 and is therefore not counted here.
std::vector<std::string> CollectionReports(const std::vector<LoggedLine> &lines) {
    std::vector<std::string> out;
    for (const LoggedLine &line : lines)
        if (line.level == 1 && line.channel.empty())
            out.push_back(line.text);
    return out;
}

} // namespace

TEST_F(ScriptManagerTest, PartialCollectionRunsAtMostEveryThirdOfASecondWithItsReport) {
    EXPECT_FALSE(ScriptManager::IsMemoryLow());
    ScriptManager::CollectIfMemoryLow();
    EXPECT_TRUE(AllLines().empty());
    EXPECT_EQ(Run(kFillEngineHeap), "");
    // 1300 strings of at least 4100 bytes make 5,330,000, just over the limit of 0x500000, which
    // is 5,242,880.
    ASSERT_TRUE(ScriptManager::IsMemoryLow());
    // Moves well past the third of a second, so the interval cannot be what stops this run.
    FakeClock::Now() += 1.0;
    FakeClock::Step() = 0.001; // each reading moves the clock: the time box ends the run
    const int32_t inHeapBefore = ScriptManager::GetMemory().GetInMainHeap();
    ScriptManager::CollectIfMemoryLow();
    std::vector<std::string> report = CollectionReports(AllLines());
    ASSERT_EQ(report.size(), 4u);
    EXPECT_EQ(report[0], "Lua memory is low, running partial collection...");
    // rfind from position 0 tests for a prefix; the figures after it vary.
    EXPECT_EQ(report[1].rfind("  sLuaInMainHeap() ", 0), 0u);
    EXPECT_EQ(report[2].rfind("  sLuaHeap.GetPercentUsed()    ", 0), 0u);
    EXPECT_EQ(report[3].rfind("  LuaGetRemainingPoolObjects() ", 0), 0u);
    EXPECT_EQ(report[1], "  sLuaInMainHeap() " + std::to_string(inHeapBefore)); // before the steps

    // The time box: with 10 ms passing per collector step, a run stops after four steps (the
    // readings: the interval, the start, one after each step, the new stamp).
    mLog.Clear();
    FakeClock::Now() += 1.0;
    FakeClock::Step() = 0.01;
    // Reset here so that only the readings of the next run are counted.
    FakeClock::Reads() = 0;
    ScriptManager::CollectIfMemoryLow();
    EXPECT_EQ(CollectionReports(AllLines()).size(), 4u);
    EXPECT_GE(FakeClock::Reads(), 4);
    // Seven is 1 + 1 + 4 + 1 from the list above; fewer are accepted.
    EXPECT_LE(FakeClock::Reads(), 7);
    // The clock stands still again, so the steps below are exact.
    FakeClock::Step() = 0.0;

    // Within a third of a second of the last run: nothing.
    mLog.Clear();
    FakeClock::Now() += 0.3;
    ScriptManager::CollectIfMemoryLow();
    EXPECT_TRUE(CollectionReports(AllLines()).empty());
    // 0.4 seconds after the last run in all. The refused call at 0.3 must not have renewed the
    // stamp, or this one would be refused too.
    FakeClock::Now() += 0.1;
    ScriptManager::CollectIfMemoryLow();
    EXPECT_EQ(CollectionReports(AllLines()).size(), 4u);

    // Suspended checks do nothing; code 300 checks anyway.
    mLog.Clear();
    // The interval is over and memory is still low, so the silence that follows can only come from
    // the suspension.
    FakeClock::Now() += 1.0;
    // Code 100 suspends collection until code 200 lifts it.
    ScriptManager::CheckMemory(100);
    ScriptManager::CheckMemory(0);
    ScriptManager::CollectIfMemoryLow();
    ScriptManager::Update(0.1f);
    EXPECT_TRUE(CollectionReports(AllLines()).empty());
    ScriptManager::CheckMemory(300);
    EXPECT_EQ(CollectionReports(AllLines()).size(), 4u);
    ScriptManager::CheckMemory(200);
    EXPECT_FALSE(ScriptManager::IsCollectionSuspended());
    EXPECT_EQ(Run("hoard = nil"), "");
}

TEST_F(ScriptManagerTest, ForcedCollectionFreesGarbageUnlessSuspended) {
    EXPECT_EQ(Run(kFillEngineHeap), "");
    // This only turns the strings into garbage. Memory stays low until a collection runs, which
    // the check after the suspended code 1 relies on.
    EXPECT_EQ(Run("hoard = nil"), "");
    ScriptManager::CheckMemory(100);
    ScriptManager::CheckMemory(1);
    EXPECT_TRUE(AllLines().empty());
    EXPECT_TRUE(ScriptManager::IsMemoryLow());
    ScriptManager::CheckMemory(200);
    ScriptManager::CheckMemory(1);
    const std::vector<LoggedLine> lines = AllLines();
    // Codes 100 and 200 log nothing themselves, so the forced run accounts for the single line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Forcing full Lua garbage collection...");
    EXPECT_EQ(lines[0].level, 2);
    EXPECT_EQ(lines[0].channel, "");
    EXPECT_FALSE(ScriptManager::IsMemoryLow());
    // The forced collection stamps the time: a partial one right after does nothing.
    EXPECT_EQ(Run(kFillEngineHeap), "");
    ScriptManager::CollectIfMemoryLow();
    EXPECT_EQ(CollectionReports(AllLines()).size(), 0u);
    EXPECT_EQ(Run("hoard = nil"), "");
}

TEST_F(ScriptManagerTest, ScriptStateBlocksLiveInThePoolAndEveryBlockReturns) {
    const ScriptMemory &memory = ScriptManager::GetMemory();
    ASSERT_TRUE(memory.HasPool());
    // A live script state holds pool blocks, so the share lies above that of an empty pool.
    EXPECT_GT(memory.GetPercentUsed(), 3180.0f / ScriptMemory::kPoolBytes);
    const int32_t inHeap = memory.GetInMainHeap();
    EXPECT_EQ(Run("small = {} for i = 1, 100 do small[i] = {i} end"), "");
    EXPECT_EQ(memory.GetInMainHeap(), inHeap); // small blocks never touch the engine heap
    // Closing the state must give back every block. The memory object is read afterwards, so it
    // has to outlive the state.
    ScriptManager::Shutdown();
    EXPECT_EQ(memory.GetInMainHeap(), 0);
    EXPECT_FLOAT_EQ(memory.GetPercentUsed(), 3180.0f / ScriptMemory::kPoolBytes);
    // Starts the manager again, since this test took it down.
    ScriptManager::Initialize();
}

TEST_F(ScriptManagerTest, ScriptObjectsComeFromTheirPool) {
    const int32_t remaining = LuaGetRemainingPoolObjects();
    Ptr<ScriptObject> first = ScriptManager::CreateScriptObject(nullptr, nullptr);
    EXPECT_EQ(LuaGetRemainingPoolObjects(), remaining - 1);
    Ptr<ScriptObject> second = ScriptManager::CreateScriptObject(nullptr, nullptr);
    EXPECT_EQ(LuaGetRemainingPoolObjects(), remaining - 2);
    // The address is saved before the Ptr is cleared, and the object is deleted only once the Ptr
    // no longer refers to it. The delete puts the slot back in the pool.
    ScriptObject *raw = first.get();
    first = nullptr;
    delete raw;
    EXPECT_EQ(LuaGetRemainingPoolObjects(), remaining - 1);
    raw = second.get();
    second = nullptr;
    delete raw;
}

TEST_F(ScriptMemoryTest, AStateOverAnExhaustedMemoryGetsTheMemoryErrorAndGoesOn) {
    // A lambda converts to Lua's plain allocator function only without captures, and it can use a
    // static without capturing it.
    static ScriptMemory *spMemory = nullptr;
    ScriptMemory memory(256 * 1024, &TestHeap::kHeap);
    ASSERT_TRUE(memory.EnsurePool());
    spMemory = &memory;
    lua_State *L = lua_newstate([](void *, void *p, size_t o, size_t n) { return spMemory->Allocate(p, o, n); }, nullptr);
    ASSERT_NE(L, nullptr);
    // The libraries are opened while the heap still gives memory; the script alone is meant to run
    // out.
    luaL_openlibs(L);
    TestHeap::Refuse() = true; // only the pool is left
    const char *const hog = "t = {} for i = 1, 1e6 do t[i] = {i, tostring(i)} end";
    ASSERT_EQ(luaL_loadstring(L, hog), 0);
    // A null from the allocator becomes a Lua error that the protected call returns, and the state
    // stays usable.
    EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRMEM);
    EXPECT_STREQ(lua_tostring(L, -1), "not enough memory");
    lua_pop(L, 1);
    lua_pushnil(L);
    // Dropping the half-built table and collecting makes room in the pool before the next chunk is
    // loaded, as the heap still refuses.
    lua_setglobal(L, "t");
    lua_gc(L, LUA_GCCOLLECT, 0);
    ASSERT_EQ(luaL_loadstring(L, "return 6 * 7"), 0);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
    EXPECT_EQ(lua_tointeger(L, -1), 42);
    TestHeap::Refuse() = false;
    // The state frees its blocks through spMemory, so it must be closed before memory goes out of
    // scope.
    lua_close(L);
    EXPECT_EQ(memory.GetInMainHeap(), 0);
    EXPECT_FLOAT_EQ(memory.GetPercentUsed(), 3180.0f / (256 * 1024));
}

TEST_F(ScriptManagerTest, ErrorsInFinalisersNeverEscapeACollection) {
    // Each proxy has a metatable of its own, and ran goes up before the assert fails, so it counts
    // the finalisers started, not those that succeeded.
    EXPECT_EQ(Run("ran = 0 for i = 1, 50 do local p = newproxy(true) "
                  "getmetatable(p).__gc = function() ran = ran + 1 assert(false, 'in gc') end end"),
              "");
    ScriptManager::CollectGarbage(); // every finaliser runs, however many fail
    EXPECT_EQ(Global("ran"), "50");
    EXPECT_EQ(Run(kFillEngineHeap), "");
    FakeClock::Now() += 1.0;
    ScriptManager::CollectIfMemoryLow();
    EXPECT_EQ(Run("hoard = nil"), "");
    for (const LoggedLine &line : AllLines())
        EXPECT_EQ(line.text.find("PANIC"), std::string::npos) << line.text;
    // An error message left behind by a failed finaliser would show up here as an extra stack
    // slot.
    EXPECT_EQ(lua_gettop(State()), 0);
    EXPECT_EQ(Command("return 'alive'"), "alive");
}
