// The script functions of the classic dialog family: starting, continuing, waiting for and
// stopping runs, asking what runs, steering a run to a branch, the behaviour switches, the choices
// of a run and the dialog UI's callbacks. Ids are Lua numbers truncated toward zero; names compare
// ignoring case. Failures are the dialog system's own lines on "Dialog System".
#include <iterator>

#include "Acting/LineText.h"
#include "Dialog/Classic/DialogElementInstances.h"
#include "Dialog/Classic/DialogInstance.h"
#include "Dialog/Classic/DialogManager.h"
#include "Dialog/Classic/DialogResource.h"
#include "Dialog/Classic/DialogUI.h"
#include "GameApp/GameEngine.h"
#include "Language/TimedText.h"
#include "Render/Device/K7Texture.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Script/LUAFunction.h"
#include "Script/Lua/LuaState.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace classic_dialog_functions {

using script_args::Begin;
using script_args::PushText;
using script_args::Text;

DialogManager &Manager() { return DialogManager::Get(); }

int32_t IdArg(lua_State *L, int index) { return ScriptManager::ToTruncatedIntArg(L, index); }

// Whether the running script thread can be put to sleep here (its own coroutine, outside any
// metamethod or protected call).
ScriptObject *WaitableThread(lua_State *L) {
    ScriptObject *thread = ScriptManager::GetCurrentThread();
    if (thread == nullptr || L != ScriptManager::GetCurrentLuaThread() || L->nCcalls > L->baseCcalls)
        return nullptr;
    return thread;
}

// Sleeps the thread until the run of that id ends; with -1 it only yields to the next frame.
int WaitOnRun(lua_State *L, int32_t id) {
    ScriptObject *thread = WaitableThread(L);
    if (thread == nullptr)
        return 0;
    if (id != -1)
        ScriptManager::SleepThreadOnDialog(thread, id, -1);
    return ScriptManager::Yield(L);
}

int RunCommon(lua_State *L, bool wait) {
    const int argc = Begin(L);
    Handle<DialogResource> resource = ScriptManager::GetResourceHandleArg<DialogResource>(L, 1, "dlg");
    const String name = Text(L, 2);
    const String branch = argc >= 3 ? Text(L, 3) : String();
    lua_settop(L, 0);
    const int32_t id = Manager().RunDialog(resource, name, branch);
    if (wait)
        return WaitOnRun(L, id);
    lua_pushnumber(L, double(id));
    return 1;
}

int DialogRun(lua_State *L) { return RunCommon(L, false); }
int DialogRunAndWait(lua_State *L) { return RunCommon(L, true); }

int ContinueCommon(lua_State *L, bool wait) {
    const int argc = Begin(L);
    const int32_t id = IdArg(L, 1);
    const String name = Text(L, 2);
    const String branch = argc >= 3 ? Text(L, 3) : String();
    lua_settop(L, 0);
    const bool continued = Manager().ContinueDialog(id, name, branch);
    if (wait)
        return continued ? WaitOnRun(L, id) : 0;
    lua_pushboolean(L, continued);
    return 1;
}

int DialogContinue(lua_State *L) { return ContinueCommon(L, false); }
int DialogContinueAndWait(lua_State *L) { return ContinueCommon(L, true); }

int DialogWait(lua_State *L) {
    Begin(L);
    const int32_t id = IdArg(L, 1);
    lua_settop(L, 0);
    if (Manager().GetDialogInstance(id) == nullptr)
        return 0;
    return WaitOnRun(L, id);
}

int DialogStop(lua_State *L) {
    Begin(L);
    const int32_t id = IdArg(L, 1);
    lua_settop(L, 0);
    lua_pushboolean(L, Manager().StopDialog(id));
    return 1;
}

int DialogStopAll(lua_State *L) {
    Begin(L);
    lua_settop(L, 0);
    Manager().EndAllDialogs();
    return 0;
}

int DialogIsRunning(lua_State *L) {
    const int argc = Begin(L);
    bool running;
    if (argc >= 1)
        running = Manager().GetDialogInstance(IdArg(L, 1)) != nullptr;
    else
        running = Manager().IsAnyDialogActive();
    lua_settop(L, 0);
    lua_pushboolean(L, running);
    return 1;
}

