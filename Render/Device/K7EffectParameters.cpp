// The effect parameter table, its masks, the lookup by name and the fold into the state CRC.
#include "Render/Device/K7EffectParameters.h"

#include <array>
#include <cstring>
#include <initializer_list>

namespace {

// The enumerator values go into each row's mType, and HashTable folds mType, so renumbering the
// type enum changes the state CRC even when no row of the table is edited.
constexpr int32_t kF = K7EffectParameters::eEffectParamFloat;
constexpr int32_t kV = K7EffectParameters::eEffectParamVector;
constexpr int32_t kM = K7EffectParameters::eEffectParamMatrix;
constexpr int32_t kT = K7EffectParameters::eEffectParamTexture;

// Names, types and counts in index order.
constexpr K7EffectParameters::Entry kTable[K7EffectParameters::kParameterCount] = {
    {"sLightMinDistance", kV, 1}, // 0
    {"sLightInvDeltaDistance", kV, 1}, // 1
    {"sLightIntensity", kV, 1}, // 2
    {"sLightLightMapSpecularOnly", kV, 1}, // 3
    {"sLight0Color", kV, 1}, // 4
    {"sLight0Position", kV, 1}, // 5
    {"sLight1Color", kV, 1}, // 6
    {"sLight1Position", kV, 1}, // 7
    {"sLight2Color", kV, 1}, // 8
    {"sLight2Position", kV, 1}, // 9
    {"sLightDirColor", kV, 1}, // 10
    {"sLightDirDirection", kV, 1}, // 11
    {"sAmbientLightColor", kV, 1}, // 12
    {"eSHParam", kV, 9}, // 13
    {"sLightDirShadow0Intensity", kF, 1}, // 14
    {"sLightDirShadow1Intensity", kF, 1}, // 15
    {"sLightDirShadow2Intensity", kF, 1}, // 16
    {"sLightDirShadow3Intensity", kF, 1}, // 17
    {"sLightDirShadow4Intensity", kF, 1}, // 18
    {"sLightDirShadow5Intensity", kF, 1}, // 19
    {"sLightDirShadow6Intensity", kF, 1}, // 20
    {"sLightDirShadow7Intensity", kF, 1}, // 21
    {"sLightDirShadow0Direction", kV, 1}, // 22
    {"sLightDirShadow1Direction", kV, 1}, // 23
    {"sLightDirShadow2Direction", kV, 1}, // 24
    {"sLightDirShadow3Direction", kV, 1}, // 25
    {"sLightDirShadow4Direction", kV, 1}, // 26
    {"sLightDirShadow5Direction", kV, 1}, // 27
    {"sLightDirShadow6Direction", kV, 1}, // 28
    {"sLightDirShadow7Direction", kV, 1}, // 29
    {"sShadowColor", kV, 1}, // 30
    {"sWorldMatrix", kM, 1}, // 31
    {"sInvWorldMatrix", kM, 1}, // 32
    {"sViewMatrix", kM, 1}, // 33
    {"sInvViewMatrix", kM, 1}, // 34
    {"sProjectionMatrix", kM, 1}, // 35
    {"sWorldViewMatrix", kM, 1}, // 36
    {"sWorldViewProjectionMatrix", kM, 1}, // 37
    {"sLightDirShadow0Matrix", kM, 1}, // 38
    {"sLightDirShadow1Matrix", kM, 1}, // 39
    {"sLightDirShadow2Matrix", kM, 1}, // 40
    {"sLightDirShadow3Matrix", kM, 1}, // 41
    {"sLightDirShadow4Matrix", kM, 1}, // 42
    {"sLightDirShadow5Matrix", kM, 1}, // 43
    {"sLightDirShadow6Matrix", kM, 1}, // 44
    {"sLightDirShadow7Matrix", kM, 1}, // 45
    {"sLightDirShadow0ViewMatrix", kM, 1}, // 46
    {"sLightDirShadow1ViewMatrix", kM, 1}, // 47
    {"sLightDirShadow2ViewMatrix", kM, 1}, // 48
    {"sLightDirShadow3ViewMatrix", kM, 1}, // 49
    {"sLightDirShadow4ViewMatrix", kM, 1}, // 50
    {"sLightDirShadow5ViewMatrix", kM, 1}, // 51
    {"sLightDirShadow6ViewMatrix", kM, 1}, // 52
    {"sLightDirShadow6ViewMatrix", kM, 1}, // 53
    {"sScreenAspectRatio", kF, 1}, // 54
    {"sEnvMapX", kV, 1}, // 55
    {"sEnvMapY", kV, 1}, // 56
    {"sTextureMatrix0", kV, 1}, // 57
    {"sTextureMatrix1", kV, 1}, // 58
    {"sCameraPosition", kV, 1}, // 59
    {"sCameraFOV", kV, 1}, // 60
    {"sScreenSpaceUVDepthScaling", kF, 1}, // 61
    {"sScreenSpaceUVScaling", kF, 1}, // 62
    {"sScreenSpaceUVTranslation", kV, 1}, // 63
    {"sDiffuseMap", kT, 1}, // 64
    {"sSpecularMap", kT, 1}, // 65
    {"sNormalMap", kT, 1}, // 66
    {"sReflectionMap", kT, 1}, // 67
    {"sLightMap", kT, 1}, // 68
    {"sAmbientTexTexture", kT, 1}, // 69
    {"sBumpLightmapLookup", kT, 1}, // 70
    {"sCartoonLightingMap", kT, 1}, // 71
    {"sOutlineDiscontinuityMap", kT, 1}, // 72
    {"sDynamicLightMap", kT, 1}, // 73
    {"sBeckmannLookup", kT, 1}, // 74
    {"sSubsurfaceScatteringMap", kT, 1}, // 75
    {"sMovieTex0", kT, 1}, // 76
    {"sMovieTex1", kT, 1}, // 77
    {"sMovieTex2", kT, 1}, // 78
    {"sRenderTargetMap", kT, 1}, // 79
    {"sGaussX1Map", kT, 1}, // 80
    {"sGaussX2Map", kT, 1}, // 81
    {"sGaussX3Map", kT, 1}, // 82
    {"sGaussX4Map", kT, 1}, // 83
    {"sDepthOfFieldMap", kT, 1}, // 84
    {"sTempTextureMap", kT, 1}, // 85
    {"sGlowMap", kT, 1}, // 86
    {"s2DShadowTexture", kT, 1}, // 87
    {"s2DShadowMaskTexture", kT, 1}, // 88
    {"sShadowMap", kT, 1}, // 89
    {"sShadowMap1", kT, 1}, // 90
    {"sShadowMap2", kT, 1}, // 91
    {"sShadowMap3", kT, 1}, // 92
    {"sShadowMap4", kT, 1}, // 93
    {"sShadowMap5", kT, 1}, // 94
    {"sShadowMap6", kT, 1}, // 95
    {"sShadowMap7", kT, 1}, // 96
    {"sShadowAccumulationBuffer", kT, 1}, // 97
    {"sDepthtTargetMap", kT, 1}, // 98
    {"sOutlineTargetMap", kT, 1}, // 99
    {"sNormalTargetMap", kT, 1}, // 100
    {"sLightMapHDR", kF, 1}, // 101
    {"sShadowAccTexWidth", kF, 1}, // 102
    {"sShadowAccTexHeight", kF, 1}, // 103
    {"sMaterialSpecularParams0", kV, 1}, // 104
    {"sMaterialSpecularParams1", kV, 1}, // 105
    {"sMaterialReflectivity", kF, 1}, // 106
    {"sMaterialBumpDepth", kV, 1}, // 107
    {"sMaterialDiffuseColor", kV, 1}, // 108
    {"sMaterialShadowIntensity", kF, 1}, // 109
    {"sMaterialSilhouetteColor", kV, 1}, // 110
    {"sMaterialSilhouetteSize", kF, 1}, // 111
    {"sFogColor", kV, 1}, // 112
    {"sMinFogDistance", kF, 1}, // 113
    {"sMaxFogDistance", kF, 1}, // 114
    {"sSubsurfaceScatteringParameters", kV, 1}, // 115
    {"sDepthOfFieldFar", kF, 1}, // 116
    {"sDepthOfFieldNear", kF, 1}, // 117
    {"sDepthOfFieldFarRamp", kF, 1}, // 118
    {"sDepthOfFieldNearRamp", kF, 1}, // 119
    {"sGlowIntensity", kF, 1}, // 120
    {"s2DShadowNear", kF, 1}, // 121
    {"s2DShadowFar", kF, 1}, // 122
    {"colorPlaneColor", kV, 1}, // 123
    {"colorPlaneOpacity", kF, 1}, // 124
    {"levelsWhite", kF, 1}, // 125
    {"levelsBlack", kF, 1}, // 126
    {"levelsIntensity", kF, 1}, // 127
    {"levelsSatR", kF, 1}, // 128
    {"levelsSatG", kF, 1}, // 129
    {"levelsSatB", kF, 1}, // 130
    {"levelsSatRGB", kF, 1}, // 131
    {"sDimSelectionIntensity", kF, 1}, // 132
    {"sDeltaU", kF, 1}, // 133
    {"sDeltaV", kF, 1}, // 134
    {"sBackgroundStrenght", kF, 1}, // 135
    {"sContourStrenght", kF, 1}, // 136
    {"sCartoonNearZ", kF, 1}, // 137
    {"sCartoonFarZ", kF, 1}, // 138
    {"sOutlineDistFader", kF, 1}, // 139
    {"sOutlineDistFaderColors", kF, 1}, // 140
    {"sOutlineAlpha", kF, 1}, // 141
    {"sSkinningMatrices", kM, 18}, // 142
    {"sAlphaTestRef", kF, 1}, // 143
    {"sAlphaTestDirection", kF, 1}, // 144
    {"sEnvLightPivotPoint", kV, 1}, // 145
    {"sEnvLightUseSphericalNormals", kF, 1}, // 146
    {"sDebugSpecularLightIntensity", kF, 1}, // 147
    {"sDebugDiffuseLightIntensity", kF, 1}, // 148
};

// What GetEntry answers for an index outside the table. Its name is null, so a caller must check
// before treating it as a string; its count of 0 makes GetSize come out as 0.
constexpr K7EffectParameters::Entry kNoEntry = {nullptr, 0, 0};

// Bytes of one element of a type; an unknown type counts as 0. It is constexpr so that the
// register counts below can be worked out at compile time, which the public GetTypeSize, a plain
// function, could not do.
constexpr int32_t TypeSize(int32_t type) {
    switch (type) {
    case K7EffectParameters::eEffectParamFloat:
    case K7EffectParameters::eEffectParamTexture:
        return 4;
    case K7EffectParameters::eEffectParamVector:
        return 16;
    case K7EffectParameters::eEffectParamMatrix:
        return 64;
    default:
        return 0;
    }
}

// A run of indices first..last of a mask.
struct IndexRange {
    int mFirst;
    int mLast;
};

// Both ends of a range are included, so {142, 142} sets one bit and {31, 37} sets seven. Bits are
// only ever added: ranges may overlap or come in any order, and a range whose first index is above
// its last adds nothing.
constexpr void AddRanges(K7EffectParameterMask &mask, std::initializer_list<IndexRange> ranges) {
    for (const IndexRange &range : ranges)
        for (int i = range.mFirst; i <= range.mLast; ++i)
            mask.Set(i);
}

using MaskTable = std::array<K7EffectParameterMask, K7EffectParameters::eMaskCount>;

// Builds every mask from nothing, with no input but the ranges written here. The eight block
// masks, matrices to debug, are disjoint: a parameter belongs to at most one block. Indices 102,
// 103, 143 and 144 are in none of them. A new table row needs its index added here before a block
// mask will cover it, and inserting a row in the middle shifts every later index in these ranges.
constexpr MaskTable BuildMasks() {
    using P = K7EffectParameters;
    MaskTable masks{};
    AddRanges(masks[P::eMaskMatrices], {{31, 37}, {55, 56}, {59, 60}, {116, 119}, {121, 122}});
    AddRanges(masks[P::eMaskSkinning], {{142, 142}});
    AddRanges(masks[P::eMaskMaterial], {{104, 115}, {120, 120}, {145, 146}});
    AddRanges(masks[P::eMaskTextures], {{54, 54}, {57, 58}, {61, 72}, {74, 78}, {97, 97}, {101, 101}});
    AddRanges(masks[P::eMaskLights], {{0, 13}, {30, 30}});
    AddRanges(masks[P::eMaskShadows], {{14, 29}, {38, 53}, {89, 96}});
    AddRanges(masks[P::eMaskAEScreenSpace], {{73, 73}, {79, 88}, {98, 100}, {123, 141}});
    AddRanges(masks[P::eMaskDebug], {{147, 148}});
    // From here on the masks are no longer blocks but selections that overlap them: this one is
    // the texture part of the screen-space block (the same ranges without 123 to 141), depth of
    // field and the environment axes lie within the matrices mask, and material specular lies
    // within the material mask.
    AddRanges(masks[P::eMaskRenderTargetTextures], {{73, 73}, {79, 88}, {98, 100}});
    AddRanges(masks[P::eMaskDepthOfField], {{116, 119}});
    AddRanges(masks[P::eMaskMaterialSpecular], {{104, 105}, {112, 114}, {145, 146}});
    AddRanges(masks[P::eMaskEnvironmentAxes], {{55, 56}});
    // Whole words are filled, so the bits past the last parameter, 148, are set too. Code that
    // walks the set bits of this mask must stop at kParameterCount itself. The empty mask is given
    // no ranges at all and stays as it was value-initialised.
    for (uint32_t &word : masks[P::eMaskAll].mWords)
        word = 0xFFFFFFFFu;
    return masks;
}

// Filled at compile time, so the masks can be read even by static initialisers and before
// Initialize has run. It is not const because Initialize writes it again.
constinit MaskTable gMasks = BuildMasks();

} // namespace

