// The request list of a graph-dialog run.
#include "Dialog/GraphRuntime/DlgRequestQueue.h"

// Keeps requests in a doubly linked list sorted by falling priority and owns each entry from
// Insert until Pop deletes it. Clear and CopyFrom work through Pop and Insert, so those two alone
// change the links, the ends and the count.
DlgRequestQueue::Entry &DlgRequestQueue::Insert(int32_t kind, int32_t priority) {
    Entry *entry = new Entry();
    entry->mKind = kind;
    entry->mPriority = priority;
    Entry *before = mpHead;
    // Equal priorities are passed over too: a jump at 500 goes behind a waiting return at 500,
    // while an exit at 1000 goes before both.
    while (before != nullptr && before->mPriority >= priority)
        before = before->mpNext;
    if (before == nullptr) {
        entry->mpPrev = mpTail;
        if (mpTail != nullptr)
            mpTail->mpNext = entry;
        else
            mpHead = entry;
        mpTail = entry;
    } else {
        entry->mpNext = before;
        entry->mpPrev = before->mpPrev;
        if (before->mpPrev != nullptr)
            before->mpPrev->mpNext = entry;
        else
            mpHead = entry;
        before->mpPrev = entry;
    }
    ++mCount;
    return *entry;
}

void DlgRequestQueue::Pop() {
    Entry *head = mpHead;
    if (head == nullptr)
        return;
    mpHead = head->mpNext;
    if (mpHead != nullptr)
        mpHead->mpPrev = nullptr;
    else
        mpTail = nullptr;
    --mCount;
    delete head;
}

void DlgRequestQueue::Clear() {
    while (mpHead != nullptr)
        Pop();
}

void DlgRequestQueue::CopyFrom(const DlgRequestQueue &other) {
    Clear();
    for (const Entry *entry = other.mpHead; entry != nullptr; entry = entry->mpNext) {
        // Appending in the other list's order keeps its order: its priorities never increase.
        Entry &copy = Insert(entry->mKind, entry->mPriority);
        // The empty payload is destroyed first because the copy is constructed in its storage.
        copy.mPayload.~PropertySet();
        new (&copy.mPayload) PropertySet(entry->mPayload);
    }
}
