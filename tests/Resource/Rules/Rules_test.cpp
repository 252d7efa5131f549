// Rules and logic groups: the per-key comparison, negation and action tables, the operators of
// items and groups, rule activity and run-once, the collection's messages and copies, and the
// "rules" stored form with its run-time state sets, repairs and bad-input handling.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Core/Reflection/MetaOperations.h"
#include "tests/Resource/Rules/RulesTestSupport.h"

using namespace rules_test;
using metastream_test::AppendText;
using metastream_test::AppendU32;

namespace {

// The fixture supplies the running logic set: what a test writes through Logic() is what groups
// read when GetGameLogicProperties() is passed to them. Most of the tests build groups in memory
// and run Test, Evaluate or PerformActions on that set. The others write a collection with
// WriteRules and read it back with LoadRules, some after changing the stored bytes in Dir().
// Results are checked by reading keys back from the sets or by counting log lines.
class RulesTest : public RulesFixture {
protected:
    void SetUp() override {
        RulesFixture::SetUp();
        // The result is dropped; the call is made so that the Rules description has been asked for
        // before a test loads a file by its "rules" extension.
        GetMetaClassDescription<Rules>();
    }

    // The "Game Logic" item of a group, with int keys.
    LogicGroup::LogicItem &GameLogicItem(LogicGroup &group, std::vector<std::pair<const char *, int>> keys) {
        // An empty name stands for the "Game Logic" item, and true creates it when the group has
        // none. Only the key values are set here, so comparison, negation and action have no entry
        // unless the test adds one; such keys are tested for equality and, as actions, set.
        LogicGroup::LogicItem *item = group.GetItem(String(), true);
        for (auto &[name, value] : keys)
            item->SetKeyValue<int>(Key(name), value);
        return *item;
    }
    int LogicInt(const char *key) {
        // The starting value is one that no test expects, so a read that leaves it untouched shows
        // up as a failed comparison.
        int value = -999;
        Logic().GetKeyValue<int>(Key(key), value, 1);
        return value;
    }
    // Serialising needs a non-const collection because writing can also repair its groups in
    // memory, as the mixed-group test shows. The result is true only when opening, serialising and
    // closing all succeed.
    bool WriteRules(Rules &rules, const std::string &name, bool scrambled = true) {
        MetaStream stream;
        if (!stream.Open(String(("M:\\" + name).c_str()), MetaStream::eMetaStream_Write))
            return false;
        // This has to be set before anything is written. Tests that compare, search or patch the
        // stored bytes pass false, since they look for plain text in the file.
        stream.SetScrambled(scrambled);
        if (PerformMetaSerialize(&rules, &stream) != eMetaOpSucceed)
            return false;
        return stream.Close();
    }
    // A failed load still gives a handle: its GetObject() is null and IsFailed() is true, so
    // callers check the object before they use it.
    Handle<Rules> LoadRules(const std::string &name) { return Handle<Rules>(Cache().RetrieveObject(name.c_str(), nullptr)); }
};

// --- Defaults -----------------------------------------------------------------------------------

TEST_F(RulesTest, NewGroupsRulesAndCollectionsHaveTheirDefaults) {
    // The stored-form test relies on these defaults: EmptyGroup spells out the same two operators
    // of 1, the type and the name "0" byte by byte.
    LogicGroup group;
    EXPECT_EQ(group.mName, String("0"));
    EXPECT_EQ(group.mOperator, 1);
    EXPECT_EQ(group.mGroupOperator, 1);
    EXPECT_EQ(group.mType, 1);
    Rule rule;
    // Toggling run-once on these flags gives 0x23, which a later test checks, so neither default
    // bit is the run-once bit.
    EXPECT_EQ(rule.mFlags.mFlags, 3u);
    EXPECT_EQ(rule.mConditions.mType, 1);
    EXPECT_EQ(rule.mActions.mType, 2);
    EXPECT_EQ(rule.mElse.mType, 2);
    EXPECT_EQ(rule.GetScriptLockCount(), 0);
    // Comparing the info objects behind the handles shows that both refer to the same set, and not
    // merely to sets with equal contents.
    EXPECT_EQ(rule.GetLogicProperties().GetHandleObjectInfo(), GetGameLogicProperties().GetHandleObjectInfo());
    Rules rules;
    EXPECT_EQ(rules.mFlags.mFlags, 1u);
    EXPECT_EQ(rules.mhLogicProps.GetHandleObjectInfo(), GetGameLogicProperties().GetHandleObjectInfo());
    // The collection's bit 0x1 means inactive: activating clears it, and a new collection starts
    // with it set.
    rules.SetActive(true);
    EXPECT_EQ(rules.mFlags.mFlags, 0u);
    rules.SetActive(false);
    EXPECT_EQ(rules.mFlags.mFlags, 1u);

    // An item made on its own carries the item flag; the entry a map makes for a name does not.
    void *made = GetMetaClassDescription<LogicGroup::LogicItem>()->New();
    EXPECT_EQ(static_cast<LogicGroup::LogicItem *>(made)->mPropertyFlags.mFlags, 0x20u);
    GetMetaClassDescription<LogicGroup::LogicItem>()->Delete(made);
    EXPECT_EQ(group.GetItem(String("x"), true)->mPropertyFlags.mFlags, 0u);
    EXPECT_EQ(group.GetItem(String(), true)->mName, String("Game Logic"));
}

// --- Evaluation ---------------------------------------------------------------------------------

TEST_F(RulesTest, ComparisonKindsAndNegationFollowTheirTable) {
    // The target's value stands on the left and the item's on the right, so every row of the table
    // compares 5 with 3. Negating an order test swaps it for its opposite: 1 (below) with 4 (at
    // least), and 2 (above) with 3 (at most).
    Logic().SetKeyValue<int>(Key("Score"), 5);
    struct Case {
        int kind;
        bool negate;
        bool expected;
    } cases[] = {
        {0, false, false}, {0, true, true},  {1, false, false}, {1, true, true},  // 1 negated is 4: 5 >= 3
        {2, false, true},  {2, true, false}, {3, false, false}, {3, true, true},  // 3 negated is 2
        {4, false, true},  {4, true, false}, {7, false, false}, {7, true, false}, // unknown kinds never hold
    };
    for (const Case &c : cases) {
        // Each row gets a new group, so no comparison or negation entry is carried over from the
        // row before.
        LogicGroup group;
        LogicGroup::LogicItem &item = GameLogicItem(group, {{"Score", 3}});
        // The comparison and negation lists are keyed by the same symbol as the value, which is
        // how one item can test each of its keys in a different way.
        item.mKeyComparisonList[Key("Score")] = c.kind;
        item.mKeyNegateList[Key("Score")] = c.negate;
        EXPECT_EQ(group.Test(GetGameLogicProperties()), c.expected) << "kind " << c.kind << " negate " << c.negate;
    }
    // Equal values: at most and at least hold, below does not.
    LogicGroup group;
    LogicGroup::LogicItem &item = GameLogicItem(group, {{"Score", 5}});
    // With 5 against 3, kinds 1 and 3 give the same answers, and so do 2 and 4. Equal values
    // separate them: 5 <= 5 holds where 5 < 5 does not.
    for (auto [kind, expected] : {std::pair{3, true}, {4, true}, {1, false}, {0, true}}) {
        item.mKeyComparisonList[Key("Score")] = kind;
        EXPECT_EQ(group.Evaluate(GetGameLogicProperties()), expected) << kind;
    }
}

// The same group is evaluated twice with only mOperator changed, so the different answers come
// from the operator alone. Under the default operator 1 both keys must hold; under eAny, A is
// enough although B compares 1 with 2.
TEST_F(RulesTest, KeysOfAnItemAreJoinedByTheOperator) {
    Logic().SetKeyValue<int>(Key("A"), 1);
    Logic().SetKeyValue<int>(Key("B"), 1);
    LogicGroup group;
    GameLogicItem(group, {{"A", 1}, {"B", 2}}); // A holds, B does not
    EXPECT_FALSE(group.Evaluate(GetGameLogicProperties()));
    group.mOperator = LogicGroup::eAny;
    EXPECT_TRUE(group.Evaluate(GetGameLogicProperties()));

    // An item without keys is false; a key the target lacks makes the item false.
    LogicGroup empty;
    empty.GetItem(String(), true);
    EXPECT_FALSE(empty.Evaluate(GetGameLogicProperties()));
    LogicGroup missing;
    GameLogicItem(missing, {{"Absent", 1}});
    // With eAny one holding key would be enough, so this shows that the absent key itself counts
    // as not holding.
    missing.mOperator = LogicGroup::eAny;
    EXPECT_FALSE(missing.Evaluate(GetGameLogicProperties()));
    // A value of another type is never equal (and never compared).
    LogicGroup other;
    other.GetItem(String(), true)->SetKeyValue<float>(Key("A"), 1.0f);
    EXPECT_FALSE(other.Evaluate(GetGameLogicProperties()));
    // The int 1 and the float 1.0 count as unequal because their types differ, and negating
    // "equal" therefore holds.
    other.GetItem(String(), true)->mKeyNegateList[Key("A")] = true;
    EXPECT_TRUE(other.Evaluate(GetGameLogicProperties()));
}

TEST_F(RulesTest, ItemsTestAgentsByNameAndSkipMissingOnes) {
    Handle<PropertySet> boat = Runtime("agent_boat.prop");
    boat->SetKeyValue<int>(Key("Sails"), 2);
    // Named items find their agent's properties through this table, which is keyed by the 64-bit
    // CRC of the name's symbol.
    mAgents.mByName[Symbol("Boat").mCrc64] = boat;
    LogicGroup group;
    // The logic set passed to Evaluate has no "Sails" key, so the match can only come from the
    // boat's own set: the item's name chooses the target, not the handle.
    group.GetItem(String("Boat"), true)->SetKeyValue<int>(Key("Sails"), 2);
    EXPECT_TRUE(group.Evaluate(GetGameLogicProperties()));
    // A missing agent skips the item's keys: the item stays false, and with operator 2 the
    // group's other items still decide.
    LogicGroup ghost;
    ghost.GetItem(String("Ghost"), true)->SetKeyValue<int>(Key("Sails"), 2);
    EXPECT_FALSE(ghost.Evaluate(GetGameLogicProperties()));
    // Under the default operator the ghost item would still make the whole group false, even with
    // a boat item that holds.
    ghost.mOperator = LogicGroup::eAny;
    ghost.GetItem(String("Boat"), true)->SetKeyValue<int>(Key("Sails"), 2);
    EXPECT_TRUE(ghost.Evaluate(GetGameLogicProperties()));
    // Actions on a missing agent change nothing.
    EXPECT_FALSE(ghost.FindItem(String("Ghost"))->PerformActions(GetGameLogicProperties()));
}

// Nested groups are consulted only when the group has no items. The nested group wants A to be 2
// while A is 1, so it would turn the first result false if it were looked at; once the items are
// cleared, it does.
TEST_F(RulesTest, GroupsWithItemsIgnoreTheirNestedGroups) {
    Logic().SetKeyValue<int>(Key("A"), 1);
    LogicGroup group;
    GameLogicItem(group, {{"A", 1}});
    LogicGroup nested;
    GameLogicItem(nested, {{"A", 2}});
    group.mLogicGroups.Add(nested);
    EXPECT_TRUE(group.Evaluate(GetGameLogicProperties()));
    group.mItems.Clear();
    EXPECT_FALSE(group.Evaluate(GetGameLogicProperties()));
    group.mLogicGroups.Add(LogicGroup());
    // The second nested group is filled in place after being added, so the group now holds one
    // false and one true child.
    GameLogicItem(group.mLogicGroups[1], {{"A", 1}});
    // mGroupOperator joins the nested groups, while mOperator joins items and their keys. Under
    // eAny the second child is enough.
    group.mGroupOperator = LogicGroup::eAny;
    EXPECT_TRUE(group.Evaluate(GetGameLogicProperties()));

    // An empty group passes its test, but never with a missing logic set.
    LogicGroup empty;
    // Test and Evaluate differ on a group with neither items nor nested groups: Test passes it and
    // Evaluate does not. A rule with no conditions still holds, as a later test shows.
    EXPECT_TRUE(empty.Test(GetGameLogicProperties()));
    EXPECT_FALSE(empty.Evaluate(GetGameLogicProperties()));
    EXPECT_FALSE(empty.Test(Handle<PropertySet>()));
    // This handle is not null but names a set that does not exist, which must fail the test just
    // as the null handle does.
    EXPECT_FALSE(empty.Test(Load("nowhere.prop")));
}

// --- Actions and rules --------------------------------------------------------------------------

TEST_F(RulesTest, ActionKindsSetAddAndSubtract) {
    Logic().SetKeyValue<int>(Key("Gold"), 10);
    LogicGroup add(1, 2);
    GameLogicItem(add, {{"Gold", 5}}).mKeyActionList[Key("Gold")] = LogicGroup::eAdd;
    // PerformActions answers whether anything changed. An add changes the target on every run, so
    // 10 becomes 15 and then 20; run-once rules depend on this answer.
    EXPECT_TRUE(add.PerformActions(GetGameLogicProperties()));
    EXPECT_EQ(LogicInt("Gold"), 15);
    EXPECT_TRUE(add.PerformActions(GetGameLogicProperties()));
    EXPECT_EQ(LogicInt("Gold"), 20);

    LogicGroup subtract(1, 2);
    // The item holds the amount to take away: 20 - 8 leaves 12.
    GameLogicItem(subtract, {{"Gold", 8}}).mKeyActionList[Key("Gold")] = LogicGroup::eSubtract;
    EXPECT_TRUE(subtract.PerformActions(GetGameLogicProperties()));
    EXPECT_EQ(LogicInt("Gold"), 12);

    LogicGroup set(1, 2);
    // No action entry is made here, so the key is set to the item's value. Gold is already 12, and
    // writing an equal value counts as no change.
    GameLogicItem(set, {{"Gold", 12}});
    EXPECT_FALSE(set.PerformActions(GetGameLogicProperties())); // already so: no change
    set.GetItem(String(), false)->SetKeyValue<int>(Key("Gold"), 1);
    EXPECT_TRUE(set.PerformActions(GetGameLogicProperties()));
    EXPECT_EQ(LogicInt("Gold"), 1);

    // An unknown action kind, a key the target lacks and an operand of another type change nothing.
    LogicGroup odd(1, 2);
    // "Absent" has no action entry and would be a plain set, yet it is not created: actions only
    // change keys the target already has.
    LogicGroup::LogicItem &item = GameLogicItem(odd, {{"Gold", 4}, {"Absent", 1}});
    item.mKeyActionList[Key("Gold")] = 9;
    // The operand is a float while the target's "Gold2" is an int, so the add is passed over and 7
    // stays.
    item.SetKeyValue<float>(Key("Gold2"), 1.0f);
    Logic().SetKeyValue<int>(Key("Gold2"), 7);
    item.mKeyActionList[Key("Gold2")] = LogicGroup::eAdd;
    EXPECT_FALSE(odd.PerformActions(GetGameLogicProperties()));
    EXPECT_EQ(LogicInt("Gold"), 1);
    EXPECT_EQ(LogicInt("Gold2"), 7);
    EXPECT_FALSE(Logic().ExistKey(Key("Absent"), true));
}

// The key is found through the parent, but the result goes to the set the action was aimed at.
// Lives is 3 in the parent; 3 - 1 = 2 is stored in the logic set and the parent keeps 3, so other
// sets that inherit from it see no change.
TEST_F(RulesTest, AnInheritedKeyIsWrittenIntoTheTargetItself) {
    Handle<PropertySet> base = Runtime("base.prop");
    base->SetKeyValue<int>(Key("Lives"), 3);
    Logic().AddParent(base, false);
    LogicGroup group(1, 2);
    GameLogicItem(group, {{"Lives", 1}}).mKeyActionList[Key("Lives")] = LogicGroup::eSubtract;
    EXPECT_TRUE(group.PerformActions(GetGameLogicProperties()));
    EXPECT_EQ(LogicInt("Lives"), 2);
    int inherited = 0;
    EXPECT_TRUE(base->GetKeyValue<int>(Key("Lives"), inherited, 0));
    EXPECT_EQ(inherited, 3);
}

TEST_F(RulesTest, RulesRunTheirActionsOrElseWithMessagesAndRunOnce) {
    Handle<PropertySet> state = Runtime("quests:  door");
    Logic().SetKeyValue<int>(Key("Keys"), 1);
    Logic().SetKeyValue<int>(Key("Door"), 0);
    Rules rules;
    Rule *rule = rules.AddRule(String("door"));
    // Being inactive is recorded in this state set and not in the rule's flags. Without one,
    // SetInactive has nothing to mark and the rule would go on running.
    rule->SetRuntimeState(state);
    GameLogicItem(rule->mConditions, {{"Keys", 1}});
    GameLogicItem(rule->mActions, {{"Door", 1}});
    GameLogicItem(rule->mElse, {{"Door", 2}});
    rule->SetLogicProperties(GetGameLogicProperties());
    rule->ToggleRunOnce();
    // The default flags 0x3 together with the run-once bit 0x20.
    EXPECT_EQ(rule->mFlags.mFlags, 0x23u);

    // Keys is 1 as the condition asks, so the actions change Door from 0 to 1. That change is what
    // causes both messages and turns the run-once rule inactive.
    rules.ExecuteAll();
    EXPECT_EQ(LogicInt("Door"), 1);
    EXPECT_EQ(CountLines("Executed Rule: \"door\"", nullptr, 1), 1);
    EXPECT_EQ(CountLines("Setting Rule to Inactive: \"door\"", nullptr, 1), 1);
    EXPECT_FALSE(rule->IsActive());
    // Keys still matches the condition, so the false answer comes from the rule being inactive.
    EXPECT_FALSE(rule->Evaluate());
    // Inactive: neither branch runs any more.
    Logic().SetKeyValue<int>(Key("Door"), 0);
    rule->Execute();
    EXPECT_EQ(LogicInt("Door"), 0);
}

TEST_F(RulesTest, ARunOnceRuleThatChangesNothingStaysActiveAndTheElseBranchRuns) {
    Logic().SetKeyValue<int>(Key("Keys"), 0);
    Logic().SetKeyValue<int>(Key("Door"), 1);
    Rules rules;
    Rule *rule = rules.AddRule(String("door"));
    rule->SetRuntimeState(Runtime("quests:  door2"));
    rule->ToggleRunOnce();
    // Keys is 0, so the condition fails and Execute takes the else branch. That branch sets Door
    // to the 1 it already has, so nothing changes and the rule is not used up.
    GameLogicItem(rule->mConditions, {{"Keys", 1}});
    GameLogicItem(rule->mActions, {{"Door", 1}});
    GameLogicItem(rule->mElse, {{"Door", 1}}); // already so
    rule->Execute();
    EXPECT_TRUE(rule->IsActive());
    EXPECT_EQ(CountLines("Executed Rule: \"door\""), 0);
    // The else branch now makes a real change, from 1 to 2, and this counts as the single run just
    // as the actions would.
    rule->mElse.GetItem(String(), false)->SetKeyValue<int>(Key("Door"), 2);
    rule->Execute();
    EXPECT_EQ(LogicInt("Door"), 2);
    EXPECT_FALSE(rule->IsActive());

    // A rule without conditions holds whenever it is active; without a state set it is active.
    Rule plain;
    EXPECT_TRUE(plain.IsActive());
    EXPECT_TRUE(plain.Evaluate());
    plain.SetInactive(); // no state set: nothing to mark
    EXPECT_TRUE(plain.IsActive());
}

TEST_F(RulesTest, TheCollectionNamesItsRulesAndReportsDuplicatesAndMissingOnes) {
    Rules rules;
    Rule *first = rules.AddRule(String("b"));
    // Adding a taken name logs a message and answers the existing rule, so callers always get a
    // rule to work on but may be changing one that was already set up.
    EXPECT_EQ(rules.AddRule(String("b")), first);
    EXPECT_EQ(CountLines("Rules::AddRule: A rule name \"b\" already exists.", nullptr, 0), 1);
    rules.AddRule(String("a"));
    // Removing an unknown name logs a message and leaves the collection as it was.
    rules.RemoveRule(String("zz"));
    EXPECT_EQ(CountLines("Rules::RemoveRule: Rule named \"zz\" does not exist.", nullptr, 0), 1);
    Set<String> names;
    rules.GetRuleNames(names);
    EXPECT_EQ(names.GetSize(), 2);

    // Renaming moves the same rule object to the new key and updates its mName, so pointers held
    // to the rule stay good.
    rules.RenameRule(String("b"), String("c"));
    EXPECT_EQ(rules.FindRule(String("c")), first);
    EXPECT_EQ(first->mName, String("c"));
    EXPECT_EQ(rules.FindRule(String("b")), nullptr);
    rules.RenameRule(String("a"), String("c")); // taken: refused, no rule lost
    EXPECT_NE(rules.FindRule(String("a")), nullptr);
    rules.ToggleRuleRunOnce(String("c"));
    EXPECT_EQ(first->mFlags.mFlags & Rule::eRunOnce, uint32_t(Rule::eRunOnce));
    rules.RemoveRule(String("c"));
    EXPECT_EQ(rules.FindRule(String("c")), nullptr);

    // Script bindings count on the rule.
    Rule *rule = rules.FindRule(String("a"));
    MetaClassDescription *desc = GetMetaClassDescription<Rule>();
    // Two locks and one unlock leave a count of 1.
    PerformMetaOperation(rule, desc, nullptr, eMetaOpScriptLock, nullptr);
    PerformMetaOperation(rule, desc, nullptr, eMetaOpScriptLock, nullptr);
    PerformMetaOperation(rule, desc, nullptr, eMetaOpScriptUnlock, nullptr);
    EXPECT_EQ(rule->GetScriptLockCount(), 1);
}

// A copied rule keeps its else branch and agent category (the copy used to drop them); copies of
// collections own copies of their rules, so both can go.
TEST_F(RulesTest, CopiesAreDeepAndKeepEveryBranch) {
    Logic().SetKeyValue<int>(Key("Door"), 0);
    // The collections are made with new so that the original can be deleted in the middle of the
    // test while its clone is still in use.
    Rules *rules = new Rules();
    Rule *rule = rules->AddRule(String("door"));
    rule->mAgentCategory = "doors";
    GameLogicItem(rule->mElse, {{"Door", 7}});
    // The logic set has no "Never" key, so the condition fails and executing the copy has to go
    // through its else branch, which writes 7.
    GameLogicItem(rule->mConditions, {{"Never", 1}});
    Rule copy(*rule);
    EXPECT_EQ(copy.mElse.mType, 2);
    EXPECT_EQ(copy.mAgentCategory, String("doors"));
    ASSERT_NE(copy.mElse.FindItem(String("Game Logic")), nullptr);
    copy.Execute();
    EXPECT_EQ(LogicInt("Door"), 7);

    Rule assigned;
    assigned = *rule;
    EXPECT_NE(assigned.mElse.FindItem(String("Game Logic")), nullptr);

    Rules *clone = new Rules(*rules);
    ASSERT_NE(clone->FindRule(String("door")), nullptr);
    EXPECT_NE(clone->FindRule(String("door")), rule);
    Rules assignedRules;
    // The target of the assignment starts with a rule of its own, to show that assignment replaces
    // the contents and does not merge them.
    assignedRules.AddRule(String("old"));
    assignedRules = *clone;
    EXPECT_EQ(assignedRules.FindRule(String("old")), nullptr);
    EXPECT_NE(assignedRules.FindRule(String("door")), clone->FindRule(String("door")));
    // Had the clone shared its rules with the original, the lookup after this would reach a
    // deleted rule.
    delete rules;
    EXPECT_EQ(clone->FindRule(String("door"))->mAgentCategory, String("doors"));
    delete clone;
}

TEST_F(RulesTest, ItemsImportKeysWithFreshTestsAndGroupsKnowTheirGameLogicKeys) {
    Handle<PropertySet> source = Runtime("source.prop");
    source->SetKeyValue<int>(Key("X"), 1);
    source->SetKeyValue<bool>(Key("Y"), true);
    LogicGroup group;
    group.AddKeysFrom(*source, String());
    LogicGroup::LogicItem *item = group.FindItem(String("Game Logic"));
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->ExistKey(Key("Y"), false));
    // Imported keys get an explicit entry in all three lists: comparison 0 (equal), no negation
    // and action 0 (set).
    EXPECT_EQ(*item->mKeyComparisonList.GetValue(Key("X")), 0);
    EXPECT_FALSE(*item->mKeyNegateList.GetValue(Key("Y")));
    EXPECT_EQ(*item->mKeyActionList.GetValue(Key("Y")), 0);
    PropertySet nothing;
    group.AddKeysFrom(nothing, String("Nobody")); // no keys: no item
    EXPECT_EQ(group.FindItem(String("Nobody")), nullptr);

