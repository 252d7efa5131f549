// The "d3dtx" body: the member walk, then the records mTextureDataFormats selects (the image
// record, the blobs, the buffers, the children, the detail map, the grid), every size the file
// states bounded by the bytes left before anything is allocated.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Core/Blowfish.h"
#include "Core/Console.h"
#include "Core/Heap.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "GameApp/GameEngine.h"
#include "Platform/D3D9/D3D9Formats.h"
#include "Platform/D3DX/D3DX9.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/RenderDevice.h"

namespace {

// The engine's block cipher with its default key, made once.
const Blowfish &TextureCipher() {
    static const Blowfish *spCipher = [] {
        auto *cipher = new Blowfish();
        cipher->Init();
        return cipher;
    }();
    return *spCipher;
}

// The enciphered part of an image of n bytes: its whole blocks, at most 2048 bytes.
size_t EncipheredBytes(int32_t n) { return std::min<size_t>(Blowfish::WholeBlockBytes(static_cast<size_t>(n)), 2048); }

// Fails the stream with a message naming the texture and what was wrong.
bool Refuse(MetaStream &stream, const K7Texture &texture, const char *what, int64_t value) {
    char reason[256];
    std::snprintf(reason, sizeof reason, "texture \"%s\": %s (%lld)", texture.mName.c_str(), what,
                  static_cast<long long>(value));
    stream.SetFailed(reason);
    return false;
}

// Whether `n` bytes (a count the file states) are there to read.
bool Fits(MetaStream &stream, int64_t n) { return n >= 0 && n <= static_cast<int64_t>(stream.GetBytesLeft()); }

// A copy of the image record's bytes: the free part of the scratch arena when it holds them (no
// heap block; the arena is locked until the record is done), else a heap block.
class ImageBuffer {
public:
    ImageBuffer() = default;
    uint8_t *Take(int32_t n) {
        if (!GameEngine::ScratchIsLocked() && GameEngine::ScratchGetFree() >= n) {
            mpBytes = static_cast<uint8_t *>(GameEngine::ScratchLock());
            mbScratch = mpBytes != nullptr;
        }
        if (mpBytes == nullptr)
            mpBytes = static_cast<uint8_t *>(Heap::Alloc(static_cast<size_t>(n)));
        return mpBytes;
    }
    ~ImageBuffer() {
        if (mbScratch)
            GameEngine::ScratchUnlock();
        else
            Heap::Free(mpBytes);
    }
    ImageBuffer(const ImageBuffer &) = delete;
    ImageBuffer &operator=(const ImageBuffer &) = delete;
    uint8_t *Bytes() const { return mpBytes; }

private:
    uint8_t *mpBytes = nullptr;
    bool mbScratch = false;
};

// --- Levels streamed from the file ---------------------------------------------------------------
//
// A plain image record that is a DDS file of the texture's own size and format, holding at least
// every level the texture has, is read level by level straight into the texture's memory: the
// same texture, levels and bytes the image loader would make from a copy of the whole record,
// without that copy. Anything else goes through the loader.

constexpr uint32_t kDdsFileHeaderBytes = 128; // "DDS " and the 124-byte header
constexpr uint32_t kDdsMaxDimension = 16384;

uint32_t U32At(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The format of a DDS header's pixel format when it is one this path takes (the block formats and
// 32-bit ARGB), else D3DFMT_UNKNOWN.
D3DFORMAT StreamedFormatOf(const uint8_t *pixelFormat) {
    constexpr uint32_t kFourCC = 0x4, kRgb = 0x40, kAlphaPixels = 0x1;
    const uint32_t flags = U32At(pixelFormat + 4);
    if ((flags & kFourCC) != 0) {
        switch (U32At(pixelFormat + 8)) {
        case 0x31545844: return D3DFMT_DXT1; // "DXT1"
        case 0x33545844: return D3DFMT_DXT3; // "DXT3"
        case 0x35545844: return D3DFMT_DXT5; // "DXT5"
        default: return D3DFMT_UNKNOWN;
        }
    }
    if (flags == (kRgb | kAlphaPixels) && U32At(pixelFormat + 12) == 32 && U32At(pixelFormat + 16) == 0x00FF0000u &&
        U32At(pixelFormat + 20) == 0x0000FF00u && U32At(pixelFormat + 24) == 0x000000FFu &&
        U32At(pixelFormat + 28) == 0xFF000000u)
        return D3DFMT_A8R8G8B8;
    return D3DFMT_UNKNOWN;
}

// The levels a DDS header says its file holds, when the header is one this path takes for a
// texture of `format`, `width` x `height` and its levels fit in the record's `n` bytes; else 0.
uint32_t StreamedFileLevels(const uint8_t *file, int32_t n, D3DFORMAT format, uint32_t width, uint32_t height) {
    constexpr uint32_t kMipCount = 0x20000, kDepth = 0x800000, kCubemap = 0x200, kVolume = 0x200000;
    const uint8_t *h = file + 4;
    if (U32At(file) != 0x20534444u || U32At(h) != 124 || U32At(h + 72) != 32)
        return 0;
    const uint32_t flags = U32At(h + 4), fileHeight = U32At(h + 8), fileWidth = U32At(h + 12);
    if ((flags & kDepth) != 0 || (U32At(h + 108) & (kCubemap | kVolume)) != 0)
        return 0;
    if (fileWidth != width || fileHeight != height || width == 0 || height == 0 || width > kDdsMaxDimension ||
        height > kDdsMaxDimension || StreamedFormatOf(h + 72) != format)
        return 0;
    const uint32_t mipCount = U32At(h + 24);
    const uint32_t levels = (flags & kMipCount) != 0 && mipCount > 0 ? mipCount : 1;
    if (levels > D3D9FullMipCount(width, height))
        return 0;
    uint64_t bytes = kDdsFileHeaderBytes;
    for (uint32_t level = 0; level < levels; ++level)
        bytes += D3D9LevelSize(format, D3D9MipDimension(width, level), D3D9MipDimension(height, level));
    return bytes <= static_cast<uint64_t>(n) ? levels : 0;
}

// Makes the texture and reads its levels into it from the stream, after the header; then passes
// over the rest of the record. Null, with nothing read, when the texture cannot take the levels
// as the loader would write them; `failed` when the stream failed while the levels were read.
IDirect3DTexture9 *StreamLevels(MetaStream &stream, IDirect3DDevice9 *device, D3DFORMAT format, uint32_t width,
                                uint32_t height, UINT mipLevels, uint32_t fileLevels, int32_t n, bool &failed) {
    failed = false;
    IDirect3DTexture9 *texture = nullptr;
    if (FAILED(OutsideLibrary([&] {
            return D3DXCreateTexture(device, width, height, mipLevels, 0, format, D3DPOOL_MANAGED, &texture);
        })) ||
        texture == nullptr)
        return nullptr;
    bool fits = texture->Width() == width && texture->Height() == height && texture->Format() == format &&
                texture->GetLevelCount() <= fileLevels;
    for (UINT level = 0; fits && level < texture->GetLevelCount(); ++level) {
        IDirect3DSurface9 *surface = texture->LevelSurface(level);
        fits = surface != nullptr && !surface->IsDepthStencil() && !surface->IsLocked() && surface->HasCpuData() &&
               surface->CpuData().size() ==
                   D3D9LevelSize(format, D3D9MipDimension(width, level), D3D9MipDimension(height, level));
    }
    if (!fits) {
        texture->Release();
        return nullptr;
    }
    uint64_t taken = kDdsFileHeaderBytes;
    for (UINT level = 0; level < texture->GetLevelCount(); ++level) {
        std::vector<uint8_t> &bytes = texture->LevelSurface(level)->CpuData();
        const uint32_t size = static_cast<uint32_t>(bytes.size());
        if (stream.ReadBytes(bytes.data(), size) != size) {
            failed = true;
            texture->Release();
            return nullptr;
        }
        device->OnTextureLevelWritten(texture, level);
        taken += size;
    }
    // Levels the texture does not have, and whatever follows them, belong to the record too.
    uint8_t skipped[4096];
    for (uint64_t left = static_cast<uint64_t>(n) - taken; left > 0;) {
        const uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(left, sizeof skipped));
        if (stream.ReadBytes(skipped, step) != step) {
            failed = true;
            texture->Release();
            return nullptr;
        }
        left -= step;
    }
    return texture;
}

} // namespace

