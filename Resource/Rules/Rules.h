// Rules: game logic authored as data. A Rule tests conditions against property sets and, when
// they hold, changes property values; a Rules resource ("rules") is a named collection of rules
// run together. Conditions and actions are trees of LogicGroups: a group holds either items or
// nested groups, joined by an operator (1: all must hold, 2: one suffices). An item
// (LogicGroup::LogicItem) is itself a property set: each of its own keys is compared with, or
// written into, the same key of a target set, which is the logic property set for the item
// named "Game Logic" and otherwise the property set of the agent the item is named after. Per
// key an item keeps a negation, a comparison kind (0 equal, 1 target below the item's value,
// 2 above, 3 at most, 4 at least) and an action kind (0 set, 1 add, 2 subtract).
//
// The stored form of a rules file is the collection's members (flags, logic set), then in one
// block the rule names and, per name in ascending order, the rule: its name, flags, condition,
// action and else groups and agent category; a group is its operator, items by name, nested
// groups, group operator, type and name; an item is its property set in the "prop" form, its
// name and its three per-key maps.
//
// Invariants: a Rules object owns its rules (one per name; copies are deep); a group that has
// items has no nested groups after a rule was read (the reader drops them, with a message); a
// rule read from a file has a run-time state set of its own ("FILE:  NAME"), whose bool key
// "Inactive" marks it inactive; a rule whose run-once bit (0x20) is set deactivates itself after
// its actions changed a value. Reading is bounded: counts by the bytes left, nested groups by a
// depth limit. Main thread only.
#pragma once

#include <cstdint>

#include "Core/Containers/DCArray.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/Set.h"
#include "Core/Reflection/Flags.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"
#include "Core/Symbol.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/PropertySet/PropertySet.h"

class MetaStream;

// The texts the rules compare item names and runtime keys with.
extern const char kGameLogicItemName[]; // "Game Logic"
extern const char kInactiveKey[];       // "Inactive"

class LogicGroup {
public:
    static constexpr const char kMetaTypeName[] = "class LogicGroup";

    enum Operator : int32_t { eAll = 1, eAny = 2 };
    enum Type : int32_t { eCondition = 1, eAction = 2 };
    enum Comparison : int32_t { eEqual = 0, eLess = 1, eGreater = 2, eLessOrEqual = 3, eGreaterOrEqual = 4 };
    enum Action : int32_t { eSet = 0, eAdd = 1, eSubtract = 2 };
    // Nested groups deeper than this are not read from a file.
    static constexpr int32_t kMaxReadDepth = 64;

    class LogicItem : public PropertySet {
    public:
        static constexpr const char kMetaTypeName[] = "class LogicGroup::LogicItem";
        // The property-set flag of an item made on its own (New, Construct, a named item).
        static constexpr uint32_t kItemFlag = 0x20;

        // An empty set with flag 0 (the entry a map of items makes for a new name).
        LogicItem() = default;
        // An empty set with the item flag, the name and three empty lists.
        explicit LogicItem(const String &name);
        // The source's keys and values (not its parents), name and lists; property flags 0.
        LogicItem(const LogicItem &other);
        // The same: this item's keys are replaced by the source's.
        LogicItem &operator=(const LogicItem &other);

        // Imports the set's keys and values; each of the set's own keys gets a fresh test and
        // action (no negation, comparison 0, action 0).
        void ImportKeys(PropertySet &set);
        // The set the item acts on: the logic set for "Game Logic", else the named agent's set;
        // null when there is none or it cannot be loaded.
        PropertySet *GetTarget(const Handle<PropertySet> &logic) const;
        // The item's own keys against the target, joined by the operator; false for an item
        // without keys.
        bool Evaluate(const Handle<PropertySet> &logic, int32_t op);
        // Applies every own key to the target; true when a value changed.
        bool PerformActions(const Handle<PropertySet> &logic);

        String mName;
        Map<Symbol, bool> mKeyNegateList;
        Map<Symbol, int32_t> mKeyComparisonList;
        Map<Symbol, int32_t> mKeyActionList;

        // Members "Baseclass_PropertySet", "mName", "mKeyNegateList", "mKeyComparisonList",
        // "mKeyActionList"; New and Construct set the item flag.
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };

    // Operators and type 1, name "0", no items or nested groups.
    LogicGroup() = default;
    LogicGroup(int32_t op, int32_t type) : mOperator(op), mGroupOperator(op), mType(type) {}

