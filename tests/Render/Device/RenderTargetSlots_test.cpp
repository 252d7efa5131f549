// The 22 render-target slots on the recorder: sizes from the back buffer, kinds, targets
// borrowed on demand, the ping-pong pair of slot 0 across a frame, second targets of the
// shadow-map slots, what intermediate releases keep, the inputs a pass reads, and texel sizes.
#include <gtest/gtest.h>

#include "Render/Device/K7RenderTarget.h"
#include "tests/Render/RenderTestSupport.h"

using render_test::DeviceTest;

namespace {

// Checks the slot table through RenderDevice's static calls and by reading the slot entries' own
// fields, without a real graphics device. Each test creates a window first, because the slot table
// comes with the device. Targets are then borrowed through GetSlotTexture or EnsureSlotTarget. A
// slot's own, second, current and previous pointers are the state that frames, swaps and releases
// act on. BeginSlotsFrame must come before the swaps, since it lends slot 0 its second target, and
// EndSlotsFrame hands the targets back.
class RenderTargetSlots : public DeviceTest {};

// The square side of slots 1 to 4 worked out from the format's rule.
int Side(int width, int height) {
    // Only the longer edge counts, and both limits are strict: 1024 / 4 = 256 stays at 256, while
    // 1028 / 4 = 257 moves up to 512. In the same way 512 / 4 = 128 still gives 128.
    const int quarter = (width > height ? width : height) / 4;
    if (quarter > 256)
        return 512;
    if (quarter > 128)
        return 256;
    return 128;
}

TEST_F(RenderTargetSlots, SizesFollowTheBackBuffer) {
    const struct {
        int width, height, side;
    } cases[] = {{1280, 720, 512}, {1024, 768, 256}, {800, 450, 256}, {512, 384, 128}, {1028, 100, 512}, {1024, 1024, 256}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // Checks the hand-written side against the rule, so a mistyped row fails here and not as a
        // puzzling slot size further down.
        ASSERT_EQ(Side(c.width, c.height), c.side) << "the rule as stated";
        // Each size needs a new device, so the fixture is taken down and set up by hand. gtest's
        // own SetUp and TearDown run only once around the whole loop.
        TearDown();
        SetUp();
        ASSERT_TRUE(CreateWindowed(c.width, c.height));
        ASSERT_TRUE(RenderDevice::HasSlotTable());
        for (int id = 0; id < 22; ++id) {
            const RenderTargetSlot &slot = RenderDevice::GetSlot(id);
            EXPECT_EQ(slot.mId, id);
            int w = c.width, h = c.height;
            // Slots 2 to 4 halve the side at each step: with a side of 512 they are 256, 128 and
            // 64. Slots 11 to 18 are 1024 square whatever the back buffer, and the other slots
            // take its size.
            if (id == 1)
                w = h = c.side;
            else if (id >= 2 && id <= 4)
                w = h = c.side / (1 << (id - 1));
            else if (id >= 11 && id <= 18)
                w = h = 1024;
            EXPECT_EQ(slot.mWidth, w) << id;
            EXPECT_EQ(slot.mHeight, h) << id;
            EXPECT_EQ(slot.mpTarget, nullptr) << "nothing is borrowed until needed";
        }
    }
}

TEST_F(RenderTargetSlots, TargetsAreBorrowedOnDemandInTheSlotsKind) {
    ASSERT_TRUE(CreateWindowed(800, 450));
    K7RenderTarget *screen = RenderDevice::GetSlotTexture(0);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->mKind, 1);
    EXPECT_EQ(screen->GetWidth(), 800);
    // Asking again must return the same target, since the slot keeps what it borrowed until a
    // release.
    EXPECT_EQ(RenderDevice::GetSlotTexture(0), screen);
    K7RenderTarget *shadow = RenderDevice::GetSlotTexture(11);
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->mKind, 2);
    EXPECT_EQ(shadow->GetWidth(), 1024);
    const int32_t targets = RenderDevice::GetRenderTargetCount();
    EXPECT_EQ(RenderDevice::GetSlotTexture(22), nullptr);
    EXPECT_EQ(RenderDevice::GetSlotTexture(-1), nullptr);
    EXPECT_EQ(RenderDevice::GetRenderTargetCount(), targets) << "id 22 makes nothing";
    // An id never set up gets an empty entry that borrows nothing.
    EXPECT_EQ(RenderDevice::GetSlot(40).mId, 22);
    // The entry's id 22 is one past the last real slot, so there is nothing to borrow for and the
    // call reports failure.
    EXPECT_FALSE(RenderDevice::EnsureSlotTarget(40));
}

