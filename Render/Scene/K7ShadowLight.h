// K7ShadowLight: the shadow state of one shadow-casting light of a scene: the light's shadow
// cameras (each with its shadow factor and whether it casts this frame) and the shadow-map
// render targets drawn from them. SceneShadowLights is the scene's list of them, made with the
// scene and destroyed with it: it answers which lights cast shadows and, for a light, its shadow
// maps. The shadow passes that draw the maps fill the lists; the shadows parameter block and
// the shadow-map blurs read them.
//
// Order: lights in the order they were added (a light is listed once); a light whose shadow-map
// list has not been given (mbHasShadowMaps false) casts no shadow this frame.
// Invariants: at most one record per light; a light leaving its scene leaves this list too.
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

class Camera;
class K7RenderTarget;
class LightInstance;
class Scene;

class K7ShadowLight {
public:
    static constexpr int32_t kMaxCameras = 8;

    struct ShadowCamera {
        Camera *mpCamera = nullptr;
        float mShadowFactor = 1.0f;
        bool mbEnabled = true;
    };

    explicit K7ShadowLight(LightInstance *light) : mpLight(light) {}

    // Whether shadow camera i casts this frame (false for i above 7 and past the cameras).
    bool IsCameraEnabled(int32_t i) const {
        return i >= 0 && i < kMaxCameras && i < static_cast<int32_t>(mCameras.size()) &&
               mCameras[static_cast<size_t>(i)].mbEnabled;
    }
    int32_t GetCameraCount() const { return static_cast<int32_t>(mCameras.size()); }

    LightInstance *mpLight;
    std::vector<ShadowCamera> mCameras;
    // The shadow maps, one per shadow camera in camera order, valid while mbHasShadowMaps.
    std::vector<K7RenderTarget *> mShadowMaps;
    bool mbHasShadowMaps = false;
};

class SceneShadowLights {
public:
    explicit SceneShadowLights(Scene *scene) : mpScene(scene) {}
    SceneShadowLights(const SceneShadowLights &) = delete;
    SceneShadowLights &operator=(const SceneShadowLights &) = delete;

    // The record of a light, made when missing.
    K7ShadowLight &AddLight(LightInstance *light);
    K7ShadowLight *Find(const LightInstance *light);
    void RemoveLight(const LightInstance *light);
    void Clear() { mLights.clear(); }

    // Appends the shadow-casting lights; false when there are none.
    bool GetShadowCastingLights(std::vector<K7ShadowLight *> &lights);
    // The shadow maps of a light; null when it has not been given them.
    const std::vector<K7RenderTarget *> *GetShadowMaps(const LightInstance *light);
    // Every shadow map of the shadow-casting lights, light by light (the shadow-map blurs' order).
    void CollectShadowMaps(std::vector<K7RenderTarget *> &maps);

    Scene *GetScene() const { return mpScene; }

private:
    Scene *mpScene;
    // A list: records keep their addresses while others come and go.
    std::list<K7ShadowLight> mLights;
};
