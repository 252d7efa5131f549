// The "d3dtx" file: bodies written by the engine reload equal with every record in its place;
// a body without image data equals bytes assembled here from the file's record list; the image
// record with and without its mip levels, enciphered or not, of another size than stated, or
// absent; the release log; the grid queries; and damaged files, each refused with a message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Core/Blowfish.h"
#include "GameApp/GameEngine.h"
#include "Platform/D3DX/D3DX9.h"
#include "tests/Render/Device/TextureTestSupport.h"

using namespace texture_test;

namespace {

class TextureFile : public TextureTest {};

// The 25 stored members of a texture, assembled from the member list: blocks around the sampler
// state and the two names, one character for the tool marker and each bool, 4 bytes for every
// number.
std::string Members(const K7Texture &t) {
    auto b = [](bool v) { return std::string(v ? "1" : "0"); };
    return Block(U32(t.mSamplerState.mData)) + Block(Text(t.mName.c_str())) + Block(Text(t.mImportName.c_str())) + "0" +
           b(t.mbHasTextureData) + b(t.mbIsMipMapped) + b(t.mbEmbedMipMaps) + U32(t.mNumMipLevels) +
           U32(static_cast<uint32_t>(t.mD3DFormat)) + U32(t.mWidth) + U32(t.mHeight) + U32(t.mWiiForceWidth) +
           U32(t.mWiiForceHeight) + b(t.mbWiiForceUncompressed) + U32(static_cast<uint32_t>(t.mType)) +
           U32(t.mTextureDataFormats.mFlags) + U32(static_cast<uint32_t>(t.mTplTexutreDataSize)) +
           U32(static_cast<uint32_t>(t.mTplAlphaDataSize)) + U32(static_cast<uint32_t>(t.mJPEGTextureDataSize)) +
           U32(static_cast<uint32_t>(t.mAlphaMode)) + U32(static_cast<uint32_t>(t.mWiiTextureFormat)) +
           b(t.mbAlphaHDR) + b(t.mbEncrypted) + F32(t.mDetailMapBrightness) + U32(t.mNormalMapFmt);
}

// Byte offset of a member in a body (from the same list).
size_t OffsetOf(const K7Texture &t, const std::string &member) {
    const size_t names = 8 + (8 + t.mName.size()) + (8 + t.mImportName.size());
    if (member == "mbHasTextureData")
        return names + 1;
    if (member == "mD3DFormat")
        return names + 8;
    // The tool marker, three bools, mip count, format, width, height and the two forced sizes,
    // one bool, the type: 33 bytes to the data formats; then the three sizes, the two enums and
    // the HDR flag: 25 more to the enciphered flag.
    if (member == "mTextureDataFormats")
        return names + 33;
    if (member == "mbEncrypted")
        return names + 58;
    ADD_FAILURE() << member;
    return 0;
}

// The image record's DDS file inside a body: its start (after N) and N.
size_t ImageAt(const std::string &body, uint32_t &n) {
    const size_t at = body.find("DDS ");
    n = at == std::string::npos || at < 4 ? 0 : ReadU32(body, at - 4);
    return at;
}

std::vector<uint32_t> Pattern(uint32_t width, uint32_t height, uint32_t seed) {
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = 0xFF000000u | static_cast<uint32_t>((i * 2654435761u + seed) & 0xFFFFFF);
    return pixels;
}

} // namespace

