// Textured quads on Mesa's llvmpipe, compared with a golden PNG and checked at every pixel against
// values worked out here: one PNG made into A8R8G8B8, DXT1 and DXT5 "d3dtx" files by texture-tool
// (the PNG's own pixels; libsquish's blocks of them, decoded by libsquish), a 4-band gradient
// (the band formula) and a detail map of the A8R8G8B8 texture (the detail formula).
//
// Each texture is 32 x 32 and drawn 1:1 through the device's coloured-vertex path with white
// vertices, identity transforms and every pixel centre on a texel centre, so filtering takes one
// texel and the stage multiplies it by white.
#include <gtest/gtest.h>

#include <squish.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Graphics/GraphicsTestSupport.h"
#include "TextureTestSupport.h"

using namespace graphics_test;

namespace {

constexpr int kSide = 32;
constexpr int kQuads = 5;

struct TextureGoldenVertex {
    float x, y, z;
    D3DCOLOR color;
    float u, v;
};
static_assert(sizeof(TextureGoldenVertex) == 24);

// The picture: a channel pattern per 4 x 4 block and a ramp inside each block, opaque, with one
// near-black corner so the detail map's darkest channel is small.
Image Picture() {
    Image image;
    image.width = kSide;
    image.height = kSide;
    image.rgba.resize(kSide * kSide * 4);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            uint8_t *p = &image.rgba[static_cast<size_t>(y * kSide + x) * 4];
            const int bx = x / 4, by = y / 4;
            p[0] = static_cast<uint8_t>(30 + bx * 28 + (x % 4) * 3);
            p[1] = static_cast<uint8_t>(220 - by * 25 + (y % 4) * 2);
            p[2] = static_cast<uint8_t>(((bx + by) % 3) * 90 + 20);
            p[3] = 255;
        }
    image.rgba[0] = image.rgba[1] = image.rgba[2] = 6;
    return image;
}

std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class TextureGolden : public texture_test::TextureTest {
protected:
    void TearDown() override {
        TextureTest::TearDown();
        std::error_code ignored;
        if (!mFolder.empty())
            std::filesystem::remove_all(mFolder, ignored);
    }

    // texture-tool's file of the picture with the options, read with the engine's reader.
    bool MakeWithTool(const std::string &png, const std::string &options, const std::string &name, K7Texture &out) {
        const std::string file = mFolder + "/" + name;
        const std::string command = std::string(ENGINE_BINARY_DIR) + "/tools/texture-tool " + options + " \"" + png +
                                    "\" \"" + file + "\" > /dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            return false;
        const std::string bytes = ReadAll(file);
        if (bytes.empty())
            return false;
        mFs.mDirectory.Put(name, bytes);
        MetaStream stream;
        if (!stream.Open(String(name.c_str()), MetaStream::eMetaStream_Read))
            return false;
        return PerformMetaSerialize(&out, &stream) != eMetaOpFail && !stream.HasFailed();
    }

    // Two triangles covering the pixels [x0, x0 + 32) x [0, 32) of a 160 x 32 frame, u and v
    // running 0 to 1 across them.
    static void AddQuad(std::vector<TextureGoldenVertex> &out, int x0) {
        constexpr float kWidth = kSide * kQuads, kHeight = kSide;
        auto cx = [&](int px) { return (static_cast<float>(px) - 0.5f) / kWidth * 2.0f - 1.0f; };
        auto cy = [&](int py) { return 1.0f - (static_cast<float>(py) - 0.5f) / kHeight * 2.0f; };
        const D3DCOLOR white = D3DCOLOR_ARGB(255, 255, 255, 255);
        const TextureGoldenVertex tl{cx(x0), cy(0), 0.5f, white, 0, 0}, tr{cx(x0 + kSide), cy(0), 0.5f, white, 1, 0},
            bl{cx(x0), cy(kSide), 0.5f, white, 0, 1}, br{cx(x0 + kSide), cy(kSide), 0.5f, white, 1, 1};
        out.insert(out.end(), {tl, bl, br, tl, br, tr});
    }

    std::string mFolder;
};

