// A writer of icon files (".ico") for tests and seeds, written from the format's layout: a
// directory of entries, each a device-independent bitmap (header, palette, rows bottom-up, then
// the 1-bit transparency mask) or a PNG image (made by libpng).
#pragma once

#include <png.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace icon_writer {

// Builds icon files in memory as byte strings. Bitmap and Png each make one image, and IconFile
// puts the directory in front of the finished images, working out their offsets from their
// lengths. U16 and U32 append numbers low byte first, whatever the host's byte order. The
// arguments are used as given, so the caller keeps sides, bit depth, palette and pixel counts in
// agreement.
inline void U16(std::string &out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
inline void U32(std::string &out, uint32_t v) {
    U16(out, v & 0xFFFF);
    U16(out, v >> 16);
}

// A bitmap entry: header, palette, rows bottom-up, then the 1-bit mask bottom-up.
inline std::string Bitmap(int width, int height, int bits, const std::vector<uint32_t> &pixelsTopDown,
                          const std::vector<bool> &transparentTopDown, const std::vector<uint32_t> &palette = {}) {
    std::string out;
    U32(out, 40);
    U32(out, static_cast<uint32_t>(width));
    // The header counts the colour rows and the mask rows together, so a bitmap 2 high stores 4.
    U32(out, static_cast<uint32_t>(height * 2));
    U16(out, 1);
    U16(out, static_cast<uint32_t>(bits));
    U32(out, 0);
    U32(out, 0);
    U32(out, 0);
    U32(out, 0);
    U32(out, static_cast<uint32_t>(palette.size()));
    U32(out, 0);
    for (uint32_t colour : palette)
        U32(out, colour);
    // Rows are padded to whole 4-byte units: 2 pixels at 24 bits are 48 bits, which round up to
    // 64, so 8 bytes.
    size_t stride = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
    for (int row = height - 1; row >= 0; --row) {
        std::string line(stride, '\0');
        for (int x = 0; x < width; ++x) {
            uint32_t p = pixelsTopDown[static_cast<size_t>(row) * width + x];
            // Copying the value's own bytes puts blue first on a little-endian host. At 24 bits
            // the top byte is left out, and at 8 bits the value is a palette index.
            if (bits == 32)
                std::memcpy(&line[static_cast<size_t>(x) * 4], &p, 4);
            else if (bits == 24)
                std::memcpy(&line[static_cast<size_t>(x) * 3], &p, 3);
            else if (bits == 8)
                line[static_cast<size_t>(x)] = static_cast<char>(p);
        }
        out += line;
    }
    size_t maskStride = ((static_cast<size_t>(width) + 31) / 32) * 4;
    for (int row = height - 1; row >= 0; --row) {
        std::string line(maskStride, '\0');
        // The leftmost pixel is the highest bit: x = 0 sets 0x80, x = 9 sets 0x40 in the second
        // byte.
        for (int x = 0; x < width; ++x)
            if (transparentTopDown[static_cast<size_t>(row) * width + x])
                line[static_cast<size_t>(x) / 8] = static_cast<char>(line[static_cast<size_t>(x) / 8] | (0x80 >> (x % 8)));
        out += line;
    }
    return out;
}

inline std::string Png(int width, int height, uint32_t argb) {
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    // Matches a 0xAARRGGBB value as it lies in little-endian memory, so the pixels need no
    // reordering.
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, argb);
    png_alloc_size_t size = 0;
    // Without a buffer libpng only reports the size needed; the second call writes the image and
    // sets the size to the bytes used.
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    std::string out(size, '\0');
    png_image_write_to_memory(&image, &out[0], &size, 0, pixels.data(), 0, nullptr);
    out.resize(size);
    return out;
}

// A whole icon file around entries of the given sides.
inline std::string IconFile(const std::vector<std::pair<int, std::string>> &entries) {
    std::string out;
    U16(out, 0);
    U16(out, 1);
    U16(out, static_cast<uint32_t>(entries.size()));
    // Images start after the 6-byte header and 16 bytes per entry: 22 for one entry, 54 for three.
    uint32_t offset = static_cast<uint32_t>(6 + 16 * entries.size());
    for (const auto &entry : entries) {
        // A side has one byte, so 256 and above are stored as 0. Width and height both take the
        // same side, even for a bitmap that is not square.
        out += static_cast<char>(entry.first >= 256 ? 0 : entry.first);
        out += static_cast<char>(entry.first >= 256 ? 0 : entry.first);
        out += '\0';
        out += '\0';
        U16(out, 1);
        U16(out, 32);
        U32(out, static_cast<uint32_t>(entry.second.size()));
        U32(out, offset);
        offset += static_cast<uint32_t>(entry.second.size());
    }
    for (const auto &entry : entries)
        out += entry.second;
    return out;
}

} // namespace icon_writer
