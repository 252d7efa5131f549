// A scene's shadows: casters and lights, pairing, camera placement, the maps and their release.
#include "Render/Scene/SceneShadowMaps.h"


#include "Animation/Skeletons/SkeletonInstance.h"
#include "Core/Math/Transform.h"
#include "Render/Device/K7RenderTarget.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Device/RenderDeviceHooks.h"
#include "Render/Scene/K7CullingMode.h"
#include "Render/Scene/K7RenderBucket.h"
#include "Render/Scene/LightGroup.h"
#include "Render/Scene/LightInstance.h"
#include "Render/Scene/RenderObjectInterface.h"
#include "Render/Scene/RenderObject_Mesh.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"

namespace {

// The one depth buffer every scene's shadow maps are drawn with, held from the first update of a
// frame to its end.
K7ZBuffer *gDepthBuffer = nullptr;

// The per-frame lists, shared by every scene so that a steady frame allocates nothing.
std::vector<RenderObject_Mesh *> &ScratchCasters() {
    // Shared by all scenes, so the contents count only inside one RefreshCastersAndLights call;
    // what a scene keeps is copied into its own lists.
    static std::vector<RenderObject_Mesh *> sCasters;
    return sCasters;
}
std::vector<LightInstance *> &ScratchLights() {
    static std::vector<LightInstance *> sLights;
    return sLights;
}

// Gives a listed map back (a map the cache no longer lends stays as it is).
void GiveBack(K7RenderTarget *map) {
    if (map != nullptr && map->mbInUse)
        RenderDevice::ReleaseRenderTarget(map);
}

// List and flag go together: a record without maps must not pass for a drawn one in
// GetShadowCastingLights or CollectShadowMaps.
void GiveBackMaps(K7ShadowLight &record) {
    for (K7RenderTarget *map : record.mShadowMaps)
        GiveBack(map);
    record.mShadowMaps.clear();
    record.mbHasShadowMaps = false;
}

// Forgets the maps without giving them back: the device destroys them itself.
void ForgetMaps(Map<LightInstance *, K7ShadowLight> &lights) {
    // Only maps and flags go. The records keep their casters, so the next AcquireShadowMaps can
    // fill the lists again without a Rebuild.
    for (auto &entry : lights) {
        entry.second.mShadowMaps.clear();
        entry.second.mbHasShadowMaps = false;
    }
}

} // namespace

// Both hooks are static functions that walk the open scenes themselves, so it makes no difference
// which scene sets them or how often.
SceneShadowMaps::SceneShadowMaps(Scene *scene) : mpScene(scene) {
    // The device's blurs read the open scenes' maps: there are some to read once a scene exists.
    RenderDeviceHooks::Get().mpOpenSceneShadowMap = &FindOpenSceneShadowMap;
    // Nor may a scene keep listing maps, or the shadow code its depth buffer, past the device.
    RenderDeviceHooks::Get().mpReleaseShadowDepthBuffer = &ReleaseDepthBuffer;
}

// Gives back this scene's maps only. The depth buffer stays, since it belongs to all scenes
// together.
SceneShadowMaps::~SceneShadowMaps() { Clear(); }

// k counts within one scene, not across scenes, and must be 0 or more. With two maps in the first
// scene and five in the second, k = 1 answers the first scene's second map and k = 3 the second
// scene's fourth.
K7RenderTarget *SceneShadowMaps::FindOpenSceneShadowMap(int32_t k) {
    std::vector<K7RenderTarget *> maps;
    for (Scene *scene = Scene::GetOpenScenes().GetHead(); scene != nullptr; scene = Scene::OpenSceneList::Next(scene)) {
        if (scene->mbHidden)
            continue;
        // CollectShadowMaps appends, so without this the index would run on over the maps of the
        // scenes before.
        maps.clear();
        scene->mShadowMaps.CollectShadowMaps(maps);
        if (static_cast<int32_t>(maps.size()) > k)
            return maps[static_cast<size_t>(k)];
    }
    return nullptr;
}

// ---- The frame's steps ------------------------------------------------------------------------------

