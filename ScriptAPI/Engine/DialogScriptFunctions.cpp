// The script functions of the classic dialog family: starting, continuing, waiting for and
// stopping runs, asking what runs, steering a run to a branch, the behaviour switches, the choices
// of a run and the dialog UI's callbacks. Ids are Lua numbers truncated toward zero; names compare
// ignoring case. Failures are the dialog system's own lines on "Dialog System".
#include <iterator>
#include <vector>

#include "Acting/LineText.h"
#include "Animation/Chores/Chore.h"
#include "Animation/Playback/PlaybackController.h"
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
using script_args::PushNameList;
using script_args::PushText;
using script_args::Text;

DialogManager &Manager() { return DialogManager::Get(); }

// Truncation toward zero decides edge cases here: 3.9 becomes 3, -0.5 becomes 0 and -1.7 becomes
// -1, the value several functions below treat as "no id given".
int32_t IdArg(lua_State *L, int index) { return ScriptManager::ToTruncatedIntArg(L, index); }

// The one id a run query takes; the stack is cleared for the answer.
int32_t IdOnlyArg(lua_State *L) {
    Begin(L);
    const int32_t id = IdArg(L, 1);
    // The id has to be read before this line, since clearing the stack drops the argument. Callers
    // can then push their answer onto an empty stack and return its count.
    lua_settop(L, 0);
    return id;
}

// The run of that id, null when none runs.
DialogInstance *RunOnlyArg(lua_State *L) { return Manager().GetDialogInstance(IdOnlyArg(L)); }

// Whether the running script thread can be put to sleep here (its own coroutine, outside any
// metamethod or protected call).
ScriptObject *WaitableThread(lua_State *L) {
    ScriptObject *thread = ScriptManager::GetCurrentThread();
    // Three cases rule out sleeping: no script thread is running, the call came in on another Lua
    // state than that thread's own, or C calls have been entered since the thread's base level. In
    // the last case a yield would have to cross a C frame, which Lua refuses with an error.
    if (thread == nullptr || L != ScriptManager::GetCurrentLuaThread() || L->nCcalls > L->baseCcalls)
        return nullptr;
    return thread;
}

// Sleeps the thread until the run of that id ends; with -1 it only yields to the next frame.
int WaitOnRun(lua_State *L, int32_t id) {
    // A caller that cannot sleep gets zero results at once and its script simply goes on. The run
    // itself is not affected, so "run and wait" degrades to "run" there.
    ScriptObject *thread = WaitableThread(L);
    if (thread == nullptr)
        return 0;
    if (id != -1)
        ScriptManager::SleepThreadOnDialog(thread, id, -1);
    // Lua requires a yield to be the last act of a C function, with its result as the function's
    // return value. That is why the callers return WaitOnRun directly and do nothing after it.
    return ScriptManager::Yield(L);
}

