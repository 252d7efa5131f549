// Lights: their place in the scene, their position and direction, and their shading colour.
#include "Render/Scene/LightInstance.h"

#include "Core/Containers/DCArray.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Scene/LightGroup.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Node.h"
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

namespace {

const MetaObjectFunctions kLightFunctions = {
    nullptr,
    [](void *p) { delete static_cast<LightInstance *>(p); },
    [](void *) {},
    [](void *, const void *) {},
    [](void *p) { static_cast<LightInstance *>(p)->~LightInstance(); },
    nullptr,
};

template <class T> void ReadKey(PropertySet &props, const char *key, T &field) {
    T value{};
    if (props.GetKeyValue<T>(Symbol(key), value, 1))
        field = value;
}

} // namespace

void LightInstance::InitMetaClassDescription(MetaClassDescription *pDesc) {
    MetaBuilder<LightInstance>(pDesc).ObjectFunctions(&kLightFunctions);
}

void LightInstance::Attach(Agent *agent, const Handle<PropertySet> &moduleSet) {
    if (agent == nullptr || !agent->mpNode || !AgentInheritsModule(agent, moduleSet))
        return;
    Scene *scene = agent->mpScene.get();
    auto *light = new LightInstance(scene, agent);
    agent->mpNode->AddObjData<LightInstance>(light, Symbol());
    // A light named for the key light is the one the lit shaders put first.
    light->mbKeyLight = agent->mName.ContainsNoCase(String("key"));
    if (PropertySet *props = agent->GetProperties()) {
        ReadKey(*props, "Light Color", light->mColor);
        ReadKey(*props, "Light Intensity", light->mIntensity);
        ReadKey(*props, "Light Dimmer", light->mDimmer);
        ReadKey(*props, "Light Max Distance", light->mMaxDistance);
        ReadKey(*props, "Light Min Distance", light->mMinDistance);
        light->mMinDistance = light->mMinDistance < light->mMaxDistance ? light->mMinDistance : light->mMaxDistance;
        // The type, or its number (as the demo's text files write it).
        int32_t type = 0;
        if (props->GetKeyValue<int32_t>(Symbol("Light Type"), type, 1))
            light->mLightType.mLightType = type;
        else
            ReadKey(*props, "Light Type", light->mLightType);
        ReadKey(*props, "Light Turned On", light->mbOn);
        ReadKey(*props, "Light Bump Light", light->mbBumpLight);
        ReadKey(*props, "Dynamic on LightMap", light->mbDynamicOnLightMap);
        DCArray<String> groups;
        if (props->GetKeyValue<DCArray<String>>(Symbol("Light Groups"), groups, 1))
            for (const String &name : groups)
                light->mGroupNames.Insert(Symbol(name));
    }
    if (light->mGroupNames.GetSize() == 0)
        light->mGroupNames.Insert(Symbol("default"));
    if (scene != nullptr)
        for (const Symbol &name : light->mGroupNames)
            if (LightGroup *group = scene->GetLightGroup(name, true))
                group->AddLight(light);
}
