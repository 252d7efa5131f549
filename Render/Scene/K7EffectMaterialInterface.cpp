// The material block: filling from a triangle set, the specular curve fit, hashing and applying.
#include "Render/Scene/K7EffectMaterialInterface.h"

#include <cmath>

#include "Render/Device/K7Effect.h"
#include "Render/Device/K7EffectParameters.h"
#include "Render/Scene/RenderObject_Mesh.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"

namespace {

// max(value, floor) that also takes the floor for NaN, so a bad setting cannot reach a division.
float AtLeast(float value, float floor) { return value >= floor ? value : floor; }

// The fitted curve and its slope.
struct Curve {
    // The target is x^e and the approximation is (o + s x)^k; s and o change with each knot, while
    // e and k stay fixed for the whole fit.
    float e, k, s, o;

    // Clamping the base matters because a squared negative base would rise again left of the root,
    // and a fractional k would give NaN.
    float F(float x) const {
        const float base = o + s * x;
        return base < 0.0f ? 0.0f : std::pow(base, k);
    }
    // F'(x) - e x^(e-1); F' is 0 left of the curve's root.
    float D(float x) const {
        // The s test keeps -o / s from dividing by zero. Taking "left of the root" as x < -o / s
        // relies on s > 0, which holds for a knot inside (0, 1) and e >= k.
        const float slope = (s != 0.0f && x < -o / s) ? 0.0f : k * s * std::pow(o + s * x, k - 1.0f);
        return slope - e * std::pow(x, e - 1.0f);
    }
    float Deviation(float x) const { return std::fabs(F(x) - std::pow(x, e)); }
};

// Serves both as the interval width that ends the two inner searches and as the difference at
// which the two deviations count as balanced.
constexpr float kFitTolerance = 0.0001f;

} // namespace

// Nested bisection: the outer loop moves the knot d, and two inner loops find the worst error on
// either side of it. For e equal to k the first pass already gives s = 1, o = 0 with no error, so
// it returns 1.
int K7EffectMaterialInterface::FitSpecularCurve(float exponent, float power, float &scale, float &offset) {
    if (!(power <= exponent)) { // also a NaN exponent: the straight line is the safe answer
        scale = 1.0f;
        offset = 0.0f;
        return 0;
    }
    Curve curve{exponent, power, 1.0f, 0.0f};
    float lo = 0.0f, hi = 1.0f;
    int passes = 0;
    while (passes < kMaxFitPasses) {
        ++passes;
        const float d = (lo + hi) * 0.5f;
        // The line runs through (d, d^(e/k)) and (1, 1), so raising it to k meets x^e at both
        // points. With e = 8, k = 2, d = 0.5: s = (0.0625 - 1) / (0.5 - 1) = 1.875, o = -0.875,
        // and F(0.5) = 0.0625^2 = 0.5^8.
        curve.s = (std::pow(d, exponent / power) - 1.0f) / (d - 1.0f);
        curve.o = 1.0f - curve.s;

        // The largest deviation below the knot: where the slopes meet.
        float a = 0.0f, b = d, u = (a + b) * 0.5f;
        // Halving an interval no wider than 1 gets under the tolerance in at most 14 steps.
        while (b - a > kFitTolerance) {
            u = (a + b) * 0.5f;
            // Below the knot the fitted curve lies under x^e, so a negative D means the gap is
            // still widening and the maximum lies further right.
            if (curve.D(u) < 0.0f)
                a = u;
            else
                b = u;
        }
        const float e1 = curve.Deviation(u);
        // And above it, where the test turns the other way.
        a = d;
        b = 1.0f;
        // Set before the loop because a knot very close to 1 leaves an interval too short for the
        // loop to run.
        float v = (a + b) * 0.5f;
        while (b - a > kFitTolerance) {
            v = (a + b) * 0.5f;
            if (curve.D(v) > 0.0f)
                a = v;
            else
                b = v;
        }
        const float e2 = curve.Deviation(v);

        // Written as a negated test so that a NaN deviation also ends the search.
        if (!(std::fabs(e1 - e2) > kFitTolerance))
            break;
        // A larger error above the knot calls for a shorter upper stretch, so the knot moves
        // right, for example from 0.5 to 0.75; otherwise it moves left.
        if (e2 > e1)
            lo = d;
        else
            hi = d;
    }
    scale = curve.s;
    offset = curve.o;
    return passes;
}

