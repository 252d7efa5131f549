// The data bases of graph dialogs: ids and their order, the id walk over a copy, visibility
// conditions and their stored form, condition sets, object property sets, property groups of the
// dialog-system settings, node and child bases, child sets and folders. Expected bytes are
// assembled here from the stored layouts or come from tools/generators/dlog_resources.py.
#include <gtest/gtest.h>

#include "Core/Containers/DCArray.h"
#include "Core/Reflection/MetaOperations.h"
#include "Dialog/Graph/DlgRecords.h"
#include "Dialog/GraphRuntime/DlgFlowInstances.h"
#include "Resource/Rules/Rules.h"
#include "tests/Dialog/Graph/DlgTestSupport.h"

using namespace dlg_test;

namespace {

// The null id, the CRC-64/ECMA-182 of "_*_**_TheEnd_**_*_" as an independent CRC-64 computes it.
constexpr uint64_t kNullIDValue = 0x988D0903F713877Bull;

// Adds nothing to the shared fixture. It gives these tests a suite name of their own and access to
// members such as the log that the refusal tests clear and search.
class DlgBases : public DialogFixture {};

// Runs the id walk on an object in place. A void pointer carries no type, so the caller must pass
// the description of the object's real class. The default walk is supplied as the handler, with no
// member context and no user data.
int RenewIDs(void *object, MetaClassDescription *type) {
    return PerformMetaOperation(object, type, nullptr, eMetaOpDlgObjIDWalk, &MetaOperation_DlgObjIDWalkDefault, nullptr);
}

} // namespace

// --- Ids ---------------------------------------------------------------------------------------

TEST_F(DlgBases, TheNullIDIsTheEndTextsSymbolNotZero) {
    const DlgObjID id;
    EXPECT_EQ(id.GetValue(), kNullIDValue);
    EXPECT_TRUE(id.IsNull());
    // A default id and a zero Symbol are different values, so code that looks for a missing link
    // has to ask IsNull() and not compare with zero.
    EXPECT_NE(id.mID, Symbol());
    EXPECT_EQ(DlgObjIDOwner().GetID(), DlgObjID::Null());
}

TEST_F(DlgBases, IdsOrderAsUnsigned64BitNumbers) {
    // The first pair differs in the top bit: compared as signed numbers, 0x8000000000000000 would
    // be negative and come first. The second pair sets the two halves against each other:
    // 0x00000000FFFFFFFF has the larger low half but the smaller high half, so it has to be the
    // lower id.
    const DlgObjID high(Symbol(0x8000000000000000ull)), low(Symbol(0x7FFFFFFFFFFFFFFFull)),
        highLowHalf(Symbol(0x0000000100000000ull)), lowHighHalf(Symbol(0x00000000FFFFFFFFull));
    const DlgObjIDLess less;
    EXPECT_TRUE(less(low, high));
    EXPECT_FALSE(less(high, low));
    EXPECT_TRUE(less(lowHighHalf, highLowHalf)) << "the high half decides first";
    // An ordered container needs a strict order. If an id were less than itself, the set could not
    // recognise an equal key.
    EXPECT_FALSE(less(high, high));
    Set<DlgObjID, DlgObjIDLess> set;
    // The ids go in unsorted, so the sequence read back below can only come from the comparator.
    for (const DlgObjID &id : {high, lowHighHalf, low, highLowHalf})
        set.Insert(id);
    std::vector<uint64_t> order;
    for (const DlgObjID &id : set)
        order.push_back(id.GetValue());
    EXPECT_EQ(order, (std::vector<uint64_t>{0x00000000FFFFFFFFull, 0x0000000100000000ull, 0x7FFFFFFFFFFFFFFFull,
                                            0x8000000000000000ull}));
}

TEST_F(DlgBases, AnElementAddedOrSetWithoutAValueIsTheNullID) {
    DCArray<DlgObjID> ids;
    ids.Add(DlgObjID(Symbol("a")));
    // Null pointers for the key and the value ask for a default element. It has to be a
    // constructed DlgObjID, since zeroed memory would give an id that is not null.
    ASSERT_TRUE(ids.AddElement(1, nullptr, nullptr, nullptr));
    ASSERT_EQ(ids.GetSize(), 2);
    EXPECT_EQ(ids[1].GetValue(), kNullIDValue);
    // The same rule for an element that already holds something: setting it without a value
    // replaces "a" by the null id and does not leave it as it was.
    ASSERT_TRUE(ids.SetElement(0, nullptr, nullptr, nullptr));
    EXPECT_EQ(ids[0].GetValue(), kNullIDValue);
}

TEST_F(DlgBases, FreshIDsDifferFromEachOtherFromZeroAndFromNull) {
    const DlgObjID a = DlgObjID::MakeNew(), b = DlgObjID::MakeNew();
    EXPECT_NE(a, b);
    EXPECT_FALSE(a.IsNull());
    EXPECT_NE(a.mID, Symbol());
}

