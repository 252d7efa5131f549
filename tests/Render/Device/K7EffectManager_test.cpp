// The effect manager: variant names in suffix order, the feature filter, the eight validity
// rules, the masking of a request by its type, the technique names, the state CRC against a
// fold this test makes from its own copies of the tables, the manager's life, the loader's
// message for a missing variant, the quality levels with the techniques they select from a
// probe effect written by the packer, and the frame: its flag and the loader's per-frame step.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Render/Device/K7EffectManager.h"
#include "Render/Device/K7RenderStateBlock.h"
#include "Render/Device/K7EffectParameters.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "tests/Render/Device/EffectTestSupport.h"

using effect_test::EffectTest;

namespace {

TEST(EffectManagerNames, VariantNamesTakeTheSuffixesInTableOrder) {
    const struct {
        const char *base;
        uint32_t features;
        uint32_t variance;
        const char *name;
    } cases[] = {
        {"NormalMap3Lights", 0x49, 0x2, "NormalMap3Lights_SKN_LGT_SPC_2LGT"},
        {"NormalMap3Lights", 0x10, 0x8, "NormalMap3Lights_ENV_0LGT"},
        {"NormalMap3Lights", 0x7F, 0x0, "NormalMap3Lights_SKN_BMP_ENV_SCM_LGT_AMB_SPC"},
        {"NormalMap3Lights", 0x0B, 0x300000, "NormalMap3Lights_SKN_BMP_LGT_DL1_DL2"},
        {"SceneShadowBuffer", 0x1, 0x8020, "SceneShadowBuffer_SKN_7SL_LQ"},
        {"FX_Outline", 0x0, 0x4000, "FX_Outline_LQ"},
        {"X", 0x0, 0x7FFFFF,
         "X_VND_2LGT_1LGT_0LGT_VNTM_DL0_DL1_DL2_7SL_6SL_5SL_4SL_3SL_2SL_1SL_LQ_FOG_HQ_MQ_LQ_ATST"},
        {"", 0x0, 0x0, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(std::string(K7EffectManager::GetVariantName(String(c.base), c.features, c.variance).c_str()),
                  c.name)
            << c.name;
    EXPECT_EQ(std::string(K7EffectManager::GetVariantFileName(0, 0x7F, 0).c_str()),
              "NormalMap3Lights_SKN_BMP_ENV_SCM_LGT_AMB_SPC.k7fxb");
    // Type 4 has no effect file: the name still comes from the type's name.
    EXPECT_EQ(std::string(K7EffectManager::GetVariantFileName(4, 0x1, 0).c_str()), "NPRenderingSmooth_SKN.k7fxb");
    EXPECT_EQ(K7EffectManager::GetEffectFileName(4), nullptr);
    EXPECT_STREQ(K7EffectManager::GetEffectFileName(32), "ScreenSpaceFX\\FullScreenGlow.fx");
    EXPECT_STREQ(K7EffectManager::GetEffectName(56), "");
    EXPECT_EQ(K7EffectManager::GetAllowedVariance(-1), 0u);
}

TEST(EffectManagerNames, FeaturesWithoutLightsLoseBumpSpecularColourMapAndSpecular) {
    EXPECT_EQ(K7EffectManager::FilterFeatures(0x7F, 0x8), 0x39u);
    EXPECT_EQ(K7EffectManager::FilterFeatures(0x12, 0x8), 0x10u);
    EXPECT_EQ(K7EffectManager::FilterFeatures(0x7F, 0x4), 0x7Fu);
    EXPECT_EQ(K7EffectManager::FilterFeatures(0x46, 0x0), 0x46u);
}

TEST(EffectManagerNames, TheValidityRules) {
    const struct {
        uint32_t features;
        uint32_t variance;
        bool valid;
    } cases[] = {
        {0x00, 0x000000, true},
        {0x04, 0x000000, false},  // 1: a specular colour map without specular
        {0x44, 0x000000, true},
        {0x00, 0x000001, false},  // 2: displacement without lighting
        {0x08, 0x000001, true},
        {0x08, 0x000009, false},  // 3: no lights with displacement
        {0x00, 0x080008, false},  // 3: no lights with a detail level
        {0x02, 0x000008, false},  // 3: no lights with a bump map
        {0x40, 0x000008, false},  // 3: no lights with specular
        {0x10, 0x000008, true},
        {0x00, 0x00000C, false},  // 4: two light counts
        {0x00, 0x000006, false},
        {0x00, 0x100004, false},  // 5: detail level 1 with one light
        {0x00, 0x100002, true},   //    and with two
        {0x00, 0x200000, false},  // 6: detail level 2 alone
        {0x00, 0x300002, false},  //    detail level 2 with two lights
        {0x00, 0x300000, true},   //    both with three lights
        {0x00, 0x000060, false},  // 7: two shadow-light counts
        {0x00, 0x000800, true},
        {0x00, 0x003000, false},  // 8: two qualities
        {0x00, 0x004000, true},
        {0x00, 0x008000 | 0x004000, true}, // the two "_LQ" bits are not both qualities
    };
    for (const auto &c : cases)
        EXPECT_EQ(K7EffectManager::IsValidVariant(0, c.features, c.variance), c.valid)
            << std::hex << c.features << " " << c.variance;
}

TEST(EffectManagerNames, TechniqueNames) {
    const char *const names[] = {"DefaultTechnique",        "DefaultTechnique_MEDIUM",     "DefaultTechnique_SLOW",
                                 "DefaultTechnique_2_0",    "DefaultTechnique_2_0_MEDIUM", "DefaultTechnique_2_0_SLOW",
                                 "DefaultTechnique_1_0",    "DefaultTechnique_iPhoneEmulation"};
    for (int i = 0; i < 8; ++i)
        EXPECT_STREQ(K7EffectManager::GetTechniqueName(i), names[i]);
    EXPECT_STREQ(K7EffectManager::GetTechniqueName(8), "Unknown");
    EXPECT_STREQ(K7EffectManager::GetTechniqueName(-1), "Unknown");
}

// The effect file names, for the test's own fold (those under "ScreenSpaceFX" are marked by their
// "FullScreen" start).
const char *const kFileNames[] = {
    "NormalMap3Lights.fx", "NPRendering.fx", "NPRenderingNoSilhouette.fx", "NPRenderingEnv.fx",
    "SubsurfaceScattering.fx", "Text.fx", "Movie.fx", "SceneGlowAlphaBlend.fx", "SceneGlowAlphaTest.fx",
    "SceneGlow.fx", "SceneShadowBuffer.fx", "SceneSoftShadowBuffer.fx", "FX_ScreenSpaceUV.fx",
    "SceneShadowMap.fx", "SceneSoftShadowMap.fx", "SceneSoftShadowMapClear.fx", "Scene2DShadow.fx",
    "ScenePreZ.fx", "ScenePreZAlphaTest.fx", "SceneDepthOfField.fx", "Simple.fx",
    "FullScreenShadowMap0Blur.fx", "FullScreenShadowMap1Blur.fx", "FullScreenShadowMap2Blur.fx",
    "FullScreenShadowMap3Blur.fx", "FullScreenShadowMap4Blur.fx", "FullScreenShadowMap5Blur.fx",
    "FullScreenShadowMap6Blur.fx", "FullScreenShadowMap7Blur.fx", "FullScreen2DShadowDiffMask.fx",
    "FullScreen2DShadowFinal.fx", "FullScreenGlow.fx", "FullScreenDepthOfField.fx",
    "FullScreenDimSelection.fx", "FullScreenGaussianBlur.fx", "FullScreenGaussianBlurX2.fx",
    "FullScreenGaussianBlurX3.fx", "FullScreenGaussianBlurX4.fx", "FullScreenSimple.fx",
    "FullScreenSimpleAlphaBlend.fx", "FullScreenColor.fx", "FullScreenLevels.fx", "SceneNormal.fx",
    "SceneDepth.fx", "SceneDepthVisibility.fx", "SceneFlatColor.fx", "SceneEnvLighting.fx",
    "FullScreenOutline.fx", "FullScreenFinalOutline.fx", "FullScreenOutlineBlur.fx",
    "SceneFlatColorNoAlpha.fx", "SceneFlatColorClearAlpha.fx", "SceneShadowBufferAlpha.fx",
    "DynamicLightMap.fx", "SceneShadowBufferHQ.fx" };
// The twenty render-state field widths.
const uint32_t kWidths[] = {1, 5, 1, 1, 4, 2, 1, 1, 4, 8, 1, 3, 4, 4, 4, 1, 3, 4, 4, 32};

uint32_t Fold(uint32_t h, uint32_t word) { return (h * 16777619u) ^ word; }

TEST(EffectManagerCrc, TheStateCrcFoldsFileNamesTableAndLayout) {
    K7RenderStateBlock::InitializeLayout();
    K7EffectParameters::Initialize();
    uint32_t expected = 0x050C5D1Du;
    int files = 0;
    for (const char *name : kFileNames) {
        std::string path = name;
        if (path.rfind("FullScreen", 0) == 0)
            path = "ScreenSpaceFX\\" + path; // one backslash
        for (char c : path)
            expected = Fold(expected, static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c))));
        ++files;
    }
    EXPECT_EQ(files, 55);
    // The table's fold is checked against the test's own table in the parameter tests; here it
    // is the middle step of the chain.
    expected = K7EffectParameters::HashTable(expected);
    for (uint32_t width : kWidths)
        expected = Fold(expected, width);
    EXPECT_EQ(K7EffectManager::ComputeStateCRC(), expected);
    EXPECT_EQ(K7EffectManager::GetStateCRC(), expected);
    // Every type with a file is counted once: 56 types less type 4.
    int withFile = 0;
    for (int type = 0; type < K7EffectManager::kEffectTypeCount; ++type)
        withFile += K7EffectManager::GetEffectFileName(type) != nullptr ? 1 : 0;
    EXPECT_EQ(withFile, 55);
}

