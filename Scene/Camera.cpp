// Cameras: the object, its keys, the lists of all and of fixed cameras, and its description.
#include "Scene/Camera.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "Core/Console.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Render/Device/RenderDeviceHooks.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"
#include "Scene/Scene.h"

namespace {

// The keys bound to a camera, in binding order ("Exclude from Auto Director" is a key of the
// module with no camera field).
struct CameraKeys {
    // Each text has to match the property's name exactly, since a Symbol is built from it and
    // another spelling would name a different key. A new key needs an entry here, a setter on
    // Camera and a Bind line in SetAgent.
    Symbol mFieldOfView{"Field of View"};
    Symbol mNearClip{"Clip Plane - Near"};
    Symbol mFarClip{"Clip Plane - Far"};
    Symbol mPush{"Camera Push"};
    Symbol mCullObjects{"Cull Objects"};
    Symbol mDOFEnabled{"Depth Of Field Enabled"};
    Symbol mDOFNear{"Depth Of Field - Near"};
    Symbol mDOFFar{"Depth Of Field - Far"};
    // The two fall-off keys feed the fields and setters that are called ramps in Camera.
    Symbol mDOFNearRamp{"Depth Of Field Fall Off - Near"};
    Symbol mDOFFarRamp{"Depth Of Field Fall Off - Far"};
    Symbol mFXColorEnabled{"FX Color Enabled"};
    Symbol mFXColorTint{"FX Color Tint"};
    Symbol mFXColorOpacity{"FX Color Opacity"};
    Symbol mFXLevelsEnabled{"FX Levels Enabled"};
    Symbol mFXLevelsBlack{"FX Levels Black Point"};
    Symbol mFXLevelsWhite{"FX Levels White Point"};
    Symbol mFXLevelsIntensity{"FX Levels Intensity"};
    Symbol mFXLevelsSaturationR{"FX Levels Saturation R"};
    Symbol mFXLevelsSaturationG{"FX Levels Saturation G"};
    Symbol mFXLevelsSaturationB{"FX Levels Saturation B"};
    Symbol mFXLevelsSaturationRGB{"FX Levels Saturation RGB"};
};
// The key names are turned into symbols once, on the first call, and every later SetAgent reuses
// them. The object is never deleted, so the returned reference stays valid until the process ends.
const CameraKeys &CameraKeysOnce() {
    static const CameraKeys *sKeys = new CameraKeys();
    return *sKeys;
}

// T is the type of the property's value, while Fn is deduced because the setters differ in their
// parameter (float, bool, const Color &). T has to be named by the caller and must suit the
// setter. The raw camera pointer is also the handle by which RemoveAllCallbacks and
// CallCallbacksOf later find these callbacks, so all of them must be registered with the same
// pointer.
template <class T, class Fn> void Bind(PropertySet &props, const Symbol &key, Camera *camera, Fn fn) {
    props.AddCallback<Camera, T>(key, camera, fn);
}

} // namespace

// ---- Life and lists ---------------------------------------------------------------------------------

Camera::CameraList &Camera::GetAllCameras() {
    // The initialiser runs on the first call, which the first camera's constructor makes at the
    // latest, so the device hook is in place as soon as there is a camera to update. It only
    // stores the function's address. Calling UpdateAllAspectRatios in here would ask for this same
    // list while its static is still being initialised, which C++ leaves undefined.
    static CameraList *sList = [] {
        // A new or reset device changes the aspect ratio every camera frames with.
        RenderDeviceHooks::Get().mpDeviceReady = &UpdateAllAspectRatios;
        // Left allocated on purpose of lifetime: a camera destroyed during static destruction
        // still finds a list to leave.
        return new CameraList();
    }();
    return *sList;
}

Camera::FixedCameraList &Camera::GetFixedCameras() {
    // Uses the second pair of links (ListNode<Camera, 1>), so a fixed camera can be in this list
    // and in the list of all cameras at the same time.
    static FixedCameraList *sList = new FixedCameraList();
    return *sList;
}

// Added at the tail, so walks over the list see cameras in the order they were made.
Camera::Camera() { GetAllCameras().AddTail(this); }

