// Textures made by code and reshaped: solid colours (254 a full channel), render targets and
// their byte counts, gradients and the toon ramps, DXT compression against libsquish called
// directly, format conversion and copies, the save-game capture cropped to 4:3 (on llvmpipe with
// a known front buffer), bump maps, the bump-map lookup table, detail maps, alpha for HDR, the
// colour class and pixel read-back. Expected pixels are worked out here from the formulas.
#include <gtest/gtest.h>

#include <squish.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Render/Device/StaticResources.h"
#include "tests/Render/Device/TextureTestSupport.h"

using namespace texture_test;

namespace {

// Checks textures that are made or reshaped in memory. A typical test starts a device, calls one
// creation or setup method on a local K7Texture, then compares its fields and the bytes from
// LevelBytes with values computed in the test. Settings shared by the whole device, such as the
// bump-map format, the window mode and the backend configuration, must be set before the call that
// uses them. The console is shared too, so it is cleared just before a call whose message is
// checked. Tests that need several devices run TearDown and SetUp themselves between passes.
class TextureCreate : public TextureTest {};

// A texture of grey pixels (each 0xAARRGGBB with red = green = blue).
void FillGrey(K7Texture &texture, const std::vector<uint8_t> &values, uint8_t alpha = 255) {
    std::vector<uint32_t> pixels;
    // The value goes into red, green and blue alike, so the bump-map test can work out its
    // expected differences straight from the list of values. A value of 10 with alpha 200 becomes
    // 0xC80A0A0A.
    for (uint8_t v : values)
        pixels.push_back(uint32_t(alpha) << 24 | uint32_t(v) << 16 | uint32_t(v) << 8 | v);
    TextureTest::Fill(texture, pixels);
}

} // namespace

TEST_F(TextureCreate, ASolidColourWrites254ForAFullChannel) {
    D3D9CapsProfile withRgb = D3D9CapsProfile::Default();
    withRgb.textureFormats.push_back(D3DFMT_R8G8B8);
    // The device without R8G8B8 gives X8R8G8B8 (four bytes, blue first); with it, three bytes.
    for (const bool rgb : {false, true}) {
        ASSERT_TRUE(StartDevice(D3D9BackendKind::Recorder, rgb ? withRgb : D3D9CapsProfile::Default()));
        K7Texture white, mixed;
        white.CreateSolidColor(Color(1.0f, 1.0f, 1.0f, 1.0f));
        mixed.CreateSolidColor(Color(0.5f, 0.25f, 0.0f, 1.0f));
        const D3DFORMAT made = rgb ? D3DFMT_R8G8B8 : D3DFMT_X8R8G8B8;
        EXPECT_EQ(white.mD3DFormat, static_cast<int32_t>(made));
        EXPECT_EQ(white.mWidth, 4u);
        // The count is 4 x 4 x 4 = 64 in both passes, although with R8G8B8 the level itself holds
        // only 16 x 3 = 48 bytes: solid colours are counted at four bytes a pixel whatever the
        // device gives.
        EXPECT_EQ(white.GetVideoMemorySize(), 64);
        const size_t texel = rgb ? 3 : 4;
        const std::vector<uint8_t> w = LevelBytes(white), m = LevelBytes(mixed);
        // Stops the test before the loop indexes past the end, and shows that the rows are packed
        // without padding.
        ASSERT_EQ(w.size(), 16 * texel);
        for (size_t i = 0; i < 16; ++i) {
            EXPECT_EQ(w[i * texel + 0], 254) << i; // blue
            EXPECT_EQ(w[i * texel + 1], 254) << i;
            EXPECT_EQ(w[i * texel + 2], 254) << i; // red
            // 0.5 x 254 = 127, 0.25 x 254 = 63.5 -> 63
            EXPECT_EQ(m[i * texel + 0], 0) << i;
            EXPECT_EQ(m[i * texel + 1], 63) << i;
            EXPECT_EQ(m[i * texel + 2], 127) << i;
        }
        // The next pass needs a device with another caps profile, so the fixture is taken down and
        // set up again by hand. Ending on SetUp leaves the fixture ready for the TearDown that
        // gtest runs after the test.
        TearDown();
        SetUp();
    }
}