    EXPECT_FALSE(group.HasAllGameLogicKeys(Logic()));
    // Only the presence of the keys matters: X differs in value from the imported one, and Y is an
    // int here but a bool in the group.
    Logic().SetKeyValue<int>(Key("X"), 0);
    Logic().SetKeyValue<int>(Key("Y"), 0);
    EXPECT_TRUE(group.HasAllGameLogicKeys(Logic()));
    // A group with no keys has nothing the set could lack.
    EXPECT_TRUE(LogicGroup().HasAllGameLogicKeys(Logic()));

    // The "Game Logic" item inherits from the logic set it is bound to, and only from it.
    group.SetLogicProperties(GetGameLogicProperties());
    EXPECT_TRUE(item->IsMyParent(GetGameLogicProperties(), false));
    // Binding to another set takes the former one out of the item's parents; otherwise keys of
    // both sets would be inherited.
    group.SetLogicProperties(source);
    EXPECT_FALSE(item->IsMyParent(GetGameLogicProperties(), false));
    group.ClearGameLogicParents();
    EXPECT_TRUE(item->mParentList.IsEmpty());

    group.Clear();
    EXPECT_TRUE(group.IsEmpty());
}

// --- The stored form ----------------------------------------------------------------------------

std::string U32(uint32_t v) {
    std::string out;
    AppendU32(out, v);
    return out;
}
// A string is stored as a four-byte length followed by its characters, so "r" takes 5 bytes.
std::string Text(const std::string &text) {
    std::string out;
    AppendText(out, text);
    return out;
}
// A block's size counts its own four bytes: the 5 bytes of Text("r") are stored under a size of 9.
std::string Block(const std::string &content) { return U32(static_cast<uint32_t>(content.size() + 4)) + content; }
// The parts stand in the order of the description's members: operator, items, nested groups, group
// operator, type and name. Both containers are blocks holding a count of 0, which makes 37 bytes
// in all, or 41 once wrapped in a block.
std::string EmptyGroup(int type) {
    return U32(1) + Block(U32(0)) + Block(U32(0)) + U32(1) + U32(static_cast<uint32_t>(type)) + Block(Text("0"));
}

