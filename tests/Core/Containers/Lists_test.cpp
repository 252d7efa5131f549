// List<T>, Deque<T>, SArray<T,N>, the intrusive LinkedList<T,N> and the intrusive key set.
#include "Core/Containers/Deque.h"
#include "Core/Containers/IntrusiveSet.h"
#include "Core/Containers/LinkedList.h"
#include "Core/Containers/List.h"
#include "Core/Containers/SArray.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/String.h"
#include "Core/Symbol.h"

#include <gtest/gtest.h>

#include "ContainerTestSupport.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using ContainersDeque = ContainerTest;
using ContainersIntrusiveSet = ContainerTest;
using ContainersLinkedList = ContainerTest;
using ContainersList = ContainerTest;
using ContainersSArray = ContainerTest;

// Copies a container into a vector through its own begin and end, so one expectation can check
// both contents and order, and a failure prints the values.
template <class C> std::vector<int> Ints(const C &c) { return std::vector<int>(c.begin(), c.end()); }

TEST_F(ContainersList, KeepsOrderCopiesAndAppendsOnCopy) {
    List<String> list;
    list.PushBack(String("b"));
    list.PushFront(String("a"));
    list.PushBack(String("a text long enough for the arena"));
    EXPECT_EQ(list.GetCount(), 3);
    List<String> copy(list);
    List<String> &alias = copy;
    // Both sides are the same object here. All three elements must survive, so an assignment that
    // cleared its target before reading the source would fail the next checks.
    copy = alias;
    ASSERT_EQ(copy.GetCount(), 3);
    EXPECT_EQ(copy.Front(), "a");
    EXPECT_EQ(copy.Back(), "a text long enough for the arena");
    // Remove goes by value and reports whether an element matched. The second call finds no other
    // "b" and changes nothing. The copy drops to 2 while the source stays at 3, so the two lists
    // share no nodes.
    EXPECT_TRUE(copy.Remove(String("b")));
    EXPECT_FALSE(copy.Remove(String("b")));
    EXPECT_EQ(copy.GetCount(), 2);
    EXPECT_EQ(list.GetCount(), 3);
    // The source of a move must end as a usable empty list, with a count of 0 and begin equal to
    // end, not in some unspecified state.
    List<String> moved(std::move(list));
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.begin(), list.end());
    EXPECT_EQ(moved.GetCount(), 3);
    // From a, b and the long text, the back pop drops the long text and the front pop drops a,
    // which leaves b alone.
    moved.PopBack();
    moved.PopFront();
    EXPECT_EQ(moved.Front(), "b");
    moved.Clear();
    moved.PopFront(); // nothing to pop
    moved.PopBack();
    EXPECT_EQ(moved.GetCount(), 0);
}

// Each destructor appends its id to the static sDeleted, so the vector shows which objects were
// deleted and in what order.
struct Owned {
    static std::vector<int> sDeleted;
    int mId;
    explicit Owned(int id) : mId(id) {}
    virtual ~Owned() { sDeleted.push_back(mId); }
};
std::vector<int> Owned::sDeleted;

TEST_F(ContainersList, OwnedObjectsAreDeletedFrontToBack) {
    // The log is static and outlives a single test run, so it has to be emptied before ids are
    // compared.
    Owned::sDeleted.clear();
    List<Owned *> list;
    list.PushBack(new Owned(1));
    // A null pointer takes a place in the list but adds no id when the list is deleted: three
    // entries go in, two ids come out, and the final count of 0 shows that the null entry goes as
    // well.
    list.PushBack(nullptr);
    list.PushBack(new Owned(2));
    list.DeleteOwnedObjects();
    EXPECT_EQ(Owned::sDeleted, (std::vector<int>{1, 2}));
    EXPECT_EQ(list.GetCount(), 0);
}