TEST_F(TextureFile, AWrittenTextureReloadsEqualWithEveryRecordInItsPlace) {
    ASSERT_TRUE(StartDevice());
    K7Texture texture;
    texture.mName = "crate.d3dtx";
    texture.mImportName = "crate.tga";
    texture.Create(8, 4, true, false);
    ASSERT_NE(texture.GetD3DTexture(), nullptr);
    Fill(texture, Pattern(8, 4, 7));
    texture.mAlphaMode = K7Texture::eTxAlphaBlend;
    texture.mWiiForceWidth = 32;
    texture.SetTextureData("TPL-IMAGE", 9);
    texture.SetAlphaData("TPL-ALPHA", 9);
    texture.SetJPEGData("JPEG-IMAGE", 10);
    texture.mBuffers[0].SetData(11, "BUFFER-ZERO");
    texture.mBuffers[1].SetData(10, "BUFFER-ONE");
    auto child = [](const char *name) {
        auto *t = new K7Texture();
        t->mName = name;
        return t;
    };
    texture.SetBumpmapChild(child("bump child"));
    texture.SetBumpmapLookupChild(child("lookup child"));
    texture.mDetailMapBrightness = 0.75f;
    texture.AddDetailMap(0.75f, child("detail child"));
    texture.AddDetailMap(0.25f, child("not stored")); // only the map of mDetailMapBrightness is
    const uint32_t grid[6] = {0x44495247u /* "GRID" */, 0x80FF0000u, 0x00000001u, 0xFF00FF00u, 0x7F0000FFu, 0x12345678u};
    ASSERT_TRUE(texture.SetGrid(3, 2, grid));
    texture.mTextureDataFormats.mFlags |= 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x100 | 0x200 | 0x400 | 0x800;

    const std::string body = WriteBody(texture);
    // The records follow the members in the file's order.
    uint32_t n = 0;
    const size_t image = ImageAt(body, n);
    ASSERT_NE(image, std::string::npos);
    EXPECT_EQ(body.substr(0, image - 4), Members(texture)) << "the members, then the image record";
    const std::vector<std::string> markers = {"TPL-IMAGE",  "TPL-ALPHA",    "JPEG-IMAGE",   "BUFFER-ZERO", "BUFFER-ONE",
                                              "bump child", "lookup child", "detail child", "GRID"};
    size_t previous = image;
    for (const std::string &marker : markers) {
        const size_t at = body.find(marker);
        ASSERT_NE(at, std::string::npos) << marker;
        EXPECT_GT(at, previous) << marker << " comes after the record before it";
        previous = at;
    }
    EXPECT_EQ(body.find("not stored"), std::string::npos);
    EXPECT_EQ(image + n, body.find("TPL-IMAGE")) << "N counts the image and nothing else";
    EXPECT_EQ(ReadU32(body, body.find("BUFFER-ZERO") - 4), 11u) << "a buffer is its size, then its bytes";
    const size_t gridAt = body.find("GRID");
    EXPECT_EQ(ReadU32(body, gridAt - 8), 3u);
    EXPECT_EQ(ReadU32(body, gridAt - 4), 2u);
    EXPECT_EQ(body.size(), gridAt + 6 * 4) << "the grid ends the body";

    K7Texture read;
    ASSERT_TRUE(ReadBody(body, read));
    EXPECT_EQ(read.mName, String("crate.d3dtx"));
    EXPECT_EQ(read.mImportName, String("crate.tga"));
    EXPECT_EQ(read.mWidth, 8u);
    EXPECT_EQ(read.mHeight, 4u);
    EXPECT_EQ(read.mD3DFormat, static_cast<int32_t>(D3DFMT_A8R8G8B8));
    EXPECT_EQ(read.mAlphaMode, K7Texture::eTxAlphaBlend);
    EXPECT_EQ(read.mWiiForceWidth, 32u);
    EXPECT_EQ(read.mTextureDataFormats.mFlags, texture.mTextureDataFormats.mFlags);
    EXPECT_EQ(read.GetVideoMemorySize(), static_cast<int32_t>(n));
    EXPECT_EQ(LevelBytes(read), LevelBytes(texture));
    ASSERT_EQ(read.mTplTexutreDataSize, 9);
    EXPECT_EQ(std::memcmp(read.GetTextureData(), "TPL-IMAGE", 9), 0);
    EXPECT_EQ(std::memcmp(read.GetAlphaData(), "TPL-ALPHA", 9), 0);
    ASSERT_EQ(read.mJPEGTextureDataSize, 10);
    EXPECT_EQ(std::memcmp(read.GetJPEGData(), "JPEG-IMAGE", 10), 0);
    ASSERT_EQ(read.mBuffers[1].mDataSize, 10);
    EXPECT_EQ(std::memcmp(read.mBuffers[0].mpData, "BUFFER-ZERO", 11), 0);
    ASSERT_NE(read.GetBumpmapChild(), nullptr);
    EXPECT_EQ(read.GetBumpmapChild()->mName, String("bump child"));
    EXPECT_EQ(read.GetBumpmapChild()->mType, K7Texture::eTypeBumpmap);
    ASSERT_NE(read.GetBumpmapLookupChild(), nullptr);
    EXPECT_EQ(read.GetBumpmapLookupChild()->mType, K7Texture::eTypeBumpmapLookup);
    ASSERT_EQ(read.GetDetailMaps().GetSize(), 1);
    ASSERT_NE(read.GetDetailMaps().GetValue(0.75f), nullptr);
    EXPECT_EQ((*read.GetDetailMaps().GetValue(0.75f))->mName, String("detail child"));
    ASSERT_EQ(read.mGridWidth, 3);
    ASSERT_EQ(read.mGridHeight, 2);
    EXPECT_EQ(std::memcmp(read.mGrid.mpStorage, grid, sizeof grid), 0);

    // Written again, the reloaded texture gives the same body.
    EXPECT_EQ(WriteBody(read), body);
}

