// Device creation and reset: the preferences and render options, the adapter's capabilities and
// every fall-back with its console line, the present parameters, multisampling, and the
// preference callbacks installed after the first creation.
#include <algorithm>

#include "Core/Console.h"
#include "Core/Containers/Function.h"
#include "Core/Symbol.h"
#include "GameApp/GameEngine.h"
#include "GameApp/Window/GameWindow.h"
#include "Platform/D3D9/D3D9.h"
#include "Render/Device/DeviceFontCache.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/K7RenderResource.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Device/RenderDeviceHooks.h"
#include "Render/Device/RenderGlobalParams.h"
#include "Render/Device/StaticResources.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/PropertySet/PropertySet.h"

namespace {

// Creates the Direct3D 9 device and later resets it through the same path, Create, which takes the
// reset branch once a device exists. Preferences and an options file fill the shared render state,
// the adapter's capabilities narrow it, and the result becomes the present parameters. What hangs
// on the old device is released before the create or reset and rebuilt after it. Setters and
// preference callbacks don't touch the device themselves: those that need a new back buffer raise
// mbResetRequested, and a successful Create clears it. The ready flag is down from the start of
// Create to its last step, so a failed attempt leaves the device inactive.
constexpr const char *kWindowed = "Windowed";
constexpr const char *kForceSoftware = "Force software vertex processing";
constexpr const char *kLightmapsOnly = "Lightmaps only";
constexpr const char *kBaseTextureOnly = "Base Texture only";
constexpr const char *kLowQualityRender = "Low Quality Render";
constexpr const char *kWindowSize = "Window Size";
constexpr const char *kFullscreenSize = "Fullscreen Size";
constexpr const char *kAntiAliasing = "Fullscreen anti-aliasing quality";
constexpr const char *kBackgroundColor = "Background Color";
// The two keys below are looked up in this property set, while the keys above belong to the user
// preferences.
constexpr const char *kRenderOptions = "rendering_system.prop";
constexpr const char *kForcedAlphaZWrites = "Forced Alpha Enables Z Writes";
constexpr const char *kGammaCorrect = "Gamma Correct";
// A stored size beyond this is damage, not a wish (the game window's own limit).
constexpr float kMaxSide = 16384.0f;

// Set once the process chose its effect quality (the first creation that got that far).
bool gQualityChosen = false;
// A failed reset is reported once until a reset succeeds again (the present retries each frame).
bool gResetFailureReported = false;

// The shader version as major << 8 | minor, 0 for none.
uint32_t VersionNumber(DWORD version) { return version == 0 ? 0u : (version & 0xFFFFu); }

// Each text ends with the closing bracket and newline, because the callers print the opening
// bracket themselves. Any result without its own case falls to the last text.
const char *CreateErrorText(HRESULT hr) {
    if (hr == D3DERR_OUTOFVIDEOMEMORY)
        return "D3DERR_OUTOFVIDEOMEMORY)\n";
    if (hr == D3DERR_DEVICELOST)
        return "D3DERR_DEVICELOST)\n";
    if (hr == D3DERR_NOTAVAILABLE)
        return "D3DERR_NOTAVAILABLE)\n";
    if (hr == D3DERR_INVALIDCALL)
        return "D3DERR_INVALIDCALL)\n";
    return "Unknown error)\n";
}

// A size the preferences may hold: both sides at least 1 and not absurd.
bool UsableWindowSize(const Vector2 &size) { return size.x >= 1.0f && size.y >= 1.0f && size.x <= kMaxSide && size.y <= kMaxSide; }

// Overwrites size only when the key exists and holds a usable value, so the caller's current size
// doubles as the default. A missing key is silent; a stored 0x600 is reported and the old size
// stays.
void ReadSize(PropertySet &prefs, const char *key, Vector2 &size) {
    Vector2 stored;
    if (!prefs.GetKeyValue<Vector2>(Symbol(key), stored, 1))
        return;
    if (UsableWindowSize(stored))
        size = stored;
    else
        ConsoleOut(0, "Render") << "The preference \"" << key << "\" holds no usable size; keeping "
                                << static_cast<int>(size.x) << "x" << static_cast<int>(size.y) << ".\n";
}

void OnBackgroundColor(const Color &color) { SetBackgroundColor(color); }
void OnFullscreenSize(const Vector2 &size) { RenderDevice::SetFullscreenSize(size); }

// Every callback is removed before it is added, so a second creation installs none twice.
void InstallPreferenceCallbacks(PropertySet &prefs) {
    // Each removal must name the same key and function as its addition below. A pair that no
    // longer matches would leave the old callback in place and run it twice per change after
    // another installation.
    prefs.RemoveKeyCallback(Symbol(kWindowed), Function1<bool>(&RenderDevice::OnWindowedChanged));
    prefs.RemoveKeyCallback(Symbol(kAntiAliasing), Function1<int>(&RenderDevice::OnAntiAliasingChanged));
    prefs.RemoveKeyCallback(Symbol(kBackgroundColor), Function1<Color>(&OnBackgroundColor));
    prefs.RemoveKeyCallback(Symbol(kLightmapsOnly), Function1<bool>(&RenderDevice::OnLightmapsOnlyChanged));
    prefs.RemoveKeyCallback(Symbol(kBaseTextureOnly), Function1<bool>(&RenderDevice::OnBaseTextureOnlyChanged));
    prefs.RemoveKeyCallback(Symbol(kLowQualityRender), Function1<bool>(&RenderDevice::OnLowQualityRenderChanged));
    prefs.RemoveKeyCallback(Symbol(kFullscreenSize), Function1<Vector2>(&OnFullscreenSize));
    // The clear colour, and every callback the set already had, take their current values now.
    prefs.AddKeyCallback<Color>(Symbol(kBackgroundColor), &OnBackgroundColor);
    prefs.CallAllCallbacks(1);
    // These fire on later changes only.
    prefs.AddKeyCallback<bool>(Symbol(kWindowed), &RenderDevice::OnWindowedChanged);
    prefs.AddKeyCallback<int>(Symbol(kAntiAliasing), &RenderDevice::OnAntiAliasingChanged);
    prefs.AddKeyCallback<bool>(Symbol(kLightmapsOnly), &RenderDevice::OnLightmapsOnlyChanged);
    prefs.AddKeyCallback<bool>(Symbol(kBaseTextureOnly), &RenderDevice::OnBaseTextureOnlyChanged);
    prefs.AddKeyCallback<bool>(Symbol(kLowQualityRender), &RenderDevice::OnLowQualityRenderChanged);
    prefs.AddKeyCallback<Vector2>(Symbol(kFullscreenSize), &OnFullscreenSize);
}

// Chooses the multisample type and quality for the back buffer; answers the levels (0: none).
int32_t ChooseMultisampling(IDirect3D9 *d3d, UINT adapter, D3DPRESENT_PARAMETERS &parameters) {
    // Reads mbSoftwareVertexProcessing as well as the back buffer format and windowed flag in the
    // parameters, so Create must have settled all three before calling. When 0 is returned the
    // parameters keep the no-multisampling values set by the caller.
    const RenderDeviceState &state = RenderDevice::GetState();
    int32_t wanted = RenderDevice::GetAntiAliasingQuality();
    // Leaving here for anything below 1 also keeps the later clamp valid, since its upper bound is
    // the wanted quality and its lower bound is 1.
    if (wanted < 1 || state.mbSoftwareVertexProcessing)
        return 0;
    int32_t levels = 0;
    int32_t successes = 0;
    // Type 1 is the non-maskable type, where the quality level selects the mode, so its support
    // ends the search at once. Otherwise the loop climbs through the maskable sample counts, and
    // each supported type replaces the one before it.
    for (D3DMULTISAMPLE_TYPE type = 1; type <= 15; ++type) {
        DWORD available = 0;
        if (FAILED(d3d->CheckDeviceMultiSampleType(adapter, D3DDEVTYPE_HAL, parameters.BackBufferFormat,
                                                   parameters.Windowed, type, &available)))
            continue;
        // Direct3D reports a count of levels while the parameter is a zero-based index. With 4
        // levels available and 2 wanted, quality is 2, the index stored is 1 and the method
        // returns 2; with 1 available it is 1, index 0, returning 1.
        int32_t quality = std::clamp(static_cast<int32_t>(std::min<DWORD>(available, INT32_MAX)), 1, wanted);
        parameters.MultiSampleType = type;
        parameters.MultiSampleQuality = static_cast<DWORD>(quality - 1);
        levels = quality;
        if (type == 1 || successes >= wanted)
            break;
        ++successes;
    }
    return levels;
}

// Tries formats from richest to plainest, and each needs both the texture operation and texture
// support for the format. An adapter with plain bump mapping but no luminance goes straight to
// V8U8. The final X8R8G8B8 is an ordinary colour format, returned without a support check when no
// bump format fits.
D3DFORMAT ChooseBumpMapFormat(IDirect3D9 *d3d, const D3DCAPS9 &caps, D3DFORMAT displayFormat) {
    auto supported = [&](D3DFORMAT format) {
        return SUCCEEDED(d3d->CheckDeviceFormat(caps.AdapterOrdinal, caps.DeviceType, displayFormat, 0,
                                                D3DRTYPE_TEXTURE, format));
    };
    const bool luminance = (caps.TextureOpCaps & D3DTEXOPCAPS_BUMPENVMAPLUMINANCE) != 0;
    if (luminance && supported(D3DFMT_X8L8V8U8))
        return D3DFMT_X8L8V8U8;
    if (luminance && supported(D3DFMT_L6V5U5))
        return D3DFMT_L6V5U5;
    if ((caps.TextureOpCaps & D3DTEXOPCAPS_BUMPENVMAP) != 0 && supported(D3DFMT_V8U8))
        return D3DFMT_V8U8;
    return D3DFMT_X8R8G8B8;
}

void ReleaseD3D(RenderDeviceState &state) {
    // Clearing the pointer matters as much as the release: Create makes a new Direct3D object only
    // when it finds null here.
    if (state.mpD3D != nullptr)
        state.mpD3D->Release();
    state.mpD3D = nullptr;
}

// What belongs to the old device goes before a reset (and before the first creation, when it
// holds nothing).
void ReleaseDeviceDependents(RenderDeviceState &state) {
    DeviceFontCache::ReleaseAll();
    // The back buffer pointer holds a reference taken by GetRenderTarget. Direct3D 9 refuses a
    // Reset while such a reference is outstanding, so it must go first; the null lets a retry
    // after a failed reset pass through here again.
    if (state.mpBackBuffer != nullptr) {
        state.mpBackBuffer->Release();
        state.mpBackBuffer = nullptr;
    }
    // Level 2 is also the threshold at which Create builds the after-effects and slots, so the two
    // tests must change together. The effect manager is created late in Create, hence the check
    // that it exists.
    if (K7EffectManager::Exists() && state.mShaderLevel >= 2) {
        RenderDevice::ReleaseSlots();
        RenderDevice::DestroyAfterEffects();
        RenderDeviceHooks::Run(&RenderDeviceHooks::mpReleaseAfterEffectCamera);
    }
    RenderDevice::ReleaseShadowDepthBuffer();
    RenderDevice::ReleaseAllTargets();
}

} // namespace

