// Property sets: keys of every kind, inheritance from parents depth-first, children and their
// locks, imports, run-time sets, typed access and parent cycles.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "tests/Resource/PropertySet/PropertySetTestSupport.h"

using namespace propertyset_test;

namespace {

// Exercises property sets directly in memory, apart from two tests that first write a property
// file. Sets are linked by AddParent, which ties a child's mParentList to the parent's mChildren.
// A lookup then stays in the set itself (search mode 0) or goes on through the parents (mode 1).
// Key removals are only marked at first, so tests of removal call ProcessModifiedSets before they
// expect a key to be gone. Tests that count console lines clear the fixture's console just before
// the calls they measure.
class PropertySetTest : public PropertySetFixture {};

TEST_F(PropertySetTest, KeysOfEveryDescribedTypeGetAndSet) {
    PropertySet set;
    set.SetKeyValue<bool>(Key("b"), true);
    set.SetKeyValue<int>(Key("i"), -7);
    set.SetKeyValue<float>(Key("f"), 2.5f);
    set.SetKeyValue<Vector2>(Key("v"), Vector2{1.0f, 2.0f});
    set.SetKeyValue<String>(Key("s"), String("a text longer than the inline size of a string"));
    Set<String> names;
    names.Insert("x");
    names.Insert("y");
    set.SetKeyValue<Set<String>>(Key("set"), names); // larger than the inline cell
    // The test later compares just the name of this handle, so it does not depend on the object
    // behind it being loaded.
    Handle<PropertySet> link = Cache().RetrieveObject("linked.prop", nullptr);
    set.SetKeyValue<Handle<PropertySet>>(Key("h"), link);

    bool b = false;
    int i = 0;
    float f = 0;
    String s;
    Set<String> gotNames;
    EXPECT_TRUE(set.GetKeyValue(Key("b"), b, 0) && b);
    EXPECT_TRUE(set.GetKeyValue(Key("i"), i, 0));
    EXPECT_EQ(i, -7);
    EXPECT_TRUE(set.GetKeyValue(Key("f"), f, 0));
    EXPECT_EQ(f, 2.5f);
    EXPECT_TRUE(set.GetKeyValue(Key("s"), s, 0));
    EXPECT_EQ(s, "a text longer than the inline size of a string");
    EXPECT_TRUE(set.GetKeyValue(Key("set"), gotNames, 0));
    EXPECT_EQ(gotNames, names);
    // The pointer form hands out the stored value itself rather than a copy; its second argument,
    // false here, keeps the search local.
    ASSERT_NE(set.GetKeyValuePtr<Vector2>(Key("v"), false), nullptr);
    EXPECT_EQ(set.GetKeyValuePtr<Vector2>(Key("v"), false)->y, 2.0f);
    EXPECT_EQ(set.GetKeyValuePtr<Handle<PropertySet>>(Key("h"), false)->GetObjectName(), "linked.prop");
    EXPECT_EQ(set.GetKeyMetaClassDescription(Key("set")), GetMetaClassDescription<Set<String>>());
    // Guards the premise of the test: if the inline cell grew enough to hold a Set<String>, the
    // check of values stored outside it would quietly stop testing that.
    EXPECT_FALSE(PropertyValue::FitsInline(GetMetaClassDescription<Set<String>>()));

    // The wrong type answers nothing; the pointer form never searches on.
    float wrong = 9.0f;
    // Mode 1 lets the search go on past this set, and the int must still not be converted to a
    // float; the 9.0 set beforehand shows that the output is left alone.
    EXPECT_FALSE(set.GetKeyValue(Key("i"), wrong, 1));
    EXPECT_EQ(wrong, 9.0f);
    EXPECT_EQ(set.GetKeyValuePtr<float>(Key("i"), true), nullptr);
    // An absent key answers false without touching out.
    i = 123;
    EXPECT_FALSE(set.GetKeyValue(Key("absent"), i, 0));
    EXPECT_EQ(i, 123);
    // Generic creation gives the type's default value.
    set.CreateKey(Key("created"), GetMetaClassDescription<int>());
    // The variable still holds 123 from the absent key, so reading 0 proves that the default was
    // really delivered.
    EXPECT_TRUE(set.GetKeyValue(Key("created"), i, 0));
    EXPECT_EQ(i, 0);
}

TEST_F(PropertySetTest, AKeyReadsTheLastValueStoredWhateverTypesCameBefore) {
    // One key given values of one type after another (the same type twice in a row too, and a
    // value copied from the key's own storage): each read answers the last value and type only.
    PropertySet set;
    // All steps share this one key, so each write has to replace whatever type the step before
    // left in its storage.
    const Symbol key = Key("k");
    enum Kind { eInt, eFloat, eBool, eText };
    // Only the field that matches kind counts in a row; the others are fillers. The order covers
    // same-type pairs (5 then -6, "seven" then "eight") as well as changes to and from String,
    // whose old value must be destroyed properly.
    const struct {
        Kind kind;
        int i;
        float f;
        bool b;
        const char *text;
    } steps[] = {
        {eInt, 5, 0, false, nullptr},    {eInt, -6, 0, false, nullptr},   {eFloat, 0, 1.5f, false, nullptr},
        {eFloat, 0, -2.0f, false, nullptr}, {eBool, 0, 0, true, nullptr},   {eBool, 0, 0, false, nullptr},
        {eInt, 7, 0, false, nullptr},    {eText, 0, 0, false, "seven"},   {eText, 0, 0, false, "eight"},
        {eInt, 8, 0, false, nullptr},    {eBool, 0, 0, true, nullptr},    {eFloat, 0, 0.25f, false, nullptr},
    };
    for (size_t n = 0; n < std::size(steps); ++n) {
        const auto &step = steps[n];
        switch (step.kind) {
        case eInt: set.SetKeyValue<int>(key, step.i); break;
        case eFloat: set.SetKeyValue<float>(key, step.f); break;
        case eBool: set.SetKeyValue<bool>(key, step.b); break;
        case eText: set.SetKeyValue<String>(key, String(step.text)); break;
        }
        // Fresh outputs in each step keep an earlier result from passing as a new one. Neither -1
        // nor -1.0 occurs in the table, so a number that was never written shows up.
        int i = -1;
        float f = -1.0f;
        bool b = false;
        String text;
        // The key is read as all four types, and exactly one read may succeed. After the step
        // {eFloat, 1.5}, for example, the int, bool and text reads must answer false.
        EXPECT_EQ(set.GetKeyValue(key, i, 0), step.kind == eInt) << n;
        EXPECT_EQ(set.GetKeyValue(key, f, 0), step.kind == eFloat) << n;
        EXPECT_EQ(set.GetKeyValue(key, b, 0), step.kind == eBool) << n;
        EXPECT_EQ(set.GetKeyValue(key, text, 0), step.kind == eText) << n;
        switch (step.kind) {
        case eInt: EXPECT_EQ(i, step.i) << n; break;
        case eFloat: EXPECT_EQ(f, step.f) << n; break;
        case eBool: EXPECT_EQ(b, step.b) << n; break;
        case eText: EXPECT_EQ(text, step.text) << n; break;
        }
        // A change of type must reuse the key's entry; a second entry for the new type would make
        // this 2.
        EXPECT_EQ(set.CountDefinedKeys(), 1) << n;
    }
    // A value stored from the key's own storage keeps it.
    set.SetKeyValue<int>(key, 41);
    // The source pointer aims into the very storage being written. If the old value were cleared
    // before the new one was copied, 41 would be lost.
    set.SetKeyValue<int>(key, set.GetKeyValuePtr<int>(key, false), true);
    int i = 0;
    EXPECT_TRUE(set.GetKeyValue(key, i, 0));
    EXPECT_EQ(i, 41);
}

TEST_F(PropertySetTest, KeysAreInheritedDepthFirstInParentOrder) {
    // child -> (first, second); first -> grand. A key in grand and second is read from grand:
    // the first parent's ancestors come before the second parent, even though second is nearer.
    Handle<PropertySet> child = Runtime("child.prop"), first = Runtime("first.prop"), second = Runtime("second.prop"),
                        grand = Runtime("grand.prop");
    // The two sets hold different numbers under the same key, so the value read tells which one
    // answered.
    grand->SetKeyValue<int>(Key("k"), 1);
    second->SetKeyValue<int>(Key("k"), 2);
    second->SetKeyValue<int>(Key("only_second"), 22);
    EXPECT_TRUE(first->AddParent(grand, false));
    // The order of these two calls is the search order: first, with all its ancestors, is tried
    // before second.
    EXPECT_TRUE(child->AddParent(first, false));
    EXPECT_TRUE(child->AddParent(second, false));
    int value = 0;
    // The search passes child and first, which lack the key, and finds 1 in grand. A breadth-first
    // search would reach second earlier and give 2.
    EXPECT_TRUE(child->GetKeyValue(Key("k"), value, 1));
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(child->GetKeyValue(Key("only_second"), value, 1));
    EXPECT_EQ(value, 22);
    EXPECT_FALSE(child->GetKeyValue(Key("k"), value, 0)); // not locally
    EXPECT_TRUE(child->ExistsInParents(Key("k")));
    EXPECT_EQ(child->GetKeyOwnerHandle(Key("k")), grand);
    EXPECT_EQ(child->GetKeyOwnerHandle(Key("only_second")), second);
    EXPECT_TRUE(child->GetKeyOwnerHandle(Key("absent")).IsNull());
    // A set's own value hides the inherited one; writing through a child never writes a parent.
    child->SetKeyValue<int>(Key("k"), 5);
    EXPECT_TRUE(child->GetKeyValue(Key("k"), value, 1));
    EXPECT_EQ(value, 5);
    EXPECT_TRUE(grand->GetKeyValue(Key("k"), value, 0));
    EXPECT_EQ(value, 1);
    // Records are compared because child's own handle and the one returned must name the same set,
    // whichever handle object each is.
    EXPECT_EQ(child->GetKeyOwnerHandle(Key("k")).GetHandleObjectInfo(), child.GetHandleObjectInfo());

    Set<Symbol> keys;
    child->GetKeys(keys, true);
    // The key k now exists in child, grand and second but counts once; with only_second that makes
    // 2.
    EXPECT_EQ(keys.GetSize(), 2);
    Set<Handle<PropertySet>> parents;
    child->GetParents(parents, true);
    // The ancestors first, grand and second are collected; the set itself is not among its
    // parents.
    EXPECT_EQ(parents.GetSize(), 3);
    EXPECT_TRUE(child->IsMyParent(grand, true));
    // With false just the direct parents count, and grand is reached only through first.
    EXPECT_FALSE(child->IsMyParent(grand, false));
}

TEST_F(PropertySetTest, SetWithoutReplaceLeavesAnInheritedKeyAlone) {
    Handle<PropertySet> child = Runtime("c.prop"), parent = Runtime("p.prop");
    parent->SetKeyValue<bool>(Key("flag"), false);
    child->AddParent(parent, false);
    bool on = true;
    // Without replace, an inherited key counts as present: the parent's false blocks the write,
    // although child has no key of its own.
    EXPECT_FALSE(child->SetKeyValue<bool>(Key("flag"), &on, false));
    EXPECT_FALSE(child->ExistKey(Key("flag"), false));
    EXPECT_TRUE(child->SetKeyValue<bool>(Key("flag"), &on, true));
    EXPECT_TRUE(child->ExistKey(Key("flag"), false));
    // No set in the chain has this key, so there is nothing to replace and the write goes through
    // even with false.
    EXPECT_TRUE(child->SetKeyValue<bool>(Key("new"), &on, false));
}

TEST_F(PropertySetTest, AddingAParentTwiceOrAnAncestorAnswersFalse) {
    Handle<PropertySet> a = Runtime("a.prop"), b = Runtime("b.prop"), c = Runtime("c.prop");
    // The link from b to c must exist before a is given c, or c would not yet be an ancestor of a
    // and would be accepted.
    EXPECT_TRUE(b->AddParent(c, false));
    EXPECT_TRUE(a->AddParent(b, false));
    EXPECT_FALSE(a->AddParent(b, false));
    EXPECT_FALSE(a->AddParent(c, false)); // already an ancestor through b
    EXPECT_EQ(a->mParentList.GetCount(), 1);
    // A null handle and a parent that does not exist change nothing and answer true.
    EXPECT_TRUE(a->AddParent(Handle<PropertySet>(), false));
    EXPECT_TRUE(a->AddParent(Load("nowhere.prop"), false));
    EXPECT_EQ(a->mParentList.GetCount(), 1);
}

TEST_F(PropertySetTest, AParentThatWouldCloseACycleIsRefused) {
    Handle<PropertySet> a = Runtime("a.prop"), b = Runtime("b.prop"), c = Runtime("c.prop");
    ASSERT_TRUE(b->AddParent(a, false));
    ASSERT_TRUE(c->AddParent(b, false));
    // Drops any output of the setup, so the count below covers the two refused calls alone.
    mConsole.Clear();
    EXPECT_FALSE(a->AddParent(c, false)); // c inherits from a
    EXPECT_FALSE(a->AddParent(a, false)); // nor itself
    EXPECT_EQ(a->mParentList.GetCount(), 0);
    // The message names c.prop and a.prop, so it belongs to the first refusal; the attempt to make
    // a its own parent must not add a second copy of it.
    EXPECT_EQ(CountLines("PropertySet::AddParent: \"c.prop\" inherits from \"a.prop\"; it cannot also be its parent."), 1);
    // Every search still ends.
    int value = 0;
    EXPECT_FALSE(c->GetKeyValue(Key("absent"), value, 1));
    EXPECT_FALSE(c->IsMyParent(Load("x.prop"), true));
}

TEST_F(PropertySetTest, SearchesEndEvenWhenACycleIsForcedIn) {
    // A cycle put straight into the lists (as a buggy caller could) must not hang a search.
    Handle<PropertySet> a = Runtime("a.prop"), b = Runtime("b.prop");
    // Pushing into the list bypasses AddParent, which would refuse the second link. No child entry
    // or lock is made for these links either.
    a->mParentList.PushBack(b);
    b->mParentList.PushBack(a);
    b->SetKeyValue<int>(Key("k"), 3);
    int value = 0;
    EXPECT_FALSE(a->GetKeyValue(Key("absent"), value, 1));
    // The walk goes from a to b and finds 3 there; the failed search above had to notice that b
    // leads back to a.
    EXPECT_TRUE(a->GetKeyValue(Key("k"), value, 1));
    EXPECT_EQ(value, 3);
    Set<Symbol> keys;
    a->GetKeys(keys, true);
    // Collecting keys walks the same ring and must report k once.
    EXPECT_EQ(keys.GetSize(), 1);
    EXPECT_TRUE(a->GetKeyDefiningSet(Key("absent")).IsNull());
    // Each list holds a handle to the other set; emptying both breaks the ring before the fixture
    // takes the sets down.
    a->mParentList.Clear();
    b->mParentList.Clear();
}

TEST_F(PropertySetTest, AParentHoldsOneLockOnItsRecordWhileItHasChildren) {
    Handle<PropertySet> parent = Runtime("parent.prop"), c1 = Runtime("c1.prop"), c2 = Runtime("c2.prop");
    // The raw pointer lets the test follow the lock count, which should run 0, 1, 1, 1, 0: taken
    // with the first child, unchanged by the second, given back with the last.
    HandleObjectInfo *record = parent.GetHandleObjectInfo();
    EXPECT_EQ(record->mLockCount, 0);
    c1->AddParent(parent, false);
    EXPECT_EQ(record->mLockCount, 1);
    c2->AddParent(parent, false);
    EXPECT_EQ(record->mLockCount, 1);
    EXPECT_EQ(parent->mChildren.GetSize(), 2);
    c1->RemoveParent(parent, 0);
    EXPECT_EQ(record->mLockCount, 1);
    // ClearParents has to undo the link on the parent's side just as RemoveParent does, or the
    // parent would keep its lock and a stale child.
    c2->ClearParents();
    EXPECT_EQ(record->mLockCount, 0);
    EXPECT_EQ(parent->mChildren.GetSize(), 0);
}

TEST_F(PropertySetTest, RemovingAKeyKeepsItReadableUntilTheDispatch) {
    PropertySet set;
    set.SetKeyValue<int>(Key("k"), 4);
    // True means that the key was found and marked; the value stays in place until the dispatch.
    EXPECT_TRUE(set.RemoveKey(Key("k")));
    EXPECT_FALSE(set.RemoveKey(Key("absent")));
    int value = 0;
    EXPECT_TRUE(set.GetKeyValue(Key("k"), value, 0));
    PropertySet::ProcessModifiedSets();
    EXPECT_FALSE(set.ExistKey(Key("k"), false));
    // Setting it again (or cancelling) before the dispatch keeps it.
    set.SetKeyValue<int>(Key("a"), 1);
    set.SetKeyValue<int>(Key("b"), 2);
    set.RemoveKey(Key("a"));
    set.RemoveKey(Key("b"));
    // A write to a key marked for removal withdraws the mark, so the dispatch below leaves the key
    // with its new value.
    set.SetKeyValue<int>(Key("a"), 10);
    EXPECT_TRUE(set.CancelKeyRemoval(Key("b")));
    PropertySet::ProcessModifiedSets();
    EXPECT_TRUE(set.ExistKey(Key("a"), false));
    EXPECT_TRUE(set.ExistKey(Key("b"), false));
}

TEST_F(PropertySetTest, RemovingAParentWithModeOneRemovesTheKeysItDefined) {
    Handle<PropertySet> child = Runtime("rc.prop"), parent = Runtime("rp.prop");
    parent->SetKeyValue<int>(Key("shared"), 1);
    child->AddParent(parent, false);
    child->SetKeyValue<int>(Key("shared"), 2); // overrides the parent's key
    child->SetKeyValue<int>(Key("own"), 3);
    // The defining set is the parent that has the key too, even though child holds its own
    // overriding value.
    EXPECT_EQ(child->GetKeyDefiningSet(Key("shared")), parent);
    EXPECT_EQ(child->GetKeyDefiningSet(Key("own")).GetHandleObjectInfo(), child.GetHandleObjectInfo());
    // The child stores two keys, but shared is defined by the parent, which leaves own as the only
    // one counted.
    EXPECT_EQ(child->CountDefinedKeys(), 1);
    // Mode 1 also marks the child's keys that this parent defines. It must work that out while the
    // link still exists, since afterwards nothing ties shared to the parent.
    child->RemoveParent(parent, 1);
    EXPECT_EQ(child->mParentList.GetCount(), 0);
    // The marker is set at once, whereas the keys go at the dispatch.
    EXPECT_NE(child->mChangeMarkers & PropertySet::eMarkParentRemoved, 0u);
    PropertySet::ProcessModifiedSets();
    EXPECT_FALSE(child->ExistKey(Key("shared"), false));
    EXPECT_TRUE(child->ExistKey(Key("own"), false));
}

TEST_F(PropertySetTest, RedundantKeysAreRemovedUnlessKept) {
    Handle<PropertySet> child = Runtime("dc.prop"), parent = Runtime("dp.prop");
    parent->SetKeyValue<int>(Key("same"), 1);
    parent->SetKeyValue<int>(Key("kept"), 1);
    parent->SetKeyValue<int>(Key("differs"), 1);
    child->AddParent(parent, false);
    child->SetKeyValue<int>(Key("same"), 1);
    child->SetKeyValue<int>(Key("kept"), 1);
    // The flag sits on the child's local key entry, not on the parent's, and is OR-ed in so that
    // other flags survive.
    child->GetKeyInfo(Key("kept"), false, false)->mFlags |= PropertySet::KeyInfo::eKeep;
    child->SetKeyValue<int>(Key("differs"), 2);
    // Keys whose value equals the inherited one are marked: same (1 and 1) goes, kept is spared by
    // its flag, and differs (2 against 1) stays.
    child->RemoveRedundantKeys();
    PropertySet::ProcessModifiedSets();
    EXPECT_FALSE(child->ExistKey(Key("same"), false));
    EXPECT_TRUE(child->ExistKey(Key("kept"), false));
    EXPECT_TRUE(child->ExistKey(Key("differs"), false));
}

// A record of an 8-byte id and a count: 4 bytes of padding after the count.
struct PaddedBone {
    // The 8-byte alignment of this field rounds the size up: the id takes bytes 0 to 7, the index
    // 8 to 11, and bytes 12 to 15 belong to no member.
    uint64_t mId = 0;
    int32_t mIndex = 0;