// The bases are default-constructed rather than copied: copied list links would point into the
// original's neighbours and corrupt both lists on removal. mbPushed starts false, because only the
// original is on a layer and destroying the copy must not pop it. mProjectionFrame travels with
// the matrix it belongs to, while the view is marked dirty and is worked out again. A field added
// to the class has to be added here too, or the copy silently gets its default.
Camera::Camera(const Camera &other)
    : WeakPointerID(), NodeListener(), ListNode<Camera, 0>(), ListNode<Camera, 1>(), mViewMatrix(other.mViewMatrix),
      mProjectionMatrix(other.mProjectionMatrix), mProjectionFrame(other.mProjectionFrame), mpAgent(other.mpAgent),
      mHFOV(other.mHFOV), mNearClip(other.mNearClip), mFarClip(other.mFarClip), mbCullObjects(other.mbCullObjects),
      mbOrthographic(other.mbOrthographic), mbFixed(other.mbFixed), mOrthoLeft(other.mOrthoLeft),
      mOrthoRight(other.mOrthoRight), mOrthoBottom(other.mOrthoBottom), mOrthoTop(other.mOrthoTop),
      mOrthoNear(other.mOrthoNear), mOrthoFar(other.mOrthoFar), mFXColorActive(other.mFXColorActive),
      mFXColor(other.mFXColor), mFXColorOpacity(other.mFXColorOpacity), mFXLevelsActive(other.mFXLevelsActive),
      mFXLevelsBlack(other.mFXLevelsBlack), mFXLevelsWhite(other.mFXLevelsWhite),
      mFXLevelsIntensity(other.mFXLevelsIntensity), mFXLevelsSaturationR(other.mFXLevelsSaturationR),
      mFXLevelsSaturationG(other.mFXLevelsSaturationG), mFXLevelsSaturationB(other.mFXLevelsSaturationB),
      mFXLevelsSaturationRGB(other.mFXLevelsSaturationRGB), mbPushed(false), mbViewDirty(true),
      mDOFNear(other.mDOFNear), mDOFFar(other.mDOFFar), mDOFNearRamp(other.mDOFNearRamp),
      mDOFFarRamp(other.mDOFFarRamp), mbDOFEnabled(other.mbDOFEnabled) {
    // The plane arrays are copied as raw bytes, so Plane has to stay a plain value type without
    // owning members.
    std::memcpy(mFrustumPlanes, other.mFrustumPlanes, sizeof mFrustumPlanes);
    std::memcpy(mWorldPlanes, other.mWorldPlanes, sizeof mWorldPlanes);
    std::memcpy(mObjectPlanes, other.mObjectPlanes, sizeof mObjectPlanes);
    GetAllCameras().AddTail(this);
}

Camera::~Camera() {
    // Fetched once, before anything is let go, because both the layer and the property set are
    // reached through the agent. It is null for a camera without agent, such as a fixed one, and
    // then only the list steps do anything.
    Agent *agent = mpAgent.get();
    // Off its layer.
    if (mbPushed) {
        // Cleared before the scene is called, so a SetPushed(false) reached from inside the pop
        // returns at once instead of popping a second time.
        mbPushed = false;
        if (agent != nullptr && agent->mpScene)
            agent->mpScene->PopCamera(this);
    }
    // Its key callbacks.
    if (agent != nullptr)
        if (PropertySet *props = agent->GetProperties())
            props->RemoveAllCallbacks(this);
    // Out of the list of all cameras (and of the fixed ones, for a fixed camera deleted
    // another way).
    GetAllCameras().Remove(this);
    // This runs for ordinary cameras too, and for fixed ones that DeleteFixedCameras has already
    // unlinked, so Remove has to accept a camera that is not in the list.
    GetFixedCameras().Remove(this);
    // Let go of the agent.
    mpAgent = nullptr;
    // The NodeListener and WeakPointerID bases go after this body.
}

// The text belongs to the agent, so it is for immediate use in a console line and not for keeping.
const char *Camera::GetLogName() const { return mpAgent ? mpAgent->mName.c_str() : "(no agent)"; }

// ---- Binding to an agent ------------------------------------------------------------------------

void Camera::Attach(Agent *agent, const Handle<PropertySet> &moduleSet) {
    // An agent without a node, or one whose properties do not inherit the module's set, simply
    // gets no camera; no message is written.
    if (agent == nullptr || !agent->mpNode || !AgentInheritsModule(agent, moduleSet))
        return;
    // On the node before the keys first run: "Camera Push" runs the scene's camera-change
    // functions, and a function that deletes the agent (or closes the scene) then takes the camera
    // along like any other module. Nothing here touches the camera after SetAgent.
    auto *camera = new Camera();
    // From here the node holds the camera, and it must not be deleted by hand.
    agent->mpNode->AddObjData<Camera>(camera, Symbol());
    camera->SetAgent(agent);
}

