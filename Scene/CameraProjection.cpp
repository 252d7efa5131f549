// Cameras: field-of-view angles, projection and view matrices, frustum planes and the visibility
// tests. See Scene/Camera.h for the conventions and the caches.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "GameApp/GameEngine.h"
#include "GameApp/Window/GameWindow.h"
#include "Render/Device/RenderDevice.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"

namespace {

// The culling planes among the six camera-space planes, in their order.
constexpr int32_t kCullPlanes[Camera::kCullPlaneCount] = {Camera::eNear, Camera::ePositiveX, Camera::eNegativeX,
                                                           Camera::eTop, Camera::eBottom};

// `v` turned by `angle` radians about the unit `axis` (through a normalised quaternion).
Vector3 Rotated(const Vector3 &v, const Vector3 &axis, float angle) {
    const float s = std::sin(angle * 0.5f);
    Quaternion q(axis.x * s, axis.y * s, axis.z * s, std::cos(angle * 0.5f));
    q.Normalize();
    Vector3 out;
    Quaternion::RotateVector(out, v, q);
    return out;
}

// The rotation of a quaternion as three rows (the matrix Quaternion::RotateVector applies), so
// that the plane walks rotate several vectors for the price of one matrix.
struct Rotation {
    Vector3 mRows[3];
    explicit Rotation(const Quaternion &q) {
        const float x2 = q.x * q.x, y2 = q.y * q.y, z2 = q.z * q.z;
        const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
        const float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
        mRows[0] = Vector3(1.0f - 2.0f * y2 - 2.0f * z2, 2.0f * xy - 2.0f * wz, 2.0f * xz + 2.0f * wy);
        mRows[1] = Vector3(2.0f * xy + 2.0f * wz, 1.0f - 2.0f * x2 - 2.0f * z2, 2.0f * yz - 2.0f * wx);
        mRows[2] = Vector3(2.0f * xz - 2.0f * wy, 2.0f * yz + 2.0f * wx, 1.0f - 2.0f * x2 - 2.0f * y2);
    }
    Vector3 operator*(const Vector3 &v) const {
        return Vector3(Vector3::Dot(mRows[0], v), Vector3::Dot(mRows[1], v), Vector3::Dot(mRows[2], v));
    }
};

// A plane (n, d) carried by a rotation R and a translation t: the point -d·n goes to
// -d·(R n) + t, so d' = -(R n)·(-d·(R n) + t).
Camera::Plane Moved(const Camera::Plane &plane, const Rotation &r, const Vector3 &t) {
    const Vector3 normal = r * plane.mNormal;
    const Vector3 point = normal * -plane.mD + t;
    return Camera::Plane{normal, -Vector3::Dot(normal, point)};
}

// The eight corners of a box, each multiplied component-wise by `scale`, in GetCorner's order.
void ScaledCorners(const BoundingBox &box, const Vector3 &scale, Vector3 (&corners)[8]) {
    const float xs[2] = {box.mMax.x * scale.x, box.mMin.x * scale.x};
    const float ys[2] = {box.mMax.y * scale.y, box.mMin.y * scale.y};
    const float zs[2] = {box.mMax.z * scale.z, box.mMin.z * scale.z};
    for (int i = 0; i < 8; ++i)
        corners[i] = Vector3(xs[i & 1], ys[(i >> 1) & 1], zs[(i >> 2) & 1]);
}

// Hot path of the box tests: false as soon as one plane has every corner on or behind it.
bool AnyCornerInsideEachPlane(const Camera::Plane *planes, const Vector3 (&corners)[8]) {
    for (int p = 0; p < Camera::kCullPlaneCount; ++p) {
        const Camera::Plane &plane = planes[p];
        bool inside = false;
        for (const Vector3 &c : corners) {
            if (plane.Distance(c) > 0.0f) {
                inside = true;
                break;
            }
        }
        if (!inside)
            return false;
    }
    return true;
}

bool NoCornerBehindAnyPlane(const Camera::Plane *planes, const Vector3 (&corners)[8]) {
    for (int p = 0; p < Camera::kCullPlaneCount; ++p)
        for (const Vector3 &c : corners)
            if (planes[p].Distance(c) < 0.0f)
                return false;
    return true;
}

} // namespace

// ---- Angles ---------------------------------------------------------------------------------------

bool Camera::GetFieldOfViewAngles(float &horizontal, float &vertical) const {
    GameWindow *window = GameWindow::Get();
    if (window == nullptr)
        return false;
    // Both constants single precision: 4/3 and pi/180.
    const float v = mHFOV / 1.3333334f * 0.017453292f;
    float aspect = 0.0f;
    if (RenderDevice::GetState().mbForceAspectRatio) {
        aspect = RenderDevice::GetAspectRatio();
    } else {
        const WindowRect client = window->GetClientRect();
        if (client.Height() <= 0)
            return false;
        aspect = static_cast<float>(client.Width()) / static_cast<float>(client.Height());
    }
    const float h = v * aspect;
    if (!std::isfinite(v) || !std::isfinite(h))
        return false;
    vertical = v;
    horizontal = h;
    return true;
}