TEST_F(TextureCreate, RenderTargetsCountTheBytesOfTheirKind) {
    ASSERT_TRUE(StartDevice());
    // The kind picks both the format and the bytes a pixel. For 16 x 8 pixels that gives 128 x 4 =
    // 512 bytes, or 128 x 8 = 1024 for the half-float format with four 16-bit channels.
    const struct {
        int32_t kind;
        D3DFORMAT format;
        int32_t bytes;
    } cases[] = {
        {0, D3DFMT_A8R8G8B8, 16 * 8 * 4},
        {1, D3DFMT_X8R8G8B8, 16 * 8 * 4},
        {2, D3DFMT_A16B16G16R16F, 16 * 8 * 8},
        {3, D3DFMT_R32F, 16 * 8 * 4},
        {9, D3DFMT_A8R8G8B8, 0}, // no format asked for, no bytes a pixel; the device chooses
    };
    for (const auto &c : cases) {
        K7Texture target;
        ASSERT_TRUE(target.CreateRenderTarget(16, 8, c.kind)) << c.kind;
        EXPECT_EQ(target.mType, K7Texture::eTypeRenderTarget);
        EXPECT_EQ(target.mD3DFormat, static_cast<int32_t>(c.format)) << c.kind;
        EXPECT_EQ(target.GetVideoMemorySize(), c.bytes) << c.kind;
        // Address mode 0 is clamping, the same value the alpha-only textures and the toon ramps
        // are checked for.
        EXPECT_EQ(target.mSamplerState.GetField(K7SamplerStateBlock::eAddressU), 0u);
        // Direct3D 9 allows render targets in the default pool only, so this must not change to
        // the managed pool.
        EXPECT_EQ(target.GetD3DTexture()->Pool(), D3DPOOL_DEFAULT);
    }
    K7Texture none;
    // A zero width fails and counts no bytes, yet mType still changes. Code that wants to know
    // whether a target exists must therefore look at the return value and not at the type.
    EXPECT_FALSE(none.CreateRenderTarget(0, 8, 0));
    EXPECT_EQ(none.mType, K7Texture::eTypeRenderTarget) << "the type is set in any case";
    EXPECT_EQ(none.GetVideoMemorySize(), 0);
}

TEST_F(TextureCreate, EveryCreationRunsD3DXInsideTheOutsideLibraryBracketAndRefusesNoSize) {
    ASSERT_TRUE(StartDevice());
    // Taken before Create so that only the heap calls of this creation are counted. A higher count
    // afterwards shows that D3DX allocated inside the bracket, and IsOutsideLibrary being false
    // shows that the bracket was closed again.
    const uint64_t library = Heap::GetThreadOutsideLibraryCallCount();
    K7Texture texture;
    texture.Create(16, 16, true, true);
    EXPECT_GT(Heap::GetThreadOutsideLibraryCallCount(), library);
    EXPECT_FALSE(Heap::IsOutsideLibrary());
    // The sides 16, 8, 4, 2 and 1 make five levels.
    EXPECT_EQ(texture.mNumMipLevels, 5u);
    EXPECT_TRUE(texture.mbIsMipMapped);
    EXPECT_TRUE(texture.mbHasTextureData);
    EXPECT_EQ(texture.mTextureDataFormats.mFlags & K7Texture::eDataImage, 1u);
    // Only the top level is counted: 1024 bytes, where the whole chain of 341 pixels would take
    // 1364.
    EXPECT_EQ(texture.GetVideoMemorySize(), 16 * 16 * 4);

    mConsole.Clear();
    texture.mName = "empty";
    // The object still holds the 16 x 16 texture from above, so the null pointer afterwards shows
    // that a refused size also drops the old texture and its byte count.
    texture.Create(0, 0, true, false);
    EXPECT_EQ(texture.GetD3DTexture(), nullptr) << "D3DX would make a 0 x 0 texture 256 x 256";
    EXPECT_EQ(texture.GetVideoMemorySize(), 0);
    EXPECT_TRUE(mConsole.Contains("\"empty\" cannot be made 0 x 0"));
    texture.CreateWithFormat(-1, 4, D3DFMT_A8R8G8B8);
    EXPECT_EQ(texture.GetD3DTexture(), nullptr);
}

TEST_F(TextureCreate, AlphaOnlyTexturesAreA8ClampedAndFilteredAndHandOutTheirData) {
    ASSERT_TRUE(StartDevice());
    K7Texture texture;
    void *data = nullptr;
    int32_t pitch = 0;
    texture.CreateAlphaOnly(8, 2, &data, &pitch);
    EXPECT_EQ(texture.mD3DFormat, static_cast<int32_t>(D3DFMT_A8));
    EXPECT_NE(data, nullptr);
    // A8 takes one byte a pixel, so a row of 8 pixels is 8 bytes long.
    EXPECT_EQ(pitch, 8);
    EXPECT_EQ(texture.mSamplerState.GetField(K7SamplerStateBlock::eAddressU), 0u);
    EXPECT_EQ(texture.mSamplerState.GetField(K7SamplerStateBlock::eAddressV), 0u);
    EXPECT_EQ(texture.mSamplerState.GetField(K7SamplerStateBlock::eFiltered), 1u);
    // Later writes lock the level.
    auto *bits = static_cast<uint8_t *>(texture.Lock(0, &pitch));
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(texture.mLocked, 1);
    // With one byte a pixel this is column 3 of the top row. The level is unlocked before
    // LevelBytes reads the value back.
    bits[3] = 200;
    texture.Unlock(0);
    EXPECT_EQ(texture.mLocked, 0);
    EXPECT_EQ(LevelBytes(texture)[3], 200);
}

