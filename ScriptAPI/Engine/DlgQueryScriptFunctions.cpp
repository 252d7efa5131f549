// The graph dialog script functions that read dialogs and the choices of running dialogs: the
// offered choices and their selection, the choices callbacks, look-ahead queries (unplayed
// content, the first or every node of a type ahead), links, chain heads, visibility, user
// properties, texts and speakers, and the editing entry points, which edit nothing in this
// system and answer their fixed failure value.
#include <iterator>
#include <set>
#include <string>

#include "Core/Console.h"
#include "Dialog/Graph/DialogSystemSwitch.h"
#include "Dialog/Graph/DlgNodeExchange.h"
#include "Dialog/GraphRuntime/DlgChoicesInstances.h"
#include "Dialog/GraphRuntime/DlgManager.h"
#include "Language/LanguageRes.h"
#include "Platform/CRT/WinCRT.h"
#include "Script/LUAFunction.h"
#include "Script/Lua/lua.h"
#include "ScriptAPI/Engine/DlgScriptSupport.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

// A number argument as an int: a value beyond the int range (a script may pass math.huge) gives the
// range's nearest end instead of an undefined conversion.
int32_t IntArg(lua_State *L, int index) { return WinCRT::TruncToInt32(lua_tonumber(L, index)); }

// Lua's string test also accepts numbers, so 12 reads as "12"; nil, a missing argument, a boolean
// or a table reads as the empty string, never as an error.
String StringArg(lua_State *L, int index) {
    const char *text = lua_isstring(L, index) ? lua_tostring(L, index) : nullptr;
    return String(text != nullptr ? text : "");
}

// Builds criteria that admit one node type: the type test is required, the class set holds just
// the given id, and the default result is not to pass. Both thresholds stay at "any", so flags and
// further criteria add no demand of their own.
DlgNodeCriteria TypeCriteria(int32_t type) {
    DlgNodeCriteria criteria;
    criteria.mTestType.mVal = DlgNodeCriteria::EnumTestT::eRequired;
    criteria.mFlagsThreshold.mVal = DlgNodeCriteria::EnumThresholdT::eAny;
    criteria.mCriteriaThreshold.mVal = DlgNodeCriteria::EnumThresholdT::eAny;
    criteria.mDefaultResult.mVal = DlgNodeCriteria::EnumDefaultResultT::eDefaultToNotPass;
    criteria.mClassIDs.Insert(type);
    return criteria;
}

// The type id the queries compare with the result of DlgNodeTypeFromName. The two unplayed-node
// queries then answer false and DlgCollectNodesOfType returns nothing, while DlgEvaluateToNode
// makes no such test and puts the id into its criteria.
constexpr int32_t kUnknownType = 18;

// A missing manager and an unknown id both give a null pointer, so callers need one check and
// never touch the manager themselves.
Ptr<DlgInstance> FindInstance(int32_t id) {
    DlgManager *manager = GetDlgManager();
    return manager != nullptr ? manager->FindDlgInstance(id) : Ptr<DlgInstance>();
}

// The offered choice whose input id is the given one, or null.
Ptr<DlgChoiceInstance> FindChoice(const Ptr<DlgInstance> &instance, int32_t choiceID) {
    // Accepting a null instance lets callers nest this call directly around FindInstance.
    if (instance.get() == nullptr)
        return nullptr;
    DlgChoiceArray choices;
    // The choices are gathered anew on each call, so the answer reflects what the dialog offers
    // now and not what an earlier DlgGetChoices reported.
    DlgChoicesRuntime::GatherChoices(instance, choices);
    for (const Ptr<DlgChoiceInstance> &choice : choices) {
        // The success of FindInputID is tested before the ids are compared. Otherwise a script
        // asking for choice -1 would match the start value of a choice that has no input id.
        int32_t input = -1;
        if (choice->FindInputID(input) && input == choiceID)
            return choice;
    }
    return nullptr;
}

// A fresh evaluation context for the dialog (its own id from the manager; none without one).
Ptr<DlgContext> EvaluationContext(const Handle<Dlg> &dlg, bool count) {
    // The count flag selects the evaluation mode here; the callers that take it from a script also
    // hand it to the manager's search, and the two must agree.
    Ptr<DlgContext> context(new DlgContext(dlg, count ? eDlgModeEvaluateCounting : eDlgModeEvaluate, nullptr));
    return context;
}

