// Logic groups and their items: the per-key tests and actions against target sets, and the group
// operations that join them.
#include "Resource/Rules/Rules.h"

#include "Core/Reflection/MetaOperations.h"
#include "Resource/Rules/GameLogic.h"

// Tests and changes property values on behalf of rules. A group hands its work to its items when
// it has any and to its nested groups otherwise, so nested groups beside items play no part in
// evaluating or performing. Each item looks up its target set anew per call, then walks its own
// keys, reading the per-key lists for negation, comparison and action. Tests stop early as the
// operator allows, while actions visit every item or nested group and report whether a value
// really changed. SetLogicProperties links the logic set as a parent, but the set that is tested
// and written comes in as an argument.
const char kGameLogicItemName[] = "Game Logic";
const char kInactiveKey[] = "Inactive";

namespace {

// The per-key lists need not have an entry for each key, so a missing one means the default.
// Reading with GetValue keeps the lookup from adding entries, as operator[] would.
template <class V> V ValueOr(const Map<Symbol, V> &map, const Symbol &key, V otherwise) {
    const V *value = map.GetValue(key);
    return value != nullptr ? *value : otherwise;
}

// Operation 9 of the target's value with the item's. Values of two different types are never
// equal (the default comparison would read past the smaller one).
bool Equal(const PropertyValue &target, const PropertyValue &item) {
    MetaClassDescription *type = target.GetDescription();
    // A target value without a type equals nothing, not even another value without a type.
    if (type == nullptr || type != item.GetDescription())
        return false;
    MetaOpEquivalenceData data;
    data.mpOther = item.GetData();
    PerformMetaOperation(const_cast<void *>(target.GetData()), type, nullptr, eMetaOpEquivalence, &data);
    return data.mbEqual;
}

// Comparison kinds 1 to 4 of the target's value against the item's, by operation 41; false for
// another kind, for values of different types and for types that cannot compare.
bool Compare(const PropertyValue &target, const PropertyValue &item, int32_t kind) {
    MetaClassDescription *type = target.GetDescription();
    if (type == nullptr || type != item.GetDescription())
        return false;
    MetaOpComparisonData data;
    data.mpOther = item.GetData();
    if (PerformMetaOperation(const_cast<void *>(target.GetData()), type, nullptr, eMetaOpComparison, &data) ==
        eMetaOpFail)
        return false;
    // With a target of 3 and an item value of 5 mbLess holds, so kinds 1 and 3 are true and kinds
    // 2 and 4 false. With 5 and 5 only mbEqual holds, so kinds 3 and 4 are true.
    switch (kind) {
    case LogicGroup::eLess:
        return data.mbLess;
    case LogicGroup::eGreater:
        return data.mbGreater;
    case LogicGroup::eLessOrEqual:
        return data.mbEqual || data.mbLess;
    case LogicGroup::eGreaterOrEqual:
        return data.mbEqual || data.mbGreater;
    default:
        return false;
    }
}

// A negated comparison turns into its opposite: less <-> at least, greater <-> at most.
int32_t NegatedKind(int32_t kind) {
    // The opposite includes the equal case: with 5 against 5, "less" is false and its negation,
    // "at least", is true. Kinds outside 1 to 4 come back unchanged, and Compare answers false for
    // them.
    switch (kind) {
    case LogicGroup::eLess:
        return LogicGroup::eGreaterOrEqual;
    case LogicGroup::eGreaterOrEqual:
        return LogicGroup::eLess;
    case LogicGroup::eGreater:
        return LogicGroup::eLessOrEqual;
    case LogicGroup::eLessOrEqual:
        return LogicGroup::eGreater;
    default:
        return kind;
    }
}

// Whether `result` ends a walk joined by `op` (1 stops at the first false, 2 at the first true).
bool Stops(int32_t op, bool result) { return (op == LogicGroup::eAll && !result) || (op == LogicGroup::eAny && result); }

} // namespace

// --- Items ----------------------------------------------------------------------------------

LogicGroup::LogicItem::LogicItem(const String &name) : mName(name) { mPropertyFlags.mFlags |= kItemFlag; }

LogicGroup::LogicItem::LogicItem(const LogicItem &other)
    : PropertySet(other), mName(other.mName), mKeyNegateList(other.mKeyNegateList),
      mKeyComparisonList(other.mKeyComparisonList), mKeyActionList(other.mKeyActionList) {}

LogicGroup::LogicItem &LogicGroup::LogicItem::operator=(const LogicItem &other) {
    // Assigning an item to itself must stop here, as ClearKeys would empty the very source the
    // import reads from.
    if (this == &other)
        return *this;
    ClearKeys(false);
    ImportKeysFrom(const_cast<LogicItem &>(other), false, false, Handle<PropertySet>());
    mName = other.mName;
    mKeyNegateList = other.mKeyNegateList;
    mKeyComparisonList = other.mKeyComparisonList;
    mKeyActionList = other.mKeyActionList;
    return *this;
}

