// The camera object: its module (which agents get one, the defaults it takes from the module's
// keys), "Camera Push", the lists of all and of fixed cameras, framing a sphere, the refused key
// values, the description with its members and construction values, the distance order of cameras
// and the navigation camera's mode with its text forms.
#include "tests/Scene/CameraTestSupport.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "Core/Reflection/MetaOperations.h"
#include "GameApp/EngineSubsystems.h"
#include "GameApp/Window/GameWindowServices.h"
#include "Scene/NavCam.h"

using namespace camera_test;

namespace {

// Exercises the camera object from creation to deletion. Most tests open a room whose agents
// inherit the camera module, change a key through SetKey, which also dispatches the change, and
// then read the camera's fields, planes or the log. Others build cameras directly to look at the
// global camera lists, the type description and the stored form. The lists are shared by the whole
// process, so counts are taken relative to a starting value or rely on the fixture deleting the
// fixed cameras after each test.
class CameraTest : public CameraFixture {};

TEST_F(CameraTest, OnlyAgentsInheritingTheModuleGetACameraAtAnyDepth) {
    // Builds a chain of two steps, outer to middle to the camera module, so the agent "deep"
    // reaches the module only through inherited parents.
    Handle<PropertySet> middle = MakeProp("middle.prop", {}, {"module_camera.prop"});
    Handle<PropertySet> outer = MakeProp("outer.prop", {}, {"middle.prop"});
    // WriteRoom gives its camera agents the camera module directly, so the indirect agent has to
    // be added through the fill callback.
    WriteRoom({{"direct", Vector3(0, 0, 0)}}, {}, {"plain"}, [&](Scene &scene) {
        scene.AddAgent(String("deep"), outer);
    });
    ASSERT_NE(Open("room.scene"), nullptr);
    EXPECT_NE(CameraOf("direct"), nullptr);
    EXPECT_NE(CameraOf("deep"), nullptr);
    EXPECT_EQ(CameraOf("plain"), nullptr);
    // The scene's own agent carries the scene module, which does not inherit the camera module.
    EXPECT_EQ(CameraOf("room.scene"), nullptr);
    EXPECT_EQ(CameraOf("deep")->GetAgent(), FindAgent("deep"));
}

TEST_F(CameraTest, ANewCameraHasTheConstructionValuesAndAnAttachedOneTheModuleDefaults) {
    {
        Camera fresh;
        // -1 marks a value not yet set. The key setters refuse -1 as a near clip and negative
        // fields of view, so it cannot be confused with a value that came from a key.
        EXPECT_EQ(fresh.mHFOV, -1.0f);
        EXPECT_EQ(fresh.mNearClip, -1.0f);
        EXPECT_EQ(fresh.mFarClip, -1.0f);
        EXPECT_EQ(fresh.mDOFNear, 2.0f);
        EXPECT_EQ(fresh.mDOFFar, 4.0f);
        EXPECT_EQ(fresh.mDOFNearRamp, 1.0f);
        EXPECT_EQ(fresh.mDOFFarRamp, 4.0f);
        EXPECT_FALSE(fresh.mbDOFEnabled);
        EXPECT_EQ(fresh.mFXColor, Color(0, 0, 0, 1));
        EXPECT_EQ(fresh.GetAgent(), nullptr);
        EXPECT_TRUE(fresh.mbViewDirty);
        const Matrix4 identity = Matrix4::Identity();
        // Compares the bytes, so even a -0 in place of a 0 in the new view matrix would fail.
        EXPECT_EQ(std::memcmp(&fresh.mViewMatrix, &identity, sizeof(Matrix4)), 0);
    }
    OpenRoom({{"cam", Vector3(0, 0, 0)}});
    Camera *camera = CameraOf("cam");
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->mHFOV, 60.0f);
    EXPECT_EQ(camera->mNearClip, 0.01f);
    EXPECT_EQ(camera->mFarClip, 200.0f);
    EXPECT_TRUE(camera->mbCullObjects);
    EXPECT_FALSE(camera->mbDOFEnabled);
    float far = 0, near = 0, farRamp = 0, nearRamp = 0;
    // The order is far before near, for the distances and again for the ramps. All four are float
    // references, so swapped arguments would still compile.
    camera->GetDepthOfField(far, near, farRamp, nearRamp);
    EXPECT_EQ(near, 2.0f);
    EXPECT_EQ(far, 4.0f);
    EXPECT_EQ(nearRamp, 1.0f);
    EXPECT_EQ(farRamp, 4.0f);
    EXPECT_FALSE(camera->mFXColorActive);
    EXPECT_FALSE(camera->mFXLevelsActive);
    EXPECT_EQ(camera->mFXColor, Color(1, 0, 0, 1));
    EXPECT_EQ(camera->mFXColorOpacity, 0.5f);
    EXPECT_EQ(camera->mFXLevelsSaturationRGB, 1.0f);
    // The clip setters placed the near and far planes.
    EXPECT_EQ(camera->mFrustumPlanes[Camera::eNear].mD, -0.01f);
    // With the normal (0, 0, -1), a point at depth z gives 200 - z: zero on the plane and positive
    // in front of it. The near plane holds its distance negated, hence -0.01 above.
    EXPECT_EQ(camera->mFrustumPlanes[Camera::eFar].mD, 200.0f);
    EXPECT_EQ(camera->mFrustumPlanes[Camera::eFar].mNormal, Vector3(0, 0, -1));
}