bool SceneShadowMaps::Update() {
    // Find casters and lights, place their cameras, and get the maps.
    if (!RefreshCastersAndLights() || !UpdateShadowCameras() || !AcquireShadowMaps())
        return false;
    // One depth buffer the size of a shadow map serves every map.
    if (gDepthBuffer == nullptr) {
        // The first scene to get this far borrows the buffer and later scenes find it held. If it
        // cannot be had, the maps just acquired stay listed until the next release.
        gDepthBuffer = RenderDevice::AcquireZBuffer(mShadowMapSize, mShadowMapSize, false);
        if (gDepthBuffer == nullptr)
            return false;
    }
    // Needs one map per pair and the depth buffer in hand; it checks neither itself.
    RenderShadowMaps();
    return true;
}

// The first scene to call this returns the shared buffer and the others find none. A scene that
// updates afterwards simply borrows one again.
void SceneShadowMaps::ReleaseAll() {
    ReleaseShadowMaps();
    if (gDepthBuffer != nullptr) {
        K7ZBuffer *buffer = gDepthBuffer;
        // Emptied before the buffer goes back, so code reached from the release already finds none
        // held.
        gDepthBuffer = nullptr;
        if (buffer->mbInUse)
            RenderDevice::ReleaseZBuffer(buffer);
    }
}

// The records themselves stay, which is what lets the pairing carry over to the next frame.
void SceneShadowMaps::ReleaseShadowMaps() {
    for (auto &entry : mShadowLights)
        GiveBackMaps(entry.second);
}

void SceneShadowMaps::ReleaseDepthBuffer() {
    if (gDepthBuffer != nullptr) {
        K7ZBuffer *buffer = gDepthBuffer;
        gDepthBuffer = nullptr;
        if (buffer->mbInUse)
            RenderDevice::ReleaseZBuffer(buffer);
    }
    // The device takes its targets with it: no scene may keep listing them.
    for (Scene *scene = Scene::GetOpenScenes().GetHead(); scene != nullptr; scene = Scene::OpenSceneList::Next(scene))
        ForgetMaps(scene->mShadowMaps.mShadowLights);
}

K7ZBuffer *SceneShadowMaps::GetDepthBuffer() { return gDepthBuffer; }

// ---- Casters and lights -----------------------------------------------------------------------------

void SceneShadowMaps::CollectCasters(std::vector<RenderObject_Mesh *> &casters) const {
    casters.clear();
    // The scene's list order becomes the caster order, and RefreshCastersAndLights compares in
    // order, so the same casters in another order count as a change.
    for (RenderObjectInterface *object = mpScene->mRenderObjects.GetHead(); object != nullptr;
         object = LinkedList<RenderObjectInterface, 0>::Next(object)) {
        RenderObject_Mesh *mesh = object->GetMeshObject();
        if (mesh == nullptr || !mesh->mbCastShadows)
            continue;
        // A mesh without an agent casts nothing. Hiding or showing an agent changes the list and
        // so leads to a new pairing.
        Agent *agent = mesh->GetAgent();
        if (agent != nullptr && !agent->mbHidden)
            casters.push_back(mesh);
    }
}

void SceneShadowMaps::CollectShadowLights(std::vector<LightInstance *> &lights) const {
    lights.clear();
    for (LightInstance *light = mpScene->mLightInstances.GetHead(); light != nullptr;
         light = LinkedList<LightInstance, 0>::Next(light))
        if (light->IsShadowCasting() && light->mbTurnedOn)
            lights.push_back(light);
}

// Decides whether the pairing of the last frame still holds. The early false answers leave the
// stored lists and records untouched, so when the same lights come back on over the same casters,
// nothing is paired anew.
bool SceneShadowMaps::RefreshCastersAndLights() {
    if (mpScene == nullptr || mpScene->mRenderObjects.IsEmpty())
        return false;
    std::vector<RenderObject_Mesh *> &casters = ScratchCasters();
    std::vector<LightInstance *> &lights = ScratchLights();
    CollectCasters(casters);
    CollectShadowLights(lights);
    if (lights.empty())
        return false;
    bool changed = false;
    // Compares pointers only: a caster that moved or changed its scale is the same caster here,
    // and its camera is placed anew each frame anyway.
    if (casters != mCasters) {
        mCasters.assign(casters.begin(), casters.end());
        changed = true;
    }
    if (lights != mLights) {
        mLights.assign(lights.begin(), lights.end());
        changed = true;
    }
    // Both lists must be stored by now, because Rebuild pairs from mCasters and mLights.
    if (changed)
        return Rebuild();
    // Unchanged lists can still mean no pairs, when no caster's group holds one of the lights.
    return !mShadowLights.IsEmpty();
}

