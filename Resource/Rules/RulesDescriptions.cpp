// Type descriptions of the rules, rule collections, logic groups and items, and string filters.
#include <cstddef>
#include <new>

#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Resource/Rules/Rules.h"

// The records hold handles, texts and containers and an item derives from a property set, but
// none has a virtual table or a virtual base, so offsetof gives the fields' real offsets.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

namespace {

// An item made on its own carries the item flag; a copy does not.
void *NewItem() {
    // The nothrow form gives null when memory runs out, so the flag is set only on an item that
    // exists and the caller gets the null back.
    auto *item = new (std::nothrow) LogicGroup::LogicItem();
    if (item != nullptr)
        item->mPropertyFlags.mFlags |= LogicGroup::LogicItem::kItemFlag;
    return item;
}
// The in-place twin of NewItem: the caller owns the storage. The flag is OR-ed in, which keeps
// whatever flags the constructor has set.
void ConstructItem(void *place) {
    if (place != nullptr)
        (new (place) LogicGroup::LogicItem())->mPropertyFlags.mFlags |= LogicGroup::LogicItem::kItemFlag;
}
// Starts from the generic table for the type and replaces only the two entries that make a fresh
// item, so copying and destroying stay as they are for other types.
constexpr MetaObjectFunctions MakeItemFunctions() {
    MetaObjectFunctions f = MetaObjectFunctionsOf<LogicGroup::LogicItem>::sTable;
    f.New = &NewItem;
    f.Construct = &ConstructItem;
    return f;
}
// Needs static storage: the item's description is given the address of this table, not a table of
// its own.
constexpr MetaObjectFunctions kItemFunctions = MakeItemFunctions();

// The member walk of a group, with the nesting of groups read from a file bounded: each level
// costs stack, and a damaged file could nest them without end.
int SerializeLogicGroup(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData) {
    // One count for all streams, of the groups being read at this moment. It measures nesting, not
    // quantity: a thousand sibling groups raise it no further than one does.
    static int32_t sReadDepth = 0;
    auto *stream = static_cast<MetaStream *>(pUserData);
    const bool reading = stream != nullptr && stream->IsRead();
    // Tested before the count is raised, so a refusal leaves nothing to undo. With a limit of 2,
    // the outermost group sees 0, its child 1, and the grandchild sees 2 and fails.
    if (reading && sReadDepth >= LogicGroup::kMaxReadDepth) {
        stream->SetFailed("logic groups nested too deeply");
        return eMetaOpFail;
    }
    // Writing is not counted. The test uses the stored flag, so the raise and the lowering below
    // agree whatever happens to the stream in between.
    if (reading)
        ++sReadDepth;
    // The walk reaches mLogicGroups, whose elements come back through this function one level
    // deeper. The result is held rather than returned at once, so that a failed read lowers the
    // count too.
    const int result = MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData);
    if (reading)
        --sReadDepth;
    return result;
}

// Locks nest: each call adds one to the rule's own count. A null object is passed over and still
// reported as success.
int RuleScriptLock(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *) {
    if (pObj != nullptr)
        ++static_cast<Rule *>(pObj)->mScriptLockCount;
    return eMetaOpSucceed;
}
// Takes back one lock. The count has no lower bound here, so every unlock must answer an earlier
// lock.
int RuleScriptUnlock(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *) {
    if (pObj != nullptr)
        --static_cast<Rule *>(pObj)->mScriptLockCount;
    return eMetaOpSucceed;
}

// 22 of a rule collection: its name is its record's.
int RulesSetObjectName(void *, MetaClassDescription *, MetaMemberDescription *, void *) { return eMetaOpSucceed; }

} // namespace

