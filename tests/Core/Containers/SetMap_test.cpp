// Set<T> and Map<K,V>: ordering, unique keys, the ContainerInterface operations (index walks,
// cursors, key names), counted-pointer keys, self-copies and their composed type names.
#include "Core/Containers/Deque.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/Set.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/String.h"

#include <gtest/gtest.h>

#include "ContainerTestSupport.h"

#include <algorithm>
#include <map>
#include <set>
#include <random>
#include <vector>

namespace {

using ContainersMap = ContainerTest;
using ContainersSet = ContainerTest;
using ContainersSetMap = ContainerTest;

template <class C> std::vector<typename C::value_type> Items(const C &c) {
    return std::vector<typename C::value_type>(c.begin(), c.end());
}

TEST_F(ContainersSet, StringsAscendBytewiseAndStayUnique) {
    Set<String> s;
    ContainerInterface &ci = s;
    for (const char *text : {"b", "a", "ab", "a", "B", ""}) {
        String value(text);
        ci.AddElement(7, nullptr, &value, nullptr); // index and key are ignored
    }
    // Byte order: upper case before lower case, the shorter text first on a common prefix.
    EXPECT_EQ(Items(s), (std::vector<String>{"", "B", "a", "ab", "b"}));
    EXPECT_FALSE(s.Insert(String("a")));
    EXPECT_EQ(ci.GetNumElements(), 5);
    EXPECT_EQ(*static_cast<String *>(ci.GetElement(3)), "ab");
    EXPECT_EQ(ci.GetElement(5), nullptr);
    EXPECT_EQ(ci.GetElement(-1), nullptr);
    EXPECT_EQ(ci.GetElementName(3), "3");
    // A set's elements cannot be replaced, and it has no keys.
    String z("z");
    EXPECT_FALSE(ci.SetElement(0, nullptr, &z, nullptr));
    EXPECT_EQ(Items(s), (std::vector<String>{"", "B", "a", "ab", "b"}));
    EXPECT_FALSE(ci.IsKeyed());
    EXPECT_EQ(ci.GetKeyClassDescription(), nullptr);
    // Resize and ClearElements do nothing; removal goes by index.
    EXPECT_FALSE(ci.Resize(0));
    ci.ClearElements();
    EXPECT_EQ(ci.GetNumElements(), 5);
    EXPECT_FALSE(ci.RemoveElement(5));
    EXPECT_FALSE(ci.RemoveElement(-1));
    EXPECT_TRUE(ci.RemoveElement(1));
    EXPECT_EQ(Items(s), (std::vector<String>{"", "a", "ab", "b"}));
    // A null value adds the default element, which is already there.
    EXPECT_FALSE(ci.AddElement(0, nullptr, nullptr, nullptr));
    EXPECT_EQ(ci.GetNumElements(), 4);
}

// Copies of empty trees are empty trees of their own: they take insertions and free only what
// they hold (a copy once took its own header for a root and freed it).
TEST_F(ContainersSetMap, CopiesOfEmptyContainersAreEmptyAndIndependent) {
    Set<String> emptySet;
    Set<String> setCopy(emptySet);
    EXPECT_EQ(setCopy.GetSize(), 0);
    EXPECT_EQ(setCopy.begin(), setCopy.end());
    setCopy.Insert("x");
    EXPECT_EQ(emptySet.GetSize(), 0);
    Set<String> assigned;
    assigned.Insert("y");
    assigned = emptySet;
    EXPECT_EQ(assigned.GetSize(), 0);
    assigned.Insert("z");

    Map<int, String> emptyMap;
    Map<int, String> mapCopy(emptyMap);
    EXPECT_EQ(mapCopy.GetSize(), 0);
    mapCopy[1] = "one";
    EXPECT_EQ(emptyMap.GetSize(), 0);
    EXPECT_EQ(mapCopy.GetSize(), 1);
}

TEST_F(ContainersMap, SubscriptFindAndInsertKeepTheFirstValue) {
    Map<int, int> m;
    m[5] = 50;
    m[-3] = -30;
    m[10];
    EXPECT_EQ(m.GetSize(), 3);
    EXPECT_EQ(m[10], 0); // a new key gets a default value
    EXPECT_FALSE(m.Insert(5, 99).second);
    EXPECT_EQ(m[5], 50);
    ASSERT_NE(m.GetValue(-3), nullptr);
    EXPECT_EQ(*m.GetValue(-3), -30);
    EXPECT_EQ(m.GetValue(4), nullptr);
    EXPECT_EQ(m.Find(4), m.end());
    std::vector<int> keys;
    for (const auto &entry : m)
        keys.push_back(entry.first);
    EXPECT_EQ(keys, (std::vector<int>{-3, 5, 10}));
    EXPECT_TRUE(m.Remove(5));
    EXPECT_FALSE(m.Remove(5));
    EXPECT_EQ(m.GetSize(), 2);
}

TEST_F(ContainersMap, InterfaceWalksKeysValuesAndNames) {
    Map<String, int> m;
    ContainerInterface &ci = m;
    EXPECT_TRUE(ci.IsKeyed());
    EXPECT_EQ(ci.GetKeyClassDescription(), GetMetaClassDescription<String>());
    EXPECT_EQ(ci.GetElementClassDescription(), GetMetaClassDescription<int>());
    const char *keys[] = {"pear", "apple", "fig"};
    for (int i = 0; i < 3; ++i) {
        String key(keys[i]);
        int value = i + 1;
        EXPECT_TRUE(ci.AddElement(99, &key, &value, nullptr));
    }
    String fig("fig");
    int forty = 40;
    EXPECT_TRUE(ci.SetElement(0, &fig, &forty, nullptr));
    EXPECT_EQ(m[String("fig")], 40);
    EXPECT_TRUE(ci.SetElement(0, &fig, nullptr, nullptr)); // the default value
    EXPECT_EQ(m[String("fig")], 0);

    // Indexed access walks in key order; past the end everything is null or empty.
    EXPECT_EQ(ci.GetElementName(0), "apple");
    EXPECT_EQ(ci.GetElementName(2), "pear");
    EXPECT_EQ(ci.GetElementName(5), "");
    EXPECT_EQ(ci.GetElementName(-1), "");
    EXPECT_EQ(*static_cast<String *>(ci.GetKey(1)), "fig");
    EXPECT_EQ(*static_cast<int *>(ci.GetElement(2)), 1);
    EXPECT_EQ(ci.GetKey(3), nullptr);
    EXPECT_EQ(ci.GetElement(3), nullptr);

    // The cursor steps node by node and frees itself at the end.
    std::vector<std::string> names;
    std::vector<int> values;
    ContainerIterator it = ci.CreateIterator();
    do {
        String name;
        ci.IteratorGetElementName(name, it);
        names.push_back(std::string(name.View()));
        values.push_back(*static_cast<int *>(ci.IteratorGetElement(it)));
        EXPECT_EQ(*static_cast<String *>(ci.IteratorGetKey(it)), name);
    } while (ci.IteratorNext(it));
    EXPECT_EQ(names, (std::vector<std::string>{"apple", "fig", "pear"}));
    EXPECT_EQ(values, (std::vector<int>{2, 0, 1}));

    EXPECT_FALSE(ci.RemoveElement(3));
    EXPECT_TRUE(ci.RemoveElement(1));
    EXPECT_EQ(ci.GetElementName(1), "pear");
    ci.ClearElements(); // does nothing for a map
    EXPECT_EQ(ci.GetNumElements(), 2);
}

TEST_F(ContainersMap, IntKeysAreNamedThroughTheirTextOperation) {
    Map<int, float> m;
    m[-7] = 1.0f;
    m[12] = 2.0f;
    ContainerInterface &ci = m;
    EXPECT_EQ(ci.GetElementName(0), "-7");
    EXPECT_EQ(ci.GetElementName(1), "12");
    // An empty map makes no cursor use necessary, but one made anyway ends at once.
    Map<int, float> empty;
    ContainerIterator it = static_cast<ContainerInterface &>(empty).CreateIterator();
    EXPECT_EQ(static_cast<ContainerInterface &>(empty).IteratorGetElement(it), nullptr);
    EXPECT_FALSE(static_cast<ContainerInterface &>(empty).IteratorNext(it));
}

TEST_F(ContainersMap, AgreesWithStdMapUnderRandomEdits) {
    std::mt19937 random(1234);
    Map<int, int> ours;
    std::map<int, int> reference;
    for (int step = 0; step < 20000; ++step) {
        int key = int(random() % 500);
        switch (random() % 3) {
        case 0:
            ours[key] = step;
            reference[key] = step;
            break;
        case 1:
            EXPECT_EQ(ours.Remove(key), reference.erase(key) == 1);
            break;
        default:
            EXPECT_EQ(ours.Contains(key), reference.count(key) == 1);
        }
    }
    ASSERT_EQ(size_t(ours.GetSize()), reference.size());
    auto r = reference.begin();
    for (const auto &entry : ours) {
        EXPECT_EQ(entry.first, r->first);
        EXPECT_EQ(entry.second, r->second);
        ++r;
    }
}

// Black height of a subtree, or -1 when a red-black rule or a parent link is broken.
int BlackHeight(const RBTreeNodeBase *node, const RBTreeNodeBase *parent) {
    if (node == nullptr)
        return 1;
    if (node->mpParent != parent)
        return -1;
    bool red = node->mColour == RBTreeNodeTraits::red();
    for (const RBTreeNodeBase *child : node->mpChild)
        if (red && child != nullptr && child->mColour == RBTreeNodeTraits::red())
            return -1;
    int left = BlackHeight(node->mpChild[0], node);
    int right = BlackHeight(node->mpChild[1], node);
    if (left < 0 || left != right)
        return -1;
    return left + (red ? 0 : 1);
}

TEST_F(ContainersSet, UniqueInsertsAndErasesKeepTheTreeBalanced) {
    using Tree = RBTree<int, int, std::identity, std::less<int>>;
    std::mt19937 random(99);
    Tree tree;
    std::set<int> reference;
    for (int step = 0; step < 20000; ++step) {
        int key = int(random() % 2000);
        if (random() % 3 != 0) {
            bool inserted = tree.EmplaceUnique(key, key).second;
            EXPECT_EQ(inserted, reference.insert(key).second);
        } else {
            EXPECT_EQ(tree.EraseKey(key), reference.erase(key) == 1);
        }
        if (step % 1000 == 0) {
            const RBTreeNodeBase *root = tree.Head()->mpParent;
            ASSERT_GT(BlackHeight(root, tree.Head()), 0) << "step " << step;
            ASSERT_TRUE(root == nullptr || root->mColour == RBTreeNodeTraits::black());
        }
    }
    ASSERT_EQ(size_t(tree.Count()), reference.size());
    EXPECT_TRUE(std::equal(tree.Begin(), tree.End(), reference.begin()));
    // The header's side links are the smallest and the largest node.
    EXPECT_EQ(*tree.Begin(), *reference.begin());
    EXPECT_EQ(*--tree.End(), *reference.rbegin());
    // A copy has the same shape and colours.
    Tree copy(tree);
    EXPECT_GT(BlackHeight(copy.Head()->mpParent, copy.Head()), 0);
    EXPECT_TRUE(std::equal(copy.Begin(), copy.End(), tree.Begin()));
}

// AtKeyAppending is the subscript whatever order the keys come in: ascending runs (a stored
// map's order) go in at the end, a key already present or below the last goes through the
// subscript; the map equals a std::map given the same edits.
TEST_F(ContainersMap, AppendingAKeyIsTheSubscriptInAnyOrder) {
    struct Case {
        const char *what;
        std::vector<int> keys;
    };
    std::vector<int> ascending(3000), descending(3000), mixed;
    for (int i = 0; i < 3000; ++i) {
        ascending[size_t(i)] = 2 * i;
        descending[size_t(i)] = 6000 - 2 * i;
    }
    std::mt19937 random(77);
    for (int i = 0; i < 3000; ++i) // ascending runs broken by keys below, repeats among them
        mixed.push_back(i % 7 == 0 ? int(random() % 3000) : i);
    const std::vector<Case> cases = {
        {"ascending", ascending}, {"descending", descending}, {"mixed with repeats", mixed}, {"one key", {5}}};
    for (const Case &c : cases) {
        Map<int, int> ours;
        std::map<int, int> reference;
        for (size_t i = 0; i < c.keys.size(); ++i) {
            ours.AtKeyAppending(c.keys[i]) += int(i) + 1;
            reference[c.keys[i]] += int(i) + 1;
        }
        ASSERT_EQ(size_t(ours.GetSize()), reference.size()) << c.what;
        EXPECT_TRUE(std::equal(ours.begin(), ours.end(), reference.begin(), [](const auto &a, const auto &b) {
            return a.first == b.first && a.second == b.second;
        })) << c.what;
    }
}

// InsertAppending is Insert whatever order the values come in: ascending runs go in at the end,
// a value already present or below the last goes through Insert; the set equals a std::set given
// the same values, and the tree stays balanced.
TEST_F(ContainersSet, AppendingAValueIsInsertInAnyOrder) {
    std::vector<String> ascending, descending, mixed;
    for (int i = 0; i < 3000; ++i) {
        ascending.push_back(String::FromInt(100000 + 2 * i));
        descending.push_back(String::FromInt(106000 - 2 * i));
    }
    std::mt19937 random(78);
    for (int i = 0; i < 3000; ++i) // ascending runs broken by values below, repeats among them
        mixed.push_back(String::FromInt(100000 + (i % 7 == 0 ? int(random() % 3000) : i)));
    for (const std::vector<String> *values : {&ascending, &descending, &mixed}) {
        Set<String> ours;
        std::set<String> reference;
        for (const String &value : *values) {
            String copy(value);
            // Appended exactly when the value is past every one before it.
            const bool past = reference.empty() || *reference.rbegin() < value;
            bool appended = !past;
            EXPECT_EQ(ours.InsertAppending(std::move(copy), &appended), reference.insert(value).second) << value.c_str();
            EXPECT_EQ(appended, past) << value.c_str();
        }
        ASSERT_EQ(size_t(ours.GetSize()), reference.size());
        EXPECT_TRUE(std::equal(ours.begin(), ours.end(), reference.begin()));
        for (const String &value : reference)
            EXPECT_TRUE(ours.Contains(value)) << value.c_str();
    }
    Set<String> one;
    EXPECT_TRUE(one.InsertAppending(String("a")));
    EXPECT_FALSE(one.InsertAppending(String("a")));
    EXPECT_EQ(one.GetSize(), 1);
}

TEST_F(ContainersSetMap, CopiesKeepOrderAndSelfCopiesAreSafe) {
    Map<String, String> m;
    for (int i = 0; i < 50; ++i)
        m[String("key that is long enough ") + String::FromInt(i)] = String::FromInt(i * i);
    Map<String, String> copy(m);
    EXPECT_EQ(Items(copy), Items(m));
    Map<String, String> &alias = m;
    m = alias;
    EXPECT_EQ(m.GetSize(), 50);
    EXPECT_EQ(Items(copy), Items(m));
    Map<String, String> &self = m;
    m = std::move(self);
    EXPECT_EQ(m.GetSize(), 50);
    Map<String, String> moved(std::move(copy));
    EXPECT_EQ(copy.GetSize(), 0);
    EXPECT_EQ(Items(moved), Items(m));
    // Setting a value from one of the map's own values.
    ContainerInterface &ci = m;
    String key("key that is long enough 3");
    ASSERT_TRUE(ci.SetElement(0, &key, ci.GetElement(0), nullptr));
    EXPECT_EQ(m[key], "0");
    // A new key whose value is another entry's value.
    String fresh("fresh");
    ASSERT_TRUE(ci.AddElement(0, &fresh, ci.GetElement(1), nullptr));
    EXPECT_EQ(m[fresh], "1");

    Set<int> s;
    for (int i = 0; i < 100; ++i)
        s.Insert((i * 37) % 101);
    Set<int> &salias = s;
    s = salias;
    EXPECT_EQ(s.GetSize(), 100);
    Set<int> scopy = s;
    EXPECT_TRUE(scopy == s);
    ContainerInterface &sci = s;
    EXPECT_FALSE(sci.AddElement(0, nullptr, sci.GetElement(10), nullptr)); // already present
}

// A counted type: Map nodes with Ptr keys hold one count each.
struct Counted {
    int mCount = 0;
};
void PtrModifyRefCount(Counted *object, int delta) { object->mCount += delta; }

TEST_F(ContainersMap, CountedPointerKeysHoldOneCountPerNode) {
    Counted a, b;
    {
        Map<Ptr<Counted>, float> m;
        m[Ptr<Counted>(&a)] = 1.0f;
        EXPECT_EQ(a.mCount, 1);
        m[Ptr<Counted>(&a)] = 2.0f; // same key: no new node
        EXPECT_EQ(a.mCount, 1);
        m.Insert(Ptr<Counted>(&b), 3.0f);
        EXPECT_EQ(b.mCount, 1);
        Map<Ptr<Counted>, float> copy(m);
        EXPECT_EQ(a.mCount, 2);
        EXPECT_TRUE(m.Remove(Ptr<Counted>(&a)));
        EXPECT_EQ(a.mCount, 1);
        // Pointer keys are described as Ptr<PtrBase>.
        EXPECT_EQ(static_cast<ContainerInterface &>(m).GetKeyClassDescription(),
                  GetMetaClassDescription<Ptr<PtrBase>>());
    }
    EXPECT_EQ(a.mCount, 0);
    EXPECT_EQ(b.mCount, 0);
}

struct VersionInfoStandIn {
    static constexpr const char kMetaTypeName[] = "class SerializedVersionInfo";
};

TEST_F(ContainersSetMap, NamesComposeFromTheirArguments) {
    const char *mapName = MetaTypeName<Map<ULong32, VersionInfoStandIn>>::Get();
    EXPECT_STREQ(mapName, "class Map<unsigned long,class SerializedVersionInfo,struct std::less<unsigned long> >");
    EXPECT_EQ(MetaClassDescription::CleanTypeNameText(mapName),
              "Map<unsignedlong,SerializedVersionInfo,less<unsignedlong>>");
    EXPECT_STREQ(MetaTypeName<Set<String>>::Get(), "class Set<class String,struct std::less<class String> >");
    const char *nested = MetaTypeName<Map<String, Set<String>>>::Get();
    EXPECT_STREQ(nested,
                 "class Map<class String,class Set<class String,struct std::less<class String> >,struct "
                 "std::less<class String> >");

    MetaClassDescription *d = GetMetaClassDescription<Map<int, String>>();
    EXPECT_TRUE(d->mFlags & eMetaClassContainer);
    ASSERT_NE(d->mpFirstMember, nullptr);
    EXPECT_STREQ(d->mpFirstMember->mpName, "Baseclass_ContainerInterface");
    EXPECT_EQ(d->mpFirstMember->mpNextMember, nullptr);
    EXPECT_EQ(MetaClassDescription::FindByHash(d->mHash), d);
}

TEST_F(ContainersMap, ObjectStateAndEquivalenceIncludeKeys) {
    MetaClassDescription *d = GetMetaClassDescription<Map<int, int>>();
    Map<int, int> a, b;
    a[1] = 10;
    a[2] = 20;
    b[1] = 10;
    b[3] = 20; // same values, another key
    MetaOpObjectStateData sa, sb;
    PerformMetaOperation(&a, d, nullptr, eMetaOpObjectState, &sa);
    PerformMetaOperation(&b, d, nullptr, eMetaOpObjectState, &sb);
    EXPECT_NE(sa.mCrc, sb.mCrc);
    MetaOpEquivalenceData eq;
    eq.mpOther = &b;
    EXPECT_EQ(PerformMetaOperation(&a, d, nullptr, eMetaOpEquivalence, &eq), eMetaOpSucceed);
    EXPECT_FALSE(eq.mbEqual);
    b.Remove(3);
    b[2] = 20;
    eq.mbEqual = false;
    PerformMetaOperation(&a, d, nullptr, eMetaOpEquivalence, &eq);
    EXPECT_TRUE(eq.mbEqual);

    // A set's state comes from its elements' text, not from where they live in memory.
    MetaClassDescription *sd = GetMetaClassDescription<Set<String>>();
    Set<String> s1, s2;
    s1.Insert(String("a string longer than the inline buffer"));
    s2 = s1;
    MetaOpObjectStateData c1, c2;
    PerformMetaOperation(&s1, sd, nullptr, eMetaOpObjectState, &c1);
    PerformMetaOperation(&s2, sd, nullptr, eMetaOpObjectState, &c2);
    EXPECT_EQ(c1.mCrc, c2.mCrc);

    // The same holds for queues.
    MetaClassDescription *qd = GetMetaClassDescription<Deque<String>>();
    Deque<String> q1, q2;
    q1.PushBack(String("a string longer than the inline buffer"));
    q2 = q1;
    MetaOpObjectStateData d1, d2;
    PerformMetaOperation(&q1, qd, nullptr, eMetaOpObjectState, &d1);
    PerformMetaOperation(&q2, qd, nullptr, eMetaOpObjectState, &d2);
    EXPECT_EQ(d1.mCrc, d2.mCrc);
}

} // namespace

namespace {

// Copies of a tree that has no nodes (never had any, or lost its last one) are empty trees,
// whatever the target held.
TEST(ContainersEmptyCopies, CopyingAnEmptyTreeGivesAnEmptyTree) {
    Set<String> emptied;
    emptied.Insert("german");
    emptied.Remove("german");
    Set<String> never;
    for (const Set<String> *source : {&emptied, &never}) {
        Set<String> copied(*source);
        EXPECT_EQ(copied.GetSize(), 0);
        EXPECT_EQ(copied.begin(), copied.end());
        Set<String> assigned;
        assigned.Insert("x");
        assigned.Insert("a much longer text that lives on the heap");
        assigned = *source;
        EXPECT_EQ(assigned.GetSize(), 0);
        EXPECT_EQ(assigned.begin(), assigned.end());
        assigned.Insert("again");
        EXPECT_TRUE(assigned.Contains("again"));
    }
    Map<String, int> map;
    map["k"] = 1;
    Map<String, int> none;
    map = none;
    EXPECT_TRUE(map.IsEmpty());
    map["k"] = 2;
    EXPECT_EQ(*map.GetValue("k"), 2);
}

} // namespace
