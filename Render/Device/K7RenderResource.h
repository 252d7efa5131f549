// K7RenderResource: the base of every object that holds graphics-device data (textures,
// buffers, depth buffers, queries, effects). It does two things:
// - every live instance sits in one process-wide list, so the device can tell all of them in one
//   pass that it is about to be reset (NotifyAllDeviceLost calls each one's OnDeviceLost, which
//   releases what lives in the device's default pool and leaves the object able to make it
//   again on demand);
// - each instance counts the video memory its device data takes, and the process-wide total of
//   those sizes is what the object cache reads as the video memory in use.
//
// Instances made while a device-lost pass runs (a replacement made inside an OnDeviceLost) wait
// on a pending list, are not visited by that pass and join the end of the main list, in order,
// when it ends. New instances join the tail of their list.
//
// Invariants: every live instance is on exactly one of the two lists; outside a pass the pending
// list is empty; the total is at every moment the sum of the live instances' sizes (64 bits, so
// no number of large resources can wrap it); a size is never negative. A copy is a resource of
// its own: its own list entry, nothing counted until it makes device data of its own.
#pragma once

#include <cstdint>

class K7RenderResource {
public:
    // The largest vertex or index buffer a device makes, in bytes.
    static constexpr int64_t kMaxBufferBytes = int64_t(1) << 30;

    K7RenderResource();
    K7RenderResource(const K7RenderResource &) : K7RenderResource() {}
    // Assignment leaves the list entry and the counted size as they are.
    K7RenderResource &operator=(const K7RenderResource &) { return *this; }
    // Leaves its list and takes its counted size off the total.
    virtual ~K7RenderResource();

    // Called once per instance by the device-lost pass: release every device object of the
    // default pool. The base holds none.
    virtual void OnDeviceLost() {}

    // The video memory the resource's device data takes now, in bytes (0 without device data).
    int32_t GetVideoMemorySize() const { return mVideoMemorySize; }
    // Replaces the counted size (a negative size counts as 0).
    void SetVideoMemorySize(int32_t bytes);
    // Adds to the counted size (which never falls below 0).
    void AddVideoMemorySize(int32_t bytes);

    // The device-lost pass over every live instance.
    static void NotifyAllDeviceLost();
    // Live instances (both lists) and the sum of their sizes.
    static int32_t GetCount();
    static int64_t GetTotalVideoMemory();
    // The main list, head first.
    static K7RenderResource *GetFirst();
    K7RenderResource *GetNext() const { return mpNext; }
    // Whether the instance waits on the pending list (made during a device-lost pass).
    bool IsPending() const { return mbPending; }

    struct ResourceList;

private:
    // Joins the tail of a list.
    void AppendTo(ResourceList &list);

    K7RenderResource *mpPrev = nullptr;
    K7RenderResource *mpNext = nullptr;
    int32_t mVideoMemorySize = 0;
    bool mbPending = false;
};