TEST_F(CameraTest, EveryBoundKeyReachesItsField) {
    OpenRoom({{"cam", Vector3(0, 0, 0)}});
    Camera *camera = CameraOf("cam");
    ASSERT_NE(camera, nullptr);
    struct FloatCase {
        const char *key;
        // A pointer to member lets one loop set a key by name and read back the field it should
        // have reached.
        float Camera::*field;
    };
    const FloatCase floats[] = {
        {"Depth Of Field - Near", &Camera::mDOFNear},
        {"Depth Of Field - Far", &Camera::mDOFFar},
        {"Depth Of Field Fall Off - Near", &Camera::mDOFNearRamp},
        {"Depth Of Field Fall Off - Far", &Camera::mDOFFarRamp},
        {"FX Color Opacity", &Camera::mFXColorOpacity},
        {"FX Levels Black Point", &Camera::mFXLevelsBlack},
        {"FX Levels White Point", &Camera::mFXLevelsWhite},
        {"FX Levels Intensity", &Camera::mFXLevelsIntensity},
        {"FX Levels Saturation R", &Camera::mFXLevelsSaturationR},
        {"FX Levels Saturation G", &Camera::mFXLevelsSaturationG},
        {"FX Levels Saturation B", &Camera::mFXLevelsSaturationB},
        {"FX Levels Saturation RGB", &Camera::mFXLevelsSaturationRGB},
        {"Field of View", &Camera::mHFOV},
        {"Clip Plane - Near", &Camera::mNearClip},
        {"Clip Plane - Far", &Camera::mFarClip},
    };
    // Each key gets its own value, 7.25 up to 21.25, so a key wired to the wrong field is noticed.
    // Quarters are exact in float, which allows EXPECT_EQ, and the order matters: the field of
    // view receives 19.25, within its range, and the near clip 20.25 before the far clip 21.25.
    float value = 7.25f;
    for (const FloatCase &c : floats) {
        SCOPED_TRACE(c.key);
        SetKey<float>("cam", c.key, value);
        EXPECT_EQ(camera->*(c.field), value);
        value += 1.0f;
    }
    struct BoolCase {
        const char *key;
        bool Camera::*field;
    };
    const BoolCase bools[] = {{"Cull Objects", &Camera::mbCullObjects},
                              {"Depth Of Field Enabled", &Camera::mbDOFEnabled},
                              {"FX Color Enabled", &Camera::mFXColorActive},
                              {"FX Levels Enabled", &Camera::mFXLevelsActive}};
    for (const BoolCase &c : bools) {
        SCOPED_TRACE(c.key);
        // Flips the current value rather than setting true, because "Cull Objects" starts true and
        // the other three start false.
        const bool before = camera->*(c.field);
        SetKey<bool>("cam", c.key, !before);
        EXPECT_EQ(camera->*(c.field), !before);
    }
    SetKey<Color>("cam", "FX Color Tint", Color(0.25f, 0.5f, 0.75f, 1));
    EXPECT_EQ(camera->mFXColor, Color(0.25f, 0.5f, 0.75f, 1));
}

