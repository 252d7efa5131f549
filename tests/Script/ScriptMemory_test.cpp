// Script memory: blocks move between the pool and the engine heap by size, the engine-heap
// count follows them, a full pool and a failing heap are handled, the low-memory limits, the
// rate-limited and time-boxed partial collection with its report, the forced collection and
// the suspension codes, and the script-object pool.
#include "tests/Script/ScriptManagerFixture.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <random>

#include "Script/Lua/lualib.h"
#include "Script/ScriptMemory.h"

using namespace script_test;

namespace {

// An engine heap that counts its blocks, gives each exactly the size asked for, and can refuse.
struct TestHeap {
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
        Blocks()[p] = n;
        return p;
    }
    static void Free(void *p) {
        if (p == nullptr)
            return;
        Blocks().erase(p);
        std::free(p);
    }
    static size_t Size(const void *p) {
        auto it = Blocks().find(const_cast<void *>(p));
        return it == Blocks().end() ? 0 : it->second;
    }
    static constexpr ScriptMemory::EngineHeap kHeap = {&Alloc, &Free, &Size};
};

class ScriptMemoryTest : public ::testing::Test {
protected:
    void SetUp() override { TestHeap::Refuse() = false; }
    void TearDown() override { TestHeap::Refuse() = false; }
};

} // namespace

TEST_F(ScriptMemoryTest, BlocksMoveBetweenPoolAndEngineHeapBySize) {
    ScriptMemory memory(64 * 1024, &TestHeap::kHeap);
    ASSERT_TRUE(memory.EnsurePool());
    const size_t poolBlocks = TestHeap::Blocks().size();
    EXPECT_NEAR(memory.GetPercentUsed(), 3180.0f / (64 * 1024), 1e-7);

    char *p = static_cast<char *>(memory.Allocate(nullptr, 0, 100));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(memory.IsInPool(p));
    EXPECT_EQ(memory.GetInMainHeap(), 0);
    std::memset(p, 'a', 100);

    char *grown = static_cast<char *>(memory.Allocate(p, 100, 5000));
    ASSERT_NE(grown, nullptr);
    EXPECT_FALSE(memory.IsInPool(grown));
    EXPECT_EQ(memory.GetInMainHeap(), 5000);
    EXPECT_EQ(std::string(grown, 100), std::string(100, 'a'));

    char *shrunk = static_cast<char *>(memory.Allocate(grown, 5000, 100));
    ASSERT_NE(shrunk, nullptr);
    EXPECT_TRUE(memory.IsInPool(shrunk));
    EXPECT_EQ(memory.GetInMainHeap(), 0);
    EXPECT_EQ(std::string(shrunk, 100), std::string(100, 'a'));

    EXPECT_EQ(memory.Allocate(shrunk, 100, 100), shrunk); // same size: the same block
    EXPECT_EQ(memory.Allocate(shrunk, 100, 0), nullptr);
    EXPECT_EQ(TestHeap::Blocks().size(), poolBlocks);
    EXPECT_NEAR(memory.GetPercentUsed(), 3180.0f / (64 * 1024), 1e-7);
}

