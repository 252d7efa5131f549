// Test support for fonts and text objects: the box fonts tools/generators/font_resources.py writes
// (glyph records read from its page description, pages made with the engine's texture creation),
// a render device on the graphics layer's recorder beside the scene fixture's rooms, text objects
// bound to a font in the cache, and readers of the glyph and panel buffers.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Language/Font.h"
#include "Platform/D3D9/D3D9.h"
#include "Platform/D3D9/D3D9Recorder.h"
#include "Render/Device/K7IndexBuffer.h"
#include "Render/Device/K7RenderStateBlock.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/K7VertexBuffer.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Scene/RenderObject_Text.h"
#include "tests/Scene/CameraTestSupport.h"

namespace text_test {

// What the generator says about one glyph.
struct GeneratedGlyph {
    int32_t mCode = 0;
    Font::GlyphInfo mInfo;
};
// A generated box font: its pages' sizes, the white boxes on them and its glyph records.
struct GeneratedFont {
    std::vector<std::pair<int, int>> mPageSizes;
    struct Box {
        int mPage, mX0, mY0, mX1, mY1;
    };
    std::vector<Box> mBoxes;
    std::vector<GeneratedGlyph> mGlyphs;
    std::string mPrefix; // the body up to the page array
};

inline std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The generator's box font (two pages of 256 glyphs), read from the files the build wrote.
inline GeneratedFont ReadGeneratedBoxFont() {
    GeneratedFont font;
    font.mPrefix = ReadAll(std::string(FONT_CASES_DIR) + "/box.prefix.bin");
    std::ifstream in(std::string(FONT_CASES_DIR) + "/box.pages.txt");
    std::string word;
    while (in >> word) {
        if (word == "page") {
            int index = 0, width = 0, height = 0;
            in >> index >> width >> height;
            font.mPageSizes.emplace_back(width, height);
        } else if (word == "box") {
            GeneratedFont::Box box{};
            in >> box.mPage >> box.mX0 >> box.mY0 >> box.mX1 >> box.mY1;
            font.mBoxes.push_back(box);
        } else if (word == "glyph") {
            GeneratedGlyph g;
            Font::GlyphInfo &i = g.mInfo;
            in >> g.mCode >> i.mTexturePage >> i.mGlyph.left >> i.mGlyph.right >> i.mGlyph.top >> i.mGlyph.bottom >>
                i.mWidth >> i.mHeight;
            font.mGlyphs.push_back(g);
        }
    }
    return font;
}

// A font of the generated records; with `pages`, its pages are made on the current device:
// white texels of alpha 255 inside the boxes, 0 elsewhere.
inline Font *MakeBoxFont(const GeneratedFont &generated, bool pages) {
    auto *font = new Font();
    font->mName = "box";
    font->mbFiltered = true;
    font->mHeight = 20.0f;
    font->mAlternateScale = 0.5f;
    font->mFontScale = 1.0f;
    for (const GeneratedGlyph &g : generated.mGlyphs)
        font->mGlyphInfo.Add(g.mInfo);
    if (!pages)
        return font;
    for (size_t p = 0; p < generated.mPageSizes.size(); ++p) {
        const int width = generated.mPageSizes[p].first, height = generated.mPageSizes[p].second;
        font->mTexturePages.Add(K7Texture());
        K7Texture &texture = font->mTexturePages[static_cast<int32_t>(p)];
        texture.Create(width, height, true, false);
        int32_t pitch = 0;
        auto *bits = static_cast<uint8_t *>(texture.Lock(0, &pitch));
        if (bits == nullptr)
            continue;
        for (int y = 0; y < height; ++y)
            std::memset(bits + static_cast<size_t>(y) * static_cast<size_t>(pitch), 0, static_cast<size_t>(width) * 4);
        for (const GeneratedFont::Box &box : generated.mBoxes)
            if (box.mPage == static_cast<int>(p))
                for (int y = box.mY0; y < box.mY1; ++y)
                    std::memset(bits + static_cast<size_t>(y) * static_cast<size_t>(pitch) + static_cast<size_t>(box.mX0) * 4,
                                0xFF, static_cast<size_t>(box.mX1 - box.mX0) * 4);
        texture.Unlock(0);
        texture.mAlphaMode = K7Texture::eTxAlphaBlend;
        texture.mName = ("box_page" + std::to_string(p)).c_str();
    }
    return font;
}

struct Vertex3 {
    float x, y, z;
};
struct Vertex2 {
    float u, v;
};

template <class T> std::vector<T> ReadVertices(K7VertexBuffer &buffer) {
    std::vector<T> out;
    if (buffer.mNumVerts <= 0 || !buffer.Lock(true))
        return out;
    out.resize(static_cast<size_t>(buffer.mNumVerts));
    std::memcpy(out.data(), buffer.mpLockedData, out.size() * sizeof(T));
    buffer.Unlock();
    return out;
}

inline std::vector<uint32_t> ReadIndices(K7IndexBuffer &buffer) {
    std::vector<uint32_t> out;
    if (buffer.mNumIndicies <= 0 || !buffer.Lock())
        return out;
    for (int32_t i = 0; i < buffer.mNumIndicies; ++i) {
        if (buffer.mIndexSize == 2) {
            uint16_t v = 0;
            std::memcpy(&v, static_cast<const uint8_t *>(buffer.mpLockedData) + 2 * i, 2);
            out.push_back(v);
        } else {
            uint32_t v = 0;
            std::memcpy(&v, static_cast<const uint8_t *>(buffer.mpLockedData) + 4 * i, 4);
            out.push_back(v);
        }
    }
    buffer.Unlock();
    return out;
}

// Rooms with cameras (the scene fixture), a render device on the recorder, and the box font in
// the cache as "box.font".
class TextFixture : public camera_test::CameraFixture {
protected:
    void SetUp() override {
        CameraFixture::SetUp();
        RenderDevice::ResetProcessDefaults();
        ASSERT_TRUE(RenderDevice::CreateRecording(
            {.mWindowSize = Vector2(800.0f, 450.0f), .mbResourcesOnly = false, .mpCallRecorder = &mRecorder}));
        mGenerated = ReadGeneratedBoxFont();
        ASSERT_EQ(mGenerated.mGlyphs.size(), 256u);
        mpFont = MakeBoxFont(mGenerated, true);
        mpCache->AddCachedObject(String("box.font"), mpFont);
        gbTextRenderEmptyChars = false;
        gTextRefreshFrame = -1;
    }
    void TearDown() override {
        mObjects.clear();
        gbTextRenderEmptyChars = false;
        gTextRefreshFrame = -1;
        CameraFixture::TearDown();
        RenderDevice::Shutdown();
        RenderDevice::ResetProcessDefaults();
        D3D9SetConfiguration(D3D9Configuration());
    }

    // A text object of no scene on the box font, with the module's defaults for the layout keys.
    RenderObject_Text &NewText(const char *text, uint32_t horizontal = RenderObject_Text::eLeft,
                               uint32_t vertical = 0) {
        mObjects.push_back(std::make_unique<RenderObject_Text>(nullptr));
        RenderObject_Text &t = *mObjects.back();
        t.SetFont(Handle<Font>(String("box.font")));
        t.miMaxLines = 0;
        TextAlignmentType h, v;
        h.mAlignmentType = static_cast<int32_t>(horizontal);
        v.mAlignmentType = static_cast<int32_t>(vertical);
        t.SetAlignmentHorizontal(h);
        t.SetAlignmentVertical(v);
        t.SetText(String(text));
        return t;
    }

    D3D9CallRecorder mRecorder;
    GeneratedFont mGenerated;
    Font *mpFont = nullptr;
    std::vector<std::unique_ptr<RenderObject_Text>> mObjects;
};

} // namespace text_test
