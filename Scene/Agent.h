// Agent: the unit of a scene. A named object with a scene-graph node that places it, the scene it
// belongs to, a runtime property set through which scripts and the editor configure it, a
// visibility flag, and the modules that hang on its node. Scenes create and delete agents; a
// per-frame set-up pass (SetupPendingAgents) turns a new agent into a working one: its visibility
// bound to "Runtime: Visible", its modules attached from the module property sets it inherits,
// the scripts' set-up hooks told, and last its attachment to another agent's node.
//
// Every agent sits in the list of all agents (save games walk it) and, until set up, in the list
// of agents waiting for set-up; the agent set orders every agent of every scene by its name
// Symbol (unsigned 64-bit, unique keys: a second agent of one name is not in the set, and
// FindAgent answers the first). Agents come from the pool "Agent". Ptr<Agent> counts nothing:
// the scene that created an agent alone deletes it (DeleteAgent).
//
// Invariants: the node's name equals mNameSymbol and its agent is this agent; an agent in the
// set is found under its own mNameSymbol; walks that call scripts (set-up hooks, destroy
// callbacks) hold weak references to the agents they visit and pass over those that died in
// between. Main thread only.
#pragma once

#include <cstdint>

#include "Core/Containers/Function.h"
#include "Core/Containers/IntrusiveSet.h"
#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Ptr.h"
#include "Core/Containers/Set.h"
#include "Core/Containers/WeakPtr.h"
#include "Core/String.h"
#include "Core/Symbol.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Node.h"

class Camera;
class Scene;

struct TagAgentSet {
    static constexpr const char kMetaTypeName[] = "struct TagAgentSet";
};

// An agent's place in the agent set: the tree links, the key and the agent, a small record of
// its own from the size-class pools, so that the set's records lie close together and a lookup
// touches one cache line per record it passes (inside the agent the key would sit far from the
// links, and the records far apart). It leaves the set when it is destroyed.
struct AgentSetNode : public IntrusiveSetHook<TagAgentSet> {
    Symbol mKey;
    Agent *mpAgent = nullptr;
    const Symbol &GetIntrusiveSetKey(TagAgentSet) const { return mKey; }
    static void *operator new(size_t size);
    static void operator delete(void *block, size_t size);
};

class Agent : public WeakPointerID,
              public ListNode<Agent, 0>,
              public ListNode<Agent, 1>,
              public PooledObject<Agent> {
public:
    static constexpr const char kMetaTypeName[] = "class Agent";
    static constexpr const char kPoolName[] = "Agent";
    static constexpr int32_t kPoolInitial = 768, kPoolGrowth = 256;

    using AgentList = LinkedList<Agent, 0>;
    using SetupList = LinkedList<Agent, 1>;
    using AgentSet = IntrusiveSet<Symbol, AgentSetNode, TagAgentSet>;

    // Called with the agent when it is deleted (script destroy callbacks).
    LinkedList<FunctionBase, 0> mDestroyCallbacks;
    String mName;
    Symbol mNameSymbol;
    bool mbHidden = false;
    bool mbReferenced = false; // comes from a referenced scene
    Ptr<Node> mpNode;
    Ptr<Scene> mpScene; // counts nothing
    HandleLock<PropertySet> mhProps; // the runtime property set, locked while held
    int32_t mScriptBindingCount = 0;

    ~Agent() override;

    // A new agent of the scene: named, with a new node (named after it, pointing back at it), in
    // the agent set; waiting for set-up until its scene is active.
    static Agent *Create(const String &name, Scene *scene);
    // The agent of that name Symbol among every scene's agents, or null.
    static Agent *FindAgent(const Symbol &name);

    static AgentList &GetAgentList();
    static SetupList &GetSetupList();
    static AgentSet &GetAgentSet();

    // Takes a new name (the scene's entry and index and the agent set follow).
    void Rename(const String &name);

    const Vector3 &GetWorldPosition() { return mpNode->GetGlobalPosition(); }
    const Quaternion &GetWorldQuaternion() { return mpNode->GetGlobalQuaternion(); }
    const Transform &GetWorldTransform() { return mpNode->GetGlobalTransform(); }

    // Shows or hides the agent, writing "Runtime: Visible"; hiding the scene's own agent hides
    // the scene, and the agent's walk animator stops or restarts its slots. Nothing happens when
    // the state does not change.
    void SetVisible(bool visible);
    void SetHidden(bool hidden) { SetVisible(!hidden); }
    // Shows or hides every agent attached below `start` (this agent's node when null).
    void SetChildAgentsHidden(bool hidden, Node *start = nullptr);

    // The active camera of the agent's scene, or null.
    Camera *GetCamera() const;

    // The runtime property set, or null.
    PropertySet *GetProperties() const { return ReachPropertySet(mhProps); }
    // The agent's scene property set: the first parent of the runtime set in set order.
    Handle<PropertySet> GetSceneProperties();
    // The parents of the scene property set that are not private: the agent's module sets.
    Set<Handle<PropertySet>> GetPropertySets();
    // A node of this agent by name: a bone of its skeleton, else from its node down (and along
    // its node's later siblings).
    Node *FindNodeByName(const Symbol &name);

    // Leaves the node tree: attached agents go to this agent's parent (or become roots), the
    // agent's own bones stay; world transforms are kept.
    void DetachFromHierarchy();
    // Destroy callbacks, modules, script object and key callbacks, then the agent itself; the
    // caller's pointer is cleared.
    static void DeleteAgent(Agent *&agent);

    // Writes "Runtime: Visible" from "Scene: Start Visibility" (true when absent) unless the
    // runtime set or its parents hold it.
    void InitVisibilityProperty();
    // Sets one agent up (see the source).
    void SetupAgent();
    // The set-up pass over the agents waiting for it: each agent of an active scene is set up,
    // then the batch's attach requests are carried out. A pass started inside another does
    // nothing.
    static void SetupPendingAgents();

    // Members "mName", "mbHidden", "mpNode", "mpScene", "mhProps"; object functions that make
    // nothing; operations 18, 19 (script bindings) and 24 (display name).
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

private:
    Agent();
    AgentSetNode *mpSetNode; // this agent's record of the agent set
};
