// Referenced scenes (a scene bringing in the agents of others, their scene properties inherited
// along the chain of references), and the capture and restore of an agent's start state.
#include <unordered_set>
#include <vector>

#include "Core/Console.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"
#include "Scene/AgentKeys.h"
#include "Scene/Scene.h"

namespace {

// The scene a handle names when it is loaded now (nothing is loaded for the question).
Scene *LoadedScene(const HandleBase &handle) {
    // The record's object is null while the scene is not loaded, so callers get null both for an
    // empty handle and for an unloaded scene. The cast checks no type, so the handle must name a
    // scene.
    HandleObjectInfo *record = handle.GetHandleObjectInfo();
    return record != nullptr ? static_cast<Scene *>(record->mpObject) : nullptr;
}

// The entries of the chain that starts at `entry`: each one's source scene holds the next, of the
// same name. The chain stops at a scene it has met (references may loop).
void CollectSourceChain(Scene::AgentInfo *entry, std::vector<Scene::AgentInfo *> &chain) {
    std::unordered_set<const Scene *> visited;
    for (Scene::AgentInfo *current = entry; current != nullptr;) {
        Scene *source = LoadedScene(current->mhSourceScene);
        // A null source is the normal end: the entry comes from no other scene, or that scene is
        // not loaded now. A failed insert means the references have looped back.
        if (source == nullptr || !visited.insert(source).second)
            return;
        Scene::AgentInfo *found = source->FindAgentInfo(current->mAgentNameSymbol);
        // An entry whose source is its own scene would find itself, which also ends the chain.
        if (found == nullptr || found == current)
            return;
        chain.push_back(found);
        current = found;
    }
}

// Marks, in every scene of the reference tree below `scene`, the source of each entry named
// `name`: the last of that scene's references that has an entry of the name.
void MarkReferencedEntries(const Symbol &name, Scene *scene, Scene::AgentInfo *entry,
                           std::unordered_set<const Scene *> &visited) {
    // A scene met before has been walked below already (with the same outcome).
    if (visited.insert(scene).second) {
        // Later references overwrite earlier ones. If this scene references B and then C, and both
        // have an entry "Door", its own "Door" is marked with B first and ends up with C.
        for (int32_t i = 0; i < scene->mReferencedScenes.GetSize(); ++i) {
            HandleLock<Scene> &reference = scene->mReferencedScenes[i];
            if (!PropertySet::IsUsable(reference))
                continue;
            Scene *referenced = reference.GetObject();
            if (referenced == nullptr || referenced == scene)
                continue;
            // Passes down this scene's own entry, which the call marks if the referenced scene has
            // the name too. Where this scene has no such entry it passes null, and the walk still
            // goes on to mark the scenes further down.
            MarkReferencedEntries(name, referenced, scene->FindAgentInfo(name), visited);
        }
    }
    // Stays outside the visited check, because a scene reached through two referrers must be
    // marked as source in the entry of each.
    if (entry != nullptr && scene->FindAgentInfo(name) != nullptr)
        entry->mhSourceScene = scene->GetHandle();
}

} // namespace

// Links the whole chain, not just the first step. For a chain of S1 and S2, the entry's properties
// get S1's as parent and S1's get S2's, so property sets held by other scenes change as well.
void Scene::LinkReferencedAgentProperties(AgentInfo *entry) {
    std::vector<AgentInfo *> chain;
    CollectSourceChain(entry, chain);
    AgentInfo *child = entry;
    for (AgentInfo *source : chain) {
        child->mAgentSceneProps.AddParent(source->mAgentSceneProps.GetHandle(), true);
        child = source;
    }
}

// Collects the chain anew from the current source handles instead of remembering what was linked,
// so it removes just the links those handles still lead to.
void Scene::UnlinkReferencedAgentProperties(AgentInfo *entry) {
    std::vector<AgentInfo *> chain;
    CollectSourceChain(entry, chain);
    // Innermost first.
    for (int32_t i = static_cast<int32_t>(chain.size()) - 1; i >= 0; --i) {
        // With a chain of S1 and S2, i = 1 takes S2 from S1, then i = 0 takes S1 from the entry
        // itself. An empty chain starts at -1 and does nothing.
        AgentInfo *child = i > 0 ? chain[i - 1] : entry;
        child->mAgentSceneProps.RemoveParent(chain[i]->mAgentSceneProps.GetHandle(), 0);
    }
}