TEST_F(RenderTargetSlots, TheDepthOfFieldSlotIsDoubledAtTheFinestDetailLevels) {
    ASSERT_TRUE(CreateWindowed(320, 180));
    const struct {
        int quality;
        int width;
    } cases[] = {{9, 640}, {8, 640}, {6, 640}, {4, 320}, {3, 320}};
    // Levels 9, 8 and 6 double the width from 320 to 640, while 4 and 3 leave it, so the change
    // lies between 4 and 6.
    for (const auto &c : cases) {
        K7EffectManager::SetQualityLevel(c.quality);
        // Empties the slot so that the next call borrows a target anew under the quality level
        // just set.
        RenderDevice::ReleaseSlotTargets();
        K7RenderTarget *target = RenderDevice::GetSlotTexture(20);
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->GetWidth(), c.width) << "quality " << c.quality;
    }
    // Below shader level 3 it stays the normal size.
    TearDown();
    SetUp();
    D3D9CapsProfile profile;
    profile.pixelShaderVersion = D3DPS_VERSION(2, 0);
    // The profile has to be in place before the device is created, because the shader level comes
    // from its caps. Quality 9 alone then no longer doubles the slot.
    UseRecorder(profile);
    ASSERT_TRUE(CreateWindowed(320, 180));
    K7EffectManager::SetQualityLevel(9);
    ASSERT_NE(RenderDevice::GetSlotTexture(20), nullptr);
    EXPECT_EQ(RenderDevice::GetSlotTexture(20)->GetWidth(), 320);
}

TEST_F(RenderTargetSlots, AFrameDrawsSlotZeroIntoAFreshTargetAndReadsTheOldOne) {
    ASSERT_TRUE(CreateWindowed(200, 100));
    K7RenderTarget *old = RenderDevice::GetSlotTexture(0);
    RenderDevice::BeginSlotsFrame();
    // The reference stays usable through the swaps and past the end of the frame: the entry stays
    // in the table and only its pointers change.
    RenderTargetSlot &slot = RenderDevice::GetSlot(0);
    ASSERT_NE(slot.mpSecondTarget, nullptr);
    EXPECT_EQ(slot.mpCurrent, slot.mpSecondTarget);
    EXPECT_EQ(slot.mpPrevious, old);
    EXPECT_EQ(RenderDevice::GetSlotTexture(0), slot.mpSecondTarget) << "the pass writes the fresh one";
    EXPECT_EQ(RenderDevice::GetSlotInputTexture(0), old) << "and reads the old one";
    // A swap exchanges only the current and previous roles. The second target keeps its own
    // pointer, which is why it can be compared with either role.
    RenderDevice::SwapSlot0();
    EXPECT_EQ(slot.mpCurrent, old);
    EXPECT_EQ(slot.mpPrevious, slot.mpSecondTarget);
    RenderDevice::SwapSlot0If(false);
    EXPECT_EQ(slot.mpCurrent, old);
    RenderDevice::SwapSlot0If(true);
    EXPECT_EQ(slot.mpCurrent, slot.mpSecondTarget);
    RenderDevice::EndSlotsFrame();
    EXPECT_EQ(slot.mpSecondTarget, nullptr);
    EXPECT_EQ(slot.mpTarget, nullptr);
    EXPECT_TRUE(RenderDevice::AreAllTargetsReleased()) << "between frames the slots hold nothing";
    // Swapping without a second target does nothing.
    RenderDevice::SwapSlot0();
    EXPECT_EQ(slot.mpCurrent, nullptr);
    EXPECT_EQ(slot.mpPrevious, nullptr);
}

