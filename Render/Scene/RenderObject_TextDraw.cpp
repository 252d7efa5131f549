// The text object's draw: the anchor on the screen, the reference screen, and the batches of the
// panel, the shadow and the text, one per texture page and pass.
#include <algorithm>
#include <cmath>
#include <new>

#include "GameApp/Window/GameWindow.h"
#include "Render/Device/K7Effect.h"
#include "Render/Device/K7EffectBinary.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/K7EffectMaterialInterface.h"
#include "Render/Device/K7EffectMatricesInterface.h"
#include "Render/Device/K7EffectTexturesInterface.h"
#include "Render/Device/LinearHeap.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Device/StaticResources.h"
#include "Render/Scene/K7RenderInst.h"
#include "Render/Scene/K7RenderInstManager.h"
#include "Render/Scene/RenderObject_Text.h"
#include "Resource/ObjCache/ResourceHooks.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Node.h"
#include "Scene/Selectable.h"

namespace {

constexpr int32_t kTextEffectType = 6;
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

// The screen the text is placed on: the viewport while the forced aspect ratio is on, else the
// game window's client area.
bool ScreenRect(WindowRect &rect) {
    GameWindow *window = GameWindow::Get();
    if (window == nullptr)
        return false;
    if (RenderDevice::GetState().mbForceAspectRatio && RenderDevice::GetViewportRect(rect))
        return true;
    rect = window->GetClientRect();
    return true;
}

// A point through a row-vector matrix, with its w.
void TransformPoint(const Matrix4 &m, const Vector3 &p, float out[4]) {
    for (int c = 0; c < 4; ++c)
        out[c] = p.x * m.m[0][c] + p.y * m.m[1][c] + p.z * m.m[2][c] + m.m[3][c];
}

// The render state every batch of a text has.
void SetTextState(K7RenderStateBlock &key) {
    key.SetBlendMode(1, false);
    key.SetField(K7RenderStateBlock::eZFunc, 4u);
    key.SetField(K7RenderStateBlock::eCullMode, 1u);
    key.SetField(K7RenderStateBlock::eZWriteEnable, 0u);
    key.SetField(K7RenderStateBlock::eColorWriteEnable, 15u);
    key.SetField(K7RenderStateBlock::eZEnable, 1u);
}

} // namespace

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
    Camera *camera = agent->GetCamera();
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

    if (confine) {
        const float w = GetLineWidth(0) * 0.001f;
        const float h = GetHeight() * 0.001f * 0.5f;
        if ((mFlags.mFlags & eLeft) != 0)
            sx = std::min(std::max(sx, 0.025f), 0.975f - w);
        else if ((mFlags.mFlags & eCentered) != 0)
            sx = std::clamp(sx, 0.5f * w + 0.025f, std::max(0.5f * w + 0.025f, 0.975f - 0.5f * w));
        else
            sx = std::clamp(sx, w + 0.025f, std::max(w + 0.025f, 0.975f));
        sy = std::min(std::max(sy, h + 0.025f), 0.975f - h);
    }

    WindowRect rect;
    if (!ScreenRect(rect) || rect.Width() <= 0 || rect.Height() <= 0)
        return;
    const float W = mReferenceScreenSize.x, H = mReferenceScreenSize.y;
    const float screenAspect = static_cast<float>(rect.Width()) / static_cast<float>(rect.Height());
    const float wAdj = W * (screenAspect / (W / H));
    if (!std::isfinite(wAdj) || !std::isfinite(H))
        return;

    const float nearZ = mbWorldSpaceZ ? camera->mNearClip : 0.0f;
    const float farZ = mbWorldSpaceZ ? camera->mFarClip : 100.0f;
    Matrix4 projection = Matrix4::OrthoOffCenter(0.0f, wAdj, 0.0f, H, nearZ, farZ);
    if (mbWorldSpaceZ) {
        projection.m[2][2] = 1.0f;
        projection.m[3][2] = 0.0f;
    }
    Camera *screenCamera = Camera::FindOrCreateFixedCamera(projection);
    float depth = 0.0f;
    if (mbWorldSpaceZ) {
        float viewed[4], projected[4];
        TransformPoint(camera->GetViewMatrix(), anchor, viewed);
        TransformPoint(camera->GetProjectionMatrix(), Vector3(viewed[0], viewed[1], viewed[2]), projected);
        depth = projected[3] != 0.0f ? projected[2] / projected[3] : 0.0f;
    }
    const float z = mbWorldSpaceZ ? depth - 1.0f : 0.0f;

    K7Effect *effect = nullptr;
    if (K7EffectManager::Exists()) {
        Handle<K7EffectBinary> binary = K7EffectManager::GetEffectVariant(kTextEffectType, 0, 0);
        StampTextResourceDrawn(binary);
        if (K7EffectBinary *object = binary.GetObject())
            effect = object->GetEffect();
    }
    StampTextResourceDrawn(mhFont);

    K7RenderInstManager *manager = context.mpManager;
    const int32_t pass = K7RenderInstManager::kSubmissionOrderPass;
    Counters &counters = GetCounters();
    auto submit = [&](const Vector3 &position, const Vector3 &scale, K7Texture *texture, const Color &color,
                      K7IndexBuffer *indices, K7VertexBuffer *positions, K7VertexBuffer *coords, int32_t lastVertex,
                      int32_t startIndex, int32_t triangles) {
        auto *matrices = TextBlockInFrame<K7EffectMatricesInterface>();
        auto *textures = TextBlockInFrame<K7EffectTexturesInterface>();
        auto *material = TextBlockInFrame<K7EffectMaterialInterface>();
        auto *inst = TextBlockInFrame<K7RenderInst>();
        if (matrices == nullptr || textures == nullptr || material == nullptr || inst == nullptr)
            return;
        matrices->SetWorldTransform(position, Quaternion(), scale);
        matrices->mpCamera = screenCamera;
        matrices->ComputeStateHash();
        textures->SetTexture(texture);
        textures->ComputeStateHash();
        material->mDiffuseColor = color;
        material->ComputeStateHash();
        SetTextState(inst->mRenderState);
        inst->mpRenderObject = this;
        inst->mpEffect = effect;
        inst->mpParameters[K7EffectParameterInterface::eMatrices] = matrices;
        inst->mpParameters[K7EffectParameterInterface::eTextures] = textures;
        inst->mpParameters[K7EffectParameterInterface::eMaterial] = material;
        inst->SetIndexBuffer(indices);
        // Streams are put in front: the texture coordinates first, so the positions lead.
        inst->AddVertexStream(coords);
        inst->AddVertexStream(positions);
        inst->SetVertexRange(0, lastVertex);
        inst->AddDrawRange(kTriangleList, startIndex, triangles);
        if (manager->AddInst(pass, inst))
            ++counters.mBatches;
    };

    if (background) {
        Vector3 scale = mScaleNonProportional * mScale;
        if (mbWorldSpaceZ)
            scale.z = 1.0f;
        submit(Vector3(wAdj * sx, H * sy, z), scale, GetStaticWhiteTexture(), mBackgroundColor, &mBackgroundIndices,
               &mBackgroundPositions, &mBackgroundUVs, 11, 0, 14);
    }
    if (mText.empty())
        return;
    const int32_t passes = (mFlags.mFlags & eShadow) != 0 ? 2 : 1;
    Vector3 scale = mScaleNonProportional * (font->mFontScale * mScale);
    if (mbWorldSpaceZ)
        scale.z = 1.0f;
    const int32_t pages = std::min(font->GetPageCount(), static_cast<int32_t>(mTexturePageIndexEnd.size()));
    // With the whole page revealed every quad of a run shows: the count of revealed glyphs is never
    // below the run's quads, so the walk over the page's characters is skipped.
    const bool wholePage = GetDisplayFraction() >= 1.0f;
    for (int32_t p = 0; p < passes; ++p) {
        const bool shadow = passes == 2 && p == 0;
        const Color color = shadow ? Color(mShadowColor.r, mShadowColor.g, mShadowColor.b, mColor.a * mShadowColor.a)
                                   : mColor;
        const Vector3 position = shadow ? Vector3(wAdj * sx + mShadowHeight, H * sy - mShadowHeight, z)
                                        : Vector3(wAdj * sx, H * sy, z);
        int32_t prevEnd = 0;
        for (int32_t page = 0; page < pages; ++page) {
            const int32_t end = mTexturePageIndexEnd[static_cast<size_t>(page)];
            if (end <= prevEnd)
                continue;
            // Never past the page's own run (characters that made no quad still count as revealed).
            const int32_t run = (end - prevEnd) / 6;
            const int32_t count = wholePage ? run : std::min(GetVisibleGlyphCount(page), run);
            if (count > 0)
                submit(position, scale, &font->mTexturePages[page], color, &mTextIndices, &mTextPositions, &mTextUVs,
                       miNumVerts - 1, prevEnd, 2 * count);
            prevEnd = end;
        }
    }
}