// ---- Projection -------------------------------------------------------------------------------------

const Matrix4 &Camera::GetProjectionMatrix() {
    if (mbOrthographic)
        return mProjectionMatrix;
    const int32_t frame = GameEngine::GetFrameIndex();
    if (mProjectionFrame == frame)
        return mProjectionMatrix;
    // Worked out once a frame whether or not it can be built: a camera that cannot build one
    // (no picture size, no field of view, clips out of order) keeps its last projection for the
    // frame, as one that built it keeps that, instead of trying again at every read.
    mProjectionFrame = frame;
    float horizontal = 0.0f, vertical = 0.0f;
    // Without a picture size or with clips out of order the last projection stays.
    if (!GetFieldOfViewAngles(horizontal, vertical) || !(vertical > 0.0f) || !(mNearClip > 0.0f) ||
        !(mFarClip > mNearClip))
        return mProjectionMatrix;
    Matrix4 projection;
    if (RenderDevice::GetState().mbForceAspectRatio) {
        projection = Matrix4::PerspectiveFovRH(vertical, RenderDevice::GetAspectRatio(), mNearClip, mFarClip);
    } else {
        const WindowRect client = GameWindow::Get()->GetClientRect();
        const float h = 2.0f * mNearClip * std::tan(vertical * 0.5f);
        const float w = h * static_cast<float>(client.Width()) / static_cast<float>(client.Height());
        if (!(w > 0.0f) || !(h > 0.0f))
            return mProjectionMatrix;
        projection = Matrix4::PerspectiveRH(w, h, mNearClip, mFarClip);
    }
    for (const auto &row : projection.m)
        for (float value : row)
            if (!std::isfinite(value))
                return mProjectionMatrix;
    StoreMatrix(mProjectionMatrix, projection);
    return mProjectionMatrix;
}

void Camera::BuildOrthoProjection() {
    if (!mbOrthographic)
        return;
    const float l = mOrthoLeft, r = mOrthoRight, b = mOrthoBottom, t = mOrthoTop, n = mOrthoNear, f = mOrthoFar;
    // An empty box would divide by zero: the last projection stays.
    if (r == l || t == b || f == n)
        return;
    StoreMatrix(mProjectionMatrix,
                mpAgent ? Matrix4::OrthoOffCenterRH(l, r, b, t, n, f) : Matrix4::OrthoOffCenter(l, r, b, t, n, f));
    // A camera on an agent whose view is due to be rebuilt from its node is never read with the
    // identity: storing it would only move the change count twice in a frame (the identity, then
    // the same node view as before), and everything made from the camera would be made again.
    if (!(mpAgent && mbViewDirty))
        StoreMatrix(mViewMatrix, Matrix4::Identity());
}

void Camera::StoreMatrix(Matrix4 &at, const Matrix4 &value) {
    static uint64_t sChanges = 0;
    if (std::memcmp(&at, &value, sizeof(Matrix4)) != 0)
        mChangeCount = ++sChanges;
    at = value;
}

// ---- Planes -------------------------------------------------------------------------------------------

void Camera::BuildFrustumPlanes(bool orthographic, float horizontal, float vertical) {
    if (GameWindow::Get() == nullptr || !std::isfinite(horizontal) || !std::isfinite(vertical))
        return;
    const Vector3 yAxis(0.0f, 1.0f, 0.0f), minusXAxis(-1.0f, 0.0f, 0.0f);
    if (orthographic) {
        mFrustumPlanes[ePositiveX].mNormal = Vector3(-1.0f, 0.0f, 0.0f);
        mFrustumPlanes[eNegativeX].mNormal = Vector3(1.0f, 0.0f, 0.0f);
        mFrustumPlanes[eTop].mNormal = Vector3(0.0f, -1.0f, 0.0f);
        mFrustumPlanes[eBottom].mNormal = Vector3(0.0f, 1.0f, 0.0f);
    } else {
        mFrustumPlanes[ePositiveX].mNormal = Rotated(Vector3(-1.0f, 0.0f, 0.0f), yAxis, horizontal * 0.5f);
        mFrustumPlanes[eNegativeX].mNormal = Rotated(Vector3(1.0f, 0.0f, 0.0f), yAxis, -horizontal * 0.5f);
        mFrustumPlanes[eTop].mNormal = Rotated(Vector3(0.0f, -1.0f, 0.0f), minusXAxis, vertical * 0.5f);
        mFrustumPlanes[eBottom].mNormal = Rotated(Vector3(0.0f, 1.0f, 0.0f), minusXAxis, -vertical * 0.5f);
    }
    for (int32_t i = ePositiveX; i <= eBottom; ++i)
        mFrustumPlanes[i].mD = 0.0f;
    mbViewDirty = true;
}

void Camera::UpdateOrthoPlanes() {
    mFrustumPlanes[eNear].mD = -mOrthoNear;
    mFrustumPlanes[eFar].mD = mOrthoFar;
    mFrustumPlanes[ePositiveX].mD = std::fabs(mOrthoLeft);
    mFrustumPlanes[eNegativeX].mD = std::fabs(mOrthoRight);
    mFrustumPlanes[eTop].mD = std::fabs(mOrthoTop);
    mFrustumPlanes[eBottom].mD = std::fabs(mOrthoBottom);
    mbViewDirty = true;
}

