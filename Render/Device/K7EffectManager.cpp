// The effect manager: the effect-type table, variant names and validity, techniques and quality
// levels, the state CRC, and the loader of precompiled effect files.
#include "Render/Device/K7EffectManager.h"

#include "Core/Console.h"
#include "Render/Device/K7Effect.h"
#include "Render/Device/K7EffectBinary.h"
#include "Render/Device/K7EffectParameters.h"
#include "Render/Device/K7RenderStateBlock.h"
#include "Render/Device/RenderDeviceHooks.h"
#include "Resource/ObjCache/ObjCacheMgr.h"

namespace {

// One row of the effect-type table. The two masks say which request bits mean something for the
// type; GetEffectVariantUncached drops the others before it builds a name.
struct EffectType {
    const char *mpName;
    // Null for a type without a source file, as in row 4; ComputeStateCRC skips such a row.
    const char *mpFileName;
    uint32_t mAllowedFeatures;
    uint32_t mAllowedVariance;
};

// The row index is the effect type number, so inserting or moving a row renumbers the types after
// it. A row too many does not compile, but a missing one would leave a zeroed row with a null
// name. The masks read as sums of suffix bits: 0x47 in row 5 is 0x1, 0x2, 0x4 and 0x40, so that
// type can have "_SKN", "_BMP", "_SCM" and "_SPC".
constexpr EffectType kEffectTypes[K7EffectManager::kEffectTypeCount] = {
    {"NormalMap3Lights", "NormalMap3Lights.fx", 0x7f, 0x3e001f}, // 0
    {"NPRendering", "NPRendering.fx", 0x1, 0x0}, // 1
    {"NPRenderingNoSilhouette", "NPRenderingNoSilhouette.fx", 0x1, 0x0}, // 2
    {"NPRenderingEnv", "NPRenderingEnv.fx", 0x1, 0x0}, // 3
    {"NPRenderingSmooth", nullptr, 0x1, 0x0}, // 4
    {"SubsurfaceScattering", "SubsurfaceScattering.fx", 0x47, 0x20000}, // 5
    {"Text", "Text.fx", 0x0, 0x0}, // 6
    {"Movie", "Movie.fx", 0x1, 0x0}, // 7
    {"SceneGlowAlphaBlend", "SceneGlowAlphaBlend.fx", 0x1, 0x0}, // 8
    {"SceneGlowAlphaTest", "SceneGlowAlphaTest.fx", 0x1, 0x0}, // 9
    {"SceneGlow", "SceneGlow.fx", 0x1, 0x0}, // 10
    {"SceneShadowBuffer", "SceneShadowBuffer.fx", 0x1, 0x8fe0}, // 11
    {"SceneSoftShadowBuffer", "SceneSoftShadowBuffer.fx", 0x1, 0x8fe0}, // 12
    {"FXScreenSpaceUV", "FX_ScreenSpaceUV.fx", 0x1, 0x0}, // 13
    {"SceneShadowMap", "SceneShadowMap.fx", 0x1, 0x0}, // 14
    {"SceneSoftShadowMap", "SceneSoftShadowMap.fx", 0x1, 0x0}, // 15
    {"SceneSoftShadowMapClear", "SceneSoftShadowMapClear.fx", 0x0, 0x0}, // 16
    {"Scene2DShadow", "Scene2DShadow.fx", 0x1, 0x0}, // 17
    {"ScenePreZ", "ScenePreZ.fx", 0x1, 0x0}, // 18
    {"ScenePreZAlphaTest", "ScenePreZAlphaTest.fx", 0x1, 0x0}, // 19
    {"SceneDepthOfField", "SceneDepthOfField.fx", 0x1, 0x0}, // 20
    {"Simple", "Simple.fx", 0x0, 0x0}, // 21
    {"FX_ShadowMap0Blur", "ScreenSpaceFX\\FullScreenShadowMap0Blur.fx", 0x0, 0x0}, // 22
    {"FX_ShadowMap1Blur", "ScreenSpaceFX\\FullScreenShadowMap1Blur.fx", 0x0, 0x0}, // 23
    {"FX_ShadowMap2Blur", "ScreenSpaceFX\\FullScreenShadowMap2Blur.fx", 0x0, 0x0}, // 24
    {"FX_ShadowMap3Blur", "ScreenSpaceFX\\FullScreenShadowMap3Blur.fx", 0x0, 0x0}, // 25
    {"FX_ShadowMap4Blur", "ScreenSpaceFX\\FullScreenShadowMap4Blur.fx", 0x0, 0x0}, // 26
    {"FX_ShadowMap5Blur", "ScreenSpaceFX\\FullScreenShadowMap5Blur.fx", 0x0, 0x0}, // 27
    {"FX_ShadowMap6Blur", "ScreenSpaceFX\\FullScreenShadowMap6Blur.fx", 0x0, 0x0}, // 28
    {"FX_ShadowMap7Blur", "ScreenSpaceFX\\FullScreenShadowMap7Blur.fx", 0x0, 0x0}, // 29
    {"FX_2DShadowDiffMask", "ScreenSpaceFX\\FullScreen2DShadowDiffMask.fx", 0x0, 0x0}, // 30
    {"FX_2DShadowFinal", "ScreenSpaceFX\\FullScreen2DShadowFinal.fx", 0x0, 0x0}, // 31
    {"FX_Glow", "ScreenSpaceFX\\FullScreenGlow.fx", 0x0, 0x0}, // 32
    {"FX_DepthOfField", "ScreenSpaceFX\\FullScreenDepthOfField.fx", 0x0, 0x0}, // 33
    {"FX_DimSelection", "ScreenSpaceFX\\FullScreenDimSelection.fx", 0x0, 0x0}, // 34
    {"FX_GaussianBlurX1", "ScreenSpaceFX\\FullScreenGaussianBlur.fx", 0x0, 0x0}, // 35
    {"FX_GaussianBlurX2", "ScreenSpaceFX\\FullScreenGaussianBlurX2.fx", 0x0, 0x0}, // 36
    {"FX_GaussianBlurX3", "ScreenSpaceFX\\FullScreenGaussianBlurX3.fx", 0x0, 0x0}, // 37
    {"FX_GaussianBlurX4", "ScreenSpaceFX\\FullScreenGaussianBlurX4.fx", 0x0, 0x0}, // 38
    {"FX_Simple", "ScreenSpaceFX\\FullScreenSimple.fx", 0x0, 0x0}, // 39
    {"FX_SimpleAlpha", "ScreenSpaceFX\\FullScreenSimpleAlphaBlend.fx", 0x0, 0x0}, // 40
    {"FX_Color", "ScreenSpaceFX\\FullScreenColor.fx", 0x0, 0x0}, // 41
    {"FX_Levels", "ScreenSpaceFX\\FullScreenLevels.fx", 0x0, 0x0}, // 42
    {"SceneNormal", "SceneNormal.fx", 0x1, 0x0}, // 43
    {"SceneDepth", "SceneDepth.fx", 0x1, 0x0}, // 44
    {"SceneDepthVisibility", "SceneDepthVisibility.fx", 0x1, 0x0}, // 45
    {"SceneFlatColor", "SceneFlatColor.fx", 0x1, 0x0}, // 46
    {"SceneEnvLighting", "SceneEnvLighting.fx", 0x1, 0x0}, // 47
    {"FX_Outline", "ScreenSpaceFX\\FullScreenOutline.fx", 0x0, 0x7000}, // 48
    {"FX_FinalOutline", "ScreenSpaceFX\\FullScreenFinalOutline.fx", 0x0, 0x0}, // 49
    {"FX_OutlineBlur", "ScreenSpaceFX\\FullScreenOutlineBlur.fx", 0x0, 0x0}, // 50
    {"SceneFlatColorNoAlpha", "SceneFlatColorNoAlpha.fx", 0x1, 0x0}, // 51
    {"SceneFlatColorClearAlpha", "SceneFlatColorClearAlpha.fx", 0x1, 0x0}, // 52
    {"SceneShadowBufferAlpha", "SceneShadowBufferAlpha.fx", 0x1, 0x8fe0}, // 53
    {"DynamicLightMap", "DynamicLightMap.fx", 0x3, 0x0}, // 54
    {"SceneShadowBufferHQ", "SceneShadowBufferHQ.fx", 0x1, 0x8fe0}, // 55
};

// What TypeOf answers for a number outside the table. It is a named constant because TypeOf
// returns a reference, and its name is not null, so a String can be built from it.
constexpr EffectType kNoType = {"", nullptr, 0, 0};

// The unsigned compare catches both ends at once: -1 becomes 4294967295 and fails the same test as
// a number past the last row.
const EffectType &TypeOf(int32_t type) {
    return static_cast<unsigned>(type) < static_cast<unsigned>(K7EffectManager::kEffectTypeCount) ? kEffectTypes[type]
                                                                                                  : kNoType;
}

// Pairs one request bit with the text it adds to a variant name. The tables of these are walked
// from top to bottom, so the row order, not the bit value, decides the order in the name; changing
// it would change the names files are looked up by.
struct Suffix {
    uint32_t mBit;
    const char *mpText;
};

// Feature suffixes, in the order they are appended.
constexpr Suffix kFeatureSuffixes[] = {
    {0x1, "_SKN"}, {0x2, "_BMP"}, {0x10, "_ENV"}, {0x4, "_SCM"}, {0x8, "_LGT"}, {0x20, "_AMB"}, {0x40, "_SPC"},
};

// Variance suffixes, in the order they are appended (after every feature suffix). 0x4000 and
// 0x8000 share "_LQ"; no type allows both.
constexpr Suffix kVarianceSuffixes[] = {
    {0x1, "_VND"},     {0x2, "_2LGT"},    {0x4, "_1LGT"},    {0x8, "_0LGT"}, {0x10, "_VNTM"}, {0x80000, "_DL0"},
    {0x100000, "_DL1"}, {0x200000, "_DL2"}, {0x20, "_7SL"},    {0x40, "_6SL"}, {0x80, "_5SL"},  {0x100, "_4SL"},
    {0x200, "_3SL"},   {0x400, "_2SL"},   {0x800, "_1SL"},   {0x8000, "_LQ"}, {0x20000, "_FOG"}, {0x1000, "_HQ"},
    {0x2000, "_MQ"},   {0x4000, "_LQ"},   {0x40000, "_ATST"},
};

// Indexed by technique number. SelectTechnique walks 0 to 6 upwards, so the order is also the
// order of fallback; 7 is taken only when asked for by number.
constexpr const char *kTechniqueNames[K7EffectManager::kTechniqueCount] = {
    "DefaultTechnique",           "DefaultTechnique_MEDIUM",     "DefaultTechnique_SLOW",
    "DefaultTechnique_2_0",       "DefaultTechnique_2_0_MEDIUM", "DefaultTechnique_2_0_SLOW",
    "DefaultTechnique_1_0",       "DefaultTechnique_iPhoneEmulation",
};

// Variance bits the rules name.
constexpr uint32_t kVertexNormalDisplacement = 0x1; // "_VND"
constexpr uint32_t kTwoLights = 0x2;
constexpr uint32_t kOneLight = 0x4;
constexpr uint32_t kNoLights = 0x8;
constexpr uint32_t kDetailLevel0 = 0x80000;
constexpr uint32_t kDetailLevel1 = 0x100000;
constexpr uint32_t kDetailLevel2 = 0x200000;
constexpr uint32_t kShadowLightBits = 0xFE0; // "_7SL" .. "_1SL"
// The "_LQ" bit 0x8000 is not in this mask, so the one-quality rule in IsValidVariant does not
// count it.
constexpr uint32_t kQualityBits = 0x7000;    // "_HQ", "_MQ", "_LQ"
// Features a variant without lights cannot have: bump map, specular colour map, specular.
constexpr uint32_t kLightOnlyFeatures = 0x46;

// Clearing the lowest set bit leaves something only when there were at least two: 0xC & 0xB is
// 0x8, so true; 0x8 & 0x7 is 0, so false. For 0 the subtraction wraps to all ones and the result
// is 0, so false.
bool MoreThanOneBit(uint32_t bits) { return (bits & (bits - 1)) != 0; }

// The manager's state apart from the variant cache. Shutdown clears only mpImpl: the technique,
// the levels, the CRC and the loader factory carry over to the next Create.
struct ManagerState {
    K7EffectManagerImpl *mpImpl = nullptr;
    // Goes up once per Create that gets past the early return, even when the loader then fails.
    int32_t mBuildCount = 0;
    int32_t mTechnique = 0;
    int32_t mQualityLevel = K7EffectManager::kInitialQualityLevel;
    int32_t mDetailLevel = 0;
    uint32_t mStateCrc = 0;
    // A separate flag, since a hash may come out as any value, 0 included, and none is free to
    // mean "not computed".
    bool mbStateCrcComputed = false;
    bool mbInFrame = false;
    K7EffectManager::LoaderFactory mpLoaderFactory = nullptr;
};
// Constant initialisation puts the state in place before any dynamic initialiser runs, so a
// factory set from one is not overwritten later.
constinit ManagerState gState;

} // namespace