// The result is the starting effect quality: 3 without hardware vertex shaders whatever the
// processor count, otherwise 4 on one processor and 5 on two or more.
int32_t RenderDevice::GetInitialQualityLevel(bool noHardwareVertexShaders, int32_t processors) {
    if (noHardwareVertexShaders)
        return 3;
    return processors >= 2 ? 5 : 4;
}

// Sets mShaderLevel to the weaker of the two shader stages, from 1 to 3, or to 0 with a false
// result when pixel shaders are below 1.4. Vertex shaders 2.0 with pixel shaders 3.0 give level 2.
bool RenderDevice::CheckShaderVersions(const D3DCAPS9 &caps) {
    RenderDeviceState &state = GetState();
    // The capability words carry a marker in their upper half, which is masked off so that
    // versions compare as plain numbers: 0xFFFE0300 becomes 0x0300, version 3.0.
    const uint32_t vs = VersionNumber(caps.VertexShaderVersion);
    const uint32_t ps = VersionNumber(caps.PixelShaderVersion);
    if (ps < 0x0104) {
        ConsoleOut(0, "Render") << "WARNING: Can't use new renderign system -  PS version < 1.4 \n";
        state.mShaderLevel = 0;
        return false;
    }
    const int32_t pixelLevel = ps >= 0x0300 ? 3 : ps >= 0x0200 ? 2 : 1;
    const int32_t vertexLevel = vs >= 0x0300 ? 3 : vs >= 0x0200 ? 2 : vs >= 0x0100 ? 1 : 0;
    state.mbNoHardwareVertexShaders = vertexLevel == 0;
    // Without hardware vertex shaders the pixel level stands alone, because vertex work can run in
    // software. No vertex shaders and pixel shaders 2.0 therefore give level 2, not 0.
    state.mShaderLevel = vertexLevel == 0 ? pixelLevel : std::min(vertexLevel, pixelLevel);
    return true;
}

