// Camera mathematics: field-of-view angles, projection and view matrices against GLM's
// right-handed zero-to-one forms (GLM is column-major, so its [c][r] is our row-vector [c][r]),
// the frustum planes and their world and object-space copies checked against a frustum computed
// apart from them in GLM's view space, the sphere, box and point tests, the projection's once-per-frame cache, the aspect update
// after a resize, and the bad sizes and values that must leave matrices and planes as they were.
#include "tests/Scene/CameraGlm.h"
#include "tests/Scene/CameraTestSupport.h"

#include <cmath>
#include <cstring>
#include <random>

using namespace camera_test;

namespace {

// Every element within 1e-6 relative (1e-6 absolute near zero).
void ExpectMatrixNear(const Matrix4 &ours, const glm::mat4 &glmMatrix, const char *what) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            const double a = ours.m[i][j], b = glmMatrix[i][j];
            const double tolerance = 1e-6 * std::max(1.0, std::max(std::fabs(a), std::fabs(b)));
            EXPECT_NEAR(a, b, tolerance) << what << " [" << i << "][" << j << "]";
        }
}

bool AllFinite(const Matrix4 &m) {
    for (const auto &row : m.m)
        for (float v : row)
            if (!std::isfinite(v))
                return false;
    return true;
}

class CameraProjection : public CameraFixture {
protected:
    // A camera agent "cam" at `position` turned by `rotation`, with its keys; opened.
    Camera *OpenCamera(const Vector3 &position = Vector3(0, 0, 0), const Quaternion &rotation = Quaternion::Identity(),
                       std::vector<Key> keys = {}) {
        OpenRoom({{"cam", position, rotation, std::move(keys)}});
        return CameraOf("cam");
    }
    // GLM's projection of the camera, from its keys, computed independently.
    glm::mat4 GlmProjection(float hfov, float aspect, float n, float f) {
        const float vertical = static_cast<float>(hfov * 0.75 * kPiDouble / 180.0);
        return glm::perspectiveRH_ZO(vertical, aspect, n, f);
    }
    // Whether a world point lies inside the culling frustum: beyond the near clip and within the
    // side planes, which stand at half the angles (horizontal = vertical × aspect, so a little
    // wider than the projection's picture); the far plane culls nothing. The point goes into view
    // space through GLM's view matrix (view space looks along -Z with +X on the right, the node's
    // -X). `margin` is the distance to the nearest of those planes.
    static bool FrustumInside(const glm::mat4 &view, const glm::vec3 &p, double near, double vertical,
                              double aspect, double &margin) {
        const glm::vec4 v = view * glm::vec4(p, 1.0f);
        const double x = -v.x, y = v.y, z = -v.z;
        const double h = vertical * aspect;
        const double distances[] = {z - near,
                                    -x * std::cos(h / 2) + z * std::sin(h / 2),
                                    x * std::cos(h / 2) + z * std::sin(h / 2),
                                    -y * std::cos(vertical / 2) + z * std::sin(vertical / 2),
                                    y * std::cos(vertical / 2) + z * std::sin(vertical / 2)};
        margin = INFINITY;
        bool inside = true;
        for (double d : distances) {
            margin = std::min(margin, std::fabs(d));
            inside = inside && d > 0.0;
        }
        return inside;
    }
};