// Four bands across 64 columns: 16 columns each, the colour stepping by (end - start) / 3 after
// every 16th pixel, each channel trunc(value x 255) of the running sum.
TEST_F(TextureCreate, GradientsStepTheirColourEveryBandAndRefuseFewerThanTwoBands) {
    ASSERT_TRUE(StartDevice());
    K7Texture gradient;
    // Green makes an easy check by hand: it falls by 0.2 a band through 0.7, 0.5, 0.3 and 0.1,
    // which truncate to 178, 127, 76 and 25.
    const Color start(0.2f, 0.7f, 1.0f, 1.0f), end(1.0f, 0.1f, 0.0f, 1.0f);
    ASSERT_TRUE(gradient.CreateGradient(64, 2, start, end, 4));
    EXPECT_EQ(gradient.GetVideoMemorySize(), 64 * 2 * 4);
    const std::vector<uint8_t> bytes = LevelBytes(gradient);
    ASSERT_EQ(bytes.size(), 64u * 2 * 4);
    // The expected colour is kept as a running single-precision sum. Computing start + k x step
    // instead could round differently, and truncation would then turn a tiny difference into a
    // whole step of the byte.
    float r = start.r, g = start.g, b = start.b;
    const float sr = (end.r - start.r) / 3.0f, sg = (end.g - start.g) / 3.0f, sb = (end.b - start.b) / 3.0f;
    for (int x = 0; x < 64; ++x) {
        for (int y = 0; y < 2; ++y) {
            const uint8_t *p = &bytes[(y * 64 + x) * 4];
            // Blue runs from 1.0 down to 0.0, and three rounded steps may end a hair below zero,
            // so the sum is held at 0 here.
            EXPECT_EQ(p[0], static_cast<int>(std::max(0.0f, b) * 255.0f)) << x;
            EXPECT_EQ(p[1], static_cast<int>(g * 255.0f)) << x;
            EXPECT_EQ(p[2], static_cast<int>(r * 255.0f)) << x;
            EXPECT_EQ(p[3], 255);
        }
        // True at columns 15, 31, 47 and 63. The step comes after the column is checked, so
        // columns 0 to 15 show the start colour and columns 48 to 63 the end colour.
        if ((x + 1) % 16 == 0)
            r += sr, g += sg, b += sb;
    }

    // One band would divide by zero, none has no width: both release what the texture held.
    for (const int32_t bands : {1, 0, 65}) {
        K7Texture refused;
        // Each refusal begins with a gradient that was made, so the null pointer below means the
        // old texture was released and not that none ever existed. With 65 bands, 64 / 65 leaves
        // no whole column for a band.
        ASSERT_TRUE(refused.CreateGradient(64, 2, start, end, 4));
        EXPECT_FALSE(refused.CreateGradient(64, 2, start, end, bands)) << bands;
        EXPECT_EQ(refused.GetD3DTexture(), nullptr) << bands;
        EXPECT_EQ(refused.GetVideoMemorySize(), 0) << bands;
    }
}

// The static toon ramps: 64 x 64 from 0.7 grey to white, clamped; 4 and 9 bands are one texture.
TEST_F(TextureCreate, ToonRampsAreMadeWithTheDeviceAndHandedOutByBandCount) {
    ASSERT_TRUE(StartDevice());
    for (int32_t bands = 2; bands <= 7; ++bands) {
        K7Texture *ramp = GetToonTexture(bands);
        ASSERT_NE(ramp, nullptr) << bands;
        EXPECT_EQ(ramp->mName, String(("ToonTexture_" + std::to_string(bands)).c_str()));
        EXPECT_EQ(ramp->mSamplerState.GetField(K7SamplerStateBlock::eAddressU), 0u);
        EXPECT_EQ(ramp->mSamplerState.GetField(K7SamplerStateBlock::eAddressV), 0u);
        const std::vector<uint8_t> bytes = LevelBytes(*ramp);
        ASSERT_EQ(bytes.size(), 64u * 64 * 4);
        EXPECT_EQ(bytes[0], 178) << "0.7 x 255 = 178.5";
        // The last band: the running single-precision sum of bands - 1 steps (just below 1.0
        // for some counts, so 254 there).
        float last = 0.7f;
        // Adds the steps one at a time for the same reason as in the gradient test: the rounding
        // of the sum decides between 254 and 255. Two bands take a single step of 0.3, seven bands
        // take six steps of 0.05.
        for (int32_t k = 1; k < bands; ++k)
            last += 0.3f / static_cast<float>(bands - 1);
        EXPECT_EQ(bytes[63 * 4], static_cast<int>(last * 255.0f)) << bands;
        EXPECT_GE(bytes[63 * 4], 254) << bands;
    }
    // 9 and 1 lie on either side of the range 2 to 7 checked above, and both get the four-band
    // ramp, so a caller with an odd count still receives a texture.
    EXPECT_EQ(GetToonTexture(4), GetToonTexture(9));
    EXPECT_EQ(GetToonTexture(4), GetToonTexture(1));
    EXPECT_NE(GetToonTexture(4), GetToonTexture(5));
}

