// The scene's 51 keys: their callbacks, registered by the scene module on the scene agent's
// property set in this order, and what each does to the scene.
//
// Most keys store their value in a scene field; the fog and specular keys then invalidate the
// render objects of visible agents; "Scene Enable Stop Motion" and "Exclude From Save Games" set
// bits 0x2 and 0x1 of the flag word; "Scene Render Priority" moves an open scene in the open-scene
// list; "Scene Time Scale" marks the scene's playback controllers when it changes; the audio keys
// set the engine-wide scene audio values (Scene/SceneAudio.h); "Walk Boxes" locks and loads the new
// walk boxes; "Active Camera" picks a layer's camera (below). Note that "2D Shadow Background
// Intensity" sets m2DShadowBIntensity and "2D Shadow Contour Intensity" m2DShadowCIntensity.
//
// How each callback takes its value: by value (call kind 6) for bool, int, float, the walk-box
// handle and the reverb preset; by reference (kind 9) for "Ambient Color", "Shadow Color", "Glow
// Clear Color", "Active Camera" and "Scene Preloadable"; by address (kind 7) for "FX Color Tint"
// and "Fog Color".
//
// Bad values: a NaN or infinite float is refused by every float key (the field keeps its value);
// the audio keys refuse negative values too, and the reverb preset one outside the preset table.
#include <cmath>

#include "Animation/Playback/PlaybackController.h"
#include "Core/Console.h"
#include "Render/Scene/RenderObjectInterface.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"
#include "Scene/SceneAudio.h"
#include "Sound/SoundReverbPreset.h"

