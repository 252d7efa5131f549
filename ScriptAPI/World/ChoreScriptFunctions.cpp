// The chore script functions: playing a chore under a new playback controller (handing the
// controller back, or waiting for its end), the global agent remap that plays without pairs of
// their own use, and reading or changing a loaded chore: its length, its agent names and list,
// how a role is attached, the values of a resource's control animation, and which of a role's
// voice lines is enabled.
//
// The chore argument is a chore name (its extension becomes "chore") or a chore handle's table.
// The players and ChoreGetAgents first ask whether the chore is present (loaded, known to exist,
// loading, or found by the file system and not failed) and otherwise answer their default; the
// other functions reach the chore object, loading it when needed. Edits change the chore the
// object cache holds, so every later play sees them; no file is written. Failures are silent and
// give the default result; none raises a script error.
//
// ChoreForceLookAtConstraint reaches into a playing chore: the named chore's agent instance on
// the agent, its mixer of the named node, and every look-at value among that mixer's records,
// whose look-at then considers only the given constraint. A look-at's value is a Transform, so
// the mixer that holds it is a Transform mixer (a Quaternion mixer, the other rotation mixer,
// is searched as well); values are recognised by their class, never by the description they
// answer.
// A wait called outside a script thread, or where the thread cannot yield (inside a protected
// call), returns at once instead of raising the yield's script error.
#include <iterator>

#include "Platform/CRT/WinCRT.h"
#include "Animation/Chores/ChoreAgent.h"
#include "Animation/Playback/Animation.h"

#include "Animation/Playback/AnimationManager.h"
#include "Animation/Chores/Chore.h"
#include "Animation/Chores/ChoreAgentInst.h"
#include "Animation/Chores/ChoreInst.h"
#include "Animation/Chores/ChoreResource.h"
#include "Animation/Playback/PlaybackController.h"
#include "Animation/Procedural/ProceduralLookAt.h"
#include "Animation/Mixers/AnimationMixerBase.h"
#include "Core/Containers/DCArray.h"
#include "Core/Containers/Map.h"
#include "Core/String.h"
#include "Scene/Agent.h"
#include "Scene/Node.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

constexpr int32_t kDefaultPriority = 100;

// A string argument: a number gives its text, any other value the empty string.
String NameArg(lua_State *L, int index) {
    const char *text = ScriptManager::IsStringArg(L, index) ? ScriptManager::ToStringArg(L, index) : nullptr;
    return text != nullptr ? String(text) : String();
}

// The pairs (first, first + 1), (first + 2, first + 3), ... up to `last` while a whole pair
// remains; a later pair with the same chore agent name replaces the earlier one.
void ReadPairs(lua_State *L, int first, int last, Map<String, String> &out) {
    for (int i = first; i + 1 <= last; i += 2)
        out[NameArg(L, i)] = NameArg(L, i + 1);
}

Handle<Chore> ChoreArg(lua_State *L, int index) { return ScriptManager::GetResourceHandleArg<Chore>(L, index); }

// The chore object of a present chore (loaded here when needed), else null.
Chore *PresentChore(const Handle<Chore> &handle) {
    if (handle.IsNull() || !ChoreResource::IsObjectPresent(handle))
        return nullptr;
    return handle.GetObject();
}

enum class ChorePlayKind { eReturn, eAndWait };

int PlayChoreAs(lua_State *L, ChorePlayKind kind) {
    const int argc = lua_gettop(L);
    lua_checkstack(L, 2);
    Handle<Chore> handle = ChoreArg(L, 1);
    Chore *chore = PresentChore(handle);
    if (chore == nullptr) {
        lua_settop(L, 0);
        if (kind == ChorePlayKind::eAndWait)
            return 0;
        lua_pushnil(L);
        return 1;
    }
    int32_t priority = kDefaultPriority;
    if (argc >= 2)
        priority = ScriptManager::ToTruncatedIntArg(L, 2);
    Map<String, String> remap;
    if (argc >= 4)
        ReadPairs(L, 3, argc, remap);
    lua_settop(L, 0);

    Ptr<PlaybackController> controller(PlaybackController::New());
    if (!controller) {
        if (kind == ChorePlayKind::eAndWait)
            return 0;
        lua_pushnil(L);
        return 1;
    }
    chore->CreateInstance(priority, argc >= 4 ? &remap : nullptr, controller);
    controller->Play();
    // A chore a script starts plays once, whatever its own looping flag says.
    controller->ClearFlags(PlaybackController::eLooping);
    if (kind == ChorePlayKind::eAndWait) {
        return script_args::WaitOn(L, controller.get());
    }
    ScriptManager::PushValue(L, controller.get(), GetMetaClassDescription<PlaybackController>());
    return 1;
}

