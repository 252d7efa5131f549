// Reshaping a texture: mip levels, format conversion and DXT compression, the save-game
// thumbnail from the front buffer, and the textures derived from one (bump map, bump-map lookup
// table, detail map, alpha for HDR light maps).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Core/Console.h"
#include "GameApp/Window/GameWindow.h"
#include "Platform/D3D9/D3D9Resources.h"
#include "Platform/D3DX/D3DX9.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/RenderDevice.h"

namespace {

// Copies every level of one texture into another of the same level count.
bool CopyLevels(IDirect3DTexture9 *to, IDirect3DTexture9 *from, DWORD filter) {
    const DWORD levels = std::min(to->GetLevelCount(), from->GetLevelCount());
    bool ok = true;
    for (DWORD level = 0; level < levels && ok; ++level) {
        IDirect3DSurface9 *toLevel = nullptr, *fromLevel = nullptr;
        // GetSurfaceLevel adds a reference, which must be given back below. The pointers start
        // null and the && chain stops at the first failure, so a step that never ran leaves
        // nothing to release.
        ok = SUCCEEDED(to->GetSurfaceLevel(level, &toLevel)) && SUCCEEDED(from->GetSurfaceLevel(level, &fromLevel)) &&
             SUCCEEDED(OutsideLibrary([&] {
                 return D3DXLoadSurfaceFromSurface(toLevel, nullptr, nullptr, fromLevel, nullptr, nullptr, filter, 0);
             }));
        if (toLevel != nullptr)
            toLevel->Release();
        if (fromLevel != nullptr)
            fromLevel->Release();
    }
    return ok;
}

// The game window's client area in desktop coordinates; false without a window.
bool ClientAreaOnDesktop(RECT &rect) {
    auto *window = dynamic_cast<GameWindow_SDL *>(GameWindow::Get());
    if (window == nullptr)
        return false;
    const WindowRect client = window->GetClientRect();
    int left = client.left, top = client.top, right = client.right, bottom = client.bottom;
    if (!window->GetPlatformWindow().ClientToScreen(left, top) ||
        !window->GetPlatformWindow().ClientToScreen(right, bottom))
        return false;
    rect.left = left;
    rect.top = top;
    rect.right = right;
    rect.bottom = bottom;
    return true;
}

} // namespace

void K7Texture::GenerateMipMaps() {
    if (mpD3DTexture == nullptr)
        return;
    // The sRGB flags make the box filter average in linear light and store the result as sRGB
    // again, so the smaller levels do not darken.
    const DWORD filter =
        RenderDevice::GetState().mbGammaCorrect ? D3DX_FILTER_BOX | D3DX_FILTER_SRGB_IN | D3DX_FILTER_SRGB_OUT : D3DX_FILTER_BOX;
    // Level 0 fills the levels below it; no level is added, so a one-level texture stays as it is.
    OutsideLibrary([&] { return D3DXFilterTexture(mpD3DTexture, nullptr, 0, filter); });
    mNumMipLevels = mpD3DTexture->GetLevelCount();
    mbIsMipMapped = mNumMipLevels > 1;
}

// Finishes the new texture before giving up the old one: when creation or copying fails, the old
// texture and its description stay. Success releases the old one, so a pointer taken earlier from
// GetD3DTexture must be fetched again.
bool K7Texture::ReplaceWithCopy(D3DFORMAT format, DWORD filter) {
    D3DSURFACE_DESC desc;
    if (mpD3DTexture == nullptr || FAILED(mpD3DTexture->GetLevelDesc(0, &desc)))
        return false;
    IDirect3DDevice9 *device = mpD3DTexture->Device();
    IDirect3DTexture9 *texture = nullptr;
    if (FAILED(OutsideLibrary([&] {
            return D3DXCreateTexture(device, desc.Width, desc.Height, mpD3DTexture->GetLevelCount(), 0, format,
                                     D3DPOOL_MANAGED, &texture);
        })))
        return false;
    // Compression copies unfiltered only where the new top level keeps the size.
    D3DSURFACE_DESC made;
    // The comparison uses mWidth and mHeight, so the description has to be current when Compress
    // passes D3DX_DEFAULT. A 256 x 256 picture with a 256 x 256 copy goes over texel for texel; a
    // copy of another size keeps the default filter and is rescaled.
    if (filter == D3DX_DEFAULT && SUCCEEDED(texture->GetLevelDesc(0, &made)) && made.Width == mWidth &&
        made.Height == mHeight)
        filter = D3DX_FILTER_NONE;
    if (!CopyLevels(texture, mpD3DTexture, filter)) {
        texture->Release();
        return false;
    }
    TakeD3DTexture(texture);
    UpdateDescription();
    return true;
}

