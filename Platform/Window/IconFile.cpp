// Icon file reading: the directory, bitmaps of 1, 4, 8, 24 and 32 bits per pixel with their
// masks, and PNG entries through libpng.
#include "Platform/Window/IconFile.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <limits>

#include "Platform/File/PlatformError.h"
#include "Platform/File/PlatformFile.h"

namespace PlatformIconFile {

namespace {

// Turns the bytes of an icon file into one image of 32-bit pixels, picked by how near its width is
// to the wanted one. Load reads the file into memory and hands it to Decode, which has
// ReadDirectory check and list the entries, picks one and sends its bytes to DecodePng or
// DecodeBitmap by their first eight bytes. The decoders rely on the directory check having placed
// those bytes inside the buffer. No state is kept between calls.
constexpr size_t kDirectoryHeader = 6;
constexpr size_t kEntrySize = 16;
constexpr size_t kBitmapHeader = 40;
// Icons are at most 256 pixels on a side; a larger claim is damage.
constexpr int kMaxSide = 1024;
constexpr size_t kMaxFileBytes = 16 << 20;

// Fields are put together from single bytes, low byte first, so neither alignment nor the
// machine's byte order matters: 0x20 0x01 gives 0x0120. The caller must have checked that the
// bytes exist.
uint16_t U16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t *p) { return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) | (static_cast<uint32_t>(p[3]) << 24); }

// Answers false so that a check can set its reason and leave in one statement; CountIcons passes
// no string to fill.
bool Fail(std::string *error, const char *why) {
    if (error != nullptr)
        *error = why;
    return false;
}

struct Entry {
    int width;
    int height;
    uint32_t offset;
    uint32_t size;
};

bool ReadDirectory(const uint8_t *bytes, size_t size, std::vector<Entry> &entries, std::string *error) {
    if (bytes == nullptr || size < kDirectoryHeader)
        return Fail(error, "too short for an icon directory");
    if (U16(bytes) != 0 || U16(bytes + 2) != 1)
        return Fail(error, "not an icon file");
    size_t count = U16(bytes + 4);
    if (count == 0)
        return Fail(error, "no images");
    // Dividing the room after the header avoids multiplying an unchecked count: 40 bytes leave 34,
    // so at most 2 entries fit.
    if (count > (size - kDirectoryHeader) / kEntrySize)
        return Fail(error, "directory larger than the file");
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *e = bytes + kDirectoryHeader + i * kEntrySize;
        Entry entry;
        // A side is stored in one byte, so 256 does not fit and is written as 0.
        entry.width = e[0] == 0 ? 256 : e[0];
        entry.height = e[1] == 0 ? 256 : e[1];
        entry.size = U32(e + 8);
        entry.offset = U32(e + 12);
        // The offset is tested first so that the subtraction cannot wrap below zero. With 100
        // bytes and offset 90, a size of 20 fails because only 10 remain.
        if (entry.offset > size || entry.size > size - entry.offset || entry.size == 0)
            return Fail(error, "image outside the file");
        entries.push_back(entry);
    }
    return true;
}

bool DecodePng(const uint8_t *data, size_t size, Image &out, std::string *error) {
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size))
        return Fail(error, "damaged PNG image");
    if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
        png_image_free(&image);
        return Fail(error, "PNG image of an unusable size");
    }
    // libpng converts the image to this format, whose bytes B, G, R, A read as 0xAARRGGBB on a
    // little-endian machine. The zero row stride passed below means rows packed without gaps, as
    // mPixels is sized.
    image.format = PNG_FORMAT_BGRA;
    out.mWidth = static_cast<int>(image.width);
    out.mHeight = static_cast<int>(image.height);
    out.mPixels.assign(static_cast<size_t>(out.mWidth) * out.mHeight, 0);
    if (!png_image_finish_read(&image, nullptr, out.mPixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return Fail(error, "damaged PNG image");
    }
    return true;
}

