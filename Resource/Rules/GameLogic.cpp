// Module and game-logic property sets.
#include "Resource/Rules/GameLogic.h"

#include "Resource/ObjCache/ResourceHooks.h"

// Keeps two kinds of process-wide property-set handles: one per agent module, and one for the
// current game logic. Start-up names the module handles. AttachAgentModules then passes each to
// the routine registered for its module, which can ask AgentInheritsModule whether the agent's set
// descends from it. The game-logic handle first names a run-time set whose parent comes from a
// preference, and can later be pointed at an agent's own set. Agents are reached only through the
// installed hooks, so the scene layer must install them before an agent's properties can be found.
constinit GameLogicAgentHooks *GameLogicAgentHooks::spInstalled = nullptr;

GameLogicAgentHooks &GameLogicAgentHooks::Default() {
    static GameLogicAgentHooks *sDefault = new GameLogicAgentHooks();
    return *sDefault;
}
GameLogicAgentHooks::~GameLogicAgentHooks() {
    // Only the installed object resets the pointer: destroying hooks that were already replaced
    // leaves their successor in place.
    if (spInstalled == this)
        spInstalled = nullptr;
}
void GameLogicAgentHooks::Install(GameLogicAgentHooks *hooks) { spInstalled = hooks; }

const char kGameLogicPropertiesName[] = "runtime_game_logic.prop";
const char kDefaultGameLogicKey[] = "Default Game Logic Properties";

namespace {

// Indexed by AgentModule, so the order must match the enum: entry 1 is module_light.prop because
// eLight is 1. A swapped pair would tie a module to the wrong set.
constexpr const char *kModuleNames[kAgentModuleCount] = {
    "module_scene.prop",      "module_light.prop",       "module_camera.prop",       "module_selectable.prop",
    "module_skeleton.prop",   "module_renderable.prop",  "module_path_to.prop",      "module_nav_cam.prop",
    "module_text.prop",       "module_rollover.prop",    "module_trigger.prop",      "module_dialog.prop",
    "module_footsteps.prop",  "module_walk_animator.prop", "module_style.prop",      "module_cursor.prop",
    "module_lipsync.prop",    "module_movieplayer.prop", "module_after_effect.prop", "module_viewport.prop",
};

// The handles live for the whole process (handles released during static destruction would
// touch records of a cache that is gone).
struct ModuleState {
    Handle<PropertySet> mHandles[kAgentModuleCount];
    AgentModuleAttach mAttach[kAgentModuleCount] = {};
};
ModuleState &Modules() {
    static ModuleState *sState = new ModuleState();
    return *sState;
}

Handle<PropertySet> &GameLogicHandle() {
    static Handle<PropertySet> *sHandle = new Handle<PropertySet>();
    return *sHandle;
}

// A value outside the enum's range falls back to 0: eCount (20) gives the scene module's entry, so
// the arrays are not overrun.
int32_t Index(AgentModule module) {
    const int32_t index = static_cast<int32_t>(module);
    return index >= 0 && index < kAgentModuleCount ? index : 0;
}

} // namespace

const char *GetModulePropertySetName(AgentModule module) { return kModuleNames[Index(module)]; }
Handle<PropertySet> &GetModulePropertySet(AgentModule module) { return Modules().mHandles[Index(module)]; }

void SetAgentModuleAttach(AgentModule module, AgentModuleAttach attach) { Modules().mAttach[Index(module)] = attach; }

bool AgentInheritsModule(Agent *agent, const Handle<PropertySet> &module) {
    if (agent == nullptr || module.IsNull())
        return false;
    PropertySet *props = ReachPropertySet(GameLogicAgentHooks::Get().GetAgentProperties(agent));
    return props != nullptr && props->IsMyParent(module, true);
}

void InitModulePropertySets() {
    MetaClassDescription *type = GetMetaClassDescription<PropertySet>();
    for (int32_t i = 0; i < kAgentModuleCount; ++i)
        Modules().mHandles[i].SetByName(String(kModuleNames[i]), type);
}