TEST_F(CameraTest, CameraPushPushesOncePopsAndADeletedPushedCameraLeavesTheLayer) {
    Scene *scene = OpenRoom({{"a", Vector3(0, 0, 0)}, {"b", Vector3(0, 0, 0)}});
    ASSERT_NE(scene, nullptr);
    Camera *a = CameraOf("a");
    Camera *b = CameraOf("b");
    Scene::CameraLayer *layer = scene->GetDefaultCameraLayer();
    ASSERT_NE(layer, nullptr);
    // Opening the room pushes nothing, because "Camera Push" is false in the module defaults.
    EXPECT_EQ(scene->GetActiveCamera(), nullptr);
    SetKey<bool>("a", "Camera Push", true);
    // Setting the key to true again must not add a second entry; otherwise one pop would leave the
    // camera on the layer.
    SetKey<bool>("a", "Camera Push", true);
    EXPECT_EQ(layer->mCameras.GetCount(), 1);
    EXPECT_TRUE(a->mbPushed);
    SetKey<bool>("b", "Camera Push", true);
    // The camera pushed last is the active one; popping it hands the view back to the one below.
    EXPECT_EQ(scene->GetActiveCamera(), b);
    SetKey<bool>("b", "Camera Push", false);
    EXPECT_FALSE(b->mbPushed);
    EXPECT_EQ(scene->GetActiveCamera(), a);
    EXPECT_EQ(layer->mCameras.GetCount(), 1);
    // Deleting the agent deletes its camera, which pops itself.
    Agent *agent = FindAgent("a");
    scene->DeleteAgent(agent);
    // DeleteAgent only marks the agent; the camera goes when the pending agents are deleted. After
    // this call both agent and a dangle and must not be used.
    scene->DeletePendingAgents();
    EXPECT_EQ(layer->mCameras.GetCount(), 0);
    EXPECT_EQ(scene->GetActiveCamera(), nullptr);
}

TEST_F(CameraTest, EveryCameraIsListedWhileItLivesAndACopyJoinsLikeANewOne) {
    // The list covers all cameras in the process, so the checks count from this value rather than
    // from zero.
    const int32_t before = Camera::GetAllCameras().GetCount();
    auto *first = new Camera();
    first->mHFOV = 50.0f;
    WeakPtr<Camera> weak(first);
    Camera copy(*first);
    EXPECT_EQ(Camera::GetAllCameras().GetCount(), before + 2);
    EXPECT_TRUE(Camera::GetAllCameras().Contains(&copy));
    EXPECT_EQ(copy.mHFOV, 50.0f);
    // Being pushed belongs to an entry on a camera layer, and the copy has none.
    EXPECT_FALSE(copy.mbPushed);
    // The copy's weak references are its own.
    WeakPtr<Camera> weakCopy(&copy);
    // With a shared slot, deleting first would also clear the weak references to the copy, which
    // is still alive.
    EXPECT_NE(weakCopy.GetSlot(), weak.GetSlot());
    delete first;
    EXPECT_EQ(weakCopy.get(), &copy);
    EXPECT_EQ(weak.get(), nullptr);
    // Only the copy on the stack is left of the two.
    EXPECT_EQ(Camera::GetAllCameras().GetCount(), before + 1);
    // Through the description: New makes a listed camera, Delete removes it.
    MetaClassDescription *desc = GetMetaClassDescription<Camera>();
    void *made = desc->New();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(static_cast<Camera *>(made)->mHFOV, -1.0f);
    EXPECT_EQ(Camera::GetAllCameras().GetCount(), before + 2);
    // New hands back an untyped pointer owned by the caller, so it has to be returned through the
    // same description.
    desc->Delete(made);
    EXPECT_EQ(Camera::GetAllCameras().GetCount(), before + 1);
}