// Copying a node duplicates its ids, so the walk has to run on the copy before both can live side
// by side. It renews the ids of the node and its children and must not touch ids that only point
// elsewhere, or the links would lead nowhere.
TEST_F(DlgBases, TheIDWalkOverACopyGivesEveryOwnerADistinctIdAndLeavesLinksAlone) {
    TestDlgNodeBranch original;
    original.mDlgObjID = DlgObjID(Symbol("node"));
    original.mPrev.mDlgObjID = DlgObjID(Symbol("prev"));
    original.mNext.mDlgObjID = DlgObjID(Symbol("next"));
    for (const char *name : {"c1", "c2"}) {
        auto *child = new TestDlgChild();
        child->mDlgObjID = DlgObjID(Symbol(name));
        child->SetLink(DlgObjID(Symbol("target")));
        // The child set takes the new child over; nothing in these tests deletes a child after
        // adding it.
        original.mChildSet.AddChild(child);
    }
    TestDlgNodeBranch copy(original);
    ASSERT_EQ(copy.mChildSet.GetNumChildren(), 2);
    EXPECT_NE(copy.mChildSet.GetChild(0), original.mChildSet.GetChild(0)) << "the copy has children of its own";
    // The node finds its child sets through a registered pointer. In the copy that pointer has to
    // name the copy's own member, or look-ups and the walk would reach the original's children.
    EXPECT_EQ(copy.FindChildSet(Symbol("children")), &copy.mChildSet);
    ASSERT_EQ(RenewIDs(&copy, GetMetaClassDescription<TestDlgNodeBranch>()), eMetaOpSucceed);

    const std::vector<DlgObjID> ids = {copy.GetID(), copy.mChildSet.GetChild(0)->GetID(),
                                       copy.mChildSet.GetChild(1)->GetID()};
    // Compares each pair once. With three ids these are 0-1, 0-2 and 1-2, so a child that shared
    // its id with the node would be caught as well as two equal children.
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_FALSE(ids[i].IsNull());
        for (size_t j = i + 1; j < ids.size(); ++j)
            EXPECT_NE(ids[i], ids[j]) << i << " " << j;
    }
    EXPECT_NE(copy.GetID(), original.GetID());
    EXPECT_EQ(copy.mPrev.GetID(), DlgObjID(Symbol("prev"))) << "links keep their targets";
    EXPECT_EQ(copy.mNext.GetID(), DlgObjID(Symbol("next")));
    EXPECT_EQ(copy.mChildSet.GetChild(0)->GetLinkID(), DlgObjID(Symbol("target")));
    // Checks the other side of the copy: had the two shared a child, renewing the copy's ids would
    // have changed "c2" here.
    EXPECT_EQ(original.GetID(), DlgObjID(Symbol("node"))) << "the original is untouched";
    EXPECT_EQ(original.mChildSet.GetChild(1)->GetID(), DlgObjID(Symbol("c2")));
}

TEST_F(DlgBases, OwnersAndTaskOwnersStoreAsTheLayoutSays) {
    DlgObjIDOwner owner(DlgObjID(Symbol("x")));
    // The two owners differ when stored alone: the id owner puts its Symbol in a block, while the
    // task owner below writes its number with no block around it.
    EXPECT_EQ(WriteBody(owner), Block(Sym(Symbol("x")))) << "the id in a block holding the Symbol";
    TaskOwner task;
    task.mTaskID = 0x01020304;
    EXPECT_EQ(WriteBody(task), U32(0x01020304)) << "mTaskID as four bare bytes";
    DlgObjIDOwner back;
    ASSERT_EQ(ReadBody(Block(Sym(Symbol("y"))), back), eMetaOpSucceed);
    EXPECT_EQ(back.GetID(), DlgObjID(Symbol("y")));
}

TEST_F(DlgBases, AChildAnswersItsIdThroughOperation36) {
    TestDlgChild child;
    child.mDlgObjID = DlgObjID(Symbol("asked"));
    DlgObjID out;
    // The object is a TestDlgChild but the description passed is that of DlgChild, so the base
    // class's description has to be enough to answer. The id comes back through the user data
    // pointer.
    EXPECT_EQ(PerformMetaOperation(&child, GetMetaClassDescription<DlgChild>(), nullptr, eMetaOpGetDlgObjID, &out),
              eMetaOpSucceed);
    EXPECT_EQ(out, DlgObjID(Symbol("asked")));
}

// --- Visibility conditions -----------------------------------------------------------------------

std::string DefaultVisibilityBytes() {
    // Stored as a 32-bit pattern: -999 becomes 0xFFFFFC19, which is why the signed value is cast
    // before it is assembled.
    const int32_t evals = -999;
    // In order: the flag as a text digit, the flags word with the rule's bit clear, a block with
    // the node-type flags and the evaluation limit, and a block with the script text. No bytes for
    // a rule follow.
    return std::string("0") + U32(0) + Block(U32(0) + U32(static_cast<uint32_t>(evals))) + Block(Text(""));
}

TEST_F(DlgBases, DefaultVisibilityConditionsWriteFalseZeroZeroMinus999AnEmptyScriptAndNoRule) {
    DlgVisibilityConditions conditions;
    EXPECT_EQ(WriteBody(conditions), DefaultVisibilityBytes());
}

TEST_F(DlgBases, AnEmptyRuleIsLeftOutWithItsBitClearedAndTheObjectKeepsIt) {
    DlgVisibilityConditions conditions;
    // GetRule() creates the rule when there is none and sets bit 0x1, while PeekRule() only
    // returns what is there. Code that just wants to look should use PeekRule(), or it changes the
    // object.
    Rule *rule = conditions.GetRule();
    ASSERT_NE(rule, nullptr);
    EXPECT_TRUE(conditions.mFlags.Test(0x1));
    EXPECT_FALSE(rule->mFlags.Test(0x2));
    EXPECT_TRUE(rule->mFlags.Test(0x4));
    // The stored flags word is 0 although the one in memory is 1. A reader that met the bit would
    // expect a rule after the script, so the bit and the rule's bytes have to be left out
    // together.
    EXPECT_EQ(WriteBody(conditions), DefaultVisibilityBytes());
    EXPECT_TRUE(conditions.mFlags.Test(0x1)) << "writing changes nothing in memory";
    EXPECT_EQ(conditions.PeekRule(), rule);
    // The argument chooses the question: false asks whether a rule object exists, true whether it
    // also has content. A freshly created rule passes the first and fails the second.
    EXPECT_TRUE(conditions.HasRule(false));
    EXPECT_FALSE(conditions.HasRule(true));
}