// Needs the Direct3D object and answers false without it. Only an exact width and height match
// among adapter 0's X8R8G8B8 modes counts; the refresh rate is ignored.
bool RenderDevice::IsDisplayModeSupported(int32_t width, int32_t height) {
    IDirect3D9 *d3d = GetState().mpD3D;
    if (d3d == nullptr)
        return false;
    const UINT count = d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8);
    for (UINT i = 0; i < count; ++i) {
        D3DDISPLAYMODE mode;
        // Both sides are compared as 64-bit values, so a negative width or height can't wrap round
        // and match a large unsigned mode size.
        if (SUCCEEDED(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, i, &mode)) &&
            static_cast<int64_t>(mode.Width) == width && static_cast<int64_t>(mode.Height) == height)
            return true;
    }
    return false;
}

// Appends to the caller's array without clearing it, and entries already there count as known.
// Without a Direct3D object the array stays as it was.
void RenderDevice::GetDisplayResolutions(DCArray<Vector2> &resolutions) {
    IDirect3D9 *d3d = GetState().mpD3D;
    if (d3d == nullptr)
        return;
    const UINT count = d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8);
    for (UINT i = 0; i < count; ++i) {
        D3DDISPLAYMODE mode;
        if (FAILED(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, i, &mode)))
            continue;
        const Vector2 size(static_cast<float>(mode.Width), static_cast<float>(mode.Height));
        bool known = false;
        // The adapter lists a size once for each refresh rate, so repeats are normal. Mode sizes
        // are whole numbers, which makes the tiny squared distance a test for equality: 1280
        // against 1281 differs by 1 and is kept as a new size.
        for (int32_t k = 0; k < resolutions.GetSize() && !known; ++k) {
            const float dx = resolutions[k].x - size.x, dy = resolutions[k].y - size.y;
            known = dx * dx + dy * dy < 1e-6f;
        }
        if (!known)
            resolutions.Add(size);
    }
}

