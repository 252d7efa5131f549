// Ptr<T> count hooks and WeakPtr<T> slots: null pointers call no hook, self-assignment never
// lets a count reach zero, weak pointers read null once their object is gone, and slots go back
// to the "WeakPointerSlot" pool with whichever of object and last holder goes last.
#include "Core/Containers/DCArray.h"
#include "Core/Containers/Ptr.h"
#include "Core/Containers/WeakPtr.h"
#include "Core/MemoryPool.h"
#include "Core/Reflection/MetaOperations.h"

#include <gtest/gtest.h>

#include "ContainerTestSupport.h"

namespace {

using ContainersWeakPtr = ContainerTest;

// A scene-graph-like node: deleted when a release drops its count to zero.
struct CountedNode {
    static int sLive;
    static int sHookCalls;
    int mCount = 0;
    CountedNode() { ++sLive; }
    virtual ~CountedNode() { --sLive; }
};
int CountedNode::sLive = 0;
int CountedNode::sHookCalls = 0;

void PtrModifyRefCount(CountedNode *node, int delta) {
    ++CountedNode::sHookCalls;
    node->mCount += delta;
    if (delta < 0 && node->mCount == 0)
        delete node;
}

struct DerivedNode : CountedNode {};

// A type without a hook of its own.
struct Plain {
    int mValue = 7;
};

class ContainersPointer : public ContainerTest {
protected:
    void SetUp() override {
        ContainerTest::SetUp();
        CountedNode::sLive = 0;
        CountedNode::sHookCalls = 0;
    }
};

TEST_F(ContainersPointer, NullPointersCallNoHook) {
    Ptr<CountedNode> a;
    Ptr<CountedNode> b(a);
    a = b;
    a.reset();
    b = nullptr;
    EXPECT_EQ(CountedNode::sHookCalls, 0);
}

TEST_F(ContainersPointer, CopiesCountAndTheLastReleaseDeletes) {
    auto *node = new CountedNode;
    {
        Ptr<CountedNode> a(node);
        EXPECT_EQ(node->mCount, 1);
        Ptr<CountedNode> b = a;
        EXPECT_EQ(node->mCount, 2);
        Ptr<CountedNode> c(std::move(b)); // a move hands the count over
        EXPECT_EQ(node->mCount, 2);
        EXPECT_EQ(b.get(), nullptr);
        c.reset();
        EXPECT_EQ(node->mCount, 1);
        EXPECT_EQ(CountedNode::sLive, 1);
    }
    EXPECT_EQ(CountedNode::sLive, 0);
}

TEST_F(ContainersPointer, SelfAssignmentKeepsTheOnlyCount) {
    Ptr<CountedNode> a(new CountedNode);
    Ptr<CountedNode> &alias = a;
    a = alias;
    EXPECT_EQ(CountedNode::sLive, 1);
    EXPECT_EQ(a->mCount, 1);
    a = a.get();
    EXPECT_EQ(CountedNode::sLive, 1);
    a = std::move(alias);
    EXPECT_EQ(CountedNode::sLive, 1);
    ASSERT_NE(a.get(), nullptr);
    EXPECT_EQ(a->mCount, 1);
    // Assigning another node releases the old one after the new one is counted.
    a = new CountedNode;
    EXPECT_EQ(CountedNode::sLive, 1);
    a = nullptr;
    EXPECT_EQ(CountedNode::sLive, 0);
}

TEST_F(ContainersPointer, DerivedTypesUseTheirBaseHookAndPlainTypesNone) {
    Ptr<DerivedNode> d(new DerivedNode);
    Ptr<CountedNode> base(d);
    EXPECT_EQ(d->mCount, 2);
    d.reset();
    base.reset();
    EXPECT_EQ(CountedNode::sLive, 0);

    Plain plain;
    Ptr<Plain> p(&plain), q(p);
    q = p;
    EXPECT_EQ(q->mValue, 7);
    EXPECT_EQ(CountedNode::sHookCalls, 4); // only the derived node's two +1 and two -1 ran
}

TEST_F(ContainersPointer, PointerArraysCountTheirElements) {
    auto *node = new CountedNode;
    {
        DCArray<Ptr<CountedNode>> a;
        for (int i = 0; i < 9; ++i) // crosses two growths
            a.Add(Ptr<CountedNode>(node));
        EXPECT_EQ(node->mCount, 9);
        static_cast<ContainerInterface &>(a).RemoveElement(0);
        EXPECT_EQ(node->mCount, 8);
        EXPECT_EQ(static_cast<ContainerInterface &>(a).GetElementClassDescription(),
                  GetMetaClassDescription<Ptr<PtrBase>>());
    }
    EXPECT_EQ(CountedNode::sLive, 0);
    MetaClassDescription *d = GetMetaClassDescription<Ptr<PtrBase>>();
    EXPECT_STREQ(d->mpTypeInfoName, "class Ptr<class PtrBase>");
    EXPECT_TRUE(d->mFlags & eMetaClassNotSerialized);
    EXPECT_EQ(d->New(), nullptr);
}

// A weakly referenced object.
struct Watched : WeakPointerID {
    int mValue = 42;
};

size_t SlotBytes() { return WeakPointerSlot::GetPool().GetBytesInUse(); }

TEST_F(ContainersWeakPtr, ObjectDeathClearsEveryHolderAndTheLastHolderReturnsTheSlot) {
    const size_t before = SlotBytes();
    auto *object = new Watched;
    WeakPtr<Watched> a(object), b(a);
    EXPECT_EQ(a.GetSlot(), b.GetSlot());
    EXPECT_EQ(a.GetSlot()->mWeakCount, 2);
    EXPECT_EQ(b->mValue, 42);
    EXPECT_GT(SlotBytes(), before);
    delete object;
    EXPECT_EQ(a.get(), nullptr);
    EXPECT_EQ(b.get(), nullptr);
    EXPECT_FALSE(a);
    EXPECT_GT(SlotBytes(), before); // the holders still share the cleared slot
    a.reset();
    EXPECT_GT(SlotBytes(), before);
    b.reset();
    EXPECT_EQ(SlotBytes(), before);
}

TEST_F(ContainersWeakPtr, ALiveObjectKeepsItsSlotUntilItDies) {
    const size_t before = SlotBytes();
    auto *object = new Watched;
    {
        WeakPtr<Watched> a(object);
        WeakPtr<Watched> &alias = a;
        a = alias; // self-assignment keeps the slot and its count
        EXPECT_EQ(a.GetSlot()->mWeakCount, 1);
        a = object; // so does re-pointing at the same object
        EXPECT_EQ(a.GetSlot()->mWeakCount, 1);
        a = std::move(alias);
        EXPECT_EQ(a.get(), object);
    }
    EXPECT_EQ(object->mpWeakPointerSlot->mWeakCount, 0);
    EXPECT_GT(SlotBytes(), before);
    WeakPtr<Watched> again(object); // the kept slot is used again
    EXPECT_EQ(again.GetSlot(), object->mpWeakPointerSlot);
    again = nullptr;
    delete object;
    EXPECT_EQ(SlotBytes(), before);
}

TEST_F(ContainersWeakPtr, CopiedObjectsAreNotSeenByTheOriginalsHolders) {
    Watched original;
    WeakPtr<Watched> w(&original);
    Watched copy(original);
    EXPECT_EQ(copy.mpWeakPointerSlot, nullptr);
    copy = original;
    EXPECT_EQ(copy.mpWeakPointerSlot, nullptr);
    EXPECT_EQ(w.get(), &original);
    WeakPtr<Watched> none(nullptr);
    EXPECT_EQ(none.GetSlot(), nullptr);
    EXPECT_EQ(none.get(), nullptr);
}

} // namespace