TEST_F(DlgBases, VisibilityConditionsReadBackTheirFields) {
    DlgVisibilityConditions written;
    written.mbDiesOff = true;
    // Each field gets a value other than its default, so a field that was skipped in either
    // direction would show.
    written.mDownstreamVisCond.mNodeTypeFlags = Flags(0x808);
    written.mDownstreamVisCond.mMaxNumNodeEvals = 40;
    written.mScriptVisCond = "return seen";
    const std::string body = WriteBody(written);
    EXPECT_EQ(body, std::string("1") + U32(0) + Block(U32(0x808) + U32(40)) + Block(Text("return seen")));
    DlgVisibilityConditions read;
    // The target holds a rule before the read. As the body has no rule bit, the read has to remove
    // that rule, or the object would mix stored fields with a leftover one.
    read.GetRule();
    ASSERT_EQ(ReadBody(body, read), eMetaOpSucceed);
    EXPECT_TRUE(read.mbDiesOff);
    EXPECT_EQ(read.mDownstreamVisCond.mNodeTypeFlags.mFlags, 0x808u);
    EXPECT_EQ(read.mDownstreamVisCond.mMaxNumNodeEvals, 40);
    EXPECT_EQ(read.mScriptVisCond, String("return seen"));
    EXPECT_EQ(read.PeekRule(), nullptr) << "a read without the rule's bit leaves no rule";
    EXPECT_FALSE(read.mFlags.Test(0x1));
}

TEST_F(DlgBases, AssignmentDropsTheTargetsRuleWhileMergingKeepsIt) {
    // The source has no rule, an empty script, node-type bits 0x2 and a limit of 5. Both halves of
    // the test use it, so the differences below come from the operation alone.
    DlgVisibilityConditions plain;
    plain.mDownstreamVisCond.mNodeTypeFlags = Flags(0x2);
    plain.mDownstreamVisCond.mMaxNumNodeEvals = 5;

    DlgVisibilityConditions assigned;
    assigned.GetRule();
    assigned.mScriptVisCond = "keep?";
    // Assignment replaces everything: the rule goes along with its bit, the script becomes empty
    // and the limit is the source's 5.
    assigned = plain;
    EXPECT_EQ(assigned.PeekRule(), nullptr);
    EXPECT_FALSE(assigned.mFlags.Test(0x1));
    EXPECT_EQ(assigned.mScriptVisCond, String(""));
    EXPECT_EQ(assigned.mDownstreamVisCond.mMaxNumNodeEvals, 5);

    DlgVisibilityConditions merged;
    Rule *rule = merged.GetRule();
    merged.mScriptVisCond = "keep";
    merged.mDownstreamVisCond.mNodeTypeFlags = Flags(0x1);
    merged.mDownstreamVisCond.mMaxNumNodeEvals = 9;
    // Merging adds to the target. The node-type bits become 0x1 | 0x2 = 0x3, but the limit stays 9
    // and does not become 5, and the source's empty script does not erase "keep".
    merged.MergeFrom(plain);
    EXPECT_EQ(merged.PeekRule(), rule) << "an empty source rule changes nothing";
    EXPECT_TRUE(merged.mFlags.Test(0x1));
    EXPECT_FALSE(merged.mbDiesOff);
    EXPECT_EQ(merged.mScriptVisCond, String("keep"));
    EXPECT_EQ(merged.mDownstreamVisCond.mNodeTypeFlags.mFlags, 0x3u) << "only the node-type bits are ORed in";
    EXPECT_EQ(merged.mDownstreamVisCond.mMaxNumNodeEvals, 9);

    // The copy gets a rule even though the source's rule is empty. Emptiness matters when writing,
    // not when copying, and separate rules keep an edit of one object from showing in the other.
    DlgVisibilityConditions copy(merged);
    EXPECT_NE(copy.PeekRule(), nullptr);
    EXPECT_NE(copy.PeekRule(), merged.PeekRule()) << "a copy owns a rule of its own";
}

// --- Condition sets ------------------------------------------------------------------------------

TEST_F(DlgBases, AConditionSetReadIntoAFullOneHoldsOnlyWhatWasReadAndWritesTheSameBytes) {
    // The bytes come from the generator and not from WriteBody, since a mistake shared by the
    // writer and the reader would cancel out in a plain round trip.
    const std::string body = ReadGenerated("conditions.body");
    ASSERT_FALSE(body.empty());
    // The layout: the count, then per condition its class Symbol and its owner part.
    EXPECT_EQ(body.substr(0, 4 + 12), U32(2) + Sym(Symbol("TestDlgCondition")));
    // The set starts with three conditions and the body holds two. Reading replaces the contents,
    // so the result is 2 and not 5. Child sets behave differently and append.
    DlgConditionSet set;
    for (int i = 0; i < 3; ++i)
        set.AddCondition(new TestDlgCondition());
    ASSERT_EQ(ReadBody(body, set), eMetaOpSucceed);
    ASSERT_EQ(set.GetNumConditions(), 2);
    EXPECT_EQ(set.GetCondition(0)->GetID(), DlgObjID(Symbol("cond-1")));
    EXPECT_EQ(set.GetCondition(1)->GetID(), DlgObjID(Symbol("cond-2")));
    // The class Symbol in front of each condition decides which class is created, so the object is
    // a TestDlgCondition and not just the base.
    EXPECT_EQ(set.GetCondition(0)->GetObjectMetaClassDescription(), GetMetaClassDescription<TestDlgCondition>());
    EXPECT_EQ(set.FindCondition(DlgObjID(Symbol("cond-2"))).get(), set.GetCondition(1));
    // An unknown id gives an empty pointer, so callers have to test the result before they use it.
    EXPECT_EQ(set.FindCondition(DlgObjID(Symbol("none"))).get(), nullptr);
    EXPECT_EQ(WriteBody(set), body);

    DlgConditionSet copy(set);
    ASSERT_EQ(copy.GetNumConditions(), 2);
    EXPECT_NE(copy.GetCondition(0), set.GetCondition(0)) << "conditions are copied, not shared";
    EXPECT_EQ(copy.GetCondition(1)->GetID(), DlgObjID(Symbol("cond-2")));

    DlgConditionSet empty;
    EXPECT_EQ(WriteBody(empty), U32(0));
    // A count of zero is a valid body and still empties a set that held conditions.
    ASSERT_EQ(ReadBody(U32(0), set), eMetaOpSucceed);
    EXPECT_EQ(set.GetNumConditions(), 0);
}