int ChorePlay(lua_State *L) { return PlayChoreAs(L, ChorePlayKind::eReturn); }
int ChorePlayAndWait(lua_State *L) { return PlayChoreAs(L, ChorePlayKind::eAndWait); }

int ChoreSetAgentRemap(lua_State *L) {
    const int argc = lua_gettop(L);
    Map<String, String> remap;
    // An odd count adds no pair at all, not all pairs but the last.
    if (argc >= 2 && argc % 2 == 0)
        ReadPairs(L, 1, argc, remap);
    lua_settop(L, 0);
    Chore::SetAgentRemap(&remap);
    return 0;
}

int ChoreGetAgents(lua_State *L) {
    lua_checkstack(L, 4);
    Handle<Chore> handle = ChoreArg(L, 1);
    lua_settop(L, 0);
    Chore *chore = PresentChore(handle);
    if (chore == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    DCArray<String> names;
    chore->GetAgentNames(names);
    lua_newtable(L);
    // Keys from 0, as the engine's other name lists are built: Lua's # sees one less.
    for (int i = 0; i < names.GetSize(); ++i) {
        lua_pushnumber(L, lua_Number(i));
        lua_pushstring(L, names[i].c_str());
        lua_settable(L, -3);
    }
    return 1;
}

int ChoreGetLength(lua_State *L) {
    lua_checkstack(L, 2);
    Handle<Chore> handle = ChoreArg(L, 1);
    lua_settop(L, 0);
    Chore *chore = handle.GetObject();
    lua_pushnumber(L, chore != nullptr ? chore->mLength : 0.0f);
    return 1;
}

int ChoreSetLength(lua_State *L) {
    lua_checkstack(L, 2);
    Handle<Chore> handle = ChoreArg(L, 1);
    const float length = float(lua_tonumber(L, 2));
    lua_settop(L, 0);
    Chore *chore = handle.GetObject();
    if (chore != nullptr)
        chore->SetLength(length);
    lua_pushboolean(L, chore != nullptr);
    return 1;
}

// The chore agent of the chore (argument 1) named by argument 2, ignoring case; the chore is
// loaded when needed. Null when either is missing.
ChoreAgent *ChoreAgentArg(lua_State *L, Handle<Chore> &holder) {
    holder = ChoreArg(L, 1);
    Chore *chore = holder.GetObject();
    if (chore == nullptr)
        return nullptr;
    return chore->GetChoreAgent(chore->FindAgent(NameArg(L, 2)));
}

int ChoreRemoveAgent(lua_State *L) {
    lua_checkstack(L, 2);
    Handle<Chore> handle = ChoreArg(L, 1);
    const String name = NameArg(L, 2);
    lua_settop(L, 0);
    Chore *chore = handle.GetObject();
    const int index = chore != nullptr ? chore->FindAgent(name) : -1;
    if (index >= 0)
        chore->RemoveAgent(index);
    lua_pushboolean(L, index >= 0);
    return 1;
}

int ChoreSetAttachmentAgent(lua_State *L) {
    lua_checkstack(L, 2);
    Handle<Chore> holder;
    ChoreAgent *role = ChoreAgentArg(L, holder);
    const String target = NameArg(L, 3);
    const String node = NameArg(L, 4);
    lua_settop(L, 0);
    if (role != nullptr) {
        role->mAttachment.mbDoAttach = !target.empty();
        role->mAttachment.mAttachTo = target;
        role->mAttachment.mAttachToNode = node;
    }
    return 0;
}

int ChoreSetAttachmentPosition(lua_State *L) {
    lua_checkstack(L, 2);
    Handle<Chore> holder;
    ChoreAgent *role = ChoreAgentArg(L, holder);
    const Vector3 position(float(lua_tonumber(L, 3)), float(lua_tonumber(L, 4)), float(lua_tonumber(L, 5)));
    lua_settop(L, 0);
    if (role != nullptr)
        role->mAttachment.mAttachPos = position;
    return 0;
}

int ChoreSetAttachmentRotation(lua_State *L) {
    lua_checkstack(L, 2);
    Handle<Chore> holder;
    ChoreAgent *role = ChoreAgentArg(L, holder);
    const float x = float(lua_tonumber(L, 3)) * script_args::kDegreesToRadians;
    const float y = float(lua_tonumber(L, 4)) * script_args::kDegreesToRadians;
    const float z = float(lua_tonumber(L, 5)) * script_args::kDegreesToRadians;
    lua_settop(L, 0);
    if (role != nullptr) {
        Quaternion rotation;
        rotation.SetEuler(x, y, z);
        role->mAttachment.mAttachQuat = rotation;
    }
    return 0;
}

int ChoreSetAttachmentQuaternion(lua_State *L) {
    lua_checkstack(L, 2);
    Handle<Chore> holder;
    ChoreAgent *role = ChoreAgentArg(L, holder);
    Quaternion rotation(float(lua_tonumber(L, 3)), float(lua_tonumber(L, 4)), float(lua_tonumber(L, 5)),
                        float(lua_tonumber(L, 6)));
    lua_settop(L, 0);
    if (role != nullptr) {
        rotation.Normalize();
        role->mAttachment.mAttachQuat = rotation;
    }
    return 0;
}

int ChoreSetAttachmentPreserveWorldPos(lua_State *L) {
    lua_checkstack(L, 2);
    Handle<Chore> holder;
    ChoreAgent *role = ChoreAgentArg(L, holder);
    const bool on = lua_toboolean(L, 3) != 0;
    lua_settop(L, 0);
    if (role != nullptr)
        role->mAttachment.mbAttachPreserveWorldPos = on;
    return 0;
}

int ChoreSetAttachmentLeaveAttached(lua_State *L) {
    lua_checkstack(L, 2);
    Handle<Chore> holder;
    ChoreAgent *role = ChoreAgentArg(L, holder);
    const bool on = lua_toboolean(L, 3) != 0;
    lua_settop(L, 0);
    if (role != nullptr)
        role->mAttachment.mbLeaveAttachedWhenComplete = on;
    return 0;
}

int ChoreResourceRemoveAnimatedValue(lua_State *L) {
    lua_checkstack(L, 2);
    Handle<Chore> handle = ChoreArg(L, 1);
    const int32_t index = script_args::TruncatedInt(L, 2);
    const String name = NameArg(L, 3);
    lua_settop(L, 0);
    Chore *chore = handle.GetObject();
    if (chore == nullptr || index < 0 || index >= chore->GetNumResources())
        return 0;
    ChoreResource *resource = chore->GetResource(index);
    if (resource == nullptr)
        return 0;
    Animation &control = resource->GetControlAnimation();
    if (AnimationValueInterfaceBase *value = control.FindValue(Symbol(name)))
        control.RemoveValue(value);
    return 0;
}

// The extension of a resource name: the text after its last "."; empty without one.
String ChoreResourceExtension(const String &name) {
    const size_t dot = name.rfind('.');
    return dot == String::npos ? String() : name.substr(dot + 1);
}

int ChoreAgentEnableRandomSFX(lua_State *L) {
    lua_checkstack(L, 2);
    Handle<Chore> handle = ChoreArg(L, 1);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 2);
    lua_settop(L, 0);
    Chore *chore = handle.GetObject();
    if (chore == nullptr || !agent)
        return 0;
    ChoreAgent *role = chore->GetChoreAgent(chore->FindAgent(agent->mName));
    if (role == nullptr)
        return 0;
    DCArray<ChoreResource *> voices;
    for (int i = 0; i < role->GetNumResources(); ++i) {
        const int index = role->GetResourceIndex(i);
        if (index < 0 || index >= chore->GetNumResources())
            continue;
        ChoreResource *resource = chore->GetResource(index);
        if (resource != nullptr && ChoreResourceExtension(resource->mResName) == "vox")
            voices.Add(resource);
    }
    const int count = voices.GetSize();
    const float draw = float(WinCRT::Rand()) / 32767.0f;
    int chosen = static_cast<int>(float(count) * draw);
    if (chosen > count - 1)
        chosen = count - 1;
    for (int i = 0; i < count; ++i)
        voices[i]->SetEnabled(i == chosen);
    return 0;
}

