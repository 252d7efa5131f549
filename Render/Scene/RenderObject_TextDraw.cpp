// The text object's draw: the anchor on the screen, the reference screen, and the batches of the
// panel, the shadow and the text, one per texture page and pass.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "GameApp/Window/GameWindow.h"
#include "Render/Device/K7Effect.h"
#include "Render/Device/LinearHeap.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Device/StaticResources.h"
#include "Render/Scene/K7EffectMaterialInterface.h"
#include "Render/Scene/K7EffectMatricesInterface.h"
#include "Render/Scene/K7EffectTexturesInterface.h"
#include "Render/Device/K7RenderInst.h"
#include "Render/Scene/K7RenderInstManager.h"
#include "Render/Scene/KeptScreenBlocks.h"
#include "Render/Scene/RenderObject_Text.h"
#include "Resource/ObjCache/ResourceHooks.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Node.h"
#include "Scene/Selectable.h"

namespace {

constexpr uint32_t kTextPassBit = 1u << 10;
constexpr int32_t kTriangleList = 4;

template <class T> T *TextBlockInFrame() {
    void *memory = RenderFrameHeap::Get().Alloc(static_cast<int32_t>(sizeof(T)), static_cast<int32_t>(alignof(T)));
    return memory != nullptr ? new (memory) T() : nullptr;
}

void StampTextResourceDrawn(const HandleBase &handle) {
    if (HandleObjectInfo *record = handle.GetHandleObjectInfo())
        record->mLastRenderedFrame = ResourceAppHooks::Get().GetRenderFrameIndex();
}

// A point through a row-vector matrix, with its w.
void TransformPoint(const Matrix4 &m, const Vector3 &p, float out[4]) {
    for (int c = 0; c < 4; ++c)
        out[c] = p.x * m.m[0][c] + p.y * m.m[1][c] + p.z * m.m[2][c] + m.m[3][c];
}

// The render state every batch of a text has: the device's default key with these fields, made
// again only when the default changes (the layout is built at start-up).
const K7RenderStateBlock &TextStateKey() {
    static K7RenderStateBlock sDefault, sKey;
    static bool sMade = false;
    const K7RenderStateBlock &current = K7RenderStateBlock::GetDefault();
    if (!sMade || !(current == sDefault)) {
        sDefault = current;
        sKey = current;
        sKey.SetBlendMode(1, false);
        sKey.SetField(K7RenderStateBlock::eZFunc, 4u);
        sKey.SetField(K7RenderStateBlock::eCullMode, 1u);
        sKey.SetField(K7RenderStateBlock::eZWriteEnable, 0u);
        sKey.SetField(K7RenderStateBlock::eColorWriteEnable, 15u);
        sKey.SetField(K7RenderStateBlock::eZEnable, 1u);
        sMade = true;
    }
    return sKey;
}

} // namespace

struct RenderObject_Text::DrawCache {
    enum : int32_t { kPanel = 0, kShadow = 1, kText = 2 };

    // A matrices and a material block, refilled and rehashed only when what fills them changes.
    using Blocks = KeptScreenBlocks;

    // A texture page: its textures block (shared by the shadow and the text) and this frame's range.
    struct Page {
        KeptTexturesBlock mKept;
        K7RenderInst::Range mRange;
        int32_t mCount = 0; // quads revealed this frame

        K7EffectTexturesInterface &Update(K7Texture *texture, Counters &counters) {
            return mKept.Update(texture, counters.mBlockHashes);
        }
        K7EffectTexturesInterface &Textures() { return mKept.mTextures; }
        void SetRange(int32_t start, int32_t triangles) {
            mRange.mStart = static_cast<uint32_t>(start);
            mRange.mCount = static_cast<uint32_t>(triangles);
            mRange.mPrimitiveType = static_cast<uint16_t>(kTriangleList);
            mRange.mpNext = nullptr;
        }
    };

    // The screen camera of the reference screen, kept while its projection's inputs are the same.
    Camera *ScreenCamera(float width, float height, float nearZ, float farZ, bool worldSpaceZ, Counters &counters) {
        return mScreenCamera.Get(0.0f, width, 0.0f, height, nearZ, farZ, worldSpaceZ, counters.mScreenRefreshes);
    }

    // The text effect, its binary's record stamped as drawn.
    K7Effect *Effect(Counters &counters) { return mEffect.Get(counters.mEffectLookups, true); }

