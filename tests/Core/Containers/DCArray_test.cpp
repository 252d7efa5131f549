// DCArray<T> and DArray<T>: growth rules, the checked ContainerInterface edits, self-copies and
// their type descriptions.
#include "Core/Containers/DArray.h"
#include "Core/Containers/DCArray.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/String.h"

#include <gtest/gtest.h>

#include "ContainerTestSupport.h"

#include <vector>

namespace {

using ContainersDArray = ContainerTest;
using ContainersDCArray = ContainerTest;

// Copies only the counted elements, from begin() to end(), so one EXPECT_EQ can compare both
// contents and order. Spare capacity never shows up in the result.
std::vector<int> Values(const DCArray<int> &a) { return std::vector<int>(a.begin(), a.end()); }

// Appends one value at a time, so the capacity follows the growth rule of Add: Make({1, 2, 3}) has
// size 3 and capacity 4, leaving one free slot, while Make({}) owns no storage.
DCArray<int> Make(std::initializer_list<int> values) {
    DCArray<int> a;
    for (int v : values)
        a.Add(v);
    return a;
}

TEST_F(ContainersDCArray, GrowsByCapacityButAtLeastFour) {
    DCArray<int> a;
    EXPECT_EQ(a.mCapacity, 0);
    EXPECT_EQ(a.mpStorage, nullptr);
    // Entry i is the capacity after append i + 1. It changes only when an append finds the array
    // full, and then grows by the larger of 4 and the current capacity: 0 to 4 on the first
    // append, 4 to 8 on the fifth, 8 to 16 on the ninth.
    const int expected[] = {4, 4, 4, 4, 8, 8, 8, 8, 16, 16};
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(a.Add(i));
        EXPECT_EQ(a.mCapacity, expected[i]) << "after append " << i + 1;
        EXPECT_EQ(a.mSize, i + 1);
    }
    EXPECT_EQ(Values(a), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(ContainersDArray, FirstGrowthIsEightThenDoubles) {
    DArray<String> a;
    a.Add(String("x"));
    EXPECT_EQ(a.mCapacity, 8);
    for (int i = 0; i < 8; ++i)
        a.Add(String("long text that needs arena memory ") + String::FromInt(i));
    // With "x" already stored, the eight long strings make nine elements. The last one no longer
    // fits in 8 slots, so the block moves; a[0] and a[8] then check an element carried over and
    // the one that caused the move.
    EXPECT_EQ(a.mCapacity, 16);
    EXPECT_EQ(a.mSize, 9);
    EXPECT_EQ(a[0], "x");
    EXPECT_EQ(a[8], "long text that needs arena memory 7");
    // Growing by a known count happens in one step, as readers of stored arrays do.
    DArray<int> b;
    // GrowBy on an empty array gives exactly the count asked for, not the minimum of 8 that Add
    // would take, so the five appends below fit without another growth.
    ASSERT_TRUE(b.GrowBy(5));
    EXPECT_EQ(b.mCapacity, 5);
    for (int i = 0; i < 5; ++i)
        b.Add(i);
    EXPECT_EQ(b.mCapacity, 5);
}

TEST_F(ContainersDCArray, AddElementInsertsAtIndexAndRefusesOutOfRange) {
    struct Case {
        int index;
        bool accepted;
        std::vector<int> after;
    };
    // An insert index may run from 0 up to and including mSize. With three elements, 3 appends and
    // 4 is refused, although the index check is the only obstacle: one slot is still free. A
    // refused add must leave the array as it was.
    const Case cases[] = {
        {0, true, {9, 1, 2, 3}},  {1, true, {1, 9, 2, 3}},   {3, true, {1, 2, 3, 9}},
        {4, false, {1, 2, 3}},    {-1, false, {1, 2, 3}},    {1000000, false, {1, 2, 3}},
    };
    for (const Case &c : cases) {
        // Each case starts from a fresh array, because an accepted insert shifts the elements the
        // next case would rely on.
        DCArray<int> a = Make({1, 2, 3});
        ContainerInterface &ci = a;
        int nine = 9;
        EXPECT_EQ(ci.AddElement(c.index, nullptr, &nine, nullptr), c.accepted) << "index " << c.index;
        EXPECT_EQ(Values(a), c.after) << "index " << c.index;
    }
}

TEST_F(ContainersDCArray, RemoveElementFollowsTheIndexRules) {
    struct Case {
        int index;
        bool removed;
        std::vector<int> after;
    };
    // An index past the end removes the last element, so 7 on {1, 2, 3} gives {1, 2}, the same as
    // index 2. A negative index is refused and changes nothing.
    const Case cases[] = {
        {0, true, {2, 3}}, {1, true, {1, 3}}, {2, true, {1, 2}}, {7, true, {1, 2}}, {-1, false, {1, 2, 3}},
    };
    for (const Case &c : cases) {
        DCArray<int> a = Make({1, 2, 3});
        EXPECT_EQ(static_cast<ContainerInterface &>(a).RemoveElement(c.index), c.removed) << "index " << c.index;
        EXPECT_EQ(Values(a), c.after) << "index " << c.index;
    }
    DCArray<int> empty;
    // Index 0 is already past the end here, but there is no last element to take: the call must
    // fail and the size must not drop below zero.
    EXPECT_FALSE(static_cast<ContainerInterface &>(empty).RemoveElement(0));
    EXPECT_EQ(empty.mSize, 0);
}

TEST_F(ContainersDCArray, ElementAccessIsCheckedThroughTheInterface) {
    DCArray<String> a;
    a.Add(String("zero"));
    a.Add(String("one"));
    ContainerInterface &ci = a;
    EXPECT_EQ(ci.GetElement(-1), nullptr);
    EXPECT_EQ(ci.GetElement(2), nullptr);
    // Capacity is 4 here: slots 2 and 3 exist but hold no element, so they are out of reach.
    EXPECT_EQ(ci.GetElement(3), nullptr);
    EXPECT_EQ(*static_cast<String *>(ci.GetElement(1)), "one");

    String text("set");
    // Index 2 equals the size. AddElement would accept it as an append, but SetElement only
    // replaces existing elements, so it fails.
    EXPECT_FALSE(ci.SetElement(2, nullptr, &text, nullptr));
    EXPECT_FALSE(ci.SetElement(-1, nullptr, &text, nullptr));
    EXPECT_TRUE(ci.SetElement(0, nullptr, &text, nullptr));
    EXPECT_EQ(a[0], "set");
    // A null value stores the default value.
    EXPECT_TRUE(ci.SetElement(1, nullptr, nullptr, nullptr));
    EXPECT_EQ(a[1], "");
    // The name is just the index as text and is not checked against the size: this array has two
    // elements, yet 12 still gets a name.
    EXPECT_EQ(ci.GetElementName(12), "12");
    EXPECT_FALSE(ci.IsKeyed());
    EXPECT_EQ(ci.GetKey(0), nullptr);
    EXPECT_EQ(ci.GetKeyClassDescription(), nullptr);
}

TEST_F(ContainersDCArray, ResizeAndClearKeepEveryCountedElementConstructed) {
    DCArray<String> a;
    ContainerInterface &ci = a;
    ASSERT_TRUE(ci.Resize(3));
    EXPECT_EQ(a.mSize, 3);
    EXPECT_EQ(a.mCapacity, 3);
    // Text this long lives outside the String object, so the check after the next Resize shows
    // that moving the block carries the string's own memory along.
    a[2] = "a text long enough to leave the inline buffer";
    ASSERT_TRUE(ci.Resize(5)); // the capacity grows by n
    EXPECT_EQ(a.mCapacity, 8);
    EXPECT_EQ(a[2], "a text long enough to leave the inline buffer");
    EXPECT_EQ(a[4], "");
    ASSERT_TRUE(ci.Resize(1));
    EXPECT_EQ(a.mSize, 1);
    // Both refused sizes, the negative one and the oversized one, must leave the single element in
    // place.
    EXPECT_FALSE(ci.Resize(-1));
    EXPECT_FALSE(ci.Resize(0x7FFFFFFF)); // more slots than the array may hold
    EXPECT_EQ(a.mSize, 1);
    ASSERT_TRUE(ci.Resize(0));
    EXPECT_EQ(a.mSize, 0);
    // The capacity went from 8 to 9 at Resize(1), which adds its n even though the size shrinks.
    // Resize(0) adds nothing, and the two refused calls did not count.
    EXPECT_EQ(a.mCapacity, 9); // storage stays
    // Resize(0) has already emptied the array, so this element gives ClearElements something to
    // remove.
    a.Add(String("b"));
    ci.ClearElements();
    EXPECT_EQ(a.mSize, 0);
    EXPECT_EQ(a.mCapacity, 9);
}

TEST_F(ContainersDCArray, SelfCopiesAreSafe) {
    DCArray<String> a;
    for (int i = 0; i < 4; ++i)
        a.Add(String("element number ") + String::FromInt(i) + " with a long tail");
    ASSERT_EQ(a.mSize, a.mCapacity); // full: the next add moves the block
    DCArray<String> &alias = a;
    a = alias;
    EXPECT_EQ(a.mSize, 4);
    EXPECT_EQ(a[3], "element number 3 with a long tail");

    // Adding one of the array's own elements while the block must move.
    ContainerInterface &ci = a;
    // The value pointer refers to element 3 inside the block that is about to be replaced, so the
    // value must be copied before the old storage goes away. Inserting at 0 also shifts that
    // element to index 4, which is why both ends hold the same text afterwards.
    ASSERT_TRUE(ci.AddElement(0, nullptr, ci.GetElement(3), nullptr));
    EXPECT_EQ(a.mSize, 5);
    EXPECT_EQ(a[0], "element number 3 with a long tail");
    EXPECT_EQ(a[4], "element number 3 with a long tail");
    // Appending an element of the array to itself through the engine's interface too.
    while (a.mSize < a.mCapacity)
        a.Add(String("filler"));
    // The filler loop has used up all 8 slots, so Emplace has to grow while its argument still
    // refers to an element in the old block.
    ASSERT_NE(a.Emplace(a[0]), nullptr);
    EXPECT_EQ(a[a.mSize - 1], "element number 3 with a long tail");
    // Source and target are the same object. Index 1 holds the former element 0, shifted by the
    // insert at the front.
    ASSERT_TRUE(ci.SetElement(1, nullptr, ci.GetElement(1), nullptr));
    EXPECT_EQ(a[1], "element number 0 with a long tail");

    DCArray<String> copy(a);
    EXPECT_EQ(copy.mSize, a.mSize);
    // A copy takes over the capacity as well as the elements, so it has the same spare room as its
    // source.
    EXPECT_EQ(copy.mCapacity, a.mCapacity);
    EXPECT_EQ(copy[0], a[0]);
    DCArray<String> moved(std::move(copy));
    EXPECT_EQ(copy.mSize, 0);
    EXPECT_EQ(moved.mSize, a.mSize);
    DCArray<String> &self = moved;
    // The reference makes source and target the same array; a move assignment that released its
    // own storage first would lose the elements.
    moved = std::move(self);
    EXPECT_EQ(moved.mSize, a.mSize);
}

TEST_F(ContainersDCArray, DescriptionNamesMembersAndOperations) {
    MetaClassDescription *d = GetMetaClassDescription<DCArray<String>>();
    EXPECT_STREQ(d->mpTypeInfoName, "class DCArray<class String>");
    EXPECT_EQ(MetaClassDescription::CleanTypeNameText(d->mpTypeInfoName), "DCArray<String>");
    EXPECT_TRUE(d->mFlags & eMetaClassContainer);
    MetaMemberDescription *m = d->mpFirstMember;
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->mpName, "Baseclass_ContainerInterface");
    EXPECT_EQ(m->mOffset, 0);
    EXPECT_EQ(m->mFlags & eMetaMemberBaseClass, uint32_t(eMetaMemberBaseClass));
    EXPECT_EQ(m->GetMemberType(), GetMetaClassDescription<ContainerInterface>());
    DCArray<String> probe;
    const char *base = reinterpret_cast<const char *>(&probe);
    const char *names[] = {"mSize", "mCapacity"};
    // Offsets are measured on a live object, so the expected values follow the real layout,
    // including whatever the base class occupies in front of the members.
    const int32_t offsets[] = {int32_t(reinterpret_cast<const char *>(&probe.mSize) - base),
                               int32_t(reinterpret_cast<const char *>(&probe.mCapacity) - base)};
    for (int i = 0; i < 2; ++i) {
        m = m->mpNextMember;
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->mpName, names[i]);
        EXPECT_EQ(m->mOffset, offsets[i]);
        EXPECT_EQ(m->GetMemberType(), GetMetaClassDescription<int>());
    }
    // The chain is the base class, mSize, mCapacity and then the end: the storage pointer is not a
    // described member.
    EXPECT_EQ(m->mpNextMember, nullptr);
    for (int id : {eMetaOpObjectState, eMetaOpEquivalence, eMetaOpFromString, eMetaOpToString})
        EXPECT_NE(d->GetOperation(id), nullptr) << "operation " << id;
    EXPECT_TRUE(d->IsDerivedFrom(GetMetaClassDescription<ContainerInterface>()));
    EXPECT_EQ(static_cast<ContainerInterface &>(probe).GetElementClassDescription(), GetMetaClassDescription<String>());