// --- With a device and the object cache ----------------------------------------------------------

class EffectManagerTest : public EffectTest {};

// Most tests write their effects after the device is made.
class StartedEffectManagerTest : public EffectTest {
protected:
    void SetUp() override {
        EffectTest::SetUp();
        ASSERT_TRUE(Start());
    }
};

TEST_F(StartedEffectManagerTest, CreateBuildsOnceAndShutdownUnloadsTheBinaries) {
    const int32_t builds = K7EffectManager::GetBuildCount();
    EXPECT_TRUE(K7EffectManager::Create());
    EXPECT_EQ(K7EffectManager::GetBuildCount(), builds);
    WriteEffects("effect Simple\ntechnique 0\n" + effect_test::TexturedPass(3));
    {
        Handle<K7EffectBinary> handle = K7EffectManager::GetEffectVariant(21, 0x7F, 0xFFFF);
        ASSERT_NE(handle.GetObject(), nullptr);
        EXPECT_TRUE(handle.GetObjectName().EqualsNoCase(String("Simple.k7fxb")));
        EXPECT_TRUE(handle.GetHandleObjectInfo()->IsLoaded());
    }
    K7EffectManager::Shutdown();
    EXPECT_FALSE(K7EffectManager::Exists());
    Handle<K7EffectBinary> again(String("Simple.k7fxb"));
    EXPECT_EQ(again.GetHandleObjectInfo()->mpObject, nullptr) << "the binary was unloaded";
    // Without a manager no variant is asked for.
    EXPECT_TRUE(K7EffectManager::GetEffectVariant(21, 0, 0).IsNull());
    K7EffectManager::Shutdown();
    EXPECT_TRUE(K7EffectManager::Create());
    EXPECT_EQ(K7EffectManager::GetBuildCount(), builds + 1);
}

