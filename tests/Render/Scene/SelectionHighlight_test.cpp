// The selection highlight's rectangle: an agent marked selectable, with its extents keys, seen
// by the room's camera at the origin (camera space is world space there). The box corners are
// placed where the camera's own projection puts them at chosen screen fractions, so the expected
// pixel rectangle is the truncation of those fractions times the area's size.
#include "tests/Scene/CameraTestSupport.h"


#include "Render/Scene/AfterEffect.h"
#include "Render/Scene/SelectionHighlight.h"

using namespace camera_test;

namespace {

class Selection : public CameraFixture {
protected:
    void SetUp() override {
        CameraFixture::SetUp();
        OpenRoom({{"cam", Vector3(0, 0, 0), Quaternion::Identity(), {Value<bool>("Camera Push", true)}}}, {}, {"box"});
        mpCamera = CameraOf("cam");
        mpBox = FindAgent("box");
        ASSERT_NE(mpCamera, nullptr);
        ASSERT_NE(mpBox, nullptr);
        ASSERT_EQ(mpBox->mpScene->GetActiveCamera(), mpCamera);
        mpWindow->SetClientSize(1280, 720);
        // The camera's focal length over the area's width and height, from its projection of one
        // probe point at depth 10: a point (x, y, z) lands at 0.5 - focal x / z.
        const Vector3 probe = mpCamera->WorldToScreenPos(Vector3(1, 1, 10));
        ASSERT_GT(probe.z, 0.0f);
        mFocalX = (0.5 - probe.x) * 10.0;
        mFocalY = (0.5 - probe.y) * 10.0;
    }
    void MarkSelectable(bool on) {
        auto *module = mpBox->mpNode->GetObjData<AfterEffect>(Symbol(), true);
        ASSERT_NE(module, nullptr);
        module->mSelectable = on;
    }
    // A box flat in depth at z (or from zNear to z) whose projection spans the screen fractions.
    void SetExtents(double x0, double x1, double y0, double y1, float z, float zNear) {
        const auto at = [&](double fraction, double focal) { return static_cast<float>((0.5 - fraction) * z / focal); };
        PropertySet *props = mpBox->GetProperties();
        const float ax = at(x0, mFocalX), bx = at(x1, mFocalX), ay = at(y0, mFocalY), by = at(y1, mFocalY);
        props->SetKeyValue<Vector3>(Symbol("Extents Min"),
                                    Vector3(std::min(ax, bx), std::min(ay, by), zNear));
        props->SetKeyValue<Vector3>(Symbol("Extents Max"),
                                    Vector3(std::max(ax, bx), std::max(ay, by), z));
    }
    struct Rect {
        bool drawn;
        int32_t x, y, w, h;
    };
    Rect Compute() {
        Rect r{false, -1, -1, -1, -1};
        r.drawn = ComputeSelectionRect(mpBox, r.x, r.y, r.w, r.h);
        return r;
    }

    Camera *mpCamera = nullptr;
    Agent *mpBox = nullptr;
    double mFocalX = 0, mFocalY = 0;
};

TEST_F(Selection, TheQuarterToHalfBoxOf1280By720IsDrawnAt320By72Size320By360) {
    MarkSelectable(true);
    // A hair inside each bound so the truncation is of 320.03, 640.03, 72.01, 432.01 and not of a
    // value a rounding below them.
    const double e = 2e-5;
    SetExtents(0.25 + e, 0.5 + e, 0.1 + e, 0.6 + e, 10.0f, 10.0f);
    const Rect r = Compute();
    ASSERT_TRUE(r.drawn);
    EXPECT_EQ(r.x, 320);
    EXPECT_EQ(r.y, 72);
    EXPECT_EQ(r.w, 320);
    EXPECT_EQ(r.h, 360);
    // Deeper boxes project the same way: the far face sets the same bounds as the near one only
    // when flat, so a box with depth gives the wider of its two faces.
    SetExtents(0.25 + e, 0.5 + e, 0.1 + e, 0.6 + e, 20.0f, 10.0f);
    const Rect deep = Compute();
    ASSERT_TRUE(deep.drawn);
    EXPECT_LE(deep.x, 320);
    EXPECT_GE(deep.x + deep.w, 640);
}

TEST_F(Selection, MissingInputsDrawNothing) {
    // Only "Extents Min", on a selectable agent.
    MarkSelectable(true);
    mpBox->GetProperties()->SetKeyValue<Vector3>(Symbol("Extents Min"), Vector3(-1, -1, 10));
    const Rect r = Compute();
    EXPECT_FALSE(r.drawn);
    EXPECT_EQ(r.x, -1) << "nothing written";
    // Both keys, but the module not marked; then no module at all.
    const double e = 2e-5;
    SetExtents(0.25 + e, 0.5 + e, 0.1 + e, 0.6 + e, 10.0f, 10.0f);
    EXPECT_TRUE(Compute().drawn);
    MarkSelectable(false);
    EXPECT_FALSE(Compute().drawn);
    ASSERT_TRUE(mpBox->mpNode->RemoveObjData<AfterEffect>(Symbol()));
    EXPECT_FALSE(Compute().drawn);
    int32_t x = 0, y = 0, w = 0, h = 0;
    EXPECT_FALSE(ComputeSelectionRect(nullptr, x, y, w, h));
}

TEST_F(Selection, NoWidthOrHeightAfterTruncationOrACornerBehindTheCameraDrawsNothing) {
    MarkSelectable(true);
    const double e = 2e-5;
    // 320.03 to 320.9: both truncate to 320.
    SetExtents(0.25 + e, 0.25 + 0.9 / 1280.0, 0.1 + e, 0.6 + e, 10.0f, 10.0f);
    EXPECT_FALSE(Compute().drawn);
    // Height: 72.01 to 72.5.
    SetExtents(0.25 + e, 0.5 + e, 0.1 + e, 0.1 + 0.5 / 720.0, 10.0f, 10.0f);
    EXPECT_FALSE(Compute().drawn);
    // The same box as the drawn one but reaching one unit behind the camera plane.
    SetExtents(0.25 + e, 0.5 + e, 0.1 + e, 0.6 + e, 10.0f, -1.0f);
    EXPECT_FALSE(Compute().drawn);
    // Reaching exactly to the plane (depth 0) draws nothing either.
    SetExtents(0.25 + e, 0.5 + e, 0.1 + e, 0.6 + e, 10.0f, 0.0f);
    EXPECT_FALSE(Compute().drawn);
}

} // namespace