// A body with neither image nor children: the members, the TPL bytes, the grid; the pixels stored
// blue, green, red, alpha.
TEST_F(TextureFile, ABodyWithoutImageDataIsTheMembersThenTheBlobAndTheGrid) {
    K7Texture texture;
    texture.mSamplerState.mData = 0x2111;
    texture.mName = "mask.d3dtx";
    texture.mbHasTextureData = false;
    texture.mNumMipLevels = 3;
    texture.mD3DFormat = 21;
    texture.mWidth = 2;
    texture.mHeight = 2;
    texture.mType = 0;
    texture.mTextureDataFormats = Flags(0x802);
    texture.SetTextureData("tpl", 3);
    texture.mDetailMapBrightness = 0.5f;
    texture.mNormalMapFmt = 4;
    const uint32_t grid[4] = {0xFF112233u, 0x00445566u, 0x80778899u, 0x01AABBCCu};
    ASSERT_TRUE(texture.SetGrid(2, 2, grid));

    const std::string expected =
        Block(U32(0x2111)) + Block(Text("mask.d3dtx")) + Block(Text("")) + "0" + "0" + "1" + "0" + U32(3) + U32(21) +
        U32(2) + U32(2) + U32(0) + U32(0) + "0" + U32(0) + U32(0x802) + U32(3) + U32(0) + U32(0) +
        U32(0xFFFFFFFF) + U32(0) + "0" + "0" + F32(0.5f) + U32(4) +
        // no image record (no texture data), the TPL bytes, the grid: width, height, pixels
        "tpl" + U32(2) + U32(2) + std::string("\x33\x22\x11\xFF\x66\x55\x44\x00\x99\x88\x77\x80\xCC\xBB\xAA\x01", 16);
    const std::string body = WriteBody(texture);
    EXPECT_EQ(body, expected);

    // Without image data the records after the missing image record still read.
    K7Texture read;
    ASSERT_TRUE(ReadBody(body, read));
    EXPECT_EQ(read.GetD3DTexture(), nullptr);
    EXPECT_EQ(read.mTplTexutreDataSize, 3);
    EXPECT_EQ(read.GetPixel(0.0f, 0.0f), 0xFF112233u);
    EXPECT_EQ(read.GetPixel(0.99f, 0.5f), 0x01AABBCCu);
}

TEST_F(TextureFile, GetPixelAnswersZeroOutsideTheGrid) {
    K7Texture texture;
    EXPECT_EQ(texture.GetPixel(0.5f, 0.5f), 0u) << "no grid";
    const uint32_t grid[8] = {1, 2, 3, 4, 5, 6, 7, 8}; // 4 x 2
    ASSERT_TRUE(texture.SetGrid(4, 2, grid));
    const struct {
        float u, v;
        uint32_t pixel;
    } cases[] = {
        {0.0f, 0.0f, 1},   {0.26f, 0.0f, 2},  {0.99f, 0.99f, 8}, {0.5f, 0.5f, 7},
        {1.0f, 0.5f, 0},   {0.5f, 1.0f, 0},   {-0.3f, 0.0f, 1}, // trunc(-1.2) = -1: outside; trunc(-0.2) = 0
        {-0.1f, 0.0f, 1},  {1e30f, 0.0f, 0},  {0.0f, -1e30f, 0},
    };
    for (const auto &c : cases) {
        // Converting 4e30 to an integer is undefined: far coordinates are outside before any cast.
        const bool near = c.u < 1e29f && c.u > -1e29f && c.v < 1e29f && c.v > -1e29f;
        const int64_t x = near ? static_cast<int64_t>(4.0f * c.u) : -1;
        const int64_t y = near ? static_cast<int64_t>(2.0f * c.v) : -1;
        const bool inside = x >= 0 && x < 4 && y >= 0 && y < 2;
        const uint32_t expected = inside ? grid[y * 4 + x] : 0;
        EXPECT_EQ(texture.GetPixel(c.u, c.v), expected) << c.u << ", " << c.v;
    }
    EXPECT_EQ(texture.GetPixel(1.0f, 0.5f), 0u) << "x = W is outside";
}