TEST_F(DlgBases, ConditionSetsRefuseUnknownTagsAndHostileCounts) {
    // One refused body per case. A null in the last field means that the case checks only the
    // failure and no log text.
    struct Case {
        const char *name;
        std::string body;
        const char *logged;
    };
    // The second tag is a registered class, but a child and not a condition, so knowing the class
    // is not enough. 0xFFFFFFFF is -1 as a signed count, and 0x10000000 promises 268435456
    // conditions with only one tag behind it. The last body announces 20 bytes and ends there.
    const Case cases[] = {
        {"unknown tag", U32(1) + Sym(Symbol("NoSuchCondition")) + Block(Block(Sym(Symbol("c")))),
         "Unknown dialog condition class"},
        {"a tag of another family", U32(1) + Sym(Symbol("TestDlgChild")) + U32(0), "Unknown dialog condition class"},
        {"negative count", U32(0xFFFFFFFF), nullptr},
        {"count beyond the bytes", U32(0x10000000) + Sym(Symbol("TestDlgCondition")), nullptr},
        {"cut body", U32(1) + Sym(Symbol("TestDlgCondition")) + U32(20), nullptr},
    };
    for (const Case &c : cases) {
        // The log is emptied for each case, so a message from an earlier case cannot satisfy the
        // check of a later one.
        mLog.Clear();
        DlgConditionSet set;
        bool failed = false;
        EXPECT_EQ(ReadBody(c.body, set, &failed), eMetaOpFail) << c.name;
        EXPECT_TRUE(failed) << c.name;
        // A refused read leaves no half-built condition behind in the set.
        EXPECT_EQ(set.GetNumConditions(), 0) << c.name;
        if (c.logged != nullptr) {
            EXPECT_TRUE(Logged(c.logged)) << c.name;
        }
    }
}

// --- Object property sets ------------------------------------------------------------------------

TEST_F(DlgBases, AnEmptyProductionSetIsLeftOutWithItsBitClearedAndStaysInMemory) {
    DlgObjectProps props;
    // GetProps() creates the set for a kind when it is absent and sets that kind's bit. The kinds
    // are single bits, so the flags value 2 means that only the production set exists.
    props.GetProps(DlgObjectProps::eProductionProps);
    EXPECT_EQ(props.mFlags.mFlags, 2u);
    EXPECT_EQ(WriteBody(props), U32(0));
    EXPECT_TRUE(props.HasProps(DlgObjectProps::eProductionProps));
    EXPECT_EQ(props.mFlags.mFlags, 2u);

    // Now both sets exist in memory, flags 3, but only the user set has a key. The stored flags
    // are therefore 3 without bit 2, which is 1.
    props.GetProps(DlgObjectProps::eUserProps)->SetKeyValue<int32_t>(Symbol("answer"), 42);
    const std::string body = WriteBody(props);
    EXPECT_EQ(body.substr(0, 4), U32(1)) << "only the set with keys is written";
    DlgObjectProps back;
    // Gives the target a set that the stored bytes lack. After the read only bit 1 may remain, so
    // the third set has to go and not survive beside the user set.
    back.GetProps(DlgObjectProps::eThirdProps);
    ASSERT_EQ(ReadWritten(back), eMetaOpSucceed);
    EXPECT_EQ(back.mFlags.mFlags, 1u);
    EXPECT_FALSE(back.HasProps(DlgObjectProps::eThirdProps));
    int32_t value = 0;
    ASSERT_TRUE(back.GetProps(DlgObjectProps::eUserProps)->GetKeyValue<int32_t>(Symbol("answer"), value, 1));
    EXPECT_EQ(value, 42);
}

TEST_F(DlgBases, DropIfEmptyCopyFromAndKindsOutsideTheThree) {
    Handle<PropertySet> parent = MakeProp("parent.prop", {Value<int32_t>("inherited", 1)});
    DlgObjectProps props;
    PropertySet *set = props.GetProps(DlgObjectProps::eUserProps);
    set->AddParent(parent, false);
    // With true the look-up also goes through the parents. The key is visible here although the
    // set itself holds none, which makes the drop below a real test of what counts as empty.
    ASSERT_TRUE(set->ExistKey(Symbol("inherited"), true));
    props.DropIfEmpty(DlgObjectProps::eUserProps);
    EXPECT_FALSE(props.HasProps(DlgObjectProps::eUserProps)) << "keys of parents do not count";
    EXPECT_EQ(props.mFlags.mFlags, 0u);

    // The two objects overlap in kind 1 only. Kind 4 exists just in the source and kind 2 in
    // neither, so the copy shows how shared, new and absent kinds are treated.
    DlgObjectProps mine, other;
    mine.GetProps(1)->SetKeyValue<int32_t>(Symbol("mine"), 1);
    other.GetProps(1)->SetKeyValue<int32_t>(Symbol("theirs"), 2);
    other.GetProps(4)->SetKeyValue<int32_t>(Symbol("third"), 3);
    // With false the source is merged in: "mine" stays beside "theirs", the missing kind 4 is
    // created, and kind 2 is not made because the source has none.
    mine.CopyFrom(other, false);
    EXPECT_TRUE(mine.GetProps(1)->ExistKey(Symbol("mine"), false));
    EXPECT_TRUE(mine.GetProps(1)->ExistKey(Symbol("theirs"), false));
    EXPECT_TRUE(mine.HasProps(4));
    EXPECT_FALSE(mine.HasProps(2));
    // With true the source's keys take the place of the target's, so "mine" is gone.
    mine.CopyFrom(other, true);
    EXPECT_FALSE(mine.GetProps(1)->ExistKey(Symbol("mine"), false));

    // Kinds are not combined: 3 is 1 | 2 and names no set, so the result is null and has to be
    // checked. 8 lies beyond the three kinds.
    EXPECT_EQ(props.GetProps(3), nullptr);
    EXPECT_FALSE(props.HasProps(8));
}