// Sets the forced constraint of the look-at owning each look-at value among the records.
void ForceConstraint(const AnimationMixerBase::ValueList &records, int32_t index) {
    for (AnimationMixerValueInfo *r = records.GetHead(); r != nullptr; r = AnimationMixerBase::ValueList::Next(r))
        if (auto *value = dynamic_cast<Procedural_LookAt_Value *>(r->mpValue); value != nullptr && value->mpOwner)
            value->mpOwner->mForcedConstraintIndex = index;
}

int ChoreForceLookAtConstraint(lua_State *L) {
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    const String choreName = NameArg(L, 2);
    const String valueName = NameArg(L, 3);
    const int32_t index = ScriptManager::ToTruncatedIntArg(L, 4);
    lua_settop(L, 0);
    if (!agent || !agent->mpNode)
        return 0;
    AnimationManager *manager = AnimationManager::GetOrCreate(agent.get());
    Ptr<PlaybackController> controller =
        manager != nullptr ? manager->FindController(Symbol(choreName)) : Ptr<PlaybackController>();
    ChoreInst *inst = controller ? controller->GetObjData<ChoreInst>(Symbol(), false) : nullptr;
    ChoreAgentInst *agentInst = inst != nullptr ? inst->FindAgentInst(agent.get()) : nullptr;
    AnimationValueInterfaceBase *value = agentInst != nullptr ? agentInst->FindValue(Symbol(valueName)) : nullptr;
    AnimationMixerBase *mixer = value != nullptr ? value->GetMixer() : nullptr;
    if (mixer == nullptr)
        return 0;
    MetaClassDescription *type = mixer->GetValueClassDescription();
    if (type != GetMetaClassDescription<Transform>() && type != GetMetaClassDescription<Quaternion>())
        return 0;
    ForceConstraint(mixer->GetActiveValues(), index);
    ForceConstraint(mixer->GetInactiveValues(), index);
    return 0;
}