namespace {

// One key: its name and how its callback is registered.
struct KeyBinding {
    const char *mpName;
    bool (*mpRegister)(PropertySet &props, const Symbol &key, Scene *scene);
};

template <class T, auto Fn> bool Bind(PropertySet &props, const Symbol &key, Scene *scene) {
    return props.AddCallback<Scene, T>(key, scene, Fn);
}

template <class T, T Scene::*Member, bool Invalidate = false> constexpr auto kStore = &Scene::SetMemberKey<T, Member, Invalidate>;

constexpr KeyBinding kKeyBindings[] = {
    {"Ambient Color", &Bind<Color, &Scene::SetColorKey<&Scene::mAmbientColor>>},
    {"Shadow Color", &Bind<Color, &Scene::SetColorKey<&Scene::mShadowColor>>},
    {"Scene Enable Stop Motion", &Bind<bool, &Scene::SetFlagKey<Scene::eEnableStopMotion>>},
    {"Active Camera", &Bind<String, &Scene::SetActiveCameraKey>},
    {"Walk Boxes", &Bind<Handle<WalkBoxes>, &Scene::SetWalkBoxesKey>},
    {"Scene Render Priority", &Bind<int, &Scene::SetRenderPriority>},
    {"Exclude From Save Games", &Bind<bool, &Scene::SetFlagKey<Scene::eExcludeFromSaveGames>>},
    {"Scene Time Scale", &Bind<float, &Scene::SetTimeScaleKey>},
    {"Scene Input Enabled", &Bind<bool, kStore<bool, &Scene::mbInputEnabled>>},
    {"Scene Audio: Master", &Bind<float, &Scene::SetAudioFactorKey<SceneAudio::eMaster>>},
    {"Scene Audio: Voice", &Bind<float, &Scene::SetAudioFactorKey<SceneAudio::eVoice>>},
    {"Scene Audio: SFX", &Bind<float, &Scene::SetAudioFactorKey<SceneAudio::eSFX>>},
    {"Scene Audio: Music", &Bind<float, &Scene::SetAudioFactorKey<SceneAudio::eMusic>>},
    {"Scene Audio: Ambient", &Bind<float, &Scene::SetAudioFactorKey<SceneAudio::eAmbient>>},
    {"Scene Audio Reverb", &Bind<SoundReverbPreset, &Scene::SetReverbPresetKey>},
    {"Scene Audio Reverb Scale", &Bind<float, &Scene::SetReverbScaleKey>},
    {"Scene Preloadable", &Bind<bool, &Scene::SetPreloadableKey>},
    {"After Effects Enabled", &Bind<bool, kStore<bool, &Scene::mbAfterEffectEnabled>>},
    {"Glow Clear Color", &Bind<Color, &Scene::SetColorKey<&Scene::mGlowClearColor>>},
    {"2D Shadow Enabled", &Bind<bool, kStore<bool, &Scene::mb2DShadowEnabled>>},
    {"2D Shadow Size", &Bind<float, kStore<float, &Scene::m2DShadowSize>>},
    {"2D Shadow Background Intensity", &Bind<float, kStore<float, &Scene::m2DShadowBIntensity>>},
    {"2D Shadow Contour Intensity", &Bind<float, kStore<float, &Scene::m2DShadowCIntensity>>},
    {"2D Shadow Min Z", &Bind<float, kStore<float, &Scene::m2DShadowZMin>>},
    {"2D Shadow Max Z", &Bind<float, kStore<float, &Scene::m2DShadowZMax>>},
    {"FX Color Enabled", &Bind<bool, kStore<bool, &Scene::mFXColorActive>>},
    {"FX Color Tint", &Bind<Color, &Scene::SetColorPointerKey<&Scene::mFXColor>>},
    {"FX Color Opacity", &Bind<float, kStore<float, &Scene::mFXColorOpacity>>},
    {"FX Levels Enabled", &Bind<bool, kStore<bool, &Scene::mFXLevelsActive>>},
    {"FX Levels Black Point", &Bind<float, kStore<float, &Scene::mFXLevelsBlack>>},
    {"FX Levels White Point", &Bind<float, kStore<float, &Scene::mFXLevelsWhite>>},
    {"FX Levels Intensity", &Bind<float, kStore<float, &Scene::mFXLevelsIntensity>>},
    {"FX Levels Saturation R", &Bind<float, kStore<float, &Scene::mFXLevelsSaturationR>>},
    {"FX Levels Saturation G", &Bind<float, kStore<float, &Scene::mFXLevelsSaturationG>>},
    {"FX Levels Saturation B", &Bind<float, kStore<float, &Scene::mFXLevelsSaturationB>>},
    {"FX Levels Saturation RGB", &Bind<float, kStore<float, &Scene::mFXLevelsSaturationRGB>>},
    {"Fog Enabled", &Bind<bool, kStore<bool, &Scene::mbFogEnabled, true>>},
    {"Fog Color", &Bind<Color, &Scene::SetColorPointerKey<&Scene::mFogColor, true>>},
    {"Fog Near Plane", &Bind<float, kStore<float, &Scene::mFogNearPlane, true>>},
    {"Fog Far Plane", &Bind<float, kStore<float, &Scene::mFogFarPlane, true>>},
    {"FX Cartoon Enabled", &Bind<bool, kStore<bool, &Scene::mbCartoonEnabled>>},
    {"FX Cartoon Size", &Bind<float, kStore<float, &Scene::mCartoonSize>>},
    {"FX Cartoon Color Size", &Bind<float, kStore<float, &Scene::mCartoonColorSize>>},
    {"Frame Buffer Scale Override", &Bind<bool, kStore<bool, &Scene::mbFrameBufferScaleOverride>>},
    {"Frame Buffer Scale Factor", &Bind<float, kStore<float, &Scene::mFrameBufferScaleFactor>>},
    {"Specular Multiplier Enabled", &Bind<bool, kStore<bool, &Scene::mbSpecularMultiplierEnabled, true>>},
    {"Specular Color Multiplier", &Bind<float, kStore<float, &Scene::mSpecularColorMultiplier, true>>},
    {"Specular Intensity Multiplier", &Bind<float, kStore<float, &Scene::mSpecularIntensityMultiplier, true>>},
    {"Specular Exponent Multiplier", &Bind<float, kStore<float, &Scene::mSpecularExponentMultiplier, true>>},
    {"HDR lightmaps Enabled", &Bind<bool, kStore<bool, &Scene::mbHDRLightmapsEnabled>>},
    {"HDR lightmaps Intensity", &Bind<float, kStore<float, &Scene::mHDRLightmapsIntensity>>},
};
constexpr int32_t kKeyCount = static_cast<int32_t>(sizeof kKeyBindings / sizeof kKeyBindings[0]);
static_assert(kKeyCount == 51, "the scene has 51 keys");

// The keys' Symbols, built once.
const Symbol *KeySymbols() {
    static const Symbol *sSymbols = [] {
        auto *symbols = new Symbol[kKeyCount];
        for (int32_t i = 0; i < kKeyCount; ++i)
            symbols[i] = Symbol(kKeyBindings[i].mpName);
        return symbols;
    }();
    return sSymbols;
}

bool IsFiniteValue(float value) { return std::isfinite(value); }
template <class T> bool IsFiniteValue(const T &) { return true; }

} // namespace

