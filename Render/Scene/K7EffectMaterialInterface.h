// K7EffectMaterialInterface: the surface values of one triangle set handed to its effect
// (specular colour, intensity and curve, diffuse colour, reflectivity, bump depth, shadow
// intensity, glow, outline colour and size, fog, subsurface scattering and the environment-light
// pivot). The mesh render object keeps one per triangle set and refills it every frame from the
// set's material, its own overrides and the scene's settings.
//
// Shaders cannot afford pow(x, e) per pixel, so the block turns the specular exponent into a
// squared line: F(x) = (o + s x)^2 (0 where o + s x < 0), fitted so that it meets x^e at x = 1 and
// at a knot d chosen by bisection to balance the largest deviation on both sides of the knot.
// The fit runs only when the specular parameter changes; fields s, o and e cache it. Its knot
// search is bounded: once the knot stops moving in float precision the two deviations may never
// come within the tolerance, and the last s and o stand.
//
// Invariants: the hash folds the parameter words only (never the derived fit); the variance is
// 0x20000 exactly when fog is on; the diffuse colour stays opaque black unless the owner writes it
// (our shaders do not multiply by it). Main thread only.
#pragma once

#include <cstdint>

#include "Core/Math/Color.h"
#include "Core/Math/Vector3.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Device/K7EffectParameterInterface.h"

class Camera;
class RenderObject_Mesh;

class K7EffectMaterialInterface : public K7EffectParameterInterface {
public:
    // The fog variance bit.
    static constexpr uint32_t kFogVariance = 0x20000;
    // Bounds the outer knot search of the specular fit.
    static constexpr int kMaxFitPasses = 64;

    K7EffectMaterialInterface() = default;

    // Refills the block from the triangle set, the render object's defaults and overrides and the
    // scene of the render object's agent (the render object's own scene when it has no agent);
    // refits the curve when the specular parameter changed. `renderObject` may be null (no
    // override, a default shadow intensity of 1, no scene).
    void SetFromTriangleSet(const D3DMesh::TriangleSet &triangleSet, const RenderObject_Mesh *renderObject);
    // The outline size at a world position seen through the camera (nothing without a camera).
    void SetSilhouetteSize(const D3DMesh::TriangleSet &triangleSet, const Vector3 &worldPosition, Camera *camera);

    uint32_t ComputeStateHash() override;
    void ApplyParameters(K7Effect *effect, const K7EffectParameterMask &usedMask,
                         const K7EffectParameterInterface *previous) override;

    // The specular curve fit for exponent e and power k; answers the outer passes it ran (at most
    // kMaxFitPasses; 0 when k > e gives the straight line s = 1, o = 0).
    static int FitSpecularCurve(float exponent, float power, float &scale, float &offset);
    // How many fits this block ran (a fit is cached while the parameter stays).
    int32_t GetFitCount() const { return mFitCount; }

    // The words in stored order: the hash folds fields through mSubsurfaceScattering.
    float mSpecularParameter = 0.0f;
    float mScaledReflectivity = 0.0f;
    Color mSpecularColor;
    Color mDiffuseColor;
    float mReflectivity = 0.0f;
    float mBumpDepth = 0.0f;
    float mShadowIntensity = 0.0f;
    float mGlowIntensity = 0.0f;
    Color mSilhouetteColor;
    float mSilhouetteSize = 0.0f;
    bool mbFogEnabled = false;
    Color mFogColor;
    float mFogMinDistance = 0.0f;
    float mFogMaxDistance = 0.0f;
    float mSpecularOnAlpha = 0.0f;
    float mSphericalNormals = 0.0f;
    Vector3 mEnvLightPivot;
    float mSubsurfaceScattering = 0.0f;
    // The fit of mSpecularParameter.
    float mSpecularExponent = 0.0f;
    float mSpecularFitScale = 0.0f;
    float mSpecularFitOffset = 0.0f;

private:
    int32_t mFitCount = 0;
};