// DXT through the layer against libsquish called directly on the same pixels, with the same
// fitting (cluster fit).
TEST_F(TextureCreate, CompressGivesDxt5ForAlphaDxt1WithoutAndLeavesOtherFormats) {
    ASSERT_TRUE(StartDevice());
    std::vector<uint32_t> pixels(16 * 8);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint32_t>((i * 37) % 256) << 24 | static_cast<uint32_t>(i * 2654435761u & 0xFFFFFF);
    std::vector<uint8_t> rgba(pixels.size() * 4);
    // libsquish reads red, green, blue, alpha, while an A8R8G8B8 pixel lies in memory with blue
    // first, so the channels are put in order here.
    for (size_t i = 0; i < pixels.size(); ++i) {
        rgba[i * 4 + 0] = (pixels[i] >> 16) & 0xFF;
        rgba[i * 4 + 1] = (pixels[i] >> 8) & 0xFF;
        rgba[i * 4 + 2] = pixels[i] & 0xFF;
        rgba[i * 4 + 3] = pixels[i] >> 24;
    }
    // The format alone decides where its alpha is plain, as with A8R8G8B8 against X8R8G8B8. For A8
    // the alpha mode decides: mode 0 gives DXT1 and mode 2 gives DXT5. The bump format V8U8 and
    // the half-float format are left as they are.
    const struct {
        D3DFORMAT from;
        int32_t alphaMode;
        D3DFORMAT to;
    } cases[] = {
        {D3DFMT_A8R8G8B8, -1, D3DFMT_DXT5},  {D3DFMT_X8R8G8B8, -1, D3DFMT_DXT1}, {D3DFMT_A8B8G8R8, -1, D3DFMT_DXT5},
        {D3DFMT_X8B8G8R8, -1, D3DFMT_DXT1},  {D3DFMT_A8, 0, D3DFMT_DXT1},        {D3DFMT_A8, 2, D3DFMT_DXT5},
        {D3DFMT_L8, 0, D3DFMT_DXT1},         {D3DFMT_A8L8, 1, D3DFMT_DXT5},      {D3DFMT_A16B16G16R16F, -1, D3DFMT_A16B16G16R16F},
        {D3DFMT_V8U8, -1, D3DFMT_V8U8},
    };
    for (const auto &c : cases) {
        K7Texture texture;
        texture.CreateWithFormat(16, 8, c.from);
        // Must be set before Compress, which reads it to choose the target format.
        texture.mAlphaMode = c.alphaMode;
        texture.Compress();
        EXPECT_EQ(texture.mD3DFormat, static_cast<int32_t>(c.to)) << c.from;
        EXPECT_EQ(texture.mWidth, 16u);
    }
    for (const bool alpha : {true, false}) {
        K7Texture texture;
        texture.Create(16, 8, alpha, false);
        Fill(texture, pixels);
        texture.Compress();
        std::vector<uint8_t> source = rgba;
        // A texture without alpha has to be compressed as opaque. The pattern has low alphas, 37
        // at pixel 1 for example, and libsquish encodes DXT1 pixels with alpha below 128 as
        // transparent, which would change the blocks.
        if (!alpha)
            for (size_t i = 3; i < source.size(); i += 4)
                source[i] = 255;
        const int flags = alpha ? squish::kDxt5 : squish::kDxt1;
        // 16 x 8 pixels are 4 x 2 = 8 blocks: 128 bytes for DXT5 at 16 bytes a block, 64 for DXT1
        // at 8.
        std::vector<uint8_t> expected(static_cast<size_t>(squish::GetStorageRequirements(16, 8, flags)));
        squish::CompressImage(source.data(), 16, 8, expected.data(), flags | squish::kColourClusterFit);
        EXPECT_EQ(LevelBytes(texture), expected) << (alpha ? "DXT5" : "DXT1");
    }
}

TEST_F(TextureCreate, ConversionsAndCopiesKeepSizeAndLevels) {
    ASSERT_TRUE(StartDevice());
    K7Texture none;
    EXPECT_FALSE(none.ConvertFormat(D3DFMT_X8R8G8B8)) << "no device texture";
    K7Texture texture;
    texture.Create(8, 4, true, true);
    Fill(texture, std::vector<uint32_t>(32, 0x80402010u));
    // Kept to show that converting to the present format returns true without making a new device
    // texture.
    IDirect3DTexture9 *before = texture.GetD3DTexture();
    EXPECT_TRUE(texture.ConvertFormat(D3DFMT_A8R8G8B8));
    EXPECT_EQ(texture.GetD3DTexture(), before) << "the same format changes nothing";
    ASSERT_TRUE(texture.ConvertFormat(D3DFMT_X8B8G8R8));
    EXPECT_EQ(texture.mD3DFormat, static_cast<int32_t>(D3DFMT_X8B8G8R8));
    EXPECT_EQ(texture.GetLevelCount(), 4);
    // X8B8G8R8 stores red first.
    const std::vector<uint8_t> bytes = LevelBytes(texture);
    EXPECT_EQ(bytes[0], 0x40);
    EXPECT_EQ(bytes[1], 0x20);
    EXPECT_EQ(bytes[2], 0x10);

    K7Texture copy;
    // D3DFMT_UNKNOWN means keep the source's format. The later copy to A8R8G8B8 stores blue first,
    // so the red value 0x40 moves from byte 0 to byte 2.
    copy.CopyFrom(texture, D3DFMT_UNKNOWN);
    EXPECT_EQ(copy.mD3DFormat, texture.mD3DFormat);
    EXPECT_EQ(copy.GetLevelCount(), 4);
    EXPECT_EQ(copy.GetVideoMemorySize(), texture.GetVideoMemorySize());
    EXPECT_EQ(LevelBytes(copy), LevelBytes(texture));
    copy.CopyFrom(texture, D3DFMT_A8R8G8B8);
    EXPECT_EQ(LevelBytes(copy)[2], 0x40);
    copy.CopyFrom(copy, D3DFMT_UNKNOWN);
    EXPECT_NE(copy.GetD3DTexture(), nullptr) << "a texture is not copied from itself";

    // Pixels read back land in the corner of a larger block, unfiltered.
    std::vector<uint32_t> out(10 * 5, 0xDEADBEEFu);
    // The level is 8 x 4 and the block 10 x 5. Index 3 x 10 + 7 is the level's last pixel, index 8
    // the first column to its right and index 40 the first row below it; those two turn from
    // 0xDEADBEEF to 0, so the surplus is cleared and not skipped. The top byte is masked off
    // because X8B8G8R8 has no alpha.
    texture.ReadPixels(0, out.data(), 10, 5);
    EXPECT_EQ(out[0] & 0xFFFFFF, 0x402010u);
    EXPECT_EQ(out[3 * 10 + 7] & 0xFFFFFF, 0x402010u);
    EXPECT_EQ(out[8], 0u) << "outside the level";
    EXPECT_EQ(out[4 * 10], 0u) << "outside the level";
    std::vector<uint32_t> small(4, 0x12345678u);
    texture.ReadPixels(0, small.data(), 2, 2);
    EXPECT_EQ(small[0], 0x12345678u) << "a block smaller than the level is left alone";
}

