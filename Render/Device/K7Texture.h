// K7Texture: the texture resource. One Direct3D texture (or, for a render surface, one surface)
// with the description the content tools stored beside it, loaded by name from a "d3dtx" file
// through the object cache and saved to the same form; or made by code (render targets, solid
// colours, gradients, conversions, the save-game thumbnail, bump and detail maps).
//
// The "d3dtx" body (operation 20): the 25 stored members (the default member walk; the preview
// flag is run-time state and never stored; the tool marker is always written as '0'), then the
// records that mTextureDataFormats selects, in this order: the image record (when
// mbHasTextureData: an int32 byte count N and N bytes of one image file, a DDS file when we
// write it; when mbEncrypted the first min(N - N mod 8, 2048) bytes go through the engine's
// block cipher), the TPL image (0x2), the TPL alpha image (0x100), the JPEG image (0x4), two
// opaque buffers (0x200, 0x400: a uint32 size and the bytes), the bump-map child (0x8), the
// bump-map lookup child (0x20), the detail map of brightness mDetailMapBrightness (0x10), each
// child a whole nested body, and the pixel grid (0x800: int32 width and height, then 4-byte
// pixels blue, green, red, alpha). Blobs from other platforms are stored and reloaded unchanged,
// never interpreted.
//
// Reading is bounded: every size the file states (N, the blobs, the buffers, the grid's
// width x height) is checked against the bytes left before anything is allocated, children nest
// at most kMaxNesting deep, and an unknown format or an image that is not one fails the load with
// a message. An image record that fits the free part of the scratch arena is read there (no heap
// block) and handed to D3DX straight from it; a larger one takes a heap block for the moment.
//
// Ownership: a texture owns its device texture, one reference on its render surface, its three
// data blocks (each with its size member), its two children, its detail maps, its buffers and its
// grid, and its place in the list of render resources with the video memory counted there. A copy
// owns duplicates of the blocks, children and detail maps, and no device data (it counts no video
// memory until it makes its own); nothing the source owns is ever shared.
//
// Invariants: a block address is non-null only when its size member is positive; the grid holds
// exactly mGridWidth x mGridHeight pixels; every detail map and both children are owned by this
// texture alone. Every D3DX call goes through OutsideLibrary (the heap's outside-library flag).
#pragma once

#include <cstdint>

#include "Core/Containers/DArray.h"
#include "Core/Containers/Map.h"
#include "Core/Heap.h"
#include "Core/Math/Color.h"
#include "Core/Math/Vector2.h"
#include "Core/Reflection/BinaryBuffer.h"
#include "Core/Reflection/Flags.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Reflection/ToolProps.h"
#include "Core/String.h"
#include "Platform/D3D9/D3D9Types.h"
#include "Render/Device/K7RenderResource.h"
#include "Render/Device/K7RenderStateBlock.h"

class IDirect3DTexture9;
class IDirect3DSurface9;
class MetaStream;

// Runs one call into D3DX with the heap's outside-library flag set.
template <class F> auto OutsideLibrary(F &&call) {
    HeapOutsideLibraryScope library;
    return call();
}

class K7Texture : public K7RenderResource {
public:
    static constexpr const char kMetaTypeName[] = "class K7Texture";

    enum AlphaMode : int32_t { eTxAlphaUnkown = -1, eTxNoAlpha = 0, eTxAlphaTest = 1, eTxAlphaBlend = 2 };
    enum WiiTextureFormat : int32_t { eTxWiiFormatDefault = 0, eTxWiiFormatAlphaOnly = 1, eTxWiiFormatRGBA24 = 2 };

    // How the texture was made (mType).
    enum Type : int32_t { eTypePlain = 0, eTypeBumpmap = 2, eTypeBumpmapLookup = 3, eTypeRenderTarget = 4 };

