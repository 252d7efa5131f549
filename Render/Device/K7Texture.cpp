// Textures: start values, the copy rule (duplicates, never shared ownership), the release of a
// texture's data, and the descriptions of the texture and its sampler state.
#include "Render/Device/K7Texture.h"

#include <cstring>

#include "Core/Heap.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaOperations.h"
#include "Platform/D3D9/D3D9Resources.h"
#include "Resource/ObjCache/HandleObjectInfo.h"

// --- Texture life ---------------------------------------------------------------------------

K7Texture::K7Texture() = default;

K7Texture::K7Texture(const K7Texture &other)
    : K7RenderResource(other), mpPlatformData(other.mpPlatformData), mSamplerState(other.mSamplerState),
      mName(other.mName), mImportName(other.mImportName), mToolProps(other.mToolProps),
      mReserved0(other.mReserved0), mbHasTextureData(other.mbHasTextureData), mbIsMipMapped(other.mbIsMipMapped),
      mbEmbedMipMaps(other.mbEmbedMipMaps), mReserved1(other.mReserved1), mNumMipLevels(other.mNumMipLevels),
      mD3DFormat(other.mD3DFormat), mWidth(other.mWidth), mHeight(other.mHeight),
      mWiiForceWidth(other.mWiiForceWidth), mWiiForceHeight(other.mWiiForceHeight),
      mbWiiForceUncompressed(other.mbWiiForceUncompressed), mTextureDataFormats(other.mTextureDataFormats),
      mNormalMapFmt(other.mNormalMapFmt), mWords(other.mWords), mBuffers{other.mBuffers[0], other.mBuffers[1]},
      mDetailMapBrightness(other.mDetailMapBrightness), mType(other.mType), mAlphaMode(other.mAlphaMode),
      mReserved4(other.mReserved4), mbAlphaHDR(other.mbAlphaHDR), mbEncrypted(other.mbEncrypted),
      mWiiTextureFormat(other.mWiiTextureFormat), mbForcePreviewRebuild(other.mbForcePreviewRebuild),
      mReserved5(other.mReserved5) {
    mReserved2[0] = other.mReserved2[0];
    mReserved2[1] = other.mReserved2[1];
    mReserved3[0] = other.mReserved3[0];
    mReserved3[1] = other.mReserved3[1];
    DuplicateOwnedData(other);
}

K7Texture &K7Texture::operator=(const K7Texture &other) {
    if (this == &other)
        return *this;
    // What this texture owns goes first; the duplicates of the source's take its place.
    ReleaseData();
    mpPlatformData = other.mpPlatformData;
    mSamplerState = other.mSamplerState;
    mName = other.mName;
    mImportName = other.mImportName;
    mToolProps = other.mToolProps;
    mReserved0 = other.mReserved0;
    mbHasTextureData = other.mbHasTextureData;
    mbIsMipMapped = other.mbIsMipMapped;
    mbEmbedMipMaps = other.mbEmbedMipMaps;
    mReserved1 = other.mReserved1;
    mNumMipLevels = other.mNumMipLevels;
    mD3DFormat = other.mD3DFormat;
    mWidth = other.mWidth;
    mHeight = other.mHeight;
    mReserved2[0] = other.mReserved2[0];
    mReserved2[1] = other.mReserved2[1];
    mWiiForceWidth = other.mWiiForceWidth;
    mWiiForceHeight = other.mWiiForceHeight;
    mbWiiForceUncompressed = other.mbWiiForceUncompressed;
    mTextureDataFormats = other.mTextureDataFormats;
    mNormalMapFmt = other.mNormalMapFmt;
    // The word array keeps its block when it holds the source's capacity.
    if (mWords.mCapacity >= other.mWords.mCapacity && mWords.mCapacity >= other.mWords.mSize) {
        mWords.mSize = other.mWords.mSize;
        if (other.mWords.mSize > 0)
            std::memcpy(mWords.mpStorage, other.mWords.mpStorage, sizeof(uint32_t) * size_t(other.mWords.mSize));
    } else {
        mWords = other.mWords;
    }
    mReserved3[0] = other.mReserved3[0];
    mReserved3[1] = other.mReserved3[1];
    mBuffers[0] = other.mBuffers[0];
    mBuffers[1] = other.mBuffers[1];
    mDetailMapBrightness = other.mDetailMapBrightness;
    mType = other.mType;
    mAlphaMode = other.mAlphaMode;
    mReserved4 = other.mReserved4;
    mbAlphaHDR = other.mbAlphaHDR;
    mbEncrypted = other.mbEncrypted;
    mWiiTextureFormat = other.mWiiTextureFormat;
    mbForcePreviewRebuild = other.mbForcePreviewRebuild;
    mReserved5 = other.mReserved5;
    DuplicateOwnedData(other);
    return *this;
}

