// Image files in memory: DDS (what the engine writes into its textures: every known format,
// with mip levels) and PNG (8-bit RGB or RGBA, through libpng; frames and test images).
//
// A file is read into levels of raw bytes in a Direct3D 9 format, rows tightly packed. The DDS
// reader checks the header's sizes and flags, maps the pixel format to a Direct3D format it
// knows, refuses cube maps and volumes, and checks that every level's bytes are present before
// touching them; sizes above 16384 are refused.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Platform/D3D9/D3D9Types.h"

struct D3DXImageFileData {
    D3DFORMAT format = D3DFMT_UNKNOWN;
    UINT width = 0;
    UINT height = 0;
    std::vector<std::vector<uint8_t>> levels;  // level 0 first, each tightly packed
    bool isPng = false;
};

// Reads a DDS or PNG file; false (with `error` set) for anything else or a damaged file. With
// `headerOnly` a DDS file's levels are checked but not copied (each is left empty): what an
// image-information query needs of a large file.
bool D3DXReadImageFile(const void *data, size_t size, D3DXImageFileData &image, std::string &error,
                       bool headerOnly = false);

// Writes a DDS file of the levels (every level must have its format's exact size).
bool D3DXWriteDds(const D3DXImageFileData &image, std::vector<uint8_t> &file);

// PNG of 8-bit RGBA rows (r, g, b, a bytes), and its reader (any PNG becomes 8-bit RGBA).
bool D3DXWritePng(const uint8_t *rgba, UINT width, UINT height, std::vector<uint8_t> &file);
bool D3DXReadPng(const void *data, size_t size, std::vector<uint8_t> &rgba, UINT &width, UINT &height,
                 std::string &error);