TEST_F(StartedEffectManagerTest, RequestsAreMaskedByTheirTypeAndInvalidOnesGiveNothing) {
    const struct {
        int32_t type;
        uint32_t features;
        uint32_t variance;
        const char *name; // null: an empty handle
    } cases[] = {
        {21, 0x7F, 0x3FFFFF, "Simple.k7fxb"},
        {4, 0x1, 0x0, "NPRenderingSmooth_SKN.k7fxb"},
        {4, 0x7F, 0x2, "NPRenderingSmooth_SKN.k7fxb"},
        {0, 0x12, 0x8, "NormalMap3Lights_ENV_0LGT.k7fxb"},
        {0, 0x04, 0x0, nullptr},      // a specular colour map without specular
        {0, 0x00, 0x200000, nullptr}, // detail level 2 alone
        {5, 0x00, 0x20000, "SubsurfaceScattering_FOG.k7fxb"},
        {56, 0x0, 0x0, nullptr},
        {-1, 0x0, 0x0, nullptr},
    };
    for (const auto &c : cases) {
        mConsole.Clear();
        Handle<K7EffectBinary> handle = K7EffectManager::GetEffectVariant(c.type, c.features, c.variance);
        if (c.name == nullptr) {
            EXPECT_TRUE(handle.IsNull()) << c.type;
            EXPECT_TRUE(mConsole.Get().empty()) << "an invalid request logs nothing";
            continue;
        }
        EXPECT_TRUE(handle.GetObjectName().EqualsNoCase(String(c.name))) << handle.GetObjectName().c_str();
        // None of these files exists: the loader says so with the resource's full name.
        EXPECT_TRUE(LoggedLine(std::string("Failed to load effect ") + c.name + "\n")) << c.name;
        EXPECT_EQ(handle.GetObject(), nullptr);
    }
}