// Puts back the same values the constant initialisation gave, so repeated calls change nothing in
// the end. The table is rewritten in place: references handed out by GetMask stay valid, but a
// reader running at the same moment could see a cleared mask.
void K7EffectParameters::Initialize() {
    for (K7EffectParameterMask &mask : gMasks)
        mask.Clear();
    gMasks = BuildMasks();
}

// The cast to unsigned lets one comparison refuse both ends: -1 becomes 4294967295, which is above
// any valid index.
const K7EffectParameters::Entry &K7EffectParameters::GetEntry(int index) {
    return static_cast<unsigned>(index) < static_cast<unsigned>(kParameterCount) ? kTable[index] : kNoEntry;
}

int32_t K7EffectParameters::GetTypeSize(int32_t type) { return TypeSize(type); }

// How many 16-byte registers each parameter takes, rounded up. A single float has 4 bytes, (4 +
// 15) / 16 = 1; eSHParam has 9 x 16 = 144 bytes and takes 9; sSkinningMatrices has 18 x 64 = 1152
// bytes and takes 72. Textures count as 4 bytes and so get 1 as well. Being constinit, the array
// is ready before any dynamic initialiser runs.
constinit const std::array<uint16_t, K7EffectParameters::kParameterCount> K7EffectParameters::sRegisterCounts = [] {
    std::array<uint16_t, kParameterCount> counts{};
    for (int i = 0; i < kParameterCount; ++i)
        counts[static_cast<size_t>(i)] = static_cast<uint16_t>((kTable[i].mCount * TypeSize(kTable[i].mType) + 15) / 16);
    return counts;
}();

