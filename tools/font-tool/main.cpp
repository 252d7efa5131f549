// font-tool: bakes a TrueType font into a "font" file with FreeType and the engine's own writer:
//
//   font-tool [--size PIXELS] [--page TEXELS] [--name NAME] FONT.ttf OUTPUT.font
//
// Byte b of a text is Latin-1 character b (Unicode code point b). The control bytes (0 to 31 and
// 127 to 159) are blank (a cell of no width, which the engine answers with glyph 0), except glyph
// 0 itself, the font's missing-glyph image. Every other character is kept, the space too, as a
// cell of non-zero width on a texture page:
//   - the glyph's advance width is its pen advance in whole pixels (at least 1), its height the
//     font's line height (FreeType's size metrics: height in whole pixels), which is also the
//     font's line height;
//   - the cell is exactly advance x line-height texels, so a quad of the glyph's width and height
//     maps texels one to one; the glyph's bitmap (FreeType's 8-bit anti-aliased rendering, hinted)
//     is placed with its left bearing from the cell's left edge and its top at the ascender less
//     the bearing from the cell's top; texels outside the cell are dropped;
//   - pages are square, 512 texels a side unless --page says otherwise (a power of two from 16 to
//     2048), of white with the coverage as alpha, cells packed in rows left to right, top to
//     bottom, one texel apart; a font needing more than four pages is refused.
// The pages are made on the graphics layer's recording device (no display or GL needed) and the
// font is written by the engine's member walk. Exits non-zero with a message on any failure.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Language/Font.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/RenderDevice.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Types/TypeRegistration.h"
#include "tools/ToolFiles.h"
#include "tools/ToolTemporaries.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMaxPages = 4;

struct Options {
    int size = 32;
    int page = 512;
    std::string name;
    std::string input;
    std::string output;
};

int Usage() {
    std::fprintf(stderr, "usage: font-tool [--size PIXELS] [--page TEXELS] [--name NAME] FONT.ttf OUTPUT.font\n");
    return 2;
}

bool ParseArguments(int argc, char **argv, Options &options) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--size" && i + 1 < argc)
            options.size = std::atoi(argv[++i]);
        else if (arg == "--page" && i + 1 < argc)
            options.page = std::atoi(argv[++i]);
        else if (arg == "--name" && i + 1 < argc)
            options.name = argv[++i];
        else if (arg.rfind("--", 0) == 0)
            return false;
        else
            files.push_back(arg);
    }
    if (files.size() != 2 || options.size < 4 || options.size > 256)
        return false;
    if (options.page < 16 || options.page > 2048 || (options.page & (options.page - 1)) != 0)
        return false;
    options.input = files[0];
    options.output = files[1];
    if (options.name.empty())
        options.name = fs::path(options.output).filename().string();
    return true;
}

bool IsBlank(int code) { return code != 0 && (code < 32 || (code >= 127 && code < 160)); }

// One rendered glyph: its advance and its coverage placed in a cell of advance x height texels.
struct Cell {
    int width = 0;
    std::vector<uint8_t> coverage; // width x height, row by row
};

bool RenderCell(FT_Face face, int code, int height, int ascender, Cell &cell) {
    const FT_UInt index = code == 0 ? 0 : FT_Get_Char_Index(face, static_cast<FT_ULong>(code));
    if (FT_Load_Glyph(face, index, FT_LOAD_RENDER) != 0)
        return false;
    const FT_GlyphSlot slot = face->glyph;
    cell.width = static_cast<int>((slot->advance.x + 32) >> 6);
    if (cell.width < 1)
        cell.width = 1;
    cell.coverage.assign(static_cast<size_t>(cell.width) * static_cast<size_t>(height), 0);
    const FT_Bitmap &bitmap = slot->bitmap;
    for (unsigned row = 0; row < bitmap.rows; ++row) {
        const int y = ascender - slot->bitmap_top + static_cast<int>(row);
        if (y < 0 || y >= height)
            continue;
        for (unsigned column = 0; column < bitmap.width; ++column) {
            const int x = slot->bitmap_left + static_cast<int>(column);
            if (x < 0 || x >= cell.width)
                continue;
            cell.coverage[static_cast<size_t>(y) * static_cast<size_t>(cell.width) + static_cast<size_t>(x)] =
                bitmap.buffer[static_cast<size_t>(row) * static_cast<size_t>(bitmap.pitch < 0 ? -bitmap.pitch : bitmap.pitch) +
                              column];
        }
    }
    return true;
}