// Leaves mDiffuseColor and mSilhouetteSize alone; the outline size comes from SetSilhouetteSize.
// Fill the block before ComputeStateHash, which also derives the fog variance from it.
void K7EffectMaterialInterface::SetFromTriangleSet(const D3DMesh::TriangleSet &triangleSet,
                                                   const RenderObject_Mesh *renderObject) {
    Scene *scene = nullptr;
    if (renderObject != nullptr) {
        Agent *agent = renderObject->GetAgent();
        // An agent without a scene yields null here; the render object's own scene is not tried as
        // a fallback.
        scene = agent != nullptr ? agent->mpScene.get() : renderObject->GetScene();
    }

    const float reflectivity = triangleSet.mfReflectivity;
    float parameter = triangleSet.mfEccentricity;
    // A NaN parameter would refit every frame and fit nothing: it reads as the plain curve x^1.
    if (std::isnan(parameter))
        parameter = 1.0f;
    mSpecularColor = triangleSet.mSpecularColor;
    // Only this copy takes the scene's intensity multiplier; mReflectivity below keeps the
    // unscaled value.
    mScaledReflectivity = reflectivity;

    if (scene != nullptr && scene->mbSpecularMultiplierEnabled) {
        // The scene's one colour multiplier scales all four components.
        const float m = scene->mSpecularColorMultiplier;
        mSpecularColor = Color(mSpecularColor.r * m, mSpecularColor.g * m, mSpecularColor.b * m, mSpecularColor.a * m);
        mScaledReflectivity *= scene->mSpecularIntensityMultiplier;
        // The exponent is 1 / parameter^2, so dividing by the square root multiplies the exponent
        // by the scene's value: parameter 0.5 (exponent 4) with multiplier 4 becomes 0.25
        // (exponent 16). A negative multiplier gives a NaN root, which AtLeast turns into the
        // floor.
        parameter *= 1.0f / AtLeast(std::sqrt(scene->mSpecularExponentMultiplier), 0.000001f);
        // Checked again because the product itself can be NaN, as when an infinite parameter meets
        // a zero factor.
        if (std::isnan(parameter))
            parameter = 1.0f;
    }

    if (parameter != mSpecularParameter) {
        mSpecularParameter = parameter;
        // The floor caps the exponent at about 1000000, even for a parameter of 0.
        mSpecularExponent = 1.0f / AtLeast(parameter * parameter, 0.000001f);
        // A parameter above about 0.707 gives an exponent below 2 and so takes the early return
        // with scale 1 and offset 0.
        FitSpecularCurve(mSpecularExponent, 2.0f, mSpecularFitScale, mSpecularFitOffset);
        ++mFitCount;
    }

    mReflectivity = reflectivity;
    mSilhouetteColor = triangleSet.mToonOutlineColor;
    mBumpDepth = triangleSet.mfBumpHeight * 2.6f;
    mGlowIntensity = triangleSet.mGlowIntensity;
    mShadowIntensity = triangleSet.mReceiveShadowIntensity;
    // Exactly -1 marks "not set on the triangle set" and selects the render object's value.
    if (mShadowIntensity == -1.0f)
        mShadowIntensity = renderObject != nullptr ? renderObject->mRecShadowsIntensity : 1.0f;
    mSphericalNormals = triangleSet.mToonSphericalNormals ? 1.0f : 0.0f;
    mEnvLightPivot = triangleSet.mToonSphericalNormalCenter;
    mSpecularOnAlpha = triangleSet.mSpecularOnAlpha;

    // An override replaces all four fog values together, including the switch, so it can also turn
    // the scene's fog off.
    if (renderObject != nullptr && renderObject->mbFogOverride) {
        mbFogEnabled = renderObject->mbFogMeshEnabled;
        mFogColor = renderObject->mFogMeshColor;
        mFogMinDistance = renderObject->mFogMeshNearPlane;
        mFogMaxDistance = renderObject->mFogMeshFarPlane;
    } else if (scene != nullptr) {
        mbFogEnabled = scene->mbFogEnabled;
        mFogColor = scene->mFogColor;
        mFogMinDistance = scene->mFogNearPlane;
        mFogMaxDistance = scene->mFogFarPlane;
    } else {
        // Colour and distances keep their earlier values here, and the hash still folds them.
        mbFogEnabled = false;
    }
    mSubsurfaceScattering = triangleSet.mSubsurfaceScateringRadius;
}