// Shutdown runs this before it deletes agents and destroys transient entries, while the agent list
// is still whole.
void Scene::UnlinkAllReferencedAgentProperties() {
    for (AgentInfo *entry = mAgentList.GetHead(); entry != nullptr; entry = LinkedList<AgentInfo, 0>::Next(entry))
        UnlinkReferencedAgentProperties(entry);
}

void Scene::AddReferencedScene(const Handle<Scene> &scene) {
    HandleObjectInfo *record = scene.GetHandleObjectInfo();
    // A handle without a record, of another type or not usable is refused silently; only a
    // self-reference is reported.
    if (record == nullptr || record->GetType() != GetMetaClassDescription<Scene>() || !PropertySet::IsUsable(scene))
        return;
    if (ReferencesSelf(scene)) {
        ConsoleOut(0) << "Scene \"" << mName << "\" cannot reference itself.\n";
        return;
    }
    for (const HandleLock<Scene> &reference : mReferencedScenes)
        if (reference == scene)
            return;
    mReferencedScenes.Add(HandleLock<Scene>(scene));
    // An open scene has already been through LockReferencedScenes, so the new reference is locked
    // here. A closed scene gets its locks in Initialize.
    if (mbActive)
        mReferenceLocks.Add(HandleLock<Scene>(scene));
    // Goes through all references again, not just the new one, and does so whether or not this
    // scene is open.
    CreateReferencedAgents();
}

void Scene::CreateReferencedAgents() {
    for (int32_t i = 0; i < mReferencedScenes.GetSize(); ++i) {
        const Handle<Scene> reference = mReferencedScenes[i];
        if (ReferencesSelf(reference) || !PropertySet::IsUsable(reference))
            continue;
        Scene *referenced = reference.GetObject();
        if (referenced == nullptr || referenced == this)
            continue;
        for (AgentInfo *source = referenced->mAgentList.GetHead(); source != nullptr;
             source = LinkedList<AgentInfo, 0>::Next(source)) {
            std::unordered_set<const Scene *> visited;
            // Marking comes first, so an entry this scene already has for the name knows its
            // source before its agent is made. The visited set is fresh for each name, since one
            // walk marks one name only.
            MarkReferencedEntries(source->mAgentNameSymbol, this, nullptr, visited);
            AgentInfo *entry = FindAgentInfo(source->mAgentNameSymbol);
            if (entry == nullptr) {
                if (source->mAgentName.empty())
                    continue;
                // This scene has no entry of the name, so it gets one of its own with the
                // reference as source. Being in mAgentList, it is destroyed along with this
                // scene's other entries.
                entry = new AgentInfo();
                entry->SetName(source->mAgentName);
                entry->mhSourceScene = reference;
                mAgentList.AddTail(entry);
                mAgentIndex.Insert(*entry);
            }
            // One agent per entry: when two references bring the same name, an agent made for the
            // first is kept and the second is only reported.
            if (entry->mpAgent) {
                ConsoleOut(0) << "Scene::CreateReferencedAgents" << ": An agent named \"" << source->mAgentName
                              << "\" already exists\n";
                ConsoleOut(0) << "Scene::CreateReferencedAgents" << ": Can't create referenced agent.\n";
                continue;
            }
            if (!PropertySet::IsUsable(entry->mhSourceScene))
                entry->mhSourceScene = reference;
            CreateAgentFromInfo(entry);
        }
    }
}

// ---- Start states -----------------------------------------------------------------------------------