    // Objects made through the description are real, usable arrays.
    void *made = d->New();
    ASSERT_NE(made, nullptr);
    static_cast<DCArray<String> *>(made)->Add(String("made"));
    // Raw aligned memory lets CopyConstruct and Destroy be tested without allocation by the
    // description. Each object needs its matching end: Destroy for the one built in place, Delete
    // for the one from New.
    alignas(DCArray<String>) unsigned char place[sizeof(DCArray<String>)];
    d->CopyConstruct(place, made);
    EXPECT_EQ((*reinterpret_cast<DCArray<String> *>(place))[0], "made");
    d->Destroy(place);
    d->Delete(made);

    MetaClassDescription *plain = GetMetaClassDescription<DArray<int>>();
    EXPECT_STREQ(plain->mpTypeInfoName, "class DArray<int>");
    // DArray has no ContainerInterface base, so its description lacks the container flag and its
    // member list starts directly with mSize.
    EXPECT_FALSE(plain->mFlags & eMetaClassContainer);
    ASSERT_NE(plain->mpFirstMember, nullptr);
    EXPECT_STREQ(plain->mpFirstMember->mpName, "mSize");
    EXPECT_NE(plain->GetOperation(eMetaOpObjectState), nullptr);
}

TEST_F(ContainersDCArray, ObjectStateAndEquivalenceWalkTheElements) {
    MetaClassDescription *d = GetMetaClassDescription<DCArray<int>>();
    DCArray<int> a = Make({1, 2, 3});
    MetaOpObjectStateData state;
    EXPECT_EQ(PerformMetaOperation(&a, d, nullptr, eMetaOpObjectState, &state), eMetaOpSucceed);
    // Each int folds its 4 bytes in index order.
    MetaOpObjectStateData expected;
    for (int v : a)
        PerformMetaOperation(&v, GetMetaClassDescription<int>(), nullptr, eMetaOpObjectState, &expected);
    // Equality with the hand-folded checksum also shows that size and capacity do not contribute,
    // only the elements.
    EXPECT_EQ(state.mCrc, expected.mCrc);
    EXPECT_NE(state.mCrc, 0u);

    // An empty array leaves the checksum as it was.
    DCArray<int> empty;
    MetaOpObjectStateData untouched;
    // A nonzero start value tells "left alone" apart from "reset to zero".
    untouched.mCrc = 0x1234u;
    EXPECT_EQ(PerformMetaOperation(&empty, d, nullptr, eMetaOpObjectState, &untouched), eMetaOpSucceed);
    EXPECT_EQ(untouched.mCrc, 0x1234u);

    struct Case {
        DCArray<int> other;
        bool equal;
    };
    // The unequal cases differ in count, in the last value only, and by being empty. The operation
    // itself succeeds in all four; the verdict is in mbEqual, not in the return value.
    Case cases[] = {{Make({1, 2, 3}), true}, {Make({1, 2}), false}, {Make({1, 2, 4}), false}, {Make({}), false}};
    for (Case &c : cases) {
        MetaOpEquivalenceData eq;
        eq.mpOther = &c.other;
        EXPECT_EQ(PerformMetaOperation(&a, d, nullptr, eMetaOpEquivalence, &eq), eMetaOpSucceed);
        EXPECT_EQ(eq.mbEqual, c.equal) << "other of size " << c.other.mSize;
    }
    MetaOpEquivalenceData self;
    self.mpOther = &a;
    PerformMetaOperation(&a, d, nullptr, eMetaOpEquivalence, &self);
    EXPECT_TRUE(self.mbEqual);

    // Parsing a non-keyed container from text empties it; printing leaves the text alone.
    String text("1,2");
    EXPECT_EQ(PerformMetaOperation(&a, d, nullptr, eMetaOpFromString, &text), eMetaOpSucceed);
    EXPECT_EQ(a.mSize, 0);
    EXPECT_EQ(PerformMetaOperation(&a, d, nullptr, eMetaOpToString, &text), eMetaOpSucceed);
    EXPECT_EQ(text, "1,2");
}

} // namespace
