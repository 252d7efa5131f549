// Viewports: their place in the scene.
#include "Render/Scene/RenderObject_Viewport.h"

#include "Scene/Agent.h"
#include "Scene/Scene.h"

RenderObject_Viewport::RenderObject_Viewport(Scene *scene, Agent *agent) : mpScene(scene), mpAgent(agent) {
    if (scene != nullptr)
        scene->AddViewport(this);
}

RenderObject_Viewport::~RenderObject_Viewport() {
    if (Scene *scene = mpScene.get())
        scene->RemoveViewport(this);
    mpAgent = nullptr;
    mpScene = nullptr;
}