    static constexpr const char kMetaTypeName[] = "struct PaddedBone";
    // The member descriptions are static because the class description is given their addresses,
    // which must outlive this call. Only the two real fields are listed, so the padding is unknown
    // to reflection.
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        static MetaMemberDescription sId, sIndex;
        sId.Init("mId", offsetof(PaddedBone, mId), &GetMetaClassDescription<uint64_t>);
        sIndex.Init("mIndex", offsetof(PaddedBone, mIndex), &GetMetaClassDescription<int32_t>);
        pDesc->AddMember(&sId);
        pDesc->AddMember(&sIndex);
    }
};

// A copy leaves padding as the fresh memory held it: a record equal to the parent's but for its
// padding is redundant all the same.
TEST_F(PropertySetTest, ARecordEqualToTheParentsButForItsPaddingIsRedundant) {
    Handle<PropertySet> child = Runtime("rc.prop"), parent = Runtime("rp.prop");
    const PaddedBone bone{0x0102030405060708u, 3};
    parent->SetKeyValue<PaddedBone>(Key("same"), bone);
    parent->SetKeyValue<PaddedBone>(Key("differs"), bone);
    child->AddParent(parent, false);
    child->SetKeyValue<PaddedBone>(Key("same"), bone);
    child->SetKeyValue<PaddedBone>(Key("differs"), PaddedBone{bone.mId, 4});
    // The offset where the padding starts: 8 + 4 = 12, which leaves 16 - 12 = 4 bytes to fill.
    const size_t padding = offsetof(PaddedBone, mIndex) + sizeof(int32_t);
    // Opposite fills make the padding differ for certain, so a comparison of raw bytes would call
    // even the equal records different and keep both keys.
    for (auto [set, fill] : {std::pair<PropertySet *, int>{parent.GetObject(), 0x00}, {child.GetObject(), 0xFF}})
        for (const char *name : {"same", "differs"}) {
            PaddedBone *value = set->GetKeyValuePtr<PaddedBone>(Key(name), false);
            ASSERT_NE(value, nullptr) << name;
            std::memset(reinterpret_cast<unsigned char *>(value) + padding, fill, sizeof(PaddedBone) - padding);
        }
    child->RemoveRedundantKeys();
    PropertySet::ProcessModifiedSets();
    EXPECT_FALSE(child->ExistKey(Key("same"), false));
    EXPECT_TRUE(child->ExistKey(Key("differs"), false));
}

