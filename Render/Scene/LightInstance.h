// LightInstance: one light of a scene, the light module of its agent. It joins its scene's light
// list when it is made and leaves it (and every light group it names) when it goes. So far the
// light's settings as its keys give them; how the renderer chooses and shades with lights comes
// with the lights themselves.
// Invariant: a light with a scene is in that scene's light list exactly once. Main thread only.
#pragma once

#include <cstdint>

#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Ptr.h"
#include "Core/Containers/Set.h"
#include "Core/Math/Color.h"
#include "Core/Symbol.h"
#include "Render/Scene/RenderEnumTypes.h"

class Agent;
class Camera;
class Scene;

class LightInstance : public ListNode<LightInstance, 0> {
public:
    // Joins the scene's light list (none for a null scene).
    LightInstance(Scene *scene, Agent *agent);
    LightInstance(const LightInstance &) = delete;
    LightInstance &operator=(const LightInstance &) = delete;
    // Leaves the scene's light list and its light groups.
    virtual ~LightInstance();

    Scene *GetScene() const { return mpScene.get(); }
    Agent *GetAgent() const { return mpAgent.get(); }

    // The shadow cameras of slots 0 to 7 (placed by the shadow pass) and whether the object
    // being drawn is seen by each; slots above 7 have no camera and see nothing.
    static constexpr int32_t kMaxShadowCameras = 8;
    Camera *GetShadowCamera(int32_t i) const {
        return i >= 0 && i < kMaxShadowCameras ? mShadowCameras[i] : nullptr;
    }
    int32_t GetNumShadowCameras() const { return mNumShadowCameras; }
    void SetShadowCameraVisible(int32_t i, bool visible) {
        if (i >= 0 && i < kMaxShadowCameras)
            mShadowCameraVisible[i] = visible;
    }
    bool IsShadowCameraVisible(int32_t i) const {
        return i >= 0 && i < kMaxShadowCameras && mShadowCameraVisible[i];
    }
    void ResetShadowCameraVisibility() {
        for (bool &visible : mShadowCameraVisible)
            visible = true;
    }

    Ptr<Scene> mpScene;
    Ptr<Agent> mpAgent;
    LightType mLightType;
    Color mColor{1.0f, 1.0f, 1.0f, 1.0f};
    float mIntensity = 1.0f;
    float mDimmer = 1.0f;
    float mMinDistance = 0.0f;
    float mMaxDistance = 0.0f;
    bool mbDynamicOnLightMap = false;
    bool mbKeyLight = false;
    bool mbBumpLight = false;
    bool mbOn = true;
    // The light groups the light belongs to, by name.
    Set<Symbol> mGroupNames;
    Camera *mShadowCameras[kMaxShadowCameras] = {};
    int32_t mNumShadowCameras = 0;
    bool mShadowCameraVisible[kMaxShadowCameras] = {true, true, true, true, true, true, true, true};
};