TEST_F(ContainersList, DescriptionWalksElementsForObjectState) {
    MetaClassDescription *d = GetMetaClassDescription<List<int>>();
    EXPECT_STREQ(d->mpTypeInfoName, "class List<int>");
    // The initialized bit is masked out because it reflects the state of the description rather
    // than a trait of the type. No other flag may be set.
    EXPECT_EQ(d->mFlags & ~uint32_t(eMetaClassInitialized), 0u);
    EXPECT_EQ(d->mpFirstMember, nullptr);
    // Both lists hold 1 and 2, in opposite order. A fold that ignored order, such as a sum, would
    // give 3 for both and fail the comparison below.
    List<int> a, b;
    a.PushBack(1);
    a.PushBack(2);
    b.PushBack(2);
    b.PushBack(1);
    MetaOpObjectStateData sa, sb;
    EXPECT_EQ(PerformMetaOperation(&a, d, nullptr, eMetaOpObjectState, &sa), eMetaOpSucceed);
    PerformMetaOperation(&b, d, nullptr, eMetaOpObjectState, &sb);
    EXPECT_NE(sa.mCrc, sb.mCrc); // order matters
}

TEST_F(ContainersDeque, InterfaceAppendsAtTheBackAndChecksIndices) {
    Deque<int> q;
    // Through the base interface, elements travel as untyped pointers, so the caller must pass the
    // address of an int for a Deque<int>.
    ContainerInterface &ci = q;
    int one = 1, two = 2;
    EXPECT_TRUE(ci.AddElement(0, nullptr, &one, nullptr));
    EXPECT_TRUE(ci.AddElement(0, nullptr, &two, nullptr)); // index 0 still appends
    // With no value to copy, the deque still grows, by a zero element. That is the trailing 0 in
    // the next expectation.
    EXPECT_TRUE(ci.AddElement(0, nullptr, nullptr, nullptr));
    EXPECT_EQ(Ints(q), (std::vector<int>{1, 2, 0}));
    EXPECT_FALSE(ci.SetElement(0, nullptr, &two, nullptr));
    EXPECT_EQ(*static_cast<int *>(ci.GetElement(1)), 2);
    // With three elements the valid indices are 0 to 2. One past the end and one below zero must
    // both answer null.
    EXPECT_EQ(ci.GetElement(3), nullptr);
    EXPECT_EQ(ci.GetElement(-1), nullptr);
    // An element has no key to be named by, so its name is its index as decimal text.
    EXPECT_EQ(ci.GetElementName(2), "2");
    EXPECT_FALSE(ci.RemoveElement(3));
    EXPECT_FALSE(ci.RemoveElement(-1));
    EXPECT_TRUE(ci.RemoveElement(0));
    EXPECT_EQ(Ints(q), (std::vector<int>{2, 0}));
    EXPECT_FALSE(ci.Resize(10));
    // Called through the interface, ClearElements leaves the deque as it was, and the checks that
    // follow build on the remaining {2, 0}.
    ci.ClearElements();
    EXPECT_EQ(ci.GetNumElements(), 2);
    // Adding one of its own elements.
    EXPECT_TRUE(ci.AddElement(0, nullptr, ci.GetElement(0), nullptr));
    // The added value lived inside the deque itself, so it had to stay readable until its copy was
    // made, even if adding needs new storage.
    EXPECT_EQ(Ints(q), (std::vector<int>{2, 0, 2}));
    Deque<int> &alias = q;
    q = alias;
    EXPECT_EQ(Ints(q), (std::vector<int>{2, 0, 2}));
    q.PopFront();
    // The front pop turns {2, 0, 2} into {0, 2}, and the push then makes it {5, 0, 2}.
    q.PushFront(5);
    EXPECT_EQ(q.Front(), 5);
    Deque<int> empty;
    empty.PopBack();
    empty.PopFront();
    EXPECT_TRUE(empty.IsEmpty());
}

