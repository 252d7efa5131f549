// Textures: start values, the copy rule (duplicates, never shared ownership), the release of a
// texture's data, its description from the device, and the descriptions of the texture and its
// sampler state.
#include "Render/Device/K7Texture.h"

#include <cstring>

#include "Core/Console.h"
#include "Core/Heap.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Platform/D3D9/D3D9Resources.h"
#include "Resource/ObjCache/HandleObjectInfo.h"

// --- Texture life ---------------------------------------------------------------------------

K7Texture::K7Texture() = default;

// A copy owns no device data: no device texture and no render surface.
K7Texture::K7Texture(const K7Texture &other)
    : K7RenderResource(other), mSamplerState(other.mSamplerState), mName(other.mName),
      mImportName(other.mImportName), mToolProps(other.mToolProps), mLocked(other.mLocked),
      mbHasTextureData(other.mbHasTextureData), mbIsMipMapped(other.mbIsMipMapped),
      mbEmbedMipMaps(other.mbEmbedMipMaps), mReserved1(other.mReserved1), mNumMipLevels(other.mNumMipLevels),
      mD3DFormat(other.mD3DFormat), mWidth(other.mWidth), mHeight(other.mHeight), mStatedWidth(other.mStatedWidth),
      mStatedHeight(other.mStatedHeight), mWiiForceWidth(other.mWiiForceWidth),
      mWiiForceHeight(other.mWiiForceHeight), mbWiiForceUncompressed(other.mbWiiForceUncompressed),
      mTextureDataFormats(other.mTextureDataFormats), mNormalMapFmt(other.mNormalMapFmt), mGrid(other.mGrid),
      mGridWidth(other.mGridWidth), mGridHeight(other.mGridHeight), mBuffers{other.mBuffers[0], other.mBuffers[1]},
      mDetailMapBrightness(other.mDetailMapBrightness), mType(other.mType), mAlphaMode(other.mAlphaMode),
      mColorClass(other.mColorClass), mbAlphaHDR(other.mbAlphaHDR), mbEncrypted(other.mbEncrypted),
      mWiiTextureFormat(other.mWiiTextureFormat), mbForcePreviewRebuild(other.mbForcePreviewRebuild),
      mReserved5(other.mReserved5) {
    // The block addresses and sizes, both children and the detail maps are left out of the list
    // above, so they still hold their empty start values. DuplicateOwnedData needs that: it writes
    // over the child pointers without deleting them.
    DuplicateOwnedData(other);
}

K7Texture &K7Texture::operator=(const K7Texture &other) {
    // Without this test, Clear would destroy the blocks, children and detail maps that are about
    // to be copied.
    if (this == &other)
        return *this;
    // What this texture owns goes first; the duplicates of the source's take its place.
    Clear();
    // Clear leaves the render surface alone, so its reference is given back separately, as in the
    // destructor.
    SetRenderSurface(nullptr);
    // The plain members have to follow Clear, which resets several of them (format, size, level
    // count, type, colour class); copied earlier, they would be lost.
    mSamplerState = other.mSamplerState;
    mName = other.mName;
    mImportName = other.mImportName;
    mToolProps = other.mToolProps;
    mLocked = other.mLocked;
    mbHasTextureData = other.mbHasTextureData;
    mbIsMipMapped = other.mbIsMipMapped;
    mbEmbedMipMaps = other.mbEmbedMipMaps;
    mReserved1 = other.mReserved1;
    mNumMipLevels = other.mNumMipLevels;
    mD3DFormat = other.mD3DFormat;
    mWidth = other.mWidth;
    mHeight = other.mHeight;
    mStatedWidth = other.mStatedWidth;
    mStatedHeight = other.mStatedHeight;
    mWiiForceWidth = other.mWiiForceWidth;
    mWiiForceHeight = other.mWiiForceHeight;
    mbWiiForceUncompressed = other.mbWiiForceUncompressed;
    mTextureDataFormats = other.mTextureDataFormats;
    mNormalMapFmt = other.mNormalMapFmt;
    // The grid keeps its block when it holds the source's capacity.
    if (mGrid.mCapacity >= other.mGrid.mCapacity && mGrid.mCapacity >= other.mGrid.mSize) {
        // With room for 64 words here and a source of capacity 16 holding 10, the size becomes 10
        // and 40 bytes are copied in place. An empty source just sets the size to 0.
        mGrid.mSize = other.mGrid.mSize;
        if (other.mGrid.mSize > 0)
            std::memcpy(mGrid.mpStorage, other.mGrid.mpStorage, sizeof(uint32_t) * size_t(other.mGrid.mSize));
    } else {
        mGrid = other.mGrid;
    }
    mGridWidth = other.mGridWidth;
    mGridHeight = other.mGridHeight;
    mBuffers[0] = other.mBuffers[0];
    mBuffers[1] = other.mBuffers[1];
    mDetailMapBrightness = other.mDetailMapBrightness;
    mType = other.mType;
    mAlphaMode = other.mAlphaMode;
    mColorClass = other.mColorClass;
    mbAlphaHDR = other.mbAlphaHDR;
    mbEncrypted = other.mbEncrypted;
    mWiiTextureFormat = other.mWiiTextureFormat;
    mbForcePreviewRebuild = other.mbForcePreviewRebuild;
    mReserved5 = other.mReserved5;
    DuplicateOwnedData(other);
    return *this;
}