TEST_F(ScriptMemoryTest, AFullPoolSendsSmallBlocksToTheEngineHeapAndAFailingHeapLeavesBlocksAlone) {
    ScriptMemory memory(16 * 1024, &TestHeap::kHeap);
    ASSERT_TRUE(memory.EnsurePool());
    std::vector<void *> blocks;
    for (;;) {
        void *p = memory.Allocate(nullptr, 0, 1000);
        ASSERT_NE(p, nullptr);
        blocks.push_back(p);
        if (!memory.IsInPool(p))
            break;
    }
    EXPECT_GT(blocks.size(), 5u);
    EXPECT_GE(memory.GetInMainHeap(), 1000);
    void *small = memory.Allocate(nullptr, 0, 100);
    EXPECT_FALSE(memory.IsInPool(small));
    blocks.push_back(small);

    // Neither store has room: null, and the old block with its bytes stays as it was.
    TestHeap::Refuse() = true;
    void *inPool = blocks.front();
    std::memset(inPool, 'z', 1000);
    const int32_t before = memory.GetInMainHeap();
    EXPECT_EQ(memory.Allocate(inPool, 1000, 3000), nullptr);
    EXPECT_EQ(memory.Allocate(nullptr, 0, 200), nullptr);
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
    void *big = memory.Allocate(nullptr, 0, ScriptMemory::kMainHeapLowBytes - 1);
    EXPECT_FALSE(memory.IsMemoryLow());
    big = memory.Allocate(big, ScriptMemory::kMainHeapLowBytes - 1, ScriptMemory::kMainHeapLowBytes);
    EXPECT_EQ(memory.GetInMainHeap(), 0x500000);
    EXPECT_TRUE(memory.IsMemoryLow());
    memory.Free(big);
    EXPECT_FALSE(memory.IsMemoryLow());

    // Fill the pool with small blocks until four fifths are in use.
    std::vector<void *> blocks;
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
    ASSERT_TRUE(ScriptManager::IsMemoryLow());
    FakeClock::Now() += 1.0;
    FakeClock::Step() = 0.001; // each reading moves the clock: the time box ends the run
    const int32_t inHeapBefore = ScriptManager::GetMemory().GetInMainHeap();
    ScriptManager::CollectIfMemoryLow();
    std::vector<std::string> report = CollectionReports(AllLines());
    ASSERT_EQ(report.size(), 4u);
    EXPECT_EQ(report[0], "Lua memory is low, running partial collection...");
    EXPECT_EQ(report[1].rfind("  sLuaInMainHeap() ", 0), 0u);
    EXPECT_EQ(report[2].rfind("  sLuaHeap.GetPercentUsed()    ", 0), 0u);
    EXPECT_EQ(report[3].rfind("  LuaGetRemainingPoolObjects() ", 0), 0u);
    EXPECT_EQ(report[1], "  sLuaInMainHeap() " + std::to_string(inHeapBefore)); // before the steps

    // The time box: with 10 ms passing per collector step, a run stops after four steps (the
    // readings: the interval, the start, one after each step, the new stamp).
    mLog.Clear();
    FakeClock::Now() += 1.0;
    FakeClock::Step() = 0.01;
    FakeClock::Reads() = 0;
    ScriptManager::CollectIfMemoryLow();
    EXPECT_EQ(CollectionReports(AllLines()).size(), 4u);
    EXPECT_GE(FakeClock::Reads(), 4);
    EXPECT_LE(FakeClock::Reads(), 7);
    FakeClock::Step() = 0.0;

    // Within a third of a second of the last run: nothing.
    mLog.Clear();
    FakeClock::Now() += 0.3;
    ScriptManager::CollectIfMemoryLow();
    EXPECT_TRUE(CollectionReports(AllLines()).empty());
    FakeClock::Now() += 0.1;
    ScriptManager::CollectIfMemoryLow();
    EXPECT_EQ(CollectionReports(AllLines()).size(), 4u);

    // Suspended checks do nothing; code 300 checks anyway.
    mLog.Clear();
    FakeClock::Now() += 1.0;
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
    EXPECT_EQ(Run("hoard = nil"), "");
    ScriptManager::CheckMemory(100);
    ScriptManager::CheckMemory(1);
    EXPECT_TRUE(AllLines().empty());
    EXPECT_TRUE(ScriptManager::IsMemoryLow());
    ScriptManager::CheckMemory(200);
    ScriptManager::CheckMemory(1);
    const std::vector<LoggedLine> lines = AllLines();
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
    EXPECT_GT(memory.GetPercentUsed(), 3180.0f / ScriptMemory::kPoolBytes);
    const int32_t inHeap = memory.GetInMainHeap();
    EXPECT_EQ(Run("small = {} for i = 1, 100 do small[i] = {i} end"), "");
    EXPECT_EQ(memory.GetInMainHeap(), inHeap); // small blocks never touch the engine heap
    ScriptManager::Shutdown();
    EXPECT_EQ(memory.GetInMainHeap(), 0);
    EXPECT_FLOAT_EQ(memory.GetPercentUsed(), 3180.0f / ScriptMemory::kPoolBytes);
    ScriptManager::Initialize();
}

TEST_F(ScriptManagerTest, ScriptObjectsComeFromTheirPool) {
    const int32_t remaining = LuaGetRemainingPoolObjects();
    Ptr<ScriptObject> first = ScriptManager::CreateScriptObject(nullptr, nullptr);
    EXPECT_EQ(LuaGetRemainingPoolObjects(), remaining - 1);
    Ptr<ScriptObject> second = ScriptManager::CreateScriptObject(nullptr, nullptr);
    EXPECT_EQ(LuaGetRemainingPoolObjects(), remaining - 2);
    ScriptObject *raw = first.get();
    first = nullptr;
    delete raw;
    EXPECT_EQ(LuaGetRemainingPoolObjects(), remaining - 1);
    raw = second.get();
    second = nullptr;
    delete raw;
}