TEST_F(PropertySetTest, PromotingCopiesTheInheritedValueIntoALocalKey) {
    Handle<PropertySet> child = Runtime("pc.prop"), parent = Runtime("pp.prop");
    parent->SetKeyValue<String>(Key("name"), String("from parent"));
    child->AddParent(parent, false);
    child->PromoteKeyToLocal(Key("name"));
    ASSERT_TRUE(child->ExistKey(Key("name"), false));
    // The parent changes after the promotion. Since the read below may search parents, only a true
    // local copy can still give "from parent".
    parent->SetKeyValue<String>(Key("name"), String("changed"));
    String value;
    child->GetKeyValue(Key("name"), value, 1);
    EXPECT_EQ(value, "from parent");
    EXPECT_TRUE(child->HasKeysOf(*parent));
}

TEST_F(PropertySetTest, ImportCopiesKeysAndAdoptsParentsExceptPrivateOnes) {
    Handle<PropertySet> source = Runtime("src.prop"), base = Runtime("base.prop"), hidden = Runtime("hidden.prop"),
                        target = Runtime("dst.prop"), filter = Runtime("filter.prop");
    base->SetKeyValue<int>(Key("from_base"), 1);
    // The private mark belongs to the set, and the import from source must honour it on both
    // counts: no keys taken, no parent adopted.
    hidden->mPropertyFlags.mFlags |= PropertySet::ePrivate;
    hidden->SetKeyValue<int>(Key("secret"), 1);
    source->AddParent(base, false);
    source->AddParent(hidden, false);
    source->SetKeyValue<int>(Key("a"), 1);
    source->SetKeyValue<int>(Key("filtered"), 1);
    // The filter works by key name: its value 0 differs from the source's 1, and the key is still
    // left out.
    filter->SetKeyValue<int>(Key("filtered"), 0);

    target->ImportKeysFrom(*source, true, true, filter);
    EXPECT_TRUE(target->ExistKey(Key("a"), false));
    EXPECT_FALSE(target->ExistKey(Key("filtered"), false));
    EXPECT_TRUE(target->ExistKey(Key("from_base"), false)); // recursive import
    EXPECT_FALSE(target->ExistKey(Key("secret"), false));   // private sets give no keys
    EXPECT_TRUE(target->IsMyParent(base, false));
    EXPECT_FALSE(target->IsMyParent(hidden, false)); // nor are they adopted

    // Copying a set through its description imports its keys.
    MetaClassDescription *desc = GetMetaClassDescription<PropertySet>();
    auto *copy = static_cast<PropertySet *>(desc->New());
    // New is used here just to obtain suitable memory. CopyConstruct builds an object in raw
    // storage, so the default-built set must be destroyed first; Delete later ends the copy and
    // frees the memory.
    desc->Destroy(copy);
    desc->CopyConstruct(copy, source.GetObject());
    EXPECT_TRUE(copy->ExistKey(Key("a"), false));
    // The source has two parents, yet the copy gets none: copying through the description brings
    // keys only.
    EXPECT_EQ(copy->mParentList.GetCount(), 0);
    desc->Delete(copy);
}

