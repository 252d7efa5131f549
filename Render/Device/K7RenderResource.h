// K7RenderResource: the base of every object that holds graphics-device data (textures,
// buffers, meshes, effects). Each lives in one process-wide list and counts the video memory its
// device data takes, so the object cache can keep video memory within its budget.
// Invariants: a resource is in the list exactly while it lives; the list's total is the sum of
// its resources' counted sizes; a copy is a resource of its own (its own list entry, nothing
// counted until it makes device data of its own).
#pragma once

#include <cstdint>

class K7RenderResource {
public:
    K7RenderResource();
    K7RenderResource(const K7RenderResource &) : K7RenderResource() {}
    // Assignment leaves the list entry and the counted size as they are.
    K7RenderResource &operator=(const K7RenderResource &) { return *this; }
    // Leaves the list and takes its counted size off the total.
    virtual ~K7RenderResource();

    // The video memory the resource's device data takes now (0 without device data).
    int32_t GetVramSize() const { return mVramSize; }
    void SetVramSize(int32_t bytes);

    static int32_t GetCount();
    static int64_t GetTotalVram();
    static K7RenderResource *GetFirst();
    K7RenderResource *GetNext() const { return mpNext; }

private:
    K7RenderResource *mpPrev = nullptr;
    K7RenderResource *mpNext = nullptr;
    int32_t mVramSize = 0;
};
