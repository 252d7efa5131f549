// What save games need of the agents: the saved state of every agent that goes into a save, and
// the saved place and parent given back to an agent as it is set up after a restore.
#include "GameApp/SaveGame.h"
#include "Scene/Agent.h"
#include "Scene/AgentKeys.h"
#include "Scene/Scene.h"
#include "Scene/SceneSubsystem.h"

namespace {

// An agent is saved unless it has no scene, its scene has no entry of its name, it is transient,
// or its scene is kept out of save games.
bool IsSaved(Agent *agent) {
    Scene *scene = agent->mpScene.get();
    if (scene == nullptr || scene->FindAgentInfo(agent->mNameSymbol) == nullptr || !agent->mpNode)
        return false;
    if ((scene->GetFlags() & Scene::eExcludeFromSaveGames) != 0)
        return false;
    bool transient = false;
    if (PropertySet *props = agent->GetProperties())
        props->GetKeyValue<bool>(AgentKeys::Transient(), transient, 1);
    return !transient;
}

void CollectAgents(DCArray<SaveGame::AgentInfo> &entries) {
    Agent::AgentList &agents = Agent::GetAgentList();
    entries.GrowBy(agents.GetCount());
    for (Agent *agent = agents.GetHead(); agent != nullptr; agent = Agent::AgentList::Next(agent)) {
        if (!IsSaved(agent))
            continue;
        SaveGame::AgentInfo entry;
        Node *node = agent->mpNode.get();
        entry.mAgentName = agent->mName;
        entry.mPosition = node->mLocal.mTrans;
        entry.mQuaternion = node->mLocal.mRot;
        if (Node *parent = node->mpParent) {
            entry.mbAttached = true;
            Agent *owner = parent->GetAgent();
            if (owner != nullptr)
                entry.mAttachedToAgent = owner->mName;
            if (owner == nullptr || parent != owner->mpNode.get())
                entry.mAttachedToNode = parent->mName;
        }
        entries.Add(entry);
    }
}

bool RestoreAgent(const SaveGame::AgentInfo &entry) {
    Agent *agent = Agent::FindAgent(Symbol(entry.mAgentName));
    if (agent == nullptr || !agent->mpNode)
        return false;
    Node *node = agent->mpNode.get();
    node->mLocal.mTrans = entry.mPosition;
    node->InvalidateGlobalTransform();
    node->mLocal.mRot = entry.mQuaternion;
    node->InvalidateGlobalTransform();
    if (!entry.mbAttached)
        return true;
    Agent *target = Agent::FindAgent(Symbol(entry.mAttachedToAgent));
    if (target == nullptr || !target->mpNode)
        return true;
    // A node the parent agent lacks attaches nothing (the agent stays where it is, as an attach
    // request of the scene does); a parent below the node itself would close a cycle and is
    // refused by the attach, which then changes nothing.
    Node *parent = entry.mAttachedToNode == Symbol() ? target->mpNode.get() : target->FindNodeByName(entry.mAttachedToNode);
    if (parent != nullptr && parent != node->mpParent)
        node->AttachToParent(parent, false);
    return true;
}

} // namespace

void InstallSceneSaveGameHooks() {
    SaveGameHooks &hooks = SaveGameHooks::Get();
    hooks.mpCollectAgents = &CollectAgents;
    hooks.mpRestoreAgent = &RestoreAgent;
}