TEST_F(CameraTest, OneFixedCameraPerBitExactProjection) {
    Matrix4 projection = Matrix4::OrthoOffCenter(0, 800, 600, 0, 0, 1);
    Camera *first = Camera::FindOrCreateFixedCamera(projection);
    ASSERT_NE(first, nullptr);
    // A second request with the same matrix must find the existing camera, not make another.
    EXPECT_EQ(Camera::FindOrCreateFixedCamera(projection), first);
    EXPECT_TRUE(first->mbFixed);
    EXPECT_TRUE(first->mbOrthographic);
    EXPECT_EQ(first->GetAgent(), nullptr);
    EXPECT_EQ(std::memcmp(&first->GetProjectionMatrix(), &projection, sizeof projection), 0);
    const Matrix4 identity = Matrix4::Identity();
    EXPECT_EQ(std::memcmp(&first->GetViewMatrix(), &identity, sizeof(Matrix4)), 0);
    // A fixed camera offers no world planes, so callers have to handle null here.
    EXPECT_EQ(first->GetWorldPlanes(), nullptr);
    // One bit of one element differs: another camera.
    Matrix4 other = projection;
    uint32_t bits;
    // The bits go through memcpy because flipping the lowest one needs an integer view of the
    // float, and a pointer cast would break the aliasing rules.
    std::memcpy(&bits, &other.m[3][0], 4);
    bits ^= 1u;
    std::memcpy(&other.m[3][0], &bits, 4);
    Camera *second = Camera::FindOrCreateFixedCamera(other);
    EXPECT_NE(second, first);
    // -0 and +0 compare equal as numbers, not as bits.
    Matrix4 zero = Matrix4::Identity(), negativeZero = Matrix4::Identity();
    negativeZero.m[0][1] = -0.0f;
    EXPECT_NE(Camera::FindOrCreateFixedCamera(zero), Camera::FindOrCreateFixedCamera(negativeZero));
    // The four are the original matrix, the one with the flipped bit, the identity, and the
    // identity with -0.
    EXPECT_EQ(Camera::GetFixedCameras().GetCount(), 4);
    // A fixed camera ignores the orthographic setters.
    first->SetOrthoExtents(-1, 1, 1, -1, 0, 10);
    first->SetOrthographic(false);
    // The refused call would have set the left extent to -1.
    EXPECT_EQ(first->mOrthoLeft, 0.0f);
    EXPECT_TRUE(first->mbOrthographic);
    EXPECT_EQ(std::memcmp(&first->mProjectionMatrix, &projection, sizeof projection), 0);
    const int32_t all = Camera::GetAllCameras().GetCount();
    Camera::DeleteFixedCameras();
    EXPECT_TRUE(Camera::GetFixedCameras().IsEmpty());
    // Deleting the fixed cameras also takes them off the list of all cameras. The pointers first
    // and second dangle from here on.
    EXPECT_EQ(Camera::GetAllCameras().GetCount(), all - 4);
}

