// Parameter blocks and the after-effect chain on Mesa's llvmpipe, against golden PNGs and at
// pixels worked out here:
// - a bar of two bones, its far bone turned 90 degrees, skinned by the skinning block's matrices
//   (each vertex blends the two by its weights) and compared inside and outside the triangles
//   that glm's quaternion maths puts on the screen;
// - "FX_Color" then "FX_Levels" run from pass records on slot 0 over a picture of four
//   quadrants, compared with the tint and the levels applied here to the quadrant colours;
// - the demo's own after effect over a checkerboard of single pixels, which must stay sharp.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

// Every test of this binary sees glm with zero-initialising constructors: its inline functions
// must be the same in every file.
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "Animation/Skeletons/SkeletonInstance.h"
#include "Platform/Graphics/GraphicsTestSupport.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Device/K7RenderTarget.h"
#include "Render/Device/LinearHeap.h"
#include "Render/Device/RenderGlobalParams.h"
#include "Render/RenderEntries.h"
#include "Render/Scene/K7EffectSkinningInterface.h"
#include "Render/Scene/SceneAfterEffects.h"
#include "tests/Render/Device/AfterEffectTestSupport.h"
#include "tests/Render/Device/EffectTestSupport.h"

namespace {

using namespace effect_test;
using namespace graphics_test;

constexpr int kEffectBlocksGoldenSize = 64;

class BlocksGolden : public EffectTest {
protected:
    void SetUp() override {
        EffectTest::SetUp();
        UseLlvmpipe();
    }
    void TearDown() override {
        K7EffectSkinningInterface::ClearCache();
        RenderFrameHeap::Reset();
        RenderDevice::DestroyAfterEffects();
        RenderGlobalParams::ResetScreenEffects();
        mpBinary.reset();
        EffectTest::TearDown();
    }

    // The scene picture the after effects wrote last (slot 0's input), then the slots' frame ends.
    static void ReadScenePicture(Image &image) {
        K7RenderTarget *result = RenderDevice::GetSlotInputTexture(0);
        ASSERT_NE(result, nullptr);
        IDirect3DSurface9 *surface = result->AcquireSurface();
        ASSERT_NE(surface, nullptr);
        image = ReadSurface(RenderDevice::GetDevice(), surface);
        surface->Release();
        RenderDevice::EndSlotsFrame();
    }

