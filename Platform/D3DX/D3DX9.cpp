// The D3DX functions over the device, the pixel converter and the image files.
#include "Platform/D3DX/D3DX9.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Platform/D3D9/D3D9Formats.h"
#include "Platform/D3DX/D3DXImageFile.h"
#include "Platform/D3DX/D3DXPixels.h"

namespace {

// Loads images from memory or from other surfaces into Direct3D surfaces and textures, builds
// their mip levels, and saves them as DDS or PNG. Pixels come in as raw bytes, from the device or
// from a parsed file. They are then copied unchanged, handed to the block encoder, or decoded to
// four floats a pixel, scaled and encoded in the destination's format. Surface bytes pass through
// the device's ReadSurfaceBytes and WriteSurfaceBytes, a whole surface at a time. Rectangles are
// half-open, with right and bottom just past the last pixel, and loads check them before touching
// pixels.
RECT Whole(UINT width, UINT height) {
    RECT r;
    r.right = static_cast<LONG>(width);
    r.bottom = static_cast<LONG>(height);
    return r;
}

// The signed tests come first so that the casts are sound: once left >= 0 and left < right hold,
// right is positive. Empty and inverted rectangles fail. In a 256 x 256 surface (0, 0, 256, 256)
// passes, while (10, 10, 10, 20) fails because it has no width.
bool RectWithin(const RECT &r, UINT width, UINT height) {
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && static_cast<UINT>(r.right) <= width &&
           static_cast<UINT>(r.bottom) <= height;
}

bool KnownFilter(DWORD filter) {
    // D3DX_DEFAULT has all its bits set, so it would fail the mask test below and has to be
    // accepted first.
    if (filter == D3DX_DEFAULT) {
        return true;
    }
    // The low byte picks one filter kind and the higher bits are flags. A filter of 0 is refused
    // because its kind lies below D3DX_FILTER_NONE, and so is a value with a flag outside `known`.
    DWORD kind = filter & 0xFF;
    DWORD known = 0xFF | D3DX_FILTER_DITHER | D3DX_FILTER_SRGB | 0x00070000 /* mirror */;
    return kind >= D3DX_FILTER_NONE && kind <= D3DX_FILTER_BOX && (filter & ~known) == 0;
}

// The default filter is the triangle filter; ours averages the covered area like the box.
DWORD Resolve(DWORD filter, DWORD defaultFilter) { return filter == D3DX_DEFAULT ? defaultFilter : filter; }

// Rounds up and leaves exact powers alone: 300 gives 512, 256 gives 256, and 0 gives 1.
UINT NextPowerOfTwo(UINT v) {
    UINT p = 1;
    // The second test ends the loop at 2^31. For a larger v another shift would turn p into 0, and
    // the loop would never finish.
    while (p < v && p < (1u << 31)) {
        p <<= 1;
    }
    return p;
}

// The device hands back the whole surface, and the decoder then takes only `rect` from it, so
// `image` has the rectangle's size. Even a small rectangle costs a full read-back.
HRESULT ReadSurfaceImage(IDirect3DSurface9 *surface, const RECT &rect, D3DXFloatImage &image) {
    std::vector<uint8_t> bytes;
    HRESULT hr = surface->Device()->ReadSurfaceBytes(surface, bytes);
    if (FAILED(hr)) {
        return hr;
    }
    const D3DSURFACE_DESC &d = surface->Desc();
    if (!D3DXDecodePixels(d.Format, bytes.data(), D3D9RowPitch(d.Format, d.Width), d.Width, d.Height, rect, image)) {
        return D3DERR_INVALIDCALL;
    }
    return D3D_OK;
}

// Writes `image` into `rect` of the surface (the rest of the surface keeps its pixels).
HRESULT WriteSurfaceImage(IDirect3DSurface9 *surface, const RECT &rect, const D3DXFloatImage &image) {
    const D3DSURFACE_DESC &d = surface->Desc();
    std::vector<uint8_t> bytes;
    // An image that covers the whole surface is encoded directly. This saves the read-back the
    // other branch needs, since no old pixels survive.
    if (RectWithin(rect, d.Width, d.Height) && rect.left == 0 && rect.top == 0 &&
        static_cast<UINT>(rect.right) == d.Width && static_cast<UINT>(rect.bottom) == d.Height) {
        if (!D3DXEncodePixels(image, d.Format, bytes)) {
            return D3DERR_INVALIDCALL;
        }
    } else {
        D3DXFloatImage whole;
        // WriteSurfaceBytes is given a complete surface, so a partial write reads the old pixels
        // first, lays the new rows over them and encodes the result as a whole.
        HRESULT hr = ReadSurfaceImage(surface, Whole(d.Width, d.Height), whole);
        if (FAILED(hr)) {
            return hr;
        }
        // The image must be exactly as large as `rect`, since the loop takes its extent from the
        // image and only its starting corner from the rectangle. Callers ensure this by scaling to
        // the rectangle's size first. A row is four floats a pixel, so 16 pixels move 256 bytes.
        for (UINT y = 0; y < image.height; ++y) {
            std::memcpy(whole.At(static_cast<UINT>(rect.left), static_cast<UINT>(rect.top) + y), image.At(0, y),
                        image.width * 4 * sizeof(float));
        }
        if (!D3DXEncodePixels(whole, d.Format, bytes)) {
            return D3DERR_INVALIDCALL;
        }
    }
    return surface->Device()->WriteSurfaceBytes(surface, bytes.data(), bytes.size());
}

// The format reported to callers and used for new textures. The bytes in file.levels are described
// by file.format instead, and that is what the decoding and copying code has to use.
D3DFORMAT FileFormatOf(const D3DXImageFileData &file) { return file.isPng ? D3DFMT_A8R8G8B8 : file.format; }

// Whether a load moves one whole level into a whole surface of the same format and size with no
// transfer function: then the bytes are copied as they are (compressed blocks bit for bit), as
// D3DX does, instead of being decoded and encoded again.
bool IsPlainCopy(D3DFORMAT from, const RECT &source, UINT sourceWidth, UINT sourceHeight, D3DFORMAT to,
                 const RECT &dest, const D3DSURFACE_DESC &destDesc, DWORD filter) {
    auto whole = [](const RECT &r, UINT w, UINT h) {
        return r.left == 0 && r.top == 0 && static_cast<UINT>(r.right) == w && static_cast<UINT>(r.bottom) == h;
    };
    // D3DX_DEFAULT is tested on its own because its set bits include the sRGB flags, which would
    // otherwise rule out the copy. Equal sizes alone are not enough: a 128 x 128 part of a 256 x
    // 256 level still goes through decoding.
    return from == to && (filter == D3DX_DEFAULT || (filter & D3DX_FILTER_SRGB) == 0) &&
           whole(source, sourceWidth, sourceHeight) && whole(dest, destDesc.Width, destDesc.Height) &&
           sourceWidth == destDesc.Width && sourceHeight == destDesc.Height;
}

// Whether a load compresses a whole level of 8-bit colour into DXT blocks of the same size with
// no transfer function: then the bytes go to the block encoder as they are (the same blocks as
// through four floats a pixel, without the trip).
bool IsByteColourToBlocks(D3DFORMAT from, const RECT &source, UINT sourceWidth, UINT sourceHeight, D3DFORMAT to,
                          const RECT &dest, const D3DSURFACE_DESC &destDesc, DWORD filter) {
    const D3D9FormatInfo *info = D3D9GetFormatInfo(to);
    const bool byteColour =
        from == D3DFMT_A8R8G8B8 || from == D3DFMT_X8R8G8B8 || from == D3DFMT_A8B8G8R8 || from == D3DFMT_X8B8G8R8;
    // Passing `to` as both formats makes IsPlainCopy's format test true, which leaves just its
    // tests of rectangles, sizes and the sRGB flags. The source format has already been checked by
    // byteColour.
    return byteColour && info && info->blockCompressed && IsPlainCopy(to, source, sourceWidth, sourceHeight, to, dest,
                                                                      destDesc, filter);
}

// 8-bit colour in place as r, g, b, a (alpha 1 where the format has none).
void ToRgba(D3DFORMAT format, std::vector<uint8_t> &bytes) {
    // D3DFMT_A8R8G8B8 names its channels from the high bits down, so in little-endian memory a
    // pixel is b, g, r, a. Swapping the first and third bytes turns 10 20 30 40 into 30 20 10 40.
    // The A8B8G8R8 kinds already lie in r, g, b, a order.
    const bool bgr = format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8;
    const bool opaque = format == D3DFMT_X8R8G8B8 || format == D3DFMT_X8B8G8R8;
    for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
        if (bgr) {
            std::swap(bytes[i], bytes[i + 2]);
        }
        // The X byte carries no defined value, so it is overwritten before the block encoder can
        // read it as alpha.
        if (opaque) {
            bytes[i + 3] = 255;
        }
    }
}