// --- The loader ----------------------------------------------------------------------------

Handle<K7EffectBinary> K7EffectManagerFXBImpl::GetEffectBinary(int32_t type, uint32_t features, uint32_t variance) {
    // The bits go into the name as they come; GetEffectVariantUncached has already masked and
    // filtered them.
    const String name = K7EffectManager::GetVariantFileName(type, features, variance);
    Handle<K7EffectBinary> handle;
    handle.SetByName(name, GetMetaClassDescription<K7EffectBinary>());
    HandleObjectInfo *record = handle.GetHandleObjectInfo();
    // Known missing: no record, a record without a name, or one that is not usable.
    if (record == nullptr || record->GetName().empty() || !record->IsUsable())
        ConsoleOut(0) << "Failed to load effect " << name << "\n";
    // The handle is returned after a failure too, so callers have to test for the object.
    // GetEffectVariantUncached does not remember a handle without one, so a missing file is looked
    // up and reported again on the next uncached request.
    return handle;
}

// --- Life ----------------------------------------------------------------------------------

bool K7EffectManager::Create() {
    // Every device creation and reset comes here.
    ForgetVariants();
    // A device reset with the loader still alive stops here: the variants are forgotten, but the
    // loader and the build count stay as they are.
    if (gState.mpImpl != nullptr)
        return true;
    // The type table is constant data; the parameter masks and the CRC are built here.
    K7EffectParameters::Initialize();
    ComputeStateCRC();
    ++gState.mBuildCount;
    // Whatever the factory returns is owned from here on and freed with delete, so it has to come
    // from new.
    gState.mpImpl = gState.mpLoaderFactory != nullptr ? gState.mpLoaderFactory() : new K7EffectManagerFXBImpl();
    if (gState.mpImpl == nullptr || !gState.mpImpl->Initialize()) {
        ConsoleOut(0, "Render") << "Failed to initialize K7EffectManagerImpl\n";
        // Serves both failures: deleting null does nothing, and a loader that failed to initialise
        // is freed. With the pointer null again, Exists() is false and the next Create tries
        // afresh.
        delete gState.mpImpl;
        gState.mpImpl = nullptr;
        return false;
    }
    return true;
}

