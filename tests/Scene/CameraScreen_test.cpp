// Camera screen mapping: world to normalised screen positions against GLM's projection of the same
// camera, pixel rays against GLM's unprojection, the round trip through a pixel at a depth, the
// known answers (straight ahead, camera-space +X to the left, depth 0, the centre pixel), the size
// factor with its clamps, the pixel helpers, and the answers without a window or a picture.
#include "tests/Scene/CameraGlm.h"
#include "tests/Scene/CameraTestSupport.h"

#include <cmath>
#include <random>

using namespace camera_test;

namespace {

// Checks the camera's screen mappings against an independent GLM calculation and against numbers
// worked out by hand. SetUp opens a room with one tilted, shifted camera in an 800 by 600 window
// and builds the GLM view and projection for that pose, so mView and mProjection fit only while
// the camera stays there. Tests that want easy numbers call Straight first, which moves the camera
// to the origin and leaves the GLM matrices behind. The window is shared state too: some tests
// shrink or destroy it to reach the fallback answers.
class CameraScreen : public CameraFixture {
protected:
    void SetUp() override {
        CameraFixture::SetUp();
        // The axis has unit length (0.2304 + 0.36 + 0.4096 = 1). A tilt with parts on all three
        // axes lets a swapped axis show up in the comparisons.
        mRotation = Quaternion(Vector3(0.48f, 0.6f, 0.64f), 0.9f);
        mPosition = Vector3(1, 2, -3);
        OpenRoom({{"cam", mPosition, mRotation}});
        mpCamera = CameraOf("cam");
        ASSERT_NE(mpCamera, nullptr);
        mView = GlmView(mPosition, mRotation);
        // The vertical angle is 45 degrees: the 60 degrees of the field of view key times 600 /
        // 800. Scaling the tangent instead would give about 46.8 degrees and the comparisons would
        // fail.
        mProjection = glm::perspectiveRH_ZO(static_cast<float>(kPiDouble / 4), 800.0f / 600.0f, 0.01f, 200.0f);
    }
    // A camera at the origin looking along +Z.
    Camera *Straight() {
        Node *node = FindAgent("cam")->mpNode.get();
        node->mLocal = Transform();
        // The local transform was written directly, so the global one has to be invalidated before
        // the camera is used.
        node->InvalidateGlobalTransform();
        return mpCamera;
    }

