// A scene's agent entries: their property chain, the agents made from them, deletion, renaming and
// the fate of an agent's runtime set when it leaves.
#include <vector>

#include "Core/Console.h"
#include "GameApp/SaveGame.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"
#include "Scene/AgentKeys.h"
#include "Scene/Scene.h"

// ---- Names ----------------------------------------------------------------------------------------

String Scene::GetAgentRuntimePropertiesName(const String &agentName, const String &sceneName) {
    // The name is rebuilt from its parts wherever it is needed, so both names must match the ones
    // used before: agent "Door" in "room.scene" gives "Door:room.scene" in quotes, followed by "
    // Runtime Properties".
    return String("\"") + agentName + ":" + sceneName + "\" Runtime Properties";
}

String Scene::GetAgentScenePropertiesName(const String &agentName, const String &sceneName) {
    return String("\"") + agentName + ":" + sceneName + "\" Scene Properties";
}

// ---- Entries ----------------------------------------------------------------------------------------

Scene::AgentInfo *Scene::FindAgentInfo(const Symbol &name) { return mAgentIndex.Find(name); }

// Needed after any change of names or list order. The walk runs from the head, so of twin names
// the earliest entry gets the index place.
void Scene::RebuildAgentIndex() {
    mAgentIndex.UnlinkAll();
    for (AgentInfo *entry = mAgentList.GetHead(); entry != nullptr; entry = LinkedList<AgentInfo, 0>::Next(entry))
        mAgentIndex.Insert(*entry); // a later twin of a name stays out
}

// Takes the entry out of the list and the index but does not free it; the caller owns it
// afterwards.
void Scene::UnlinkEntry(AgentInfo *entry) {
    mAgentList.Remove(entry);
    // False for a twin that was never indexed. The index then still holds the right entry and the
    // search below is skipped.
    const bool wasIndexed = mAgentIndex.Remove(*entry);
    // A twin of the name takes its place in the index.
    if (wasIndexed)
        for (AgentInfo *e = mAgentList.GetHead(); e != nullptr; e = LinkedList<AgentInfo, 0>::Next(e))
            if (e->mAgentNameSymbol == entry->mAgentNameSymbol) {
                // The entry has already left the list, so the walk cannot meet it again, and the
                // first match from the head keeps the rule that the earliest twin is indexed.
                mAgentIndex.Insert(*e);
                break;
            }
}

void Scene::DestroyEntry(AgentInfo *entry) {
    UnlinkEntry(entry);
    delete entry;
}

// AddAgentInfo overwrites the position, orientation and transient keys right afterwards; the
// visibility and attachment defaults stay as set here.
void Scene::SetAgentInfoDefaults(AgentInfo *entry) {
    PropertySet &props = entry->mAgentSceneProps;
    props.SetKeyValue<Vector3>(AgentKeys::StartPosition(), Vector3(0, 0, 0));
    props.SetKeyValue<Quaternion>(AgentKeys::StartQuaternion(), Quaternion::Identity());
    props.SetKeyValue<bool>(AgentKeys::StartVisibility(), true);
    props.SetKeyValue<bool>(AgentKeys::Transient(), false);
    props.SetKeyValue<bool>(AgentKeys::Attached(), false);
    props.SetKeyValue<String>(AgentKeys::AttachAgent(), String());
    props.SetKeyValue<Symbol>(AgentKeys::AttachNode(), Symbol());
}

// The old parents go first, so an unreachable `parent` leaves the entry with no parents at all.
void Scene::SetAgentInfoParents(AgentInfo *entry, const Handle<PropertySet> &parent) {
    PropertySet &props = entry->mAgentSceneProps;
    props.ClearParents();
    PropertySet *set = ReachPropertySet(parent);
    if (set == nullptr)
        return;
    // For a set P with parents A and B the entry takes P, A and B; when P carries
    // ePropsParentsOnly it takes just A and B.
    if ((set->mPropertyFlags.mFlags & ePropsParentsOnly) == 0)
        props.AddParent(parent, true);
    // Its parents follow in their own order (a copy: adding may touch the set's lists).
    List<Handle<PropertySet>> grandparents(set->mParentList);
    for (const Handle<PropertySet> &grandparent : grandparents)
        props.AddParent(grandparent, true);
}