void AttachAgentModules(Agent *agent, WeakPointerID *self) {
    using M = AgentModule;
    // eAfterEffect (18) stands after eViewport (19), so this list cannot be replaced by a loop
    // over the enum. A routine registered for eCursor is not run here.
    static constexpr AgentModule kOrder[] = {M::eScene,     M::eLight,       M::eCamera,   M::eSelectable, M::eSkeleton,
                                             M::eRenderable, M::ePathTo,     M::eNavCam,   M::eText,       M::eRollover,
                                             M::eTrigger,   M::eDialog,      M::eFootsteps, M::eWalkAnimator, M::eStyle,
                                             M::eLipsync,   M::eMoviePlayer, M::eViewport, M::eAfterEffect};
    ModuleState &state = Modules();
    // Taken before the first routine runs, while the agent still exists; a routine may delete it,
    // after which this tests false. With a null self the walk has no such check.
    const WeakPtr<WeakPointerID> alive(self);
    for (AgentModule module : kOrder) {
        const int32_t i = Index(module);
        if (self != nullptr && !alive)
            return;
        if (state.mAttach[i] != nullptr)
            state.mAttach[i](agent, state.mHandles[i]);
    }
}

// The attach routines stay registered; only the handles are emptied.
void ReleaseModulePropertySets() {
    for (Handle<PropertySet> &handle : Modules().mHandles)
        handle.Clear();
}

void InitGameLogicProperties() {
    // The run-time set must exist first, because SetGameLogicParent reaches it through this handle
    // and does nothing without it.
    GameLogicHandle() = CreateRuntimePropertySet(String(kGameLogicPropertiesName));
    Handle<PropertySet> parent;
    parent.SetByName(GetGameLogicPropertiesName(), GetMetaClassDescription<PropertySet>());
    SetGameLogicParent(parent);
}

Handle<PropertySet> &GetGameLogicProperties() { return GameLogicHandle(); }

String GetGameLogicPropertiesName() {
    HandleBase *prefsHandle = ResourceAppHooks::Get().GetPrefs();
    PropertySet *prefs = prefsHandle != nullptr ? ReachPropertySet(*prefsHandle) : nullptr;
    if (prefs == nullptr)
        return String();
    const Symbol key(kDefaultGameLogicKey);
    // The search includes parents, so an inherited value is not hidden by a new empty key.
    if (!prefs->ExistKey(key, true)) {
        // Without the game's data (none found, or a preference set or an archive of it unread) the
        // key is missing only for lack of it; made now, it would be saved with the player's
        // preferences and hide the game's value at every later start. The name is empty all the
        // same.
        if (!ResourceAppHooks::Get().HasGameData())
            return String();
        prefs->SetKeyValue(key, String());
    }
    String name;
    prefs->GetKeyValue(key, name, 1);
    return name;
}

void SetGameLogicParent(const Handle<PropertySet> &parent) {
    PropertySet *logic = ReachPropertySet(GameLogicHandle());
    // An ancestor at any depth is enough, and the set's keys then survive. A null or unreachable
    // parent goes on to the clearing below, leaving the set with neither parents nor keys.
    if (logic != nullptr && !parent.IsNull() && logic->IsMyParent(parent, true))
        return;
    ClearGameLogic();
    if (logic != nullptr && ReachPropertySet(parent) != nullptr)
        logic->AddParent(parent, false);
}

void ClearGameLogic() {
    if (PropertySet *logic = ReachPropertySet(GameLogicHandle())) {
        logic->ClearParents();
        logic->ClearKeys(true);
    }
}

void SetGameLogicFromAgent(Agent *agent) {
    if (agent == nullptr)
        return;
    Handle<PropertySet> &handle = GameLogicHandle();
    // From here on ClearGameLogic and SetGameLogicParent change the agent's own set. If the hooks
    // return a null handle, the game-logic handle stays null and both do nothing.
    handle.Clear();
    handle = GameLogicAgentHooks::Get().GetAgentProperties(agent);
}

void ReleaseGameLogicProperties() { GameLogicHandle().Clear(); }