    Quaternion mRotation;
    Vector3 mPosition;
    Camera *mpCamera = nullptr;
    glm::mat4 mView, mProjection;
};

TEST_F(CameraScreen, WorldToScreenMatchesGlmProjectionInFront) {
    std::mt19937 random(11);
    // Depth starts at 1, so no point lies at or behind the camera. A point 6 across at depth 1 is
    // far outside the picture, so results below 0 or above 1 are compared as well.
    std::uniform_real_distribution<float> across(-6.0f, 6.0f), depth(1.0f, 50.0f);
    const glm::quat q = G(mRotation);
    for (int i = 0; i < 200; ++i) {
        // A point in front of the camera, placed in its own frame and carried to the world by GLM.
        const glm::vec3 local(across(random), across(random), depth(random));
        const glm::vec3 world = G(mPosition) + q * local;
        const glm::vec4 clip = mProjection * mView * glm::vec4(world, 1.0f);
        // Clip space runs from -1 to 1 with Y up, the screen from 0 to 1 with Y down: a clip ratio
        // of 1 in Y becomes sy = 0, the top edge.
        const double sx = (clip.x / clip.w + 1.0) / 2.0, sy = (1.0 - clip.y / clip.w) / 2.0;
        const Vector3 screen = mpCamera->WorldToScreenPos(Vector3(world.x, world.y, world.z));
        EXPECT_NEAR(screen.x, sx, 1e-5) << i;
        EXPECT_NEAR(screen.y, sy, 1e-5) << i;
        // The third component is the distance along the camera's forward axis in world units, not
        // the projection's 0 to 1 depth.
        EXPECT_NEAR(screen.z, local.z, 1e-4) << i;
    }
}

TEST_F(CameraScreen, KnownAnswersAheadLeftAndAtDepthZero) {
    Camera *camera = Straight();
    EXPECT_EQ(camera->WorldToScreenPos(Vector3(0, 0, 10)), Vector3(0.5f, 0.5f, 10.0f));
    // The focal length is 300 / tan(22.5 degrees), about 724.3 pixels, so one unit at depth 10
    // moves the point 72.4 pixels: x is about 327.6 / 800 = 0.41.
    const Vector3 left = camera->WorldToScreenPos(Vector3(1, 0, 10));
    EXPECT_LT(left.x, 0.5f);
    EXPECT_EQ(left.y, 0.5f);
    const Vector3 up = camera->WorldToScreenPos(Vector3(0, 1, 10));
    EXPECT_LT(up.y, 0.5f);
    // Depth exactly 0 is projected as just behind the camera.
    const Vector3 edge = camera->WorldToScreenPos(Vector3(1, 0, 0));
    EXPECT_EQ(edge.z, -0.000001f);
    const double focal = 300.0 / std::tan(kPiDouble / 8);
    // Dividing by the tiny negative depth flips the side and gives an x of about 905,000, so the
    // tolerance is relative to the result.
    EXPECT_NEAR(edge.x, (400.0 - focal * 1.0 / -0.000001) / 800.0, std::fabs(edge.x) * 1e-5);
}

TEST_F(CameraScreen, PixelRaysMatchGlmUnprojectionAndTheCentreIsTheForwardDirection) {
    const Vector3 centre = mpCamera->ScreenPosToWorldDir(400, 300);
    const Vector3 forward = mRotation * Vector3(0, 0, 1);
    EXPECT_NEAR(centre.x, forward.x, 1e-6);
    EXPECT_NEAR(centre.y, forward.y, 1e-6);
    EXPECT_NEAR(centre.z, forward.z, 1e-6);
    const glm::vec4 viewport(0, 0, 800, 600);
    for (const auto &[x, y] : {std::pair{0, 0}, {800, 600}, {123, 456}, {799, 1}, {400, 0}}) {
        SCOPED_TRACE(x);
        // GLM counts window rows from the bottom.
        const glm::vec3 far = glm::unProjectZO(glm::vec3(x, 600 - y, 1.0f), mView, mProjection, viewport);
        // Window depth 1 unprojects to a point on the far plane; taking away the camera position
        // and normalising leaves the direction of the pixel's ray.
        const glm::vec3 expected = glm::normalize(far - G(mPosition));
        const Vector3 direction = mpCamera->ScreenPosToWorldDir(x, y);
        EXPECT_NEAR(direction.x, expected.x, 1e-4);
        EXPECT_NEAR(direction.y, expected.y, 1e-4);
        EXPECT_NEAR(direction.z, expected.z, 1e-4);
        EXPECT_NEAR(direction.Length(), 1.0f, 1e-6);
        EXPECT_EQ(mpCamera->WindowPosToWorldDir(x, y), direction) << "the client area starts at 0, 0";
    }
}

TEST_F(CameraScreen, APixelAtADepthMapsBackToThatPixel) {
    Camera *camera = Straight();
    // Turned about Y only, so the camera depth of (0, 0, worldZ) stays positive and varies.
    Node *node = FindAgent("cam")->mpNode.get();
    node->mLocal.mRot = Quaternion(Vector3(0, 1, 0), 0.3f);
    node->mLocal.mTrans = Vector3(0.5f, -1, -2);
    node->InvalidateGlobalTransform();
    for (const auto &[x, y] : {std::pair{0, 0}, {800, 600}, {17, 590}, {640, 12}, {400, 300}}) {
        for (float worldZ : {3.0f, 25.0f}) {
            // Packs both coordinates into one number: (17, 590) shows as 17590.
            SCOPED_TRACE(x * 1000 + y);
            const Vector3 world = camera->ScreenPosToWorldPos(x, y, worldZ, false);
            const Vector3 back = camera->WorldToScreenPos(world);
            EXPECT_NEAR(back.x, x / 800.0, 1e-5);
            EXPECT_NEAR(back.y, y / 600.0, 1e-5);
            const Transform &t = FindAgent("cam")->GetWorldTransform();
            // worldZ names a point on the world's Z axis, and the result lies at that point's
            // camera depth. The camera stands at z = -2, so a worldZ of 3 gives a depth above 4,
            // not 3.
            EXPECT_NEAR(back.z, t.ToLocal(Vector3(0, 0, worldZ)).z, 1e-4);
        }
    }
    // Clamped to the rectangle: far outside lands on its edge.
    const Vector3 clamped = camera->ScreenPosToWorldPos(-500, 9000, 10.0f, true);
    // (-500, 9000) clamps to (0, 600), the bottom left corner, so both calls must give exactly the
    // same point.
    const Vector3 corner = camera->ScreenPosToWorldPos(0, 600, 10.0f, false);
    EXPECT_EQ(clamped, corner);
}

TEST_F(CameraScreen, PixelScaleWithItsClamps) {
    Camera *camera = Straight();
    const double tanHalf = std::tan(kPiDouble / 6); // horizontal 60 degrees on 4:3
    // tan(30 degrees) × 10 × 0.2 is about 1.155. This uses the full horizontal 60 degrees, not the
    // angle that follows from the 45 degree projection.
    EXPECT_NEAR(camera->GetPixelScaleAt(Vector3(0, 0, 10)), tanHalf * 10 * 0.2, 1e-5);
    struct Case {
        float depth, maxDepth, minDepth;
        double used;
    };
    // The limits act on the size of the depth and keep its sign, and a limit of 0 is off. The
    // minimum is applied last: -8 is first cut to -5 by the maximum, then pushed out to -9 by the
    // minimum.
    const Case cases[] = {
        {-8, 5, 0, -5}, {8, 5, 0, 5}, {3, 5, 0, 3}, {0.5f, 0, 2, 2}, {-0.5f, 0, 2, -2}, {-8, 5, 9, -9}, {4, 0, 0, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.depth);
        // The 3 and -2 sideways must not matter; only the depth enters the expected value.
        EXPECT_NEAR(camera->GetPixelScaleAtClamped(Vector3(3, -2, c.depth), c.maxDepth, c.minDepth),
                    tanHalf * c.used * 0.2, 1e-5);
    }
}

TEST_F(CameraScreen, PixelHelpersClampAndUseTheViewport) {
    EXPECT_EQ(Camera::NormalizedToViewportPixels(Vector2(1.5f, -0.2f)), Vector2(800, 0));
    EXPECT_EQ(Camera::NormalizedToViewportPixels(Vector2(0.25f, 0.5f)), Vector2(200, 300));
    // NaN would pass through a plain pair of comparisons, so its landing on 0 is checked
    // separately.
    EXPECT_EQ(Camera::NormalizedToViewportPixels(Vector2(NAN, 0.0f)), Vector2(0, 0));
    EXPECT_EQ(Camera::WindowToViewportPos(Vector2(12, 34)), Vector2(12, 34));
    mpWindow.reset();
    EXPECT_EQ(Camera::WindowToViewportPos(Vector2(12, 34)), Vector2(0, 0));
    EXPECT_EQ(Camera::NormalizedToViewportPixels(Vector2(1, 1)), Vector2(0, 0));
}

TEST_F(CameraScreen, WithoutAWindowOrAPictureTheMappingsAnswerTheirFixedValues) {
    mpWindow->SetClientSize(0, 600);
    // The camera is tilted, so (0, 0, 1) here is the fixed fallback and not its forward direction.
    EXPECT_EQ(mpCamera->ScreenPosToWorldDir(10, 10), Vector3(0, 0, 1));
    EXPECT_EQ(mpCamera->ScreenPosToWorldPos(10, 10, 5.0f, false), Vector3(0, 0, 1));
    mpWindow->SetClientSize(800, 0);
    EXPECT_EQ(mpCamera->ScreenPosToWorldDir(10, 10), Vector3(0, 0, 1));
    const Vector3 nowhere = mpCamera->WorldToScreenPos(Vector3(0, 0, 10));
    EXPECT_TRUE(std::isfinite(nowhere.x) && std::isfinite(nowhere.y) && std::isfinite(nowhere.z));
    mpWindow.reset();
    EXPECT_EQ(mpCamera->WorldToScreenPos(Vector3(4, 5, 6)), Vector3(0, 0, 0));
    EXPECT_EQ(mpCamera->ScreenPosToWorldDir(10, 10), Vector3(0, 0, 1));
    EXPECT_EQ(mpCamera->WindowPosToWorldDir(10, 10), Vector3(0, 0, 1));
    // Without a window the position falls back to zero, whereas the empty client area above gave
    // (0, 0, 1).
    EXPECT_EQ(mpCamera->ScreenPosToWorldPos(10, 10, 5.0f, true), Vector3(0, 0, 0));
    EXPECT_EQ(mpCamera->GetPixelScaleAt(Vector3(0, 0, 10)), 0.0f);
}

TEST_F(CameraScreen, UnderTheForcedRatioPixelsAreClampedToTheRectangle) {
    // The flag belongs to the device and outlives the test; the fixture's TearDown switches it off
    // again.
    RenderDevice::SetForceAspectRatio(true);
    Camera *camera = Straight();
    // No device: the rectangle is the client area; the angles take the forced ratio.
    EXPECT_EQ(camera->ScreenPosToWorldDir(-100, -100), camera->ScreenPosToWorldDir(0, 0));
    EXPECT_EQ(camera->ScreenPosToWorldDir(5000, 5000), camera->ScreenPosToWorldDir(800, 600));
    const Vector3 corner = camera->ScreenPosToWorldDir(0, 0);
    const double focal = 300.0 / std::tan(kPiDouble / 8);
    // Pixel (0, 0) is the top left, and camera-space +X points left and +Y up, so both parts are
    // positive: (400, 300, 724.3) normalises to about (0.45, 0.34, 0.82).
    const glm::dvec3 expected = glm::normalize(glm::dvec3(400, 300, focal));
    EXPECT_NEAR(corner.x, expected.x, 1e-6);
    EXPECT_NEAR(corner.y, expected.y, 1e-6);
    EXPECT_NEAR(corner.z, expected.z, 1e-6);
}

} // namespace