TEST_F(CameraTest, FittingARadiusZeroSphereUsesTheSmallestRadius) {
    OpenRoom({{"light", Vector3(9, 9, 9)}});
    Camera *camera = CameraOf("light");
    ASSERT_NE(camera, nullptr);
    const Sphere sphere{Vector3(1, 2, 3), 0.0f};
    const Vector3 direction(0, 0, 1);
    // Fitting needs an orthographic camera, so the same call fails here and succeeds once the mode
    // is switched.
    EXPECT_FALSE(camera->FitOrthoToSphere(sphere, direction)) << "not orthographic yet";
    camera->SetOrthographic(true);
    ASSERT_TRUE(camera->FitOrthoToSphere(sphere, direction));
    // Radius 0 is raised to 0.005, which becomes the half width and half height. Without a
    // smallest radius the extents would be empty and the projection would divide by zero.
    EXPECT_FLOAT_EQ(camera->mOrthoLeft, -0.005f);
    EXPECT_FLOAT_EQ(camera->mOrthoRight, 0.005f);
    EXPECT_FLOAT_EQ(camera->mOrthoTop, 0.005f);
    EXPECT_FLOAT_EQ(camera->mOrthoBottom, -0.005f);
    EXPECT_FLOAT_EQ(camera->mOrthoNear, 0.1f);
    // Six radii would be only 0.03 here, so the far distance comes out as 50 instead.
    EXPECT_FLOAT_EQ(camera->mOrthoFar, 50.0f);
    // Fitting also writes the camera's ordinary clip distances, so they agree with the
    // orthographic ones.
    EXPECT_FLOAT_EQ(camera->mNearClip, 0.1f);
    EXPECT_FLOAT_EQ(camera->mFarClip, 50.0f);
    // 0.005 × 1.1 behind the centre along the direction.
    const Vector3 position = FindAgent("light")->GetWorldPosition();
    EXPECT_FLOAT_EQ(position.x, 1.0f);
    EXPECT_FLOAT_EQ(position.y, 2.0f);
    EXPECT_NEAR(position.z, 3.0f - 0.0055f, 1e-6);
    // A large sphere: far is six radii; under a turned parent the world position still lands.
    Agent *parent = FindAgent("room.scene");
    // A turned and shifted parent makes local and world positions differ. The fit has to convert
    // its world position into the parent's space, or the camera would land somewhere else.
    parent->mpNode->mLocal.mRot = Quaternion(Vector3(0, 1, 0), 1.0f);
    parent->mpNode->mLocal.mTrans = Vector3(5, 0, 0);
    parent->mpNode->InvalidateGlobalTransform();
    ASSERT_TRUE(FindAgent("light")->mpNode->AttachToParent(parent->mpNode.get(), true));
    ASSERT_TRUE(camera->FitOrthoToSphere(Sphere{Vector3(0, 0, 0), 10.0f}, Vector3(1, 0, 0)));
    EXPECT_FLOAT_EQ(camera->mOrthoFar, 60.0f);
    const Vector3 world = FindAgent("light")->GetWorldPosition();
    // The camera backs off 1.1 radii against the direction: 0 - 10 × 1.1 = -11.
    EXPECT_NEAR(world.x, -11.0f, 1e-4);
    EXPECT_NEAR(world.y, 0.0f, 1e-4);
    EXPECT_NEAR(world.z, 0.0f, 1e-4);
    // Bad input changes nothing.
    EXPECT_FALSE(camera->FitOrthoToSphere(Sphere{Vector3(NAN, 0, 0), 1.0f}, Vector3(1, 0, 0)));
    EXPECT_FALSE(camera->FitOrthoToSphere(Sphere{Vector3(0, 0, 0), 1.0f}, Vector3(0, INFINITY, 0)));
    // The far distance is still the 60 of the last successful fit.
    EXPECT_FLOAT_EQ(camera->mOrthoFar, 60.0f);
    Camera agentless;
    agentless.SetOrthographic(true);
    // Without an agent there is no node to place, so the fit fails even though the camera is
    // orthographic.
    EXPECT_FALSE(agentless.FitOrthoToSphere(sphere, direction));
}