TEST_F(PropertySetTest, PrivateSetsGiveTheirNewKeysTheNoFullCallbacksFlag) {
    PropertySet set;
    // The flag has to be set before the key is written, because a key takes its own flag when it
    // is created.
    set.mPropertyFlags.mFlags |= PropertySet::ePrivate;
    set.SetKeyValue<int>(Key("k"), 1);
    EXPECT_NE(set.GetKeyInfo(Key("k"), false, false)->mFlags & PropertySet::KeyInfo::eNoFullCallbacks, 0u);
}

TEST_F(PropertySetTest, ChangingALoadedCachedSetMakesItNonPurgeableOnce) {
    ASSERT_TRUE(WriteProp("loaded.prop", {}, {{"k", 1}}));
    Handle<PropertySet> set = Load("loaded.prop");
    ASSERT_NE(set.GetObject(), nullptr);
    mConsole.Clear();
    set->SetKeyValue<int>(Key("k"), 2);
    set->SetKeyValue<int>(Key("k"), 3);
    // Two writes, one line: the first makes the set non-purgeable, and the second finds that
    // already done.
    EXPECT_EQ(CountLines("\"loaded.prop\" has been modified, marking it a non-purgable.", "", 2), 1);
    EXPECT_TRUE(set.GetHandleObjectInfo()->IsNonPurgeable());
}