void FillInfo(const D3DXImageFileData &file, D3DXIMAGE_INFO *info) {
    // The information is optional for the loading functions, so null simply skips it.
    if (info) {
        info->Width = file.width;
        info->Height = file.height;
        info->Depth = 1;
        info->MipLevels = static_cast<UINT>(file.levels.size());
        info->Format = FileFormatOf(file);
        info->ResourceType = D3DRTYPE_TEXTURE;
        info->ImageFileFormat = file.isPng ? D3DXIFF_PNG : D3DXIFF_DDS;
    }
}

// The nearest format the device takes when it refuses the one asked for.
D3DFORMAT FallbackFormat(const D3D9CapsProfile &profile, D3DFORMAT format, bool renderTarget) {
    auto supported = [&](D3DFORMAT f) {
        return renderTarget ? profile.SupportsRenderTargetFormat(f) : profile.SupportsTextureFormat(f);
    };
    // A supported format is kept. Otherwise the substitutes are tried in order, and D3DFMT_UNKNOWN
    // tells the caller that none of them fits. Render targets and plain textures are checked
    // against separate lists of the profile.
    if (format != D3DFMT_UNKNOWN && supported(format)) {
        return format;
    }
    const D3D9FormatInfo *info = D3D9GetFormatInfo(format);
    // A format without an entry in the table is treated as having alpha, so it falls to A8R8G8B8
    // and not to the X8 format that would drop the channel.
    bool alpha = !info || info->hasAlpha;
    // Tested before the 8-bit choices so that R32F data stays floating point where the device
    // allows it.
    if (format == D3DFMT_R32F && supported(D3DFMT_A16B16G16R16F)) {
        return D3DFMT_A16B16G16R16F;
    }
    if (!alpha && supported(D3DFMT_X8R8G8B8)) {
        return D3DFMT_X8R8G8B8;
    }
    if (supported(D3DFMT_A8R8G8B8)) {
        return D3DFMT_A8R8G8B8;
    }
    return D3DFMT_UNKNOWN;
}

