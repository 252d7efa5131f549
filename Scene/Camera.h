// Camera: what a scene is seen through. Most cameras are agent modules: an agent whose property
// set inherits "module_camera.prop" gets one when its modules attach; the camera then takes its
// place and orientation from the agent's node and its settings from the agent's keys (field of
// view, clip planes, culling, depth of field, colour and levels effects, "Camera Push"). A few
// have no agent: the render device's after-effect camera and the fixed screen-space cameras that
// 2D drawing asks for by projection matrix.
//
// Conventions: matrices are Direct3D's row-vector form (p × M, translation in the last row),
// built with the right-handed D3DX formulas; the camera looks along its node's +Z with +Y up, so
// view-space +X is the node's -X. "Field of View" is the horizontal angle, in degrees, of a 4:3
// picture: the vertical angle follows from it and the picture's aspect gives the horizontal one.
// Planes are (n, d) with the inside where n·p + d > 0. The camera-space frustum planes are, in
// order, near, far, +X side, -X side, top and bottom; the world and object-space copies hold
// planes 0, 2, 3, 4 and 5 (the far plane takes part in no culling test).
//
// Caches: the perspective projection is rebuilt at most once per frame number, the view matrix and
// world planes only after the node moved or a plane changed (mbViewDirty), so a change of field of
// view or clip distances reaches the planes at once and the projection at the next frame number.
// Object-space planes hold one object's space at a time.
//
// Sound behaviour for bad input: a field of view outside (0, 180) degrees, a clip distance that is
// not above 0, and NaN or infinite values are refused with a console line and the old value stays;
// the projection is left as it was while the clips are out of order (near not below far), the
// game window is missing or its client area has no height, so no NaN or infinity ever reaches
// the matrices or planes.
//
// Lists: every camera is in the list of all cameras from construction to destruction; fixed
// cameras are also in the list of fixed cameras, which owns them until DeleteFixedCameras.
// A camera pushed on its scene's default layer ("Camera Push") leaves it when it is destroyed.
// Main thread only.
#pragma once

#include <cstdint>

#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Ptr.h"
#include "Core/Containers/WeakPtr.h"
#include "Core/Math/BoundingBox.h"
#include "Core/Math/Color.h"
#include "Core/Math/Matrix4.h"
#include "Core/Math/Transform.h"
#include "Core/Math/Vector2.h"
#include "Core/Math/Vector3.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Resource/ObjCache/Handle.h"
#include "Scene/Node.h"

class Agent;
class PropertySet;
class Scene;

class Camera : public WeakPointerID, public NodeListener, public ListNode<Camera, 0>, public ListNode<Camera, 1> {
public:
    static constexpr const char kMetaTypeName[] = "class Camera";

    using CameraList = LinkedList<Camera, 0>;
    using FixedCameraList = LinkedList<Camera, 1>;

    struct Plane {
        Vector3 mNormal;
        float mD = 0.0f;
        float Distance(const Vector3 &p) const { return Vector3::Dot(mNormal, p) + mD; }
    };
    enum FrustumPlane : int32_t { eNear, eFar, ePositiveX, eNegativeX, eTop, eBottom, eFrustumPlaneCount };
    // The culling planes: camera-space planes 0, 2, 3, 4, 5.
    static constexpr int32_t kCullPlaneCount = 5;

    // ---- Object, keys and lists (Camera.cpp) ---------------------------------------------------
    Camera();
    // A copy has its own weak slot, joins the list of all cameras like a new camera, and neither
    // listens to a node nor sits on a layer.
    Camera(const Camera &other);
    Camera &operator=(const Camera &) = delete;
    // Leaves its layer when pushed, drops its key callbacks, leaves the list of all cameras.
    ~Camera() override;

    static CameraList &GetAllCameras();
    static FixedCameraList &GetFixedCameras();

    // The camera module's attach step: a camera for an agent whose property set inherits the
    // module's set, bound to it and put on its node under the empty name.
    static void Attach(Agent *agent, const Handle<PropertySet> &moduleSet);
    // Binds the camera to an agent: node listener, one callback per key, and their first run.
    void SetAgent(Agent *agent);
    Agent *GetAgent() const { return mpAgent.get(); }