void LogicGroup::LogicItem::ImportKeys(PropertySet &set) {
    ImportKeysFrom(set, false, false, Handle<PropertySet>());
    // Keys the item already had under the same name lose their earlier negation, comparison and
    // action. Entries for its other keys stay as they are.
    for (KeyInfo &info : set.mKeyMap) {
        mKeyNegateList[info.mKeyName] = false;
        mKeyComparisonList[info.mKeyName] = eEqual;
        mKeyActionList[info.mKeyName] = eSet;
    }
}

PropertySet *LogicGroup::LogicItem::GetTarget(const Handle<PropertySet> &logic) const {
    // The choice goes by the item's own mName, not by the key it is stored under in
    // LogicGroup::mItems, so the two have to agree.
    if (mName == kGameLogicItemName)
        return ReachPropertySet(logic);
    return ReachPropertySet(GameLogicAgentHooks::Get().FindAgentProperties(Symbol(mName)));
}

bool LogicGroup::LogicItem::Evaluate(const Handle<PropertySet> &logic, int32_t op) {
    // The target is the same for every key: a missing one skips them all.
    PropertySet *target = GetTarget(logic);
    bool result = false;
    if (target == nullptr)
        return result;
    // Only the item's own keys are walked, so a parent linked by SetLogicProperties adds no tests.
    for (KeyInfo &key : mKeyMap) {
        // A key without a value states no test and leaves the result alone. An item whose keys are
        // all empty therefore stays at false.
        if (key.mValue.IsEmpty())
            continue;
        KeyInfo *held = target->GetKeyInfo(key.mKeyName, false, true);
        // A key the target cannot supply fails the whole item at once, under eAny too, even when
        // later keys would match.
        if (held == nullptr || held->mValue.IsEmpty())
            return false;
        const bool negate = ValueOr(mKeyNegateList, key.mKeyName, false);
        const int32_t kind = ValueOr(mKeyComparisonList, key.mKeyName, int32_t(eEqual));
        // Negating the kind rather than the answer keeps a comparison between different types
        // false, negated or not. Equality differs: values of two types are unequal, so a negated
        // equality test on them is true.
        if (kind != eEqual)
            result = Compare(held->mValue, key.mValue, negate ? NegatedKind(kind) : kind);
        else
            result = Equal(held->mValue, key.mValue) != negate;
        if (Stops(op, result))
            break;
    }
    return result;
}

bool LogicGroup::LogicItem::PerformActions(const Handle<PropertySet> &logic) {
    PropertySet *target = GetTarget(logic);
    if (target == nullptr)
        return false;
    bool changed = false;
    for (KeyInfo &key : mKeyMap) {
        if (key.mValue.IsEmpty())
            continue;
        KeyInfo *held = target->GetKeyInfo(key.mKeyName, false, true);
        // Actions only alter keys the target already holds with a value. Others are passed over,
        // and the remaining keys are still applied.
        if (held == nullptr || held->mValue.IsEmpty())
            continue;
        const int32_t kind = ValueOr(mKeyActionList, key.mKeyName, int32_t(eSet));
        if (kind == eSet) {
            // Writing only on a difference keeps `changed` honest, and Rule::Perform relies on it
            // for its message and for run-once. A value of another type counts as different and is
            // written with the item's type.
            if (!Equal(held->mValue, key.mValue)) {
                // `held` serves only for reading the present value. The write makes its own lookup
                // with the two flags the other way round, so do not write through `held` instead.
                target->GetKeyInfo(key.mKeyName, true, false)->SetValue(target, key.mValue.GetData(),
                                                                       key.mValue.GetDescription());
                changed = true;
            }
            continue;
        }
        // Adding or subtracting makes a new value of the key's type; any other kind, or an
        // operand of another type, leaves the key alone.
        MetaClassDescription *type = held->mValue.GetDescription();
        if ((kind != eAdd && kind != eSubtract) || type != key.mValue.GetDescription())
            continue;
        // The sum goes into a separate value, so that the old one is still there to compare with.
        // It needs its type before its data pointer is handed to the operation.
        PropertyValue result;
        if (!result.SetData(type))
            continue;
        MetaOpArithmeticData data;
        data.mCode = kind == eAdd ? eMetaArithmeticAdd : eMetaArithmeticSubtract;
        data.mpDelta = key.mValue.GetData();
        data.mpResult = result.GetData();
        if (PerformMetaOperation(held->mValue.GetData(), type, nullptr, eMetaOpArithmetic, &data) == eMetaOpFail)
            continue;
        // Holding 10 and subtracting 3 gives 7, which is written. Adding 0 gives 10 again, which
        // is neither written nor counted as a change.
        if (!Equal(held->mValue, result)) {
            target->GetKeyInfo(key.mKeyName, true, false)->SetValue(target, result.GetData(), type);
            changed = true;
        }
    }
    return changed;
}

// --- Groups ---------------------------------------------------------------------------------

void LogicGroup::Clear() {
    mType = mGroupOperator = mOperator = eAll;
    mItems.Clear();
    mLogicGroups.Release();
}