// ---- Choices ------------------------------------------------------------------------------------------

int DlgGetChoices(lua_State *L) {
    // The id has to be read before the stack is cleared, since clearing removes the arguments. The
    // same order holds in the other functions here.
    const int32_t id = IntArg(L, 1);
    lua_settop(L, 0);
    lua_newtable(L);
    // The stack was just emptied, so this index is 1. Being absolute, it stays valid while the
    // tables and values of the choices are pushed above it.
    const int result = lua_gettop(L);
    Ptr<DlgInstance> instance = FindInstance(id);
    // An unknown instance gives an empty table rather than nil, so a script can loop over the
    // result without a check.
    if (instance.get() == nullptr)
        return 1;
    DlgChoiceArray choices;
    DlgChoicesRuntime::GatherChoices(instance, choices);
    static const Symbol sDisplayText("Choice Display Text"), sIcon("Choice Icon");
    int32_t k = 0;
    for (const Ptr<DlgChoiceInstance> &choice : choices) {
        int32_t input = -1;
        // A choice without an input id could not be selected by number, so it is left out. The
        // counter k moves only when an entry is stored, which keeps the array dense: if the second
        // of three choices has no id, the result holds entries 1 and 2.
        if (!choice->FindInputID(input))
            continue;
        lua_newtable(L);
        const int table = lua_gettop(L);
        lua_pushnumber(L, static_cast<lua_Number>(input));
        lua_setfield(L, table, "Choice ID");
        ScriptManager::PushDlgObjID(L, choice->mChoiceID.GetValue());
        lua_setfield(L, table, "Choice Object ID");
        String line = choice->GetFirstLine();
        // Only the local string is stripped, before it is handed to Lua.
        Dlg20StripTextMarkup(line);
        lua_pushstring(L, line.c_str());
        lua_setfield(L, table, "First Line");
        DlgScript::PushDlgTable(L, choice->GetDlgHandle());
        lua_setfield(L, table, "Dlog");
        Set<Symbol> keys;
        // Only the two known keys are passed on, and only if the choice's properties have them; a
        // script must expect either field to be nil.
        choice->mPresentationProps.GetKeys(keys, false);
        for (const Symbol &key : keys) {
            const char *name = key == sDisplayText ? "Choice Display Text" : key == sIcon ? "Choice Icon" : nullptr;
            if (name == nullptr)
                continue;
            // A result other than 1 means there is not exactly one value to store. Resetting the
            // top to the choice's table drops whatever was pushed, so the next setfield and the
            // final rawseti still find the stack as they expect it.
            if (ScriptManager::PushPropertyKeyValue(L, &choice->mPresentationProps, key, false) != 1) {
                lua_settop(L, table);
                continue;
            }
            lua_setfield(L, table, name);
        }
        // Storing pops the choice's table and leaves the result table on top, ready for the next
        // choice or for the return.
        lua_rawseti(L, result, ++k);
    }
    return 1;
}

// Selects by switching on the input state whose id is the choice id; the dialog is not called from
// here. The lookup comes first so that a stale or invented id never sets an input. The script gets
// no result in either case.
int DlgSelectChoice(lua_State *L) {
    const int32_t id = IntArg(L, 1), choiceID = IntArg(L, 2);
    lua_settop(L, 0);
    if (FindChoice(FindInstance(id), choiceID).get() != nullptr) {
        SetInputState(choiceID, true);
        return 0;
    }
    // A failed lookup is only reported on the console; no Lua error is raised and the calling
    // script carries on.
    ConsoleOut(0) << "Warning, DlgSelectChoice( instance id: " << id << ", choice id: " << choiceID
                  << " ) called, and instance and/or choice not found\n";
    return 0;
}

int DlgAddCallbackChoicesAvailable(lua_State *L) {
    const String name = StringArg(L, 1);
    lua_settop(L, 0);
    // The function is looked up by name when the LUAFunction is made, as with the callbacks in
    // DlgScriptFunctions.cpp, so a script has to define it before registering it.
    DlgCallbacks::AddChoicesAvailable(new LUAFunction(name));
    return 0;
}

