// Textures made by code: plain, alpha-only, solid-colour, gradient and render-target textures,
// a wrapped render surface or device texture, copies; locking a level, level queries, reading
// pixels back, the colour class. Every creation but the gradient starts with Clear and ends
// with UpdateDescription, and counts the bytes it holds as video memory.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Core/Console.h"
#include "Platform/D3D9/D3D9Resources.h"
#include "Platform/D3DX/D3DX9.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/RenderDevice.h"

namespace {

// A size the device can make; a refusal is said on the console.
bool UsableTextureSize(const K7Texture &texture, int32_t width, int32_t height) {
    // Only zero and negative sides are refused here. A size too large for the adapter passes and
    // is left to the creation call.
    if (width > 0 && height > 0)
        return true;
    ConsoleOut(0, "Render") << "K7Texture: \"" << texture.mName << "\" cannot be made " << width << " x " << height
                            << ".\n";
    return false;
}

// The product is formed in 64 bits, so it cannot wrap before the clamp. 256 x 256 x 4 gives
// 262144, while 32768 x 32768 x 4 is 4294967296 and comes back as INT32_MAX.
int32_t ByteCount(int64_t width, int64_t height, int64_t bytesPerPixel) {
    const int64_t bytes = width * height * bytesPerPixel;
    return bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes);
}

// A channel of 0..1 as trunc(value x scale), kept within a byte.
uint8_t Channel(float value, float scale) {
    const float v = value * scale;
    // Written as a negated test so that NaN gives 0 too, along with zero and negatives. Casting
    // NaN or a negative float to a byte would be undefined.
    if (!(v > 0.0f))
        return 0;
    // The cast drops the fraction: 0.5 x 255 is 127.5 and gives 127. Values above full scale stop
    // at 255 instead of wrapping.
    return v >= 255.0f ? 255 : static_cast<uint8_t>(v);
}

// Null stands for both a missing device and a failed creation, so callers need only test the
// pointer. A texture that is returned carries one reference, which the caller must hand on or
// release.
IDirect3DTexture9 *MakeTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool) {
    IDirect3DDevice9 *device = RenderDevice::GetDevice();
    IDirect3DTexture9 *texture = nullptr;
    if (device == nullptr ||
        FAILED(OutsideLibrary([&] { return D3DXCreateTexture(device, width, height, levels, usage, format, pool, &texture); })))
        return nullptr;
    return texture;
}

} // namespace

// --- Creation ---------------------------------------------------------------------------------

void K7Texture::Create(int32_t width, int32_t height, bool withAlpha, bool mipMapped) {
    Clear();
    if (!UsableTextureSize(*this, width, height))
        return;
    // D3DX_DEFAULT asks for the full mip chain and 1 for the top level alone. D3DX may also
    // substitute a nearby format when the device lacks the one requested.
    IDirect3DTexture9 *texture =
        MakeTexture(static_cast<UINT>(width), static_cast<UINT>(height), mipMapped ? D3DX_DEFAULT : 1, 0,
                    withAlpha ? D3DFMT_A8R8G8B8 : D3DFMT_R8G8B8, D3DPOOL_MANAGED);
    // A failed creation takes the same path with a null texture: the type and description are
    // still set, and only the byte count is skipped.
    mType = eTypePlain;
    TakeD3DTexture(texture);
    UpdateDescription();
    if (texture != nullptr)
        SetVideoMemorySize(ByteCount(width, height, 4));
}