// --- The image record -------------------------------------------------------------------------

bool K7Texture::ReadTextureData(MetaStream &stream) {
    int32_t n = 0;
    if (stream.ReadBytes(&n, 4) != 4)
        return false;
    if (!Fits(stream, n))
        return Refuse(stream, *this, "the image's byte count is negative or runs past the end of the file", n);
    // A plain record with embedded levels may stream them into the texture (see StreamLevels):
    // its header is read first, and joins the copy when the record goes to the image loader.
    uint8_t header[kDdsFileHeaderBytes];
    uint32_t headerBytes = 0;
    if (!mbEncrypted && mbEmbedMipMaps && n >= static_cast<int32_t>(kDdsFileHeaderBytes)) {
        if (stream.ReadBytes(header, kDdsFileHeaderBytes) != kDdsFileHeaderBytes)
            return false;
        headerBytes = kDdsFileHeaderBytes;
        const D3DFORMAT format = static_cast<D3DFORMAT>(mD3DFormat);
        IDirect3DDevice9 *device = RenderDevice::GetDevice();
        const uint32_t fileLevels =
            format != D3DFMT_UNKNOWN && D3D9IsColorFormat(format) && device != nullptr
                ? StreamedFileLevels(header, n, format, static_cast<uint32_t>(mWidth), static_cast<uint32_t>(mHeight))
                : 0;
        if (fileLevels != 0) {
            bool failed = false;
            IDirect3DTexture9 *texture = StreamLevels(stream, device, format, static_cast<uint32_t>(mWidth),
                                                      static_cast<uint32_t>(mHeight), mbIsMipMapped ? D3DX_DEFAULT : 1,
                                                      fileLevels, n, failed);
            if (failed)
                return false;
            if (texture != nullptr) {
                mStatedWidth = mWidth;
                mStatedHeight = mHeight;
                TakeD3DTexture(texture);
                SetVideoMemorySize(n);
                mNumMipLevels = texture->GetLevelCount();
                UpdateDescription();
                return true;
            }
        }
    }
    ImageBuffer buffer;
    const uint8_t *image = nullptr;
    if (n > 0) {
        uint8_t *copy = buffer.Take(n);
        if (copy == nullptr)
            return Refuse(stream, *this, "no memory for the image", n);
        std::memcpy(copy, header, headerBytes);
        const uint32_t rest = static_cast<uint32_t>(n) - headerBytes;
        if (rest > 0 && stream.ReadBytes(copy + headerBytes, rest) != rest)
            return false;
        if (mbEncrypted)
            TextureCipher().DecryptBuffer(copy, EncipheredBytes(n));
        image = copy;
    }
    mStatedWidth = mWidth;
    mStatedHeight = mHeight;
    if (n == 0) {
        // No image: no device texture, the stated size stays.
        SetVideoMemorySize(0);
        UpdateDescription();
        return true;
    }

    const D3DFORMAT format = static_cast<D3DFORMAT>(mD3DFormat);
    if (format != D3DFMT_UNKNOWN && !D3D9IsColorFormat(format))
        return Refuse(stream, *this, "unknown texture format", mD3DFormat);
    IDirect3DDevice9 *device = RenderDevice::GetDevice();
    if (device == nullptr)
        return Refuse(stream, *this, "no device to hold the image", n);
    D3DXIMAGE_INFO info;
    if (FAILED(OutsideLibrary([&] { return D3DXGetImageInfoFromFileInMemory(image, static_cast<UINT>(n), &info); })))
        return Refuse(stream, *this, "the image record holds no image file", n);
    if (info.Width != mWidth || info.Height != mHeight) {
        ConsoleOut(2, "Render") << "WARNING - Texture image size does not match actual image size in file\n";
        mWidth = info.Width;
        mHeight = info.Height;
    }
    const UINT levels = mbIsMipMapped ? D3DX_DEFAULT : 1;
    IDirect3DTexture9 *texture = nullptr;
    if (mbEmbedMipMaps) {
        OutsideLibrary([&] {
            return D3DXCreateTextureFromFileInMemoryEx(device, image, static_cast<UINT>(n), mWidth, mHeight,
                                                       levels, 0, format, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT,
                                                       0, nullptr, nullptr, &texture);
        });
    } else if (SUCCEEDED(OutsideLibrary([&] {
                   return D3DXCreateTexture(device, mWidth, mHeight, levels, 0, format, D3DPOOL_MANAGED, &texture);
               }))) {
        IDirect3DSurface9 *top = nullptr;
        HRESULT hr = texture->GetSurfaceLevel(0, &top);
        if (SUCCEEDED(hr)) {
            hr = OutsideLibrary([&] {
                return D3DXLoadSurfaceFromFileInMemory(top, nullptr, nullptr, image, static_cast<UINT>(n),
                                                       nullptr, D3DX_DEFAULT, 0, nullptr);
            });
            top->Release();
        }
        if (FAILED(hr)) {
            texture->Release();
            texture = nullptr;
        }
    }
    if (texture == nullptr)
        return Refuse(stream, *this, "the device cannot make the texture of the image", n);
    TakeD3DTexture(texture);
    SetVideoMemorySize(n);
    mNumMipLevels = texture->GetLevelCount();
    if (mbIsMipMapped && !mbEmbedMipMaps)
        GenerateMipMaps();
    UpdateDescription();
    return true;
}

