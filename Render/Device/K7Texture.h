// K7Texture: the "d3dtx" texture resource and its sampler state. The type description fixes the
// stored members (25 written by the member walk, in the order of the table in the source;
// "mbForcePreviewRebuild" is run-time state and never stored; "mToolProps" is always written as
// '0'), the start values of a new texture, and the value semantics that containers of textures
// rely on. The render device adds the texture data's own stored form, the device texture and
// the drawing.
//
// Ownership: a texture owns its three data blocks (each with its size member), its two child
// textures, the textures of its variant map, its device texture and its place in the list of
// render resources with the video memory counted there. A copy owns duplicates of the blocks,
// children and variants, and no device data (so it counts no video memory until it makes its
// own); nothing the source owns is ever shared, so nothing is released twice.
//
// Invariants: a block address is null exactly when its size member is 0; every texture in the
// variant map and both child textures are owned by this texture alone.
#pragma once

#include <cstdint>

#include "Core/Containers/DArray.h"
#include "Core/Containers/Map.h"
#include "Core/Reflection/BinaryBuffer.h"
#include "Core/Reflection/Flags.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Reflection/ToolProps.h"
#include "Core/String.h"
#include "Render/Device/K7RenderResource.h"
#include "Render/Device/K7RenderStateBlock.h"

class IDirect3DTexture9;
class IDirect3DSurface9;

class K7Texture : public K7RenderResource {
public:
    static constexpr const char kMetaTypeName[] = "class K7Texture";

    enum AlphaMode : int32_t { eTxAlphaUnkown = -1, eTxNoAlpha = 0, eTxAlphaTest = 1, eTxAlphaBlend = 2 };
    enum WiiTextureFormat : int32_t { eTxWiiFormatDefault = 0, eTxWiiFormatAlphaOnly = 1, eTxWiiFormatRGBA24 = 2 };

    // The render-target textures CreateRenderTarget makes, by kind.
    enum RenderTargetKind : int32_t {
        eRenderTargetA8R8G8B8 = 0,
        eRenderTargetX8R8G8B8 = 1,
        eRenderTargetA16B16G16R16F = 2,
        eRenderTargetR32F = 3,
    };

    K7Texture();
    K7Texture(const K7Texture &other);
    K7Texture &operator=(const K7Texture &other);
    // Releases the device data and everything the texture owns.
    ~K7Texture() override;

    // Releases the device texture, frees the data blocks (their sizes become 0), deletes the
    // child textures and the variants, and clears what describes the data.
    void ReleaseData();
    // Replaces a data block with a copy of `bytes` (null or 0 empties it); false without memory.
    bool SetTextureData(const void *bytes, int32_t size);
    bool SetAlphaData(const void *bytes, int32_t size);
    bool SetJPEGData(const void *bytes, int32_t size);
    const void *GetTextureData() const { return mpTplTextureData; }
    const void *GetAlphaData() const { return mpTplAlphaData; }
    const void *GetJPEGData() const { return mpJPEGTextureData; }
    // Takes ownership of a child or variant texture (one already held is deleted).
    void SetChild(int index, K7Texture *child);
    K7Texture *GetChild(int index) const { return (index == 0 || index == 1) ? mpChildren[index] : nullptr; }
    void AddVariant(float key, K7Texture *variant);
    const Map<float, K7Texture *> &GetVariants() const { return mVariants; }
    // Clears the texture and makes a one-level render-target texture of the kind in the device's
    // default pool, read with clamped addressing; false when the device cannot make it.
    bool CreateRenderTarget(int32_t width, int32_t height, int32_t kind);
    // The device texture (owned; released with the data).
    void SetD3DTexture(IDirect3DTexture9 *texture) { mpD3DTexture = texture; }
    IDirect3DTexture9 *GetD3DTexture() const { return mpD3DTexture; }

    // --- Fields, in the order the object keeps them ------------------------------------------
    void *mpPlatformData = nullptr;
private:
    IDirect3DTexture9 *mpD3DTexture = nullptr;
public:
    K7SamplerStateBlock mSamplerState;
    String mName;
    String mImportName;
    ToolProps mToolProps;
    uint8_t mReserved0 = 0;
    bool mbHasTextureData = false;
    bool mbIsMipMapped = true;
    bool mbEmbedMipMaps = false;
    uint8_t mReserved1 = 0;
    uint32_t mNumMipLevels = 0;
    int32_t mD3DFormat = 0;
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    int32_t mReserved2[2] = {};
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
    DArray<uint32_t> mWords;
    int32_t mReserved3[2] = {};
    BinaryBuffer mBuffers[2];
private:
    K7Texture *mpChildren[2] = {};
public:
    float mDetailMapBrightness = 0.0f;
private:
    Map<float, K7Texture *> mVariants;
public:
    int32_t mType = 0;
    int32_t mAlphaMode = eTxAlphaUnkown;
    int32_t mReserved4 = -1;
    bool mbAlphaHDR = false;
    bool mbEncrypted = false;
    int32_t mWiiTextureFormat = eTxWiiFormatDefault;
    bool mbForcePreviewRebuild = false;
    int32_t mReserved5 = -1;

    // Extension "d3dtx", class flag 0x200000, the member chain of the source, operations 22
    // (the name), 11 (length -1), 3 (nothing to do) and 0 (sizes to the record).
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

private:
    // Takes duplicates of what the source owns (blocks, children, variants); no device data.
    void DuplicateOwnedData(const K7Texture &source);
    static bool CopyBlock(void *&block, int32_t &size, const void *bytes, int32_t n);
};

// The device's interfaces, as the device headers spell them.
META_TYPE_NAME(IDirect3DTexture9, "struct IDirect3DTexture9");
META_TYPE_NAME(IDirect3DSurface9, "struct IDirect3DSurface9");