bool Bake(const Options &options, Font &font) {
    const int pageSize = options.page;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        std::fprintf(stderr, "font-tool: FreeType did not start\n");
        return false;
    }
    FT_Face face = nullptr;
    bool ok = FT_New_Face(library, options.input.c_str(), 0, &face) == 0;
    if (!ok)
        std::fprintf(stderr, "font-tool: cannot read the font %s\n", options.input.c_str());
    ok = ok && FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(options.size)) == 0;
    std::vector<Cell> cells(Font::kGlyphCount);
    int height = 0, ascender = 0;
    if (ok) {
        height = static_cast<int>((face->size->metrics.height + 32) >> 6);
        ascender = static_cast<int>((face->size->metrics.ascender + 32) >> 6);
        for (int code = 0; ok && code < Font::kGlyphCount; ++code)
            if (!IsBlank(code) && !RenderCell(face, code, height, ascender, cells[static_cast<size_t>(code)])) {
                std::fprintf(stderr, "font-tool: character %d could not be rendered\n", code);
                ok = false;
            }
    }
    if (ok && (height < 1 || height > pageSize)) {
        std::fprintf(stderr, "font-tool: a line height of %d does not fit a page\n", height);
        ok = false;
    }

    font.mName = String(options.name.c_str());
    font.mbFiltered = true;
    font.mHeight = static_cast<float>(height);
    font.mAlternateScale = 0.5f;
    font.mFontScale = 1.0f;
    // Pack the kept cells: x, y and page per glyph.
    std::vector<std::vector<uint8_t>> pages;
    int x = pageSize, y = 0;
    for (int code = 0; ok && code < Font::kGlyphCount; ++code) {
        Font::GlyphInfo glyph;
        const Cell &cell = cells[static_cast<size_t>(code)];
        if (cell.width == 0) {
            // Blank: a cell of no width (glyph 0 answers for it).
            glyph.mTexturePage = 0;
            glyph.mGlyph = {0.0f, 0.0f, 0.0f, 0.0f};
            glyph.mWidth = 0.0f;
            glyph.mHeight = 0.0f;
            font.mGlyphInfo.Add(glyph);
            continue;
        }
        if (cell.width > pageSize) {
            std::fprintf(stderr, "font-tool: character %d is wider than a page\n", code);
            ok = false;
            break;
        }
        if (x + cell.width > pageSize) {
            x = 0;
            y = pages.empty() ? pageSize : y + height + 1;
        }
        if (y + height > pageSize) {
            if (static_cast<int>(pages.size()) == kMaxPages) {
                std::fprintf(stderr, "font-tool: the font needs more than %d pages\n", kMaxPages);
                ok = false;
                break;
            }
            pages.emplace_back(static_cast<size_t>(pageSize) * pageSize, 0);
            x = 0;
            y = 0;
        }
        std::vector<uint8_t> &page = pages.back();
        for (int row = 0; row < height; ++row)
            std::memcpy(&page[static_cast<size_t>(y + row) * pageSize + static_cast<size_t>(x)],
                        &cell.coverage[static_cast<size_t>(row) * static_cast<size_t>(cell.width)],
                        static_cast<size_t>(cell.width));
        const float size = static_cast<float>(pageSize);
        glyph.mTexturePage = static_cast<int32_t>(pages.size()) - 1;
        glyph.mGlyph = {static_cast<float>(x) / size, static_cast<float>(x + cell.width) / size,
                        static_cast<float>(y) / size, static_cast<float>(y + height) / size};
        glyph.mWidth = static_cast<float>(cell.width);
        glyph.mHeight = static_cast<float>(height);
        font.mGlyphInfo.Add(glyph);
        x += cell.width + 1;
    }
    if (face != nullptr)
        FT_Done_Face(face);
    FT_Done_FreeType(library);
    if (!ok)
        return false;

    for (size_t p = 0; p < pages.size(); ++p) {
        font.mTexturePages.Add(K7Texture());
        K7Texture &texture = font.mTexturePages[static_cast<int32_t>(p)];
        texture.Create(pageSize, pageSize, true, false);
        int32_t pitch = 0;
        auto *bits = static_cast<uint8_t *>(texture.Lock(0, &pitch));
        if (bits == nullptr) {
            std::fprintf(stderr, "font-tool: page %zu could not be made\n", p);
            return false;
        }
        // White texels, the coverage as alpha (blue, green, red, alpha in memory).
        for (int row = 0; row < pageSize; ++row)
            for (int column = 0; column < pageSize; ++column) {
                uint8_t *to = bits + static_cast<size_t>(row) * static_cast<size_t>(pitch) + static_cast<size_t>(column) * 4;
                to[0] = to[1] = to[2] = 255;
                to[3] = pages[p][static_cast<size_t>(row) * pageSize + static_cast<size_t>(column)];
            }
        texture.Unlock(0);
        texture.mAlphaMode = K7Texture::eTxAlphaBlend;
        texture.mName = String((options.name + "_page" + std::to_string(p)).c_str());
    }
    return true;
}

int Run(int argc, char **argv) {
    Options options;
    if (!ParseArguments(argc, argv, options))
        return Usage();

    fs::path output;
    std::string problem;
    if (!tool_files::PrepareOutput(options.output, output, problem)) {
        std::fprintf(stderr, "font-tool: %s\n", problem.c_str());
        return 1;
    }

    // The meta stream writes through the file system: the output's folder is mounted in it (the
    // engine's sweep of dead writers' leftovers off: the tool changes nothing there but its file).
    InitializeAllMetaClassDescriptions();
    FileSysBase fileSystem;
    std::error_code made;
    fs::create_directories(output.parent_path(), made);
    tool_temporaries::WatchWrite(output.string());
    auto *folder = new DirectoryWin32();
    folder->Initialize(String((output.parent_path().string() + "/").c_str()), false, FileSys_Directory::eFlagKeepLeftovers);
    fileSystem.AddDirectory(folder, true);

    bool ok = RenderDevice::CreateRecording();
    if (!ok)
        std::fprintf(stderr, "font-tool: the recording device could not be made\n");
    {
        Font font;
        ok = ok && Bake(options, font);
        if (ok) {
            MetaStream stream;
            ok = stream.Open(String(output.string().c_str()), MetaStream::eMetaStream_Write) &&
                 PerformMetaSerialize(&font, &stream) == eMetaOpSucceed;
            ok = stream.Close() && ok;
            if (!ok)
                std::fprintf(stderr, "font-tool: cannot write %s\n", options.output.c_str());
        }
    }
    RenderDevice::Shutdown();
    fileSystem.RemoveDirectoryA(folder);
    delete folder;
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) { return tool_temporaries::RunGuarded(argc, argv, Run); }