// Alpha masks: a 4 x 4 mask with its left half opaque, and an opaque 2 x 2 laid over it.
TEST_F(TextureFile, AlphaOverlapsCountThePixelsWhereBothMasksAreOpaque) {
    std::vector<uint32_t> half(16);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            half[y * 4 + x] = x < 2 ? 0xFF000000u : 0x00FFFFFFu;
    K7Texture mask, stamp;
    ASSERT_TRUE(mask.SetGrid(4, 4, half.data()));
    const std::vector<uint32_t> opaque(4, 0x01000000u);
    ASSERT_TRUE(stamp.SetGrid(2, 2, opaque.data()));
    // At (0, 0) all four land on opaque pixels; at (1, 1) the right column is transparent; at
    // (3, 3) one pixel is inside, transparent; scaled by 2 from (0, 0) the stamp covers x 0 and 2.
    EXPECT_EQ(mask.CountAlphaOverlap(stamp, Vector2(0, 0), 1.0f), 4);
    EXPECT_EQ(mask.CountAlphaOverlap(stamp, Vector2(1, 1), 1.0f), 2);
    EXPECT_EQ(mask.CountAlphaOverlap(stamp, Vector2(3, 3), 1.0f), 0);
    EXPECT_EQ(mask.CountAlphaOverlap(stamp, Vector2(0, 0), 2.0f), 2);
    EXPECT_EQ(mask.CountAlphaOverlap(stamp, Vector2(-5, 0), 1.0f), 0);
    EXPECT_EQ(mask.CountAlphaOverlap(stamp, Vector2(1e30f, 0), 1.0f), 0);

    // Rectangles: apart, they count nothing; touching at an edge passes the test and is sampled.
    const std::vector<uint32_t> full(16, 0xFF000000u);
    K7Texture a, b;
    ASSERT_TRUE(a.SetGrid(4, 4, full.data()));
    ASSERT_TRUE(b.SetGrid(4, 4, full.data()));
    EXPECT_EQ(a.CountAlphaOverlapInRects(Vector2(0, 0), Vector2(4, 4), b, Vector2(5, 0), Vector2(4, 4)), 0);
    EXPECT_EQ(a.CountAlphaOverlapInRects(Vector2(0, 0), Vector2(4, 4), b, Vector2(0, 5), Vector2(4, 4)), 0);
    // Equal densities: the second texture steps a quarter pixel, the first a whole one, over the
    // full 4 x 4 overlap: 4 x 4 samples, all opaque.
    EXPECT_EQ(a.CountAlphaOverlapInRects(Vector2(0, 0), Vector2(4, 4), b, Vector2(0, 0), Vector2(4, 4)), 16);
    // Touching at x = 4: the overlap has no width, so its one column of samples is empty.
    EXPECT_EQ(a.CountAlphaOverlapInRects(Vector2(0, 0), Vector2(4, 4), b, Vector2(4, 0), Vector2(4, 4)), 0);
    K7Texture empty;
    EXPECT_EQ(a.CountAlphaOverlapInRects(Vector2(0, 0), Vector2(4, 4), empty, Vector2(0, 0), Vector2(4, 4)), 0);
}

TEST_F(TextureFile, EmbeddedMipLevelsAreStoredAndReloadedUnchanged) {
    ASSERT_TRUE(StartDevice());
    K7Texture texture;
    texture.Create(8, 8, true, true);
    ASSERT_EQ(texture.GetLevelCount(), 4);
    Fill(texture, Pattern(8, 8, 3));
    texture.GenerateMipMaps();
    texture.mbEmbedMipMaps = true;
    const std::string body = WriteBody(texture);
    uint32_t n = 0;
    const size_t image = ImageAt(body, n);
    ASSERT_NE(image, std::string::npos);
    EXPECT_EQ(ReadU32(body, image + 28), 4u) << "the DDS file's mip count";
    K7Texture read;
    ASSERT_TRUE(ReadBody(body, read));
    ASSERT_EQ(read.GetLevelCount(), 4);
    for (int level = 0; level < 4; ++level)
        EXPECT_EQ(LevelBytes(read, level), LevelBytes(texture, level)) << level;
}