TEST_F(RenderTargetSlots, ShadowMapSlotsPairWithHalfFloatTargets) {
    ASSERT_TRUE(CreateWindowed());
    ASSERT_TRUE(RenderDevice::EnsureSlotTarget(13));
    // With true the slot's own target stays current; with false, as in the second acquire below,
    // the second target takes over.
    RenderDevice::AcquireSlotSecondTarget(13, true);
    RenderTargetSlot &slot = RenderDevice::GetSlot(13);
    ASSERT_NE(slot.mpSecondTarget, nullptr);
    EXPECT_EQ(slot.mpSecondTarget->mKind, 3);
    EXPECT_EQ(slot.mpSecondTarget->GetWidth(), 1024);
    EXPECT_EQ(slot.mpCurrent, slot.mpTarget) << "the primary stays current when asked";
    EXPECT_EQ(RenderDevice::GetSlotTexture(13), slot.mpTarget);
    // A second acquire gives the old second target back first.
    K7RenderTarget *previous = slot.mpSecondTarget;
    // The same pointer comes back only because the old second target is returned before a new one
    // is looked for.
    RenderDevice::AcquireSlotSecondTarget(13, false);
    EXPECT_EQ(slot.mpSecondTarget, previous) << "the one given back is lent again";
    EXPECT_EQ(slot.mpCurrent, slot.mpSecondTarget);
    RenderDevice::ReleaseSlotSecondTarget(13);
    EXPECT_EQ(slot.mpSecondTarget, nullptr);
    EXPECT_EQ(slot.mpCurrent, nullptr);
    // Reading the released target is valid here because a release marks it as not in use and keeps
    // the object for later lending.
    EXPECT_FALSE(previous->mbInUse);
}

TEST_F(RenderTargetSlots, IntermediateReleasesKeepTheScreenGlowAndShadowSlots) {
    ASSERT_TRUE(CreateWindowed());
    for (int id = 0; id < 22; ++id) {
        ASSERT_TRUE(RenderDevice::EnsureSlotTarget(id)) << id;
        // The flag is raised by hand so that the release can be seen to lower it together with the
        // target.
        RenderDevice::GetSlot(id).mbRendered = true;
    }
    RenderDevice::ReleaseIntermediateSlots(false);
    for (int id = 0; id < 22; ++id) {
        // Slots 0, 6, 7 and 11 to 21 keep both their target and their flag.
        const bool released = (id >= 1 && id <= 5) || (id >= 8 && id <= 10);
        EXPECT_EQ(RenderDevice::GetSlot(id).mpTarget == nullptr, released) << id;
        EXPECT_EQ(RenderDevice::GetSlot(id).mbRendered, !released) << id;
    }
    RenderDevice::BeginSlotsFrame();
    for (int id = 0; id < 22; ++id)
        EXPECT_FALSE(RenderDevice::GetSlot(id).mbRendered) << id;
    RenderDevice::EndSlotsFrame();
    EXPECT_TRUE(RenderDevice::AreAllTargetsReleased());
    // Acquiring all slots at once gives kind 1 throughout, even to slot 11, which gets kind 2 when
    // it is borrowed on demand.
    ASSERT_TRUE(RenderDevice::AcquireAllSlotTargets());
    for (int id = 0; id < 22; ++id)
        EXPECT_EQ(RenderDevice::GetSlot(id).mpTarget->mKind, 1) << id;
    // Goes further than EndSlotsFrame: the table itself disappears and no render target is left.
    RenderDevice::ReleaseSlots();
    EXPECT_FALSE(RenderDevice::HasSlotTable());
    EXPECT_EQ(RenderDevice::GetRenderTargetCount(), 0);
}