// 1600 x 900 loses 200 columns each side; 1024 x 1024 loses 128 rows top and bottom.
TEST_F(TextureCreate, CaptureRectanglesAreCroppedToFourThreeAboutTheirCentre) {
    // 1280 x 720 keeps 720 x 4 / 3 = 960 columns, so (1280 - 960) / 2 = 160 go from each side. For
    // 100 x 200 the height wanted is 75 and the margin 62.5; it is cut to 62 and taken from both
    // ends, which leaves 76 rows.
    const struct {
        LONG w, h;
        RECT crop;
    } cases[] = {
        {1600, 900, {200, 0, 1400, 900}}, {1024, 1024, {0, 128, 1024, 896}}, {800, 600, {0, 0, 800, 600}},
        {1280, 720, {160, 0, 1120, 720}}, {100, 200, {0, 62, 100, 138}},
    };
    for (const auto &c : cases) {
        RECT source;
        source.right = c.w;
        source.bottom = c.h;
        const RECT crop = K7Texture::CropToFourThree(source);
        EXPECT_EQ(crop.left, c.crop.left) << c.w << "x" << c.h;
        EXPECT_EQ(crop.top, c.crop.top) << c.w << "x" << c.h;
        EXPECT_EQ(crop.right, c.crop.right) << c.w << "x" << c.h;
        EXPECT_EQ(crop.bottom, c.crop.bottom) << c.w << "x" << c.h;
    }
}

// A full-screen desktop on llvmpipe whose picture is green inside the 4:3 crop and red and blue
// outside it: the 256 x 256 thumbnail (DXT1) is green all over.
TEST_F(TextureCreate, TheThumbnailIsTheFrontBufferCroppedScaledAndCompressed) {
    const struct {
        UINT w, h;
        // RenderRect lists width and height before left and top: {200, 900, 1400, 0} is the strip
        // from column 1400 to column 1600.
        RenderRect outside[2];
    } desktops[] = {
        {1600, 900, {{200, 900, 0, 0}, {200, 900, 1400, 0}}},
        {1024, 1024, {{1024, 128, 0, 0}, {1024, 128, 0, 896}}},
    };
    for (const auto &d : desktops) {
        D3D9CapsProfile profile = D3D9CapsProfile::Default();
        profile.displayMode = {d.w, d.h, 60, D3DFMT_X8R8G8B8};
        // A full-screen device needs a mode that the adapter lists, so the desktop's own mode is
        // added to the list as well.
        profile.displayModes.push_back(profile.displayMode);
        D3D9Configuration configuration;
        configuration.backend = D3D9BackendKind::OpenGLHeadless;
        configuration.profile = profile;
        D3D9SetConfiguration(configuration);
        RenderDeviceState &state = RenderDevice::GetState();
        state.mbWindowed = false;
        state.mFullscreenSize = Vector2(static_cast<float>(d.w), static_cast<float>(d.h));
        ASSERT_TRUE(RenderDevice::Create(nullptr));
        int32_t bw = 0, bh = 0;
        RenderDevice::GetBackBufferSize(bw, bh);
        // The strips are placed for this exact size; a back buffer of another size would put them
        // in the wrong place.
        ASSERT_EQ(bw, static_cast<int32_t>(d.w));
        ASSERT_TRUE(RenderDevice::BeginScene());
        // Green covers the whole screen first and the two strips are cleared over it, so the order
        // of these calls matters.
        RenderDevice::ClearColorRect(RenderRect{static_cast<int32_t>(d.w), static_cast<int32_t>(d.h), 0, 0}, false,
                                     Color(0, 1, 0, 1));
        RenderDevice::ClearColorRect(d.outside[0], false, Color(1, 0, 0, 1));
        RenderDevice::ClearColorRect(d.outside[1], false, Color(0, 0, 1, 1));
        RenderDevice::EndScene();
        // The capture reads the front buffer, so the picture has to be presented before
        // CaptureScreen.
        RenderDevice::Present();

        K7Texture thumbnail;
        thumbnail.CaptureScreen();
        EXPECT_EQ(thumbnail.mD3DFormat, static_cast<int32_t>(D3DFMT_DXT1));
        EXPECT_EQ(thumbnail.mWidth, 256u);
        std::vector<uint32_t> pixels(256 * 256);
        // ReadPixels unpacks the DXT1 blocks. Full green survives the 5:6:5 endpoints exactly, so
        // the comparison needs no tolerance. The corners and edges sampled below would show red or
        // blue if the crop were too wide.
        thumbnail.ReadPixels(0, pixels.data(), 256, 256);
        for (int y : {0, 128, 255})
            for (int x : {0, 128, 255})
                EXPECT_EQ(pixels[y * 256 + x] & 0xFFFFFF, 0x00FF00u) << d.w << "x" << d.h << " at " << x << "," << y;
        TearDown();
        SetUp();
    }
}

