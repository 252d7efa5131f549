// Fuzz target for image files in memory (DDS and PNG): the reader, the image information and
// texture creation from the file on a recording device (no GL needed). A file must either be
// refused or load into a texture whose levels have exactly their format's sizes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Platform/D3D9/D3D9.h"
#include "Platform/D3D9/D3D9Formats.h"
#include "Platform/D3DX/D3DX9.h"
#include "Platform/D3DX/D3DXImageFile.h"

namespace {

IDirect3DDevice9 *Device() {
    static IDirect3DDevice9 *device = [] {
        D3D9Configuration configuration;
        configuration.backend = D3D9BackendKind::Recorder;
        configuration.profile.textureFormats.push_back(D3DFMT_R8G8B8);
        IDirect3D9 *d3d = D3D9Create(configuration);
        D3DPRESENT_PARAMETERS pp;
        pp.BackBufferWidth = 16;
        pp.BackBufferHeight = 16;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        IDirect3DDevice9 *d = nullptr;
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &d);
        d3d->Release();
        return d;
    }();
    return device;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    D3DXImageFileData image;
    std::string error;
    bool read = D3DXReadImageFile(data, size, image, error);
    if (read) {
        for (size_t level = 0; level < image.levels.size(); ++level) {
            UINT w = D3D9MipDimension(image.width, static_cast<UINT>(level));
            UINT h = D3D9MipDimension(image.height, static_cast<UINT>(level));
            if (image.levels[level].size() != D3D9LevelSize(image.format, w, h)) {
                std::abort();
            }
        }
    }
    D3DXIMAGE_INFO info;
    HRESULT hr = D3DXGetImageInfoFromFileInMemory(data, static_cast<UINT>(size), &info);
    if (SUCCEEDED(hr) != read && size > 0) {
        std::abort();
    }
    // Small images only, so one run stays quick.
    if (read && image.width <= 256 && image.height <= 256) {
        IDirect3DTexture9 *texture = nullptr;
        if (SUCCEEDED(D3DXCreateTextureFromFileInMemoryEx(Device(), data, static_cast<UINT>(size), D3DX_DEFAULT,
                                                          D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN,
                                                          D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                                          nullptr, &texture))) {
            texture->Release();
        }
    }
    return 0;
}
