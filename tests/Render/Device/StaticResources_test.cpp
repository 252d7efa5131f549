// The device's static resources: one of each after any number of creations and resets, all gone
// after shutdown; the environment maps and falloff textures at texels computed here from their
// formulas; the falloff cache keyed by hundredths; the constant-one stream and the screen quads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Render/Device/K7VertexBuffer.h"
#include "Render/Device/StaticResources.h"
#include "tests/Render/Device/TextureTestSupport.h"

using namespace texture_test;

namespace {

class StaticResources : public TextureTest {
protected:
    // Live textures by name ("lookup" for the unnamed lookup table).
    static std::map<std::string, int> LiveTextures() {
        std::map<std::string, int> count;
        for (K7RenderResource *r = K7RenderResource::GetFirst(); r != nullptr; r = r->GetNext())
            if (auto *t = dynamic_cast<K7Texture *>(r))
                ++count[t->mType == K7Texture::eTypeBumpmapLookup ? "lookup" : t->mName.c_str()];
        return count;
    }
};

// The environment map's value at (i, j) of an N x N map, from its formula.
int EnvValue(int i, int j, int n, int contrast) {
    const float x = static_cast<float>(i) / static_cast<float>(n - 1) * 2.0f - 1.0f;
    const float y = static_cast<float>(j) / static_cast<float>(n - 1) * 2.0f - 1.0f;
    const float d = x * x + y * y;
    if (d >= 1.0f)
        return 127 - contrast;
    const float s2 = 1.0f - d;
    const float t = std::min(255.0f, std::max(0.0f, s2 * 255.0f));
    return static_cast<int>(t / 255.0f * static_cast<float>(2 * contrast) + static_cast<float>(127 - contrast));
}

} // namespace

TEST_F(StaticResources, EachExistsOnceAfterTwoCreationsAndNoneAfterShutdown) {
    ASSERT_TRUE(StartDevice());
    RenderDevice::RequestReset();
    ASSERT_TRUE(RenderDevice::Create(nullptr));
    std::map<std::string, int> live = LiveTextures();
    for (const char *name : {"Static White Texture", "Static Black Texture", "lookup", "Static Diffuse Env Map",
                             "Static Diffuse Bump Lightmap Env Map", "ToonTexture_2", "ToonTexture_7"})
        EXPECT_EQ(live[name], 1) << name;
    K7VertexBuffer *ones = GetConstantOneStream();
    K7VertexBuffer *quad = GetScreenQuadPositions();
    ASSERT_NE(ones, nullptr);
    ASSERT_NE(quad, nullptr);

    // A second device (an engine restart) builds everything again, once.
    RenderDevice::Shutdown();
    EXPECT_EQ(GetStaticWhiteTexture(), nullptr);
    EXPECT_EQ(GetConstantOneStream(), nullptr);
    EXPECT_EQ(GetScreenQuadPositions(), nullptr);
    EXPECT_EQ(GetToonTexture(4), nullptr);
    EXPECT_TRUE(LiveTextures().empty());
    ASSERT_TRUE(StartDevice());
    live = LiveTextures();
    EXPECT_EQ(live["Static White Texture"], 1);
    EXPECT_EQ(live["Static Diffuse Env Map"], 1);
    EXPECT_EQ(live.size(), 11u) << "white, black, lookup, two maps, six ramps";
}

TEST_F(StaticResources, WhiteIs254AndBlackIsZero) {
    ASSERT_TRUE(StartDevice());
    const std::vector<uint8_t> white = LevelBytes(*GetStaticWhiteTexture()), black = LevelBytes(*GetStaticBlackTexture());
    ASSERT_EQ(white.size(), 64u);
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(white[i * 4], 254);
        EXPECT_EQ(white[i * 4 + 2], 254);
        EXPECT_EQ(black[i * 4], 0);
        EXPECT_EQ(black[i * 4 + 2], 0);
    }
    // A stage with no texture binds the black one.
    RenderDevice::SetTexture(2, nullptr);
    EXPECT_EQ(RenderDevice::GetBoundTexture(2), GetStaticBlackTexture()->GetD3DTexture());
}

// Corners at the rim value, the texel nearest the centre (63, 63) of a 128 x 128 map from the
// formula: 253 for contrast 127, 166 for 40 (the map has no exact centre texel).
TEST_F(StaticResources, TheEnvironmentMapsFollowTheirFormula) {
    ASSERT_TRUE(StartDevice());
    const struct {
        K7Texture *map;
        int contrast;
        int corner, nearCentre;
    } maps[] = {{GetStaticDiffuseEnvMap(), 127, 0, 253}, {GetStaticBumpLightmapEnvMap(), 40, 87, 166}};
    for (const auto &m : maps) {
        ASSERT_NE(m.map, nullptr);
        EXPECT_EQ(m.map->mWidth, 128u);
        EXPECT_EQ(m.map->mNumMipLevels, 1u);
        const std::vector<uint8_t> bytes = LevelBytes(*m.map);
        ASSERT_EQ(bytes.size(), 128u * 128 * 4) << "no alpha: X8R8G8B8 on this device";
        auto at = [&](int i, int j) { return static_cast<int>(bytes[(static_cast<size_t>(i) * 128 + j) * 4]); };
        EXPECT_EQ(at(0, 0), m.corner);
        EXPECT_EQ(at(127, 127), m.corner);
        EXPECT_EQ(at(63, 63), m.nearCentre);
        EXPECT_EQ(at(63, 64), m.nearCentre);
        for (int i : {0, 10, 40, 63, 100, 127})
            for (int j : {0, 20, 64, 90, 127}) {
                EXPECT_EQ(at(i, j), EnvValue(i, j, 128, m.contrast)) << i << "," << j;
                EXPECT_EQ(bytes[(static_cast<size_t>(i) * 128 + j) * 4 + 1], at(i, j));
            }
    }
}