// Deleting a child in Clear runs this destructor in turn, so a nested tree of textures goes with
// its root.
K7Texture::~K7Texture() {
    Clear();
    SetRenderSurface(nullptr);
}

// Gives back one reference and forgets the texture, whether or not others still hold it. Release
// returns the count that remains, so the message is written at 0 and not while another owner keeps
// the texture alive. The lock mark goes too, since it described a level of that texture.
void K7Texture::_ReleaseD3DTexture() {
    IDirect3DTexture9 *texture = mpD3DTexture;
    if (texture == nullptr)
        return;
    mpD3DTexture = nullptr;
    mLocked = 0;
    if (texture->Release() == 0)
        ConsoleOut(2, "Render") << "K7Texture::_ReleaseD3DTexture" << ": Released \"" << mName << "\"\n";
}

// Leaves the render surface, the pixel grid, the two buffers, the stated size, the names and the
// sampler state as they are; a caller that wants those gone has to see to them itself.
void K7Texture::Clear() {
    _ReleaseD3DTexture();
    SetVideoMemorySize(0);
    // A null source makes CopyBlock free the block and set its size to 0 together, so no address
    // outlives its size.
    CopyBlock(mpTplTextureData, mTplTexutreDataSize, nullptr, 0);
    CopyBlock(mpTplAlphaData, mTplAlphaDataSize, nullptr, 0);
    CopyBlock(mpJPEGTextureData, mJPEGTextureDataSize, nullptr, 0);
    SetBumpmapChild(nullptr);
    SetBumpmapLookupChild(nullptr);
    // The map never deletes its values; the texture does.
    for (auto &map : mDetailMaps)
        delete map.second;
    mDetailMaps.Clear();
    mbHasTextureData = false;
    mTextureDataFormats = Flags();
    mNumMipLevels = 0;
    mD3DFormat = 0;
    mWidth = 0;
    mHeight = 0;
    mType = eTypePlain;
    mbAlphaHDR = false;
    // The class described the image that went.
    mColorClass = eColorClassUnknown;
}

// The device texture takes precedence over the render surface; with neither, nothing changes. When
// the level or surface description cannot be read, format and size keep their old values while the
// level count is still updated.
void K7Texture::UpdateDescription() {
    D3DSURFACE_DESC desc;
    if (mpD3DTexture != nullptr) {
        mTextureDataFormats.mFlags |= eDataImage;
        mbHasTextureData = true;
        if (SUCCEEDED(mpD3DTexture->GetLevelDesc(0, &desc))) {
            mD3DFormat = static_cast<int32_t>(desc.Format);
            mWidth = desc.Width;
            mHeight = desc.Height;
        }
        mNumMipLevels = mpD3DTexture->GetLevelCount();
        mbIsMipMapped = mNumMipLevels > 1;
    } else if (mpRenderSurface != nullptr) {
        // Having no texture data keeps the image record out of a saved body.
        mbHasTextureData = false;
        if (SUCCEEDED(mpRenderSurface->GetDesc(&desc))) {
            mD3DFormat = static_cast<int32_t>(desc.Format);
            mWidth = desc.Width;
            mHeight = desc.Height;
        }
        mNumMipLevels = 1;
        mbIsMipMapped = false;
    }
}

