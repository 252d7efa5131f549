// SceneShadowMaps: a scene's shadows. Shadows are drawn per pair of a shadow-casting light (type 3
// "Directional casting shadows" or 4 "Point casting shadows", switched on) and a caster (a mesh
// object with "Cast Shadow" on whose agent shows): each pair gets its own square shadow map into
// which only that caster is drawn, white-cleared, in render pass 6, from one of the light's shadow
// cameras framing the caster's bounding sphere.
//
// Once a frame the render driver runs Update (through Scene::UpdateShadows): it collects the
// casters and lights, pairs them through the light groups (a caster goes with the group of its
// texture whose name Symbol is lowest among those naming an existing group; the caster joins a
// light once for every time the light is in that group), places the cameras, borrows one render
// target per pair (512 x 512, kind 2) and the one shadow depth buffer shared by every scene, and
// draws the maps. The pairing is kept while the caster and light lists stay the same, so a change
// of groups alone does not pair anew. ReleaseAll (Scene::ReleaseShadowMaps) gives every map back
// at the frame's end and empties the map lists, and the depth buffer goes back with it; when the
// device goes (loss, reset, shut-down) ReleaseDepthBuffer gives the depth buffer back and empties
// every open scene's map lists, so nobody reads a map of the old device.
//
// Bounds and failures: a light takes at most eight casters (one per shadow camera); with more, or
// with a camera, map or depth buffer that cannot be had, or without casters or lights, Update
// answers false, draws nothing, and the maps taken go back at the frame's end. Receivers see the
// lights in map order; the shadow parameter block takes the first eight (its room).
//
// Order: lights by address (the map's order), fixed while they live. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Core/Containers/DArray.h"
#include "Core/Containers/Map.h"
#include "Core/Math/BoundingBox.h"
#include "Render/Scene/K7ShadowLight.h"
#include "Render/Scene/LightInstance.h"

class K7ZBuffer;
class LightGroup;
class Scene;

class SceneShadowMaps {
public:
    static constexpr int32_t kDefaultMapSize = 512;
    // The render-target kind of a shadow map.
    static constexpr int32_t kShadowMapKind = 2;
    // The one render pass a shadow map is drawn with.
    static constexpr int32_t kShadowPass = 6;
    // What a caster scaled by anything but 1 has its radius widened by.
    static constexpr float kScaledRadiusFactor = 1.3f;

    explicit SceneShadowMaps(Scene *scene);
    SceneShadowMaps(const SceneShadowMaps &) = delete;
    SceneShadowMaps &operator=(const SceneShadowMaps &) = delete;
    ~SceneShadowMaps();

    // ---- The frame's steps ---------------------------------------------------------------------
    // Collects, pairs, places the cameras, borrows the maps and draws them; true when drawn.
    bool Update();
    // Every map back to the cache (lists emptied), then the shared depth buffer.
    void ReleaseAll();
    // Every listed map back to the cache; the lists are emptied.
    void ReleaseShadowMaps();
    // The shared depth buffer back to its cache, and every open scene's map lists emptied (the
    // device is going: loss, reset or shut-down).
    static void ReleaseDepthBuffer();
    // The shared depth buffer while held (tests).
    static K7ZBuffer *GetDepthBuffer();

    // ---- Steps of Update (also called alone by tests) ------------------------------------------
    bool RefreshCastersAndLights();
    bool Rebuild();
    bool UpdateShadowCameras();
    bool AcquireShadowMaps();
    void RenderShadowMaps();
    // The caster's bounding sphere in world space, widened by its scale.
    static Sphere ComputeCasterSphere(RenderObject_Mesh *caster);
    // The caster's light group: among the groups its textures name, by ascending texture-name
    // Symbol, the first the scene has; null when none.
    LightGroup *FindCasterLightGroup(RenderObject_Mesh *caster);

    // ---- What receivers and the device read ----------------------------------------------------
    // Empties the list, appends every shadow light in order; whether there is any.
    bool GetShadowLights(DArray<LightInstance *> &lights) const;
    // Empties the list, appends the light's maps in order; false without an entry for the light.
    bool GetShadowMapsOfLight(LightInstance *light, std::vector<K7RenderTarget *> &maps) const;
    // Empties the list, appends every non-null map of every entry in order; whether there is any.
    bool GetShadowMaps(std::vector<K7RenderTarget *> &maps) const;
    // Appends the records of the lights whose maps were drawn this frame (and records put in by
    // hand), in map order; false when none is appended. (The shadow parameter block takes the
    // first eight.)
    bool GetShadowCastingLights(std::vector<K7ShadowLight *> &lights);
    // Appends every drawn map, light by light (the shadow-map blurs' order).
    void CollectShadowMaps(std::vector<K7RenderTarget *> &maps);
    // Map k of that list of the first visible open scene that has more than k; null when none has.
    static K7RenderTarget *FindOpenSceneShadowMap(int32_t k);

    // ---- The map itself ------------------------------------------------------------------------
    // The record of a light, made when missing.
    K7ShadowLight &AddLight(LightInstance *light);
    K7ShadowLight *Find(const LightInstance *light);
    // A light leaving its scene: its record and its place in the light list go (its maps back to
    // the cache first).
    void RemoveLight(LightInstance *light);
    // Every record gone (their maps back to the cache first).
    void Clear();
    int32_t GetShadowLightCount() const { return mShadowLights.GetSize(); }

    const std::vector<RenderObject_Mesh *> &GetCasters() const { return mCasters; }
    const std::vector<LightInstance *> &GetLights() const { return mLights; }
    int32_t GetShadowMapSize() const { return mShadowMapSize; }
    Scene *GetScene() const { return mpScene; }

    // How many times the pairing was made anew (tests).
    int32_t GetRebuildCount() const { return mRebuildCount; }

    Map<LightInstance *, K7ShadowLight> mShadowLights;

private:
    void CollectCasters(std::vector<RenderObject_Mesh *> &casters) const;
    void CollectShadowLights(std::vector<LightInstance *> &lights) const;
    void CollectCastersOfLight(LightInstance *light, std::vector<RenderObject_Mesh *> &casters);

    std::vector<RenderObject_Mesh *> mCasters;
    std::vector<LightInstance *> mLights;
    int32_t mShadowMapSize = kDefaultMapSize;
    Scene *mpScene;
    int32_t mRebuildCount = 0;
};