TEST_F(ContainersDeque, ObjectStateFoldsEachElementsState) {
    MetaClassDescription *d = GetMetaClassDescription<Deque<int>>();
    EXPECT_STREQ(d->mpTypeInfoName, "class Deque<int>");
    // Deque folds its elements through their own operation 15, like Set.
    EXPECT_NE(d->GetOperation(eMetaOpObjectState), nullptr);
    Deque<int> q;
    q.PushBack(0x11223344);
    q.PushBack(-1);
    MetaOpObjectStateData state;
    EXPECT_EQ(PerformMetaOperation(&q, d, nullptr, eMetaOpObjectState, &state), eMetaOpSucceed);
    MetaOpObjectStateData expected;
    // The expected value comes from running int's own operation over the elements with one shared
    // state object, so each result is the starting point for the next element.
    for (int v : q)
        PerformMetaOperation(&v, GetMetaClassDescription<int>(), nullptr, eMetaOpObjectState, &expected);
    EXPECT_EQ(state.mCrc, expected.mCrc);

    Deque<int> empty;
    MetaOpObjectStateData untouched;
    // A non-zero start shows that an empty deque leaves the running value alone. A handler that
    // reset it first would lose whatever an enclosing object had already folded in.
    untouched.mCrc = 77;
    EXPECT_EQ(PerformMetaOperation(&empty, d, nullptr, eMetaOpObjectState, &untouched), eMetaOpSucceed);
    EXPECT_EQ(untouched.mCrc, 77u);
    MetaClassDescription *base = GetMetaClassDescription<ContainerInterface>();
    EXPECT_EQ(base->New(), nullptr);
    // Script lock and unlock reach the base through the member walk and always succeed.
    EXPECT_EQ(PerformMetaOperation(&q, d, nullptr, eMetaOpScriptLock, nullptr), eMetaOpNotHandled);
    EXPECT_EQ(PerformOperationOnMembers(&q, d, nullptr, eMetaOpScriptLock, nullptr, nullptr), eMetaOpSucceed);
    EXPECT_EQ(PerformOperationOnMembers(&q, d, nullptr, eMetaOpScriptUnlock, nullptr, nullptr), eMetaOpSucceed);
    EXPECT_EQ(base->GetOperation(eMetaOpScriptLock)(&q, base, nullptr, nullptr), eMetaOpSucceed);
}

TEST_F(ContainersSArray, HoldsExactlyNElementsInPlace) {
    SArray<int, 3> a;
    // The elements start at zero although the declaration gives no initial values.
    EXPECT_EQ(Ints(a), (std::vector<int>{0, 0, 0}));
    a[2] = 9;
    EXPECT_EQ(a.GetElement(3), nullptr);
    EXPECT_EQ(a.GetElement(-1), nullptr);
    EXPECT_EQ(*a.GetElement(2), 9);
    SArray<int, 3> b = a;
    EXPECT_TRUE(b == a);
    // The size equals that of the bare elements, which leaves no room for a stored count or a
    // virtual table pointer. The length exists only in the type.
    static_assert(sizeof(SArray<float, 4>) == 4 * sizeof(float));
    const char *name = MetaTypeName<SArray<ULong32, 4>>::Get();
    EXPECT_STREQ(name, "class SArray<unsigned long,4>");
    MetaClassDescription *d = GetMetaClassDescription<SArray<int, 3>>();
    EXPECT_EQ(d->mpFirstMember, nullptr);
    void *made = d->New();
    EXPECT_EQ(Ints(*static_cast<SArray<int, 3> *>(made)), (std::vector<int>{0, 0, 0}));
    // An object made by a description's New is handed back to the same description, which knows
    // the type behind the untyped pointer.
    d->Delete(made);
}

// Objects in two intrusive lists at once.
struct Item : ListNode<Item, 0>, ListNode<Item, 1> {
    int mId;
    explicit Item(int id) : mId(id) {}
};

// N chooses which pair of links to follow, so one set of objects can give a different sequence for
// each list it is in.
template <int N> std::vector<int> Ids(const LinkedList<Item, N> &list) {
    std::vector<int> ids;
    for (Item *i = list.GetHead(); i != nullptr; i = LinkedList<Item, N>::Next(i))
        ids.push_back(i->mId);
    return ids;
}