// --- Property groups -----------------------------------------------------------------------------

class DlgPropertyGroups : public DialogFixture {
protected:
    // Places the generated body under the settings' resource name and then loads it through the
    // handle. The file has to be there before the object is asked for, as the handle finds it by
    // name.
    DlgSystemSettings *LoadSettings(const char *generated) {
        mFs.mDirectory.Put(DlgSystemSettings::kResourceName, Wrap(ReadGenerated(generated)));
        return DlgSystemSettings::GetHandle().GetObject();
    }
    // The names come out in the set's own order and are not sorted here, so a list compared with
    // the result has to be written in that order.
    static std::vector<std::string> Names(const Set<Handle<PropertySet>> &set) {
        std::vector<std::string> names;
        for (const Handle<PropertySet> &h : set)
            names.push_back(h.GetObjectName().c_str());
        return names;
    }
};

// A corrupt version-1 category at the top of the int range: moving it into the version-2 range
// wraps in 32 bits (2147483646 + 999 - 2^32) instead of overflowing.
TEST_F(DlgPropertyGroups, AVersionOneCategoryAtTheTopOfTheRangeWrapsWhenItMoves) {
    DlgObjectPropsMap::GroupDefinition stored;
    stored.mVer = 1;
    stored.mGroupCat = 2147483646;
    // The result is not needed: ReadWritten() below reads the bytes that the latest WriteBody()
    // produced. The version is written as it stands, 1, and only reading converts it.
    WriteBody(stored);
    DlgObjectPropsMap::GroupDefinition read;
    ASSERT_EQ(ReadWritten(read), eMetaOpSucceed);
    EXPECT_EQ(read.mVer, 2);
    // The sum 2147484645 is 998 above the largest int32. Signed overflow is undefined in C++, so
    // the move has to be computed in unsigned arithmetic for this result to be dependable.
    EXPECT_EQ(read.mGroupCat, -2147482651);
}

TEST_F(DlgPropertyGroups, CategoriesSelectAsTheTableSays) {
    DlgSystemSettings *settings = LoadSettings("groups.dss.body");
    ASSERT_NE(settings, nullptr);
    DlgObjectPropsMap *user = settings->GetPropsMap(1);
    ASSERT_NE(user, nullptr);
    ASSERT_EQ(user->GetNumGroupDefinitions(), 7);
    EXPECT_EQ(user->GetGroupDefinition(0)->mVer, 2) << "version 1 reads as version 2";
    // The move adds 999 to a version 1 category, so 2 + 999 = 1001. The same number stored under
    // version 2 is a node type and is left alone, which is why the version has to be looked at
    // first.
    EXPECT_EQ(user->GetGroupDefinition(0)->mGroupCat, 1001) << "category 2 of version 1 is every node";
    EXPECT_EQ(user->GetGroupDefinition(1)->mGroupCat, 2) << "category 2 of version 2 stays";
    // The settings hold maps for kinds 1 and 2 only. For kind 4 there is no map and the caller
    // gets null.
    EXPECT_EQ(settings->GetPropsMap(4), nullptr);
    EXPECT_EQ(settings->GetPropsMap(2)->GetNumGroupDefinitions(), 1);

    struct Case {
        bool node;
        int32_t type;
        std::vector<std::string> names;
    };
    // all.prop turns up in each row. Node types 2 and 12 add a group of their own, and type 3 gets
    // just the general ones. old_nodes.prop is the converted 1001 group, so it is missing from the
    // child rows, where children.prop appears and type 104 adds case.prop.
    const Case cases[] = {
        {true, 2, {"all.prop", "conditional.prop", "old_nodes.prop"}},
        {true, 12, {"all.prop", "old_nodes.prop", "text.prop"}},
        {true, 3, {"all.prop", "old_nodes.prop"}},
        {false, 104, {"all.prop", "case.prop", "children.prop"}},
        {false, 100, {"all.prop", "children.prop"}},
        {false, 105, {"all.prop", "children.prop"}},
    };
    for (const Case &c : cases) {
        Set<Handle<PropertySet>> found;
        // Nodes and children are collected by separate methods because the general categories
        // differ for them. The result tells whether a group applied, and the sets are added to the
        // one passed in.
        const bool any = c.node ? user->CollectNodeGroupProps(c.type, found) : user->CollectChildGroupProps(c.type, found);
        EXPECT_TRUE(any);
        EXPECT_EQ(Names(found), c.names) << (c.node ? "node " : "child ") << c.type;
    }
    Set<Handle<PropertySet>> none;
    EXPECT_FALSE(settings->GetPropsMap(2)->CollectChildGroupProps(100, none)) << "1001 never applies to a child";
    EXPECT_TRUE(none.IsEmpty());
}

