// LinearHeap: the per-frame bump allocator of rendering. A frame makes many short-lived records
// (parameter blocks, per-batch records) that all die together when the frame ends: they are
// bumped out of a chain of large pages and the whole heap is reset in one step. Objects whose
// destructors must run are made through New, which keeps them on a list that every reset walks.
//
// Pages: one engine-heap block each, a 32-byte header (data size, bytes used, next page) before
// the data, which therefore starts 16-byte aligned. An allocation that does not fit the current
// page moves on to the following pages, then appends a new page of max(page size, request)
// bytes. Reset rewinds every page and keeps them all, so a steady frame allocates nothing.
//
// Fast path (the hot one): a bump in the current page, no lock, no per-allocation header.
//
// Invariants: 0 <= used <= data size on every page; the current page is in the chain (or the
// chain is empty); pointers handed out stay valid until the next Reset or FreeAll; alignment
// counts from a page's data start (0 or 1: none; otherwise a power of two).
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

class LinearHeap {
public:
    static constexpr int32_t kPageHeaderSize = 32;
    // What a new heap's pages hold at least.
    static constexpr int32_t kDefaultPageSize = 0x10000;

    LinearHeap() = default;
    LinearHeap(const LinearHeap &) = delete;
    LinearHeap &operator=(const LinearHeap &) = delete;
    ~LinearHeap() { FreeAll(); }

    // `size` bytes valid until the next reset; null for a negative size or when the engine heap
    // cannot give a page for it (with a console message).
    void *Alloc(int32_t size, int32_t alignment = 0) {
        if (mpCurrentPage != nullptr && size >= 0)
            if (void *bumped = Bump(mpCurrentPage, size, alignment))
                return bumped;
        return AllocSlow(size, alignment);
    }

    // A T made in the heap whose destructor runs at the next DestroyObjects, Reset or FreeAll. A
    // T with nothing to destroy (the per-draw records) takes only its own bytes: it is counted,
    // but not listed for the reset to walk.
    template <class T, class... Args> T *New(Args &&...args) {
        if constexpr (std::is_trivially_destructible_v<T>) {
            void *bytes = Alloc(static_cast<int32_t>(sizeof(T)), static_cast<int32_t>(alignof(T)));
            if (bytes == nullptr)
                return nullptr;
            ++mObjectCount;
            return new (bytes) T(std::forward<Args>(args)...);
        } else {
            void *block = Alloc(static_cast<int32_t>(sizeof(ObjWrapper<T>)), static_cast<int32_t>(alignof(ObjWrapper<T>)));
            if (block == nullptr)
                return nullptr;
            auto *wrapper = new (block) ObjWrapper<T>(std::forward<Args>(args)...);
            wrapper->mpNext = nullptr;
            if (mpLastObject != nullptr)
                mpLastObject->mpNext = wrapper;
            else
                mpFirstObject = wrapper;
            mpLastObject = wrapper;
            ++mObjectCount;
            return &wrapper->mObject;
        }
    }

    // Runs the destructor of every object made by New, in the order they were made (their memory
    // stays until the reset).
    void DestroyObjects();
    // DestroyObjects, then every page is empty again and the first page is current.
    void Reset();
    // DestroyObjects, then every page goes back to the engine heap.
    void FreeAll();

    // The least data size of pages made from now on (values below 1 keep the current one).
    void SetPageSize(int32_t bytes);
    int32_t GetPageSize() const { return mPageSize; }
    int32_t GetPageCount() const { return mPageCount; }
    int64_t GetTotalPageBytes() const { return mTotalPageBytes; }
    // The objects New made since the last DestroyObjects, Reset or FreeAll.
    int32_t GetObjectCount() const { return mObjectCount; }
    // How many times Reset or FreeAll ran: a record kept outside the heap but linked into lists
    // of the heap's lifetime (a pass list) is known to be unlinked again once this moved.
    uint64_t GetResetCount() const { return mResetCount; }
    // The page data offset the next allocation without alignment would take (tests, reports):
    // the current page's used count, 0 without pages.
    int32_t GetCurrentPageUsed() const { return mpCurrentPage != nullptr ? mpCurrentPage->mUsed : 0; }

private:
    struct Page {
        int32_t mDataSize;
        int32_t mUsed;
        Page *mpNext;
        uint8_t *Data() { return reinterpret_cast<uint8_t *>(this) + kPageHeaderSize; }
    };
    static_assert(sizeof(Page) <= kPageHeaderSize);

    struct ObjWrapperBase {
        virtual ~ObjWrapperBase() = default;
        ObjWrapperBase *mpNext = nullptr;
    };
    template <class T> struct ObjWrapper final : ObjWrapperBase {
        template <class... Args> explicit ObjWrapper(Args &&...args) : mObject(std::forward<Args>(args)...) {}
        T mObject;
    };

    // `size` (not negative) bytes from the page's used end, rounded up to the alignment; null when
    // they do not fit.
    static void *Bump(Page *page, int32_t size, int32_t alignment) {
        uint32_t offset = static_cast<uint32_t>(page->mUsed);
        if (alignment > 1)
            offset = (offset + static_cast<uint32_t>(alignment) - 1u) & ~(static_cast<uint32_t>(alignment) - 1u);
        if (static_cast<uint64_t>(offset) + static_cast<uint32_t>(size) > static_cast<uint64_t>(page->mDataSize))
            return nullptr;
        page->mUsed = static_cast<int32_t>(offset) + size;
        return page->Data() + offset;
    }
    void *AllocSlow(int32_t size, int32_t alignment);

    Page *mpFirstPage = nullptr;
    Page *mpCurrentPage = nullptr;
    ObjWrapperBase *mpFirstObject = nullptr;
    ObjWrapperBase *mpLastObject = nullptr;
    int32_t mPageCount = 0;
    int32_t mObjectCount = 0;
    int64_t mTotalPageBytes = 0;
    int32_t mPageSize = kDefaultPageSize;
    uint64_t mResetCount = 0;
};

// The render step's heap: its records live for one frame, and the frame resets it after the
// picture is presented.
namespace RenderFrameHeap {
LinearHeap &Get();
void Reset();
} // namespace RenderFrameHeap