void LogicGroup::LogicItem::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // Static, so that the member records outlive this call along with the description built from
    // them.
    static MetaMemberDescription sBase, sName, sNegate, sComparison, sAction;
    // The base is described at offset 0, which holds only while PropertySet is the first base of
    // the item.
    MetaBuilder<LogicItem>(pDesc)
        .ObjectFunctions(&kItemFunctions)
        .BaseClass<PropertySet>(sBase, "Baseclass_PropertySet", 0)
        .Member<String>(sName, "mName", offsetof(LogicItem, mName))
        .Member<Map<Symbol, bool>>(sNegate, "mKeyNegateList", offsetof(LogicItem, mKeyNegateList))
        .Member<Map<Symbol, int32_t>>(sComparison, "mKeyComparisonList", offsetof(LogicItem, mKeyComparisonList))
        .Member<Map<Symbol, int32_t>>(sAction, "mKeyActionList", offsetof(LogicItem, mKeyActionList));
}

void LogicGroup::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sOperator, sItems, sGroups, sGroupOperator, sType, sName;
    // The serialize operation must be registered here for the depth limit to apply, as
    // mLogicGroups is an array of the very type being described.
    MetaBuilder<LogicGroup>(pDesc)
        .Operation<eMetaOpSerialize>(&SerializeLogicGroup)
        .Member<int32_t>(sOperator, "mOperator", offsetof(LogicGroup, mOperator))
        .Member<Map<String, LogicItem>>(sItems, "mItems", offsetof(LogicGroup, mItems))
        .Member<DCArray<LogicGroup>>(sGroups, "mLogicGroups", offsetof(LogicGroup, mLogicGroups))
        .Member<int32_t>(sGroupOperator, "mGroupOperator", offsetof(LogicGroup, mGroupOperator))
        .Member<int32_t>(sType, "mType", offsetof(LogicGroup, mType))
        .Member<String>(sName, "mName", offsetof(LogicGroup, mName));
}

void Rule::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sName, sFlags, sConditions, sActions, sElse, sCategory;
    // The conditions, actions and else branch are three separate groups held by value, each the
    // root of its own tree. The lock operations work on a count that is not itself described as a
    // member.
    MetaBuilder<Rule>(pDesc)
        .ClassFlags(eMetaClassScriptTable | eMetaClassFlag4)
        .Operation<eMetaOpSerialize>(&Rule::MetaOperation_Serialize)
        .Operation<eMetaOpScriptLock>(&RuleScriptLock)
        .Operation<eMetaOpScriptUnlock>(&RuleScriptUnlock)
        .Member<String>(sName, "mName", offsetof(Rule, mName))
        .Member<Flags>(sFlags, "mFlags", offsetof(Rule, mFlags))
        .Member<LogicGroup>(sConditions, "mConditions", offsetof(Rule, mConditions))
        .Member<LogicGroup>(sActions, "mActions", offsetof(Rule, mActions))
        .Member<LogicGroup>(sElse, "mElse", offsetof(Rule, mElse))
        .Member<String>(sCategory, "mAgentCategory", offsetof(Rule, mAgentCategory));
}

void Rules::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sFlags, sLogic, sRules;
    // The map holds plain pointers to rules and is marked as not serialized, so a walk over the
    // members leaves it out; the class has its own serialize operation.
    MetaBuilder<Rules>(pDesc)
        .Extension("rules")
        .Operation<eMetaOpSerialize>(&Rules::MetaOperation_Serialize)
        .Operation<eMetaOpSetObjectName>(&RulesSetObjectName)
        .Member<Flags>(sFlags, "mFlags", offsetof(Rules, mFlags))
        .Member<Handle<PropertySet>>(sLogic, "mhLogicProps", offsetof(Rules, mhLogicProps))
        .Member<Map<String, Rule *>>(sRules, "mRuleMap", offsetof(Rules, mRuleMap), eMetaMemberNotSerialized);
}

void StringFilter::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sStrings;
    MetaBuilder<StringFilter>(pDesc).Member<Set<String>>(sStrings, "mFilterStrings",
                                                         offsetof(StringFilter, mFilterStrings));
}
