// The text layout on the generated box font (letters 10 wide, the space 5, height 20; bytes from
// 128 on the second page): every vertex, texture coordinate and index of wrapped three-line texts
// for each alignment against a layout this test computes from the glyph metrics with its own
// greedy word wrap, and the edge cases of line breaking, heights, pages, lines, the panel, empty
// glyphs, fonts of many pages and pages too long for 16-bit indices.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/Render/Text/TextTestSupport.h"

using namespace text_test;

namespace {

constexpr float kH = 20.0f;

// A quad the independent layout expects: its pen position and its glyph's code.
struct Quad {
    float x, y;
    unsigned char code;
};

class TextLayout : public TextFixture {
protected:
    const Font::GlyphInfo &Generated(unsigned char code) const { return mGenerated.mGlyphs[code].mInfo; }
    float Advance(unsigned char code) const { return Generated(code).mWidth; }
    float Width(const std::string &s) const {
        float w = 0.0f;
        for (char c : s)
            w += Advance(static_cast<unsigned char>(c));
        return w;
    }

    // The layout of a text of words separated by single spaces, wrapped greedily at `wrap` glyph
    // units: a word joins its line while the line, a space and the word fit; lines start at 0 (left),
    // minus half their width (centred) or minus their width (right, none); the first line's pen y
    // is -H (top), (lines - 1) H (bottom) or (lines - 2) H / 2 (middle, none); each next line lies
    // H lower. Quads in reading order, page 0's first.
    std::vector<Quad> Expected(const std::string &text, float wrap, uint32_t horizontal, uint32_t vertical,
                               int *lineCount = nullptr) const {
        std::vector<std::string> words, lines;
        size_t at = 0;
        while (at <= text.size()) {
            const size_t space = text.find(' ', at);
            words.push_back(text.substr(at, space == std::string::npos ? std::string::npos : space - at));
            if (space == std::string::npos)
                break;
            at = space + 1;
        }
        std::string line = words[0];
        for (size_t i = 1; i < words.size(); ++i) {
            if (Width(line) + Advance(' ') + Width(words[i]) > wrap) {
                lines.push_back(line);
                line = words[i];
            } else {
                line += " " + words[i];
            }
        }
        lines.push_back(line);
        if (lineCount != nullptr)
            *lineCount = static_cast<int>(lines.size());
        const float n = static_cast<float>(lines.size());
        float y = vertical == RenderObject_Text::eTop      ? -kH
                  : vertical == RenderObject_Text::eBottom ? (n - 1.0f) * kH
                                                           : (n - 2.0f) * kH * 0.5f;
        std::vector<Quad> page0, page1;
        for (const std::string &l : lines) {
            float x = horizontal == RenderObject_Text::eLeft       ? 0.0f
                      : horizontal == RenderObject_Text::eCentered ? -Width(l) * 0.5f
                                                                   : -Width(l);
            for (char c : l) {
                const unsigned char code = static_cast<unsigned char>(c);
                if (code != ' ')
                    (Generated(code).mTexturePage == 0 ? page0 : page1).push_back(Quad{x, y, code});
                x += Advance(code);
            }
            y -= kH;
        }
        page0.insert(page0.end(), page1.begin(), page1.end());
        return page0;
    }

