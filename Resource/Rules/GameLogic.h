// Module and game-logic property sets: the process-wide handles that tie game content to engine
// behaviour. The twenty module sets ("module_light.prop", ...) decide which engine modules an
// agent gets: a module is switched on for an agent exactly when the agent's property set has the
// module's set among its ancestors. The game-logic set ("runtime_game_logic.prop") is made at
// run time; scripts and rules read it as the current game state, and at start-up it inherits
// from the set that the preference "Default Game Logic Properties" names.
//
// Agents live in the scene layer above this one; it installs GameLogicAgentHooks (how an agent's
// property set is reached, and an agent found by name) and each module's attach routine. Until
// then no agent is found and no module is attached.
//
// Invariants: the module handles are null before InitModulePropertySets and after
// ReleaseModulePropertySets; the game-logic handle is null before InitGameLogicProperties and
// after ReleaseGameLogicProperties, and in between names the non-purgeable run-time set (or an
// agent's set, after SetGameLogicFromAgent). Main thread only.
#pragma once

#include <cstdint>

#include "Core/Containers/WeakPtr.h"
#include "Core/String.h"
#include "Core/Symbol.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/PropertySet/PropertySet.h"

class Agent;

// The set a handle names when it can be reached (it holds or can load its object), else null.
inline PropertySet *ReachPropertySet(const HandleBase &handle) {
    return PropertySet::IsUsable(handle) ? static_cast<PropertySet *>(handle.GetObject()) : nullptr;
}

// What this layer needs of agents, installed by the scene layer.
class GameLogicAgentHooks {
public:
    GameLogicAgentHooks() = default;
    GameLogicAgentHooks(const GameLogicAgentHooks &) = delete;
    GameLogicAgentHooks &operator=(const GameLogicAgentHooks &) = delete;
    virtual ~GameLogicAgentHooks();

    static GameLogicAgentHooks &Get() { return spInstalled != nullptr ? *spInstalled : Default(); }
    // Null goes back to the default object (no agents).
    static void Install(GameLogicAgentHooks *hooks);

    // The handle of an agent's own property set (the null handle for none).
    virtual Handle<PropertySet> GetAgentProperties(Agent * /*agent*/) { return Handle<PropertySet>(); }
    // The property set of the agent of that name among the open scenes (the null handle when
    // there is no such agent).
    virtual Handle<PropertySet> FindAgentProperties(const Symbol & /*agentName*/) { return Handle<PropertySet>(); }

private:
    static GameLogicAgentHooks &Default();
    static constinit GameLogicAgentHooks *spInstalled;
};

// The modules, in the order of their handles.
enum class AgentModule : int32_t {
    eScene,
    eLight,
    eCamera,
    eSelectable,
    eSkeleton,
    eRenderable,
    ePathTo,
    eNavCam,
    eText,
    eRollover,
    eTrigger,
    eDialog,
    eFootsteps,
    eWalkAnimator,
    eStyle,
    eCursor, // its handle is set, but it is not attached to agents
    eLipsync,
    eMoviePlayer,
    eAfterEffect,
    eViewport,
    eCount
};
constexpr int32_t kAgentModuleCount = static_cast<int32_t>(AgentModule::eCount);

// "module_scene.prop", ... in module order.
const char *GetModulePropertySetName(AgentModule module);
// The module's handle (null before InitModulePropertySets).
Handle<PropertySet> &GetModulePropertySet(AgentModule module);

// A module's attach routine: reaches the agent's property set and attaches the module to the
// agent when the set inherits from the module's set (AgentInheritsModule).
using AgentModuleAttach = void (*)(Agent *agent, const Handle<PropertySet> &module);
void SetAgentModuleAttach(AgentModule module, AgentModuleAttach attach);
// Whether the agent's property set has the module's set among its ancestors.
bool AgentInheritsModule(Agent *agent, const Handle<PropertySet> &module);

// Start-up: sets the twenty handles by name with the property-set type, in module order.
void InitModulePropertySets();
// Runs the attach routine of every attached module, in the order 1 to 15, 17, 18, 20, 19 (the
// cursor module is not attached; the after-effect module comes last). A module's attach may run
// scripts (a camera pushed, say) that delete the agent: given the agent's weak identity (`self`),
// the walk stops as soon as the agent is gone.
void AttachAgentModules(Agent *agent, WeakPointerID *self = nullptr);
// Shutdown: clears the twenty handles.
void ReleaseModulePropertySets();

// The run-time set's name and the preference key that names its parent.
extern const char kGameLogicPropertiesName[]; // "runtime_game_logic.prop"
extern const char kDefaultGameLogicKey[];     // "Default Game Logic Properties"

// Start-up: makes the run-time set, then inherits from the set the preference names.
void InitGameLogicProperties();
Handle<PropertySet> &GetGameLogicProperties();
// The preference's text (searched with parents); the key is created empty in the preferences
// when they lack it, unless the start found no game data or could not read a preference set or an
// archive of it (ResourceAppHooks::HasGameData). Empty when there are no preferences.
String GetGameLogicPropertiesName();
// Makes the given set the only parent of the game-logic set (nothing when it already inherits
// from it; otherwise the set is cleared first).
void SetGameLogicParent(const Handle<PropertySet> &parent);
// Removes every parent, key and callback of the game-logic set.
void ClearGameLogic();
// The game-logic handle names the agent's own property set.
void SetGameLogicFromAgent(Agent *agent);
// Shutdown: clears the game-logic handle.
void ReleaseGameLogicProperties();
