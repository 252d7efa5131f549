// Rules and rule collections: activity and run-once, execution with its messages, the collection
// by name, and the "rules" stored form.
#include "Resource/Rules/Rules.h"

#include "Core/Console.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Resource/Rules/GameLogic.h"

namespace {

// The run-time state set of a rule read from a file: the file's name without folders and
// extension, a colon and two spaces, and the rule's name without '.', '\\' and '/'.
String RuntimeStateName(const String &fileName, const String &ruleName) {
    String base = fileName;
    // Either kind of slash ends the folder part, so for "logic/doors.rules" and a rule "a.b/c" the
    // result is "doors:  abc". A name without a slash is used whole.
    const size_t slash = base.find_last_of("\\/");
    if (slash != String::npos)
        base = base.substr(slash + 1);
    base.RemoveExtension();
    String cleaned = ruleName;
    cleaned.RemoveChars(".\\/");
    return base + ":  " + cleaned;
}

} // namespace

// --- Rule -----------------------------------------------------------------------------------

Rule::Rule() { SetLogicProperties(GetGameLogicProperties()); }

// The copy starts without a run-time state set, so it counts as active even when the source is
// inactive, until SetRuntimeState gives it one.
Rule::Rule(const Rule &other)
    : mhLogicProperties(other.mhLogicProperties), mName(other.mName), mAgentCategory(other.mAgentCategory),
      mFlags(other.mFlags), mConditions(other.mConditions), mActions(other.mActions), mElse(other.mElse) {}

// This rule keeps its own run-time state set, so assigning a new content does not change whether
// it is active.
Rule &Rule::operator=(const Rule &other) {
    if (this == &other)
        return *this;
    mhLogicProperties = other.mhLogicProperties;
    mFlags = other.mFlags;
    mName = other.mName;
    mAgentCategory = other.mAgentCategory;
    mConditions = other.mConditions;
    mActions = other.mActions;
    mElse = other.mElse;
    return *this;
}

// The member is the target later passed to Test and PerformActions, while the groups need the set
// as a parent of their items. Changing the member alone would leave those items linked to the
// previous set.
void Rule::SetLogicProperties(const Handle<PropertySet> &set) {
    mhLogicProperties = set;
    mConditions.SetLogicProperties(set);
    mActions.SetLogicProperties(set);
}

bool Rule::IsEmpty() const { return mActions.IsEmpty() && mConditions.IsEmpty(); }

void Rule::ClearLogic() {
    mConditions.Clear();
    mActions.Clear();
}

bool Rule::IsActive() const {
    PropertySet *state = mhRuntimeState.IsNull() ? nullptr : ReachPropertySet(mhRuntimeState);
    // Without a reachable state set there is nowhere to record inactivity, so the rule counts as
    // active.
    if (state == nullptr)
        return true;
    bool inactive = false;
    state->GetKeyValue(Symbol(kInactiveKey), inactive, 1);
    return !inactive;
}

// Without a reachable state set this does nothing, so a run-once rule in that state stays active
// and can run again.
void Rule::SetInactive() {
    if (PropertySet *state = mhRuntimeState.IsNull() ? nullptr : ReachPropertySet(mhRuntimeState))
        state->SetKeyValue(Symbol(kInactiveKey), true);
}

// An inactive rule answers false without testing its conditions. Execute then turns to the else
// branch, where Perform checks activity again and does nothing.
bool Rule::Evaluate() { return IsActive() && mConditions.Test(mhLogicProperties); }

void Rule::Perform(LogicGroup &group) {
    // The activity check is needed here as well, because ExecuteActions and ExecuteElse can be
    // called without Evaluate. When no value changed there is no message and run-once is not used
    // up: setting a key to 5 that already holds 5 leaves the rule active.
    if (!IsActive() || !group.PerformActions(mhLogicProperties))
        return;
    ConsoleOut(1) << "Executed Rule: \"" << mName << "\"\n";
    // Both branches come through here, so a change made by the else group also uses up a run-once
    // rule.
    if ((mFlags.mFlags & eRunOnce) != 0) {
        SetInactive();
        ConsoleOut(1) << "Setting Rule to Inactive: \"" << mName << "\"\n";
    }
}

void Rule::ExecuteActions() { Perform(mActions); }
void Rule::ExecuteElse() { Perform(mElse); }

void Rule::Execute() {
    if (Evaluate())
        ExecuteActions();
    else
        ExecuteElse();
}