    // Type and operators back to 1; all items and nested groups removed.
    void Clear();
    // No items, and every nested group empty.
    bool IsEmpty() const;
    LogicItem *FindItem(const String &name);
    // The item of the name ("Game Logic" for the empty name), made when absent and `create`.
    LogicItem *GetItem(const String &name, bool create);
    // Stores a copy of the item under the name (replacing one there).
    void SetItem(const String &name, const LogicItem &item);
    // When the set has keys of its own, they are imported into the item of the name (made when
    // absent).
    void AddKeysFrom(PropertySet &set, const String &name);
    // The "Game Logic" item gets the set as its only parent; without one, nested groups do.
    void SetLogicProperties(const Handle<PropertySet> &set);
    void ClearGameLogicParents();
    // Drops the nested groups of every group that also has items; answers (and sets `fixed`)
    // whether anything was dropped.
    bool Fix(bool &fixed);
    bool HasAllGameLogicKeys(PropertySet &set);
    // False for a logic set that is missing or cannot be loaded; true for an empty group;
    // otherwise Evaluate.
    bool Test(const Handle<PropertySet> &logic);
    bool Evaluate(const Handle<PropertySet> &logic);
    bool PerformActions(const Handle<PropertySet> &logic);

    int32_t mOperator = eAll;
    Map<String, LogicItem> mItems;
    DCArray<LogicGroup> mLogicGroups;
    int32_t mGroupOperator = eAll;
    int32_t mType = eCondition;
    String mName{"0"};

    // Members "mOperator", "mItems", "mLogicGroups", "mGroupOperator", "mType", "mName".
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

class Rule {
public:
    static constexpr const char kMetaTypeName[] = "class Rule";
    enum Flag : uint32_t { eRunOnce = 0x20 };

    // Empty texts, flags 3, no script lock, no run-time state, a condition group and action and
    // else groups of type 2; bound to the game-logic set.
    Rule();
    // Copies every member (name, flags, the three groups, the agent category) and the logic
    // set; the run-time state set and the script lock count are the copy's own.
    Rule(const Rule &other);
    Rule &operator=(const Rule &other);
    ~Rule() = default;

    // Binds the rule and its condition and action groups to the set.
    void SetLogicProperties(const Handle<PropertySet> &set);
    bool IsEmpty() const;
    void ClearLogic();
    // Empties the condition and action groups (the else group stays): the form lines are saved in.
    void ClearConditionsAndActions() { ClearLogic(); }
    bool IsActive() const;
    void SetInactive();
    void ToggleRunOnce() { mFlags.mFlags ^= eRunOnce; }
    bool Evaluate();
    void ExecuteActions();
    void ExecuteElse();
    void Execute();

    const Handle<PropertySet> &GetLogicProperties() const { return mhLogicProperties; }
    const Handle<PropertySet> &GetRuntimeState() const { return mhRuntimeState; }
    void SetRuntimeState(const Handle<PropertySet> &state) { mhRuntimeState = state; }
    int32_t GetScriptLockCount() const { return mScriptLockCount; }

    // Operation 20: the member walk with the logic parents cleared around it, the repair of
    // mixed groups, and (reading) the run-time state set.
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);
    // Class flags 0x804; members "mName", "mFlags", "mConditions", "mActions", "mElse",
    // "mAgentCategory"; operations 20, 18 and 19.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

private:
    // Applies a group (the actions or the else branch) and reports it.
    void Perform(LogicGroup &group);

    Handle<PropertySet> mhLogicProperties;

public:
    String mName;
    String mAgentCategory;
    Flags mFlags{3};
    int32_t mScriptLockCount = 0;

private:
    Handle<PropertySet> mhRuntimeState;

public:
    LogicGroup mConditions{LogicGroup::eAll, LogicGroup::eCondition};
    LogicGroup mActions{LogicGroup::eAll, LogicGroup::eAction};
    LogicGroup mElse{LogicGroup::eAll, LogicGroup::eAction};
};

class Rules {
public:
    static constexpr const char kMetaTypeName[] = "class Rules";

    // Flags 0x1, no rules, bound to the game-logic set.
    Rules();
    // A deep copy: the copy owns copies of the source's rules.
    Rules(const Rules &other);
    Rules &operator=(const Rules &other);
    ~Rules() { DeleteAllRules(); }

    // The rule of the name; when the name exists the message "Rules::AddRule: A rule name ...
    // already exists." is printed and the existing rule answered.
    Rule *AddRule(const String &name);
    void RemoveRule(const String &name);
    void RenameRule(const String &oldName, const String &newName);
    Rule *FindRule(const String &name);
    void SetLogicProperties(const Handle<PropertySet> &set);
    // Every rule, in ascending name order.
    void ExecuteAll();
    // True clears bit 0 of the flags, false sets it.
    void SetActive(bool active);
    void ToggleRuleRunOnce(const String &name);
    void GetRuleNames(Set<String> &names) const;
    void DeleteAllRules();

    // Operation 20: the "rules" form (see the file comment).
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);
    // Extension "rules"; members "mFlags", "mhLogicProps", "mRuleMap" (member flag 0x1);
    // operations 20 and 22.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    Flags mFlags;
    Handle<PropertySet> mhLogicProps;
    Map<String, Rule *> mRuleMap;
};

// A set of texts stored with some resources; nothing in the engine interprets it.
class StringFilter {
public:
    static constexpr const char kMetaTypeName[] = "class StringFilter";
    Set<String> mFilterStrings;
    // One member "mFilterStrings".
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};