// Takes over the caller's reference without an AddRef, so the caller must not release the texture
// afterwards. Null just drops the old one. The early return matters: releasing the texture already
// held and then storing it again could leave a pointer to a destroyed object.
void K7Texture::TakeD3DTexture(IDirect3DTexture9 *texture) {
    if (texture == mpD3DTexture)
        return;
    _ReleaseD3DTexture();
    mpD3DTexture = texture;
}

// The new surface gets its reference before the old one is released. In the other order, setting
// the surface already held could drop its last reference and destroy it before AddRef. The caller
// keeps its own reference.
void K7Texture::SetRenderSurface(IDirect3DSurface9 *surface) {
    if (surface != nullptr)
        surface->AddRef();
    if (mpRenderSurface != nullptr)
        mpRenderSurface->Release();
    mpRenderSurface = surface;
}

// Expects the child pointers to be null, because they are overwritten without a delete. A block
// that cannot be allocated ends up null with size 0, and the copying goes on.
void K7Texture::DuplicateOwnedData(const K7Texture &source) {
    CopyBlock(mpTplTextureData, mTplTexutreDataSize, source.mpTplTextureData, source.mTplTexutreDataSize);
    CopyBlock(mpTplAlphaData, mTplAlphaDataSize, source.mpTplAlphaData, source.mTplAlphaDataSize);
    CopyBlock(mpJPEGTextureData, mJPEGTextureDataSize, source.mpJPEGTextureData, source.mJPEGTextureDataSize);
    // The copy constructor calls DuplicateOwnedData again for the child, so the whole tree below
    // is duplicated, down to the textures without children.
    mpBumpmapLookup = source.mpBumpmapLookup != nullptr ? new K7Texture(*source.mpBumpmapLookup) : nullptr;
    mpBumpmap = source.mpBumpmap != nullptr ? new K7Texture(*source.mpBumpmap) : nullptr;
    for (const auto &map : source.mDetailMaps)
        mDetailMaps[map.first] = map.second != nullptr ? new K7Texture(*map.second) : nullptr;
}

// Frees the old block first, so `bytes` must not point into it. Address and size are reset before
// any return, so empty input and a failed allocation both leave null and 0. Emptying counts as
// success; false means the memory could not be had.
bool K7Texture::CopyBlock(void *&block, int32_t &size, const void *bytes, int32_t n) {
    Heap::Free(block);
    block = nullptr;
    size = 0;
    if (bytes == nullptr || n <= 0)
        return true;
    block = Heap::Alloc(static_cast<size_t>(n));
    if (block == nullptr)
        return false;
    std::memcpy(block, bytes, static_cast<size_t>(n));
    size = n;
    return true;
}

bool K7Texture::SetTextureData(const void *bytes, int32_t size) {
    return CopyBlock(mpTplTextureData, mTplTexutreDataSize, bytes, size);
}
bool K7Texture::SetAlphaData(const void *bytes, int32_t size) {
    return CopyBlock(mpTplAlphaData, mTplAlphaDataSize, bytes, size);
}
bool K7Texture::SetJPEGData(const void *bytes, int32_t size) {
    return CopyBlock(mpJPEGTextureData, mJPEGTextureDataSize, bytes, size);
}

// Takes ownership of `child`, which must come from new and belong to no other texture. Passing the
// child already held changes nothing. The eDataBumpmap bit is left to the caller, as in
// GetBumpmap.
void K7Texture::SetBumpmapChild(K7Texture *child) {
    if (mpBumpmap != child)
        delete mpBumpmap;
    mpBumpmap = child;
}

void K7Texture::SetBumpmapLookupChild(K7Texture *child) {
    if (mpBumpmapLookup != child)
        delete mpBumpmapLookup;
    mpBumpmapLookup = child;
}

