// The engine heap: every general-purpose allocation goes through here so that the engine knows
// exactly how many bytes it holds. Invariant: GetBytesInUse() equals the sum of the C runtime's
// usable block size over every block currently handed out by Heap (and by the global operator
// new, which routes here), so allocating and freeing any block returns it to its earlier value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

// One process-wide heap. All state is constant-initialised, so the heap is usable by static
// initialisers in any translation unit (the named pools, the global operator new) whatever the
// order of static construction, and stays usable during static destruction.
class Heap {
public:
    // The clamp of the memory budget: physical memory minus 1 GiB, held between 512 MiB and 1 GiB.
    static constexpr uint64_t kBudgetFloor = 0x20000000ull;   // 512 MiB
    static constexpr uint64_t kBudgetCeiling = 0x40000000ull; // 1 GiB
    static constexpr uint64_t kReservedForSystem = 0x40000000ull;

    // n bytes from the C runtime; null when it has none (a null result is never counted).
    static void *Alloc(size_t n);
    // n bytes aligned to `alignment` (a power of two); used by the aligned forms of operator new.
    static void *AllocAligned(size_t n, size_t alignment);
    // Resizes a heap block (null p allocates, n == 0 frees and answers null). On failure the old
    // block is untouched, still counted, and null is answered.
    static void *Realloc(void *p, size_t n);
    // Returns a block to the C runtime; null does nothing.
    static void Free(void *p);

    // The memory budget in bytes, computed from the machine's physical memory on first use.
    static uint32_t GetBudget();
    // The budget that a machine with `totalPhysical` bytes of memory gets.
    static uint32_t ComputeBudget(uint64_t totalPhysical);

    // Bytes currently handed out, measured as the runtime's block sizes (its rounding included).
    // Each thread counts its own allocations and frees; this sums the threads' counts under a
    // lock, so it is meant for reports and budgets, not for every allocation.
    static int64_t GetBytesInUse();
    // The runtime's usable size of a block handed out by the heap (0 for null).
    static size_t GetBlockSize(const void *p);

    // Diagnostics for tests and benchmarks, per calling thread. The number of Alloc,
    // AllocAligned, Realloc and Free calls (of a non-null block) this thread has made; a stretch
    // of code that leaves it unchanged made no heap call.
    static uint64_t GetThreadCallCount();
    // While set, every allocation this thread asks for answers null (as when the runtime has no
    // memory); frees still work. Answers the previous setting.
    static bool SetThreadRefusing(bool refusing);

    // The outside-library flag: set around every call into an outside library (D3DX) and cleared
    // after it, so that the blocks such a call takes are known to be the library's. Kept per
    // thread (a job thread's own allocations never count as the library's). Answers the previous
    // setting.
    static bool SetOutsideLibrary(bool outside);
    static bool IsOutsideLibrary();
    // Heap calls (as GetThreadCallCount counts them) this thread made while its flag was set.
    static uint64_t GetThreadOutsideLibraryCallCount();

    Heap() = delete;
};

// Sets the outside-library flag for one scope (one call into an outside library) and puts the
// previous setting back at its end.
class HeapOutsideLibraryScope {
public:
    HeapOutsideLibraryScope() : mbPrevious(Heap::SetOutsideLibrary(true)) {}
    ~HeapOutsideLibraryScope() { Heap::SetOutsideLibrary(mbPrevious); }
    HeapOutsideLibraryScope(const HeapOutsideLibraryScope &) = delete;
    HeapOutsideLibraryScope &operator=(const HeapOutsideLibraryScope &) = delete;

private:
    bool mbPrevious;
};

// Writes a message of the memory layer (level as the console's: 0 always shown). The memory
// code reports through this one function so that it can reach the console once one exists,
// without the heap depending on it.
void MemoryMessage(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Where memory messages go: null (the default) sends them through the console like every other
// message (the global console, or the fallback console before there is one). Answers the
// previous sink.
using MemoryMessageSink = void (*)(int level, const char *text);
MemoryMessageSink SetMemoryMessageSink(MemoryMessageSink sink);

// A standard-library allocator over one of the engine's allocators: `Backend` is a class with
// static Alloc(bytes) and Free(block) (Heap, StringAllocator).
template <class T, class Backend> class BackedStdAllocator {
public:
    using value_type = T;

    BackedStdAllocator() noexcept = default;
    template <class U> BackedStdAllocator(const BackedStdAllocator<U, Backend> &) noexcept {}

    T *allocate(size_t n) {
        if (n > size_t(-1) / sizeof(T))
            throw std::bad_array_new_length();
        void *p = Backend::Alloc(n * sizeof(T));
        if (p == nullptr)
            throw std::bad_alloc();
        return static_cast<T *>(p);
    }
    void deallocate(T *p, size_t) noexcept { Backend::Free(p); }

    template <class U> bool operator==(const BackedStdAllocator<U, Backend> &) const noexcept { return true; }
};

// The allocator of the standard containers that the engine instantiates: storage from the
// engine heap, so that it is counted with everything else.
template <class T> using StdAllocator = BackedStdAllocator<T, Heap>;
