// SceneInstData: the scene module of a scene's own agent (the agent named like the scene, which
// inherits "module_scene.prop"). It ties the agent's property set to the scene: the scene's key
// callbacks are registered on the set while the module lives, run once when it is made, and
// removed when it goes with the agent's node. Agents of referenced scenes get none, so a
// referenced scene's own keys act on no scene.
// Invariant: the module lives on its agent's node under the empty name; its scene is its agent's.
#pragma once

#include "Core/Containers/Ptr.h"
#include "Core/Reflection/MetaClassDescription.h"

class Agent;
class Scene;

class SceneInstData {
public:
    static constexpr const char kMetaTypeName[] = "class SceneInstData";

    explicit SceneInstData(Agent *agent);
    ~SceneInstData();
    SceneInstData(const SceneInstData &) = delete;
    SceneInstData &operator=(const SceneInstData &) = delete;

    Ptr<Agent> mpAgent;
    Scene *mpScene = nullptr;

    // No members, no operations; the description makes none (New answers null) and deletes one
    // through its destructor.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};