int DlgAddCallbackChoicesChanged(lua_State *L) {
    const String name = StringArg(L, 1);
    lua_settop(L, 0);
    DlgCallbacks::AddChoicesChanged(new LUAFunction(name));
    return 0;
}

// ---- Look-ahead queries -----------------------------------------------------------------------------

int DlgChoiceLeadsToUnplayedNode(lua_State *L) {
    const int32_t type = DlgNodeTypeFromName(StringArg(L, 1));
    const int32_t id = IntArg(L, 2), choiceID = IntArg(L, 3);
    // A missing depth reads as 0, which is accepted; a negative one makes the answer false without
    // a search.
    const int32_t depth = static_cast<int32_t>(lua_tointeger(L, 4));
    lua_settop(L, 0);
    Ptr<DlgChoiceInstance> choice = FindChoice(FindInstance(id), choiceID);
    if (choice.get() == nullptr) {
        ConsoleOut(0) << "Warning, DlgChoiceLeadsToNewNode called, and instance and/or choice not found\n";
        lua_pushboolean(L, 0);
        return 1;
    }
    const Handle<Dlg> dlg = choice->GetDlgHandle();
    bool answer = false;
    // The cheap tests stand first, so the dialog object is asked for only when the type, the depth
    // and both ids are usable. The search starts from the pair of the choice's node and the choice
    // itself.
    if (type != kUnknownType && depth >= 0 && !choice->mNodeID.IsNull() && !choice->mChoiceID.IsNull() &&
        dlg.GetObject() != nullptr) {
        if (DlgManager *manager = GetDlgManager())
            answer = manager->LeadsToUnplayedNode(EvaluationContext(dlg, false), dlg, choice->mNodeID,
                                                  choice->mChoiceID, TypeCriteria(type), depth, true);
    }
    lua_pushboolean(L, answer ? 1 : 0);
    return 1;
}

int DlgObjectLeadsToUnplayedNode(lua_State *L) {
    const int32_t type = DlgNodeTypeFromName(StringArg(L, 1));
    const Handle<Dlg> dlg = DlgScript::GetDlgArg(L, 2);
    // An object name or id has meaning only within a dialog, so the dialog argument must be
    // resolved first.
    const DlgScript::Obj obj = DlgScript::GetDlgObjArg(L, 3, dlg);
    const int32_t depth = static_cast<int32_t>(lua_tointeger(L, 4));
    lua_settop(L, 0);
    bool answer = false;
    Dlg *loaded = dlg.IsNull() ? nullptr : dlg.GetObject();
    DlgManager *manager = GetDlgManager();
    if (type != kUnknownType && depth >= 0 && obj.Found() && loaded != nullptr && manager != nullptr) {
        // The search needs a node to start from. A named node is used as it is, with an empty
        // child id; a named child supplies its own id and the node that holds it. A folder child
        // has no such node, so the answer stays false.
        DlgNode *node = obj.mpNode != nullptr ? obj.mpNode : obj.OwnerNode(*loaded);
        const DlgObjID child = obj.mpChild != nullptr ? obj.mpChild->GetID() : DlgObjID();
        if (node != nullptr && !node->GetID().IsNull())
            answer = manager->LeadsToUnplayedNode(EvaluationContext(dlg, false), dlg, node->GetID(), child,
                                                  TypeCriteria(type), depth, false);
    }
    lua_pushboolean(L, answer ? 1 : 0);
    return 1;
}

