// Format decoding and encoding, scaling, sRGB transfer and DXT through libsquish.
#include "Platform/D3DX/D3DXPixels.h"

#include <squish.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/D3D9/D3D9Formats.h"

namespace {

// Converts pixels by way of a D3DXFloatImage with four floats per pixel: D3DXDecodePixels fills
// one from a rectangle of stored pixels, D3DXScaleImage resizes it, and D3DXEncodePixels packs it
// in the target format. Plain formats go pixel by pixel through DecodePixel and EncodePixel, whose
// switches must stay in step; block formats pass through 8-bit RGBA and libsquish, one 4 x 4 block
// at a time. Bump formats put signed values in r and g, so a float image is not limited to 0 to 1.
float HalfToFloat(uint16_t h) {
    uint32_t sign = static_cast<uint32_t>(h & 0x8000) << 16;
    uint32_t exponent = (h >> 10) & 0x1F;
    uint32_t mantissa = h & 0x3FF;
    uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {
            // Subnormal half: normalise.
            int e = -1;
            // Shifts the highest set bit up to 0x400, the place of the implicit one, while e
            // counts the extra shifts. For h = 0x0200 one shift is enough, e is 0 and the exponent
            // field becomes 112, which is 2^-15.
            do {
                ++e;
                mantissa <<= 1;
            } while (!(mantissa & 0x400));
            bits = sign | static_cast<uint32_t>(127 - 15 - e) << 23 | (mantissa & 0x3FF) << 13;
        }
    } else if (exponent == 31) {
        bits = sign | 0x7F800000u | mantissa << 13;
    } else {
        // Changes the exponent bias from 15 to 127: 0x3C00 has exponent 15, which becomes 127,
        // giving 1.0.
        bits = sign | (exponent + 127 - 15) << 23 | mantissa << 13;
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Inverse of HalfToFloat, rounding to nearest with ties to even. Values too large become infinity,
// and values too small become a zero that keeps its sign. For 1.0 the exponent field 127 becomes
// 15, giving 0x3C00.
uint16_t FloatToHalf(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000);
    int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xFF) - 127 + 15;
    uint32_t mantissa = bits & 0x7FFFFF;
    // Must come before the range check below, which would turn NaN into infinity.
    if (((bits >> 23) & 0xFF) == 0xFF) {
        return static_cast<uint16_t>(sign | 0x7C00 | (mantissa ? 0x200 : 0));
    }
    if (exponent >= 31) {
        return static_cast<uint16_t>(sign | 0x7C00);
    }
    // The result is a subnormal half or zero. An exponent of -10 is the last that can still round
    // up to the smallest subnormal, so anything lower is zero at once.
    if (exponent <= 0) {
        if (exponent < -10) {
            return sign;
        }
        mantissa |= 0x800000;
        // Drops 14 to 24 bits. For 2^-24 the exponent is -9 and the shift 23, so the restored
        // leading bit 0x800000 lands on 1, the smallest half.
        uint32_t shift = static_cast<uint32_t>(14 - exponent);
        uint32_t half = mantissa >> shift;
        uint32_t rest = mantissa & ((1u << shift) - 1);
        uint32_t halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (half & 1))) {
            ++half;
        }
        return static_cast<uint16_t>(sign | half);
    }
    uint32_t half = static_cast<uint32_t>(exponent) << 10 | mantissa >> 13;
    uint32_t rest = mantissa & 0x1FFF;
    // At the top of the range, 65520 lies midway between 65504 (0x7BFF) and the next step; the
    // last bit is odd, so it rounds to 0x7C00, infinity.
    if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) {
        ++half;  // may carry into the exponent, which is the correct rounding
    }
    return static_cast<uint16_t>(sign | half);
}

uint8_t ToByte(float v) {
    v = std::clamp(v, 0.0f, 1.0f);
    return static_cast<uint8_t>(std::lround(v * 255.0f));
}

// The range is symmetric: -1 gives -127, and -128 is never produced. DecodePixel reads a stored
// -128 as -1 too.
int8_t ToSignedByte(float v) {
    v = std::clamp(v, -1.0f, 1.0f);
    return static_cast<int8_t>(std::lround(v * 127.0f));
}

// A channel of `bits` bits at `shift` in a 16-bit word, and back (rounded to nearest).
float Channel(uint16_t word, int shift, int bits) {
    const int top = (1 << bits) - 1;
    return static_cast<float>((word >> shift) & top) / static_cast<float>(top);
}