void K7EffectManager::Shutdown() {
    // Comes first because the cache holds bare record pointers, and the unload below may take away
    // the objects behind them. It also runs when there is no loader.
    ForgetVariants();
    if (gState.mpImpl == nullptr)
        return;
    // The object cache may already be gone at this point, and then there is nothing to unload.
    if (ObjCacheMgr *cache = ObjCacheMgr::GetInstance())
        cache->UnloadAllOfType(GetMetaClassDescription<K7EffectBinary>());
    // Runs while the loader is still set, so a hook that calls Exists() or GetImpl() still finds
    // it.
    RenderDeviceHooks::Run(&RenderDeviceHooks::mpEffectManagerShutdown);
    delete gState.mpImpl;
    gState.mpImpl = nullptr;
}

// Read only when Create builds a loader: a factory set while one is alive takes effect after the
// next Shutdown and Create. Null brings back K7EffectManagerFXBImpl.
void K7EffectManager::SetLoaderFactory(LoaderFactory factory) { gState.mpLoaderFactory = factory; }
bool K7EffectManager::Exists() { return gState.mpImpl != nullptr; }
int32_t K7EffectManager::GetBuildCount() { return gState.mBuildCount; }
K7EffectManagerImpl *K7EffectManager::GetImpl() { return gState.mpImpl; }