K7Texture::~K7Texture() { ReleaseData(); }

void K7Texture::ReleaseData() {
    if (mpD3DTexture != nullptr) {
        mpD3DTexture->Release();
        mpD3DTexture = nullptr;
    }
    SetVideoMemorySize(0);
    CopyBlock(mpTplTextureData, mTplTexutreDataSize, nullptr, 0);
    CopyBlock(mpTplAlphaData, mTplAlphaDataSize, nullptr, 0);
    CopyBlock(mpJPEGTextureData, mJPEGTextureDataSize, nullptr, 0);
    for (K7Texture *&child : mpChildren) {
        delete child;
        child = nullptr;
    }
    // The map never deletes its values; the texture does.
    for (auto &variant : mVariants)
        delete variant.second;
    mVariants.Clear();
    mbHasTextureData = false;
    mTextureDataFormats = Flags();
    mNumMipLevels = 0;
    mD3DFormat = 0;
    mWidth = 0;
    mHeight = 0;
    mType = 0;
    mbAlphaHDR = false;
}

void K7Texture::DuplicateOwnedData(const K7Texture &source) {
    CopyBlock(mpTplTextureData, mTplTexutreDataSize, source.mpTplTextureData, source.mTplTexutreDataSize);
    CopyBlock(mpTplAlphaData, mTplAlphaDataSize, source.mpTplAlphaData, source.mTplAlphaDataSize);
    CopyBlock(mpJPEGTextureData, mJPEGTextureDataSize, source.mpJPEGTextureData, source.mJPEGTextureDataSize);
    for (int i = 0; i < 2; ++i)
        mpChildren[i] = source.mpChildren[i] != nullptr ? new K7Texture(*source.mpChildren[i]) : nullptr;
    for (const auto &variant : source.mVariants)
        mVariants[variant.first] = variant.second != nullptr ? new K7Texture(*variant.second) : nullptr;
}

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

void K7Texture::SetChild(int index, K7Texture *child) {
    if (index != 0 && index != 1) {
        delete child;
        return;
    }
    if (mpChildren[index] != child)
        delete mpChildren[index];
    mpChildren[index] = child;
}

void K7Texture::AddVariant(float key, K7Texture *variant) {
    K7Texture *&slot = mVariants[key];
    if (slot != variant)
        delete slot;
    slot = variant;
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
    record->SetHeapSize(sizeof(K7Texture));
    record->SetVramSize(static_cast<uint32_t>(static_cast<K7Texture *>(pObj)->GetVideoMemorySize()));
    return eMetaOpSucceed;
}

} // namespace

void K7Texture::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sSampler, sName, sImport, sTool, sHasData, sMipMapped, sEmbed, sMips, sFormat, sWidth,
        sHeight, sWiiWidth, sWiiHeight, sWiiUncompressed, sType, sFormats, sTplSize, sTplAlpha, sJpeg, sAlphaMode,
        sWiiFormat, sAlphaHDR, sEncrypted, sDetail, sNormal, sPreview;
    static MetaEnumDescription sAlphaUnknown, sNoAlpha, sAlphaTest, sAlphaBlend, sWiiDefault, sWiiAlphaOnly,
        sWiiRGBA24;
    const K7Texture probe;
    using ContainerMeta::OffsetOf;
    MetaBuilder<K7Texture>(pDesc)
        .Extension("d3dtx")
        .ClassFlags(eMetaClassDeviceResource)
        .Operation<eMetaOpSetObjectName>(&TextureSetObjectName)
        .Operation<eMetaOpGetLength>(&TextureGetLength)
        .Operation<eMetaOpAddToChoreInstance>(&TextureNothing)
        .Operation<eMetaOpSetHandleObjectInfo>(&TextureSetHandleObjectInfo)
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