// Goes to the device directly instead of through D3DX, so the size and format are either accepted
// as given or refused, not adjusted. The texture has a single level.
void K7Texture::CreateWithFormat(int32_t width, int32_t height, D3DFORMAT format) {
    Clear();
    if (!UsableTextureSize(*this, width, height))
        return;
    IDirect3DDevice9 *device = RenderDevice::GetDevice();
    IDirect3DTexture9 *texture = nullptr;
    // With no device the pointer simply stays null. It is reset after a failed call so that the
    // tests below see one kind of failure.
    if (device != nullptr && FAILED(device->CreateTexture(static_cast<UINT>(width), static_cast<UINT>(height), 1, 0,
                                                          format, D3DPOOL_MANAGED, &texture, nullptr)))
        texture = nullptr;
    mType = eTypePlain;
    TakeD3DTexture(texture);
    UpdateDescription();
    if (texture != nullptr)
        SetVideoMemorySize(ByteCount(width, height, 4));
}

void K7Texture::CreateAlphaOnly(int32_t width, int32_t height, void **data, int32_t *pitch) {
    Clear();
    if (!UsableTextureSize(*this, width, height))
        return;
    IDirect3DTexture9 *texture =
        MakeTexture(static_cast<UINT>(width), static_cast<UINT>(height), 1, 0, D3DFMT_A8, D3DPOOL_MANAGED);
    mSamplerState.SetField(K7SamplerStateBlock::eAddressU, 0);
    mSamplerState.SetField(K7SamplerStateBlock::eAddressV, 0);
    mSamplerState.SetField(K7SamplerStateBlock::eFiltered, 1);
    mType = eTypePlain;
    TakeD3DTexture(texture);
    if (texture != nullptr && data != nullptr && pitch != nullptr) {
        D3DLOCKED_RECT locked;
        if (SUCCEEDED(texture->LockRect(0, &locked, nullptr, 0))) {
            *data = locked.pBits;
            *pitch = locked.Pitch;
            texture->UnlockRect(0);
        }
    }
    UpdateDescription();
    if (texture != nullptr)
        SetVideoMemorySize(ByteCount(width, height, 4));
}

bool K7Texture::CreateRenderTarget(int32_t width, int32_t height, int32_t kind) {
    Clear();
    mSamplerState.SetField(K7SamplerStateBlock::eAddressU, 0);
    mSamplerState.SetField(K7SamplerStateBlock::eAddressV, 0);
    D3DFORMAT format = D3DFMT_UNKNOWN;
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
    // Four 16-bit channels take 8 bytes, twice the other kinds: 1280 x 720 counts as 7372800
    // bytes.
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
    IDirect3DTexture9 *texture = nullptr;
    // Direct3D 9 accepts render-target usage only in the default pool. Resources there do not
    // survive a device reset, unlike the managed textures made elsewhere here.
    if (UsableTextureSize(*this, width, height))
        texture = MakeTexture(static_cast<UINT>(width), static_cast<UINT>(height), 1, D3DUSAGE_RENDERTARGET, format,
                              D3DPOOL_DEFAULT);
    // Set even when no texture was made. After a refused size or a failed creation the object is
    // still typed as a render target, and the false result is what tells the caller.
    mType = eTypeRenderTarget;
    TakeD3DTexture(texture);
    // Must run before the byte count, which uses mWidth and mHeight and not the arguments.
    UpdateDescription();
    if (texture == nullptr)
        return false;
    // What the device made (D3DX may have cut a size the adapter cannot hold).
    SetVideoMemorySize(ByteCount(mWidth, mHeight, bytesPerPixel));
    return true;
}