    std::unique_ptr<K7EffectBinary> mpBinary;
};

// --- Skinning ---------------------------------------------------------------------------------

// Blends the position through bones 0 and 1 (rows of each matrix in c20.. and c24..) by the
// vertex's weights, then the world-view-projection rows in c10..c13.
constexpr const char kSkinVs[] = "vs_3_0\n"
                                 "dcl_position v0\n"
                                 "dcl_blendweight v1\n"
                                 "dcl_position o0\n"
                                 "mul r0, v0.x, c20\n"
                                 "mad r0, v0.y, c21, r0\n"
                                 "mad r0, v0.z, c22, r0\n"
                                 "add r0, r0, c23\n"
                                 "mul r1, v0.x, c24\n"
                                 "mad r1, v0.y, c25, r1\n"
                                 "mad r1, v0.z, c26, r1\n"
                                 "add r1, r1, c27\n"
                                 "mul r0, r0, v1.x\n"
                                 "mad r0, r1, v1.y, r0\n"
                                 "mul r2, r0.x, c10\n"
                                 "mad r2, r0.y, c11, r2\n"
                                 "mad r2, r0.z, c12, r2\n"
                                 "add o0, r2, c13\n";
constexpr const char kWhitePs[] = "ps_3_0\n"
                                  "def c0, 1, 1, 1, 1\n"
                                  "mov oC0, c0\n";

// The bar: x from 0 to 2 in three columns, y from -0.25 to 0.25; weights move from bone 0 to
// bone 1 along it.
struct SkinVertex {
    float x, y, z;
    float w0, w1, w2;
};
constexpr SkinVertex kBar[6] = {
    {0.0f, -0.25f, 0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.25f, 0.0f, 1.0f, 0.0f, 0.0f},
    {1.0f, -0.25f, 0.0f, 0.5f, 0.5f, 0.0f}, {1.0f, 0.25f, 0.0f, 0.5f, 0.5f, 0.0f},
    {2.0f, -0.25f, 0.0f, 0.0f, 1.0f, 0.0f}, {2.0f, 0.25f, 0.0f, 0.0f, 1.0f, 0.0f},
};
const std::vector<uint16_t> kBarIndices = {0, 1, 3, 0, 3, 2, 2, 3, 5, 2, 5, 4};

// World to clip: x in [-0.5, 2.5] and y in [-1, 2] fill the target.
constexpr std::array<float, 16> kView = {2.0f / 3, 0, 0, 0, 0, 2.0f / 3, 0, 0, 0, 0, 1, 0, -2.0f / 3, -1.0f / 3, 0.5f, 1};

// Where glm puts a bar vertex on the screen (pixel centres on whole numbers, y down).
glm::vec2 ScreenOf(const SkinVertex &v) {
    // Bone 0 stays; bone 1 turns 90 degrees about z around its bind position (1, 0, 0).
    const glm::quat turn = glm::angleAxis(glm::half_pi<float>(), glm::vec3(0, 0, 1));
    const glm::mat4 bone1 = glm::translate(glm::mat4(1.0f), glm::vec3(1, 0, 0)) * glm::mat4_cast(turn) *
                            glm::translate(glm::mat4(1.0f), glm::vec3(-1, 0, 0));
    const glm::vec4 p(v.x, v.y, v.z, 1.0f);
    const glm::vec4 skinned = v.w0 * p + v.w1 * (bone1 * p);
    const float clipX = (skinned.x + 0.5f) / 3.0f * 2.0f - 1.0f;
    const float clipY = (skinned.y + 1.0f) / 3.0f * 2.0f - 1.0f;
    return glm::vec2((clipX + 1.0f) * 0.5f * kEffectBlocksGoldenSize, (1.0f - clipY) * 0.5f * kEffectBlocksGoldenSize);
}

// The smallest signed distance of a point from a triangle's edges (positive inside).
float InsideDistance(const glm::vec2 &p, const glm::vec2 &a, const glm::vec2 &b, const glm::vec2 &c) {
    auto edge = [&p](const glm::vec2 &from, const glm::vec2 &to, const glm::vec2 &other) {
        const glm::vec2 d = to - from;
        const glm::vec2 normal = glm::normalize(glm::vec2(-d.y, d.x));
        const float side = glm::dot(other - from, normal) >= 0.0f ? 1.0f : -1.0f;
        return side * glm::dot(p - from, normal);
    };
    return std::min({edge(a, b, c), edge(b, c, a), edge(c, a, b)});
}

TEST_F(BlocksGolden, ATwoBoneBarWithItsFarBoneTurnedIsSkinnedByTheBlock) {
    ASSERT_TRUE(Start(kEffectBlocksGoldenSize, kEffectBlocksGoldenSize));
    mpBinary = PackOne(std::string("effect Simple\ntechnique 0\npass\nstreams 0x9\nvs\n") + kSkinVs + "end\nps\n" +
                       kWhitePs + "end\nvertex sWorldViewProjectionMatrix 10\nvertex sSkinningMatrices 20\n");
    ASSERT_NE(mpBinary, nullptr);
    K7Effect *effect = mpBinary->GetEffect();
    ASSERT_NE(effect, nullptr);

    // The skeleton instance: two bones under an unmoved root, the second bound at (1, 0, 0) and
    // turned there by 90 degrees about z.
    auto *skeleton = new Skeleton();
    skeleton->mEntries.Add(Skeleton::Entry{Symbol("upper")});
    skeleton->mEntries.Add(Skeleton::Entry{Symbol("lower")});
    Skeleton::Entry &lower = skeleton->mEntries[1];
    lower.mRestXform.mTrans = Vector3(1, 0, 0);
    lower.mLocalQuat = Quaternion(Vector3(0, 0, 1), 1.5707964f);
    lower.mLocalPos = Vector3(1, 0, 0);
    Handle<Skeleton> handle(mpCache->AddCachedObject(String("arm.skl"), skeleton, GetMetaClassDescription<Skeleton>()));
    Ptr<Node> root = Node::Create();
    std::unique_ptr<SkeletonInstance> made(SkeletonInstance::Create(*skeleton, nullptr, root.get(), handle));
    SkeletonInstance &instance = *made;
    D3DMesh mesh;
    DCArray<D3DMesh::PaletteEntry> palette;
    for (const char *bone : {"upper", "lower"}) {
        D3DMesh::PaletteEntry entry;
        entry.mBoneName = Symbol(bone);
        palette.Add(entry);
    }
    mesh.mBonePalettes.Add(palette);

    K7VertexBuffer vertices;
    FillVertexBuffer(vertices, kBar, 6, sizeof(SkinVertex), {{0, 0, 3}, {3, 12, 3}});
    K7IndexBuffer indices;
    FillIndexBuffer(indices, kBarIndices);
    TestBlock matrices({MatrixValue(37, kView)});
    K7EffectSkinningInterface skinning;
    skinning.SetSkinning(&instance, &mesh, 0, Vector3(1, 1, 1));
    skinning.ComputeStateHash();

    IndexedDraw barDraw(vertices, indices, 4, 6);
    K7RenderInst &draw = barDraw.draw;
    draw.mRenderState = K7RenderStateBlock::GetDefault();
    draw.mRenderState.SetField(K7RenderStateBlock::eCullMode, D3DCULL_NONE);
    draw.mpParameters[K7EffectParameterInterface::eMatrices] = &matrices;
    draw.mpParameters[K7EffectParameterInterface::eSkinning] = &skinning;
    ASSERT_EQ(DrawOnBlack(*effect, draw), 1);
    const Image image = ReadBackBuffer(RenderDevice::GetDevice());

    // Every pixel a full pixel inside a skinned triangle is white, every one a full pixel outside
    // all of them black.
    int inside = 0, outside = 0;
    for (int y = 0; y < kEffectBlocksGoldenSize; ++y)
        for (int x = 0; x < kEffectBlocksGoldenSize; ++x) {
            const glm::vec2 p(static_cast<float>(x), static_cast<float>(y));
            float best = -1e9f;
            for (size_t t = 0; t < kBarIndices.size(); t += 3)
                best = std::max(best, InsideDistance(p, ScreenOf(kBar[kBarIndices[t]]), ScreenOf(kBar[kBarIndices[t + 1]]),
                                                     ScreenOf(kBar[kBarIndices[t + 2]])));
            const uint8_t *pixel = image.At(static_cast<UINT>(x), static_cast<UINT>(y));
            if (best >= 1.0f) {
                ++inside;
                EXPECT_EQ(pixel[0], 255) << x << "," << y;
            } else if (best <= -1.0f) {
                ++outside;
                EXPECT_EQ(pixel[0], 0) << x << "," << y;
            }
        }
    EXPECT_GT(inside, 150);
    EXPECT_GT(outside, 3000);
    // The turned bone's tip, (1, 1) in the world, is covered; where the unturned bar would have
    // reached, (1.9, 0), is not.
    auto pixelAt = [&image](float wx, float wy) {
        const int x = static_cast<int>(std::lround((wx + 0.5f) / 3.0f * kEffectBlocksGoldenSize - 0.5f));
        const int y = static_cast<int>(std::lround((1.0f - (wy + 1.0f) / 3.0f) * kEffectBlocksGoldenSize - 0.5f));
        return image.At(static_cast<UINT>(x), static_cast<UINT>(y))[0];
    };
    EXPECT_EQ(pixelAt(1.0f, 0.9f), 255);
    EXPECT_EQ(pixelAt(1.9f, 0.0f), 0);
    EXPECT_TRUE(MatchesGolden(image, "skinning_two_bones"));
}

// --- A palette read by index ------------------------------------------------------------------

// A vertex of the demo's skinned streams: position, texture coordinate, three weights and four
// palette indices (a byte each, the stream read as a colour).
struct PaletteVertex {
    float x, y, z;
    float u, v;
    float w0, w1, w2;
    uint8_t index[4];
};

// The demo's skinned vertex shader that reads its bones by index (the shadow receiver's,
// demo/effects/skin_shadow_receiver.vs3.asm; its shadow coordinates go unused) packed with a white
// pixel shader: the palette (sSkinningMatrices from register 8) declared as one array of 72
// registers, which its indexed reads need.
std::string PaletteManifest(bool withArray) {
    return std::string("effect Simple\ntechnique 0\npass\nstreams 0x19\n") + (withArray ? "array 8 72\n" : "") +
           "vs skin_shadow_receiver.vs3.asm\nps\n" + kWhitePs +
           "end\nvertex sWorldViewProjectionMatrix 0\nvertex sSkinningMatrices 8\n";
}

TEST_F(BlocksGolden, TheDemosIndexedSkinningMovesEachVertexByTheBonesItsIndicesName) {
    ASSERT_TRUE(Start(kEffectBlocksGoldenSize, kEffectBlocksGoldenSize));
    std::vector<std::unique_ptr<K7EffectBinary>> binaries;
    std::string error;
    const std::filesystem::path folder = std::filesystem::path(ENGINE_SOURCE_DIR) / "demo" / "effects";
    ASSERT_TRUE(effect_pack::ParseManifest(PaletteManifest(true), folder, binaries, error)) << error;
    ASSERT_EQ(binaries.size(), 1u);
    mpBinary = std::move(binaries.front());
    K7Effect *effect = mpBinary->GetEffect();
    ASSERT_NE(effect, nullptr);

    // Six palette matrices (rows; a position is a row vector), each a translation: 5 to
    // (0.5, 1.5), 2 to (2, 1.5), 3 to (0, -0.5), 1 to (2, -0.5); 0 and 4 far off the target, so a
    // bone read from the wrong index or the wrong byte of the index stream shows.
    const glm::vec3 moves[6] = {{50, 50, 0}, {2, -0.5f, 0}, {2, 1.5f, 0}, {0, -0.5f, 0}, {50, -50, 0}, {0.5f, 1.5f, 0}};
    BlockValue palette{142, 6 * 4, {}, nullptr};
    for (const glm::vec3 &move : moves) {
        const float rows[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, move.x, move.y, move.z, 1};
        palette.floats.insert(palette.floats.end(), rows, rows + 16);
    }
    // Three squares of side 0.4 bound round the origin: A wholly to bone 5 (first index), B
    // wholly to bone 2 (first index), C half to bone 3 (second index) and half to bone 1 (third),
    // the first and fourth weights 0 on bones 0 and 4.
    struct Binding {
        uint8_t index[4];
        float w0, w1, w2;
    };
    const Binding bindings[3] = {{{5, 0, 0, 0}, 1, 0, 0}, {{2, 4, 4, 4}, 1, 0, 0}, {{0, 3, 1, 4}, 0, 0.5f, 0.5f}};
    std::vector<PaletteVertex> vertices;
    std::vector<uint16_t> indices;
    for (const Binding &b : bindings) {
        const uint16_t first = static_cast<uint16_t>(vertices.size());
        for (const auto &[x, y] : {std::pair{-0.2f, -0.2f}, {-0.2f, 0.2f}, {0.2f, 0.2f}, {0.2f, -0.2f}})
            vertices.push_back(PaletteVertex{x, y, 0.0f, 0.0f, 0.0f, b.w0, b.w1, b.w2,
                                             {b.index[0], b.index[1], b.index[2], b.index[3]}});
        for (uint16_t i : {0, 1, 2, 0, 2, 3})
            indices.push_back(static_cast<uint16_t>(first + i));
    }
    K7VertexBuffer buffer;
    FillVertexBuffer(buffer, vertices.data(), static_cast<int>(vertices.size()), sizeof(PaletteVertex),
                     {{0, 0, 3}, {3, 20, 3}, {4, 32, 4}});
    K7IndexBuffer indexBuffer;
    FillIndexBuffer(indexBuffer, indices);
    TestBlock matrices({MatrixValue(37, kView)});
    TestBlock skinning({palette});

    IndexedDraw paletteDraw(buffer, indexBuffer, static_cast<int>(indices.size() / 3), static_cast<int>(vertices.size()));
    K7RenderInst &draw = paletteDraw.draw;
    draw.mRenderState = K7RenderStateBlock::GetDefault();
    draw.mRenderState.SetField(K7RenderStateBlock::eCullMode, D3DCULL_NONE);
    draw.mpParameters[K7EffectParameterInterface::eMatrices] = &matrices;
    draw.mpParameters[K7EffectParameterInterface::eSkinning] = &skinning;
    ASSERT_EQ(DrawOnBlack(*effect, draw), 1);
    const Image image = ReadBackBuffer(RenderDevice::GetDevice());

    // Where glm puts a world point: the same view as the bar's.
    auto pixel = [&image](const glm::vec3 &at) {
        const glm::vec4 clip = glm::vec4(at, 1.0f) * glm::transpose(glm::make_mat4(kView.data()));
        const int x = static_cast<int>(std::lround((clip.x / clip.w + 1.0f) * 0.5f * kEffectBlocksGoldenSize - 0.5f));
        const int y = static_cast<int>(std::lround((1.0f - clip.y / clip.w) * 0.5f * kEffectBlocksGoldenSize - 0.5f));
        return image.At(static_cast<UINT>(x), static_cast<UINT>(y))[0];
    };
    // Each square's centre, blended by glm from its bones' moves by its weights, is white; the
    // squares' bind place and the places other bones would have taken them to are black.
    int whites = 0;
    for (const Binding &b : bindings) {
        const float weights[4] = {b.w0, b.w1, b.w2, 1.0f - b.w0 - b.w1 - b.w2};
        glm::vec3 centre(0.0f);
        for (int k = 0; k < 4; ++k)
            centre += weights[k] * moves[b.index[k]];
        EXPECT_EQ(pixel(centre), 255) << centre.x << "," << centre.y;
        whites += pixel(centre) == 255 ? 1 : 0;
    }
    EXPECT_EQ(whites, 3);
    EXPECT_EQ(pixel(glm::vec3(0.0f)), 0) << "no square stays where it was bound";
    EXPECT_EQ(pixel(moves[3]), 0) << "C's second bone alone";
    EXPECT_EQ(pixel(moves[1]), 0) << "C's third bone alone";
    // The three squares and nothing else: each covers 0.4 / 3 x 64, about 8.5 pixels a side.
    int lit = 0;
    for (UINT y = 0; y < kEffectBlocksGoldenSize; ++y)
        for (UINT x = 0; x < kEffectBlocksGoldenSize; ++x)
            lit += image.At(x, y)[0] == 255 ? 1 : 0;
    EXPECT_NEAR(lit, 3 * 8.53 * 8.53, 30.0);

    // Without the array line the indexed reads name no array: the shader is refused, and the
    // effect has no technique to begin.
    binaries.clear();
    ASSERT_TRUE(effect_pack::ParseManifest(PaletteManifest(false), folder, binaries, error)) << error;
    ASSERT_EQ(binaries.size(), 1u);
    K7Effect *refused = binaries.front()->GetEffect();
    if (refused != nullptr) {
        EXPECT_EQ(refused->BeginTechnique(0), 0);
    }
}

TEST_F(BlocksGolden, AnArrayLineNeedsARangeWithinTheRegistersAndAPass) {
    const struct {
        const char *manifest;
        const char *message;
    } cases[] = {
        {"effect Simple\ntechnique 0\npass\narray 10\n", "line 4: expected \"array FIRST COUNT\""},
        {"effect Simple\ntechnique 0\npass\narray -1 4\n", "line 4: expected \"array FIRST COUNT\""},
        {"effect Simple\ntechnique 0\npass\narray 10 0\n", "line 4: expected \"array FIRST COUNT\""},
        {"effect Simple\ntechnique 0\npass\narray 250 7\n", "line 4: expected \"array FIRST COUNT\""},
        {"effect Simple\ntechnique 0\npass\narray ten 4\n", "line 4: expected \"array FIRST COUNT\""},
        {"effect Simple\ntechnique 0\narray 10 4\n", "line 3: \"array\" outside a pass"},
    };
    for (const auto &c : cases) {
        std::vector<std::unique_ptr<K7EffectBinary>> binaries;
        std::string error;
        EXPECT_FALSE(effect_pack::ParseManifest(c.manifest, ".", binaries, error)) << c.manifest;
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << c.manifest << " gave: " << error;
    }
    // The last register of the 256 is the last an array may take.
    std::vector<std::unique_ptr<K7EffectBinary>> binaries;
    std::string error;
    EXPECT_TRUE(effect_pack::ParseManifest("effect Simple\ntechnique 0\npass\narray 250 6\n", ".", binaries, error))
        << error;
}

// --- After effects on slot 0 --------------------------------------------------------------------

// Levels: (picture - black) / (white - black) x intensity, kept within 0..1.
constexpr const char kLevelsPs[] = "ps_3_0\n"
                                   "dcl_texcoord0 v0\n"
                                   "dcl_2d s0\n"
                                   "texld r0, v0, s0\n"
                                   "add r1.x, c1.x, -c0.x\n"
                                   "rcp r1.x, r1.x\n"
                                   "add r2, r0, -c0.x\n"
                                   "mul r2, r2, r1.x\n"
                                   "mul_sat r2, r2, c2.x\n"
                                   "mov r2.w, r0.w\n"
                                   "mov oC0, r2\n";

constexpr int kQuadrants[4][3] = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {120, 120, 120}};
constexpr float kBlocksTint[3] = {1.0f, 0.5f, 0.0f};
constexpr float kBlocksOpacity = 0.25f;
constexpr float kBlack = 0.1f, kWhite = 0.8f, kIntensity = 1.5f;

