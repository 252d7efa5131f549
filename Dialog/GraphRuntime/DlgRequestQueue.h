// The request list of one graph-dialog run: jumps, returns, exits and halts that node instances
// and queries post for the dialog instance to carry out. Entries are ordered by priority, highest
// first; among equal priorities the oldest comes first. Each entry carries a payload property set
// (a jump's target, for instance) that the poster fills after inserting.
// Invariant: the list is sorted by non-increasing priority. Main thread only.
#pragma once

#include <cstdint>

#include "Resource/PropertySet/PropertySet.h"

class DlgRequestQueue {
public:
    // Request kinds and their priorities.
    enum Kind : int32_t { eJump = 1, eReturn = 2, eExit = 3, eHalt = 4 };
    static constexpr int32_t kJumpPriority = 500, kReturnPriority = 500, kExitPriority = 1000, kHaltPriority = 2000;

    struct Entry {
        int32_t mKind = 0;
        int32_t mPriority = 0;
        PropertySet mPayload;
        Entry *mpPrev = nullptr;
        Entry *mpNext = nullptr;
    };

    DlgRequestQueue() = default;
    DlgRequestQueue(const DlgRequestQueue &other) { CopyFrom(other); }
    DlgRequestQueue &operator=(const DlgRequestQueue &other) {
        if (this != &other)
            CopyFrom(other);
        return *this;
    }
    ~DlgRequestQueue() { Clear(); }

    // A new entry with an empty payload, before the first entry of lower priority (else at the
    // end); the caller may fill its payload.
    Entry &Insert(int32_t kind, int32_t priority);
    Entry *Head() const { return mpHead; }
    // Removes and frees the head entry (nothing for an empty list).
    void Pop();
    void Clear();
    // Makes this list equal to the other: kinds, priorities and payloads in the same order.
    void CopyFrom(const DlgRequestQueue &other);
    int32_t GetCount() const { return mCount; }
    bool IsEmpty() const { return mCount == 0; }

private:
    int32_t mCount = 0;
    Entry *mpHead = nullptr;
    Entry *mpTail = nullptr;
};
