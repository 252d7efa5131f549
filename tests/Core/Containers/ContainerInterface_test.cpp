// Generic code that knows only ContainerInterface: it walks, adds, removes and resizes DCArray,
// Set, Map and Deque through the 18 operations, uses cursors in the generic calling order, and
// never reaches memory outside a container whatever index it passes.
#include "Core/Containers/DCArray.h"
#include "Core/Containers/Deque.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/Set.h"
#include "Core/Reflection/MetaOperations.h"

#include <gtest/gtest.h>

#include "ContainerTestSupport.h"

#include <climits>
#include <memory>
#include <vector>

namespace {

// Everything below sees the container only through the interface.
struct Walk {
    std::vector<int> byIndex;
    std::vector<int> byCursor;
    std::vector<std::string> names;
};

Walk WalkGenerically(ContainerInterface &c) {
    Walk w;
    MetaClassDescription *elementDesc = c.GetElementClassDescription();
    EXPECT_EQ(elementDesc, GetMetaClassDescription<int>());
    for (int i = 0; i < c.GetNumElements(); ++i) {
        void *element = c.GetElement(i);
        EXPECT_NE(element, nullptr);
        if (element != nullptr)
            w.byIndex.push_back(*static_cast<int *>(element));
        w.names.push_back(std::string(c.GetElementName(i).View()));
    }
    if (c.GetNumElements() > 0) {
        ContainerIterator it = c.CreateIterator();
        do {
            w.byCursor.push_back(*static_cast<int *>(c.IteratorGetElement(it)));
        } while (c.IteratorNext(it));
    }
    return w;
}

// Adds the values the way the script functions do: without an index, at the count; a keyed
// container gets the value as its key too.
void AddGenerically(ContainerInterface &c, std::initializer_list<int> values) {
    for (int v : values) {
        const void *key = c.IsKeyed() ? &v : nullptr;
        EXPECT_TRUE(c.AddElement(c.GetNumElements(), key, &v, c.GetElementClassDescription()));
    }
}

// Empties the container the way ContainerClear does: remove element 0 until none is left.
int ClearGenerically(ContainerInterface &c) {
    int removed = 0;
    while (c.GetNumElements() > 0 && c.RemoveElement(0))
        ++removed;
    return removed;
}

struct Kind {
    const char *name;
    std::unique_ptr<ContainerInterface> (*make)();
    bool keyed;
    bool resizes;
};

const Kind kKinds[] = {
    {"DCArray", [] { return std::unique_ptr<ContainerInterface>(new DCArray<int>); }, false, true},
    {"Set", [] { return std::unique_ptr<ContainerInterface>(new Set<int>); }, false, false},
    {"Map", [] { return std::unique_ptr<ContainerInterface>(new Map<int, int>); }, true, false},
    {"Deque", [] { return std::unique_ptr<ContainerInterface>(new Deque<int>); }, false, false},
};

using ContainersGeneric = ContainerTest;

TEST_F(ContainersGeneric, WalkAddAndRemoveKnowingOnlyTheInterface) {
    for (const Kind &kind : kKinds) {
        SCOPED_TRACE(kind.name);
        std::unique_ptr<ContainerInterface> c = kind.make();
        EXPECT_EQ(c->IsKeyed(), kind.keyed);
        Walk empty = WalkGenerically(*c);
        EXPECT_TRUE(empty.byIndex.empty());

        AddGenerically(*c, {3, 1, 2});
        Walk w = WalkGenerically(*c);
        // Ordered containers sort; the others keep insertion order.
        bool ordered = std::string(kind.name) == "Set" || kind.keyed;
        std::vector<int> expected = ordered ? std::vector<int>{1, 2, 3} : std::vector<int>{3, 1, 2};
        EXPECT_EQ(w.byIndex, expected);
        EXPECT_EQ(w.byCursor, expected);
        std::vector<std::string> names = kind.keyed ? std::vector<std::string>{"1", "2", "3"}
                                                    : std::vector<std::string>{"0", "1", "2"};
        EXPECT_EQ(w.names, names);
        if (kind.keyed) {
            EXPECT_EQ(*static_cast<int *>(c->GetKey(2)), 3);
        }

        EXPECT_TRUE(c->RemoveElement(1));
        EXPECT_EQ(c->GetNumElements(), 2);
        EXPECT_EQ(ClearGenerically(*c), 2);
        EXPECT_EQ(c->GetNumElements(), 0);

        // Resize counts default elements only where the container supports it.
        EXPECT_EQ(c->Resize(4), kind.resizes);
        EXPECT_EQ(c->GetNumElements(), kind.resizes ? 4 : 0);
        for (int i = 0; i < c->GetNumElements(); ++i)
            EXPECT_EQ(*static_cast<int *>(c->GetElement(i)), 0);
    }
}

TEST_F(ContainersGeneric, NoIndexReachesOutsideTheContainer) {
    const int indices[] = {INT_MIN, -2, -1, 3, 4, 64, INT_MAX};
    for (const Kind &kind : kKinds) {
        SCOPED_TRACE(kind.name);
        std::unique_ptr<ContainerInterface> c = kind.make();
        AddGenerically(*c, {10, 20, 30});
        int value = 99;
        for (int i : indices) {
            SCOPED_TRACE(i);
            EXPECT_EQ(c->GetElement(i), nullptr);
            EXPECT_EQ(c->GetKey(i), nullptr);
            if (kind.keyed) {
                EXPECT_EQ(c->GetElementName(i), "");
            }
            // Edits at a bad index fail, except where the rules give the index another meaning:
            // a Set, Map or Deque ignores the index of an add, and an array removes its last
            // element for an index past the end.
            std::unique_ptr<ContainerInterface> edited = kind.make();
            AddGenerically(*edited, {10, 20, 30});
            bool arrayRemovesLast = std::string(kind.name) == "DCArray" && i >= 3;
            EXPECT_EQ(edited->RemoveElement(i), arrayRemovesLast);
            int count = arrayRemovesLast ? 2 : 3;
            EXPECT_EQ(edited->GetNumElements(), count);
            // Only a map's set takes effect, under its key (a new one here).
            bool set = edited->SetElement(i, kind.keyed ? &value : nullptr, &value, nullptr);
            EXPECT_EQ(set, kind.keyed);
            EXPECT_EQ(edited->GetNumElements(), kind.keyed ? count + 1 : count);
        }
        DCArray<int> *array = dynamic_cast<DCArray<int> *>(c.get());
        if (array != nullptr) {
            for (int i : {INT_MIN, -2, -1, 4, 64, INT_MAX})
                EXPECT_FALSE(c->AddElement(i, nullptr, &value, nullptr)) << i;
            EXPECT_EQ(c->GetNumElements(), 3);
        }
    }
}

TEST_F(ContainersGeneric, CursorsEndExactlyOnce) {
    for (const Kind &kind : kKinds) {
        SCOPED_TRACE(kind.name);
        std::unique_ptr<ContainerInterface> c = kind.make();
        AddGenerically(*c, {5});
        ContainerIterator it = c->CreateIterator();
        ASSERT_NE(it, nullptr);
        EXPECT_EQ(*static_cast<int *>(c->IteratorGetElement(it)), 5);
        String name;
        c->IteratorGetElementName(name, it);
        EXPECT_EQ(name, kind.keyed ? "5" : "0");
        EXPECT_EQ(c->IteratorGetKey(it) != nullptr, kind.keyed);
        // The last element's IteratorNext answers false and frees the cursor (the sanitizer
        // build reports a leak or a double free otherwise).
        EXPECT_FALSE(c->IteratorNext(it));
        EXPECT_FALSE(c->IteratorNext(nullptr));
    }
}

TEST_F(ContainersGeneric, ContainersConvertIntoEachOtherThroughTheirDescriptions) {
    DCArray<int> source;
    for (int v : {4, 2, 4, 1})
        source.Add(v);
    Set<int> target;
    MetaOpConvertFromData data;
    data.mpFrom = &source;
    data.mpFromDescription = GetMetaClassDescription<DCArray<int>>();
    EXPECT_EQ(PerformMetaOperation(&target, GetMetaClassDescription<Set<int>>(), nullptr, eMetaOpConvertFrom, &data),
              eMetaOpSucceed);
    EXPECT_EQ(std::vector<int>(target.begin(), target.end()), (std::vector<int>{1, 2, 4}));
}

TEST_F(ContainersGeneric, CollectingTypedObjectsVisitsEveryElementThroughTheBase) {
    DCArray<int> a;
    for (int v : {7, 8, 9})
        a.Add(v);
    MetaOpCollectTypedData collected;
    collected.mpWantedType = GetMetaClassDescription<int>();
    EXPECT_EQ(PerformMetaOperation(&a, GetMetaClassDescription<DCArray<int>>(), nullptr, eMetaOpCollectTyped, &collected),
              eMetaOpSucceed);
    // The member walk reaches the base (each element) and then the two int members.
    ASSERT_EQ(collected.mSize, 5);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(collected.mpObjects[i], &a[i]);
    EXPECT_EQ(collected.mpObjects[3], &a.mSize);
    EXPECT_EQ(collected.mpObjects[4], &a.mCapacity);

    // A map's elements are its values, reached through its own cursor.
    Map<String, int> m;
    m[String("b")] = 2;
    m[String("a")] = 1;
    MetaOpCollectTypedData values;
    values.mpWantedType = GetMetaClassDescription<int>();
    PerformMetaOperation(&m, GetMetaClassDescription<Map<String, int>>(), nullptr, eMetaOpCollectTyped, &values);
    ASSERT_EQ(values.mSize, 2);
    EXPECT_EQ(*static_cast<int *>(values.mpObjects[0]), 1);
    EXPECT_EQ(*static_cast<int *>(values.mpObjects[1]), 2);
}

} // namespace
