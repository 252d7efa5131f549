// The keepers of screen-space draws: blocks, screen camera and "Text" effect.
#include "Render/Scene/KeptScreenBlocks.h"

#include <cstring>

#include "Core/Math/Matrix4.h"
#include "Core/Math/Quaternion.h"
#include "Render/Device/K7EffectBinary.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/StaticResources.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/ObjCache/ResourceHooks.h"
#include "Scene/Camera.h"

// The keepers rebuild a result only when what it depends on has changed, and add one to the
// caller's counter for each rebuild. The block updates start from a default block, set its values
// and take the state hash last, so the hash matches the contents. The camera is looked up again
// when one of its inputs differs, while the effect is held by raw pointers that generation
// counters vouch for. The keepers share no state, so their calls need no order among themselves.
void KeptScreenBlocks::Update(const Vector3 &position, const Vector3 &scale, Camera *camera, const Color &color,
                              int64_t &refills) {
    // Bit-equal inputs fill a block alike (NaNs too; 0 and -0 differ, as their hashes would).
    if (!mbMatricesKept || camera != mpCamera || !K7StateHash::SameWords(position, mPosition) ||
        !K7StateHash::SameWords(scale, mScale)) {
        mMatrices = K7EffectMatricesInterface();
        mMatrices.SetWorldTransform(position, Quaternion(), scale);
        mMatrices.mpCamera = camera;
        mMatrices.ComputeStateHash();
        mPosition = position;
        mScale = scale;
        mpCamera = camera;
        mbMatricesKept = true;
        ++refills;
    }
    // Checked apart from the matrices: a new color alone adds 1 to refills, while the first call
    // adds 2.
    if (!mbMaterialKept || !K7StateHash::SameWords(color, mColor)) {
        mMaterial = K7EffectMaterialInterface();
        mMaterial.mDiffuseColor = color;
        mMaterial.ComputeStateHash();
        mColor = color;
        mbMaterialKept = true;
        ++refills;
    }
}

K7EffectTexturesInterface &KeptTexturesBlock::Update(K7Texture *texture, int64_t &refills) {
    // The texture the block would bind: one without a device texture binds black.
    K7Texture *bound = texture != nullptr && texture->GetD3DTexture() != nullptr ? texture : GetStaticBlackTexture();
    // Comparing with the block's own binding, not the last argument, also catches a texture that
    // gained or lost its device texture between calls.
    if (!mbKept || mTextures.mpDiffuse != bound || mTextures.mpMovie != nullptr) {
        mTextures = K7EffectTexturesInterface();
        mTextures.SetTexture(texture);
        mTextures.ComputeStateHash();
        mbKept = true;
        ++refills;
    }
    return mTextures;
}

Camera *KeptScreenCamera::Get(float left, float right, float bottom, float top, float nearZ, float farZ,
                              bool worldSpaceZ, int64_t &refreshes) {
    const float inputs[6] = {left, right, bottom, top, nearZ, farZ};
    Camera *kept = mpCamera.get();
    if (kept != nullptr && worldSpaceZ == mbWorldSpaceZ && K7StateHash::SameWords(inputs, mInputs))
        return kept;
    ++refreshes;
    Matrix4 projection = Matrix4::OrthoOffCenter(left, right, bottom, top, nearZ, farZ);
    if (worldSpaceZ) {
        // Depth now passes through unscaled: a z of 5 comes out as 5 whatever nearZ and farZ are,
        // though changing either still refreshes the camera.
        projection.m[2][2] = 1.0f;
        projection.m[3][2] = 0.0f;
    }
    Camera *camera = Camera::FindOrCreateFixedCamera(projection);
    mpCamera = camera;
    std::memcpy(mInputs, inputs, sizeof(mInputs));
    mbWorldSpaceZ = worldSpaceZ;
    return camera;
}

K7Effect *KeptTextEffect::Get(int64_t &lookups, bool stampDrawn) {
    // The order matters: the generations must match before mpRecord is followed, because the raw
    // pointer may outlive its record once the filing generation moves.
    if (mbKept && mEffectGeneration == K7EffectManager::GetGeneration() &&
        mFilingGeneration == HandleObjectInfo::GetFilingGeneration() && mpRecord != nullptr &&
        mpRecord->ReachObject() == mpBinary) {
        if (stampDrawn)
            mpRecord->mLastRenderedFrame = ResourceAppHooks::Get().GetRenderFrameIndex();
        return mpEffect;
    }
    ++lookups;
    // Cleared first, so that an early return or an unfiled record leaves nothing kept and the next
    // call looks up again.
    mbKept = false;
    mpRecord = nullptr;
    mpBinary = nullptr;
    mpEffect = nullptr;
    if (!K7EffectManager::Exists())
        return nullptr;
    const Handle<K7EffectBinary> binary = K7EffectManager::GetEffectVariant(K7EffectManager::kTextEffectType, 0, 0);
    HandleObjectInfo *record = binary.GetHandleObjectInfo();
    if (record != nullptr && stampDrawn)
        record->mLastRenderedFrame = ResourceAppHooks::Get().GetRenderFrameIndex();
    mpBinary = binary.GetObject();
    mpEffect = mpBinary != nullptr ? mpBinary->GetEffect() : nullptr;
    // Only a filed record stays alive (the cache holds it) while the filing generation holds.
    if (record != nullptr && record->IsCached() && mpBinary != nullptr) {
        mpRecord = record;
        // Both generations are read after the lookup, so a change made by the lookup itself does
        // not void the entry.
        mEffectGeneration = K7EffectManager::GetGeneration();
        mFilingGeneration = HandleObjectInfo::GetFilingGeneration();
        mbKept = true;
    }
    return mpEffect;
}