    // Key setters. The three that shape the frustum rebuild the planes; the others store.
    void SetFieldOfView(float degrees);
    void SetNearClip(float distance);
    void SetFarClip(float distance);
    // Puts the camera on (true) or takes it off its scene's default camera layer.
    void SetPushed(bool pushed);
    void SetCullObjects(bool on) { mbCullObjects = on; }
    void SetDOFEnabled(bool on) { mbDOFEnabled = on; }
    void SetDOFNear(float value) { mDOFNear = value; }
    void SetDOFFar(float value) { mDOFFar = value; }
    void SetDOFNearRamp(float value) { mDOFNearRamp = value; }
    void SetDOFFarRamp(float value) { mDOFFarRamp = value; }
    void SetFXColorActive(bool on) { mFXColorActive = on; }
    void SetFXColor(const Color &color) { mFXColor = color; }
    void SetFXColorOpacity(float value) { mFXColorOpacity = value; }
    void SetFXLevelsActive(bool on) { mFXLevelsActive = on; }
    void SetFXLevelsBlack(float value) { mFXLevelsBlack = value; }
    void SetFXLevelsWhite(float value) { mFXLevelsWhite = value; }
    void SetFXLevelsIntensity(float value) { mFXLevelsIntensity = value; }
    void SetFXLevelsSaturationR(float value) { mFXLevelsSaturationR = value; }
    void SetFXLevelsSaturationG(float value) { mFXLevelsSaturationG = value; }
    void SetFXLevelsSaturationB(float value) { mFXLevelsSaturationB = value; }
    void SetFXLevelsSaturationRGB(float value) { mFXLevelsSaturationRGB = value; }

    // Far, near, far fall-off, near fall-off (in this order).
    void GetDepthOfField(float &far, float &near, float &farRamp, float &nearRamp) const;

    // Unless fixed: switches the orthographic projection (built now when on).
    void SetOrthographic(bool on);
    // Unless fixed: the orthographic box in view space, the projection when orthographic and the
    // orthographic plane offsets.
    void SetOrthoExtents(float left, float right, float top, float bottom, float near, float far);
    // Frames a sphere with an orthographic agent camera looking along `direction`: the extents, the
    // clips and the node's world position (its rotation stays). False for a camera without agent
    // or not orthographic, and for a sphere or direction that is not finite.
    bool FitOrthoToSphere(const Sphere &sphere, const Vector3 &direction);

    // The fixed camera whose projection equals `projection` bit for bit, made on first request.
    static Camera *FindOrCreateFixedCamera(const Matrix4 &projection);
    static void DeleteFixedCameras();
    // Every camera rebuilds its side planes from its field of view and the current aspect.
    static void UpdateAllAspectRatios();

    // ---- Projection, view and culling (CameraProjection.cpp) -----------------------------------
    // The horizontal and vertical angles in radians; false (nothing written) without a game
    // window or with a client area of no height.
    bool GetFieldOfViewAngles(float &horizontal, float &vertical) const;
    const Matrix4 &GetProjectionMatrix();
    const Matrix4 &GetViewMatrix();
    // Brings the view and projection up to date, then answers a number that moves whenever either
    // matrix took a different value. It is drawn from a process-wide count, so no two cameras (nor
    // a camera made later at the same address) share a number once their matrices were computed:
    // a holder of something made from a camera's matrices keeps the camera and this number beside
    // it and knows, while both are equal, that it still holds.
    uint64_t GetChangeCount() {
        GetViewMatrix();
        GetProjectionMatrix();
        return mChangeCount;
    }
    void BuildFrustumPlanes(bool orthographic, float horizontal, float vertical);
    void BuildOrthoProjection();
    void UpdateOrthoPlanes();
    // The five world planes (rebuilt first when dirty); null for an orthographic camera without
    // agent.
    const Plane *GetWorldPlanes();
    const Plane *GetFrustumPlanes() const { return mFrustumPlanes; }
    const Plane *GetObjectPlanes() const { return mObjectPlanes; }
    bool IsSphereVisible(const Sphere &sphere, const Transform &transform, const Vector3 &scale);
    bool IsBoxVisible(const BoundingBox &box, const Transform &transform, const Vector3 &scale);
    void SetObjectSpace(const Transform &transform);
    bool IsObjectBoxVisible(const BoundingBox &box) const;
    bool IsObjectBoxVisibleScaled(const BoundingBox &box, const Vector3 &scale) const;
    bool IsObjectBoxInside(const BoundingBox &box) const;
    bool IsObjectBoxInsideScaled(const BoundingBox &box, const Vector3 &scale) const;
    bool IsPointInFrustum(const Vector3 &cameraSpacePoint) const;