TEST_F(ContainersLinkedList, InsertAndRemoveFollowThePositionRules) {
    Item a(1), b(2), c(3), d(4);
    LinkedList<Item, 0> list;
    EXPECT_TRUE(list.AddTail(&a));
    EXPECT_TRUE(list.Insert(nullptr, &c)); // null position: at the end
    EXPECT_TRUE(list.Insert(&c, &b));      // before a position
    EXPECT_TRUE(list.Insert(&a, &d));      // before the first: new first
    // The order grows as 1, then 1 3, then 1 2 3, then 4 1 2 3.
    EXPECT_EQ(Ids(list), (std::vector<int>{4, 1, 2, 3}));
    EXPECT_EQ(list.GetCount(), 4);
    // A linked object cannot be inserted again (it would join two chains).
    EXPECT_FALSE(list.AddTail(&b));
    EXPECT_FALSE(list.AddHead(&d));
    EXPECT_EQ(list.GetCount(), 4);

    struct Case {
        Item *removed;
        std::vector<int> after;
    };
    // The cases build on each other and must run in this order: a middle object, the head, the
    // tail, and finally the only object left.
    const Case cases[] = {{&b, {4, 1, 3}}, {&d, {1, 3}}, {&c, {1}}, {&a, {}}};
    for (const Case &cs : cases) {
        EXPECT_TRUE(list.Remove(cs.removed));
        EXPECT_EQ(Ids(list), cs.after);
        // Item inherits two sets of links with the same member names. Binding to one base selects
        // the set for list 0 and avoids an ambiguous lookup.
        const ListNode<Item, 0> &links = *cs.removed;
        EXPECT_EQ(links.mpPrev, nullptr);
        EXPECT_EQ(links.mpNext, nullptr);
    }
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetHead(), nullptr);
    EXPECT_EQ(list.GetTail(), nullptr);
}

TEST_F(ContainersLinkedList, RemovingAnObjectInNoListChangesNothing) {
    Item a(1), b(2), stranger(9);
    LinkedList<Item, 0> list;
    list.AddTail(&a);
    list.AddTail(&b);
    EXPECT_FALSE(list.Remove(&stranger));
    EXPECT_FALSE(list.Remove(nullptr));
    EXPECT_EQ(list.GetCount(), 2);
    // The same object in a second list through its second links.
    LinkedList<Item, 1> second;
    EXPECT_TRUE(second.AddTail(&a));
    // Object b is linked, but only through its first links. Membership is judged for each list,
    // and the failed removal must leave the first list at {1, 2}.
    EXPECT_FALSE(second.Remove(&b));
    EXPECT_EQ(Ids(second), (std::vector<int>{1}));
    EXPECT_EQ(Ids(list), (std::vector<int>{1, 2}));
    second.RemoveAll();
    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0);
}

// Records keyed by a 64-bit value, as the property-set keys are by Symbol.
struct TagKeys {
    static constexpr const char kMetaTypeName[] = "struct TagKeys";
};
struct KeyRecord : IntrusiveSetHook<TagKeys> {
    uint64_t mKey;
    int mValue = 0;
    explicit KeyRecord(uint64_t key) : mKey(key) {}
    // The unnamed tag parameter selects the key for one kind of set. The set is ordered by this
    // value, so mKey must not change while the record is linked.
    const uint64_t &GetIntrusiveSetKey(TagKeys) const { return mKey; }
    static constexpr const char kMetaTypeName[] = "struct KeyRecord";
};
using KeySet = IntrusiveSet<uint64_t, KeyRecord, TagKeys>;

std::vector<uint64_t> Keys(const KeySet &set) {
    std::vector<uint64_t> keys;
    for (const KeyRecord &r : set)
        keys.push_back(r.mKey);
    return keys;
}