bool K7Texture::WriteTextureData(MetaStream &stream) {
    ID3DXBuffer *file = nullptr;
    if ((mTextureDataFormats.mFlags & eDataImage) != 0 && mpD3DTexture != nullptr) {
        HRESULT hr;
        if (mbEmbedMipMaps) {
            hr = OutsideLibrary([&] { return D3DXSaveTextureToFileInMemory(&file, D3DXIFF_DDS, mpD3DTexture, nullptr); });
        } else {
            // The top level alone, scaled down to fit 4096 x 4096 when it is larger.
            D3DSURFACE_DESC desc;
            hr = mpD3DTexture->GetLevelDesc(0, &desc);
            IDirect3DTexture9 *saved = nullptr;
            if (SUCCEEDED(hr))
                hr = OutsideLibrary([&] {
                    return D3DXCreateTexture(mpD3DTexture->Device(), std::min(desc.Width, kMaxSavedSize),
                                             std::min(desc.Height, kMaxSavedSize), 0, 0, desc.Format, D3DPOOL_MANAGED,
                                             &saved);
                });
            IDirect3DSurface9 *from = nullptr, *to = nullptr;
            if (SUCCEEDED(hr))
                hr = mpD3DTexture->GetSurfaceLevel(0, &from);
            if (SUCCEEDED(hr))
                hr = saved->GetSurfaceLevel(0, &to);
            if (SUCCEEDED(hr))
                hr = OutsideLibrary(
                    [&] { return D3DXLoadSurfaceFromSurface(to, nullptr, nullptr, from, nullptr, nullptr, D3DX_DEFAULT, 0); });
            if (SUCCEEDED(hr))
                hr = OutsideLibrary([&] { return D3DXSaveSurfaceToFileInMemory(&file, D3DXIFF_DDS, to, nullptr, nullptr); });
            if (to != nullptr)
                to->Release();
            if (from != nullptr)
                from->Release();
            if (saved != nullptr)
                saved->Release();
        }
        if (FAILED(hr) || file == nullptr) {
            if (file != nullptr)
                file->Release();
            ConsoleOut(0, "Render") << "K7Texture: \"" << mName << "\" cannot save its image.\n";
            return false;
        }
    }
    const int32_t n = file != nullptr ? static_cast<int32_t>(file->GetBufferSize()) : 0;
    bool ok = stream.WriteBytes(&n, 4) == 4;
    if (n > 0) {
        auto *bytes = static_cast<uint8_t *>(file->GetBufferPointer());
        if (mbEncrypted)
            TextureCipher().EncryptBuffer(bytes, EncipheredBytes(n));
        ok = ok && stream.WriteBytes(bytes, static_cast<uint32_t>(n)) == static_cast<uint32_t>(n);
    }
    if (file != nullptr)
        file->Release();
    return ok;
}

