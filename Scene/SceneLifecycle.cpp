// Scenes: the open-scene list, opening and closing, and the light groups a scene owns.
#include <unordered_set>
#include <vector>

#include "Core/Console.h"
#include "Dialog/GraphRuntime/DlgManager.h"
#include "GameApp/EngineSubsystems.h"
#include "Movement/Physics.h"
#include "Render/Scene/LightGroup.h"
#include "Render/Scene/LightInstance.h"
#include "Render/Scene/RenderObjectInterface.h"
#include "Render/Scene/RenderObject_Viewport.h"
#include "Scene/Agent.h"
#include "Scene/AgentKeys.h"
#include "Scene/Scene.h"
#include "Scene/Trigger.h"

namespace {

EngineSubsystemHooks &Hooks() { return EngineSubsystems::Get(); }

} // namespace

Scene::OpenSceneList &Scene::GetOpenScenes() {
    static OpenSceneList *sList = new OpenSceneList();
    return *sList;
}

Scene::~Scene() {
    Shutdown();
    // Agents left behind by a closing that could not run (the scene destroyed from inside its
    // own closing) must not outlive it.
    for (AgentInfo *entry = mAgentList.GetHead(); entry != nullptr; entry = LinkedList<AgentInfo, 0>::Next(entry)) {
        if (Agent *agent = entry->mpAgent.get()) {
            entry->mpAgent = nullptr;
            agent->DetachFromHierarchy();
            Agent::DeleteAgent(agent);
        }
    }
    GetOpenScenes().Remove(this);
    DeleteLightGroups();
    DetachRenderLists();
    mhWalkBoxes.Clear();
    while (AgentInfo *entry = mAgentList.GetHead())
        DestroyEntry(entry);
    mpOwnRecord = nullptr;
    mPendingDeletions.Clear();
    mReferenceLocks.Clear();
    mReferencedScenes.Clear();
    mAgentIndex.UnlinkAll();
}

// ---- The open-scene list --------------------------------------------------------------------------

void Scene::SetRenderPriority(int32_t priority) {
    mRenderPriority = priority;
    if (!mbActive)
        return;
    OpenSceneList &list = GetOpenScenes();
    list.Remove(this);
    Scene *before = list.GetHead();
    while (before != nullptr && before->mRenderPriority <= priority)
        before = OpenSceneList::Next(before);
    list.Insert(before, this);
}

Scene *Scene::FindOpenScene(const String &name) {
    for (Scene *scene = GetOpenScenes().GetHead(); scene != nullptr; scene = OpenSceneList::Next(scene))
        if (scene->mName.EqualsNoCase(name))
            return scene;
    return nullptr;
}

Scene *Scene::GetFirstVisibleScene() {
    for (Scene *scene = GetOpenScenes().GetHead(); scene != nullptr; scene = OpenSceneList::Next(scene))
        if (!scene->mbHidden)
            return scene;
    return nullptr;
}

String Scene::GetFirstVisibleSceneName() {
    Scene *scene = GetFirstVisibleScene();
    return scene != nullptr ? scene->mName : String();
}

Agent *Scene::GetSceneAgent() {
    AgentInfo *entry = FindAgentInfo(Symbol(mName));
    return entry != nullptr ? entry->mpAgent.get() : nullptr;
}

// ---- Light groups ---------------------------------------------------------------------------------

LightGroup *Scene::GetLightGroup(const Symbol &name, bool create) {
    for (LightGroup *group = mLightGroups.GetHead(); group != nullptr; group = LinkedList<LightGroup, 0>::Next(group))
        if (group->GetName() == name)
            return group;
    return create ? CreateLightGroup(name) : nullptr;
}

LightGroup *Scene::CreateLightGroup(const Symbol &name) {
    LightGroup *group = new LightGroup(name);
    mLightGroups.AddTail(group);
    return group;
}

void Scene::DeleteLightGroups() { mLightGroups.DeleteAll(); }

void Scene::DetachRenderLists() {
    // What an agent left behind (its agent outlived the scene) no longer points at the scene.
    while (RenderObjectInterface *object = mRenderObjects.RemoveHead())
        object->mpScene = nullptr;
    while (RenderObject_Viewport *viewport = mViewports.RemoveHead())
        viewport->DetachFromScene();
    while (LightInstance *light = mLightInstances.RemoveHead())
        light->mpScene = nullptr;
}

// ---- Opening ----------------------------------------------------------------------------------------