// The clamp keeps a channel inside its own bits, so results can be ORed together: 1.0 with shift
// 11 and 5 bits gives 0xF800.
uint16_t PackChannel(float v, int shift, int bits) {
    const int top = (1 << bits) - 1;
    return static_cast<uint16_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * static_cast<float>(top)) << shift);
}

// The weights add up to 1, so a grey pixel keeps its value and an L8 pixel survives decoding and
// encoding.
float Luminance(const float *p) { return 0.2125f * p[0] + 0.7154f * p[1] + 0.0721f * p[2]; }

// DXT2 and DXT4 share the block layouts of DXT3 and DXT5; DXT4 arrives by the default case.
// Callers have checked that the format is block-compressed, so plain formats do not get here.
int SquishFlags(D3DFORMAT format) {
    switch (format) {
    case D3DFMT_DXT1: return squish::kDxt1;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3: return squish::kDxt3;
    default: return squish::kDxt5;
    }
}

// libsquish's whole-image calls run an OpenMP team whose idle threads spin on every core for a
// while after each call, taking the processor from the renderer's and the mixer's threads in the
// middle of a load. Its per-block calls do the same work on the caller's thread alone, with the
// same results: blocks row by row, the pixels past the image's edge left out of the fit.
constexpr int kBlockSide = 4;

int BlockBytes(int flags) { return (flags & squish::kDxt1) != 0 ? 8 : 16; }

// blocks needs room for partial blocks counted whole: a 5 x 5 image takes 2 x 2 blocks, 32 bytes
// as DXT1. Bit n of the mask marks pixel n, counted row by row, as real; in the block at x = 4, y
// = 0 only the first column exists, which gives 0x1111.
void CompressBlocksOneByOne(const uint8_t *rgba, UINT width, UINT height, uint8_t *blocks, int flags) {
    for (UINT y = 0; y < height; y += kBlockSide) {
        for (UINT x = 0; x < width; x += kBlockSide) {
            uint8_t pixels[kBlockSide * kBlockSide * 4] = {};
            int mask = 0;
            for (int py = 0; py < kBlockSide; ++py) {
                for (int px = 0; px < kBlockSide; ++px) {
                    const UINT sx = x + static_cast<UINT>(px), sy = y + static_cast<UINT>(py);
                    if (sx >= width || sy >= height)
                        continue;
                    std::memcpy(&pixels[(py * kBlockSide + px) * 4], &rgba[(static_cast<size_t>(sy) * width + sx) * 4], 4);
                    mask |= 1 << (py * kBlockSide + px);
                }
            }
            squish::CompressMasked(pixels, mask, blocks, flags);
            blocks += BlockBytes(flags);
        }
    }
}

// Reads blocks in the order CompressBlocksOneByOne writes them. squish fills all 16 pixels each
// time, so those beyond the right or bottom edge are dropped before they reach rgba, which has
// room for width x height pixels only.
void DecompressBlocksOneByOne(uint8_t *rgba, UINT width, UINT height, const uint8_t *blocks, int flags) {
    for (UINT y = 0; y < height; y += kBlockSide) {
        for (UINT x = 0; x < width; x += kBlockSide) {
            uint8_t pixels[kBlockSide * kBlockSide * 4];
            squish::Decompress(pixels, blocks, flags);
            blocks += BlockBytes(flags);
            for (int py = 0; py < kBlockSide; ++py) {
                for (int px = 0; px < kBlockSide; ++px) {
                    const UINT sx = x + static_cast<UINT>(px), sy = y + static_cast<UINT>(py);
                    if (sx < width && sy < height)
                        std::memcpy(&rgba[(static_cast<size_t>(sy) * width + sx) * 4], &pixels[(py * kBlockSide + px) * 4], 4);
                }
            }
        }
    }
}

