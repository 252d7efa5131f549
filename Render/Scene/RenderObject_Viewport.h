// RenderObject_Viewport: a view of the world drawn into part of the screen by an agent with the
// viewport module. It joins its scene's viewport list when it is made and leaves it when it goes;
// each frame the scene runs its update, then draws it into the frame's render context after the
// scene's own view. It draws through a batch of its own. So far the update empties the batch and
// the draw flushes it; what a viewport shows comes with the viewport module.
// Invariant: a viewport with a scene is in that scene's viewport list exactly once. Main thread.
#pragma once

#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Ptr.h"
#include "Render/Scene/RenderBatch.h"

class Agent;
class Scene;

class RenderObject_Viewport : public ListNode<RenderObject_Viewport, 0> {
public:
    RenderObject_Viewport(Scene *scene, Agent *agent);
    RenderObject_Viewport(const RenderObject_Viewport &) = delete;
    RenderObject_Viewport &operator=(const RenderObject_Viewport &) = delete;
    virtual ~RenderObject_Viewport();

    // The per-frame update, before the frame draws.
    virtual void Update() { mBatch.Clear(); }
    // Draws the viewport into the frame's render context.
    virtual void Render(RenderContext &context) { mBatch.FlushInto(context); }

    Scene *GetScene() const { return mpScene.get(); }
    Agent *GetAgent() const { return mpAgent.get(); }
    RenderBatch &GetBatch() { return mBatch; }
    // The scene went first (it has unlinked the viewport already).
    void DetachFromScene() { mpScene = nullptr; }

protected:
    Ptr<Scene> mpScene;
    Ptr<Agent> mpAgent;
    RenderBatch mBatch;
};