// A request asked again answers what a fresh lookup would: the record filed under the variant's
// name now, with the handle counts a lookup leaves, even after the record it answered before
// left the object cache (the old record stays alive here, held by a handle, so a stale answer
// would show).
TEST_F(StartedEffectManagerTest, ARepeatedRequestFollowsTheRecordFiledNow) {
    WriteEffects("effect Simple\ntechnique 0\n" + effect_test::TexturedPass(3));
    ObjCacheMgr &cache = *ObjCacheMgr::GetInstance();
    const auto filed = [&cache]() {
        return cache.FindCachedObjectOrEmpty(String("Simple.k7fxb")).GetHandleObjectInfo();
    };
    const struct {
        const char *what;
        void (*leave)(ObjCacheMgr &cache, HandleObjectInfo *record);
    } ways[] = {
        {"flushed", [](ObjCacheMgr &c, HandleObjectInfo *record) { c.FlushCachedObject(record); }},
        {"renamed", [](ObjCacheMgr &c, HandleObjectInfo *) { c.RenameCachedObject("Simple.k7fxb", "Other.k7fxb"); }},
    };
    for (const auto &way : ways) {
        Handle<K7EffectBinary> first = K7EffectManager::GetEffectVariant(21, 0x7F, 0xFFFF);
        ASSERT_NE(first.GetObject(), nullptr) << way.what;
        HandleObjectInfo *record = first.GetHandleObjectInfo();
        const int32_t count = record->mHandleCount;
        for (int ask = 0; ask < 3; ++ask) {
            Handle<K7EffectBinary> again = K7EffectManager::GetEffectVariant(21, 0x7F, 0xFFFF);
            EXPECT_EQ(again.GetHandleObjectInfo(), record) << way.what;
            EXPECT_EQ(record->mHandleCount, count + 1) << way.what;
        }
        EXPECT_EQ(record->mHandleCount, count) << way.what;
        way.leave(cache, record);
        ASSERT_NE(filed(), record) << way.what;
        mConsole.Clear();
        Handle<K7EffectBinary> now = K7EffectManager::GetEffectVariant(21, 0x7F, 0xFFFF);
        EXPECT_NE(now.GetHandleObjectInfo(), record) << way.what;
        EXPECT_EQ(now.GetHandleObjectInfo(), filed()) << way.what;
        EXPECT_TRUE(now.GetObjectName().EqualsNoCase(String("Simple.k7fxb"))) << way.what;
        EXPECT_NE(now.GetObject(), nullptr) << way.what;
        EXPECT_FALSE(LoggedLine("Failed to load effect Simple.k7fxb\n")) << way.what;
    }
}

