// The process-wide list of render resources and their counted video memory.
#include "Render/Device/K7RenderResource.h"

namespace {
constinit K7RenderResource *spFirst = nullptr;
constinit int32_t sCount = 0;
constinit int64_t sTotalVram = 0;
} // namespace

K7RenderResource::K7RenderResource() {
    mpNext = spFirst;
    if (spFirst != nullptr)
        spFirst->mpPrev = this;
    spFirst = this;
    ++sCount;
}

K7RenderResource::~K7RenderResource() {
    (mpPrev != nullptr ? mpPrev->mpNext : spFirst) = mpNext;
    if (mpNext != nullptr)
        mpNext->mpPrev = mpPrev;
    --sCount;
    sTotalVram -= mVramSize;
}

void K7RenderResource::SetVramSize(int32_t bytes) {
    if (bytes < 0)
        bytes = 0;
    sTotalVram += static_cast<int64_t>(bytes) - mVramSize;
    mVramSize = bytes;
}

int32_t K7RenderResource::GetCount() { return sCount; }
int64_t K7RenderResource::GetTotalVram() { return sTotalVram; }
K7RenderResource *K7RenderResource::GetFirst() { return spFirst; }