// Reads one pixel of an uncompressed format; p may be unaligned, since values are built from bytes
// or copied. Colour channels start at 0 and alpha at 1, and a case sets only what its format
// defines, so A8 decodes to black with the stored alpha.
void DecodePixel(D3DFORMAT format, const uint8_t *p, float *out) {
    float &r = out[0], &g = out[1], &b = out[2], &a = out[3];
    r = g = b = 0.0f;
    a = 1.0f;
    switch (format) {
    case D3DFMT_R8G8B8:
        b = p[0] / 255.0f, g = p[1] / 255.0f, r = p[2] / 255.0f;
        break;
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
        // The format name lists channels from the high bits down while the low byte is stored
        // first, so blue leads.
        b = p[0] / 255.0f, g = p[1] / 255.0f, r = p[2] / 255.0f;
        a = format == D3DFMT_A8R8G8B8 ? p[3] / 255.0f : 1.0f;
        break;
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
        r = p[0] / 255.0f, g = p[1] / 255.0f, b = p[2] / 255.0f;
        a = format == D3DFMT_A8B8G8R8 ? p[3] / 255.0f : 1.0f;
        break;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4: {
        const uint16_t w = static_cast<uint16_t>(p[0] | p[1] << 8);
        if (format == D3DFMT_R5G6B5) {
            r = Channel(w, 11, 5), g = Channel(w, 5, 6), b = Channel(w, 0, 5);
        } else if (format == D3DFMT_X1R5G5B5 || format == D3DFMT_A1R5G5B5) {
            r = Channel(w, 10, 5), g = Channel(w, 5, 5), b = Channel(w, 0, 5);
            a = format == D3DFMT_A1R5G5B5 ? Channel(w, 15, 1) : 1.0f;
        } else {
            r = Channel(w, 8, 4), g = Channel(w, 4, 4), b = Channel(w, 0, 4);
            a = format == D3DFMT_A4R4G4B4 ? Channel(w, 12, 4) : 1.0f;
        }
        break;
    }
    case D3DFMT_A8: a = p[0] / 255.0f; break;
    case D3DFMT_L8: r = g = b = p[0] / 255.0f; break;
    case D3DFMT_A8L8:
        r = g = b = p[0] / 255.0f;
        a = p[1] / 255.0f;
        break;
    case D3DFMT_V8U8:
        r = std::max(-1.0f, static_cast<int8_t>(p[0]) / 127.0f);
        g = std::max(-1.0f, static_cast<int8_t>(p[1]) / 127.0f);
        b = 1.0f;
        break;
    case D3DFMT_L6V5U5: {
        uint16_t v = static_cast<uint16_t>(p[0] | p[1] << 8);
        int u5 = v & 0x1F, v5 = (v >> 5) & 0x1F;
        // Extends the sign of five bits: 0x1F becomes 31 - 32 = -1, and 0x10 becomes -16, which
        // the limit below turns into -1.0.
        u5 = u5 >= 16 ? u5 - 32 : u5;
        v5 = v5 >= 16 ? v5 - 32 : v5;
        r = std::max(-1.0f, u5 / 15.0f);
        g = std::max(-1.0f, v5 / 15.0f);
        b = ((v >> 10) & 0x3F) / 63.0f;
        break;
    }
    case D3DFMT_X8L8V8U8:
        r = std::max(-1.0f, static_cast<int8_t>(p[0]) / 127.0f);
        g = std::max(-1.0f, static_cast<int8_t>(p[1]) / 127.0f);
        b = p[2] / 255.0f;
        break;
    case D3DFMT_A16B16G16R16F:
        for (int i = 0; i < 4; ++i) {
            out[i] = HalfToFloat(static_cast<uint16_t>(p[i * 2] | p[i * 2 + 1] << 8));
        }
        break;
    case D3DFMT_R32F:
        std::memcpy(&r, p, 4);
        g = b = 1.0f;
        break;
    default: break;
    }
}