int32_t RenderDevice::GetAntiAliasingQuality() {
    int32_t quality = 0;
    if (PropertySet *prefs = GameEngine::GetPrefsSet())
        prefs->GetKeyValue<int32_t>(Symbol(kAntiAliasing), quality, 1);
    // A stored -1 counts as quality 1 here, while 0 means no multisampling. With no preference set
    // the answer is 0.
    return quality == -1 ? 1 : quality;
}

void RenderDevice::SetAntiAliasingQuality(int32_t quality) {
    // Values below -1 collapse to -1, the one negative value GetAntiAliasingQuality translates.
    quality = std::max(quality, -1);
    if (PropertySet *prefs = GameEngine::GetPrefsSet()) {
        // Writing the value it already holds would only call this back.
        int32_t stored = 0;
        if (!prefs->GetKeyValue<int32_t>(Symbol(kAntiAliasing), stored, 0) || stored != quality)
            prefs->SetKeyValue<int32_t>(Symbol(kAntiAliasing), quality);
    }
    GetState().mbResetRequested = true;
}

// Steps from normal lighting to lightmaps only, then base textures only, then back to normal. If
// both flags are stored as true the lightmap test wins, so the next step is base textures. Without
// preferences nothing changes and the answer is false.
bool RenderDevice::CycleLightingMode() {
    PropertySet *prefs = GameEngine::GetPrefsSet();
    if (prefs == nullptr)
        return false;
    bool lightmaps = false, baseTextures = false;
    prefs->GetKeyValue<bool>(Symbol(kLightmapsOnly), lightmaps, 1);
    prefs->GetKeyValue<bool>(Symbol(kBaseTextureOnly), baseTextures, 1);
    if (lightmaps) {
        lightmaps = false;
        baseTextures = true;
        ConsoleOut(0) << "Base textures only\n";
    } else if (baseTextures) {
        baseTextures = false;
        ConsoleOut(0) << "Normal lighting\n";
    } else {
        lightmaps = true;
        ConsoleOut(0) << "Lightmaps only\n";
    }
    RenderDeviceState &state = GetState();
    // The state takes both flags before the preferences are written, so the callbacks those writes
    // trigger only store values already in place.
    state.mbLightmapsOnly = lightmaps;
    state.mbBaseTextureOnly = baseTextures;
    prefs->SetKeyValue<bool>(Symbol(kLightmapsOnly), lightmaps);
    prefs->SetKeyValue<bool>(Symbol(kBaseTextureOnly), baseTextures);
    return true;
}

void RenderDevice::SetFullscreenSize(const Vector2 &size) {
    RenderDeviceState &state = GetState();
    // An unchanged size returns before anything else. This is also what ends the loop when the
    // preference write below calls back into this method.
    const float dx = size.x - state.mFullscreenSize.x, dy = size.y - state.mFullscreenSize.y;
    if (dx * dx + dy * dy < 1e-6f)
        return;
    if (!UsableWindowSize(size)) {
        ConsoleOut(0, "Render") << "The preference \"" << kFullscreenSize << "\" holds no usable size; keeping "
                                << static_cast<int>(state.mFullscreenSize.x) << "x"
                                << static_cast<int>(state.mFullscreenSize.y) << ".\n";
        return;
    }
    // The state must change before the preference is written. In the other order the callback
    // would still see the old size, write the preference again and recurse.
    state.mFullscreenSize = size;
    if (PropertySet *prefs = GameEngine::GetPrefsSet())
        prefs->SetKeyValue<Vector2>(Symbol(kFullscreenSize), size);
    state.mbResetRequested = true;
}

void RenderDevice::OnWindowedChanged(bool windowed) {
    // The preference already holds the new value, so the toggle is told not to store it. When
    // ToggleWindowed itself wrote the preference, the state already matches and the callback does
    // nothing.
    if (windowed != GetState().mbWindowed)
        ToggleWindowed(false);
}

void RenderDevice::OnAntiAliasingChanged(int quality) { SetAntiAliasingQuality(quality); }
void RenderDevice::OnLightmapsOnlyChanged(bool on) { GetState().mbLightmapsOnly = on; }
void RenderDevice::OnBaseTextureOnlyChanged(bool on) { GetState().mbBaseTextureOnly = on; }
void RenderDevice::OnLowQualityRenderChanged(bool on) { GetState().mbLowQualityRender = on; }

// Flips the mode and the window's style at once, but leaves the display mode and back buffer to
// the next Create through the reset request. Pass store as false when the change came from the
// preference itself.
void RenderDevice::ToggleWindowed(bool store) {
    RenderDeviceState &state = GetState();
    state.mbWindowed = !state.mbWindowed;
    if (store) {
        if (PropertySet *prefs = GameEngine::GetPrefsSet())
            prefs->SetKeyValue<bool>(Symbol(kWindowed), state.mbWindowed);
    }
    if (GameWindow *window = GameWindow::Get()) {
        if (state.mbWindowed)
            window->ApplyWindowedStyle();
        else
            window->ApplyFullscreenStyle();
    }
    state.mbResetRequested = true;
}

