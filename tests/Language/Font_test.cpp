// Fonts: the stored form against bytes assembled from the font file's table and against the
// generator's (tools/generators/font_resources.py), reading back, the glyph fall-back rules,
// memory accounting, damaged files, and the device font cache.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Language/Font.h"
#include "Render/Device/DeviceFontCache.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "tests/Render/Device/TextureTestSupport.h"
#include "tests/Render/Text/TextTestSupport.h"

using namespace texture_test;
using text_test::GeneratedFont;
using text_test::ReadGeneratedBoxFont;

namespace {

// Checks the stored form of a Font, its glyph lookup, its memory figures and its refusal of
// damaged input, and then the list kept by DeviceFontCache. The fixture starts the device and
// loads the generated box font, from which tests build a Font with MakeBoxFont. WriteBody turns it
// into bytes that are compared with bytes put together by hand, and ReadBody reads them back. A
// WriteBody call has to come before ReadBody, because the read uses the header left by the last
// write. The cache test runs without the fixture and works on a static list, so it empties that
// list itself.
class FontFile : public TextureTest {
protected:
    // A fatal failure in here makes gtest skip the test body, so the tests can index the 256
    // glyphs and both pages without checking them again.
    void SetUp() override {
        TextureTest::SetUp();
        ASSERT_TRUE(StartDevice());
        mGenerated = ReadGeneratedBoxFont();
        ASSERT_EQ(mGenerated.mGlyphs.size(), 256u);
        ASSERT_EQ(mGenerated.mPageSizes.size(), 2u);
    }

    // One glyph record as the table lays it out.
    static std::string Record(const Font::GlyphInfo &g) {
        // Seven fields of four bytes make 28 bytes a glyph. Joining them as bytes also lets two
        // glyphs be compared with one string comparison, bit for bit.
        return U32(static_cast<uint32_t>(g.mTexturePage)) + F32(g.mGlyph.left) + F32(g.mGlyph.right) +
               F32(g.mGlyph.top) + F32(g.mGlyph.bottom) + F32(g.mWidth) + F32(g.mHeight);
    }

