// The rules script functions: test a rule's conditions, run its actions or else-actions, run every
// rule of a "rules" resource, and switch a whole resource on or off.
//
// A rule argument is the script table of a rule, or of a resource record that holds one. Anything
// else is no rule: the functions then do nothing, and RuleTestCondition answers false (a value
// that is not a rule has no conditions that hold).
#include <iterator>

#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/Rules/Rules.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptObject.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

using script_args::Begin;

// The rule a script table stands for, or null (a record of another type says so).
Rule *RuleScriptRuleArg(lua_State *L, int index) { return script_args::ObjectArg<Rule>(L, index); }

Rules *RuleScriptRulesArg(lua_State *L, int index) {
    const Handle<Rules> handle = ScriptManager::GetResourceHandleArg<Rules>(L, index, "rules");
    HandleObjectInfo *record = handle.GetHandleObjectInfo();
    return record != nullptr ? static_cast<Rules *>(record->ReachObject()) : nullptr;
}

int RulesSetActiveFunction(lua_State *L) {
    Begin(L);
    Rules *rules = RuleScriptRulesArg(L, 1);
    const bool active = script_args::Truth(L, 2);
    lua_settop(L, 0);
    if (rules != nullptr)
        rules->SetActive(active);
    return 0;
}

int RulesExecuteFunction(lua_State *L) {
    Begin(L);
    Rules *rules = RuleScriptRulesArg(L, 1);
    lua_settop(L, 0);
    if (rules != nullptr)
        rules->ExecuteAll();
    return 0;
}

int RuleExecuteFunction(lua_State *L) {
    Begin(L);
    Rule *rule = RuleScriptRuleArg(L, 1);
    lua_settop(L, 0);
    if (rule != nullptr)
        rule->Execute();
    return 0;
}

int RuleTestConditionFunction(lua_State *L) {
    Begin(L);
    Rule *rule = RuleScriptRuleArg(L, 1);
    lua_settop(L, 0);
    lua_pushboolean(L, rule != nullptr && rule->Evaluate() ? 1 : 0);
    return lua_gettop(L);
}

int RulePerformActionsFunction(lua_State *L) {
    Begin(L);
    Rule *rule = RuleScriptRuleArg(L, 1);
    lua_settop(L, 0);
    if (rule != nullptr)
        rule->ExecuteActions();
    return 0;
}

// Editing and agent filters belong to the tools; the arguments are read and nothing is done.
int RuleScriptIgnoreFunction(lua_State *L) {
    Begin(L);
    lua_settop(L, 0);
    return 0;
}

const ScriptFunctionRecord kRuleFunctions[] = {
    {"RulesSetActive", &RulesSetActiveFunction},
    {"RulesExecute", &RulesExecuteFunction},
    {"RuleExecute", &RuleExecuteFunction},
    {"RuleTestCondition", &RuleTestConditionFunction},
    {"RulePerformActions", &RulePerformActionsFunction},
    {"RulesEdit", &RuleScriptIgnoreFunction},
    {"RulesAddAgentSelectionFilter", &RuleScriptIgnoreFunction},
};

} // namespace

const ScriptFunctionList &GetRuleScriptFunctions() {
    static const ScriptFunctionList sList = {kRuleFunctions, static_cast<int32_t>(std::size(kRuleFunctions))};
    return sList;
}