// --- The body ---------------------------------------------------------------------------------

int K7Texture::MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData) {
    auto *texture = static_cast<K7Texture *>(pObj);
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (texture == nullptr || stream == nullptr)
        return eMetaOpFail;
    return texture->SerializeBody(*stream, pDesc, pContext, 0) ? eMetaOpSucceed : eMetaOpFail;
}

bool K7Texture::SerializeBody(MetaStream &stream, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                              int depth) {
    if (depth > kMaxNesting)
        return Refuse(stream, *this, "child textures nest too deep", depth);
    if (stream.IsRead()) {
        // Whatever the texture held goes; the file says what it holds now.
        Clear();
        mBuffers[0].Clear();
        mBuffers[1].Clear();
        SetGrid(0, 0, nullptr);
    } else {
        PrepareToWrite();
    }
    if (MetaOperation_SerializeDefault(this, pDesc, pContext, &stream) == eMetaOpFail)
        return false;
    return SerializeRecords(stream, pDesc, depth);
}

// The bits say what follows the members: each names something that exists when written, so
// the file can be read back.
void K7Texture::PrepareToWrite() {
    uint32_t &bits = mTextureDataFormats.mFlags;
    if ((bits & eDataTpl) != 0 && mpTplTextureData == nullptr)
        mTplTexutreDataSize = 0;
    if ((bits & eDataTplAlpha) != 0 && mpTplAlphaData == nullptr)
        mTplAlphaDataSize = 0;
    if ((bits & eDataJpeg) != 0 && mpJPEGTextureData == nullptr)
        mJPEGTextureDataSize = 0;
    if (mpBumpmap == nullptr)
        bits &= ~uint32_t(eDataBumpmap);
    if (mpBumpmapLookup == nullptr)
        bits &= ~uint32_t(eDataBumpmapLookup);
    K7Texture *const *detail = mDetailMaps.GetValue(mDetailMapBrightness);
    if (detail == nullptr || *detail == nullptr)
        bits &= ~uint32_t(eDataDetailmap);
    if (static_cast<int64_t>(mGrid.mSize) != static_cast<int64_t>(mGridWidth) * mGridHeight) {
        mGridWidth = 0;
        mGridHeight = 0;
        mGrid.mSize = 0;
    }
}