HRESULT ToBuffer(const std::vector<uint8_t> &bytes, ID3DXBuffer **buffer) {
    ID3DXBuffer *b = nullptr;
    // A failed allocation becomes an error code here, and *buffer is set only once the bytes are
    // in place. On success the caller owns the new buffer.
    try {
        b = new ID3DXBuffer(bytes.size());
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(b->GetBufferPointer(), bytes.data(), bytes.size());
    *buffer = b;
    return D3D_OK;
}

HRESULT SaveLevels(D3DXIMAGE_FILEFORMAT fileFormat, D3DFORMAT format, UINT width, UINT height,
                   std::vector<std::vector<uint8_t>> levels, ID3DXBuffer **buffer) {
    std::vector<uint8_t> file;
    // DDS takes the whole list of levels, while PNG uses only levels[0], so the list must hold at
    // least one entry.
    if (fileFormat == D3DXIFF_DDS) {
        D3DXImageFileData image;
        image.format = format;
        image.width = width;
        image.height = height;
        image.levels = std::move(levels);
        if (!D3DXWriteDds(image, file)) {
            return D3DERR_INVALIDCALL;
        }
    } else if (fileFormat == D3DXIFF_PNG) {
        D3DXFloatImage pixels;
        if (!D3DXDecodePixels(format, levels[0].data(), D3D9RowPitch(format, width), width, height, Whole(width, height),
                              pixels)) {
            return D3DERR_INVALIDCALL;
        }
        std::vector<uint8_t> rgba;
        // A8B8G8R8 lies in memory as r, g, b, a, the byte order of the `rgba` buffer handed to the
        // PNG writer.
        D3DXEncodePixels(pixels, D3DFMT_A8B8G8R8, rgba);
        if (!D3DXWritePng(rgba.data(), width, height, file)) {
            return D3DERR_INVALIDCALL;
        }
    } else {
        return D3DERR_INVALIDCALL;
    }
    return ToBuffer(file, buffer);
}

}  // namespace

