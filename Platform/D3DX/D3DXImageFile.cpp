// DDS and PNG files in memory.
#include "Platform/D3DX/D3DXImageFile.h"

#include <png.h>

#include <cstring>

#include "Platform/D3D9/D3D9Formats.h"

namespace {

// Turns image file bytes into a D3DXImageFileData and back. D3DXReadImageFile looks at the leading
// bytes and hands the file to ReadDds or D3DXReadPng; DDS pixels keep their stored format, while a
// PNG arrives as one level of 8-bit RGBA. ReadDds and D3DXWriteDds share kPixelFormats, so a
// format added to that table can be both recognised and written. No state is kept between calls,
// and a reader's outputs count only when it returned true.
constexpr uint32_t kDdsMagic = 0x20534444;  // "DDS "
// The size the header states for itself leaves out the four magic bytes, so pixel data starts at
// byte 4 + 124 = 128.
constexpr uint32_t kHeaderSize = 124;
constexpr uint32_t kPixelFormatSize = 32;
constexpr uint32_t kMaxDimension = 16384;
// Deflate, which holds a PNG's pixel rows, gives at most this many bytes per stored byte.
constexpr uint64_t kMaxInflateRatio = 1032;

constexpr uint32_t kFlagCaps = 0x1, kFlagHeight = 0x2, kFlagWidth = 0x4, kFlagPitch = 0x8, kFlagPixelFormat = 0x1000,
                   kFlagMipCount = 0x20000, kFlagLinearSize = 0x80000, kFlagDepth = 0x800000;
constexpr uint32_t kCapsComplex = 0x8, kCapsTexture = 0x1000, kCapsMipmap = 0x400000;
constexpr uint32_t kCaps2Cubemap = 0x200, kCaps2Volume = 0x200000;

constexpr uint32_t kPfAlphaPixels = 0x1, kPfAlpha = 0x2, kPfFourCC = 0x4, kPfRgb = 0x40, kPfLuminance = 0x20000,
                   kPfBumpDuDv = 0x80000, kPfBumpLuminance = 0x40000;

// Ties a Direct3D format to the pixel-format block of a DDS header. Rows with kPfFourCC are
// matched by fourCC alone; the others by kind flag, bit count and masks.
struct DdsPixelFormat {
    D3DFORMAT format;
    uint32_t flags;
    uint32_t fourCC;
    uint32_t bits;
    // Luminance rows keep their luminance in the first mask; bump rows hold u, v and then
    // luminance.
    uint32_t masks[4];  // r, g, b, a
};

// Rows must stay distinguishable, because FormatFromPixelFormat returns the first match: A8R8G8B8
// and X8R8G8B8 share their colour masks and differ only in alpha flag and alpha mask.
const DdsPixelFormat kPixelFormats[] = {
    {D3DFMT_A8R8G8B8, kPfRgb | kPfAlphaPixels, 0, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
    {D3DFMT_X8R8G8B8, kPfRgb, 0, 32, {0xFF0000, 0xFF00, 0xFF, 0}},
    {D3DFMT_R8G8B8, kPfRgb, 0, 24, {0xFF0000, 0xFF00, 0xFF, 0}},
    {D3DFMT_R5G6B5, kPfRgb, 0, 16, {0xF800, 0x07E0, 0x001F, 0}},
    {D3DFMT_X1R5G5B5, kPfRgb, 0, 16, {0x7C00, 0x03E0, 0x001F, 0}},
    {D3DFMT_A1R5G5B5, kPfRgb | kPfAlphaPixels, 0, 16, {0x7C00, 0x03E0, 0x001F, 0x8000}},
    {D3DFMT_A4R4G4B4, kPfRgb | kPfAlphaPixels, 0, 16, {0x0F00, 0x00F0, 0x000F, 0xF000}},
    {D3DFMT_X4R4G4B4, kPfRgb, 0, 16, {0x0F00, 0x00F0, 0x000F, 0}},
    {D3DFMT_A8B8G8R8, kPfRgb | kPfAlphaPixels, 0, 32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}},
    {D3DFMT_X8B8G8R8, kPfRgb, 0, 32, {0xFF, 0xFF00, 0xFF0000, 0}},
    {D3DFMT_A8, kPfAlpha, 0, 8, {0, 0, 0, 0xFF}},
    {D3DFMT_L8, kPfLuminance, 0, 8, {0xFF, 0, 0, 0}},
    {D3DFMT_A8L8, kPfLuminance | kPfAlphaPixels, 0, 16, {0xFF, 0, 0, 0xFF00}},
    {D3DFMT_V8U8, kPfBumpDuDv, 0, 16, {0xFF, 0xFF00, 0, 0}},
    {D3DFMT_L6V5U5, kPfBumpLuminance, 0, 16, {0x1F, 0x3E0, 0xFC00, 0}},
    {D3DFMT_X8L8V8U8, kPfBumpLuminance, 0, 32, {0xFF, 0xFF00, 0xFF0000, 0}},
    {D3DFMT_A16B16G16R16F, kPfFourCC, 113, 0, {0, 0, 0, 0}},
    {D3DFMT_R32F, kPfFourCC, 114, 0, {0, 0, 0, 0}},
    {D3DFMT_DXT1, kPfFourCC, D3DFMT_DXT1, 0, {0, 0, 0, 0}},
    {D3DFMT_DXT2, kPfFourCC, D3DFMT_DXT2, 0, {0, 0, 0, 0}},
    {D3DFMT_DXT3, kPfFourCC, D3DFMT_DXT3, 0, {0, 0, 0, 0}},
    {D3DFMT_DXT4, kPfFourCC, D3DFMT_DXT4, 0, {0, 0, 0, 0}},
    {D3DFMT_DXT5, kPfFourCC, D3DFMT_DXT5, 0, {0, 0, 0, 0}},
};

// Builds the value low byte first, so neither the machine's byte order nor the alignment of p
// matters. The caller must have checked that four bytes are there.
uint32_t ReadU32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void PutU32(std::vector<uint8_t> &out, size_t at, uint32_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
    out[at + 2] = static_cast<uint8_t>(v >> 16);
    out[at + 3] = static_cast<uint8_t>(v >> 24);
}

// pf points at the 32-byte pixel-format block. A fourCC decides alone; otherwise kind, bit count
// and masks must equal a table row. For example, 16 bits with masks 0x7C00, 0x03E0, 0x001F give
// A1R5G5B5 if the alpha flag is set and the alpha mask is 0x8000, and X1R5G5B5 if the flag is
// clear.
D3DFORMAT FormatFromPixelFormat(const uint8_t *pf) {
    uint32_t flags = ReadU32(pf + 4);
    if (flags & kPfFourCC) {
        uint32_t fourCC = ReadU32(pf + 8);
        for (const DdsPixelFormat &f : kPixelFormats) {
            if ((f.flags & kPfFourCC) && f.fourCC == fourCC) {
                return f.format;
            }
        }
        return D3DFMT_UNKNOWN;
    }
    const uint32_t kinds = kPfRgb | kPfLuminance | kPfAlpha | kPfBumpDuDv | kPfBumpLuminance;
    uint32_t bits = ReadU32(pf + 12);
    uint32_t masks[4] = {ReadU32(pf + 16), ReadU32(pf + 20), ReadU32(pf + 24), ReadU32(pf + 28)};
    bool alpha = (flags & kPfAlphaPixels) != 0;
    for (const DdsPixelFormat &f : kPixelFormats) {
        if ((f.flags & kPfFourCC) || (f.flags & kinds) != (flags & kinds) || f.bits != bits) {
            continue;
        }
        // A8 carries its alpha under kPfAlpha rather than kPfAlphaPixels, so it counts as an alpha
        // format here and is excused from the flag comparison below.
        bool formatAlpha = (f.flags & kPfAlphaPixels) != 0 || f.format == D3DFMT_A8;
        if (f.format != D3DFMT_A8 && formatAlpha != alpha) {
            continue;
        }
        // The alpha mask is compared only for formats with alpha, so a leftover value there does
        // not reject an X format.
        if (masks[0] == f.masks[0] && masks[1] == f.masks[1] && masks[2] == f.masks[2] &&
            (!formatAlpha || masks[3] == f.masks[3])) {
            return f.format;
        }
    }
    return D3DFMT_UNKNOWN;
}

// Checks the fixed header, then walks the levels from largest to smallest. Nothing is written to
// image until the header checks have passed, but a truncated level leaves it partly filled along
// with the false result.
bool ReadDds(const uint8_t *bytes, size_t size, D3DXImageFileData &image, std::string &error, bool headerOnly) {
    if (size < 4 + kHeaderSize) {
        error = "DDS header truncated";
        return false;
    }
    const uint8_t *h = bytes + 4;
    uint32_t flags = ReadU32(h + 4);
    uint32_t height = ReadU32(h + 8);
    uint32_t width = ReadU32(h + 12);
    uint32_t mipCount = ReadU32(h + 24);
    const uint8_t *pf = h + 72;
    uint32_t caps2 = ReadU32(h + 108);
    if (ReadU32(h) != kHeaderSize || ReadU32(pf) != kPixelFormatSize) {
        error = "DDS header sizes wrong";
        return false;
    }
    if ((caps2 & (kCaps2Cubemap | kCaps2Volume)) || (flags & kFlagDepth)) {
        error = "DDS cube maps and volumes are not supported";
        return false;
    }
    if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension) {
        error = "DDS size out of range";
        return false;
    }
    D3DFORMAT format = FormatFromPixelFormat(pf);
    if (format == D3DFMT_UNKNOWN) {
        error = "DDS pixel format not supported";
        return false;
    }
    // Without the flag, or with a count of zero, the file has just its base level.
    uint32_t levels = (flags & kFlagMipCount) && mipCount > 0 ? mipCount : 1;
    if (levels > D3D9FullMipCount(width, height)) {
        error = "DDS mip count out of range";
        return false;
    }
    image = D3DXImageFileData();
    image.format = format;
    image.width = width;
    image.height = height;
    size_t at = 4 + kHeaderSize;
    for (uint32_t level = 0; level < levels; ++level) {
        size_t levelSize = D3D9LevelSize(format, D3D9MipDimension(width, level), D3D9MipDimension(height, level));
        // The header check at the start and this test before each step keep at within size, so the
        // subtraction cannot wrap.
        if (levelSize > size - at) {
            error = "DDS data truncated";
            return false;
        }
        if (headerOnly) {
            image.levels.emplace_back();
        } else {
            image.levels.emplace_back(bytes + at, bytes + at + levelSize);
        }
        at += levelSize;
    }
    return true;
}

