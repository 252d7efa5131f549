// The effect interface's own operations: set-up, colours and vectors, render-target slots, the
// current technique, and the application of a draw's parameter blocks.
#include "Render/Device/K7Effect.h"

#include "Core/Math/Color.h"
#include "Core/Math/Vector3.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/RenderDevice.h"

// The mask is cleared first, so a second run on the same effect rebuilds it instead of adding to
// it. CollectParameters and OnCreated are virtual, so this must run on the finished object, not
// from the base constructor. A draw relies on both results: ApplyParameterBlocksOf walks
// mUsedGroups and hands the mask to each block it applies.
void K7Effect::Initialize() {
    mParameterMask.Clear();
    CollectParameters(mParameterMask);
    mUsedGroups = 0;
    for (int group = 0; group < K7EffectParameterInterface::eKindCount; ++group)
        if (mParameterMask.Intersects(K7EffectParameters::GetMask(group)))
            mUsedGroups |= 1u << group;
    OnCreated();
}

bool K7Effect::SetColor(int32_t parameter, const Color &color, bool raw) {
    // The conversion runs on a copy, so the caller's colour keeps its values.
    if (!raw && RenderDevice::GetState().mbGammaCorrect) {
        Color linear = color;
        linear.GammaToLinear();
        const float values[4] = {linear.r, linear.g, linear.b, linear.a};
        return SetVector(parameter, values);
    }
    const float values[4] = {color.r, color.g, color.b, color.a};
    return SetVector(parameter, values);
}

bool K7Effect::SetVector3(int32_t parameter, const Vector3 &vector, float w) {
    const float values[4] = {vector.x, vector.y, vector.z, w};
    return SetVector(parameter, values);
}

bool K7Effect::SetTextureBySlot(int32_t slot, K7Texture *texture) {
    int32_t parameter;
    // The offset changes at slot 6 because 85 lies between the two runs and belongs to slot 23:
    // slot 5 gives 84, slot 6 gives 86.
    if (slot >= 0 && slot <= 5)
        parameter = 79 + slot; // "sRenderTargetMap" .. "sDepthOfFieldMap"
    else if (slot >= 6 && slot <= 8)
        parameter = 80 + slot; // "sGlowMap", "s2DShadowTexture", "s2DShadowMaskTexture"
    else if (slot == 23)
        parameter = 85; // "sTempTextureMap"
    else
        return false;
    return SetTexture(parameter, texture);
}

int32_t K7Effect::GetCurrentPassCount() { return GetPassCount(K7EffectManager::GetCurrentTechnique()); }
int32_t K7Effect::BeginCurrentTechnique() { return BeginTechnique(K7EffectManager::GetCurrentTechnique()); }

void K7Effect::EndPassAndResetParameters() {
    EndPass();
    ResetParameterBlockCache();
}

bool K7Effect::IsSpecialParameterType(int32_t effectType) {
    return effectType == 8 || effectType == 9 || effectType == 10 || effectType == 21 || effectType == 39;
}

// The null blocks matter as much as the zero hashes: the skip test needs a non-null block, so an
// unhashed block is still applied after a reset.
void K7Effect::ResetParameterBlockCache() { sBlockCache = K7ParameterBlockCache(); }

void K7Effect::HoldPass(int32_t technique, int32_t pass) { sHeld = K7HeldPass{this, technique, pass}; }

void K7Effect::EndHeldPassNow() {
    // Let go first: ending the pass reaches the device, which would end it again.
    K7Effect *effect = sHeld.mpEffect;
    sHeld = K7HeldPass{};
    // The pass ends before its technique, through the local pointer because sHeld is already
    // empty.
    effect->EndPassAndResetParameters();
    effect->EndTechnique();
}