void RenderDevice::ApplyWindowSize(int width, int height) {
    RenderDeviceState &state = GetState();
    const Vector2 size(static_cast<float>(width), static_cast<float>(height));
    const float dx = size.x - state.mWindowSize.x, dy = size.y - state.mWindowSize.y;
    // Repeated sizes and unusable ones, such as a client area of 0 by 0, are dropped without a
    // reset request, so the last good window size survives.
    if (dx * dx + dy * dy < 1e-6f || !UsableWindowSize(size))
        return;
    state.mWindowSize = size;
    if (PropertySet *prefs = GameEngine::GetPrefsSet())
        prefs->SetKeyValue<Vector2>(Symbol(kWindowSize), size);
    state.mbResetRequested = true;
}

void RenderDevice::RequestReset() { GetState().mbResetRequested = true; }

bool RenderDevice::IsActive() {
    const RenderDeviceState &state = GetState();
    // A device pointer alone is not enough: after a failed reset the device still exists but
    // mbReady stays false until a later Create succeeds.
    return state.mpDevice != nullptr && state.mbReady;
}

// Copies red, green and blue only; the clear colour's alpha keeps its present value.
void SetBackgroundColor(const Color &color) {
    Color &clear = RenderDevice::GetState().mClearColor;
    clear.r = color.r;
    clear.g = color.g;
    clear.b = color.b;
}

// Selects the recording backend and then runs the ordinary Create. The configuration must be set
// first because Create makes the Direct3D object. The windowed flag and size set here are starting
// values, which Create still replaces from a preference set if one holds them.
bool RenderDevice::CreateRecording(const RecordingDeviceOptions &options) {
    K7RenderStateBlock::InitializeLayout();
    K7SamplerStateBlock::InitializeLayout();
    D3D9Configuration configuration;
    configuration.backend = D3D9BackendKind::Recorder;
    configuration.recorder = options.mpCallRecorder;
    D3D9SetConfiguration(configuration);
    sState.mbWindowed = true;
    sState.mWindowSize = options.mWindowSize;
    sState.mbResourcesOnly = options.mbResourcesOnly;
    return Create(nullptr);
}

