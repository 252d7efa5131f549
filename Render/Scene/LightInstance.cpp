// Lights: their place in the scene, their position and direction, and their shading colour.
#include "Render/Scene/LightInstance.h"

#include "Render/Device/RenderDevice.h"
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

Vector3 LightInstance::GetDirection() const {
    Agent *agent = mpAgent.get();
    if (agent == nullptr || !agent->mpNode)
        return Vector3(0.0f, 0.0f, 1.0f);
    return agent->GetWorldQuaternion() * Vector3(0.0f, 0.0f, 1.0f);
}

Vector3 LightInstance::GetWorldPosition() const {
    Agent *agent = mpAgent.get();
    const Vector3 position = agent != nullptr && agent->mpNode ? agent->GetWorldPosition() : Vector3();
    switch (mLightType.mLightType) {
    case LightType::eDirectional: return position - GetDirection() * 1000.0f;
    case LightType::ePoint:
    case LightType::eLocalAmbient: return position;
    default: return Vector3();
    }
}

Color LightInstance::GetShadingColor() const {
    Color color = mColor;
    if (RenderDevice::GetState().mbGammaCorrect)
        color.GammaToLinear();
    const float f = mIntensity * mDimmer;
    return Color(color.r * f, color.g * f, color.b * f, color.a * f);
}

bool LightInstance::IsUsable() const {
    return mbOn && mIntensity > 0.0f && mDimmer > 0.0f && !(mColor == Color(0.0f, 0.0f, 0.0f, 1.0f));
}
