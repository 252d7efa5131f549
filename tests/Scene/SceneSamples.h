// Sample scenes that reach every part of the scene file and of opening a scene: entries with and
// without parents and keys of the common types, the scene's own agent with the scene module,
// attach requests (carried out, to the agent's own node, in a loop, to a missing agent), a twin
// name, a transient entry, a hidden agent, and references to a second scene and to the scene
// itself. Shared by the scene_file fuzz target (which writes the companion files next to its
// input) and the seed maker (which writes the seeds from them).
#pragma once

#include "Resource/ObjCache/Handle.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Scene/AgentKeys.h"
#include "Scene/Scene.h"

namespace scene_samples {

// The files a sample names.
constexpr const char kModuleSet[] = "module_scene.prop";
constexpr const char kParentSet[] = "sample_parent.prop";
constexpr const char kOtherScene[] = "other.scene";

inline void AttachRequest(Scene::AgentInfo *entry, const char *agent, const char *node) {
    entry->mAgentSceneProps.SetKeyValue<bool>(AgentKeys::Attached(), true);
    entry->mAgentSceneProps.SetKeyValue<String>(AgentKeys::AttachAgent(), String(agent));
    entry->mAgentSceneProps.SetKeyValue<Symbol>(AgentKeys::AttachNode(), Symbol(node));
}

// `which` 0: nothing; 1: one agent; 2: the whole sample. `scene` is named already.
inline void FillSample(Scene &scene, int which, const Handle<PropertySet> &moduleSet, const Handle<PropertySet> &parent,
                       const Handle<Scene> &other, const Handle<Scene> &self) {
    if (which == 0)
        return;
    Scene::AgentInfo *guard = scene.AddAgent(String("guard"), parent);
    guard->mAgentSceneProps.SetKeyValue<Vector3>(AgentKeys::StartPosition(), Vector3(1, 2, 3));
    if (which == 1)
        return;
    scene.AddAgent(scene.mName, moduleSet);
    AttachRequest(scene.AddAgent(String("lamp"), Handle<PropertySet>()), "guard", "guard");
    AttachRequest(scene.AddAgent(String("a"), Handle<PropertySet>()), "b", "b");
    AttachRequest(scene.AddAgent(String("b"), Handle<PropertySet>()), "a", "a");
    AttachRequest(scene.AddAgent(String("self"), Handle<PropertySet>()), "self", "self");
    AttachRequest(scene.AddAgent(String("lost"), Handle<PropertySet>()), "nobody", "nobody");
    Scene::AgentInfo *ghost = scene.AddAgent(String("ghost"), parent);
    ghost->mAgentSceneProps.SetKeyValue<bool>(AgentKeys::StartVisibility(), false);
    ghost->mAgentSceneProps.SetKeyValue<Quaternion>(AgentKeys::StartQuaternion(), Quaternion(0, 1, 0, 0));
    ghost->mAgentSceneProps.SetKeyValue<Color>(Symbol("Tint"), Color(0.5f, 0.5f, 1, 1));
    ghost->mAgentSceneProps.SetKeyValue<float>(Symbol("Speed"), 2.5f);
    ghost->mAgentSceneProps.SetKeyValue<int>(Symbol("Coins"), 3);
    scene.AddAgentInfo(String("passing"), Handle<PropertySet>(), Vector3(0, 1, 0), Quaternion::Identity(), true);
    // A twin of a name, as only a file can hold it.
    auto *twin = new Scene::AgentInfo();
    twin->SetName(String("GUARD"));
    scene.mAgentList.AddTail(twin);
    scene.mbAfterEffectEnabled = true;
    scene.mFXColor = Color(1, 0, 0, 1);
    scene.mReferencedScenes.Add(HandleLock<Scene>(other));
    scene.mReferencedScenes.Add(HandleLock<Scene>(self));
}

// The second scene: a character the sample also has ("guard", which it then does not lend), one
// of its own, and an attach request to the sample's agent.
inline void FillOther(Scene &scene, const Handle<PropertySet> &parent) {
    scene.AddAgent(String("guard"), parent);
    AttachRequest(scene.AddAgent(String("keeper"), parent), "lamp", "lamp");
}

} // namespace scene_samples