int DialogGetCurrentID(lua_State *L) {
    Begin(L);
    lua_settop(L, 0);
    const int32_t id = Manager().GetCurrentID();
    if (id == -1)
        lua_pushnil(L);
    else
        lua_pushnumber(L, double(id));
    return 1;
}

int DialogLineIsRunning(lua_State *L) {
    Begin(L);
    lua_settop(L, 0);
    bool running;
    if (DialogInstance *current = Manager().GetCurrentInstance())
        running = current->GetCurrentItemInstance() != nullptr || Manager().CountSoloItemInstances() > 0;
    else
        running = Manager().IsAnyDialogActive();
    lua_pushboolean(L, running);
    return 1;
}

int DialogIsSoloItemRunning(lua_State *L) {
    Begin(L);
    const int32_t id = IdArg(L, 1);
    lua_settop(L, 0);
    DialogInstance *instance = Manager().GetDialogInstance(id);
    lua_pushboolean(L, instance != nullptr && (instance->GetSoloItemInstance() != nullptr || Manager().IsPending(id)));
    return 1;
}

int DialogAdvanceCurrentLine(lua_State *L) {
    const int argc = Begin(L);
    const int32_t id = argc >= 1 ? IdArg(L, 1) : -1;
    lua_settop(L, 0);
    if (id == -1)
        Manager().AdvanceAllLines();
    else
        Manager().AdvanceLine(id);
    return 0;
}

int DialogClearRuntimeState(lua_State *L) {
    Manager().ClearRuntimeState();
    return lua_gettop(L);
}

int DialogSanityCheck(lua_State *L) {
    lua_settop(L, 0);
    return 0;
}

// The run a branch function names: nil for the current one, else the id (absent reads as 0).
DialogInstance *RunArg(lua_State *L) {
    if (lua_type(L, 1) == LUA_TNIL && lua_gettop(L) >= 1)
        return Manager().GetCurrentInstance();
    return Manager().GetDialogInstance(IdArg(L, 1));
}

int DialogSetBranch(lua_State *L) {
    Begin(L);
    DialogInstance *instance = RunArg(L);
    const String dialog = Text(L, 2);
    const String branch = Text(L, 3);
    lua_settop(L, 0);
    if (instance != nullptr)
        instance->SetActiveBranch(dialog, branch);
    return 0;
}

int DialogJumpToBranch(lua_State *L) {
    Begin(L);
    DialogInstance *instance = RunArg(L);
    const String branch = Text(L, 2);
    lua_settop(L, 0);
    lua_pushboolean(L, instance != nullptr && instance->JumpToBranch(branch));
    return 1;
}

int DialogGetInstanceActiveDlgName(lua_State *L) {
    Begin(L);
    DialogInstance *instance = Manager().GetDialogInstance(IdArg(L, 1));
    lua_settop(L, 0);
    PushText(L, instance != nullptr ? instance->GetActiveDialogName() : String());
    return 1;
}

int SetBehavior(lua_State *L, int32_t bit) {
    Manager().SetBehaviorFlag(bit);
    return lua_gettop(L);
}
int DialogSetBCEnterItemBehavior(lua_State *L) { return SetBehavior(L, DialogManager::kBCEnterItemBehavior); }
int DialogSetBCItemExecuteBehavior(lua_State *L) { return SetBehavior(L, DialogManager::kBCItemExecuteBehavior); }
int DialogSetBGChoreBehaviorVersion2(lua_State *L) { return SetBehavior(L, DialogManager::kBGChoreBehaviorVersion2); }
int DialogSetAllowDispTextForEmptyExchangesBehavior(lua_State *L) {
    return SetBehavior(L, DialogManager::kAllowDispTextForEmptyExchanges);
}

// TimedTextUseCreateChores(): timed texts built from now on create chores of their lines; nothing
// switches it back. Its arguments stay on the stack.
int TimedTextUseCreateChores(lua_State *L) {
    DialogUI::GetTimedTextFlags() |= TimedText::CreateChoresFlag;
    return lua_gettop(L);
}

// ---- Choices ------------------------------------------------------------------------------------

// The run of the id and the 0-based choice for the 1-based number; null when either is invalid.
DialogInstance *ChoiceArgs(lua_State *L, int32_t &index) {
    DialogInstance *instance = Manager().GetDialogInstance(IdArg(L, 1));
    const int32_t number = IdArg(L, 2);
    lua_settop(L, 0);
    if (instance == nullptr || number < 1 || number > instance->GetNumChoices())
        return nullptr;
    index = number - 1;
    return instance;
}

