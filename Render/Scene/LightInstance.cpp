// Lights: the light module and its keys, the light's place, direction and colour, and its shadow
// camera agents.
#include "Render/Scene/LightInstance.h"

#include <string>

#include "Core/Reflection/MetaBuilder.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Scene/LightGroup.h"
#include "Resource/PropertySet/ModulePropertySetFile.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"

namespace {

// Ties a light to its agent's property keys and to its scene. A light made for an agent registers
// a setter for each key, runs the setters once, then enters the scene's list and listens to its
// node. Later key changes come through the same setters, which raise the settings count shared by
// all lights, so that light groups know their records are out of date. Place and direction are
// read from the agent's node, and the shadow cameras are separate agents, found or made by name
// and moved to the light's transform on request.
struct LightKeys {
    Symbol mColor{"Light Color"};
    Symbol mIntensity{"Light Intensity"};
    Symbol mBumpIntensity{"Light Bump Intensity"};
    Symbol mMaxDistance{"Light Max Distance"};
    Symbol mMinDistance{"Light Min Distance"};
    Symbol mDimmer{"Light Dimmer"};
    Symbol mType{"Light Type"};
    Symbol mBumpLight{"Light Bump Light"};
    Symbol mGroups{"Light Groups"};
    Symbol mDynamicOnLightMap{"Dynamic on LightMap"};
    Symbol mTurnedOn{"Light Turned On"};
};

const LightKeys &LightKeysOnce() {
    // Made on the first call and never deleted, so the reference stays good even for a light that
    // goes while the process is ending.
    static const LightKeys *sKeys = new LightKeys();
    return *sKeys;
}

} // namespace

// ---- Life --------------------------------------------------------------------------------------

LightInstance::LightInstance(Scene *scene, Agent *agent) : mpAgent(agent), mpScene(scene) {
    if (scene != nullptr)
        scene->AddLightInstance(this);
    if (agent != nullptr && agent->mpNode)
        agent->mpNode->AddListener(this);
}

LightInstance::LightInstance(Agent *agent) : mpAgent(agent) {
    // The fields the keys do not set at once start as a light without settings would.
    mColor = Color(0.0f, 0.0f, 0.0f, 1.0f);
    // Placeholders until the keys are read: a distance whose callback does not run keeps its value
    // from here, 2 for the maximum and 1 for the minimum.
    mMaxDistance = 2.0f;
    mMinDistance = 1.0f;
    if (agent == nullptr)
        return;
    // Must be set before the keys are bound: the groups callback joins through mpScene, and with a
    // null scene JoinGroups returns without joining anything.
    mpScene = agent->mpScene.get();
    if (PropertySet *props = agent->GetProperties())
        BindKeys(*props);
    if (Scene *scene = mpScene.get())
        scene->AddLightInstance(this);
    if (agent->mpNode)
        agent->mpNode->AddListener(this);
}

void LightInstance::BindKeys(PropertySet &props) {
    using L = LightInstance;
    const LightKeys &k = LightKeysOnce();
    // Each key goes to a setter instead of straight to its field, so that every change also raises
    // the settings count. A new key needs its registration here and its default in
    // FillModulePropertySet.
    props.AddCallback<L, Color>(k.mColor, this, &L::SetColor);
    props.AddCallback<L, bool>(k.mBumpLight, this, &L::SetBumpLight);
    props.AddCallback<L, float>(k.mIntensity, this, &L::SetIntensity);
    props.AddCallback<L, float>(k.mBumpIntensity, this, &L::SetBumpIntensity);
    props.AddCallback<L, float>(k.mMaxDistance, this, &L::SetMaxDistance);
    props.AddCallback<L, float>(k.mMinDistance, this, &L::SetMinDistance);
    props.AddCallback<L, float>(k.mDimmer, this, &L::SetDimmer);
    props.AddCallback<L, LightType>(k.mType, this, &L::SetLightType);
    props.AddCallback<L, Set<String>>(k.mGroups, this, &L::SetGroups);
    props.AddCallback<L, bool>(k.mTurnedOn, this, &L::SetTurnedOn);
    props.AddCallback<L, bool>(k.mDynamicOnLightMap, this, &L::SetDynamicOnLightMap);
    // Both distance keys are taken as they are and clamped once: run one after the other, the
    // maximum would be clamped against the constructor's minimum instead of the key's.
    mbLoadingKeys = true;
    // mGroups is still empty here, so SetGroups has nothing to leave and only joins the groups the
    // key names.
    props.CallCallbacksOf(this, 1);
    mbLoadingKeys = false;
    // With keys of maximum 0.5 and minimum 0.01 both stand, where clamping in turn would have
    // raised the maximum to the placeholder minimum of 1. With maximum 0.5 and minimum 3 the
    // maximum becomes 3. A NaN in either makes the comparison false and both stay as read.
    if (mMaxDistance < mMinDistance)
        mMaxDistance = mMinDistance;
}