TEST_F(RulesTest, ARulesFileHasTheStoredFormOfItsParts) {
    Rules rules;
    Rule *rule = rules.AddRule(String("r"));
    rule->mAgentCategory = "cat";
    ASSERT_TRUE(WriteRules(rules, "form.rules", false));
    const std::string file = Dir().Get("form.rules");
    ASSERT_GE(file.size(), 8u);
    // The word at offset 4 gives the number of class entries. Each takes 12 bytes after the 8-byte
    // start, so with 5 classes the body would begin at byte 68.
    uint32_t classes;
    std::memcpy(&classes, file.data() + 4, 4);
    const std::string body = file.substr(8 + 12 * size_t(classes));
    HandleObjectInfo *logic = GetGameLogicProperties().GetHandleObjectInfo();
    // The logic set's name is stored only when the set is cached; otherwise the file holds an
    // empty name.
    const std::string logicName = logic->IsCached() ? logic->mObjectName.c_str() : "";
    const std::string ruleBytes = Block(Text("r")) + U32(3) + Block(EmptyGroup(1)) + Block(EmptyGroup(2)) +
                                  Block(EmptyGroup(2)) + Block(Text("cat"));
    // The map block holds the number of rules, then all the names, then the rules' own bytes. The
    // name "r" therefore appears twice: once as map key and once as the rule's mName.
    EXPECT_EQ(body, U32(1) + Block(Text(logicName)) + Block(U32(1) + Text("r") + ruleBytes));
}