    // Compares every written vertex, coordinate and index of `t` with the quads.
    void CheckBuffers(RenderObject_Text &t, const std::vector<Quad> &quads, size_t characters,
                      const std::string &label) {
        const std::vector<Vertex3> positions = ReadVertices<Vertex3>(t.mTextPositions);
        const std::vector<Vertex2> coords = ReadVertices<Vertex2>(t.mTextUVs);
        const std::vector<uint32_t> indices = ReadIndices(t.mTextIndices);
        ASSERT_EQ(positions.size(), 4 * characters) << label;
        ASSERT_EQ(coords.size(), 4 * characters) << label;
        ASSERT_EQ(indices.size(), 6 * characters) << label;
        EXPECT_EQ(t.miNumVerts, static_cast<int32_t>(4 * characters)) << label;
        for (size_t q = 0; q < quads.size(); ++q) {
            const Font::GlyphInfo &g = Generated(quads[q].code);
            const float x = quads[q].x, y = quads[q].y, w = g.mWidth, h = g.mHeight;
            const Vertex3 want[4] = {{x, y + h, 1}, {x, y, 1}, {x + w, y, 1}, {x + w, y + h, 1}};
            const Vertex2 uv[4] = {{g.mGlyph.left, g.mGlyph.top},
                                   {g.mGlyph.left, g.mGlyph.bottom},
                                   {g.mGlyph.right, g.mGlyph.bottom},
                                   {g.mGlyph.right, g.mGlyph.top}};
            for (int c = 0; c < 4; ++c) {
                const Vertex3 &p = positions[4 * q + c];
                EXPECT_FLOAT_EQ(p.x, want[c].x) << label << " quad " << q << " corner " << c;
                EXPECT_FLOAT_EQ(p.y, want[c].y) << label << " quad " << q << " corner " << c;
                EXPECT_EQ(p.z, 1.0f);
                EXPECT_EQ(coords[4 * q + c].u, uv[c].u) << label << " quad " << q;
                EXPECT_EQ(coords[4 * q + c].v, uv[c].v) << label << " quad " << q;
            }
            const uint32_t v = static_cast<uint32_t>(4 * q);
            const uint32_t six[6] = {v, v + 1, v + 2, v + 2, v + 3, v};
            for (int i = 0; i < 6; ++i)
                EXPECT_EQ(indices[6 * q + i], six[i]) << label << " quad " << q;
        }
        for (size_t i = 6 * quads.size(); i < indices.size(); ++i)
            EXPECT_EQ(indices[i], 0u) << label << " index " << i << " after the last quad";
    }
};

// ---- Wrapped texts against the independent layout -------------------------------------------------

TEST_F(TextLayout, WrappedThreeLineTextsMatchTheIndependentLayoutForEveryAlignment) {
    struct Case {
        const char *text;
        float widthKey; // "Text Width": glyph units / 100
    };
    const Case cases[] = {{"one tw\xe9 three", 0.6f}, {"ab cd ef gh ij", 0.5f}, {"\xc0\xc1 bc d\xe0", 0.4f}};
    const uint32_t horizontals[] = {RenderObject_Text::eLeft, RenderObject_Text::eCentered, RenderObject_Text::eRight,
                                    0};
    const uint32_t verticals[] = {RenderObject_Text::eTop, RenderObject_Text::eMiddle, RenderObject_Text::eBottom, 0};
    for (const Case &c : cases)
        for (uint32_t h : horizontals)
            for (uint32_t v : verticals) {
                const std::string label = std::string(c.text) + " h" + std::to_string(h) + " v" + std::to_string(v);
                RenderObject_Text &t = NewText(c.text, h, v);
                t.SetWrapWidth(c.widthKey);
                t.Layout();
                int lines = 0;
                const std::vector<Quad> quads = Expected(c.text, c.widthKey * 100.0f, h, v, &lines);
                EXPECT_EQ(lines, 3) << label;
                CheckBuffers(t, quads, std::string(c.text).size(), label);
                size_t firstPage = 0;
                for (const Quad &q : quads)
                    firstPage += Generated(q.code).mTexturePage == 0 ? 1 : 0;
                ASSERT_EQ(t.mTexturePageIndexEnd.size(), 4u);
                EXPECT_EQ(t.mTexturePageIndexEnd[0], static_cast<int32_t>(6 * firstPage)) << label;
                EXPECT_EQ(t.mTexturePageIndexEnd[1], static_cast<int32_t>(6 * quads.size())) << label;
                EXPECT_EQ(t.mTexturePageIndexEnd[2], 0);
                EXPECT_EQ(t.mTexturePageIndexEnd[3], 0);
                EXPECT_EQ(t.GetNumLines(String()), 3) << label;
            }
}

// ---- Line breaking ------------------------------------------------------------------------------

TEST_F(TextLayout, WithoutWrappingOnlyNewlinesBreakAndCarriageReturnNewlineMovesTwoLines) {
    RenderObject_Text &t = NewText("ab\ncd\r\nef");
    t.Layout();
    // Three breaks: the height is (3 - 1) x 20 and the first line's pen sits at half of it.
    EXPECT_EQ(t.GetHeight(), 40.0f);
    CheckBuffers(t, {{0, 20, 'a'}, {10, 20, 'b'}, {0, 0, 'c'}, {10, 0, 'd'}, {0, -40, 'e'}, {10, -40, 'f'}}, 9,
                 "newlines");
    // A text far wider than any wrap width stays on one line while wrapping is off.
    RenderObject_Text &wide = NewText("abcdefghij klmnop");
    wide.SetWrapWidth(0.1f); // 10: wrapping stays off
    wide.Layout();
    EXPECT_EQ(wide.GetHeight(), -kH);
}

TEST_F(TextLayout, AWrappingSpaceIsConsumedWithTheSpacesAfterItAndAWrappingTabOrNewlineOnce) {
    RenderObject_Text &spaces = NewText("abc   def");
    spaces.SetWrapWidth(0.4f);
    spaces.Layout();
    // Top of the middle alignment with two lines: pen y 0, then -20.
    CheckBuffers(spaces, {{0, 0, 'a'}, {10, 0, 'b'}, {20, 0, 'c'}, {0, -20, 'd'}, {10, -20, 'e'}, {20, -20, 'f'}}, 9,
                 "spaces");
    RenderObject_Text &tab = NewText("abcde\tf");
    tab.SetWrapWidth(0.4f);
    tab.Layout();
    CheckBuffers(tab, {{0, 0, 'a'}, {10, 0, 'b'}, {20, 0, 'c'}, {30, 0, 'd'}, {40, 0, 'e'}, {0, -20, 'f'}}, 7, "tab");
    // A newline that wraps moves one line down, not two; the space after it is not skipped.
    RenderObject_Text &newline = NewText("abcde\n f");
    newline.SetWrapWidth(0.4f);
    newline.Layout();
    std::vector<Quad> quads = {{0, 0, 'a'}, {10, 0, 'b'}, {20, 0, 'c'}, {30, 0, 'd'}, {40, 0, 'e'}, {5, -20, 'f'}};
    // The newline counts as the one break of the height; the layout's first line sits at its half.
    const float y0 = newline.GetOffsetY();
    for (Quad &q : quads)
        q.y += y0;
    CheckBuffers(newline, quads, 8, "newline");
}

TEST_F(TextLayout, AnOverWideWordBreaksBeforeTheCharacterWhosePenLiesBeyondTheWidth) {
    RenderObject_Text &left = NewText("abcdefgh", RenderObject_Text::eLeft, RenderObject_Text::eTop);
    left.SetWrapWidth(0.45f);
    left.Layout();
    // e's pen (40) is within 45 and stays; f's (50) is beyond: f starts the next line.
    CheckBuffers(left,
                 {{0, -20, 'a'}, {10, -20, 'b'}, {20, -20, 'c'}, {30, -20, 'd'}, {40, -20, 'e'}, {0, -40, 'f'},
                  {10, -40, 'g'}, {20, -40, 'h'}},
                 8, "left");
    // Right-justified text never breaks inside a word: its pen stays at or below 0.
    RenderObject_Text &right = NewText("abcdefgh", RenderObject_Text::eRight, RenderObject_Text::eTop);
    right.SetWrapWidth(0.45f);
    right.Layout();
    std::vector<Quad> one;
    for (int i = 0; i < 8; ++i)
        one.push_back(Quad{-80.0f + 10.0f * static_cast<float>(i), -20.0f, static_cast<unsigned char>('a' + i)});
    CheckBuffers(right, one, 8, "right");
    // Centred: the line that starts inside the word is measured from its own first character.
    RenderObject_Text &centred = NewText("ab abcdefghijklm", RenderObject_Text::eCentered, RenderObject_Text::eTop);
    centred.SetWrapWidth(0.2f);
    centred.Layout();
    const std::vector<Vertex3> p = ReadVertices<Vertex3>(centred.mTextPositions);
    ASSERT_GE(p.size(), 4u * 3);
    EXPECT_FLOAT_EQ(p[1].x, -10.0f) << "\"ab\" centred";
    EXPECT_FLOAT_EQ(p[4 * 2 + 1].x, -65.0f) << "the 130-wide word centred on its own line";
}

TEST_F(TextLayout, HeightsOfOneTwoAndThreeLinesAndTheVerticalOffsets) {
    RenderObject_Text &t = NewText("ab");
    EXPECT_EQ(t.GetHeight(), -20.0f);
    EXPECT_EQ(t.GetHeightOfString(String("ab\ncd")), 0.0f);
    EXPECT_EQ(t.GetHeightOfString(String("ab\ncd\nef")), 20.0f);
    EXPECT_EQ(std::string(t.mText.c_str()), "ab") << "measuring another string keeps the text";
    EXPECT_EQ(t.GetWidthOfString(String("a b\ncc")), 25.0f);
    t.SetText(String("ab\ncd\nef"));
    TextAlignmentType top, bottom, middle;
    top.mAlignmentType = TextAlignmentType::eTop;
    bottom.mAlignmentType = TextAlignmentType::eBottom;
    middle.mAlignmentType = TextAlignmentType::eMiddle;
    t.SetAlignmentVertical(top);
    EXPECT_EQ(t.GetOffsetY(), -20.0f);
    t.SetAlignmentVertical(bottom);
    EXPECT_EQ(t.GetOffsetY(), 40.0f);
    t.SetAlignmentVertical(middle);
    EXPECT_EQ(t.GetOffsetY(), 10.0f);
    EXPECT_EQ(t.GetLineHeight(), 20.0f);
    t.SetLeading(1.5f);
    EXPECT_EQ(t.GetLineHeight(), 30.0f);
}

TEST_F(TextLayout, GetLinesCollectsEachLineWithTheWhitespaceThatEndedIt) {
    RenderObject_Text &t = NewText("abc def");
    t.SetWrapWidth(0.4f); // fits "abc", not "abc def"
    DCArray<String> lines;
    EXPECT_EQ(t.GetLines(&lines, String()), 2);
    ASSERT_EQ(lines.GetSize(), 2);
    EXPECT_EQ(std::string(lines[0].c_str()), "abc ");
    EXPECT_EQ(std::string(lines[1].c_str()), "def");
    // A wrapping newline is collected once and counts one line.
    DCArray<String> wrapped;
    EXPECT_EQ(t.GetLines(&wrapped, String("abcde\nfg")), 2);
    ASSERT_EQ(wrapped.GetSize(), 2);
    EXPECT_EQ(std::string(wrapped[0].c_str()), "abcde\n");
    EXPECT_EQ(std::string(wrapped[1].c_str()), "fg");
    // No line limit: five lines of a page limit of 2 are all counted.
    t.SetMaxLines(2);
    EXPECT_EQ(t.GetNumLines(String("a\nb\nc\nd\ne")), 5);
    EXPECT_EQ(std::string(t.mText.c_str()), "abc def");
    // An empty last line is still appended.
    DCArray<String> trailing;
    EXPECT_EQ(t.GetLines(&trailing, String("ab\n")), 2);
    ASSERT_EQ(trailing.GetSize(), 2);
    EXPECT_EQ(std::string(trailing[1].c_str()), "");
}

// ---- Pages, runs and the panel ------------------------------------------------------------------

TEST_F(TextLayout, PagesHoldMaxLinesLinesAndAnEmptyTextHasOnePage) {
    RenderObject_Text &empty = NewText("");
    empty.BuildPages();
    ASSERT_EQ(empty.mPageStarts.GetSize(), 2);
    EXPECT_EQ(empty.mPageStarts[0], 0);
    EXPECT_EQ(empty.mPageStarts[1], 0);
    EXPECT_EQ(empty.GetNumPages(), 1);
    EXPECT_EQ(empty.GetDisplayedPage(), 0);

    RenderObject_Text &t = NewText("aa bb cc dd e");
    t.SetWrapWidth(0.3f);
    t.SetMaxLines(2);
    t.BuildPages();
    // Lines "aa", "bb", "cc", "dd", "e": pages start at 0, 6 and 12, then the length.
    ASSERT_EQ(t.mPageStarts.GetSize(), 4);
    EXPECT_EQ(t.mPageStarts[1], 6);
    EXPECT_EQ(t.mPageStarts[2], 12);
    EXPECT_EQ(t.mPageStarts[3], 13);
    EXPECT_EQ(t.GetNumPages(), 3);
    // Half revealed: 0.5 of 13 characters lies in page 1 (6/13 <= 0.5 < 12/13).
    t.SetPercentToDisplay(0.5f);
    EXPECT_EQ(t.GetDisplayedPage(), 1);
    t.Layout();
    EXPECT_EQ(t.miCurrentPage, 1);
    CheckBuffers(t, {{0, 0, 'c'}, {10, 0, 'c'}, {0, -20, 'd'}, {10, -20, 'd'}}, 6, "page 1");
    // SetCurPage ignores -1, the current page and the page count.
    t.mbLayoutDirty = false;
    t.SetCurPage(-1);
    t.SetCurPage(1);
    t.SetCurPage(3);
    EXPECT_FALSE(t.mbLayoutDirty);
    EXPECT_EQ(t.miCurrentPage, 1);
    t.SetCurPage(2);
    EXPECT_TRUE(t.mbLayoutDirty);
    EXPECT_EQ(t.miCurrentPage, 2);
}

TEST_F(TextLayout, RunsAreGroupedByTexturePageInReadingOrder) {
    RenderObject_Text &t = NewText("a\xe9" "b\xea" "c\xeb" "d");
    t.Layout();
    // Page 0: a, b, c, d (4 quads); page 1: three accented letters.
    EXPECT_EQ(t.mTexturePageIndexEnd[0], 24);
    EXPECT_EQ(t.mTexturePageIndexEnd[1], 24 + 18);
    EXPECT_EQ(t.mTexturePageIndexEnd[2], 0);
    EXPECT_EQ(t.mTexturePageIndexEnd[3], 0);
    const std::vector<Vertex3> p = ReadVertices<Vertex3>(t.mTextPositions);
    // Pen x of the letters: a 0, b 20, c 40, d 60 (left-justified); then é 10, ê 30, ë 50.
    const float xs[7] = {0, 20, 40, 60, 10, 30, 50};
    for (int q = 0; q < 7; ++q)
        EXPECT_FLOAT_EQ(p[4 * q + 1].x, xs[q]) << "quad " << q;
}

TEST_F(TextLayout, TheMinimumWidthPanelOfAnEmptyTextAndItsCutCorners) {
    RenderObject_Text &t = NewText("");
    t.SetBackground(true);
    t.SetMinWidth(3.0f);
    t.Layout();
    const std::vector<Vertex3> p = ReadVertices<Vertex3>(t.mBackgroundPositions);
    ASSERT_EQ(p.size(), 12u);
    const float ex = 20.0f, ey = 20.0f; // the object's own margins
    const Vertex3 want[12] = {{-ex, 0, 1},      {-ex, 0, 1},     {0, ey, 1},   {0, 0, 1},
                              {0, 0, 1},        {0, -ey, 1},     {300, ey, 1}, {300, 0, 1},
                              {300, 0, 1},      {300, -ey, 1},   {300 + ex, 0, 1}, {300 + ex, 0, 1}};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(p[i].x, want[i].x) << i;
        EXPECT_EQ(p[i].y, want[i].y) << i;
        EXPECT_EQ(p[i].z, 1.0f) << i;
    }
    for (const Vertex2 &uv : ReadVertices<Vertex2>(t.mBackgroundUVs)) {
        EXPECT_EQ(uv.u, 0.0f);
        EXPECT_EQ(uv.v, 0.0f);
    }
    const std::vector<uint32_t> i = ReadIndices(t.mBackgroundIndices);
    const std::vector<uint32_t> panel = {0, 1, 3, 3, 1, 4, 2, 3, 6, 6, 3, 7, 7, 3, 4, 7, 4, 8, 8, 4, 5,
                                         8, 5, 9, 7, 8, 10, 8, 11, 10, 2, 0, 3, 4, 1, 5, 6, 7, 10, 11, 8, 9};
    EXPECT_EQ(i, panel);
    // Centred, the same width is centred on 0; a minimum height grows both ways without anchoring.
    RenderObject_Text &centred = NewText("ab", RenderObject_Text::eCentered);
    centred.SetBackground(true);
    centred.SetMinWidth(1.0f);
    centred.SetMinHeight(0.6f);
    centred.SetExtrudeX(-5.0f);
    EXPECT_EQ(centred.mExtrudeX, 0.0f);
    centred.Layout();
    const std::vector<Vertex3> c = ReadVertices<Vertex3>(centred.mBackgroundPositions);
    // Text bounds: x -10..10, y from the pen (-10) to its top (10); min width 100, min height 60.
    EXPECT_FLOAT_EQ(c[1].x, -50.0f);
    EXPECT_FLOAT_EQ(c[11].x, 50.0f);
    EXPECT_FLOAT_EQ(c[1].y, -30.0f);
    EXPECT_FLOAT_EQ(c[0].y, 30.0f);
}

