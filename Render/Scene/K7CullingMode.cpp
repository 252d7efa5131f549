// The culling modes: the camera test of the Default mode, the None mode, the shared instances.
#include "Render/Scene/K7CullingMode.h"

#include <algorithm>

#include "Core/Containers/DArray.h"
#include "Render/Scene/LightInstance.h"
#include "Render/Scene/RenderObjectInterface.h"
#include "Scene/Scene.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Node.h"

Vector3 K7CullingModeDefault::GetScale(RenderObjectInterface *object) {
    Vector3 axis(1.0f, 1.0f, 1.0f);
    object->GetAxisScale(axis);
    const float scale = object->GetObjectScale();
    return Vector3(scale * axis.x, scale * axis.y, scale * axis.z);
}

Sphere K7CullingModeDefault::GetTestSphere(const D3DMesh::TriangleSet &set, const Vector3 &scale) {
    Sphere sphere = set.mBoundingSphere;
    const float dx = scale.x - 1.0f, dy = scale.y - 1.0f, dz = scale.z - 1.0f;
    if (dx * dx + dy * dy + dz * dz >= 1e-8f) {
        const Vector3 &lo = set.mBoundingBox.mMin, &hi = set.mBoundingBox.mMax;
        sphere.mCenter = Vector3((lo.x * scale.x + hi.x * scale.x) * 0.5f, (lo.y * scale.y + hi.y * scale.y) * 0.5f,
                                 (lo.z * scale.z + hi.z * scale.z) * 0.5f);
    }
    return sphere;
}

bool K7CullingModeDefault::IsTriangleSetVisible(RenderObjectInterface *object, const D3DMesh::TriangleSet &set,
                                                Camera *camera) {
    // Without a camera everything is visible.
    if (camera == nullptr)
        return true;
    // The sphere to test, scaled like the object.
    const Vector3 scale = GetScale(object);
    const Sphere sphere = GetTestSphere(set, scale);
    // A camera-facing set sits at its local transform within the agent.
    Agent *agent = object->GetAgent();
    if (agent == nullptr || agent->mpNode == nullptr)
        return true;
    Transform placement = agent->GetWorldTransform();
    if (set.mbCameraFacing) {
        const Transform local = set.mLocalTransform;
        placement.mTrans = placement.mTrans + placement.mRot * local.mTrans;
        placement.mRot = placement.mRot * local.mRot;
    }
    // Visible when the camera sees the sphere.
    return camera->IsSphereVisible(sphere, placement, scale);
}

bool K7CullingModeDefault::IsObjectVisible(RenderObjectInterface *object, Camera *camera) {
    // Without a camera everything is visible.
    if (camera == nullptr)
        return true;
    const BoundingBox *box = object->GetBoundingBox();
    Agent *agent = object->GetAgent();
    if (box == nullptr || agent == nullptr || agent->mpNode == nullptr)
        return true;
    if (!camera->mbCullObjects)
        return true;
    // Placed by the agent's node: its world transform is brought up to date first, so that the
    // stamp read after it is the one of the transform tested.
    const Transform &placement = agent->GetWorldTransform();
    const uint64_t nodeStamp = agent->mpNode->mGlobalStamp;
    const uint64_t cameraCount = camera->GetChangeCount();
    const Vector3 scale = GetScale(object);
    // Most frames nothing moved: the answer of the last frame this camera saw the object holds.
    RenderObjectInterface::KeptVisibility *kept = object->mKeptVisibility;
    constexpr int n = RenderObjectInterface::kKeptVisibilities;
    int at = 0;
    while (at < n && kept[at].mpCamera != camera)
        ++at;
    if (at < n) {
        const RenderObjectInterface::KeptVisibility &answer = kept[at];
        if (answer.mCameraCount == cameraCount && cameraCount != 0 && answer.mNodeStamp == nodeStamp &&
            nodeStamp != 0 && answer.mBox.mMin == box->mMin && answer.mBox.mMax == box->mMax && answer.mScale == scale)
            return answer.mbVisible;
    } else {
        // A camera not among those kept takes the place of the one kept longest.
        for (at = n - 1; at > 0; --at)
            kept[at] = kept[at - 1];
    }
    const bool visible = camera->IsBoxVisible(*box, placement, scale);
    kept[at] = RenderObjectInterface::KeptVisibility{camera, cameraCount, nodeStamp, *box, scale, visible};
    return visible;
}

namespace {

// The shadow lights of the object's agent's scene; false without any.
bool GetShadowLights(RenderObjectInterface *object, DArray<LightInstance *> &lights) {
    Agent *agent = object->GetAgent();
    Scene *scene = agent != nullptr ? agent->mpScene.get() : nullptr;
    return scene != nullptr && scene->mShadowMaps.GetShadowLights(lights);
}

// One list per thread, emptied and refilled by each query: the shadow culling runs for every
// receiving object every frame, and a list made afresh asked the heap twice each time. Neither
// query calls the other, so one list serves both.
DArray<LightInstance *> &ScratchShadowLights() {
    static thread_local DArray<LightInstance *> sLights;
    return sLights;
}

} // namespace

bool K7CullingModeShadows::IsTriangleSetVisible(RenderObjectInterface *object, const D3DMesh::TriangleSet &set,
                                                Camera *) {
    // The largest scale component widens the sphere (1 at unit scale).
    const Vector3 scale = K7CullingModeDefault::GetScale(object);
    Sphere sphere = K7CullingModeDefault::GetTestSphere(set, scale);
    const float dx = scale.x - 1.0f, dy = scale.y - 1.0f, dz = scale.z - 1.0f;
    float largest = 1.0f;
    if (dx * dx + dy * dy + dz * dz >= 1e-8f)
        largest = std::max(scale.x, std::max(scale.y, scale.z));
    sphere.mRadius = 2.0f * sphere.mRadius * largest;
    // The lights whose shadows the object casts.
    DArray<LightInstance *> &lights = ScratchShadowLights();
    if (!GetShadowLights(object, lights))
        return false;
    // Every camera records its answer, so none stops the walk.
    const Transform placement = object->GetAgent()->GetWorldTransform();
    bool seen = false;
    for (LightInstance *light : lights)
        for (int32_t i = 0; i < light->GetNumShadowCameras(); ++i) {
            Camera *shadowCamera = light->GetShadowCamera(i);
            const bool visible = shadowCamera != nullptr && shadowCamera->IsSphereVisible(sphere, placement, scale);
            light->SetShadowCameraVisible(i, visible);
            seen = seen || visible;
        }
    return seen;
}

bool K7CullingModeShadows::IsObjectVisible(RenderObjectInterface *object, Camera *) {
    const BoundingBox *box = object->GetBoundingBox();
    DArray<LightInstance *> &lights = ScratchShadowLights();
    if (box == nullptr || !GetShadowLights(object, lights))
        return false;
    const Transform placement = object->GetAgent()->GetWorldTransform();
    const Vector3 scale = K7CullingModeDefault::GetScale(object);
    for (LightInstance *light : lights)
        for (int32_t i = 0; i < light->GetNumShadowCameras(); ++i)
            if (Camera *shadowCamera = light->GetShadowCamera(i))
                if (shadowCamera->IsBoxVisible(*box, placement, scale))
                    return true;
    return false;
}

K7CullingModeInterface *GetCullingMode(int32_t kind) {
    static K7CullingModeDefault sDefault;
    static K7CullingModeNone sNone;
    static K7CullingModeShadows sShadows;
    switch (kind) {
    case 0:
        return &sDefault;
    case 1:
        return &sNone;
    case 2:
        return &sShadows;
    default:
        return nullptr;
    }
}