// An item without keys still makes its group non-empty. Test then evaluates the group instead of
// passing it, and a lone item of that kind answers false.
bool LogicGroup::IsEmpty() const {
    if (!mItems.IsEmpty())
        return false;
    for (const LogicGroup &group : mLogicGroups)
        if (!group.IsEmpty())
            return false;
    return true;
}

LogicGroup::LogicItem *LogicGroup::FindItem(const String &name) { return mItems.GetValue(name); }

LogicGroup::LogicItem *LogicGroup::GetItem(const String &name, bool create) {
    const String key = name.empty() ? String(kGameLogicItemName) : name;
    if (LogicItem *found = FindItem(key))
        return found;
    if (!create)
        return nullptr;
    // The map makes the entry (as a copy of a default item); the name is the item's own.
    LogicItem &item = mItems[key];
    // A new entry has an empty name, and GetTarget would look for an agent of that name if it were
    // not set here.
    item.mName = key;
    return &item;
}

void LogicGroup::SetItem(const String &name, const LogicItem &item) {
    LogicItem copy(item); // the item may be one of this group's own
    // The stored copy keeps its own mName, which need not match the key.
    mItems[name] = copy;
}

void LogicGroup::AddKeysFrom(PropertySet &set, const String &name) {
    // Returning early avoids creating an item without keys, which would turn an empty, passing
    // group into one that fails.
    if (set.mKeyMap.IsEmpty())
        return;
    if (LogicItem *item = GetItem(name, true))
        item->ImportKeys(set);
}

void LogicGroup::SetLogicProperties(const Handle<PropertySet> &set) {
    if (LogicItem *item = FindItem(String(kGameLogicItemName))) {
        // Clearing first keeps repeated binding from piling up parents. A null set therefore just
        // unbinds the item.
        item->ClearParents();
        if (!set.IsNull())
            item->AddParent(set, false);
        return;
    }
    for (LogicGroup &group : mLogicGroups)
        group.SetLogicProperties(set);
}

void LogicGroup::ClearGameLogicParents() {
    if (LogicItem *item = FindItem(String(kGameLogicItemName))) {
        item->ClearParents();
        return;
    }
    for (LogicGroup &group : mLogicGroups)
        group.ClearGameLogicParents();
}

bool LogicGroup::Fix(bool &fixed) {
    bool any = false;
    // The recursive call stands before `|| any` so that every nested group is repaired, even after
    // one has reported a change.
    for (LogicGroup &group : mLogicGroups)
        any = group.Fix(fixed) || any;
    if (!mItems.IsEmpty() && !mLogicGroups.IsEmpty()) {
        // Evaluate and PerformActions ignore nested groups when there are items, so dropping them
        // changes neither outcome.
        mLogicGroups.Release();
        any = true;
    }
    // `fixed` is only ever raised, so one variable can collect the answer over several groups.
    if (any)
        fixed = true;
    return any;
}

bool LogicGroup::HasAllGameLogicKeys(PropertySet &set) {
    if (!mItems.IsEmpty()) {
        for (auto &entry : mItems) {
            LogicItem &item = entry.second;
            // Items named after agents are not checked against this set. A group holding only
            // those, like an empty group, answers true.
            if (item.mName != kGameLogicItemName)
                continue;
            for (PropertySet::KeyInfo &key : item.mKeyMap)
                if (!set.ExistKey(key.mKeyName, true))
                    return false;
        }
        return true;
    }
    for (LogicGroup &group : mLogicGroups)
        if (!group.HasAllGameLogicKeys(set))
            return false;
    return true;
}

bool LogicGroup::Test(const Handle<PropertySet> &logic) {
    if (logic.IsNull() || !PropertySet::IsUsable(logic))
        return false;
    // No conditions means the test passes, whereas Evaluate on an empty group answers false.
    // Nested groups are reached through Evaluate, so an empty one beside a filled one counts as
    // false.
    if (IsEmpty())
        return true;
    return Evaluate(logic);
}

bool LogicGroup::Evaluate(const Handle<PropertySet> &logic) {
    bool result = false;
    if (!mItems.IsEmpty()) {
        for (auto &entry : mItems) {
            // mOperator serves twice, joining the keys within an item and the items with each
            // other. Nested groups are joined by mGroupOperator instead.
            result = entry.second.Evaluate(logic, mOperator);
            if (Stops(mOperator, result))
                break;
        }
        return result;
    }
    for (LogicGroup &group : mLogicGroups) {
        result = group.Evaluate(logic);
        if (Stops(mGroupOperator, result))
            break;
    }
    return result;
}

// The operators play no part here. Each call stands before `|| changed`, because the other order
// would skip the remaining items or groups after the first change.
bool LogicGroup::PerformActions(const Handle<PropertySet> &logic) {
    bool changed = false;
    if (!mItems.IsEmpty()) {
        for (auto &entry : mItems)
            changed = entry.second.PerformActions(logic) || changed;
        return changed;
    }
    for (LogicGroup &group : mLogicGroups)
        changed = group.PerformActions(logic) || changed;
    return changed;
}