// Assigns the values directly and asks no effect what it supports, so it works without a loader.
// The loader, its factory, the build count and the CRC are left alone.
void K7EffectManager::ResetProcessDefaults() {
    gState.mTechnique = 0;
    gState.mQualityLevel = kInitialQualityLevel;
    gState.mDetailLevel = 0;
    gState.mbInFrame = false;
}

// --- The frame -----------------------------------------------------------------------------

void K7EffectManager::BeginFrame() { gState.mbInFrame = true; }
void K7EffectManager::EndFrame() { gState.mbInFrame = false; }
bool K7EffectManager::IsInFrame() { return gState.mbInFrame; }

void K7EffectManager::Update() {
    // Makes the call harmless before Create and after Shutdown.
    if (gState.mpImpl != nullptr)
        gState.mpImpl->Update();
}

// --- The effect-type table -----------------------------------------------------------------

const char *K7EffectManager::GetEffectName(int32_t type) { return TypeOf(type).mpName; }
// May be null, for row 4 and for a number outside the table, so callers test it before use.
const char *K7EffectManager::GetEffectFileName(int32_t type) { return TypeOf(type).mpFileName; }
uint32_t K7EffectManager::GetAllowedFeatures(int32_t type) { return TypeOf(type).mAllowedFeatures; }
uint32_t K7EffectManager::GetAllowedVariance(int32_t type) { return TypeOf(type).mAllowedVariance; }