    // The records after the members (bits of mTextureDataFormats).
    enum DataFormat : uint32_t {
        eDataImage = 0x1, // the image is real: set by every creation path
        eDataTpl = 0x2,
        eDataJpeg = 0x4,
        eDataBumpmap = 0x8,
        eDataDetailmap = 0x10,
        eDataBumpmapLookup = 0x20,
        eDataBumpmapMade = 0x80, // a bump map made by code (kept by GetBumpmap)
        eDataTplAlpha = 0x100,
        eDataBuffer0 = 0x200,
        eDataBuffer1 = 0x400,
        eDataGrid = 0x800,
    };

    // The render-target textures CreateRenderTarget makes, by kind.
    enum RenderTargetKind : int32_t {
        eRenderTargetA8R8G8B8 = 0,
        eRenderTargetX8R8G8B8 = 1,
        eRenderTargetA16B16G16R16F = 2,
        eRenderTargetR32F = 3,
    };

    // ClassifyColor's answers (-1 until computed).
    enum ColorClass : int32_t { eColorClassUnknown = -1, eColored = 0, eGrey = 1, eGreyAlpha = 2 };

    // Nested bodies (children of children) a file may hold; real files nest one deep.
    static constexpr int kMaxNesting = 4;
    // The largest side a saved image keeps without its mip levels.
    static constexpr uint32_t kMaxSavedSize = 4096;

    K7Texture();
    K7Texture(const K7Texture &other);
    K7Texture &operator=(const K7Texture &other);
    // Releases the device data and everything the texture owns.
    ~K7Texture() override;

