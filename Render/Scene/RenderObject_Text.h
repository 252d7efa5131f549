// RenderObject_Text: the text an agent shows (a caption, a label, a subtitle line), made by the
// text module and driven by the agent's text keys.
//
// Keys (RenderObject_TextKeys.cpp): binding to the agent (SetPropertySet) installs one callback
// per key and delivers every key once; each callback stores its value and, where the look of
// the layout changes, marks it dirty.
//
// Layout (RenderObject_TextLayout.cpp): a cache rebuilt only when dirty, when the displayed page
// changes, or (in the draw) when a refresh frame asks for it. It cuts the text into pages of
// miMaxLines lines, breaks the shown page into lines (newlines, and the wrap width when wrapping
// is on), writes one quad per visible character from the font's glyphs (runs of indices grouped
// by texture page, in reading order inside each run) and the background panel. Everything is in
// glyph units; x grows right, y up, the pen's y is the bottom of a line.
//
// Drawing (RenderObject_TextDraw.cpp): per frame, the anchor is projected to the screen, the
// text placed on a reference screen stretched to the screen's aspect, and batches submitted to
// the submission-order pass: the panel, then every shadow page, then every text page. The reveal
// (typewriter) only shortens each page's index run. What a steady frame would build again is kept
// on the object (DrawCache): the screen camera and reference width (remade when the screen's
// size, the reference size or the depth range change), the effect (asked again when the effect
// manager's generation or the filing generation moves, or its binary was unloaded), and the
// parameter blocks: one matrices and one material block each for the panel, the shadow and the
// text, rehashed only when the position, scale, camera or colour change, and one textures block
// per font page, shared by the shadow and the text. Each frame only the batches themselves go
// into the frame heap.
//
// Decided where the behaviour was open: a line that starts inside an over-wide word is measured
// from its own first character; GetLines has no line limit and consumes a wrapping tab or newline
// once, like the layout. A font may have any number of pages (one run end per page, every page
// drawn); a glyph naming a page the font lacks makes no quad; a page of more than 16384 characters
// is indexed with 32-bit indices.
//
// Main thread only. Objects are made by the text module (Attach) and owned by the agent's node.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Animation/Playback/PlaybackControllerPtr.h"
#include "Core/Containers/DCArray.h"
#include "Core/Containers/Ptr.h"
#include "Core/Math/Color.h"
#include "Core/Math/Vector2.h"
#include "Core/Math/Vector3.h"
#include "Core/Reflection/Flags.h"
#include "Core/String.h"
#include "Dialog/Classic/DialogResource.h"
#include "Dialog/Graph/Dlg.h"
#include "Language/Font.h"
#include "Render/Device/K7IndexBuffer.h"
#include "Render/Device/K7VertexBuffer.h"
#include "Render/Scene/RenderEnumTypes.h"
#include "Render/Scene/RenderObjectInterface.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/PropertySet/PropertySet.h"


class RenderObject_Text : public RenderObjectInterface {
public:
    static constexpr const char kMetaTypeName[] = "class RenderObject_Text";
    static constexpr const char kModuleFileName[] = "module_text.prop";

    // Bits of mFlags.
    enum : uint32_t {
        eLeft = 0x1,
        eCentered = 0x2,
        eRight = 0x4,
        eTop = 0x8,
        eMiddle = 0x10,
        eBottom = 0x20,
        eShadow = 0x40,
        eBackground = 0x80,
        eWrap = 0x100,
        eConfine = 0x200,
        eHorizontalMask = 0x7,
        eVerticalMask = 0x38,
    };

    explicit RenderObject_Text(Scene *scene);
    // Removes the object's callbacks from its agent's property set and drops its controller.
    ~RenderObject_Text() override;

    // The text module: an agent whose property set is or inherits "module_text.prop" gets one
    // text object on its node (never a second).
    static void Attach(Agent *agent, const Handle<PropertySet> &moduleSet);
    // Fills a set with the module's keys at their defaults, in file order, marked as a module set.
    static void FillModulePropertySet(PropertySet &set);
    // Writes "module_text.prop" under the root folder of kind 2 plus "Properties\\Modules\\";
    // writable for the write, read-only after; false when it cannot be written.
    static bool RegisterKeys();
    // Writes "module_text.prop" into `folder` (a path ending in a separator).
    static bool CreateModulePropertySet(const String &folder);