// --- Variants ------------------------------------------------------------------------------

String K7EffectManager::GetVariantName(const String &baseName, uint32_t features, uint32_t variance) {
    // Base "NormalMap3Lights" with features 0x49 and variance 0x20004 gives
    // "NormalMap3Lights_SKN_LGT_SPC_1LGT_FOG". A bit in neither table, such as variance 0x10000,
    // adds nothing, so two requests that differ only there share a name.
    String name = baseName;
    for (const Suffix &suffix : kFeatureSuffixes)
        if ((features & suffix.mBit) != 0)
            name += suffix.mpText;
    for (const Suffix &suffix : kVarianceSuffixes)
        if ((variance & suffix.mBit) != 0)
            name += suffix.mpText;
    return name;
}

String K7EffectManager::GetVariantFileName(int32_t type, uint32_t features, uint32_t variance) {
    // Does no masking of its own: bits the type does not allow would end up in the name.
    String name = GetVariantName(String(GetEffectName(type)), features, variance);
    name += ".";
    name += GetMetaClassDescription<K7EffectBinary>()->mpExt;
    return name;
}

// Turns a request into one IsValidVariant accepts instead of letting it be refused, so it has to
// run first. Features 0x47 with variance 0x8 become 0x1; without 0x8 they stay 0x47.
uint32_t K7EffectManager::FilterFeatures(uint32_t features, uint32_t variance) {
    return (variance & kNoLights) != 0 ? (features & ~kLightOnlyFeatures) : features;
}