    // --- The resource and its file (K7Texture.cpp, K7TextureFile.cpp) -----------------------
    // Releases the device texture, frees the data blocks (their sizes become 0), deletes both
    // children and every detail map, and clears what describes the image. Every creation starts
    // here.
    void Clear();
    // Releases the device texture; the release of its last reference is logged on "Render".
    void _ReleaseD3DTexture();
    // Takes format, size and levels from the device texture (or the render surface).
    void UpdateDescription();
    // The image record in either direction; false when it cannot be moved (with a message).
    bool ReadTextureData(MetaStream &stream);
    bool WriteTextureData(MetaStream &stream);
    // Operation 20: the "d3dtx" body.
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);

    // Replaces a data block with a copy of `bytes` (null or 0 empties it); false without memory.
    bool SetTextureData(const void *bytes, int32_t size);
    bool SetAlphaData(const void *bytes, int32_t size);
    bool SetJPEGData(const void *bytes, int32_t size);
    const void *GetTextureData() const { return mpTplTextureData; }
    const void *GetAlphaData() const { return mpTplAlphaData; }
    const void *GetJPEGData() const { return mpJPEGTextureData; }
    // The children (owned; one already held is deleted when replaced).
    K7Texture *GetBumpmapChild() const { return mpBumpmap; }
    K7Texture *GetBumpmapLookupChild() const { return mpBumpmapLookup; }
    void SetBumpmapChild(K7Texture *child);
    void SetBumpmapLookupChild(K7Texture *child);
    // The detail maps by brightness (owned; one already held under the key is deleted).
    void AddDetailMap(float brightness, K7Texture *map);
    const Map<float, K7Texture *> &GetDetailMaps() const { return mDetailMaps; }

    // --- The pixel grid scripts query (K7TextureGrid.cpp) ------------------------------------
    // Replaces the grid with width x height pixels (0xAARRGGBB words), or empties it; false when
    // the size is negative or too large.
    bool SetGrid(int32_t width, int32_t height, const uint32_t *pixels);
    // The pixel at (trunc(W u), trunc(H v)), or 0 outside the grid or without one.
    uint32_t GetPixel(float u, float v) const;
    // Pixels where both grids are not transparent, `other` laid over this one at `offset` (this
    // grid's pixels) with its pixels `scale` apart.
    int32_t CountAlphaOverlap(const K7Texture &other, const Vector2 &offset, float scale) const;
    // Both textures as rectangles in one plane: sample points of their overlap where both grids
    // are not transparent.
    int32_t CountAlphaOverlapInRects(const Vector2 &pos1, const Vector2 &size1, const K7Texture &other,
                                     const Vector2 &pos2, const Vector2 &size2) const;

    // --- Creation (K7TextureCreate.cpp) -------------------------------------------------------
    // A managed texture, A8R8G8B8 with alpha else R8G8B8 (or what the device gives for it), a
    // full chain when mip-mapped.
    void Create(int32_t width, int32_t height, bool withAlpha, bool mipMapped);
    void CreateWithFormat(int32_t width, int32_t height, D3DFORMAT format);
    // One A8 level with clamped, filtered sampling; with both out arguments, level 0's data and
    // pitch (the level is locked once and unlocked).
    void CreateAlphaOnly(int32_t width, int32_t height, void **data, int32_t *pitch);
    // Clears the texture and makes a one-level render-target texture of the kind in the device's
    // default pool, read with clamped addressing; false when the device cannot make it.
    bool CreateRenderTarget(int32_t width, int32_t height, int32_t kind);
    // 4 x 4 texels of the colour, each channel trunc(value x 254).
    void CreateSolidColor(const Color &color);
    // Horizontal bands from start to end (A8R8G8B8, one level) for a new texture: it does not
    // clear first. Fewer than 2 bands, or a width below the band count, releases what the texture
    // held and makes nothing (false).
    bool CreateGradient(int32_t width, int32_t height, const Color &start, const Color &end, int32_t bands);
    // The device's back buffer as the render surface; false without one.
    bool WrapRenderSurface();
    // Clears and takes the texture (with a reference of its own).
    void AttachD3DTexture(IDirect3DTexture9 *texture);
    // A copy of the source's device texture, every level, in `format` (0: the source's).
    void CopyFrom(const K7Texture &source, D3DFORMAT format);
    // The render surface (one reference of the texture's own; null releases it).
    void SetRenderSurface(IDirect3DSurface9 *surface);
    IDirect3DSurface9 *GetRenderSurface() const { return mpRenderSurface; }

    // --- Pixels and queries (K7TextureCreate.cpp) --------------------------------------------
    // Locks a whole level for writing: its data, and its pitch through `pitch`; null on failure.
    void *Lock(int32_t level, int32_t *pitch);
    void Unlock(int32_t level);
    int32_t GetLevelCount() const;
    bool GetLevelSize(int32_t level, int32_t &width, int32_t &height) const;
    bool IsDXTFormat() const;
    // Copies a level (unfiltered) as width x height A8R8G8B8 rows into `data`, when width and
    // height hold the level; otherwise nothing.
    void ReadPixels(int32_t level, void *data, int32_t width, int32_t height) const;
    void CopyTopLevelToSurface() const;
    // 0 coloured, 1 grey, 2 grey with alpha equal to the grey level; cached. -1 without a texture.
    int32_t ClassifyColor();

    // --- Conversion and derived textures (K7TextureConvert.cpp) -------------------------------
    void GenerateMipMaps();
    bool ConvertFormat(D3DFORMAT format);
    // DXT1 or DXT5 by level 0's format; other formats stay.
    void Compress();
    // The save-game thumbnail: the front buffer (the game window's client area when windowed),
    // cropped to 4:3 about its centre, 256 x 256, compressed.
    void CaptureScreen();
    // The 4:3 crop of a capture rectangle about its centre.
    static RECT CropToFourThree(const RECT &rect);
    K7Texture *GetBumpmap();
    K7Texture *GetDetailmap(float brightness);
    void SetupBumpmap();
    bool SetupBumpmapLookup(int32_t width, int32_t height);
    void SetupDetailmap(float brightness);
    void SetupAlphaHDR();

    IDirect3DTexture9 *GetD3DTexture() const { return mpD3DTexture; }

    // --- Fields, in the order the object keeps them ------------------------------------------
private:
    IDirect3DSurface9 *mpRenderSurface = nullptr;
    IDirect3DTexture9 *mpD3DTexture = nullptr;
