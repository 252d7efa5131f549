// The screen quads and the start-up splash.
#include "Render/Scene/ScreenQuads.h"

#include <algorithm>

#include "Core/Containers/Set.h"
#include "Core/Math/Color.h"
#include "Core/Math/Matrix4.h"
#include "Core/Math/Vector2.h"
#include "Core/Math/Vector3.h"
#include "Core/Timer.h"
#include "GameApp/GameEngine.h"
#include "Platform/System/QuitSignals.h"
#include "Render/Device/K7Effect.h"
#include "Render/Device/K7EffectBinary.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/K7VertexBuffer.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Scene/K7EffectAEScreenSpaceInterface.h"
#include "Render/Scene/K7EffectMaterialInterface.h"
#include "Render/Scene/K7EffectMatricesInterface.h"
#include "Render/Scene/K7EffectTexturesInterface.h"
#include "Render/Scene/KeptScreenBlocks.h"
#include "Render/Device/K7RenderInst.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Scene/Camera.h"

namespace {

// Direct3D 9's values for the quad's render states.
constexpr uint32_t kCullNone = 1;
constexpr uint32_t kCompareLessEqual = 4;
constexpr uint16_t kTriangleFan = 6;
constexpr double kSplashSeconds = 2.5;

// The fixed screen camera of an orthographic projection to depth 0..1.
Camera *ScreenCamera(float left, float right, float bottom, float top) {
    return Camera::FindOrCreateFixedCamera(Matrix4::OrthoOffCenter(left, right, bottom, top, 0.0f, 1.0f));
}

// What the textured and full-screen draws keep from one draw to the next.
struct KeptQuad {
    KeptTextEffect mEffect;
    KeptScreenCamera mCamera;
    KeptScreenBlocks mBlocks;
    KeptTexturesBlock mTextures;
};
KeptQuad &Kept() {
    static auto *sKept = new KeptQuad();
    return *sKept;
}

// The quad's streams, draw range and render states on a record, then the effect's passes (or
// the one asked for). With `hold`, a one-pass technique inside a scene is left open for the next
// quad, which goes on in it when it has the same effect and technique: quads drawn one after
// another bind their shaders, streams and unchanged blocks once, and the pass ends before
// anything else reaches the device.
void DrawQuad(K7Effect *effect, K7RenderInst &draw, int32_t onlyPass, int32_t blendMode, bool hold) {
    K7VertexBuffer *positions = GetScreenQuadPositions();
    K7VertexBuffer *coordinates = GetScreenQuadTexCoords();
    if (effect == nullptr || positions == nullptr || coordinates == nullptr)
        return;
    K7RenderStateBlock &key = draw.mRenderState;
    key.SetBlendMode(blendMode, false);
    key.SetField(K7RenderStateBlock::eCullMode, kCullNone);
    key.SetField(K7RenderStateBlock::eZEnable, 0);
    key.SetField(K7RenderStateBlock::eZWriteEnable, 0);
    key.SetField(K7RenderStateBlock::eZFunc, kCompareLessEqual);
    K7RenderInst::VertexBufferLink positionLink{positions, nullptr}, coordinateLink{coordinates, nullptr};
    draw.mpVertexBuffers = nullptr;
    draw.AddVertexBuffer(positionLink);
    draw.AddVertexBuffer(coordinateLink);
    draw.mpIndexBuffer = nullptr;
    K7RenderInst::Range range{0, 2, kTriangleFan, nullptr};
    draw.mpRanges = nullptr;
    draw.AddRange(range);

    const int32_t technique = K7EffectManager::GetCurrentTechnique();
    if (hold && effect->ContinueHeldPass(technique, 0)) {
        effect->Draw(draw);
        return;
    }
    const int32_t passes = effect->BeginTechnique(technique);
    if (hold && passes == 1 && RenderDevice::GetState().mbInScene) {
        effect->BeginPass(0);
        effect->Draw(draw);
        effect->HoldPass(technique, 0);
        return;
    }
    for (int32_t pass = 0; pass < passes; ++pass) {
        if (onlyPass >= 0 && pass != onlyPass)
            continue;
        effect->BeginPass(pass);
        effect->Draw(draw);
        effect->EndPassAndResetParameters();
    }
    effect->EndTechnique();
}

// Draws a texture placed by a world transform in an orthographic screen space, tinted, through
// "Text".
void DrawTextured(K7Texture *texture, float left, float right, float bottom, float top, const Vector3 &position,
                  const Vector3 &scale, const Color &color, int32_t blendMode) {
    if (texture == nullptr)
        return;
    KeptQuad &kept = Kept();
    ScreenQuadCounters &counters = GetScreenQuadCounters();
    K7Effect *effect = kept.mEffect.Get(counters.mEffectLookups, false);
    if (effect == nullptr)
        return;
    Camera *camera = kept.mCamera.Get(left, right, bottom, top, 0.0f, 1.0f, false, counters.mScreenRefreshes);
    kept.mBlocks.Update(position, scale, camera, color, counters.mBlockRefills);
    K7RenderInst draw;
    draw.mpParameters[K7EffectParameterInterface::eMatrices] = &kept.mBlocks.mMatrices;
    draw.mpParameters[K7EffectParameterInterface::eMaterial] = &kept.mBlocks.mMaterial;
    draw.mpParameters[K7EffectParameterInterface::eTextures] = &kept.mTextures.Update(texture, counters.mBlockRefills);
    DrawQuad(effect, draw, -1, blendMode, true);
}

} // namespace