    // Binds to the agent: one callback per key, then every key delivered once.
    void SetPropertySet(Agent *agent);
    void SetAgent(Agent *agent) override { SetPropertySet(agent); }

    // ---- Keys ------------------------------------------------------------------------------------
    void SetColor(const Color &color);
    void SetFont(const Handle<Font> &font);
    void SetScale(float scale) { mScale = scale; }
    void SetScaleNonProportional(const Vector3 &scale) { mScaleNonProportional = scale; }
    void SetKerning(float kerning);
    void SetLeading(float leading);
    void SetText(const String &text);
    void SetAlignmentHorizontal(const TextAlignmentType &alignment);
    void SetAlignmentVertical(const TextAlignmentType &alignment);
    void SetBackground(bool on);
    void SetBackgroundColor(const Color &color);
    void SetShadowColor(const Color &color);
    void SetShadowHeight(float height);
    void SetWrapWidth(float width);
    void SetMinWidth(float width);
    void SetMinHeight(float height);
    void SetExtrudeX(float extrude);
    void SetExtrudeY(float extrude);
    void SetOffset(const Vector3 &offset) { mOffset = offset; }
    void SetConfine(bool on);
    void SetReferenceScreenSize(const Vector2 &size) { mReferenceScreenSize = size; }
    void SetMaxLines(int lines);
    void SetPlaybackSpeed(float speed) { mPlaybackSpeed = speed; }
    void SetPercentToDisplay(float percent) { mPercentToDisplay = percent; }
    void SetRenderLayerKey(int layer) { SetRenderLayer(layer); }
    void SetDialogResource(const Handle<DialogResource> &dialog);
    void SetDialogTextName(const String &name);
    void SetDlg(const Handle<Dlg> &dlg);
    void SetDlgNodeName(const String &name);
    void SetWorldSpaceZ(bool on) { mbWorldSpaceZ = on; }

    // ---- Pages and reveal ------------------------------------------------------------------------
    void SetPlaybackController(PlaybackController *controller);
    PlaybackController *GetPlaybackController() const { return mpController.get(); }
    float GetDisplayFraction() const;
    int32_t GetDisplayedPage();
    int32_t GetNumPages();
    void SetCurPage(int32_t page);
    int32_t GetCurPage() const { return miCurrentPage; }
    bool AdvancePage();
    void PrepareToDraw() override;

    // ---- Layout and measuring (RenderObject_TextLayout.cpp) -------------------------------------
    void Layout();
    void BuildPages();
    float GetMaxWidth();
    float GetWordWidth(int32_t pos);
    float GetLineWidth(int32_t pos);
    float GetLineOffsetX(int32_t pos);
    float GetWidth() { return GetLineWidth(0); }
    float GetHeight();
    float GetOffsetY();
    float GetLineHeight();
    float GetWidthOfString(const String &text);
    float GetHeightOfString(const String &text);
    // The lines of `text` (of mText when empty), each with the whitespace that ended it; the
    // count, and the lines appended to `lines` when given.
    int32_t GetLines(DCArray<String> *lines, const String &text);
    int32_t GetNumLines(const String &text) { return GetLines(nullptr, text); }

    // ---- Drawing (RenderObject_TextDraw.cpp) -----------------------------------------------------
    void Render(const RenderObjectContext &context) override;
    void Draw(const RenderObjectContext &context);
    int32_t GetVisibleGlyphCount(int32_t texturePage);
    void DrawWithoutEffect(int32_t) override {}

    // Layouts and draws of this process (tests and benchmarks count them).
    struct Counters {
        int64_t mLayouts = 0;
        int64_t mBufferWrites = 0; // locks of the glyph and panel buffers
        int64_t mBatches = 0;
        int64_t mScreenRefreshes = 0; // the screen camera and reference width worked out again
        int64_t mEffectLookups = 0;   // the effect asked of the effect manager
        int64_t mBlockHashes = 0;     // kept parameter blocks refilled and rehashed
        int64_t mMeasures = 0;        // a confined text's first line and height measured
    };
    static Counters &GetCounters();