// Without embedded mips only the top level is stored; a mip-mapped texture gets its chain again
// when it loads: each level the box average of the one above (gamma-correct rendering is off).
TEST_F(TextureFile, WithoutEmbeddedMipsTheTopLevelIsStoredAndTheChainIsMadeAtLoading) {
    ASSERT_TRUE(StartDevice());
    K7Texture texture;
    texture.Create(4, 4, true, true);
    std::vector<uint32_t> pixels(16);
    for (uint32_t i = 0; i < 16; ++i)
        pixels[i] = 0xFF000000u | (i * 16) << 16 | (255 - i * 16) << 8 | (i % 4) * 60;
    Fill(texture, pixels);
    const std::string body = WriteBody(texture);
    uint32_t n = 0;
    const size_t image = ImageAt(body, n);
    ASSERT_NE(image, std::string::npos);
    EXPECT_LE(ReadU32(body, image + 28), 1u) << "no mip levels in the file";
    EXPECT_EQ(n, 128u + 16 * 4) << "the header and one 4 x 4 level";

    K7Texture read;
    ASSERT_TRUE(ReadBody(body, read));
    ASSERT_EQ(read.GetLevelCount(), 3);
    EXPECT_EQ(read.mNumMipLevels, 3u);
    EXPECT_TRUE(read.mbIsMipMapped);
    const std::vector<uint8_t> level1 = LevelBytes(read, 1);
    ASSERT_EQ(level1.size(), 16u);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            for (int c = 0; c < 4; ++c) {
                int sum = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                        sum += (pixels[(2 * y + dy) * 4 + 2 * x + dx] >> (8 * c)) & 0xFF;
                EXPECT_NEAR(level1[(y * 2 + x) * 4 + c], sum / 4.0, 0.51) << x << "," << y << " channel " << c;
            }
}

// The largest side a saved top level keeps is 4096: a wider image is scaled to fit.
TEST_F(TextureFile, ASavedTopLevelIsAtMost4096Wide) {
    ASSERT_TRUE(StartDevice());
    K7Texture texture;
    texture.CreateWithFormat(5000, 3000, D3DFMT_L8);
    ASSERT_NE(texture.GetD3DTexture(), nullptr);
    const std::string body = WriteBody(texture);
    uint32_t n = 0;
    const size_t image = ImageAt(body, n);
    ASSERT_NE(image, std::string::npos);
    EXPECT_EQ(ReadU32(body, image + 12), 3000u) << "height";
    EXPECT_EQ(ReadU32(body, image + 16), 4096u) << "width";
    EXPECT_LE(ReadU32(body, image + 28), 1u) << "the top level only";
    EXPECT_EQ(n, 128u + 4096u * 3000u);
}

// The first min(N - N mod 8, 2048) bytes of the image go through the engine's cipher; the rest is
// plain, and the image reloads.
TEST_F(TextureFile, EncipheredImagesCipherTheirLeadingWholeBlocks) {
    ASSERT_TRUE(StartDevice());
    Blowfish cipher;
    cipher.Init();
    for (uint32_t side : {3u, 32u}) {
        K7Texture texture;
        texture.Create(static_cast<int32_t>(side), static_cast<int32_t>(side), true, false);
        Fill(texture, Pattern(side, side, side));
        const std::string plainBody = WriteBody(texture);
        uint32_t n = 0;
        const size_t at = ImageAt(plainBody, n);
        ASSERT_NE(at, std::string::npos);
        const std::string plain = plainBody.substr(at, n);
        const size_t enciphered = std::min<size_t>(n - n % 8, 2048);
        if (side == 3)
            ASSERT_NE(n % 8, 0u) << "the case with a plain tail of 1 to 7 bytes";
        else
            ASSERT_GT(n, 2048u + 8) << "the case past 2048 bytes";

        texture.mbEncrypted = true;
        const std::string body = WriteBody(texture);
        const size_t image = OffsetOf(texture, "mbEncrypted") + 4 + 4 + 1 + 4;
        ASSERT_EQ(ReadU32(body, image - 4), n);
        std::string expected = plain;
        cipher.EncryptBuffer(expected.data(), enciphered);
        EXPECT_EQ(body.substr(image, n), expected) << side;
        EXPECT_NE(body.substr(image, enciphered), plain.substr(0, enciphered));

        K7Texture read;
        ASSERT_TRUE(ReadBody(body, read)) << side;
        EXPECT_EQ(LevelBytes(read), LevelBytes(texture)) << side;
    }
}