HRESULT D3DXCreateTexture(IDirect3DDevice9 *device, UINT width, UINT height, UINT mipLevels, DWORD usage,
                          D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9 **texture) {
    if (!device || !texture) {
        return D3DERR_INVALIDCALL;
    }
    *texture = nullptr;
    bool noWidth = width == 0 || width == D3DX_DEFAULT || width == D3DX_DEFAULT_NONPOW2;
    bool noHeight = height == 0 || height == D3DX_DEFAULT || height == D3DX_DEFAULT_NONPOW2;
    // With neither size given the texture is 256 x 256. With one given the other follows it, so 0
    // x 128 becomes 128 x 128.
    if (noWidth && noHeight) {
        width = height = 256;
    } else if (noWidth) {
        width = height;
    } else if (noHeight) {
        height = width;
    }
    const D3D9CapsProfile &profile = device->Profile();
    // The usage selects which list of formats applies, so the same request can give a different
    // format for a render target than for a plain texture.
    D3DFORMAT chosen = FallbackFormat(profile, format, (usage & D3DUSAGE_RENDERTARGET) != 0);
    if (chosen == D3DFMT_UNKNOWN) {
        return D3DERR_NOTAVAILABLE;
    }
    width = std::min<UINT>(width, profile.maxTextureSize);
    height = std::min<UINT>(height, profile.maxTextureSize);
    const D3D9FormatInfo *info = D3D9GetFormatInfo(chosen);
    // Block formats store 4 x 4 pixel blocks, so the top level is rounded up to whole blocks: 30
    // becomes 32, 33 becomes 36, and a multiple of 4 stays. The format has to be settled before
    // this, since a fallback may not be compressed.
    if (info->blockCompressed) {
        width = (width + 3) & ~3u;
        height = (height + 3) & ~3u;
    }
    // Counted from the final size, after clamping and rounding, so that the request is limited to
    // the chain this texture can really have. Zero and D3DX_DEFAULT ask for that full chain.
    UINT full = D3D9FullMipCount(width, height);
    UINT levels = mipLevels == 0 || mipLevels == D3DX_DEFAULT ? full : std::min(mipLevels, full);
    return device->CreateTexture(width, height, levels, usage, chosen, pool, texture, nullptr);
}

HRESULT D3DXGetImageInfoFromFileInMemory(const void *data, UINT dataSize, D3DXIMAGE_INFO *info) {
    D3DXImageFileData file;
    std::string error;
    if (!data || dataSize == 0 || !info) {
        return D3DERR_INVALIDCALL;
    }
    // The information is the header's: the levels are checked, not copied.
    if (!D3DXReadImageFile(data, dataSize, file, error, true)) {
        return D3DXERR_INVALIDDATA;
    }
    // MipLevels comes from the number of entries in file.levels, so a header-only read still has
    // to leave one entry for each level.
    FillInfo(file, info);
    return D3D_OK;
}

