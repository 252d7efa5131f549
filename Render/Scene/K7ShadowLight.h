// K7ShadowLight: the shadow state of one shadow-casting light of a scene, the value of the scene's
// shadow-light map (SceneShadowMaps). It pairs the light with its casters, and caster i with
// shadow camera i of the light and with shadow map i, a render target borrowed for one frame.
// The shadow parameter block reads the cameras (with the shadow factor each caster gives its
// camera) and the maps.
//
// Lifetime: the casters and the light are not owned; the record is rebuilt when the scene's
// casters or shadow lights change. mShadowMaps is filled by the frame's shadow update and emptied
// when the maps go back at the frame's end (or when the device goes), and mbHasShadowMaps says
// the maps were drawn this frame. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

class Camera;
class K7RenderTarget;
class LightInstance;
class RenderObject_Mesh;

class K7ShadowLight {
public:
    static constexpr const char kMetaTypeName[] = "class K7ShadowLight";
    static constexpr int32_t kMaxCameras = 8;

    // Shadow camera i as the frame placed it: the camera, the shadow factor (the caster's alpha,
    // 1 for an opaque caster) and whether it was placed this frame.
    struct ShadowCamera {
        Camera *mpCamera = nullptr;
        float mShadowFactor = 1.0f;
        bool mbEnabled = true;
    };

    K7ShadowLight() = default;
    explicit K7ShadowLight(LightInstance *light) : mpLight(light) {}

    // Whether shadow camera i casts on the draw at hand: placed this frame and, by the light's
    // flags that the Shadows culling mode writes, seeing the object (false outside 0 to 7).
    bool IsCameraEnabled(int32_t i) const;
    int32_t GetCameraCount() const { return static_cast<int32_t>(mCameras.size()); }

    LightInstance *mpLight = nullptr;
    std::vector<RenderObject_Mesh *> mCasters;
    // One per caster, in caster order, valid while mbHasShadowMaps.
    std::vector<K7RenderTarget *> mShadowMaps;
    std::vector<ShadowCamera> mCameras;
    bool mbHasShadowMaps = false;
};