TEST_F(DlgPropertyGroups, DefinitionsAddedAfterALoadNeverTakeALoadedId) {
    DlgSystemSettings *settings = LoadSettings("groups.dss.body");
    ASSERT_NE(settings, nullptr);
    DlgObjectPropsMap &user = *settings->GetPropsMap(1);
    // Seven definitions were loaded with ids of their own. The counter for new ids has to move
    // past them during the load, or the added definition could share an id and look-ups would find
    // the wrong one.
    const int32_t added = user.AddGroupDefinition()->GetUniqueID();
    for (int32_t i = 0; i < 7; ++i)
        EXPECT_NE(user.GetGroupDefinition(i)->GetUniqueID(), added);
    EXPECT_EQ(user.FindGroupDefinition(added), user.GetGroupDefinition(7));
    user.RemoveGroupDefinition(3);
    EXPECT_EQ(user.GetNumGroupDefinitions(), 7);
    // After the removal the later definitions move down one place each. The last one is not
    // swapped into the gap: the added definition goes from index 7 to index 6, as the copy below
    // confirms.
    EXPECT_EQ(user.GetGroupDefinition(2)->GetUniqueID(), 4) << "later definitions keep their order";

    DlgObjectPropsMap copy(user);
    EXPECT_EQ(copy.GetNumGroupDefinitions(), 7);
    EXPECT_NE(copy.GetGroupDefinition(0), user.GetGroupDefinition(0));
    // A copy has definitions of its own but keeps their ids, so an id noted from the original
    // still finds its counterpart.
    EXPECT_EQ(copy.GetGroupDefinition(6)->GetUniqueID(), added);
}

TEST_F(DlgPropertyGroups, ADefinitionReadWithoutAnIdGetsOneNoOtherHas) {
    DlgSystemSettings *settings = LoadSettings("unset_id.dss.body");
    ASSERT_NE(settings, nullptr);
    DlgObjectPropsMap &user = *settings->GetPropsMap(1);
    ASSERT_EQ(user.GetNumGroupDefinitions(), 2);
    // -1 stands for an id that was never set. The one handed out during the load must avoid 4, and
    // so must the next one added, which also has to differ from the first.
    const int32_t first = user.GetGroupDefinition(0)->GetUniqueID();
    EXPECT_NE(first, -1);
    EXPECT_NE(first, 4);
    const int32_t added = user.AddGroupDefinition()->GetUniqueID();
    EXPECT_NE(added, first);
    EXPECT_NE(added, 4);
}

TEST_F(DlgPropertyGroups, InitialisingANodeGivesItsSetsTheGroupsParentsAndRefreshFollowsTheSettings) {
    // Each property set holds one key named after itself, so asking a node for that key tells
    // whether this very set became a parent.
    for (const char *name : {"all.prop", "conditional.prop", "old_nodes.prop", "text.prop", "case.prop",
                             "children.prop", "production.prop"})
        MakeProp(name, {Value<int32_t>(name, 1)});
    ASSERT_NE(LoadSettings("groups.dss.body"), nullptr);
    TestDlgNodeLeaf leaf;
    // Initialising looks up the groups in the settings, so the property sets and the settings have
    // to be in place before this call.
    leaf.Initialize();
    ASSERT_TRUE(leaf.mDlgObjectProps.HasProps(1));
    PropertySet *user = leaf.mDlgObjectProps.PeekProps(1);
    // The search has to include parents, because the groups are attached as parents and their keys
    // are not copied into the node's own set.
    EXPECT_TRUE(user->ExistKey(Symbol("all.prop"), true));
    EXPECT_TRUE(user->ExistKey(Symbol("old_nodes.prop"), true));
    EXPECT_FALSE(user->ExistKey(Symbol("conditional.prop"), true)) << "category 2 is another node type";
    EXPECT_TRUE(leaf.mDlgObjectProps.PeekProps(2)->ExistKey(Symbol("production.prop"), true));

    TestDlgChild child;
    child.Initialize(true);
    EXPECT_FALSE(child.GetID().IsNull()) << "a child initialised with a new id has one";
    EXPECT_TRUE(child.mDlgObjectProps.PeekProps(1)->ExistKey(Symbol("case.prop"), true));
    // A set is made only when a group applies, so the child has no production set while the leaf
    // above has one.
    EXPECT_FALSE(child.mDlgObjectProps.HasProps(2)) << "no production group applies to children";
}

TEST_F(DlgPropertyGroups, WithoutSettingsNoGroupAppliesAndNoSetIsMade) {
    // No settings are loaded in this test. Initialising still has to finish the rest of its work,
    // as the chain context type at the end shows.
    TestDlgNodeLeaf bare;
    bare.Initialize();
    EXPECT_FALSE(bare.mDlgObjectProps.HasProps(1));
    EXPECT_FALSE(bare.mDlgObjectProps.HasProps(2));
    EXPECT_EQ(bare.mChainContextTypeID, 2);
}

// --- Nodes, children, child sets and folders ------------------------------------------------------