void PushStripped(lua_State *L, String text) {
    bool strip = true;
    if (PropertySet *prefs = GameEngine::GetPrefsSet())
        prefs->GetKeyValue<bool>(Symbol("Strip director's comments"), strip, 1);
    if (strip)
        StripTextMarkup(text);
    PushText(L, text);
}

int DialogGetNumChoices(lua_State *L) {
    Begin(L);
    DialogInstance *instance = Manager().GetDialogInstance(IdArg(L, 1));
    lua_settop(L, 0);
    lua_pushnumber(L, instance != nullptr ? double(instance->GetNumChoices()) : -1.0);
    return 1;
}

int DialogSelectChoice(lua_State *L) {
    Begin(L);
    int32_t index = 0;
    DialogInstance *instance = ChoiceArgs(L, index);
    lua_pushboolean(L, instance != nullptr && instance->SelectChoice(index));
    return 1;
}

int DialogGetChoiceDispText(lua_State *L) {
    Begin(L);
    int32_t index = 0;
    DialogInstance *instance = ChoiceArgs(L, index);
    if (instance == nullptr)
        PushText(L, String());
    else
        PushStripped(L, instance->GetChoiceDispText(index));
    return 1;
}

int DialogGetChoiceFirstLine(lua_State *L) {
    Begin(L);
    int32_t index = 0;
    DialogInstance *instance = ChoiceArgs(L, index);
    if (instance == nullptr)
        PushText(L, String());
    else
        PushStripped(L, instance->GetChoiceFirstLine(index));
    return 1;
}

int DialogGetChoiceName(lua_State *L) {
    Begin(L);
    int32_t index = 0;
    DialogInstance *instance = ChoiceArgs(L, index);
    PushText(L, instance != nullptr ? instance->GetChoiceName(index) : String());
    return 1;
}