TEST_F(CameraTest, BadKeyValuesAreRefusedWithALineAndTheOldValuesStay) {
    OpenRoom({{"cam", Vector3(0, 0, 0)}});
    Camera *camera = CameraOf("cam");
    ASSERT_NE(camera, nullptr);
    struct Case {
        const char *key;
        float value;
        float Camera::*field;
        float kept;
        const char *line;
    };
    // The field of view must lie strictly between 0 and 180, so both ends are tried. For NaN and
    // infinity the expected text stops before the number, because their printed form differs
    // between platforms.
    const Case cases[] = {
        {"Field of View", 0.0f, &Camera::mHFOV, 60.0f, "a field of view of 0 degrees"},
        {"Field of View", 180.0f, &Camera::mHFOV, 60.0f, "a field of view of 180 degrees"},
        {"Field of View", -30.0f, &Camera::mHFOV, 60.0f, "a field of view of -30 degrees"},
        {"Field of View", NAN, &Camera::mHFOV, 60.0f, "a field of view of"},
        {"Clip Plane - Near", 0.0f, &Camera::mNearClip, 0.01f, "a near clip of 0 is not above 0"},
        {"Clip Plane - Near", -1.0f, &Camera::mNearClip, 0.01f, "a near clip of -1 is not above 0"},
        {"Clip Plane - Far", INFINITY, &Camera::mFarClip, 200.0f, "a far clip of"},
        {"Clip Plane - Far", NAN, &Camera::mFarClip, 200.0f, "a far clip of"},
    };
    // The planes are copied first because the clip setters place them: a refused value must leave
    // them alone as well as the field.
    const Camera::Plane planes[Camera::eFrustumPlaneCount] = {
        camera->mFrustumPlanes[0], camera->mFrustumPlanes[1], camera->mFrustumPlanes[2],
        camera->mFrustumPlanes[3], camera->mFrustumPlanes[4], camera->mFrustumPlanes[5]};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        // Cleared for each case, so a line logged by an earlier one cannot satisfy the check.
        mLog.Clear();
        SetKey<float>("cam", c.key, c.value);
        EXPECT_EQ(camera->*(c.field), c.kept);
        EXPECT_TRUE(Logged(std::string("Camera \"cam\": ") + c.line)) << c.value;
    }
    EXPECT_EQ(std::memcmp(planes, camera->mFrustumPlanes, sizeof planes), 0);
    mLog.Clear();
    camera->SetOrthoExtents(NAN, 1, 1, -1, 0, 1);
    // One NaN among the extents is enough for the refusal, and the left extent keeps its 0.
    EXPECT_TRUE(Logged("orthographic extents must be finite"));
    EXPECT_EQ(camera->mOrthoRight, 1.0f);
    EXPECT_EQ(camera->mOrthoLeft, 0.0f);
}

TEST_F(CameraTest, TheDescriptionListsSixteenMembersAndTheAgentIsNeverStored) {
    MetaClassDescription *desc = GetMetaClassDescription<Camera>();
    // The order counts, because the loop below collects the names in list order and compares whole
    // vectors. The saturation values and mbCullObjects have keys but are not described.
    const char *expected[] = {"mpAgent",         "mHFOV",          "mNearClip",       "mFarClip",
                              "mDOFNear",        "mDOFFar",        "mDOFNearRamp",    "mDOFFarRamp",
                              "mbDOFEnabled",    "mFXColorActive", "mFXColor",        "mFXColorOpacity",
                              "mFXLevelsActive", "mFXLevelsBlack", "mFXLevelsWhite",  "mFXLevelsIntensity"};
    std::vector<std::string> names;
    for (MetaMemberDescription *m = desc->mpFirstMember; m != nullptr; m = m->mpNextMember) {
        names.emplace_back(m->mpName);
        // The resolved bit is masked out because it records the state of the description, not a
        // property of the member; no other flag may be set.
        EXPECT_EQ(m->mFlags & ~uint32_t(eMetaMemberTypeResolved), 0u) << m->mpName;
    }
    EXPECT_EQ(names, std::vector<std::string>(std::begin(expected), std::end(expected)));
    EXPECT_EQ(desc->mMetaOperationsList, nullptr);
    EXPECT_EQ(desc->mpExt, nullptr);
    // The members carry no flags of their own, so it is the type of mpAgent, the first member,
    // that keeps it out of the stored form.
    EXPECT_NE(desc->mpFirstMember->GetMemberType()->mFlags & eMetaClassNotSerialized, 0u);
    Camera probe;
    // The offset is measured on a live object by subtracting addresses.
    EXPECT_EQ(desc->GetMemberDescription("mHFOV")->mOffset,
              int32_t(reinterpret_cast<char *>(&probe.mHFOV) - reinterpret_cast<char *>(&probe)));
    // Stored: the other 15, all plain and bare: 11 floats, 3 one-byte bools and a colour.
    Camera camera;
    camera.mHFOV = 45.0f;
    const std::string body = metastream_test::PlainBody(mFs, camera);
    // 44 bytes of floats, 3 of bools and 16 of colour make 63; any header or padding would change
    // the size.
    EXPECT_EQ(body.size(), size_t(4 * 11 + 3 + 16));
    float stored;
    // The skipped agent leaves mHFOV as the first value in the body, so its bytes start at offset
    // 0.
    std::memcpy(&stored, body.data(), 4);
    EXPECT_EQ(stored, 45.0f);
}

