// Searches through parents asked again and again: each answer must be the one a fresh depth-first
// walk gives (own keys, then each parent and its ancestors in list order), after every kind of
// change to the sets on the way, and must touch the parents' records as the walk does.
#include <gtest/gtest.h>

#include <functional>

#include "tests/Resource/PropertySet/PropertySetTestSupport.h"

using namespace propertyset_test;

namespace {

class PropertySetLookupTest : public PropertySetFixture {
protected:
    // The int found for the key searching the parents, or -1 when none is found; asked twice, so
    // that the second answer is a remembered one.
    int Found(PropertySet &set, const char *key) {
        int first = -1, second = -1;
        set.GetKeyValue(Key(key), first, 1);
        set.GetKeyValue(Key(key), second, 1);
        EXPECT_EQ(first, second) << key;
        const bool exists = set.ExistKey(Key(key), true);
        EXPECT_EQ(exists, set.GetKeyInfo(Key(key), false, true) != nullptr) << key;
        return second;
    }
};

TEST_F(PropertySetLookupTest, RepeatedSearchesFollowEveryChangeOnTheWay) {
    // child -> (a, b); a -> grand.
    Handle<PropertySet> child = Runtime("child.prop"), a = Runtime("a.prop"), b = Runtime("b.prop"),
                        grand = Runtime("grand.prop"), spare = Runtime("spare.prop");
    child->SetKeyValue<int>(Key("own"), 1);
    grand->SetKeyValue<int>(Key("deep"), 30);
    grand->SetKeyValue<int>(Key("g"), 31);
    b->SetKeyValue<int>(Key("deep"), 20);
    b->SetKeyValue<int>(Key("near"), 21);
    spare->SetKeyValue<int>(Key("near"), 99);
    spare->SetKeyValue<int>(Key("s"), 98);
    ASSERT_TRUE(a->AddParent(grand, false));
    ASSERT_TRUE(child->AddParent(a, false));
    ASSERT_TRUE(child->AddParent(b, false));
    PropertySet::ProcessModifiedSets();
    HandleObjectInfo *bRecord = b.GetHandleObjectInfo();
    PropertySet *bSet = b.GetObject();

    const char *const keys[] = {"own", "deep", "near", "g", "s", "none"};
    struct Step {
        const char *what;
        std::function<void()> change;
        int own, deep, near, g, s, none;
    };
    const Step steps[] = {
        {"as built", [] {}, 1, 30, 21, 31, -1, -1},
        {"a parent gains a key that hides a later parent's",
         [&] { a->SetKeyValue<int>(Key("near"), 11); }, 1, 30, 11, 31, -1, -1},
        {"a value changes in place", [&] { a->SetKeyValue<int>(Key("near"), 12); }, 1, 30, 12, 31, -1, -1},
        {"a grandparent's key is removed",
         [&] {
             grand->RemoveKey(Key("deep"));
             PropertySet::ProcessModifiedSets();
         },
         1, 20, 12, 31, -1, -1},
        {"the set takes a key of its own", [&] { child->SetKeyValue<int>(Key("deep"), 5); }, 1, 5, 12, 31, -1, -1},
        {"a parent leaves", [&] { child->RemoveParent(a, 0); }, 1, 5, 21, -1, -1, -1},
        {"a parent is put first in the list directly", [&] { child->mParentList.PushFront(grand); }, 1, 5, 21, 31, -1, -1},
        {"the list is cleared directly and refilled", [&] {
             child->mParentList.Clear();
             child->mParentList.PushBack(b);
             child->mParentList.PushBack(grand);
         },
         1, 5, 21, 31, -1, -1},
        {"a parent's record holds another set", [&] { bRecord->mpObject = spare.GetObject(); }, 1, 5, 99, 31, 98, -1},
        {"a parent's record holds no set", [&] { bRecord->mpObject = nullptr; }, 1, 5, -1, 31, -1, -1},
        {"the record holds its set again", [&] { bRecord->mpObject = bSet; }, 1, 5, 21, 31, -1, -1},
        {"a parent gets a parent of its own", [&] { b->AddParent(spare, false); }, 1, 5, 21, 31, 98, -1},
        {"the set's own key is removed",
         [&] {
             child->RemoveKey(Key("own"));
             PropertySet::ProcessModifiedSets();
         },
         -1, 5, 21, 31, 98, -1},
        {"a key is created with its default value", [&] { spare->CreateKey(Key("none"), GetMetaClassDescription<int>()); },
         -1, 5, 21, 31, 98, 0},
    };
    for (const Step &step : steps) {
        // Every key is asked for before the change, so the change meets remembered answers.
        for (const char *key : keys)
            Found(*child, key);
        step.change();
        const int expected[] = {step.own, step.deep, step.near, step.g, step.s, step.none};
        for (size_t i = 0; i < std::size(keys); ++i)
            EXPECT_EQ(Found(*child, keys[i]), expected[i]) << step.what << ": " << keys[i];
    }
    child->ClearParents();
    b->RemoveParent(spare, 0);
}

TEST_F(PropertySetLookupTest, ASearchStampsTheRecordsItReachesAndNoOthers) {
    // child -> p1 -> p2 -> p3; reaching a parent stamps its record with the current frame.
    Handle<PropertySet> child = Runtime("child.prop"), p1 = Runtime("p1.prop"), p2 = Runtime("p2.prop"),
                        p3 = Runtime("p3.prop");
    child->SetKeyValue<int>(Key("mine"), 0);
    p2->SetKeyValue<int>(Key("middle"), 2);
    ASSERT_TRUE(p2->AddParent(p3, false));
    ASSERT_TRUE(p1->AddParent(p2, false));
    ASSERT_TRUE(child->AddParent(p1, false));
    HandleObjectInfo *records[] = {p1.GetHandleObjectInfo(), p2.GetHandleObjectInfo(), p3.GetHandleObjectInfo()};
    const struct {
        const char *key;
        int32_t stamped[3]; // p1, p2, p3 after the search on frame 201 (from 7)
    } cases[] = {
        {"mine", {7, 7, 7}},
        {"middle", {201, 201, 7}},
        {"nowhere", {201, 201, 201}},
    };
    for (const auto &c : cases) {
        for (int round = 0; round < 3; ++round) { // the first search and remembered ones alike
            for (HandleObjectInfo *record : records)
                record->mLastUsedFrame = 7;
            mApp.SetFrameIndex(201);
            int value = -1;
            child->GetKeyValue(Key(c.key), value, 1);
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(records[i]->mLastUsedFrame, c.stamped[i]) << c.key << " round " << round << " p" << i + 1;
        }
    }
}

TEST_F(PropertySetLookupTest, TypedReadsPassOverKeysOfAnotherType) {
    Handle<PropertySet> child = Runtime("child.prop"), parent = Runtime("parent.prop");
    child->SetKeyValue<float>(Key("k"), 1.5f);
    parent->SetKeyValue<int>(Key("k"), 4);
    parent->SetKeyValue<int>(Key("j"), 6);
    ASSERT_TRUE(child->AddParent(parent, false));
    for (int round = 0; round < 2; ++round) {
        int value = -1;
        EXPECT_TRUE(child->GetKeyValue(Key("k"), value, 1)); // the float is passed over
        EXPECT_EQ(value, 4);
        EXPECT_EQ(child->GetKeyValuePtr<int>(Key("k"), true), nullptr); // the local key stops it
        ASSERT_NE(child->GetKeyValuePtr<int>(Key("j"), true), nullptr);
        EXPECT_EQ(*child->GetKeyValuePtr<int>(Key("j"), true), 6);
        EXPECT_EQ(child->GetKeyValuePtr<float>(Key("j"), true), nullptr);
        EXPECT_EQ(child->GetKeyMetaClassDescription(Key("k")), GetMetaClassDescription<float>());
    }
}

TEST_F(PropertySetLookupTest, SearchesThroughACycleMadeDirectlyEnd) {
    // a -> b -> a, put straight into the lists (AddParent refuses it): each set's own keys are
    // read once per visit and the walk never enters a set twice on one path.
    Handle<PropertySet> a = Runtime("a.prop"), b = Runtime("b.prop");
    a->SetKeyValue<int>(Key("x"), 1);
    b->SetKeyValue<int>(Key("y"), 2);
    a->mParentList.PushBack(b);
    b->mParentList.PushBack(a);
    EXPECT_EQ(Found(*a, "x"), 1);
    EXPECT_EQ(Found(*a, "y"), 2);
    EXPECT_EQ(Found(*b, "x"), 1);
    EXPECT_EQ(Found(*a, "z"), -1);
    EXPECT_EQ(Found(*b, "z"), -1);
    a->mParentList.Clear();
    b->mParentList.Clear();
}

TEST_F(PropertySetLookupTest, ManyKeysAndManySetsStayApart) {
    // More keys than a set remembers at once, asked for in turn through two children of one parent.
    Handle<PropertySet> parent = Runtime("parent.prop"), left = Runtime("left.prop"), right = Runtime("right.prop");
    constexpr int kKeys = 1500;
    for (int i = 0; i < kKeys; ++i) {
        const std::string name = "key" + std::to_string(i);
        parent->SetKeyValue<int>(Key(name.c_str()), i);
        if (i % 3 == 0)
            right->SetKeyValue<int>(Key(name.c_str()), -i);
    }
    ASSERT_TRUE(left->AddParent(parent, false));
    ASSERT_TRUE(right->AddParent(parent, false));
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < kKeys; ++i) {
            const std::string name = "key" + std::to_string(i);
            int fromLeft = -7, fromRight = -7;
            ASSERT_TRUE(left->GetKeyValue(Key(name.c_str()), fromLeft, 1)) << name;
            ASSERT_TRUE(right->GetKeyValue(Key(name.c_str()), fromRight, 1)) << name;
            EXPECT_EQ(fromLeft, i) << name;
            EXPECT_EQ(fromRight, i % 3 == 0 ? -i : i) << name;
        }
        int missing = -7;
        EXPECT_FALSE(left->GetKeyValue(Key("absent"), missing, 1));
        EXPECT_EQ(missing, -7);
    }
}

} // namespace
