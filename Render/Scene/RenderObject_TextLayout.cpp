// The text object's layout and measuring: pages, lines, glyph quads and the background panel.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "Acting/LineText.h"
#include "Core/Console.h"
#include "Dialog/Graph/DialogSystemSwitch.h"
#include "Dialog/Graph/DlgNodeKinds.h"
#include "Dialog/GraphRuntime/DlgManager.h"
#include "Resource/ObjCache/ResourceHooks.h"
#include "Render/Scene/RenderObject_Text.h"

namespace {

// A text laid out again keeps a device buffer that has the very size and kind it needs (its panel
// always does; a changed line of text of the same length does too) and rewrites it in place:
// asking the device for a new one would cost heap calls on every such change.
bool KeepOrInit(K7VertexBuffer &buffer, int32_t count, int32_t vertSize, int32_t type) {
    // Each property the new layout asks for must match, and a buffer that is still locked is not
    // reused. A true answer says nothing about the contents: the old vertices are still there
    // until the caller overwrites them.
    if (buffer.mpVertexBuffer != nullptr && !buffer.mbLocked && buffer.mNumVerts == count &&
        buffer.mVertSize == vertSize && buffer.mType == type && buffer.mUsage == K7VertexBuffer::eStatic)
        return true;
    return buffer.Init(count, vertSize, type, K7VertexBuffer::eStatic);
}

// The same test for index buffers. The format matters as much as the count, because a text that
// grows past the 16-bit range needs wider indices.
bool KeepOrCreate(K7IndexBuffer &buffer, int32_t count, int32_t format) {
    if (buffer.mpIndexBuffer != nullptr && !buffer.mbLocked && buffer.mNumIndicies == count &&
        buffer.mFormat == format && buffer.mUsage == 0)
        return true;
    return buffer.Create(count, format, 0);
}

// Tab, newline, carriage return and space; nothing else.
bool IsWhite(unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
// Each character is tested alone, so a carriage return followed by a newline makes two breaks.
bool IsLineBreak(unsigned char c) { return c == '\n' || c == '\r'; }

// One vertex of each stream, as the buffers hold them.
struct Position {
    float x, y, z;
};
struct TexCoord {
    float u, v;
};
// The glyph streams are made with these strides (12 and 8 bytes).
static_assert(sizeof(Position) == 12 && sizeof(TexCoord) == 8);

// Index positions per quad, vertices per quad.
constexpr int32_t kIndicesPerQuad = 6;
constexpr int32_t kVerticesPerQuad = 4;
// More vertices than 16-bit indices can number.
constexpr int64_t kShortIndexVertices = 65536;

// The panel's 14 triangles over its 12 corners.
constexpr uint16_t kPanelIndices[42] = {0, 1, 3, 3, 1, 4, 2, 3, 6, 6, 3, 7, 7, 3, 4, 7, 4, 8, 8, 4, 5, 8, 5, 9, 7, 8, 10,
                                        8, 11, 10, 2, 0, 3, 4, 1, 5, 6, 7, 10, 11, 8, 9};

} // namespace

// ---- Font and measuring -------------------------------------------------------------------------

bool RenderObject_Text::FontUsable() const {
    // This test must come first, as the record fetched below is used without a check of its own.
    if (mhFont.IsNull())
        return false;
    HandleObjectInfo *record = mhFont.GetHandleObjectInfo();
    // A font that is present, loaded or on its way counts at once; only otherwise is the property
    // set code asked whether the handle can be used.
    if (record->mpObject != nullptr || record->IsLoading() || record->IsLoaded())
        return true;
    return PropertySet::IsUsable(mhFont);
}

// The single way the measuring and layout code gets at the font. Callers must expect null and have
// their own answer for it, mostly a width or height of 0.
Font *RenderObject_Text::ReachFont() {
    if (!FontUsable())
        return nullptr;
    return mhFont.GetObject();
}

// How far the pen moves for one character. With kerning 1.5 a glyph 10 wide advances 15, and a tab
// of that width 30. The character is unsigned, so bytes from 128 up index glyphs 128 to 255 and
// never a negative number.
float RenderObject_Text::MeasureAdvance(Font &font, unsigned char c) const {
    const float advance = mKerning * font.GetGlyph(static_cast<int32_t>(c)).mWidth;
    return c == '\t' ? 2.0f * advance : advance;
}

float RenderObject_Text::GetMaxWidth() {
    Font *font = ReachFont();
    if (font == nullptr)
        return mWrapWidth;
    // Turns the wrap width into the unit of the glyph widths. A wrap width of 50 with a font scale
    // of 2 leaves 25 to fill. Without a font the width is returned undivided.
    return mWrapWidth / font->mFontScale;
}

// During a layout the measured widths are kept by character position, because the wrap tests ask
// for the same positions again for each line and each font texture.
float RenderObject_Text::GetWordWidth(int32_t pos) {
    const bool kept = mbWordWidthsKept && pos >= 0 && pos < static_cast<int32_t>(mWordWidths.size());
    // NaN marks a position that has not been measured yet. Zero could not serve, as it is the true
    // width at a tab or line break.
    if (kept && !std::isnan(mWordWidths[static_cast<size_t>(pos)]))
        return mWordWidths[static_cast<size_t>(pos)];
    Font *font = ReachFont();
    if (font == nullptr || pos < 0)
        return 0.0f;
    const float width = MeasureWord(*font, pos);
    if (kept)
        mWordWidths[static_cast<size_t>(pos)] = width;
    return width;
}

// Measures from pos to the end of the next word, counting the spaces in front of it. With glyphs
// 10 wide and kerning 1, " cat dog" measured from its first space gives 40 and stops at the
// second. A tab or line break at pos gives 0.
float RenderObject_Text::MeasureWord(Font &font, int32_t pos) const {
    float sum = 0.0f;
    bool word = false;
    const int32_t length = static_cast<int32_t>(mText.size());
    for (int32_t i = pos; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(mText[i]);
        if (c == '\t' || IsLineBreak(c))
            return sum;
        if (c == ' ') {
            if (word)
                return sum;
        } else {
            word = true;
        }
        sum += mKerning * font.GetGlyph(static_cast<int32_t>(c)).mWidth;
    }
    return sum;
}

// Measures the line that starts at pos, up to a line break, a wrap point or the end of the text. A
// pos at or past the end gives 0, which callers rely on after a final newline.
float RenderObject_Text::GetLineWidth(int32_t pos) {
    Font *font = ReachFont();
    if (font == nullptr || pos < 0)
        return 0.0f;
    const bool wrap = (mFlags.mFlags & eWrap) != 0;
    const double maxWidth = wrap ? GetMaxWidth() : 0.0;
    float sum = 0.0f;
    const int32_t length = static_cast<int32_t>(mText.size());
    for (int32_t i = pos; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(mText[i]);
        // A line is full only when the next word goes beyond the limit; an exact fit stays. With a
        // limit of 100 and glyphs 10 wide, "aaaa bbbb cc" reaches 40 + 50 = 90 at the first space
        // and goes on, then 90 + 30 = 120 at the second and ends with 90.
        if (wrap && IsWhite(c) && maxWidth < static_cast<double>(GetWordWidth(i)) + static_cast<double>(sum))
            return sum;
        if (IsLineBreak(c))
            return sum;
        sum += MeasureAdvance(*font, c);
    }
    return sum;
}

float RenderObject_Text::GetLineOffsetX(int32_t pos) {
    if ((mFlags.mFlags & eLeft) != 0)
        return 0.0f;
    const float width = GetLineWidth(pos);
    return (mFlags.mFlags & eCentered) != 0 ? -width * 0.5f : -width;
}

// The result is the number of line breaks less one, times the font height. One line therefore
// gives minus one height, two give 0 and three give one height, which is the form GetOffsetY
// builds on.
float RenderObject_Text::GetHeight() {
    Font *font = ReachFont();
    if (font == nullptr)
        return 0.0f;
    const bool wrap = (mFlags.mFlags & eWrap) != 0;
    const float maxWidth = wrap ? GetMaxWidth() : 0.0f;
    float sum = 0.0f;
    int32_t breaks = 0;
    const int32_t length = static_cast<int32_t>(mText.size());
    for (int32_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(mText[i]);
        bool lineBreak = false;
        // The character that wraps is not added to the sum, as it belongs to neither line.
        if (wrap && IsWhite(c) && maxWidth < GetWordWidth(i) + sum) {
            lineBreak = true;
        } else {
            sum += MeasureAdvance(*font, c);
            lineBreak = IsLineBreak(c);
        }
        if (!lineBreak)
            continue;
        sum = 0.0f;
        // The break that ends the last permitted line is not counted. With a limit of 2 the first
        // break counts and the second stops the loop, leaving the same result as for a text of two
        // lines. A limit of 0 is never met.
        if (breaks == miMaxLines - 1)
            break;
        ++breaks;
    }
    return static_cast<float>(breaks - 1) * font->mHeight;
}

// Gives the y of the first line's lower edge. For two lines of height 20, top alignment gives -20,
// bottom gives 0 + 20 so that the second line rests on 0, and the middle gives 0, with one line on
// either side of the origin.
float RenderObject_Text::GetOffsetY() {
    Font *font = ReachFont();
    const float height = font != nullptr ? font->mHeight : 0.0f;
    if ((mFlags.mFlags & eTop) != 0)
        return -height;
    if ((mFlags.mFlags & eBottom) != 0)
        return GetHeight() + height;
    return GetHeight() * 0.5f;
}

float RenderObject_Text::GetLineHeight() {
    Font *font = ReachFont();
    return font != nullptr ? font->mHeight * mLeading : 0.0f;
}

// Runs fn as if the object held the given text, then puts its own text back. An empty text means
// the object's own. The swap bypasses SetText, so the page and the dirty flag stay as they were.
template <class Fn> auto RenderObject_Text::WithText(const String &text, Fn fn) {
    if (text.empty())
        return fn();
    String saved = mText;
    mText = text;
    // Word widths kept by a layout belong to the text it lays out.
    const bool kept = mbWordWidthsKept;
    mbWordWidthsKept = false;
    auto result = fn();
    mbWordWidthsKept = kept;
    mText = saved;
    return result;
}

float RenderObject_Text::GetWidthOfString(const String &text) {
    return WithText(text, [&] { return GetWidth(); });
}

float RenderObject_Text::GetHeightOfString(const String &text) {
    return WithText(text, [&] { return GetHeight(); });
}

// ---- Pages --------------------------------------------------------------------------------------

void RenderObject_Text::BuildPages() {
    mPageStarts.ClearElements();
    mPageStarts.Add(0);
    const int32_t length = static_cast<int32_t>(mText.size());
    const bool wrap = (mFlags.mFlags & eWrap) != 0;
    Font *font = ReachFont();
    const float maxWidth = wrap ? GetMaxWidth() : 0.0f;
    float sum = 0.0f;
    int32_t lines = 0;
    for (int32_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(mText[i]);
        bool lineEnd = false;
        // Without a font nothing can be measured, and only the line breaks in the text end a line.
        if (wrap && font != nullptr && IsWhite(c) && maxWidth < GetWordWidth(i) + sum) {
            // The run of spaces at a wrap goes with the line that ends, so the next line or page
            // starts on its first word. The loop stops on the last space, since both the page
            // start and the for loop add one.
            while (i < length - 1 && mText[i + 1] == ' ')
                ++i;
            lineEnd = true;
        } else {
            if (font != nullptr)
                sum += MeasureAdvance(*font, c);
            lineEnd = IsLineBreak(c);
        }
        if (!lineEnd)
            continue;
        sum = 0.0f;
        ++lines;
        // The count is raised before this test, so a limit of 0 never matches and the text stays
        // on one page.
        if (lines == miMaxLines) {
            mPageStarts.Add(i + 1);
            lines = 0;
        }
    }
    mPageStarts.Add(length);
}

// ---- Layout -------------------------------------------------------------------------------------

void RenderObject_Text::WriteBackground(float minX, float maxX, float minY, float maxY) {
    const float ex = mExtrudeX, ey = mExtrudeY;
    // Corners 3, 4, 7 and 8 are the box itself; the other eight lie outside it by ex or ey. The
    // outer corners are bevelled, as one triangle joins the two strips there. A box of 100 by 20
    // with both extrudes at 2 comes out 104 by 24. kPanelIndices depends on this order.
    const Position corners[12] = {
        {minX - ex, maxY, 1.0f}, {minX - ex, minY, 1.0f}, {minX, maxY + ey, 1.0f}, {minX, maxY, 1.0f},
        {minX, minY, 1.0f},      {minX, minY - ey, 1.0f}, {maxX, maxY + ey, 1.0f}, {maxX, maxY, 1.0f},
        {maxX, minY, 1.0f},      {maxX, minY - ey, 1.0f}, {maxX + ex, maxY, 1.0f}, {maxX + ex, minY, 1.0f},
    };
    // All twelve vertices share one texture coordinate, so the panel samples a single point of its
    // texture.
    const TexCoord zero{0.0f, 0.0f};
    KeepOrInit(mBackgroundPositions, 12, 12, K7VertexBuffer::ePositions);
    KeepOrInit(mBackgroundUVs, 12, 8, K7VertexBuffer::eTexCoords);
    KeepOrCreate(mBackgroundIndices, 42, K7IndexBuffer::kFormat16);
    Counters &counters = GetCounters();
    // Each stream is locked, counted and filled by itself, and one that cannot be locked is
    // skipped.
    if (mBackgroundPositions.Lock(false)) {
        ++counters.mBufferWrites;
        for (int32_t i = 0; i < 12; ++i)
            mBackgroundPositions.WriteVertex(i, &corners[i]);
        mBackgroundPositions.Unlock();
    }
    if (mBackgroundUVs.Lock(false)) {
        ++counters.mBufferWrites;
        for (int32_t i = 0; i < 12; ++i)
            mBackgroundUVs.WriteVertex(i, &zero);
        mBackgroundUVs.Unlock();
    }
    if (mBackgroundIndices.Lock()) {
        ++counters.mBufferWrites;
        for (int32_t i = 0; i < 42; ++i)
            mBackgroundIndices.SetIndex(i, kPanelIndices[i]);
        mBackgroundIndices.Unlock();
    }
}

// The text source: a classic dialog's text element when the classic dialog can be had, otherwise
// a graph dialog's text node. A name that finds nothing leaves the text as it was.
void RenderObject_Text::ResolveDialogText() {
    if (!mhDialogResource.IsNull() && PropertySet::IsUsable(mhDialogResource)) {
        // The lock keeps the dialog loaded while its text is read.
        const HandleLock<DialogResource> lock(mhDialogResource);
        if (DialogResource *dialog = lock.GetObject()) {
            // The element's text in the current language database, its acting marks taken out.
            if (DialogText *element = dialog->FindElementByName(mDialogTextName)) {
                // The text is assigned directly, since this runs inside Layout: SetText would
                // raise the dirty flag again and ask for another layout at the next draw.
                mText = element->GetLanguageResourceProxy().GetText(true);
                StripTextMarkup(mText);
            }
            // A classic dialog that could be reached settles the matter, even if it has no element
            // of that name. The graph dialog is tried only when the classic one is not to be had.
            return;
        }
    }
    // Without a usable graph dialog and a node name there is nothing to look up, and the text set
    // by key stands.
    if (mhDlg.IsNull() || mDlgNodeName.empty() || !PropertySet::IsUsable(mhDlg))
        return;
    DlgManager *manager = GetDlgManager();
    if (manager == nullptr)
        return;
    // The lock keeps the dialog loaded while its nodes are looked at.
    const HandleLock<Dlg> lock(mhDlg);
    if (lock.GetObject() == nullptr)
        return;
    // The evaluation runs from the named node to the first text node it reaches, in a fresh run
    // of its own on this dialog (no parent context), counting nothing.
    DlgNodeCriteria textNodes;
    // Together these let only nodes of the text kind pass, and whatever does not match is refused
    // by default.
    textNodes.mTestType.mVal = DlgNodeCriteria::EnumTestT::eRequired;
    textNodes.mFlagsThreshold.mVal = DlgNodeCriteria::EnumThresholdT::eAny;
    textNodes.mCriteriaThreshold.mVal = DlgNodeCriteria::EnumThresholdT::eAny;
    textNodes.mDefaultResult.mVal = DlgNodeCriteria::EnumDefaultResultT::eDefaultToNotPass;
    textNodes.mClassIDs.Insert(DlgNodeText::kTypeID);
    const Symbol name(mDlgNodeName.c_str());
    DlgNodeAndDlg found;
    manager->EvaluateToNodeByName(found, nullptr, mhDlg, name, textNodes, false);
    // Only the node that bears the name counts: a name on another kind of node (an exchange, a
    // start) finds no text even when its chain goes on to a text node.
    const auto *text = dynamic_cast<const DlgNodeText *>(found.mpNode.get());
    if (text != nullptr && text->mName == name) {
        mText = text->mLangResProxy.GetText(true);
        Dlg20StripTextMarkup(mText);
    }
}

// Rebuilds everything that depends on the text: its source, the pages, the glyph buffers of the
// displayed page and the panel. The order matters, as pages need the final text and the panel
// needs the extent the glyph pass found.
void RenderObject_Text::Layout() {
    mbLayoutDirty = false;
    miLayoutFrame = ResourceAppHooks::Get().GetFrameIndex();
    ++GetCounters().mLayouts;

    Font *font = ReachFont();
    if (font == nullptr)
        return;
    // The text source comes first: the word widths below are kept per character of the text.
    ResolveDialogText();
    // Word widths are kept for this layout only: text, font and kerning stay as they are meanwhile.
    struct KeepWordWidths {
        RenderObject_Text &text;
        explicit KeepWordWidths(RenderObject_Text &t) : text(t) {
            // One entry per character, each marked as not yet measured.
            text.mWordWidths.assign(text.mText.size(), std::numeric_limits<float>::quiet_NaN());
            text.mbWordWidthsKept = true;
        }
        // The destructor switches the kept widths off on every way out of Layout, including the
        // early return for an empty text. Later calls then measure afresh, with whatever font and
        // kerning hold by then.
        ~KeepWordWidths() { text.mbWordWidthsKept = false; }
    } keep(*this);


    BuildPages();
    const bool background = (mFlags.mFlags & eBackground) != 0;
    // An empty text with a background goes on, because its panel can still have a minimum size.
    if (mText.empty() && !background)
        return;
    // Taken after BuildPages, so the page belongs to the new starts. It is at most the number of
    // starts less 2, which makes the entry after it valid below.
    miCurrentPage = GetDisplayedPage();

    float minX = 0.0f, maxX = 0.0f, minY = 0.0f, maxY = 0.0f;
    if (!mText.empty()) {
        const int32_t start = mPageStarts[miCurrentPage];
        const int32_t n = mPageStarts[miCurrentPage + 1] - start;
        // 65535 / 6 is a little over 10922, so a page of 10923 characters gives the message. It is
        // only a message: the layout goes on.
        if (static_cast<int64_t>(n) * kIndicesPerQuad > 65535)
            ConsoleOut(0) << "Text is too long...\n";
        // Vertex numbers beyond the 16-bit range take 32-bit indices.
        const bool wide = static_cast<int64_t>(n) * kVerticesPerQuad > kShortIndexVertices;
        // Room is made for a quad per character, though spaces, tabs and breaks draw none. That
        // avoids counting first; the unused indices are cleared at the end.
        const int32_t vertexCount = n * kVerticesPerQuad;
        const int32_t indexCount = n * kIndicesPerQuad;
        KeepOrInit(mTextPositions, vertexCount, 12, K7VertexBuffer::ePositions);
        KeepOrInit(mTextUVs, vertexCount, 8, K7VertexBuffer::eTexCoords);
        KeepOrCreate(mTextIndices, indexCount, wide ? K7IndexBuffer::kFormat32 : K7IndexBuffer::kFormat16);
        miNumVerts = vertexCount;
        // Nothing is written unless all three buffers are locked. The pass below still runs
        // without them, as the panel needs its extent.
        const bool writable = mTextPositions.Lock(false) && mTextUVs.Lock(false) && mTextIndices.Lock();
        GetCounters().mBufferWrites += 3;
        // A quad's four corners and six indices go into the locked memory in one copy each: the
        // streams hold exactly the Position and TexCoord records, the indices are 2 or 4 bytes.
        auto *positionBytes = static_cast<uint8_t *>(mTextPositions.mpLockedData);
        auto *coordBytes = static_cast<uint8_t *>(mTextUVs.mpLockedData);
        auto *indexBytes = static_cast<uint8_t *>(mTextIndices.mpLockedData);
        const size_t indexSize = static_cast<size_t>(mTextIndices.mIndexSize);

        const int32_t pages = font->GetPageCount();
        // Holds, for each font texture, the index position at which its quads end. There are at
        // least four entries, and those beyond the font's textures stay 0.
        mTexturePageIndexEnd.assign(static_cast<size_t>(std::max(pages, 4)), 0);
        // q counts quads and c index positions. Both run on across the font textures, so the quads
        // lie without gaps.
        int32_t q = 0, c = 0;
        const bool wrap = (mFlags.mFlags & eWrap) != 0;
        const float maxWidth = wrap ? GetMaxWidth() : 0.0f;
        const float lineStep = mLeading * font->mHeight;
        const float spaceWidth = font->GetGlyph(static_cast<int32_t>(' ')).mWidth;
        const float offsetY = GetOffsetY();
        // The text is walked once per font texture, and each pass writes only the glyphs on that
        // texture. Three glyphs on the first and two on the second give the ends 18 and 30. The
        // pen moves for every glyph in each pass, so positions agree between passes.
        for (int32_t p = 0; p < pages; ++p) {
            float x = GetLineOffsetX(start);
            float y = offsetY;
            int32_t j = 0;
            // Set at the start as well, so that a texture without glyphs on this page gets an
            // empty range.
            mTexturePageIndexEnd[static_cast<size_t>(p)] = c;
            int32_t k = 0;
            while (k < n) {
                const unsigned char ch = static_cast<unsigned char>(mText[start + k]);
                const Font::GlyphInfo &g = font->GetGlyph(static_cast<int32_t>(ch));
                const float w = g.mWidth, h = g.mHeight;
                if (wrap && IsWhite(ch)) {
                    float limit = maxWidth, m = x;
                    if ((mFlags.mFlags & eCentered) != 0)
                        m = 2.0f * x;
                    else if ((mFlags.mFlags & eLeft) == 0)
                        limit = 0.0f; // right-justified, and "None", which ends its lines at 0 as well
                    if (limit < GetWordWidth(start + k) + m) {
                        bool skipped = false;
                        // Stops at the page's last character, so k stays within the page.
                        while (k < n - 1 && mText[start + k] == ' ') {
                            ++k;
                            skipped = true;
                        }
                        // The last permitted line is full, and the rest of the page is left out.
                        if (j == miMaxLines - 1)
                            break;
                        ++j;
                        // A tab, newline or carriage return that wraps is consumed.
                        if (!skipped)
                            ++k;
                        x = GetLineOffsetX(start + k);
                        y -= lineStep;
                        // The character now at k is the first of the new line and goes through all
                        // the tests again.
                        continue;
                    }
                }
                if (wrap && !IsWhite(ch) && x > maxWidth) {
                    // The word is wider than a line: it breaks before this character, and the new
                    // line is measured from here.
                    if (j == miMaxLines - 1)
                        break;
                    ++j;
                    x = GetLineOffsetX(start + k);
                    y -= lineStep;
                }
                if (IsLineBreak(ch)) {
                    // The break itself draws nothing, so the next line is measured from the
                    // character after it.
                    x = GetLineOffsetX(start + k + 1);
                    y -= lineStep;
                } else if (ch == '\t') {
                    x += 2.0f * spaceWidth;
                } else if (w > 0.0f || gbTextRenderEmptyChars) {
                    // A space still moves the pen and widens the extent but needs no quad. The
                    // test on q keeps the writes within buffers made for n quads.
                    if (ch != ' ' && g.mTexturePage == p && writable && q < n) {
                        // The corners go top left, bottom left, bottom right, top right, with y
                        // pointing up, and the texture coordinates follow the same order.
                        const Position positions[4] = {{x, y + h, 1.0f}, {x, y, 1.0f}, {x + w, y, 1.0f},
                                                       {x + w, y + h, 1.0f}};
                        const TexCoord coords[4] = {{g.mGlyph.left, g.mGlyph.top},
                                                    {g.mGlyph.left, g.mGlyph.bottom},
                                                    {g.mGlyph.right, g.mGlyph.bottom},
                                                    {g.mGlyph.right, g.mGlyph.top}};
                        // The third quad has q = 2 and starts at vertex 8, so its two triangles
                        // are 8, 9, 10 and 10, 11, 8.
                        const int32_t v = q * kVerticesPerQuad;
                        std::memcpy(positionBytes + static_cast<size_t>(v) * sizeof(Position), positions,
                                    sizeof(positions));
                        std::memcpy(coordBytes + static_cast<size_t>(v) * sizeof(TexCoord), coords, sizeof(coords));
                        uint8_t *indexOut = indexBytes + static_cast<size_t>(c) * indexSize;
                        if (indexSize == 2) {
                            const uint16_t w0 = static_cast<uint16_t>(v);
                            const uint16_t quad[6] = {w0, static_cast<uint16_t>(w0 + 1), static_cast<uint16_t>(w0 + 2),
                                                      static_cast<uint16_t>(w0 + 2), static_cast<uint16_t>(w0 + 3), w0};
                            std::memcpy(indexOut, quad, sizeof(quad));
                        } else {
                            const uint32_t w0 = static_cast<uint32_t>(v);
                            const uint32_t quad[6] = {w0, w0 + 1, w0 + 2, w0 + 2, w0 + 3, w0};
                            std::memcpy(indexOut, quad, sizeof(quad));
                        }
                        c += kIndicesPerQuad;
                        ++q;
                        mTexturePageIndexEnd[static_cast<size_t>(p)] = c;
                    }
                    // The extent starts from zeros, so it includes the origin as well as the
                    // glyphs.
                    minX = std::min(minX, x);
                    // Kerning changes the step, not the quad. With w = 10 and kerning 1.5 the
                    // glyph is drawn 10 wide and the pen moves 15.
                    x += mKerning * w;
                    maxX = std::max(maxX, x);
                    minY = std::min(minY, y);
                    maxY = std::max(maxY, y + h);
                }
                ++k;
            }
        }
        // The unused indices become 0, and triangles with three equal corners draw nothing. "a b"
        // has room for 18 indices, writes 12 and clears 6. Without this a kept buffer would still
        // show glyphs of the text before it.
        if (writable && c < indexCount)
            std::memset(indexBytes + static_cast<size_t>(c) * indexSize, 0,
                        static_cast<size_t>(indexCount - c) * indexSize);
        mTextPositions.Unlock();
        mTextUVs.Unlock();
        mTextIndices.Unlock();
    }

    if (background) {
        // The panel grows away from the side the text is aligned to. A left-justified one keeps
        // its left edge, a centred one with a minimum of 50 becomes -25 to 25, and otherwise the
        // right edge stays.
        if (mMinWidth > maxX - minX) {
            if ((mFlags.mFlags & eLeft) != 0) {
                maxX = mMinWidth;
            } else if ((mFlags.mFlags & eCentered) != 0) {
                minX = -0.5f * mMinWidth;
                maxX = 0.5f * mMinWidth;
            } else {
                minX = maxX - mMinWidth;
            }
        }
        // The same for the height: top alignment grows downwards, bottom alignment rises to the
        // minimum height, and otherwise both sides share the difference. A text 20 high with a
        // minimum of 30 gains 5 above and 5 below.
        if (mMinHeight > maxY - minY) {
            if ((mFlags.mFlags & eTop) != 0) {
                minY = maxY - mMinHeight;
            } else if ((mFlags.mFlags & eBottom) != 0) {
                maxY = mMinHeight;
            } else {
                const float d = (mMinHeight - (maxY - minY)) * 0.5f;
                minY -= d;
                maxY += d;
            }
        }
        WriteBackground(minX, maxX, minY, maxY);
    }
}

// ---- Lines --------------------------------------------------------------------------------------

int32_t RenderObject_Text::GetLines(DCArray<String> *lines, const String &text) {
    return WithText(text, [&]() -> int32_t {
        Font *font = ReachFont();
        const int32_t length = static_cast<int32_t>(mText.size());
        const bool wrap = font != nullptr && (mFlags.mFlags & eWrap) != 0;
        const float maxWidth = wrap ? GetMaxWidth() : 0.0f;
        const float spaceWidth = font != nullptr ? font->GetGlyph(static_cast<int32_t>(' ')).mWidth : 0.0f;
        // Starts at 1 for the last line, which is added after the loop and does not pass through
        // handOver.
        int32_t count = 1;
        float x = 0.0f;
        std::string current;
        auto handOver = [&]() {
            ++count;
            if (lines != nullptr)
                lines->Add(String(current.c_str(), current.size()));
            current.clear();
        };
        int32_t i = 0;
        while (i < length) {
            const unsigned char ch = static_cast<unsigned char>(mText[i]);
            if (wrap && IsWhite(ch)) {
                float limit = maxWidth, m = x;
                if ((mFlags.mFlags & eCentered) != 0)
                    m = 2.0f * x;
                else if ((mFlags.mFlags & eLeft) == 0)
                    limit = 0.0f;
                if (limit < GetWordWidth(i) + m) {
                    // The character that wraps stays at the end of its line; further spaces after
                    // it are dropped.
                    current.push_back(static_cast<char>(ch));
                    // The spaces after a wrap point belong to no line; a wrapping tab or newline is
                    // consumed once.
                    if (ch == ' ') {
                        while (i < length && mText[i] == ' ')
                            ++i;
                    } else {
                        ++i;
                    }
                    // A text that ends in the wrapped spaces gets no empty line after them; the
                    // line in hand is added below.
                    if (i >= length)
                        break;
                    handOver();
                    x = GetLineOffsetX(i);
                    continue;
                }
            }
            // A word wider than the line is cut before this character, which then opens the new
            // line.
            if (wrap && !IsWhite(ch) && x > maxWidth) {
                handOver();
                x = GetLineOffsetX(i);
            }
            // A line break is kept in the line it ends: "ab\ncd" gives "ab\n" and "cd". A text
            // ending in a newline therefore has an empty last line.
            current.push_back(static_cast<char>(ch));
            if (IsLineBreak(ch)) {
                handOver();
                x = GetLineOffsetX(i + 1);
            } else if (ch == '\t') {
                x += 2.0f * spaceWidth;
            } else if (font != nullptr) {
                const float w = font->GetGlyph(static_cast<int32_t>(ch)).mWidth;
                if (w > 0.0f || gbTextRenderEmptyChars)
                    x += mKerning * w;
            }
            ++i;
        }
        // The line still in hand is added here, even if empty, so the array gains as many entries
        // as the returned number.
        if (lines != nullptr)
            lines->Add(String(current.c_str(), current.size()));
        return count;
    });
}