// Counterpart of DecodePixel with the same byte order; p must have room for a whole pixel. The
// 8-bit, packed and bump formats clamp their input, while the two float formats keep values
// outside 0 to 1. An unlisted format leaves the bytes as they were.
void EncodePixel(D3DFORMAT format, const float *in, uint8_t *p) {
    switch (format) {
    case D3DFMT_R8G8B8:
        p[0] = ToByte(in[2]), p[1] = ToByte(in[1]), p[2] = ToByte(in[0]);
        break;
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
        p[0] = ToByte(in[2]), p[1] = ToByte(in[1]), p[2] = ToByte(in[0]);
        p[3] = format == D3DFMT_A8R8G8B8 ? ToByte(in[3]) : 0xFF;
        break;
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
        p[0] = ToByte(in[0]), p[1] = ToByte(in[1]), p[2] = ToByte(in[2]);
        p[3] = format == D3DFMT_A8B8G8R8 ? ToByte(in[3]) : 0xFF;
        break;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4: {
        // Unused bits are written as ones, as the 8-bit X formats write 0xFF.
        uint16_t w;
        if (format == D3DFMT_R5G6B5) {
            w = PackChannel(in[0], 11, 5) | PackChannel(in[1], 5, 6) | PackChannel(in[2], 0, 5);
        } else if (format == D3DFMT_X1R5G5B5 || format == D3DFMT_A1R5G5B5) {
            w = PackChannel(in[0], 10, 5) | PackChannel(in[1], 5, 5) | PackChannel(in[2], 0, 5) |
                PackChannel(format == D3DFMT_A1R5G5B5 ? in[3] : 1.0f, 15, 1);
        } else {
            w = PackChannel(in[0], 8, 4) | PackChannel(in[1], 4, 4) | PackChannel(in[2], 0, 4) |
                PackChannel(format == D3DFMT_A4R4G4B4 ? in[3] : 1.0f, 12, 4);
        }
        p[0] = static_cast<uint8_t>(w & 0xFF);
        p[1] = static_cast<uint8_t>(w >> 8);
        break;
    }
    case D3DFMT_A8: p[0] = ToByte(in[3]); break;
    case D3DFMT_L8: p[0] = ToByte(Luminance(in)); break;
    case D3DFMT_A8L8:
        p[0] = ToByte(Luminance(in));
        p[1] = ToByte(in[3]);
        break;
    case D3DFMT_V8U8:
        p[0] = static_cast<uint8_t>(ToSignedByte(in[0]));
        p[1] = static_cast<uint8_t>(ToSignedByte(in[1]));
        break;
    case D3DFMT_L6V5U5: {
        // Masking with 0x1F keeps the two's complement bits: -1.0 gives -15, stored as 0x11, which
        // DecodePixel reads back as 17 - 32 = -15.
        int u = static_cast<int>(std::lround(std::clamp(in[0], -1.0f, 1.0f) * 15.0f)) & 0x1F;
        int v = static_cast<int>(std::lround(std::clamp(in[1], -1.0f, 1.0f) * 15.0f)) & 0x1F;
        int l = static_cast<int>(std::lround(std::clamp(in[2], 0.0f, 1.0f) * 63.0f));
        uint16_t word = static_cast<uint16_t>(u | v << 5 | l << 10);
        p[0] = static_cast<uint8_t>(word & 0xFF);
        p[1] = static_cast<uint8_t>(word >> 8);
        break;
    }
    case D3DFMT_X8L8V8U8:
        p[0] = static_cast<uint8_t>(ToSignedByte(in[0]));
        p[1] = static_cast<uint8_t>(ToSignedByte(in[1]));
        p[2] = ToByte(in[2]);
        p[3] = 0;
        break;
    case D3DFMT_A16B16G16R16F:
        for (int i = 0; i < 4; ++i) {
            uint16_t h = FloatToHalf(in[i]);
            p[i * 2] = static_cast<uint8_t>(h & 0xFF);
            p[i * 2 + 1] = static_cast<uint8_t>(h >> 8);
        }
        break;
    case D3DFMT_R32F: std::memcpy(p, &in[0], 4); break;
    default: break;
    }
}

}  // namespace