// A texture already in the format is left in place and counts as success. True also means there is
// a device texture, which SetupBumpmap and SetupDetailmap rely on when they go on to use
// mpD3DTexture.
bool K7Texture::ConvertFormat(D3DFORMAT format) {
    D3DSURFACE_DESC desc;
    if (mpD3DTexture == nullptr || FAILED(mpD3DTexture->GetLevelDesc(0, &desc)))
        return false;
    if (desc.Format == format)
        return true;
    return ReplaceWithCopy(format, D3DX_FILTER_NONE);
}

void K7Texture::Compress() {
    D3DSURFACE_DESC desc;
    if (mpD3DTexture == nullptr || FAILED(mpD3DTexture->GetLevelDesc(0, &desc)))
        return;
    D3DFORMAT format;
    switch (desc.Format) {
    case D3DFMT_R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_X8B8G8R8:
        format = D3DFMT_DXT1;
        break;
    case D3DFMT_A8R8G8B8:
    case D3DFMT_A8B8G8R8:
        format = D3DFMT_DXT5;
        break;
    case D3DFMT_A8:
    case D3DFMT_L8:
    case D3DFMT_A8L8:
        // The alpha mode starts as eTxAlphaUnkown, which is not eTxNoAlpha, so a texture nobody
        // has classified takes DXT5 and keeps its alpha.
        format = mAlphaMode != eTxNoAlpha ? D3DFMT_DXT5 : D3DFMT_DXT1;
        break;
    default:
        return;
    }
    ReplaceWithCopy(format, D3DX_DEFAULT);
}

RECT K7Texture::CropToFourThree(const RECT &rect) {
    RECT crop = rect;
    const LONG w = rect.right - rect.left, h = rect.bottom - rect.top;
    // The sign of 3w - 4h tells which side is too long for 4:3. 1920 x 1080 gives 1440: 240
    // columns go from each side, leaving 1440 x 1080. 1280 x 1024 gives -256: 32 rows go from top
    // and bottom, leaving 1280 x 960. The divisions truncate, so other sizes may stay a few pixels
    // too long; an exact 4:3 is returned unchanged.
    const LONG g = 3 * w - 4 * h;
    if (g > 0) {
        crop.left += g / 6;
        crop.right -= g / 6;
    } else if (g < 0) {
        crop.top += (-g / 4) / 2;
        crop.bottom -= (-g / 4) / 2;
    }
    return crop;
}

void K7Texture::CaptureScreen() {
    IDirect3DDevice9 *device = RenderDevice::GetDevice();
    D3DDISPLAYMODE mode;
    if (device == nullptr || FAILED(device->GetDisplayMode(0, &mode)))
        return;
    IDirect3DSurface9 *screen = nullptr;
    if (FAILED(device->CreateOffscreenPlainSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &screen,
                                                  nullptr)))
        return;
    if (FAILED(device->GetFrontBufferData(0, screen))) {
        screen->Release();
        return;
    }
    // Made after the screen was read, so a failed capture leaves the texture's former picture in
    // place.
    CreateWithFormat(256, 256, D3DFMT_X8R8G8B8);
    RECT source;
    source.right = static_cast<LONG>(mode.Width);
    source.bottom = static_cast<LONG>(mode.Height);
    RECT client;
    // A client area from x = -100 to 1180 on a 1920 wide desktop is read from 0 to 1180. A window
    // wholly off to the left or right ends with no width, and the test before the copy rejects it.
    // Without a client area the whole display is the source.
    if (RenderDevice::GetState().mbWindowed && ClientAreaOnDesktop(client)) {
        // Only the part of the window that is on the desktop can be read.
        source.left = std::max<LONG>(client.left, 0);
        source.top = std::max<LONG>(client.top, 0);
        source.right = std::min<LONG>(client.right, static_cast<LONG>(mode.Width));
        source.bottom = std::min<LONG>(client.bottom, static_cast<LONG>(mode.Height));
    }
    const RECT crop = CropToFourThree(source);
    IDirect3DSurface9 *top = nullptr;
    if (mpD3DTexture != nullptr && crop.left < crop.right && crop.top < crop.bottom &&
        SUCCEEDED(mpD3DTexture->GetSurfaceLevel(0, &top))) {
        OutsideLibrary(
            [&] { return D3DXLoadSurfaceFromSurface(top, nullptr, nullptr, screen, nullptr, &crop, D3DX_FILTER_LINEAR, 0); });
        top->Release();
        UpdateDescription();
        Compress();
    }
    screen->Release();
}