Scene::AgentInfo *Scene::AddAgentInfo(const String &name, const Handle<PropertySet> &parent, const Vector3 &position,
                                      const Quaternion &orientation, bool transient) {
    if (name.empty()) {
        ConsoleOut(0) << "Scene \"" << mName << "\": an agent needs a name.\n";
        return nullptr;
    }
    AgentInfo *entry = FindAgentInfo(Symbol(name));
    const bool made = entry == nullptr;
    // An existing entry asked for without `transient` comes back untouched: the parent and
    // transform passed in are ignored, so what the scene's author set is kept.
    if (!made && !transient)
        return entry;
    if (made) {
        entry = new AgentInfo();
        SetAgentInfoDefaults(entry);
        entry->SetName(name);
    }
    PropertySet &props = entry->mAgentSceneProps;
    props.SetKeyValue<Vector3>(AgentKeys::StartPosition(), position);
    props.SetKeyValue<Quaternion>(AgentKeys::StartQuaternion(), orientation);
    props.SetKeyValue<bool>(AgentKeys::Transient(), transient);
    SetAgentInfoParents(entry, parent);
    // A new entry joins the list and index only now, with its name Symbol set, because that Symbol
    // is the index key. An existing entry is linked already and must not be inserted twice.
    if (made) {
        mAgentList.AddTail(entry);
        mAgentIndex.Insert(*entry);
    }
    return entry;
}

Scene::AgentInfo *Scene::AddAgent(const String &name, const Handle<PropertySet> &parent) {
    return AddAgentInfo(name, parent, Vector3(0, 0, 0), Quaternion::Identity(), false);
}

Agent *Scene::CreateAgent(const String &name, const Handle<PropertySet> &parent, const Vector3 &position,
                          const Quaternion &orientation, bool transient) {
    if (ObjCacheMgr *cache = ObjCacheMgr::GetInstance())
        cache->CheckLoadBudget();
    AgentInfo *entry = AddAgentInfo(name, parent, position, orientation, transient);
    if (entry == nullptr)
        return nullptr;
    // For a transient request AddAgentInfo has already rewritten the entry's start keys, but this
    // branch leaves the living agent's node where it is; only CreateAgentFromInfo copies the start
    // transform to a node.
    if (entry->mpAgent) {
        ConsoleOut(0) << "An agent named \"" << name << "\" already exists!\n";
    } else {
        CreateAgentFromInfo(entry);
        if (!mbActive)
            ConsoleOut(0) << "WARNING! Agent '" << name << "' was created in Scene '" << mName
                          << "', but the scene has not been initialized.  Please try not to create agents in "
                             "uninitialized scenes\n";
    }
    // The entry is found again: the set-up pass runs scripts, which may delete the agent.
    WeakPtr<Agent> agent(entry->mpAgent.get());
    // Runs for an existing agent too. The answer below is null when a script deleted the agent
    // during this pass.
    Agent::SetupPendingAgents();
    return agent.get();
}

// Expects an entry without an agent, as CreateAgent checks. The property chain must be complete
// before the start transform is read through it, and the agent still waits for
// Agent::SetupPendingAgents.
void Scene::CreateAgentFromInfo(AgentInfo *entry) {
    entry->mFlags = 0;
    Agent *agent = Agent::Create(entry->mAgentName, this);
    entry->mpAgent = agent;
    entry->mAgentSceneProps.mPropertyFlags.mFlags |= ePropsAgentCreated;
    // The runtime set: kept from an earlier opening, else the cached or saved set of its name,
    // else a new one.
    if (ReachPropertySet(entry->mhRuntimeProps) == nullptr)
        entry->mhRuntimeProps = CreateRuntimePropertySet(GetAgentRuntimePropertiesName(entry->mAgentName, mName));
    // May still be null. The steps below allow for that, and the start transform then comes from
    // the entry's scene properties.
    PropertySet *runtime = ReachPropertySet(entry->mhRuntimeProps);
    // The entry's scene properties carry a name made like the runtime set's, so that a script
    // holding them (AgentGetSceneProperties) and messages can tell them from other sets.
    const Handle<PropertySet> sceneProps = entry->mAgentSceneProps.GetHandle();
    HandleObjectInfo *sceneRecord = sceneProps.GetHandleObjectInfo();
    // A record that is already cached keeps its name.
    if (sceneRecord != nullptr && !sceneRecord->IsCached())
        sceneRecord->SetName(GetAgentScenePropertiesName(entry->mAgentName, mName));
    // A set kept or loaded from earlier may bring parents along; clearing them leaves this entry's
    // scene properties as the only one.
    if (runtime != nullptr) {
        runtime->ClearParents();
        runtime->AddParent(sceneProps, true);
    }
    // The source scene's properties become parents of the entry's scene properties, not of the
    // runtime set, so the runtime set reaches them through its single parent.
    if (!entry->mhSourceScene.IsNull() && entry->mhSourceScene.GetObject() != nullptr) {
        LinkReferencedAgentProperties(entry);
        agent->mbReferenced = true;
    }
    bool transient = false;
    entry->mAgentSceneProps.GetKeyValue<bool>(AgentKeys::Transient(), transient, 1);
    if (runtime != nullptr && ((mFlags.mFlags & eExcludeFromSaveGames) != 0 || transient))
        runtime->mPropertyFlags.mFlags |= ePropsNotSaved;
    agent->mhProps = entry->mhRuntimeProps;
    // The start transform, read through the runtime set and its parents.
    Vector3 position(0, 0, 0);
    Quaternion orientation = Quaternion::Identity();
    // A start key held by the runtime set itself wins over the entry's. With (1, 0, 2) in the
    // scene properties and (5, 0, 2) in the runtime set, the agent starts at (5, 0, 2).
    PropertySet *from = runtime != nullptr ? runtime : &entry->mAgentSceneProps;
    from->GetKeyValue<Vector3>(AgentKeys::StartPosition(), position, 1);
    from->GetKeyValue<Quaternion>(AgentKeys::StartQuaternion(), orientation, 1);
    agent->mpNode->mLocal.mTrans = position;
    agent->mpNode->mLocal.mRot = orientation;
    // The local transform was written directly, so the node has to be told that its global one is
    // out of date.
    agent->mpNode->InvalidateGlobalTransform();
}