// Whatever was remembered, no answer comes without a manager; and a missing variant is looked
// up (and reported) every time it is asked for.
TEST_F(StartedEffectManagerTest, ShutdownForgetsAndMissingVariantsAreReportedEachTime) {
    WriteEffects("effect Simple\ntechnique 0\n" + effect_test::TexturedPass(3));
    // A locked binary keeps its object through the shutdown's unloading.
    HandleLock<K7EffectBinary> locked(K7EffectManager::GetEffectVariant(21, 0, 0));
    ASSERT_NE(locked.GetObject(), nullptr);
    ASSERT_EQ(K7EffectManager::GetEffectVariant(21, 0, 0).GetHandleObjectInfo(), locked.GetHandleObjectInfo());
    K7EffectManager::Shutdown();
    ASSERT_NE(locked.GetHandleObjectInfo()->mpObject, nullptr);
    EXPECT_TRUE(K7EffectManager::GetEffectVariant(21, 0, 0).IsNull());
    ASSERT_TRUE(K7EffectManager::Create());
    EXPECT_EQ(K7EffectManager::GetEffectVariant(21, 0, 0).GetHandleObjectInfo(), locked.GetHandleObjectInfo());
    for (int ask = 0; ask < 2; ++ask) {
        mConsole.Clear();
        EXPECT_TRUE(K7EffectManager::GetEffectVariant(0, 0x1, 0x0).GetObject() == nullptr);
        EXPECT_TRUE(LoggedLine("Failed to load effect NormalMap3Lights_SKN.k7fxb\n")) << ask;
    }
}

// A loader that counts its per-frame steps and can refuse to start.
struct CountingLoader final : K7EffectManagerImpl {
    static inline int sUpdates = 0;
    static inline bool sStarts = true;
    bool Initialize() override { return sStarts; }
    Handle<K7EffectBinary> GetEffectBinary(int32_t, uint32_t, uint32_t) override { return {}; }
    void Update() override { ++sUpdates; }
};
K7EffectManagerImpl *MakeCountingLoader() { return new CountingLoader(); }

class EffectManagerFrameTest : public EffectTest {
protected:
    void SetUp() override {
        EffectTest::SetUp();
        CountingLoader::sUpdates = 0;
        CountingLoader::sStarts = true;
        K7EffectManager::Shutdown();
        K7EffectManager::SetLoaderFactory(&MakeCountingLoader);
    }
    void TearDown() override {
        K7EffectManager::Shutdown();
        K7EffectManager::SetLoaderFactory(nullptr);
        EffectTest::TearDown();
    }
};

TEST_F(EffectManagerFrameTest, TheFrameFlagIsSetBetweenBeginAndEndWithOrWithoutAManager) {
    for (bool withManager : {false, true}) {
        if (withManager) {
            ASSERT_TRUE(K7EffectManager::Create());
        }
        EXPECT_FALSE(K7EffectManager::IsInFrame()) << withManager;
        K7EffectManager::BeginFrame();
        EXPECT_TRUE(K7EffectManager::IsInFrame()) << withManager;
        K7EffectManager::BeginFrame();
        EXPECT_TRUE(K7EffectManager::IsInFrame()) << "a second begin keeps it";
        K7EffectManager::EndFrame();
        EXPECT_FALSE(K7EffectManager::IsInFrame()) << withManager;
        K7EffectManager::EndFrame();
        EXPECT_FALSE(K7EffectManager::IsInFrame());
    }
    K7EffectManager::BeginFrame();
    K7EffectManager::ResetProcessDefaults();
    EXPECT_FALSE(K7EffectManager::IsInFrame()) << "a new process has no frame in progress";
}

TEST_F(EffectManagerFrameTest, UpdateGivesTheLoaderItsStepOnlyWhileTheManagerExists) {
    K7EffectManager::Update();
    EXPECT_EQ(CountingLoader::sUpdates, 0) << "no manager, no step";
    ASSERT_TRUE(K7EffectManager::Create());
    ASSERT_NE(dynamic_cast<CountingLoader *>(K7EffectManager::GetImpl()), nullptr);
    for (int i = 1; i <= 3; ++i) {
        K7EffectManager::Update();
        EXPECT_EQ(CountingLoader::sUpdates, i);
    }
    K7EffectManager::Shutdown();
    K7EffectManager::Update();
    EXPECT_EQ(CountingLoader::sUpdates, 3);
}