TEST_F(TextureFile, WithoutAnImageTheTextureHasNoDeviceTextureAndKeepsItsStatedSize) {
    ASSERT_TRUE(StartDevice());
    K7Texture texture;
    texture.mbHasTextureData = true;
    texture.mWidth = 64;
    texture.mHeight = 32;
    texture.mD3DFormat = static_cast<int32_t>(D3DFMT_DXT1);
    // Bit 0x1 is set at construction, but there is no device texture to save: N = 0.
    const std::string body = WriteBody(texture);
    EXPECT_EQ(body, Members(texture) + U32(0));
    texture.mTextureDataFormats = Flags(0);
    EXPECT_EQ(WriteBody(texture), Members(texture) + U32(0)) << "without bit 0x1 the image is not real";

    K7Texture read;
    ASSERT_TRUE(ReadBody(body, read));
    EXPECT_EQ(read.GetD3DTexture(), nullptr);
    EXPECT_EQ(read.mWidth, 64u);
    EXPECT_EQ(read.mHeight, 32u);
    EXPECT_EQ(read.mStatedWidth, 64u);
    EXPECT_EQ(read.GetVideoMemorySize(), 0);
}

TEST_F(TextureFile, AnImageOfAnotherSizeWarnsAndTakesItsRealSize) {
    ASSERT_TRUE(StartDevice());
    K7Texture texture;
    texture.Create(8, 4, false, false);
    texture.mWidth = 16; // stated, not real
    const std::string body = WriteBody(texture);
    mConsole.Clear();
    K7Texture read;
    ASSERT_TRUE(ReadBody(body, read));
    EXPECT_TRUE(Logged("WARNING - Texture image size does not match actual image size in file\n", 2, "Render"));
    EXPECT_EQ(read.mWidth, 8u);
    EXPECT_EQ(read.mHeight, 4u);
    EXPECT_EQ(read.mStatedWidth, 16u);
    int32_t w = 0, h = 0;
    ASSERT_TRUE(read.GetLevelSize(0, w, h));
    EXPECT_EQ(w, 8);

    mConsole.Clear();
    K7Texture same;
    texture.mWidth = 8;
    ASSERT_TRUE(ReadBody(WriteBody(texture), same));
    EXPECT_FALSE(Logged("WARNING - Texture image size does not match actual image size in file\n"));
}

TEST_F(TextureFile, TheLastReleaseOfTheDeviceTextureIsLogged) {
    ASSERT_TRUE(StartDevice());
    K7Texture texture;
    texture.mName = "wall.d3dtx";
    texture.Create(4, 4, true, false);
    IDirect3DTexture9 *held = texture.GetD3DTexture();
    held->AddRef();
    mConsole.Clear();
    texture._ReleaseD3DTexture();
    EXPECT_EQ(texture.GetD3DTexture(), nullptr);
    EXPECT_FALSE(Logged("K7Texture::_ReleaseD3DTexture: Released \"wall.d3dtx\"\n")) << "a reference is left";
    texture.AttachD3DTexture(held);
    held->Release();
    texture.mName = "wall.d3dtx";
    mConsole.Clear();
    texture._ReleaseD3DTexture();
    EXPECT_TRUE(Logged("K7Texture::_ReleaseD3DTexture: Released \"wall.d3dtx\"\n", 2, "Render"));
    mConsole.Clear();
    texture._ReleaseD3DTexture();
    EXPECT_TRUE(mConsole.Get().empty()) << "nothing to release";
}

