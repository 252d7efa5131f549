// The matrices block: the world matrix with its billboards, hashing and applying.
#include "Render/Scene/K7EffectMatricesInterface.h"

#include <cmath>

#include "Render/Device/K7Effect.h"
#include "Render/Device/K7EffectParameters.h"
#include "Render/Device/RenderDevice.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"

namespace {

// The parameters besides world x view and world x view x projection and the 2D-shadow distances:
// inverse world, the camera position, view, inverse view, projection, fields of view, the
// environment axes and depth of field. Most effects read none of them, and skip them with one test.
K7EffectParameterMask MakeRarerMatricesParameters() {
    K7EffectParameterMask mask;
    for (int parameter : {31, 32, 33, 34, 35, 59, 60})
        mask.Set(parameter);
    mask.Union(K7EffectParameters::GetMask(K7EffectParameters::eMaskEnvironmentAxes));
    mask.Union(K7EffectParameters::GetMask(K7EffectParameters::eMaskDepthOfField));
    return mask;
}

// Normalised unless too short to have a direction.
Vector3 NormalisedIfLong(const Vector3 &v) {
    const float length = v.Length();
    return length >= 1e-20f ? v * (1.0f / length) : v;
}

// The rotation of the camera's node, its transform brought up to date (identity without one).
Quaternion MatricesCameraRotation(Camera *camera) {
    Agent *agent = camera != nullptr ? camera->GetAgent() : nullptr;
    return agent != nullptr && agent->mpNode ? agent->GetWorldQuaternion() : Quaternion::Identity();
}

} // namespace

void K7EffectMatricesInterface::SetWorldTransform(const Vector3 &translation, const Quaternion &rotation,
                                                  const Vector3 &scale) {
    mWorldMatrix.SetScaleRotationTranslation3(scale, rotation, translation);
    ++mWorldFills;
}

void K7EffectMatricesInterface::SetFromTransform(const Transform &transform, Camera *camera, const Vector3 &scale,
                                                 float uniformScale, const Transform &pivot, bool billboard,
                                                 int32_t billboardMode) {
    mpCamera = camera;
    ++mWorldFills;
    // A billboard needs a camera to turn to; without one the object is drawn unturned.
    if (!billboard || camera == nullptr) {
        mWorldMatrix.SetScaleRotationTranslation3(scale * uniformScale, transform.mRot, transform.mTrans);
    } else if (billboardMode == eFaceCamera || billboardMode == eTurnAboutY) {
        const Quaternion c = MatricesCameraRotation(camera);
        Matrix4 turn;
        if (billboardMode == eFaceCamera) {
            // The camera looks along its +Z, so the object turns half about Y to face it.
            Quaternion h(0.0f, std::sin(1.5707964f), 0.0f, std::cos(1.5707964f));
            h.Normalize();
            turn.SetRotation(c * h);
        } else {
            const Vector3 up = c * Vector3(0.0f, 1.0f, 0.0f);
            const Vector3 forward = c * Vector3(0.0f, 0.0f, 1.0f);
            const Vector3 right = NormalisedIfLong(Vector3::Cross(forward, up));
            const Vector3 side = NormalisedIfLong(Vector3::Cross(right, Vector3(0.0f, 1.0f, 0.0f)));
            turn = Matrix4::Identity();
            turn.m[0][0] = right.x, turn.m[0][1] = right.y, turn.m[0][2] = right.z;
            turn.m[2][0] = side.x, turn.m[2][1] = side.y, turn.m[2][2] = side.z;
        }
        const Matrix4 offset = Matrix4::Translation(transform.mRot * pivot.mTrans);
        Matrix4 place = Matrix4::UniformScale(uniformScale);
        place.m[3][0] = transform.mTrans.x, place.m[3][1] = transform.mTrans.y, place.m[3][2] = transform.mTrans.z;
        mWorldMatrix = Matrix4::Scale(scale.x, scale.y, scale.z) * turn * offset * place;
    }
    const Quaternion back = transform.mRot.Conjugate();
    mEnvMapX = back * Vector3(1.0f, 0.0f, 0.0f);
    mEnvMapY = back * Vector3(0.0f, 1.0f, 0.0f);
    Agent *agent = camera != nullptr ? camera->GetAgent() : nullptr;
    if (Scene *scene = agent != nullptr ? agent->mpScene.get() : nullptr) {
        m2DShadowNear = scene->m2DShadowZMin;
        m2DShadowFar = scene->m2DShadowZMax;
    }
}

uint32_t K7EffectMatricesInterface::ComputeStateHash() {
    uint32_t h = K7StateHash::kOffsetBasis;
    h = K7StateHash::FoldWords(h, mWorldMatrix.m, 16);
    h = K7StateHash::FoldFloat(h, 1.0f);
    h = K7StateHash::FoldWord(h, 0u);
    h = K7StateHash::FoldPointer(h, mpCamera);
    h = K7StateHash::FoldWords(h, &mEnvMapX, 3);
    h = K7StateHash::FoldWords(h, &mEnvMapY, 3);
    h = K7StateHash::FoldFloat(h, m2DShadowNear);
    h = K7StateHash::FoldFloat(h, m2DShadowFar);
    mStateHash = h;
    return h;
}

