// Agents: the global lists and set, visibility, renaming, leaving the node tree, deletion and the
// type description. The set-up pass is in AgentSetup.cpp.
#include "Scene/Agent.h"

#include <algorithm>
#include <new>
#include <vector>

#include "Animation/Skeletons/SkeletonInstance.h"
#include "Core/MemoryPool.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Movement/WalkAnimator.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"
#include "Scene/AgentKeys.h"
#include "Scene/Scene.h"
#include "Scene/Trigger.h"

// ---- Global containers ---------------------------------------------------------------------------

// The containers live for the whole process: agents destroyed during static destruction still
// leave them.
Agent::AgentList &Agent::GetAgentList() {
    static AgentList *sList = new AgentList();
    return *sList;
}

Agent::SetupList &Agent::GetSetupList() {
    static SetupList *sList = new SetupList();
    return *sList;
}

Agent::AgentSet &Agent::GetAgentSet() {
    static AgentSet *sSet = new AgentSet();
    return *sSet;
}

// ---- Life ----------------------------------------------------------------------------------------

void *AgentSetNode::operator new(size_t size) {
    void *block = MemoryPool::AllocSized(size);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

void AgentSetNode::operator delete(void *block, size_t size) { MemoryPool::FreeSized(block, size); }

Agent::Agent() : mpSetNode(new AgentSetNode()) {
    mpSetNode->mpAgent = this;
    GetAgentList().AddTail(this);
    GetSetupList().AddTail(this);
}

Agent *Agent::Create(const String &name, Scene *scene) {
    Agent *agent = new Agent();
    agent->mName = name;
    agent->mNameSymbol = Symbol(name);
    agent->mpSetNode->mKey = agent->mNameSymbol;
    agent->mpScene = scene;
    agent->mpNode = Node::Create();
    agent->mpNode->SetAgent(agent);
    agent->mpNode->mName = agent->mNameSymbol;
    GetAgentSet().Insert(*agent->mpSetNode);
    return agent;
}

Agent::~Agent() {
    if (mpNode) {
        mpNode->DeleteObjData();
        // A node kept alive by someone else must not point at a dead agent.
        mpNode->SetAgent(nullptr);
    }
    GetAgentList().Remove(this);
    GetSetupList().Remove(this);
    mhProps.Clear();
    mpScene = nullptr;
    mpNode = nullptr;
    mDestroyCallbacks.DeleteAll();
    delete mpSetNode; // leaves the agent set
    // The weak slot is cleared by the base.
}

Agent *Agent::FindAgent(const Symbol &name) {
    AgentSetNode *node = GetAgentSet().Find(name);
    return node != nullptr ? node->mpAgent : nullptr;
}

// ---- Visibility ----------------------------------------------------------------------------------

void Agent::SetVisible(bool visible) {
    if (mbHidden == !visible)
        return;
    mbHidden = !visible;
    if (PropertySet *props = GetProperties())
        props->SetKeyValue<bool>(AgentKeys::RuntimeVisible(), visible);
    // Hiding the scene's own agent hides the scene.
    if (mpScene && mpScene->GetSceneAgent() == this)
        mpScene->SetHidden(!visible);
    // The walk animator stops or restarts the body's slots.
    if (mpNode)
        if (WalkAnimator *walker = mpNode->GetObjData<WalkAnimator>(Symbol(), false))
            walker->SetHidden(mbHidden);
}

void Agent::SetChildAgentsHidden(bool hidden, Node *start) {
    if (start == nullptr)
        start = mpNode.get();
    if (start == nullptr)
        return;
    // Depth first in child order; the bones of an agent are walked on behalf of that agent, the
    // nodes of other agents shown or hidden and walked on their own behalf. Kept on a stack of
    // our own: attachment chains may be deeper than recursion can go.
    struct Step {
        Node *mpNode;
        Agent *mpOwner;
    };
    std::vector<Step> pending;
    auto pushChildren = [&pending](Node *node, Agent *owner) {
        const size_t first = pending.size();
        for (Node *child = node->mpFirstChild; child != nullptr; child = child->mpNextSibling)
            pending.push_back(Step{child, owner});
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
    };
    pushChildren(start, this);
    while (!pending.empty()) {
        const Step step = pending.back();
        pending.pop_back();
        Agent *agent = step.mpNode->GetAgent();
        if (agent == nullptr)
            continue;
        if (agent != step.mpOwner) {
            agent->SetVisible(!hidden);
            pushChildren(agent->mpNode.get(), agent);
        } else {
            pushChildren(step.mpNode, step.mpOwner);
        }
    }
}

// ---- Property sets -------------------------------------------------------------------------------

Camera *Agent::GetCamera() const { return mpScene ? mpScene->GetActiveCamera() : nullptr; }

Handle<PropertySet> Agent::GetSceneProperties() {
    PropertySet *props = GetProperties();
    if (props == nullptr)
        return Handle<PropertySet>();
    Set<Handle<PropertySet>> parents;
    props->GetParents(parents, false);
    return parents.IsEmpty() ? Handle<PropertySet>() : *parents.begin();
}

Set<Handle<PropertySet>> Agent::GetPropertySets() {
    Set<Handle<PropertySet>> modules;
    PropertySet *sceneProps = ReachPropertySet(GetSceneProperties());
    if (sceneProps == nullptr)
        return modules;
    Set<Handle<PropertySet>> parents;
    sceneProps->GetParents(parents, false);
    for (const Handle<PropertySet> &parent : parents) {
        PropertySet *set = ReachPropertySet(parent);
        if (set != nullptr && (set->mPropertyFlags.mFlags & PropertySet::ePrivate) == 0)
            modules.Insert(parent);
    }
    return modules;
}

Node *Agent::FindNodeByName(const Symbol &name) {
    if (!mpNode)
        return nullptr;
    // A joint of the agent's posed skeleton first, then any node of that name below the agent.
    if (SkeletonInstance *skeleton = SkeletonInstance::Find(this))
        if (SklNodeData *joint = skeleton->FindNode(name); joint != nullptr && joint->mNode)
            return joint->mNode.get();
    return mpNode->FindNode(name);
}

// ---- Renaming ------------------------------------------------------------------------------------

void Agent::Rename(const String &name) {
    Scene *scene = mpScene.get();
    Scene::AgentInfo *entry = scene != nullptr ? scene->FindAgentInfo(mNameSymbol) : nullptr;
    if (entry != nullptr && entry->mpAgent.get() != this)
        entry = nullptr; // a twin of the name; this agent's entry is found by its agent below
    if (scene != nullptr && entry == nullptr)
        for (Scene::AgentInfo *e = scene->mAgentList.GetHead(); e != nullptr; e = LinkedList<Scene::AgentInfo, 0>::Next(e))
            if (e->mpAgent.get() == this)
                entry = e;
    if (entry != nullptr)
        scene->mAgentIndex.Remove(*entry);
    GetAgentSet().Remove(*mpSetNode);
    if (entry != nullptr)
        entry->SetName(name);
    mName = name;
    mNameSymbol = Symbol(name);
    mpSetNode->mKey = mNameSymbol;
    if (mpNode)
        mpNode->mName = mNameSymbol;
    GetAgentSet().Insert(*mpSetNode);
    if (scene != nullptr)
        scene->RebuildAgentIndex();
}

// ---- Leaving ---------------------------------------------------------------------------------------

void Agent::DetachFromHierarchy() {
    Node *node = mpNode.get();
    if (node == nullptr)
        return;
    while (Node *child = node->mpFirstChild) {
        Agent *childAgent = child->GetAgent();
        if (node->mpParent != nullptr && childAgent != nullptr && childAgent != this &&
            child->AttachToParent(node->mpParent, true))
            continue;
        child->Detach(true);
    }
    node->Detach(true);
}

void Agent::DeleteAgent(Agent *&agent) {
    if (agent == nullptr)
        return;
    Agent *self = agent;
    // The destroy callbacks, taken out first: a callback may add or remove callbacks, and
    // those added now are deleted with the agent without a call. Each is handed the agent with
    // its type, which a script callback needs to pass the agent's table on.
    LinkedList<FunctionBase, 0> callbacks;
    while (FunctionBase *callback = self->mDestroyCallbacks.RemoveHead())
        callbacks.AddTail(callback);
    for (FunctionBase *callback = callbacks.GetHead(); callback != nullptr;) {
        FunctionBase *next = LinkedList<FunctionBase, 0>::Next(callback);
        callback->Call(self, GetMetaClassDescription<Agent>());
        callback = next;
    }
    callbacks.DeleteAll();
    // The modules, after every trigger has let go of the agent's selectable module.
    Trigger::ForgetAgent(self);
    if (self->mpNode)
        self->mpNode->DeleteObjData();
    // The script object, when scripts hold one.
    if (self->mScriptBindingCount > 0) {
        ScriptObject *object = ScriptManager::FindScriptObject(self).get();
        if (object != nullptr) {
            object->ModifyRefCount(-1);
            ScriptManager::DeleteScriptObject(object);
        }
    }
    // Its key callbacks.
    if (PropertySet *props = self->GetProperties())
        props->RemoveAllCallbacks(self);
    agent = nullptr;
    delete self;
}

// ---- Description -----------------------------------------------------------------------------------

namespace {

// Agents are made by scenes only: the description makes nothing (no New) and deletes nothing.
const MetaObjectFunctions kAgentFunctions = {
    nullptr, [](void *) {}, [](void *) {}, [](void *, const void *) {}, [](void *) {}, nullptr,
};

int ScriptBindingMade(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *) {
    if (pObj == nullptr)
        return eMetaOpFail;
    ++static_cast<Agent *>(pObj)->mScriptBindingCount;
    return eMetaOpSucceed;
}

int ScriptBindingReleased(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *) {
    if (pObj == nullptr)
        return eMetaOpFail;
    --static_cast<Agent *>(pObj)->mScriptBindingCount;
    return eMetaOpSucceed;
}

int AgentDisplayName(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    *static_cast<String *>(pUserData) = String("Agent: ") + static_cast<Agent *>(pObj)->mName;
    return eMetaOpSucceed;
}

} // namespace

// An agent is not standard-layout (virtual destructor, several bases), but its members sit at
// fixed offsets that offsetof reports as the compiler lays them out.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

void Agent::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sName, sHidden, sNode, sScene, sProps;
    MetaBuilder<Agent>(pDesc)
        .ObjectFunctions(&kAgentFunctions)
        .Operation<eMetaOpScriptLock>(&ScriptBindingMade)
        .Operation<eMetaOpScriptUnlock>(&ScriptBindingReleased)
        .Operation<eMetaOpGetObjectName>(&AgentDisplayName)
        .Member<String>(sName, "mName", int32_t(offsetof(Agent, mName)))
        .Member<bool>(sHidden, "mbHidden", int32_t(offsetof(Agent, mbHidden)))
        .Member<Ptr<Node>>(sNode, "mpNode", int32_t(offsetof(Agent, mpNode)))
        .Member<Ptr<Scene>>(sScene, "mpScene", int32_t(offsetof(Agent, mpScene)))
        .Member<HandleLock<PropertySet>>(sProps, "mhProps", int32_t(offsetof(Agent, mhProps)));
}
