// The text layout of 10,000 glyphs on the call recorder (CPU only), beside a hand-written loop:
// - BM_TextLayout: a text object's layout of a 10,000-character page of words, wrapped at 400
//   glyph units and centred, on a font of 256 glyphs on one page: pages, line breaks, the glyph
//   quads and their indices written into the object's locked buffers.
// - BM_TextLayoutByHand, the anchor: the same lines found by a greedy loop over the same glyph
//   metrics (line widths measured once), the same vertices and indices written into the same
//   buffers, locked the same way.
// The goal: at most 1.3 times the anchor.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BenchAnchor.h"
#include "Core/Console.h"
#include "Language/Font.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Scene/RenderObject_Text.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Types/TypeRegistration.h"
#include "bench/HeldWorld.h"

namespace {

// Characters, spaces included. At four vertices each this makes 40,000, which 16-bit indices can
// still address; above 16,384 characters the vertex numbers would no longer fit.
constexpr int kGlyphs = 10000;
// In glyph units. The hand-written loop compares against it directly, while the text object is
// given it divided by 100, as 4.0.
constexpr float kWrap = 400.0f;

struct TextWorld {
    bench_world::WorldGate gate; // first: the held world goes before this world's files and cache
    std::unique_ptr<ObjCacheMgr> cache;
    std::unique_ptr<RenderObject_Text> text;
    Font *font = nullptr;

