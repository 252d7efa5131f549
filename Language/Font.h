// Fonts: bitmap font resources ("font" files) and the cache of device font objects.
//
// A Font holds one glyph record per byte value of a text and the texture pages that carry the
// glyph images; the text render object measures and draws text from it: GetGlyph gives the
// glyph of a character (its cell on its page, its advance width and height), the pen steps lines
// by mHeight and the layout divides by mFontScale. A glyph whose cell has a width of exactly 0 is
// blank and answers glyph 0 in its place, so glyph 0 (the missing-glyph box) serves for every
// character the font leaves blank. Codes beyond a short glyph array answer glyph 0 too, and a font
// without glyphs answers a record of defaults (no image, width -1): nothing read from a file is
// indexed unchecked. PageOf answers the texture page a glyph names, or null for a page the font
// lacks.
//
// The stored form (operation 20, the member walk): mName, mbFiltered, mHeight, the second scale
// (stored as "mWiiScale"), mFontScale, the glyph array (count, then per glyph its page, its cell
// left, right, top, bottom, its width and its height) and the page array (count, then each page
// as a texture body). A font that does not read whole is refused with a console line.
//
// Font::DestroyAll empties the device font cache (Render/Device/DeviceFontCache.h).
#pragma once

#include <cstdint>

#include "Core/Containers/DCArray.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"
#include "Render/Device/K7Texture.h"
#include "Resource/ObjCache/Handle.h"

// A rectangle of four values, stored left, right, top, bottom.
template <class T> struct TRect {
    static constexpr const char kMetaTypeName[] = "class TRect<float>";
    T left{}, right{}, top{}, bottom{};

    // No block around it as a member; members left, right, top, bottom.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

class Font {
public:
    static constexpr const char kMetaTypeName[] = "class Font";
    static constexpr int32_t kGlyphCount = 256;

    struct GlyphInfo {
        static constexpr const char kMetaTypeName[] = "struct Font::GlyphInfo";
        int32_t mTexturePage = 0;
        TRect<float> mGlyph;
        float mWidth = -1.0f;
        float mHeight = -1.0f;

        // No block around it as a member; members mTexturePage, mGlyph, mWidth, mHeight.
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };

    Font() = default;
    // Copies the name, the flag, the height, both scales, every glyph and every page (each page
    // by the texture's own copy).
    Font(const Font &) = default;
    Font &operator=(const Font &) = delete;

    // The glyph of a character code (its byte value, 0..255): glyph 0 for a blank glyph or a code
    // the array lacks.
    // Inline: the layout asks once per character.
    const GlyphInfo &GetGlyph(int32_t code) const {
        const int32_t count = mGlyphInfo.GetSize();
        if (count <= 0)
            return EmptyGlyph();
        if (code < 0 || code >= count)
            return mGlyphInfo[0];
        const GlyphInfo &glyph = mGlyphInfo[code];
        // Exactly 0 wide: blank; any other width (however small, or negative) is a glyph of its own.
        if (glyph.mGlyph.right - glyph.mGlyph.left == 0.0f)
            return mGlyphInfo[0];
        return glyph;
    }
    const GlyphInfo &GetGlyph(char c) const { return GetGlyph(static_cast<int32_t>(static_cast<unsigned char>(c))); }
    // The page a glyph names, or null when the font has no such page.
    K7Texture *PageOf(const GlyphInfo &glyph);
    int32_t GetPageCount() const { return mTexturePages.GetSize(); }

    // The bytes the font keeps in memory: the object, its glyphs and its page objects (counted
    // by elements, not capacity).
    uint64_t GetHeapSize() const;
    // The video memory of all pages.
    uint64_t GetVideoMemorySize() const;

    // Empties the device font cache (the render device empties it itself when it goes).
    static void DestroyAll();

    // Extension "font"; the seven members in their stored order; operations 20 (the member walk,
    // refusing a font that does not read whole) and 0 (heap and video memory on the record).
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);
    static int MetaOperation_SetHandleObjectInfo(void *pObj, MetaClassDescription *pDesc,
                                                 MetaMemberDescription *pContext, void *pUserData);

    String mName;
    bool mbFiltered = true;
    float mHeight = 0.0f;
    // A second scale, kept and stored; nothing here reads it.
    float mAlternateScale = 0.5f;
    float mFontScale = 1.0f;
    DCArray<GlyphInfo> mGlyphInfo;
    DCArray<K7Texture> mTexturePages;

private:
    // The record a font without any glyph answers: no image, no advance.
    static const GlyphInfo &EmptyGlyph();
};
