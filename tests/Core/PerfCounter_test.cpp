// Performance counters: the registry, child entries, the "top" counter first on the global
// stack, timed sections on an injected clock, and the descriptions (child names through the
// container interface, empty past the end).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Core/PerfCounter.h"
#include "Core/Reflection/MetaOperations.h"

namespace {

// Runs PerfCounter objects on a clock that the tests move by hand, so elapsed times are exact
// numbers instead of measurements. The fixture installs that clock before a test and takes it out
// afterwards. Counters are locals that join the registry when constructed and leave it when
// destroyed, while the global stack and the "top" counter outlive them. Registry counts and stack
// depths are therefore compared with values taken at the start of a test, and a test that leaves
// an entry under "top" removes it by hand.
uint64_t sTicks = 0;
uint64_t ReadTicks() { return sTicks; }
// Half a second per tick is exact in binary, so tick sums convert without rounding: 10 ticks are 5
// seconds.
double SecondsPerTick() { return 0.5; }

class PerfCounterTest : public ::testing::Test {
protected:
    void SetUp() override {
        sTicks = 1000;
        PerfCounter::SetClock({&ReadTicks, &SecondsPerTick});
    }
    void TearDown() override { PerfCounter::ResetClock(); }
};

TEST_F(PerfCounterTest, CountersJoinAndLeaveTheRegistryInCreationOrder) {
    const int32_t before = PerfCounter::GetCount();
    PerfCounter *last = PerfCounter::GetLast();
    {
        // Two counters with equal names stay separate entries, because the registry goes by object
        // and not by name. b is destroyed before a, so the list shrinks from its end.
        PerfCounter a("same"), b("same");
        EXPECT_EQ(PerfCounter::GetCount(), before + 2);
        EXPECT_EQ(PerfCounter::GetLast(), &b);
        EXPECT_EQ(b.GetPrev(), &a);
        EXPECT_EQ(a.GetPrev(), last);
        EXPECT_EQ(a.GetNext(), &b);
        EXPECT_NE(&a, &b);
        EXPECT_EQ(a.GetStartCount(), 0);
        EXPECT_EQ(a.GetChildren().GetSize(), 0);
    }
    EXPECT_EQ(PerfCounter::GetCount(), before);
    EXPECT_EQ(PerfCounter::GetLast(), last);
}

TEST_F(PerfCounterTest, TopIsTheFirstCounterOfTheGlobalStack) {
    ASSERT_GE(PerfCounter::GetStack().GetSize(), 1);
    EXPECT_EQ(PerfCounter::GetStack()[0], &PerfCounter::GetTop());
    EXPECT_EQ(PerfCounter::GetTop().GetName(), String("top"));
}

TEST_F(PerfCounterTest, LookingUpAChildTwiceGivesTheSameEntry) {
    PerfCounter parent("parent"), child("child");
    sTicks = 4242;
    // The first lookup creates the entry and stamps it with the current tick, with no calls and no
    // time yet.
    PerfCounter::ChildCallInfo &first = parent.GetChildCallInfo(&child);
    EXPECT_EQ(first.mStartTicks, 4242u);
    EXPECT_EQ(first.mCallCount, 0);
    EXPECT_EQ(first.mTime, 0.0f);
    first.mCallCount = 3;
    // The second lookup must find the existing entry; a fresh one would lose the 3 calls written
    // through the reference.
    EXPECT_EQ(&parent.GetChildCallInfo(&child), &first);
    EXPECT_EQ(parent.GetChildren().GetSize(), 1);
}

TEST_F(PerfCounterTest, TimedSectionsAddCallsAndSecondsToTheirParentsEntries) {
    PerfCounter loop("GameEngine::Loop"), render("Rendering");
    const int32_t depth = PerfCounter::GetStack().GetSize();
    loop.Start();
    // The loop section spans 10 + 4 + 6 + 2 = 22 ticks, or 11 seconds, and includes the time spent
    // in render. Render's two runs take 4 + 6 = 10 ticks, or 5 seconds.
    sTicks += 10;
    render.Start();
    sTicks += 4;
    render.Stop();
    render.Start();
    sTicks += 6;
    render.Stop();
    sTicks += 2;
    loop.Stop();
    EXPECT_EQ(PerfCounter::GetStack().GetSize(), depth);

    // Time is booked in the entry held by the counter that was running when the section started,
    // so render's totals are found under loop and loop's under "top".
    const PerfCounter::ChildCallInfo *inLoop = loop.GetChildren().GetValue(&render);
    ASSERT_NE(inLoop, nullptr);
    EXPECT_EQ(inLoop->mCallCount, 2);
    EXPECT_FLOAT_EQ(inLoop->mTime, 5.0f); // 10 ticks at 0.5 s
    const PerfCounter::ChildCallInfo *inTop = PerfCounter::GetTop().GetChildren().GetValue(&loop);
    ASSERT_NE(inTop, nullptr);
    EXPECT_EQ(inTop->mCallCount, 1);
    EXPECT_FLOAT_EQ(inTop->mTime, 11.0f);
    EXPECT_EQ(render.GetStartCount(), 2);
    EXPECT_EQ(render.GetRunning(), 0);
    // "top" outlives this test while the entry's key is the address of a local counter, so the
    // entry is taken out before that counter goes away.
    PerfCounter::GetTop().GetChildren().Remove(&loop);
}

// A Stop that does not match the running section changes nothing, so an unbalanced caller never
// pops another section or "top".
TEST_F(PerfCounterTest, AnUnmatchedStopChangesNothing) {
    PerfCounter a("a"), b("b");
    const int32_t depth = PerfCounter::GetStack().GetSize();
    b.Stop();
    // Even "top", which is the running counter here, refuses its own Stop; the stack keeps its
    // first element.
    PerfCounter::GetTop().Stop();
    EXPECT_EQ(PerfCounter::GetStack().GetSize(), depth);
    a.Start();
    b.Stop();
    EXPECT_EQ(PerfCounter::GetStack().GetSize(), depth + 1);
    a.Stop();
    EXPECT_EQ(PerfCounter::GetStack().GetSize(), depth);
    // The refused b.Stop() left no child entry under a.
    EXPECT_EQ(a.GetChildren().GetSize(), 0);
    PerfCounter::GetTop().GetChildren().Remove(&a);
}

TEST_F(PerfCounterTest, ACounterDestroyedWhileRunningLeavesTheStack) {
    const int32_t depth = PerfCounter::GetStack().GetSize();
    {
        // The destructor has to take a running counter off the stack, which would otherwise keep a
        // pointer to a dead object.
        PerfCounter gone("gone");
        gone.Start();
        EXPECT_EQ(PerfCounter::GetStack().GetSize(), depth + 1);
    }
    EXPECT_EQ(PerfCounter::GetStack().GetSize(), depth);
}

TEST_F(PerfCounterTest, ChildEntriesAreNamedByTheirCountersThroughTheContainerInterface) {
    PerfCounter parent("parent"), b("beta"), a("alpha");
    parent.GetChildCallInfo(&b);
    parent.GetChildCallInfo(&a);
    ContainerInterface &children = parent.GetChildren();
    EXPECT_EQ(children.GetNumElements(), 2);
    std::vector<std::string> names;
    for (int i = 0; i < 2; ++i)
        names.push_back(children.GetElementName(i).c_str());
    // The map orders its keys by counter address, so the index order of the two children is not
    // fixed; sorting makes the comparison independent of it.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(children.GetElementName(2), String());
    EXPECT_EQ(children.GetElementName(-1), String());
    EXPECT_EQ(children.GetElementClassDescription(), GetMetaClassDescription<PerfCounter::ChildCallInfo>());

    // A fresh entry through the container interface, or a copy of a given one.
    PerfCounter c("gamma");
    PerfCounter *key = &c;
    PerfCounter::ChildCallInfo given;
    given.mCallCount = 12;
    // The key is passed as the address of the pointer, not as the counter itself. Reading back 12
    // shows that the given entry was stored, since a lookup that creates an entry starts at 0
    // calls.
    EXPECT_TRUE(children.SetElement(0, &key, &given, nullptr));
    EXPECT_EQ(parent.GetChildCallInfo(&c).mCallCount, 12);
}

TEST_F(PerfCounterTest, DescriptionsMakeCountersAndNameThem) {
    MetaClassDescription *desc = GetMetaClassDescription<PerfCounter>();
    EXPECT_EQ(desc->GetTypeName(), String("PerfCounter"));
    EXPECT_EQ(GetMetaClassDescription<PerfCounter *>()->GetTypeName(), String("PerfCounter*"));
    EXPECT_EQ(GetMetaClassDescription<PerfCounter *>()->mpVTable, nullptr);
    EXPECT_EQ(GetMetaClassDescription<PerfCounter::ChildMap>()->GetTypeName(),
              String("Map<PerfCounter*,PerfCounter::ChildCallInfo,less<PerfCounter*>>"));
    const int32_t before = PerfCounter::GetCount();
    void *made = desc->New();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(PerfCounter::GetCount(), before + 1);
    // The text starts non-empty so that the empty result proves the operation wrote the name of a
    // counter made without one.
    String text("x");
    EXPECT_EQ(PerformMetaOperation(made, desc, nullptr, eMetaOpToString, &text), eMetaOpSucceed);
    EXPECT_EQ(text, String());
    desc->Delete(made);
    EXPECT_EQ(PerfCounter::GetCount(), before);
    EXPECT_EQ(desc->mpVTable->CopyConstruct, nullptr); // a counter is one registry entry
}

} // namespace