int Expected(int quadrant, int channel) {
    const double source = kQuadrants[quadrant][channel] / 255.0;
    const double tinted = std::round((kBlocksOpacity * kBlocksTint[channel] + (1.0 - kBlocksOpacity) * source) * 255.0) / 255.0;
    const double leveled = std::clamp((tinted - kBlack) / (kWhite - kBlack) * kIntensity, 0.0, 1.0);
    return static_cast<int>(std::lround(leveled * 255.0));
}

TEST_F(BlocksGolden, ColourAndLevelsRunFromPassRecordsOnTheScenePicture) {
    std::string manifest;
    for (const std::string &name : AfterEffectTypeNames()) {
        if (name == "FX_Color")
            manifest += ColorAfterEffectManifest();
        else if (name == "FX_Levels")
            manifest += AfterEffectManifest(name, kLevelsPs,
                                            "pixel levelsBlack 0\npixel levelsWhite 1\npixel levelsIntensity 2\n");
        else
            manifest += AfterEffectManifest(name);
    }
    WriteEffects(manifest);
    ASSERT_TRUE(Start(kEffectBlocksGoldenSize, kEffectBlocksGoldenSize));
    ASSERT_TRUE(RenderDevice::HasSlotTable());
    ASSERT_TRUE(RenderDevice::InitAfterEffects());
    RenderGlobalParams::ScreenEffects &screen = RenderGlobalParams::GetScreenEffects();
    screen.mColorFilter = Color(kBlocksTint[0], kBlocksTint[1], kBlocksTint[2], 1.0f);
    screen.mColorFilterOpacity = kBlocksOpacity;
    screen.mLevelsBlack = kBlack;
    screen.mLevelsWhite = kWhite;
    screen.mLevelsIntensity = kIntensity;

    // The scene picture, drawn into slot 0 before its second target takes the new picture.
    ASSERT_TRUE(RenderDevice::EnsureSlotTarget(0));
    RenderDevice::BeginSlotsFrame();
    K7RenderTarget *scene = RenderDevice::GetSlotInputTexture(0);
    ASSERT_NE(scene, nullptr);
    ASSERT_TRUE(RenderDevice::BeginScene());
    RenderDevice::PushRenderTarget();
    RenderDevice::SetRenderTarget(scene, true, false, 0, 0, 0, 0, 0);
    const int half = kEffectBlocksGoldenSize / 2;
    for (int q = 0; q < 4; ++q) {
        RenderRect rect;
        rect.mLeft = (q % 2) * half;
        rect.mTop = (q / 2) * half;
        rect.mWidth = rect.mHeight = half;
        RenderDevice::ClearColorRect(rect, false,
                                     Color((kQuadrants[q][0] + 0.5f) / 255.0f, (kQuadrants[q][1] + 0.5f) / 255.0f,
                                           (kQuadrants[q][2] + 0.5f) / 255.0f, 1.0f));
    }
    RenderDevice::PopRenderTarget();

    ASSERT_TRUE(RenderDevice::QueueAfterEffect(41, false));
    ASSERT_TRUE(RenderDevice::QueueAfterEffect(42, false));
    ASSERT_TRUE(SceneAfterEffects::BuildPassRecords());
    for (int index = 0; index < 2; ++index) {
        bool writesScene = false;
        ASSERT_TRUE(SceneAfterEffects::RunSceneAfterEffect(index, -1, writesScene));
        EXPECT_TRUE(writesScene);
        RenderDevice::SwapSlot0If(writesScene);
    }
    EXPECT_EQ(RenderDevice::GetRunningAfterEffectType(), 42);
    EXPECT_TRUE(RenderDevice::GetSlot(0).mbRendered);
    RenderDevice::EndScene();

    // After the last exchange the newest picture is the one read next: slot 0's input.
    Image image;
    ASSERT_NO_FATAL_FAILURE(ReadScenePicture(image));
    ASSERT_EQ(image.width, static_cast<UINT>(kEffectBlocksGoldenSize));

    // Pixels away from the quadrant edges (a pixel centre samples the texel edge before it).
    for (int y : {4, 12, 20, 28, 36, 44, 52, 60})
        for (int x : {4, 12, 20, 28, 36, 44, 52, 60}) {
            const int quadrant = (y >= half ? 2 : 0) + (x >= half ? 1 : 0);
            const uint8_t *p = image.At(static_cast<UINT>(x), static_cast<UINT>(y));
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(p[c], Expected(quadrant, c), 2) << "channel " << c << " at " << x << "," << y;
        }
    EXPECT_TRUE(MatchesGolden(image, "after_effects_color_levels"));
}

} // namespace