// --- Derived textures ---------------------------------------------------------------------------

K7Texture *K7Texture::GetBumpmap() {
    // A child with neither bit is dropped and made anew. The child returned stays owned by this
    // texture, so callers must not delete it.
    if (mpBumpmap != nullptr && (mpBumpmap->mTextureDataFormats.mFlags & (eDataImage | eDataBumpmapMade)) == 0)
        SetBumpmapChild(nullptr);
    if (mpBumpmap == nullptr) {
        auto *bumpmap = new K7Texture();
        // Works on a copy, because SetupBumpmap replaces the pixels of the texture it is called
        // on. D3DFMT_UNKNOWN is 0, which asks CopyFrom for the source's own format.
        bumpmap->CopyFrom(*this, D3DFMT_UNKNOWN);
        bumpmap->SetupBumpmap();
        SetBumpmapChild(bumpmap);
        mTextureDataFormats.mFlags |= eDataBumpmap;
    }
    return mpBumpmap;
}

K7Texture *K7Texture::GetDetailmap(float brightness) {
    if (K7Texture **found = mDetailMaps.GetValue(brightness); found != nullptr && *found != nullptr)
        return *found;
    // Set when a map is made, not when one is found: requests for 0.5, 0.25 and 0.5 again leave
    // 0.25 here. A saved body holds the one map of this brightness.
    mDetailMapBrightness = brightness;
    auto *map = new K7Texture();
    map->CopyFrom(*this, D3DFMT_UNKNOWN);
    map->SetupDetailmap(brightness);
    AddDetailMap(brightness, map);
    mTextureDataFormats.mFlags |= eDataDetailmap;
    return map;
}

bool K7Texture::SetupBumpmapLookup(int32_t width, int32_t height) {
    if (mType == eTypeBumpmapLookup)
        return false;
    _ReleaseD3DTexture();
    mType = eTypeBumpmapLookup;
    // A negative size is stored as 0, not as the huge number an unsigned cast would give. With an
    // empty size or no device, `texture` stays null and the method still returns true with the
    // type changed.
    mWidth = static_cast<uint32_t>(std::max(width, 0));
    mHeight = static_cast<uint32_t>(std::max(height, 0));
    IDirect3DDevice9 *device = RenderDevice::GetDevice();
    IDirect3DTexture9 *texture = nullptr;
    if (device != nullptr && width > 0 && height > 0)
        OutsideLibrary([&] {
            return D3DXCreateTexture(device, static_cast<UINT>(width), static_cast<UINT>(height), 1, 0, D3DFMT_A8R8G8B8,
                                     D3DPOOL_MANAGED, &texture);
        });
    D3DLOCKED_RECT locked;
    if (texture != nullptr && SUCCEEDED(texture->LockRect(0, &locked, nullptr, 0))) {
        // A quarter turn is spread over 1.15 widths, so the last column stops short of 90 degrees.
        // For width 256, x = 0 gives blue 127 and green 254 (word 0xFF7FFE7F); x = 255 is about 78
        // degrees, with blue 251 and green 153. The rows are all alike, since y does not enter.
        const float step = (3.14159265f / 2.0f) / (static_cast<float>(width) * 1.15f);
        for (int32_t y = 0; y < height; ++y) {
            auto *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(locked.pBits) +
                                                     static_cast<size_t>(y) * static_cast<size_t>(locked.Pitch));
            for (int32_t x = 0; x < width; ++x) {
                const float theta = static_cast<float>(x) * step;
                const auto blue = static_cast<uint32_t>((std::sin(theta) + 1.0f) * 127.0f);
                const auto green = static_cast<uint32_t>((std::cos(theta) + 1.0f) * 127.0f);
                row[x] = 0xFF000000u | 127u << 16 | green << 8 | blue;
            }
        }
        texture->UnlockRect(0);
    }
    TakeD3DTexture(texture);
    UpdateDescription();
    // Computed in 64 bits and held to INT32_MAX, so a large size cannot overflow the count; 256 x
    // 64 gives 65536 bytes.
    if (texture != nullptr)
        SetVideoMemorySize(static_cast<int32_t>(std::min<int64_t>(int64_t(width) * height * 4, INT32_MAX)));
    ConsoleOut(2, "Render") << "Setup Bumpmap Lookup: \"" << mName << "\"\n";
    return true;
}

