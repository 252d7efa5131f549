// The render-target and depth-buffer pools on the recorder: reuse by width, height and kind, the
// kinds' formats and sampler blocks, the back-buffer target, least-recently-used members, video
// memory, failures that leave the pool as it was, and occlusion queries with and without device
// support.
#include <gtest/gtest.h>

#include "Render/Device/K7RenderResource.h"
#include "Render/Device/K7RenderTarget.h"
#include "Resource/ObjCache/ResourceHooks.h"
#include "tests/Render/RenderTestSupport.h"

using render_test::DeviceTest;

namespace {

// The tests take targets and depth buffers from the pools of RenderDevice and compare pointers to
// tell a reused member from a new one. Acquiring marks a member as in use and stamps it with the
// current frame. Releasing only marks it free, so it stays in the pool for the next request that
// matches. A test that needs other device abilities installs its profile before the device is
// created.
class RenderTargetPool : public DeviceTest {};

TEST_F(RenderTargetPool, AFreeTargetOfTheSameSizeAndKindIsReused) {
    ASSERT_TRUE(CreateWindowed());
    K7RenderTarget *first = RenderDevice::AcquireRenderTarget(512, 512, 1);
    K7RenderTarget *second = RenderDevice::AcquireRenderTarget(512, 512, 1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The first target is still in use, so an identical request has to make another one.
    EXPECT_NE(first, second);
    EXPECT_EQ(RenderDevice::GetRenderTargetCount(), 2);
    EXPECT_FALSE(RenderDevice::AreAllTargetsReleased());
    EXPECT_TRUE(RenderDevice::ReleaseRenderTarget(first));
    EXPECT_TRUE(RenderDevice::ReleaseRenderTarget(second));
    EXPECT_TRUE(RenderDevice::AreAllTargetsReleased());
    // Both targets are free and both match. The search takes the earlier one, although the second
    // was released last.
    EXPECT_EQ(RenderDevice::AcquireRenderTarget(512, 512, 1), first) << "the first in pool order";
    // Another kind or size is not reused.
    K7RenderTarget *otherKind = RenderDevice::AcquireRenderTarget(512, 512, 4);
    EXPECT_NE(otherKind, second);
    K7RenderTarget *otherSize = RenderDevice::AcquireRenderTarget(512, 256, 1);
    EXPECT_NE(otherSize, second);
    // The four are the first two targets, the one of the other kind and the one of the other size.
    // Taking the first again added none.
    EXPECT_EQ(RenderDevice::GetRenderTargetCount(), 4);
    // Releasing a free target answers false and changes nothing.
    EXPECT_FALSE(RenderDevice::ReleaseRenderTarget(second));
    EXPECT_FALSE(second->mbInUse);
    EXPECT_FALSE(RenderDevice::ReleaseRenderTarget(nullptr));
}

TEST_F(RenderTargetPool, EachKindHasItsFormatAndSamplerBlock) {
    ASSERT_TRUE(CreateWindowed());
    // Kind: format, address U and V, filtered, border, sRGB.
    const struct {
        // The format does not identify a kind. Kinds 1 and 5 share one and differ in the sRGB
        // field, and kinds 3 and 4 share one and differ in addressing and border. The pool
        // therefore has to match on the kind.
        int32_t kind;
        D3DFORMAT format;
        uint32_t address, filtered, border, srgb;
        int64_t bytesPerPixel;
    } cases[] = {
        {1, D3DFMT_A8R8G8B8, 0, 1, 0, 1, 4},      {2, D3DFMT_R32F, 2, 0, 1, 0, 4},
        {3, D3DFMT_A16B16G16R16F, 2, 1, 1, 0, 8}, {4, D3DFMT_A16B16G16R16F, 0, 1, 0, 0, 8},
        {5, D3DFMT_A8R8G8B8, 0, 1, 0, 0, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        // The total is read anew for each kind, because the targets of the earlier rows are still
        // alive and counted in it.
        const int64_t before = K7RenderResource::GetTotalVideoMemory();
        K7RenderTarget *target = RenderDevice::AcquireRenderTarget(64, 32, c.kind);
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->mKind, c.kind);
        EXPECT_EQ(target->GetWidth(), 64);
        EXPECT_EQ(target->GetHeight(), 32);
        IDirect3DTexture9 *texture = target->mTexture.GetD3DTexture();
        ASSERT_NE(texture, nullptr);
        D3DSURFACE_DESC desc;
        ASSERT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
        EXPECT_EQ(desc.Format, c.format);
        EXPECT_EQ(desc.Usage & D3DUSAGE_RENDERTARGET, D3DUSAGE_RENDERTARGET);
        // Direct3D 9 allows render targets only in the default pool, so they have to be gone
        // before a device reset.
        EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
        EXPECT_EQ(texture->GetLevelCount(), 1u);
        const K7SamplerStateBlock &block = target->mTexture.mSamplerState;
        EXPECT_EQ(block.GetField(K7SamplerStateBlock::eAddressU), c.address);
        EXPECT_EQ(block.GetField(K7SamplerStateBlock::eAddressV), c.address);
        EXPECT_EQ(block.GetField(K7SamplerStateBlock::eFiltered), c.filtered);
        EXPECT_EQ(block.GetField(K7SamplerStateBlock::eBorder), c.border);
        EXPECT_EQ(block.GetField(K7SamplerStateBlock::eSRGB), c.srgb);
        // The size counts one level, in line with the level count above: 64 * 32 * 4 = 8192 bytes
        // for kind 1 and 64 * 32 * 8 = 16384 for kind 3.
        EXPECT_EQ(K7RenderResource::GetTotalVideoMemory() - before, 64 * 32 * c.bytesPerPixel);
    }
}

TEST_F(RenderTargetPool, TheBackBufferTargetIsKindZeroAndNeverLent) {
    ASSERT_TRUE(CreateWindowed(320, 200));
    K7RenderTarget *back = RenderDevice::GetBackBufferTarget();
    ASSERT_NE(back, nullptr);
    // A second request returns the same object, so callers share one back-buffer target.
    EXPECT_EQ(RenderDevice::GetBackBufferTarget(), back);
    EXPECT_EQ(back->mKind, 0);
    // This target wraps the device's own back buffer instead of a surface made for it, which is
    // why its size follows the window.
    EXPECT_EQ(back->GetOwnSurface(), RenderDevice::GetState().mpBackBuffer);
    EXPECT_EQ(back->GetWidth(), 320);
    EXPECT_EQ(back->GetHeight(), 200);
    EXPECT_EQ(back->mTexture.mSamplerState.GetField(K7SamplerStateBlock::eSRGB), 1u);
    EXPECT_EQ(back->mTexture.mSamplerState.GetField(K7SamplerStateBlock::eAddressU), 0u);
    // A kind-0 request of the same size makes a new target.
    K7RenderTarget *asked = RenderDevice::AcquireRenderTarget(320, 200, 0);
    EXPECT_NE(asked, back);
    // This empties the whole pool, including members still in use. The pointers back and asked are
    // not used again after it.
    RenderDevice::ReleaseAllTargets();
    EXPECT_EQ(RenderDevice::GetRenderTargetCount(), 0);
    K7RenderTarget *again = RenderDevice::GetBackBufferTarget();
    ASSERT_NE(again, nullptr);
    // The back-buffer target was made again on demand and counts as a member of the pool.
    EXPECT_EQ(RenderDevice::GetRenderTargetCount(), 1);
    // Held across a reset it would block it: the reset's release of the pool lets it through.
    RenderDevice::RequestReset();
    EXPECT_TRUE(RenderDevice::Create(nullptr));
    EXPECT_EQ(RenderDevice::GetRenderTargetCount(), 0);
}

TEST_F(RenderTargetPool, DepthBuffersMatchOnSizeAndMultisampling) {
    ASSERT_TRUE(CreateWindowed());
    K7ZBuffer *plain = RenderDevice::AcquireZBuffer(256, 256, false);
    K7ZBuffer *multi = RenderDevice::AcquireZBuffer(256, 256, true);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(multi, nullptr);
    EXPECT_NE(plain, multi);
    // No multisampling on this device: the multisampled one gets none.
    D3DSURFACE_DESC desc;
    ASSERT_EQ(multi->mpSurface->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.MultiSampleType, D3DMULTISAMPLE_NONE);
    EXPECT_EQ(desc.Format, D3DFMT_D24S8);
    // Depth buffers report no video memory, unlike the targets, whose bytes are counted.
    EXPECT_EQ(multi->GetVideoMemorySize(), 0);
    EXPECT_TRUE(RenderDevice::ReleaseZBuffer(plain));
    EXPECT_FALSE(RenderDevice::ReleaseZBuffer(plain));
    // The multisampled buffer has the same size but is in use and of the other sort. The free
    // plain one is returned and the count stays at two.
    EXPECT_EQ(RenderDevice::AcquireZBuffer(256, 256, false), plain);
    EXPECT_EQ(RenderDevice::GetZBufferCount(), 2);
    // A depth buffer on a multisampled back buffer takes its type and quality.
    TearDown();
    SetUp();
    D3D9CapsProfile profile;
    // Two quality levels mean that the valid qualities are 0 and 1. The depth buffer below is
    // expected at 1, the highest.
    profile.multisampleQualityLevels[1] = 2;
    UseRecorder(profile);
    PropertySet &prefs = StartPreferences();
    prefs.SetKeyValue<bool>(Symbol("Windowed"), true);
    prefs.SetKeyValue<int32_t>(Symbol("Fullscreen anti-aliasing quality"), 2);
    ASSERT_TRUE(RenderDevice::Create(nullptr));
    K7ZBuffer *sampled = RenderDevice::AcquireZBuffer(128, 128, true);
    ASSERT_NE(sampled, nullptr);
    ASSERT_EQ(sampled->mpSurface->GetDesc(&desc), D3D_OK);
    // Direct3D 9 needs a depth buffer to match the multisampling of the surface it is used with,
    // so both type and quality are checked.
    EXPECT_EQ(desc.MultiSampleType, 1u);
    EXPECT_EQ(desc.MultiSampleQuality, 1u);
}

TEST_F(RenderTargetPool, TheLeastRecentlyUsedMemberIsTheOldestStampFirstOnTies) {
    ASSERT_TRUE(CreateWindowed());
    ResourceAppHooks &app = ResourceAppHooks::Get();
    // The frame index is set by hand so that the stamps are known: a and b get 10, c gets 11.
    app.SetFrameIndex(10);
    K7RenderTarget *a = RenderDevice::AcquireRenderTarget(16, 16, 1);
    K7RenderTarget *b = RenderDevice::AcquireRenderTarget(16, 16, 1);
    app.SetFrameIndex(11);
    K7RenderTarget *c = RenderDevice::AcquireRenderTarget(32, 16, 1);
    EXPECT_EQ(a->mLastUsedFrame, 10);
    EXPECT_EQ(c->mLastUsedFrame, 11);
    // Frame 10 is the oldest stamp and both a and b have it, so pool order decides for a. All
    // three are in use, so the search does not skip lent members.
    EXPECT_EQ(RenderDevice::GetLeastRecentlyUsedTarget(), a);
    // The release lets the next request find a again instead of making a new target. Reuse then
    // moves its stamp from 10 to 12, which leaves b as the oldest.
    RenderDevice::ReleaseRenderTarget(a);
    app.SetFrameIndex(12);
    EXPECT_EQ(RenderDevice::AcquireRenderTarget(16, 16, 1), a);
    EXPECT_EQ(a->mLastUsedFrame, 12);
    EXPECT_EQ(RenderDevice::GetLeastRecentlyUsedTarget(), b);
    app.SetFrameIndex(20);
    K7ZBuffer *z = RenderDevice::AcquireZBuffer(16, 16, false);
    EXPECT_EQ(RenderDevice::GetLeastRecentlyUsedZBuffer(), z);
    // The hooks object is shared by the whole process, so the index goes back to 0 for the tests
    // that follow.
    app.SetFrameIndex(0);
}

TEST_F(RenderTargetPool, ATargetTheDeviceCannotMakeLeavesThePoolAsItWas) {
    // This has to run before the device is created. A request without a device answers null and
    // adds nothing to the pool.
    EXPECT_EQ(RenderDevice::AcquireRenderTarget(64, 64, 1), nullptr) << "no device";
    EXPECT_EQ(RenderDevice::GetRenderTargetCount(), 0);
    ASSERT_TRUE(CreateWindowed());
    // Both totals are read after the device exists, so anything its creation registered is not
    // taken for a leftover of the failed requests.
    const int64_t memory = K7RenderResource::GetTotalVideoMemory();
    const int32_t resources = K7RenderResource::GetCount();
    // Zero and negative sizes must fail without leaving a half-made member behind, which the
    // counts and totals below confirm.
    EXPECT_EQ(RenderDevice::AcquireRenderTarget(0, 64, 1), nullptr);
    EXPECT_EQ(RenderDevice::AcquireRenderTarget(-4, 64, 1), nullptr);
    EXPECT_EQ(RenderDevice::AcquireZBuffer(0, 0, false), nullptr);
    EXPECT_EQ(RenderDevice::GetRenderTargetCount(), 0);
    EXPECT_EQ(RenderDevice::GetZBufferCount(), 0);
    EXPECT_EQ(K7RenderResource::GetTotalVideoMemory(), memory);
    EXPECT_EQ(K7RenderResource::GetCount(), resources);
    // An adapter that renders into no texture format.
    TearDown();
    SetUp();
    D3D9CapsProfile profile;
    // With no format to render into, kinds of different formats fail alike, although the device
    // itself is created.
    profile.renderTargetFormats.clear();
    UseRecorder(profile);
    ASSERT_TRUE(CreateWindowed());
    EXPECT_EQ(RenderDevice::AcquireRenderTarget(64, 64, 1), nullptr);
    EXPECT_EQ(RenderDevice::AcquireRenderTarget(64, 64, 2), nullptr);
    EXPECT_EQ(RenderDevice::GetRenderTargetCount(), 0);
    // Slot 0 answers null as well on this adapter, so its callers have to expect a missing
    // texture.
    EXPECT_EQ(RenderDevice::GetSlotTexture(0), nullptr);
}

TEST_F(RenderTargetPool, AQueryWithoutDeviceSupportCountsTheMostPixels) {
    D3D9CapsProfile profile;
    profile.occlusionQueries = false;
    UseRecorder(profile);
    ASSERT_TRUE(CreateWindowed());
    K7OcclusionQuery *query = RenderDevice::CreateOcclusionQuery();
    // 134217727 is 2^27 - 1. Without a device query the answer is a very large count and not 0, so
    // a caller that skips what shows no pixels would still draw.
    EXPECT_EQ(query->GetPixelCount(), 134217727) << "before any Begin";
    // The result has to be ready at once, or a caller waiting for it would wait forever.
    EXPECT_TRUE(query->IsResultReady());
    query->Begin();
    query->End();
    EXPECT_EQ(query->GetPixelCount(), 134217727);
    EXPECT_FALSE(static_cast<K7OcclusionQuery_D3D *>(query)->HasQuery());
    // CreateOcclusionQuery hands the object over, so the caller has to delete it.
    delete query;
}

TEST_F(RenderTargetPool, AQueryLosesItsDeviceQueryAtTheDeviceLostPassAndMakesANewOne) {
    ASSERT_TRUE(CreateWindowed());
    auto *query = static_cast<K7OcclusionQuery_D3D *>(RenderDevice::CreateOcclusionQuery());
    ASSERT_TRUE(RenderDevice::BeginScene());
    query->Begin();
    query->End();
    RenderDevice::EndScene();
    // The device query exists after the first Begin, and it stays with the object when the
    // measurement ends.
    EXPECT_TRUE(query->HasQuery());
    // The 0 comes from a real device query, which sets it apart from the large count given when
    // there is none.
    EXPECT_EQ(query->GetPixelCount(), 0) << "the recorder counts no pixels";
    EXPECT_TRUE(query->IsResultReady());
    // The query lives in the default pool: the reset succeeds only because the pass released it.
    RenderDevice::RequestReset();
    ASSERT_TRUE(RenderDevice::Create(nullptr));
    // The object outlives the reset and loses just its device query. Until the next Begin it
    // answers like a query without device support.
    EXPECT_FALSE(query->HasQuery());
    EXPECT_EQ(query->GetPixelCount(), 134217727);
    mRecorder.Clear();
    // Begin makes the missing device query by itself, so owners of a query need no step of their
    // own after a reset.
    query->Begin();
    EXPECT_EQ(CountCalls("CreateQuery("), 1u);
    query->End();
    delete query;
}

} // namespace