    // What keeps a confined text on the screen: its first line's width and its height, measured
    // again only when what they are measured from changes (the string, the font and its scale and
    // height, the kerning, the wrap width, the line count).
    struct Measures {
        String mText;
        const Font *mpFont = nullptr;
        float mKerning = 0.0f;
        float mWrapWidth = 0.0f;
        float mFontScale = 0.0f;
        float mFontHeight = 0.0f;
        uint32_t mWrap = 0;
        int32_t miMaxLines = 0;
        bool mbMeasured = false;
        float mFirstLineWidth = 0.0f;
        float mHeight = 0.0f;
    };
    const Measures &Measure(RenderObject_Text &text, const Font &font, Counters &counters) {
        Measures &m = mMeasures;
        const uint32_t wrap = text.mFlags.mFlags & eWrap;
        if (m.mbMeasured && m.mpFont == &font && m.mKerning == text.mKerning && m.mWrap == wrap &&
            m.mWrapWidth == text.mWrapWidth && m.mFontScale == font.mFontScale && m.mFontHeight == font.mHeight &&
            m.miMaxLines == text.miMaxLines && m.mText == text.mText)
            return m;
        m.mText = text.mText;
        m.mpFont = &font;
        m.mKerning = text.mKerning;
        m.mWrapWidth = text.mWrapWidth;
        m.mFontScale = font.mFontScale;
        m.mFontHeight = font.mHeight;
        m.mWrap = wrap;
        m.miMaxLines = text.miMaxLines;
        m.mFirstLineWidth = text.GetLineWidth(0);
        m.mHeight = text.GetHeight();
        m.mbMeasured = true;
        ++counters.mMeasures;
        return m;
    }

    // One set of blocks for one draw through a viewport, in the frame's heap.
    struct FrameBlocks {
        Blocks mBlocks[3];
    };

    Blocks mBlocks[3];
    std::vector<Page> mPages;
    Page mPanelPage;
    // Positions lead, texture coordinates follow (the streams' order on the device).
    K7RenderInst::VertexBufferLink mTextStreams[2];
    K7RenderInst::VertexBufferLink mPanelStreams[2];

    KeptScreenCamera mScreenCamera;
    KeptTextEffect mEffect;
    Measures mMeasures;
};

void RenderObject_Text::DrawCacheDeleter::operator()(DrawCache *cache) const { delete cache; }

RenderObject_Text::DrawCache &RenderObject_Text::Cache() {
    if (mpDrawCache == nullptr) {
        mpDrawCache.reset(new DrawCache());
        DrawCache &cache = *mpDrawCache;
        cache.mTextStreams[0] = {&mTextPositions, &cache.mTextStreams[1]};
        cache.mTextStreams[1] = {&mTextUVs, nullptr};
        cache.mPanelStreams[0] = {&mBackgroundPositions, &cache.mPanelStreams[1]};
        cache.mPanelStreams[1] = {&mBackgroundUVs, nullptr};
    }
    return *mpDrawCache;
}

void RenderObject_Text::Render(const RenderObjectContext &context) {
    if (!mbDraw || !FontUsable())
        return;
    if (mColor.a < 0.000001f && (mFlags.mFlags & eBackground) == 0)
        return;
    if ((context.mPassMask & kTextPassBit) == 0 || GameWindow::Get() == nullptr)
        return;
    Agent *agent = GetAgent();
    if (agent == nullptr || agent->GetCamera() == nullptr)
        return;
    Draw(context);
}

int32_t RenderObject_Text::GetVisibleGlyphCount(int32_t texturePage) {
    const int32_t entries = mPageStarts.GetSize();
    if (miCurrentPage < 0 || miCurrentPage + 1 >= entries)
        return 0;
    Font *font = ReachFont();
    if (font == nullptr)
        return 0;
    const int32_t start = mPageStarts[miCurrentPage];
    const int32_t end = mPageStarts[miCurrentPage + 1];
    int32_t n = end - start;
    const float length = static_cast<float>(static_cast<uint32_t>(mText.size()));
    const float f = GetDisplayFraction();
    if (f < 1.0f) {
        const float t = ((f - start / length) / (end / length - start / length)) * mPlaybackSpeed;
        const float r = t * static_cast<float>(n);
        // A reveal that is not a number, or negative, shows nothing of the page.
        const int32_t revealed = r > 0.0f ? (r < static_cast<float>(n) ? static_cast<int32_t>(r) : n) : 0;
        n = std::min(n, revealed);
    }
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(mText[start + i]);
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ')
            continue;
        if (font->GetGlyph(static_cast<int32_t>(c)).mTexturePage == texturePage)
            ++count;
    }
    return count;
}