// Looks at the bit combination alone; the type is not used. It expects bits already masked for the
// type, and the first broken rule ends the test.
bool K7EffectManager::IsValidVariant(int32_t, uint32_t features, uint32_t variance) {
    // A specular colour map needs specular.
    if ((features & eSpecularColorMap) != 0 && (features & eSpecular) == 0)
        return false;
    // Vertex-normal displacement needs lighting.
    if ((variance & kVertexNormalDisplacement) != 0 && (features & eLit) == 0)
        return false;
    // No lights goes with no displacement, no detail level and no light-only feature.
    if ((variance & kNoLights) != 0 &&
        ((variance & (kVertexNormalDisplacement | kDetailLevel0 | kDetailLevel1 | kDetailLevel2)) != 0 ||
         (features & kLightOnlyFeatures) != 0))
        return false;
    // One light count at most: 0 with 0x8, 1 with 0x4, 2 with 0x2, 3 with none.
    const uint32_t counts = variance & (kNoLights | kOneLight | kTwoLights);
    if (MoreThanOneBit(counts))
        return false;
    // Comparing for equality is enough, because the test above left at most one bit set. No bit at
    // all means three lights.
    const int lights = counts == kNoLights ? 0 : counts == kOneLight ? 1 : counts == kTwoLights ? 2 : 3;
    // The detail levels need lights, and the second needs the first.
    if ((variance & kDetailLevel1) != 0 && lights < 2)
        return false;
    // Variance 0x300000 passes, with three lights and both detail bits. 0x300002 passes the rule
    // above with two lights but fails here, and 0x200000 fails for want of 0x100000.
    if ((variance & kDetailLevel2) != 0 && (lights < 3 || (variance & kDetailLevel1) == 0))
        return false;
    // One shadow-light count and one quality at most.
    if (MoreThanOneBit(variance & kShadowLightBits) || MoreThanOneBit(variance & kQualityBits))
        return false;
    return true;
}

constinit K7EffectManager::VariantCacheEntry K7EffectManager::sVariantCache[kVariantCacheSize] = {};
// The filing generation the cached entries were stored under; one value serves the whole table.
constinit uint64_t K7EffectManager::sVariantCacheGeneration = 0;
// Counts how often the cache has been emptied.
constinit uint64_t K7EffectManager::sGeneration = 0;

// Empties every slot but leaves sVariantCacheGeneration as it is; the one caller that changes it
// does so itself, right afterwards.
void K7EffectManager::ForgetVariants() {
    ++sGeneration;
    for (VariantCacheEntry &entry : sVariantCache)
        entry = VariantCacheEntry();
}

Handle<K7EffectBinary> K7EffectManager::GetEffectVariantUncached(int32_t type, uint32_t features, uint32_t variance) {
    if (gState.mpImpl == nullptr || static_cast<unsigned>(type) >= static_cast<unsigned>(kEffectTypeCount))
        return Handle<K7EffectBinary>();
    // The variance is masked first because the feature filter depends on it. Type 5 does not allow
    // 0x8, so features 0x47 with variance 0x8 give v = 0 and keep all of 0x47; filtering by the
    // raw variance would have cut them to 0x1.
    const uint32_t v = variance & GetAllowedVariance(type);
    const uint32_t f = FilterFeatures(features & GetAllowedFeatures(type), v);
    if (!IsValidVariant(type, f, v))
        return Handle<K7EffectBinary>();
    // Read before the lookup, so that a change during loading shows up in the comparison below.
    const uint64_t generation = HandleObjectInfo::GetFilingGeneration();
    Handle<K7EffectBinary> handle = gState.mpImpl->GetEffectBinary(type, f, v);
    // Remembered only when filed with its object present and when nothing left the cache
    // meanwhile: then a hit answers exactly what this lookup would, and logs nothing.
    HandleObjectInfo *record = handle.GetHandleObjectInfo();
    if (record != nullptr && record->mpObject != nullptr && record->IsCached() &&
        HandleObjectInfo::GetFilingGeneration() == generation) {
        // Entries from an older generation may point at records that have since left the cache, so
        // they all go before the first entry of the new one is stored.
        if (sVariantCacheGeneration != generation) {
            ForgetVariants();
            sVariantCacheGeneration = generation;
        }
        // Keyed by the bits as requested, not by the masked v and f, so a hit needs no masking or
        // validity test. Requests that share a slot replace each other, which is why the entry
        // carries the full key.
        sVariantCache[VariantCacheSlot(type, features, variance)] = VariantCacheEntry{record, type, features, variance};
    }
    return handle;
}