    // Members "mFlags", "mpAgent", "mhFont", "mbDraw", "mText", "mScale", "mScaleNonProportional",
    // "mColor", "mShadowColor", "mbWorldSpaceZ"; New answers null.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    // The font, when it can be reached (loaded on demand); null otherwise.
    Font *ReachFont();
    // Whether the font handle names a font that is loaded, loading, or may load.
    bool FontUsable() const;
    // The layout's first step: the text taken from the dialog the object names, if any.
    void ResolveDialogText();

    // ---- Fields ------------------------------------------------------------------------------------
    Handle<Font> mhFont;
    K7VertexBuffer mTextPositions;
    K7VertexBuffer mTextUVs;
    int32_t miNumVerts = 0;
    K7IndexBuffer mTextIndices;
    K7VertexBuffer mBackgroundPositions;
    K7VertexBuffer mBackgroundUVs;
    K7IndexBuffer mBackgroundIndices;
    Handle<DialogResource> mhDialogResource;
    String mDialogTextName;
    Handle<Dlg> mhDlg;
    String mDlgNodeName;
    bool mbLayoutDirty = false;
    Flags mFlags;
    bool mbDraw = true;
    String mText;
    float mScale = 1.0f;
    Vector3 mScaleNonProportional{1.0f, 1.0f, 1.0f};
    float mKerning = 1.0f;
    float mLeading = 1.0f;
    Color mColor{1.0f, 1.0f, 1.0f, 1.0f};
    float mShadowHeight = 2.0f;
    int32_t miLayoutFrame = -1;
    float mWrapWidth = 0.0f;
    float mMinWidth = 0.0f;
    float mMinHeight = 0.0f;
    float mExtrudeX = 20.0f;
    float mExtrudeY = 20.0f;
    float mPercentToDisplay = 1.0f;
    Vector3 mOffset{0.0f, 0.0f, 0.0f};
    Color mBackgroundColor{0.5f, 0.0f, 0.0f, 1.0f};
    Color mShadowColor{0.0f, 0.0f, 0.0f, 1.0f};
    int32_t miMaxLines = 2;
    int32_t miCurrentPage = 0;
    DCArray<int> mPageStarts;
    Vector2 mReferenceScreenSize{800.0f, 450.0f};
    Ptr<PlaybackController> mpController;
    float mPlaybackSpeed = 0.0f;
    bool mbWorldSpaceZ = false;
    // The end of each texture page's index run, one entry per page of the font (at least four).
    std::vector<int32_t> mTexturePageIndexEnd = std::vector<int32_t>(4, 0);

private:
    // The advance of a character when measuring (a tab counts twice its own glyph).
    float MeasureAdvance(Font &font, unsigned char c) const;
    // The word width from a position, as GetWordWidth answers it.
    float MeasureWord(Font &font, int32_t pos) const;

    // While a layout runs: each position's word width once measured (NaN: not yet), so that the
    // layout's line and wrap measures, which ask for the same words again, walk each word once.
    std::vector<float> mWordWidths;
    bool mbWordWidthsKept = false;
    // What the draw keeps between frames (RenderObject_TextDraw.cpp); made at the first draw.
    struct DrawCache;
    struct DrawCacheDeleter {
        void operator()(DrawCache *cache) const;
    };
    std::unique_ptr<DrawCache, DrawCacheDeleter> mpDrawCache;
    DrawCache &Cache();

    // The panel's twelve corners and 42 indices from the bounds.
    void WriteBackground(float minX, float maxX, float minY, float maxY);
    // Runs `fn` with `text` in place of mText (when not empty), restoring mText after.
    template <class Fn> auto WithText(const String &text, Fn fn);
};

// The dialog module: three keys naming a classic dialog for the agent, no component.
class DialogModule {
public:
    static constexpr const char kModuleFileName[] = "module_dialog.prop";
    // Does nothing: the module carries keys only.
    static void Attach(Agent *agent, const Handle<PropertySet> &moduleSet);
    static void FillModulePropertySet(PropertySet &set);
    static bool RegisterKeys();
    static bool CreateModulePropertySet(const String &folder);
};

// Characters whose glyph has no width make (zero-width) quads while set.
extern bool gbTextRenderEmptyChars;
// Every text object whose last layout is older than this frame lays out again at its next draw.
extern int32_t gTextRefreshFrame;