// Damaged bodies: each is refused with a message, and nothing is left half made.
TEST_F(TextureFile, DamagedFilesAreRefusedWithAMessage) {
    ASSERT_TRUE(StartDevice());
    K7Texture texture;
    texture.mName = "bad.d3dtx";
    texture.Create(4, 4, true, false);
    texture.SetTextureData("blob", 4);
    texture.mTextureDataFormats.mFlags |= 0x2 | 0x200 | 0x800;
    texture.mBuffers[0].SetData(3, "abc");
    const uint32_t grid[1] = {0xFF000000u};
    ASSERT_TRUE(texture.SetGrid(1, 1, grid));
    const std::string good = WriteBody(texture);
    uint32_t n = 0;
    const size_t image = ImageAt(good, n);
    ASSERT_NE(image, std::string::npos);
    const size_t tpl = image + n, buffer = tpl + 4, gridAt = buffer + 4 + 3;
    ASSERT_EQ(good.substr(tpl, 4), "blob");
    ASSERT_EQ(good.size(), gridAt + 8 + 4);

    auto with = [&](size_t at, const std::string &bytes) {
        std::string body = good;
        body.replace(at, bytes.size(), bytes);
        return body;
    };
    const size_t tplSize = OffsetOf(texture, "mTextureDataFormats") + 4;
    std::string otherFormat = good;
    otherFormat.replace(OffsetOf(texture, "mD3DFormat"), 4, U32(12345));
    std::string noImage = good;
    for (size_t i = image; i < image + n; ++i)
        noImage[i] = static_cast<char>(i * 7);
    const struct {
        const char *what;
        std::string body;
    } cases[] = {
        {"N negative", with(image - 4, U32(0xFFFFFFFF))},
        {"N past the end", with(image - 4, U32(static_cast<uint32_t>(good.size())))},
        {"a record that is no image", noImage},
        {"an unknown format", otherFormat},
        {"the enciphered flag on a plain image", with(OffsetOf(texture, "mbEncrypted"), "1")},
        {"a blob of size -1", with(tplSize, U32(0xFFFFFFFF))},
        {"a blob past the end", with(tplSize, U32(1000))},
        {"a buffer of size -1", with(buffer, U32(0xFFFFFFFF))},
        {"a 65536 x 65536 grid", with(gridAt, U32(65536) + U32(65536))},
        {"a grid of width -1", with(gridAt, U32(0xFFFFFFFF))},
        {"a grid whose size overflows", with(gridAt, U32(0x40000000) + U32(0x40000000))},
        // width x height x 4 does not fit in 64 bits: refused before anything is multiplied.
        {"a 0x7FFFFFFF x 0x7FFFFFFF grid", with(gridAt, U32(0x7FFFFFFF) + U32(0x7FFFFFFF))},
        {"a 0 x 0x7FFFFFFF grid", with(gridAt, U32(0) + U32(0x7FFFFFFF))},
        {"a 0x7FFFFFFF x 1 grid", with(gridAt, U32(0x7FFFFFFF) + U32(1))},
    };
    for (const auto &c : cases) {
        mConsole.Clear();
        K7Texture read;
        EXPECT_FALSE(ReadBody(c.body, read)) << c.what;
        EXPECT_TRUE(mConsole.Contains("MetaStream: (\"read.d3dtx\")")) << c.what;
    }

    // Cut anywhere, the body does not load.
    for (size_t length = 0; length < good.size(); ++length) {
        K7Texture read;
        EXPECT_FALSE(ReadBody(good.substr(0, length), read)) << "cut at " << length;
    }
}

// Children nest at most four deep; a deeper chain (built here, the writer refuses it too) fails.
TEST_F(TextureFile, ChildrenNestedTooDeepAreRefused) {
    K7Texture probe;
    auto chain = [&](int depth) {
        std::string body;
        for (int i = 0; i <= depth; ++i) {
            probe.mTextureDataFormats = Flags(i < depth ? 0x8 : 0);
            probe.mType = i == 0 ? 0 : 2;
            body += Members(probe);
        }
        return body;
    };
    probe.mbHasTextureData = false;
    probe.mbIsMipMapped = false;
    WriteBody(probe); // the header
    K7Texture shallow;
    EXPECT_TRUE(ReadBody(chain(K7Texture::kMaxNesting), shallow));
    mConsole.Clear();
    K7Texture deep;
    EXPECT_FALSE(ReadBody(chain(K7Texture::kMaxNesting + 1), deep));
    EXPECT_TRUE(mConsole.Contains("child textures nest too deep"));
}

TEST_F(TextureFile, TexturesLoadByNameThroughTheObjectCache) {
    ASSERT_TRUE(StartDevice());
    K7Texture texture;
    texture.mName = "brick.d3dtx";
    texture.Create(16, 16, false, false);
    Fill(texture, Pattern(16, 16, 1));
    WriteFile(texture, "brick.d3dtx");
    ObjCacheMgr cache;
    {
        Handle<K7Texture> handle = cache.RetrieveObject("brick.d3dtx", nullptr);
        K7Texture *loaded = handle.GetObject();
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->mName, String("brick.d3dtx"));
        EXPECT_EQ(LevelBytes(*loaded), LevelBytes(texture));
        EXPECT_GT(handle.GetHandleObjectInfo()->mVramSizeKB, 0);
    }
    cache.ReleaseAllNonPurgeable();
    cache.FlushAll();
    HandleObjectInfo::FreeUnusedRecords();
}