LightInstance::~LightInstance() {
    if (mpAgent) {
        // The scene lets go of the light while mGroups still holds its names; they are cleared
        // only further down.
        if (Scene *scene = mpScene.get())
            scene->RemoveLightInstance(this);
        // The agent's set can outlive the light, and a callback left in it would call a setter on
        // freed memory.
        if (PropertySet *props = mpAgent->GetProperties())
            props->RemoveAllCallbacks(this);
    } else if (Scene *scene = mpScene.get()) {
        scene->RemoveLightInstance(this);
    }
    mGroups.Clear();
    mpAgent = nullptr;
    mpScene = nullptr;
}

void LightInstance::AttachToAgent(Agent *agent, const Handle<PropertySet> &moduleSet) {
    if (agent == nullptr || !agent->mpNode || !AgentInheritsModule(agent, moduleSet))
        return;
    // One light per node under the empty name: a second attach leaves the first light in place.
    if (agent->mpNode->GetObjData<LightInstance>(Symbol(), false) != nullptr)
        return;
    auto *light = new LightInstance(agent);
    // The light parameter block puts the key light first.
    light->mbKeyLight = agent->mName.ContainsNoCase(String("key"));
    agent->mpNode->AddObjData<LightInstance>(light, Symbol());
}

// ---- Keys --------------------------------------------------------------------------------------

void LightInstance::SetMaxDistance(float distance) {
    ++sSettingsChanges;
    // The negated comparison lets a NaN through as it is. With a minimum of 1, a value of 0.4 is
    // stored as 1 and a value of 3 as 3.
    mMaxDistance = mbLoadingKeys || !(distance < mMinDistance) ? distance : mMinDistance;
}

void LightInstance::SetMinDistance(float distance) {
    ++sSettingsChanges;
    // The mirror of SetMaxDistance: with a maximum of 2, a value of 5 is stored as 2.
    mMinDistance = mbLoadingKeys || !(distance > mMaxDistance) ? distance : mMaxDistance;
}

void LightInstance::SetGroups(const Set<String> &groups) {
    ++sSettingsChanges;
    // Must come before the names are replaced, since LeaveGroups finds the old groups through
    // mGroups; otherwise the light would stay in groups it no longer names.
    LeaveGroups();
    // When handed mGroups itself, clearing it would empty the source before the copy. The light
    // then just leaves and rejoins the same groups.
    if (&groups != &mGroups) {
        mGroups.Clear();
        for (const String &name : groups)
            mGroups.Insert(name);
    }
    JoinGroups();
}

void LightInstance::LeaveGroups() {
    Scene *scene = mpScene.get();
    if (scene == nullptr)
        return;
    // Asks for existing groups only, so that leaving never makes one. RemoveLight drops every
    // entry of the light, so when two names give one Symbol the second call finds nothing left to
    // remove.
    for (const String &name : mGroups)
        if (LightGroup *group = scene->GetLightGroup(Symbol(name), false))
            group->RemoveLight(this);
}

void LightInstance::JoinGroups() {
    Scene *scene = mpScene.get();
    if (scene == nullptr)
        return;
    for (const String &name : mGroups)
        if (LightGroup *group = scene->GetLightGroup(Symbol(name), true))
            group->AddLight(this);
}

// ---- Place and colour --------------------------------------------------------------------------

void LightInstance::RefreshWorldTransform() const {
    // Without an agent or node the cached transform keeps its last value and stays marked dirty,
    // so the next GetWorldTransform tries again.
    Agent *agent = mpAgent.get();
    if (agent != nullptr && agent->mpNode) {
        mWorldTransform = agent->mpNode->GetGlobalTransform();
        mbTransformDirty = false;
    }
}

Vector3 LightInstance::GetDirection() const {
    Agent *agent = mpAgent.get();
    if (agent == nullptr || !agent->mpNode)
        return Vector3(0.0f, 0.0f, 1.0f);
    Vector3 direction;
    // Reads the node's rotation directly, not the cached transform, so it neither needs nor clears
    // the dirty flag.
    Quaternion::RotateVector(direction, Vector3(0.0f, 0.0f, 1.0f), agent->mpNode->GetGlobalQuaternion());
    return direction;
}