// --- Techniques and quality ----------------------------------------------------------------

const char *K7EffectManager::GetTechniqueName(int32_t technique) {
    return static_cast<unsigned>(technique) < static_cast<unsigned>(kTechniqueCount) ? kTechniqueNames[technique]
                                                                                     : "Unknown";
}

bool K7EffectManager::IsTechniqueSupported(int32_t technique) {
    // One fixed effect answers for all: another type may still lack a technique reported here as
    // supported. If the probe binary does not load or gives no effect, every technique counts as
    // unsupported.
    Handle<K7EffectBinary> probe = GetEffectVariant(kProbeType, kProbeFeatures, 0);
    K7EffectBinary *binary = probe.GetObject();
    if (binary == nullptr)
        return false;
    K7Effect *effect = binary->GetEffect();
    return effect != nullptr && effect->IsTechniqueSupported(technique);
}

// Returns the technique in force afterwards, which is the old one when nothing suitable is found.
int32_t K7EffectManager::SelectTechnique(int32_t first) {
    if (first == 7) {
        if (IsTechniqueSupported(7))
            gState.mTechnique = 7;
        return gState.mTechnique;
    }
    // Moves only upwards: from 4, with 4 and 5 unsupported, it settles on 6 and never tries 3. A
    // negative start means 0, and a start above 7 tries nothing.
    for (int32_t technique = first < 0 ? 0 : first; technique <= 6; ++technique)
        if (IsTechniqueSupported(technique)) {
            gState.mTechnique = technique;
            break;
        }
    return gState.mTechnique;
}

int32_t K7EffectManager::GetCurrentTechnique() { return gState.mTechnique; }

void K7EffectManager::SetQualityLevel(int32_t level) {
    // Any level outside 4 to 9 keeps these two: only technique 6 is tried, with detail level 3.
    int32_t first = 6;
    int32_t detail = 3;
    switch (level) {
    case 9: first = 0; detail = 0; break;
    case 8: first = 1; detail = 1; break;
    case 7: first = 2; detail = 1; break;
    case 6: first = 3; detail = 0; break;
    case 5: first = 4; detail = 0; break;
    case 4: first = 5; detail = 2; break;
    default: break;
    }
    // Done before the selection, so the probe there is looked up anew and not answered from the
    // old cache.
    ForgetVariants();
    SelectTechnique(first);
    // Stored as given, even when the switch did not know the level, and whether or not a technique
    // was found. Level 7 tries techniques 2 to 6 and sets detail level 1.
    gState.mQualityLevel = level;
    gState.mDetailLevel = detail;
}

int32_t K7EffectManager::GetQualityLevel() { return gState.mQualityLevel; }
int32_t K7EffectManager::GetDetailLevel() { return gState.mDetailLevel; }

// --- The effect state CRC ------------------------------------------------------------------

uint32_t K7EffectManager::ComputeStateCRC() {
    // Each step folds into the hash so far, so swapping two rows with different files changes the
    // result. Of a row only the file name counts: a changed effect name or allowed mask leaves the
    // CRC as it was.
    uint32_t hash = kStateCrcSeed;
    for (const EffectType &type : kEffectTypes)
        if (type.mpFileName != nullptr)
            hash = K7StateHash::FoldString(hash, type.mpFileName);
    hash = K7EffectParameters::HashTable(hash);
    hash = K7RenderStateBlock::HashLayout(hash);
    gState.mStateCrc = hash;
    gState.mbStateCrcComputed = true;
    return hash;
}

// Computes on first use, so the CRC can be asked for before Create.
uint32_t K7EffectManager::GetStateCRC() { return gState.mbStateCrcComputed ? gState.mStateCrc : ComputeStateCRC(); }