void K7Texture::SetupBumpmap() {
    if (mType == eTypeBumpmap || mpD3DTexture == nullptr)
        return;
    // Set before the steps that can fail, so a later call does not repeat a failed attempt.
    mType = eTypeBumpmap;
    D3DSURFACE_DESC desc;
    if (!ConvertFormat(D3DFMT_A8L8) || FAILED(mpD3DTexture->GetLevelDesc(0, &desc)))
        return;
    const D3DFORMAT bumpFormat = RenderDevice::GetState().mBumpMapFormat;
    IDirect3DTexture9 *bump = nullptr;
    if (FAILED(OutsideLibrary([&] {
            return D3DXCreateTexture(mpD3DTexture->Device(), desc.Width, desc.Height, 0, 0, bumpFormat, D3DPOOL_MANAGED,
                                     &bump);
        })))
        return;
    D3DLOCKED_RECT from, to;
    if (FAILED(mpD3DTexture->LockRect(0, &from, nullptr, D3DLOCK_READONLY))) {
        bump->Release();
        return;
    }
    if (FAILED(bump->LockRect(0, &to, nullptr, 0))) {
        mpD3DTexture->UnlockRect(0);
        bump->Release();
        return;
    }
    const int32_t w = static_cast<int32_t>(desc.Width), h = static_cast<int32_t>(desc.Height);
    // A8L8: the luminance in the low byte, alpha in the high byte.
    auto pixel = [&](int32_t x, int32_t y) {
        return static_cast<const uint8_t *>(from.pBits) + static_cast<size_t>(y) * static_cast<size_t>(from.Pitch) +
               static_cast<size_t>(x) * 2;
    };
    // D3DX may hand back another format than the one asked for, so the texel layout below follows
    // what was really made.
    D3DSURFACE_DESC bumpDesc;
    bump->GetLevelDesc(0, &bumpDesc);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t *row = static_cast<uint8_t *>(to.pBits) + static_cast<size_t>(y) * static_cast<size_t>(to.Pitch);
        // Neighbours wrap around the edges.
        const int32_t up = (y + h - 1) % h, down = (y + 1) % h;
        for (int32_t x = 0; x < w; ++x) {
            const int32_t left = (x + w - 1) % w, right = (x + 1) % w;
            // Half the difference lies between -127 and 127 and so fits a signed byte. Left 200
            // and right 100 give du 50; up 200 and down 100 give dv -50, stored as 206.
            const int32_t du = (int32_t(pixel(left, y)[0]) - int32_t(pixel(right, y)[0])) / 2;
            const int32_t dv = -((int32_t(pixel(x, up)[0]) - int32_t(pixel(x, down)[0])) / 2);
            const uint8_t alpha = pixel(x, y)[1];
            switch (bumpDesc.Format) {
            case D3DFMT_V8U8:
                row[x * 2] = static_cast<uint8_t>(du);
                row[x * 2 + 1] = static_cast<uint8_t>(dv);
                break;
            case D3DFMT_L6V5U5: {
                // U takes the low 5 bits, V the next 5 and the luminance the top 6. With du 50, dv
                // -50 and alpha 255 the parts are 6, -7 (25 in 5 bits) and 63, so the word is
                // 0xFF26.
                const uint16_t word = static_cast<uint16_t>(((du >> 3) & 0x1F) | ((dv >> 3) & 0x1F) << 5 | (alpha >> 2) << 10);
                std::memcpy(row + x * 2, &word, 2);
                break;
            }
            case D3DFMT_X8L8V8U8:
                row[x * 4] = static_cast<uint8_t>(du);
                row[x * 4 + 1] = static_cast<uint8_t>(dv);
                row[x * 4 + 2] = alpha;
                row[x * 4 + 3] = 0;
                break;
            case D3DFMT_X8R8G8B8:
                std::memset(row + x * 4, 0, 4);
                break;
            default:
                break;
            }
        }
    }
    // Both levels are unlocked before TakeD3DTexture releases the source. UpdateDescription then
    // sets mbIsMipMapped from the bump texture; just its top level has been written, so
    // GenerateMipMaps fills the others.
    bump->UnlockRect(0);
    mpD3DTexture->UnlockRect(0);
    TakeD3DTexture(bump);
    UpdateDescription();
    if (mbIsMipMapped)
        GenerateMipMaps();
    ConsoleOut(2, "Render") << "Setup Bumpmap: \"" << mName << "\"\n";
}

