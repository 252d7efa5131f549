// The D3DX 9 calls the render device makes: texture creation with format fall-back and mip
// chains, image files from memory (DDS, and PNG), surface-to-surface conversion with scaling
// and DXT compression (libsquish), box filtering of mip levels with sRGB, and saving a texture
// or surface as a file in memory.
//
// Every conversion goes through one path: decode the source rectangle to four floats per
// pixel, scale, encode to the destination format. Every reader of file bytes checks each size
// against the bytes that remain and answers D3DXERR_INVALIDDATA for a file it cannot read.
#pragma once

#include <cstddef>
#include <vector>

#include "Platform/D3D9/D3D9Device.h"
#include "Platform/D3D9/D3D9Types.h"

constexpr UINT D3DX_DEFAULT = 0xFFFFFFFFu;
constexpr UINT D3DX_DEFAULT_NONPOW2 = 0xFFFFFFFEu;
constexpr UINT D3DX_FROM_FILE = 0xFFFFFFFDu;
constexpr D3DFORMAT D3DFMT_FROM_FILE = 0xFFFFFFFDu;

constexpr DWORD D3DX_FILTER_NONE = 1;
constexpr DWORD D3DX_FILTER_POINT = 2;
constexpr DWORD D3DX_FILTER_LINEAR = 3;
constexpr DWORD D3DX_FILTER_TRIANGLE = 4;
constexpr DWORD D3DX_FILTER_BOX = 5;
constexpr DWORD D3DX_FILTER_DITHER = 0x00080000;
constexpr DWORD D3DX_FILTER_SRGB_IN = 0x00200000;
constexpr DWORD D3DX_FILTER_SRGB_OUT = 0x00400000;
constexpr DWORD D3DX_FILTER_SRGB = 0x00600000;

constexpr HRESULT D3DXERR_INVALIDDATA = D3DResult(2905);

using D3DXIMAGE_FILEFORMAT = uint32_t;
constexpr D3DXIMAGE_FILEFORMAT D3DXIFF_BMP = 0;
constexpr D3DXIMAGE_FILEFORMAT D3DXIFF_JPG = 1;
constexpr D3DXIMAGE_FILEFORMAT D3DXIFF_TGA = 2;
constexpr D3DXIMAGE_FILEFORMAT D3DXIFF_PNG = 3;
constexpr D3DXIMAGE_FILEFORMAT D3DXIFF_DDS = 4;

struct D3DXIMAGE_INFO {
    UINT Width = 0;
    UINT Height = 0;
    UINT Depth = 0;
    UINT MipLevels = 0;
    D3DFORMAT Format = D3DFMT_UNKNOWN;
    D3DRESOURCETYPE ResourceType = 0;
    D3DXIMAGE_FILEFORMAT ImageFileFormat = 0;
};

// A block of bytes D3DX hands out (a saved file); counted like the device's objects.
class ID3DXBuffer {
public:
    explicit ID3DXBuffer(size_t size) : mBytes(size) {}
    void *GetBufferPointer() { return mBytes.data(); }
    DWORD GetBufferSize() const { return static_cast<DWORD>(mBytes.size()); }
    uint32_t AddRef() { return ++mRefs; }
    uint32_t Release() {
        uint32_t left = --mRefs;
        if (left == 0) {
            delete this;
        }
        return left;
    }

private:
    ~ID3DXBuffer() = default;
    std::vector<uint8_t> mBytes;
    uint32_t mRefs = 1;
};

using PALETTEENTRY = void;  // palettes are not used; every palette argument must be null

HRESULT D3DXCreateTexture(IDirect3DDevice9 *device, UINT width, UINT height, UINT mipLevels, DWORD usage,
                          D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9 **texture);

HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9 *device, const void *data, UINT dataSize, UINT width,
                                            UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                            DWORD filter, DWORD mipFilter, D3DCOLOR colorKey,
                                            D3DXIMAGE_INFO *sourceInfo, PALETTEENTRY *palette,
                                            IDirect3DTexture9 **texture);

HRESULT D3DXGetImageInfoFromFileInMemory(const void *data, UINT dataSize, D3DXIMAGE_INFO *info);

HRESULT D3DXLoadSurfaceFromFileInMemory(IDirect3DSurface9 *destination, const PALETTEENTRY *destPalette,
                                        const RECT *destRect, const void *data, UINT dataSize, const RECT *sourceRect,
                                        DWORD filter, D3DCOLOR colorKey, D3DXIMAGE_INFO *sourceInfo);

HRESULT D3DXLoadSurfaceFromSurface(IDirect3DSurface9 *destination, const PALETTEENTRY *destPalette,
                                   const RECT *destRect, IDirect3DSurface9 *source, const PALETTEENTRY *sourcePalette,
                                   const RECT *sourceRect, DWORD filter, D3DCOLOR colorKey);

HRESULT D3DXFilterTexture(IDirect3DTexture9 *texture, const PALETTEENTRY *palette, UINT sourceLevel, DWORD filter);

HRESULT D3DXSaveTextureToFileInMemory(ID3DXBuffer **buffer, D3DXIMAGE_FILEFORMAT format, IDirect3DTexture9 *texture,
                                      const PALETTEENTRY *palette);

HRESULT D3DXSaveSurfaceToFileInMemory(ID3DXBuffer **buffer, D3DXIMAGE_FILEFORMAT format, IDirect3DSurface9 *surface,
                                      const PALETTEENTRY *palette, const RECT *sourceRect);
