// Memory layout of the Direct3D 9 formats the device knows: bytes per pixel or per 4 x 4 block,
// the pitch and size of one level, and which channels a format carries. The device, the GL
// backend and D3DX all size their storage through these functions, so a level's bytes are
// computed in exactly one place. A format outside the table is unknown (null info).
#pragma once

#include <cstddef>

#include "Platform/D3D9/D3D9Types.h"

struct D3D9FormatInfo {
    D3DFORMAT format;
    const char *name;       // "D3DFMT_A8R8G8B8"
    uint8_t bytesPerUnit;   // bytes per pixel, or per 4 x 4 block for block-compressed formats
    bool blockCompressed;   // DXT1..DXT5
    bool hasAlpha;          // the format stores an alpha channel
    bool isDepth;           // D3DFMT_D24S8
    bool isIndex;           // D3DFMT_INDEX16 / D3DFMT_INDEX32
};

// The format's description, or null for a format this layer does not know.
const D3D9FormatInfo *D3D9GetFormatInfo(D3DFORMAT format);

// True for the colour formats a texture or surface may have (not depth, not index formats).
bool D3D9IsColorFormat(D3DFORMAT format);

// Bytes between two rows of a level (a row of 4 x 4 blocks for compressed formats); 0 for an
// unknown format.
size_t D3D9RowPitch(D3DFORMAT format, UINT width);
// Rows of storage in a level: the height, or the number of block rows.
UINT D3D9RowCount(D3DFORMAT format, UINT height);
// Bytes of one level of the given size.
size_t D3D9LevelSize(D3DFORMAT format, UINT width, UINT height);
// Size of mip level `level` of a dimension (never below 1).
inline UINT D3D9MipDimension(UINT size, UINT level) {
    UINT v = level >= 32 ? 0 : size >> level;
    return v ? v : 1;
}
// Levels of a full chain down to 1 x 1.
UINT D3D9FullMipCount(UINT width, UINT height);