bool DecodeBitmap(const uint8_t *data, size_t size, Image &out, std::string *error) {
    if (size < kBitmapHeader || U32(data) < kBitmapHeader || U32(data) > size)
        return Fail(error, "bitmap header outside the image");
    size_t headerSize = U32(data);
    int32_t width = static_cast<int32_t>(U32(data + 4));
    // The stored height counts the colour rows and the mask rows together, so a 32-pixel icon says
    // 64; an odd value is refused below.
    int32_t doubleHeight = static_cast<int32_t>(U32(data + 8));
    int bits = U16(data + 14);
    uint32_t compression = U32(data + 16);
    uint32_t colorsUsed = U32(data + 32);
    if (compression != 0)
        return Fail(error, "compressed bitmaps are not icons");
    if (width <= 0 || width > kMaxSide || doubleHeight <= 0 || doubleHeight > 2 * kMaxSide || doubleHeight % 2 != 0)
        return Fail(error, "bitmap of an unusable size");
    int height = doubleHeight / 2;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
        return Fail(error, "unsupported bits per pixel");
    // A zero colour count means the full palette of the depth, so 4 bits give 16 entries. Depths
    // of 24 and 32 use no index, and their count is ignored.
    size_t paletteCount = bits <= 8 ? (colorsUsed != 0 ? colorsUsed : (1u << bits)) : 0;
    if (paletteCount > 256)
        return Fail(error, "palette too large");
    size_t paletteBytes = paletteCount * 4;
    // Rows are padded to whole 32-bit units: 17 pixels at 4 bits are 68 bits, rounded up to 3
    // units or 12 bytes, while their mask row takes 4 bytes.
    size_t xorStride = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
    size_t andStride = ((static_cast<size_t>(width) + 31) / 32) * 4;
    size_t needed = headerSize + paletteBytes + xorStride * height;
    // A mask that does not fit is treated as absent instead of failing the image; only the colour
    // rows are required.
    bool hasMask = needed + andStride * height <= size;
    if (needed > size)
        return Fail(error, "bitmap rows outside the image");
    const uint8_t *palette = data + headerSize;
    const uint8_t *pixels = palette + paletteBytes;
    const uint8_t *mask = pixels + xorStride * height;
    out.mWidth = width;
    out.mHeight = height;
    out.mPixels.assign(static_cast<size_t>(width) * height, 0);
    bool anyAlpha = false;
    for (int row = 0; row < height; ++row) {
        // Rows are stored bottom-up.
        const uint8_t *src = pixels + xorStride * (height - 1 - row);
        uint32_t *dst = out.mPixels.data() + static_cast<size_t>(row) * width;
        for (int x = 0; x < width; ++x) {
            uint32_t b, g, r, a = 0xFF;
            if (bits >= 24) {
                const uint8_t *p = src + static_cast<size_t>(x) * (bits / 8);
                b = p[0];
                g = p[1];
                r = p[2];
                if (bits == 32) {
                    a = p[3];
                    anyAlpha = anyAlpha || a != 0;
                }
            } else {
                size_t bit = static_cast<size_t>(x) * bits;
                // The leftmost pixel sits in the highest bits of a byte. At 4 bits, x = 3 starts
                // at bit 12, so byte 1 is shifted by 0 and its low half is the index.
                uint32_t index = (src[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                if (index >= paletteCount)
                    index = 0;
                const uint8_t *p = palette + index * 4;
                b = p[0];
                g = p[1];
                r = p[2];
            }
            dst[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    // A 32-bit image whose alpha is all zero relies on the mask, as the older ones do.
    bool useMask = hasMask && (bits != 32 || !anyAlpha);
    if (useMask) {
        for (int row = 0; row < height; ++row) {
            const uint8_t *src = mask + andStride * (height - 1 - row);
            uint32_t *dst = out.mPixels.data() + static_cast<size_t>(row) * width;
            for (int x = 0; x < width; ++x) {
                bool transparent = (src[x / 8] >> (7 - x % 8)) & 1;
                // Opaque pixels get full alpha here because a 32-bit image that reaches this loop
                // has zero alpha throughout. Transparent ones lose their colour too.
                dst[x] = transparent ? 0 : (dst[x] | 0xFF000000u);
            }
        }
    }
    return true;
}

} // namespace

int CountIcons(const uint8_t *bytes, size_t size) {
    std::vector<Entry> entries;
    return ReadDirectory(bytes, size, entries, nullptr) ? 1 : 0;
}

bool Decode(const uint8_t *bytes, size_t size, int wantedSize, Image &out, std::string *error) {
    std::vector<Entry> entries;
    if (!ReadDirectory(bytes, size, entries, error))
        return false;
    const Entry *best = nullptr;
    int bestDistance = std::numeric_limits<int>::max();
    for (const Entry &entry : entries) {
        int distance = entry.width > wantedSize ? entry.width - wantedSize : wantedSize - entry.width;
        // A tie goes to the wider entry: for a wanted 32, widths 16 and 48 are both 16 away and 48
        // wins. Equal widths keep the earlier entry.
        if (distance < bestDistance || (distance == bestDistance && entry.width > best->width)) {
            best = &entry;
            bestDistance = distance;
        }
    }
    const uint8_t *data = bytes + best->offset;
    static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (best->size >= 8 && std::memcmp(data, kPngSignature, 8) == 0)
        return DecodePng(data, best->size, out, error);
    return DecodeBitmap(data, best->size, out, error);
}

bool Load(const char *path, int wantedSize, Image &out, std::string *error) {
    FILE *file = path != nullptr ? PlatformFile::OpenStream(path) : nullptr;
    if (file == nullptr)
        return Fail(error, path != nullptr && PlatformError::GetLast() == PlatformError::kNotRegularFile
                               ? "it is not a regular file"
                               : "cannot open the file");
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t n = std::fread(chunk, 1, sizeof(chunk), file);
    // Anything else (the executable the game window falls back to holds no icon here) is known
    // from its first bytes; it is not read whole.
    if (n < kDirectoryHeader || U16(chunk) != 0 || U16(chunk + 2) != 1) {
        std::fclose(file);
        return Fail(error, n < kDirectoryHeader ? "too short for an icon directory" : "not an icon file");
    }
    // The first chunk, already read for the check above, is appended before the next read.
    for (; n > 0; n = std::fread(chunk, 1, sizeof(chunk), file)) {
        if (bytes.size() + n > kMaxFileBytes) {
            std::fclose(file);
            return Fail(error, "file too large for an icon");
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    std::fclose(file);
    return Decode(bytes.data(), bytes.size(), wantedSize, out, error);
}

} // namespace PlatformIconFile