void Scene::CaptureAgentInfo(Agent *agent, uint32_t flags) {
    if (agent == nullptr)
        return;
    AgentInfo *entry = FindAgentInfo(agent->mNameSymbol);
    if (entry == nullptr)
        return;
    // By default the values go into the entry's own scene properties. At parent level they go into
    // the first parent's set, and without a reachable parent nothing is captured at all.
    PropertySet *target = &entry->mAgentSceneProps;
    if ((flags & eCaptureParentLevel) != 0) {
        target = entry->mAgentSceneProps.mParentList.IsEmpty()
                     ? nullptr
                     : ReachPropertySet(*entry->mAgentSceneProps.mParentList.begin());
        if (target == nullptr)
            return;
    }
    // Captured keys must belong to the target itself even where it has only inherited them, hence
    // the promotion before each write.
    auto write = [target](const Symbol &key, const auto &value) {
        target->PromoteKeyToLocal(key);
        target->SetKeyValue(key, value);
    };
    Node *node = agent->mpNode.get();
    if ((flags & eCaptureTransform) != 0 && node != nullptr) {
        // This is the local transform, relative to the parent node if there is one, so it has
        // meaning only together with the attachment keys below.
        write(AgentKeys::StartPosition(), node->mLocal.mTrans);
        write(AgentKeys::StartQuaternion(), node->mLocal.mRot);
        // Written when false too, so that an earlier capture's true does not linger. The agent and
        // node keys may then stay stale, as RestoreAgent reads them only when this one is true.
        write(AgentKeys::Attached(), node->mpParent != nullptr);
        if (Node *parent = node->mpParent) {
            Agent *owner = parent->GetAgent();
            write(AgentKeys::AttachAgent(), owner != nullptr ? owner->mName : String());
            write(AgentKeys::AttachNode(), parent->mName);
        }
    }
    if ((flags & eCaptureVisibility) != 0)
        write(AgentKeys::StartVisibility(), !agent->mbHidden);
}

void Scene::RestoreAgent(Agent *agent, uint32_t flags) {
    if (agent == nullptr)
        return;
    AgentInfo *entry = FindAgentInfo(agent->mNameSymbol);
    if (entry == nullptr)
        return;
    // The values are looked for in the runtime properties first. At parent level the source
    // scene's entry replaces them, if that scene is loaded and has the name; the entry's own scene
    // properties serve when neither gives a set.
    PropertySet *source = ReachPropertySet(entry->mhRuntimeProps);
    if ((flags & eCaptureParentLevel) != 0) {
        if (Scene *sourceScene = LoadedScene(entry->mhSourceScene))
            if (AgentInfo *sourceEntry = sourceScene->FindAgentInfo(entry->mAgentNameSymbol))
                source = &sourceEntry->mAgentSceneProps;
    }
    if (source == nullptr)
        source = &entry->mAgentSceneProps;
    Node *node = agent->mpNode.get();
    if ((flags & eCaptureTransform) != 0 && node != nullptr) {
        Vector3 position(0, 0, 0);
        Quaternion orientation = Quaternion::Identity();
        source->GetKeyValue<Vector3>(AgentKeys::StartPosition(), position, 1);
        source->GetKeyValue<Quaternion>(AgentKeys::StartQuaternion(), orientation, 1);
        node->mLocal.mTrans = position;
        node->mLocal.mRot = orientation;
        // The local transform was written directly, so the global one derived from it has to be
        // marked out of date.
        node->InvalidateGlobalTransform();
        bool attached = false;
        source->GetKeyValue<bool>(AgentKeys::Attached(), attached, 1);
        if (attached) {
            String parentAgent;
            Symbol parentNode;
            source->GetKeyValue<String>(AgentKeys::AttachAgent(), parentAgent, 1);
            source->GetKeyValue<Symbol>(AgentKeys::AttachNode(), parentNode, 1);
            Agent *owner = Agent::FindAgent(Symbol(parentAgent));
            // If the agent or its node cannot be found, the node is not attached, but the restored
            // local transform stays.
            Node *parent = owner != nullptr ? owner->FindNodeByName(parentNode) : nullptr;
            if (parent != nullptr && parent != node)
                node->AttachToParent(parent, false); // refused when it would close a cycle
        }
    }
    if ((flags & eCaptureVisibility) != 0) {
        bool visible = true;
        // Unlike the transform, which falls back to defaults, visibility is left as it is when the
        // key is not found.
        if (source->GetKeyValue<bool>(AgentKeys::StartVisibility(), visible, 1))
            agent->SetVisible(visible);
    }
}

// Entries without an agent are passed over. List order does not matter for attachment: a parent
// agent need only exist, not be restored already, because the transforms set are local.
void Scene::RestoreAllAgents(uint32_t flags) {
    for (AgentInfo *entry = mAgentList.GetHead(); entry != nullptr; entry = LinkedList<AgentInfo, 0>::Next(entry))
        if (Agent *agent = entry->mpAgent.get())
            RestoreAgent(agent, flags);
}