Vector3 LightInstance::GetShaderPosition() const {
    switch (mLightType.mLightType) {
    // A light at (0, 10, 0) shining along (0, 0, 1) is given as (0, 10, -1000).
    case LightType::eDirectional: return GetPosition() - GetDirection() * 1000.0f;
    case LightType::ePoint:
    case LightType::eLocalAmbient: return GetPosition();
    default: return Vector3();
    }
}

Color LightInstance::GetEffectiveColor() const {
    Color color = mColor;
    // Converted before scaling, so that intensity and dimmer multiply linear values. The order
    // matters because the conversion is a power curve.
    if (RenderDevice::GetState().mbGammaCorrect)
        color.GammaToLinear();
    // Nothing is clamped, so channels may pass 1. Without gamma correction, red 0.8 at intensity 2
    // and dimmer 0.25 goes to 1.6 and then 0.4, and alpha 1 ends at 0.5.
    color = Color(color.r * mIntensity, color.g * mIntensity, color.b * mIntensity, color.a * mIntensity);
    return Color(color.r * mDimmer, color.g * mDimmer, color.b * mDimmer, color.a * mDimmer);
}

// ---- Shadow cameras ----------------------------------------------------------------------------

Camera *LightInstance::GetShadowCamera(int32_t i) const {
    return i >= 0 && i < kMaxShadowCameras ? mShadowCameras[i].get() : nullptr;
}

bool LightInstance::EnsureShadowCameras(int32_t count) {
    if (count > kMaxShadowCameras)
        count = kMaxShadowCameras;
    if (count < 1)
        count = 1;
    // Holds the clamped request, not the number of slots filled: 0 is stored as 1 and 12 as 8,
    // even when a camera cannot be had.
    mNumShadowCameras = count;
    bool all = true;
    for (int32_t i = 0; i < count; ++i) {
        // The loop goes on after a failure, so the later slots still get their cameras. Slots at
        // or above the count are left as they are.
        if (mShadowCameras[i].get() == nullptr)
            mShadowCameras[i] = CreateShadowCamera(i);
        all = all && mShadowCameras[i].get() != nullptr;
    }
    return all;
}

Camera *LightInstance::CreateShadowCamera(int32_t suffix) {
    Agent *owner = mpAgent.get();
    if (owner == nullptr)
        return nullptr;
    const String name = owner->mName + "LIGHT_CAM_" + String(std::to_string(suffix).c_str());
    // Looked up before anything is made: the destructor leaves the camera agents in the scene, so
    // a new light on an agent of the same name takes them up again. Suffix 2 of an agent "lamp"
    // gives "lampLIGHT_CAM_2".
    Agent *agent = Agent::FindAgent(Symbol(name));
    if (agent == nullptr) {
        Scene *scene = mpScene.get();
        if (scene == nullptr)
            return nullptr;
        agent = scene->CreateAgent(name, GetModulePropertySet(AgentModule::eCamera), Vector3(),
                                   Quaternion::Identity(), true);
    }
    if (agent == nullptr || !agent->mpNode)
        return nullptr;
    Camera *camera = agent->mpNode->GetObjData<Camera>(Symbol(), false);
    if (camera == nullptr)
        return nullptr;
    // The shadow pass frames its casters with orthographic views from these cameras.
    if (IsShadowCasting())
        camera->SetOrthographic(true);
    // Stored as it is: the key setter refuses a perspective of 180 degrees, which would have no
    // side planes; these cameras are never looked through in perspective.
    camera->mHFOV = 180.0f;
    return camera;
}

bool LightInstance::UpdateShadowCameras(int32_t count) {
    if (count > kMaxShadowCameras)
        count = kMaxShadowCameras;
    // The answer can be dropped because the loop below meets an empty slot itself and returns
    // false there. Cameras in earlier slots have been placed by then.
    EnsureShadowCameras(count);
    Agent *agent = mpAgent.get();
    if (agent == nullptr || !agent->mpNode)
        return false;
    const Transform light = agent->mpNode->GetGlobalTransform();
    for (int32_t i = 0; i < count; ++i) {
        Camera *camera = GetShadowCamera(i);
        Agent *cameraAgent = camera != nullptr ? camera->GetAgent() : nullptr;
        if (cameraAgent == nullptr || !cameraAgent->mpNode)
            return false;
        Node *node = cameraAgent->mpNode.get();
        if (Node *parent = node->mpParent) {
            const Transform &frame = parent->GetGlobalTransform();
            // Undoes the parent's world rotation, so that parent and local together give the
            // light's. Under an unrotated parent at (5, 0, 0), a light at (7, 1, 0) gives the
            // local place (2, 1, 0).
            node->mLocal.mRot = frame.mRot.Conjugate() * light.mRot;
            node->mLocal.mTrans = frame.ToLocal(light.mTrans);
        } else {
            node->mLocal = light;
        }
        // mLocal was written directly, so the node must be told that its world transform is out of
        // date.
        node->InvalidateGlobalTransform();
    }
    return true;
}

