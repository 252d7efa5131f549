// The draw record's list nodes come from the frame's linear heap, which drops them at the end of
// the frame; a full heap leaves the record as it was.
#include "Render/Device/K7RenderInst.h"

#include "Render/Device/LinearHeap.h"

void K7RenderInst::AddDrawRange(int32_t primitiveType, int32_t start, int32_t count) {
    auto *range = static_cast<Range *>(RenderFrameHeap::Get().Alloc(static_cast<int32_t>(sizeof(Range)), alignof(Range)));
    if (range == nullptr)
        return;
    range->mStart = static_cast<uint32_t>(start);
    range->mCount = static_cast<uint32_t>(count);
    range->mPrimitiveType = static_cast<uint16_t>(primitiveType);
    range->mpNext = mpRanges;
    mpRanges = range;
}

void K7RenderInst::AddVertexStream(K7VertexBuffer *buffer) {
    auto *link = static_cast<VertexBufferLink *>(
        RenderFrameHeap::Get().Alloc(static_cast<int32_t>(sizeof(VertexBufferLink)), alignof(VertexBufferLink)));
    if (link == nullptr)
        return;
    link->mpBuffer = buffer;
    link->mpNext = mpVertexBuffers;
    mpVertexBuffers = link;
}
