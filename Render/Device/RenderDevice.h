// RenderDevice: the one Direct3D 9 device of the process and the thin layer every drawing part
// talks to it through.
//
// Life: Create brings the device up from the preferences ("prefs.prop" and its parents), the
// render options "rendering_system.prop" and the adapter's capabilities, with a console line
// for every fall-back; the same call resets an existing device (after a loss, or after a
// setting that needs new present parameters). Present notices a lost device, polls it once a
// frame and resets it on the first frame it can; a reset that fails leaves the request standing
// and is tried again at the next present. Shutdown releases everything in order.
//
// State: RenderDeviceState is the one record every part of rendering reads a device setting
// from. The layer also keeps what it set last where that saves device calls: the render-state
// block (applied by difference), the bound textures, the sampler words and the streams (one
// cache, shared with the effects), the last matrices; and stacks of render targets and depth
// buffers for passes that draw into textures and come back.
//
// Pools and slots: render targets and depth buffers are borrowed for a frame from pools
// (K7RenderTarget.h); the screen passes exchange pictures through 22 numbered slots
// (RenderTargetSlot) sized from the back buffer.
//
// Invariants: everything runs on the main thread; no object of an old device survives a reset
// (the pools and slots are emptied, the default-pool resources hear the device-lost pass first);
// the current render-state block is either the block last applied or the invalid value (all 96
// bits set), after which the next block sets every state.
#pragma once

#include <cstdint>

#include "Core/Containers/DCArray.h"
#include "Core/Math/Color.h"
#include "Core/Math/Matrix4.h"
#include "Core/Math/Vector2.h"
#include "Platform/D3D9/D3D9Device.h"
#include "Platform/D3D9/D3D9Types.h"
#include "Platform/Window/WindowMessages.h"
#include "Render/Device/K7Effect.h"
#include "Render/Device/K7EffectStats.h"
#include "Render/Device/K7IndexBuffer.h"
#include "Render/Device/K7RenderStateBlock.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/K7VertexBuffer.h"

class IDirect3D9;
class K7AfterEffect;
class K7OcclusionQuery;
class K7RenderTarget;
class K7ZBuffer;

// The process-wide device settings (defaults as a new process has them).
struct RenderDeviceState {
    IDirect3D9 *mpD3D = nullptr;
    IDirect3DDevice9 *mpDevice = nullptr;
    WindowHandle mhWnd = nullptr;
    // False while Create runs and after a failed one (the object cache waits for it).
    bool mbReady = false;
    // A reset is to run at the next present.
    bool mbResetRequested = false;
    bool mbWindowed = false;
    Vector2 mWindowSize = Vector2(800.0f, 450.0f);
    Vector2 mFullscreenSize = Vector2(1024.0f, 768.0f);
    int32_t mBackBufferWidth = 800;
    int32_t mBackBufferHeight = 450;
    bool mbLightmapsOnly = false;
    bool mbBaseTextureOnly = false;
    bool mbLowQualityRender = false;
    bool mbForcedAlphaEnablesZWrites = false;
    bool mbGammaCorrect = false;
    // The adapter's common shader level, 0 to 3; at 2 and above the slots and after effects exist.
    int32_t mShaderLevel = 0;
    bool mbNoHardwareVertexShaders = false;
    bool mbSoftwareVertexProcessing = false;
    bool mbLowQualityForced = false;
    // 0 without multisampling, else the chosen quality + 1.
    int32_t mMultiSampleLevels = 0;
    D3DFORMAT mBumpMapFormat = D3DFMT_X8R8G8B8;
    D3DTEXTUREFILTERTYPE mMinFilter = D3DTEXF_LINEAR;
    D3DTEXTUREFILTERTYPE mMipFilter = D3DTEXF_LINEAR;
    D3DTEXTUREFILTERTYPE mMagFilter = D3DTEXF_LINEAR;
    // "Background Color"; its alpha is always 0.
    Color mClearColor = Color(0.0f, 0.0f, 0.0f, 0.0f);
    // The picture is drawn into a letterboxed viewport of mForcedAspectRatio.
    bool mbForceAspectRatio = false;
    float mForcedAspectRatio = 1.7777778f;
    // Letterboxing applies only while this is on too (the frame driver clears it around passes
    // that must cover whole targets).
    bool mbFitToAspect = true;
    // Set by every creation and reset; the effects empty their texture and sampler caches before
    // their next binding and clear it.
    bool mbSamplerCacheResetRequested = false;
    // Render target 0 as it was after creation or reset (one reference held).
    IDirect3DSurface9 *mpBackBuffer = nullptr;
    // A scene has been begun and not yet ended.
    bool mbInScene = false;
    // Cleared when a present reports the device lost, set again when it can be reset.
    bool mbDeviceOk = true;
    // Buckets draw into the back buffer and copy the picture into their target at the end
    // (for devices that cannot keep a target's contents while drawing into it).
    bool mbRenderThroughBackBuffer = false;
    // A device that only makes and reads resources (the tools'): creation skips what only
    // drawing needs, the after-effect chain, the render-target slots and the choice of the effect
    // quality, each of which asks for effect binaries such a device has no reason to have.
    bool mbResourcesOnly = false;
};