// Without a camera the previous size stays.
void K7EffectMaterialInterface::SetSilhouetteSize(const D3DMesh::TriangleSet &triangleSet, const Vector3 &worldPosition,
                                                  Camera *camera) {
    if (camera == nullptr)
        return;
    const float halfWidth = triangleSet.mToonOutlineSize * 0.5f;
    const float maxZ = triangleSet.mToonMaxZConstOutlineSize, minZ = triangleSet.mToonMinZConstOutlineSize;
    // Both limits at 0 mean no depth clamp; one nonzero limit is enough to use the clamped scale.
    const float unit = (maxZ != 0.0f || minZ != 0.0f) ? camera->GetPixelScaleAtClamped(worldPosition, maxZ, minZ)
                                                      : camera->GetPixelScaleAt(worldPosition);
    // The result falls from 1 as the outline grows: unit 0.1 and outline size 2 give 1 - 0.5 *
    // 0.006 * 1 = 0.997.
    mSilhouetteSize = 1.0f - (unit * 5.0f) * 0.006f * halfWidth;
}

// The fitted exponent, scale and offset follow from mSpecularParameter, so folding that covers
// them. A new field that ApplyParameters sends needs a fold here, or a change to it would leave
// the hash as it was.
uint32_t K7EffectMaterialInterface::ComputeStateHash() {
    uint32_t h = K7StateHash::kOffsetBasis;
    h = K7StateHash::FoldFloat(h, mSpecularParameter);
    h = K7StateHash::FoldFloat(h, mScaledReflectivity);
    // Reads the colour as four consecutive words, so this depends on Color's memory layout.
    h = K7StateHash::FoldWords(h, &mSpecularColor, 4);
    h = K7StateHash::FoldWords(h, &mDiffuseColor, 4);
    h = K7StateHash::FoldFloat(h, mReflectivity);
    h = K7StateHash::FoldFloat(h, mBumpDepth);
    h = K7StateHash::FoldFloat(h, mShadowIntensity);
    h = K7StateHash::FoldFloat(h, mGlowIntensity);
    h = K7StateHash::FoldWords(h, &mSilhouetteColor, 4);
    h = K7StateHash::FoldFloat(h, mSilhouetteSize);
    h = K7StateHash::FoldByte(h, mbFogEnabled ? 1 : 0);
    h = K7StateHash::FoldWords(h, &mFogColor, 4);
    h = K7StateHash::FoldFloat(h, mFogMinDistance);
    h = K7StateHash::FoldFloat(h, mFogMaxDistance);
    h = K7StateHash::FoldFloat(h, mSpecularOnAlpha);
    h = K7StateHash::FoldFloat(h, mSphericalNormals);
    h = K7StateHash::FoldWords(h, &mEnvLightPivot, 3);
    h = K7StateHash::FoldFloat(h, mSubsurfaceScattering);
    mStateHash = h;
    // The variance is refreshed only here, so a change to mbFogEnabled shows in it after the next
    // hash.
    mVarianceFlags = mbFogEnabled ? kFogVariance : 0u;
    return h;
}

// The previous block is ignored, so values are sent even when unchanged.
void K7EffectMaterialInterface::ApplyParameters(K7Effect *effect, const K7EffectParameterMask &usedMask,
                                                const K7EffectParameterInterface *) {
    // The specular pair goes to any effect that uses one parameter of the group: the shaders read
    // the pair together with the fog and pivot values.
    if (usedMask.Intersects(K7EffectParameters::GetMask(K7EffectParameters::eMaskMaterialSpecular))) {
        const float params0[4] = {mSpecularFitScale, mSpecularFitOffset, mScaledReflectivity, mSpecularOnAlpha};
        effect->SetVector(104, params0);
        const float params1[4] = {mSpecularColor.r, mSpecularColor.g, mSpecularColor.b, mSpecularParameter};
        effect->SetVector(105, params1);
    }
    if (usedMask.Test(110))
        effect->SetColor(110, mSilhouetteColor, false);
    if (usedMask.Test(111))
        effect->SetFloat(111, mSilhouetteSize);
    // These five go out without a mask test, unlike the optional values around them.
    effect->SetFloat(109, mShadowIntensity);
    effect->SetFloat(120, mGlowIntensity);
    effect->SetFloat(106, mReflectivity);
    effect->SetColor(108, mDiffuseColor, false);
    const float bump[4] = {mBumpDepth, mBumpDepth, 1.0f, 0.0f};
    effect->SetVector(107, bump);
    if (usedMask.Test(112))
        effect->SetColor(112, mFogColor, false);
    if (usedMask.Test(113))
        effect->SetFloat(113, mFogMinDistance);
    if (usedMask.Test(114))
        effect->SetFloat(114, mFogMaxDistance);
    if (usedMask.Test(146))
        effect->SetFloat(146, mSphericalNormals);
    if (usedMask.Test(145))
        effect->SetVector3(145, mEnvLightPivot, 1.0f);
    if (usedMask.Test(115)) {
        const float scattering[4] = {mSubsurfaceScattering, 0.0f, 0.0f, 0.0f};
        effect->SetVector(115, scattering);
    }
}