    // Read anew for each test: the glyph table, the page sizes and the generator's bytes up to the
    // page block.
    GeneratedFont mGenerated;
};

TEST_F(FontFile, ABoxFontIsStoredAsTheTableSaysAndAsTheGeneratorWritesIt) {
    std::unique_ptr<Font> font(text_test::MakeBoxFont(mGenerated, true));
    ASSERT_EQ(font->GetPageCount(), 2);
    // Each page as a texture body of its own, written first (the font's file comes last).
    const std::string page0 = WriteBody(font->mTexturePages[0]);
    const std::string page1 = WriteBody(font->mTexturePages[1]);
    // With equal pages, a font that stored them in the wrong order would still match the assembled
    // bytes.
    ASSERT_NE(page0, page1) << "the pages hold different boxes";

    // The element count stands inside the block, ahead of the records.
    std::string records = U32(256);
    for (const text_test::GeneratedGlyph &g : mGenerated.mGlyphs)
        records += Record(g.mInfo);
    // The name is a member of its own block; the flag and the three floats are plain.
    const std::string assembled = Block(Text("box")) + "1" + F32(20.0f) + F32(0.5f) + F32(1.0f) + Block(records) +
                                  Block(U32(2) + page0 + page1);
    const std::string body = WriteBody(*font);
    EXPECT_EQ(body.size(), assembled.size());
    // The search ends at the shorter string, so it reaches assembled.size() just when the body
    // begins with all of the assembled bytes. A surplus tail is caught by the size comparison
    // above.
    size_t differ = 0;
    while (differ < body.size() && differ < assembled.size() && body[differ] == assembled[differ])
        ++differ;
    EXPECT_EQ(differ, assembled.size()) << "first difference; written: "
                                        << testing::PrintToString(body.substr(0, std::min<size_t>(differ + 8, 40)));
    EXPECT_TRUE(body == assembled) << "the written font differs from the table's bytes";
    EXPECT_TRUE(body.compare(0, mGenerated.mPrefix.size(), mGenerated.mPrefix) == 0)
        << "the written font differs from the generator's prefix";
    // The prefix has to end exactly where the page block begins. A shorter prefix would still pass
    // the comparison above while covering fewer fields.
    EXPECT_EQ(mGenerated.mPrefix.size(), assembled.size() - Block(U32(2) + page0 + page1).size());

    Font read;
    ASSERT_TRUE(ReadBody(body, read));
    EXPECT_EQ(std::string(read.mName.c_str()), "box");
    EXPECT_TRUE(read.mbFiltered);
    EXPECT_EQ(read.mHeight, 20.0f);
    EXPECT_EQ(read.mAlternateScale, 0.5f);
    EXPECT_EQ(read.mFontScale, 1.0f);
    // Fatal on a mismatch, because the loop below indexes 256 elements.
    ASSERT_EQ(read.mGlyphInfo.GetSize(), 256);
    for (int32_t i = 0; i < 256; ++i)
        EXPECT_EQ(Record(read.mGlyphInfo[i]), Record(font->mGlyphInfo[i])) << "glyph " << i;
    ASSERT_EQ(read.GetPageCount(), 2);
    EXPECT_EQ(LevelBytes(read.mTexturePages[0]), LevelBytes(font->mTexturePages[0]));
    EXPECT_EQ(LevelBytes(read.mTexturePages[1]), LevelBytes(font->mTexturePages[1]));
    EXPECT_EQ(WriteBody(read), body) << "a font read back writes the same bytes";
}

TEST_F(FontFile, ABlankGlyphAnswersGlyphZeroWithItsWidthAndPage) {
    Font font;
    Font::GlyphInfo zero;
    // The font gets no pages at all, so this page number also serves the PageOf check further
    // down.
    zero.mTexturePage = 1;
    zero.mGlyph = {0.0f, 0.25f, 0.0f, 0.5f};
    zero.mWidth = 7.0f;
    zero.mHeight = 9.0f;
    font.mGlyphInfo.Add(zero);
    Font::GlyphInfo blank;
    blank.mGlyph = {0.5f, 0.5f, 0.0f, 0.5f}; // exactly 0 wide
    blank.mWidth = 3.0f;
    font.mGlyphInfo.Add(blank);
    Font::GlyphInfo tiny;
    // 0.001 wide: any width other than exactly 0 keeps the glyph its own.
    tiny.mGlyph = {0.5f, 0.501f, 0.0f, 0.5f};
    tiny.mWidth = 4.0f;
    font.mGlyphInfo.Add(tiny);
    Font::GlyphInfo negative;
    negative.mGlyph = {0.5f, 0.499f, 0.0f, 0.5f}; // -0.001 wide: a glyph of its own
    negative.mWidth = 5.0f;
    font.mGlyphInfo.Add(negative);

    // Addresses are compared, not values, to show which array element answers.
    EXPECT_EQ(&font.GetGlyph(1), &font.mGlyphInfo[0]);
    EXPECT_EQ(font.GetGlyph(1).mWidth, 7.0f);
    EXPECT_EQ(font.GetGlyph(1).mTexturePage, 1);
    EXPECT_EQ(&font.GetGlyph(2), &font.mGlyphInfo[2]);
    EXPECT_EQ(&font.GetGlyph(3), &font.mGlyphInfo[3]);
    // Codes the short array lacks answer glyph 0 (never read past the array).
    EXPECT_EQ(&font.GetGlyph(4), &font.mGlyphInfo[0]);
    EXPECT_EQ(&font.GetGlyph(255), &font.mGlyphInfo[0]);
    EXPECT_EQ(&font.GetGlyph(-1), &font.mGlyphInfo[0]);
    EXPECT_EQ(&font.GetGlyph(static_cast<char>(0xE9)), &font.mGlyphInfo[0]) << "bytes read as unsigned";
    // A glyph naming a page the font lacks has no page.
    EXPECT_EQ(font.PageOf(font.mGlyphInfo[0]), nullptr);
    // With no glyph 0 to fall back on, the answer is a default glyph, whose width is -1.
    Font empty;
    EXPECT_EQ(empty.GetGlyph(65).mWidth, -1.0f) << "a font without glyphs answers the defaults";
}

TEST_F(FontFile, MemoryCountsElementsAndPagesVideoMemory) {
    Font font;
    font.mGlyphInfo.Add(Font::GlyphInfo());
    font.mGlyphInfo.Add(Font::GlyphInfo());
    font.mGlyphInfo.Add(Font::GlyphInfo());
    font.mGlyphInfo.Add(Font::GlyphInfo());
    font.mGlyphInfo.Add(Font::GlyphInfo());
    // If the capacity equalled the count, the size check below could not tell counted elements
    // from reserved ones.
    ASSERT_GT(font.mGlyphInfo.mCapacity, 5) << "the array has spare room";
    EXPECT_EQ(font.GetHeapSize(), sizeof(Font) + 5 * sizeof(Font::GlyphInfo));
    EXPECT_EQ(font.GetVideoMemorySize(), 0u) << "no pages, no video memory";

    font.mTexturePages.Add(K7Texture());
    font.mTexturePages[0].Create(64, 32, true, false);
    // A page adds the size of its object to the heap figure, while its pixels count as video
    // memory.
    EXPECT_EQ(font.GetHeapSize(), sizeof(Font) + 5 * sizeof(Font::GlyphInfo) + sizeof(K7Texture));
    EXPECT_EQ(font.GetVideoMemorySize(), static_cast<uint64_t>(font.mTexturePages[0].GetVideoMemorySize()));
    // 64 x 32 pixels at four bytes each are 8192 bytes, which is the 8 KB expected in the record
    // below.
    EXPECT_EQ(font.GetVideoMemorySize(), 64u * 32u * 4u);

    // The record is made by hand and goes back to the pool at the end of the test.
    HandleObjectInfo *record = HandleObjectInfo::Create("box.font", GetMetaClassDescription<Font>(), nullptr);
    EXPECT_EQ(Font::MetaOperation_SetHandleObjectInfo(&font, nullptr, nullptr, record), eMetaOpSucceed);
    // The size is rounded up to whole kilobytes: 1025 bytes would count as 2.
    EXPECT_EQ(record->mHeapSizeKB, (font.GetHeapSize() + 1023) / 1024);
    EXPECT_EQ(record->mVramSizeKB, 8u);
    HandleObjectInfo::ReturnToPool(record);
}

TEST_F(FontFile, AFontCutAtAnyByteIsRefusedWithAMessage) {
    std::unique_ptr<Font> font(text_test::MakeBoxFont(mGenerated, true));
    // The cuts run 0, 1, 2 and so on to 200, then 1197, 2194 and onward in steps of 997, which
    // keeps the number of reads small over the long page data.
    const std::string body = WriteBody(*font);
    // Every cut inside the name, the scalars and the first glyphs, then a spread over the rest.
    for (size_t cut = 0; cut < body.size(); cut += cut < 200 ? 1 : 997) {
        // A fresh font for each cut, so nothing left by a failed read can influence the next one.
        Font read;
        EXPECT_FALSE(ReadBody(body.substr(0, cut), read)) << "cut at " << cut;
    }
    // The uncut body must read, otherwise the refusals above could have another cause than the
    // cut.
    Font whole;
    EXPECT_TRUE(ReadBody(body, whole));
}

TEST_F(FontFile, CountsBeyondTheBytesLeftAreRefusedBeforeAnythingIsMade) {
    // 100,000 glyphs promised, four bytes of them given.
    const std::string huge = Block(Text("x")) + "1" + F32(20.0f) + F32(0.5f) + F32(1.0f) + Block(U32(100000) + U32(0)) +
                             Block(U32(0));
    std::unique_ptr<Font> font(text_test::MakeBoxFont(mGenerated, false));
    WriteBody(*font); // the header for the reads below
    Font read;
    EXPECT_FALSE(ReadBody(huge, read));
    // The four bytes given do not fill one glyph record, so at most one begun element may remain,
    // not the promised 100,000.
    EXPECT_LE(read.mGlyphInfo.GetSize(), 1);
    // Zero glyphs and zero pages read, and such a font answers defaults.
    const std::string none = Block(Text("x")) + "0" + F32(std::numeric_limits<float>::quiet_NaN()) + F32(-1.0f) +
                             F32(-2.0f) + Block(U32(0)) + Block(U32(0));
    Font empty;
    ASSERT_TRUE(ReadBody(none, empty));
    EXPECT_EQ(empty.mGlyphInfo.GetSize(), 0);
    // NaN compares unequal to itself, so EXPECT_EQ cannot be used. The odd scalars are taken over
    // as stored.
    EXPECT_TRUE(std::isnan(empty.mHeight));
    EXPECT_EQ(empty.GetGlyph(65).mWidth, -1.0f);
}

// ---- Device font cache ----------------------------------------------------------------------------

TEST(DeviceFontCache, EntriesMatchFaceNamesByteForByteAndSizesAndReleaseEmptiesTheList) {
    // The list is static and may still hold entries made by earlier tests in the same process.
    DeviceFontCache::ReleaseAll();
    DeviceFontCache::ReleaseAll(); // on an empty cache: nothing
    EXPECT_EQ(DeviceFontCache::GetCount(), 0);
    DeviceFontCache::Entry *arial = DeviceFontCache::FindOrCreate(String("Arial"), 12);
    DeviceFontCache::Entry *lower = DeviceFontCache::FindOrCreate(String("arial"), 12);
    DeviceFontCache::Entry *bigger = DeviceFontCache::FindOrCreate(String("Arial"), 14);
    EXPECT_NE(arial, lower) << "letter case makes another entry";
    EXPECT_NE(arial, bigger) << "another size makes another entry";
    // The same name and size give the existing entry back, so the count below stays at 3.
    EXPECT_EQ(DeviceFontCache::FindOrCreate(String("Arial"), 12), arial);
    EXPECT_EQ(DeviceFontCache::GetCount(), 3);
    EXPECT_EQ(DeviceFontCache::GetHead(), arial) << "appended at the tail, searched from the head";
    EXPECT_EQ(arial->mpNext, lower);
    EXPECT_EQ(lower->mpNext, bigger);
    // An entry starts without a font; finding or creating it does not make one.
    EXPECT_EQ(arial->mpFont, nullptr);
    // Destroying the fonts empties this cache too, so the three entry pointers are not used after
    // this call.
    Font::DestroyAll();
    EXPECT_EQ(DeviceFontCache::GetCount(), 0);
    EXPECT_EQ(DeviceFontCache::GetHead(), nullptr);
    // 12 points at 96 dots per inch: MulDiv(96, 120, 720) = 16 pixels.
    EXPECT_EQ(DeviceFontCache::LogicalHeight(12), -16);
    // MulDiv(96, 100, 720) is 9600 / 720. In a Windows font request a negative height means the
    // character height rather than the cell height.
    EXPECT_EQ(DeviceFontCache::LogicalHeight(10), -13); // 13.33 rounds to 13
}

} // namespace
