// The frame's linear heap: bumps in the current page, alignment from the page's data start,
// pages passed over and a page of its own for an oversize request, resets that reuse every page
// and allocate nothing, objects whose destructors run at the reset, and refused requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Core/Heap.h"
#include "Render/Device/K7RenderInst.h"
#include "Render/Device/LinearHeap.h"

namespace {

uintptr_t Address(const void *p) { return reinterpret_cast<uintptr_t>(p); }

TEST(LinearHeap, AllocationsBumpAndAlignFromThePageStart) {
    LinearHeap heap;
    heap.SetPageSize(256);
    auto *first = static_cast<uint8_t *>(heap.Alloc(5));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Address(first) % 16, 0u) << "page data starts 16-byte aligned";
    // Alignment 16 with 5 bytes used starts at offset 16.
    auto *aligned = static_cast<uint8_t *>(heap.Alloc(8, 16));
    EXPECT_EQ(aligned - first, 16);
    // Alignment 0 and 1 mean none.
    auto *next = static_cast<uint8_t *>(heap.Alloc(3, 1));
    EXPECT_EQ(next - first, 24);
    auto *none = static_cast<uint8_t *>(heap.Alloc(1, 0));
    EXPECT_EQ(none - first, 27);
    EXPECT_EQ(heap.GetPageCount(), 1);
    EXPECT_EQ(heap.GetTotalPageBytes(), 256);
}

TEST(LinearHeap, AnOversizeRequestGetsAPageOfExactlyItsSize) {
    LinearHeap heap;
    heap.SetPageSize(128);
    ASSERT_NE(heap.Alloc(16), nullptr);
    ASSERT_NE(heap.Alloc(1000), nullptr);
    EXPECT_EQ(heap.GetPageCount(), 2);
    EXPECT_EQ(heap.GetTotalPageBytes(), 128 + 1000);
    EXPECT_EQ(heap.GetCurrentPageUsed(), 1000) << "the new page is current and full";
}

TEST(LinearHeap, ARequestMovesOnThroughFollowingPagesAndTheLeftPageWaitsForTheReset) {
    LinearHeap heap;
    heap.SetPageSize(100);
    // Three pages: [90 used], [90 used], [90 used].
    std::vector<uint8_t *> starts;
    for (int i = 0; i < 3; ++i)
        starts.push_back(static_cast<uint8_t *>(heap.Alloc(90)));
    EXPECT_EQ(heap.GetPageCount(), 3);
    heap.Reset();
    // After the reset the first page is reused from offset 0.
    EXPECT_EQ(heap.Alloc(60), starts[0]);
    // 60 more do not fit the first page (60 + 60 > 100): the second page takes them.
    EXPECT_EQ(heap.Alloc(60), starts[1]);
    // 30 would fit the first page again, but the heap never goes back before the reset.
    EXPECT_EQ(heap.Alloc(30), starts[1] + 60);
    EXPECT_EQ(heap.GetPageCount(), 3) << "no page was made";
}

TEST(LinearHeap, SteadyFramesAllocateNothingFromTheEngineHeap) {
    LinearHeap heap;
    heap.SetPageSize(4096);
    auto frame = [&] {
        for (int i = 0; i < 500; ++i)
            ASSERT_NE(heap.Alloc(24 + i % 40, 8), nullptr);
        heap.Reset();
    };
    frame();
    frame();
    const int32_t pages = heap.GetPageCount();
    const int64_t bytes = Heap::GetBytesInUse();
    for (int i = 0; i < 5; ++i)
        frame();
    EXPECT_EQ(Heap::GetBytesInUse(), bytes);
    EXPECT_EQ(heap.GetPageCount(), pages);
}

struct Counted {
    explicit Counted(std::vector<int> *log, int id) : mpLog(log), mId(id) {}
    ~Counted() { mpLog->push_back(mId); }
    std::vector<int> *mpLog;
    int mId;
};

TEST(LinearHeap, ObjectsAreDestroyedInTheOrderTheyWereMadeAtEveryReset) {
    std::vector<int> log;
    LinearHeap heap;
    for (int id = 1; id <= 3; ++id)
        ASSERT_NE(heap.New<Counted>(&log, id), nullptr);
    EXPECT_EQ(heap.GetObjectCount(), 3);
    heap.Reset();
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(heap.GetObjectCount(), 0);
    heap.New<Counted>(&log, 4);
    heap.DestroyObjects();
    heap.New<Counted>(&log, 5);
    heap.FreeAll();
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(heap.GetPageCount(), 0);
    EXPECT_EQ(heap.GetTotalPageBytes(), 0);
}