public:
    K7SamplerStateBlock mSamplerState;
    String mName;
    String mImportName;
    ToolProps mToolProps;
    // 1 while a level is locked for writing.
    uint8_t mLocked = 0;
    bool mbHasTextureData = false;
    bool mbIsMipMapped = true;
    bool mbEmbedMipMaps = false;
    uint8_t mReserved1 = 0;
    uint32_t mNumMipLevels = 0;
    int32_t mD3DFormat = 0;
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    // The size the file stated, kept when the image in it has another.
    uint32_t mStatedWidth = 0;
    uint32_t mStatedHeight = 0;
    uint32_t mWiiForceWidth = 0;
    uint32_t mWiiForceHeight = 0;
    bool mbWiiForceUncompressed = false;
    Flags mTextureDataFormats{1};
    ULong32 mNormalMapFmt{1};
    int32_t mTplTexutreDataSize = 0;
private:
    void *mpTplTextureData = nullptr;
public:
    int32_t mTplAlphaDataSize = 0;
private:
    void *mpTplAlphaData = nullptr;
public:
    int32_t mJPEGTextureDataSize = 0;
private:
    void *mpJPEGTextureData = nullptr;
public:
    // The pixel grid: mGridWidth x mGridHeight words, each 0xAARRGGBB (stored blue first).
    DArray<uint32_t> mGrid;
    int32_t mGridWidth = 0;
    int32_t mGridHeight = 0;
    BinaryBuffer mBuffers[2];
private:
    K7Texture *mpBumpmapLookup = nullptr;
    K7Texture *mpBumpmap = nullptr;
public:
    float mDetailMapBrightness = 0.0f;
private:
    Map<float, K7Texture *> mDetailMaps;
public:
    int32_t mType = eTypePlain;
    int32_t mAlphaMode = eTxAlphaUnkown;
    int32_t mColorClass = eColorClassUnknown;
    bool mbAlphaHDR = false;
    bool mbEncrypted = false;
    int32_t mWiiTextureFormat = eTxWiiFormatDefault;
    bool mbForcePreviewRebuild = false;
    int32_t mReserved5 = -1;

    // Extension "d3dtx", class flag 0x200000, the member chain of the source, operations 22
    // (the name), 11 (length -1), 3 (nothing to do), 0 (sizes to the record) and 20 (the body).
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

private:
    // Takes duplicates of what the source owns (blocks, children, detail maps); no device data.
    void DuplicateOwnedData(const K7Texture &source);
    static bool CopyBlock(void *&block, int32_t &size, const void *bytes, int32_t n);
    // The whole body (members, then records) in either direction; `depth` counts the nesting.
    bool SerializeBody(MetaStream &stream, MetaClassDescription *pDesc, MetaMemberDescription *pContext, int depth);
    bool SerializeRecords(MetaStream &stream, MetaClassDescription *pDesc, int depth);
    // Before writing: each record bit names something that exists, each size what is there.
    void PrepareToWrite();
    bool SerializeBlob(MetaStream &stream, uint32_t bit, void *&block, int32_t &size, const char *what);
    bool SerializeBuffer(MetaStream &stream, uint32_t bit, BinaryBuffer &buffer);
    bool SerializeGrid(MetaStream &stream);
    // Takes a texture made by the device as this one's (the previous one released).
    void TakeD3DTexture(IDirect3DTexture9 *texture);
    // Replaces the device texture by a copy of every level in `format`, unfiltered unless
    // `filter` says otherwise.
    bool ReplaceWithCopy(D3DFORMAT format, DWORD filter);

};

// The static gradient ("toon") texture of that many bands: 2, 3, 5, 6 and 7 have their own,
// every other count gives the 4-band texture. Null before the device's static resources exist.
K7Texture *GetToonTexture(int32_t bands);

// The device's interfaces, as the device headers spell them.
META_TYPE_NAME(IDirect3DTexture9, "struct IDirect3DTexture9");
META_TYPE_NAME(IDirect3DSurface9, "struct IDirect3DSurface9");
