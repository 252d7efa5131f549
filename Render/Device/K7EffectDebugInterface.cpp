// The debug parameter block.
#include "Render/Device/K7EffectDebugInterface.h"

#include "Render/Device/K7Effect.h"

namespace {
constexpr int32_t kSpecularParameter = 147; // "sDebugSpecularLightIntensity"
constexpr int32_t kDiffuseParameter = 148;  // "sDebugDiffuseLightIntensity"
} // namespace

void K7EffectDebugInterface::SetDefaults() {
    mSpecularLightIntensity = 1.0f;
    mDiffuseLightIntensity = 1.0f;
}

uint32_t K7EffectDebugInterface::ComputeStateHash() {
    uint32_t h = K7StateHash::kOffsetBasis;
    h = K7StateHash::FoldFloat(h, mSpecularLightIntensity);
    h = K7StateHash::FoldFloat(h, mDiffuseLightIntensity);
    mStateHash = h;
    return h;
}

void K7EffectDebugInterface::ApplyParameters(K7Effect *effect, const K7EffectParameterMask &,
                                             const K7EffectParameterInterface *) {
    effect->SetFloat(kSpecularParameter, mSpecularLightIntensity);
    effect->SetFloat(kDiffuseParameter, mDiffuseLightIntensity);
}
