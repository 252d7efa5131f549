// The pixels of a demo text agent's box worked out from its font's texels ("demo_sans.font", as
// font-tool baked it) and the agent's place, the way the graphics layer's rules draw it: a
// pixel's centre lies on its whole coordinates, a texel's centre half a texel in, and the font's
// pages are filtered linearly; the panel (an octagon: the text's bounds widened by the
// extrusions, its corners cut) under the shadow (in the shadow colour, moved right and down by
// the shadow height) under the text (in the text colour). The layout: lines end at newlines;
// each is centred on the anchor; with "Top" the first line's top hangs from the anchor, with
// "Bottom" the last line's bottom stands on it, each line one line height below the one before.
// Confined, the anchor keeps 0.025 of the screen from its edges, the box's width and height
// counted at 0.001 of the screen per glyph unit (the height of a text of n lines being n - 2 line
// heights). The reference screen is the window's size (800 x 450), so a glyph unit is a pixel.
// The after-effect path reads the picture on its way to the back buffer, each read at the centre
// of the pixel it writes (its texture coordinate moved half a texel in), so each screen pixel is
// its own scene pixel, and lays the warm tint over it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Language/Font.h"
#include "Render/Scene/RenderObject_Text.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Node.h"
#include "tests/Platform/Graphics/GraphicsTestSupport.h"