TEST_F(DlgBases, NodeDefaultsAndChainContextTypes) {
    TestDlgNodeLeaf node;
    EXPECT_TRUE(node.mPrev.GetID().IsNull());
    EXPECT_TRUE(node.mNext.GetID().IsNull());
    // Both links start with the required type 1 and follow the node when its own type becomes
    // known, here 2.
    EXPECT_EQ(node.mPrev.mRequiredCCType, 1);
    EXPECT_EQ(node.mNext.mRequiredCCType, 1);
    EXPECT_TRUE(node.mChildSets.IsEmpty());
    node.Initialize();
    EXPECT_EQ(node.mChainContextTypeID, 2) << "class flag 0x01 makes an action node";
    EXPECT_EQ(node.mPrev.mRequiredCCType, 2);
    EXPECT_EQ(node.mNext.mRequiredCCType, 2);
    // A node whose type is settled refuses another one and keeps what it has, so callers have to
    // look at the result.
    EXPECT_FALSE(node.TrySetChainContextType(3));
    EXPECT_EQ(node.mChainContextTypeID, 2);

    // The flags are static and shared by all leaves, so they are put back below. The check in
    // between is an EXPECT, which carries on after a failure. An ASSERT would leave the test early
    // and later tests would run with 0x04.
    TestDlgNodeLeaf::sClassFlags = 0x04;
    TestDlgNodeLeaf data;
    data.Initialize();
    EXPECT_EQ(data.mChainContextTypeID, 3) << "class flag 0x04 makes a data node";
    TestDlgNodeLeaf::sClassFlags = 0x01;

    // The branch has no settled type yet, so it accepts 3 and passes it on to both of its links.
    TestDlgNodeBranch branch;
    EXPECT_TRUE(branch.TrySetChainContextType(3));
    EXPECT_EQ(branch.mPrev.mRequiredCCType, 3);
    EXPECT_EQ(branch.mNext.mRequiredCCType, 3);
    TestDlgNodeBranch kept;
    kept.SetChainContextType(3);
    // Initialising fills in a type only where none was set, so a type chosen beforehand is not
    // overwritten.
    kept.Initialize();
    EXPECT_EQ(kept.mChainContextTypeID, 3) << "a type already set stays";

    // The previous link can name an ordinary neighbour or the head of the chain. Flag 0x4 tells
    // which, so the id is reported as a head only once the flag is set.
    node.mPrev.mDlgObjID = DlgObjID(Symbol("head"));
    EXPECT_TRUE(node.GetChainHeadID().IsNull()) << "without flag 0x4 there is no chain head";
    node.mFlags.Set(0x4);
    EXPECT_EQ(node.GetChainHeadID(), DlgObjID(Symbol("head")));
}

TEST_F(DlgBases, ChildLookUpsAndCollections) {
    TestDlgNodeBranch branch;
    // Both outputs start with junk values, so the checks show that a failed look-up clears them to
    // -1 and the empty Symbol and does not leave old values behind.
    Symbol setName(Symbol("junk"));
    int32_t index = 7;
    EXPECT_EQ(branch.FindChild(DlgObjID(Symbol("none")), &setName, &index), nullptr);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(setName, Symbol());
    DCArray<DlgObjID> next;
    // Without children and with a null next link there is nothing to follow: null ids are left out
    // and not returned as entries.
    EXPECT_EQ(branch.CollectNextNodeIDs(next), 0);
    EXPECT_EQ(next.GetSize(), 0);

    auto *a = new TestDlgChild();
    a->mDlgObjID = DlgObjID(Symbol("a"));
    a->mName = Symbol("first");
    auto *b = new TestDlgChild();
    b->mDlgObjID = DlgObjID(Symbol("b"));
    b->SetLink(DlgObjID(Symbol("chain-b")));
    branch.mChildSet.AddChild(a);
    branch.mChildSet.AddChild(b);
    branch.mNext.mDlgObjID = DlgObjID(Symbol("after"));
    // Found in the second place, so the index is 1, counted within the child set whose name is
    // returned with it.
    EXPECT_EQ(branch.FindChild(DlgObjID(Symbol("b")), &setName, &index), b);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(setName, Symbol("children"));
    EXPECT_EQ(branch.FindChildByName(Symbol("first")), a);
    EXPECT_EQ(branch.FindChildSetHolding(GetMetaClassDescription<TestDlgChild>()), &branch.mChildSet);
    EXPECT_EQ(branch.mChildSet.FindChildLinkingTo(DlgObjID(Symbol("chain-b"))), b);
    // The children's links come first and the node's own next link last. Child a has no link, so
    // the result is "chain-b" and "after", two ids for three candidates.
    EXPECT_EQ(branch.CollectNextNodeIDs(next), 2) << "a child with a null link adds nothing";
    ASSERT_EQ(next.GetSize(), 2);
    EXPECT_EQ(next[0], DlgObjID(Symbol("chain-b")));
    EXPECT_EQ(next[1], DlgObjID(Symbol("after")));
    DCArray<DlgObjID> ids;
    // Three ids: the node's own and those of its two children. The targets of links are not among
    // them.
    EXPECT_EQ(branch.CollectObjectIDs(ids, true), 3);
    Set<Ptr<DlgChild>> children;
    EXPECT_TRUE(branch.CollectChildren(children));
    EXPECT_EQ(children.GetSize(), 2);
}

TEST_F(DlgBases, ChildSetsWriteTheirCountAndTaggedChildrenAndReadAfterWhatTheyHold) {
    TestDlgChildSet empty;
    EXPECT_EQ(WriteBody(empty), Block(U32(0))) << "zero children: the count alone, in the base part's block";

    TestDlgChildSet set;
    auto *child = new TestDlgChild();
    child->mDlgObjID = DlgObjID(Symbol("kept"));
    set.AddChild(child);
    TestDlgChild stored;
    stored.mDlgObjID = DlgObjID(Symbol("read"));
    stored.SetLink(DlgObjID(Symbol("n")));
    stored.mName = Symbol("named");
    const std::string childBody = WriteBody(stored);
    // The stored child is added behind the one already held, 1 + 1 = 2. A caller that wants just
    // the stored children has to start with an empty set.
    ASSERT_EQ(ReadBody(Block(U32(1) + Sym(Symbol("TestDlgChild")) + childBody), set), eMetaOpSucceed);
    ASSERT_EQ(set.GetNumChildren(), 2);
    EXPECT_EQ(set.GetChild(0)->GetID(), DlgObjID(Symbol("kept"))) << "children already held stay in front";
    EXPECT_EQ(set.GetChild(1)->GetID(), DlgObjID(Symbol("read")));
    EXPECT_EQ(set.GetChild(1)->GetLinkID(), DlgObjID(Symbol("n")));
    EXPECT_EQ(set.GetChild(1)->mName, Symbol("named"));

    mLog.Clear();
    TestDlgChildSet refused;
    bool failed = false;
    // The child's body is the one that was read successfully above. Only the class Symbol in front
    // differs, so the refusal comes from the tag.
    EXPECT_EQ(ReadBody(Block(U32(1) + Sym(Symbol("NoSuchChild")) + childBody), refused, &failed), eMetaOpFail);
    EXPECT_TRUE(failed);
    EXPECT_EQ(refused.GetNumChildren(), 0);
    EXPECT_TRUE(Logged("Unknown dialog child class"));
}