HRESULT D3DXLoadSurfaceFromSurface(IDirect3DSurface9 *destination, const PALETTEENTRY *destPalette,
                                   const RECT *destRect, IDirect3DSurface9 *source, const PALETTEENTRY *sourcePalette,
                                   const RECT *sourceRect, DWORD filter, D3DCOLOR colorKey) {
    // Palettes and colour keys are refused, not ignored. Both surfaces must belong to one device.
    if (!destination || !source || destPalette || sourcePalette || colorKey != 0 || !KnownFilter(filter) ||
        destination->Device() != source->Device()) {
        return D3DERR_INVALIDCALL;
    }
    const D3DSURFACE_DESC &sd = source->Desc();
    const D3DSURFACE_DESC &dd = destination->Desc();
    RECT s = sourceRect ? *sourceRect : Whole(sd.Width, sd.Height);
    RECT d = destRect ? *destRect : Whole(dd.Width, dd.Height);
    if (!RectWithin(s, sd.Width, sd.Height) || !RectWithin(d, dd.Width, dd.Height)) {
        return D3DERR_INVALIDCALL;
    }
    // The cheapest route is tried first: bytes unchanged, then bytes to the block encoder, then
    // the float image. Only the last can crop, scale or apply sRGB flags, so the first two insist
    // on whole surfaces of equal size.
    if (IsPlainCopy(sd.Format, s, sd.Width, sd.Height, dd.Format, d, dd, filter)) {
        std::vector<uint8_t> bytes;
        HRESULT hr = source->Device()->ReadSurfaceBytes(source, bytes);
        return FAILED(hr) ? hr : destination->Device()->WriteSurfaceBytes(destination, bytes.data(), bytes.size());
    }
    if (IsByteColourToBlocks(sd.Format, s, sd.Width, sd.Height, dd.Format, d, dd, filter)) {
        std::vector<uint8_t> bytes, blocks;
        HRESULT hr = source->Device()->ReadSurfaceBytes(source, bytes);
        if (FAILED(hr)) {
            return hr;
        }
        // The block encoder is given r, g, b, a bytes whatever the source order was, so this step
        // must come before D3DXCompressBlocks.
        ToRgba(sd.Format, bytes);
        if (!D3DXCompressBlocks(bytes.data(), sd.Width, sd.Height, dd.Format, blocks)) {
            return D3DERR_INVALIDCALL;
        }
        return destination->Device()->WriteSurfaceBytes(destination, blocks.data(), blocks.size());
    }
    D3DXFloatImage pixels;
    HRESULT hr = ReadSurfaceImage(source, s, pixels);
    if (FAILED(hr)) {
        return hr;
    }
    // Scaling to the destination rectangle's size also meets the size rule of WriteSurfaceImage,
    // for example 64 x 32 for the rectangle (16, 16, 80, 48).
    D3DXFloatImage scaled = D3DXScaleImage(pixels, static_cast<UINT>(d.right - d.left),
                                           static_cast<UINT>(d.bottom - d.top), Resolve(filter, D3DX_FILTER_TRIANGLE));
    return WriteSurfaceImage(destination, d, scaled);
}

HRESULT D3DXLoadSurfaceFromFileInMemory(IDirect3DSurface9 *destination, const PALETTEENTRY *destPalette,
                                        const RECT *destRect, const void *data, UINT dataSize, const RECT *sourceRect,
                                        DWORD filter, D3DCOLOR colorKey, D3DXIMAGE_INFO *sourceInfo) {
    if (!destination || destPalette || !data || dataSize == 0 || colorKey != 0 || !KnownFilter(filter)) {
        return D3DERR_INVALIDCALL;
    }
    D3DXImageFileData file;
    std::string error;
    // The file is parsed before the rectangles are checked, because its width and height are the
    // limits for sourceRect. Only its top level is loaded; further levels are ignored here.
    if (!D3DXReadImageFile(data, dataSize, file, error)) {
        return D3DXERR_INVALIDDATA;
    }
    const D3DSURFACE_DESC &dd = destination->Desc();
    RECT s = sourceRect ? *sourceRect : Whole(file.width, file.height);
    RECT d = destRect ? *destRect : Whole(dd.Width, dd.Height);
    if (!RectWithin(s, file.width, file.height) || !RectWithin(d, dd.Width, dd.Height)) {
        return D3DERR_INVALIDCALL;
    }
    // Compares file.format, which describes the stored bytes, and not the format FileFormatOf
    // reports for a PNG.
    if (IsPlainCopy(file.format, s, file.width, file.height, dd.Format, d, dd, filter)) {
        HRESULT hr = destination->Device()->WriteSurfaceBytes(destination, file.levels[0].data(), file.levels[0].size());
        if (SUCCEEDED(hr)) {
            FillInfo(file, sourceInfo);
        }
        return hr;
    }
    D3DXFloatImage pixels;
    if (!D3DXDecodePixels(file.format, file.levels[0].data(), D3D9RowPitch(file.format, file.width), file.width,
                          file.height, s, pixels)) {
        return D3DXERR_INVALIDDATA;
    }
    D3DXFloatImage scaled = D3DXScaleImage(pixels, static_cast<UINT>(d.right - d.left),
                                           static_cast<UINT>(d.bottom - d.top), Resolve(filter, D3DX_FILTER_TRIANGLE));
    HRESULT hr = WriteSurfaceImage(destination, d, scaled);
    // As on the copy path above, sourceInfo is filled only after the write succeeds, so a failed
    // load leaves the caller's structure as it was.
    if (SUCCEEDED(hr)) {
        FillInfo(file, sourceInfo);
    }
    return hr;
}

