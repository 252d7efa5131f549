// Requests to open, add and remove scenes, recorded by the scripts and carried out by the frame's
// scene-list step; preloading and preparing scenes for rendering.
//
// The step takes each kind of request over before it acts on it: commands and hooks run scripts,
// and what those scripts request meanwhile waits for the next step instead of being lost or
// changing the list being walked. Scenes being worked on are held locked (the scripts may close
// them, and a closed scene could otherwise be unloaded under the step).
#include <vector>

#include "Core/Console.h"
#include "Core/Containers/ArrayStorage.h"
#include "Language/Subtitle.h"
#include "Resource/ObjCache/ResourceHooks.h"
#include "Render/Scene/ScreenQuads.h"
#include "Scene/Agent.h"
#include "Scene/Scene.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"

namespace {

// The scene names waiting to be closed, in request order (repeats allowed). Grows by its
// capacity, at least 10 names at a time.
struct RemovalList : ArrayBody<String> {
    void Add(const String &name) { EmplaceGrowing(mCapacity > 10 ? mCapacity : 10, name); }
};

struct PendingRequests {
    String mOpenName;
    String mOpenCommand;
    DCArray<Scene::AddSceneInfo> mAdds;
    RemovalList mRemovals;
    // The open scenes' list of each frame's deletion step, kept empty between frames so that the
    // step takes no memory once it has grown.
    std::vector<WeakPtr<Scene>> mOpenScenes;
};

PendingRequests &Pending() {
    static PendingRequests *sPending = new PendingRequests();
    return *sPending;
}

const String &PreOpenHook() {
    static const String *sName = new String("EngineOnScenePreOpen");
    return *sName;
}
const String &OpenFinishedHook() {
    static const String *sName = new String("EngineOnSceneOpenFinished");
    return *sName;
}
const String &AddFinishedHook() {
    static const String *sName = new String("EngineOnSceneAddFinished");
    return *sName;
}

// Calls a scene hook with the scene (as its resource) when the scripts define it.
void CallSceneHook(const String &hook, Scene *scene) {
    if (!ScriptManager::IsFunction(hook))
        return;
    Ptr<ScriptObject> object = ScriptManager::GetScriptObjectForHandle(scene->GetHandle(), ScriptObject::eTypeScene);
    ScriptManager::CallGlobalFunction(hook, object, Ptr<ScriptObject>());
}

void RunCommand(const String &command) {
    if (!command.empty())
        ScriptManager::ExecuteCommand(command);
}

} // namespace

// ---- Requests ---------------------------------------------------------------------------------------

void Scene::SetPendingOpen(const String &name, const String &command) {
    Pending().mOpenName = name;
    Pending().mOpenCommand = command;
}

void Scene::NotifyPreOpen() {
    if (ScriptManager::IsFunction(PreOpenHook())) {
        const String pending = Pending().mOpenName;
        ScriptManager::CallGlobalFunction(PreOpenHook(), pending);
    }
    PropertySet::ProcessModifiedSets();
}

void Scene::QueueAdd(const String &name, const String &command) {
    for (const AddSceneInfo &add : Pending().mAdds)
        if (add.mSceneName == name)
            return;
    AddSceneInfo *add = Pending().mAdds.Emplace();
    if (add != nullptr) {
        add->mSceneName = name;
        add->mEntryCommand = command;
    }
}

void Scene::QueueRemove(const String &name) { Pending().mRemovals.Add(name); }

const String &Scene::GetPendingOpenName() { return Pending().mOpenName; }
const String &Scene::GetPendingOpenCommand() { return Pending().mOpenCommand; }
const DCArray<Scene::AddSceneInfo> &Scene::GetPendingAdds() { return Pending().mAdds; }
int32_t Scene::GetPendingRemovalCount() { return Pending().mRemovals.GetSize(); }

void Scene::ClearPendingRequests() {
    PendingRequests &pending = Pending();
    pending.mOpenName.clear();
    pending.mOpenCommand.clear();
    pending.mAdds.Clear();
    pending.mRemovals.Clear();
}

// ---- The frame's step -------------------------------------------------------------------------------

void Scene::UpdatePendingScenes() {
    PendingRequests &pending = Pending();
    // Queued agent deletions of every open scene.
    {
        // Taken out while in use: a nested call (from a deletion) starts a list of its own.
        std::vector<WeakPtr<Scene>> open = std::move(pending.mOpenScenes);
        open.clear();
        for (Scene *scene = GetOpenScenes().GetHead(); scene != nullptr; scene = OpenSceneList::Next(scene))
            open.emplace_back(scene);
        for (WeakPtr<Scene> &weak : open)
            if (Scene *scene = weak.get()) {
                HandleLock<Scene> keep(scene->GetHandle());
                scene->DeletePendingAgents();
            }
        open.clear();
        pending.mOpenScenes = std::move(open);
    }
    // Opening or removing scenes may free script memory.
    if (!pending.mOpenName.empty() || !pending.mRemovals.IsEmpty())
        ScriptManager::CheckMemory(1);
    // Opens and additions wait for a script state; removals do not.
    if (ScriptManager::GetState() != nullptr) {
        // The pending open.
        if (!pending.mOpenName.empty()) {
            const String name = pending.mOpenName, command = pending.mOpenCommand;
            pending.mOpenName.clear();
            pending.mOpenCommand.clear();
            ShutdownAll();
            HandleLock<Scene> handle(name);
            if (Scene *scene = handle.GetObject()) {
                ResourceAppHooks &app = ResourceAppHooks::Get();
                app.SetFrameIndex(app.GetFrameIndex() + 1);
                app.AdvanceRenderFrameIndex();
                scene->Initialize();
                // The first scene after the splash: its shaders compile while the splash shows.
                DrawOpenedScenesBehindTheSplash();
                RunCommand(command);
                CallSceneHook(OpenFinishedHook(), scene);
                Subtitle::ResetSequences();
                scene->Preload();
            }
        }
        // The additions, in request order.
        DCArray<AddSceneInfo> adds(std::move(pending.mAdds));
        pending.mAdds.Clear();
        for (const AddSceneInfo &add : adds) {
            HandleLock<Scene> handle(add.mSceneName);
            Scene *scene = handle.GetObject();
            if (scene == nullptr)
                continue;
            if (!scene->mbActive) {
                scene->Initialize();
                scene->Preload();
            }
            RunCommand(add.mEntryCommand);
            CallSceneHook(AddFinishedHook(), scene);
        }
    }
    // The removals, in request order; names of scenes that are not open are passed over.
    RemovalList removals;
    static_cast<ArrayBody<String> &>(removals) = std::move(static_cast<ArrayBody<String> &>(pending.mRemovals));
    pending.mRemovals.Clear();
    for (const String &name : removals)
        if (Scene *scene = FindOpenScene(name))
            scene->Shutdown();
}

// ---- Preparing for rendering --------------------------------------------------------------------------

void Scene::Preload() {
    if (!mbPreloadable)
        return;
    ConsoleOut(2) << "Preloading Scene '" << mName << "' on frame " << ResourceAppHooks::Get().GetFrameIndex()
                  << "...\n";
    PrepareRenderObjects();
}

void Scene::PrepareToRender() {
    if (!mbPrepared)
        PrepareRenderObjects();
}
