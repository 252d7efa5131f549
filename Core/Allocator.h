// Short-lived memory: the allocator interface handed to code that works against an allocator
// object, the per-thread scratch arenas (a large and a small bump arena, released by rewinding
// to a saved mark) and the scoped TempBuffer. Invariants: a cursor never passes its arena's size;
// a failed request changes nothing; rewinding a cursor to a mark releases everything after it.
#pragma once

#include <cstddef>
#include <cstdint>

// An allocator object: Alloc then Free, in that slot order. Deliberately no virtual destructor;
// the implementations are stateless singletons that nobody deletes through the interface.
class IK7Allocator {
public:
    virtual void *Alloc(size_t bytes) = 0;
    virtual void Free(void *block) = 0;

protected:
    ~IK7Allocator() = default;
};

// The engine heap.
class K7HeapAllocator final : public IK7Allocator {
public:
    static constexpr const char kMetaTypeName[] = "class K7HeapAllocator";
    void *Alloc(size_t bytes) override;
    void Free(void *block) override;
};

// The small scratch arena, then the large one; null when both are full. Free does nothing: the
// memory returns when the caller puts the arena cursors back.
class K7FastTempAllocator final : public IK7Allocator {
public:
    void *Alloc(size_t bytes) override;
    void Free(void *block) override;
};

// Hands out nothing.
class K7NullAllocator final : public IK7Allocator {
public:
    void *Alloc(size_t bytes) override;
    void Free(void *block) override;
};

extern K7HeapAllocator gK7HeapAllocator;
extern K7FastTempAllocator gK7FastTempAllocator;
extern K7NullAllocator gK7NullAllocator;

// A scratch record: two bump arenas taken from the heap on first use. Every thread has its own
// current record (the main thread's is installed by Thread::InitMainThread; any other thread gets
// a private one on first use), so scratch users on different threads never share a cursor.
class ThreadScratch {
public:
    static constexpr int32_t kLargeSize = 0x180000; // 1,572,864 bytes
    static constexpr int32_t kSmallSize = 0x4000;   // 16,384 bytes

    constexpr ThreadScratch() = default;
    ~ThreadScratch() { Release(); }
    ThreadScratch(const ThreadScratch &) = delete;
    ThreadScratch &operator=(const ThreadScratch &) = delete;

    // n bytes rounded up to a multiple of 4 from the large arena; null while locked, for a
    // negative n, or when the request would pass the arena's end.
    void *Alloc(int32_t n);
    // n bytes (no rounding, no lock test) from the small arena; null past its end.
    void *AllocSmall(int32_t n);

    // Hands the rest of the large arena to one caller: answers its first free byte (null when the
    // arena cannot be allocated); Alloc fails until Unlock.
    void *Lock();
    void Unlock() { mLocked = false; }
    bool IsLocked() const { return mLocked; }
    // The first free byte of the large arena, allocating it on first use; does not lock.
    void *GetCurrent();
    // Bytes still free in the large arena.
    int32_t GetFree() const { return kLargeSize - mLargeUsed; }
    bool IsAllocated() const { return mLarge != nullptr; }

    // Marks: read a cursor, allocate, write the saved value back to release everything since.
    // A value outside [0, size] is refused (with a message) and leaves the cursor unchanged.
    int32_t GetUsed() const { return mLargeUsed; }
    void SetUsed(int32_t used);
    int32_t GetSmallUsed() const { return mSmallUsed; }
    void SetSmallUsed(int32_t used);

    // Frees both arenas and resets the record.
    void Release();

    // The calling thread's current record.
    static ThreadScratch &Current();
    // Installs a record as the calling thread's current one (null returns to the thread's own).
    static void SetCurrent(ThreadScratch *record);

private:
    bool EnsureLarge();
    bool EnsureSmall();

    char *mLarge = nullptr;
    char *mSmall = nullptr;
    int32_t mLargeUsed = 0;
    int32_t mSmallUsed = 0;
    bool mLocked = false;
};

// A scoped block of n bytes from the large scratch arena, or from the heap (with a console line)
// when the arena cannot give it. Destruction, or Free, gives it back: a heap block to the heap,
// an arena block by rewinding the cursor to where it was at construction.
class TempBuffer {
public:
    explicit TempBuffer(int32_t bytes);
    ~TempBuffer() { Free(); }
    TempBuffer(const TempBuffer &) = delete;
    TempBuffer &operator=(const TempBuffer &) = delete;

    void Free();

    void *GetData() const { return mData; }
    int32_t GetSize() const { return mSize; }
    // Whether the block came from the heap instead of the arena.
    bool IsFromHeap() const { return mMark < 0; }

private:
    ThreadScratch *mScratch = nullptr; // the record the block came from, rewound on release
    void *mData = nullptr;
    int32_t mSize = 0;
    int32_t mMark = -1;
};
