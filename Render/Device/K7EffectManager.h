// The effect manager: every draw runs a precompiled variant of one of 56 effect types, and the
// manager turns an (effect type, features, variance) request into the loaded K7EffectBinary of
// that variant. It also keeps the static side of the scheme: the effect-type table, the meaning
// and order of the feature and variance bits, the rules that filter and validate a
// combination, the variant's file name, the technique names, the quality level with the
// technique and detail level it selects, and the effect state CRC stamped into every effect
// binary this system writes.
//
// A variant is named by its type's name followed by the suffixes of its set bits in table order
// (features first), then ".k7fxb": type 0 with features 0x49 and variance 0x2 is
// "NormalMap3Lights_SKN_LGT_SPC_2LGT.k7fxb". Variants are found by that name alone; the effect
// file names of the table only enter the state CRC (each holds at most one backslash, as in
// "ScreenSpaceFX\FullScreenGlow.fx").
//
// Life: Create (at every device creation and reset, idempotent) builds the parameter table's
// masks, computes the state CRC and makes the loader; Shutdown unloads every effect binary of
// the object cache and drops the loader. Each rendered frame is bracketed by BeginFrame and
// EndFrame (the frame flag), and Update gives the loader its per-frame step in between. The
// quality level starts at 9; SetQualityLevel picks the first technique its row allows that the
// probe variant (type 0, all seven features) supports, else keeps the current one.
//
// Speed: GetEffectVariant remembers, per request, the filed record that answered it with its
// object present, and answers it again without making the name or searching the object cache
// while no filed record has left the cache (HandleObjectInfo::GetFilingGeneration) and the object is
// still there. Create, Shutdown and SetQualityLevel forget every remembered request. The hit
// path is inline: every mesh draw asks for its variant.
//
// Invariants: the table is constant; the current technique changes only in SelectTechnique, the
// quality and detail levels only in SetQualityLevel; GetEffectVariant never asks the loader for
// a combination that IsValidVariant refuses or for bits outside the type's allowed masks.
#pragma once

#include <cstdint>

#include "Core/String.h"
#include "Resource/ObjCache/Handle.h"

class K7EffectBinary;

// The loader behind the manager (one implementation: precompiled "k7fxb" files by name).
class K7EffectManagerImpl {
public:
    K7EffectManagerImpl() = default;
    K7EffectManagerImpl(const K7EffectManagerImpl &) = delete;
    K7EffectManagerImpl &operator=(const K7EffectManagerImpl &) = delete;
    virtual ~K7EffectManagerImpl() = default;

    virtual bool Initialize() { return true; }
    // The handle of a variant whose bits were already masked and validated.
    virtual Handle<K7EffectBinary> GetEffectBinary(int32_t type, uint32_t features, uint32_t variance) = 0;
    // The per-frame step (K7EffectManager::Update); nothing to do for precompiled effects.
    virtual void Update() {}
};

class K7EffectManagerFXBImpl final : public K7EffectManagerImpl {
public:
    // The handle of the variant's file by name (made, not loaded); a variant that is known to
    // be missing logs "Failed to load effect NAME.k7fxb".
    Handle<K7EffectBinary> GetEffectBinary(int32_t type, uint32_t features, uint32_t variance) override;
};

class K7EffectManager {
public:
    static constexpr int kEffectTypeCount = 56;
    static constexpr int kTechniqueCount = 8;
    static constexpr int kInitialQualityLevel = 9;
    // Type 0 with every feature and no variance: the variant whose effect tells which
    // techniques the hardware runs.
    static constexpr int32_t kProbeType = 0;
    static constexpr uint32_t kProbeFeatures = 0x7F;
    // The effect type that draws text and the screen's textured quads.
    static constexpr int32_t kTextEffectType = 6;
    static constexpr uint32_t kStateCrcSeed = 0x050C5D1Du;

    enum FeatureBit : uint32_t {
        eSkinned = 0x1,          // "_SKN"
        eBumpMap = 0x2,          // "_BMP"
        eSpecularColorMap = 0x4, // "_SCM"
        eLit = 0x8,              // "_LGT"
        eEnvironmentMap = 0x10,  // "_ENV"
        eAmbient = 0x20,         // "_AMB"
        eSpecular = 0x40,        // "_SPC"
    };

    K7EffectManager() = delete;

    // --- Life -----------------------------------------------------------------------------
    // What Create makes the loader with (a K7EffectManagerFXBImpl when null); tests install
    // loaders of their own. The manager owns what the factory returns.
    using LoaderFactory = K7EffectManagerImpl *(*)();
    static void SetLoaderFactory(LoaderFactory factory);
    // True when the manager exists afterwards; a second call builds nothing again.
    static bool Create();
    static void Shutdown();
    static bool Exists();
    // How many times Create built the tables and the CRC (a second Create builds nothing).
    static int32_t GetBuildCount();
    // Back to a new process's figures: technique 0, quality 9, detail 0, no frame in progress
    // (no manager may exist).
    static void ResetProcessDefaults();

