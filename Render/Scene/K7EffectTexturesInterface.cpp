// The textures block: filling, the texture transform, the screen-space projection, hashing and
// applying.
#include "Render/Scene/K7EffectTexturesInterface.h"

#include "Core/Math/Matrix4.h"
#include "Render/Device/K7Effect.h"
#include "Render/Device/K7EffectParameters.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/RenderGlobalParams.h"
#include "Render/Device/StaticResources.h"
#include "Render/Scene/BeckmannLookup.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Sound/MoviePlayer.h"

namespace {

// A K7Texture can exist without its device texture; the setters below treat such a one like null.
bool HasDeviceTexture(const K7Texture *texture) { return texture != nullptr && texture->GetD3DTexture() != nullptr; }

K7Texture *OrBlack(K7Texture *texture) { return texture != nullptr ? texture : GetStaticBlackTexture(); }
K7Texture *OrWhite(K7Texture *texture) { return texture != nullptr ? texture : GetStaticWhiteTexture(); }

// The cartoon ramp of a shade setting: settings 0 to 5 count the bands down from 7 (3 and any
// unknown setting give the 4-band ramp); 6 takes the material's own quantised texture.
K7Texture *CartoonRamp(const D3DMesh::TriangleSet &set) {
    switch (set.mToonNumShades) {
    case 0: return GetToonTexture(7);
    case 1: return GetToonTexture(6);
    case 2: return GetToonTexture(5);
    case 4: return GetToonTexture(3);
    case 5: return GetToonTexture(2);
    case D3DMesh::TriangleSet::eNumToonShadesUseTexture: return set.GetToonLightQuantizedMap();
    default: return GetToonTexture(4);
    }
}

} // namespace

// SetTexture and SetMovie exclude each other: each clears the other's pointer, so the last call
// decides what fills the diffuse slot.
void K7EffectTexturesInterface::SetTexture(K7Texture *texture) {
    mpDiffuse = HasDeviceTexture(texture) ? texture : GetStaticBlackTexture();
    mpMovie = nullptr;
}

void K7EffectTexturesInterface::SetMovie(MoviePlayer *movie) {
    mpMovie = movie;
    mpDiffuse = nullptr;
}

void K7EffectTexturesInterface::SetLightMap(K7Texture *texture) {
    if (HasDeviceTexture(texture)) {
        texture->SetupAlphaHDR();
        mpLightMap = texture;
    } else {
        mpLightMap = GetStaticBlackTexture();
    }
}

// Leaves the diffuse texture, movie, light map, shadow accumulation and projection alone, so the
// other setters may run before or after it.
void K7EffectTexturesInterface::SetFromTriangleSet(const D3DMesh::TriangleSet &triangleSet) {
    // Reset first because only a toon set assigns it below; a block refilled from a plain set
    // after a toon one would otherwise keep the old ramp.
    mpCartoonRamp = nullptr;
    const RenderGlobalParams::ScreenEffects &effects = RenderGlobalParams::GetScreenEffects();
    mLightMapHDRScale = effects.mbHDRLightmapsEnabled ? effects.mHDRLightmapsIntensity : 0.0f;
    K7Texture *bump = triangleSet.GetBumpMap();
    mpNormalMap = OrBlack(bump != nullptr ? bump->GetDetailmap(bump->mDetailMapBrightness) : nullptr);
    mpSpecularMap = triangleSet.GetSpecularColorMap();
    if (triangleSet.mbToonRendering)
        mpCartoonRamp = OrWhite(CartoonRamp(triangleSet));
    // The ambient map, like the specular and outline maps, may stay null: ApplyParameters passes
    // the first two on as they are and falls back to the diffuse texture for the outline.
    mpAmbientTexture = triangleSet.GetAmbientMap();
    mpReflectionMap = OrBlack(triangleSet.GetEnvMap());
    mpOutlineDiscontinuity = triangleSet.GetOutlineDiscontinuityMap();
    mpSubsurfaceScattering = OrWhite(triangleSet.GetSubsurfaceScatteringMap());
}