// A 512 x 512 A8R8G8B8 record (1 MB) is read in the free part of the scratch arena: the engine
// makes no heap call of its own while reading it (D3DX's calls are counted apart); a 1024 x 1024
// one (4 MB) does not fit and takes one heap block. The same from a file read as from disk.
TEST_F(TextureFile, AnImageRecordThatFitsTheScratchArenaTakesNoHeapBlock) {
    // No call recorder: its trace lines are heap blocks of the test's own.
    ASSERT_TRUE(StartDevice(D3D9BackendKind::Recorder, D3D9CapsProfile::Default(), 64, 64, false));
    GameEngine::ScratchLock(); // the arena exists before the count starts
    GameEngine::ScratchUnlock();
    for (const bool mapped : {false, true})
    for (const int32_t side : {512, 1024}) {
        mFs.mDirectory.mbMappedReads = mapped;
        K7Texture texture;
        texture.Create(side, side, true, false);
        {
            MetaStream stream;
            ASSERT_TRUE(stream.Open("M:\\record.bin", MetaStream::eMetaStream_Write));
            ASSERT_TRUE(texture.WriteTextureData(stream));
            ASSERT_TRUE(stream.Close());
        }
        MetaStream stream;
        ASSERT_TRUE(stream.Open("record.bin", MetaStream::eMetaStream_Read));
        K7Texture read;
        read.mWidth = static_cast<uint32_t>(side);
        read.mHeight = static_cast<uint32_t>(side);
        read.mbIsMipMapped = false;
        read.mD3DFormat = static_cast<int32_t>(D3DFMT_A8R8G8B8);
        const uint64_t calls = Heap::GetThreadCallCount(), library = Heap::GetThreadOutsideLibraryCallCount();
        ASSERT_TRUE(read.ReadTextureData(stream));
        const uint64_t own = (Heap::GetThreadCallCount() - calls) - (Heap::GetThreadOutsideLibraryCallCount() - library);
        EXPECT_GT(Heap::GetThreadOutsideLibraryCallCount() - library, 0u) << "D3DX was called inside the bracket";
        EXPECT_FALSE(Heap::IsOutsideLibrary());
        if (side == 512)
            EXPECT_EQ(own, 0u) << (mapped ? "from memory" : "as from disk");
        else
            EXPECT_EQ(own, 2u) << "one block taken and given back";
        EXPECT_FALSE(GameEngine::ScratchIsLocked()) << "the arena is given back at once";
        EXPECT_EQ(LevelBytes(read), LevelBytes(texture));
    }
}

// An embedded-mip record of the texture's own size and format goes into the device texture level
// by level: every level equals the DDS file's bytes at its place (128 bytes of header, then the
// levels of w x h x 4 bytes, each side halved), and a texture with fewer levels than the file
// passes over the rest of the record, so the stream stands at its end.
TEST_F(TextureFile, EmbeddedLevelsGoIntoTheTextureAsTheFileHoldsThem) {
    ASSERT_TRUE(StartDevice());
    K7Texture texture;
    texture.Create(16, 8, true, true);
    Fill(texture, Pattern(16, 8, 11));
    texture.GenerateMipMaps();
    {
        MetaStream stream;
        ASSERT_TRUE(stream.Open("M:\\levels.bin", MetaStream::eMetaStream_Write));
        stream.SetScrambled(false);
        texture.mbEmbedMipMaps = true;
        ASSERT_TRUE(texture.WriteTextureData(stream));
        ASSERT_TRUE(stream.Close());
    }
    const std::string file = mFs.mDirectory.Get("levels.bin");
    uint32_t n = 0;
    const size_t dds = ImageAt(file, n);
    ASSERT_NE(dds, std::string::npos);
    ASSERT_EQ(ReadU32(file, dds + 28), 5u) << "16 x 8 has five levels";
    for (const bool mipMapped : {true, false}) {
        MetaStream stream;
        ASSERT_TRUE(stream.Open("levels.bin", MetaStream::eMetaStream_Read));
        K7Texture read;
        read.mWidth = 16;
        read.mHeight = 8;
        read.mbIsMipMapped = mipMapped;
        read.mbEmbedMipMaps = true;
        read.mD3DFormat = static_cast<int32_t>(D3DFMT_A8R8G8B8);
        ASSERT_TRUE(read.ReadTextureData(stream)) << mipMapped;
        EXPECT_FALSE(stream.HasFailed());
        EXPECT_EQ(stream.GetBytesLeft(), 0u) << "the whole record was taken";
        const int levels = mipMapped ? 5 : 1;
        ASSERT_EQ(read.GetLevelCount(), levels);
        EXPECT_EQ(read.mNumMipLevels, levels);
        size_t at = dds + 128;
        for (int level = 0; level < levels; ++level) {
            const size_t w = std::max(16 >> level, 1), h = std::max(8 >> level, 1);
            const std::string expected = file.substr(at, w * h * 4);
            const std::vector<uint8_t> got = LevelBytes(read, level);
            EXPECT_EQ(std::string(got.begin(), got.end()), expected) << "level " << level;
            at += w * h * 4;
        }
    }
}