// Bump maps: the luminance differences of the wrapped neighbours, written in the device's bump
// format.
TEST_F(TextureCreate, BumpMapsHoldTheWrappedLuminanceDifferences) {
    ASSERT_TRUE(StartDevice());
    // 4 x 3 grey picture: L(x, y).
    const std::vector<uint8_t> lum = {10, 200, 30, 90, 255, 0, 77, 128, 5, 60, 250, 180};
    // Adding the side before the modulo keeps the index from going negative: x = -1 gives (-1 + 4)
    // % 4 = 3, the last column.
    auto L = [&](int x, int y) { return static_cast<int>(lum[((y + 3) % 3) * 4 + (x + 4) % 4]); };
    const D3DFORMAT formats[] = {D3DFMT_V8U8, D3DFMT_X8L8V8U8, D3DFMT_L6V5U5, D3DFMT_X8R8G8B8};
    for (const D3DFORMAT format : formats) {
        // SetupBumpmap takes the format from the device state, so it is set before each call. The
        // loop ends on X8R8G8B8, which is why V8U8 is set again for the 1 x 1 texture.
        RenderDevice::GetState().mBumpMapFormat = format;
        K7Texture texture;
        texture.mName = "stone.d3dtx";
        texture.Create(4, 3, true, false);
        // Alpha 200 is the value that must come back as the luminance byte of X8L8V8U8 and, cut to
        // six bits as 200 >> 2 = 50, in L6V5U5.
        FillGrey(texture, lum, 200);
        mConsole.Clear();
        texture.SetupBumpmap();
        EXPECT_TRUE(Logged("Setup Bumpmap: \"stone.d3dtx\"\n", 2, "Render"));
        EXPECT_EQ(texture.mType, K7Texture::eTypeBumpmap);
        EXPECT_EQ(texture.mD3DFormat, static_cast<int32_t>(format));
        const std::vector<uint8_t> bytes = LevelBytes(texture);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                // At (0, 0) the left neighbour wraps to 90 and the right one is 200, so du = -110
                // / 2 = -55. Above wraps to 5 and below is 255, so dv = -(-250 / 2) = 125. Halving
                // keeps both within -127 to 127, which fits a signed byte.
                const int du = (L(x - 1, y) - L(x + 1, y)) / 2, dv = -((L(x, y - 1) - L(x, y + 1)) / 2);
                const std::string at = std::to_string(x) + "," + std::to_string(y);
                if (format == D3DFMT_V8U8) {
                    EXPECT_EQ(static_cast<int8_t>(bytes[(y * 4 + x) * 2]), static_cast<int8_t>(du)) << at;
                    EXPECT_EQ(static_cast<int8_t>(bytes[(y * 4 + x) * 2 + 1]), static_cast<int8_t>(dv)) << at;
                } else if (format == D3DFMT_X8L8V8U8) {
                    EXPECT_EQ(static_cast<int8_t>(bytes[(y * 4 + x) * 4]), static_cast<int8_t>(du)) << at;
                    EXPECT_EQ(static_cast<int8_t>(bytes[(y * 4 + x) * 4 + 1]), static_cast<int8_t>(dv)) << at;
                    EXPECT_EQ(bytes[(y * 4 + x) * 4 + 2], 200) << at;
                } else if (format == D3DFMT_L6V5U5) {
                    // The word is stored low byte first, with u in the low five bits, v in the
                    // next five and luminance in the top six. For du = -55 the shift gives -7,
                    // stored as 25; dv = 125 gives 15.
                    const int word = bytes[(y * 4 + x) * 2] | bytes[(y * 4 + x) * 2 + 1] << 8;
                    EXPECT_EQ(word & 0x1F, (du >> 3) & 0x1F) << at;
                    EXPECT_EQ((word >> 5) & 0x1F, (dv >> 3) & 0x1F) << at;
                    EXPECT_EQ(word >> 10, 200 >> 2) << at;
                } else {
                    // X8R8G8B8 has no signed channels: the texture still changes to that format,
                    // but du is not written and the first byte stays 0.
                    EXPECT_EQ(bytes[(y * 4 + x) * 4], 0) << at;
                }
            }
        // A bump map is left alone.
        IDirect3DTexture9 *made = texture.GetD3DTexture();
        mConsole.Clear();
        texture.SetupBumpmap();
        EXPECT_EQ(texture.GetD3DTexture(), made);
        EXPECT_TRUE(mConsole.Get().empty());
    }

    // A 1 x 1 texture is its own neighbour everywhere: du = dv = 0.
    RenderDevice::GetState().mBumpMapFormat = D3DFMT_V8U8;
    K7Texture single;
    single.Create(1, 1, true, false);
    FillGrey(single, {99});
    single.SetupBumpmap();
    EXPECT_EQ(LevelBytes(single), (std::vector<uint8_t>{0, 0}));

    // A derived bump map is made once, a child of the texture.
    K7Texture source;
    source.Create(4, 3, true, false);
    FillGrey(source, lum);
    K7Texture *bump = source.GetBumpmap();
    ASSERT_NE(bump, nullptr);
    EXPECT_EQ(source.GetBumpmap(), bump);
    EXPECT_EQ(source.GetBumpmapChild(), bump);
    EXPECT_NE(source.mTextureDataFormats.mFlags & K7Texture::eDataBumpmap, 0u);
    EXPECT_EQ(bump->mType, K7Texture::eTypeBumpmap);
    EXPECT_EQ(source.mD3DFormat, static_cast<int32_t>(D3DFMT_A8R8G8B8)) << "the source stays as it was";
}