// Shared body of the plain and the waiting start. All arguments are copied into a handle and
// Strings before the stack is cleared, because the run is started only afterwards. The plain form
// returns the new id as a number; the waiting form does not push it, so a script that needs the id
// must use the plain form.
int RunCommon(lua_State *L, bool wait) {
    const int argc = Begin(L);
    Handle<DialogResource> resource = ScriptManager::GetResourceHandleArg<DialogResource>(L, 1, "dlg");
    const String name = Text(L, 2);
    // With two arguments the branch is an empty String, handed to RunDialog as it is.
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

// Works as RunCommon does, but on a run that already has an id, so the result is whether it
// continued and not a new id.
int ContinueCommon(lua_State *L, bool wait) {
    const int argc = Begin(L);
    const int32_t id = IdArg(L, 1);
    const String name = Text(L, 2);
    const String branch = argc >= 3 ? Text(L, 3) : String();
    lua_settop(L, 0);
    const bool continued = Manager().ContinueDialog(id, name, branch);
    // Only a run that really continued is waited for. When ContinueDialog fails, the waiting form
    // returns no results at once, so its script cannot tell failure from a finished wait; the
    // plain form reports it as false.
    if (wait)
        return continued ? WaitOnRun(L, id) : 0;
    lua_pushboolean(L, continued);
    return 1;
}

int DialogContinue(lua_State *L) { return ContinueCommon(L, false); }
int DialogContinueAndWait(lua_State *L) { return ContinueCommon(L, true); }

int DialogWait(lua_State *L) {
    const int32_t id = IdOnlyArg(L);
    // Tested before sleeping so that a script waiting on an id without a run goes straight on and
    // is not put to sleep for an end that has nothing to trigger it.
    if (Manager().GetDialogInstance(id) == nullptr)
        return 0;
    return WaitOnRun(L, id);
}

int DialogStop(lua_State *L) {
    const int32_t id = IdOnlyArg(L);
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
    // With an argument the question is about that one run, without arguments about any dialog
    // activity at all. The stack is cleared only after the id has been read.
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
    // The manager's "no current run" value is -1; scripts see nil instead, so they can test the
    // result directly.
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
    // With a current run, a line counts as running when that run has a current item instance or
    // when any solo item instance exists in the manager, whichever run it belongs to. Without a
    // current run the answer falls back to whether any dialog is active.
    if (DialogInstance *current = Manager().GetCurrentInstance())
        running = current->GetCurrentItemInstance() != nullptr || Manager().CountSoloItemInstances() > 0;
    else
        running = Manager().IsAnyDialogActive();
    lua_pushboolean(L, running);
    return 1;
}

int DialogIsSoloItemRunning(lua_State *L) {
    const int32_t id = IdOnlyArg(L);
    DialogInstance *instance = Manager().GetDialogInstance(id);
    // A solo item that is still pending counts as running too, but only while the id also has an
    // instance. DialogIsSoloItemCutscene differs: it accepts a pending id without looking for an
    // instance.
    lua_pushboolean(L, instance != nullptr && (instance->GetSoloItemInstance() != nullptr || Manager().IsPending(id)));
    return 1;
}

int DialogAdvanceCurrentLine(lua_State *L) {
    const int argc = Begin(L);
    // Leaving out the id and passing -1 mean the same: all lines advance. Any other id advances
    // that run's line alone.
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
    // The stack was not touched, so the returned count hands the caller's arguments back as
    // results: a call with two arguments returns both.
    return lua_gettop(L);
}

int DialogSanityCheck(lua_State *L) {
    // Does no checking: it drops its arguments and returns nothing, so scripts that call it still
    // run.
    lua_settop(L, 0);
    return 0;
}

// The run a branch function names: nil for the current one, else the id (absent reads as 0).
DialogInstance *RunArg(lua_State *L) {
    // The nil has to be recognised by its type before IdArg, which would turn it into an ordinary
    // id. This reads the stack, so callers must call RunArg before they clear it.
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
    // An id without a run is passed over silently and nothing is returned, so the script gets no
    // sign of it. DialogJumpToBranch, by contrast, returns false.
    if (instance != nullptr)
        instance->SetActiveBranch(dialog, branch);
    return 0;
}

int DialogJumpToBranch(lua_State *L) {
    Begin(L);
    DialogInstance *instance = RunArg(L);
    const String branch = Text(L, 2);
    lua_settop(L, 0);
    // False stands for both failures, no such run and a jump the run refused. The null test comes
    // first, so JumpToBranch is called only on an existing run.
    lua_pushboolean(L, instance != nullptr && instance->JumpToBranch(branch));
    return 1;
}

int DialogGetInstanceActiveDlgName(lua_State *L) {
    DialogInstance *instance = RunOnlyArg(L);
    // A run that does not exist gives an empty text and not nil, so scripts can compare or join
    // the result without a nil test.
    PushText(L, instance != nullptr ? instance->GetActiveDialogName() : String());
    return 1;
}

// Common body of the four behaviour switches below. They take no on/off argument: calling one sets
// its bit, and none of the script functions here clears it again. The arguments stay on the stack
// and go back as results.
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
    // The flag is or-ed into the shared flags through the returned reference, which leaves the
    // other flags as they were.
    DialogUI::GetTimedTextFlags() |= TimedText::CreateChoresFlag;
    return lua_gettop(L);
}

// ---- Choices ------------------------------------------------------------------------------------