LightGroup *SceneShadowMaps::FindCasterLightGroup(RenderObject_Mesh *caster) {
    Map<Symbol, Symbol> groups;
    caster->GetLightingGroups(groups);
    // The key is the texture's name and the value its group's. If the lowest texture names a group
    // the scene lacks, the next one decides.
    for (const auto &entry : groups)
        if (LightGroup *group = mpScene->GetLightGroup(entry.second, false))
            return group;
    return nullptr;
}

// Looks up every caster's group again for each light, a cost paid only in Rebuild. A light listed
// twice in a group gets the caster twice, hence two cameras and two maps for it.
void SceneShadowMaps::CollectCastersOfLight(LightInstance *light, std::vector<RenderObject_Mesh *> &casters) {
    casters.clear();
    for (RenderObject_Mesh *caster : mCasters) {
        LightGroup *group = FindCasterLightGroup(caster);
        if (group == nullptr)
            continue;
        // Once for every time the light is in the group.
        for (int32_t i = 0; i < group->GetLightCount(); ++i)
            if (group->GetLight(i) == light)
                casters.push_back(caster);
    }
}

bool SceneShadowMaps::Rebuild() {
    ++mRebuildCount;
    // Old records may name lights and casters that are no longer listed, so all go, and their maps
    // return to the cache with them.
    Clear();
    std::vector<RenderObject_Mesh *> casters;
    for (LightInstance *light : mLights) {
        if (light == nullptr)
            return false;
        // Comes before the test for casters, so that a light left without any is reset too.
        light->ResetShadowCameraVisibility();
        CollectCastersOfLight(light, casters);
        if (casters.empty())
            continue;
        // Made only for a light with casters; the others get no entry and so never show up in
        // GetShadowLights.
        K7ShadowLight &record = mShadowLights[light];
        record.mpLight = light;
        record.mCasters = casters;
        record.mShadowMaps.clear();
        record.mCameras.clear();
    }
    return !mShadowLights.IsEmpty();
}

// ---- Cameras ----------------------------------------------------------------------------------------

Sphere SceneShadowMaps::ComputeCasterSphere(RenderObject_Mesh *caster) {
    // The caster's own bounding sphere.
    Sphere sphere = caster->GetBoundingSphere();
    // Scaled by the caster's largest axis.
    const float s = caster->mObjectScale;
    // The largest axis keeps the sphere around an unevenly scaled caster. With object scale 2 and
    // axes (1, 0.5, 1.5), m is 3, then 3.9 after the widening; a scale of 0.5 is widened too, to
    // 0.65.
    float m = caster->mAxisScale.x * s;
    m = std::max(m, caster->mAxisScale.y * s);
    m = std::max(m, caster->mAxisScale.z * s);
    if (m != 1.0f)
        m *= kScaledRadiusFactor;
    Agent *agent = caster->GetAgent();
    if (agent != nullptr && agent->mpNode) {
        Node *node = agent->mpNode.get();
        // A skinned caster's centre follows its root bone away from the rest pose.
        SkeletonInstance *skeleton = node->GetObjData<SkeletonInstance>(Symbol(), false);
        SklNodeData *root = skeleton != nullptr ? skeleton->FindNode(Symbol("root")) : nullptr;
        if (root != nullptr && root->mNode) {
            const Transform &g = root->mNode->GetGlobalTransform();
            // The conjugate is the inverse only for a unit quaternion, so the rest rotation must
            // be normalised.
            const Quaternion restInverse = root->mRestXform.mRot.Conjugate();
            // Takes the rest pose off the centre, then the next line puts the root's present pose
            // on. Without rotations, a centre (0, 1.5, 0) over a root resting at (0, 1, 0) becomes
            // (0, 0.5, 0); with the root now at (5, 1, 0) it ends at (5, 1.5, 0).
            const Vector3 inRest = restInverse * sphere.mCenter + restInverse * (-root->mRestXform.mTrans);
            sphere.mCenter = g.mRot * inRest + g.mTrans;
        } else {
            // Into the world.
            const Transform &world = node->GetGlobalTransform();
            sphere.mCenter = world.mRot * sphere.mCenter + world.mTrans;
        }
    }
    // The steps above only turn and move the centre, so the scale enters the radius here.
    sphere.mRadius *= m;
    return sphere;
}