void K7Texture::SetupDetailmap(float brightness) {
    D3DSURFACE_DESC desc;
    if (!ConvertFormat(D3DFMT_A8R8G8B8) || FAILED(mpD3DTexture->GetLevelDesc(0, &desc)))
        return;
    int32_t pitch = 0;
    auto *bits = static_cast<uint8_t *>(Lock(0, &pitch));
    if (bits == nullptr)
        return;
    // The darkest channel, doubled.
    int32_t m = 512;
    // Alpha, the fourth byte, takes no part. The start value 512 lies above the largest possible 2
    // x 255 = 510, so the first channel read replaces it.
    for (UINT y = 0; y < desc.Height; ++y) {
        const uint8_t *row = bits + static_cast<size_t>(y) * static_cast<size_t>(pitch);
        for (UINT x = 0; x < desc.Width; ++x)
            for (int c = 0; c < 3; ++c)
                m = std::min<int32_t>(m, 2 * row[x * 4 + c]);
    }
    // With brightness 0.5 and a darkest channel of 50, v is 127.5, m is 100 and range is 155:
    // channel 50 becomes 127, 80 becomes 176, and 128 or more becomes 255.
    const float v = (1.0f - brightness) * 255.0f;
    const float range = static_cast<float>(255 - m);
    for (UINT y = 0; y < desc.Height; ++y) {
        uint8_t *row = bits + static_cast<size_t>(y) * static_cast<size_t>(pitch);
        for (UINT x = 0; x < desc.Width; ++x)
            for (int c = 0; c < 3; ++c) {
                const float stretched = static_cast<float>(std::min(2 * row[x * 4 + c], 255) - m);
                // A picture with no channel below half brightness has no range: it stays at v.
                const float u = range != 0.0f ? stretched / range : 0.0f;
                const float value = v + (255.0f - v) * u;
                // A brightness outside 0 to 1 puts v outside 0 to 255, so the value is held to the
                // range of a byte before the cast.
                row[x * 4 + c] = value <= 0.0f ? 0 : value >= 255.0f ? 255 : static_cast<uint8_t>(value);
            }
    }
    mDetailMapBrightness = brightness;
    Unlock(0);
    ConsoleOut(2, "Render") << "Setup Detailmap: \"" << mName << "\"\n";
}

void K7Texture::SetupAlphaHDR() {
    if (mbAlphaHDR)
        return;
    // Set even when there is no texture yet; a later call then does nothing until Clear resets the
    // flag.
    mbAlphaHDR = true;
    D3DSURFACE_DESC desc;
    if (mpD3DTexture == nullptr || !ConvertFormat(D3DFMT_A8R8G8B8) || FAILED(mpD3DTexture->GetLevelDesc(0, &desc)))
        return;
    int32_t pitch = 0;
    auto *bits = static_cast<uint8_t *>(Lock(0, &pitch));
    if (bits == nullptr)
        return;
    for (UINT y = 0; y < desc.Height; ++y) {
        uint8_t *row = bits + static_cast<size_t>(y) * static_cast<size_t>(pitch);
        // Alpha values 8 to 255 become 127 and 0 to 7 stay, so 200 gives 127 and 7 remains 7; the
        // colour bytes are unchanged.
        for (UINT x = 0; x < desc.Width; ++x)
            if (row[x * 4 + 3] > 7)
                row[x * 4 + 3] = 127;
    }
    Unlock(0);
}
