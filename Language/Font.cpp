// Fonts: glyph look-up, memory accounting and the stored form.
#include "Language/Font.h"

#include <algorithm>
#include <cstddef>

#include "Core/Console.h"
#include "Core/Containers/ContainerMeta.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Render/Device/DeviceFontCache.h"
#include "Resource/ObjCache/HandleObjectInfo.h"

// ---- Glyphs -------------------------------------------------------------------------------------

const Font::GlyphInfo &Font::EmptyGlyph() {
    // One shared constant object, so GetGlyph can return it by reference without a lifetime
    // concern. Its page is the default 0 and its cell has zero size.
    static const GlyphInfo sEmpty{};
    return sEmpty;
}

K7Texture *Font::PageOf(const GlyphInfo &glyph) {
    // The page number comes from the font file, so both ends are checked. With two pages, 0 and 1
    // are accepted, while -1 and 2 answer null.
    if (glyph.mTexturePage < 0 || glyph.mTexturePage >= mTexturePages.GetSize())
        return nullptr;
    // Points into the font's own array: the caller does not own the page, and the pointer does not
    // survive a change that moves the array's elements.
    return &mTexturePages[glyph.mTexturePage];
}

uint64_t Font::GetHeapSize() const {
    // Counts are widened to 64 bits before multiplying, so the product cannot overflow an int. A
    // glyph record is seven 4-byte values, so 256 glyphs add 7168 bytes.
    return sizeof(Font) + static_cast<uint64_t>(mGlyphInfo.GetSize()) * sizeof(GlyphInfo) +
           static_cast<uint64_t>(mTexturePages.GetSize()) * sizeof(K7Texture);
}

uint64_t Font::GetVideoMemorySize() const {
    uint64_t sum = 0;
    // A negative page size counts as 0. Cast directly to uint64_t, -1 would become
    // 18446744073709551615 and ruin the sum.
    for (int32_t i = 0; i < mTexturePages.GetSize(); ++i)
        sum += static_cast<uint64_t>(std::max(mTexturePages[i].GetVideoMemorySize(), 0));
    return sum;
}

// Static, because the cache is shared: this affects the device objects of all fonts, while each
// Font keeps its glyphs and pages.
void Font::DestroyAll() { DeviceFontCache::ReleaseAll(); }

// ---- Description --------------------------------------------------------------------------------

template <> void TRect<float>::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sLeft, sRight, sTop, sBottom;
    using R = TRect<float>;
    // The order of these calls is the stored order, with right before top. Swapping them would
    // misread existing font files.
    MetaBuilder<R>(pDesc)
        .ClassFlags(eMetaClassNoBlock)
        .Member<float>(sLeft, "left", int32_t(offsetof(R, left)))
        .Member<float>(sRight, "right", int32_t(offsetof(R, right)))
        .Member<float>(sTop, "top", int32_t(offsetof(R, top)))
        .Member<float>(sBottom, "bottom", int32_t(offsetof(R, bottom)));
}

void Font::GlyphInfo::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sPage, sGlyph, sWidth, sHeight;
    using G = Font::GlyphInfo;
    // The order matters here as well: page, cell, width, height is the sequence each glyph has in
    // the file.
    MetaBuilder<G>(pDesc)
        .ClassFlags(eMetaClassNoBlock)
        .Member<int32_t>(sPage, "mTexturePage", int32_t(offsetof(G, mTexturePage)))
        .Member<TRect<float>>(sGlyph, "mGlyph", int32_t(offsetof(G, mGlyph)))
        .Member<float>(sWidth, "mWidth", int32_t(offsetof(G, mWidth)))
        .Member<float>(sHeight, "mHeight", int32_t(offsetof(G, mHeight)));
}

int Font::MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                  void *pUserData) {
    auto *stream = static_cast<MetaStream *>(pUserData);
    // There are two ways to fail: the member walk reports it, or the walk succeeds but the stream
    // has been marked as failed. A null stream skips the second test.
    const bool ok = MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData) != eMetaOpFail &&
                    (stream == nullptr || !stream->HasFailed());
    if (!ok) {
        // A font cut short or damaged would draw from whatever was read: it is refused.
        const Font *font = static_cast<const Font *>(pObj);
        // The name is the first stored member, so it can often be shown even when a later part
        // failed; it is empty if reading stopped before it.
        ConsoleOut(0) << "Font \"" << (font != nullptr ? font->mName : String()) << "\" could not be read\n";
        return eMetaOpFail;
    }
    return eMetaOpSucceed;
}

int Font::MetaOperation_SetHandleObjectInfo(void *pObj, MetaClassDescription *, MetaMemberDescription *,
                                            void *pUserData) {
    auto *font = static_cast<Font *>(pObj);
    auto *record = static_cast<HandleObjectInfo *>(pUserData);
    // Having no font or no record to fill counts as success, since there is nothing to account
    // for.
    if (font == nullptr || record == nullptr)
        return eMetaOpSucceed;
    // Clamped before narrowing to 32 bits, because a plain cast would wrap: 5368709120 bytes (5
    // GiB) would be recorded as 1 GiB, whereas the clamp records 4294967295.
    record->SetHeapSize(static_cast<uint32_t>(std::min<uint64_t>(font->GetHeapSize(), UINT32_MAX)));
    record->SetVramSize(static_cast<uint32_t>(std::min<uint64_t>(font->GetVideoMemorySize(), UINT32_MAX)));
    return eMetaOpSucceed;
}

void Font::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sName, sFiltered, sHeight, sSecondScale, sFontScale, sGlyphs, sPages;
    using ContainerMeta::OffsetOf;
    // A default-constructed font on which the member offsets are measured; offsetof is guaranteed
    // only for standard-layout types.
    const Font probe;
    // The member calls follow the file's order, so a new or moved member changes the stored form.
    // The glyph array comes before the pages its records refer to by index, which is why PageOf
    // checks the index on use.
    MetaBuilder<Font>(pDesc)
        .Extension("font")
        .Operation<eMetaOpSerialize>(&Font::MetaOperation_Serialize)
        .Operation<eMetaOpSetHandleObjectInfo>(&Font::MetaOperation_SetHandleObjectInfo)
        .Member<String>(sName, "mName", OffsetOf(probe, &Font::mName))
        .Member<bool>(sFiltered, "mbFiltered", OffsetOf(probe, &Font::mbFiltered))
        .Member<float>(sHeight, "mHeight", OffsetOf(probe, &Font::mHeight))
        // The stored member keeps its name: it enters the file's version record.
        .Member<float>(sSecondScale, "mWiiScale", OffsetOf(probe, &Font::mAlternateScale))
        .Member<float>(sFontScale, "mFontScale", OffsetOf(probe, &Font::mFontScale))
        .Member<DCArray<GlyphInfo>>(sGlyphs, "mGlyphInfo", OffsetOf(probe, &Font::mGlyphInfo))
        .Member<DCArray<K7Texture>>(sPages, "mTexturePages", OffsetOf(probe, &Font::mTexturePages));
}