ScreenQuadCounters &GetScreenQuadCounters() {
    static ScreenQuadCounters sCounters;
    return sCounters;
}

void DrawTexturedQuad(K7Texture *texture, const Vector2 &screenSize, const Vector3 &position, const Vector3 &scale,
                      const Color &color, int32_t blendMode) {
    if (texture == nullptr)
        return;
    DrawTextured(texture, 0.0f, screenSize.x, 0.0f, screenSize.y, position, scale, color, blendMode);
}

void DrawFullScreenTexture(K7Texture *texture, const Color &color, bool fitTo16By9, bool flipVertically) {
    if (texture == nullptr)
        return;
    float e = 1.0f;
    WindowRect viewport;
    if (fitTo16By9 && RenderDevice::GetViewportRect(viewport) && viewport.Height() > 0 && viewport.Width() > 0)
        e = (static_cast<float>(viewport.Width()) / static_cast<float>(viewport.Height())) /
            RenderDevice::GetDefaultAspectRatio();
    const float left = (1.0f - e) / 2.0f, right = left + e;
    const float bottom = flipVertically ? 1.0f : 0.0f, top = flipVertically ? 0.0f : 1.0f;
    DrawTextured(texture, left, right, bottom, top, Vector3(0.0f, 0.0f, 0.0f), Vector3(1.0f, 1.0f, 1.0f), color,
                 RenderDevice::kBlendNormal);
}

void DrawEffectQuad(const Handle<K7EffectBinary> &effect, int32_t pass, const K7RenderInst *templateDraw) {
    // Reaching the binary stamps its record as used this frame.
    K7EffectBinary *binary = effect.GetObject();
    if (binary == nullptr)
        return;
    K7RenderInst draw;
    if (templateDraw != nullptr)
        draw = *templateDraw;
    K7EffectAEScreenSpaceInterface screen;
    screen.SetFromSettings();
    screen.ComputeStateHash();
    draw.mpParameters[K7EffectParameterInterface::eAEScreenSpace] = &screen;
    K7EffectMatricesInterface matrices;
    matrices.mpCamera = ScreenCamera(0.0f, 1.0f, 0.0f, 1.0f);
    matrices.ComputeStateHash();
    draw.mpParameters[K7EffectParameterInterface::eMatrices] = &matrices;
    // Blocks that ask for features take the binary's variant of them; a missing one draws nothing.
    K7Effect *effectObject = nullptr;
    if (const uint32_t features = draw.GetFeatureMask(); features != 0) {
        if (K7EffectBinary *variant = binary->GetVariant(features).GetObject())
            effectObject = variant->GetEffect();
    } else {
        effectObject = binary->GetEffect();
    }
    DrawQuad(effectObject, draw, pass, RenderDevice::kBlendNormal, false);
}