// Alignment differs from size only for a matrix: its 64 bytes are aligned as four vectors, to 16.
int32_t K7EffectParameters::GetTypeAlignment(int32_t type) {
    switch (type) {
    case eEffectParamFloat:
    case eEffectParamTexture:
        return 4;
    case eEffectParamVector:
    case eEffectParamMatrix:
        return 16;
    default:
        return 0;
    }
}

// Bytes of all elements together, without padding: index 142 gives 18 x 64 = 1152. An index
// outside the table gives 0 by way of kNoEntry.
int32_t K7EffectParameters::GetSize(int index) {
    const Entry &entry = GetEntry(index);
    return entry.mCount * GetTypeSize(entry.mType);
}

// Answers the index of an exact, case-sensitive match, or -1 for a null or unknown name. The
// search is linear with a string comparison per row, so a caller should keep the index rather than
// ask again for each draw.
int32_t K7EffectParameters::FindParameter(const char *name) {
    if (name == nullptr)
        return -1;
    static constexpr char kSamplerPrefix[] = "Sampler_";
    constexpr size_t kPrefixLength = sizeof(kSamplerPrefix) - 1;
    // A texture can also be asked for by its sampler's name: "Sampler_sDiffuseMap" gives 64, as
    // "sDiffuseMap" does. Only the texture rows are tried, so "Sampler_sFogColor" finds nothing
    // here, and the search below then fails too because it compares the whole name, prefix
    // included.
    if (std::strncmp(name, kSamplerPrefix, kPrefixLength) == 0) {
        const char *rest = name + kPrefixLength;
        for (int i = kFirstTexture; i <= kLastTexture; ++i)
            if (std::strcmp(rest, kTable[i].mpName) == 0)
                return i;
    }
    for (int i = 0; i < kParameterCount; ++i)
        if (std::strcmp(name, kTable[i].mpName) == 0)
            return i;
    return -1;
}

// Continues the caller's running hash, so the result depends on what was folded before. Row order,
// names, types and counts all enter it: renaming a parameter or swapping two rows gives another
// state CRC, and effect binaries stamped with the old one no longer carry the current value.
uint32_t K7EffectParameters::HashTable(uint32_t hash) {
    for (const Entry &entry : kTable) {
        hash = K7StateHash::FoldString(hash, entry.mpName);
        hash = K7StateHash::FoldWord(hash, static_cast<uint32_t>(entry.mType));
        hash = K7StateHash::FoldWord(hash, static_cast<uint32_t>(entry.mCount));
    }
    // Only the block masks are folded, so the selections after them can be changed without moving
    // the CRC. The masks are read as they stand in gMasks, which holds the same values before and
    // after Initialize.
    for (int i = 0; i < kBlockMaskCount; ++i)
        hash = gMasks[i].Hash(hash);
    return hash;
}

// An index outside the table answers the empty mask, so such a request selects no parameter. The
// reference points into the live table and must not be used to keep a private copy.
const K7EffectParameterMask &K7EffectParameters::GetMask(int index) {
    return static_cast<unsigned>(index) < static_cast<unsigned>(eMaskCount) ? gMasks[index] : gMasks[eMaskEmpty];
}