void K7EffectTexturesInterface::SetTextureTransform(const Vector2 &translation, const Vector2 &scale,
                                                    const Vector2 &shear, const Vector2 &shearOrigin,
                                                    float rotationDegrees, const Vector2 &rotationOrigin,
                                                    const Vector2 &extra) {
    mProjectionMode = eTextureTransform;
    // Hot path: without rotation and shear the product is the scale alone (the origins cancel
    // exactly), which most materials have.
    if (rotationDegrees == 0.0f && shear.x == 0.0f && shear.y == 0.0f) {
        // The 2x2 part goes row by row into mRowA and the offset into the first half of mRowB. A
        // scale of (2, 3) with translation (0.5, 0) gives 2, 0, 0, 3 and 0.5, 0: the translation
        // is not scaled.
        mRowA[0] = scale.x, mRowA[1] = 0.0f, mRowA[2] = 0.0f, mRowA[3] = scale.y;
        mRowB[0] = translation.x, mRowB[1] = translation.y, mRowB[2] = extra.x, mRowB[3] = extra.y;
        return;
    }
    Matrix4 shearing = Matrix4::Identity();
    shearing.m[0][1] = shear.y;
    shearing.m[1][0] = shear.x;
    // These offsets keep the line through the shear origin fixed: u gains shear.x * (v -
    // shearOrigin.y). With shear.x 0.5 and origin y 0.5, v = 1 moves u by 0.25 and v = 0.5 leaves
    // it alone.
    shearing.m[3][0] = -shearOrigin.y * shear.x;
    shearing.m[3][1] = -shearOrigin.x * shear.y;
    Quaternion spin(Vector3(0.0f, 0.0f, 1.0f), rotationDegrees * 0.017453292f);
    spin.Normalize();
    Matrix4 rotation;
    rotation.SetRotation(spin);
    // Applied left to right: scale, shear, move the rotation origin to zero, rotate, move back.
    // The rotation origin is therefore measured in coordinates already scaled and sheared, and
    // swapping factors changes the result.
    const Matrix4 m = Matrix4::Scale(scale.x, scale.y, 1.0f) * shearing *
                      Matrix4::Translation(Vector3(-rotationOrigin.x, -rotationOrigin.y, 0.0f)) * rotation *
                      Matrix4::Translation(Vector3(rotationOrigin.x, rotationOrigin.y, 0.0f));
    mRowA[0] = m.m[0][0], mRowA[1] = m.m[0][1], mRowA[2] = m.m[1][0], mRowA[3] = m.m[1][1];
    // Added after the product, so the translation is neither scaled nor rotated, which matches the
    // short path above.
    mRowB[0] = m.m[3][0] + translation.x, mRowB[1] = m.m[3][1] + translation.y;
    mRowB[2] = extra.x, mRowB[3] = extra.y;
}

void K7EffectTexturesInterface::SetScreenProjection(Camera *camera, Agent *agent, float aspectRatio, float uvScaling,
                                                    const Vector3 &point, bool useDepth) {
    // Only the inputs are stored; the projection waits for ApplyParameters, which reads the camera
    // and agent as they stand at that moment. Both may be null. The rows of the other mode stay in
    // place but are not used.
    mpProjectionCamera = camera;
    mpProjectionAgent = agent;
    mAspectRatio = aspectRatio;
    mUVScaling = uvScaling;
    mbUseDepth = useDepth;
    mProjectionPoint[0] = point.x, mProjectionPoint[1] = point.y, mProjectionPoint[2] = point.z;
    // A w of 1 makes it a position, so the translations of the world and view matrices act on it.
    mProjectionPoint[3] = 1.0f;
    mProjectionMode = eScreenSpace;
}

