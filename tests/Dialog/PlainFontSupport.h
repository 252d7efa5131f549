// A font for the dialog tests that lay out text from a dialog: 256 glyphs 10 wide and 20 high,
// without texture pages, so that a text object's layout gets past its font check and places
// nothing that needs a device.
#pragma once

#include "Language/Font.h"

namespace dialog_test {

inline Font *MakePlainFont() {
    auto *font = new Font();
    font->mName = "plain";
    font->mHeight = 20.0f;
    font->mFontScale = 1.0f;
    for (int i = 0; i < 256; ++i) {
        Font::GlyphInfo glyph;
        glyph.mWidth = 10.0f;
        glyph.mHeight = 20.0f;
        font->mGlyphInfo.Add(glyph);
    }
    return font;
}

} // namespace dialog_test