// ---- Deleting -----------------------------------------------------------------------------------------

void Scene::DeleteAgent(Agent *agent) {
    // Closing removes every agent of the scene itself, so a request made during it is refused
    // rather than queued.
    if (mbShuttingDown) {
        ConsoleOut(0) << "Unable to delete agent; scene is shutting down.\n";
        return;
    }
    if (agent == nullptr)
        return;
    // Queued once: a second request for the same agent would read it after it was freed.
    for (const Ptr<Agent> &queued : mPendingDeletions)
        if (queued.get() == agent)
            return;
    mPendingDeletions.Add(Ptr<Agent>(agent));
}

void Scene::DeletePendingAgents() {
    if (mPendingDeletions.IsEmpty())
        return;
    // Destroy callbacks run scripts, which may close this scene (deleting the other queued
    // agents) or queue more: the queue is taken over and held by weak references.
    DCArray<Ptr<Agent>> queue(std::move(mPendingDeletions));
    // Leaves the member empty for requests made by destroy callbacks; those wait for the next call
    // and are not handled in the loop below.
    mPendingDeletions.Clear();
    std::vector<WeakPtr<Agent>> weak;
    for (const Ptr<Agent> &agent : queue)
        weak.emplace_back(agent.get());
    // The strong references are dropped before anything is deleted, so that the weak ones alone
    // tell whether an agent still exists.
    queue.Clear();
    for (WeakPtr<Agent> &queued : weak) {
        Agent *agent = queued.get();
        if (agent == nullptr)
            continue;
        // Looked up afresh for each agent, since callbacks of an earlier one may have removed or
        // replaced entries. The pointer comparison rejects an entry of the same name that belongs
        // to another agent.
        AgentInfo *entry = FindAgentInfo(agent->mNameSymbol);
        if (entry == nullptr || entry->mpAgent.get() != agent)
            continue; // not an agent of this scene's entries
        // The entry leaves the list and index before any callback runs. A script that closes the
        // scene or looks up the name no longer meets it, and this loop alone frees it.
        UnlinkEntry(entry);
        entry->mpAgent = nullptr;
        agent->DetachFromHierarchy();
        Agent::DeleteAgent(agent);
        // Needs the entry's runtime handle and transient key, so the entry is freed only after it.
        ReleaseAgentRuntimeProperties(entry);
        delete entry;
    }
}

