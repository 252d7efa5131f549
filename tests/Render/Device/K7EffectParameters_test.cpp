// The effect parameter table and its masks: sizes, lookups by name (with and without the
// "Sampler_" prefix, and the repeated name of entries 52 and 53), the mask operations and the
// masks the table defines, the FNV-1 steps against published values, and the fold of the table
// into the state hash against a fold this test makes from its own copy of the table.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Render/Device/K7EffectParameterInterface.h"
#include "Render/Device/K7EffectParameters.h"

namespace {

// The table as a compact text of its own: "name/type[*count]" with f float, v vector, m matrix,
// t texture.
const char *const kTableText =
    "sLightMinDistance/v sLightInvDeltaDistance/v sLightIntensity/v sLightLightMapSpecularOnly/v "
    "sLight0Color/v sLight0Position/v sLight1Color/v sLight1Position/v sLight2Color/v "
    "sLight2Position/v sLightDirColor/v sLightDirDirection/v sAmbientLightColor/v eSHParam/v*9 "
    "sLightDirShadow0Intensity/f sLightDirShadow1Intensity/f sLightDirShadow2Intensity/f "
    "sLightDirShadow3Intensity/f sLightDirShadow4Intensity/f sLightDirShadow5Intensity/f "
    "sLightDirShadow6Intensity/f sLightDirShadow7Intensity/f sLightDirShadow0Direction/v "
    "sLightDirShadow1Direction/v sLightDirShadow2Direction/v sLightDirShadow3Direction/v "
    "sLightDirShadow4Direction/v sLightDirShadow5Direction/v sLightDirShadow6Direction/v "
    "sLightDirShadow7Direction/v sShadowColor/v sWorldMatrix/m sInvWorldMatrix/m sViewMatrix/m "
    "sInvViewMatrix/m sProjectionMatrix/m sWorldViewMatrix/m sWorldViewProjectionMatrix/m "
    "sLightDirShadow0Matrix/m sLightDirShadow1Matrix/m sLightDirShadow2Matrix/m "
    "sLightDirShadow3Matrix/m sLightDirShadow4Matrix/m sLightDirShadow5Matrix/m "
    "sLightDirShadow6Matrix/m sLightDirShadow7Matrix/m sLightDirShadow0ViewMatrix/m "
    "sLightDirShadow1ViewMatrix/m sLightDirShadow2ViewMatrix/m sLightDirShadow3ViewMatrix/m "
    "sLightDirShadow4ViewMatrix/m sLightDirShadow5ViewMatrix/m sLightDirShadow6ViewMatrix/m "
    "sLightDirShadow6ViewMatrix/m sScreenAspectRatio/f sEnvMapX/v sEnvMapY/v sTextureMatrix0/v "
    "sTextureMatrix1/v sCameraPosition/v sCameraFOV/v sScreenSpaceUVDepthScaling/f "
    "sScreenSpaceUVScaling/f sScreenSpaceUVTranslation/v sDiffuseMap/t sSpecularMap/t "
    "sNormalMap/t sReflectionMap/t sLightMap/t sAmbientTexTexture/t sBumpLightmapLookup/t "
    "sCartoonLightingMap/t sOutlineDiscontinuityMap/t sDynamicLightMap/t sBeckmannLookup/t "
    "sSubsurfaceScatteringMap/t sMovieTex0/t sMovieTex1/t sMovieTex2/t sRenderTargetMap/t "
    "sGaussX1Map/t sGaussX2Map/t sGaussX3Map/t sGaussX4Map/t sDepthOfFieldMap/t "
    "sTempTextureMap/t sGlowMap/t s2DShadowTexture/t s2DShadowMaskTexture/t sShadowMap/t "
    "sShadowMap1/t sShadowMap2/t sShadowMap3/t sShadowMap4/t sShadowMap5/t sShadowMap6/t "
    "sShadowMap7/t sShadowAccumulationBuffer/t sDepthtTargetMap/t sOutlineTargetMap/t "
    "sNormalTargetMap/t sLightMapHDR/f sShadowAccTexWidth/f sShadowAccTexHeight/f "
    "sMaterialSpecularParams0/v sMaterialSpecularParams1/v sMaterialReflectivity/f "
    "sMaterialBumpDepth/v sMaterialDiffuseColor/v sMaterialShadowIntensity/f "
    "sMaterialSilhouetteColor/v sMaterialSilhouetteSize/f sFogColor/v sMinFogDistance/f "
    "sMaxFogDistance/f sSubsurfaceScatteringParameters/v sDepthOfFieldFar/f sDepthOfFieldNear/f "
    "sDepthOfFieldFarRamp/f sDepthOfFieldNearRamp/f sGlowIntensity/f s2DShadowNear/f "
    "s2DShadowFar/f colorPlaneColor/v colorPlaneOpacity/f levelsWhite/f levelsBlack/f "
    "levelsIntensity/f levelsSatR/f levelsSatG/f levelsSatB/f levelsSatRGB/f "
    "sDimSelectionIntensity/f sDeltaU/f sDeltaV/f sBackgroundStrenght/f sContourStrenght/f "
    "sCartoonNearZ/f sCartoonFarZ/f sOutlineDistFader/f sOutlineDistFaderColors/f "
    "sOutlineAlpha/f sSkinningMatrices/m*18 sAlphaTestRef/f sAlphaTestDirection/f "
    "sEnvLightPivotPoint/v sEnvLightUseSphericalNormals/f sDebugSpecularLightIntensity/f "
    "sDebugDiffuseLightIntensity/f "    ;

// One expected row. The type is kept as a plain number so that it can be compared with the cast
// mType and folded into a hash: 1 float, 2 vector, 3 matrix, 4 texture.
struct TableEntry {
    std::string name;
    uint32_t type;
    uint32_t count;
};

// Splits the text at white space, so a word's position is its parameter index. The literals above
// join without a separator, which is why they end in a space: without it two words would run
// together and the later indices would shift by one.
std::vector<TableEntry> ParseTable() {
    std::vector<TableEntry> entries;
    std::istringstream in(kTableText);
    for (std::string word; in >> word;) {
        const size_t slash = word.find('/');
        // The count stays 1 unless the word has a star: "sDiffuseMap/t" becomes sDiffuseMap, type
        // 4, count 1.
        TableEntry entry{word.substr(0, slash), 0, 1};
        const char kind = word[slash + 1];
        // Letters other than f, v and m fall through to 4, so a mistyped letter is read as a
        // texture and not reported here.
        entry.type = kind == 'f' ? 1 : kind == 'v' ? 2 : kind == 'm' ? 3 : 4;
        // "eSHParam/v*9" leaves the text "9" after the star and so a count of 9.
        const size_t star = word.find('*');
        if (star != std::string::npos)
            entry.count = static_cast<uint32_t>(std::stoul(word.substr(star + 1)));
        entries.push_back(entry);
    }
    return entries;
}

// The block masks as index ranges, in block-kind order.
const std::vector<std::vector<std::pair<int, int>>> kBlockRanges = {
    {{31, 37}, {55, 56}, {59, 60}, {116, 119}, {121, 122}},             // matrices
    {{142, 142}},                                                       // skinning
    {{104, 115}, {120, 120}, {145, 146}},                               // material
    {{54, 54}, {57, 58}, {61, 72}, {74, 78}, {97, 97}, {101, 101}},     // textures
    {{0, 13}, {30, 30}},                                                // lights
    {{14, 29}, {38, 53}, {89, 96}},                                     // shadows
    {{73, 73}, {79, 88}, {98, 100}, {123, 141}},                        // screen-space after effects
    {{147, 148}},                                                       // debug
};

// Both ends of a range belong to it: {31, 37} gives seven indices and {142, 142} gives one. A list
// without ranges gives no index, which the check of the empty mask relies on.
std::vector<int> Expand(const std::vector<std::pair<int, int>> &ranges) {
    std::vector<int> indices;
    for (const auto &range : ranges)
        for (int i = range.first; i <= range.second; ++i)
            indices.push_back(i);
    return indices;
}

class EffectParameters : public ::testing::Test {
protected:
    // Runs before each test of this fixture, so Initialize is called many times in one run and has
    // to leave the same masks each time.
    void SetUp() override { K7EffectParameters::Initialize(); }
};

// Compares position by position with the text above, so a parameter that is added, removed or
// moved must change at the same place there. The index ranges in kBlockRanges depend on the same
// order.
TEST_F(EffectParameters, TheTableHoldsItsNamesTypesAndCountsInIndexOrder) {
    const std::vector<TableEntry> expected = ParseTable();
    // Stops the test on a wrong length, because the loop reads expected up to index 148.
    ASSERT_EQ(expected.size(), 149u);
    for (int i = 0; i < 149; ++i) {
        const K7EffectParameters::Entry &entry = K7EffectParameters::GetEntry(i);
        EXPECT_STREQ(entry.mpName, expected[static_cast<size_t>(i)].name.c_str()) << i;
        EXPECT_EQ(static_cast<uint32_t>(entry.mType), expected[static_cast<size_t>(i)].type) << i;
        EXPECT_EQ(static_cast<uint32_t>(entry.mCount), expected[static_cast<size_t>(i)].count) << i;
    }
    // 149 is the first index past the table and -1 lies before it. GetEntry still answers with an
    // entry that can be read: the first shows a null name, the second type 0.
    EXPECT_EQ(K7EffectParameters::GetEntry(149).mpName, nullptr);
    EXPECT_EQ(K7EffectParameters::GetEntry(-1).mType, 0);
}

// A vector takes 16 bytes and a matrix 64, times the count: eSHParam is 9 * 16 = 144 bytes in 9
// registers, sSkinningMatrices 18 * 64 = 1152 bytes in 18 * 4 = 72. A float has 4 bytes yet counts
// as a whole register, so the register count is not simply the size divided by 16.
TEST_F(EffectParameters, SizesFollowTypeAndCount) {
    const struct {
        const char *name;
        int32_t size;
        int32_t registers;
    } cases[] = {
        {"eSHParam", 144, 9},          {"sSkinningMatrices", 1152, 72}, {"sWorldMatrix", 64, 4},
        {"sLight0Color", 16, 1},       {"sScreenAspectRatio", 4, 1},    {"sDiffuseMap", 4, 1},
        {"sNormalTargetMap", 4, 1},    {"sDebugDiffuseLightIntensity", 4, 1},
    };
    for (const auto &c : cases) {
        const int32_t index = K7EffectParameters::FindParameter(c.name);
        // A failed lookup gives -1; stopping here keeps that value from being used as an index.
        ASSERT_GE(index, 0) << c.name;
        EXPECT_EQ(K7EffectParameters::GetSize(index), c.size) << c.name;
        EXPECT_EQ(K7EffectParameters::GetRegisterCount(index), c.registers) << c.name;
    }
    // Entries 64 to 100 are the run of textures from sDiffuseMap to sNormalTargetMap.
    for (int i = 64; i <= 100; ++i)
        EXPECT_EQ(K7EffectParameters::GetSize(i), 4) << i;
    EXPECT_EQ(K7EffectParameters::GetSize(149), 0);
    // Indexed by type number. 0 and 5 lie just outside the types 1 to 4 and give 0. A matrix is 64
    // bytes long but is aligned like a single vector, to 16.
    const int32_t sizes[] = {0, 4, 16, 64, 4, 0};
    const int32_t alignments[] = {0, 4, 16, 16, 4, 0};
    for (int32_t type = 0; type <= 5; ++type) {
        EXPECT_EQ(K7EffectParameters::GetTypeSize(type), sizes[type]) << type;
        EXPECT_EQ(K7EffectParameters::GetTypeAlignment(type), alignments[type]) << type;
    }
}

// The whole name has to match: sDiffuseMa, one letter short, finds nothing. Behind the prefix only
// textures count, so Sampler_sDiffuseMap and sDiffuseMap both give 64, while Sampler_sWorldMatrix
// fails although sWorldMatrix is in the table.
TEST_F(EffectParameters, LookupByName) {
    const struct {
        const char *name;
        int32_t index;
    } cases[] = {
        {"Sampler_sDiffuseMap", 64},
        {"sDiffuseMap", 64},
        {"Sampler_sNormalTargetMap", 100},
        {"Sampler_sWorldMatrix", -1}, // no texture of that name, and no entry carries the prefix
        {"Sampler_", -1},
        {"sampler_sDiffuseMap", -1}, // the prefix is case-sensitive
        {"sLightDirShadow6ViewMatrix", 52}, // entry 53 has the same name
        {"sLightDirShadow7ViewMatrix", -1},
        {"sLightMinDistance", 0},
        {"sDebugDiffuseLightIntensity", 148},
        {"sDepthtTargetMap", 98},
        {"sBackgroundStrenght", 135},
        {"sDiffuseMa", -1},
        {"", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(K7EffectParameters::FindParameter(c.name), c.index) << c.name;
    // A null name is answered like an unknown one.
    EXPECT_EQ(K7EffectParameters::FindParameter(nullptr), -1);
    // Lookup by this name gives 52, so entry 53 can be reached by its index alone.
    EXPECT_STREQ(K7EffectParameters::GetName(53), "sLightDirShadow6ViewMatrix");
}

TEST_F(EffectParameters, MaskBitsAndOperations) {
    K7EffectParameterMask mask;
    // A parameter's bit is bit index % 32 of word index / 32. The last parameter, 148 = 4 * 32 +
    // 20, lands in word 4 at bit 20.
    mask.Set(148);
    EXPECT_EQ(mask.mWords[4], 1u << 20);
    for (int w = 0; w < 4; ++w)
        EXPECT_EQ(mask.mWords[w], 0u);
    mask.Set(0);
    EXPECT_EQ(mask.mWords[0], 1u);
    // 33 = 32 + 1 is bit 1 of word 1, so that word reads 2.
    mask.Set(33);
    EXPECT_EQ(mask.mWords[1], 2u);
    EXPECT_TRUE(mask.Test(33));
    EXPECT_FALSE(mask.Test(34));
    mask.Reset(33);
    EXPECT_FALSE(mask.Test(33));
    // Indices that name no bit change nothing.
    K7EffectParameterMask before = mask;
    // Five words of 32 bits hold indices 0 to 159, so 160 is the first one that would fall past
    // the array.
    mask.Set(160);
    mask.Set(-1);
    mask.Reset(-5);
    EXPECT_EQ(mask, before);
    EXPECT_FALSE(mask.Test(200));

    K7EffectParameterMask other;
    // At this point mask holds bits 0 and 148. Bit 64 alone shares nothing with it; adding 148
    // below makes the two meet.
    other.Set(64);
    EXPECT_FALSE(mask.Intersects(other));
    other.Set(148);
    EXPECT_TRUE(mask.Intersects(other));
    K7EffectParameterMask merged = mask;
    merged.Union(other);
    EXPECT_TRUE(merged.Test(0) && merged.Test(64) && merged.Test(148));
    EXPECT_TRUE(merged.NotEquals(mask));
    // Assign replaces the contents and does not merge: bit 64, gained from the union, is gone
    // again.
    merged.Assign(mask);
    EXPECT_TRUE(merged.Equals(mask));
    merged.Clear();
    EXPECT_EQ(merged, K7EffectParameterMask());
    // The hash folds the five words in order.
    uint32_t h = 0x811C9DC5u;
    // The multiplication comes before the exclusive or, as in FNV-1. FNV-1a has the two steps the
    // other way round and gives other values.
    for (uint32_t word : mask.mWords)
        h = (h * 16777619u) ^ word;
    EXPECT_EQ(mask.Hash(0x811C9DC5u), h);
}

TEST_F(EffectParameters, TheTableDefinesItsMasks) {
    // Mask numbers 0 to 7 are the block kinds, so one number picks both the mask and its row of
    // kBlockRanges.
    for (int kind = 0; kind < 8; ++kind) {
        K7EffectParameterMask expected;
        for (int i : Expand(kBlockRanges[static_cast<size_t>(kind)]))
            expected.Set(i);
        EXPECT_EQ(K7EffectParameters::GetMask(kind), expected) << "block " << kind;
    }
    // Named groups next to the blocks. The render target textures are 1 + 10 + 3 = 14 parameters
    // of the after-effects block, without its numbers 123 to 141. The depth of field group lies
    // inside the matrices block, as do the environment axes.
    const struct {
        int mask;
        std::vector<std::pair<int, int>> ranges;
    } others[] = {
        {K7EffectParameters::eMaskRenderTargetTextures, {{73, 73}, {79, 88}, {98, 100}}},
        {K7EffectParameters::eMaskEmpty, {}},
        {K7EffectParameters::eMaskDepthOfField, {{116, 119}}},
        {K7EffectParameters::eMaskMaterialSpecular, {{104, 105}, {112, 114}, {145, 146}}},
        {K7EffectParameters::eMaskEnvironmentAxes, {{55, 56}}},
    };
    for (const auto &c : others) {
        K7EffectParameterMask expected;
        for (int i : Expand(c.ranges))
            expected.Set(i);
        EXPECT_EQ(K7EffectParameters::GetMask(c.mask), expected) << c.mask;
    }
    // All 160 bits are set, including 149 to 159, which name no parameter. The check of those
    // upper bits further down leaves this mask out for that reason.
    for (uint32_t word : K7EffectParameters::GetMask(K7EffectParameters::eMaskAll).mWords)
        EXPECT_EQ(word, 0xFFFFFFFFu);
    // Parameters 102, 103, 143 and 144 are in no block mask.
    for (int i : {102, 103, 143, 144})
        for (int kind = 0; kind < 8; ++kind)
            EXPECT_FALSE(K7EffectParameters::GetMask(kind).Test(i)) << i << " in block " << kind;
    // The textures block and the specular group share no bit; the material block holds the group.
    const K7EffectParameterMask &specular = K7EffectParameters::GetMask(K7EffectParameters::eMaskMaterialSpecular);
    EXPECT_FALSE(K7EffectParameters::GetMask(K7EffectParameters::eMaskTextures).Intersects(specular));
    // Adding a subset changes nothing, so a copy that stays equal proves that the material block
    // holds the whole group.
    K7EffectParameterMask material = K7EffectParameters::GetMask(K7EffectParameters::eMaskMaterial);
    material.Union(specular);
    EXPECT_EQ(material, K7EffectParameters::GetMask(K7EffectParameters::eMaskMaterial));
    // No mask of the table reaches bits 149 to 159, the all-mask aside.
    for (int m = 0; m < K7EffectParameters::eMaskAll; ++m)
        EXPECT_EQ(K7EffectParameters::GetMask(m).mWords[4] >> 21, 0u) << m;
    // A second build gives the same masks.
    const K7EffectParameterMask lights = K7EffectParameters::GetMask(K7EffectParameters::eMaskLights);
    K7EffectParameters::Initialize();
    EXPECT_EQ(K7EffectParameters::GetMask(K7EffectParameters::eMaskLights), lights);
}

// Both of the first two values start with the same product of offset basis and prime, 0x050C5D1F.
// Folding 0 leaves it as it is, and 'a' (0x61) turns its low byte 0x1F into 0x7E.
TEST(StateHash, FnvStepsMatchPublishedValues) {
    // The single word 0 folded into the offset basis.
    EXPECT_EQ(K7StateHash::FoldWord(K7StateHash::kOffsetBasis, 0), 0x050C5D1Fu);
    // The byte "a": FNV-1 32-bit of "a" is published as 0x050C5D7E.
    EXPECT_EQ(K7StateHash::FoldString(K7StateHash::kOffsetBasis, "a"), 0x050C5D7Eu);
    // One byte and a string of one character agree, so FoldString mixes in neither a length nor
    // the terminator.
    EXPECT_EQ(K7StateHash::FoldByte(K7StateHash::kOffsetBasis, 'a'), 0x050C5D7Eu);
    EXPECT_EQ(K7StateHash::FoldString(K7StateHash::kOffsetBasis, ""), K7StateHash::kOffsetBasis);
    // Order matters.
    const uint32_t forward[3] = {1, 2, 3}, backward[3] = {3, 2, 1};
    EXPECT_NE(K7StateHash::FoldWords(K7StateHash::kOffsetBasis, forward, 3),
              K7StateHash::FoldWords(K7StateHash::kOffsetBasis, backward, 3));
    // Folding an array equals folding its words one after another, again without a length.
    uint32_t h = K7StateHash::kOffsetBasis;
    for (uint32_t w : forward)
        h = K7StateHash::FoldWord(h, w);
    EXPECT_EQ(K7StateHash::FoldWords(K7StateHash::kOffsetBasis, forward, 3), h);
    // A float folds as its bit pattern; a character above 0x7F is sign-extended, a byte is not.
    EXPECT_EQ(K7StateHash::FoldFloat(K7StateHash::kOffsetBasis, 1.0f), K7StateHash::FoldWord(K7StateHash::kOffsetBasis, 0x3F800000u));
    // As a signed char 0x80 is -128, and widening that to 32 bits fills the upper three bytes with
    // ones.
    EXPECT_EQ(K7StateHash::FoldChar(K7StateHash::kOffsetBasis, static_cast<char>(0x80)),
              K7StateHash::FoldWord(K7StateHash::kOffsetBasis, 0xFFFFFF80u));
    EXPECT_EQ(K7StateHash::FoldByte(K7StateHash::kOffsetBasis, 0x80), K7StateHash::FoldWord(K7StateHash::kOffsetBasis, 0x80u));
}

// Repeats the fold with plain arithmetic and not with K7StateHash, so an error in the shared steps
// cannot cancel itself out. The eight block masks follow the entries; the other named masks take
// no part.
TEST_F(EffectParameters, TheTableFoldsNamesTypesCountsThenTheBlockMasks) {
    // An arbitrary start value, which shows that HashTable carries on from the hash it is given.
    uint32_t expected = 12345u;
    for (const TableEntry &entry : ParseTable()) {
        for (char c : entry.name)
            expected = (expected * 16777619u) ^ static_cast<uint32_t>(static_cast<unsigned char>(c));
        expected = (expected * 16777619u) ^ entry.type;
        expected = (expected * 16777619u) ^ entry.count;
    }
    for (const auto &ranges : kBlockRanges) {
        uint32_t words[5] = {};
        // The same bit layout as the mask class: 142 goes to word 4, bit 14.
        for (int i : Expand(ranges))
            words[i / 32] |= 1u << (i % 32);
        // Zero words are folded too, and they matter: the skinning block has four of them before
        // its one set bit, and each still multiplies the hash.
        for (uint32_t word : words)
            expected = (expected * 16777619u) ^ word;
    }
    EXPECT_EQ(K7EffectParameters::HashTable(12345u), expected);
}

} // namespace
