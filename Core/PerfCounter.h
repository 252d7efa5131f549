// Performance counters: a PerfCounter names one profiled section of the engine ("top",
// "GameEngine::Loop", "Rendering", ...). Each counter keeps, per counter that was run inside it
// (its children), the number of calls and the seconds they took, in a reflected map so that
// tools walk the figures through the container interface. Counters join a process-wide registry
// when they are made and leave it when they are destroyed; the root counter "top" is made during
// static initialisation and is the first entry of the global stack of running counters.
//
// Timing a section: Start pushes the counter on the stack and reads the time-stamp counter;
// Stop pops it and adds one call and the elapsed seconds to the entry that the counter below it
// (its parent) keeps for it. The pair is a hot path, specialised on purpose: a push, a tick
// reading, a pop, a tick reading and one search of the parent's (small) child map.
//
// Invariants: the registry links every live counter exactly once, in creation order; the stack
// always holds "top" at index 0 and only live counters; Stop does nothing unless its counter is
// the one on top of the stack (so an unbalanced Stop never pops another section). Main thread
// only.
#pragma once

#include <cstdint>

#include "Core/Containers/DArray.h"
#include "Core/Containers/Map.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"

class PerfCounter;
// The key type of the child maps: its text is the counter's name (PerfCounter's operation 23).
// Declared before any map of counters can ask for it.
template <> MetaClassDescription *GetMetaClassDescription<PerfCounter *>();

class PerfCounter {
public:
    static constexpr const char kMetaTypeName[] = "class PerfCounter";

    // The call figures of one child counter.
    struct ChildCallInfo {
        static constexpr const char kMetaTypeName[] = "struct PerfCounter::ChildCallInfo";
        uint64_t mStartTicks; // the time-stamp counter when the entry was made
        int32_t mCallCount = 0;
        float mTime = 0.0f; // seconds spent in the child's sections
        ChildCallInfo();
    };
    using ChildMap = Map<PerfCounter *, ChildCallInfo>;

    // Where the counters read time: the tick counter and the seconds per tick (when null, the
    // engine timer's calibrated value, read once). Tests install their own.
    struct Clock {
        uint64_t (*mReadTicks)() = nullptr;
        double (*mSecondsPerTick)() = nullptr;
    };

    // A counter with a copy of the name, zero figures and no children, appended to the registry.
    explicit PerfCounter(const String &name);
    explicit PerfCounter(const char *name) : PerfCounter(String(name)) {}
    PerfCounter() : PerfCounter(String()) {}
    PerfCounter(const PerfCounter &) = delete;
    PerfCounter &operator=(const PerfCounter &) = delete;
    // Leaves the registry (and the stack, should it still be running).
    ~PerfCounter();

    const String &GetName() const { return mName; }
    // The entry of a child counter, made (with a fresh ChildCallInfo) when absent.
    ChildCallInfo &GetChildCallInfo(PerfCounter *child);
    const ChildMap &GetChildren() const { return mChildren; }
    ChildMap &GetChildren() { return mChildren; }
    // How many sections of this counter were started, and how many are running now.
    int32_t GetStartCount() const { return mStartCount; }
    int32_t GetRunning() const { return mRunning; }

    // Timed sections (see the file comment).
    void Start();
    void Stop();

    // The registry, in creation order.
    static int32_t GetCount();
    static PerfCounter *GetFirst();
    static PerfCounter *GetLast();
    PerfCounter *GetNext() const { return mpNext; }
    PerfCounter *GetPrev() const { return mpPrev; }

    // The root counter "top" and the global stack of running counters (a DArray of counter
    // addresses, "top" first).
    static PerfCounter &GetTop();
    static const DArray<PerfCounter *> &GetStack();

    static void SetClock(const Clock &clock);
    static void ResetClock();

    // Object functions make and delete counters; operation 23 gives the name.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

private:
    PerfCounter *mpPrev = nullptr;
    PerfCounter *mpNext = nullptr;
    String mName;
    int32_t mStartCount = 0;
    int32_t mRunning = 0;
    ChildMap mChildren;
    uint64_t mStartTicks = 0; // of the running section
};

// A section timed for the life of a scope.
class PerfCounterScope {
public:
    explicit PerfCounterScope(PerfCounter &counter) : mCounter(counter) { mCounter.Start(); }
    ~PerfCounterScope() { mCounter.Stop(); }
    PerfCounterScope(const PerfCounterScope &) = delete;
    PerfCounterScope &operator=(const PerfCounterScope &) = delete;

private:
    PerfCounter &mCounter;
};