bool K7EffectTexturesInterface::HasSameState(const K7EffectTexturesInterface &o) const {
    // Compares by value: 0.0 equals -0.0, and a NaN matches nothing, so a block holding one in a
    // compared field counts as different.
    auto same4 = [](const float *a, const float *b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3]; };
    if (mpDiffuse != o.mpDiffuse || mpNormalMap != o.mpNormalMap || mpSpecularMap != o.mpSpecularMap ||
        mpReflectionMap != o.mpReflectionMap || mpLightMap != o.mpLightMap || mpAmbientTexture != o.mpAmbientTexture ||
        mpShadowAccumulation != o.mpShadowAccumulation || mpMovie != o.mpMovie || mProjectionMode != o.mProjectionMode ||
        mpCartoonRamp != o.mpCartoonRamp || mpOutlineDiscontinuity != o.mpOutlineDiscontinuity ||
        !(mLightMapHDRScale == o.mLightMapHDRScale) || mpSubsurfaceScattering != o.mpSubsurfaceScattering)
        return false;
    // Only the inputs of the active mode count, with the same split as in ComputeStateHash; a new
    // field has to go into both.
    if (mProjectionMode != eTextureTransform)
        return mpProjectionCamera == o.mpProjectionCamera && mpProjectionAgent == o.mpProjectionAgent &&
               mAspectRatio == o.mAspectRatio && mUVScaling == o.mUVScaling && mbUseDepth == o.mbUseDepth &&
               same4(mProjectionPoint, o.mProjectionPoint);
    return same4(mRowA, o.mRowA) && same4(mRowB, o.mRowB);
}

uint32_t K7EffectTexturesInterface::ComputeStateHash() {
    uint32_t h = K7StateHash::kOffsetBasis;
    h = K7StateHash::FoldPointer(h, mpDiffuse);
    h = K7StateHash::FoldPointer(h, mpNormalMap);
    h = K7StateHash::FoldPointer(h, mpSpecularMap);
    h = K7StateHash::FoldPointer(h, mpReflectionMap);
    h = K7StateHash::FoldPointer(h, mpLightMap);
    h = K7StateHash::FoldPointer(h, mpAmbientTexture);
    h = K7StateHash::FoldPointer(h, mpShadowAccumulation);
    h = K7StateHash::FoldPointer(h, mpMovie);
    h = K7StateHash::FoldWord(h, static_cast<uint32_t>(mProjectionMode));
    h = K7StateHash::FoldPointer(h, mpCartoonRamp);
    h = K7StateHash::FoldPointer(h, mpOutlineDiscontinuity);
    h = K7StateHash::FoldFloat(h, mLightMapHDRScale);
    h = K7StateHash::FoldPointer(h, mpSubsurfaceScattering);
    if (mProjectionMode != eTextureTransform) {
        h = K7StateHash::FoldPointer(h, mpProjectionCamera);
        h = K7StateHash::FoldPointer(h, mpProjectionAgent);
        h = K7StateHash::FoldFloat(h, mAspectRatio);
        h = K7StateHash::FoldFloat(h, mUVScaling);
        h = K7StateHash::FoldByte(h, mbUseDepth ? 1 : 0);
        h = K7StateHash::FoldWords(h, mProjectionPoint, 4);
    } else {
        h = K7StateHash::FoldWords(h, mRowA, 4);
        h = K7StateHash::FoldWords(h, mRowB, 4);
    }
    mStateHash = h;
    mVarianceFlags = 0;
    return h;
}