void K7Texture::CreateSolidColor(const Color &color) {
    Clear();
    IDirect3DTexture9 *texture = MakeTexture(4, 4, 1, 0, D3DFMT_R8G8B8, D3DPOOL_MANAGED);
    mType = eTypePlain;
    TakeD3DTexture(texture);
    D3DSURFACE_DESC desc;
    D3DLOCKED_RECT locked;
    // The level's real format is looked up because D3DX may replace 24-bit R8G8B8 with a 32-bit
    // format, which changes both the pixel stride and the channel order written below.
    if (texture != nullptr && SUCCEEDED(texture->GetLevelDesc(0, &desc)) &&
        SUCCEEDED(texture->LockRect(0, &locked, nullptr, 0))) {
        // 254, not 255: the colour of a full channel.
        const uint8_t r = Channel(color.r, 254.0f), g = Channel(color.g, 254.0f), b = Channel(color.b, 254.0f);
        for (UINT y = 0; y < 4; ++y) {
            // Rows are Pitch bytes apart, which can be more than the four pixels occupy.
            uint8_t *row = static_cast<uint8_t *>(locked.pBits) + static_cast<size_t>(y) * static_cast<size_t>(locked.Pitch);
            for (UINT x = 0; x < 4; ++x) {
                if (desc.Format == D3DFMT_R8G8B8) {
                    uint8_t *p = row + x * 3;
                    // Direct3D names channels from the highest bits down, so in memory R8G8B8
                    // starts with blue. The ABGR formats in the next branch start with red.
                    p[0] = b, p[1] = g, p[2] = r;
                } else if (desc.Format == D3DFMT_A8B8G8R8 || desc.Format == D3DFMT_X8B8G8R8) {
                    uint8_t *p = row + x * 4;
                    p[0] = r, p[1] = g, p[2] = b;
                } else {
                    uint8_t *p = row + x * 4;
                    p[0] = b, p[1] = g, p[2] = r;
                }
            }
        }
        texture->UnlockRect(0);
    }
    UpdateDescription();
    // 4 x 4 pixels at 4 bytes each.
    if (texture != nullptr)
        SetVideoMemorySize(64);
}

bool K7Texture::CreateGradient(int32_t width, int32_t height, const Color &start, const Color &end, int32_t bands) {
    // What the texture held goes in any case; one band has no step and none has no width.
    _ReleaseD3DTexture();
    SetVideoMemorySize(0);
    // At least two bands keeps the divisor of the colour steps from being zero. On this refusal
    // the old texture is already gone.
    if (bands < 2 || width < bands || height <= 0) {
        ConsoleOut(0, "Render") << "K7Texture: \"" << mName << "\" cannot be a gradient of " << bands << " bands "
                                << width << " x " << height << ".\n";
        return false;
    }
    IDirect3DTexture9 *texture =
        MakeTexture(static_cast<UINT>(width), static_cast<UINT>(height), 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED);
    if (texture == nullptr)
        return false;
    // Ownership passes to this object here, so the failure path below calls Clear and does not
    // release the local pointer. That pointer stays usable while the object holds the texture.
    TakeD3DTexture(texture);
    D3DLOCKED_RECT locked;
    if (FAILED(texture->LockRect(0, &locked, nullptr, 0)) || locked.pBits == nullptr) {
        Clear();
        return false;
    }
    // The start colour fills the first band, so n bands are n - 1 steps apart. Four bands from 0
    // to 0.9 hold 0, 0.3, 0.6 and 0.9.
    const float steps = static_cast<float>(bands - 1);
    const float stepR = (end.r - start.r) / steps, stepG = (end.g - start.g) / steps, stepB = (end.b - start.b) / steps;
    // Rounded up, so the last band takes what is left: width 10 in 4 bands gives 13 / 4 = 3, hence
    // bands of 3, 3, 3 and 1 pixels.
    const int32_t perBand = (width + bands - 1) / bands;
    for (int32_t y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(locked.pBits) +
                                                 static_cast<size_t>(y) * static_cast<size_t>(locked.Pitch));
        // The colour restarts on each row, which makes the bands vertical stripes.
        float r = start.r, g = start.g, b = start.b;
        // Counting from 1 makes the remainder zero on the last pixel of a band, after that pixel
        // is written. Counting from 0 would step the colour on the very first pixel.
        for (int32_t n = 1; n <= width; ++n) {
            // Alpha is fixed at opaque. Channel also absorbs small overshoots from the repeated
            // float additions, which could otherwise spill into the neighbouring channel's bits.
            row[n - 1] = 0xFF000000u | uint32_t(Channel(r, 255.0f)) << 16 | uint32_t(Channel(g, 255.0f)) << 8 |
                         Channel(b, 255.0f);
            if (n % perBand == 0) {
                r += stepR;
                g += stepG;
                b += stepB;
            }
        }
    }
    texture->UnlockRect(0);
    SetVideoMemorySize(ByteCount(width, height, 4));
    return true;
}