// Reads (dlg, obj, type, count) and the start; false when the query gives up.
struct EvaluationArgs {
    Handle<Dlg> mDlg;
    // The start of the search. mChild keeps its empty id when the script named a node, and is set
    // only when it named a child.
    DlgObjID mNode, mChild;
    int32_t mType = kUnknownType;
    bool mbCount = false;
};
// On true, the dialog is loaded, the start node is set and the manager exists, which is why the
// callers use GetDlgManager() without a null check. The Lua stack is empty on either result, so a
// caller can return 0 or push its answer at once. An unknown type does not fail here; that is left
// to the caller.
bool ReadEvaluationArgs(lua_State *L, EvaluationArgs &args) {
    args.mDlg = DlgScript::GetDlgArg(L, 1);
    const DlgScript::Obj obj = DlgScript::GetDlgObjArg(L, 2, args.mDlg);
    args.mType = DlgNodeTypeFromName(StringArg(L, 3));
    args.mbCount = lua_toboolean(L, 4) != 0;
    lua_settop(L, 0);
    Dlg *loaded = args.mDlg.IsNull() ? nullptr : args.mDlg.GetObject();
    if (loaded == nullptr || !obj.Found() || GetDlgManager() == nullptr)
        return false;
    if (obj.mpNode != nullptr) {
        args.mNode = obj.mpNode->GetID();
        return true;
    }
    // Found() held and there is no node, so mpChild is set from here on. A folder child belongs to
    // no node and ends the query.
    DlgNode *owner = obj.OwnerNode(*loaded);
    if (owner == nullptr)
        return false;
    args.mNode = owner->GetID();
    args.mChild = obj.mpChild->GetID();
    return true;
}

// Gives the node table of the node the search ends at, or no result, which a script sees as nil,
// when the arguments are unusable or nothing matches.
int DlgEvaluateToNode(lua_State *L) {
    EvaluationArgs args;
    if (!ReadEvaluationArgs(L, args))
        return 0;
    DlgNodeAndDlg found;
    GetDlgManager()->EvaluateToNode(found, EvaluationContext(args.mDlg, args.mbCount), args.mDlg, args.mNode,
                                    args.mChild, TypeCriteria(args.mType), args.mbCount);
    if (found.mpNode.get() == nullptr)
        return 0;
    // The dialog comes from the search result and not from the arguments, so the node id is paired
    // with the dialog the manager reported for it.
    DlgScript::PushNodeTable(L, found.mpNode->GetID(), found.mDlg);
    return 1;
}

int DlgCollectNodesOfType(lua_State *L) {
    EvaluationArgs args;
    if (!ReadEvaluationArgs(L, args) || args.mType == kUnknownType)
        return 0;
    DCArray<DlgObjIDAndDlg> found;
    GetDlgManager()->CollectNodes(found, EvaluationContext(args.mDlg, args.mbCount), args.mDlg, args.mNode,
                                  args.mChild, TypeCriteria(args.mType), args.mbCount);
    // Finding nothing returns no value rather than an empty table, so a script must test for nil
    // before it loops.
    if (found.IsEmpty())
        return 0;
    lua_newtable(L);
    const int table = lua_gettop(L);
    for (int32_t i = 0; i < found.GetSize(); ++i) {
        DlgScript::PushNodeTable(L, found[i].mID, found[i].mDlg);
        // The engine array counts from 0 and the Lua array from 1: found[0] becomes entry 1.
        lua_rawseti(L, table, i + 1);
    }
    return 1;
}

// ---- Dialog contents --------------------------------------------------------------------------------

int DlgNodeGetNextNode(lua_State *L) {
    const Handle<Dlg> dlg = DlgScript::GetDlgArg(L, 1);
    const DlgScript::Obj obj = DlgScript::GetDlgObjArg(L, 2, dlg);
    lua_settop(L, 0);
    Dlg *loaded = dlg.IsNull() ? nullptr : dlg.GetObject();
    if (loaded == nullptr || !obj.Found())
        return 0;
    // The object's own id serves only as a guard: an object with a null id gets no answer,
    // whatever it points to.
    const DlgObjID own = obj.mpNode != nullptr ? obj.mpNode->GetID() : obj.mpChild->GetID();
    // A node leads on through its next link, a child through the node it is linked to. Either id
    // is looked up in this same dialog, and one that is null or finds no node gives no result.
    const DlgObjID next = obj.mpNode != nullptr ? obj.mpNode->mNext.mDlgObjID : obj.mpChild->GetLinkID();
    DlgNode *target = own.IsNull() ? nullptr : loaded->FindNode(next);
    if (target == nullptr)
        return 0;
    DlgScript::PushNodeTable(L, target->GetID(), dlg);
    return 1;
}