namespace {

struct ConvertA {
    static constexpr const char kMetaTypeName[] = "class ConvertA";
    int tag = 1;
};
struct ConvertB {
    static constexpr const char kMetaTypeName[] = "class ConvertB";
    int tag = 2;
    char payload[64] = {};
    int count = 0;
};
int gConvertBHookCalls = 0;
void PtrModifyRefCount(ConvertB *b, int delta) {
    ++gConvertBHookCalls;
    b->count += delta;
}

} // namespace

// Every counted pointer shares one element description, so the generic conversion must not copy
// a Ptr<A> into an array of Ptr<B> (B's count hook would run on an A).
TEST_F(ContainersWeakPtr, PointerArraysOfOtherPointeeTypesDoNotConvert) {
    auto *a = new ConvertA();
    DCArray<Ptr<ConvertA>> source;
    source.Add(Ptr<ConvertA>(a));
    DCArray<Ptr<ConvertB>> target;
    MetaOpConvertFromData data;
    data.mpFrom = &source;
    data.mpFromDescription = GetMetaClassDescription<DCArray<Ptr<ConvertA>>>();
    EXPECT_EQ(PerformMetaOperation(&target, GetMetaClassDescription<DCArray<Ptr<ConvertB>>>(), nullptr,
                                   eMetaOpConvertFrom, &data),
              0);
    EXPECT_EQ(gConvertBHookCalls, 0);
    EXPECT_EQ(target.GetNumElements(), 0);

    // The same array type still converts (copies its pointers).
    DCArray<Ptr<ConvertA>> copy;
    EXPECT_EQ(PerformMetaOperation(&copy, GetMetaClassDescription<DCArray<Ptr<ConvertA>>>(), nullptr,
                                   eMetaOpConvertFrom, &data),
              1);
    EXPECT_EQ(copy.GetNumElements(), 1);
    copy.ClearElements();
    source.ClearElements();
    delete a;
}