// The order is unlink, walk the members, repair the groups, bind again. It applies to reading and
// writing alike, and the binding also happens after a failed walk, so that a rule is not left
// unlinked once the walk has begun.
int Rule::MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                  void *pUserData) {
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (pObj == nullptr || stream == nullptr)
        return eMetaOpFail;
    Rule &rule = *static_cast<Rule *>(pObj);
    // The items' link to the logic set is the running game's, never stored.
    rule.mConditions.ClearGameLogicParents();
    rule.mActions.ClearGameLogicParents();
    const bool ok = MetaOperation_SerializeDefault(pObj, pDesc, pContext, stream) != eMetaOpFail;

    bool fixed = false;
    // The repair follows the walk because reading is what fills the groups.
    if (rule.mConditions.Fix(fixed))
        ConsoleOut(0) << "Fixing conditions for rule named " << rule.mName << "\n";
    if (rule.mActions.Fix(fixed))
        ConsoleOut(0) << "Fixing actions for rule named " << rule.mName << "\n";

    if (stream->IsRead() && ok) {
        // This has to wait for the member walk, since the set is named after the rule name just
        // read. Writing a rule leaves its state set alone.
        rule.mhRuntimeState = CreateRuntimePropertySet(RuntimeStateName(stream->GetFileName(), rule.mName));
        if (PropertySet *state = ReachPropertySet(rule.mhRuntimeState)) {
            const Symbol inactive(kInactiveKey);
            // A value already in the set is kept. Writing false regardless would make a rule
            // active again that had been marked inactive there.
            if (!state->ExistKey(inactive, true))
                state->SetKeyValue(inactive, false);
        }
    }
    rule.SetLogicProperties(GetGameLogicProperties());
    return ok ? eMetaOpSucceed : eMetaOpFail;
}

// --- Rules ----------------------------------------------------------------------------------

Rules::Rules() {
    SetLogicProperties(GetGameLogicProperties());
    mFlags.mFlags |= 0x1;
}

Rules::Rules(const Rules &other) : mFlags(other.mFlags), mhLogicProps(other.mhLogicProps) {
    for (const auto &entry : other.mRuleMap)
        if (entry.second != nullptr)
            mRuleMap[entry.first] = new Rule(*entry.second);
}

Rules &Rules::operator=(const Rules &other) {
    if (this == &other)
        return *this;
    // The full copy is made before anything is deleted, so the old rules go only once their
    // replacements exist. Pointers obtained earlier from FindRule or AddRule are invalid
    // afterwards.
    Rules copy(other);
    DeleteAllRules();
    mFlags = copy.mFlags;
    mhLogicProps = copy.mhLogicProps;
    // The copy's rules change owner; the emptied copy deletes nothing.
    for (auto &entry : copy.mRuleMap)
        mRuleMap[entry.first] = entry.second;
    copy.mRuleMap.Clear();
    return *this;
}

Rule *Rules::AddRule(const String &name) {
    // A name stored with a null pointer counts as free and gets a new rule.
    if (Rule **existing = mRuleMap.GetValue(name); existing != nullptr && *existing != nullptr) {
        ConsoleOut(0) << "Rules::AddRule" << ": A rule name \"" << name << "\" already exists.\n";
        return *existing;
    }
    Rule *rule = new Rule();
    rule->mName = name;
    // The constructor bound the rule to the game-logic set, and this moves it to the collection's
    // own set, which may be another one.
    rule->SetLogicProperties(mhLogicProps);
    mRuleMap[name] = rule;
    return rule;
}

void Rules::RemoveRule(const String &name) {
    auto found = mRuleMap.Find(name);
    if (found == mRuleMap.end()) {
        ConsoleOut(0) << "Rules::RemoveRule" << ": Rule named \"" << name << "\" does not exist.\n";
        return;
    }
    // The pointer is taken out before Erase, which ends the life of the entry `found` refers to.
    // Callers still holding the rule must drop it.
    Rule *rule = found->second;
    mRuleMap.Erase(found);
    delete rule;
}

void Rules::RenameRule(const String &oldName, const String &newName) {
    auto found = mRuleMap.Find(oldName);
    // A name that another rule holds is refused: that rule would be lost.
    if (found == mRuleMap.end() || oldName == newName || mRuleMap.Contains(newName))
        return;
    // The same rule object moves to the new key, so pointers to it stay valid. Its run-time state
    // set moves along and is not renamed.
    Rule *rule = found->second;
    mRuleMap.Erase(found);
    mRuleMap[newName] = rule;
    if (rule != nullptr)
        rule->mName = newName;
}

Rule *Rules::FindRule(const String &name) {
    Rule **found = mRuleMap.GetValue(name);
    // Null stands both for an unknown name and for an entry without a rule.
    return found != nullptr ? *found : nullptr;
}