// The run of the id and the 0-based choice for the 1-based number; null when either is invalid.
DialogInstance *ChoiceArgs(lua_State *L, int32_t &index) {
    // Both arguments are read before the stack is cleared, so callers push their answer onto an
    // empty stack.
    DialogInstance *instance = Manager().GetDialogInstance(IdArg(L, 1));
    const int32_t number = IdArg(L, 2);
    lua_settop(L, 0);
    // The range is tested on the 1-based number before it is converted. With three choices, 1 to 3
    // become indices 0 to 2, while 0 and 4 give null. On failure `index` is left untouched, so
    // callers must test the returned pointer before using it.
    if (instance == nullptr || number < 1 || number > instance->GetNumChoices())
        return nullptr;
    index = number - 1;
    return instance;
}

// Takes the text by value because StripTextMarkup edits it in place, which must not reach the
// caller's String. Used for text meant for display; names and userdata are pushed unchanged.
void PushStripped(lua_State *L, String text) {
    // Stripping is the default: when there is no preferences set, the value stays true and the
    // comments are removed. Only a preference that is read as false lets them through.
    bool strip = true;
    if (PropertySet *prefs = GameEngine::GetPrefsSet())
        prefs->GetKeyValue<bool>(Symbol("Strip director's comments"), strip, 1);
    if (strip)
        StripTextMarkup(text);
    PushText(L, text);
}

int DialogGetNumChoices(lua_State *L) {
    DialogInstance *instance = RunOnlyArg(L);
    // -1 means that no run has this id, which keeps it apart from 0, a run that offers no choices
    // at the moment.
    lua_pushnumber(L, instance != nullptr ? double(instance->GetNumChoices()) : -1.0);
    return 1;
}

int DialogSelectChoice(lua_State *L) {
    Begin(L);
    int32_t index = 0;
    DialogInstance *instance = ChoiceArgs(L, index);
    // The result is false when the run does not exist, when the number is outside its choices and
    // when the run itself declines the choice.
    lua_pushboolean(L, instance != nullptr && instance->SelectChoice(index));
    return 1;
}

int DialogGetChoiceDispText(lua_State *L) {
    Begin(L);
    int32_t index = 0;
    DialogInstance *instance = ChoiceArgs(L, index);
    // An invalid run or number gives an empty text, the same result as a choice whose text is
    // empty. Scripts that must tell them apart have to check DialogGetNumChoices first.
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
    // Unlike the text queries, an invalid choice gives nil here, so it cannot be mistaken for the
    // userdata of a valid choice.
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
    // The order matters: a null handle is ruled out before anything is asked of it, and a texture
    // already marked as failed is not requested again. If the push itself reports 0, nil takes its
    // place, because the function promises exactly one result.
    if (texture.IsNull() || texture.IsFailed() || texture.GetObject() == nullptr ||
        ScriptManager::PushHandleScriptObject(L, texture, ScriptObject::eTypeTexture) == 0)
        lua_pushnil(L);
    return 1;
}

// ---- Callbacks ----------------------------------------------------------------------------------

String CallbackName(lua_State *L) {
    // The name is copied out before the stack is cleared, so the setters below work with an empty
    // stack and can return zero results.
    Begin(L);
    const String name = Text(L, 1);
    lua_settop(L, 0);
    return name;
}

int ReplaceCallback(lua_State *L, DialogUI::CallbackList &list) {
    const String name = CallbackName(L);
    // The new LUAFunction is handed over to DialogUI together with the list it belongs to; this
    // function keeps no pointer to it. The name is passed on without testing that a Lua function
    // of that name exists.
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
// From here to the exchange end callback the setters go through AppendCallback, while the three
// above use ReplaceCallback. Despite the "Set" in their names, a second call adds another function
// to the list and does not take the first one's place.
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
    // Here the plain name is passed on, not a LUAFunction in a list, so there is one test callback
    // rather than a chain.
    DialogUI::Get().SetDlgTestCallback(name);
    return 0;
}

int DialogSetExchangeRepeatedCallback(lua_State *L) {
    const String name = CallbackName(L);
    Manager().SetExchangeRepeatedCallback(name);
    return 0;
}

// ---- Instance queries ---------------------------------------------------------------------------

