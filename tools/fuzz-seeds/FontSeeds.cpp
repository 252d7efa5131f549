// Seeds of the font_file target: fonts written by the engine's writer on a recording device (256
// glyphs on two small pages, one short glyph array with a page index the font lacks, one without
// pages), the generator's box font (tools/generators/font_resources.py: its body up to the page
// array, followed by an empty page array), and the fonts font-tool bakes from DejaVu Sans at two
// small sizes when the tool and the font are at hand, on small pages (at the demo's size on its
// 512-texel pages a font is a megabyte, which every input would copy and mutate).
//
// The target's first byte chooses how its input becomes a file (fuzz/FuzzStreamInput.h): 1, the
// whole file as it is; 0, the body behind the target's own class table in the magic form of the
// second byte. The seeds use both.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Language/Font.h"
#include "Render/Device/RenderDevice.h"
#include "tools/fuzz-seeds/FuzzSeeds.h"

namespace fuzz_seeds {

namespace {

std::string WriteFont(Font &font, bool scrambled) {
    return WriteStream("seed.font", scrambled, [&font](MetaStream &stream) { return PerformMetaSerialize(&font, &stream); });
}

void PutFont(const std::string &name, Font &font, int form) {
    Put("font_file", name + "-scrambled", std::string("\1\0", 2) + WriteFont(font, true));
    const std::string plain = WriteFont(font, false);
    Put("font_file", name + "-plain", std::string("\1\0", 2) + plain);
    Put("font_file", name + "-body", std::string(1, '\0') + static_cast<char>(form % 5) + PlainBody(plain));
}

} // namespace

void FontSeeds(const std::string &generatedCases, const std::string &fontTool) {
    if (!RenderDevice::CreateRecording({.mbResourcesOnly = false}))
        Fail("the recording device for the font seeds");
    {
        Font font;
        font.mName = "boxes";
        font.mHeight = 20.0f;
        for (int code = 0; code < Font::kGlyphCount; ++code) {
            Font::GlyphInfo g;
            g.mTexturePage = code < 128 ? 0 : 1;
            const float left = static_cast<float>(code % 16) / 16.0f;
            g.mGlyph = {left, code < 32 ? left : left + 1.0f / 16.0f, 0.0f, 0.5f};
            g.mWidth = code == ' ' ? 5.0f : 10.0f;
            g.mHeight = 20.0f;
            font.mGlyphInfo.Add(g);
        }
        for (int p = 0; p < 2; ++p) {
            font.mTexturePages.Add(K7Texture());
            font.mTexturePages[p].Create(4, 4, true, false);
        }
        PutFont("two-pages", font, 0);
        // Few glyphs, one on a page the font lacks, and no pages at all.
        Font shortFont;
        shortFont.mName = "short";
        shortFont.mHeight = 12.0f;
        for (int code = 0; code < 3; ++code) {
            Font::GlyphInfo g = font.mGlyphInfo[65 + code];
            g.mTexturePage = code == 2 ? 7 : 0;
            shortFont.mGlyphInfo.Add(g);
        }
        PutFont("short-no-pages", shortFont, 1);
    }
    // The generator's box font: its body up to the pages, then no pages.
    const std::string prefix = ReadSource(generatedCases + "/box.prefix.bin");
    if (prefix.empty())
        Fail("the generated box font");
    const std::string noPages("\x08\0\0\0\0\0\0\0", 8);
    Put("font_file", "generated-box-body", std::string(1, '\0') + '\2' + prefix + noPages);
    // font-tool's fonts of DejaVu Sans.
    const std::string dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    std::error_code error;
    if (std::filesystem::exists(fontTool, error) && std::filesystem::exists(dejavu, error)) {
        const TempFolder folder;
        const std::string out = folder.mPath + "/fuzz-seed-dejavu.font";
        // Several pages of 64 texels, and one of 128.
        for (const auto &[size, page] : {std::pair{8, 64}, std::pair{12, 128}}) {
            const std::string command = "\"" + fontTool + "\" --size " + std::to_string(size) + " --page " +
                                        std::to_string(page) + " \"" + dejavu + "\" \"" + out + "\" > /dev/null 2>&1";
            if (std::system(command.c_str()) != 0)
                Fail("font-tool for the font seeds");
            Put("font_file", "dejavu-" + std::to_string(size) + "-page" + std::to_string(page),
                std::string("\1\0", 2) + ReadSource(out));
            std::remove(out.c_str());
        }
    }
    RenderDevice::Shutdown();
    RenderDevice::ResetProcessDefaults();
}

} // namespace fuzz_seeds