void K7EffectMatricesInterface::ApplyParameters(K7Effect *effect, const K7EffectParameterMask &usedMask,
                                                const K7EffectParameterInterface *) {
    static const Matrix4 identity = Matrix4::Identity();
    static const K7EffectParameterMask rarer = MakeRarerMatricesParameters();
    if (mpCamera == nullptr) {
        // No camera: view and projection are the identity, so both products are the world.
        if (usedMask.Test(36))
            effect->SetMatrix(36, &mWorldMatrix.m[0][0]);
        if (usedMask.Test(37))
            effect->SetMatrix(37, &mWorldMatrix.m[0][0]);
        if (usedMask.Intersects(rarer))
            ApplyRarerParameters(effect, usedMask, identity, identity);
        Apply2DShadowDistances(effect);
        return;
    }
    // The change count brings the camera's view and projection up to date.
    const uint64_t cameraCount = mpCamera->GetChangeCount();
    const Matrix4 &view = mpCamera->mViewMatrix;
    const Matrix4 &projection = mpCamera->mProjectionMatrix;
    if (usedMask.Test(36) || usedMask.Test(37)) {
        if (mpComposedCamera != mpCamera || mComposedCameraCount != cameraCount ||
            mComposedWorldFills != mWorldFills) {
            mWorldView = mWorldMatrix * view;
            mWorldViewProjection = mWorldView * projection;
            mComposedWorldFills = mWorldFills;
            mpComposedCamera = mpCamera;
            mComposedCameraCount = cameraCount;
        }
        if (usedMask.Test(36))
            effect->SetMatrix(36, &mWorldView.m[0][0]);
        if (usedMask.Test(37))
            effect->SetMatrix(37, &mWorldViewProjection.m[0][0]);
    }
    if (usedMask.Intersects(rarer))
        ApplyRarerParameters(effect, usedMask, view, projection);
    Apply2DShadowDistances(effect);
}

void K7EffectMatricesInterface::ApplyRarerParameters(K7Effect *effect, const K7EffectParameterMask &usedMask,
                                                     const Matrix4 &view, const Matrix4 &projection) const {
    if (usedMask.Test(31))
        effect->SetMatrix(31, &mWorldMatrix.m[0][0]);
    if (usedMask.Test(32) || usedMask.Test(59)) {
        // The camera position is made with the inverse, so the inverse goes too.
        const Matrix4 inverse = Matrix4::Inverse(mWorldMatrix);
        effect->SetMatrix(32, &inverse.m[0][0]);
        Agent *agent = mpCamera != nullptr ? mpCamera->GetAgent() : nullptr;
        const Vector3 eye = agent != nullptr && agent->mpNode ? agent->GetWorldPosition() : Vector3();
        effect->SetVector3(59, inverse.TransformPoint(eye), 1.0f);
    }
    if (usedMask.Test(33))
        effect->SetMatrix(33, &view.m[0][0]);
    if (usedMask.Test(34)) {
        const Matrix4 inverseView = Matrix4::Inverse(view);
        effect->SetMatrix(34, &inverseView.m[0][0]);
    }
    if (usedMask.Test(35))
        effect->SetMatrix(35, &projection.m[0][0]);
    float horizontal = 0.0f, vertical = 0.0f;
    if (usedMask.Test(60) && mpCamera != nullptr && mpCamera->GetFieldOfViewAngles(horizontal, vertical)) {
        int32_t width = 0, height = 0;
        RenderDevice::GetBackBufferSize(width, height);
        const float fov[4] = {horizontal, vertical, width > 0 ? 1.0f / static_cast<float>(width) : 0.0f,
                              height > 0 ? 1.0f / static_cast<float>(height) : 0.0f};
        effect->SetVector(60, fov);
    }
    if (usedMask.Intersects(K7EffectParameters::GetMask(K7EffectParameters::eMaskEnvironmentAxes))) {
        effect->SetVector3(55, mEnvMapX, 0.0f);
        effect->SetVector3(56, mEnvMapY, 0.0f);
    }
    if (mpCamera != nullptr &&
        usedMask.Intersects(K7EffectParameters::GetMask(K7EffectParameters::eMaskDepthOfField))) {
        float far = 0.0f, near = 0.0f, farRamp = 0.0f, nearRamp = 0.0f;
        mpCamera->GetDepthOfField(far, near, farRamp, nearRamp);
        effect->SetFloat(116, far);
        effect->SetFloat(117, near);
        // The shaders divide by the ramps.
        effect->SetFloat(118, farRamp >= 0.000001f ? farRamp : 0.000001f);
        effect->SetFloat(119, nearRamp >= 0.000001f ? nearRamp : 0.000001f);
    }
}

void K7EffectMatricesInterface::Apply2DShadowDistances(K7Effect *effect) const {
    effect->SetFloat(121, m2DShadowNear);
    effect->SetFloat(122, m2DShadowFar);
}
