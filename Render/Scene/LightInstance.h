// LightInstance: the light module of an agent. An agent whose property set inherits
// "module_light.prop" gets one, hung on its node; it reads its settings from eleven keys of the
// agent's set and follows their changes through key callbacks. It joins its scene's light list
// and the light groups its "Light Groups" key names, watches its node so that its cached world
// transform is refreshed only after a move, and, for the two shadow-casting types, owns up to
// eight shadow camera agents (<agent>LIGHT_CAM_0 to _7) that the shadow pass places.
//
// Lights made by code (tests, tools) use the two-argument constructor: they carry the module's
// default settings, bind no keys and join no group until told.
//
// Invariants: a light with a scene is in that scene's light list exactly once, and in the group
// of every name of mGroups (once per name: two names of one Symbol join one group twice);
// mMinDistance <= mMaxDistance after construction unless a key holds NaN. Main thread only.
#pragma once

#include <cstdint>

#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Ptr.h"
#include "Core/Containers/Set.h"
#include "Core/Containers/WeakPtr.h"
#include "Core/Math/Color.h"
#include "Core/Math/Transform.h"
#include "Core/Math/Vector3.h"
#include "Core/String.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Render/Scene/RenderEnumTypes.h"
#include "Scene/Node.h"

class Agent;
class Camera;
class Scene;

class LightInstance : public NodeListener, public ListNode<LightInstance, 0>, public PooledObject<LightInstance> {
public:
    static constexpr const char kMetaTypeName[] = "class LightInstance";
    static constexpr const char kPoolName[] = "LightInstance";
    static constexpr int32_t kPoolInitial = 64, kPoolGrowth = 0;
    static constexpr const char kModuleFileName[] = "module_light.prop";
    static constexpr int32_t kMaxShadowCameras = 8;

    // The light module's attach step: a light for an agent whose property set inherits the
    // module's set, put on its node under the empty name. An agent whose name contains "key" (any
    // case) holds the key light.
    static void AttachToAgent(Agent *agent, const Handle<PropertySet> &moduleSet);

    // A light bound to the agent's keys: every key callback registered and run once (the two
    // distance keys are both read before they are clamped against each other), then the light
    // joins the agent's scene and listens to its node.
    explicit LightInstance(Agent *agent);
    // A light made by code: the module's default settings, no key callbacks, no group; it joins
    // `scene`'s light list and, with an agent, listens to the agent's node.
    LightInstance(Scene *scene, Agent *agent);
    LightInstance(const LightInstance &) = delete;
    LightInstance &operator=(const LightInstance &) = delete;
    // Leaves the scene's light list and every group of mGroups and drops its key callbacks. The
    // shadow camera agents stay in the scene.
    ~LightInstance() override;

    // Members in their stored order: mpAgent, mColor, mIntensity, mMaxDistance, mDimmer,
    // mLightType, mGroups, mbDynamicOnLightMap. No operations of its own; New answers null.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
    // The light as text through its description's text operation; the empty String when that
    // operation fails.
    String ToString();

    // Fills a new set with the eleven keys at their defaults, marked as a module set.
    static void FillModulePropertySet(PropertySet &set);
    // Writes that set as kModuleFileName into `folder` (a path ending in a separator).
    static bool CreateModulePropertySet(const String &folder);
    // Into the game data root's "Properties\\Modules\\", the file writable only meanwhile.
    static bool CreateDefaultProperties();

    Scene *GetScene() const { return mpScene.get(); }
    Agent *GetAgent() const { return mpAgent.get(); }

    // ---- Key callbacks (each stores its key's value) ------------------------------------------
    void SetColor(const Color &color) {
        mColor = color;
        ++sSettingsChanges;
    }
    void SetBumpLight(bool on) {
        mbBumpLight = on;
        ++sSettingsChanges;
    }
    void SetIntensity(float intensity) {
        mIntensity = intensity;
        ++sSettingsChanges;
    }
    void SetBumpIntensity(float intensity) {
        mBumpIntensity = intensity;
        ++sSettingsChanges;
    }
    // max(value, mMinDistance): a maximum below the current minimum is raised to it.
    void SetMaxDistance(float distance);
    // min(value, mMaxDistance): a minimum above the current maximum is lowered to it.
    void SetMinDistance(float distance);
    void SetDimmer(float dimmer) {
        mDimmer = dimmer;
        ++sSettingsChanges;
    }
    void SetLightType(const LightType &type) {
        mLightType = type;
        ++sSettingsChanges;
    }
    // Leaves the groups of the old names (those the scene has), takes the new names and joins
    // their groups (made when missing).
    void SetGroups(const Set<String> &groups);
    void SetTurnedOn(bool on) {
        mbTurnedOn = on;
        ++sSettingsChanges;
    }
    void SetDynamicOnLightMap(bool on) {
        mbDynamicOnLightMap = on;
        ++sSettingsChanges;
    }