// The lookup table: every column theta = x (pi / 2) / (width x 1.15), blue (sin + 1) 127, green
// (cos + 1) 127, red 127; the device's static one is 256 x 256.
TEST_F(TextureCreate, TheBumpMapLookupTableHoldsSinesAndCosines) {
    ASSERT_TRUE(StartDevice());
    K7Texture lookup;
    lookup.mName = "lookup";
    mConsole.Clear();
    ASSERT_TRUE(lookup.SetupBumpmapLookup(8, 2));
    EXPECT_TRUE(Logged("Setup Bumpmap Lookup: \"lookup\"\n", 2, "Render"));
    EXPECT_EQ(lookup.mType, K7Texture::eTypeBumpmapLookup);
    const std::vector<uint8_t> bytes = LevelBytes(lookup);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8; ++x) {
            // For x = 4, theta is about 0.683, giving blue 207 and green 225. The factor 1.15
            // keeps the last column short of a quarter turn.
            const double theta = x * (3.14159265358979 / 2.0) / (8 * 1.15);
            const uint8_t *p = &bytes[(y * 8 + x) * 4];
            // The tolerance of one allows for a truncation that lands on the other side of a whole
            // number. Column 0 is checked exactly further down.
            EXPECT_NEAR(p[0], std::floor((std::sin(theta) + 1.0) * 127.0), 1.0) << x;
            EXPECT_NEAR(p[1], std::floor((std::cos(theta) + 1.0) * 127.0), 1.0) << x;
            EXPECT_EQ(p[2], 127);
            EXPECT_EQ(p[3], 255);
        }
    EXPECT_EQ(bytes[1], 254) << "cos 0: 2 x 127";
    EXPECT_EQ(bytes[0], 127) << "sin 0";
    EXPECT_FALSE(lookup.SetupBumpmapLookup(8, 2)) << "already a lookup table";
    ASSERT_NE(GetStaticLookupTexture(), nullptr);
    EXPECT_EQ(GetStaticLookupTexture()->mWidth, 256u);
}

// Detail maps: with c' = min(2c, 255) - m (m the smallest doubled channel) and
// v = (1 - brightness) 255, each channel becomes trunc(v + (255 - v) c' / (255 - m)).
TEST_F(TextureCreate, DetailMapsStretchTheChannelsFromTheDarkest) {
    ASSERT_TRUE(StartDevice());
    const std::vector<uint32_t> pixels = {0x11143264u /* r 20, g 50, b 100 */, 0x22C80A96u /* 200, 10, 150 */};
    for (const float brightness : {1.0f, 0.5f}) {
        K7Texture texture;
        texture.mName = "wood.d3dtx";
        texture.Create(2, 1, true, false);
        Fill(texture, pixels);
        mConsole.Clear();
        texture.SetupDetailmap(brightness);
        EXPECT_TRUE(Logged("Setup Detailmap: \"wood.d3dtx\"\n", 2, "Render"));
        EXPECT_EQ(texture.mDetailMapBrightness, brightness);
        const int m = 20; // 2 x 10
        const float v = (1.0f - brightness) * 255.0f;
        const std::vector<uint8_t> bytes = LevelBytes(texture);
        for (int i = 0; i < 2; ++i)
            for (int c = 0; c < 3; ++c) {
                const int channel = (pixels[i] >> (8 * c)) & 0xFF;
                // Blue of the first pixel is 100: (200 - 20) / 235 = 0.766, which gives 195 at
                // brightness 1.0 and 127.5 + 127.5 x 0.766 = 225 at 0.5.
                const float u = static_cast<float>(std::min(2 * channel, 255) - m) / static_cast<float>(255 - m);
                EXPECT_EQ(bytes[i * 4 + c], static_cast<int>(v + (255.0f - v) * u)) << i << " channel " << c;
            }
        EXPECT_EQ(bytes[3], 0x11) << "alpha kept";
        if (brightness == 1.0f) {
            EXPECT_EQ(bytes[4 + 1], 0) << "the darkest channel";
            EXPECT_EQ(bytes[4 + 2], 255) << "200 >= 128: the brightest";
        }
    }
    K7Texture source;
    source.Create(2, 1, true, false);
    Fill(source, pixels);
    // Detail maps are kept by brightness: asking again for 0.6 returns the same map, while 0.3
    // adds a second one beside it.
    K7Texture *detail = source.GetDetailmap(0.6f);
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(source.GetDetailmap(0.6f), detail);
    EXPECT_EQ(source.mDetailMapBrightness, 0.6f);
    EXPECT_NE(source.mTextureDataFormats.mFlags & K7Texture::eDataDetailmap, 0u);
    EXPECT_NE(source.GetDetailmap(0.3f), detail);
    EXPECT_EQ(source.GetDetailMaps().GetSize(), 2);
}

