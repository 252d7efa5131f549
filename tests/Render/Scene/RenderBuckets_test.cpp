// Render buckets and culling modes on the call recorder: chained pass masks, the target set and
// cleared at Begin, redirection through the back buffer with its copy at End (never for a bucket
// on the back buffer, never without finishing), the viewport each pass draws in, quad passes
// handed to the screen-quad drawer; the three culling modes and the scale at which a triangle
// set's sphere gives way to its scaled box; the temporary scene targets.
#include "tests/Render/Device/EffectTestSupport.h"

#include <string>
#include <vector>

#include "Render/Device/K7RenderTarget.h"
#include "Render/Device/LinearHeap.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Scene/K7CullingMode.h"
#include "Render/Scene/K7RenderBucket.h"
#include "Render/Scene/K7RenderInstManager.h"
#include "Render/Scene/LightInstance.h"
#include "Render/Scene/RenderObjectInterface.h"
#include "Render/Scene/SceneTempTargets.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"

using namespace effect_test;

namespace {

// Logs the viewport it is drawn in.
class ViewportObject : public RenderObjectInterface {
public:
    // The null scene keeps the object out of any render list. The vector is held by reference, so
    // it must outlive the object.
    explicit ViewportObject(std::vector<RenderViewport> &seen) : RenderObjectInterface(nullptr), mSeen(seen) {}
    void DrawWithoutEffect(int32_t) override {
        // The viewport is read back from the device at draw time, so each draw adds one entry, in
        // drawing order.
        RenderViewport viewport;
        RenderDevice::GetViewport(viewport);
        mSeen.push_back(viewport);
    }
    std::vector<RenderViewport> &mSeen;
};

// An object with a scale and a box, as a mesh has.
class ScaledObject : public RenderObjectInterface {
public:
    ScaledObject() : RenderObjectInterface(nullptr) {}
    void DrawWithoutEffect(int32_t) override {}
    // The tests write mScale, mAxisScale and mBox directly between queries. Each getter returns
    // the current value, so one object can serve several cases.
    float GetObjectScale() override { return mScale; }
    void GetAxisScale(Vector3 &scale) override { scale = mAxisScale; }
    const BoundingBox *GetBoundingBox() override { return &mBox; }
    float mScale = 1.0f;
    Vector3 mAxisScale = Vector3(1, 1, 1);
    BoundingBox mBox;
};

// Position and size decide; nothing else in the two viewports is compared.
bool SameViewport(const RenderViewport &a, const RenderViewport &b) {
    return a.mX == b.mX && a.mY == b.mY && a.mWidth == b.mWidth && a.mHeight == b.mHeight;
}

// Takes a size, not a far corner: Viewport(4, 2, 10, 6) covers x from 4 to 14 and y from 2 to 8,
// which the recorder shows as {4,2,14,8}.
RenderViewport Viewport(int x, int y, int width, int height) {
    RenderViewport viewport;
    viewport.mX = x;
    viewport.mY = y;
    viewport.mWidth = width;
    viewport.mHeight = height;
    return viewport;
}

class RenderBuckets : public EffectTest {
protected:
    void SetUp() override {
        // The base fixture comes first, then a device whose back buffer is 64 x 48. That size
        // differs from the 32 x 16 target, so a viewport shows which of the two it was taken from.
        EffectTest::SetUp();
        ASSERT_TRUE(Start(64, 48));
    }
    void TearDown() override {
        // The switch and the quad drawer are shared by the whole process. Left set, they would
        // change how the buckets of the next test behave.
        RenderDevice::GetState().mbRenderThroughBackBuffer = false;
        K7RenderBucket::SetQuadDrawer(nullptr);
        // The test's managers are locals and already gone here, so nothing still points at the
        // instances that this reset drops.
        RenderFrameHeap::Reset();
        // Only tests that called Target() hold one, and it has to go back before the base fixture
        // takes the device down.
        if (mpTarget != nullptr)
            RenderDevice::ReleaseRenderTarget(mpTarget);
        EffectTest::TearDown();
    }
    // A manager with one instance without effect in pass 3, drawn by `object`.
    void Fill(K7RenderInstManager &manager, RenderObjectInterface &object) {
        // The effect stays null, which makes the pass call the object's DrawWithoutEffect instead
        // of an effect's Draw. The frame heap owns the instance, so nobody deletes it.
        K7RenderInst *inst = RenderFrameHeap::Get().New<K7RenderInst>();
        inst->mpRenderObject = &object;
        manager.AddInst(3, inst);
        // A pass that was not sorted draws nothing. The sorted array survives a draw, so one Fill
        // serves several buckets.
        manager.SortPasses(1u << 3);
    }
    K7RenderTarget *Target() {
        // Taken on first use and kept, so all buckets of a test share one target. A failed acquire
        // leaves the pointer null and the next call tries again.
        if (mpTarget == nullptr)
            mpTarget = RenderDevice::AcquireRenderTarget(32, 16, 1);
        return mpTarget;
    }
    K7RenderTarget *mpTarget = nullptr;
};

TEST_F(RenderBuckets, PassesChainOntoTheLastManagerPassAndAddPassAloneDoesNothing) {
    K7RenderBucket bucket(nullptr, false, nullptr);
    // There is no manager pass to chain onto yet, so the number is dropped rather than kept for a
    // later one.
    bucket.AddPass(3);
    EXPECT_EQ(bucket.GetManagerPassCount(), 0);
    EXPECT_EQ(bucket.GetLastManagerPass(), nullptr);
    K7RenderInstManager first, second;
    // Passes run from 0 to 23, so 24 and -1 leave the mask alone while the chain goes on. The rest
    // gives 1 + 8 + 1024.
    bucket.AddManagerPass(&first).AddPass(0).AddPass(3).AddPass(10).AddPass(24).AddPass(-1);
    ASSERT_NE(bucket.GetLastManagerPass(), nullptr);
    EXPECT_EQ(bucket.GetLastManagerPass()->mPassMask, (1u << 0) | (1u << 3) | (1u << 10));
    EXPECT_EQ(bucket.GetLastManagerPass()->mpManager, &first);
    // The chain now extends the second manager's entry. Bit 5 alone shows that no mask is carried
    // over from the first.
    bucket.AddManagerPass(&second).AddPass(5);
    EXPECT_EQ(bucket.GetManagerPassCount(), 2);
    EXPECT_EQ(bucket.GetLastManagerPass()->mPassMask, 1u << 5);
    // The scene form takes the scene's own manager.
    Scene scene;
    bucket.AddManagerPass(&scene);
    EXPECT_EQ(bucket.GetLastManagerPass()->mpManager, &scene.mRenderInstManager);
    EXPECT_EQ(bucket.GetLastManagerPass()->mPassMask, 0u);
    bucket.ClearPasses();
    EXPECT_EQ(bucket.GetManagerPassCount(), 0);
    // A bucket without passes reports false and touches nothing.
    mRecorder.Clear();
    EXPECT_FALSE(bucket.Render(true));
    EXPECT_EQ(CountCalls("SetRenderTarget("), 0u);
}

TEST_F(RenderBuckets, ANullTargetIsTheBackBufferWhichNeverRedirectsNorCopies) {
    // With the switch on, only the back buffer as target can explain why nothing is redirected
    // below.
    RenderDevice::GetState().mbRenderThroughBackBuffer = true;
    std::vector<RenderViewport> seen;
    ViewportObject object(seen);
    K7RenderInstManager manager;
    Fill(manager, object);
    K7RenderBucket bucket(nullptr, false, nullptr);
    EXPECT_TRUE(bucket.IsOnBackBuffer());
    EXPECT_EQ(bucket.GetTarget(), RenderDevice::GetBackBufferTarget());
    bucket.AddManagerPass(&manager).AddPass(3);
    // Cleared after the setup so that the counts cover this Render alone.
    mRecorder.Clear();
    EXPECT_TRUE(bucket.Render(true));
    EXPECT_FALSE(bucket.IsRedirected());
    EXPECT_EQ(CountCalls("StretchRect("), 0u);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(bucket.GetManagerPassCount(), 0) << "rendering empties the lists";
}

TEST_F(RenderBuckets, ARedirectedBucketDrawsInTheBackBufferAndCopiesOnlyWhenFinishing) {
    RenderDevice::GetState().mbRenderThroughBackBuffer = true;
    ASSERT_NE(Target(), nullptr);
    std::vector<RenderViewport> seen;
    ViewportObject object(seen);
    K7RenderInstManager manager;
    Fill(manager, object);
    {
        K7RenderBucket bucket(Target(), false, nullptr);
        EXPECT_FALSE(bucket.IsOnBackBuffer());
        bucket.AddManagerPass(&manager).AddPass(3);
        mRecorder.Clear();
        EXPECT_TRUE(bucket.Render(false));
        EXPECT_TRUE(bucket.IsRedirected());
        EXPECT_EQ(CountCalls("StretchRect("), 0u) << "not finished: the target keeps its pixels";
        // Render emptied the lists, so the pass is added again. Without this the second Render
        // would have no passes and return false.
        bucket.AddManagerPass(&manager).AddPass(3);
        mRecorder.Clear();
        EXPECT_TRUE(bucket.Render(true));
        EXPECT_EQ(CountCalls("StretchRect("), 1u);
    }
    // The switch off: the target itself is set, nothing is copied.
    RenderDevice::GetState().mbRenderThroughBackBuffer = false;
    K7RenderBucket direct(Target(), false, nullptr);
    direct.AddManagerPass(&manager).AddPass(3);
    mRecorder.Clear();
    EXPECT_TRUE(direct.Render(true));
    EXPECT_FALSE(direct.IsRedirected());
    EXPECT_EQ(CountCalls("StretchRect("), 0u);
    // Without depth it never redirects either.
    RenderDevice::GetState().mbRenderThroughBackBuffer = true;
    // The second argument asks for a bucket without depth, which shows below as the depth surface
    // being set to null once.
    K7RenderBucket noDepth(Target(), true, nullptr);
    noDepth.AddManagerPass(&manager).AddPass(3);
    mRecorder.Clear();
    EXPECT_TRUE(noDepth.Render(true));
    EXPECT_FALSE(noDepth.IsRedirected());
    EXPECT_EQ(CountCalls("SetDepthStencilSurface(null)"), 1u);
    EXPECT_EQ(CountCalls("StretchRect("), 0u);
}

TEST_F(RenderBuckets, BeginClearsWithTheBackgroundOrTheBucketsColourWithinTheRectangle) {
    // Blue 1 with alpha 0 packs as alpha, red, green, blue into 0x000000FF, the colour expected of
    // a bucket that has none of its own.
    RenderDevice::GetState().mClearColor = Color(0, 0, 1, 0);
    K7RenderInstManager manager;
    const RenderViewport rect = Viewport(4, 2, 10, 6);
    // A null rect means the whole target, which the recorder shows as a count of 0 and a null
    // rectangle.
    struct Case {
        const char *what;
        bool ownColour;
        const RenderViewport *rect;
        bool clearDepth;
        std::vector<std::string> clears;
    };
    const Case cases[] = {
        {"background, whole target", false, nullptr, false, {"Clear(0, null, 0x00000001, 0x000000FF, 1, 0)"}},
        {"own colour", true, nullptr, false, {"Clear(0, null, 0x00000001, 0x80FF0000, 1, 0)"}},
        {"own colour and depth in the rectangle",
         true,
         &rect,
         true,
         // Target (1) then depth (2), the rectangle as left, top, right, bottom.
         {"Clear(1, {4,2,14,8}, 0x00000001, 0x80FF0000, 1, 0)", "Clear(1, {4,2,14,8}, 0x00000002, 0x00000000, 1, 0)"}},
    };
    for (const Case &c : cases) {
        K7RenderBucket bucket(Target(), false, c.rect);
        // An alpha of 128/255 packs to exactly 0x80 and red 1 to 0xFF, hence 0x80FF0000 in the
        // table.
        if (c.ownColour)
            bucket.SetClearColor(Color(1, 0, 0, 128.0f / 255.0f));
        bucket.mbClearDepth = c.clearDepth;
        // The manager is empty and no pass number is added, yet the entry is enough for Render to
        // begin, clear and return true. An entirely empty bucket would return false without
        // clearing.
        bucket.AddManagerPass(&manager);
        mRecorder.Clear();
        EXPECT_TRUE(bucket.Render(true)) << c.what;
        std::vector<std::string> clears;
        // Cuts off the result after the arrow so that only the arguments are compared.
        for (const std::string &line : Calls("Clear("))
            clears.push_back(line.substr(0, line.find(" -> ")));
        // Comparing the whole list also fixes the order, colour before depth, and fails on any
        // extra clear.
        EXPECT_EQ(clears, c.clears) << c.what;
    }
}

TEST_F(RenderBuckets, EachPassDrawsInItsRectangleTheBucketsOrTheWholeTargetAndTheViewportComesBack) {
    std::vector<RenderViewport> seen;
    ViewportObject object(seen);
    K7RenderInstManager manager;
    Fill(manager, object);
    // Differs from every viewport expected during the draws, so finding it again afterwards proves
    // that it was restored.
    const RenderViewport before = Viewport(1, 1, 5, 5);
    RenderDevice::SetViewport(before);
    const RenderViewport own = Viewport(2, 3, 8, 4), bucketRect = Viewport(0, 4, 16, 8);
    {
        K7RenderBucket bucket(Target(), false, nullptr);
        bucket.AddManagerPass(&manager).AddPass(3);
        // The rectangle belongs to the manager pass added last. The one added after it has none
        // and falls back to the whole target.
        bucket.SetViewportRect(&own);
        bucket.AddManagerPass(&manager).AddPass(3);
        EXPECT_TRUE(bucket.Render(true));
    }
    {
        K7RenderBucket bucket(Target(), false, &bucketRect);
        bucket.AddManagerPass(&manager).AddPass(3);
        EXPECT_TRUE(bucket.Render(true));
    }
    // Fatal on a mismatch, because the lines below index the vector. The order is the two passes
    // of the first bucket, then the one of the second.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(SameViewport(seen[0], own));
    EXPECT_TRUE(SameViewport(seen[1], Viewport(0, 0, 32, 16))) << "the whole target";
    EXPECT_TRUE(SameViewport(seen[2], bucketRect));
    RenderViewport after;
    RenderDevice::GetViewport(after);
    EXPECT_TRUE(SameViewport(after, before));
}

// The drawer lambda captures nothing, so it leaves what it was given in these variables. The
// pointers refer to locals of the test and mean nothing after it ends.
const Handle<K7EffectBinary> *gpDrawnEffect = nullptr;
int32_t gDrawnPass = 0;
const K7RenderInst *gpDrawnTemplate = nullptr;
RenderViewport gDrawnViewport;

TEST_F(RenderBuckets, QuadPassesGoToTheScreenQuadDrawerInTheirViewport) {
    K7RenderBucket::SetQuadDrawer([](const Handle<K7EffectBinary> &effect, int32_t pass, const K7RenderInst *templ) {
        gpDrawnEffect = &effect;
        gDrawnPass = pass;
        gpDrawnTemplate = templ;
        RenderDevice::GetViewport(gDrawnViewport);
    });
    K7RenderInst templ;
    Handle<K7EffectBinary> effect;
    const RenderViewport rect = Viewport(3, 2, 7, 5);
    K7RenderBucket bucket(Target(), true, nullptr);
    bucket.AddQuadPass(effect, 1, &templ);
    // For a quad pass too, the rectangle goes to the entry added last.
    bucket.SetViewportRect(&rect);
    EXPECT_EQ(bucket.GetQuadPassCount(), 1);
    EXPECT_TRUE(bucket.Render(true));
    // Only the drawer sets this pointer, so a non-null value shows that it ran before the other
    // variables are compared.
    ASSERT_NE(gpDrawnEffect, nullptr);
    EXPECT_EQ(gDrawnPass, 1);
    EXPECT_EQ(gpDrawnTemplate, &templ);
    EXPECT_TRUE(SameViewport(gDrawnViewport, rect));
}

// ---- Culling ----------------------------------------------------------------------------------

TEST(CullingModes, TheSharedModesByKind) {
    EXPECT_NE(dynamic_cast<K7CullingModeDefault *>(GetCullingMode(0)), nullptr);
    EXPECT_NE(dynamic_cast<K7CullingModeNone *>(GetCullingMode(1)), nullptr);
    EXPECT_NE(dynamic_cast<K7CullingModeShadows *>(GetCullingMode(2)), nullptr);
    // Asking twice gives the same object: the modes are shared, so a caller must not delete the
    // result.
    EXPECT_EQ(GetCullingMode(0), GetCullingMode(0));
    // Any kind outside 0 to 2 tested here gives null, which a caller has to expect.
    EXPECT_EQ(GetCullingMode(3), nullptr);
    EXPECT_EQ(GetCullingMode(-1), nullptr);
    ScaledObject object;
    D3DMesh::TriangleSet set;
    EXPECT_TRUE(GetCullingMode(1)->IsObjectVisible(&object, nullptr));
    EXPECT_TRUE(GetCullingMode(1)->IsTriangleSetVisible(&object, set, nullptr));
    // Default without camera: visible.
    EXPECT_TRUE(GetCullingMode(0)->IsObjectVisible(&object, nullptr));
    EXPECT_TRUE(GetCullingMode(0)->IsTriangleSetVisible(&object, set, nullptr));
}

TEST(CullingModes, AScaleWithinOneEMinusEightKeepsTheSphereCentreBeyondItTheScaledBoxCentre) {
    D3DMesh::TriangleSet set;
    // The sphere's centre lies far from the box's centre, ((-1+3)/2, (0+4)/2, (2+6)/2) = (1, 2,
    // 4), so the result tells which of the two was used.
    set.mBoundingSphere.mCenter = Vector3(9, 9, 9);
    set.mBoundingSphere.mRadius = 2.5f;
    set.mBoundingBox.mMin = Vector3(-1, 0, 2);
    set.mBoundingBox.mMax = Vector3(3, 4, 6);
    ScaledObject object;
    struct Case {
        float objectScale;
        Vector3 axis;
        Vector3 centre;
    };
    // What counts is the squared distance of the combined scale from (1, 1, 1), held against 1e-8.
    // For an object scale of 2 it is 1 + 1 + 1 = 3, so the box is used.
    const Case cases[] = {
        {1.0f, Vector3(1, 1, 1), Vector3(9, 9, 9)},
        // Squared distance 1e-10: below the bound.
        {1.0f, Vector3(1, 1, 1.00001f), Vector3(9, 9, 9)},
        // 1e-6: the box centre (1, 2, 4) with z scaled by 1.001.
        {1.0f, Vector3(1, 1, 1.001f), Vector3(1, 2, 4.004f)},
        // The object scale multiplies every axis: box corners (-2, 0, 4) and (6, 8, 12).
        {2.0f, Vector3(1, 1, 1), Vector3(2, 4, 8)},
    };
    for (const Case &c : cases) {
        object.mScale = c.objectScale;
        object.mAxisScale = c.axis;
        const Sphere sphere = K7CullingModeDefault::GetTestSphere(set, K7CullingModeDefault::GetScale(&object));
        // The tolerance is far below the 0.004 that the z scale of 1.001 adds, so an unscaled box
        // centre would fail.
        EXPECT_NEAR(sphere.mCenter.x, c.centre.x, 1e-5f);
        EXPECT_NEAR(sphere.mCenter.y, c.centre.y, 1e-5f);
        EXPECT_NEAR(sphere.mCenter.z, c.centre.z, 1e-5f);
        EXPECT_EQ(sphere.mRadius, 2.5f) << "the radius stays";
    }
}

TEST(CullingModes, TheShadowsModeAsksTheShadowCamerasOfTheScenesLightsNeverItsCameraArgument) {
    Scene scene;
    Agent *agent = Agent::Create("caster", &scene);
    ScaledObject object;
    // The object was made without a scene, so the agent is what ties it to the scene whose lights
    // are asked.
    object.SetAgent(agent);
    object.mBox.mMin = Vector3(-1, -1, -1);
    object.mBox.mMax = Vector3(1, 1, 1);
    D3DMesh::TriangleSet set;
    // Reading through this pointer would fault: the mode must not look at it.
    auto *untouchable = reinterpret_cast<Camera *>(uintptr_t(0x10));
    K7CullingModeInterface *shadows = GetCullingMode(2);
    // No shadow light means not visible, the reverse of the default mode, which answers visible
    // when it has no camera.
    EXPECT_FALSE(shadows->IsTriangleSetVisible(&object, set, untouchable)) << "no shadow lights";
    EXPECT_FALSE(shadows->IsObjectVisible(&object, untouchable));
    {
        LightInstance light(&scene, nullptr);
        scene.mShadowMaps.AddLight(&light);
        // Adding the same light again must not list it twice.
        scene.mShadowMaps.AddLight(&light);
        DArray<LightInstance *> lights;
        EXPECT_TRUE(scene.mShadowMaps.GetShadowLights(lights));
        EXPECT_EQ(lights.GetSize(), 1) << "once";
        EXPECT_FALSE(shadows->IsTriangleSetVisible(&object, set, untouchable)) << "a light without cameras";
        // Two cameras without a view volume see everything; the flags record each answer.
        Camera first, second;
        light.mShadowCameras[0] = &first;
        light.mShadowCameras[1] = &second;
        light.mNumShadowCameras = 2;
        // Both flags start false, so finding both true later shows that the query wrote them, and
        // that it asked the second camera although the first had already said yes.
        light.SetShadowCameraVisible(0, false);
        light.SetShadowCameraVisible(1, false);
        EXPECT_TRUE(shadows->IsTriangleSetVisible(&object, set, untouchable));
        EXPECT_TRUE(light.IsShadowCameraVisible(0));
        EXPECT_TRUE(light.IsShadowCameraVisible(1));
        // The box test: a camera that does not cull sees every box.
        first.SetCullObjects(false);
        EXPECT_TRUE(shadows->IsObjectVisible(&object, untouchable));
        // An index past the light's cameras is answered with null and false.
        EXPECT_EQ(light.GetShadowCamera(8), nullptr);
        EXPECT_FALSE(light.IsShadowCameraVisible(8));
        // The shadow maps hold a plain pointer to this local light, so it is taken out before the
        // block ends.
        scene.mShadowMaps.RemoveLight(&light);
    }
    // The object outlives the agent, so it lets go of it first. The agent in turn is deleted while
    // its scene still exists.
    object.SetAgent(nullptr);
    delete agent;
}

TEST_F(RenderBuckets, TheTemporaryTargetsAreBackBufferSizedAndTakenOncePerFrame) {
    SceneTempTargets &temp = SceneTempTargets::Get();
    K7RenderTarget *color = temp.GetColorTarget();
    ASSERT_NE(color, nullptr);
    // The second call hands back the target already held instead of taking another.
    EXPECT_EQ(temp.GetColorTarget(), color);
    EXPECT_EQ(color->GetWidth(), 64);
    EXPECT_EQ(color->GetHeight(), 48);
    EXPECT_EQ(color->mKind, 4);
    EXPECT_TRUE(color->mbInUse);
    K7ZBuffer *depth = temp.GetDepthBuffer();
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->mWidth, 64);
    EXPECT_EQ(depth->mHeight, 48);
    // The holder is shared, so the targets must be given back before the device goes. Both objects
    // still exist afterwards and are merely marked free.
    temp.Release();
    EXPECT_FALSE(color->mbInUse);
    EXPECT_FALSE(depth->mbInUse);
}

} // namespace