namespace demo_test {

using graphics_test::Image;

// The tint the colour effect lays over the picture: tint x opacity + colour x (1 - opacity).
constexpr double kTitleTint[3] = {1.0, 0.6, 0.2}, kTitleOpacity = 0.25;

// What a box check compares.
struct TextBox {
    const char *agent = "title";
    std::string line;                        // the text the agent shows, newlines between lines
    std::string fontName = "demo_sans.font"; // the font it names
    int revealed = 1 << 30;                  // the characters that show
    // With false, pixels whose reads mix a glyph's image with what lies beside it are left out
    // (a font of hard edges).
    bool partialEdges = true;
    bool bottom = false; // vertical alignment "Bottom" (else "Top")
    // Above 0, the wrap width in glyph units ("Text Width" x 100): a line breaks at the last
    // space before the word that would take it past the width, and that space is not drawn.
    double wrapWidth = 0.0;
    // With true the box stands over a picture that is not plain: only the pixels whose reads all
    // lie inside an opaque panel are compared.
    bool panelOnly = false;
};

// The alpha of a page's texel (0 outside the page).
inline int Alpha(const std::vector<uint8_t> &page, int width, int height, int x, int y) {
    if (x < 0 || y < 0 || x >= width || y >= height)
        return 0;
    return page[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4 + 3];
}

// Quad edges are taken on the rasteriser's grid of 1/256 pixel; a centre on a left or top edge is
// inside, one on a right or bottom edge outside.
inline double Grid(double v) { return std::round(v * 256.0) / 256.0; }

// Checks the pixels of the agent's box in `shot` against the picture worked out here; answers the
// number of pixels compared.
inline int CheckTextBox(const Image &shot, const TextBox &box) {
    const std::string &fontName = box.fontName;
    const int revealed = box.revealed;
    const bool partialEdges = box.partialEdges;
    Agent *title = Agent::FindAgent(Symbol(box.agent));
    EXPECT_NE(title, nullptr);
    if (title == nullptr)
        return 0;
    RenderObject_Text *text = title->mpNode->GetObjData<RenderObject_Text>(Symbol(), false);
    EXPECT_NE(text, nullptr);
    if (text == nullptr)
        return 0;
    EXPECT_EQ(std::string(text->mText.c_str(), text->mText.size()), box.line);
    EXPECT_EQ(std::string(text->mhFont.GetObjectName().c_str()), fontName);
    Font *font = text->mhFont.GetObject();
    EXPECT_NE(font, nullptr);
    if (font == nullptr || font->GetPageCount() < 1)
        return 0;
    // Wrapped: the spaces where lines break become newlines (same length, same indices).
    std::string line = box.line;
    if (box.wrapWidth > 0.0) {
        double width = 0.0;
        size_t lastSpace = std::string::npos;
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\n') {
                width = 0.0;
                lastSpace = std::string::npos;
                continue;
            }
            if (line[i] == ' ')
                lastSpace = i;
            width += font->GetGlyph(static_cast<unsigned char>(line[i])).mWidth;
            if (width > box.wrapWidth && lastSpace != std::string::npos) {
                line[lastSpace] = '\n';
                width = 0.0;
                for (size_t k = lastSpace + 1; k <= i; ++k)
                    width += font->GetGlyph(static_cast<unsigned char>(line[k])).mWidth;
                lastSpace = std::string::npos;
            }
        }
    }

    // The layout, worked out here: lines end at newlines; each is centred on the anchor; the first
    // line's top hangs from it ("Top") or the last line's bottom stands on it ("Bottom"), each
    // next line one line height lower.
    auto glyph = [&](size_t i) -> const Font::GlyphInfo & { return font->GetGlyph(static_cast<unsigned char>(line[i])); };
    std::vector<double> lineWidths(1, 0.0);
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\n')
            lineWidths.push_back(0.0);
        else
            lineWidths.back() += glyph(i).mWidth;
    }
    const double height = font->mHeight;
    const double lines = static_cast<double>(lineWidths.size());
    Camera *camera = title->GetCamera();
    EXPECT_NE(camera, nullptr);
    if (camera == nullptr)
        return 0;
    // The anchor's place on the screen, confined: the first line's width and the text's height
    // (lines - 2 line heights) at 0.001 of the screen per glyph unit.
    const Vector3 projected = camera->WorldToScreenPos(title->GetWorldPosition());
    float sy = 1.0f - projected.y;
    const float h = static_cast<float>((lines - 2.0) * height) * 0.001f * 0.5f;
    sy = std::min(std::max(sy, h + 0.025f), 0.975f - h);
    const float w = static_cast<float>(lineWidths[0]) * 0.001f;
    const float sx = std::clamp(projected.x, 0.5f * w + 0.025f, 0.975f - 0.5f * w);
    const double anchorX = 800.0 * sx;        // in pixels from the left
    const double anchorY = 450.0 - 450.0 * sy; // in rows from the top

    // The glyph quads in pixels: left, top, and the glyph; the first `revealed` characters only.
    struct Quad {
        double x, y;
        const Font::GlyphInfo *g;
    };
    std::vector<Quad> quads;
    double minX = 0.0, maxX = 0.0, minY = 0.0, maxY = 0.0; // glyph units, y up, from the anchor
    {
        size_t row = 0;
        double x = -lineWidths[0] * 0.5;
        for (size_t i = 0; i < line.size(); ++i) {
            // The line's bottom.
            const double y = box.bottom ? height * (lines - 1.0 - static_cast<double>(row))
                                        : -height * static_cast<double>(row + 1);
            if (line[i] == '\n') {
                ++row;
                x = -lineWidths[row] * 0.5;
                continue;
            }
            const Font::GlyphInfo &g = glyph(i);
            if (line[i] != ' ' && static_cast<int>(i) < revealed)
                quads.push_back({anchorX + x, anchorY - (y + g.mHeight), &g});
            minX = std::min(minX, x);
            x += g.mWidth;
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y + g.mHeight);
        }
    }

    std::vector<std::vector<uint8_t>> pages;
    for (int32_t p = 0; p < font->GetPageCount(); ++p) {
        std::vector<uint8_t> bytes;
        IDirect3DTexture9 *t = font->mTexturePages[p].GetD3DTexture();
        EXPECT_NE(t, nullptr);
        if (t == nullptr)
            return 0;
        t->Device()->ReadSurfaceBytes(t->LevelSurface(0), bytes);
        pages.push_back(bytes);
    }
    const int pageWidth = static_cast<int>(font->mTexturePages[0].mWidth);
    const int pageHeight = static_cast<int>(font->mTexturePages[0].mHeight);

    // The coverage of the quads moved by `step` pixels right and down at a scene pixel's centre
    // (x, y): the quad that holds the centre, its page read linearly at the centre's place in the
    // cell (texel centres half a texel in).
    auto coverage = [&](double x, double y, double step, bool &unsure) {
        for (const Quad &q : quads) {
            const double qx = q.x + step, qy = q.y + step;
            if (x < Grid(qx) || x >= Grid(qx + q.g->mWidth) || y < Grid(qy) || y >= Grid(qy + q.g->mHeight))
                continue;
            const double u = q.g->mGlyph.left * pageWidth + (x - qx) - 0.5;
            const double v = q.g->mGlyph.top * pageHeight + (y - qy) - 0.5;
            const int u0 = static_cast<int>(std::floor(u)), v0 = static_cast<int>(std::floor(v));
            const double fu = u - u0, fv = v - v0;
            const std::vector<uint8_t> &page = pages[static_cast<size_t>(q.g->mTexturePage)];
            const double a = Alpha(page, pageWidth, pageHeight, u0, v0) * (1 - fu) * (1 - fv) +
                             Alpha(page, pageWidth, pageHeight, u0 + 1, v0) * fu * (1 - fv) +
                             Alpha(page, pageWidth, pageHeight, u0, v0 + 1) * (1 - fu) * fv +
                             Alpha(page, pageWidth, pageHeight, u0 + 1, v0 + 1) * fu * fv;
            // Where the read mixes texels inside and outside a glyph's image, the rasteriser's own
            // precision decides a few levels: a font of hard edges is compared only where it does not.
            if (a > 0.0 && a < 255.0 && !partialEdges)
                unsure = true;
            return a / 255.0;
        }
        return 0.0;
    };
    // The panel: the bounds widened by the extrusions, its four corners cut (a convex octagon), in
    // pixels; whether a centre lies inside, and whether it lies too near an edge to tell.
    const bool panel = (text->mFlags.mFlags & RenderObject_Text::eBackground) != 0;
    const double ex = text->mExtrudeX, ey = text->mExtrudeY;
    const double corners[8][2] = {{minX - ex, maxY}, {minX, maxY + ey}, {maxX, maxY + ey}, {maxX + ex, maxY},
                                  {maxX + ex, minY}, {maxX, minY - ey}, {minX, minY - ey}, {minX - ex, minY}};
    auto inPanel = [&](double x, double y, bool &unsure) {
        // Clockwise on the screen (y down): inside is to the right of every edge.
        bool inside = true;
        for (int i = 0; i < 8; ++i) {
            const double ax = anchorX + corners[i][0], ay = anchorY - corners[i][1];
            const double bx = anchorX + corners[(i + 1) % 8][0], by = anchorY - corners[(i + 1) % 8][1];
            const double cross = (bx - ax) * (y - ay) - (by - ay) * (x - ax);
            const double length = std::hypot(bx - ax, by - ay);
            if (length > 0.0 && std::abs(cross / length) < 0.01)
                unsure = true;
            if (cross < 0.0)
                inside = false;
        }
        return panel && inside;
    };
    // The background above the courtyard, before the tint: a plain pixel at the top left (over a
    // picture that is not plain only the panel's inside is compared, which hides it).
    double background[3];
    for (int c = 0; c < 3; ++c)
        background[c] = (shot.At(2, 2)[c] - kTitleOpacity * kTitleTint[c] * 255.0) / (1.0 - kTitleOpacity);
    // A scene pixel: the panel over the background, the shadow over both, the text over all.
    const double textRgb[3] = {text->mColor.r, text->mColor.g, text->mColor.b};
    const double shadowRgb[3] = {text->mShadowColor.r, text->mShadowColor.g, text->mShadowColor.b};
    const double panelRgb[3] = {text->mBackgroundColor.r, text->mBackgroundColor.g, text->mBackgroundColor.b};
    const bool shadowOn = (text->mFlags.mFlags & RenderObject_Text::eShadow) != 0;
    auto scene = [&](int x, int y, int c, bool &unsure) {
        double under = background[c];
        if (inPanel(x, y, unsure))
            under = under * (1.0 - text->mBackgroundColor.a) + 255.0 * panelRgb[c] * text->mBackgroundColor.a;
        else if (box.panelOnly)
            unsure = true;
        const double shadow =
            shadowOn ? coverage(x, y, text->mShadowHeight, unsure) * text->mColor.a * text->mShadowColor.a : 0.0;
        under = under * (1.0 - shadow) + 255.0 * shadowRgb[c] * shadow;
        const double ink = coverage(x, y, 0.0, unsure) * text->mColor.a;
        return under * (1.0 - ink) + 255.0 * textRgb[c] * ink;
    };

    int compared = 0, wrong = 0;
    const double margin = panel ? std::max(ex, ey) + 6.0 : 6.0;
    const int x0 = std::max(2, static_cast<int>(std::floor(anchorX + minX - margin)));
    const int x1 = std::min(800, static_cast<int>(std::ceil(anchorX + maxX + margin)));
    const int y0 = std::max(2, static_cast<int>(std::floor(anchorY - maxY - margin)));
    const int y1 = std::min(450, static_cast<int>(std::ceil(anchorY - minY + margin)));
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const uint8_t *p = shot.At(static_cast<UINT>(x), static_cast<UINT>(y));
            bool unsure = false;
            double want[3];
            for (int c = 0; c < 3; ++c) {
                // The scene pixel under the screen pixel, tinted.
                const double picture = scene(x, y, c, unsure);
                want[c] = kTitleOpacity * kTitleTint[c] * 255.0 + (1.0 - kTitleOpacity) * picture;
            }
            if (unsure)
                continue;
            ++compared;
            // (Within 6: the rasteriser puts pixel centres a subpixel step short of their place,
            // so a read next to a sharp edge takes a percent or two of the pixel beside it.)
            for (int c = 0; c < 3; ++c)
                if (std::abs(p[c] - want[c]) > 6.0 && ++wrong <= 20)
                    ADD_FAILURE() << line << " at " << x << "," << y << " channel " << c << ": " << int(p[c])
                                  << ", worked out " << want[c];
        }
    EXPECT_EQ(wrong, 0) << "channels wrong of " << compared << " pixels of the text's box";
    return compared;
}

} // namespace demo_test

