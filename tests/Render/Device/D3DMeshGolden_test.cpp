// A mesh's pixels on Mesa's llvmpipe: a box of side 1 made by mesh-tool's code, written by the
// engine's writer, loaded by name through the object cache and drawn triangle set by triangle set
// with the effect each set chose for its main pass (packed by the effect packer's code) and
// parameter blocks for its matrix, its material colour and its texture. The picture is compared
// with its golden PNG and at pixels worked out here.
//
// The projection is an oblique parallel one (no division): screen x = 31.5 + 32 X - 12 Z and
// screen y = 31.5 - 32 Y + 12 Z in pixels (Direct3D 9 puts pixel centres on integer coordinates),
// depth 0.5 - 0.25 Z. The front face (Z = 0.5) covers the pixels [10, 42) x [22, 54) squarely, the
// top and right faces show as parallelograms above and beside it, and each of the 4 x 4 texels
// covers 8 x 8 pixels of the front face with no pixel centre on a texel edge. The front face is
// one triangle set (tinted kFrontTint), the five others the second (kSidesTint).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "Platform/Graphics/GraphicsTestSupport.h"
#include "tests/Render/Device/MeshTestSupport.h"

using namespace effect_test;
using namespace graphics_test;
using namespace mesh_test;

namespace {

constexpr int kSize = 64;
constexpr int kTexels = 4;
constexpr float kFrontTint[4] = {1.0f, 0.5f, 0.25f, 1.0f};
constexpr float kSidesTint[4] = {0.25f, 1.0f, 0.5f, 1.0f};

// The projection's rows (a position is a row vector: clip = X r0 + Y r1 + Z r2 + r3). Clip x is
// screen x / 32 - 1, clip y is 1 - screen y / 32.
constexpr std::array<float, 16> kProjection = {1.0f,      0.0f,     0.0f,  0.0f, //
                                               0.0f,      1.0f,     0.0f,  0.0f, //
                                               -0.375f,   -0.375f,  -0.25f, 0.0f, //
                                               -0.015625f, 0.015625f, 0.5f,  1.0f};

// The texture: texel (x, y) as 0xAARRGGBB.
uint32_t Texel(int x, int y) {
    const uint32_t r = static_cast<uint32_t>(32 + 64 * x);
    const uint32_t g = static_cast<uint32_t>(248 - 60 * y);
    const uint32_t b = static_cast<uint32_t>(((x + y) % 2) != 0 ? 240 : 16);
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

// The box as mesh-tool source: the faces of demo/meshes/crate.mesh.txt, the front face (+Z) in
// the first triangle set and the other five in the second, both with texture 0.
constexpr const char kBoxSource[] = "name box.d3dmesh\n"
                                    "texture box.d3dtx\n"
                                    "vertex -0.5 0.5 0.5  0 0 1  0 0\n"
                                    "vertex 0.5 0.5 0.5  0 0 1  1 0\n"
                                    "vertex 0.5 -0.5 0.5  0 0 1  1 1\n"
                                    "vertex -0.5 -0.5 0.5  0 0 1  0 1\n"
                                    "vertex 0.5 0.5 0.5  1 0 0  0 0\n"
                                    "vertex 0.5 0.5 -0.5  1 0 0  1 0\n"
                                    "vertex 0.5 -0.5 -0.5  1 0 0  1 1\n"
                                    "vertex 0.5 -0.5 0.5  1 0 0  0 1\n"
                                    "vertex -0.5 0.5 -0.5  -1 0 0  0 0\n"
                                    "vertex -0.5 0.5 0.5  -1 0 0  1 0\n"
                                    "vertex -0.5 -0.5 0.5  -1 0 0  1 1\n"
                                    "vertex -0.5 -0.5 -0.5  -1 0 0  0 1\n"
                                    "vertex -0.5 0.5 -0.5  0 1 0  0 0\n"
                                    "vertex 0.5 0.5 -0.5  0 1 0  1 0\n"
                                    "vertex 0.5 0.5 0.5  0 1 0  1 1\n"
                                    "vertex -0.5 0.5 0.5  0 1 0  0 1\n"
                                    "vertex -0.5 -0.5 0.5  0 -1 0  0 0\n"
                                    "vertex 0.5 -0.5 0.5  0 -1 0  1 0\n"
                                    "vertex 0.5 -0.5 -0.5  0 -1 0  1 1\n"
                                    "vertex -0.5 -0.5 -0.5  0 -1 0  0 1\n"
                                    "vertex 0.5 0.5 -0.5  0 0 -1  0 0\n"
                                    "vertex -0.5 0.5 -0.5  0 0 -1  1 0\n"
                                    "vertex -0.5 -0.5 -0.5  0 0 -1  1 1\n"
                                    "vertex 0.5 -0.5 -0.5  0 0 -1  0 1\n"
                                    "set 0 Normal\n"
                                    "tri 0 1 2\n"
                                    "tri 0 2 3\n"
                                    "set 0 Normal\n"
                                    "tri 4 5 6\n"
                                    "tri 4 6 7\n"
                                    "tri 8 9 10\n"
                                    "tri 8 10 11\n"
                                    "tri 12 13 14\n"
                                    "tri 12 14 15\n"
                                    "tri 16 17 18\n"
                                    "tri 16 18 19\n"
                                    "tri 20 21 22\n"
                                    "tri 20 22 23\n";

class MeshGolden : public EffectTest {
protected:
    void SetUp() override {
        EffectTest::SetUp();
        UseLlvmpipe();
        // The main effect an opaque set without features asks for, in shader model 3.0.
        WriteEffects("effect NormalMap3Lights features 0 variance 0\ntechnique 0\n" + TexturedPass(3) +
                     "sampler sDiffuseMap Filtered 0\nsampler sDiffuseMap AddressU 0\n"
                     "sampler sDiffuseMap AddressV 0\n");
        ASSERT_TRUE(Start(kSize, kSize));
    }
    void TearDown() override {
        mHandle.Clear();
        EffectTest::TearDown();
    }

    Handle<D3DMesh> mHandle;
};

// The expected colour of a texel of the box's texture times a tint.
std::array<int, 3> Tinted(int tx, int ty, const float *tint) {
    const uint32_t texel = Texel(std::clamp(tx, 0, kTexels - 1), std::clamp(ty, 0, kTexels - 1));
    const int channels[3] = {static_cast<int>((texel >> 16) & 0xFF), static_cast<int>((texel >> 8) & 0xFF),
                             static_cast<int>(texel & 0xFF)};
    std::array<int, 3> out{};
    for (int c = 0; c < 3; ++c)
        out[c] = static_cast<int>(std::lround(channels[c] * static_cast<double>(tint[c])));
    return out;
}

void ExpectPixel(const Image &image, int x, int y, const std::array<int, 3> &expected) {
    const uint8_t *p = image.At(static_cast<UINT>(x), static_cast<UINT>(y));
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(p[c], expected[c], 1) << "channel " << c << " at " << x << "," << y;
}

TEST_F(MeshGolden, ATexturedBoxDrawsSetBySetWithTheEffectsItChose) {
    D3DMesh built;
    std::string error;
    ASSERT_TRUE(mesh_tool::BuildMesh(kBoxSource, "box.d3dmesh", built, error)) << error;
    ASSERT_TRUE(mesh_tool::WriteMesh(built, DataFolder() / "box.d3dmesh", false));
    mHandle = Handle<D3DMesh>(mpCache->RetrieveObject("box.d3dmesh", GetMetaClassDescription<D3DMesh>()));
    D3DMesh *mesh = mHandle.GetObject();
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->mTriangleSets.GetSize(), 2);
    ASSERT_NE(mesh->mpPositions, nullptr);
    ASSERT_NE(mesh->mpTexCoords0, nullptr);
    ASSERT_NE(mesh->GetIndexBuffer(), nullptr);

    K7Texture texture;
    FillTextureWith(texture, kTexels, kTexels, Texel);
    TestBlock matrices({MatrixValue(37, kProjection)});
    TestBlock textures({TextureValue(64, &texture)});
    TestBlock front({VectorValue(108, kFrontTint[0], kFrontTint[1], kFrontTint[2], kFrontTint[3])});
    TestBlock sides({VectorValue(108, kSidesTint[0], kSidesTint[1], kSidesTint[2], kSidesTint[3])});

    RenderDevice::ClearBackBuffer();
    RenderDevice::ClearColor(false, Color(0.0f, 0.0f, 0.0f, 1.0f));
    RenderDevice::ClearDepthFull();
    ASSERT_TRUE(RenderDevice::BeginScene());
    for (int i = 0; i < mesh->mTriangleSets.GetSize(); ++i) {
        const D3DMesh::TriangleSet &set = mesh->mTriangleSets[i];
        K7Effect *effect = set.GetEffect(3, 0);
        ASSERT_NE(effect, nullptr) << "set " << i;
        EXPECT_EQ(DrawTriangleSet(*effect, *mesh, set, &matrices, i == 0 ? &front : &sides, &textures), 1);
    }
    RenderDevice::EndScene();
    const Image image = ReadBackBuffer(RenderDevice::GetDevice());
    ASSERT_EQ(image.width, static_cast<UINT>(kSize));
    ASSERT_EQ(image.height, static_cast<UINT>(kSize));

    // The front face: texel (floor((x - 9.5) / 8), floor((y - 21.5) / 8)) times the front tint.
    for (int y : {22, 25, 29, 30, 37, 38, 45, 46, 53})
        for (int x : {10, 13, 17, 18, 25, 26, 33, 34, 41})
            ExpectPixel(image, x, y, Tinted((x - 10) / 8, (y - 22) / 8, kFrontTint));
    // The top face (Y = 0.5): Z = (y - 15.5) / 12, X = (x - 31.5 + 12 Z) / 32, its texture
    // coordinates (X + 0.5, Z + 0.5); pixels whose coordinates sit near a texel edge are skipped.
    int checked = 0;
    for (int y = 10; y <= 21; ++y)
        for (int x = 10; x < 54; ++x) {
            const double z = (y - 15.5) / 12.0, X = (x - 31.5 + 12.0 * z) / 32.0;
            const double u = (X + 0.5) * kTexels, v = (z + 0.5) * kTexels;
            if (u < 0.1 || u > kTexels - 0.1 || v < 0.1 || v > kTexels - 0.1)
                continue;
            if (std::fabs(u - std::round(u)) < 0.1 || std::fabs(v - std::round(v)) < 0.1)
                continue;
            ExpectPixel(image, x, y, Tinted(static_cast<int>(u), static_cast<int>(v), kSidesTint));
            ++checked;
        }
    EXPECT_GT(checked, 100);
    // Outside the box: the clear colour.
    for (auto [x, y] : {std::pair{2, 2}, {60, 60}, {5, 60}, {60, 5}, {9, 30}, {30, 56}})
        ExpectPixel(image, x, y, {0, 0, 0});
    EXPECT_TRUE(MatchesGolden(image, "mesh_textured_box"));
}

} // namespace
