// The process-wide lists of render resources, the device-lost pass and the video-memory total.
#include "Render/Device/K7RenderResource.h"

#include <algorithm>

struct K7RenderResource::ResourceList {
    K7RenderResource *mpHead = nullptr;
    K7RenderResource *mpTail = nullptr;
    int32_t mCount = 0;
};

namespace {

using ResourceList = K7RenderResource::ResourceList;

constinit ResourceList sResources;
constinit ResourceList sPending;
// Above 0 while NotifyAllDeviceLost walks the main list.
constinit int32_t sPassDepth = 0;
constinit int64_t sTotalVideoMemory = 0;

} // namespace

void K7RenderResource::AppendTo(ResourceList &list) {
    mpNext = nullptr;
    mpPrev = list.mpTail;
    if (list.mpTail != nullptr)
        list.mpTail->mpNext = this;
    else
        list.mpHead = this;
    list.mpTail = this;
    ++list.mCount;
}

K7RenderResource::K7RenderResource() {
    mbPending = sPassDepth > 0;
    AppendTo(mbPending ? sPending : sResources);
}

K7RenderResource::~K7RenderResource() {
    ResourceList &list = mbPending ? sPending : sResources;
    (mpPrev != nullptr ? mpPrev->mpNext : list.mpHead) = mpNext;
    (mpNext != nullptr ? mpNext->mpPrev : list.mpTail) = mpPrev;
    --list.mCount;
    sTotalVideoMemory -= mVideoMemorySize;
}

void K7RenderResource::SetVideoMemorySize(int32_t bytes) {
    bytes = std::max(bytes, 0);
    sTotalVideoMemory += static_cast<int64_t>(bytes) - mVideoMemorySize;
    mVideoMemorySize = bytes;
}

void K7RenderResource::AddVideoMemorySize(int32_t bytes) {
    int64_t size = std::clamp(static_cast<int64_t>(mVideoMemorySize) + bytes, int64_t{0}, int64_t{INT32_MAX});
    SetVideoMemorySize(static_cast<int32_t>(size));
}

void K7RenderResource::NotifyAllDeviceLost() {
    ++sPassDepth;
    // The next link is read before the call: an instance may destroy itself inside it.
    for (K7RenderResource *resource = sResources.mpHead; resource != nullptr;) {
        K7RenderResource *next = resource->mpNext;
        resource->OnDeviceLost();
        resource = next;
    }
    --sPassDepth;
    if (sPassDepth > 0)
        return;
    // What the pass made joins the main list in the order it was made.
    while (K7RenderResource *resource = sPending.mpHead) {
        sPending.mpHead = resource->mpNext;
        if (sPending.mpHead != nullptr)
            sPending.mpHead->mpPrev = nullptr;
        else
            sPending.mpTail = nullptr;
        --sPending.mCount;
        resource->mbPending = false;
        resource->AppendTo(sResources);
    }
}

int32_t K7RenderResource::GetCount() { return sResources.mCount + sPending.mCount; }
int64_t K7RenderResource::GetTotalVideoMemory() { return sTotalVideoMemory; }
K7RenderResource *K7RenderResource::GetFirst() { return sResources.mpHead; }