TEST_F(EffectManagerFrameTest, ALoaderThatDoesNotStartLeavesNoManager) {
    CountingLoader::sStarts = false;
    mConsole.Clear();
    EXPECT_FALSE(K7EffectManager::Create());
    EXPECT_FALSE(K7EffectManager::Exists());
    EXPECT_TRUE(LoggedLine("Failed to initialize K7EffectManagerImpl\n", "Render"));
    K7EffectManager::Update();
    EXPECT_EQ(CountingLoader::sUpdates, 0);
}

TEST_F(EffectManagerTest, QualityLevelsSelectTheirFirstTechnique) {
    // A probe with techniques 0 (model 3) and 3 (model 2): every technique number counts as
    // supported (a missing one falls back to the first), so each level selects its row's first.
    WriteEffects("effect NormalMap3Lights features 0x7F\ntechnique 0\n" + effect_test::TexturedPass(3) +
                 "technique 3\n" + effect_test::TexturedPass(2));
    ASSERT_TRUE(Start());
    const struct {
        int32_t level;
        int32_t technique;
        int32_t detail;
    } rows[] = {{9, 0, 0}, {8, 1, 1}, {7, 2, 1}, {6, 3, 0}, {5, 4, 0}, {4, 5, 2}, {3, 6, 3}, {0, 6, 3}, {10, 6, 3}};
    for (const auto &row : rows) {
        K7EffectManager::SetQualityLevel(row.level);
        EXPECT_EQ(K7EffectManager::GetCurrentTechnique(), row.technique) << row.level;
        EXPECT_EQ(K7EffectManager::GetQualityLevel(), row.level);
        EXPECT_EQ(K7EffectManager::GetDetailLevel(), row.detail) << row.level;
    }
    EXPECT_EQ(K7EffectManager::SelectTechnique(7), 7);
    EXPECT_TRUE(K7EffectManager::IsTechniqueSupported(0));
}

TEST_F(EffectManagerTest, WithoutASupportedTechniqueTheLevelChangesButNotTheTechnique) {
    // First a probe that runs: level 6 selects technique 3.
    WriteEffects("effect NormalMap3Lights features 0x7F\ntechnique 0\n" + effect_test::TexturedPass(3));
    ASSERT_TRUE(Start());
    K7EffectManager::SetQualityLevel(6);
    ASSERT_EQ(K7EffectManager::GetCurrentTechnique(), 3);
    // Then a probe whose only technique has a pixel shader the device refuses (it reads an input
    // it does not declare): no technique is supported, and level 4 (which tries 5 and 6 only)
    // keeps technique 3.
    K7EffectManager::Shutdown();
    WriteEffects("effect NormalMap3Lights features 0x7F\ntechnique 0\npass\nstreams 0x1\nvs\n"
                 "vs_2_0\ndcl_position v0\nmov oPos, v0\nend\nps\nps_2_0\nmov oC0, t0\nend\n");
    ASSERT_TRUE(K7EffectManager::Create());
    mConsole.Clear();
    K7EffectManager::SetQualityLevel(4);
    EXPECT_EQ(K7EffectManager::GetCurrentTechnique(), 3);
    EXPECT_EQ(K7EffectManager::GetQualityLevel(), 4);
    EXPECT_EQ(K7EffectManager::GetDetailLevel(), 2);
    EXPECT_TRUE(LoggedLine("Shader compile failed\n", "Render"));
    EXPECT_FALSE(K7EffectManager::IsTechniqueSupported(0));
}

TEST_F(StartedEffectManagerTest, AMissingProbeSupportsNothing) {
    K7EffectManager::SetQualityLevel(8);
    EXPECT_EQ(K7EffectManager::GetCurrentTechnique(), 0);
    EXPECT_EQ(K7EffectManager::GetDetailLevel(), 1);
    EXPECT_TRUE(LoggedLine("Failed to load effect NormalMap3Lights_SKN_BMP_ENV_SCM_LGT_AMB_SPC.k7fxb\n"));
    EXPECT_FALSE(K7EffectManager::IsTechniqueSupported(7));
    EXPECT_EQ(K7EffectManager::SelectTechnique(7), 0);
}

} // namespace