void Camera::SetAgent(Agent *agent) {
    // Stop listening to the old agent's node.
    StopListening();
    // Take the new agent; its view must be worked out again.
    mpAgent = agent;
    // Set before the early returns, so a camera that loses its agent also drops the view it took
    // from the old node.
    mbViewDirty = true;
    if (agent == nullptr)
        return;
    // Follow the new agent's node.
    if (agent->mpNode)
        agent->mpNode->AddListener(this);
    PropertySet *props = agent->GetProperties();
    // Without properties the camera still follows the node, but its settings keep the values they
    // had.
    if (props == nullptr)
        return;
    // One callback per key, in the module's key order.
    const CameraKeys &keys = CameraKeysOnce();
    // Registering a callback and running it are separate steps: the setters are called with the
    // current values by CallCallbacksOf at the end, and afterwards when a key changes. The
    // property set keeps the raw pointer, which is why the destructor has to remove the callbacks.
    Bind<float>(*props, keys.mFieldOfView, this, &Camera::SetFieldOfView);
    Bind<float>(*props, keys.mNearClip, this, &Camera::SetNearClip);
    Bind<float>(*props, keys.mFarClip, this, &Camera::SetFarClip);
    Bind<bool>(*props, keys.mPush, this, &Camera::SetPushed);
    Bind<bool>(*props, keys.mCullObjects, this, &Camera::SetCullObjects);
    Bind<bool>(*props, keys.mDOFEnabled, this, &Camera::SetDOFEnabled);
    Bind<float>(*props, keys.mDOFNear, this, &Camera::SetDOFNear);
    Bind<float>(*props, keys.mDOFFar, this, &Camera::SetDOFFar);
    Bind<float>(*props, keys.mDOFNearRamp, this, &Camera::SetDOFNearRamp);
    Bind<float>(*props, keys.mDOFFarRamp, this, &Camera::SetDOFFarRamp);
    Bind<bool>(*props, keys.mFXColorEnabled, this, &Camera::SetFXColorActive);
    Bind<Color>(*props, keys.mFXColorTint, this, &Camera::SetFXColor);
    Bind<float>(*props, keys.mFXColorOpacity, this, &Camera::SetFXColorOpacity);
    Bind<bool>(*props, keys.mFXLevelsEnabled, this, &Camera::SetFXLevelsActive);
    Bind<float>(*props, keys.mFXLevelsBlack, this, &Camera::SetFXLevelsBlack);
    Bind<float>(*props, keys.mFXLevelsWhite, this, &Camera::SetFXLevelsWhite);
    Bind<float>(*props, keys.mFXLevelsIntensity, this, &Camera::SetFXLevelsIntensity);
    Bind<float>(*props, keys.mFXLevelsSaturationR, this, &Camera::SetFXLevelsSaturationR);
    Bind<float>(*props, keys.mFXLevelsSaturationG, this, &Camera::SetFXLevelsSaturationG);
    Bind<float>(*props, keys.mFXLevelsSaturationB, this, &Camera::SetFXLevelsSaturationB);
    Bind<float>(*props, keys.mFXLevelsSaturationRGB, this, &Camera::SetFXLevelsSaturationRGB);
    // The current values, own or inherited. Last: a script run by a key may delete this
    // camera with its agent.
    props->CallCallbacksOf(this, 1);
}

// ---- Keys -------------------------------------------------------------------------------------------

void Camera::SetFieldOfView(float degrees) {
    // The field starts at -1, outside the accepted range, so the first valid value is never
    // mistaken for a repeat. NaN equals nothing, itself included, so it passes this test and is
    // caught by the next.
    if (degrees == mHFOV)
        return;
    // Written as a negated range so that NaN, which fails both comparisons, is refused along with
    // 0, 180 and infinity.
    if (!(degrees > 0.0f && degrees < 180.0f)) {
        ConsoleOut(0) << "Camera \"" << GetLogName() << "\": a field of view of " << double(degrees)
                      << " degrees is not above 0 and below 180; it stays " << double(mHFOV) << ".\n";
        return;
    }
    mHFOV = degrees;
    // The new angle is kept even if the side planes cannot be rebuilt yet for lack of a window;
    // UpdateAllAspectRatios rebuilds them from mHFOV once a device is ready.
    RebuildSidePlanes();
}