const ScriptFunctionRecord kChoreFunctions[] = {
    {"ChorePlay", &ChorePlay},
    {"ChorePlayAndWait", &ChorePlayAndWait},
    {"ChoreSetAgentRemap", &ChoreSetAgentRemap},
    {"ChoreGetAgents", &ChoreGetAgents},
    {"ChoreGetLength", &ChoreGetLength},
    {"ChoreSetLength", &ChoreSetLength},
    {"ChoreForceLookAtConstraint", &ChoreForceLookAtConstraint},
    {"ChoreRemoveAgent", &ChoreRemoveAgent},
    {"ChoreSetAttachmentAgent", &ChoreSetAttachmentAgent},
    {"ChoreSetAttachmentPosition", &ChoreSetAttachmentPosition},
    {"ChoreSetAttachmentRotation", &ChoreSetAttachmentRotation},
    {"ChoreSetAttachmentQuaternion", &ChoreSetAttachmentQuaternion},
    {"ChoreSetAttachmentPreserveWorldPos", &ChoreSetAttachmentPreserveWorldPos},
    {"ChoreSetAttachmentLeaveAttached", &ChoreSetAttachmentLeaveAttached},
    {"ChoreResourceRemoveAnimatedValue", &ChoreResourceRemoveAnimatedValue},
    {"ChoreAgentEnableRandomSFX", &ChoreAgentEnableRandomSFX},
};

} // namespace

const ScriptFunctionList &GetChoreScriptFunctions() {
    static const ScriptFunctionList sList = {kChoreFunctions, static_cast<int32_t>(std::size(kChoreFunctions))};
    return sList;
}