TEST_F(TextureGolden, ToolTexturesAGradientAndADetailMapDrawTheirComputedPixels) {
    char folder[] = "/tmp/texture-golden-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    mFolder = folder;
    const Image picture = Picture();
    const std::string png = mFolder + "/picture.png";
    ASSERT_TRUE(SavePng(picture, png));

    ASSERT_TRUE(StartDevice(D3D9BackendKind::OpenGLHeadless, D3D9CapsProfile::Default(), kSide * kQuads, kSide, false));
    K7Texture argb, dxt1, dxt5;
    ASSERT_TRUE(MakeWithTool(png, "--alpha", "argb.d3dtx", argb));
    ASSERT_TRUE(MakeWithTool(png, "--compress", "dxt1.d3dtx", dxt1));
    ASSERT_TRUE(MakeWithTool(png, "--compress --alpha", "dxt5.d3dtx", dxt5));
    EXPECT_EQ(argb.mD3DFormat, static_cast<int32_t>(D3DFMT_A8R8G8B8));
    EXPECT_EQ(dxt1.mD3DFormat, static_cast<int32_t>(D3DFMT_DXT1));
    EXPECT_EQ(dxt5.mD3DFormat, static_cast<int32_t>(D3DFMT_DXT5));
    const Color start(0.1f, 0.2f, 0.9f, 1.0f), end(0.9f, 0.6f, 0.3f, 1.0f);
    K7Texture gradient;
    ASSERT_TRUE(gradient.CreateGradient(kSide, kSide, start, end, 4));
    K7Texture detail;
    detail.CopyFrom(argb, static_cast<D3DFORMAT>(0));
    detail.SetupDetailmap(0.5f);

    RenderDevice::SetWorldMatrix(Matrix4::Identity());
    RenderDevice::SetViewMatrix(Matrix4::Identity());
    RenderDevice::SetProjectionMatrix(Matrix4::Identity());
    RenderDevice::ClearBackBuffer();
    ASSERT_TRUE(RenderDevice::BeginScene());
    K7RenderStateBlock block;
    block.SetBlendMode(K7RenderStateBlock::eNormal, false);
    RenderDevice::ApplyRenderStateBlock(block);
    K7Texture *textures[kQuads] = {&argb, &dxt1, &dxt5, &gradient, &detail};
    for (int q = 0; q < kQuads; ++q) {
        std::vector<TextureGoldenVertex> quad;
        AddQuad(quad, q * kSide);
        RenderDevice::SetTexture(0, textures[q]);
        RenderDevice::DrawColoredVertices(D3DPT_TRIANGLELIST, quad.data(), static_cast<int32_t>(quad.size()));
    }
    RenderDevice::EndScene();
    const Image frame = ReadBackBuffer(RenderDevice::GetDevice());
    ASSERT_EQ(frame.width, static_cast<UINT>(kSide * kQuads));
    ASSERT_EQ(frame.height, static_cast<UINT>(kSide));

    // The DXT quads: libsquish's blocks of the picture (cluster fit, as the tool's Compress), decoded
    // by libsquish; the GPU's decoder may round the two interpolated colours differently.
    std::vector<uint8_t> decoded[2];
    const int flags[2] = {squish::kDxt1, squish::kDxt5};
    for (int k = 0; k < 2; ++k) {
        std::vector<uint8_t> blocks(static_cast<size_t>(squish::GetStorageRequirements(kSide, kSide, flags[k])));
        squish::CompressImage(picture.rgba.data(), kSide, kSide, blocks.data(), flags[k] | squish::kColourClusterFit);
        decoded[k].resize(picture.rgba.size());
        squish::DecompressImage(decoded[k].data(), kSide, kSide, blocks.data(), flags[k]);
    }
    // The gradient: 8 pixels a band, the colour stepping by a third of (end - start) after each.
    auto band = [&](int x, int c) {
        const float from[3] = {start.r, start.g, start.b}, to[3] = {end.r, end.g, end.b};
        const float value = from[c] + static_cast<float>(x / 8) * (to[c] - from[c]) / 3.0f;
        return static_cast<int>(value * 255.0f);
    };
    // The detail map: m is the smallest doubled channel (12, the dark corner), v = 127.5.
    int m = 512;
    for (size_t i = 0; i < picture.rgba.size(); ++i)
        if (i % 4 != 3)
            m = std::min(m, 2 * picture.rgba[i]);
    ASSERT_EQ(m, 12);
    auto detailOf = [&](int c) {
        const double v = 0.5 * 255.0, u = (std::min(2 * c, 255) - m) / static_cast<double>(255 - m);
        return static_cast<int>(v + (255.0 - v) * u);
    };

    for (int q = 0; q < kQuads; ++q)
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                const size_t at = static_cast<size_t>(y * kSide + x) * 4;
                const uint8_t *got = frame.At(static_cast<UINT>(q * kSide + x), static_cast<UINT>(y));
                for (int c = 0; c < 3; ++c) {
                    int expected = 0, tolerance = 0;
                    switch (q) {
                    case 0: expected = picture.rgba[at + c]; break;
                    case 1: expected = decoded[0][at + c], tolerance = 2; break;
                    case 2: expected = decoded[1][at + c], tolerance = 2; break;
                    case 3: expected = band(x, c), tolerance = 1; break;
                    default: expected = detailOf(picture.rgba[at + c]), tolerance = 1; break;
                    }
                    ASSERT_NEAR(got[c], expected, tolerance)
                        << "quad " << q << " pixel " << x << "," << y << " channel " << c;
                }
            }
    // Spot values worked by hand: red in the gradient's third band (0.1 + 2 x 0.8 / 3 = 0.6333,
    // 161), and the detail map's dark corner (u = 0: trunc(127.5)).
    EXPECT_NEAR(frame.At(3 * kSide + 20, 5)[0], 161, 1);
    EXPECT_NEAR(frame.At(4 * kSide, 0)[0], 127, 1) << "the darkest channel maps to v";
    EXPECT_TRUE(MatchesGolden(frame, "texture_quads"));
}

} // namespace