bool SceneShadowMaps::UpdateShadowCameras() {
    for (auto &entry : mShadowLights) {
        LightInstance *light = entry.first;
        K7ShadowLight &record = entry.second;
        if (light == nullptr)
            return false;
        // One shadow camera per caster.
        const int32_t n = static_cast<int32_t>(record.mCasters.size());
        // Must come before GetShadowCamera, which is asked for cameras 0 to n - 1 below.
        light->UpdateShadowCameras(n);
        record.mCameras.resize(static_cast<size_t>(n));
        Agent *lightAgent = light->GetAgent();
        Node *lightNode = lightAgent != nullptr ? lightAgent->mpNode.get() : nullptr;
        // Aim each camera at its caster.
        for (int32_t i = 0; i < n; ++i) {
            K7ShadowLight::ShadowCamera &slot = record.mCameras[static_cast<size_t>(i)];
            // Off until the camera is placed, so a return halfway leaves this slot off.
            slot.mbEnabled = false;
            // A ninth caster asks for camera 8, which a light does not have; that ends the update
            // for the whole scene, not just for this light.
            Camera *camera = light->GetShadowCamera(i);
            if (camera == nullptr)
                return false;
            RenderObject_Mesh *caster = record.mCasters[static_cast<size_t>(i)];
            // A stream value of -1 counts as fully opaque; any other value becomes the pair's
            // shadow factor as it is.
            const float alpha = caster->mAlphaStreamValue == -1.0f ? 1.0f : caster->mAlphaStreamValue;
            const Sphere sphere = ComputeCasterSphere(caster);
            // A point light looks from its position towards each caster, so every camera has its
            // own direction; otherwise all cameras of the light share its forward axis.
            if (light->mLightType.mLightType == LightType::ePointShadows) {
                const Vector3 lightPosition = lightNode != nullptr ? lightNode->GetGlobalPosition() : Vector3();
                Vector3 direction = sphere.mCenter - lightPosition;
                const float length = direction.Length();
                // A caster centred on the light has no direction, and dividing by its length would
                // give infinities or NaN.
                if (!(length < 1e-20f))
                    direction = direction * (1.0f / length);
                camera->FitOrthoToSphere(sphere, direction);
                Agent *cameraAgent = camera->GetAgent();
                if (cameraAgent != nullptr && cameraAgent->mpNode)
                    cameraAgent->mpNode->LookAtPosition(sphere.mCenter);
            } else {
                // A light without a node shines along the world's +z.
                const Quaternion rotation = lightNode != nullptr ? lightNode->GetGlobalQuaternion() : Quaternion::Identity();
                camera->FitOrthoToSphere(sphere, rotation * Vector3(0.0f, 0.0f, 1.0f));
            }
            slot.mpCamera = camera;
            slot.mShadowFactor = alpha;
            slot.mbEnabled = true;
        }
    }
    return true;
}

// ---- Maps -------------------------------------------------------------------------------------------

bool SceneShadowMaps::AcquireShadowMaps() {
    for (auto &entry : mShadowLights) {
        K7ShadowLight &record = entry.second;
        // Maps still listed from a frame that did not end go back first, so none is lost.
        GiveBackMaps(record);
        // Index i ties caster, camera and map of a pair together; RenderShadowMaps relies on the
        // three matching.
        for (size_t i = 0; i < record.mCasters.size(); ++i) {
            K7RenderTarget *map = RenderDevice::AcquireRenderTarget(mShadowMapSize, mShadowMapSize, kShadowMapKind);
            if (map == nullptr)
                return false;
            record.mShadowMaps.push_back(map);
        }
    }
    return true;
}