// Bytes of the pixel rows a PNG's header promises, before they are filtered and compressed:
// height x the row's bits rounded up to bytes. The header (IHDR) is the first chunk, at a fixed
// place after the signature; 0 when it is not there.
uint64_t PngRowBytes(const uint8_t *bytes, size_t size) {
    // 33 bytes are the 8-byte signature plus the whole first chunk: length 4, type 4, data 13,
    // checksum 4.
    if (size < 33 || std::memcmp(bytes + 12, "IHDR", 4) != 0)
        return 0;
    auto big = [&](size_t at) {
        return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
               static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
    };
    const uint64_t width = big(16), height = big(20);
    const uint32_t depth = bytes[24], colorType = bytes[25];
    const uint32_t channels = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
    // The caller has already limited both sides to 16384, so the product fits easily. A row of 10
    // one-bit grey pixels takes (10 + 7) / 8 = 2 bytes.
    return height * ((width * channels * depth + 7) / 8);
}

}  // namespace

// Validates first, so file is untouched when the result is false: the format must be in the table
// and each level must have the exact size of its mip dimensions. A single 4 x 4 A8R8G8B8 level
// gives 128 + 64 = 192 bytes.
bool D3DXWriteDds(const D3DXImageFileData &image, std::vector<uint8_t> &file) {
    const DdsPixelFormat *pf = nullptr;
    for (const DdsPixelFormat &f : kPixelFormats) {
        pf = f.format == image.format ? &f : pf;
    }
    const D3D9FormatInfo *info = D3D9GetFormatInfo(image.format);
    if (!pf || !info || image.levels.empty()) {
        return false;
    }
    size_t total = 4 + kHeaderSize;
    for (size_t level = 0; level < image.levels.size(); ++level) {
        UINT w = D3D9MipDimension(image.width, static_cast<UINT>(level));
        UINT h = D3D9MipDimension(image.height, static_cast<UINT>(level));
        if (image.levels[level].size() != D3D9LevelSize(image.format, w, h)) {
            return false;
        }
        total += image.levels[level].size();
    }
    // The zero fill also supplies the header fields that are not set below.
    file.assign(total, 0);
    PutU32(file, 0, kDdsMagic);
    size_t h = 4;
    bool mips = image.levels.size() > 1;
    uint32_t flags = kFlagCaps | kFlagHeight | kFlagWidth | kFlagPixelFormat |
                     (info->blockCompressed ? kFlagLinearSize : kFlagPitch) | (mips ? kFlagMipCount : 0);
    PutU32(file, h, kHeaderSize);
    PutU32(file, h + 4, flags);
    PutU32(file, h + 8, image.height);
    PutU32(file, h + 12, image.width);
    // This field has two meanings, told apart by the flags above: the byte size of level 0 for
    // block formats, the bytes per row for the rest.
    PutU32(file, h + 16,
           static_cast<uint32_t>(info->blockCompressed ? image.levels[0].size() : D3D9RowPitch(image.format, image.width)));
    PutU32(file, h + 24, static_cast<uint32_t>(image.levels.size()));
    size_t p = h + 72;
    PutU32(file, p, kPixelFormatSize);
    PutU32(file, p + 4, pf->flags);
    PutU32(file, p + 8, pf->fourCC);
    PutU32(file, p + 12, pf->bits);
    for (int i = 0; i < 4; ++i) {
        PutU32(file, p + 16 + i * 4, pf->masks[i]);
    }
    PutU32(file, h + 104, kCapsTexture | (mips ? kCapsComplex | kCapsMipmap : 0));
    size_t at = 4 + kHeaderSize;
    for (const std::vector<uint8_t> &level : image.levels) {
        std::memcpy(&file[at], level.data(), level.size());
        at += level.size();
    }
    return true;
}