void DrawDimSelection(float x, float y, float width, float height) {
    WindowRect area;
    if (RenderDevice::GetState().mbForceAspectRatio) {
        if (!RenderDevice::GetViewportRect(area))
            return;
    } else {
        if (!RenderDevice::GetWindowClientRect(area))
            return;
        x = std::clamp(x, 0.0f, static_cast<float>(area.Width()));
        y = std::clamp(y, 0.0f, static_cast<float>(area.Height()));
    }
    // Named again whenever the texture cannot be had (a new object cache, a file written later).
    static auto *sDim = new Handle<K7Texture>();
    if (sDim->IsNull() || sDim->GetObject() == nullptr)
        *sDim = Handle<K7Texture>(String("DimSelection.d3dtx"));
    const float areaWidth = static_cast<float>(area.Width()), areaHeight = static_cast<float>(area.Height());
    DrawTexturedQuad(sDim->GetObject(), Vector2(areaWidth, areaHeight), Vector3(x, areaHeight - y - height, 0.0f),
                     Vector3(width, height, 1.0f), Color(1.0f, 1.0f, 1.0f, 1.0f), RenderDevice::kBlendAlpha);
}

namespace {

// The name of the splash image held after the splash (empty when none is): the object cache
// keeps the texture, and a name cannot outlive it the way a handle could.
String &HeldSplashName() {
    static String *sName = new String();
    return *sName;
}

bool gDrawingBehindTheSplash = false;

} // namespace

void ShowSplashScreens() { ShowSplashScreens(Timer::Get()); }

bool DrawHeldSplashScreen() {
    if (HeldSplashName().empty() || RenderDevice::GetDevice() == nullptr)
        return false;
    Handle<K7Texture> handle(HeldSplashName());
    K7Texture *texture = handle.GetObject();
    if (texture == nullptr || !RenderDevice::BeginScene())
        return false;
    DrawFullScreenTexture(texture, Color(1.0f, 1.0f, 1.0f, 1.0f), true, false);
    RenderDevice::EndScene();
    return true;
}

void ReleaseHeldSplashScreen() {
    if (!gDrawingBehindTheSplash)
        HeldSplashName().clear();
}

void DrawOpenedScenesBehindTheSplash() {
    if (HeldSplashName().empty() || RenderDevice::GetDevice() == nullptr || PlatformQuitSignals::IsRequested())
        return;
    gDrawingBehindTheSplash = true;
    // A negative delay renders once without presenting.
    GameEngine::SetRenderDelay(-1);
    GameEngine::RenderFrame();
    gDrawingBehindTheSplash = false;
}

bool IsDrawingBehindTheSplash() { return gDrawingBehindTheSplash; }

bool IsSplashScreenHeld() { return !HeldSplashName().empty(); }

void ShowSplashScreens(Timer &timer) {
    FileSysBase *files = FileSysBase::GetInstance();
    // Without a device there is nothing to show, and nothing to wait for.
    if (files == nullptr || RenderDevice::GetDevice() == nullptr)
        return;
    Set<String> names;
    files->GetFileNames(names, String("krv_splash*.*"));
    for (const String &name : names) {
        Handle<K7Texture> handle(name);
        K7Texture *texture = handle.GetObject();
        if (texture == nullptr)
            continue;
        HeldSplashName() = name;
        const uint64_t start = timer.ReadTicks();
        for (;;) {
            // A player who quits does not sit through the splash.
            if (timer.TicksToSeconds(start, timer.ReadTicks()) >= kSplashSeconds || PlatformQuitSignals::IsRequested())
                break;
            if (RenderDevice::BeginScene()) {
                DrawFullScreenTexture(texture, Color(1.0f, 1.0f, 1.0f, 1.0f), true, false);
                RenderDevice::EndScene();
            }
            RenderDevice::Present();
            GameEngine::PollHardwareExits(false);
        }
    }
}