// Records with nothing to destroy (the per-draw instances) take only their own bytes, at their
// own alignment, and are made as a value-initialised T would be even over bytes a frame before
// dirtied (a render instance with every field as new); they are counted like every object, and
// the objects with destructors around them are still destroyed in order.
struct Plain {
    uint32_t mA;
    uint16_t mB;
};
static_assert(sizeof(Plain) == 8 && alignof(Plain) == 4);
struct alignas(16) Wide {
    uint8_t mBytes[16];
};

TEST(LinearHeap, RecordsWithNothingToDestroyTakeOnlyTheirBytesAndAreCounted) {
    std::vector<int> log;
    LinearHeap heap;
    heap.SetPageSize(512);
    // Dirty the page, then start a new frame over it.
    auto *dirty = static_cast<uint8_t *>(heap.Alloc(512));
    ASSERT_NE(dirty, nullptr);
    std::fill(dirty, dirty + 512, uint8_t(0xA5));
    heap.Reset();
    auto *first = heap.New<Plain>();
    auto *second = heap.New<Plain>(Plain{7, 9});
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Address(first), Address(dirty)) << "no header before the record";
    EXPECT_EQ(Address(second) - Address(first), 8u);
    EXPECT_EQ(first->mA, 0u) << "value-initialised over dirty bytes";
    EXPECT_EQ(first->mB, 0u);
    EXPECT_EQ(second->mA, 7u);
    EXPECT_EQ(second->mB, 9u);
    EXPECT_EQ(heap.GetCurrentPageUsed(), 16);
    // Offset 17 after one byte more: a 16-aligned record starts at 32.
    heap.Alloc(1);
    auto *wide = heap.New<Wide>();
    EXPECT_EQ(Address(wide) - Address(dirty), 32u);
    EXPECT_EQ(heap.GetCurrentPageUsed(), 48);
    K7RenderInst *inst = heap.New<K7RenderInst>();
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(Address(inst) - Address(dirty), 48u);
    EXPECT_EQ(inst->mpRenderObject, nullptr);
    EXPECT_EQ(inst->mpEffect, nullptr);
    for (K7EffectParameterInterface *block : inst->mpParameters)
        EXPECT_EQ(block, nullptr);
    EXPECT_EQ(inst->mRenderState, K7RenderStateBlock::GetDefault());
    EXPECT_EQ(inst->mDepth, 0.0f);
    EXPECT_EQ(inst->mpRanges, nullptr);
    EXPECT_EQ(inst->mpVertexBuffers, nullptr);
    EXPECT_EQ(inst->mpIndexBuffer, nullptr);
    EXPECT_EQ(inst->mMinIndex, 0u);
    EXPECT_EQ(inst->mMaxIndex, 0xFFFFu);
    EXPECT_EQ(inst->mpNext, nullptr);
    ASSERT_NE(heap.New<Counted>(&log, 1), nullptr);
    heap.New<Plain>();
    ASSERT_NE(heap.New<Counted>(&log, 2), nullptr);
    EXPECT_EQ(heap.GetObjectCount(), 7);
    heap.Reset();
    EXPECT_EQ(log, (std::vector<int>{1, 2}));
    EXPECT_EQ(heap.GetObjectCount(), 0);
}

TEST(LinearHeap, BadRequestsAnswerWithoutHarm) {
    LinearHeap heap;
    heap.SetPageSize(64);
    // Zero bytes: a valid place, nothing used.
    void *zero = heap.Alloc(0);
    EXPECT_NE(zero, nullptr);
    EXPECT_EQ(heap.GetCurrentPageUsed(), 0);
    EXPECT_EQ(heap.Alloc(-1), nullptr);
    // Near 2 GiB: the offset arithmetic must not wrap into the current page; a page that large is
    // either given or refused, never a pointer into the small page.
    heap.Alloc(10);
    void *huge = heap.Alloc(0x7FFFFFF0);
    if (huge != nullptr) {
        EXPECT_EQ(heap.GetCurrentPageUsed(), 0x7FFFFFF0);
        heap.FreeAll();
    } else {
        EXPECT_EQ(heap.GetCurrentPageUsed(), 10);
    }
    // The page size cannot be made 0 or negative.
    heap.SetPageSize(0);
    heap.SetPageSize(-5);
    EXPECT_EQ(heap.GetPageSize(), 64);
}

TEST(LinearHeap, TheFrameHeapIsResetByTheFrame) {
    LinearHeap &heap = RenderFrameHeap::Get();
    ASSERT_NE(heap.Alloc(100), nullptr);
    EXPECT_GE(heap.GetCurrentPageUsed(), 100);
    RenderFrameHeap::Reset();
    EXPECT_EQ(heap.GetCurrentPageUsed(), 0);
}

} // namespace