// Calls libpng twice: without a buffer it only reports the size needed, then it writes into a
// vector of that size. The row stride of 0 means tightly packed rows, so rgba must hold width x
// height x 4 bytes.
bool D3DXWritePng(const uint8_t *rgba, UINT width, UINT height, std::vector<uint8_t> &file) {
    png_image png;
    std::memset(&png, 0, sizeof(png));
    png.version = PNG_IMAGE_VERSION;
    png.width = width;
    png.height = height;
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, rgba, 0, nullptr)) {
        return false;
    }
    file.resize(size);
    bool ok = png_image_write_to_memory(&png, file.data(), &size, 0, rgba, 0, nullptr) != 0;
    file.resize(size);
    return ok;
}

// The header is parsed and both limits are tested before the pixel buffer is allocated. Each
// refusal in between releases libpng's read state; width and height are set only on success.
bool D3DXReadPng(const void *data, size_t size, std::vector<uint8_t> &rgba, UINT &width, UINT &height,
                 std::string &error) {
    png_image png;
    std::memset(&png, 0, sizeof(png));
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data, size)) {
        error = png.message;
        return false;
    }
    if (png.width == 0 || png.height == 0 || png.width > kMaxDimension || png.height > kMaxDimension) {
        png_image_free(&png);
        error = "PNG size out of range";
        return false;
    }
    // The pixels are made before the compressed rows are read: a header that promises more rows
    // than the file's bytes could inflate to is refused first, so a small file cannot claim the
    // largest image.
    if (PngRowBytes(static_cast<const uint8_t *>(data), size) > kMaxInflateRatio * size) {
        png_image_free(&png);
        error = "PNG size larger than its data holds";
        return false;
    }
    // Must be set before PNG_IMAGE_SIZE, which computes from it, and before the finishing call,
    // which converts the file's pixels to it.
    png.format = PNG_FORMAT_RGBA;
    rgba.assign(PNG_IMAGE_SIZE(png), 0);
    if (!png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr)) {
        error = png.message;
        png_image_free(&png);
        return false;
    }
    width = png.width;
    height = png.height;
    return true;
}

// The 8-byte minimum lets both signature tests read without further checks. headerOnly reaches
// only the DDS reader; a PNG is decoded in full either way.
bool D3DXReadImageFile(const void *data, size_t size, D3DXImageFileData &image, std::string &error,
                       bool headerOnly) {
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    if (!bytes || size < 8) {
        error = "no image data";
        return false;
    }
    if (ReadU32(bytes) == kDdsMagic) {
        return ReadDds(bytes, size, image, error, headerOnly);
    }
    static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (std::memcmp(bytes, kPngSignature, 8) == 0) {
        std::vector<uint8_t> rgba;
        UINT width = 0, height = 0;
        if (!D3DXReadPng(bytes, size, rgba, width, height, error)) {
            return false;
        }
        // PNG rows are r, g, b, a; the engine's format of the same bytes is A8B8G8R8.
        image = D3DXImageFileData();
        image.format = D3DFMT_A8B8G8R8;
        image.width = width;
        image.height = height;
        image.isPng = true;
        image.levels.push_back(std::move(rgba));
        return true;
    }
    error = "unknown image file format";
    return false;
}