// ---- View ---------------------------------------------------------------------------------------------

const Transform &Camera::GetNodeTransform() {
    static const Transform kIdentity;
    Agent *agent = mpAgent.get();
    return agent != nullptr && agent->mpNode ? agent->mpNode->GetGlobalTransform() : kIdentity;
}

void Camera::UpdateView() {
    if (!mbViewDirty)
        return;
    const Transform &t = GetNodeTransform();
    const Rotation rotation(t.mRot);
    for (int32_t i = 0; i < kCullPlaneCount; ++i)
        mWorldPlanes[i] = Moved(mFrustumPlanes[kCullPlanes[i]], rotation, t.mTrans);
    // The node's +Z and +Y: the rotation's third and second columns.
    const Vector3 eye = t.mTrans;
    const Vector3 target = eye + Vector3(rotation.mRows[0].z, rotation.mRows[1].z, rotation.mRows[2].z);
    const Vector3 up(rotation.mRows[0].y, rotation.mRows[1].y, rotation.mRows[2].y);
    StoreMatrix(mViewMatrix, Matrix4::LookAtRH(eye, target, up));
    mbViewDirty = false;
}

const Matrix4 &Camera::GetViewMatrix() {
    if (mbOrthographic && !mpAgent) {
        StoreMatrix(mViewMatrix, Matrix4::Identity());
        return mViewMatrix;
    }
    UpdateView();
    return mViewMatrix;
}

const Camera::Plane *Camera::GetWorldPlanes() {
    if (mbOrthographic && !mpAgent)
        return nullptr;
    UpdateView();
    return mWorldPlanes;
}

// ---- Visibility -------------------------------------------------------------------------------------

bool Camera::IsSphereVisible(const Sphere &sphere, const Transform &transform, const Vector3 &scale) {
    const Plane *planes = GetWorldPlanes();
    if (planes == nullptr)
        return true;
    const Vector3 centre = transform.mRot * sphere.mCenter + transform.mTrans;
    const float radius = sphere.mRadius * std::max(scale.x, std::max(scale.y, scale.z));
    for (int32_t i = 0; i < kCullPlaneCount; ++i) {
        const float distance = planes[i].Distance(centre);
        if (distance < 0.0f && radius < -distance)
            return false;
    }
    return true;
}

bool Camera::IsBoxVisible(const BoundingBox &box, const Transform &transform, const Vector3 &scale) {
    if (!mbCullObjects)
        return true;
    const Plane *planes = GetWorldPlanes();
    if (planes == nullptr)
        return true;
    Matrix4 world;
    world.SetScaleRotationTranslation3(scale, transform.mRot, transform.mTrans);
    Vector3 corners[8];
    for (int i = 0; i < 8; ++i)
        corners[i] = world.TransformPoint(box.GetCorner(i));
    return AnyCornerInsideEachPlane(planes, corners);
}

void Camera::SetObjectSpace(const Transform &transform) {
    const Plane *planes = GetWorldPlanes();
    if (planes == nullptr)
        return;
    // Hot path (once per object the octree tests): one matrix for the inverse rotation.
    const Rotation inverse(transform.mRot.Conjugate());
    for (int32_t i = 0; i < kCullPlaneCount; ++i) {
        const Vector3 point = inverse * (planes[i].mNormal * -planes[i].mD - transform.mTrans);
        const Vector3 normal = inverse * planes[i].mNormal;
        mObjectPlanes[i] = Plane{normal, -Vector3::Dot(normal, point)};
    }
}

bool Camera::IsObjectBoxVisible(const BoundingBox &box) const {
    return IsObjectBoxVisibleScaled(box, Vector3(1.0f, 1.0f, 1.0f));
}

bool Camera::IsObjectBoxVisibleScaled(const BoundingBox &box, const Vector3 &scale) const {
    if (!mbCullObjects)
        return true;
    Vector3 corners[8];
    ScaledCorners(box, scale, corners);
    return AnyCornerInsideEachPlane(mObjectPlanes, corners);
}

bool Camera::IsObjectBoxInside(const BoundingBox &box) const {
    return IsObjectBoxInsideScaled(box, Vector3(1.0f, 1.0f, 1.0f));
}

bool Camera::IsObjectBoxInsideScaled(const BoundingBox &box, const Vector3 &scale) const {
    if (!mbCullObjects)
        return true;
    Vector3 corners[8];
    ScaledCorners(box, scale, corners);
    return NoCornerBehindAnyPlane(mObjectPlanes, corners);
}

bool Camera::IsPointInFrustum(const Vector3 &p) const {
    if (!(p.z >= mNearClip && p.z <= mFarClip))
        return false;
    for (int32_t i = ePositiveX; i <= eBottom; ++i)
        if (mFrustumPlanes[i].Distance(p) < 0.0f)
            return false;
    return true;
}
