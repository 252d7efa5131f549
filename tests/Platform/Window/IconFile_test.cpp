// Icon files made here byte by byte: bitmaps with and without alpha, palettes, PNG entries, the
// choice of size, and damaged directories and images refused without reading outside the bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Platform/Window/IconFile.h"
#include "tests/Platform/Window/IconFileWriter.h"
#include "tests/Platform/PlatformTestSupport.h"

namespace {

using namespace icon_writer;

// Builds icon files with the writer, decodes them through PlatformIconFile and compares the pixels
// as 0xAARRGGBB, top row first. Decode here adapts a string to the pointer and length the decoder
// takes, and its optional error receives the reason for a refusal. Damaged files are made by
// changing single bytes of a good one, so those tests depend on the exact layout the writer
// produces. The last test goes through Load and real files, where the kind of file and its size
// matter as well.
bool Decode(const std::string &bytes, int wanted, PlatformIconFile::Image &image, std::string *error = nullptr) {
    return PlatformIconFile::Decode(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), wanted, image, error);
}

TEST(IconFile, ThirtyTwoBitBitmapsKeepTheirAlphaAndTopRowFirst) {
    // Four different colours reveal swapped rows or columns, and the alpha of 0x80 shows that
    // partial transparency survives.
    std::vector<uint32_t> pixels = {0x80FF0000, 0xFF00FF00, 0xFF0000FF, 0x00000000};
    std::string file = IconFile({{2, Bitmap(2, 2, 32, pixels, {false, false, false, true})}});
    EXPECT_EQ(PlatformIconFile::CountIcons(reinterpret_cast<const uint8_t *>(file.data()), file.size()), 1);
    PlatformIconFile::Image image;
    ASSERT_TRUE(Decode(file, 32, image));
    ASSERT_EQ(image.mWidth, 2);
    ASSERT_EQ(image.mHeight, 2);
    EXPECT_EQ(image.mPixels, pixels);
}

TEST(IconFile, OlderBitmapsTakeTheirTransparencyFromTheMask) {
    std::vector<uint32_t> rgb = {0x00112233, 0x00445566};
    std::string file = IconFile({{2, Bitmap(2, 1, 24, rgb, {false, true})}});
    PlatformIconFile::Image image;
    ASSERT_TRUE(Decode(file, 16, image));
    // An unmasked pixel becomes opaque, while a masked one loses its colour too and becomes all
    // zero.
    EXPECT_EQ(image.mPixels, (std::vector<uint32_t>{0xFF112233, 0x00000000}));
    // The indices 1, 0 run against the palette's order, so the second palette colour must come out
    // first.
    std::string palette = IconFile({{2, Bitmap(2, 1, 8, {1, 0}, {false, false}, {0x00000000, 0x00ABCDEF})}});
    ASSERT_TRUE(Decode(palette, 16, image));
    EXPECT_EQ(image.mPixels, (std::vector<uint32_t>{0xFFABCDEF, 0xFF000000}));
}

TEST(IconFile, TheEntryNearestTheWantedSizeIsChosenAndPngEntriesRead) {
    std::string file = IconFile({{16, Bitmap(16, 16, 32, std::vector<uint32_t>(256, 0xFF111111), std::vector<bool>(256))},
                                 {48, Png(48, 48, 0xFF222222)},
                                 {256, Png(256, 256, 0xFF333333)}});
    PlatformIconFile::Image image;
    // For 64 the distances are 48, 16 and 192, so the 48 entry wins.
    ASSERT_TRUE(Decode(file, 64, image));
    EXPECT_EQ(image.mWidth, 48);
    EXPECT_EQ(image.mPixels[0], 0xFF222222u);
    // 200 is 56 away from 256 and 152 from 48. The 256 side is stored as 0 in the directory, so
    // this also covers reading that form.
    ASSERT_TRUE(Decode(file, 200, image));
    EXPECT_EQ(image.mWidth, 256);
    EXPECT_EQ(image.mPixels.back(), 0xFF333333u);
    ASSERT_TRUE(Decode(file, 1, image));
    EXPECT_EQ(image.mWidth, 16);
}

