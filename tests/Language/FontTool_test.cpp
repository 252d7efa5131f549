// font-tool on DejaVu Sans at 32 pixels on its 512-texel pages and at 8 and 20 pixels on smaller
// pages: the font it writes, read with the engine's reader, holds for every Latin-1 character the
// texels, the advance and the line height FreeType gives for it, rendered again here (hinted 8-bit
// coverage, placed at the left bearing and the ascender); the control bytes are blank and answer
// glyph 0; at most four pages, each of the size asked for.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Language/Font.h"
#include "tests/Render/Device/TextureTestSupport.h"
#include "tests/Render/Text/TextTestSupport.h"

using namespace texture_test;

namespace {

constexpr const char *kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct Baked {
    int size;
    const char *page; // the option, empty for the tool's own page size
    int pageSize;
};

class FontTool : public TextureTest {
protected:
    void SetUp() override {
        TextureTest::SetUp();
        ASSERT_TRUE(StartDevice());
        char folder[] = "/tmp/font-tool-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        mFolder = folder;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(mFolder, ignored);
        TextureTest::TearDown();
    }
    // Runs the tool; reads its font with the engine's reader.
    bool Bake(const std::string &options, Font &font) {
        const std::string file = mFolder + "/out.font";
        const std::string command = std::string(ENGINE_BINARY_DIR) + "/tools/font-tool " + options + " \"" +
                                    kDejaVu + "\" \"" + file + "\" > /dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            return false;
        mFs.mDirectory.Put("out.font", text_test::ReadAll(file));
        MetaStream stream;
        if (!stream.Open(String("out.font"), MetaStream::eMetaStream_Read))
            return false;
        return PerformMetaSerialize(&font, &stream) != eMetaOpFail && !stream.HasFailed();
    }
    void CheckGlyphs(const Baked &baked);
    std::string mFolder;
};

TEST_F(FontTool, DejaVuSansHoldsFreeTypesGlyphsTexelForTexel) {
    if (!std::filesystem::exists(kDejaVu))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    for (const Baked &baked : {Baked{32, "", 512}, Baked{8, "--page 64", 64}, Baked{20, "--page 256", 256}}) {
        SCOPED_TRACE(testing::Message() << baked.size << " pixels " << baked.page);
        CheckGlyphs(baked);
    }
}

void FontTool::CheckGlyphs(const Baked &baked) {
    Font font;
    ASSERT_TRUE(Bake("--size " + std::to_string(baked.size) + " " + baked.page + " --name demo_sans", font));
    EXPECT_EQ(std::string(font.mName.c_str()), "demo_sans");
    ASSERT_EQ(font.mGlyphInfo.GetSize(), 256);
    ASSERT_GE(font.GetPageCount(), 1);
    ASSERT_LE(font.GetPageCount(), 4);

    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face = nullptr;
    ASSERT_EQ(FT_New_Face(library, kDejaVu, 0, &face), 0);
    ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(baked.size)), 0);
    const int height = static_cast<int>((face->size->metrics.height + 32) >> 6);
    const int ascender = static_cast<int>((face->size->metrics.ascender + 32) >> 6);
    EXPECT_EQ(font.mHeight, static_cast<float>(height));

    std::vector<std::vector<uint8_t>> pages;
    for (int32_t p = 0; p < font.GetPageCount(); ++p)
        pages.push_back(LevelBytes(font.mTexturePages[p]));
    const int pageWidth = static_cast<int>(font.mTexturePages[0].mWidth);
    const int pageHeight = static_cast<int>(font.mTexturePages[0].mHeight);
    for (int32_t p = 0; p < font.GetPageCount(); ++p) {
        EXPECT_EQ(font.mTexturePages[p].mWidth, static_cast<uint32_t>(baked.pageSize)) << "page " << p;
        EXPECT_EQ(font.mTexturePages[p].mHeight, static_cast<uint32_t>(baked.pageSize)) << "page " << p;
    }

    int checked = 0;
    for (int code = 0; code < 256; ++code) {
        const Font::GlyphInfo &g = font.mGlyphInfo[code];
        const bool blank = code != 0 && (code < 32 || (code >= 127 && code < 160));
        if (blank) {
            EXPECT_EQ(g.mGlyph.right - g.mGlyph.left, 0.0f) << code;
            EXPECT_EQ(&font.GetGlyph(code), &font.mGlyphInfo[0]) << code;
            continue;
        }
        const FT_UInt index = code == 0 ? 0 : FT_Get_Char_Index(face, static_cast<FT_ULong>(code));
        ASSERT_EQ(FT_Load_Glyph(face, index, FT_LOAD_RENDER), 0) << code;
        const FT_GlyphSlot slot = face->glyph;
        const int advance = std::max(1, static_cast<int>((slot->advance.x + 32) >> 6));
        EXPECT_EQ(g.mWidth, static_cast<float>(advance)) << code;
        EXPECT_EQ(g.mHeight, static_cast<float>(height)) << code;
        ASSERT_GE(g.mTexturePage, 0);
        ASSERT_LT(g.mTexturePage, font.GetPageCount());
        const int x0 = static_cast<int>(g.mGlyph.left * static_cast<float>(pageWidth));
        const int y0 = static_cast<int>(g.mGlyph.top * static_cast<float>(pageHeight));
        EXPECT_EQ(static_cast<int>(g.mGlyph.right * static_cast<float>(pageWidth)) - x0, advance) << code;
        EXPECT_EQ(static_cast<int>(g.mGlyph.bottom * static_cast<float>(pageHeight)) - y0, height) << code;
        // The cell's texels: white, with FreeType's coverage (0 where its bitmap does not reach).
        const std::vector<uint8_t> &page = pages[static_cast<size_t>(g.mTexturePage)];
        int mismatches = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < advance; ++x) {
                const int row = y - (ascender - slot->bitmap_top), column = x - slot->bitmap_left;
                uint8_t want = 0;
                if (row >= 0 && row < static_cast<int>(slot->bitmap.rows) && column >= 0 &&
                    column < static_cast<int>(slot->bitmap.width))
                    want = slot->bitmap.buffer[row * std::abs(slot->bitmap.pitch) + column];
                const size_t at = (static_cast<size_t>(y0 + y) * static_cast<size_t>(pageWidth) +
                                   static_cast<size_t>(x0 + x)) * 4;
                mismatches += page[at + 3] != want || page[at] != 255 || page[at + 1] != 255 || page[at + 2] != 255;
            }
        EXPECT_EQ(mismatches, 0) << "character " << code;
        ++checked;
    }
    EXPECT_EQ(checked, 256 - 31 - 33); // all but the control bytes (glyph 0 is kept)
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

TEST_F(FontTool, BadArgumentsAndMissingFontsFail) {
    Font font;
    EXPECT_FALSE(Bake("--size 2", font));
    // Pages of no power of two, out of range, or too small for the line height.
    EXPECT_FALSE(Bake("--page 100", font));
    EXPECT_FALSE(Bake("--page 8", font));
    EXPECT_FALSE(Bake("--page 4096", font));
    EXPECT_FALSE(Bake("--size 32 --page 16", font));
    const std::string command = std::string(ENGINE_BINARY_DIR) + "/tools/font-tool /nonexistent.ttf \"" + mFolder +
                                "/x.font\" > /dev/null 2>&1";
    EXPECT_NE(std::system(command.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(mFolder + "/x.font"));
}

} // namespace