void K7Texture::AddDetailMap(float brightness, K7Texture *map) {
    // The slot is a reference into the map, so the assignment at the end stores the new value
    // there. Passing the map already held under this brightness skips the delete, which would
    // leave the key with a destroyed texture.
    K7Texture *&slot = mDetailMaps[brightness];
    if (slot != map)
        delete slot;
    slot = map;
}

// --- Description ----------------------------------------------------------------------------

namespace {

// 22: the given String becomes the name.
int TextureSetObjectName(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    static_cast<K7Texture *>(pObj)->mName = *static_cast<const String *>(pUserData);
    return eMetaOpSucceed;
}

// 11: a texture has no length.
int TextureGetLength(void *, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    // The object is not looked at, since the answer is the same for every texture; only the place
    // for the result must exist.
    if (pUserData == nullptr)
        return eMetaOpFail;
    *static_cast<float *>(pUserData) = -1.0f;
    return eMetaOpSucceed;
}

// 3: a texture plays nothing for a chore agent.
int TextureNothing(void *, MetaClassDescription *, MetaMemberDescription *, void *) { return eMetaOpSucceed; }

// 0: the record learns the texture's heap size and its counted video memory.
int TextureSetHandleObjectInfo(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    auto *record = static_cast<HandleObjectInfo *>(pUserData);
    if (pObj == nullptr || record == nullptr)
        return eMetaOpFail;
    // Counts the object itself, not the blocks, children or grid it points to.
    record->SetHeapSize(sizeof(K7Texture));
    record->SetVramSize(static_cast<uint32_t>(static_cast<K7Texture *>(pObj)->GetVideoMemorySize()));
    return eMetaOpSucceed;
}

} // namespace