void Camera::SetNearClip(float distance) {
    if (distance == mNearClip)
        return;
    // The negated comparison refuses NaN, and isfinite refuses positive infinity. The value is not
    // compared with mFarClip: the two keys arrive one after the other, so moving from 0.1 and 100
    // to 200 and 1000 passes through near 200, far 100.
    if (!(distance > 0.0f) || !std::isfinite(distance)) {
        ConsoleOut(0) << "Camera \"" << GetLogName() << "\": a near clip of " << double(distance)
                      << " is not above 0; it stays " << double(mNearClip) << ".\n";
        return;
    }
    mNearClip = distance;
    // Inside is z above the distance. With a near clip of 0.5, a point at depth 2 gives 2 - 0.5 =
    // 1.5 and is inside, while one at 0.25 gives -0.25 and is outside. The side planes do not
    // depend on the clips and are left alone.
    mFrustumPlanes[eNear] = Plane{Vector3(0.0f, 0.0f, 1.0f), -distance};
    // The world planes are derived from the camera-space ones, so they have to be rebuilt even
    // though the node has not moved.
    mbViewDirty = true;
}

void Camera::SetFarClip(float distance) {
    if (distance == mFarClip)
        return;
    // Same test as for the near clip; an infinite far distance is refused too, so there is no
    // "unlimited" setting.
    if (!(distance > 0.0f) || !std::isfinite(distance)) {
        ConsoleOut(0) << "Camera \"" << GetLogName() << "\": a far clip of " << double(distance)
                      << " is not above 0; it stays " << double(mFarClip) << ".\n";
        return;
    }
    mFarClip = distance;
    // The normal faces back towards the camera, so the offset is positive: with a far clip of 100,
    // depth 30 gives -30 + 100 = 70, inside, and depth 120 gives -20, outside.
    mFrustumPlanes[eFar] = Plane{Vector3(0.0f, 0.0f, -1.0f), distance};
    mbViewDirty = true;
}

void Camera::SetPushed(bool pushed) {
    // A repeated value stops here, so the camera is not pushed twice or popped when it was not
    // pushed.
    if (pushed == mbPushed)
        return;
    // The flag changes before the scene is told, because the push can run script functions that
    // delete this camera. For the same reason no member may be touched after the calls below.
    mbPushed = pushed;
    Scene *scene = mpAgent ? mpAgent->mpScene.get() : nullptr;
    if (scene == nullptr)
        return;
    if (pushed)
        scene->PushCamera(this);
    else
        scene->PopCamera(this);
}

// All four parameters are float references, so arguments passed near first would compile and be
// swapped without notice.
void Camera::GetDepthOfField(float &far, float &near, float &farRamp, float &nearRamp) const {
    far = mDOFFar;
    near = mDOFNear;
    farRamp = mDOFFarRamp;
    nearRamp = mDOFNearRamp;
}

// ---- Orthographic cameras -----------------------------------------------------------------------

void Camera::SetOrthographic(bool on) {
    // A fixed camera is looked up by its projection matrix, so anything that could rebuild that
    // matrix is refused.
    if (mbFixed)
        return;
    // Switching off only clears the flag; no perspective projection is built at this point.
    mbOrthographic = on;
    if (on)
        BuildOrthoProjection();
}

void Camera::SetOrthoExtents(float left, float right, float top, float bottom, float near, float far) {
    if (mbFixed)
        return;
    // All six values are checked before the first is stored, so a refused call leaves the old box
    // whole rather than half replaced.
    for (float value : {left, right, top, bottom, near, far}) {
        if (!std::isfinite(value)) {
            ConsoleOut(0) << "Camera \"" << GetLogName() << "\": orthographic extents must be finite; they stay.\n";
            return;
        }
    }
    mOrthoLeft = left;
    mOrthoRight = right;
    mOrthoTop = top;
    mOrthoBottom = bottom;
    mOrthoNear = near;
    mOrthoFar = far;
    // The planes first: they mark the view for rebuilding, which the projection's build relies on.
    UpdateOrthoPlanes();
    // A perspective camera only keeps the box; SetOrthographic(true) builds the projection from it
    // later.
    if (mbOrthographic)
        BuildOrthoProjection();
}