TEST_F(TextLayout, EmptyGlyphsMakeQuadsOnlyWhileTheSwitchIsOn) {
    mpFont->mGlyphInfo['~'].mWidth = 0.0f; // an image, but no advance
    RenderObject_Text &off = NewText("a~b");
    off.Layout();
    CheckBuffers(off, {{0, -10, 'a'}, {10, -10, 'b'}}, 3, "switch off");
    gbTextRenderEmptyChars = true;
    RenderObject_Text &on = NewText("a~b");
    on.Layout();
    const std::vector<Vertex3> p = ReadVertices<Vertex3>(on.mTextPositions);
    EXPECT_EQ(on.mTexturePageIndexEnd[0], 18);
    EXPECT_FLOAT_EQ(p[4].x, 10.0f);
    EXPECT_FLOAT_EQ(p[6].x, 10.0f) << "a quad of zero width";
    EXPECT_FLOAT_EQ(p[9].x, 10.0f) << "b where ~ left the pen";
}

// ---- Faults built soundly -----------------------------------------------------------------------

TEST_F(TextLayout, AFontOfSixPagesKeepsOneRunEndPerPageAndGlyphsOfMissingPagesMakeNoQuad) {
    auto *font = new Font(*mpFont);
    for (int i = 0; i < 6; ++i)
        font->mGlyphInfo['a' + i].mTexturePage = i;
    font->mGlyphInfo['g'].mTexturePage = 7;
    font->mGlyphInfo['h'].mTexturePage = -1;
    while (font->GetPageCount() < 6)
        font->mTexturePages.Add(K7Texture());
    mpCache->AddCachedObject(String("six.font"), font);
    RenderObject_Text &t = NewText("fedcbagh");
    t.SetFont(Handle<Font>(String("six.font")));
    t.Layout();
    ASSERT_EQ(t.mTexturePageIndexEnd.size(), 6u);
    for (int p = 0; p < 6; ++p)
        EXPECT_EQ(t.mTexturePageIndexEnd[p], 6 * (p + 1)) << "page " << p;
    const std::vector<Vertex3> v = ReadVertices<Vertex3>(t.mTextPositions);
    // Page 0's run holds 'a' (the sixth letter, pen x 50), page 5's 'f' (pen x 0).
    EXPECT_FLOAT_EQ(v[1].x, 50.0f);
    EXPECT_FLOAT_EQ(v[4 * 5 + 1].x, 0.0f);
}