void Scene::RegisterKeyCallbacks(PropertySet &props) {
    const Symbol *symbols = KeySymbols();
    for (int32_t i = 0; i < kKeyCount; ++i)
        kKeyBindings[i].mpRegister(props, symbols[i], this);
}

// ---- Stored values -----------------------------------------------------------------------------

template <class T, T Scene::*Member, bool Invalidate> void Scene::SetMemberKey(T value) {
    if (!IsFiniteValue(value))
        return;
    this->*Member = value;
    if constexpr (Invalidate)
        InvalidateRenderObjects();
}

template <Color Scene::*Member> void Scene::SetColorKey(const Color &value) { this->*Member = value; }

template <Color Scene::*Member, bool Invalidate> void Scene::SetColorPointerKey(Color *value) {
    if (value == nullptr)
        return;
    this->*Member = *value;
    if constexpr (Invalidate)
        InvalidateRenderObjects();
}

template <uint32_t Bit> void Scene::SetFlagKey(bool on) {
    if (on)
        mFlags.mFlags |= Bit;
    else
        mFlags.mFlags &= ~Bit;
}

template <int32_t Group> void Scene::SetAudioFactorKey(float factor) {
    SceneAudio::SetFactor(static_cast<SceneAudio::Group>(Group), factor);
}

void Scene::SetPreloadableKey(const bool &on) { mbPreloadable = on; }

void Scene::SetReverbScaleKey(float scale) { SceneAudio::SetReverbScale(scale); }

void Scene::SetReverbPresetKey(SoundReverbPreset preset) { SceneAudio::SetReverbPreset(preset.mPreset); }

// ---- Keys with more to do -----------------------------------------------------------------------

void Scene::SetTimeScaleKey(float timeScale) {
    if (!std::isfinite(timeScale) || timeScale == mTimeScale)
        return;
    mTimeScale = timeScale;
    // Each controller this scene scales takes the new scale at its next advance.
    PlaybackController::MarkSceneControllersTimeChanged(this);
}

void Scene::SetWalkBoxesKey(Handle<WalkBoxes> walkBoxes) {
    // The old walk boxes lose their lock as the new ones gain theirs; the new ones load now.
    mhWalkBoxes = walkBoxes;
    if (!mhWalkBoxes.IsNull())
        mhWalkBoxes.GetObject();
}

void Scene::SetActiveCameraKey(const String &value) {
    // "layer:agent"; without a colon both parts are the whole value.
    const size_t colon = value.find(':');
    const String layerName = colon == String::npos ? value : value.substr(0, colon);
    const String agentName = colon == String::npos ? value : value.substr(colon + 1);
    if (layerName.empty())
        return;
    // A layer's new camera runs the camera-change functions, which may remove layers or close the
    // scene: the layers are taken first and each is looked up again before it is used.
    struct Target {
        CameraLayer *mpLayer;
        int32_t mPriority;
    };
    DArray<Target> targets;
    CameraLayer *defaultLayer = GetDefaultCameraLayer();
    for (CameraLayer *layer = mCameraLayers.GetHead(); layer != nullptr; layer = CameraLayerList::Next(layer)) {
        if (layer == defaultLayer && agentName.empty())
            continue;
        if (layer->mName == layerName)
            targets.Add(Target{layer, layer->mPriority});
    }
    WeakPtr<Scene> self(this);
    for (const Target &target : targets) {
        if (!self || !mCameraLayers.Contains(target.mpLayer) || target.mpLayer->mName != layerName ||
            target.mpLayer->mPriority != target.mPriority)
            continue;
        target.mpLayer->SetCameraByAgentName(agentName);
    }
}