void SceneShadowMaps::RenderShadowMaps() {
    if (mShadowLights.IsEmpty())
        return;
    // Shadow maps use their own depth buffer and culling.
    RenderDevice::PushDepthBuffer();
    K7CullingModeInterface *culling = GetCullingMode(1);
    // Draw each light's casters into its maps.
    for (auto &entry : mShadowLights) {
        LightInstance *light = entry.first;
        K7ShadowLight &record = entry.second;
        for (size_t i = 0; i < record.mShadowMaps.size(); ++i) {
            K7RenderBucket bucket(record.mShadowMaps[i], gDepthBuffer, nullptr);
            bucket.SetClearColor(Color(1.0f, 1.0f, 1.0f, 1.0f));
            // Fills the scene's own instance manager with this one caster, for pass 6 alone (mask
            // 64).
            mpScene->RenderSingleObject(record.mCasters[i], light->GetShadowCamera(static_cast<int32_t>(i)), culling,
                                        1u << kShadowPass);
            bucket.AddManagerPass(&mpScene->mRenderInstManager).AddPass(kShadowPass);
            bucket.Render(true);
            // Otherwise the next map would show this caster as well. It empties the manager
            // entirely, so the shadows must be drawn before the scene's own instances are put in.
            mpScene->mRenderInstManager.ClearAll();
        }
        // Set once all the light's maps are drawn, so readers that test it never get a
        // half-finished set.
        record.mbHasShadowMaps = true;
    }
    // The scene's depth buffer again.
    RenderDevice::PopDepthBuffer();
}

// ---- Queries ----------------------------------------------------------------------------------------

bool SceneShadowMaps::GetShadowLights(DArray<LightInstance *> &lights) const {
    lights.Clear();
    // Lists every paired light, drawn or not, unlike GetShadowCastingLights.
    for (const auto &entry : mShadowLights)
        lights.Add(entry.first);
    return lights.GetSize() > 0;
}

bool SceneShadowMaps::GetShadowMapsOfLight(LightInstance *light, std::vector<K7RenderTarget *> &maps) const {
    const K7ShadowLight *record = mShadowLights.GetValue(light);
    if (record == nullptr)
        return false;
    maps.assign(record->mShadowMaps.begin(), record->mShadowMaps.end());
    return true;
}

bool SceneShadowMaps::GetShadowMaps(std::vector<K7RenderTarget *> &maps) const {
    maps.clear();
    // Does not ask whether the maps were drawn: borrowed ones are listed from AcquireShadowMaps
    // on.
    for (const auto &entry : mShadowLights)
        for (K7RenderTarget *map : entry.second.mShadowMaps)
            if (map != nullptr)
                maps.push_back(map);
    return !maps.empty();
}

// The pointers lead into mShadowLights, so they must not be kept past a Clear, Rebuild or
// RemoveLight.
bool SceneShadowMaps::GetShadowCastingLights(std::vector<K7ShadowLight *> &lights) {
    // The caller's list may already hold entries; only growth counts as an answer.
    const size_t before = lights.size();
    for (auto &entry : mShadowLights) {
        if (entry.first != nullptr && entry.second.mbHasShadowMaps)
            lights.push_back(&entry.second);
    }
    return lights.size() > before;
}

void SceneShadowMaps::CollectShadowMaps(std::vector<K7RenderTarget *> &maps) {
    for (auto &entry : mShadowLights)
        if (entry.first != nullptr && entry.second.mbHasShadowMaps)
            maps.insert(maps.end(), entry.second.mShadowMaps.begin(), entry.second.mShadowMaps.end());
}

// ---- The map itself ---------------------------------------------------------------------------------

K7ShadowLight &SceneShadowMaps::AddLight(LightInstance *light) {
    // A light put in here is not added to mLights, so its record lasts only until the next
    // Rebuild.
    K7ShadowLight &record = mShadowLights[light];
    record.mpLight = light;
    return record;
}

K7ShadowLight *SceneShadowMaps::Find(const LightInstance *light) {
    return mShadowLights.GetValue(const_cast<LightInstance *>(light));
}

void SceneShadowMaps::RemoveLight(LightInstance *light) {
    if (K7ShadowLight *record = mShadowLights.GetValue(light)) {
        // Before the removal, since the record holds the only list of these maps and they could
        // not be returned afterwards.
        GiveBackMaps(*record);
        mShadowLights.Remove(light);
    }
    // If the light stayed listed, a new light at the same address could pass for it and the
    // pairing would wrongly seem unchanged.
    for (size_t i = 0; i < mLights.size(); ++i)
        if (mLights[i] == light) {
            mLights.erase(mLights.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
}

// Leaves mCasters and mLights alone, because Rebuild calls this first and then pairs from them.
void SceneShadowMaps::Clear() {
    ReleaseShadowMaps();
    mShadowLights.Clear();
}