bool K7Texture::SerializeRecords(MetaStream &stream, MetaClassDescription *pDesc, int depth) {
    const bool reading = stream.IsRead();
    const uint32_t bits = mTextureDataFormats.mFlags;
    // The children take this texture's choice of embedded mip levels.
    for (K7Texture *child : {mpBumpmap, mpBumpmapLookup})
        if (child != nullptr)
            child->mbEmbedMipMaps = mbEmbedMipMaps;
    for (auto &map : mDetailMaps)
        if (map.second != nullptr)
            map.second->mbEmbedMipMaps = mbEmbedMipMaps;

    if (mbHasTextureData) {
        if (reading) {
            _ReleaseD3DTexture();
            if (!ReadTextureData(stream))
                return false;
        } else if (!WriteTextureData(stream)) {
            return false;
        }
    }
    if (!SerializeBlob(stream, eDataTpl, mpTplTextureData, mTplTexutreDataSize, "the TPL image") ||
        !SerializeBlob(stream, eDataTplAlpha, mpTplAlphaData, mTplAlphaDataSize, "the TPL alpha image") ||
        !SerializeBlob(stream, eDataJpeg, mpJPEGTextureData, mJPEGTextureDataSize, "the JPEG image") ||
        !SerializeBuffer(stream, eDataBuffer0, mBuffers[0]) || !SerializeBuffer(stream, eDataBuffer1, mBuffers[1]))
        return false;

    auto child = [&](K7Texture *&slot, int32_t type) {
        if (reading) {
            delete slot;
            slot = new K7Texture();
        }
        slot->mType = type;
        return slot->SerializeBody(stream, pDesc, nullptr, depth + 1);
    };
    if ((bits & eDataBumpmap) != 0 && !child(mpBumpmap, eTypeBumpmap))
        return false;
    if ((bits & eDataBumpmapLookup) != 0 && !child(mpBumpmapLookup, eTypeBumpmapLookup))
        return false;
    if ((bits & eDataDetailmap) != 0) {
        K7Texture *map = nullptr;
        if (reading) {
            map = new K7Texture();
            AddDetailMap(mDetailMapBrightness, map);
        } else {
            map = *mDetailMaps.GetValue(mDetailMapBrightness);
        }
        if (!map->SerializeBody(stream, pDesc, nullptr, depth + 1))
            return false;
    }
    return (bits & eDataGrid) == 0 || SerializeGrid(stream);
}

