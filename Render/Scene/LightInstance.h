// LightInstance: one light of a scene, the light module of its agent. It joins its scene's light
// list when it is made and leaves it (and every light group it names) when it goes. It answers
// where it is and how it shades: its world position and direction from its agent's node, and its
// shading colour (the colour, made linear when rendering is gamma-correct, times intensity and
// dimmer). Binding to the light module's keys comes with the light module itself.
// Invariant: a light with a scene is in that scene's light list exactly once. Main thread only.
#pragma once

#include <cstdint>

#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Ptr.h"
#include "Core/Containers/Set.h"
#include "Core/Containers/WeakPtr.h"
#include "Core/Math/Color.h"
#include "Core/Math/Vector3.h"
#include "Core/Symbol.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Render/Scene/RenderEnumTypes.h"
#include "Scene/Camera.h"

class Agent;
class Scene;

class LightInstance : public ListNode<LightInstance, 0> {
public:
    static constexpr const char kMetaTypeName[] = "class LightInstance";

    // The light module: an agent whose property set inherits "module_light.prop" gets a light,
    // hung on its node (so it goes with the agent), with its keys' values as they are now and
    // in the groups "Light Groups" names ("default" without the key). Following later changes of
    // the keys comes with the light module itself.
    static void Attach(Agent *agent, const Handle<PropertySet> &moduleSet);
    // No members; made by the light module only (New answers null), deleted through the virtual
    // destructor.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    // Joins the scene's light list (none for a null scene).
    LightInstance(Scene *scene, Agent *agent);
    LightInstance(const LightInstance &) = delete;
    LightInstance &operator=(const LightInstance &) = delete;
    // Leaves the scene's light list and its light groups.
    virtual ~LightInstance();

    Scene *GetScene() const { return mpScene.get(); }
    Agent *GetAgent() const { return mpAgent.get(); }

    // The agent's position; a directional light stands 1000 units back along its direction (so
    // distances to it rank it behind nearby lights); a light of another type is at the origin.
    Vector3 GetWorldPosition() const;
    // The agent node's world rotation applied to (0, 0, 1); (0, 0, 1) without an agent.
    Vector3 GetDirection() const;
    // mColor (red, green and blue raised to 2.2 when rendering is gamma-correct) × mIntensity ×
    // mDimmer, all four components.
    Color GetShadingColor() const;
    // Whether the lighting queries may choose the light: on, intensity and dimmer above 0, and a
    // colour other than opaque black.
    bool IsUsable() const;
    // The shadow cameras of slots 0 to 7 (placed by the shadow pass) and whether the object
    // being drawn is seen by each; slots above 7 have no camera and see nothing.
    static constexpr int32_t kMaxShadowCameras = 8;
    Camera *GetShadowCamera(int32_t i) const {
        return i >= 0 && i < kMaxShadowCameras ? mShadowCameras[i].get() : nullptr;
    }
    int32_t GetNumShadowCameras() const { return mNumShadowCameras; }
    void SetShadowCameraVisible(int32_t i, bool visible) {
        if (i >= 0 && i < kMaxShadowCameras)
            mShadowCameraVisible[i] = visible;
    }
    bool IsShadowCameraVisible(int32_t i) const {
        return i >= 0 && i < kMaxShadowCameras && mShadowCameraVisible[i];
    }
    // The shadow cameras: slots 0 to count - 1 filled (a filled slot is never filled again), each
    // with the agent "<light agent>LIGHT_CAM_<i>" (an existing one reused, else made in the
    // light's scene with the camera module), enabled for the shadow-casting types, field of view
    // 180. False when a camera cannot be had.
    bool EnsureShadowCameras(int32_t count);
    Camera *CreateShadowCamera(int32_t suffix);
    // At most eight cameras ensured, each placed at the light's world transform; false at the
    // first empty slot.
    bool UpdateShadowCameras(int32_t count);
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
    // Weak: a script may delete a camera agent; its slot is then empty and filled again.
    WeakPtr<Camera> mShadowCameras[kMaxShadowCameras];
    int32_t mNumShadowCameras = 0;
    bool mShadowCameraVisible[kMaxShadowCameras] = {true, true, true, true, true, true, true, true};
};