HRESULT D3DXFilterTexture(IDirect3DTexture9 *texture, const PALETTEENTRY *palette, UINT sourceLevel, DWORD filter) {
    if (!texture || palette || !KnownFilter(filter)) {
        return D3DERR_INVALIDCALL;
    }
    if (sourceLevel == D3DX_DEFAULT) {
        sourceLevel = 0;
    }
    UINT levels = texture->GetLevelCount();
    if (sourceLevel >= levels) {
        return D3DERR_INVALIDCALL;
    }
    // The default becomes the box filter before the kind is examined, so the code below works with
    // a real filter value.
    filter = Resolve(filter, D3DX_FILTER_BOX);
    // With no filter asked for, the lower levels keep whatever they hold and the call still
    // succeeds.
    if ((filter & 0xFF) == D3DX_FILTER_NONE) {
        return D3D_OK;
    }
    IDirect3DSurface9 *previous = texture->LevelSurface(sourceLevel);
    D3DXFloatImage pixels;
    HRESULT hr = ReadSurfaceImage(previous, Whole(previous->Desc().Width, previous->Desc().Height), pixels);
    // Each level is scaled from the one above it: 256 x 256 gives 128 x 128, which gives 64 x 64.
    // If the source is already the last level the loop does not run, and hr still reports the
    // read.
    for (UINT level = sourceLevel + 1; SUCCEEDED(hr) && level < levels; ++level) {
        IDirect3DSurface9 *surface = texture->LevelSurface(level);
        D3DXFloatImage next = D3DXScaleImage(pixels, surface->Desc().Width, surface->Desc().Height, filter);
        hr = WriteSurfaceImage(surface, Whole(surface->Desc().Width, surface->Desc().Height), next);
        // The unencoded floats are carried on to the next level, so rounding or block compression
        // in one level does not build up in those below it.
        pixels = std::move(next);
    }
    return hr;
}

HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9 *device, const void *data, UINT dataSize, UINT width,
                                            UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                            DWORD filter, DWORD mipFilter, D3DCOLOR colorKey,
                                            D3DXIMAGE_INFO *sourceInfo, PALETTEENTRY *palette,
                                            IDirect3DTexture9 **texture) {
    if (!device || !data || dataSize == 0 || !texture || palette || colorKey != 0 || !KnownFilter(filter) ||
        !KnownFilter(mipFilter)) {
        return D3DERR_INVALIDCALL;
    }
    *texture = nullptr;
    D3DXImageFileData file;
    std::string error;
    if (!D3DXReadImageFile(data, dataSize, file, error)) {
        return D3DXERR_INVALIDDATA;
    }
    // For a file 300 pixels wide, 0 or D3DX_DEFAULT gives 512, D3DX_FROM_FILE or
    // D3DX_DEFAULT_NONPOW2 gives 300, and a plain 200 stays 200.
    auto size = [](UINT asked, UINT fromFile) {
        if (asked == 0 || asked == D3DX_DEFAULT) {
            return NextPowerOfTwo(fromFile);
        }
        return asked == D3DX_FROM_FILE || asked == D3DX_DEFAULT_NONPOW2 ? fromFile : asked;
    };
    width = size(width, file.width);
    height = size(height, file.height);
    if (format == D3DFMT_UNKNOWN || format == D3DFMT_FROM_FILE) {
        format = FileFormatOf(file);
    }
    if (mipLevels == D3DX_FROM_FILE) {
        mipLevels = static_cast<UINT>(file.levels.size());
    }
    // Built in a local pointer so that *texture stays null until the levels are ready.
    IDirect3DTexture9 *created = nullptr;
    // The texture may come back with another size or format than asked for, through clamping,
    // block rounding or a fallback. The comparison below therefore asks the created texture, not
    // the arguments.
    HRESULT hr = D3DXCreateTexture(device, width, height, mipLevels, usage, format, pool, &created);
    if (FAILED(hr)) {
        return hr;
    }
    // Levels the file holds at exactly the texture's size and format are copied as they are
    // (compressed blocks stay bit for bit); the rest are converted, and missing levels filtered.
    bool sameTop = created->Width() == file.width && created->Height() == file.height && created->Format() == file.format;
    UINT levels = created->GetLevelCount();
    UINT copied = 0;
    if (sameTop) {
        // Stops at the shorter of the two chains. `copied` ends as the number of levels filled,
        // which the filtering step relies on.
        for (; copied < levels && copied < file.levels.size(); ++copied) {
            IDirect3DSurface9 *surface = created->LevelSurface(copied);
            hr = device->WriteSurfaceBytes(surface, file.levels[copied].data(), file.levels[copied].size());
            if (FAILED(hr)) {
                break;
            }
        }
    } else {
        // When size or format differs, only the file's top level is converted, and the texture's
        // lower levels are filtered from the result.
        D3DXFloatImage pixels;
        if (!D3DXDecodePixels(file.format, file.levels[0].data(), D3D9RowPitch(file.format, file.width), file.width,
                              file.height, Whole(file.width, file.height), pixels)) {
            hr = D3DXERR_INVALIDDATA;
        } else {
            IDirect3DSurface9 *top = created->LevelSurface(0);
            D3DXFloatImage scaled = D3DXScaleImage(pixels, top->Desc().Width, top->Desc().Height,
                                                   Resolve(filter, D3DX_FILTER_TRIANGLE));
            hr = WriteSurfaceImage(top, Whole(top->Desc().Width, top->Desc().Height), scaled);
            copied = 1;
        }
    }
    // copied - 1 is the last level filled. With three levels copied into a texture of nine,
    // filtering starts from level 2 and writes levels 3 to 8. A mip filter of D3DX_FILTER_NONE
    // leaves those levels unwritten.
    if (SUCCEEDED(hr) && copied < levels) {
        hr = D3DXFilterTexture(created, nullptr, copied - 1, Resolve(mipFilter, D3DX_FILTER_BOX));
    }
    // Failures after creation, from copying, converting or filtering, meet here, so the
    // half-filled texture is released in one place.
    if (FAILED(hr)) {
        created->Release();
        return hr;
    }
    FillInfo(file, sourceInfo);
    *texture = created;
    return D3D_OK;
}