TEST_F(TextureCreate, AlphaForHdrRaisesVisibleAlphaTo127Once) {
    ASSERT_TRUE(StartDevice());
    K7Texture texture;
    texture.Create(4, 1, true, false);
    // The alphas sit on both sides of the limit: 0 and 7 are kept, 8 goes up to 127, and 255 comes
    // down to 127 too.
    Fill(texture, {0x00000000u, 0x07000000u, 0x08000000u, 0xFF000000u});
    texture.SetupAlphaHDR();
    EXPECT_TRUE(texture.mbAlphaHDR);
    std::vector<uint8_t> bytes = LevelBytes(texture);
    EXPECT_EQ(bytes[3], 0);
    EXPECT_EQ(bytes[7], 7);
    EXPECT_EQ(bytes[11], 127);
    EXPECT_EQ(bytes[15], 127);
    // Refilling does not clear mbAlphaHDR, so the second call finds the texture already prepared
    // and leaves 255 alone.
    Fill(texture, {0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u});
    texture.SetupAlphaHDR();
    EXPECT_EQ(LevelBytes(texture)[3], 255) << "prepared once";
}

TEST_F(TextureCreate, TheColourClassIsComputedOnceFromTheTopLevel) {
    ASSERT_TRUE(StartDevice());
    // The third and fourth cases have the same pixels and differ only in alpha mode, so it is the
    // mode and not the stored alpha that separates eGreyAlpha from eGrey.
    const struct {
        std::vector<uint32_t> pixels;
        int32_t alphaMode;
        bool compress;
        int32_t expected;
    } cases[] = {
        {{0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu}, 2, false, K7Texture::eColored},
        {{0xFF808080u, 0xFF202020u, 0xFFF0F0F0u, 0xFF000000u}, 0, false, K7Texture::eGrey},
        {{0x80808080u, 0x20202020u, 0xF0F0F0F0u, 0x00000000u}, 2, false, K7Texture::eGreyAlpha},
        {{0x80808080u, 0x20202020u, 0xF0F0F0F0u, 0x00000000u}, 0, false, K7Texture::eGrey},
        {{0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u}, 2, true, K7Texture::eColored},
    };
    for (const auto &c : cases) {
        K7Texture texture;
        texture.Create(2, 2, true, false);
        Fill(texture, c.pixels);
        texture.mAlphaMode = c.alphaMode;
        if (c.compress)
            texture.Compress();
        EXPECT_EQ(texture.ClassifyColor(), c.expected);
        if (!c.compress) {
            // Overwrites the pixels with strong colours: the grey cases would now answer eColored
            // if the class were worked out again.
            Fill(texture, {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu});
            EXPECT_EQ(texture.ClassifyColor(), c.expected) << "cached";
        }
    }
    K7Texture none;
    EXPECT_EQ(none.ClassifyColor(), K7Texture::eColorClassUnknown);
    K7Texture grey;
    grey.CreateWithFormat(2, 2, D3DFMT_L8);
    EXPECT_EQ(grey.ClassifyColor(), K7Texture::eColored) << "other formats answer 0";
}

TEST_F(TextureCreate, AttachedTexturesAndWrappedSurfacesHoldAReferenceOfTheirOwn) {
    ASSERT_TRUE(StartDevice());
    IDirect3DTexture9 *made = nullptr;
    ASSERT_EQ(RenderDevice::GetDevice()->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &made, nullptr),
              D3D_OK);
    {
        K7Texture texture;
        texture.AttachD3DTexture(made);
        EXPECT_EQ(texture.mWidth, 8u);
        // One reference is the test's own and one belongs to the texture, whose destructor gives
        // back only its own.
        EXPECT_EQ(made->PublicRefs(), 2u);
    }
    EXPECT_EQ(made->PublicRefs(), 1u);
    made->Release();

    IDirect3DSurface9 *back = RenderDevice::GetState().mpBackBuffer;
    // The device holds references to its back buffer as well, so the checks compare with this
    // starting count and not with a fixed number.
    const uint32_t refs = back->PublicRefs();
    {
        K7Texture surface;
        ASSERT_TRUE(surface.WrapRenderSurface());
        EXPECT_EQ(surface.GetRenderSurface(), back);
        EXPECT_EQ(surface.mType, K7Texture::eTypeRenderTarget);
        EXPECT_EQ(surface.mWidth, 64u);
        EXPECT_FALSE(surface.mbHasTextureData);
        EXPECT_EQ(back->PublicRefs(), refs + 1);
        // The copy takes no surface, so destroying it must not release one. The last check would
        // be one too low if it did.
        K7Texture copy(surface);
        EXPECT_EQ(copy.GetRenderSurface(), nullptr) << "a copy owns no device data";
    }
    EXPECT_EQ(back->PublicRefs(), refs);
}