bool K7Texture::WrapRenderSurface() {
    // Checked before anything is changed, so without a back buffer the texture keeps what it had.
    IDirect3DSurface9 *back = RenderDevice::GetState().mpBackBuffer;
    if (back == nullptr)
        return false;
    SetRenderSurface(back);
    mType = eTypeRenderTarget;
    UpdateDescription();
    return true;
}

void K7Texture::AttachD3DTexture(IDirect3DTexture9 *texture) {
    // The reference is added before Clear because the argument may be the texture already held,
    // and clearing first could destroy it. The caller keeps its own reference.
    if (texture != nullptr)
        texture->AddRef();
    Clear();
    mpD3DTexture = texture;
    mType = eTypePlain;
    UpdateDescription();
}

void K7Texture::CopyFrom(const K7Texture &source, D3DFORMAT format) {
    // A texture cannot be made from itself: clearing would drop the source.
    if (&source == this)
        return;
    // From here on a failure leaves this texture empty, not with its former content.
    Clear();
    IDirect3DTexture9 *from = source.mpD3DTexture;
    D3DSURFACE_DESC desc;
    if (from == nullptr || FAILED(from->GetLevelDesc(0, &desc)))
        return;
    // D3DFMT_UNKNOWN means keep the source's format; any other value makes the copy convert each
    // level.
    IDirect3DTexture9 *texture = MakeTexture(desc.Width, desc.Height, from->GetLevelCount(), 0,
                                             format != D3DFMT_UNKNOWN ? format : desc.Format, D3DPOOL_MANAGED);
    if (texture == nullptr)
        return;
    // The new chain may be shorter than the one asked for, so only levels present in both are
    // copied.
    const DWORD levels = std::min(texture->GetLevelCount(), from->GetLevelCount());
    for (DWORD level = 0; level < levels; ++level) {
        // Both start as null for each level, since GetSurfaceLevel adds a reference and the
        // releases below must drop only what this pass obtained.
        IDirect3DSurface9 *to = nullptr, *fromLevel = nullptr;
        if (SUCCEEDED(texture->GetSurfaceLevel(level, &to)) && SUCCEEDED(from->GetSurfaceLevel(level, &fromLevel)))
            OutsideLibrary([&] {
                return D3DXLoadSurfaceFromSurface(to, nullptr, nullptr, fromLevel, nullptr, nullptr, D3DX_FILTER_NONE, 0);
            });
        if (to != nullptr)
            to->Release();
        if (fromLevel != nullptr)
            fromLevel->Release();
    }
    mType = eTypePlain;
    TakeD3DTexture(texture);
    UpdateDescription();
    SetVideoMemorySize(source.GetVideoMemorySize());
}

// --- Pixels and queries -------------------------------------------------------------------------

void *K7Texture::Lock(int32_t level, int32_t *pitch) {
    D3DLOCKED_RECT locked;
    if (mpD3DTexture == nullptr || level < 0 || FAILED(mpD3DTexture->LockRect(static_cast<UINT>(level), &locked, nullptr, 0)))
        return nullptr;
    mLocked = 1;
    if (pitch != nullptr)
        *pitch = locked.Pitch;
    return locked.pBits;
}

// mLocked is a flag, not a count: one Unlock resets it whichever level was locked, and even when
// there is no texture.
void K7Texture::Unlock(int32_t level) {
    if (mpD3DTexture != nullptr && level >= 0)
        mpD3DTexture->UnlockRect(static_cast<UINT>(level));
    mLocked = 0;
}

int32_t K7Texture::GetLevelCount() const {
    return mpD3DTexture != nullptr ? static_cast<int32_t>(mpD3DTexture->GetLevelCount()) : 0;
}