// The item instance a run plays: its solo item's, else the current one of its active branch.
DialogItemInstance *PlayedItemInstance(DialogInstance *instance) {
    // Null is let through on purpose: callers chain RunOnlyArg, this function and ItemOf or
    // CurrentExchange, and a missing run comes out at the end as a null item or exchange.
    if (instance == nullptr)
        return nullptr;
    if (DialogItemInstance *solo = instance->GetSoloItemInstance())
        return solo;
    return instance->GetCurrentItemInstance();
}

DialogItem *ItemOf(DialogItemInstance *itemInstance) {
    return itemInstance != nullptr ? itemInstance->GetItem().get() : nullptr;
}

// The exchange an item instance plays or plays next; null when its index names none.
DialogExchange *CurrentExchange(DialogItemInstance *itemInstance) {
    DialogItem *item = ItemOf(itemInstance);
    // A non-null item proves that itemInstance is not null either, since ItemOf gives null for a
    // null instance. That makes the dereference for the index valid.
    return item != nullptr ? item->GetExchange(itemInstance->GetCurrentExchangeIndex()) : nullptr;
}

// Pushes the controller's script table (the caller's count keeps it alive meanwhile); nil for none.
void PushController(lua_State *L, const Ptr<PlaybackController> &controller) {
    // Exactly one value is pushed in either case, so callers can return 1 without looking at the
    // controller.
    if (controller == nullptr)
        lua_pushnil(L);
    else
        ScriptManager::PushValue(L, controller.get(), GetMetaClassDescription<PlaybackController>());
}

// Pushes the chore's script table when the handle names a chore that is loaded or loads now.
void PushChore(lua_State *L, const Handle<Chore> &chore) {
    // Nil also covers a push that reports 0, which keeps the callers' result count of 1 true.
    if (chore.IsNull() || chore.GetObject() == nullptr ||
        ScriptManager::PushHandleScriptObject(L, chore, ScriptObject::eTypeChore) == 0)
        lua_pushnil(L);
}

int DialogIsSoloItemCutscene(lua_State *L) {
    const int32_t id = IdOnlyArg(L);
    DialogItem *item = nullptr;
    // A pending solo item is asked for first because it is held by the manager; only when nothing
    // is pending is the item taken from the run's solo instance. With neither, the answer is
    // false, not nil.
    if (Manager().IsPending(id))
        item = Manager().GetPendingSoloItem(id);
    else if (DialogInstance *instance = Manager().GetDialogInstance(id))
        item = ItemOf(instance->GetSoloItemInstance());
    lua_pushboolean(L, item != nullptr && item->mbCutscene);
    return 1;
}

int DialogItemExitsDialog(lua_State *L) {
    DialogItem *item = ItemOf(PlayedItemInstance(RunOnlyArg(L)));
    // Nil means that the run plays no item, or that there is no such run; false means that an item
    // plays but has another exit trigger. Lua treats both as false in a condition, so a script
    // must compare with nil to tell them apart.
    if (item == nullptr)
        lua_pushnil(L);
    else
        lua_pushboolean(L, item->mExitTrigger == 2);
    return 1;
}

int DialogExchangeExitsDialog(lua_State *L) {
    DialogExchange *exchange = CurrentExchange(PlayedItemInstance(RunOnlyArg(L)));
    if (exchange == nullptr)
        lua_pushnil(L);
    else
        lua_pushboolean(L, exchange->mExitTrigger == 2);
    return 1;
}

Ptr<PlaybackController> TimedTextController(int32_t id) {
    TimedText *text = DialogUI::Get().FindTimedText(id);
    if (text == nullptr)
        return nullptr;
    // A timed text has two controllers and its mode decides which one counts. The chosen one may
    // itself be null; PushController then turns it into nil.
    return text->mbChoreMode ? text->mpChoreController : text->mpLineController;
}