    // ---- Screen mapping (CameraScreen.cpp) ------------------------------------------------------
    // Normalised screen position (0, 0 top left) and camera depth of a world point.
    Vector3 WorldToScreenPos(const Vector3 &world);
    // The unit world direction of the ray through a pixel of the screen rectangle.
    Vector3 ScreenPosToWorldDir(int32_t x, int32_t y);
    Vector3 WindowPosToWorldDir(int32_t x, int32_t y);
    // The world point on a pixel's ray at the camera depth of the world point (0, 0, worldZ).
    Vector3 ScreenPosToWorldPos(int32_t x, int32_t y, float worldZ, bool clampToRect);
    float GetPixelScaleAt(const Vector3 &world);
    float GetPixelScaleAtClamped(const Vector3 &world, float maxDepth, float minDepth);
    static Vector2 WindowToViewportPos(const Vector2 &windowPos);
    static Vector2 NormalizedToViewportPixels(const Vector2 &normalized);

    // Members in their stored order ("mpAgent" is never stored); no operations.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    // ---- Fields ---------------------------------------------------------------------------------
    Matrix4 mViewMatrix = Matrix4::Identity();
    Matrix4 mProjectionMatrix = Matrix4::Identity();
    int32_t mProjectionFrame = kNoFrame;
    Ptr<Agent> mpAgent; // counts nothing
    float mHFOV = -1.0f;
    float mNearClip = -1.0f;
    float mFarClip = -1.0f;
    bool mbCullObjects = true;
    bool mbOrthographic = false;
    bool mbFixed = false;
    float mOrthoLeft = 0.0f, mOrthoRight = 1.0f, mOrthoBottom = 0.0f, mOrthoTop = 1.0f, mOrthoNear = 0.0f,
          mOrthoFar = 1.0f;
    bool mFXColorActive = false;
    Color mFXColor;
    float mFXColorOpacity = 0.0f;
    bool mFXLevelsActive = false;
    float mFXLevelsBlack = 0.0f;
    float mFXLevelsWhite = 0.0f;
    float mFXLevelsIntensity = 0.0f;
    float mFXLevelsSaturationR = 0.0f, mFXLevelsSaturationG = 0.0f, mFXLevelsSaturationB = 0.0f;
    float mFXLevelsSaturationRGB = 0.0f;
    Plane mFrustumPlanes[eFrustumPlaneCount] = {};
    bool mbPushed = false;
    bool mbViewDirty = true;
    Plane mWorldPlanes[kCullPlaneCount] = {};
    Plane mObjectPlanes[kCullPlaneCount] = {};
    float mDOFNear = 2.0f;
    float mDOFFar = 4.0f;
    float mDOFNearRamp = 1.0f;
    float mDOFFarRamp = 4.0f;
    bool mbDOFEnabled = false;
    // See GetChangeCount (0: no matrix computed yet).
    uint64_t mChangeCount = 0;

    // A frame number no frame takes: the first request computes the projection.
    static constexpr int32_t kNoFrame = INT32_MIN;

private:
    void OnNodeChanged() override { mbViewDirty = true; }
    // Stores a view or projection matrix, taking a new change number when its value differs.
    void StoreMatrix(Matrix4 &at, const Matrix4 &value);
    // The side planes from the current angles (nothing without a window).
    void RebuildSidePlanes();
    // The agent node's world transform (the identity without agent).
    const Transform &GetNodeTransform();
    // The view matrix and world planes from the node, when dirty.
    void UpdateView();
    // For console lines: the agent's name, or "(no agent)".
    const char *GetLogName() const;
};

// Orders cameras by the distance of their agents from a reference agent, nearest first; equal
// distances are not less either way.
class CameraDistanceLess {
public:
    explicit CameraDistanceLess(Agent *reference) : mpReference(reference) {}
    bool operator()(const Ptr<Camera> &a, const Ptr<Camera> &b) const;

private:
    Ptr<Agent> mpReference;
};
