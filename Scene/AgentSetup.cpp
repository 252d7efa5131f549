// The agent set-up pass: visibility bound to its key, modules attached, the scripts' set-up
// hooks told, and, once the whole batch is set up, the attachments the scene properties ask for.
#include <vector>

#include "Core/Console.h"
#include "Core/Containers/DCArray.h"
#include "GameApp/SaveGame.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"
#include "Scene/AgentKeys.h"
#include "Scene/Scene.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"

namespace {

bool sbPassRunning = false;

// Carries out the attach request of a set-up agent's scene properties.
void ApplyAttachRequest(Agent *agent) {
    PropertySet *sceneProps = ReachPropertySet(agent->GetSceneProperties());
    if (sceneProps == nullptr)
        return;
    bool transient = false, attached = false;
    sceneProps->GetKeyValue<bool>(AgentKeys::Transient(), transient, 1);
    if (transient)
        return;
    sceneProps->GetKeyValue<bool>(AgentKeys::Attached(), attached, 1);
    if (!attached)
        return;
    String targetName;
    Symbol nodeName;
    sceneProps->GetKeyValue<String>(AgentKeys::AttachAgent(), targetName, 1);
    sceneProps->GetKeyValue<Symbol>(AgentKeys::AttachNode(), nodeName, 1);
    Agent *target = Agent::FindAgent(Symbol(targetName));
    if (target == nullptr)
        return;
    Node *node = target->FindNodeByName(nodeName);
    if (node == nullptr)
        return;
    if (node == agent->mpNode.get()) {
        // A request for the agent's own node is erased so that it does not come back.
        sceneProps->SetKeyValue<String>(AgentKeys::AttachAgent(), String());
        sceneProps->SetKeyValue<Symbol>(AgentKeys::AttachNode(), Symbol());
        return;
    }
    // A node below the agent's own (one of its bones, or an agent attached to it) would close a
    // cycle in the node tree: the request is refused and kept.
    if (!agent->mpNode->AttachToParent(node, false))
        ConsoleOut(0) << "Agent::SetupPendingAgents: \"" << agent->mName << "\" cannot be attached to \"" << targetName
                      << "\": the node lies below the agent itself.\n";
}

} // namespace

void Agent::InitVisibilityProperty() {
    PropertySet *props = GetProperties();
    if (props == nullptr || props->ExistKey(AgentKeys::RuntimeVisible(), true))
        return;
    bool visible = true;
    props->GetKeyValue<bool>(AgentKeys::StartVisibility(), visible, 1);
    props->SetKeyValue<bool>(AgentKeys::RuntimeVisible(), visible);
}

void Agent::SetupAgent() {
    ConsoleOut(4) << "Agent::SetupAgent" << ": Setting up \"" << mName << "\"\n";
    InitVisibilityProperty();
    if (PropertySet *props = GetProperties()) {
        props->AddKeyCallback(AgentKeys::RuntimeVisible(), new Method1<Agent, bool, Ptr<Agent>>(this, &Agent::SetVisible));
        props->CallCallbacksOf(this, 1);
    }
    // A module may run scripts (a camera pushed as it attaches) and a hook may load scripts that
    // add hooks: either may delete this agent, and the set-up ends when it is gone.
    WeakPtr<Agent> self(this);
    AttachAgentModules(this, this);
    if (!self || ScriptManager::GetState() == nullptr)
        return;
    // The references are copied first.
    const DCArray<int> hooks = ScriptManager::GetAgentSetupCallbacks();
    for (int ref : hooks) {
        if (ref == -1)
            continue;
        // Held by address only: a hook that deletes the agent deletes its script object too.
        ScriptObject *object = ScriptManager::GetAgentScriptObject(this, ScriptObject::eTypeAgent).get();
        ScriptManager::CallReferenceNoThread(ref, object);
        if (!self)
            return;
    }
}

void Agent::SetupPendingAgents() {
    if (sbPassRunning || GetSetupList().IsEmpty())
        return;
    sbPassRunning = true;
    for (Agent *agent = GetSetupList().GetHead(); agent != nullptr; agent = SetupList::Next(agent))
        agent->InitVisibilityProperty();
    // The batch: the waiting agents of active scenes, as weak references, since the set-up hooks
    // run scripts that may delete any of them.
    std::vector<WeakPtr<Agent>> batch;
    for (Agent *agent = GetSetupList().GetHead(); agent != nullptr; agent = SetupList::Next(agent))
        if (agent->mpScene && agent->mpScene->mbActive)
            batch.emplace_back(agent);
    for (WeakPtr<Agent> &weak : batch) {
        Agent *agent = weak.get();
        if (agent != nullptr && GetSetupList().Remove(agent))
            agent->SetupAgent();
    }
    // Attaching waits for the whole batch, so an agent may attach to any other of it.
    for (WeakPtr<Agent> &weak : batch)
        if (Agent *agent = weak.get())
            ApplyAttachRequest(agent);
    // Agents of a restored save take their saved places once set up (and attached as the scene
    // asks), before the pass's key callbacks run.
    SaveGame::RestoreAgentTransforms();
    PropertySet::ProcessModifiedSets();
    sbPassRunning = false;
}
