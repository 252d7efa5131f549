// K7EffectDebugInterface: the parameter block of two debug intensities that scale the specular
// and the diffuse light of the effects that read them (1 and 1 leave lighting as it is). Made
// per mesh draw in the frame's linear heap: construct, SetDefaults, ComputeStateHash. Its
// variance is always 0.
#pragma once

#include <cstdint>

#include "Render/Device/K7EffectParameterInterface.h"

class K7EffectDebugInterface final : public K7EffectParameterInterface {
public:
    K7EffectDebugInterface() = default;

    // Both intensities 1.
    void SetDefaults();

    // The specular then the diffuse intensity. Inline: two words cost less than a call.
    uint32_t ComputeStateHash() override {
        mStateHash = K7StateHash::FoldFloat(K7StateHash::FoldFloat(K7StateHash::kOffsetBasis, mSpecularLightIntensity),
                                            mDiffuseLightIntensity);
        return mStateHash;
    }
    // Always sets 147 and 148, whatever the effect uses.
    void ApplyParameters(K7Effect *effect, const K7EffectParameterMask &usedMask,
                         const K7EffectParameterInterface *previous) override;

    float mSpecularLightIntensity = 0.0f; // 147
    float mDiffuseLightIntensity = 0.0f;  // 148
};