void RenderObject_Text::Draw(const RenderObjectContext &context) {
    Agent *agent = GetAgent();
    if (agent == nullptr || !agent->mpNode || context.mpManager == nullptr)
        return;
    if (mbLayoutDirty || GetDisplayedPage() != miCurrentPage || miLayoutFrame < gTextRefreshFrame)
        Layout();
    const bool background = (mFlags.mFlags & eBackground) != 0;
    if (mText.empty() && !(background && (mMinWidth >= 0.000001f || mMinHeight >= 0.000001f)))
        return;
    Font *font = ReachFont();
    // Through a viewport the text is placed by the camera the viewport sees through; the scene's
    // own view places it by the scene's camera.
    Camera *camera = context.mbViewport && context.mpCamera != nullptr ? context.mpCamera : agent->GetCamera();
    if (font == nullptr || camera == nullptr)
        return;

    // The anchor: the node moved by the offset and, when asked, by the selection box.
    Vector3 o = mOffset;
    const Selectable *selectable = agent->mpNode->GetObjData<Selectable>(Symbol(), false);
    if ((mFlags.mFlags & eVerticalMask) != 0 && selectable != nullptr) {
        const BoundingBox &b = selectable->mBoundingBox;
        o.y += (b.mMin.y + b.mMax.y) * 0.5f;
        if ((mFlags.mFlags & eTop) != 0)
            o.y += (b.mMax.y - b.mMin.y) * 0.5f;
        else if ((mFlags.mFlags & eBottom) != 0)
            o.y -= (b.mMax.y - b.mMin.y) * 0.5f;
    }
    const bool confine = (mFlags.mFlags & eConfine) != 0;
    if (confine && selectable != nullptr) {
        const BoundingBox &b = selectable->mBoundingBox;
        o.x += (b.mMin.x + b.mMax.x) * 0.5f;
        o.z += (b.mMin.z + b.mMax.z) * 0.5f;
        if ((mFlags.mFlags & eLeft) != 0)
            o.x -= (b.mMax.x - b.mMin.x) * 0.5f;
        else if ((mFlags.mFlags & eRight) != 0)
            o.x += (b.mMax.x - b.mMin.x) * 0.5f;
    }
    const Transform &world = agent->GetWorldTransform();
    Vector3 rotated;
    Quaternion::RotateVector(rotated, o, world.mRot);
    const Vector3 anchor = world.mTrans + rotated;
    const Vector3 screen = camera->WorldToScreenPos(anchor);
    float sx = screen.x, sy = 1.0f - screen.y;
    DrawCache &cache = Cache();
    Counters &counters = GetCounters();

    if (confine) {
        const DrawCache::Measures &measured = cache.Measure(*this, *font, counters);
        const float w = measured.mFirstLineWidth * 0.001f;
        const float h = measured.mHeight * 0.001f * 0.5f;
        if ((mFlags.mFlags & eLeft) != 0)
            sx = std::min(std::max(sx, 0.025f), 0.975f - w);
        else if ((mFlags.mFlags & eCentered) != 0)
            sx = std::clamp(sx, 0.5f * w + 0.025f, std::max(0.5f * w + 0.025f, 0.975f - 0.5f * w));
        else
            sx = std::clamp(sx, w + 0.025f, std::max(w + 0.025f, 0.975f));
        sy = std::min(std::max(sy, h + 0.025f), 0.975f - h);
    }

    WindowRect rect;
    if (!RenderDevice::GetPictureRect(rect) || rect.Width() <= 0 || rect.Height() <= 0)
        return;
    const float W = mReferenceScreenSize.x, H = mReferenceScreenSize.y;
    const float screenAspect = static_cast<float>(rect.Width()) / static_cast<float>(rect.Height());
    const float wAdj = W * (screenAspect / (W / H));
    if (!std::isfinite(wAdj) || !std::isfinite(H))
        return;

    const float nearZ = mbWorldSpaceZ ? camera->mNearClip : 0.0f;
    const float farZ = mbWorldSpaceZ ? camera->mFarClip : 100.0f;
    Camera *screenCamera = cache.ScreenCamera(wAdj, H, nearZ, farZ, mbWorldSpaceZ, counters);
    float depth = 0.0f;
    if (mbWorldSpaceZ) {
        float viewed[4], projected[4];
        TransformPoint(camera->GetViewMatrix(), anchor, viewed);
        TransformPoint(camera->GetProjectionMatrix(), Vector3(viewed[0], viewed[1], viewed[2]), projected);
        depth = projected[3] != 0.0f ? projected[2] / projected[3] : 0.0f;
    }
    const float z = mbWorldSpaceZ ? depth - 1.0f : 0.0f;

    K7Effect *effect = cache.Effect(counters);
    StampTextResourceDrawn(mhFont);
    // The batches keep pointers to their blocks until the frame draws, and a viewport places the
    // text elsewhere in the same frame: its draw fills blocks of its own in the frame's heap, so
    // the kept ones stay the scene view's.
    DrawCache::Blocks *blocks = cache.mBlocks;
    if (context.mbViewport) {
        auto *own = TextBlockInFrame<DrawCache::FrameBlocks>();
        if (own == nullptr)
            return;
        blocks = own->mBlocks;
    }

    K7RenderInstManager *manager = context.mpManager;
    const int32_t pass = K7RenderInstManager::kSubmissionOrderPass;
    const K7RenderStateBlock &key = TextStateKey();
    // One batch: a copy in the frame heap of the kept parts (blocks, streams, range).
    auto submit = [&](DrawCache::Blocks &blocks, K7EffectTexturesInterface *textures, K7IndexBuffer *indices,
                      K7RenderInst::VertexBufferLink *streams, int32_t lastVertex, K7RenderInst::Range *range) {
        auto *inst = TextBlockInFrame<K7RenderInst>();
        if (inst == nullptr)
            return;
        inst->mRenderState = key;
        inst->mpRenderObject = this;
        inst->mpEffect = effect;
        inst->mpParameters[K7EffectParameterInterface::eMatrices] = &blocks.mMatrices;
        inst->mpParameters[K7EffectParameterInterface::eTextures] = textures;
        inst->mpParameters[K7EffectParameterInterface::eMaterial] = &blocks.mMaterial;
        inst->SetIndexBuffer(indices);
        inst->mpVertexBuffers = streams;
        inst->SetVertexRange(0, lastVertex);
        inst->mpRanges = range;
        if (manager->AddInst(pass, inst))
            ++counters.mBatches;
    };

    if (background) {
        Vector3 scale = mScaleNonProportional * mScale;
        if (mbWorldSpaceZ)
            scale.z = 1.0f;
        DrawCache::Blocks &panel = blocks[DrawCache::kPanel];
        panel.Update(Vector3(wAdj * sx, H * sy, z), scale, screenCamera, mBackgroundColor, counters.mBlockHashes);
        K7EffectTexturesInterface &textures = cache.mPanelPage.Update(GetStaticWhiteTexture(), counters);
        cache.mPanelPage.SetRange(0, 14);
        submit(panel, &textures, &mBackgroundIndices, cache.mPanelStreams, 11, &cache.mPanelPage.mRange);
    }
    if (mText.empty())
        return;
    const bool shadowOn = (mFlags.mFlags & eShadow) != 0;
    Vector3 scale = mScaleNonProportional * (font->mFontScale * mScale);
    if (mbWorldSpaceZ)
        scale.z = 1.0f;
    const int32_t pages = std::min(font->GetPageCount(), static_cast<int32_t>(mTexturePageIndexEnd.size()));
    if (cache.mPages.size() < static_cast<size_t>(pages))
        cache.mPages.resize(static_cast<size_t>(pages));
    // Each page's run and its textures block, worked out once for both passes. With the whole page
    // revealed every quad of a run shows: the count of revealed glyphs is never below the run's
    // quads, so the walk over the page's characters is skipped.
    const bool wholePage = GetDisplayFraction() >= 1.0f;
    int32_t prevEnd = 0;
    for (int32_t page = 0; page < pages; ++page) {
        DrawCache::Page &kept = cache.mPages[static_cast<size_t>(page)];
        const int32_t end = mTexturePageIndexEnd[static_cast<size_t>(page)];
        kept.mCount = 0;
        if (end > prevEnd) {
            // Never past the page's own run (characters that made no quad still count as revealed).
            const int32_t run = (end - prevEnd) / 6;
            kept.mCount = wholePage ? run : std::min(GetVisibleGlyphCount(page), run);
            if (kept.mCount > 0) {
                kept.Update(&font->mTexturePages[page], counters);
                kept.SetRange(prevEnd, 2 * kept.mCount);
            }
            prevEnd = end;
        }
    }
    const Vector3 textPosition(wAdj * sx, H * sy, z);
    if (shadowOn) {
        const Color shadowColor(mShadowColor.r, mShadowColor.g, mShadowColor.b, mColor.a * mShadowColor.a);
        blocks[DrawCache::kShadow].Update(Vector3(wAdj * sx + mShadowHeight, H * sy - mShadowHeight, z), scale,
                                          screenCamera, shadowColor, counters.mBlockHashes);
    }
    blocks[DrawCache::kText].Update(textPosition, scale, screenCamera, mColor, counters.mBlockHashes);
    for (int32_t p = shadowOn ? DrawCache::kShadow : DrawCache::kText; p <= DrawCache::kText; ++p)
        for (int32_t page = 0; page < pages; ++page) {
            DrawCache::Page &kept = cache.mPages[static_cast<size_t>(page)];
            if (kept.mCount > 0)
                submit(blocks[p], &kept.Textures(), &mTextIndices, cache.mTextStreams, miNumVerts - 1,
                       &kept.mRange);
        }
}