int DlgGetChainHeadNodes(lua_State *L) {
    const int n = lua_gettop(L);
    const Handle<Dlg> dlg = DlgScript::GetDlgArg(L, 1);
    // The argument count was taken before the stack is cleared. A missing or empty folder name
    // means every folder.
    const String folderName = n >= 2 ? StringArg(L, 2) : String();
    lua_settop(L, 0);
    Dlg *loaded = dlg.IsNull() ? nullptr : dlg.GetObject();
    if (loaded == nullptr)
        return 0;
    lua_newtable(L);
    const int table = lua_gettop(L);
    const Symbol wanted(folderName);
    int32_t k = 0;
    for (int32_t f = 0; f < loaded->GetNumFolders(); ++f) {
        DlgFolder *folder = loaded->GetFolder(f);
        // Folder names are compared as Symbols. A name that matches no folder leaves the table
        // empty, while an unusable dialog returned nothing above.
        if (folder == nullptr || (!folderName.empty() && !(folder->mName == wanted)))
            continue;
        for (int32_t c = 0; c < folder->mChildren.GetSize(); ++c) {
            DlgChild *child = folder->mChildren[c].get();
            // Children without a link have no head node to report. They do not advance k, so the
            // ids stay numbered without gaps across all the folders.
            if (child == nullptr || child->GetLinkID().IsNull())
                continue;
            ScriptManager::PushDlgObjID(L, child->GetLinkID().GetValue());
            lua_rawseti(L, table, ++k);
        }
    }
    return 1;
}

int DlgIsObjVisible(lua_State *L) {
    const Handle<Dlg> dlg = DlgScript::GetDlgArg(L, 1);
    const DlgScript::Obj obj = DlgScript::GetDlgObjArg(L, 2, dlg);
    lua_settop(L, 0);
    bool visible = false;
    Dlg *loaded = dlg.IsNull() ? nullptr : dlg.GetObject();
    if (loaded != nullptr && obj.Found()) {
        // Visibility is judged in a context of play mode, not in one of the evaluation modes the
        // look-ahead queries use. Context and instance are made for this one question; no dialog
        // is started.
        Ptr<DlgContext> context(new DlgContext(dlg, eDlgModePlay, nullptr));
        if (obj.mpNode != nullptr) {
            Ptr<DlgNodeInstance> instance = CreateDlgNodeInstance(obj.mpNode, *context, Handle<Dlg>());
            visible = instance.get() != nullptr && instance->IsNodeVisible(*instance);
        } else if (DlgNode *owner = obj.OwnerNode(*loaded)) {
            // A child instance is built with the node that holds the child, so a folder child,
            // having none, is reported as not visible.
            Ptr<DlgChildInstance> instance(new DlgChildInstance(*context, Handle<Dlg>(), owner, obj.mpChild->GetID()));
            instance->Init();
            visible = instance->IsVisible(obj.mpChild, *instance);
        }
    }
    lua_pushboolean(L, visible ? 1 : 0);
    return 1;
}

int DlgGetObjUserPropsValue(lua_State *L) {
    const Handle<Dlg> dlg = DlgScript::GetDlgArg(L, 1);
    const DlgScript::Obj obj = DlgScript::GetDlgObjArg(L, 2, dlg);
    const Symbol key = ScriptManager::GetSymbolArg(L, 3);
    lua_settop(L, 0);
    if (key.IsEmpty() || !obj.Found())
        return 0;
    // DlgNode and DlgChild share the DlgObjectPropsOwner base. The casts give both branches of the
    // conditional one type, which it could not find by itself for two unrelated pointers.
    DlgObjectPropsOwner *owner = obj.mpNode != nullptr ? static_cast<DlgObjectPropsOwner *>(obj.mpNode)
                                                       : static_cast<DlgObjectPropsOwner *>(obj.mpChild);
    PropertySet *props = owner->mDlgObjectProps.PeekProps(DlgObjectProps::eUserProps);
    if (props == nullptr)
        return 0;
    // The number of pushed values is passed straight on as the number of Lua results, so a key
    // that pushes nothing returns nothing.
    return ScriptManager::PushPropertyKeyValue(L, props, key, false);
}