bool K7Texture::SerializeBlob(MetaStream &stream, uint32_t bit, void *&block, int32_t &size, const char *what) {
    if ((mTextureDataFormats.mFlags & bit) == 0)
        return true;
    if (stream.IsWrite())
        return size <= 0 || stream.WriteBytes(block, static_cast<uint32_t>(size)) == static_cast<uint32_t>(size);
    if (size == 0)
        return true;
    if (!Fits(stream, size)) {
        char text[96];
        std::snprintf(text, sizeof text, "the size of %s is negative or runs past the end of the file", what);
        return Refuse(stream, *this, text, size);
    }
    block = Heap::Alloc(static_cast<size_t>(size));
    if (block == nullptr || stream.ReadBytes(block, static_cast<uint32_t>(size)) != static_cast<uint32_t>(size)) {
        Heap::Free(block);
        block = nullptr;
        size = 0;
        return !stream.HasFailed();
    }
    return true;
}

bool K7Texture::SerializeBuffer(MetaStream &stream, uint32_t bit, BinaryBuffer &buffer) {
    if ((mTextureDataFormats.mFlags & bit) == 0)
        return true;
    if (stream.IsWrite()) {
        const uint32_t n = buffer.mpData != nullptr ? static_cast<uint32_t>(buffer.mDataSize) : 0;
        return stream.WriteBytes(&n, 4) == 4 && (n == 0 || stream.WriteBytes(buffer.mpData, n) == n);
    }
    uint32_t n = 0;
    if (stream.ReadBytes(&n, 4) != 4)
        return false;
    if (n > static_cast<uint32_t>(INT32_MAX) || !Fits(stream, n))
        return Refuse(stream, *this, "a buffer's size runs past the end of the file", static_cast<int64_t>(n));
    if (!buffer.SetData(static_cast<int32_t>(n), nullptr))
        return Refuse(stream, *this, "no memory for a buffer", static_cast<int64_t>(n));
    return n == 0 || stream.ReadBytes(buffer.mpData, n) == n;
}

bool K7Texture::SerializeGrid(MetaStream &stream) {
    int32_t size[2] = {mGridWidth, mGridHeight};
    if (stream.IsWrite()) {
        const uint32_t bytes = static_cast<uint32_t>(mGrid.mSize) * 4;
        return stream.WriteBytes(size, 8) == 8 && (bytes == 0 || stream.WriteBytes(mGrid.mpStorage, bytes) == bytes);
    }
    if (stream.ReadBytes(size, 8) != 8)
        return false;
    // Each side is bounded by the bytes left before anything is multiplied (two sides near 2^31
    // times 4 bytes do not fit in 64 bits).
    const int64_t pixelsLeft = static_cast<int64_t>(stream.GetBytesLeft()) / 4;
    if (size[0] < 0 || size[1] < 0 || size[0] > pixelsLeft || size[1] > pixelsLeft ||
        static_cast<int64_t>(size[0]) * size[1] > pixelsLeft)
        return Refuse(stream, *this, "the grid's width x height runs past the end of the file",
                      size[0] < 0 || size[1] < 0 ? -1 : std::max(size[0], size[1]));
    const int64_t pixels = static_cast<int64_t>(size[0]) * size[1];
    if (!SetGrid(size[0], size[1], nullptr))
        return Refuse(stream, *this, "no memory for the grid", pixels);
    const uint32_t bytes = static_cast<uint32_t>(pixels) * 4;
    return bytes == 0 || stream.ReadBytes(mGrid.mpStorage, bytes) == bytes;
}