TEST_F(CameraTest, DistanceOrderIsNearestFirstAndEqualDistancesAreNotLess) {
    OpenRoom({{"near", Vector3(1, 0, 0)}, {"far", Vector3(0, 5, 0)}, {"twin", Vector3(0, -5, 0)}}, {}, {"hero"});
    // The reference agent "hero" stands at the origin, so the distances are 1, 5 and 5.
    const CameraDistanceLess less(FindAgent("hero"));
    const Ptr<Camera> nearCam(CameraOf("near")), farCam(CameraOf("far")), twin(CameraOf("twin"));
    EXPECT_TRUE(less(nearCam, farCam));
    EXPECT_FALSE(less(farCam, nearCam));
    // Equal distances must answer false in both directions; the sort requires a strict ordering.
    EXPECT_FALSE(less(farCam, twin));
    EXPECT_FALSE(less(twin, farCam));
    std::vector<Ptr<Camera>> cameras{farCam, twin, nearCam};
    std::stable_sort(cameras.begin(), cameras.end(), less);
    // Only the first place is checked, since the other two cameras are equally far.
    EXPECT_EQ(cameras[0].get(), nearCam.get());
    // A moved reference reorders them; a camera without agent is never less.
    FindAgent("hero")->mpNode->mLocal.mTrans = Vector3(0, 4, 0);
    FindAgent("hero")->mpNode->InvalidateGlobalTransform();
    // With the reference at (0, 4, 0), "far" is 1 away and "near" is the square root of 17, about
    // 4.12.
    EXPECT_TRUE(less(farCam, nearCam));
    Camera lonely;
    EXPECT_FALSE(less(Ptr<Camera>(&lonely), nearCam));
    EXPECT_FALSE(less(nearCam, Ptr<Camera>(&lonely)));
}