int DialogGetChoiceUserdata(lua_State *L) {
    Begin(L);
    int32_t index = 0;
    DialogInstance *instance = ChoiceArgs(L, index);
    if (instance == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    const Symbol userdata = instance->GetChoiceUserdata(index);
    ScriptManager::PushSymbol(L, &userdata);
    return 1;
}

int DialogGetChoiceTexture(lua_State *L) {
    Begin(L);
    int32_t index = 0;
    DialogInstance *instance = ChoiceArgs(L, index);
    Handle<K7Texture> texture = instance != nullptr ? instance->GetChoiceTexture(index) : Handle<K7Texture>();
    if (texture.IsNull() || texture.IsFailed() || texture.GetObject() == nullptr ||
        ScriptManager::PushHandleScriptObject(L, texture, ScriptObject::eTypeTexture) == 0)
        lua_pushnil(L);
    return 1;
}

// ---- Callbacks ----------------------------------------------------------------------------------

String CallbackName(lua_State *L) {
    Begin(L);
    const String name = Text(L, 1);
    lua_settop(L, 0);
    return name;
}

int ReplaceCallback(lua_State *L, DialogUI::CallbackList &list) {
    const String name = CallbackName(L);
    DialogUI::Get().ReplaceCallback(list, new LUAFunction(name));
    return 0;
}

int AppendCallback(lua_State *L, DialogUI::CallbackList &list) {
    const String name = CallbackName(L);
    DialogUI::Get().AppendCallback(list, new LUAFunction(name));
    return 0;
}

int DialogUISetNewChoiceCallback(lua_State *L) { return ReplaceCallback(L, DialogUI::Get().mNewChoiceCallbacks); }
int DialogUISetDlgBeginCallback(lua_State *L) { return ReplaceCallback(L, DialogUI::Get().mDlgBeginCallbacks); }
int DialogUISetDlgEndCallback(lua_State *L) { return ReplaceCallback(L, DialogUI::Get().mDlgEndCallbacks); }
int DialogUISetBranchBeginCallback(lua_State *L) { return AppendCallback(L, DialogUI::Get().mBranchBeginCallbacks); }
int DialogUISetBranchEndCallback(lua_State *L) { return AppendCallback(L, DialogUI::Get().mBranchEndCallbacks); }
int DialogUISetItemBeginCallback(lua_State *L) { return AppendCallback(L, DialogUI::Get().mItemBeginCallbacks); }
int DialogUISetItemEndCallback(lua_State *L) { return AppendCallback(L, DialogUI::Get().mItemEndCallbacks); }
int DialogUISetExchangeBeginCallback(lua_State *L) {
    return AppendCallback(L, DialogUI::Get().mExchangeBeginCallbacks);
}
int DialogUISetExchangeEndCallback(lua_State *L) { return AppendCallback(L, DialogUI::Get().mExchangeEndCallbacks); }

int DialogUISetDlgTestCallback(lua_State *L) {
    const String name = CallbackName(L);
    DialogUI::Get().SetDlgTestCallback(name);
    return 0;
}

int DialogSetExchangeRepeatedCallback(lua_State *L) {
    const String name = CallbackName(L);
    Manager().SetExchangeRepeatedCallback(name);
    return 0;
}

const ScriptFunctionRecord kDialogFunctions[] = {
    {"DialogRun", &DialogRun},
    {"DialogRunAndWait", &DialogRunAndWait},
    {"DialogContinue", &DialogContinue},
    {"DialogContinueAndWait", &DialogContinueAndWait},
    {"DialogWait", &DialogWait},
    {"DialogStop", &DialogStop},
    {"DialogStopAll", &DialogStopAll},
    {"DialogIsRunning", &DialogIsRunning},
    {"DialogGetCurrentID", &DialogGetCurrentID},
    {"DialogLineIsRunning", &DialogLineIsRunning},
    {"DialogIsSoloItemRunning", &DialogIsSoloItemRunning},
    {"DialogAdvanceCurrentLine", &DialogAdvanceCurrentLine},
    {"DialogClearRuntimeState", &DialogClearRuntimeState},
    {"DialogSanityCheck", &DialogSanityCheck},
    {"DialogSetBranch", &DialogSetBranch},
    {"DialogJumpToBranch", &DialogJumpToBranch},
    {"DialogGetInstanceActiveDlgName", &DialogGetInstanceActiveDlgName},
    {"DialogSetBCEnterItemBehavior", &DialogSetBCEnterItemBehavior},
    {"DialogSetBCItemExecuteBehavior", &DialogSetBCItemExecuteBehavior},
    {"DialogSetBGChoreBehaviorVersion2", &DialogSetBGChoreBehaviorVersion2},
    {"DialogSetAllowDispTextForEmptyExchangesBehavior", &DialogSetAllowDispTextForEmptyExchangesBehavior},
    {"TimedTextUseCreateChores", &TimedTextUseCreateChores},
    {"DialogGetNumChoices", &DialogGetNumChoices},
    {"DialogSelectChoice", &DialogSelectChoice},
    {"DialogGetChoiceDispText", &DialogGetChoiceDispText},
    {"DialogGetChoiceFirstLine", &DialogGetChoiceFirstLine},
    {"DialogGetChoiceName", &DialogGetChoiceName},
    {"DialogGetChoiceUserdata", &DialogGetChoiceUserdata},
    {"DialogGetChoiceTexture", &DialogGetChoiceTexture},
    {"DialogUISetNewChoiceCallback", &DialogUISetNewChoiceCallback},
    {"DialogUISetDlgBeginCallback", &DialogUISetDlgBeginCallback},
    {"DialogUISetDlgEndCallback", &DialogUISetDlgEndCallback},
    {"DialogUISetBranchBeginCallback", &DialogUISetBranchBeginCallback},
    {"DialogUISetBranchEndCallback", &DialogUISetBranchEndCallback},
    {"DialogUISetItemBeginCallback", &DialogUISetItemBeginCallback},
    {"DialogUISetItemEndCallback", &DialogUISetItemEndCallback},
    {"DialogUISetExchangeBeginCallback", &DialogUISetExchangeBeginCallback},
    {"DialogUISetExchangeEndCallback", &DialogUISetExchangeEndCallback},
    {"DialogUISetDlgTestCallback", &DialogUISetDlgTestCallback},
    {"DialogSetExchangeRepeatedCallback", &DialogSetExchangeRepeatedCallback},
};

} // namespace classic_dialog_functions

const ScriptFunctionList &GetDialogScriptFunctions() {
    using classic_dialog_functions::kDialogFunctions;
    static const ScriptFunctionList sList = {kDialogFunctions, static_cast<int32_t>(std::size(kDialogFunctions))};
    return sList;
}
