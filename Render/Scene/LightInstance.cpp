// Lights: their place in the scene.
#include "Render/Scene/LightInstance.h"

#include "Scene/Agent.h"
#include "Scene/Scene.h"

LightInstance::LightInstance(Scene *scene, Agent *agent) : mpScene(scene), mpAgent(agent) {
    if (scene != nullptr)
        scene->AddLightInstance(this);
}

LightInstance::~LightInstance() {
    if (Scene *scene = mpScene.get())
        scene->RemoveLightInstance(this);
    mpAgent = nullptr;
    mpScene = nullptr;
}
