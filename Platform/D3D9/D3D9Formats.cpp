// The table of known formats and the level-size arithmetic built on it.
#include "Platform/D3D9/D3D9Formats.h"

namespace {

// Every size function here works from the row that a lookup finds in this table, so adding a row
// is enough to give a new format its pitch, row count and level size. The flags after the byte
// count are, in order, block-compressed, alpha, depth and index. The byte count is per pixel
// unless the first flag is set; then it covers a 4 x 4 block, as with 8 for DXT1.
const D3D9FormatInfo kFormats[] = {
    {D3DFMT_R8G8B8, "D3DFMT_R8G8B8", 3, false, false, false, false},
    {D3DFMT_A8R8G8B8, "D3DFMT_A8R8G8B8", 4, false, true, false, false},
    {D3DFMT_X8R8G8B8, "D3DFMT_X8R8G8B8", 4, false, false, false, false},
    {D3DFMT_R5G6B5, "D3DFMT_R5G6B5", 2, false, false, false, false},
    {D3DFMT_X1R5G5B5, "D3DFMT_X1R5G5B5", 2, false, false, false, false},
    {D3DFMT_A1R5G5B5, "D3DFMT_A1R5G5B5", 2, false, true, false, false},
    {D3DFMT_A4R4G4B4, "D3DFMT_A4R4G4B4", 2, false, true, false, false},
    {D3DFMT_X4R4G4B4, "D3DFMT_X4R4G4B4", 2, false, false, false, false},
    {D3DFMT_A8, "D3DFMT_A8", 1, false, true, false, false},
    {D3DFMT_A8B8G8R8, "D3DFMT_A8B8G8R8", 4, false, true, false, false},
    {D3DFMT_X8B8G8R8, "D3DFMT_X8B8G8R8", 4, false, false, false, false},
    {D3DFMT_L8, "D3DFMT_L8", 1, false, false, false, false},
    {D3DFMT_A8L8, "D3DFMT_A8L8", 2, false, true, false, false},
    {D3DFMT_V8U8, "D3DFMT_V8U8", 2, false, false, false, false},
    {D3DFMT_L6V5U5, "D3DFMT_L6V5U5", 2, false, false, false, false},
    {D3DFMT_X8L8V8U8, "D3DFMT_X8L8V8U8", 4, false, false, false, false},
    {D3DFMT_A16B16G16R16F, "D3DFMT_A16B16G16R16F", 8, false, true, false, false},
    {D3DFMT_R32F, "D3DFMT_R32F", 4, false, false, false, false},
    {D3DFMT_DXT1, "D3DFMT_DXT1", 8, true, true, false, false},
    {D3DFMT_DXT2, "D3DFMT_DXT2", 16, true, true, false, false},
    {D3DFMT_DXT3, "D3DFMT_DXT3", 16, true, true, false, false},
    {D3DFMT_DXT4, "D3DFMT_DXT4", 16, true, true, false, false},
    {D3DFMT_DXT5, "D3DFMT_DXT5", 16, true, true, false, false},
    {D3DFMT_D24S8, "D3DFMT_D24S8", 4, false, false, true, false},
    {D3DFMT_INDEX16, "D3DFMT_INDEX16", 2, false, false, false, true},
    {D3DFMT_INDEX32, "D3DFMT_INDEX32", 4, false, false, false, true},
};

}  // namespace

const D3D9FormatInfo *D3D9GetFormatInfo(D3DFORMAT format) {
    for (const D3D9FormatInfo &info : kFormats) {
        if (info.format == format) {
            // Points into the constant table, so it stays valid for the whole run and the caller
            // must not free it.
            return &info;
        }
    }
    return nullptr;
}

bool D3D9IsColorFormat(D3DFORMAT format) {
    const D3D9FormatInfo *info = D3D9GetFormatInfo(format);
    return info && !info->isDepth && !info->isIndex;
}

size_t D3D9RowPitch(D3DFORMAT format, UINT width) {
    const D3D9FormatInfo *info = D3D9GetFormatInfo(format);
    if (!info) {
        return 0;
    }
    if (info->blockCompressed) {
        // Rounds up to whole blocks: a DXT1 row 5 pixels wide takes (5 + 3) / 4 = 2 blocks, or 16
        // bytes.
        return static_cast<size_t>((width + 3) / 4) * info->bytesPerUnit;
    }
    return static_cast<size_t>(width) * info->bytesPerUnit;
}

UINT D3D9RowCount(D3DFORMAT format, UINT height) {
    const D3D9FormatInfo *info = D3D9GetFormatInfo(format);
    if (info && info->blockCompressed) {
        return (height + 3) / 4;
    }
    return height;
}

size_t D3D9LevelSize(D3DFORMAT format, UINT width, UINT height) {
    // An unknown format has pitch 0 and so size 0, although its row count is still the height.
    // DXT5 at 10 x 6 gives 3 blocks x 16 = 48 bytes a row, times 2 block rows = 96.
    return D3D9RowPitch(format, width) * D3D9RowCount(format, height);
}

UINT D3D9FullMipCount(UINT width, UINT height) {
    UINT levels = 1;
    // The longer side sets the chain length: for 256 x 64, 256 halves eight times to reach 1,
    // giving 9 levels.
    UINT larger = width > height ? width : height;
    while (larger > 1) {
        larger >>= 1;
        ++levels;
    }
    return levels;
}