TEST_F(TextLayout, APageTooLongForShortIndicesSaysSoAndTakes32BitIndices) {
    const std::string text(17000, 'a');
    RenderObject_Text &t = NewText(text.c_str());
    t.Layout();
    EXPECT_TRUE(Logged("Text is too long..."));
    EXPECT_EQ(t.mTextIndices.mFormat, K7IndexBuffer::kFormat32);
    const std::vector<uint32_t> i = ReadIndices(t.mTextIndices);
    ASSERT_EQ(i.size(), 6u * 17000);
    EXPECT_EQ(i[6 * 16999], 4u * 16999) << "vertex numbers beyond 65535 are kept whole";
    EXPECT_EQ(i[6 * 16999 + 4], 4u * 16999 + 3);
    // 10923 characters: the message, but 16-bit indices still number every vertex.
    mLog.Clear();
    RenderObject_Text &mid = NewText(std::string(10923, 'b').c_str());
    mid.Layout();
    EXPECT_TRUE(Logged("Text is too long..."));
    EXPECT_EQ(mid.mTextIndices.mFormat, K7IndexBuffer::kFormat16);
}

TEST_F(TextLayout, BadInputLaysOutWithoutHarm) {
    std::string all;
    for (int c = 0; c < 256; ++c)
        all.push_back(static_cast<char>(c));
    const float widths[] = {0.0f, 0.11f, 1e9f, std::nanf("")};
    const int limits[] = {0, 1, -3};
    for (float w : widths)
        for (int limit : limits) {
            RenderObject_Text &t = NewText(all.c_str() + 1); // the text stops at the first zero byte
            t.SetWrapWidth(w);
            t.SetMaxLines(limit);
            t.SetKerning(std::nanf(""));
            t.Layout();
            EXPECT_GE(t.GetNumPages(), 1);
            EXPECT_GE(t.GetNumLines(String()), 1);
        }
    std::string big(100 * 1024, 'x');
    for (size_t i = 7; i < big.size(); i += 11)
        big[i] = ' ';
    RenderObject_Text &t = NewText(big.c_str());
    t.SetWrapWidth(2.0f);
    t.SetMaxLines(3);
    t.Layout();
    EXPECT_GT(t.GetNumPages(), 100);
    // A font that cannot be reached lays out nothing and stays clean.
    RenderObject_Text &none = NewText("abc");
    none.SetFont(Handle<Font>(String("missing.font")));
    none.Layout();
    EXPECT_FALSE(none.mbLayoutDirty);
    EXPECT_EQ(none.miNumVerts, 0);
    EXPECT_EQ(none.GetLineHeight(), 0.0f);
}

} // namespace