void Scene::Initialize() {
    if (mbActive) {
        ConsoleOut(0) << "Scene \"" << mName << "\" is already active, can't initialize twice!\n";
        return;
    }
    mbShuttingDown = false;
    // The scene cannot be unloaded while it is open.
    if (mpOwnRecord) {
        mpOwnRecord->ModifyHandleCount(1);
        mpOwnRecord->ModifyLockCount(1);
    }
    // The default camera layer, before any camera can be pushed on it.
    CreateCameraLayer(mName, 0);
    // The scene agent exists before every other agent.
    if (AgentInfo *sceneEntry = mName.empty() ? nullptr : FindAgentInfo(Symbol(mName));
        sceneEntry != nullptr && !sceneEntry->mpAgent)
        CreateAgentFromInfo(sceneEntry);
    LockReferencedScenes();
    CreateReferencedAgents();
    for (AgentInfo *entry = mAgentList.GetHead(); entry != nullptr; entry = LinkedList<AgentInfo, 0>::Next(entry)) {
        bool transient = false;
        entry->mAgentSceneProps.GetKeyValue<bool>(AgentKeys::Transient(), transient, 1);
        if (transient || entry->mpAgent)
            continue;
        if (!entry->mhSourceScene.IsNull() && entry->mhSourceScene.GetObject() != nullptr)
            continue; // an agent of a referenced scene, made by CreateReferencedAgents
        if (entry->mAgentName.empty()) {
            ConsoleOut(0) << "Scene \"" << mName << "\": an agent entry without a name gets no agent.\n";
            continue;
        }
        if (FindAgentInfo(entry->mAgentNameSymbol) != entry) {
            // Its twin holds the name: a second agent would share the twin's runtime set.
            ConsoleOut(0) << "Scene \"" << mName << "\": a second agent entry named \"" << entry->mAgentName
                          << "\" gets no agent.\n";
            continue;
        }
        CreateAgentFromInfo(entry);
    }
    mbActive = true;
    GetOpenScenes().AddTail(this);
    SetRenderPriority(mRenderPriority);
    Agent::SetupPendingAgents();
    GetLightGroup(Symbol("default"), true);
}

// ---- Closing ----------------------------------------------------------------------------------------

void Scene::Shutdown() {
    // Hooks and destroy callbacks run scripts, which may ask to close this scene again.
    if (mbInShutdown)
        return;
    mbInShutdown = true;
    const bool wasActive = mbActive;
    mbShuttingDown = true;
    mCameraChangeCallbacks.Clear();
    // Pending controller callbacks fire and unreferenced controllers go (an open scene only: a
    // scene that never opened has no controllers, and one destroyed by the cache must not run
    // engine-wide steps from there).
    if (wasActive && Hooks().mpPlaybackControllerUpdateAllNoTime != nullptr)
        Hooks().mpPlaybackControllerUpdateAllNoTime();
    DeleteLightGroups();
    if (wasActive)
        UnlockReferencedScenes();
    UnlinkAllReferencedAgentProperties();
    DeletePendingAgents();
    for (AgentInfo *entry = mAgentList.GetHead(); entry != nullptr;) {
        AgentInfo *next = LinkedList<AgentInfo, 0>::Next(entry);
        if (Agent *agent = entry->mpAgent.get()) {
            entry->mpAgent = nullptr;
            agent->DetachFromHierarchy();
            Agent::DeleteAgent(agent);
            ReleaseAgentRuntimeProperties(entry);
        }
        bool transient = false;
        entry->mAgentSceneProps.GetKeyValue<bool>(AgentKeys::Transient(), transient, 1);
        if (transient)
            DestroyEntry(entry);
        entry = next;
    }
    if (wasActive)
        PropertySet::ProcessModifiedSets();
    GetOpenScenes().Remove(this);
    DeleteCameraLayers();
    if (wasActive && mpOwnRecord) {
        mpOwnRecord->ModifyLockCount(-1);
        mpOwnRecord->ModifyHandleCount(-1);
    }
    mbPrepared = false;
    mbActive = false;
    mbInShutdown = false;
}

void Scene::ShutdownAll() {
    EngineSubsystemHooks &hooks = Hooks();
    if (hooks.mpActingPaletteDeleteAllStatuses != nullptr)
        hooks.mpActingPaletteDeleteAllStatuses();
    if (hooks.mpIsDialog20Enabled != nullptr && hooks.mpIsDialog20Enabled()) {
        if (DlgManager *manager = GetDlgManager())
            manager->Reset();
    } else {
        if (hooks.mpDialogUIClear != nullptr)
            hooks.mpDialogUIClear();
        if (hooks.mpDialogManagerStopAllDialogs != nullptr)
            hooks.mpDialogManagerStopAllDialogs();
    }
    Trigger::ResetAll();
    Physics::Manager::ClearStates(false);
    // A scene in the middle of its own closing (a script closed everything from inside it)
    // finishes that closing itself.
    for (;;) {
        Scene *scene = GetOpenScenes().GetHead();
        while (scene != nullptr && scene->mbInShutdown)
            scene = OpenSceneList::Next(scene);
        if (scene == nullptr)
            break;
        scene->Shutdown();
    }
}

// ---- References locked while open -------------------------------------------------------------------

bool Scene::ReferencesSelf(const HandleBase &scene) const {
    HandleObjectInfo *record = scene.GetHandleObjectInfo();
    if (record == nullptr)
        return false;
    if (mpOwnRecord && record == mpOwnRecord.get())
        return true;
    return record->mpObject == this;
}

void Scene::LockReferencedScenes() {
    // Every scene below this one in the reference tree once, however the references loop.
    std::unordered_set<const Scene *> visited{this};
    std::vector<Scene *> pending{this};
    while (!pending.empty()) {
        Scene *scene = pending.back();
        pending.pop_back();
        for (int32_t i = 0; i < scene->mReferencedScenes.GetSize(); ++i) {
            const HandleLock<Scene> &reference = scene->mReferencedScenes[i];
            if (scene->ReferencesSelf(reference) || !PropertySet::IsUsable(reference))
                continue;
            Scene *referenced = reference.GetObject();
            if (referenced == nullptr || !visited.insert(referenced).second)
                continue;
            mReferenceLocks.Add(HandleLock<Scene>(reference));
            pending.push_back(referenced);
        }
    }
}

void Scene::UnlockReferencedScenes() { mReferenceLocks.Clear(); }