void Rules::SetLogicProperties(const Handle<PropertySet> &set) {
    mhLogicProps = set;
    // Rules added later receive the set through AddRule, which reads the member stored above.
    for (auto &entry : mRuleMap)
        if (entry.second != nullptr)
            entry.second->SetLogicProperties(set);
}

// Rules run one after another on live values, so a key changed by "A" is already seen by the
// conditions of "B" in the same pass.
void Rules::ExecuteAll() {
    for (auto &entry : mRuleMap)
        if (entry.second != nullptr)
            entry.second->Execute();
}

void Rules::SetActive(bool active) {
    if (active)
        mFlags.mFlags &= ~1u;
    else
        mFlags.mFlags |= 1u;
}

void Rules::ToggleRuleRunOnce(const String &name) {
    // An unknown name is ignored. The bit is flipped, so two calls cancel out: flags 0x3 become
    // 0x23 and then 0x3 again.
    if (Rule *rule = FindRule(name))
        rule->ToggleRunOnce();
}

void Rules::GetRuleNames(Set<String> &names) const {
    // Names are added to what the set already holds, and entries without a rule are listed too.
    for (const auto &entry : mRuleMap)
        names.Insert(entry.first);
}

void Rules::DeleteAllRules() {
    for (auto &entry : mRuleMap)
        delete entry.second;
    // The map is emptied because the collection lives on after this call, and its entries would
    // otherwise point at deleted rules.
    mRuleMap.Clear();
}

int Rules::MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                   void *pUserData) {
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (pObj == nullptr || stream == nullptr)
        return eMetaOpFail;
    Rules &rules = *static_cast<Rules *>(pObj);
    bool ok = MetaOperation_SerializeDefault(pObj, pDesc, pContext, stream) != eMetaOpFail;
    MetaClassDescription *ruleDesc = GetMetaClassDescription<Rule>();
    MetaClassDescription *stringDesc = GetMetaClassDescription<String>();

    stream->BeginBlock();
    if (stream->IsWrite()) {
        // The names as a set of texts (count, then ascending), then the rules in that order.
        int32_t count = 0;
        // Null entries are left out of the count, the names and the rules alike, as the reader
        // expects exactly one rule for each name.
        for (auto &entry : rules.mRuleMap)
            count += entry.second != nullptr ? 1 : 0;
        stream->SerializeCount(count, 4, "rule name");
        for (auto &entry : rules.mRuleMap) {
            if (entry.second == nullptr)
                continue;
            String name = entry.first;
            // The call stands before `&& ok`, so a failure is remembered while the remaining
            // entries are still written.
            ok = PerformMetaSerialize(&name, stringDesc, nullptr, stream) != eMetaOpFail && ok;
        }
        for (auto &entry : rules.mRuleMap)
            if (entry.second != nullptr)
                ok = PerformMetaSerialize(entry.second, ruleDesc, nullptr, stream) != eMetaOpFail && ok;
    } else if (ok) {
        // The names are read in file order, so each rule meets its own name even when a damaged
        // file repeats one (the set form would drop the repeat and shift every rule after it).
        int32_t count = 0;
        if (!stream->SerializeCount(count, 4, "rule name"))
            ok = false;
        DCArray<String> names;
        for (int32_t i = 0; ok && i < count; ++i) {
            String *name = names.Emplace();
            // The stream is asked as well, so a count larger than the data ends the loop at the
            // first failed read.
            if (name == nullptr || PerformMetaSerialize(name, stringDesc, nullptr, stream) == eMetaOpFail ||
                stream->HasFailed())
                ok = false;
        }
        // Rules already in the collection are kept, and a name they hold wins over the file's.
        // After a failure, the rules read so far stay in the map and remain owned by it.
        for (int32_t i = 0; ok && i < names.GetSize(); ++i) {
            Rule *rule = new Rule();
            if (PerformMetaSerialize(rule, ruleDesc, nullptr, stream) == eMetaOpFail || stream->HasFailed()) {
                delete rule;
                ok = false;
                break;
            }
            // The check comes after the rule was read, because its bytes must be consumed either
            // way. With the names A, B, B, C the third rule is read and deleted, and C still
            // receives the fourth.
            if (rules.FindRule(names[i]) != nullptr) {
                ConsoleOut(0) << "Rules::MetaOperation_Serialize" << ": A rule name \"" << names[i]
                              << "\" already exists.\n";
                delete rule;
                continue;
            }
            rules.mRuleMap[names[i]] = rule;
        }
    }
    // What the block holds beyond what was read is passed over.
    stream->EndBlock();
    rules.mFlags.mFlags |= 0x1;
    // A last look at the stream catches failures that the single calls did not report, including
    // one while ending the block.
    if (stream->HasFailed())
        ok = false;
    return ok ? eMetaOpSucceed : eMetaOpFail;
}