TEST_F(ScriptMemoryTest, AStateOverAnExhaustedMemoryGetsTheMemoryErrorAndGoesOn) {
    static ScriptMemory *spMemory = nullptr;
    ScriptMemory memory(256 * 1024, &TestHeap::kHeap);
    ASSERT_TRUE(memory.EnsurePool());
    spMemory = &memory;
    lua_State *L = lua_newstate([](void *, void *p, size_t o, size_t n) { return spMemory->Allocate(p, o, n); }, nullptr);
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
    TestHeap::Refuse() = true; // only the pool is left
    const char *const hog = "t = {} for i = 1, 1e6 do t[i] = {i, tostring(i)} end";
    ASSERT_EQ(luaL_loadstring(L, hog), 0);
    EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRMEM);
    EXPECT_STREQ(lua_tostring(L, -1), "not enough memory");
    lua_pop(L, 1);
    lua_pushnil(L);
    lua_setglobal(L, "t");
    lua_gc(L, LUA_GCCOLLECT, 0);
    ASSERT_EQ(luaL_loadstring(L, "return 6 * 7"), 0);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
    EXPECT_EQ(lua_tointeger(L, -1), 42);
    TestHeap::Refuse() = false;
    lua_close(L);
    EXPECT_EQ(memory.GetInMainHeap(), 0);
    EXPECT_FLOAT_EQ(memory.GetPercentUsed(), 3180.0f / (256 * 1024));
}

TEST_F(ScriptManagerTest, ErrorsInFinalisersNeverEscapeACollection) {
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
    EXPECT_EQ(lua_gettop(State()), 0);
    EXPECT_EQ(Command("return 'alive'"), "alive");
}

namespace {

// The pool's block size for a request, from the TLSF's rule: the request plus its 8-byte header
// rounded up to 16, less the header, at least 8.
size_t PoolBlockSize(size_t n) {
    const size_t size = ((n + 8 + 15) / 16) * 16 - 8;
    return size < 8 ? 8 : size;
}

} // namespace

TEST_F(ScriptMemoryTest, RandomSequencesKeepTheCountsOfEveryLiveBlock) {
    const size_t poolBytes = 48 * 1024;
    ScriptMemory memory(poolBytes, &TestHeap::kHeap);
    ASSERT_TRUE(memory.EnsurePool());
    const size_t heapBlocksBefore = TestHeap::Blocks().size();
    std::mt19937 random(4102u);
    struct Live {
        size_t size;
        unsigned char fill;
    };
    std::map<unsigned char *, Live> live;
    // The independent counts: the pool's bytes in use and the engine heap's script bytes.
    auto check = [&](int step) {
        size_t poolUsed = 3180;
        int64_t inHeap = 0;
        for (const auto &[p, l] : live) {
            if (memory.IsInPool(p))
                poolUsed += PoolBlockSize(l.size) + 16;
            else
                inHeap += static_cast<int64_t>(l.size); // the test heap's blocks are exact
        }
        ASSERT_EQ(memory.GetPool().GetBytesUsed(), poolUsed) << "step " << step;
        ASSERT_FLOAT_EQ(memory.GetPercentUsed(), static_cast<float>(poolUsed) / static_cast<float>(poolBytes))
            << "step " << step;
        ASSERT_EQ(memory.GetInMainHeap(), inHeap) << "step " << step;
    };
    auto intact = [&](unsigned char *p, const Live &l, size_t bytes) {
        for (size_t i = 0; i < bytes; ++i)
            if (p[i] != l.fill)
                return false;
        return true;
    };
    int inHeapSmall = 0;
    int refused = 0;
    for (int step = 0; step < 30000; ++step) {
        // Now and then the engine heap refuses: only the pool is left.
        TestHeap::Refuse() = random() % 16 == 0;
        const unsigned op = random() % 10;
        const size_t size = random() % 10 == 0 ? 1 + random() % 6000 : 1 + random() % 200;
        if (op < 5 || live.empty()) {
            auto *p = static_cast<unsigned char *>(memory.Allocate(nullptr, 0, size));
            if (p == nullptr) {
                ++refused;
                EXPECT_TRUE(TestHeap::Refuse()) << "step " << step;
            } else {
                ASSERT_EQ(live.count(p), 0u) << "step " << step;
                if (size >= ScriptMemory::kSmallBlockLimit) {
                    EXPECT_FALSE(memory.IsInPool(p)) << "step " << step;
                } else if (!memory.IsInPool(p)) {
                    ++inHeapSmall;
                }
                const unsigned char fill = static_cast<unsigned char>(random());
                std::memset(p, fill, size);
                live[p] = {size, fill};
            }
        } else {
            auto it = live.begin();
            std::advance(it, random() % live.size());
            ASSERT_TRUE(intact(it->first, it->second, it->second.size)) << "step " << step;
            if (op < 8) {
                memory.Allocate(it->first, it->second.size, 0);
                live.erase(it);
            } else {
                const Live l = it->second;
                auto *q = static_cast<unsigned char *>(memory.Allocate(it->first, l.size, size));
                if (q == nullptr) {
                    // Neither store had room: the old block stays as it was, and so do the counts.
                    ++refused;
                    EXPECT_TRUE(TestHeap::Refuse()) << "step " << step;
                    ASSERT_TRUE(intact(it->first, l, l.size)) << "step " << step;
                } else {
                    live.erase(it);
                    ASSERT_TRUE(intact(q, l, std::min(l.size, size))) << "step " << step;
                    if (size >= ScriptMemory::kSmallBlockLimit) {
                        EXPECT_FALSE(memory.IsInPool(q)) << "step " << step;
                    }
                    ASSERT_EQ(live.count(q), 0u) << "step " << step;
                    std::memset(q, l.fill, size);
                    live[q] = {size, l.fill};
                }
            }
        }
        check(step);
        if (testing::Test::HasFatalFailure())
            return;
    }
    TestHeap::Refuse() = false;
    EXPECT_GT(inHeapSmall, 0) << "the run should fill the pool now and then";
    EXPECT_GT(refused, 0);
    for (const auto &[p, l] : live)
        memory.Free(p);
    live.clear();
    check(-1);
    EXPECT_EQ(TestHeap::Blocks().size(), heapBlocksBefore);
    EXPECT_TRUE(memory.GetPool().GetTlsf()->CheckConsistency());
}