TEST_F(PropertySetTest, RuntimeSetsReplaceUnloadedFilesAndReuseTheirRecords) {
    ASSERT_TRUE(WriteProp("game.prop", {}, {{"from_file", 1}}));
    Handle<PropertySet> named = Load("game.prop"); // filed, not loaded
    // The different case is deliberate: both spellings must lead to the same record.
    Handle<PropertySet> runtime = CreateRuntimePropertySet("GAME.prop");
    EXPECT_EQ(runtime.GetHandleObjectInfo(), named.GetHandleObjectInfo());
    ASSERT_NE(runtime.GetObject(), nullptr);
    EXPECT_FALSE(runtime->ExistKey(Key("from_file"), false)); // the file was not read
    // The whole flag word is compared, so a run-time set must start with this flag and no other.
    EXPECT_EQ(runtime->mPropertyFlags.mFlags, uint32_t(PropertySet::eRuntime));
    EXPECT_TRUE(runtime.GetHandleObjectInfo()->IsNonPurgeable());
    EXPECT_TRUE(runtime.IsReady());
    // Asking again gives the same set.
    Handle<PropertySet> again = CreateRuntimePropertySet("game.prop");
    EXPECT_EQ(again.GetObject(), runtime.GetObject());
    // A failed record of the name takes the new set too (the name keeps one record).
    Handle<PropertySet> failed = Load("nofile.prop");
    EXPECT_EQ(failed.GetObject(), nullptr);
    Handle<PropertySet> made = CreateRuntimePropertySet("nofile.prop");
    EXPECT_EQ(made.GetHandleObjectInfo(), failed.GetHandleObjectInfo());
    // The old handle now sees an object without being loaded again, because it shares the record
    // that was filled.
    EXPECT_NE(failed.GetObject(), nullptr);
}