// The box reaches one radius to each side of the view axis, and the camera stands 1.1 radii back
// along the direction. For a radius of 10 and a unit direction it stands 11 away, the sphere fills
// depths 1 to 21 and the far distance is 60; for a radius of 2 the far distance would be 12 and is
// raised to 50. The direction is not normalised here, so its length scales the stand-off. The
// rotation is not touched, so the node must already look along the direction for the sphere to be
// in the middle.
bool Camera::FitOrthoToSphere(const Sphere &sphere, const Vector3 &direction) {
    Agent *agent = mpAgent.get();
    if (agent == nullptr || !agent->mpNode || !mbOrthographic)
        return false;
    const Vector3 &c = sphere.mCenter;
    // Everything is checked before the first change, so a false answer leaves camera and node as
    // they were. Only an infinite radius is refused; a zero or negative one is replaced by the
    // minimum below.
    if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.z) || std::isinf(sphere.mRadius) ||
        !std::isfinite(direction.x) || !std::isfinite(direction.y) || !std::isfinite(direction.z))
        return false;
    // A NaN radius is not above 0.005 either.
    const float r = sphere.mRadius > 0.005f ? sphere.mRadius : 0.005f;
    // Stand back from the sphere along the direction.
    const Vector3 target = c - direction * (r * 1.1f);
    // Far enough to see the whole sphere, never nearer than 50.
    const float far = 6.0f * r < 50.0f ? 50.0f : 6.0f * r;
    // The orthographic box around the sphere.
    SetOrthoExtents(-r, r, r, -r, 0.1f, far);
    // The clip distances are stored apart from the orthographic box, so they are set as well to
    // keep mNearClip, mFarClip and their planes in step with it.
    SetNearClip(0.1f);
    SetFarClip(far);
    // The node's world position becomes the target; its rotation stays.
    Node *node = agent->mpNode.get();
    if (Node *parent = node->mpParent) {
        const Transform &p = parent->GetGlobalTransform();
        // A node stores its position relative to its parent, so the world target is taken back
        // through the parent's transform: subtract its position, then undo its rotation, the
        // conjugate being the inverse of a unit quaternion. With an unrotated parent at (10, 0,
        // 0), a target of (12, 0, 5) becomes (2, 0, 5).
        node->mLocal.mTrans = p.mRot.Conjugate() * (target - p.mTrans);
    } else {
        node->mLocal.mTrans = target;
    }
    // mLocal was written directly, so the node has to be told that its world transform is out of
    // date.
    node->InvalidateGlobalTransform();
    return true;
}

// ---- Fixed cameras -------------------------------------------------------------------------------

Camera *Camera::FindOrCreateFixedCamera(const Matrix4 &projection) {
    // A linear search that compares bytes, not numbers: two matrices that differ only in 0.0
    // against -0.0 get separate cameras. Callers that pass the same bits share one camera, so a
    // change made to it is seen by all of them.
    FixedCameraList &fixed = GetFixedCameras();
    for (Camera *camera = fixed.GetHead(); camera != nullptr; camera = FixedCameraList::Next(camera))
        if (std::memcmp(&camera->mProjectionMatrix, &projection, sizeof(Matrix4)) == 0)
            return camera;
    auto *camera = new Camera();
    // The flags are set directly. SetOrthographic would build a projection from the default box,
    // and it does nothing once mbFixed is set. The constructor has already put the camera in the
    // list of all cameras.
    camera->mbOrthographic = true;
    camera->mbFixed = true;
    camera->StoreMatrix(camera->mProjectionMatrix, projection);
    camera->StoreMatrix(camera->mViewMatrix, Matrix4::Identity());
    fixed.AddTail(camera);
    return camera;
}

void Camera::DeleteFixedCameras() {
    FixedCameraList &fixed = GetFixedCameras();
    // RemoveHead unlinks each camera before it is deleted, so the loop never reads a link of a
    // destroyed one, and it ends when the list gives null. Pointers handed out by
    // FindOrCreateFixedCamera are dangling after this.
    while (Camera *camera = fixed.RemoveHead())
        delete camera;
}