    // --- The frame ------------------------------------------------------------------------
    // The frame flag: set by BeginFrame before the scenes are drawn, cleared by EndFrame after
    // the picture is presented. The flag is the manager's own, so it works with or without a
    // loader.
    static void BeginFrame();
    static void EndFrame();
    static bool IsInFrame();
    // The loader's per-frame step; nothing without a manager.
    static void Update();

    // --- The effect-type table ------------------------------------------------------------
    // The type's name, its effect file (null for type 4, which has none) and its allowed bits;
    // a type outside 0..55 has the name "", no file and nothing allowed.
    static const char *GetEffectName(int32_t type);
    static const char *GetEffectFileName(int32_t type);
    static uint32_t GetAllowedFeatures(int32_t type);
    static uint32_t GetAllowedVariance(int32_t type);

    // --- Variants -------------------------------------------------------------------------
    static String GetVariantName(const String &baseName, uint32_t features, uint32_t variance);
    // The resource name: the variant name, ".", the effect binaries' extension.
    static String GetVariantFileName(int32_t type, uint32_t features, uint32_t variance);
    // Without lights ("_0LGT") a variant has no bump map, specular colour map or specular.
    static uint32_t FilterFeatures(uint32_t features, uint32_t variance);
    // The eight rules of a valid (features, variance) pair; the type takes no part in them.
    static bool IsValidVariant(int32_t type, uint32_t features, uint32_t variance);
    // The loaded (or loadable) binary of the masked, filtered pair; empty when the pair is
    // invalid, the type unknown or the manager missing. A remembered request is answered here
    // (entries exist only for known types while the loader exists); any other is looked up.
    // A number that changes whenever the manager forgets what it answered (Create, Shutdown,
    // SetQualityLevel): a caller that keeps the effect of an answer may use it again while this
    // number and HandleObjectInfo::GetFilingGeneration stay the same and the answer's record
    // still holds the same object.
    static uint64_t GetGeneration() { return sGeneration; }
    static Handle<K7EffectBinary> GetEffectVariant(int32_t type, uint32_t features, uint32_t variance) {
        const VariantCacheEntry &entry = sVariantCache[VariantCacheSlot(type, features, variance)];
        if (entry.mpRecord != nullptr && entry.mType == type && entry.mFeatures == features &&
            entry.mVariance == variance && sVariantCacheGeneration == HandleObjectInfo::GetFilingGeneration() &&
            entry.mpRecord->mpObject != nullptr)
            return Handle<K7EffectBinary>(entry.mpRecord);
        return GetEffectVariantUncached(type, features, variance);
    }

    // --- Techniques and quality -----------------------------------------------------------
    // "DefaultTechnique" ... "DefaultTechnique_iPhoneEmulation"; "Unknown" outside 0..7.
    static const char *GetTechniqueName(int32_t technique);
    // Whether the probe variant's effect supports the technique (false when it cannot load).
    static bool IsTechniqueSupported(int32_t technique);
    // Tries techniques from `first` (7 alone, or first..6) and makes the first supported one
    // current; answers the current technique.
    static int32_t SelectTechnique(int32_t first);
    static int32_t GetCurrentTechnique();
    static void SetQualityLevel(int32_t level);
    static int32_t GetQualityLevel();
    // The effect detail level (0 to 3) of the last quality level set.
    static int32_t GetDetailLevel();

    // --- The effect state CRC -------------------------------------------------------------
    // FNV-1 from 0x050C5D1D over the effect file names (signed bytes), the parameter table and
    // the render-state layout; stored, and answered.
    static uint32_t ComputeStateCRC();
    // The stored CRC, computed first when nothing computed it yet (a writer without a device).
    static uint32_t GetStateCRC();

    // The loader (null without a manager).
    static K7EffectManagerImpl *GetImpl();

private:
    // A request (as asked, before masking) and the filed record that answered it with its
    // object present.
    struct VariantCacheEntry {
        HandleObjectInfo *mpRecord = nullptr;
        int32_t mType = 0;
        uint32_t mFeatures = 0;
        uint32_t mVariance = 0;
    };
    static constexpr uint32_t kVariantCacheSize = 64; // direct-mapped: a colliding request replaces the entry
    static uint32_t VariantCacheSlot(int32_t type, uint32_t features, uint32_t variance) {
        const uint32_t mixed = (features * 0x9E3779B1u) ^ (variance * 0x85EBCA77u) ^ static_cast<uint32_t>(type);
        return (mixed ^ (mixed >> 16)) & (kVariantCacheSize - 1);
    }
    // Masks, filters and validates a request, asks the loader and remembers the answer.
    static Handle<K7EffectBinary> GetEffectVariantUncached(int32_t type, uint32_t features, uint32_t variance);
    static void ForgetVariants();

    // Valid while the filing generation equals sVariantCacheGeneration: until then no filed
    // record has left the object cache, so every entry's record is alive and still the one
    // filed under its variant's name.
    static VariantCacheEntry sVariantCache[kVariantCacheSize];
    static uint64_t sVariantCacheGeneration;
    static uint64_t sGeneration;
};