TEST_F(RulesTest, ARulesFileLoadsWithItsRulesStateSetsAndFlags) {
    Logic().SetKeyValue<int>(Key("Gold"), 10);
    {
        // The inner scope destroys the written collection before the load, so what is checked
        // afterwards comes from the file.
        Rules rules;
        rules.SetActive(true); // flag 0x1 cleared: a load sets it again
        Rule *rule = rules.AddRule(String("a.b/c"));
        LogicGroup::LogicItem &item = GameLogicItem(rule->mActions, {{"Gold", 5}});
        item.mKeyActionList[Key("Gold")] = LogicGroup::eAdd;
        item.mKeyComparisonList[Key("Gold")] = 3;
        item.mKeyNegateList[Key("Gold")] = true;
        rule->mElse.mName = "otherwise";
        // Bits beyond the defaults must survive the round trip, unlike the collection's own flag.
        rules.AddRule(String("second"))->mFlags = Flags(0x7);
        rules.AddRule(String("x\\y.z"));
        ASSERT_TRUE(WriteRules(rules, "quests.rules"));
    }
    Handle<Rules> handle = LoadRules("quests.rules");
    Rules *loaded = handle.GetObject();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->mFlags.mFlags, 1u);
    EXPECT_EQ(loaded->mhLogicProps.GetHandleObjectInfo(), GetGameLogicProperties().GetHandleObjectInfo());
    Rule *rule = loaded->FindRule(String("a.b/c"));
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->mName, String("a.b/c"));
    EXPECT_EQ(rule->mElse.mName, String("otherwise"));
    EXPECT_EQ(loaded->FindRule(String("second"))->mFlags.mFlags, 7u);
    LogicGroup::LogicItem *item = rule->mActions.FindItem(String("Game Logic"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(*item->mKeyActionList.GetValue(Key("Gold")), 1);
    EXPECT_EQ(*item->mKeyComparisonList.GetValue(Key("Gold")), 3);
    EXPECT_TRUE(*item->mKeyNegateList.GetValue(Key("Gold")));
    int delta = 0;
    EXPECT_TRUE(item->GetKeyValue<int>(Key("Gold"), delta, 0));
    EXPECT_EQ(delta, 5);

    // The run-time state set: the file's base name, a colon, two spaces, the cleaned rule name.
    EXPECT_EQ(rule->GetRuntimeState().GetObjectName(), String("quests:  abc"));
    EXPECT_EQ(loaded->FindRule(String("x\\y.z"))->GetRuntimeState().GetObjectName(), String("quests:  xyz"));
    // It starts as true so that the check after it only passes if the loaded state really holds
    // false.
    bool inactive = true;
    EXPECT_TRUE(rule->GetRuntimeState()->GetKeyValue<bool>(Key("Inactive"), inactive, 0));
    EXPECT_FALSE(inactive);
    // The items are bound to the running logic set again.
    EXPECT_TRUE(item->IsMyParent(GetGameLogicProperties(), false));
    // The rule has no conditions, so its add runs: 10 + 5 = 15. The comparison and negation stored
    // for the same key have no part in an action.
    rule->Execute();
    EXPECT_EQ(LogicInt("Gold"), 15);
    // Run-once is switched on only now, so the first run left the rule active; the second changes
    // Gold again and uses the rule up.
    rule->ToggleRunOnce();
    rule->Execute();
    EXPECT_FALSE(rule->IsActive());

    // Every load of the same rule from the same file shares the one state set.
    EXPECT_EQ(LoadRules("QUESTS.RULES").GetObject(), loaded);
    {
        Rules copyRead;
        MetaStream stream;
        // Reading the stream directly goes round the cache and fills a separate collection. Its
        // rule is inactive all the same, because being inactive lives in the shared state set and
        // not in the file.
        ASSERT_TRUE(stream.Open("quests.rules", MetaStream::eMetaStream_Read));
        ASSERT_EQ(PerformMetaSerialize(&copyRead, &stream), eMetaOpSucceed);
        EXPECT_FALSE(copyRead.FindRule(String("a.b/c"))->IsActive());
    }
}

TEST_F(RulesTest, MixedGroupsAreRepairedWithAMessage) {
    {
        Rules rules;
        Rule *rule = rules.AddRule(String("mixed"));
        // Items and nested groups side by side make a mixed group. The actions hide their mixed
        // group one level down, so the repair has to look into nested groups as well.
        GameLogicItem(rule->mConditions, {{"A", 1}});
        rule->mConditions.mLogicGroups.Add(LogicGroup());
        rule->mActions.mLogicGroups.Add(LogicGroup(1, 2));
        GameLogicItem(rule->mActions.mLogicGroups[0], {{"B", 1}});
        rule->mActions.mLogicGroups[0].mLogicGroups.Add(LogicGroup());
        ASSERT_TRUE(WriteRules(rules, "mixed.rules"));
    }
    // Writing stores the groups as they were and repairs the rule in memory afterwards.
    EXPECT_EQ(CountLines("Fixing conditions for rule named mixed", nullptr, 0), 1);
    EXPECT_EQ(CountLines("Fixing actions for rule named mixed", nullptr, 0), 1);
    Handle<Rules> handle = LoadRules("mixed.rules");
    ASSERT_NE(handle.GetObject(), nullptr);
    Rule *rule = handle->FindRule(String("mixed"));
    // The repair keeps the items and drops the nested groups, which evaluation ignores anyway when
    // there are items.
    EXPECT_EQ(rule->mConditions.mLogicGroups.GetSize(), 0);
    EXPECT_EQ(rule->mActions.mLogicGroups.GetSize(), 1); // a group without items keeps its groups
    EXPECT_EQ(rule->mActions.mLogicGroups[0].mLogicGroups.GetSize(), 0);
    // The file still holds the mixed form, so the load repairs it again and the count goes from 1
    // to 2.
    EXPECT_EQ(CountLines("Fixing conditions for rule named mixed", nullptr, 0), 2);
}

TEST_F(RulesTest, RepeatedNamesKeepTheFirstRuleAndEveryRuleItsOwnBytes) {
    {
        Rules rules;
        // Each rule gets different flags so that the checks can tell which rule's stored bytes
        // ended up under which name.
        rules.AddRule(String("a"))->mFlags = Flags(0x11);
        rules.AddRule(String("b"))->mFlags = Flags(0x12);
        rules.AddRule(String("c"))->mFlags = Flags(0x13);
        ASSERT_TRUE(WriteRules(rules, "dup.rules", false));
    }
    std::string file = Dir().Get("dup.rules");
    // The names list is the first place "b" is stored: it becomes a second "a".
    const size_t at = file.find(Text("b"));
    ASSERT_NE(at, std::string::npos);
    // The first four bytes of the match are the string's length; the character follows them. The
    // length stays 1, so nothing else in the file moves.
    file[at + 4] = 'a';
    Dir().Put("dup.rules", file);
    Handle<Rules> handle = LoadRules("dup.rules");
    ASSERT_NE(handle.GetObject(), nullptr);
    EXPECT_EQ(CountLines("Rules::MetaOperation_Serialize: A rule name \"a\" already exists.", nullptr, 0), 1);
    // The names now read a, a, c. The repeated entry's bytes (0x12) still have to be consumed;
    // otherwise "c" would receive them in place of its own 0x13.
    EXPECT_EQ(handle->FindRule(String("a"))->mFlags.mFlags, 0x11u);
    EXPECT_EQ(handle->FindRule(String("c"))->mFlags.mFlags, 0x13u);
    EXPECT_EQ(handle->FindRule(String("b")), nullptr);
}

TEST_F(RulesTest, TruncatedAndHostileFilesFailWithoutHarm) {
    {
        Rules rules;
        Rule *rule = rules.AddRule(String("gate"));
        GameLogicItem(rule->mConditions, {{"Open", 1}});
        ASSERT_TRUE(WriteRules(rules, "full.rules", false));
    }
    const std::string file = Dir().Get("full.rules");
    // Cuts are tried every three bytes from offset 4 up to the end, so they fall inside counts,
    // sizes and strings as well as between them. Each cut file has its own name, so no load is
    // answered with an earlier one.
    for (size_t cut = 4; cut < file.size(); cut += 3) {
        const std::string name = "cut" + std::to_string(cut) + ".rules";
        Dir().Put(name, file.substr(0, cut));
        Handle<Rules> handle = LoadRules(name);
        EXPECT_EQ(handle.GetObject(), nullptr) << cut;
        EXPECT_TRUE(handle.IsFailed()) << cut;
    }
    // A count of names that cannot fit in what is left.
    std::string hostile = file;
    // The first "gate" in the file is the one in the names list, and the four bytes before its
    // length are the number of names.
    const size_t names = hostile.find(Text("gate")) - 4;
    // Each name needs at least the four bytes of its length, so 2,147,483,647 names cannot fit and
    // the load has to fail.
    hostile.replace(names, 4, U32(0x7FFFFFFF));
    Dir().Put("hostile.rules", hostile);
    EXPECT_EQ(LoadRules("hostile.rules").GetObject(), nullptr);
}

TEST_F(RulesTest, GroupsNestedTooDeeplyAreRefused) {
    {
        Rules rules;
        Rule *rule = rules.AddRule(String("deep"));
        LogicGroup *group = &rule->mConditions;
        // Each pass adds one group inside the one before, going four levels past the read limit.
        // Writing has no such limit here, so the file is made and only the load refuses it.
        for (int i = 0; i < LogicGroup::kMaxReadDepth + 4; ++i)
            group = group->mLogicGroups.Emplace();
        ASSERT_TRUE(WriteRules(rules, "deep.rules"));
    }
    Handle<Rules> handle = LoadRules("deep.rules");
    EXPECT_EQ(handle.GetObject(), nullptr);
    EXPECT_TRUE(handle.IsFailed());
}

TEST_F(RulesTest, DescriptionsListTheStoredMembers) {
    auto names = [](MetaClassDescription *d) {
        // Each member is listed as its name and the low 16 bits of its flags. The order counts as
        // well, since members are stored in it.
        std::vector<std::string> list;
        for (MetaMemberDescription *m = d->mpFirstMember; m != nullptr; m = m->mpNextMember)
            list.push_back(std::string(m->mpName) + "/" + std::to_string(m->mFlags & 0xFFFF));
        return list;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(names(GetMetaClassDescription<Rules>()), (Names{"mFlags/0", "mhLogicProps/0", "mRuleMap/1"}));
    EXPECT_EQ(names(GetMetaClassDescription<Rule>()), (Names{"mName/0", "mFlags/0", "mConditions/0", "mActions/0",
                                                             "mElse/0", "mAgentCategory/0"}));
    EXPECT_EQ(names(GetMetaClassDescription<LogicGroup>()),
              (Names{"mOperator/0", "mItems/0", "mLogicGroups/0", "mGroupOperator/0", "mType/0", "mName/0"}));
    EXPECT_EQ(names(GetMetaClassDescription<LogicGroup::LogicItem>()),
              (Names{"Baseclass_PropertySet/16", "mName/0", "mKeyNegateList/0", "mKeyComparisonList/0",
                     "mKeyActionList/0"}));
    EXPECT_EQ(names(GetMetaClassDescription<StringFilter>()), (Names{"mFilterStrings/0"}));
    // The upper eight bits are masked off, so only the lower 24 bits of the flags are compared.
    EXPECT_EQ(GetMetaClassDescription<Rule>()->mFlags & 0xFFFFFF, 0x804u);
    EXPECT_STREQ(GetMetaClassDescription<Rules>()->mpExt, "rules");
    EXPECT_EQ(MetaClassDescription::FindByExtension("rules"), GetMetaClassDescription<Rules>());
    EXPECT_EQ(GetMetaClassDescription<Handle<Rules>>()->mFlags & 0xFFFFFF, 0x20004u);
    using RuleMap = Map<String, Rule *>;
    EXPECT_EQ(GetMetaClassDescription<RuleMap>()->GetTypeName(), String("Map<String,Rule*,less<String>>"));
}

} // namespace