int DlgGetTextNodeText(lua_State *L) {
    const Handle<Dlg> dlg = DlgScript::GetDlgArg(L, 1);
    const DlgScript::Obj obj = DlgScript::GetDlgObjArg(L, 2, dlg);
    lua_settop(L, 0);
    // Casting a null pointer gives null, so a missing object, a child and a node of another kind
    // all end at the single check below.
    auto *text = dynamic_cast<DlgNodeText *>(obj.mpNode);
    if (text == nullptr)
        return 0;
    lua_pushstring(L, text->mLangResProxy.GetText(true).c_str());
    return 1;
}

int DlgGetExchangeNodeSpeakers(lua_State *L) {
    const Handle<Dlg> dlg = DlgScript::GetDlgArg(L, 1);
    const DlgScript::Obj obj = DlgScript::GetDlgObjArg(L, 2, dlg);
    lua_settop(L, 0);
    auto *exchange = dynamic_cast<DlgNodeExchange *>(obj.mpNode);
    if (exchange == nullptr)
        return 0;
    DCArray<int> ids;
    // An exchange without lines answers an explicit nil, whereas an object that is no exchange
    // returned no value at all; an assignment in a script reads both as nil.
    if (exchange->CollectEntryIDs(DlgNodeExchange::Entry::eLine, ids) == 0) {
        lua_pushnil(L);
        return 1;
    }
    lua_newtable(L);
    const int table = lua_gettop(L);
    int32_t k = 0;
    for (int32_t i = 0; i < ids.GetSize(); ++i) {
        DlgLine *line = exchange->GetLine(ids[i]);
        if (line == nullptr)
            continue;
        const uint32_t flags = line->mLangResProxy.GetFlags(true).mFlags;
        // A line counts only if it is voiced and not silent, so one with both flags set is
        // skipped.
        if ((flags & LanguageRes::eIsVoiced) == 0 || (flags & LanguageRes::eIsSilent) != 0)
            continue;
        // There is one entry per line kept, in line order and with repeats: lines by A, B and A
        // give three entries. DlgGetExchangeNodeSpeakerNames gives just A and B for them.
        lua_pushstring(L, line->mLangResProxy.GetPrefix(true).c_str());
        lua_rawseti(L, table, ++k);
    }
    // When each line was filtered out, the empty table is replaced by nil, so a script never
    // receives an empty list from this function.
    if (k == 0) {
        lua_settop(L, 0);
        lua_pushnil(L);
    }
    return 1;
}

int DlgGetExchangeNodeSpeakerNames(lua_State *L) {
    const Handle<Dlg> dlg = DlgScript::GetDlgArg(L, 1);
    const DlgScript::Obj obj = DlgScript::GetDlgObjArg(L, 2, dlg);
    lua_settop(L, 0);
    // The set removes repeated names and orders them by their characters, so the result does not
    // follow the order of the lines.
    std::set<std::string> names;
    auto *exchange = dynamic_cast<DlgNodeExchange *>(obj.mpNode);
    // The type id is compared as well as the cast, so the node must report exactly the exchange
    // type.
    if (exchange != nullptr && !exchange->GetID().IsNull() && exchange->GetTypeID() == DlgNodeExchange::kTypeID) {
        DCArray<int> ids;
        exchange->CollectEntryIDs(DlgNodeExchange::Entry::eLine, ids);
        for (int32_t i = 0; i < ids.GetSize(); ++i)
            if (DlgLine *line = exchange->GetLine(ids[i]))
                names.insert(std::string(line->mLangResProxy.GetPrefix(true).c_str()));
    }
    // Made whatever was found: an object that is no exchange gives an empty table, not nil.
    lua_newtable(L);
    const int table = lua_gettop(L);
    int32_t k = 0;
    for (const std::string &name : names) {
        lua_pushstring(L, name.c_str());
        lua_rawseti(L, table, ++k);
    }
    return 1;
}

// Returns no value for any input, though resolving the arguments can still load the dialog.
int DlgGetNodeName(lua_State *L) {
    const Handle<Dlg> dlg = DlgScript::GetDlgArg(L, 1);
    (void)DlgScript::GetDlgObjArg(L, 2, dlg);
    lua_settop(L, 0);
    return 0;
}

// ---- Editing entry points: read their arguments, change nothing, answer failure ------------------