HRESULT D3DXSaveTextureToFileInMemory(ID3DXBuffer **buffer, D3DXIMAGE_FILEFORMAT format, IDirect3DTexture9 *texture,
                                      const PALETTEENTRY *palette) {
    if (!buffer || !texture || palette) {
        return D3DERR_INVALIDCALL;
    }
    *buffer = nullptr;
    // A PNG holds a single image, so only the top level is read back for it. Other formats read
    // the whole chain.
    std::vector<std::vector<uint8_t>> levels(format == D3DXIFF_PNG ? 1 : texture->GetLevelCount());
    for (UINT level = 0; level < levels.size(); ++level) {
        HRESULT hr = texture->Device()->ReadSurfaceBytes(texture->LevelSurface(level), levels[level]);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return SaveLevels(format, texture->Format(), texture->Width(), texture->Height(), std::move(levels), buffer);
}

HRESULT D3DXSaveSurfaceToFileInMemory(ID3DXBuffer **buffer, D3DXIMAGE_FILEFORMAT format, IDirect3DSurface9 *surface,
                                      const PALETTEENTRY *palette, const RECT *sourceRect) {
    if (!buffer || !surface || palette) {
        return D3DERR_INVALIDCALL;
    }
    *buffer = nullptr;
    const D3DSURFACE_DESC &d = surface->Desc();
    std::vector<std::vector<uint8_t>> levels(1);
    UINT width = d.Width, height = d.Height;
    // Without a rectangle the surface's bytes are passed on as read, so compressed blocks reach a
    // DDS file without being encoded again.
    if (!sourceRect) {
        HRESULT hr = surface->Device()->ReadSurfaceBytes(surface, levels[0]);
        if (FAILED(hr)) {
            return hr;
        }
    } else {
        if (!RectWithin(*sourceRect, d.Width, d.Height)) {
            return D3DERR_INVALIDCALL;
        }
        D3DXFloatImage pixels;
        HRESULT hr = ReadSurfaceImage(surface, *sourceRect, pixels);
        if (FAILED(hr)) {
            return hr;
        }
        // The saved image takes the rectangle's size, not the surface's: (16, 16, 80, 48) is saved
        // as 64 x 32. The pixels are encoded back into the surface's format because SaveLevels is
        // told that format for the bytes.
        width = pixels.width;
        height = pixels.height;
        if (!D3DXEncodePixels(pixels, d.Format, levels[0])) {
            return D3DERR_INVALIDCALL;
        }
    }
    return SaveLevels(format, d.Format, width, height, std::move(levels), buffer);
}
