// RenderObject_Viewport: a view of the world drawn into part of the screen by an agent with the
// viewport module. It joins its scene's viewport list when it is made and leaves it when it goes;
// each frame the scene runs its update, then prepares it after the scene's own view. Its render
// objects' instances go into a K7RenderInstManager of its own. So far the update empties the
// manager and the preparation sorts the wanted passes of what was added; what a viewport shows
// comes with the viewport module.
// Invariant: a viewport with a scene is in that scene's viewport list exactly once. Main thread.
#pragma once

#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Ptr.h"
#include "Render/Scene/K7RenderInstManager.h"

class Agent;
class Scene;

class RenderObject_Viewport : public ListNode<RenderObject_Viewport, 0> {
public:
    RenderObject_Viewport(Scene *scene, Agent *agent);
    RenderObject_Viewport(const RenderObject_Viewport &) = delete;
    RenderObject_Viewport &operator=(const RenderObject_Viewport &) = delete;
    virtual ~RenderObject_Viewport();

    // The per-frame update, before the frame draws.
    virtual void Update() { mManager.ClearAll(); }
    // Sorts the passes of the mask (bit n: pass n) for the buckets that draw the viewport.
    virtual void Prepare(uint32_t passMask) { mManager.SortPasses(passMask); }

    Scene *GetScene() const { return mpScene.get(); }
    Agent *GetAgent() const { return mpAgent.get(); }
    K7RenderInstManager &GetManager() { return mManager; }
    // The scene went first (it has unlinked the viewport already).
    void DetachFromScene() { mpScene = nullptr; }

protected:
    Ptr<Scene> mpScene;
    Ptr<Agent> mpAgent;
    K7RenderInstManager mManager;
};
