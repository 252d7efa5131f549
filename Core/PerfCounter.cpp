// Performance counters: registry, child figures, timed sections and descriptions.
#include "Core/PerfCounter.h"

#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Timer.h"
#include "Platform/Time/PlatformTime.h"

namespace {

constinit int32_t sCount = 0;
constinit PerfCounter *spFirst = nullptr;
constinit PerfCounter *spLast = nullptr;

uint64_t DefaultTicks() { return PlatformTime::ReadTimeStampCounter(); }
double DefaultSecondsPerTick() { return Timer::Get().GetSecondsPerTick(); }

constinit PerfCounter::Clock sClock{&DefaultTicks, &DefaultSecondsPerTick};
// Seconds per tick, read from the clock on the first Stop after the clock was set.
constinit double sSecondsPerTick = 0.0;

// The global stack; built with "top" on first use, and during static initialisation by the
// reference below.
struct CounterStack {
    DArray<PerfCounter *> mCounters;
    PerfCounter mTop{"top"};
    CounterStack() { mCounters.Add(&mTop); }
};

CounterStack &Stack() {
    static CounterStack sStack;
    return sStack;
}
[[maybe_unused]] CounterStack &sMadeAtLoad = Stack();

// Operation 23 of PerfCounter: the counter's name.
int PerfCounterToString(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pUserData == nullptr)
        return eMetaOpFail;
    auto *text = static_cast<String *>(pUserData);
    *text = pObj != nullptr ? static_cast<PerfCounter *>(pObj)->GetName() : String();
    return eMetaOpSucceed;
}

// Operation 23 of the key type: the text of the counter it points at (empty for none).
int PerfCounterPointerToString(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pUserData == nullptr)
        return eMetaOpFail;
    PerfCounter *counter = pObj != nullptr ? *static_cast<PerfCounter **>(pObj) : nullptr;
    if (counter == nullptr) {
        *static_cast<String *>(pUserData) = String();
        return eMetaOpSucceed;
    }
    return PerformMetaOperation(counter, GetMetaClassDescription<PerfCounter>(), nullptr, eMetaOpToString, pUserData);
}

} // namespace

PerfCounter::ChildCallInfo::ChildCallInfo() : mStartTicks(sClock.mReadTicks()) {}

PerfCounter::PerfCounter(const String &name) : mName(name) {
    mpPrev = spLast;
    (spLast != nullptr ? spLast->mpNext : spFirst) = this;
    spLast = this;
    ++sCount;
}

PerfCounter::~PerfCounter() {
    (mpPrev != nullptr ? mpPrev->mpNext : spFirst) = mpNext;
    (mpNext != nullptr ? mpNext->mpPrev : spLast) = mpPrev;
    --sCount;
    // A counter that dies while running leaves the stack (the stack itself may be gone when
    // this runs during static destruction after it, but then "top" is the only entry left).
    if (mRunning > 0 && this != &Stack().mTop) {
        DArray<PerfCounter *> &stack = Stack().mCounters;
        for (int32_t i = stack.GetSize() - 1; i > 0; --i)
            if (stack[i] == this)
                stack.RemoveAt(i);
    }
}

PerfCounter::ChildCallInfo &PerfCounter::GetChildCallInfo(PerfCounter *child) { return mChildren[child]; }

void PerfCounter::Start() {
    Stack().mCounters.Add(this);
    ++mStartCount;
    ++mRunning;
    mStartTicks = sClock.mReadTicks();
}

void PerfCounter::Stop() {
    const uint64_t now = sClock.mReadTicks();
    DArray<PerfCounter *> &stack = Stack().mCounters;
    const int32_t size = stack.GetSize();
    if (size < 2 || stack[size - 1] != this)
        return;
    stack.mSize = size - 1; // a pointer needs no destruction
    --mRunning;
    if (sSecondsPerTick == 0.0)
        sSecondsPerTick = sClock.mSecondsPerTick();
    ChildCallInfo &info = stack[size - 2]->GetChildCallInfo(this);
    ++info.mCallCount;
    info.mTime += static_cast<float>(static_cast<double>(now - mStartTicks) * sSecondsPerTick);
}

int32_t PerfCounter::GetCount() { return sCount; }
PerfCounter *PerfCounter::GetFirst() { return spFirst; }
PerfCounter *PerfCounter::GetLast() { return spLast; }
PerfCounter &PerfCounter::GetTop() { return Stack().mTop; }
const DArray<PerfCounter *> &PerfCounter::GetStack() { return Stack().mCounters; }

void PerfCounter::SetClock(const Clock &clock) {
    sClock.mReadTicks = clock.mReadTicks != nullptr ? clock.mReadTicks : &DefaultTicks;
    sClock.mSecondsPerTick = clock.mSecondsPerTick != nullptr ? clock.mSecondsPerTick : &DefaultSecondsPerTick;
    sSecondsPerTick = 0.0;
}

void PerfCounter::ResetClock() { SetClock(Clock{}); }

void PerfCounter::InitMetaClassDescription(MetaClassDescription *pDesc) {
    MetaBuilder<PerfCounter>(pDesc).Operation<eMetaOpToString>(&PerfCounterToString);
}

template <> MetaClassDescription *GetMetaClassDescription<PerfCounter *>() {
    static MetaClassDescription sDesc;
    if (!sDesc.IsInitialized()) {
        MetaInitializeDescriptionOf<PerfCounter *>(&sDesc);
        sDesc.mpVTable = nullptr; // a raw pointer: name and size only
        InstallMetaOperation<PerfCounter *, eMetaOpToString>(&sDesc, &PerfCounterPointerToString);
    }
    return &sDesc;
}