void K7Texture::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sSampler, sName, sImport, sTool, sHasData, sMipMapped, sEmbed, sMips, sFormat, sWidth,
        sHeight, sWiiWidth, sWiiHeight, sWiiUncompressed, sType, sFormats, sTplSize, sTplAlpha, sJpeg, sAlphaMode,
        sWiiFormat, sAlphaHDR, sEncrypted, sDetail, sNormal, sPreview;
    // Static because the member records keep the addresses of these entries, and the lists must
    // last after this function returns.
    static MetaEnumDescription sAlphaUnknown, sNoAlpha, sAlphaTest, sAlphaBlend, sWiiDefault, sWiiAlphaOnly,
        sWiiRGBA24;
    // The class has a virtual destructor, so the standard offsetof is not portable for it; the
    // offsets are taken with member pointers on this object instead.
    const K7Texture probe;
    using ContainerMeta::OffsetOf;
    // The stored body begins with a walk over these members, so adding, removing or reordering one
    // changes the file form. The sizes of the three data blocks are listed here, but their bytes
    // follow later as records.
    MetaBuilder<K7Texture>(pDesc)
        .Extension("d3dtx")
        .ClassFlags(eMetaClassDeviceResource)
        .Operation<eMetaOpSetObjectName>(&TextureSetObjectName)
        .Operation<eMetaOpGetLength>(&TextureGetLength)
        .Operation<eMetaOpAddToChoreInstance>(&TextureNothing)
        .Operation<eMetaOpSetHandleObjectInfo>(&TextureSetHandleObjectInfo)
        .Operation<eMetaOpSerialize>(&K7Texture::MetaOperation_Serialize)
        .Member<K7SamplerStateBlock>(sSampler, "mSamplerState", OffsetOf(probe, &K7Texture::mSamplerState))
        .Member<String>(sName, "mName", OffsetOf(probe, &K7Texture::mName))
        .Member<String>(sImport, "mImportName", OffsetOf(probe, &K7Texture::mImportName))
        .Member<ToolProps>(sTool, "mToolProps", OffsetOf(probe, &K7Texture::mToolProps), eMetaMemberEditorOnly)
        .Member<bool>(sHasData, "mbHasTextureData", OffsetOf(probe, &K7Texture::mbHasTextureData))
        .Member<bool>(sMipMapped, "mbIsMipMapped", OffsetOf(probe, &K7Texture::mbIsMipMapped))
        .Member<bool>(sEmbed, "mbEmbedMipMaps", OffsetOf(probe, &K7Texture::mbEmbedMipMaps))
        .Member<unsigned int>(sMips, "mNumMipLevels", OffsetOf(probe, &K7Texture::mNumMipLevels))
        .Member<int32_t>(sFormat, "mD3DFormat", OffsetOf(probe, &K7Texture::mD3DFormat), eMetaMemberEnum)
        .Member<unsigned int>(sWidth, "mWidth", OffsetOf(probe, &K7Texture::mWidth))
        .Member<unsigned int>(sHeight, "mHeight", OffsetOf(probe, &K7Texture::mHeight))
        .Member<unsigned int>(sWiiWidth, "mWiiForceWidth", OffsetOf(probe, &K7Texture::mWiiForceWidth))
        .Member<unsigned int>(sWiiHeight, "mWiiForceHeight", OffsetOf(probe, &K7Texture::mWiiForceHeight))
        .Member<bool>(sWiiUncompressed, "mbWiiForceUncompressed", OffsetOf(probe, &K7Texture::mbWiiForceUncompressed))
        .Member<int32_t>(sType, "mType", OffsetOf(probe, &K7Texture::mType))
        .Member<Flags>(sFormats, "mTextureDataFormats", OffsetOf(probe, &K7Texture::mTextureDataFormats))
        .Member<int32_t>(sTplSize, "mTplTexutreDataSize", OffsetOf(probe, &K7Texture::mTplTexutreDataSize))
        .Member<int32_t>(sTplAlpha, "mTplAlphaDataSize", OffsetOf(probe, &K7Texture::mTplAlphaDataSize))
        .Member<int32_t>(sJpeg, "mJPEGTextureDataSize", OffsetOf(probe, &K7Texture::mJPEGTextureDataSize))
        .Member<int32_t>(sAlphaMode, "mAlphaMode", OffsetOf(probe, &K7Texture::mAlphaMode), eMetaMemberEnum)
        .Member<int32_t>(sWiiFormat, "mWiiTextureFormat", OffsetOf(probe, &K7Texture::mWiiTextureFormat),
                         eMetaMemberEnum)
        .Member<bool>(sAlphaHDR, "mbAlphaHDR", OffsetOf(probe, &K7Texture::mbAlphaHDR))
        .Member<bool>(sEncrypted, "mbEncrypted", OffsetOf(probe, &K7Texture::mbEncrypted))
        .Member<float>(sDetail, "mDetailMapBrightness", OffsetOf(probe, &K7Texture::mDetailMapBrightness))
        .Member<ULong32>(sNormal, "mNormalMapFmt", OffsetOf(probe, &K7Texture::mNormalMapFmt))
        .Member<bool>(sPreview, "mbForcePreviewRebuild", OffsetOf(probe, &K7Texture::mbForcePreviewRebuild),
                      eMetaMemberNotSerialized);

    // Each value list is built by adding at its head, so it reads from the last value added.
    auto addAtHead = [](MetaMemberDescription &member, MetaEnumDescription &record, const char *name, int32_t value) {
        // The new record points to the former head and then becomes the head. The four calls for
        // mAlphaMode leave the list 2, 1, 0, -1, and the three for mWiiTextureFormat 2, 1, 0.
        record = MetaEnumDescription{name, 0, value, member.mpEnumDescriptions};
        member.mpEnumDescriptions = &record;
    };
    addAtHead(sAlphaMode, sAlphaUnknown, "eTxAlphaUnkown", eTxAlphaUnkown);
    addAtHead(sAlphaMode, sNoAlpha, "eTxNoAlpha", eTxNoAlpha);
    addAtHead(sAlphaMode, sAlphaTest, "eTxAlphaTest", eTxAlphaTest);
    addAtHead(sAlphaMode, sAlphaBlend, "eTxAlphaBlend", eTxAlphaBlend);
    addAtHead(sWiiFormat, sWiiDefault, "eTxWiiFormatDefault", eTxWiiFormatDefault);
    addAtHead(sWiiFormat, sWiiAlphaOnly, "eTxWiiFormatAlphaOnly", eTxWiiFormatAlphaOnly);
    addAtHead(sWiiFormat, sWiiRGBA24, "eTxWiiFormatRGBA24", eTxWiiFormatRGBA24);
}
