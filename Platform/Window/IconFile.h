// Icon files (".ico"): a directory of images of one icon in several sizes, each a device-
// independent bitmap with a transparency mask or a PNG image. The game window takes its icon
// from "GameApp.ico" this way.
// Invariant: the reader checks every count, offset and size against the bytes it was given and
// answers false for anything it cannot read whole; it never reads outside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace PlatformIconFile {

struct Image {
    int mWidth = 0;
    int mHeight = 0;
    // 0xAARRGGBB per pixel, top row first.
    std::vector<uint32_t> mPixels;
};

// How many icons the bytes hold: 1 for a readable icon file, 0 otherwise (an icon file holds
// one icon in several sizes).
int CountIcons(const uint8_t *bytes, size_t size);
// Decodes the entry whose size is nearest to `wantedSize` pixels (the largest on a tie).
// `error` says what was wrong when it answers false.
bool Decode(const uint8_t *bytes, size_t size, int wantedSize, Image &out, std::string *error = nullptr);
// Reads the file and decodes it as Decode does.
bool Load(const char *path, int wantedSize, Image &out, std::string *error = nullptr);

} // namespace PlatformIconFile