// ---- Description and module file ---------------------------------------------------------------

namespace {

// Lights cannot be made or copied through the description: the copy entry does nothing, in keeping
// with the deleted copy constructor. The second entry destroys and frees a light, the fifth only
// runs the destructor and leaves the memory to the caller.
const MetaObjectFunctions kLightFunctions = {
    nullptr,
    [](void *p) { delete static_cast<LightInstance *>(p); },
    [](void *) {},
    [](void *, const void *) {},
    [](void *p) { static_cast<LightInstance *>(p)->~LightInstance(); },
    nullptr,
};

} // namespace

#pragma GCC diagnostic ignored "-Winvalid-offsetof"

void LightInstance::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // Static, so that the member records outlive this call.
    static MetaMemberDescription sAgent, sColor, sIntensity, sMax, sDimmer, sType, sGroups, sDynamic;
    using L = LightInstance;
    MetaBuilder<L>(pDesc)
        .ObjectFunctions(&kLightFunctions)
        .Member<Ptr<Agent>>(sAgent, "mpAgent", int32_t(offsetof(L, mpAgent)))
        .Member<Color>(sColor, "mColor", int32_t(offsetof(L, mColor)))
        .Member<float>(sIntensity, "mIntensity", int32_t(offsetof(L, mIntensity)))
        .Member<float>(sMax, "mMaxDistance", int32_t(offsetof(L, mMaxDistance)))
        .Member<float>(sDimmer, "mDimmer", int32_t(offsetof(L, mDimmer)))
        .Member<LightType>(sType, "mLightType", int32_t(offsetof(L, mLightType)))
        .Member<Set<String>>(sGroups, "mGroups", int32_t(offsetof(L, mGroups)))
        .Member<bool>(sDynamic, "mbDynamicOnLightMap", int32_t(offsetof(L, mbDynamicOnLightMap)));
}

String LightInstance::ToString() {
    String text;
    // Text gathered before a failure is dropped, so a caller never sees half a description.
    if (PerformMetaOperation(this, GetMetaClassDescription<LightInstance>(), nullptr, eMetaOpToString, &text) !=
        eMetaOpSucceed)
        return String();
    return text;
}

// The values equal the field initializers in the class, so a light made by code and one with
// untouched keys have the same settings apart from their groups. Change both places together.
void LightInstance::FillModulePropertySet(PropertySet &set) {
    const LightKeys &k = LightKeysOnce();
    set.SetKeyValue<Color>(k.mColor, Color(1.0f, 1.0f, 1.0f, 1.0f));
    set.SetKeyValue<float>(k.mIntensity, 1.0f);
    set.SetKeyValue<float>(k.mBumpIntensity, 1.0f);
    set.SetKeyValue<float>(k.mMaxDistance, 2.0f);
    set.SetKeyValue<float>(k.mMinDistance, 0.01f);
    set.SetKeyValue<float>(k.mDimmer, 1.0f);
    set.SetKeyValue<LightType>(k.mType, LightType{LightType::ePoint});
    set.SetKeyValue<bool>(k.mBumpLight, true);
    Set<String> groups;
    // A light made by code starts with no group, while one left at these keys joins "default".
    groups.Insert(String("default"));
    set.SetKeyValue<Set<String>>(k.mGroups, groups);
    set.SetKeyValue<bool>(k.mDynamicOnLightMap, false);
    set.SetKeyValue<bool>(k.mTurnedOn, true);
    // Added to the flags already there, which are kept.
    set.mPropertyFlags.mFlags |= kModulePropertySetFlag;
}

// The filler is passed as a function, as in CreateDefaultProperties, so both write the same
// defaults.
bool LightInstance::CreateModulePropertySet(const String &folder) {
    return WriteModulePropertySetFile(folder, kModuleFileName, &FillModulePropertySet);
}

bool LightInstance::CreateDefaultProperties() {
    return WriteDefaultPropertySetFile("Properties\\Modules\\", kModuleFileName, &FillModulePropertySet);
}