// The two texture rows, the movie planes and the screen-space values are set without asking
// usedMask; the parameters after them depend on it. The previous block is ignored.
void K7EffectTexturesInterface::ApplyParameters(K7Effect *effect, const K7EffectParameterMask &usedMask,
                                                const K7EffectParameterInterface *) {
    static constexpr float kProjectedRows[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const float *rowA = mRowA, *rowB = mRowB;
    if (mProjectionMode == eScreenSpace) {
        // Where the point lands on the screen, so screen-aligned materials can slide their
        // texture with the object; without a camera or agent the point stays at the centre.
        float depthScale = 1.0f, x = 0.0f, y = 0.0f;
        if (mpProjectionCamera != nullptr && mpProjectionAgent != nullptr && mpProjectionAgent->mpNode) {
            const Transform &place = mpProjectionAgent->GetWorldTransform();
            Matrix4 world;
            world.SetRotationTranslation(place.mRot, place.mTrans);
            const Matrix4 worldView = world * mpProjectionCamera->GetViewMatrix();
            const Matrix4 worldViewProjection = worldView * mpProjectionCamera->GetProjectionMatrix();
            const float *p = mProjectionPoint;
            // One component of the row vector p times the matrix, so only the columns that are
            // needed get worked out.
            auto column = [p](const Matrix4 &m, int c) {
                return p[0] * m.m[0][c] + p[1] * m.m[1][c] + p[2] * m.m[2][c] + p[3] * m.m[3][c];
            };
            if (mbUseDepth)
                depthScale = column(worldView, 2);
            const float w = column(worldViewProjection, 3);
            // A w of 0 would divide by zero; the point then stays at the centre while depthScale
            // keeps its value.
            if (w != 0.0f) {
                x = column(worldViewProjection, 0) / w;
                y = column(worldViewProjection, 1) / w;
                y = mAspectRatio != 0.0f ? y / mAspectRatio : 0.0f;
            }
        }
        // The slide shrinks as mUVScaling nears 1, where g is 0, and grows with depth. With
        // mUVScaling 0.25 and depth 4, g is 3, so a point at x = 0.5 shifts by 1.5.
        const float g = (1.0f - mUVScaling) * depthScale;
        effect->SetFloat(61, depthScale);
        effect->SetFloat(62, mUVScaling);
        const float translation[4] = {g * x, g * y, 0.0f, 0.0f};
        effect->SetVector(63, translation);
        effect->SetFloat(54, mAspectRatio);
        // The stored rows are bypassed in this mode and both parameters get ones. The array is
        // static, so the pointers stay valid after this block.
        rowA = rowB = kProjectedRows;
    }
    effect->SetVector(57, rowA);
    effect->SetVector(58, rowB);
    if (mpMovie != nullptr)
        for (int32_t plane = 0; plane < MoviePlayer::kPlaneCount; ++plane)
            effect->SetTexture(76 + plane, mpMovie->GetPlaneTexture(plane));
    // The alpha plane has no slot of its own: a movie draw has no diffuse texture, so the diffuse
    // slot carries the current set's alpha plane, or white (opaque) for a movie without alpha.
    K7Texture *diffuse = mpDiffuse;
    if (mpMovie != nullptr) {
        K7Texture *alpha = mpMovie->GetAlphaPlane();
        diffuse = alpha != nullptr ? alpha : GetStaticWhiteTexture();
    }
    // Bit 97 also governs 102 and 103: the texture's width and height go along with it and are not
    // tested on their own.
    if (usedMask.Test(97) && mpShadowAccumulation != nullptr) {
        effect->SetTexture(97, mpShadowAccumulation);
        effect->SetFloat(102, static_cast<float>(mpShadowAccumulation->mWidth));
        effect->SetFloat(103, static_cast<float>(mpShadowAccumulation->mHeight));
    }
    if (usedMask.Test(64))
        effect->SetTexture(64, diffuse);
    if (usedMask.Test(71) && mpCartoonRamp != nullptr)
        effect->SetTexture(71, mpCartoonRamp);
    if (usedMask.Test(65))
        effect->SetTexture(65, mpSpecularMap);
    if (usedMask.Test(67))
        effect->SetTexture(67, mpReflectionMap);
    if (usedMask.Test(68))
        effect->SetTexture(68, mpLightMap);
    // This lookup, like the Beckmann one for 74, is fetched here and is not part of the block's
    // state, so the hash leaves it out.
    if (usedMask.Test(70))
        effect->SetTexture(70, GetStaticLookupTexture());
    if (usedMask.Test(69))
        effect->SetTexture(69, mpAmbientTexture);
    if (usedMask.Test(66))
        effect->SetTexture(66, mpNormalMap);
    // Without an outline map the outline pass finds its edges in the diffuse texture.
    if (usedMask.Test(72)) {
        // Tests mpDiffuse, not the local diffuse: a movie draw without an outline map leaves 72
        // untouched rather than searching the alpha plane for edges.
        if (mpOutlineDiscontinuity != nullptr)
            effect->SetTexture(72, mpOutlineDiscontinuity);
        else if (mpDiffuse != nullptr)
            effect->SetTexture(72, mpDiffuse);
    }
    // The scale is 0 when SetFromTriangleSet found HDR light maps switched off; it is written all
    // the same.
    if (usedMask.Test(101))
        effect->SetFloat(101, mLightMapHDRScale);
    if (usedMask.Test(74))
        effect->SetTexture(74, GetBeckmannLookupTexture());
    if (usedMask.Test(75))
        effect->SetTexture(75, mpSubsurfaceScattering);
}
