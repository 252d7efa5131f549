// Seeds of the texture_file target: "d3dtx" files written by the engine's texture writer on a
// recording device, with images made by the engine's creation and conversion (plain, with mip
// levels in the file or made at loading, DXT1 and DXT5, enciphered), without an image, and with
// every record after the image (blobs, buffers, children, a detail map, a grid).
//
// The target's first byte chooses how its input becomes a file (bit 0 set: the whole file as it
// is; clear: the body behind the target's own class table in the magic form of the second byte);
// the seeds use both.
#include <string>

#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/RenderDevice.h"
#include "tools/fuzz-seeds/FuzzSeeds.h"

namespace fuzz_seeds {

namespace {

struct TextureSpec {
    const char *mName;
    int32_t mWidth, mHeight;
    bool mAlpha, mMips, mEmbed, mCompress, mEncrypt, mRecords;
};

void Paint(K7Texture &texture) {
    int32_t pitch = 0;
    auto *bits = static_cast<uint8_t *>(texture.Lock(0, &pitch));
    if (bits == nullptr)
        Fail("a seed texture cannot be locked");
    for (uint32_t y = 0; y < texture.mHeight; ++y)
        for (uint32_t x = 0; x < texture.mWidth; ++x) {
            uint8_t *p = bits + static_cast<size_t>(y) * static_cast<size_t>(pitch) + static_cast<size_t>(x) * 4;
            p[0] = static_cast<uint8_t>(x * 32);
            p[1] = static_cast<uint8_t>(y * 32);
            p[2] = static_cast<uint8_t>((x ^ y) * 16);
            p[3] = static_cast<uint8_t>(255 - x * 8);
        }
    texture.Unlock(0);
}

void AddRecords(K7Texture &texture) {
    texture.SetTextureData("tpl", 3);
    texture.SetAlphaData("alpha", 5);
    texture.SetJPEGData("jpeg", 4);
    texture.mBuffers[0].SetData(2, "b0");
    texture.mBuffers[1].SetData(3, "b11");
    auto *bump = new K7Texture();
    bump->mName = "bump";
    texture.SetBumpmapChild(bump);
    auto *lookup = new K7Texture();
    lookup->mName = "lookup";
    texture.SetBumpmapLookupChild(lookup);
    texture.mDetailMapBrightness = 0.5f;
    auto *detail = new K7Texture();
    detail->mName = "detail";
    texture.AddDetailMap(0.5f, detail);
    const uint32_t grid[6] = {0xFF000000u, 0x00FFFFFFu, 0x80102030u, 0xFFFFFFFFu, 0x00000000u, 0x7F7F7F7Fu};
    texture.SetGrid(3, 2, grid);
    texture.mTextureDataFormats.mFlags |= 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x100 | 0x200 | 0x400 | 0x800;
}

std::string WriteTexture(K7Texture &texture, bool scrambled) {
    return WriteStream("seed.d3dtx", scrambled,
                       [&texture](MetaStream &stream) { return PerformMetaSerialize(&texture, &stream); });
}

} // namespace

void TextureSeeds() {
    if (!RenderDevice::CreateRecording({.mbResourcesOnly = false}))
        Fail("the recording device for the texture seeds");

    const TextureSpec specs[] = {
        {"plain", 4, 4, true, false, false, false, false, false},
        {"opaque-mips", 8, 4, false, true, false, false, false, false},
        {"embedded-mips", 8, 8, true, true, true, false, false, false},
        {"dxt1", 8, 8, false, true, false, true, false, false},
        {"dxt5-embedded", 8, 8, true, true, true, true, false, false},
        {"enciphered", 3, 3, true, false, false, false, true, false},
        {"no-image", 0, 0, false, false, false, false, false, false},
        {"records", 2, 2, true, false, false, false, false, true},
    };
    int form = 0;
    for (const TextureSpec &spec : specs) {
        K7Texture texture;
        if (spec.mWidth > 0) {
            texture.Create(spec.mWidth, spec.mHeight, spec.mAlpha, spec.mMips);
            Paint(texture);
            if (spec.mEmbed)
                texture.GenerateMipMaps();
            if (spec.mCompress)
                texture.Compress();
        } else {
            texture.mbHasTextureData = false;
            texture.mWidth = 64;
            texture.mHeight = 32;
        }
        texture.mName = String((std::string(spec.mName) + ".d3dtx").c_str());
        texture.mbEmbedMipMaps = spec.mEmbed;
        texture.mbEncrypted = spec.mEncrypt;
        texture.mAlphaMode = spec.mAlpha ? K7Texture::eTxAlphaBlend : K7Texture::eTxNoAlpha;
        if (spec.mRecords)
            AddRecords(texture);
        Put("texture_file", std::string(spec.mName) + "-scrambled", std::string("\1\0", 2) + WriteTexture(texture, true));
        const std::string plain = WriteTexture(texture, false);
        Put("texture_file", std::string(spec.mName) + "-plain", std::string("\1\0", 2) + plain);
        // The body behind the target's own class table, in each magic form in turn.
        const char magic = static_cast<char>(form++ % 5);
        Put("texture_file", std::string(spec.mName) + "-body", std::string(1, '\0') + magic + PlainBody(plain));
    }
    RenderDevice::Shutdown();
    RenderDevice::ResetProcessDefaults();
}

} // namespace fuzz_seeds