// Reads the dialog and, unless told not to, resolves the object (which may load the dialog).
void ReadEditArgs(lua_State *L, bool withObject) {
    const Handle<Dlg> dlg = DlgScript::GetDlgArg(L, 1);
    if (withObject)
        (void)DlgScript::GetDlgObjArg(L, 2, dlg);
}
// Returns zero results instead of pushing a nil; in an assignment the script still sees nil.
int AnswerNil(lua_State *L) {
    lua_settop(L, 0);
    return 0;
}
int AnswerFalse(lua_State *L) {
    lua_settop(L, 0);
    lua_pushboolean(L, 0);
    return 1;
}
int DlgAddNode(lua_State *L) {
    ReadEditArgs(L, false);
    return AnswerNil(L);
}
int DlgInsertNode(lua_State *L) {
    ReadEditArgs(L, true);
    return AnswerNil(L);
}
int DlgTextNodeSetText(lua_State *L) {
    ReadEditArgs(L, true);
    return AnswerNil(L);
}
// The number is never read. It only makes each instantiation a function of its own, so that every
// script name in the table below has a separate address with the same behaviour.
template <int Unused> int EditFalse(lua_State *L) {
    ReadEditArgs(L, true);
    return AnswerFalse(L);
}
int DlgSetObjUserPropsValue(lua_State *L) {
    ReadEditArgs(L, true);
    (void)ScriptManager::GetSymbolArg(L, 3);
    return AnswerFalse(L);
}

// Binds the names scripts call to the functions above. A new EditFalse entry needs a number not
// yet used if it is to stay distinct.
const ScriptFunctionRecord kDlgQueryFunctions[] = {
    {"DlgAddCallbackChoicesAvailable", &DlgAddCallbackChoicesAvailable},
    {"DlgAddCallbackChoicesChanged", &DlgAddCallbackChoicesChanged},
    {"DlgGetChoices", &DlgGetChoices},
    {"DlgSelectChoice", &DlgSelectChoice},
    {"DlgGetNodeName", &DlgGetNodeName},
    {"DlgIsObjVisible", &DlgIsObjVisible},
    {"DlgGetObjUserPropsValue", &DlgGetObjUserPropsValue},
    {"DlgChoiceLeadsToUnplayedNode", &DlgChoiceLeadsToUnplayedNode},
    {"DlgObjectLeadsToUnplayedNode", &DlgObjectLeadsToUnplayedNode},
    {"DlgEvaluateToNode", &DlgEvaluateToNode},
    {"DlgGetTextNodeText", &DlgGetTextNodeText},
    {"DlgGetExchangeNodeSpeakers", &DlgGetExchangeNodeSpeakers},
    {"DlgCollectNodesOfType", &DlgCollectNodesOfType},
    {"DlgGetExchangeNodeSpeakerNames", &DlgGetExchangeNodeSpeakerNames},
    {"DlgNodeGetNextNode", &DlgNodeGetNextNode},
    {"DlgGetChainHeadNodes", &DlgGetChainHeadNodes},
    {"DlgAddNode", &DlgAddNode},
    {"DlgSetJumpData", &EditFalse<1>},
    {"DlgSetChore", &EditFalse<2>},
    {"DlgNodeSetBoolRuleVisibility", &EditFalse<3>},
    {"DlgNodeSetIntRuleVisibility", &EditFalse<4>},
    {"DlgNodeSetFloatRuleVisibility", &EditFalse<5>},
    {"DlgSetNodeName", &EditFalse<6>},
    {"DlgSetScriptText", &EditFalse<7>},
    {"DlgAddExchangeText", &EditFalse<8>},
    {"DlgSetTimeCondition", &EditFalse<9>},
    {"DlgSetSequenceNodeData", &EditFalse<10>},
    {"DlgInsertNode", &DlgInsertNode},
    {"DlgTextNodeSetText", &DlgTextNodeSetText},
    {"DlgSetObjUserPropsValue", &DlgSetObjUserPropsValue},
};

} // namespace

const ScriptFunctionList &GetDlgQueryScriptFunctions() {
    // The count is taken from the array itself, so adding a record above needs no change here. The
    // list is built on the first call and the same object is returned from then on.
    static const ScriptFunctionList sList = {kDlgQueryFunctions, static_cast<int32_t>(std::size(kDlgQueryFunctions))};
    return sList;
}