    TextWorld() {
        ConsoleOut().SetThreshold(-1);
        InitializeAllMetaClassDescriptions();
        RenderDevice::ResetProcessDefaults();
        RenderDevice::CreateRecording({.mWindowSize = Vector2(64.0f, 64.0f), .mbResourcesOnly = false});
        cache = std::make_unique<ObjCacheMgr>();
        font = new Font();
        font->mHeight = 20.0f;
        for (int code = 0; code < Font::kGlyphCount; ++code) {
            Font::GlyphInfo g;
            // Code 65 falls in column 1, row 4 of the grid: u from 0.0625 to 0.125, v from 0.25 to
            // 0.3125.
            const float left = static_cast<float>(code % 16) / 16.0f;
            g.mGlyph = {left, left + 1.0f / 16.0f, static_cast<float>(code / 16) / 16.0f,
                        static_cast<float>(code / 16 + 1) / 16.0f};
            // Letters get uneven widths from 6 to 12, so lines hold different numbers of
            // characters: 'a' (97) is 12 wide, 'b' (98) is 6.
            g.mWidth = code == ' ' ? 5.0f : 6.0f + static_cast<float>(code % 7);
            g.mHeight = 20.0f;
            font->mGlyphInfo.Add(g);
        }
        font->mTexturePages.Add(K7Texture());
        cache->AddCachedObject(String("bench.font"), font);
        std::string words;
        // Words repeat one letter 3 to 8 times: "aaa bbbb ccccc". The loop stops at 10,006
        // characters, and the resize below cuts the last word to a single letter to give exactly
        // kGlyphs.
        for (int i = 0; static_cast<int>(words.size()) < kGlyphs; ++i) {
            words.append(static_cast<size_t>(3 + i % 6), static_cast<char>('a' + i % 26));
            words.push_back(' ');
        }
        words.resize(kGlyphs);
        text = std::make_unique<RenderObject_Text>(nullptr);
        text->SetFont(Handle<Font>(String("bench.font")));
        TextAlignmentType centred;
        centred.mAlignmentType = TextAlignmentType::eCentered;
        text->SetAlignmentHorizontal(centred);
        text->SetWrapWidth(kWrap / 100.0f);
        text->SetMaxLines(0);
        text->SetText(String(words.c_str()));
        // Laid out once here, so the first measured pass is not also the first layout of this
        // object.
        text->Layout();
    }
    // The text goes first, while the cache holding its font and the device behind its buffers
    // still exist; the device is shut down last.
    ~TextWorld() {
        text.reset();
        cache->FlushAll();
        HandleObjectInfo::FreeUnusedRecords();
        cache.reset();
        RenderDevice::Shutdown();
    }
};

TextWorld &World() {
    return bench_world::HeldWorld<TextWorld>();
}

void BM_TextLayout(benchmark::State &state) {
    TextWorld &world = World();
    for (auto _ : state) {
        // The text does not change between iterations, so the layout is marked stale by hand to
        // have it done again each time.
        world.text->mbLayoutDirty = true;
        world.text->Layout();
        benchmark::DoNotOptimize(world.text->miNumVerts);
    }
    SetAnchor(state, "BM_TextLayoutByHand");
    state.SetItemsProcessed(state.iterations() * kGlyphs);
}
BENCHMARK(BM_TextLayout);

// Three packed floats, matching the 12-byte stride given to the position buffer; TexCoord likewise
// matches its 8 bytes.
struct Position {
    float x, y, z;
};
struct TexCoord {
    float u, v;
};

void BM_TextLayoutByHand(benchmark::State &state) {
    TextWorld &world = World();
    RenderObject_Text &t = *world.text;
    const Font &font = *world.font;
    const std::string text(t.mText.c_str(), t.mText.size());
    const int32_t n = static_cast<int32_t>(text.size());
    for (auto _ : state) {
        // Lines: greedy words; each line's start and end and its width.
        std::vector<int32_t> starts, ends;
        std::vector<float> widths;
        int32_t lineStart = 0;
        float width = 0.0f;
        int32_t i = 0;
        // Each pass takes one word: i is its first character, j the space after it or the end of
        // the text.
        while (i < n) {
            int32_t j = i;
            float word = 0.0f;
            while (j < n && text[j] != ' ')
                word += font.GetGlyph(text[j++]).mWidth;
            const float space = i > lineStart ? font.GetGlyph(' ').mWidth : 0.0f;
            // The first line reaches 349 after "ggg"; the space (5) and "hhhh" (48) would make
            // 402, so "hhhh" starts the next line at index 43. A width of exactly 400 still fits.
            // A word wider than the wrap stays whole on a line of its own, because a line's first
            // word never breaks.
            if (i > lineStart && width + space + word > kWrap) {
                starts.push_back(lineStart);
                // Ends are exclusive: i - 1 is the space at the break, which is neither drawn nor
                // counted in the width.
                ends.push_back(i - 1);
                widths.push_back(width);
                lineStart = i;
                width = word;
            } else {
                width += space + word;
            }
            i = j + 1;
        }
        // The loop stores a line only when the next one begins, so the last is added here.
        starts.push_back(lineStart);
        ends.push_back(n);
        widths.push_back(width);

        // Sized for every character, since the number of quads, fewer because of the spaces, is
        // known only after the loop.
        t.mTextPositions.Init(4 * n, 12, K7VertexBuffer::ePositions, K7VertexBuffer::eStatic);
        t.mTextUVs.Init(4 * n, 8, K7VertexBuffer::eTexCoords, K7VertexBuffer::eStatic);
        t.mTextIndices.Create(6 * n, K7IndexBuffer::kFormat16, 0);
        t.mTextPositions.Lock(false);
        t.mTextUVs.Lock(false);
        t.mTextIndices.Lock();
        int32_t q = 0;
        float y = 0.0f;
        for (size_t line = 0; line < starts.size(); ++line) {
            // Centres the line on x = 0: a width of 349 starts at -174.5.
            float x = -widths[line] * 0.5f;
            for (int32_t k = starts[line]; k < ends[line]; ++k) {
                const Font::GlyphInfo &g = font.GetGlyph(text[static_cast<size_t>(k)]);
                if (text[static_cast<size_t>(k)] != ' ') {
                    // Corners run upper left, lower left, lower right, upper right, with y growing
                    // upwards; the texture coordinates below must keep the same order.
                    const Position p[4] = {{x, y + g.mHeight, 1}, {x, y, 1}, {x + g.mWidth, y, 1},
                                           {x + g.mWidth, y + g.mHeight, 1}};
                    const TexCoord c[4] = {{g.mGlyph.left, g.mGlyph.top},
                                           {g.mGlyph.left, g.mGlyph.bottom},
                                           {g.mGlyph.right, g.mGlyph.bottom},
                                           {g.mGlyph.right, g.mGlyph.top}};
                    for (int corner = 0; corner < 4; ++corner) {
                        t.mTextPositions.WriteVertex(4 * q + corner, &p[corner]);
                        t.mTextUVs.WriteVertex(4 * q + corner, &c[corner]);
                    }
                    const int32_t v = 4 * q;
                    // Two triangles share the diagonal from v to v + 2.
                    const int32_t six[6] = {v, v + 1, v + 2, v + 2, v + 3, v};
                    for (int s = 0; s < 6; ++s)
                        t.mTextIndices.SetIndex(6 * q + s, six[s]);
                    ++q;
                }
                // Spaces advance too, though they write no quad.
                x += g.mWidth;
            }
            y -= font.mHeight;
        }
        // The indices left over from the spaces are set to 0, giving triangles without area
        // instead of whatever the buffer held.
        for (int32_t s = 6 * q; s < 6 * n; ++s)
            t.mTextIndices.SetIndex(s, 0);
        t.mTextPositions.Unlock();
        t.mTextUVs.Unlock();
        t.mTextIndices.Unlock();
        benchmark::DoNotOptimize(q);
    }
    state.SetItemsProcessed(state.iterations() * kGlyphs);
}
BENCHMARK(BM_TextLayoutByHand);

} // namespace