TEST_F(ContainersIntrusiveSet, OrdersRecordsAndNeverOwnsThem) {
    KeyRecord a(30), b(10), c(20), dup(10);
    KeySet set;
    EXPECT_TRUE(set.Insert(a));
    EXPECT_TRUE(set.Insert(b));
    EXPECT_TRUE(set.Insert(c));
    EXPECT_FALSE(set.Insert(dup)); // key present
    EXPECT_FALSE(set.Insert(a));   // already linked
    EXPECT_EQ(Keys(set), (std::vector<uint64_t>{10, 20, 30}));
    EXPECT_EQ(set.GetSize(), 3);
    EXPECT_EQ(set.Find(20), &c);
    EXPECT_EQ(set.Find(15), nullptr);
    // Removal goes by the record, not by its key: dup has the same key 10 as b, and b must stay.
    EXPECT_FALSE(set.Remove(dup)); // not in the set
    EXPECT_TRUE(set.Remove(c));
    EXPECT_EQ(Keys(set), (std::vector<uint64_t>{10, 30}));
    {
        // The inner scope destroys the record while the set is still alive, which takes the count
        // from 3 back to 2.
        KeyRecord temporary(25);
        set.Insert(temporary);
        EXPECT_EQ(set.GetSize(), 3);
    } // a destroyed record unlinks itself
    EXPECT_EQ(Keys(set), (std::vector<uint64_t>{10, 30}));
    // Unlink is given the record and no set, so the links held in the record have to be enough to
    // take it out.
    KeySet::Unlink(a);
    EXPECT_EQ(Keys(set), (std::vector<uint64_t>{10}));
    // Copying a key set gives an empty set, and the original keeps its records.
    KeySet copy(set);
    // A record has one hook for this tag and so can be in only one such set at a time. A copy
    // therefore cannot share the records.
    EXPECT_TRUE(copy.IsEmpty());
    copy = set;
    EXPECT_TRUE(copy.IsEmpty());
    KeySet &alias = set;
    // Self-assignment is the exception to the rule that an assigned set ends empty: the record
    // with key 10 must stay linked.
    set = alias;
    EXPECT_EQ(Keys(set), (std::vector<uint64_t>{10}));
    set.UnlinkAll();
    EXPECT_TRUE(set.IsEmpty());
    EXPECT_TRUE(set.Insert(b)); // unlinked records can join again
}

TEST_F(ContainersIntrusiveSet, DescriptionCopiesAsEmptyAndSkipsSerialisation) {
    MetaClassDescription *d = GetMetaClassDescription<KeySet>();
    EXPECT_TRUE(d->mFlags & eMetaClassNotSerialized);
    EXPECT_NE(d->GetOperation(eMetaOpObjectState), nullptr);
    KeyRecord r(5);
    KeySet set;
    set.Insert(r);
    // CopyConstruct builds the set in raw storage, which must have the right size and alignment.
    // No destructor runs for it automatically, hence the explicit Destroy.
    alignas(KeySet) unsigned char place[sizeof(KeySet)];
    d->CopyConstruct(place, &set);
    EXPECT_TRUE(reinterpret_cast<KeySet *>(place)->IsEmpty());
    d->Destroy(place);
    EXPECT_EQ(set.GetSize(), 1);
}

// The property-set shape: records keyed by Symbol, ordered by the unsigned 64-bit value.
struct TagSymbolKeys {
    // This text and the record's name below become arguments in the set's full type name, which
    // the next test compares letter by letter.
    static constexpr const char kMetaTypeName[] = "struct TagSymbolKeys";
};
struct SymbolRecord : IntrusiveSetHook<TagSymbolKeys> {
    Symbol mKeyName;
    explicit SymbolRecord(const char *name) : mKeyName(name) {}
    const Symbol &GetIntrusiveSetKey(TagSymbolKeys) const { return mKeyName; }
    static constexpr const char kMetaTypeName[] = "struct SymbolRecord";
};

TEST_F(ContainersIntrusiveSet, SymbolKeysOrderByTheirUnsignedValue) {
    using SymbolSet = IntrusiveSet<Symbol, SymbolRecord, TagSymbolKeys, std::less<Symbol>>;
    SymbolRecord a("abc"), b("a"), c("zz"), same("ABC");
    SymbolSet set;
    EXPECT_TRUE(set.Insert(a));
    EXPECT_TRUE(set.Insert(b));
    EXPECT_TRUE(set.Insert(c));
    EXPECT_FALSE(set.Insert(same)); // names differing in case are one key
    std::vector<uint64_t> keys;
    for (const SymbolRecord &r : set)
        keys.push_back(r.mKeyName.GetCRC());
    // The values are compared as unsigned. An ordering by signed value would put keys with the top
    // bit set ahead of smaller ones.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(set.Find(Symbol("ABC")), &a);
    const char *name = MetaTypeName<SymbolSet>::Get();
    EXPECT_STREQ(name, "class IntrusiveSet<class Symbol,struct SymbolRecord,struct TagSymbolKeys,struct "
                       "std::less<class Symbol> >");
    // The hooks are the first three words of a record: parent with the colour bit, left, right.
    static_assert(sizeof(IntrusiveSetHook<TagSymbolKeys>) == 3 * sizeof(void *));
    static_assert(sizeof(SymbolSet) == 3 * sizeof(void *));
}

} // namespace