// The outputs are written only on success, so callers should test the result before using them.
bool K7Texture::GetLevelSize(int32_t level, int32_t &width, int32_t &height) const {
    D3DSURFACE_DESC desc;
    if (mpD3DTexture == nullptr || level < 0 || FAILED(mpD3DTexture->GetLevelDesc(static_cast<UINT>(level), &desc)))
        return false;
    width = static_cast<int32_t>(desc.Width);
    height = static_cast<int32_t>(desc.Height);
    return true;
}

bool K7Texture::IsDXTFormat() const {
    const D3DFORMAT f = static_cast<D3DFORMAT>(mD3DFormat);
    return f == D3DFMT_DXT1 || f == D3DFMT_DXT2 || f == D3DFMT_DXT3 || f == D3DFMT_DXT4 || f == D3DFMT_DXT5;
}

// The caller's buffer must hold width x height x 4 bytes and receives closely packed rows in B, G,
// R, A order. The size may exceed the level's: a 64 x 32 level read as 128 x 128 fills 65536
// bytes. A smaller size, or any failure, returns silently with the buffer untouched.
void K7Texture::ReadPixels(int32_t level, void *data, int32_t width, int32_t height) const {
    int32_t levelWidth = 0, levelHeight = 0;
    if (data == nullptr || !GetLevelSize(level, levelWidth, levelHeight) || width < levelWidth || height < levelHeight)
        return;
    // The copy does the format conversion, so compressed levels can be read as well, and the
    // texture itself need not be locked.
    IDirect3DTexture9 *copy =
        MakeTexture(static_cast<UINT>(width), static_cast<UINT>(height), 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED);
    if (copy == nullptr)
        return;
    IDirect3DSurface9 *to = nullptr, *from = nullptr;
    HRESULT hr = copy->GetSurfaceLevel(0, &to);
    if (SUCCEEDED(hr))
        hr = mpD3DTexture->GetSurfaceLevel(static_cast<UINT>(level), &from);
    if (SUCCEEDED(hr)) {
        // The level keeps its size in the corner of the copy (no scaling).
        RECT corner;
        corner.right = levelWidth;
        corner.bottom = levelHeight;
        hr = OutsideLibrary(
            [&] { return D3DXLoadSurfaceFromSurface(to, nullptr, &corner, from, nullptr, nullptr, D3DX_FILTER_NONE, 0); });
    }
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(hr) && SUCCEEDED(copy->LockRect(0, &locked, nullptr, D3DLOCK_READONLY))) {
        // Copied row by row because the locked pitch may be wider than width x 4, while the
        // caller's rows have no gaps.
        for (int32_t y = 0; y < height; ++y)
            std::memcpy(static_cast<uint8_t *>(data) + static_cast<size_t>(y) * static_cast<size_t>(width) * 4,
                        static_cast<const uint8_t *>(locked.pBits) + static_cast<size_t>(y) * static_cast<size_t>(locked.Pitch),
                        static_cast<size_t>(width) * 4);
        copy->UnlockRect(0);
    }
    if (to != nullptr)
        to->Release();
    if (from != nullptr)
        from->Release();
    copy->Release();
}

void K7Texture::CopyTopLevelToSurface() const {
    // This call hands over a reference that is released at the end, unlike the mpBackBuffer
    // pointer WrapRenderSurface takes from the device state.
    IDirect3DSurface9 *back = RenderDevice::GetBackBufferSurface();
    IDirect3DSurface9 *top = nullptr;
    if (back != nullptr && mpD3DTexture != nullptr && SUCCEEDED(mpD3DTexture->GetSurfaceLevel(0, &top)))
        OutsideLibrary(
            [&] { return D3DXLoadSurfaceFromSurface(back, nullptr, nullptr, top, nullptr, nullptr, D3DX_FILTER_NONE, 0); });
    if (top != nullptr)
        top->Release();
    if (back != nullptr)
        back->Release();
}