TEST_F(CameraProjection, SixtyDegreesIsFortyFiveVerticalAndSixtyOrEightyHorizontal) {
    Camera *camera = OpenCamera();
    ASSERT_NE(camera, nullptr);
    struct Case {
        int32_t width, height;
        double horizontalDegrees;
    };
    const Case cases[] = {{800, 600, 60.0}, {1600, 900, 80.0}, {600, 600, 45.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        mpWindow->SetClientSize(c.width, c.height);
        float h = 0, v = 0;
        ASSERT_TRUE(camera->GetFieldOfViewAngles(h, v));
        EXPECT_NEAR(v, kPiDouble / 4, 1e-6);
        EXPECT_NEAR(h, c.horizontalDegrees * kPiDouble / 180.0, 2e-6);
    }
    // The forced ratio stands for the window's.
    mpWindow->SetClientSize(800, 600);
    RenderDevice::SetForceAspectRatio(true);
    float h = 0, v = 0;
    ASSERT_TRUE(camera->GetFieldOfViewAngles(h, v));
    EXPECT_NEAR(h, kPiDouble / 4 * 16.0 / 9.0, 2e-6);
}

TEST_F(CameraProjection, PerspectiveMatricesEqualGlmInBothForms) {
    Camera *camera = OpenCamera(Vector3(0, 0, 0), Quaternion::Identity(),
                                {Value<float>("Field of View", 70.0f), Value<float>("Clip Plane - Near", 0.5f),
                                 Value<float>("Clip Plane - Far", 300.0f)});
    ASSERT_NE(camera, nullptr);
    ExpectMatrixNear(camera->GetProjectionMatrix(), GlmProjection(70.0f, 800.0f / 600.0f, 0.5f, 300.0f),
                     "window 4:3");
    // Through the forced ratio (D3DX's field-of-view form) at the next frame.
    RenderDevice::SetForceAspectRatio(true);
    mApp.SetFrameIndex(11);
    ExpectMatrixNear(camera->GetProjectionMatrix(), GlmProjection(70.0f, 1.7777778f, 0.5f, 300.0f), "forced 16:9");
}

TEST_F(CameraProjection, TheViewMatrixEqualsGlmLookAtForATurnedAndMovedCamera) {
    const Quaternion rotation = Quaternion(Vector3(0.3f, 0.8f, -0.52f) * (1.0f / Vector3(0.3f, 0.8f, -0.52f).Length()), 1.1f);
    const Vector3 position(3, -2, 7);
    Camera *camera = OpenCamera(position, rotation);
    ASSERT_NE(camera, nullptr);
    ExpectMatrixNear(camera->GetViewMatrix(), GlmView(position, rotation), "view");
    // The node moves: the view follows.
    Node *node = FindAgent("cam")->mpNode.get();
    node->mLocal.mTrans = Vector3(-1, 4, 0.5f);
    node->InvalidateGlobalTransform();
    EXPECT_TRUE(camera->mbViewDirty);
    ExpectMatrixNear(camera->GetViewMatrix(), GlmView(Vector3(-1, 4, 0.5f), rotation), "moved");
    EXPECT_FALSE(camera->mbViewDirty);
}

TEST_F(CameraProjection, OrthographicMatricesEqualGlmRightHandedWithAgentLeftHandedWithout) {
    Camera *camera = OpenCamera();
    ASSERT_NE(camera, nullptr);
    camera->SetOrthographic(true);
    camera->SetOrthoExtents(-4, 6, 3, -1, 0.5f, 80);
    ExpectMatrixNear(camera->GetProjectionMatrix(), glm::orthoRH_ZO(-4.0f, 6.0f, -1.0f, 3.0f, 0.5f, 80.0f), "RH");
    EXPECT_EQ(camera->mFrustumPlanes[Camera::eNear].mD, -0.5f);
    EXPECT_EQ(camera->mFrustumPlanes[Camera::eFar].mD, 80.0f);
    EXPECT_EQ(camera->mFrustumPlanes[Camera::ePositiveX].mD, 4.0f);
    EXPECT_EQ(camera->mFrustumPlanes[Camera::eNegativeX].mD, 6.0f);
    EXPECT_EQ(camera->mFrustumPlanes[Camera::eTop].mD, 3.0f);
    EXPECT_EQ(camera->mFrustumPlanes[Camera::eBottom].mD, 1.0f);
    Camera agentless;
    agentless.SetOrthographic(true);
    agentless.SetOrthoExtents(0, 800, 0, 600, 0, 1);
    ExpectMatrixNear(agentless.GetProjectionMatrix(), glm::orthoLH_ZO(0.0f, 800.0f, 600.0f, 0.0f, 0.0f, 1.0f), "LH");
    // An empty box keeps the last projection.
    const Matrix4 before = agentless.GetProjectionMatrix();
    agentless.SetOrthoExtents(5, 5, 0, 600, 0, 1);
    EXPECT_EQ(std::memcmp(&before, &agentless.GetProjectionMatrix(), sizeof before), 0);
}

TEST_F(CameraProjection, WorldAndObjectPlanesAgreeWithGlmClipSpaceOnRandomPoints) {
    const Quaternion rotation(Vector3(0, 1, 0), 0.7f);
    const Vector3 position(2, 1, -3);
    Camera *camera = OpenCamera(position, rotation, {Value<float>("Clip Plane - Near", 1.0f)});
    ASSERT_NE(camera, nullptr);
    const glm::mat4 view = GlmView(position, rotation);
    Transform object;
    object.mRot = Quaternion(Vector3(1, 0, 0), -0.4f);
    object.mTrans = Vector3(0.5f, -2, 4);
    camera->SetObjectSpace(object);
    std::mt19937 random(27);
    std::uniform_real_distribution<float> coordinate(-30.0f, 30.0f);
    int inside = 0, outside = 0;
    for (int i = 0; i < 2000; ++i) {
        const Vector3 local(coordinate(random), coordinate(random), coordinate(random));
        const Vector3 world = object.Apply(local);
        double margin = 0;
        const bool expected = FrustumInside(view, G(world), 1.0, kPiDouble / 4, 800.0 / 600.0, margin);
        if (margin < 1e-3f)
            continue;
        (expected ? inside : outside)++;
        const BoundingBox point{world, world};
        EXPECT_EQ(camera->IsBoxVisible(point, Transform(), Vector3(1, 1, 1)), expected) << i;
        const BoundingBox localPoint{local, local};
        EXPECT_EQ(camera->IsBoxVisible(localPoint, object, Vector3(1, 1, 1)), expected) << i;
        EXPECT_EQ(camera->IsObjectBoxVisible(localPoint), expected) << i;
        EXPECT_EQ(camera->IsObjectBoxInside(localPoint), expected) << i;
    }
    EXPECT_GT(inside, 100);
    EXPECT_GT(outside, 100);
}

TEST_F(CameraProjection, BoxSphereAndPointTestsAtTheEdges) {
    Camera *camera = OpenCamera();
    ASSERT_NE(camera, nullptr);
    const Transform at;
    const Vector3 one(1, 1, 1);
    // Ahead, behind the near plane, beside the frustum, far beyond the far clip (still visible).
    EXPECT_TRUE(camera->IsBoxVisible(BoundingBox{Vector3(-1, -1, 9), Vector3(1, 1, 11)}, at, one));
    EXPECT_FALSE(camera->IsBoxVisible(BoundingBox{Vector3(-1, -1, -11), Vector3(1, 1, -9)}, at, one));
    EXPECT_FALSE(camera->IsBoxVisible(BoundingBox{Vector3(99, -1, 9), Vector3(101, 1, 11)}, at, one));
    EXPECT_TRUE(camera->IsBoxVisible(BoundingBox{Vector3(-1, -1, 999), Vector3(1, 1, 1001)}, at, one));
    // A box whose corners all lie on the near plane is not visible.
    EXPECT_FALSE(camera->IsBoxVisible(BoundingBox{Vector3(-0.001f, -0.001f, 0.01f), Vector3(0.001f, 0.001f, 0.01f)},
                                      at, one));
    // Scale carries a box across: scaled by 10 the box reaches z = 10.
    EXPECT_FALSE(camera->IsBoxVisible(BoundingBox{Vector3(-0.1f, -0.1f, -1), Vector3(0.1f, 0.1f, -0.5f)}, at, one));
    EXPECT_FALSE(camera->IsBoxVisible(BoundingBox{Vector3(-0.1f, -0.1f, -1), Vector3(0.1f, 0.1f, 1)}, at,
                                      Vector3(1, 1, 0.001f)));
    EXPECT_TRUE(camera->IsBoxVisible(BoundingBox{Vector3(-0.1f, -0.1f, -1), Vector3(0.1f, 0.1f, 1)}, at,
                                     Vector3(1, 1, 10)));
    // Spheres: a touching sphere is visible, the largest scale component counts.
    EXPECT_TRUE(camera->IsSphereVisible(Sphere{Vector3(0, 0, -2), 2.01f}, at, one));
    EXPECT_FALSE(camera->IsSphereVisible(Sphere{Vector3(0, 0, -2), 1.9f}, at, one));
    EXPECT_TRUE(camera->IsSphereVisible(Sphere{Vector3(0, 0, -2), 1.0f}, at, Vector3(0.5f, 3.0f, 1.0f)));
    EXPECT_FALSE(camera->IsSphereVisible(Sphere{Vector3(-10, 0, 1), 1.0f}, at, one));
    // Points in camera space: the clips bound z, the sides bound x and y.
    EXPECT_TRUE(camera->IsPointInFrustum(Vector3(0, 0, 10)));
    EXPECT_TRUE(camera->IsPointInFrustum(Vector3(0, 0, 200)));
    EXPECT_FALSE(camera->IsPointInFrustum(Vector3(0, 0, 200.5f)));
    EXPECT_FALSE(camera->IsPointInFrustum(Vector3(0, 0, 0.005f)));
    EXPECT_TRUE(camera->IsPointInFrustum(Vector3(5, 0, 10)));
    EXPECT_FALSE(camera->IsPointInFrustum(Vector3(6, 0, 10)));
    EXPECT_TRUE(camera->IsPointInFrustum(Vector3(0, -4, 10)));
    EXPECT_FALSE(camera->IsPointInFrustum(Vector3(0, -4.2f, 10)));
}

TEST_F(CameraProjection, WithCullingOffBoxAndObjectTestsPassButTheSphereTestStillTests) {
    Camera *camera = OpenCamera(Vector3(0, 0, 0), Quaternion::Identity(), {Value<bool>("Cull Objects", false)});
    ASSERT_NE(camera, nullptr);
    EXPECT_FALSE(camera->mbCullObjects);
    const BoundingBox behind{Vector3(-1, -1, -11), Vector3(1, 1, -9)};
    camera->SetObjectSpace(Transform());
    EXPECT_TRUE(camera->IsBoxVisible(behind, Transform(), Vector3(1, 1, 1)));
    EXPECT_TRUE(camera->IsObjectBoxVisible(behind));
    EXPECT_TRUE(camera->IsObjectBoxVisibleScaled(behind, Vector3(2, 2, 2)));
    EXPECT_TRUE(camera->IsObjectBoxInside(behind));
    EXPECT_TRUE(camera->IsObjectBoxInsideScaled(behind, Vector3(2, 2, 2)));
    EXPECT_FALSE(camera->IsSphereVisible(Sphere{Vector3(0, 0, -10), 1.0f}, Transform(), Vector3(1, 1, 1)));
    SetKey<bool>("cam", "Cull Objects", true);
    EXPECT_FALSE(camera->IsBoxVisible(behind, Transform(), Vector3(1, 1, 1)));
    EXPECT_FALSE(camera->IsObjectBoxVisible(behind));
    // Inside: every corner; visible: some corner on each plane.
    const BoundingBox straddling{Vector3(-1, -1, 5), Vector3(100, 1, 6)};
    EXPECT_TRUE(camera->IsObjectBoxVisible(straddling));
    EXPECT_FALSE(camera->IsObjectBoxInside(straddling));
    EXPECT_TRUE(camera->IsObjectBoxInsideScaled(straddling, Vector3(0.01f, 1, 1)));
}

TEST_F(CameraProjection, AFieldOfViewChangeReachesThePlanesAtOnceAndTheProjectionNextFrame) {
    Camera *camera = OpenCamera();
    ASSERT_NE(camera, nullptr);
    const Matrix4 sixty = camera->GetProjectionMatrix();
    const Vector3 sideBefore = camera->mFrustumPlanes[Camera::ePositiveX].mNormal;
    SetKey<float>("cam", "Field of View", 90.0f);
    EXPECT_NE(camera->mFrustumPlanes[Camera::ePositiveX].mNormal, sideBefore);
    const float halfH = static_cast<float>(90.0 * kPiDouble / 360.0);
    EXPECT_NEAR(camera->mFrustumPlanes[Camera::ePositiveX].mNormal.x, -std::cos(halfH), 1e-6);
    EXPECT_NEAR(camera->mFrustumPlanes[Camera::ePositiveX].mNormal.z, std::sin(halfH), 1e-6);
    EXPECT_EQ(std::memcmp(&sixty, &camera->GetProjectionMatrix(), sizeof sixty), 0) << "same frame number";
    mApp.SetFrameIndex(11);
    ExpectMatrixNear(camera->GetProjectionMatrix(), GlmProjection(90.0f, 800.0f / 600.0f, 0.01f, 200.0f), "next frame");
    // The same value again rebuilds nothing.
    camera->mFrustumPlanes[Camera::ePositiveX].mD = 0.25f;
    SetKey<float>("cam", "Field of View", 90.0f);
    EXPECT_EQ(camera->mFrustumPlanes[Camera::ePositiveX].mD, 0.25f);
}

TEST_F(CameraProjection, AResizeRebuildsTheSidePlanesOfEveryCamera) {
    OpenRoom({{"a", Vector3(0, 0, 0)}, {"b", Vector3(0, 0, 0), Quaternion::Identity(), {Value<float>("Field of View", 40.0f)}}});
    Camera *a = CameraOf("a");
    Camera *b = CameraOf("b");
    mpWindow->SetClientSize(1600, 900);
    Camera::UpdateAllAspectRatios();
    for (Camera *camera : {a, b}) {
        float h = 0, v = 0;
        ASSERT_TRUE(camera->GetFieldOfViewAngles(h, v));
        EXPECT_NEAR(camera->mFrustumPlanes[Camera::eNegativeX].mNormal.x, std::cos(h * 0.5f), 1e-6);
        EXPECT_NEAR(camera->mFrustumPlanes[Camera::eBottom].mNormal.y, std::cos(v * 0.5f), 1e-6);
        EXPECT_NEAR(camera->mFrustumPlanes[Camera::eBottom].mNormal.z, std::sin(v * 0.5f), 1e-6);
    }
    EXPECT_NEAR(a->mFrustumPlanes[Camera::eNegativeX].mNormal.x, std::cos(80.0 * kPiDouble / 360.0), 1e-6);
}

TEST_F(CameraProjection, NoWindowAZeroHeightClientOrClipsOutOfOrderLeaveMatricesAndPlanesAsTheyWere) {
    Camera *camera = OpenCamera();
    ASSERT_NE(camera, nullptr);
    const Matrix4 projection = camera->GetProjectionMatrix();
    Camera::Plane planes[Camera::eFrustumPlaneCount];
    std::memcpy(planes, camera->mFrustumPlanes, sizeof planes);
    auto expectUnchanged = [&](const char *what) {
        mApp.SetFrameIndex(mApp.GetFrameIndex() + 1);
        const Matrix4 &now = camera->GetProjectionMatrix();
        EXPECT_TRUE(AllFinite(now)) << what;
        EXPECT_EQ(std::memcmp(&projection, &now, sizeof projection), 0) << what;
        const Camera::Plane *world = camera->GetWorldPlanes();
        for (int i = 0; i < Camera::kCullPlaneCount; ++i)
            EXPECT_TRUE(std::isfinite(world[i].mD) && std::isfinite(world[i].mNormal.x)) << what;
    };
    // A client area without height.
    mpWindow->SetClientSize(800, 0);
    float h = 7, v = 7;
    EXPECT_FALSE(camera->GetFieldOfViewAngles(h, v));
    EXPECT_EQ(h, 7.0f);
    Camera::UpdateAllAspectRatios();
    SetKey<float>("cam", "Field of View", 75.0f);
    expectUnchanged("zero height");
    EXPECT_EQ(std::memcmp(&planes[Camera::ePositiveX], &camera->mFrustumPlanes[Camera::ePositiveX],
                          4 * sizeof(Camera::Plane)),
              0);
    // No window at all.
    mpWindow.reset();
    SetKey<float>("cam", "Field of View", 50.0f);
    expectUnchanged("no window");
    EXPECT_EQ(camera->WorldToScreenPos(Vector3(0, 0, 10)), Vector3(0, 0, 0));
    // Clips out of order: near above far.
    mpWindow = std::make_unique<TestWindow>(800, 600);
    SetKey<float>("cam", "Clip Plane - Near", 300.0f);
    expectUnchanged("near beyond far");
    SetKey<float>("cam", "Clip Plane - Near", 0.01f);
    mApp.SetFrameIndex(mApp.GetFrameIndex() + 1);
    ExpectMatrixNear(camera->GetProjectionMatrix(), GlmProjection(50.0f, 800.0f / 600.0f, 0.01f, 200.0f), "mended");
}

// A projection that cannot be built is tried once a frame, as one that can is built once a
// frame: clips mended within the frame that found them out of order reach the projection at the
// next frame, and each frame after a failed one tries again.
TEST_F(CameraProjection, AProjectionThatCannotBeBuiltIsTriedAgainOnlyTheNextFrame) {
    Camera *camera = OpenCamera();
    ASSERT_NE(camera, nullptr);
    const Matrix4 projection = camera->GetProjectionMatrix();
    mApp.SetFrameIndex(mApp.GetFrameIndex() + 1);
    SetKey<float>("cam", "Clip Plane - Near", 300.0f);
    EXPECT_EQ(std::memcmp(&projection, &camera->GetProjectionMatrix(), sizeof projection), 0) << "out of order";
    SetKey<float>("cam", "Field of View", 50.0f);
    SetKey<float>("cam", "Clip Plane - Near", 0.01f);
    EXPECT_EQ(std::memcmp(&projection, &camera->GetProjectionMatrix(), sizeof projection), 0)
        << "mended within the same frame";
    mApp.SetFrameIndex(mApp.GetFrameIndex() + 1);
    ExpectMatrixNear(camera->GetProjectionMatrix(), GlmProjection(50.0f, 800.0f / 600.0f, 0.01f, 200.0f), "next frame");
    // Out of order for two frames, mended in the second: the next frame takes it.
    mApp.SetFrameIndex(mApp.GetFrameIndex() + 1);
    SetKey<float>("cam", "Clip Plane - Near", 300.0f);
    const Matrix4 fifty = camera->GetProjectionMatrix();
    mApp.SetFrameIndex(mApp.GetFrameIndex() + 1);
    EXPECT_EQ(std::memcmp(&fifty, &camera->GetProjectionMatrix(), sizeof fifty), 0) << "still out of order";
    SetKey<float>("cam", "Clip Plane - Near", 0.5f);
    SetKey<float>("cam", "Field of View", 70.0f);
    EXPECT_EQ(std::memcmp(&fifty, &camera->GetProjectionMatrix(), sizeof fifty), 0) << "mended in that frame";
    mApp.SetFrameIndex(mApp.GetFrameIndex() + 1);
    ExpectMatrixNear(camera->GetProjectionMatrix(), GlmProjection(70.0f, 800.0f / 600.0f, 0.5f, 200.0f), "and after");
}

} // namespace

