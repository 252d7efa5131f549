// K7EffectTexturesInterface: the textures of one draw handed to its effect (diffuse, normal,
// specular, reflection, light, ambient, cartoon ramp, outline discontinuity, subsurface
// scattering, shadow accumulation, the planes of a playing movie: Y, Cr and Cb in their own
// slots, the alpha plane in the diffuse slot, which a movie leaves empty), the light-map HDR scale
// and the texture transform: either a 2D transform of the mesh's texture coordinates (scale,
// shear, rotation about an origin, translation) or, for screen-aligned materials, a projection of
// the object's position into screen space.
//
// Scene rendering makes one block per batch in the frame's linear heap: construct,
// SetFromTriangleSet, SetMovie or SetTexture, SetScreenProjection or SetTextureTransform,
// SetLightMap when the mesh has a light map, then ComputeStateHash. Missing textures become the
// device's static black or white textures where a shader would otherwise sample garbage; the
// effect unbinds the sampler of the slots it sets to null.
//
// Invariants: texture references are not counted (the object cache keeps what the frame uses);
// the variance is always 0; fields 16-21 mean something only in projection mode. Main thread only.
#pragma once

#include <cstdint>

#include "Core/Math/Vector2.h"
#include "Core/Math/Vector3.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Device/K7EffectParameterInterface.h"

class Agent;
class Camera;
class K7Texture;
class MoviePlayer;

class K7EffectTexturesInterface : public K7EffectParameterInterface {
public:
    enum ProjectionMode : int32_t { eTextureTransform = 0, eScreenSpace = 1 };

    K7EffectTexturesInterface() = default;

    // The diffuse texture, or the static black texture for null or one without a device texture;
    // the movie goes.
    void SetTexture(K7Texture *texture);
    // A playing movie in place of the diffuse texture.
    void SetMovie(MoviePlayer *movie);
    // The light map after its one-time HDR preparation, or the static black texture.
    void SetLightMap(K7Texture *texture);
    // The normal, specular, reflection, ambient, cartoon, outline and scattering maps and the HDR
    // scale; the diffuse texture, light map, shadow buffer and movie stay.
    void SetFromTriangleSet(const D3DMesh::TriangleSet &triangleSet);
    // Rows A and B of M = Scale × Shear × Translate(−rotationOrigin) × RotZ × Translate(rotationOrigin),
    // row B's first two plus the translation, its last two the extra pair; leaves projection mode.
    void SetTextureTransform(const Vector2 &translation, const Vector2 &scale, const Vector2 &shear,
                             const Vector2 &shearOrigin, float rotationDegrees, const Vector2 &rotationOrigin,
                             const Vector2 &extra);
    // Screen-space projection of `point` placed by the agent's node, seen by the camera.
    void SetScreenProjection(Camera *camera, Agent *agent, float aspectRatio, float uvScaling, const Vector3 &point,
                             bool useDepth);

    uint32_t ComputeStateHash() override;
    // Whether the other block holds every value the hash folds equal to this one's (so its hash
    // would be this one's); a NaN never compares equal.
    bool HasSameState(const K7EffectTexturesInterface &other) const;
    void ApplyParameters(K7Effect *effect, const K7EffectParameterMask &usedMask,
                         const K7EffectParameterInterface *previous) override;

    K7Texture *mpDiffuse = nullptr;
    K7Texture *mpNormalMap = nullptr;
    K7Texture *mpSpecularMap = nullptr;
    K7Texture *mpReflectionMap = nullptr;
    K7Texture *mpLightMap = nullptr;
    K7Texture *mpAmbientTexture = nullptr;
    K7Texture *mpShadowAccumulation = nullptr;
    K7Texture *mpCartoonRamp = nullptr;
    K7Texture *mpOutlineDiscontinuity = nullptr;
    K7Texture *mpSubsurfaceScattering = nullptr;
    MoviePlayer *mpMovie = nullptr;
    float mLightMapHDRScale = 0.0f;
    int32_t mProjectionMode = eTextureTransform;
    float mRowA[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    float mRowB[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    Camera *mpProjectionCamera = nullptr;
    Agent *mpProjectionAgent = nullptr;
    float mAspectRatio = 0.0f;
    float mUVScaling = 0.0f;
    bool mbUseDepth = false;
    float mProjectionPoint[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};
