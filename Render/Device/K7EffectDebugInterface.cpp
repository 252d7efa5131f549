// The debug parameter block.
#include "Render/Device/K7EffectDebugInterface.h"

#include "Render/Device/K7Effect.h"

namespace {
constexpr int32_t kSpecularParameter = 147; // "sDebugSpecularLightIntensity"
constexpr int32_t kDiffuseParameter = 148;  // "sDebugDiffuseLightIntensity"
} // namespace

// Needed before the block is used: the fields start at 0, which would scale both lights to
// nothing.
void K7EffectDebugInterface::SetDefaults() {
    mSpecularLightIntensity = 1.0f;
    mDiffuseLightIntensity = 1.0f;
}

void K7EffectDebugInterface::ApplyParameters(K7Effect *effect, const K7EffectParameterMask &,
                                             const K7EffectParameterInterface *) {
    // The mask and the previous block are not consulted, so both values are set again even when
    // nothing changed.
    effect->SetFloat(kSpecularParameter, mSpecularLightIntensity);
    effect->SetFloat(kDiffuseParameter, mDiffuseLightIntensity);
}
