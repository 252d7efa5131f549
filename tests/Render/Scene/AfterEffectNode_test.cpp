// After-effect pass trees on the recorder: where each pass of a node draws (primary, secondary or
// back buffer), the double buffer of a slot drawn by several passes and its return, a producer
// shared by two trees running once, stage-drawn inputs making no child, a missing producer
// failing the tree, and the first-pass source flags by effect and root type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Render/Device/K7AfterEffect.h"
#include "Render/Device/K7RenderTarget.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Scene/AfterEffectNode.h"
#include "Render/Scene/K7RenderBucket.h"
#include "tests/Render/Device/AfterEffectTestSupport.h"
#include "tests/Render/Device/EffectTestSupport.h"

namespace {

using namespace effect_test;

// One draw of a quad pass as the drawer saw it.
struct Drawn {
    int32_t type;
    int32_t pass;
    char target; // 'P' primary, 'S' secondary of the drawing slot, 'B' back buffer, '?' other
    uint32_t flags;
};
std::vector<Drawn> gDrawn;

bool Bound(IDirect3DSurface9 *bound, K7RenderTarget *target) {
    if (target == nullptr || bound == nullptr)
        return false;
    IDirect3DSurface9 *surface = target->AcquireSurface();
    const bool same = surface == bound;
    if (surface != nullptr)
        surface->Release();
    return same;
}

void RecordDraw(const Handle<K7EffectBinary> &effect, int32_t pass, const K7RenderInst *) {
    IDirect3DSurface9 *bound = nullptr;
    RenderDevice::GetDevice()->GetRenderTarget(0, &bound);
    char target = '?';
    const RenderTargetSlot &slot = RenderDevice::GetSlot(RenderDevice::GetDrawingSlot());
    if (bound != nullptr && bound == RenderDevice::GetState().mpBackBuffer)
        target = 'B';
    else if (Bound(bound, slot.mpTarget))
        target = 'P';
    else if (Bound(bound, slot.mpSecondTarget))
        target = 'S';
    if (bound != nullptr)
        bound->Release();
    const K7EffectBinary *binary = effect.GetObject();
    gDrawn.push_back({binary != nullptr ? binary->mEffectType : -1, pass, target, RenderDevice::GetFirstPassFlags()});
}

// A full-screen pass of technique 0 repeated `passes` times.
std::string Effect(const std::string &type, int passes) {
    std::string manifest = "effect " + type + "\ntechnique 0\n";
    for (int i = 0; i < passes; ++i)
        manifest += std::string("pass\nstreams 0x3\nvs\n") + kScreenQuadVs3 + "end\nps\n" + kCopyPs3 +
                    "end\npixel Sampler_sRenderTargetMap 0\n";
    return manifest + "sampler sRenderTargetMap Filtered 0\n";
}

class AfterEffectNodeTest : public EffectTest {
protected:
    void SetUp() override {
        EffectTest::SetUp();
        gDrawn.clear();
        K7RenderBucket::SetQuadDrawer(&RecordDraw);
    }
    void TearDown() override {
        K7RenderBucket::SetQuadDrawer(nullptr);
        RenderDevice::LowerFirstPassFlags();
        RenderDevice::SetRunningAfterEffectType(-1);
        RenderDevice::DestroyAfterEffects();
        RenderDevice::ReleaseSlotTargets();
        EffectTest::TearDown();
    }
    // Writes the effects, starts the device and clears every slot's rendered flag.
    void StartWith(const std::string &manifest) {
        WriteEffects(manifest);
        ASSERT_TRUE(Start(64, 32));
        ASSERT_TRUE(RenderDevice::HasSlotTable());
        for (int32_t id = 0; id < RenderDevice::kSlotCount; ++id)
            RenderDevice::GetSlot(id).mbRendered = false;
        gDrawn.clear();
    }
    K7AfterEffect *Make(int32_t type, std::vector<int32_t> inputs, std::vector<int32_t> outputs) {
        K7AfterEffect *afterEffect = RenderDevice::CreateAfterEffect(type);
        EXPECT_NE(afterEffect, nullptr) << type;
        if (afterEffect == nullptr)
            return nullptr;
        afterEffect->mInputs = std::move(inputs);
        for (int32_t output : outputs)
            afterEffect->AddOutput(output);
        return afterEffect;
    }
    static std::string Targets() {
        std::string targets;
        for (const Drawn &d : gDrawn)
            targets += d.target;
        return targets;
    }
};

TEST_F(AfterEffectNodeTest, OnePassDrawsIntoThePrimaryAndThreePassesPingPongBackToIt) {
    StartWith(Effect("FX_Color", 1) + Effect("FX_Levels", 3));
    AfterEffectNode one(Make(41, {0}, {5}));
    ASSERT_TRUE(one.Build());
    ASSERT_TRUE(one.Execute(false));
    EXPECT_EQ(Targets(), "P");
    EXPECT_EQ(RenderDevice::GetSlot(5).mpSecondTarget, nullptr);
    EXPECT_TRUE(RenderDevice::GetSlot(5).mbRendered);

    gDrawn.clear();
    AfterEffectNode three(Make(42, {0}, {9}));
    ASSERT_TRUE(three.Build());
    ASSERT_TRUE(three.Execute(false));
    ASSERT_EQ(gDrawn.size(), 3u);
    EXPECT_EQ(Targets(), "PSP");
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(gDrawn[static_cast<size_t>(i)].pass, i);
    // The second buffer went back to the cache.
    EXPECT_EQ(RenderDevice::GetSlot(9).mpSecondTarget, nullptr);
    EXPECT_EQ(RenderDevice::GetSlot(9).mpCurrent, nullptr);
    EXPECT_TRUE(RenderDevice::GetSlot(9).mbRendered);
    EXPECT_EQ(RenderDevice::GetDrawingSlot(), -1);
}

TEST_F(AfterEffectNodeTest, TheLastPassOfTheLastRootGoesToTheBackBuffer) {
    StartWith(Effect("FX_Levels", 3) + Effect("FX_Color", 1));
    AfterEffectNode three(Make(42, {0}, {0}));
    ASSERT_TRUE(three.Build());
    EXPECT_TRUE(three.WritesBackBuffer());
    ASSERT_TRUE(three.Execute(true));
    EXPECT_EQ(Targets(), "PSB");
    gDrawn.clear();
    AfterEffectNode one(Make(41, {0}, {5}));
    ASSERT_TRUE(one.Build());
    EXPECT_FALSE(one.WritesBackBuffer());
    ASSERT_TRUE(one.Execute(true));
    EXPECT_EQ(Targets(), "B");
}

TEST_F(AfterEffectNodeTest, TwoRootsSharingAProducerRunItOnce) {
    StartWith(Effect("FX_GaussianBlurX1", 1) + Effect("FX_Color", 1) + Effect("FX_Levels", 1));
    Make(35, {0, 23}, {1});
    AfterEffectNode first(Make(41, {0, 1}, {5})), second(Make(42, {1, 0}, {0}));
    ASSERT_TRUE(first.Build());
    ASSERT_TRUE(second.Build());
    ASSERT_EQ(first.GetChildCount(), 1);
    ASSERT_EQ(second.GetChildCount(), 1);
    EXPECT_EQ(second.GetChild(0)->GetAfterEffect()->GetType(), 35);
    ASSERT_TRUE(first.Execute(false));
    ASSERT_TRUE(second.Execute(true));
    std::vector<int32_t> types;
    for (const Drawn &d : gDrawn)
        types.push_back(d.type);
    EXPECT_EQ(types, (std::vector<int32_t>{35, 41, 42}));
    EXPECT_EQ(Targets(), "PPB");
}

TEST_F(AfterEffectNodeTest, StageDrawnInputsMakeNoChildAndAMissingProducerFailsTheTree) {
    StartWith(Effect("FX_Color", 1) + Effect("FX_Levels", 1));
    AfterEffectNode stageOnly(Make(41, {6, 0, 7, 19, 20, 21, 23}, {5}));
    EXPECT_TRUE(stageOnly.Build());
    EXPECT_EQ(stageOnly.GetChildCount(), 0);
    // Nothing writes kind 9.
    AfterEffectNode orphan(Make(42, {0, 9}, {0}));
    EXPECT_FALSE(orphan.Build());
    EXPECT_TRUE(gDrawn.empty());
}

// A node built again follows its after effect's inputs as they are now: children are added,
// changed and dropped to match, and a failure keeps the children before the missing producer,
// as a node built for the first time does.
TEST_F(AfterEffectNodeTest, BuildingAgainFollowsTheInputsAsTheyAreNow) {
    StartWith(Effect("FX_GaussianBlurX1", 1) + Effect("FX_Color", 1) + Effect("FX_Levels", 1));
    Make(35, {0, 23}, {1});
    Make(42, {0}, {2});
    K7AfterEffect *color = Make(41, {0, 1}, {5});
    auto types = [](const AfterEffectNode &node) {
        std::vector<int32_t> children;
        for (int32_t i = 0; i < node.GetChildCount(); ++i)
            children.push_back(node.GetChild(i)->GetAfterEffect()->GetType());
        return children;
    };
    AfterEffectNode node(color);
    ASSERT_TRUE(node.Build());
    EXPECT_EQ(types(node), std::vector<int32_t>{35});
    color->mInputs = {1, 2, 1};
    ASSERT_TRUE(node.Build());
    EXPECT_EQ(types(node), (std::vector<int32_t>{35, 42, 35}));
    color->mInputs = {2};
    ASSERT_TRUE(node.Build());
    EXPECT_EQ(types(node), std::vector<int32_t>{42});
    // Nothing writes slot 9.
    color->mInputs = {1, 9, 2};
    EXPECT_FALSE(node.Build());
    EXPECT_EQ(types(node), std::vector<int32_t>{35});
    AfterEffectNode fresh(color);
    EXPECT_FALSE(fresh.Build());
    EXPECT_EQ(types(fresh), std::vector<int32_t>{35});
}

TEST_F(AfterEffectNodeTest, TheFirstPassRaisesTheSourceFlagOfItsEffectAndRootTypeAndLaterPassesLowerAll) {
    std::string manifest = Effect("FX_GaussianBlurX1", 2);
    const std::vector<std::string> names = AfterEffectTypeNames();
    for (int k = 0; k < 8; ++k)
        manifest += Effect(names[static_cast<size_t>(10 + k)], 1); // the shadow-map blurs
    StartWith(manifest);
    AfterEffectNode blur(Make(35, {0, 23}, {1}));
    ASSERT_TRUE(blur.Build());
    // Under the glow (32): flag 0; under the 2D shadow (31): flag 1; under another root: none.
    const struct {
        int32_t root;
        uint32_t first;
    } roots[] = {{32, 0x1u}, {31, 0x2u}, {41, 0x0u}};
    for (const auto &r : roots) {
        gDrawn.clear();
        RenderDevice::LowerFirstPassFlags();
        RenderDevice::GetSlot(1).mbRendered = false;
        RenderDevice::SetRunningAfterEffectType(r.root);
        ASSERT_TRUE(blur.Execute(false));
        ASSERT_EQ(gDrawn.size(), 2u);
        EXPECT_EQ(gDrawn[0].flags, r.first) << r.root;
        EXPECT_EQ(gDrawn[1].flags, 0u) << r.root;
    }
    // Shadow-map blur k (types 22 to 29) raises flag k + 2 whatever the root, and its first pass
    // leaves a flag already raised.
    for (int32_t type = 22; type <= 29; ++type) {
        gDrawn.clear();
        RenderDevice::LowerFirstPassFlags();
        RenderDevice::RaiseFirstPassFlag(0);
        RenderDevice::SetRunningAfterEffectType(41);
        AfterEffectNode map(Make(type, {0, 23}, {11 + (type - 22)}));
        ASSERT_TRUE(map.Build());
        ASSERT_TRUE(map.Execute(false));
        ASSERT_EQ(gDrawn.size(), 1u);
        EXPECT_EQ(gDrawn[0].flags, 0x1u | (1u << (type - 20))) << type;
        EXPECT_EQ(gDrawn[0].type, type);
    }
}

// A one-pass blur under the glow raises flag 0 for its pass only: the after effect that runs next
// (the colour tint) reads the scene picture again.
TEST_F(AfterEffectNodeTest, AOnePassBlurLeavesNoSourceFlagForTheAfterEffectsAfterIt) {
    StartWith(Effect("FX_GaussianBlurX1", 1) + Effect("FX_Color", 1));
    AfterEffectNode blur(Make(35, {0, 23}, {1}));
    AfterEffectNode tint(Make(41, {0}, {0}));
    ASSERT_TRUE(blur.Build());
    ASSERT_TRUE(tint.Build());
    RenderDevice::LowerFirstPassFlags();
    RenderDevice::SetRunningAfterEffectType(32);
    ASSERT_TRUE(blur.Execute(false));
    EXPECT_EQ(RenderDevice::GetFirstPassFlags(), 0u);
    RenderDevice::SetRunningAfterEffectType(41);
    ASSERT_TRUE(tint.Execute(true));
    ASSERT_EQ(gDrawn.size(), 2u);
    EXPECT_EQ(gDrawn[0].flags, 0x1u);
    EXPECT_EQ(gDrawn[1].flags, 0u);
    EXPECT_EQ(gDrawn[1].target, 'B');
}

TEST_F(AfterEffectNodeTest, SlotsSwapOnlyWithASecondBuffer) {
    ASSERT_TRUE(Start(64, 32));
    K7RenderTarget primary, secondary;
    RenderTargetSlot &slot = RenderDevice::GetSlot(3);
    slot.mpTarget = &primary;
    EXPECT_FALSE(RenderDevice::SwapSlot(3));
    EXPECT_FALSE(RenderDevice::SwapSlot(22));
    slot.mpSecondTarget = &secondary;
    slot.mpCurrent = &primary;
    ASSERT_TRUE(RenderDevice::SwapSlot(3));
    EXPECT_EQ(slot.mpCurrent, &secondary);
    EXPECT_EQ(slot.mpPrevious, &primary);
    ASSERT_TRUE(RenderDevice::SwapSlot(3));
    EXPECT_EQ(slot.mpCurrent, &primary);
    EXPECT_EQ(slot.mpPrevious, &secondary);
    slot.mpTarget = slot.mpSecondTarget = slot.mpCurrent = slot.mpPrevious = nullptr;
}

} // namespace