// The input is clamped first, so larger float values come out as 1. 0.5 lies above the straight
// piece near black and becomes (0.555 / 1.055)^2.4, about 0.214.
float D3DXSrgbToLinear(float v) {
    v = std::clamp(v, 0.0f, 1.0f);
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

// Inverse of D3DXSrgbToLinear with the same clamp; 0.214 goes back to about 0.5.
float D3DXLinearToSrgb(float v) {
    v = std::clamp(v, 0.0f, 1.0f);
    return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

// pitch is the byte distance between stored rows, or between rows of blocks for DXT formats. The
// rectangle must be non-empty and inside the level; otherwise the result is false and out is
// untouched.
bool D3DXDecodePixels(D3DFORMAT format, const uint8_t *bytes, size_t pitch, UINT levelWidth, UINT levelHeight,
                      const RECT &rect, D3DXFloatImage &out) {
    const D3D9FormatInfo *info = D3D9GetFormatInfo(format);
    if (!info || !D3D9IsColorFormat(format) || rect.left < 0 || rect.top < 0 || rect.right <= rect.left ||
        rect.bottom <= rect.top || static_cast<UINT>(rect.right) > levelWidth ||
        static_cast<UINT>(rect.bottom) > levelHeight) {
        return false;
    }
    out.width = static_cast<UINT>(rect.right - rect.left);
    out.height = static_cast<UINT>(rect.bottom - rect.top);
    out.rgba.assign(static_cast<size_t>(out.width) * out.height * 4, 0.0f);
    if (info->blockCompressed) {
        // Whole level through squish (its rows are tightly packed block rows), then the crop.
        std::vector<uint8_t> rgba(static_cast<size_t>(levelWidth) * levelHeight * 4);
        std::vector<uint8_t> blocks(D3D9LevelSize(format, levelWidth, levelHeight));
        size_t rowBytes = D3D9RowPitch(format, levelWidth);
        for (UINT row = 0; row < D3D9RowCount(format, levelHeight); ++row) {
            // Drops any padding between block rows, because the block loop reads them as one
            // unbroken run.
            std::memcpy(&blocks[row * rowBytes], bytes + row * pitch, rowBytes);
        }
        DecompressBlocksOneByOne(rgba.data(), levelWidth, levelHeight, blocks.data(), SquishFlags(format));
        for (UINT y = 0; y < out.height; ++y) {
            for (UINT x = 0; x < out.width; ++x) {
                // Cropping after decoding lets the rectangle start at any pixel, not only on a
                // block boundary.
                const uint8_t *p = &rgba[((static_cast<size_t>(rect.top) + y) * levelWidth + rect.left + x) * 4];
                float *d = out.At(x, y);
                for (int c = 0; c < 4; ++c) {
                    d[c] = p[c] / 255.0f;
                }
            }
        }
        return true;
    }
    for (UINT y = 0; y < out.height; ++y) {
        const uint8_t *row = bytes + (static_cast<size_t>(rect.top) + y) * pitch;
        for (UINT x = 0; x < out.width; ++x) {
            DecodePixel(format, row + (static_cast<size_t>(rect.left) + x) * info->bytesPerUnit, out.At(x, y));
        }
    }
    return true;
}

// The output has no row padding, so a caller copying it to memory with a wider pitch must go row
// by row. An unknown or non-colour format gives false and leaves out unchanged.
bool D3DXEncodePixels(const D3DXFloatImage &image, D3DFORMAT format, std::vector<uint8_t> &out) {
    const D3D9FormatInfo *info = D3D9GetFormatInfo(format);
    if (!info || !D3D9IsColorFormat(format)) {
        return false;
    }
    if (info->blockCompressed) {
        // Block compression works from 8-bit RGBA, so values outside 0 to 1 are lost here.
        std::vector<uint8_t> rgba(image.rgba.size());
        for (size_t i = 0; i < rgba.size(); ++i) {
            rgba[i] = ToByte(image.rgba[i]);
        }
        return D3DXCompressBlocks(rgba.data(), image.width, image.height, format, out);
    }
    out.assign(D3D9LevelSize(format, image.width, image.height), 0);
    for (UINT y = 0; y < image.height; ++y) {
        for (UINT x = 0; x < image.width; ++x) {
            EncodePixel(format, image.At(x, y), &out[(static_cast<size_t>(y) * image.width + x) * info->bytesPerUnit]);
        }
    }
    return true;
}

// Takes RGBA bytes directly, without a float image; rows must be tightly packed. Cluster fit costs
// more time than libsquish's range fit and gives better colour.
bool D3DXCompressBlocks(const uint8_t *rgba, UINT width, UINT height, D3DFORMAT format, std::vector<uint8_t> &out) {
    const D3D9FormatInfo *info = D3D9GetFormatInfo(format);
    if (!info || !info->blockCompressed) {
        return false;
    }
    out.assign(D3D9LevelSize(format, width, height), 0);
    CompressBlocksOneByOne(rgba, width, height, out.data(), SquishFlags(format) | squish::kColourClusterFit);
    return true;
}

// Takes one of four ways: plain copy, point sampling, area average or bilinear. Linear, triangle
// and box filters are not told apart; the size ratios pick between the last two ways.
D3DXFloatImage D3DXScaleImage(const D3DXFloatImage &source, UINT width, UINT height, DWORD filter) {
    D3DXFloatImage out;
    out.width = width;
    out.height = height;
    out.rgba.assign(static_cast<size_t>(width) * height * 4, 0.0f);
    DWORD kind = filter & 0xFF;
    bool srgbIn = (filter & 0x00200000u) != 0;   // D3DX_FILTER_SRGB_IN
    bool srgbOut = (filter & 0x00400000u) != 0;  // D3DX_FILTER_SRGB_OUT
    // With no filter nothing is stretched: the overlap is copied from the top left, and
    // destination pixels beyond the source keep the zeros assigned above.
    if (kind == 1 /* none */ || (width == source.width && height == source.height)) {
        for (UINT y = 0; y < std::min(height, source.height); ++y) {
            for (UINT x = 0; x < std::min(width, source.width); ++x) {
                std::memcpy(out.At(x, y), source.At(x, y), 4 * sizeof(float));
            }
        }
        return out;
    }
    // Filtering in linear light when the source is sRGB-encoded (colour channels only).
    const D3DXFloatImage *src = &source;
    D3DXFloatImage linear;
    if (srgbIn) {
        // Works on a copy because the source is const and stays as the caller gave it.
        linear = source;
        for (size_t i = 0; i < linear.rgba.size(); i += 4) {
            for (int c = 0; c < 3; ++c) {
                linear.rgba[i + c] = D3DXSrgbToLinear(linear.rgba[i + c]);
            }
        }
        src = &linear;
    }
    double sx = static_cast<double>(src->width) / width;
    double sy = static_cast<double>(src->height) / height;
    for (UINT y = 0; y < height; ++y) {
        for (UINT x = 0; x < width; ++x) {
            float *d = out.At(x, y);
            if (kind == 2 /* point */) {
                // Samples at the pixel's centre: from 4 to 2 pixels, x = 0 reads 1 and x = 1 reads
                // 3. The limit guards against rounding past the last pixel.
                UINT px = std::min<UINT>(static_cast<UINT>((x + 0.5) * sx), src->width - 1);
                UINT py = std::min<UINT>(static_cast<UINT>((y + 0.5) * sy), src->height - 1);
                std::memcpy(d, src->At(px, py), 4 * sizeof(float));
            } else if (sx >= 1.0 && sy >= 1.0) {
                // Shrinking: the area average of the covered source pixels.
                double x0 = x * sx, x1 = (x + 1) * sx, y0 = y * sy, y1 = (y + 1) * sy;
                double sum[4] = {0, 0, 0, 0}, total = 0;
                for (UINT py = static_cast<UINT>(y0); py < src->height && py < y1; ++py) {
                    // The weight is the covered share of the source pixel. From 5 to 2 pixels sx
                    // is 2.5, so the first result covers 0 to 2.5 with weights 1, 1, 0.5 and the
                    // second takes 0.5, 1, 1.
                    double wy = std::min<double>(py + 1, y1) - std::max<double>(py, y0);
                    for (UINT px = static_cast<UINT>(x0); px < src->width && px < x1; ++px) {
                        double w = wy * (std::min<double>(px + 1, x1) - std::max<double>(px, x0));
                        const float *s = src->At(px, py);
                        for (int c = 0; c < 4; ++c) {
                            sum[c] += w * s[c];
                        }
                        total += w;
                    }
                }
                for (int c = 0; c < 4; ++c) {
                    d[c] = total > 0 ? static_cast<float>(sum[c] / total) : 0.0f;
                }
            } else {
                // Growing: bilinear between the nearest source centres.
                double fx = std::clamp((x + 0.5) * sx - 0.5, 0.0, static_cast<double>(src->width - 1));
                // This branch also runs when only one axis shrinks. The half-pixel offsets line up
                // centres: from 2 to 4 pixels, x = 1 gives 1.5 * 0.5 - 0.5 = 0.25, so three
                // quarters of pixel 0 and one quarter of pixel 1. The clamp makes the border
                // pixels repeat.
                double fy = std::clamp((y + 0.5) * sy - 0.5, 0.0, static_cast<double>(src->height - 1));
                UINT ix = static_cast<UINT>(fx), iy = static_cast<UINT>(fy);
                // In the last column or row the neighbour is the pixel itself, so reads stay
                // inside the image.
                UINT jx = std::min(ix + 1, src->width - 1), jy = std::min(iy + 1, src->height - 1);
                double tx = fx - ix, ty = fy - iy;
                for (int c = 0; c < 4; ++c) {
                    double top = src->At(ix, iy)[c] * (1 - tx) + src->At(jx, iy)[c] * tx;
                    double bottom = src->At(ix, jy)[c] * (1 - tx) + src->At(jx, jy)[c] * tx;
                    d[c] = static_cast<float>(top * (1 - ty) + bottom * ty);
                }
            }
        }
    }
    // Must follow the filtering, so that with both flags set the averages are taken on linear
    // values.
    if (srgbOut) {
        for (size_t i = 0; i < out.rgba.size(); i += 4) {
            for (int c = 0; c < 3; ++c) {
                out.rgba[i + c] = D3DXLinearToSrgb(out.rgba[i + c]);
            }
        }
    }
    return out;
}