// Serves first creation and reset alike, told apart by whether mpDevice is set. The order is fixed
// by what each step reads: preferences, capabilities, sizes, present parameters, then the device
// and all that is built on it. A false result leaves mbReady down.
bool RenderDevice::Create(WindowHandle window) {
    RenderDeviceState &state = GetState();
    // Not ready until the device is made.
    state.mbReady = false;
    // The preferences that choose the device.
    PropertySet *prefs = GameEngine::GetPrefsSet();
    bool forceSoftware = false;
    if (prefs != nullptr) {
        prefs->GetKeyValue<bool>(Symbol(kWindowed), state.mbWindowed, 1);
        prefs->GetKeyValue<bool>(Symbol(kForceSoftware), forceSoftware, 1);
        prefs->GetKeyValue<bool>(Symbol(kLightmapsOnly), state.mbLightmapsOnly, 1);
        prefs->GetKeyValue<bool>(Symbol(kBaseTextureOnly), state.mbBaseTextureOnly, 1);
        prefs->GetKeyValue<bool>(Symbol(kLowQualityRender), state.mbLowQualityRender, 1);
        ReadSize(*prefs, kWindowSize, state.mWindowSize);
        ReadSize(*prefs, kFullscreenSize, state.mFullscreenSize);
    }
    // The options are held until the end of the operation.
    bool gammaRequested = false;
    Handle<PropertySet> options;
    if (FileSysBase::GetInstance() != nullptr)
        options = Handle<PropertySet>(String(kRenderOptions));
    if (PropertySet *set = options.GetObject()) {
        if (set->ExistKey(Symbol(kForcedAlphaZWrites), true))
            set->GetKeyValue<bool>(Symbol(kForcedAlphaZWrites), state.mbForcedAlphaEnablesZWrites, 1);
        if (set->ExistKey(Symbol(kGammaCorrect), true))
            set->GetKeyValue<bool>(Symbol(kGammaCorrect), gammaRequested, 1);
    }
    // A null window keeps the handle from an earlier call, so a reset needs no window argument.
    if (window != nullptr)
        state.mhWnd = window;
    if (state.mpD3D == nullptr) {
        state.mpD3D = Direct3DCreate9(D3D_SDK_VERSION);
        if (state.mpD3D == nullptr)
            return false;
    }
    IDirect3D9 *d3d = state.mpD3D;
    // The first adapter that answers its capabilities.
    UINT adapter = 0;
    D3DCAPS9 caps;
    const UINT adapters = d3d->GetAdapterCount();
    // If no adapter answers, the index stays 0 and the query after the loop decides.
    for (UINT i = 0; i < adapters; ++i) {
        D3DADAPTER_IDENTIFIER9 identifier;
        d3d->GetAdapterIdentifier(i, 0, &identifier);
        if (SUCCEEDED(d3d->GetDeviceCaps(i, D3DDEVTYPE_HAL, &caps))) {
            adapter = i;
            break;
        }
    }
    // Zeroed first so that a query that fills nothing in leaves shader version 0, which
    // CheckShaderVersions rejects.
    caps = D3DCAPS9();
    d3d->GetDeviceCaps(adapter, D3DDEVTYPE_HAL, &caps);
    // Shaders the device cannot run are a failure.
    if (!CheckShaderVersions(caps)) {
        // The Direct3D object is given up only when no device was made from it; an existing device
        // keeps it for the next reset attempt.
        if (state.mpDevice == nullptr)
            ReleaseD3D(state);
        return false;
    }
    // A full-screen size the adapter cannot show becomes the closest one it can.
    if (!state.mbWindowed) {
        const int32_t width = static_cast<int32_t>(state.mFullscreenSize.x);
        const int32_t height = static_cast<int32_t>(state.mFullscreenSize.y);
        if (!IsDisplayModeSupported(width, height)) {
            ConsoleOut(0) << "Display does not support " << width << "x" << height << " in fullscreen.\n";
            // The closest mode replaces the state's own full-screen size, so the message, the
            // preference and the present parameters below all use the corrected value.
            FindClosestDisplayMode(state.mFullscreenSize.x, state.mFullscreenSize.y);
            ConsoleOut(0) << "Switching to " << static_cast<int32_t>(state.mFullscreenSize.x) << "x"
                          << static_cast<int32_t>(state.mFullscreenSize.y) << ".\n";
            if (prefs != nullptr) {
                state.mWindowSize = Vector2(800.0f, 450.0f);
                prefs->SetKeyValue<Vector2>(Symbol(kWindowSize), state.mWindowSize);
                // The callback this write may trigger finds the state already holding the size and
                // returns, so no extra work follows.
                prefs->SetKeyValue<Vector2>(Symbol(kFullscreenSize), state.mFullscreenSize);
            }
        }
    }
    // The adapter's display mode.
    D3DDISPLAYMODE displayMode;
    if (FAILED(d3d->GetAdapterDisplayMode(adapter, &displayMode))) {
        if (state.mpDevice == nullptr)
            ReleaseD3D(state);
        return false;
    }
    // What belonged to the previous device goes.
    ReleaseDeviceDependents(state);
    // The presentation parameters, from the window or full-screen size.
    D3DPRESENT_PARAMETERS parameters;
    const Vector2 &size = state.mbWindowed ? state.mWindowSize : state.mFullscreenSize;
    parameters.BackBufferWidth = static_cast<UINT>(size.x);
    parameters.BackBufferHeight = static_cast<UINT>(size.y);
    // A 32-bit desktop gets a back buffer with alpha. For other desktop formats the value is
    // unknown, which in windowed mode tells Direct3D to take the current display format.
    parameters.BackBufferFormat = (displayMode.Format == D3DFMT_X8R8G8B8 || displayMode.Format == D3DFMT_A8R8G8B8)
                                      ? D3DFMT_A8R8G8B8
                                      : D3DFMT_UNKNOWN;
    parameters.BackBufferCount = 1;
    parameters.MultiSampleType = D3DMULTISAMPLE_NONE;
    parameters.MultiSampleQuality = 0;
    // Direct3D 9 allows multisampling only with the discard swap effect, so changing this would
    // break the types ChooseMultisampling picks.
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.hDeviceWindow = state.mhWnd;
    parameters.Windowed = state.mbWindowed ? TRUE : FALSE;
    parameters.EnableAutoDepthStencil = TRUE;
    parameters.AutoDepthStencilFormat = D3DFMT_D24S8;
    // Depth and stencil contents are undefined after a present, so no frame may rely on the
    // previous frame's depth.
    parameters.Flags = D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL;
    parameters.FullScreen_RefreshRateInHz = 0;
    // Windowed presents don't wait for the vertical blank; full-screen ones wait for one.
    parameters.PresentationInterval = state.mbWindowed ? D3DPRESENT_INTERVAL_IMMEDIATE : D3DPRESENT_INTERVAL_ONE;
    state.mBackBufferWidth = static_cast<int32_t>(parameters.BackBufferWidth);
    state.mBackBufferHeight = static_cast<int32_t>(parameters.BackBufferHeight);
    ConsoleOut(2) << "sBackbufferWidth" << "=" << state.mBackBufferWidth << "," << "sBackbufferHeight" << "="
                  << state.mBackBufferHeight << "," << "\n";
    // Vertex shaders in hardware where the device has them.
    const bool hardwareVertexShaders = VersionNumber(caps.VertexShaderVersion) >= 0x0101;
    if (VersionNumber(caps.PixelShaderVersion) < 0x0101)
        ConsoleOut(0) << "Display adapter does not support pixel shaders. Using fixed pipeline.\n";
    state.mbSoftwareVertexProcessing = !hardwareVertexShaders || forceSoftware;
    if (state.mbSoftwareVertexProcessing)
        ConsoleOut(0) << "Display adapter does not support vertex shaders. Using software processing.\n";
    // Gamma correction only where asked for and supported.
    state.mbGammaCorrect = false;
    // Needs sRGB writes to the back buffer format and sRGB reads from all five texture formats
    // below. One missing read format turns the whole feature off, since mixing corrected and
    // uncorrected textures would give wrong brightness.
    if (gammaRequested &&
        SUCCEEDED(d3d->CheckDeviceFormat(adapter, D3DDEVTYPE_HAL, displayMode.Format, D3DUSAGE_QUERY_SRGBWRITE,
                                         D3DRTYPE_TEXTURE, parameters.BackBufferFormat))) {
        state.mbGammaCorrect = true;
        for (D3DFORMAT format : {D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_DXT5, D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8}) {
            if (FAILED(d3d->CheckDeviceFormat(adapter, D3DDEVTYPE_HAL, displayMode.Format, D3DUSAGE_QUERY_SRGBREAD,
                                              D3DRTYPE_TEXTURE, format))) {
                state.mbGammaCorrect = false;
                break;
            }
        }
    }
    // Multisampling, then reset the device or make a new one.
    state.mMultiSampleLevels = ChooseMultisampling(d3d, adapter, parameters);
    if (state.mpDevice != nullptr) {
        // A reset whose result is not success leaves the request standing and rebuilds
        // nothing: the next present tries again.
        state.mpDevice->SetSoftwareVertexProcessing(state.mbSoftwareVertexProcessing ? TRUE : FALSE);
        // Direct3D 9 fails a Reset while resources in the default pool are alive, so the render
        // resources must hear of the loss before the call.
        K7RenderResource::NotifyAllDeviceLost();
        HRESULT hr = state.mpDevice->Reset(&parameters);
        if (FAILED(hr)) {
            if (!gResetFailureReported)
                ConsoleOut(0, "Render") << "Failed to reset D3D device! (" << CreateErrorText(hr);
            gResetFailureReported = true;
            // The old dependents are already released at this point, so drawing can't resume with
            // them; the standing request and the lowered ready flag carry the state over to the
            // next attempt.
            state.mbResetRequested = true;
            return false;
        }
        gResetFailureReported = false;
    } else {
        // Mixed processing lets SetSoftwareVertexProcessing switch the mode on a living device, so
        // a changed software preference takes effect on a reset. The preserve flag stops Direct3D
        // from lowering the calling thread's floating-point precision.
        const DWORD flags = (hardwareVertexShaders ? D3DCREATE_MIXED_VERTEXPROCESSING
                                                   : D3DCREATE_SOFTWARE_VERTEXPROCESSING) |
                            D3DCREATE_FPU_PRESERVE;
        IDirect3DDevice9 *device = nullptr;
        HRESULT hr = d3d->CreateDevice(adapter, D3DDEVTYPE_HAL, state.mhWnd, flags, &parameters, &device);
        // The Direct3D object is kept on this failure, so another Create reuses it and tries the
        // device again.
        if (FAILED(hr) || device == nullptr) {
            ConsoleOut(0) << "Failed to create D3D device! (" << CreateErrorText(hr);
            return false;
        }
        state.mpDevice = device;
        device->SetSoftwareVertexProcessing(state.mbSoftwareVertexProcessing ? TRUE : FALSE);
        // Only the creation branch installs the callbacks; they stay in place across resets.
        if (prefs != nullptr)
            InstallPreferenceCallbacks(*prefs);
    }
    IDirect3DDevice9 *device = state.mpDevice;
    // The back buffer and its gamma.
    device->SetRenderState(D3DRS_SRGBWRITEENABLE, state.mbGammaCorrect ? TRUE : FALSE);
    // This call adds a reference to the back buffer, which ReleaseDeviceDependents must give back
    // before the next reset.
    device->GetRenderTarget(0, &state.mpBackBuffer);
    // A device short of texture stages is held to low quality.
    state.mbLowQualityForced = caps.MaxTextureBlendStages < 4 || caps.MaxSimultaneousTextures < 4 ||
                               (caps.TextureOpCaps & D3DTEXOPCAPS_MODULATE2X) == 0 ||
                               (caps.TextureOpCaps & D3DTEXOPCAPS_MODULATEALPHA_ADDCOLOR) == 0;
    // The forced flag is separate from mbLowQualityRender, so weak hardware doesn't overwrite the
    // user's own choice.
    if (state.mbLowQualityForced)
        ConsoleOut(0) << "Forcing low quality render mode because of the video hardware caps\n";
    // A new or reset device starts from default states, so remembered values no longer describe it
    // and could hide a state change that is needed.
    ClearDeviceStateCaches();
    // The bump map format.
    state.mBumpMapFormat = ChooseBumpMapFormat(d3d, caps, displayMode.Format);
    // Texture filtering, better at higher shader levels.
    state.mMinFilter = state.mMipFilter = state.mMagFilter = D3DTEXF_LINEAR;
    if (state.mShaderLevel >= 3) {
        if ((caps.TextureFilterCaps & D3DPTFILTERCAPS_MINFANISOTROPIC) != 0)
            state.mMinFilter = D3DTEXF_ANISOTROPIC;
        if ((caps.TextureFilterCaps & D3DPTFILTERCAPS_MAGFANISOTROPIC) != 0)
            state.mMagFilter = D3DTEXF_ANISOTROPIC;
        state.mMipFilter = (caps.TextureFilterCaps & D3DPTFILTERCAPS_MIPFLINEAR) != 0 ? D3DTEXF_LINEAR : D3DTEXF_POINT;
        // Sampler states return to their defaults on a reset, so the limit is set again each time.
        // It is capped at 4: a device offering 16 gets 4, one offering 2 gets 2.
        if (state.mMinFilter == D3DTEXF_ANISOTROPIC || state.mMagFilter == D3DTEXF_ANISOTROPIC)
            for (DWORD sampler = 0; sampler < kTextureStages; ++sampler)
                device->SetSamplerState(sampler, D3DSAMP_MAXANISOTROPY, std::min<DWORD>(caps.MaxAnisotropy, 4));
    }
    // The effects for this device.
    K7EffectManager::Create();
    state.mbSamplerCacheResetRequested = true;
    // Runs after the effect manager is created and mirrors the release in ReleaseDeviceDependents,
    // so a reset at level 2 or above tears these down and builds them again.
    if (state.mShaderLevel >= 2 && !state.mbResourcesOnly) {
        InitAfterEffects();
        InitSlots();
    }
    // A device for resources only draws nothing: the quality stays to the first device that
    // draws.
    if (!gQualityChosen && !state.mbResourcesOnly) {
        // Later resets skip this block, so a quality level changed since the first creation isn't
        // put back to the initial one.
        gQualityChosen = true;
        RenderGlobalParams::SetShadowRenderingQuality(2);
        K7EffectManager::SetQualityLevel(
            GetInitialQualityLevel(state.mbNoHardwareVertexShaders, GameEngine::GetProcessorCount()));
    }
    InitStaticResources();
    // A windowed game's window takes the back buffer's size.
    auto *gameWindow = dynamic_cast<GameWindow_SDL *>(GameWindow::Get());
    if (state.mbWindowed && gameWindow != nullptr) {
        // The position is restored before the client area is resized to the stored window size.
        GameWindow::RestorePosition();
        gameWindow->ResizeClient(static_cast<int>(state.mWindowSize.x), static_cast<int>(state.mWindowSize.y));
    }
    // Lighting is the effects' work, not the device's.
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    if (FileSysBase *fileSystem = FileSysBase::GetInstance())
        fileSystem->SetCurrentRootDirectory(2);
    // Drops the video memory copies of managed resources. Their system memory copies remain, and
    // Direct3D uploads them again when they are next used.
    device->EvictManagedResources();
    // Bringing the window to the front is the window system's business here.
    if (!state.mbWindowed && gameWindow != nullptr) {
        // The look first (written only where it changes), then the display mode of this size.
        gameWindow->ApplyFullscreenStyle();
        gameWindow->GetPlatformWindow().SetFullscreen(true, state.mBackBufferWidth, state.mBackBufferHeight);
    }
    // The hook runs with the device and static resources in place but before mbReady is raised, so
    // IsActive still answers false inside it on this path.
    RenderDeviceHooks::Run(&RenderDeviceHooks::mpDeviceReady);
    // A forced aspect ratio sets the viewport.
    if (state.mbForceAspectRatio) {
        // FitViewport works from the new back buffer size, so the viewport has to be computed
        // again after each reset that changes it.
        RenderViewport viewport;
        FitViewport(state.mBackBufferWidth, state.mBackBufferHeight, viewport);
        SetViewport(viewport);
    }
    // The device is ready: every cached state is stale.
    InvalidateRenderStateBlock();
    // Clearing this at the end also drops requests raised while Create was running, for example by
    // preference callbacks, as the finished device already reflects this pass.
    state.mbResetRequested = false;
    state.mbReady = true;
    return true;
}

// Puts the shared state, the cache and the two file-level flags back to their starting values. The
// device and Direct3D pointers are overwritten without a Release here, so whoever calls this must
// have given those objects up first.
void RenderDevice::ResetProcessDefaults() {
    sState = RenderDeviceState();
    sCache = RenderDeviceStateCache();
    gQualityChosen = false;
    gResetFailureReported = false;
    // The quality level is chosen once per process with the first device.
    K7EffectManager::ResetProcessDefaults();
}

// Constant initialisation means the state is valid before any dynamic initialiser runs, so static
// objects elsewhere may reach it whatever their construction order.
constinit RenderDeviceState RenderDevice::sState;
