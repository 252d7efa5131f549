// The linear heap's page chain, its object list and the render step's frame heap.
#include "Render/Device/LinearHeap.h"

#include <algorithm>

#include "Core/Console.h"
#include "Core/Heap.h"

void *LinearHeap::AllocSlow(int32_t size, int32_t alignment) {
    if (size < 0) {
        ConsoleOut(0, "Render") << "LinearHeap: refused an allocation of " << size << " bytes\n";
        return nullptr;
    }
    // The pages after the current one are tried in turn; the ones passed over wait for the reset.
    Page *last = nullptr;
    for (Page *page = mpCurrentPage; page != nullptr; page = page->mpNext) {
        mpCurrentPage = page;
        last = page;
        if (void *bumped = Bump(page, size, alignment))
            return bumped;
    }
    if (last == nullptr)
        for (last = mpFirstPage; last != nullptr && last->mpNext != nullptr; last = last->mpNext) {
        }
    const int32_t dataSize = std::max(mPageSize, size);
    auto *page = static_cast<Page *>(Heap::Alloc(static_cast<size_t>(dataSize) + kPageHeaderSize));
    if (page == nullptr) {
        ConsoleOut(0, "Render") << "LinearHeap: no memory for a page of " << dataSize << " bytes\n";
        return nullptr;
    }
    page->mDataSize = dataSize;
    page->mUsed = size;
    page->mpNext = nullptr;
    if (last != nullptr)
        last->mpNext = page;
    else
        mpFirstPage = page;
    mpCurrentPage = page;
    ++mPageCount;
    mTotalPageBytes += dataSize;
    return page->Data();
}

void LinearHeap::DestroyObjects() {
    for (ObjWrapperBase *object = mpFirstObject; object != nullptr;) {
        ObjWrapperBase *next = object->mpNext;
        object->~ObjWrapperBase();
        object = next;
    }
    mpFirstObject = nullptr;
    mpLastObject = nullptr;
    mObjectCount = 0;
}

void LinearHeap::Reset() {
    DestroyObjects();
    ++mResetCount;
    for (Page *page = mpFirstPage; page != nullptr; page = page->mpNext)
        page->mUsed = 0;
    mpCurrentPage = mpFirstPage;
}

void LinearHeap::FreeAll() {
    DestroyObjects();
    ++mResetCount;
    for (Page *page = mpFirstPage; page != nullptr;) {
        Page *next = page->mpNext;
        Heap::Free(page);
        page = next;
    }
    mpFirstPage = nullptr;
    mpCurrentPage = nullptr;
    mPageCount = 0;
    mTotalPageBytes = 0;
}

void LinearHeap::SetPageSize(int32_t bytes) {
    if (bytes > 0)
        mPageSize = bytes;
}

namespace RenderFrameHeap {

LinearHeap &Get() {
    // Made on first use and kept for the process: its pages are the frame's steady memory.
    static LinearHeap *sHeap = [] {
        auto *heap = new LinearHeap();
        heap->SetPageSize(0x40000);
        return heap;
    }();
    return *sHeap;
}

void Reset() { Get().Reset(); }

} // namespace RenderFrameHeap