// Keys are hundredths of the cone in single precision times 100 in double: 0.0 and 0.01 share
// key 0, 1.0 and 2.0 key 100, 0.28 and 0.29 key 28, 0.30 is 30.
TEST_F(StaticResources, SpotFalloffTexturesAreCachedByHundredths) {
    ASSERT_TRUE(StartDevice());
    EXPECT_EQ(GetSpotFalloffTextureCount(), 0);
    K7Texture *zero = RenderDevice::GetSpotFalloffTexture(0.0f);
    EXPECT_EQ(RenderDevice::GetSpotFalloffTexture(0.01f), zero);
    EXPECT_EQ(RenderDevice::GetSpotFalloffTexture(-3.0f), zero);
    K7Texture *full = RenderDevice::GetSpotFalloffTexture(1.0f);
    EXPECT_EQ(RenderDevice::GetSpotFalloffTexture(2.0f), full);
    K7Texture *k28 = RenderDevice::GetSpotFalloffTexture(0.29f);
    EXPECT_EQ(RenderDevice::GetSpotFalloffTexture(0.28f), k28);
    EXPECT_NE(RenderDevice::GetSpotFalloffTexture(0.30f), k28);
    EXPECT_NE(zero, full);
    EXPECT_EQ(GetSpotFalloffTextureCount(), 4);

    // The texel values of cone 0.5: centre 255, 31 texels or more from it 0, cos(r pi / 2)^e
    // between, e = 1 / c^2 + 1 = 5.
    K7Texture *half = RenderDevice::GetSpotFalloffTexture(0.5f);
    EXPECT_EQ(half->mWidth, 64u);
    EXPECT_EQ(half->GetLevelCount(), 7) << "with its mip levels";
    const std::vector<uint8_t> bytes = LevelBytes(*half);
    auto at = [&](int i, int j) { return &bytes[(static_cast<size_t>(i) * 64 + j) * 4]; };
    EXPECT_EQ(at(32, 32)[0], 255);
    EXPECT_EQ(at(32, 32)[3], 255);
    for (int i = 0; i < 64; ++i)
        for (int j = 0; j < 64; ++j) {
            const double r = std::sqrt(double((j - 32) * (j - 32) + (i - 32) * (i - 32))) / 31.0;
            const uint8_t *p = at(i, j);
            if (r >= 1.0) {
                EXPECT_EQ(p[0], 0) << i << "," << j;
            } else if (r < 0.98) {
                const double v = std::pow(std::cos(r * 0.5 * 3.14159265358979), 5.0);
                EXPECT_NEAR(p[0], std::floor(v * 255.0), 1.0) << i << "," << j;
            }
            EXPECT_EQ(p[1], p[0]);
            EXPECT_EQ(p[2], p[0]);
        }
    // The cache lives through a reset.
    RenderDevice::RequestReset();
    ASSERT_TRUE(RenderDevice::Create(nullptr));
    EXPECT_EQ(RenderDevice::GetSpotFalloffTexture(0.5f), half);
    EXPECT_EQ(GetSpotFalloffTextureCount(), 5);
}

TEST_F(StaticResources, TheConstantOneStreamAndTheScreenQuadsAreMadeOnce) {
    ASSERT_TRUE(StartDevice());
    K7VertexBuffer *ones = GetConstantOneStream();
    ASSERT_NE(ones, nullptr);
    EXPECT_EQ(ones->mNumVerts, 65535);
    EXPECT_EQ(ones->mVertSize, 4);
    EXPECT_EQ(ones->mElements[5].mOffset, 0);
    EXPECT_EQ(ones->mElements[5].mComponentCount, 1);
    EXPECT_EQ(ones->mElements[5].mComponentType, K7VertexBuffer::eFloat);
    ASSERT_TRUE(ones->Lock(true));
    const auto *values = static_cast<const float *>(ones->mpLockedData);
    EXPECT_EQ(std::count(values, values + 65535, 1.0f), 65535);
    ones->Unlock();

    K7VertexBuffer *positions = GetScreenQuadPositions(), *coordinates = GetScreenQuadTexCoords();
    ASSERT_NE(positions, nullptr);
    ASSERT_NE(coordinates, nullptr);
    EXPECT_EQ(positions->mElements[0].mComponentCount, 3);
    EXPECT_EQ(coordinates->mElements[1].mComponentCount, 2);
    const float expectedPositions[12] = {0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 0, 1};
    const float expectedCoordinates[8] = {0, 1, 0, 0, 1, 0, 1, 1};
    ASSERT_TRUE(positions->Lock(true));
    EXPECT_EQ(std::memcmp(positions->mpLockedData, expectedPositions, sizeof expectedPositions), 0);
    positions->Unlock();
    ASSERT_TRUE(coordinates->Lock(true));
    EXPECT_EQ(std::memcmp(coordinates->mpLockedData, expectedCoordinates, sizeof expectedCoordinates), 0);
    coordinates->Unlock();

    RenderDevice::RequestReset();
    ASSERT_TRUE(RenderDevice::Create(nullptr));
    EXPECT_EQ(GetConstantOneStream(), ones);
    EXPECT_EQ(GetScreenQuadPositions(), positions);
}