namespace {

// The demo's "FX_Color" (packed from demo/effects, with the demo's own sampler: filtered) at
// opacity 0 over a checkerboard of single pixels: each pixel of the picture it writes is the
// texel under it, so the board stays sharp. A texture coordinate half a texel off would fall
// between four texels, and the filter would give every pixel their mean, a flat grey.
TEST_F(BlocksGolden, TheDemosAfterEffectsSampleEachPixelsOwnTexel) {
    constexpr int kSize = 32;
    // The after effects and the quality probe, which chooses their technique as in the demo.
    const std::filesystem::path folder = std::filesystem::path(ENGINE_SOURCE_DIR) / "demo" / "effects";
    for (const char *file : {"after_effects.effects.txt", "probe.effects.txt"}) {
        std::ifstream in(folder / file, std::ios::binary);
        const std::string demo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(demo.empty()) << file;
        std::vector<std::unique_ptr<K7EffectBinary>> binaries;
        std::string error;
        ASSERT_TRUE(effect_pack::ParseManifest(demo, folder, binaries, error)) << error;
        for (std::unique_ptr<K7EffectBinary> &binary : binaries)
            ASSERT_FALSE(effect_pack::WriteBinary(*binary, DataFolder()).empty());
    }
    ASSERT_NO_FATAL_FAILURE(StartForColourAfterEffect(kSize, kSize));
    // The passes draw on the scene's screen quad, through its screen camera.
    InstallRenderDeviceEntries();
    struct Entries {
        ~Entries() { RemoveRenderDeviceEntries(); }
    } entries;
    RenderGlobalParams::ScreenEffects &screen = RenderGlobalParams::GetScreenEffects();
    screen.mColorFilter = Color(1.0f, 0.0f, 0.0f, 1.0f);
    screen.mColorFilterOpacity = 0.0f;

    ASSERT_TRUE(RenderDevice::EnsureSlotTarget(0));
    RenderDevice::BeginSlotsFrame();
    K7RenderTarget *scene = RenderDevice::GetSlotInputTexture(0);
    ASSERT_NE(scene, nullptr);
    ASSERT_TRUE(RenderDevice::BeginScene());
    RenderDevice::PushRenderTarget();
    RenderDevice::SetRenderTarget(scene, true, false, 0, 0, 0, 0, 0);
    const auto white = [](int x, int y) { return (x + y) % 2 == 0; };
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            RenderRect rect;
            rect.mLeft = x;
            rect.mTop = y;
            rect.mWidth = rect.mHeight = 1;
            const float v = white(x, y) ? 1.0f : 0.0f;
            RenderDevice::ClearColorRect(rect, false, Color(v, v, v, 1.0f));
        }
    RenderDevice::PopRenderTarget();

    ASSERT_TRUE(RenderDevice::QueueAfterEffect(41, false));
    ASSERT_TRUE(SceneAfterEffects::BuildPassRecords());
    bool writesScene = false;
    // The pass tree's run, which draws on the scene's screen quad through its screen camera.
    ASSERT_TRUE(SceneAfterEffects::ExecuteSceneAfterEffect(0, false, writesScene));
    RenderDevice::SwapSlot0If(true);
    RenderDevice::EndScene();
    Image image;
    ASSERT_NO_FATAL_FAILURE(ReadScenePicture(image));
    ASSERT_EQ(image.width, static_cast<UINT>(kSize));

    int wrong = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const uint8_t *p = image.At(static_cast<UINT>(x), static_cast<UINT>(y));
            const int expected = white(x, y) ? 255 : 0;
            // (The rasteriser puts pixel centres within a subpixel step of where they belong, a
            // percent of a texel: a few levels of the neighbours show.)
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(p[c]) - expected) > 6 && ++wrong <= 8)
                    ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << " is " << int(p[c])
                                  << ", the board's texel " << expected;
        }
    EXPECT_EQ(wrong, 0);
}

} // namespace