TEST_F(RenderTargetSlots, FirstPassSourcesRedirectTheScreenInput) {
    ASSERT_TRUE(CreateWindowed());
    K7RenderTarget *glow = RenderDevice::GetSlotTexture(6);
    K7RenderTarget *shadow2D = RenderDevice::GetSlotTexture(7);
    K7RenderTarget *screen = RenderDevice::GetSlotTexture(0);
    EXPECT_EQ(RenderDevice::GetSlotInputTexture(0), screen);
    // Source 0 makes id 0 read slot 6, and source 1 makes it read slot 7. Both were borrowed above
    // so that there is a target to return.
    RenderDevice::SetFirstPassSource(0);
    EXPECT_EQ(RenderDevice::GetSlotInputTexture(0), glow);
    EXPECT_EQ(RenderDevice::GetSlotInputTexture(3), RenderDevice::GetSlot(3).GetCurrent()) << "only id 0 is redirected";
    RenderDevice::SetFirstPassSource(1);
    EXPECT_EQ(RenderDevice::GetSlotInputTexture(0), shadow2D);
    RenderDevice::SetFirstPassSource(4);
    EXPECT_EQ(RenderDevice::GetFirstPassSource(), 4);
    EXPECT_EQ(RenderDevice::GetSlotInputTexture(0), nullptr) << "no scene lists shadow maps";
    RenderDevice::SetFirstPassSource(-1);
    EXPECT_EQ(RenderDevice::GetFirstPassSource(), -1);
    EXPECT_EQ(RenderDevice::GetSlotInputTexture(0), screen);
    EXPECT_EQ(RenderDevice::GetSlotInputTexture(22), nullptr);
}

TEST_F(RenderTargetSlots, TexelSizesOfTheScreenAndTheSquareSlots) {
    ASSERT_TRUE(CreateWindowed(800, 400));
    ASSERT_NE(RenderDevice::GetSlotTexture(0), nullptr);
    RenderDevice::SetSlotTexelSize(0);
    EXPECT_EQ(RenderDevice::GetScreenTexelSize().x, 1.0f / 800.0f);
    EXPECT_EQ(RenderDevice::GetScreenTexelSize().y, 1.0f / 400.0f);
    ASSERT_NE(RenderDevice::GetSlotTexture(2), nullptr);
    RenderDevice::SetSlotTexelSize(2);
    // The longer edge gives 800 / 4 = 200, so the side is 256, and slot 2 has half of it, 128.
    EXPECT_EQ(RenderDevice::GetScreenTexelSize().x, 1.0f / 128.0f);
    EXPECT_EQ(RenderDevice::GetScreenTexelSize().y, 1.0f / 128.0f);
    // Other slots change nothing; nor does a slot without a picture.
    ASSERT_NE(RenderDevice::GetSlotTexture(6), nullptr);
    // Slot 6 holds a target but is neither the screen nor a square slot, slot 9 was never
    // borrowed, and 30 is outside the table. The size set for slot 2 must survive all three calls.
    RenderDevice::SetSlotTexelSize(6);
    RenderDevice::SetSlotTexelSize(9);
    RenderDevice::SetSlotTexelSize(30);
    EXPECT_EQ(RenderDevice::GetScreenTexelSize().x, 1.0f / 128.0f);
}

TEST_F(RenderTargetSlots, BelowLevelTwoThereAreNoSlots) {
    D3D9CapsProfile profile;
    profile.pixelShaderVersion = D3DPS_VERSION(1, 4);
    UseRecorder(profile);
    ASSERT_TRUE(CreateWindowed());
    // The device is still created at this shader level, so a successful creation does not mean
    // that there are slots.
    EXPECT_FALSE(RenderDevice::HasSlotTable());
}

} // namespace