// Averages over the top level how far each pixel is from grey and how far its alpha is from its
// brightness, then stores the class so that later calls skip the scan. Failures return
// eColorClassUnknown without storing it, so a later call tries again.
int32_t K7Texture::ClassifyColor() {
    if (mColorClass != eColorClassUnknown)
        return mColorClass;
    if (mpD3DTexture == nullptr)
        return eColorClassUnknown;
    D3DSURFACE_DESC desc;
    if (FAILED(mpD3DTexture->GetLevelDesc(0, &desc)))
        return eColorClassUnknown;
    IDirect3DTexture9 *source = mpD3DTexture;
    IDirect3DTexture9 *decoded = nullptr;
    if (IsDXTFormat()) {
        // Compressed levels are read through an A8R8G8B8 copy.
        decoded = MakeTexture(desc.Width, desc.Height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED);
        IDirect3DSurface9 *to = nullptr, *from = nullptr;
        if (decoded != nullptr && SUCCEEDED(decoded->GetSurfaceLevel(0, &to)) &&
            SUCCEEDED(mpD3DTexture->GetSurfaceLevel(0, &from)))
            OutsideLibrary(
                [&] { return D3DXLoadSurfaceFromSurface(to, nullptr, nullptr, from, nullptr, nullptr, D3DX_FILTER_NONE, 0); });
        if (to != nullptr)
            to->Release();
        if (from != nullptr)
            from->Release();
        // May be null when the copy could not be made; the test before the scan covers that.
        source = decoded;
    } else if (desc.Format != D3DFMT_X8R8G8B8 && desc.Format != D3DFMT_A8R8G8B8) {
        // Other formats count as coloured without their pixels being examined, and this answer is
        // not stored in mColorClass.
        return eColored;
    }
    D3DLOCKED_RECT locked;
    if (source == nullptr || FAILED(source->LockRect(0, &locked, nullptr, D3DLOCK_READONLY))) {
        if (decoded != nullptr)
            decoded->Release();
        return eColorClassUnknown;
    }
    // Doubles, because a 4096 x 4096 level adds up over 16 million small terms and a float sum
    // would lose them.
    double colorSum = 0.0, alphaSum = 0.0;
    for (UINT y = 0; y < desc.Height; ++y) {
        const uint8_t *row =
            static_cast<const uint8_t *>(locked.pBits) + static_cast<size_t>(y) * static_cast<size_t>(locked.Pitch);
        for (UINT x = 0; x < desc.Width; ++x) {
            const uint8_t *p = row + x * 4;
            const float b = p[0] / 255.0f, g = p[1] / 255.0f, r = p[2] / 255.0f, a = p[3] / 255.0f;
            const float m = (r + g + b) / 3.0f;
            // The distance of the colour from the grey of the same mean: 0 for any grey, about
            // 0.816 for pure red.
            colorSum += std::sqrt((r - m) * (r - m) + (g - m) * (g - m) + (b - m) * (b - m));
            // Small when alpha follows brightness: opaque white adds 0, opaque black adds 1.
            alphaSum += std::fabs(a - m);
        }
    }
    // Unlocked before the release below, since source may be the decoded copy itself.
    source->UnlockRect(0);
    if (decoded != nullptr)
        decoded->Release();
    const double pixels = static_cast<double>(desc.Width) * desc.Height;
    // The threshold is on the average, so a few coloured pixels do not decide it: pure red on a
    // tenth of a grey image gives about 0.08 and stays grey, on a fifth about 0.16 and is
    // coloured. eGreyAlpha also needs an alpha mode other than eTxNoAlpha.
    if (colorSum / pixels >= 0.1)
        mColorClass = eColored;
    else
        mColorClass = mAlphaMode != eTxNoAlpha && alphaSum / pixels < 0.1 ? eGreyAlpha : eGrey;
    return mColorClass;
}