// A viewport as the layer hands it out: Width, Height, X, Y, then the depth range.
struct RenderViewport {
    int32_t mWidth = 0;
    int32_t mHeight = 0;
    int32_t mX = 0;
    int32_t mY = 0;
    float mMinZ = 0.0f;
    float mMaxZ = 1.0f;
};

// A rectangle of the rectangle clears: width, height, left, top.
struct RenderRect {
    int32_t mWidth = 0;
    int32_t mHeight = 0;
    int32_t mLeft = 0;
    int32_t mTop = 0;
};

// What the layer set last, kept to save device calls (RenderDeviceState.cpp). Constant-initialised
// so the hot paths read it without a guard.
struct RenderDeviceStateCache {
    static constexpr int kTextureStages = 16;
    static constexpr int kStreams = 12;
    // Declarations are kept by the ten stream bits of their mask.
    static constexpr uint32_t kDeclarationMasks = 1u << 10;

    // The block applied last; all 96 bits set means invalid (the next block sets every state).
    K7RenderStateBlock mCurrentBlock{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    // The last change of blocks that set one state, remembered by its changed bits: the
    // batches of a frame alternate between few blocks, so the same change comes back.
    uint32_t mRepeatChange[3] = {};
    int32_t mRepeatWord = 0;
    uint32_t mRepeatMask = 0;
    int32_t mRepeatShift = 0;
    D3DRENDERSTATETYPE mRepeatState = 0;
    uint32_t mSamplerWords[kTextureStages] = {};
    uint32_t mKnownSamplerMask = 0;
    IDirect3DTexture9 *mTextures[kTextureStages] = {};
    // The buffer on each stream and the byte offset it was bound at (an effect binds one buffer
    // at its elements' offsets), and the index buffer set last.
    K7VertexBuffer *mStreams[kStreams] = {};
    int32_t mStreamOffsets[kStreams] = {};
    K7IndexBuffer *mIndices = nullptr;
    Matrix4 mWorld{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    Matrix4 mView{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    Matrix4 mProjection{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    Matrix4 mStored{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    IDirect3DVertexDeclaration9 *mDeclarations[kDeclarationMasks] = {};
    bool mDeclarationMade[kDeclarationMasks] = {};
    int32_t mDeclarationCount = 0;
    // Whether the device is known to draw with the fixed coloured-vertex format (set by the
    // coloured draws; a declaration, a reset or a new device ends it).
    bool mbFixedVertexFormat = false;
    // The clear colour as last packed, and its packed word.
    Color mPackedColor = Color(0.0f, 0.0f, 0.0f, 0.0f);
    D3DCOLOR mPackedWord = 0;
};

// One of the 22 render-target slots through which the screen passes exchange pictures.
struct RenderTargetSlot {
    int32_t mId = 22;
    K7RenderTarget *mpTarget = nullptr;
    // The ping-pong pair: a second target, the one to read, the one written before the swap.
    K7RenderTarget *mpSecondTarget = nullptr;
    K7RenderTarget *mpCurrent = nullptr;
    K7RenderTarget *mpPrevious = nullptr;
    bool mbRendered = false;
    int32_t mWidth = 0;
    int32_t mHeight = 0;

    // The picture a pass reads: the current one while a second target exists, else the primary.
    K7RenderTarget *GetCurrent() const { return mpSecondTarget != nullptr ? mpCurrent : mpTarget; }
};

// What RenderDevice::CreateRecording makes beyond its defaults, which are the tools' device.
struct RecordingDeviceOptions {
    // The window's size, which the back buffer takes.
    Vector2 mWindowSize = Vector2(16.0f, 16.0f);
    // A device for resources only (see CreateRecording); false gives a device that draws, with
    // the after effects, slots and quality choice Create gives any device.
    bool mbResourcesOnly = true;
    // Receives a line for every call on the graphics layer (the tests read it); none when null.
    D3D9CallRecorder *mpCallRecorder = nullptr;
};

class RenderDevice {
public:
    static constexpr int kTextureStages = 16;
    static constexpr int kStreams = 12;
    static constexpr int kSlotCount = 22;
    // The value of the current render-state block that forces the next application.
    static constexpr uint32_t kInvalidBlockWord = 0xFFFFFFFFu;

    RenderDevice() = delete;

    static RenderDeviceState &GetState() { return sState; }
    static IDirect3DDevice9 *GetDevice() { return sState.mpDevice; }
    // The caches the effects share with the layer (bound textures, sampler words, streams,
    // index buffer): they read and keep them on their hot paths directly.
    static RenderDeviceStateCache &GetStateCache() { return sCache; }

    // --- Creation and configuration (RenderDeviceCreate.cpp) ---------------------------------
    // Creates the device for the window, or resets the existing one; true on success. A null
    // window keeps the previous one.
    static bool Create(WindowHandle window);
    // A small windowed device on the graphics layer's recorder, which keeps every managed texture
    // and buffer in memory and needs no display: what the tools that make or rewrite textures
    // read and write them with. It draws nothing, so it is made for resources only (no after
    // effects, slots or quality choice, and no effect loaded). The options give the tests,
    // benchmarks and fuzz targets that draw on the recorder their device. True on success.
    static bool CreateRecording(const RecordingDeviceOptions &options = RecordingDeviceOptions());
    // Sets the shader levels from the capabilities; false (with a warning on "Render") for pixel
    // shaders below 1.4.
    static bool CheckShaderVersions(const D3DCAPS9 &caps);
    // Whether adapter 0 lists an X8R8G8B8 display mode of exactly this size.
    static bool IsDisplayModeSupported(int32_t width, int32_t height);
    // Appends adapter 0's X8R8G8B8 mode sizes in enumeration order, each once.
    static void GetDisplayResolutions(DCArray<Vector2> &resolutions);
    // "Fullscreen anti-aliasing quality" (parents searched, 0 when absent; -1 reads as 1).
    static int32_t GetAntiAliasingQuality();
    // Writes the quality (raised to at least -1) to the preferences and requests a reset.
    static void SetAntiAliasingQuality(int32_t quality);
    // Lightmaps only → base textures only → normal lighting → lightmaps only; false (nothing
    // done) when the preferences are not loaded.
    static bool CycleLightingMode();
    // The "Fullscreen Size" preference callback: a new size is kept, written back and reset to.
    static void SetFullscreenSize(const Vector2 &size);
    // The preference callbacks, each a plain function (installed once, after the first creation).
    static void OnWindowedChanged(bool windowed);
    static void OnAntiAliasingChanged(int quality);
    static void OnLightmapsOnlyChanged(bool on);
    static void OnBaseTextureOnlyChanged(bool on);
    static void OnLowQualityRenderChanged(bool on);
    // The game window's requests (its services): switch windowed and full screen (with `store`,
    // "Windowed" is written to the preferences), take a new client size, request a reset.
    static void ToggleWindowed(bool store);
    static void ApplyWindowSize(int width, int height);
    static void RequestReset();
    // Whether the device exists and is ready to draw.
    static bool IsActive();
    // The effect quality level the process starts with: 3 without hardware vertex shaders, else
    // 5 with two processors or more and 4 with one.
    static int32_t GetInitialQualityLevel(bool noHardwareVertexShaders, int32_t processors);
    // Back to a new process's device state and once-per-process choices (no device may exist).
    static void ResetProcessDefaults();

    // --- Frame, viewport, clears, present, loss and shutdown (RenderDeviceFrame.cpp) ---------
    // False without a device or while a scene is begun (the device is then not called).
    static bool BeginScene();
    static void EndScene();
    // Colour and depth of the whole window (the bars of a letterbox too) to the clear colour.
    static void ClearBackBuffer();
    static void ClearDepthFull();
    static void ClearDepth();
    static void ClearDepthRect(const RenderRect &rect);
    static void ClearColor(bool useClearColor, const Color &color);
    static void ClearColorRect(const RenderRect &rect, bool useClearColor, const Color &color);
    // Presents, tracks loss and runs a requested reset.
    static void Present();
    static void GetBackBufferSize(int32_t &width, int32_t &height);
    static bool GetViewport(RenderViewport &viewport);
    static void SetViewport(const RenderViewport &viewport);
    // The device viewport while the forced aspect ratio is on, else the window's client area.
    static bool GetViewportRect(WindowRect &rect);
    static bool GetWindowClientRect(WindowRect &rect);
    // The rectangle of the picture in window pixels, which the camera's screen mappings, the
    // placing of text and the cursor share: the device viewport while the forced aspect ratio is
    // on and the device has one, else the game window's client area; false without a window.
    static bool GetPictureRect(WindowRect &rect);
    static void EvictManagedResources();
    static bool Shutdown();
    // A D3DCOLOR of a colour: each channel times 255, truncated, kept within 0..255.
    static D3DCOLOR PackColor(const Color &color);

    // --- Device state (RenderDeviceState.cpp) ------------------------------------------------
    static void ApplyRenderStateBlock(const K7RenderStateBlock &block);
    static void SetRenderStateField(int32_t field, uint32_t value);
    static const K7RenderStateBlock &GetCurrentRenderStateBlock() { return sCache.mCurrentBlock; }
    // The key that closes a sorted run of draws (no draw carries it: every bit set).
    static K7RenderStateBlock GetTerminalRenderStateBlock() {
        return K7RenderStateBlock(kInvalidBlockWord, kInvalidBlockWord, kInvalidBlockWord);
    }
    // The next block applied sets every state (after a creation or reset).
    static void InvalidateRenderStateBlock();
    static void SetMultisampleAntialias(bool on);
    static void SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value);
    static void SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value);

    // Stages 0..15; a missing texture, or one without a device texture, binds the static black
    // texture. The device is always called.
    static void SetTexture(int32_t stage, K7Texture *texture);
    static void SetDeviceTexture(int32_t stage, IDirect3DTexture9 *texture);
    // Unbinds a stage the cache holds a texture for.
    static void ClearTexture(int32_t stage);
    static IDirect3DTexture9 *GetBoundTexture(int32_t stage);
    // Unbinds every stage, empties the bound-texture and stream caches (creation and reset).
    static void ClearDeviceStateCaches();
    // The sampler-word cache the effects keep (stages 0..15): the word last set for a stage and
    // whether it is known at all.
    static bool GetCachedSamplerState(int32_t stage, K7SamplerStateBlock &block);
    static void SetCachedSamplerState(int32_t stage, const K7SamplerStateBlock &block);
    static void MarkSamplerStatesUnknown();

    static void SetWorldMatrix(const Matrix4 &matrix);
    static void SetViewMatrix(const Matrix4 &matrix);
    static void SetProjectionMatrix(const Matrix4 &matrix);
    static void StoreMatrix(const Matrix4 &matrix);
    static const Matrix4 &GetWorldMatrix();
    static const Matrix4 &GetViewMatrix();
    static const Matrix4 &GetProjectionMatrix();
    static const Matrix4 &GetStoredMatrix();

    static void SetRenderTarget(K7RenderTarget *target, bool detachDepth, bool clear, float red, float green,
                                float blue, float alpha, int32_t index);
    static bool SetDepthBuffer(K7ZBuffer *buffer, bool clear);
    static void PushRenderTarget();
    static void PopRenderTarget();
    static void PushDepthBuffer();
    static void PopDepthBuffer();
    static int32_t GetRenderTargetStackDepth();
    static int32_t GetDepthBufferStackDepth();
    // The back buffer (a new reference the caller releases).
    static IDirect3DSurface9 *GetBackBufferSurface();
    static bool RefreshBackBuffer();
    static void CopyBackBufferToTarget(K7RenderTarget *target);

    static void SetIndices(K7IndexBuffer *buffer);
    static void SetStreamSource(int32_t stream, K7VertexBuffer *buffer);
    static K7VertexBuffer *GetStreamSource(int32_t stream);
    static void DrawIndexed(D3DPRIMITIVETYPE type, int32_t minVertexIndex, int32_t numVertices, int32_t startIndex,
                            int32_t primitiveCount);
    static void Draw(D3DPRIMITIVETYPE type, int32_t startVertex, int32_t primitiveCount);
    // Vertices of 24 bytes: position, D3DCOLOR, one texture coordinate (the fixed path).
    static void DrawColoredVertices(D3DPRIMITIVETYPE type, const void *vertices, int32_t vertexCount);
    // Inline: every coloured draw counts its primitives.
    static int32_t GetPrimitiveCount(D3DPRIMITIVETYPE type, int32_t vertexCount) {
        if (vertexCount < 0)
            return 0;
        switch (type) {
        case D3DPT_POINTLIST:
            return vertexCount;
        case D3DPT_LINELIST:
            return vertexCount / 2;
        case D3DPT_LINESTRIP:
            return vertexCount > 0 ? vertexCount - 1 : 0;
        case D3DPT_TRIANGLELIST:
            return vertexCount / 3;
        case D3DPT_TRIANGLESTRIP:
        case D3DPT_TRIANGLEFAN:
            return vertexCount > 1 ? vertexCount - 2 : 0;
        default:
            return 0;
        }
    }
    // Sets the declaration of a stream mask (bit k = stream k, bits above 9 ignored), created
    // once per mask.
    static void SetVertexDeclaration(uint32_t streamMask);
    static void ReleaseVertexDeclarations();
    static int32_t GetVertexDeclarationCount();

    // --- Render-target pool, depth buffers, queries (RenderTargetPool.cpp) -------------------
    static K7RenderTarget *GetBackBufferTarget();
    static K7RenderTarget *AcquireRenderTarget(int32_t width, int32_t height, int32_t kind);
    static bool ReleaseRenderTarget(K7RenderTarget *target);
    static K7ZBuffer *AcquireZBuffer(int32_t width, int32_t height, bool multisampled);
    static bool ReleaseZBuffer(K7ZBuffer *buffer);
    static bool AreAllTargetsReleased();
    static K7RenderTarget *GetLeastRecentlyUsedTarget();
    static K7ZBuffer *GetLeastRecentlyUsedZBuffer();
    static void ReleaseAllTargets();
    static int32_t GetRenderTargetCount();
    static int32_t GetZBufferCount();
    static K7OcclusionQuery *CreateOcclusionQuery();

    // --- Render-target slots (RenderTargetSlots.cpp) ------------------------------------------
    static void InitSlots();
    static RenderTargetSlot &GetSlot(int32_t id);
    static bool HasSlotTable();
    static bool EnsureSlotTarget(int32_t id);
    static K7RenderTarget *GetSlotTexture(int32_t id);
    static K7RenderTarget *GetSlotInputTexture(int32_t id);
    // The input textures of `count` slots, each as GetSlotInputTexture answers it, with one look
    // at the table (a screen-space block reads ten per object).
    static void GetSlotInputTextures(const int32_t *ids, int32_t count, K7RenderTarget **out);
    static void SetSlotTexelSize(int32_t id);
    static Vector2 GetScreenTexelSize();
    static void AcquireSlotSecondTarget(int32_t id, bool keepPrimaryCurrent);
    static void ReleaseSlotSecondTarget(int32_t id);
    static void SwapSlot0();
    // Any slot's ping-pong swap: the buffer just drawn becomes the readable one. False without a
    // second target.
    static bool SwapSlot(int32_t id);
    static void SwapSlot0If(bool swap);
    static void BeginSlotsFrame();
    static void EndSlotsFrame();
    static void ReleaseSlotTargets();
    static void ReleaseIntermediateSlots(bool swapFirst);
    static bool AcquireAllSlotTargets();
    static void ReleaseSlots();
    // The first-pass source flags (0..9) the after-effect passes set while a blur feeds a slot.
    static void SetFirstPassSource(int32_t flag);
    // A pass tree's first pass raises its flag and leaves the others; any later pass lowers all.
    static void RaiseFirstPassFlag(int32_t flag);
    static void LowerFirstPassFlags();
    static uint32_t GetFirstPassFlags();
    // The slot an after-effect pass is drawing into (-1 when none).
    static void SetDrawingSlot(int32_t id);
    static int32_t GetDrawingSlot();
    static int32_t GetFirstPassSource();

    // --- Static resources (StaticResources.cpp) ----------------------------------------------
    // A new N x N texture without alpha: a disc falling from 127 + contrast in the centre to
    // 127 - contrast at the rim and outside.
    static K7Texture *CreateSphereEnvMap(int32_t size, int32_t contrast);
    // The cached 64 x 64 falloff texture of a cone parameter (0.01 to 1.0, keyed by hundredths),
    // made on first use.
    static K7Texture *GetSpotFalloffTexture(float cone);

    // --- After effects (RenderAfterEffects.cpp) -----------------------------------------------
    // The chain of full-screen passes run on the finished scene picture (K7AfterEffect.h), built
    // at each device creation and reset at shader level 2 and above, the two queues a frame
    // fills (the scene's after effects, and the light queue of the shadow-map blurs). Scene
    // rendering makes its pass records from them (Render/Scene/SceneAfterEffects.h), at most
    // kMaxPassRecords per queue.
    static constexpr int32_t kMaxPassRecords = 10;
    // The after-effect flags.
    static constexpr uint32_t kAfterEffectDepthOfField = 0x1;
    static constexpr uint32_t kAfterEffectGlow = 0x2;
    static constexpr uint32_t kAfterEffectDimSelection = 0x4;
    static constexpr uint32_t kAfterEffect2DShadow = 0x8;
    static constexpr uint32_t kAfterEffectColor = 0x10;
    static constexpr uint32_t kAfterEffectLevels = 0x20;

    // Destroys the chain, then makes every configured after effect in the table's order; false
    // at the first whose binary is missing (those made before it stay). The flags become 0x3 at
    // shader level 3, else 0.
    static bool InitAfterEffects();
    // Replaces any after effect of the type by a new one at the tail of the list, with no inputs
    // or outputs; none when the type's binary does not exist.
    static K7AfterEffect *CreateAfterEffect(int32_t effectType);
    static K7AfterEffect *FindAfterEffect(int32_t effectType);
    static K7AfterEffect *FindAfterEffectWritingSlot(int32_t slot);
    static K7AfterEffect *GetFirstAfterEffect();
    static int32_t GetAfterEffectCount();
    // Appends the after effect of the type to a queue; false when there is none.
    static bool QueueAfterEffect(int32_t effectType, bool lightQueue);
    static int32_t GetQueuedAfterEffectCount(bool lightQueue);
    static int32_t GetQueuedAfterEffectType(bool lightQueue, int32_t index);
    // Takes the first after effect of a queue off it (null when it is empty).
    static K7AfterEffect *TakeQueuedAfterEffect(bool lightQueue);
    // Empties both queues.
    static void ClearAfterEffectQueues();
    // The type of the after effect last run.
    static int32_t GetRunningAfterEffectType();
    static void SetRunningAfterEffectType(int32_t effectType);
    static void SetAfterEffectFlag(uint32_t mask, bool on);
    static bool TestAfterEffectFlag(uint32_t mask);
    // The after-effects switch (on in a new process).
    static void SetAfterEffectsEnabled(bool on);
    static bool AreAfterEffectsEnabled();
    // How much everything but the selection is dimmed (0: no dimming).
    static void SetSelectDimAmount(float amount);
    static float GetSelectDimAmount();
    // Destroys every after effect (the queues and pass records first).
    static void DestroyAfterEffects();

    // --- Scene rendering's share (Render/Scene/) ---------------------------------------------
    // The blend presets of SetBlendMode.
    enum BlendMode : int32_t {
        kBlendNormal = 0,
        kBlendAlpha = 1,
        kBlendAlphaAlphaTest = 2,
        kBlendAlphaTest = 3,
        kBlendInvAlphaTest = 4,
        kBlendAdd = 5,
        kBlendMultiply = 6,
        kBlendInvMultiply = 7,
        kBlendAlphaAdd = 8,
        kBlendAlphaSubtract = 9,
    };
    // The forced ratio while the forced aspect ratio is on (and is a usable ratio), else the
    // back buffer's.
    static float GetAspectRatio();
    static float GetBackBufferAspect();
    static float GetDefaultAspectRatio() { return 1.7777778f; }
    // Turns the forced aspect ratio on (with 16:9) or off.
    static void SetForceAspectRatio(bool on);
    // Sets the forced ratio only; 0, negative and NaN ratios letterbox nothing.
    static void SetForcedAspectRatio(float ratio);
    // The process-wide fit-to-aspect flag (on at start): the frame driver turns it off around the
    // passes that must cover whole targets.
    static void SetFitToAspect(bool on);
    static bool GetFitToAspect();
    // The largest rectangle of GetAspectRatio centred in a width and height.
    static void FitToAspect(int32_t width, int32_t height, int32_t &x, int32_t &y, int32_t &fittedWidth,
                            int32_t &fittedHeight);
    // A viewport of depth 0 to 1 over a width and height, letterboxed while both the forced
    // aspect ratio and the fit-to-aspect flag are on.
    static void FitViewport(int32_t width, int32_t height, RenderViewport &viewport);
    static void SetFullViewport();
    // The bars above and below the letterbox of a width and height; false when there are none
    // (a wider area, or a bar of at most one pixel).
    static bool GetLetterboxTopBar(int32_t width, int32_t height, int32_t &x, int32_t &y, int32_t &barWidth,
                                   int32_t &barHeight);
    static bool GetLetterboxBottomBar(int32_t width, int32_t height, int32_t &x, int32_t &y, int32_t &barWidth,
                                      int32_t &barHeight);
    // Clears both bars of the back buffer to opaque black while the forced aspect ratio is on;
    // the viewport set before is put back.
    static void ClearLetterboxBars();
    // Sets the alpha-test and blending fields of the current render-state block for a preset;
    // other values change nothing.
    static void SetBlendMode(int32_t mode);
    static void SetZFunc(uint32_t comparison);
    // Replaces a size by the adapter's display mode of the nearest width (then height); without
    // modes the size is truncated to whole numbers.
    static void FindClosestDisplayMode(float &width, float &height);
    // Gives the depth buffer the shadow code holds back to the pool; every scene forgets its
    // shadow maps (the device is going).
    static void ReleaseShadowDepthBuffer();
    static void ClearAllTextureStages();
    // One release of everything the device and scene rendering made themselves, each once: the
    // cursors' texture handles, the falloff cache, the white, black, lookup and environment
    // textures, the constant-one stream, the toon ramps, the screen-quad buffers and the
    // handle of the Beckmann lookup texture. Safe to call again.
    static void ReleaseStaticResources();

private:
    // The slow halves of the inline hot paths.
    static void ApplyRenderStateChanges(const K7RenderStateBlock &block);
    static void MakeVertexDeclaration(uint32_t key);
    static void DrawColoredVerticesFully(D3DPRIMITIVETYPE type, const void *vertices, int32_t primitives);
    static void PresentAndTrackLoss();
    static void ClearBackBufferLetterboxed();
    static void SetLetterboxViewport();
    static D3DCOLOR PackClearColor();
    static IDirect3DTexture9 *GetMissingTexture();

    static RenderDeviceState sState;
    static RenderDeviceStateCache sCache;
};

// The "Background Color" preference callback: red, green and blue become the clear colour.
void SetBackgroundColor(const Color &color);

// --- Hot paths -----------------------------------------------------------------------------------
// Each runs once or more a draw: the common case is written here, the rest is out of line.

inline bool RenderDevice::BeginScene() {
    K7Effect::EndHeldPass();
    if (sState.mpDevice == nullptr || sState.mbInScene)
        return false;
    if (sState.mbForceAspectRatio)
        SetLetterboxViewport();
    sState.mpDevice->BeginScene();
    sState.mbInScene = true;
    return true;
}

inline void RenderDevice::EndScene() {
    K7Effect::EndHeldPass();
    sState.mbInScene = false;
    if (sState.mpDevice != nullptr)
        sState.mpDevice->EndScene();
}

inline void RenderDevice::ClearBackBuffer() {
    K7Effect::EndHeldPass();
    IDirect3DDevice9 *device = sState.mpDevice;
    if (device == nullptr)
        return;
    if (sState.mbForceAspectRatio) {
        ClearBackBufferLetterboxed();
        return;
    }
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, PackClearColor(), 1.0f, 0);
}

inline D3DCOLOR RenderDevice::PackClearColor() {
    if (!(sCache.mPackedColor == sState.mClearColor)) {
        sCache.mPackedColor = sState.mClearColor;
        sCache.mPackedWord = PackColor(sState.mClearColor);
    }
    return sCache.mPackedWord;
}

inline void RenderDevice::Present() {
    K7Effect::EndHeldPass();
    IDirect3DDevice9 *device = sState.mpDevice;
    if (device == nullptr)
        return;
    // A healthy device with no reset to run presents and is done, unless the present finds it
    // lost.
    if (sState.mbDeviceOk && !sState.mbResetRequested) {
        if (device->Present(nullptr, nullptr, sState.mhWnd, nullptr) == D3DERR_DEVICELOST)
            sState.mbDeviceOk = false;
        return;
    }
    PresentAndTrackLoss();
}

inline void RenderDevice::ApplyRenderStateBlock(const K7RenderStateBlock &block) {
    K7RenderStateBlock &current = sCache.mCurrentBlock;
    const uint32_t c0 = block.GetWord(0) ^ current.GetWord(0);
    const uint32_t c1 = block.GetWord(1) ^ current.GetWord(1);
    const uint32_t c2 = block.GetWord(2) ^ current.GetWord(2);
    if ((c0 | c1 | c2) == 0)
        return;
    if (c0 == sCache.mRepeatChange[0] && c1 == sCache.mRepeatChange[1] && c2 == sCache.mRepeatChange[2] &&
        sState.mpDevice != nullptr) {
        sState.mpDevice->SetRenderState(sCache.mRepeatState,
                                        (block.GetWord(sCache.mRepeatWord) & sCache.mRepeatMask) >> sCache.mRepeatShift);
        current = block;
        return;
    }
    ApplyRenderStateChanges(block);
}

inline void RenderDevice::SetVertexDeclaration(uint32_t streamMask) {
    IDirect3DDevice9 *device = sState.mpDevice;
    if (device == nullptr)
        return;
    const uint32_t key = streamMask & (RenderDeviceStateCache::kDeclarationMasks - 1);
    IDirect3DVertexDeclaration9 *declaration = sCache.mDeclarations[key];
    if (declaration == nullptr && !sCache.mDeclarationMade[key]) {
        MakeVertexDeclaration(key);
        declaration = sCache.mDeclarations[key];
    }
    device->SetVertexDeclaration(declaration);
    sCache.mbFixedVertexFormat = false;
}

inline void RenderDevice::SetStreamSource(int32_t stream, K7VertexBuffer *buffer) {
    if (static_cast<uint32_t>(stream) >= static_cast<uint32_t>(kStreams))
        return;
    sCache.mStreams[stream] = buffer;
    sCache.mStreamOffsets[stream] = 0;
    IDirect3DDevice9 *device = sState.mpDevice;
    if (device == nullptr)
        return;
    if (buffer != nullptr)
        device->SetStreamSource(static_cast<UINT>(stream), buffer->mpVertexBuffer, 0, static_cast<UINT>(buffer->mVertSize));
    else
        device->SetStreamSource(static_cast<UINT>(stream), nullptr, 0, 0);
}

inline void RenderDevice::SetIndices(K7IndexBuffer *buffer) {
    sCache.mIndices = buffer;
    if (IDirect3DDevice9 *device = sState.mpDevice)
        device->SetIndices(buffer != nullptr ? buffer->mpIndexBuffer : nullptr);
}

inline void RenderDevice::SetDeviceTexture(int32_t stage, IDirect3DTexture9 *texture) {
    if (static_cast<uint32_t>(stage) >= static_cast<uint32_t>(kTextureStages))
        return;
    if (texture == nullptr)
        texture = GetMissingTexture();
    sCache.mTextures[stage] = texture;
    if (IDirect3DDevice9 *device = sState.mpDevice)
        device->SetTexture(static_cast<DWORD>(stage), texture);
}

inline void RenderDevice::SetTexture(int32_t stage, K7Texture *texture) {
    SetDeviceTexture(stage, texture != nullptr ? texture->GetD3DTexture() : nullptr);
}

inline void RenderDevice::DrawIndexed(D3DPRIMITIVETYPE type, int32_t minVertexIndex, int32_t numVertices,
                                      int32_t startIndex, int32_t primitiveCount) {
    IDirect3DDevice9 *device = sState.mpDevice;
    if (device == nullptr || (minVertexIndex | numVertices | startIndex | primitiveCount) < 0)
        return;
    K7EffectStats::CountDraw();
    device->DrawIndexedPrimitive(type, 0, static_cast<UINT>(minVertexIndex), static_cast<UINT>(numVertices),
                                 static_cast<UINT>(startIndex), static_cast<UINT>(primitiveCount));
}

// A draw in a run of coloured draws (no held pass to end, the format set already, something to
// draw) goes straight to the device; anything else takes the full way.
inline void RenderDevice::DrawColoredVertices(D3DPRIMITIVETYPE type, const void *vertices, int32_t vertexCount) {
    IDirect3DDevice9 *device = sState.mpDevice;
    const int32_t primitives = GetPrimitiveCount(type, vertexCount);
    if (!K7Effect::IsPassHeld() && sCache.mbFixedVertexFormat && device != nullptr && vertices != nullptr &&
        primitives > 0) {
        K7EffectStats::CountDraw();
        device->DrawPrimitiveUP(type, static_cast<UINT>(primitives), vertices, 24);
        return;
    }
    DrawColoredVerticesFully(type, vertices, primitives);
}

inline void RenderDevice::Draw(D3DPRIMITIVETYPE type, int32_t startVertex, int32_t primitiveCount) {
    IDirect3DDevice9 *device = sState.mpDevice;
    if (device == nullptr || (startVertex | primitiveCount) < 0)
        return;
    K7EffectStats::CountDraw();
    device->DrawPrimitive(type, static_cast<UINT>(startVertex), static_cast<UINT>(primitiveCount));
}
