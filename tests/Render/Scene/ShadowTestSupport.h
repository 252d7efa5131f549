// Test support for shadow casting: a caster that is a real mesh object (so the shadow pass takes
// it) but draws without an effect, leaving "draw <name> <pass> camera <camera agent>" lines on the
// call recorder, and helpers that make shadow-casting lights with their camera agents ready.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Platform/D3D9/D3D9Recorder.h"
#include "Render/Device/LinearHeap.h"
#include "Render/Device/K7RenderInst.h"
#include "Render/Scene/K7RenderInstManager.h"
#include "Render/Scene/LightGroup.h"
#include "Render/Scene/LightInstance.h"
#include "Render/Scene/RenderObject_Mesh.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"

namespace shadow_test {

// A mesh object of a scene with an agent of its own, casting shadows, in the group "default"
// through one texture, with a bounding sphere of the given radius about its agent.
class TraceCaster : public RenderObject_Mesh {
public:
    TraceCaster(Scene *scene, const std::string &name, const Vector3 &position, float radius,
                D3D9CallRecorder *recorder)
        : RenderObject_Mesh(scene), mName(name), mpRecorder(recorder) {
        mpAgent = scene->CreateAgent(String(name.c_str()), Handle<PropertySet>(), position, Quaternion::Identity(), true);
        mbCastShadows = true;
        mBoundingSphere.mRadius = radius;
        SetTextureGroups({{name + "_tex", "default"}});
    }
    // The texture name -> lighting group pairs of its textures.
    void SetTextureGroups(const std::vector<std::pair<std::string, std::string>> &groups) {
        mTextureInstances.Clear();
        for (const auto &[texture, group] : groups) {
            TextureInstance instance;
            instance.mTextureName = String(texture.c_str());
            instance.mTextureNameSymbol = Symbol(texture.c_str());
            instance.mLightingGroup = Symbol(group.c_str());
            mTextureInstances.Add(instance);
        }
    }
    void Render(const RenderObjectContext &context) override {
        mMasks.push_back(context.mPassMask);
        mpCamera = context.mpCamera;
        for (int32_t pass = 0; pass < K7RenderInstManager::kPassCount; ++pass)
            if ((context.mPassMask & (1u << pass)) != 0) {
                K7RenderInst *inst = RenderFrameHeap::Get().New<K7RenderInst>();
                inst->mpRenderObject = this;
                context.mpManager->AddInst(pass, inst);
            }
    }
    void DrawWithoutEffect(int32_t pass) override {
        if (mpRecorder == nullptr)
            return;
        Agent *cameraAgent = mpCamera != nullptr ? mpCamera->GetAgent() : nullptr;
        mpRecorder->Add("draw " + mName + " " + std::to_string(pass) + " camera " +
                        (cameraAgent != nullptr ? std::string(cameraAgent->mName.c_str()) : std::string("none")));
    }

    std::string mName;
    D3D9CallRecorder *mpRecorder;
    std::vector<uint32_t> mMasks;
    Camera *mpCamera = nullptr;
};

// The camera agent a light's shadow slot i finds by name ("<light>LIGHT_CAM_<i>"), with its
// camera on its node (the node owns it).
inline Camera *MakeShadowCameraAgent(Scene *scene, const std::string &lightName, int i) {
    const std::string name = lightName + "LIGHT_CAM_" + std::to_string(i);
    Agent *agent = scene->CreateAgent(String(name.c_str()), Handle<PropertySet>(), Vector3(), Quaternion::Identity(), true);
    auto *camera = new Camera();
    camera->mpAgent = agent;
    agent->mpNode->AddObjData<Camera>(camera, Symbol());
    return camera;
}

// A light of the scene on an agent of its own, switched on, in the named groups, with its eight
// shadow camera agents made.
inline std::unique_ptr<LightInstance> MakeLight(Scene *scene, const std::string &name, int32_t type,
                                                const Vector3 &position, const Quaternion &rotation,
                                                const std::vector<std::string> &groups = {"default"},
                                                int cameraAgents = LightInstance::kMaxShadowCameras) {
    Agent *agent = scene->CreateAgent(String(name.c_str()), Handle<PropertySet>(), position, rotation, true);
    auto light = std::make_unique<LightInstance>(scene, agent);
    light->mLightType.mLightType = type;
    light->mbTurnedOn = true;
    for (const std::string &group : groups) {
        light->mGroups.Insert(String(group.c_str()));
        scene->GetLightGroup(Symbol(group.c_str()), true)->AddLight(light.get());
    }
    for (int i = 0; i < cameraAgents; ++i)
        MakeShadowCameraAgent(scene, name, i);
    return light;
}

} // namespace shadow_test