void Scene::ReleaseAgentRuntimeProperties(AgentInfo *entry) {
    PropertySet *runtime = ReachPropertySet(entry->mhRuntimeProps);
    if (runtime == nullptr)
        return;
    bool transient = false;
    entry->mAgentSceneProps.GetKeyValue<bool>(AgentKeys::Transient(), transient, 1);
    if (transient)
        runtime->ClearKeys(false);
    bool discard = true;
    // For a transient agent or a scene excluded from saves `discard` stays true. Otherwise a set
    // without keys is discarded and one with keys is kept, unless the visibility test below
    // decides differently.
    if ((mFlags.mFlags & eExcludeFromSaveGames) == 0 && !transient) {
        if (!runtime->mKeyMap.IsEmpty()) {
            runtime->RemoveRedundantKeys();
            discard = false;
        }
        if (runtime->CountDefinedKeys() == 1) {
            // A lone visibility equal to the start visibility is no state worth keeping.
            bool visible = false, start = false;
            // Hidden now but visible at the start is kept; visible in both is discarded. A single
            // key other than the visibility makes the first read fail, which keeps the set. The
            // start visibility is inherited, so the parents must still be attached here.
            discard = runtime->GetKeyValue<bool>(AgentKeys::RuntimeVisible(), visible, 1) &&
                      runtime->GetKeyValue<bool>(AgentKeys::StartVisibility(), start, 1) && visible == start;
        }
    }
    // A kept set must not go on pointing at the scene properties of an entry that may be freed
    // next; CreateAgentFromInfo attaches them again.
    runtime->ClearParents();
    if (discard) {
        ReleaseRuntimeResource(entry->mhRuntimeProps);
        entry->mhRuntimeProps.Clear();
    }
}

// ---- Lookups ------------------------------------------------------------------------------------------

Handle<PropertySet> Scene::GetAgentSceneProperties(const String &name) {
    AgentInfo *entry = FindAgentInfo(Symbol(name));
    return entry != nullptr ? entry->mAgentSceneProps.GetHandle() : Handle<PropertySet>();
}

// Null as well for an entry whose runtime set was not made yet or was discarded.
Handle<PropertySet> Scene::GetAgentRuntimeProperties(const String &name) {
    AgentInfo *entry = FindAgentInfo(Symbol(name));
    return entry != nullptr ? entry->mhRuntimeProps : Handle<PropertySet>();
}

// Includes entries whose agent does not exist now; twins give one name.
void Scene::GetAgentNames(Set<String> &names) {
    for (AgentInfo *entry = mAgentList.GetHead(); entry != nullptr; entry = LinkedList<AgentInfo, 0>::Next(entry))
        names.Insert(entry->mAgentName);
}

void Scene::MoveAgentInfoBefore(const String &name, const String &before) {
    AgentInfo *entry = FindAgentInfo(Symbol(name));
    AgentInfo *target = mAgentList.GetHead();
    while (target != nullptr && target->mAgentName != before)
        target = LinkedList<AgentInfo, 0>::Next(target);
    // An entry moved before itself has to stop here: once removed from the list it could not mark
    // the place to insert at. Moving C before A in A, B, C gives C, A, B.
    if (entry == nullptr || target == nullptr || entry == target)
        return;
    mAgentList.Remove(entry);
    mAgentList.Insert(target, entry);
    RebuildAgentIndex(); // the first of twin names may have changed
}

void Scene::RenameAgent(Agent *agent, const String &name) {
    if (agent == nullptr || name.empty())
        return;
    // Built before the rename, while the agent still has its old name; the cached runtime set is
    // found by it below.
    const String oldRuntimeName = GetAgentRuntimePropertiesName(agent->mName, mName);
    agent->Rename(name);
    AgentInfo *entry = FindAgentInfo(Symbol(name));
    // The new name may already belong to another agent's entry, whose records must not be renamed.
    if (entry != nullptr && entry->mpAgent.get() == agent) {
        if (HandleObjectInfo *record = entry->mAgentSceneProps.GetHandle().GetHandleObjectInfo())
            record->SetName(GetAgentScenePropertiesName(name, mName));
        // Without this the next CreateAgentFromInfo, which builds the name from the new agent
        // name, would not find the set in the cache.
        if (ObjCacheMgr *cache = ObjCacheMgr::GetInstance())
            cache->RenameCachedObject(oldRuntimeName, GetAgentRuntimePropertiesName(name, mName));
    }
    // Agents attached to this one keep asking for it under its new name.
    for (Node *child = agent->mpNode->mpFirstChild; child != nullptr; child = child->mpNextSibling) {
        Agent *childAgent = child->GetAgent();
        // Child nodes can belong to the agent itself; only other agents attached directly to its
        // top node are updated.
        if (childAgent == nullptr || childAgent == agent)
            continue;
        if (AgentInfo *childEntry = FindAgentInfo(childAgent->mNameSymbol)) {
            childEntry->mAgentSceneProps.SetKeyValue<String>(AgentKeys::AttachAgent(), name);
            childEntry->mAgentSceneProps.SetKeyValue<Symbol>(AgentKeys::AttachNode(), agent->mpNode->mName);
        }
    }
}