TEST_F(ScriptMemoryTest, SmallBlocksGoToTheEngineHeapOnlyWhenThePoolHasNoRoomForThemAtAll) {
    ScriptMemory memory(16 * 1024, &TestHeap::kHeap);
    ASSERT_TRUE(memory.EnsurePool());
    // Fill the pool with 100-byte blocks, then free them all: they wait for the next requests
    // of their size, but their room is the pool's.
    std::vector<void *> blocks;
    for (;;) {
        void *p = memory.Allocate(nullptr, 0, 100);
        ASSERT_NE(p, nullptr);
        if (!memory.IsInPool(p)) {
            memory.Free(p);
            break;
        }
        blocks.push_back(p);
    }
    ASSERT_GT(blocks.size(), 50u);
    for (void *p : blocks)
        memory.Free(p);
    EXPECT_EQ(memory.GetInMainHeap(), 0);
    EXPECT_FLOAT_EQ(memory.GetPercentUsed(), 3180.0f / (16 * 1024));
    // A block of another size finds that room.
    void *other = memory.Allocate(nullptr, 0, 3000);
    EXPECT_TRUE(memory.IsInPool(other));
    EXPECT_EQ(memory.GetInMainHeap(), 0);
    // And a pool block grown within the pool's limit stays there too.
    void *small = memory.Allocate(nullptr, 0, 40);
    void *grown = memory.Allocate(small, 40, 4000);
    EXPECT_TRUE(memory.IsInPool(grown));
    EXPECT_EQ(memory.GetInMainHeap(), 0);
    EXPECT_FLOAT_EQ(memory.GetPercentUsed(),
                    (3180.0f + PoolBlockSize(3000) + 16 + PoolBlockSize(4000) + 16) / (16 * 1024));
    memory.Free(other);
    memory.Free(grown);
    EXPECT_FLOAT_EQ(memory.GetPercentUsed(), 3180.0f / (16 * 1024));
}

TEST_F(ScriptMemoryTest, TheLowMarkIsSeenOnTheAllocationThatCrossesItWhateverServesIt) {
    ScriptMemory memory(64 * 1024, &TestHeap::kHeap);
    ASSERT_TRUE(memory.EnsurePool());
    std::vector<void *> blocks;
    while (!memory.IsMemoryLow()) {
        blocks.push_back(memory.Allocate(nullptr, 0, 40));
        ASSERT_TRUE(memory.IsInPool(blocks.back()));
    }
    EXPECT_GE(memory.GetPercentUsed(), 0.8f);
    // Freed, the last block takes the pool back under the mark; taken again (from its list),
    // it crosses the mark on that very allocation.
    memory.Free(blocks.back());
    EXPECT_FALSE(memory.IsMemoryLow());
    void *again = memory.Allocate(nullptr, 0, 40);
    EXPECT_EQ(again, blocks.back());
    EXPECT_TRUE(memory.IsMemoryLow());
    // The same through a resize inside the pool (40 to 200 bytes adds more than the last
    // block did).
    memory.Free(again);
    blocks.pop_back();
    EXPECT_FALSE(memory.IsMemoryLow());
    void *resized = memory.Allocate(blocks.front(), 40, 200);
    EXPECT_TRUE(memory.IsInPool(resized));
    EXPECT_TRUE(memory.IsMemoryLow());
    blocks.front() = resized;
    for (void *p : blocks)
        memory.Free(p);
    EXPECT_FALSE(memory.IsMemoryLow());
    EXPECT_FLOAT_EQ(memory.GetPercentUsed(), 3180.0f / (64 * 1024));
}