TEST_F(PropertySetTest, GetHandleMakesAnUnfiledRecordThatLivesWithTheSet) {
    auto *set = new PropertySet();
    Handle<PropertySet> handle = set->GetHandle();
    HandleObjectInfo *record = handle.GetHandleObjectInfo();
    ASSERT_NE(record, nullptr);
    EXPECT_FALSE(record->IsCached());
    EXPECT_EQ(handle.GetObject(), set);
    EXPECT_EQ(record->mHandleCount, 2); // the set and this handle
    // A second request must reuse the record; a new one would leave two records naming the same
    // set.
    EXPECT_EQ(set->GetHandle().GetHandleObjectInfo(), record);
    // The set gives up its own reference, taking the count from 2 to 1. The local handle keeps the
    // record alive, so it can still be inspected below.
    delete set;
    EXPECT_EQ(record->mHandleCount, 1);
    EXPECT_EQ(handle.GetObject(), nullptr); // the record no longer names the gone set
}

TEST_F(PropertySetTest, DestroyingAParentDetachesItsChildren) {
    // Made with new so that the test can end the parent's life while the child still refers to it.
    auto *parent = new PropertySet();
    Handle<PropertySet> parentHandle = parent->GetHandle();
    Handle<PropertySet> child = Runtime("orphan_child.prop");
    child->AddParent(parentHandle, false);
    ASSERT_EQ(parent->mChildren.GetSize(), 1);
    delete parent;
    // The dying parent must take itself out of the child's list; the local handle to its record
    // does not keep the link alive.
    EXPECT_EQ(child->mParentList.GetCount(), 0);
    int value = 0;
    // A search that may visit parents has to end in the child, with no trace of the deleted set on
    // its path.
    EXPECT_FALSE(child->GetKeyValue(Key("k"), value, 1));
}

} // namespace