// The change number stands while nothing about the matrices changed (a new frame number that
// rebuilds the same projection, a node invalidated without moving) and moves once the view or
// the projection takes another value; two cameras never share one.
TEST_F(CameraProjection, TheChangeCountMovesOnlyWhenAMatrixTakesAnotherValue) {
    Camera *camera = OpenCamera(Vector3(1, 2, 3));
    ASSERT_NE(camera, nullptr);
    const uint64_t first = camera->GetChangeCount();
    EXPECT_NE(first, 0u);
    EXPECT_EQ(camera->GetChangeCount(), first);
    mApp.SetFrameIndex(21);
    Node *node = FindAgent("cam")->mpNode.get();
    node->InvalidateGlobalTransform();
    EXPECT_EQ(camera->GetChangeCount(), first) << "same projection, same place";

    node->mLocal.mTrans = Vector3(1, 2, 4);
    node->InvalidateGlobalTransform();
    const uint64_t moved = camera->GetChangeCount();
    EXPECT_NE(moved, first) << "moved";
    ExpectMatrixNear(camera->mViewMatrix, GlmView(Vector3(1, 2, 4), Quaternion::Identity()), "moved view");

    SetKey<float>("cam", "Field of View", 90.0f);
    EXPECT_EQ(camera->GetChangeCount(), moved) << "the projection follows at the next frame number";
    mApp.SetFrameIndex(22);
    const uint64_t widened = camera->GetChangeCount();
    EXPECT_NE(widened, moved);
    EXPECT_EQ(camera->GetChangeCount(), widened);

    Camera other;
    EXPECT_NE(other.GetChangeCount(), widened);
}
