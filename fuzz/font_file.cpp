// Fuzz target for the "font" reader and the text layout over what it reads: arbitrary bytes
// become "fuzz.font" in the memory folder (fuzz/FuzzStreamInput.h says how: a body behind a
// well-formed header, the whole file, or spliced into a sample font of two pages), which is loaded
// by name through the object cache on a render device over the graphics layer's recorder, as a
// text object's font, and laid out with a text of every byte value: unwrapped, wrapped at several
// widths, left, centred and right, with line limits, paged and revealed; its lines are collected
// and every page's visible glyph count is asked for.
// Whatever the input, the load, layout and measuring must end without a crash, a leak or an
// out-of-bounds access; a font handed out must write itself again, its glyph look-ups must stay
// inside its glyph array, and every laid-out index must number a vertex of the glyph buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Core/Console.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Language/Font.h"
#include "Render/Device/K7RenderStateBlock.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Scene/RenderObject_Text.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "Types/TypeRegistration.h"

#include "FuzzSceneFiles.h"
#include "FuzzStreamInput.h"
#include "FuzzWorld.h"

using namespace metastream_test;

namespace {

using FuzzSceneFiles::Check;
using FuzzSceneFiles::ReleaseCache;

struct World : FuzzWorld::MemoryWorld {
    std::vector<GeneratedClass> classes;
    std::string sampleBody;
    std::string allBytes;

    World() {
        InitializeAllMetaClassDescriptions();
        FuzzWorld::StartRecorderDevice();
        // The sample: 256 glyphs of 10 x 20 on two small pages (bytes from 128 on the second).
        Font sample;
        sample.mName = "sample";
        sample.mHeight = 20.0f;
        for (int code = 0; code < Font::kGlyphCount; ++code) {
            Font::GlyphInfo g;
            g.mTexturePage = code < 128 ? 0 : 1;
            const float left = static_cast<float>(code % 16) / 16.0f;
            g.mGlyph = {left, code < 32 ? left : left + 1.0f / 16.0f, 0.0f, 0.5f};
            g.mWidth = code == ' ' ? 5.0f : 10.0f;
            g.mHeight = 20.0f;
            sample.mGlyphInfo.Add(g);
        }
        for (int p = 0; p < 2; ++p) {
            sample.mTexturePages.Add(K7Texture());
            sample.mTexturePages[p].Create(4, 4, true, false);
        }
        MetaStream out;
        if (!out.Open("M:\\sample.font", MetaStream::eMetaStream_Write))
            std::abort();
        out.SetScrambled(false);
        if (PerformMetaSerialize(&sample, &out) != eMetaOpSucceed || !out.Close())
            std::abort();
        Check(SplitPlainFile(fs.mDirectory.Get("sample.font"), classes, sampleBody));
        fs.mDirectory.DeleteFile(String("sample.font"));
        for (int c = 1; c < 256; ++c)
            allBytes.push_back(static_cast<char>(c));
        allBytes += " a\tb\nc\r\nd  e";
    }
};

// Every index of the laid-out page numbers a vertex of the glyph buffer.
void CheckIndices(RenderObject_Text &text) {
    K7IndexBuffer &indices = text.mTextIndices;
    if (indices.mNumIndicies <= 0 || !indices.Lock())
        return;
    for (int32_t i = 0; i < indices.mNumIndicies; ++i) {
        uint32_t v = 0;
        std::memcpy(&v, static_cast<const uint8_t *>(indices.mpLockedData) + static_cast<size_t>(i) * indices.mIndexSize,
                    static_cast<size_t>(indices.mIndexSize));
        Check(static_cast<int64_t>(v) < static_cast<int64_t>(text.miNumVerts) || text.miNumVerts == 0);
    }
    indices.Unlock();
}

void Exercise(World &world, Font &font) {
    // Look-ups stay inside the array.
    for (int code = -1; code <= 256; ++code) {
        const Font::GlyphInfo &g = font.GetGlyph(code);
        Check(font.mGlyphInfo.GetSize() == 0 ||
              (&g >= &font.mGlyphInfo[0] && &g <= &font.mGlyphInfo[font.mGlyphInfo.GetSize() - 1]));
        font.PageOf(g);
    }
    const float widths[] = {0.0f, 0.11f, 0.5f, 3.0f, 1e9f};
    const uint32_t alignments[] = {RenderObject_Text::eLeft, RenderObject_Text::eCentered, RenderObject_Text::eRight};
    const int limits[] = {0, 1, 2, -1};
    for (size_t i = 0; i < std::size(widths); ++i) {
        auto text = std::make_unique<RenderObject_Text>(nullptr);
        text->SetFont(Handle<Font>(String("fuzz.font")));
        TextAlignmentType horizontal, vertical;
        horizontal.mAlignmentType = static_cast<int32_t>(alignments[i % 3]);
        vertical.mAlignmentType = static_cast<int32_t>(8 << (i % 3));
        text->SetAlignmentHorizontal(horizontal);
        text->SetAlignmentVertical(vertical);
        text->SetWrapWidth(widths[i]);
        text->SetMaxLines(limits[i % 4]);
        text->SetBackground(i % 2 == 0);
        text->SetMinWidth(1.0f);
        text->SetText(String(world.allBytes.c_str()));
        text->SetPercentToDisplay(i % 2 == 0 ? 0.4f : 1.0f);
        text->SetPlaybackSpeed(static_cast<float>(i));
        text->Layout();
        CheckIndices(*text);
        const int32_t pages = text->GetNumPages();
        Check(pages >= 1);
        for (int32_t p = -1; p <= font.GetPageCount(); ++p)
            text->GetVisibleGlyphCount(p);
        text->SetCurPage(pages - 1);
        text->PrepareToDraw();
        CheckIndices(*text);
        DCArray<String> lines;
        Check(text->GetLines(&lines, String()) >= 1);
        text->GetWidth();
        text->GetHeight();
        text->GetLineHeight();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *sWorld = new World();
    if (!FuzzStreamInput::Put(data, size, sWorld->classes, sWorld->sampleBody, sWorld->fs.mDirectory, "fuzz.font"))
        return 0;
    ObjCacheMgr &cache = sWorld->cache;
    {
        Handle<Font> handle(cache.RetrieveObject("fuzz.font", GetMetaClassDescription<Font>()));
        if (Font *font = handle.GetObject()) {
            Exercise(*sWorld, *font);
            MetaStream out;
            Check(out.Open("M:\\again.font", MetaStream::eMetaStream_Write));
            Check(PerformMetaSerialize(font, &out) == eMetaOpSucceed);
            Check(out.Close());
            sWorld->fs.mDirectory.DeleteFile(String("again.font"));
        }
    }
    ReleaseCache(cache);
    Check(cache.GetFiledCount() == 0);
    return 0;
}
