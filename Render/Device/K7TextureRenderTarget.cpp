// Render-target textures: one level in the device's default pool, in the format of their kind.
#include "Platform/D3DX/D3DX9.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/RenderDevice.h"

// Whatever the texture held is released before anything can fail, so a false return leaves it
// without its old contents and with mType already set to 4. Width, height, format and level count
// are filled in only after the device has made the texture.
bool K7Texture::CreateRenderTarget(int32_t width, int32_t height, int32_t kind) {
    ReleaseData();
    mSamplerState.SetField(K7SamplerStateBlock::eAddressU, 0);
    mSamplerState.SetField(K7SamplerStateBlock::eAddressV, 0);
    D3DFORMAT format = 0;
    int64_t bytesPerPixel = 0;
    switch (kind) {
    case eRenderTargetA8R8G8B8:
        format = D3DFMT_A8R8G8B8;
        bytesPerPixel = 4;
        break;
    case eRenderTargetX8R8G8B8:
        format = D3DFMT_X8R8G8B8;
        bytesPerPixel = 4;
        break;
    case eRenderTargetA16B16G16R16F:
        format = D3DFMT_A16B16G16R16F;
        bytesPerPixel = 8;
        break;
    case eRenderTargetR32F:
        format = D3DFMT_R32F;
        bytesPerPixel = 4;
        break;
    default:
        break;
    }
    mType = 4;
    IDirect3DDevice9 *device = RenderDevice::GetDevice();
    IDirect3DTexture9 *texture = nullptr;
    if (device == nullptr || width <= 0 || height <= 0 ||
        FAILED(D3DXCreateTexture(device, static_cast<UINT>(width), static_cast<UINT>(height), 1, D3DUSAGE_RENDERTARGET,
                                 format, D3DPOOL_DEFAULT, &texture)) ||
        texture == nullptr)
        return false;
    // The description is read back from level 0 instead of being copied from the arguments, so
    // mWidth, mHeight and mD3DFormat describe the texture that really exists.
    SetD3DTexture(texture);
    D3DSURFACE_DESC desc;
    texture->GetLevelDesc(0, &desc);
    mWidth = desc.Width;
    mHeight = desc.Height;
    mD3DFormat = static_cast<int32_t>(desc.Format);
    mNumMipLevels = texture->GetLevelCount();
    // What the device made (D3DX may have cut a size the adapter cannot hold).
    const int64_t bytes = static_cast<int64_t>(mWidth) * mHeight * bytesPerPixel;
    // The product is taken in 64 bits and capped, because the size is passed on as an int32_t:
    // 16384 x 16384 at 8 bytes is 2147483648, one more than INT32_MAX, and is reported as
    // INT32_MAX.
    SetVideoMemorySize(bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes));
    return true;
}