TEST(IconFile, DamagedFilesAreRefusedWithAReason) {
    // The good file has 86 bytes: 22 of directory, 40 of bitmap header, 16 of pixels and 8 of
    // mask.
    std::string good = IconFile({{2, Bitmap(2, 2, 32, std::vector<uint32_t>(4, 0xFFFFFFFF), std::vector<bool>(4))}});
    std::vector<std::string> damaged;
    damaged.push_back("");
    // One byte less than the 6-byte header.
    damaged.push_back(good.substr(0, 5));
    std::string wrongType = good;
    wrongType[2] = 2; // a cursor file
    damaged.push_back(wrongType);
    std::string manyEntries = good;
    // The count goes from 1 to 255, whose directory would need 6 + 16 * 255 = 4086 bytes.
    manyEntries[4] = static_cast<char>(0xFF);
    damaged.push_back(manyEntries);
    std::string offsetOutside = good;
    // The low byte of the image offset: 22 becomes 240, past the end of the 86 bytes.
    offsetOutside[6 + 12] = static_cast<char>(0xF0);
    damaged.push_back(offsetOutside);
    // 66 bytes remain, so the cut falls inside the pixels, after the first 4 of their 16 bytes.
    damaged.push_back(good.substr(0, good.size() - 20)); // image cut short
    std::string hugeWidth = good;
    hugeWidth[22 + 4 + 2] = 0x10; // width 0x100000 + 2
    damaged.push_back(hugeWidth);
    std::string badBits = good;
    // The bit count lies 14 bytes into the bitmap header, and 13 is no depth a bitmap can have.
    badBits[22 + 14] = 13;
    damaged.push_back(badBits);
    // The 8-byte PNG signature is right, so the entry is recognised as PNG and must fail in its
    // contents.
    std::string badPng = IconFile({{16, std::string("\x89PNG\r\n\x1a\nbroken", 14)}});
    damaged.push_back(badPng);
    for (size_t i = 0; i < damaged.size(); ++i) {
        PlatformIconFile::Image image;
        std::string error;
        EXPECT_FALSE(Decode(damaged[i], 32, image, &error)) << i;
        EXPECT_FALSE(error.empty()) << i;
    }
    // Index 2 is the file with the wrong type, so the order of the pushes above matters.
    EXPECT_EQ(PlatformIconFile::CountIcons(reinterpret_cast<const uint8_t *>(damaged[2].data()), damaged[2].size()), 0);
}

TEST(IconFile, LoadReadsAFileAndAnExecutableHoldsNoIcon) {
    platform_test::TempTree tree;
    tree.Write("GameApp.ico", IconFile({{2, Bitmap(2, 1, 24, {0x00010203, 0x00040506}, {false, false})}}));
    PlatformIconFile::Image image;
    ASSERT_TRUE(PlatformIconFile::Load(tree.Disk("GameApp.ico").c_str(), 32, image));
    // The stored top byte is 0 and the mask is clear, so the alpha of 0xFF comes from the decoder.
    EXPECT_EQ(image.mPixels[1], 0xFF040506u);
    std::string error;
    EXPECT_FALSE(PlatformIconFile::Load("/proc/self/exe", 32, image, &error));
    EXPECT_EQ(error, "not an icon file") << "known from its first bytes, however large the executable";
    EXPECT_FALSE(PlatformIconFile::Load(tree.Disk("missing.ico").c_str(), 32, image, &error));
    EXPECT_EQ(error, "cannot open the file");
    // A FIFO under the icon's name is refused at once: nothing waits for its other end.
    platform_test::FifoWatchdog fifo(tree.Disk("fifo.ico"));
    // Without a FIFO in place the next check would meet a missing file and prove nothing about
    // waiting.
    ASSERT_TRUE(fifo.Made());
    EXPECT_FALSE(PlatformIconFile::Load(tree.Disk("fifo.ico").c_str(), 32, image, &error));
    EXPECT_EQ(error, "it is not a regular file");
    // The length is given because the literal starts with a zero byte and would otherwise make an
    // empty string.
    tree.Write("short.ico", std::string("\0\0\1", 3));
    EXPECT_FALSE(PlatformIconFile::Load(tree.Disk("short.ico").c_str(), 32, image, &error));
    EXPECT_EQ(error, "too short for an icon directory");
    // An icon header in front of more bytes than an icon can have is still refused whole.
    tree.Write("huge.ico", std::string("\0\0\1\0\1\0", 6) + std::string((16 << 20) + 1, 'x'));
    // The file has 6 + 16777216 + 1 bytes, and its valid header means the size is what must refuse
    // it.
    EXPECT_FALSE(PlatformIconFile::Load(tree.Disk("huge.ico").c_str(), 32, image, &error));
    EXPECT_EQ(error, "file too large for an icon");
}

} // namespace