    // ---- Place and colour ------------------------------------------------------------------------
    // The node's world transform, refreshed only when the node moved since the last call;
    // identity for a light without agent.
    const Transform &GetWorldTransform() const {
        if (mbTransformDirty)
            RefreshWorldTransform();
        return mWorldTransform;
    }
    // The translation of GetWorldTransform: where the light queries measure from.
    Vector3 GetPosition() const { return GetWorldTransform().mTrans; }
    // (0, 0, 1) turned by the node's current world rotation; (0, 0, 1) without agent.
    Vector3 GetDirection() const;
    // What the shaders take as the light's position: a directional light stands 1000 units back
    // along its direction, a point or local ambient light at its position, a shadow-casting
    // light at the origin.
    Vector3 GetShaderPosition() const;
    // mColor (red, green and blue raised to 2.2 when rendering is gamma-correct) times
    // mIntensity, then times mDimmer, all four channels.
    Color GetEffectiveColor() const;
    // Whether the directional and point queries may choose it: on, intensity and dimmer above 0
    // (NaN is not), and a colour other than exactly (0, 0, 0, 1).
    bool IsUsable() const {
        return mbTurnedOn && mIntensity > 0.0f && mDimmer > 0.0f &&
               (mColor.r != 0.0f || mColor.g != 0.0f || mColor.b != 0.0f || mColor.a != 1.0f);
    }
    bool IsShadowCasting() const {
        return mLightType.mLightType == LightType::eDirectionalShadows ||
               mLightType.mLightType == LightType::ePointShadows;
    }

    // ---- Shadow cameras ---------------------------------------------------------------------------
    // Uses `count` slots (1 to 8), filling each empty one with CreateShadowCamera. A slot whose
    // camera agent was deleted counts as empty. False when a slot could not be filled.
    bool EnsureShadowCameras(int32_t count);
    // The camera of agent <agent name>LIGHT_CAM_<suffix>: an agent of that name anywhere is
    // reused, else one inheriting "module_camera.prop" is made in the light's scene. A
    // shadow-casting light's camera projects orthographically; every one gets field of view 180.
    // Null when the agent cannot be had or has no camera.
    Camera *CreateShadowCamera(int32_t suffix);
    // Ensures `count` cameras (at most 8) and gives each camera agent's node the light's world
    // transform (relative to the node's parent when it has one). False at the first empty slot.
    bool UpdateShadowCameras(int32_t count);
    // Slot i's camera; null outside 0..7, for an empty slot and once its agent is gone.
    Camera *GetShadowCamera(int32_t i) const;
    int32_t GetNumShadowCameras() const { return mNumShadowCameras; }
    void SetShadowCameraVisible(int32_t i, bool visible) {
        if (i >= 0 && i < kMaxShadowCameras)
            mShadowCameraVisible[i] = visible;
    }
    // False outside 0..7.
    bool IsShadowCameraVisible(int32_t i) const { return i >= 0 && i < kMaxShadowCameras && mShadowCameraVisible[i]; }
    void ResetShadowCameraVisibility() {
        for (bool &visible : mShadowCameraVisible)
            visible = true;
    }

    void OnNodeChanged() override {
        mbTransformDirty = true;
        ++sMoves;
    }
    // Grows whenever the node of any light moved: what was read of lights' positions before is
    // still good while it stays.
    static uint32_t GetMoveCount() { return sMoves; }
    // Grows whenever a key setter of any light ran (colour, intensities, dimmer, type, distances,
    // groups, on, light-map use): what was read of lights' settings before is still good while it
    // stays. Direct writes of the members do not move it.
    static uint32_t GetSettingsChangeCount() { return sSettingsChanges; }

    // A cache of the node's world transform, refreshed by GetWorldTransform after a move.
    mutable Transform mWorldTransform;
    LightType mLightType{LightType::ePoint};
    float mIntensity = 1.0f;
    float mDimmer = 1.0f;
    bool mbTurnedOn = true;
    bool mbDynamicOnLightMap = false;
    bool mbKeyLight = false;
    mutable bool mbTransformDirty = true;
    bool mbBumpLight = true;
    Ptr<Agent> mpAgent;
    Color mColor{1.0f, 1.0f, 1.0f, 1.0f};
    float mBumpIntensity = 1.0f;
    float mMaxDistance = 2.0f;
    float mMinDistance = 0.01f;
    // The names of the groups the light belongs to, as the key spells them.
    Set<String> mGroups;
    WeakPtr<Camera> mShadowCameras[kMaxShadowCameras];
    bool mShadowCameraVisible[kMaxShadowCameras] = {true, true, true, true, true, true, true, true};
    int32_t mNumShadowCameras = 0;
    // The scene whose lists hold the light (cleared when the scene lets go of it first).
    Ptr<Scene> mpScene;

private:
    void RefreshWorldTransform() const;
    void BindKeys(PropertySet &props);
    // Joins the group of every name of mGroups (made when missing).
    void JoinGroups();
    // Leaves the group of every name of mGroups that the scene has.
    void LeaveGroups();

    // While the constructor runs the callbacks, the distance keys store their values unclamped.
    bool mbLoadingKeys = false;
    static constinit inline uint32_t sMoves = 0;
    static constinit inline uint32_t sSettingsChanges = 0;
};