TEST_F(CameraTest, TheNavigationCameraModeIsAnEnumWrapperWithExactNames) {
    MetaClassDescription *desc = GetMetaClassDescription<NavCam::EnumMode>();
    // The initialised bit is masked out because it depends on whether the description has been set
    // up; the rest must match exactly.
    EXPECT_EQ(desc->mFlags & ~uint32_t(eMetaClassInitialized), 0x8008u);
    MetaMemberDescription *value = desc->mpFirstMember;
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value->mpName, "mVal");
    EXPECT_EQ(value->mFlags & ~uint32_t(eMetaMemberTypeResolved), 0x40u);
    ASSERT_NE(value->mpNextMember, nullptr);
    EXPECT_STREQ(value->mpNextMember->mpName, "Baseclass_EnumBase");
    EXPECT_EQ(value->mpNextMember->mFlags & ~uint32_t(eMetaMemberTypeResolved), 0x10u);
    std::vector<std::pair<std::string, int>> values;
    for (MetaEnumDescription *e = value->mpEnumDescriptions; e != nullptr; e = e->mpNext)
        values.emplace_back(e->mpEnumName, e->mEnumIntValue);
    // The list runs from the highest value down to the lowest, and the comparison depends on that
    // order.
    const std::vector<std::pair<std::string, int>> expected = {
        {"eDynamicConversationCamera", 8}, {"eScenePosition", 7}, {"eAnimation_Pos_ProceduralLookAt", 6},
        {"eAnimation_Time", 5},            {"eAnimation_Track", 4}, {"eOrbit", 3},
        {"eLookAt", 2},                    {"eNone", 1}};
    EXPECT_EQ(values, expected);

    struct FromCase {
        const char *text;
        int result;
        int32_t value;
    };
    // Names must match in full: another case, a trailing space or a shortened name all fail.
    // Failing rows expect 5 because each mode starts at 5 and a failed parse must leave it
    // untouched.
    const FromCase froms[] = {{"eNone", eMetaOpSucceed, 1},
                              {"eDynamicConversationCamera", eMetaOpSucceed, 8},
                              {"enone", eMetaOpFail, 5},
                              {"eNone ", eMetaOpFail, 5},
                              {"eNon", eMetaOpFail, 5},
                              {"", eMetaOpFail, 5}};
    for (const FromCase &c : froms) {
        SCOPED_TRACE(c.text);
        NavCam::EnumMode mode(5);
        String text(c.text);
        mLog.Clear();
        EXPECT_EQ(PerformMetaOperation(&mode, desc, nullptr, eMetaOpFromString, nullptr, &text), c.result);
        EXPECT_EQ(mode.mVal, c.value);
        const int lines = CountLines(std::string("MetaOperation_FromString: EnumMode - Enum value \"") + c.text +
                                         "\" not found!",
                                     0);
        // A failure logs exactly one line and a success none; clearing the log before each
        // operation makes the count exact.
        EXPECT_EQ(lines, c.result == eMetaOpFail ? 1 : 0);
    }
    NavCam::EnumMode mode(NavCam::EnumMode::eOrbit);
    // The starting text differs from the result, which proves that the conversion replaces it.
    String text("unchanged");
    EXPECT_EQ(PerformMetaOperation(&mode, desc, nullptr, eMetaOpToString, nullptr, &text), eMetaOpSucceed);
    EXPECT_EQ(text, String("eOrbit"));
    // 9 lies just above the highest listed value, so no name is found and the text keeps "eOrbit"
    // from the call before.
    mode.mVal = 9;
    mLog.Clear();
    EXPECT_EQ(PerformMetaOperation(&mode, desc, nullptr, eMetaOpToString, nullptr, &text), eMetaOpFail);
    EXPECT_EQ(text, String("eOrbit"));
    EXPECT_EQ(CountLines("MetaOperation_Totring: EnumMode - Value \"9\" not found!", 0), 1);
    // From an int through the conversion.
    int32_t four = 4;
    MetaOpConvertFromData convert;
    // The source is an untyped pointer, so its description has to go with it to tell the
    // conversion that it reads an int.
    convert.mpFrom = &four;
    convert.mpFromDescription = GetMetaClassDescription<int>();
    EXPECT_EQ(PerformMetaOperation(&mode, desc, nullptr, eMetaOpConvertFrom, nullptr, &convert), eMetaOpSucceed);
    // The mode held 9 before, so the 4 can only come from the conversion.
    EXPECT_EQ(mode.mVal, 4);
}

TEST_F(CameraTest, TheEngineReachesTheCamerasThroughItsEntries) {
    // Installed first, because the hooks used below are looked up as pointers and checked for
    // null.
    InstallSceneSubsystem();
    // A resize: every camera's side planes follow the new client area.
    OpenRoom({{"cam", Vector3(0, 0, 0)}});
    Camera *camera = CameraOf("cam");
    ASSERT_NE(GameWindowHooks::Get().mUpdateAllAspectRatios, nullptr);
    mpWindow->SetClientSize(1600, 900);
    // The test window only stores its new rectangle, so the hook is called by hand to pass the
    // resize on to the cameras.
    GameWindowHooks::Get().mUpdateAllAspectRatios();
    float h = 0, v = 0;
    ASSERT_TRUE(camera->GetFieldOfViewAngles(h, v));
    // A side plane leans by half the horizontal angle, so its normal has the cosine of that half
    // angle along X. The angle is read after the resize to match the 1600 by 900 area.
    EXPECT_NEAR(camera->mFrustumPlanes[Camera::eNegativeX].mNormal.x, std::cos(h * 0.5f), 1e-6);
    // Shutdown's "CameraDefaults::Release" deletes the fixed cameras.
    Camera::FindOrCreateFixedCamera(Matrix4::Identity());
    ASSERT_NE(EngineSubsystems::Get().mpCameraDefaultsRelease, nullptr);
    EngineSubsystems::Get().mpCameraDefaultsRelease();
    EXPECT_TRUE(Camera::GetFixedCameras().IsEmpty());
    // The release is limited to the fixed cameras; the agent's camera stays listed until its scene
    // goes.
    EXPECT_TRUE(Camera::GetAllCameras().Contains(camera));
}

} // namespace
