// The static white and black textures.
#include "Render/Device/StaticResources.h"

#include <cstring>

#include "Platform/D3D9/D3D9.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/RenderDevice.h"

namespace {

K7Texture *gWhite = nullptr;
K7Texture *gBlack = nullptr;

constexpr UINT kSide = 4;

// A 4 x 4 A8R8G8B8 texture of one colour in the managed pool (it survives resets, but is made
// anew with every creation all the same).
K7Texture *MakeSolid(const char *name, D3DCOLOR color) {
    auto *texture = new K7Texture();
    texture->mName = String(name);
    IDirect3DDevice9 *device = RenderDevice::GetDevice();
    IDirect3DTexture9 *made = nullptr;
    if (device == nullptr ||
        FAILED(device->CreateTexture(kSide, kSide, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &made, nullptr)))
        return texture;
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(made->LockRect(0, &locked, nullptr, 0))) {
        for (UINT y = 0; y < kSide; ++y) {
            auto *row = reinterpret_cast<D3DCOLOR *>(static_cast<uint8_t *>(locked.pBits) + y * locked.Pitch);
            for (UINT x = 0; x < kSide; ++x)
                row[x] = color;
        }
        made->UnlockRect(0);
    }
    texture->SetD3DTexture(made);
    texture->mWidth = kSide;
    texture->mHeight = kSide;
    texture->mD3DFormat = static_cast<int32_t>(D3DFMT_A8R8G8B8);
    texture->mNumMipLevels = 1;
    texture->mbHasTextureData = true;
    texture->SetVideoMemorySize(static_cast<int32_t>(kSide * kSide * 4));
    return texture;
}

} // namespace

void InitStaticResources() {
    delete gWhite;
    gWhite = MakeSolid("Static White Texture", D3DCOLOR_ARGB(255, 255, 255, 255));
    delete gBlack;
    gBlack = MakeSolid("Static Black Texture", D3DCOLOR_ARGB(0, 0, 0, 0));
}

K7Texture *GetStaticWhiteTexture() { return gWhite; }
K7Texture *GetStaticBlackTexture() { return gBlack; }

void RenderDevice::ReleaseStaticResources() {
    delete gWhite;
    gWhite = nullptr;
    delete gBlack;
    gBlack = nullptr;
}