int DialogGetCurPlaybackController(lua_State *L) {
    const int argc = Begin(L);
    // The id is read only with exactly one argument. No argument, several arguments or an explicit
    // -1 all lead to the current run.
    int32_t id = argc == 1 ? IdArg(L, 1) : -1;
    lua_settop(L, 0);
    if (id == -1)
        id = Manager().GetCurrentID();
    DialogInstance *instance = Manager().GetDialogInstance(id);
    if (instance == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    Ptr<PlaybackController> controller;
    // The controller of the current item's exchange has priority. Only if it is missing is the
    // run's timed text asked, so a line shown as timed text can still give scripts a controller to
    // wait on or adjust.
    if (DialogItemInstance *current = instance->GetCurrentItemInstance())
        controller = current->mpExchangeController;
    if (controller == nullptr)
        controller = TimedTextController(id);
    PushController(L, controller);
    return 1;
}

int DialogGetPlaybackController(lua_State *L) {
    DialogInstance *instance = RunOnlyArg(L);
    // An id without a run falls back to the current run. If 7 is not running and 3 is current,
    // asking for 7 answers for 3, where DialogGetCurPlaybackController gives nil. This function
    // also does not look at timed texts.
    if (instance == nullptr)
        instance = Manager().GetDialogInstance(Manager().GetCurrentID());
    Ptr<PlaybackController> controller;
    if (instance != nullptr)
        if (DialogItemInstance *current = instance->GetCurrentItemInstance())
            controller = current->mpExchangeController;
    PushController(L, controller);
    return 1;
}

int DialogGetSoloItemChore(lua_State *L) {
    DialogInstance *instance = RunOnlyArg(L);
    // Only the solo item instance counts here; an ordinary item playing in the active branch gives
    // nil, unlike in the queries that go through PlayedItemInstance.
    DialogExchange *exchange = instance != nullptr ? CurrentExchange(instance->GetSoloItemInstance()) : nullptr;
    if (exchange == nullptr)
        lua_pushnil(L);
    else
        PushChore(L, exchange->mhChore);
    return 1;
}

// DialogSetChoreAgentRemap(agent, replacement, ...): pairs replace the whole remap; an odd count
// (or none) empties it.
int DialogSetChoreAgentRemap(lua_State *L) {
    const int argc = Begin(L);
    Map<String, String> remap;
    // With four arguments k takes the values 1 and 3, so argument 1 maps to 2 and argument 3 to 4.
    // The even count guarantees that k + 1 is always an argument. An agent named twice keeps its
    // last replacement.
    if (argc >= 2 && argc % 2 == 0)
        for (int k = 1; k < argc; k += 2)
            remap[Text(L, k)] = Text(L, k + 1);
    lua_settop(L, 0);
    Manager().SetChoreAgentRemap(remap);
    return 0;
}

// ---- Resource queries ---------------------------------------------------------------------------

// The resource of the argument when it can be reached now; null otherwise.
DialogResource *ResourceArg(lua_State *L, int index) {
    Handle<DialogResource> handle = ScriptManager::GetResourceHandleArg<DialogResource>(L, index, "dlg");
    return handle.IsNull() ? nullptr : handle.GetObject();
}

// The resource and the name a resource query takes (null for a resource out of reach); the stack
// is cleared for the answer.
DialogResource *ResourceAndNameArgs(lua_State *L, String &name) {
    Begin(L);
    DialogResource *resource = ResourceArg(L, 1);
    name = Text(L, 2);
    lua_settop(L, 0);
    return resource;
}

// Whether the chore can be found: loaded, known to exist, or found by the cache's existence test
// (a failed test marks the record, so the file is not looked for again).
bool ChoreExists(const Handle<Chore> &chore) {
    HandleObjectInfo *record = chore.GetHandleObjectInfo();
    if (record == nullptr)
        return false;
    // The record's own state is consulted first, so the existence test below runs only for a chore
    // that is neither loaded, nor known to exist, nor already marked as failed.
    if (record->IsLoaded() || record->HasFlags(HandleObjectInfo::eExists))
        return true;
    return !record->IsFailed() && record->Exists();
}

int DialogExists(lua_State *L) {
    const int argc = Begin(L);
    DialogResource *resource = ResourceArg(L, 1);
    const String name = Text(L, 2);
    const bool onlyAvailable = argc >= 3 && lua_toboolean(L, 3) != 0;
    lua_settop(L, 0);
    bool exists = false;
    // A dialog of that name is enough, whatever the third argument says; the availability limit
    // applies to the solo item search alone. A resource out of reach gives false, like an unknown
    // name.
    if (resource != nullptr)
        exists = resource->FindDialogByName(name) != nullptr ||
                 resource->FindSoloItemByName(name, onlyAvailable) != nullptr;
    lua_pushboolean(L, exists);
    return 1;
}

int DialogGetText(lua_State *L) {
    String name;
    DialogResource *resource = ResourceAndNameArgs(L, name);
    DialogText *text = resource != nullptr ? resource->FindElementByName(name) : nullptr;
    // An unknown name or a resource out of reach gives an empty text, while a text that is found
    // goes through PushStripped and so follows the director's comments preference.
    if (text == nullptr)
        PushText(L, String());
    else
        PushStripped(L, text->GetLanguageResourceProxy().GetText(true));
    return 1;
}

int DialogGetSoloItemUserdata(lua_State *L) {
    String name;
    DialogResource *resource = ResourceAndNameArgs(L, name);
    // The search passes true where SoloItemArgs passes false, the argument DialogExists calls
    // onlyAvailable. An item that is not available can therefore report its exchanges and notes
    // and still give nil here.
    DialogItem *item = resource != nullptr ? resource->FindSoloItemByName(name, true) : nullptr;
    if (item == nullptr)
        lua_pushnil(L);
    else
        ScriptManager::PushSymbol(L, &item->mUserData);
    return 1;
}

DialogItem *SoloItemArgs(lua_State *L) {
    String name;
    DialogResource *resource = ResourceAndNameArgs(L, name);
    return resource != nullptr ? resource->FindSoloItemByName(name, false) : nullptr;
}

int DialogGetSoloItemNumExchanges(lua_State *L) {
    DialogItem *item = SoloItemArgs(L);
    if (item == nullptr)
        lua_pushnil(L);
    else
        lua_pushnumber(L, double(item->mExchanges.GetSize()));
    return 1;
}

// DialogGetSoloItemNotes(res, item): every entry of the notes of the item's exchanges, in exchange
// order, notes by ascending id, as tables {category, text}.
int DialogGetSoloItemNotes(lua_State *L) {
    DialogItem *item = SoloItemArgs(L);
    // No item means no result at all, while an item without notes gives an empty table.
    if (item == nullptr)
        return 0;
    lua_createtable(L, 0, 0);
    // The key runs on over all exchanges and grows only when an entry is stored. Two entries in
    // the first exchange and one in the second get keys 1, 2 and 3, and skipped nulls leave no
    // holes that would upset Lua's length operator.
    int key = 0;
    for (int32_t i = 0; i < item->mExchanges.GetSize(); ++i) {
        DialogExchange *exchange = item->GetExchange(i);
        if (exchange == nullptr)
            continue;
        for (const auto &entry : exchange->mNotes.mNotes) {
            if (entry.second == nullptr)
                continue;
            for (const Ptr<Note::Entry> &noteEntry : entry.second->mEntries) {
                if (noteEntry == nullptr)
                    continue;
                // While the entry's fields are set, its table lies at -2 below the pushed text,
                // and lua_setfield pops that text. Afterwards the entry table is on top and the
                // result table at -2, so lua_rawseti stores the entry and leaves only the result
                // table.
                lua_createtable(L, 0, 2);
                PushText(L, noteEntry->mCategory);
                lua_setfield(L, -2, "category");
                PushText(L, noteEntry->mText);
                lua_setfield(L, -2, "text");
                lua_rawseti(L, -2, ++key);
            }
        }
    }
    return 1;
}

// The element of the id in the resource's lookup order; only an exchange counts here, so an id a
// dialog, branch or item shares with an exchange gives null.
DialogExchange *ExchangeArgs(lua_State *L) {
    Begin(L);
    DialogResource *resource = ResourceArg(L, 1);
    const int32_t id = IdArg(L, 2);
    lua_settop(L, 0);
    // The other three lookups come first because the id must belong to none of them before the
    // exchange lookup is allowed to answer.
    if (resource == nullptr || resource->GetResDialog(id) != nullptr || resource->GetResBranch(id) != nullptr ||
        resource->GetResItem(id) != nullptr)
        return nullptr;
    return resource->GetResExchange(id);
}

int DialogExchangeGetNumLines(lua_State *L) {
    DialogExchange *exchange = ExchangeArgs(L);
    if (exchange == nullptr)
        lua_pushnil(L);
    else
        lua_pushnumber(L, double(exchange->GetNumLines()));
    return 1;
}

int DialogExchangeGetChore(lua_State *L) {
    DialogExchange *exchange = ExchangeArgs(L);
    if (exchange == nullptr)
        lua_pushnil(L);
    else
        PushChore(L, exchange->mhChore);
    return 1;
}

// DialogGetAllNames(res [, kind]): dialogs, solo items and texts; the kind ("interactive", "solo"
// or "text", any case) is read only with exactly two arguments.
int DialogGetAllNames(lua_State *L) {
    const int argc = Begin(L);
    DialogResource *resource = ResourceArg(L, 1);
    // With three or more arguments the kind is left empty, and an empty kind selects all names. A
    // kind that matches none of the three words gives an empty table, and a resource out of reach
    // gives nil.
    const String kind = argc == 2 ? Text(L, 2) : String();
    lua_settop(L, 0);
    if (resource == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    const bool all = kind.empty();
    lua_createtable(L, 0, 0);
    // One counter serves all three groups, so the result is a single list in the order dialogs,
    // solo items, texts. Two dialogs, three solo items and one text take keys 1-2, 3-5 and 6; an
    // id that resolves to nothing uses no key.
    int key = 0;
    auto add = [&](const String &name) {
        PushText(L, name);
        lua_rawseti(L, -2, ++key);
    };
    if (all || kind.EqualsNoCase(String("interactive")))
        for (int id : resource->mDialogs)
            if (DialogDialog *dialog = resource->GetResDialog(id))
                add(dialog->mName);
    if (all || kind.EqualsNoCase(String("solo")))
        for (int id : resource->mSoloItems)
            if (DialogItem *item = resource->GetResItem(id))
                add(item->mName);
    if (all || kind.EqualsNoCase(String("text")))
        for (int id : resource->mTexts)
            if (DialogText *text = resource->GetResText(id))
                add(text->mName);
    return 1;
}

// DialogGetMissingChores(res): one line per exchange whose chore cannot be found, for the
// authoring tools.
int DialogGetMissingChores(lua_State *L) {
    Begin(L);
    DialogResource *resource = ResourceArg(L, 1);
    lua_settop(L, 0);
    if (resource == nullptr)
        return 0;
    std::vector<String> lines;
    const String file = String("FILE: ") + resource->mName;
    // Adds the report lines of one item. The prefix already names the place the item was found in,
    // so an item listed in several places is reported once for each of them.
    auto checkItem = [&](const String &prefix, int itemID) {
        DialogItem *item = resource->GetResItem(itemID);
        if (item == nullptr)
            return;
        int position = 0;
        for (int exchangeID : item->mExchanges) {
            // Counted before the test, so the number is the exchange's 1-based place in the item
            // and not a count of the missing ones. If only the second of three chores is missing,
            // the line says 2.
            ++position;
            DialogExchange *exchange = resource->GetResExchange(exchangeID);
            // An id that resolves to no exchange is reported like an exchange whose chore cannot
            // be found, and a null chore handle counts as not found as well.
            if (exchange == nullptr || !ChoreExists(exchange->mhChore))
                lines.push_back(prefix + item->mName + String("\t EXCHANGE NUMBER: ") + String::FromInt(position));
        }
    };
    for (int dialogID : resource->mDialogs) {
        DialogDialog *dialog = resource->GetResDialog(dialogID);
        if (dialog == nullptr)
            continue;
        for (int branchID : dialog->mBranches) {
            DialogBranch *branch = resource->GetResBranch(branchID);
            if (branch == nullptr)
                continue;
            // Tabs separate the parts of a line. Dialog "intro" with branch "main" and item
            // "greet" gives "FILE: ...", "DIALOG: intro", "BRANCH: main", "ITEM: greet" and
            // "EXCHANGE NUMBER: 2" as its columns.
            const String head = file + String("\t DIALOG: ") + dialog->mName + String("\t BRANCH: ") + branch->mName;
            for (int itemID : branch->mEnterItems)
                checkItem(head + String("\t ENTER ITEM: "), itemID);
            for (int itemID : branch->mItems)
                checkItem(head + String("\t ITEM: "), itemID);
            for (int itemID : branch->mExitItems)
                checkItem(head + String("\t EXIT ITEM: "), itemID);
        }
    }
    // Solo items hang on the resource directly, so their lines have no dialog or branch column.
    for (int itemID : resource->mSoloItems)
        checkItem(file + String("\t SOLO ITEM: "), itemID);
    PushNameList(L, lines);
    return 1;
}

int DialogSetDialogBackgroundChore(lua_State *L) {
    Begin(L);
    DialogResource *resource = ResourceArg(L, 1);
    const String dialogName = Text(L, 2);
    Handle<Chore> chore = ScriptManager::GetResourceHandleArg<Chore>(L, 3, "chore");
    lua_settop(L, 0);
    // A chore that cannot be found, a null handle included, leaves the background chore as it was.
    // This function therefore cannot be used to remove one.
    if (resource == nullptr || !ChoreExists(chore))
        return 0;
    // The handle is stored in the dialog resource and not in a run, so the change outlives the run
    // during which the script made it. An unknown dialog name is ignored silently.
    if (DialogDialog *dialog = resource->FindDialogByName(dialogName))
        dialog->mhBackgroundChore = chore;
    return 0;
}

int DialogSetBranchBackgroundChore(lua_State *L) {
    Begin(L);
    DialogResource *resource = ResourceArg(L, 1);
    const String dialogName = Text(L, 2);
    const String branchName = Text(L, 3);
    Handle<Chore> chore = ScriptManager::GetResourceHandleArg<Chore>(L, 4, "chore");
    lua_settop(L, 0);
    if (resource == nullptr || !ChoreExists(chore))
        return 0;
    // The branch is searched for inside the named dialog only, so both names must match; otherwise
    // nothing changes and nothing is reported.
    if (DialogDialog *dialog = resource->FindDialogByName(dialogName))
        if (DialogBranch *branch = dialog->FindBranchByName(branchName))
            branch->mhBackgroundChore = chore;
    return 0;
}

// The names under which scripts call the functions above. A function without a row here cannot be
// reached through this list, and the texts must stay as scripts spell them. The element count is
// taken from the array, so a new row needs no other change.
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
    {"DialogExists", &DialogExists},
    {"DialogGetSoloItemNotes", &DialogGetSoloItemNotes},
    {"DialogGetSoloItemUserdata", &DialogGetSoloItemUserdata},
    {"DialogGetCurPlaybackController", &DialogGetCurPlaybackController},
    {"DialogGetPlaybackController", &DialogGetPlaybackController},
    {"DialogIsSoloItemCutscene", &DialogIsSoloItemCutscene},
    {"DialogGetSoloItemChore", &DialogGetSoloItemChore},
    {"DialogGetText", &DialogGetText},
    {"DialogSetChoreAgentRemap", &DialogSetChoreAgentRemap},
    {"DialogGetSoloItemNumExchanges", &DialogGetSoloItemNumExchanges},
    {"DialogGetAllNames", &DialogGetAllNames},
    {"DialogExchangeGetNumLines", &DialogExchangeGetNumLines},
    {"DialogExchangeGetChore", &DialogExchangeGetChore},
    {"DialogGetMissingChores", &DialogGetMissingChores},
    {"DialogSetBranchBackgroundChore", &DialogSetBranchBackgroundChore},
    {"DialogSetDialogBackgroundChore", &DialogSetDialogBackgroundChore},
    {"DialogItemExitsDialog", &DialogItemExitsDialog},
    {"DialogExchangeExitsDialog", &DialogExchangeExitsDialog},
};

} // namespace classic_dialog_functions

const ScriptFunctionList &GetDialogScriptFunctions() {
    using classic_dialog_functions::kDialogFunctions;
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid, as does the table it refers to.
    static const ScriptFunctionList sList = {kDialogFunctions, static_cast<int32_t>(std::size(kDialogFunctions))};
    return sList;
}
