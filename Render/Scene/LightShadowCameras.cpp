// A light's shadow cameras: camera agents named after the light's agent, made on first need in the
// light's scene (or found by name and reused), placed at the light every frame.
#include <string>

#include "Render/Scene/LightInstance.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"

Camera *LightInstance::CreateShadowCamera(int32_t suffix) {
    Agent *agent = mpAgent.get();
    Scene *scene = mpScene.get();
    if (agent == nullptr)
        return nullptr;
    // 1.
    const String name = agent->mName + String("LIGHT_CAM_") + String(std::to_string(suffix).c_str());
    // 2.
    Agent *cameraAgent = Agent::FindAgent(Symbol(name));
    if (cameraAgent == nullptr && scene != nullptr)
        cameraAgent = scene->CreateAgent(name, Handle<PropertySet>(String("module_camera.prop")), Vector3(),
                                         Quaternion::Identity(), true);
    if (cameraAgent == nullptr || !cameraAgent->mpNode)
        return nullptr;
    // 3.
    Camera *camera = cameraAgent->mpNode->GetObjData<Camera>(Symbol(), false);
    if (camera == nullptr)
        return nullptr;
    // 4. A shadow camera frames its caster orthographically; its field of view (180, the whole
    // half-space) takes part in nothing then, so it is stored as it is.
    const int32_t type = mLightType.mLightType;
    if (type == LightType::eDirectionalShadows || type == LightType::ePointShadows)
        camera->SetOrthographic(true);
    camera->mHFOV = 180.0f;
    return camera;
}

bool LightInstance::EnsureShadowCameras(int32_t count) {
    mNumShadowCameras = count;
    bool all = true;
    for (int32_t i = 0; i < count && i < kMaxShadowCameras; ++i)
        if (mShadowCameras[i].get() == nullptr) {
            mShadowCameras[i] = CreateShadowCamera(i);
            all = all && mShadowCameras[i].get() != nullptr;
        }
    return all;
}

bool LightInstance::UpdateShadowCameras(int32_t count) {
    if (count > kMaxShadowCameras)
        count = kMaxShadowCameras;
    if (count < 0)
        count = 0;
    EnsureShadowCameras(count);
    Agent *agent = mpAgent.get();
    if (agent == nullptr || !agent->mpNode)
        return false;
    const Transform light = agent->mpNode->GetGlobalTransform();
    for (int32_t i = 0; i < count; ++i) {
        Camera *camera = mShadowCameras[i].get();
        Agent *cameraAgent = camera != nullptr ? camera->GetAgent() : nullptr;
        if (cameraAgent == nullptr || !cameraAgent->mpNode)
            return false;
        Node *node = cameraAgent->mpNode.get();
        if (Node *parent = node->mpParent) {
            const Transform &p = parent->GetGlobalTransform();
            const Quaternion inverse = p.mRot.Conjugate();
            node->mLocal.mRot = inverse * light.mRot;
            node->mLocal.mTrans = inverse * (light.mTrans - p.mTrans);
        } else {
            node->mLocal.mRot = light.mRot;
            node->mLocal.mTrans = light.mTrans;
        }
        node->InvalidateGlobalTransform();
    }
    return true;
}