TEST_F(DlgBases, FoldersAndFolderChildren) {
    DlgFolder folder;
    EXPECT_TRUE(folder.GetID().IsNull());
    EXPECT_EQ(folder.mName, Symbol());
    EXPECT_EQ(folder.mTaskID, 0u);
    // A folder names the class of child it holds, which is the narrower DlgFolderChild and not the
    // general DlgChild.
    EXPECT_EQ(folder.GetChildClassDescription(), GetMetaClassDescription<DlgFolderChild>());
    folder.mDlgObjID = DlgObjID(Symbol("f"));
    folder.mName = Symbol("Main");
    folder.mTaskID = 6;
    // An empty folder: the owner, the empty child set in its block, the task and the bare name.
    const std::string body = WriteBody(folder);
    // Base parts are stored in blocks of their own, so the owner's id sits in two blocks and the
    // task number, bare when stored alone, is in one here. The name is a plain member and has no
    // block.
    EXPECT_EQ(body, Block(Block(Sym(Symbol("f")))) + Block(U32(0)) + Block(U32(6)) + Sym(Symbol("Main")));
    DlgFolder back;
    ASSERT_EQ(ReadBody(body, back), eMetaOpSucceed);
    EXPECT_EQ(back.GetID(), DlgObjID(Symbol("f")));
    EXPECT_EQ(back.mName, Symbol("Main"));
    EXPECT_EQ(back.mTaskID, 6u);
    EXPECT_EQ(back.GetNumChildren(), 0);

    DlgFolderChild child;
    // This is child type 105 from the category table, which gets the groups for every child and
    // none of its own.
    EXPECT_EQ(child.GetTypeID(), 105);
    EXPECT_EQ(child.GetTypeLabel(), String("Chain:"));
}

// --- Records and container instances ---------------------------------------------------------------

TEST_F(DlgBases, RecordsStartEmptyAndStoreAsTheirMembers) {
    MetaClassDescription *entryType = GetMetaClassDescription<DlgNodeExchange::Entry>();
    // Created and destroyed through the class description, as code that knows the type only at run
    // time does. An object from New() has to go back through Delete() of the same description.
    auto *entry = static_cast<DlgNodeExchange::Entry *>(entryType->New());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->mID, 0);
    EXPECT_EQ(entry->mType, 0) << "a new entry names no type";
    entry->mID = 7;
    entry->mType = DlgNodeExchange::Entry::eNote;
    // Both members are bare numbers, and eNote is stored as 2.
    EXPECT_EQ(WriteBody(*entry), U32(7) + U32(2));
    MetaMemberDescription *type = entryType->GetMemberDescription("mType");
    ASSERT_NE(type, nullptr);
    ASSERT_NE(type->mpEnumDescriptions, nullptr);
    // The enum names form a linked list with eNote at its head, followed by the entry for value 1.
    // Code that walks the list cannot take the position for the value.
    EXPECT_STREQ(type->mpEnumDescriptions->mpEnumName, "eNote");
    EXPECT_EQ(type->mpEnumDescriptions->mpNext->mEnumIntValue, 1);
    entryType->Delete(entry);

    auto *sequence = static_cast<DlgNodeInstanceSequence::ElemInstanceData *>(
        GetMetaClassDescription<DlgNodeInstanceSequence::ElemInstanceData>()->New());
    ASSERT_NE(sequence, nullptr);
    // The element's id starts as the null id, so an unused record cannot be mistaken for one that
    // refers to an element.
    EXPECT_TRUE(sequence->mElemID.IsNull());
    sequence->mElemID = DlgObjID(Symbol("e"));
    sequence->miCurNumUsesRemaining = 3;
    EXPECT_EQ(WriteBody(*sequence), Block(Sym(Symbol("e"))) + U32(3)) << "the id in its block, then the uses";
    GetMetaClassDescription<DlgNodeInstanceSequence::ElemInstanceData>()->Delete(sequence);

    DCArray<DlgNodeInstanceParallel::ElemInstanceData> none;
    EXPECT_EQ(WriteBody(none), U32(0)) << "an empty array is its count";
}

TEST_F(DlgBases, AnExecutionCountMapWritesItsEntriesInAscendingIdOrder) {
    Map<DlgObjID, int, DlgObjIDLess> counts;
    // The larger id has its top bit set, so a signed comparison would place it first. It is also
    // inserted first, so neither insertion order nor signed order gives the expected bytes.
    const DlgObjID high(Symbol(0x9000000000000001ull)), low(Symbol(0x0000000200000000ull));
    counts[high] = 5;
    counts[low] = 6;
    // Builds the stored form of a key: the eight bytes of the value in the machine's byte order,
    // then a zero word, the same content as a Symbol elsewhere.
    const auto key = [](const DlgObjID &id) {
        const uint64_t value = id.GetValue();
        return std::string(reinterpret_cast<const char *>(&value), 8) + U32(0); // elements sit in no block
    };
    const std::string body = WriteBody(counts);
    // The count 2, then each key with its value directly behind it. The lower id leads with 6
    // although it was added second.
    EXPECT_EQ(body, U32(2) + key(low) + U32(6) + key(high) + U32(5));
    EXPECT_EQ(counts.GetElementName(0), String("")) << "an id has no text";
}