void Camera::UpdateAllAspectRatios() {
    CameraList &all = GetAllCameras();
    // The next link is read from the camera after its rebuild, so the rebuild must not destroy it.
    for (Camera *camera = all.GetHead(); camera != nullptr; camera = CameraList::Next(camera))
        camera->RebuildSidePlanes();
}

void Camera::RebuildSidePlanes() {
    float horizontal = 0.0f, vertical = 0.0f;
    // An orthographic camera needs no angles, so it skips the window query and goes on with both
    // at 0. A perspective camera whose angles cannot be found keeps its old side planes.
    if (!mbOrthographic && !GetFieldOfViewAngles(horizontal, vertical))
        return;
    BuildFrustumPlanes(mbOrthographic, horizontal, vertical);
}

// ---- Distance order ------------------------------------------------------------------------------

bool CameraDistanceLess::operator()(const Ptr<Camera> &a, const Ptr<Camera> &b) const {
    Agent *reference = mpReference.get();
    Agent *first = a ? a->GetAgent() : nullptr;
    Agent *second = b ? b->GetAgent() : nullptr;
    if (reference == nullptr || !reference->mpNode || first == nullptr || !first->mpNode || second == nullptr ||
        !second->mpNode)
        return false;
    const Vector3 &origin = reference->GetWorldPosition();
    const float da = (first->GetWorldPosition() - origin).Length();
    const float db = (second->GetWorldPosition() - origin).Length();
    // Strictly greater, as a sort needs: with a at 3 and b at 5 the answer is true and a comes
    // first, and with the two swapped it is false.
    return db > da;
}

// ---- Description -----------------------------------------------------------------------------------

#pragma GCC diagnostic ignored "-Winvalid-offsetof"

void Camera::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // Static, so these descriptions still exist after the call returns; each Member call below
    // needs one of its own.
    static MetaMemberDescription sAgent, sFov, sNear, sFar, sDOFNear, sDOFFar, sDOFNearRamp, sDOFFarRamp, sDOF,
        sColorOn, sColor, sColorOpacity, sLevelsOn, sLevelsBlack, sLevelsWhite, sLevelsIntensity;
    // The order of the calls is the stored order, so inserting or moving a member changes the
    // layout of the description. The name text and the offset are given separately and must be
    // changed together when a field is renamed. Working state such as the matrices, planes and
    // mbPushed is not described.
    MetaBuilder<Camera>(pDesc)
        .Member<Ptr<Agent>>(sAgent, "mpAgent", int32_t(offsetof(Camera, mpAgent)))
        .Member<float>(sFov, "mHFOV", int32_t(offsetof(Camera, mHFOV)))
        .Member<float>(sNear, "mNearClip", int32_t(offsetof(Camera, mNearClip)))
        .Member<float>(sFar, "mFarClip", int32_t(offsetof(Camera, mFarClip)))
        .Member<float>(sDOFNear, "mDOFNear", int32_t(offsetof(Camera, mDOFNear)))
        .Member<float>(sDOFFar, "mDOFFar", int32_t(offsetof(Camera, mDOFFar)))
        .Member<float>(sDOFNearRamp, "mDOFNearRamp", int32_t(offsetof(Camera, mDOFNearRamp)))
        .Member<float>(sDOFFarRamp, "mDOFFarRamp", int32_t(offsetof(Camera, mDOFFarRamp)))
        .Member<bool>(sDOF, "mbDOFEnabled", int32_t(offsetof(Camera, mbDOFEnabled)))
        .Member<bool>(sColorOn, "mFXColorActive", int32_t(offsetof(Camera, mFXColorActive)))
        .Member<Color>(sColor, "mFXColor", int32_t(offsetof(Camera, mFXColor)))
        .Member<float>(sColorOpacity, "mFXColorOpacity", int32_t(offsetof(Camera, mFXColorOpacity)))
        .Member<bool>(sLevelsOn, "mFXLevelsActive", int32_t(offsetof(Camera, mFXLevelsActive)))
        .Member<float>(sLevelsBlack, "mFXLevelsBlack", int32_t(offsetof(Camera, mFXLevelsBlack)))
        .Member<float>(sLevelsWhite, "mFXLevelsWhite", int32_t(offsetof(Camera, mFXLevelsWhite)))
        .Member<float>(sLevelsIntensity, "mFXLevelsIntensity", int32_t(offsetof(Camera, mFXLevelsIntensity)));
}
