// An effect with no device behind it whose drawing calls do nothing: one pass per technique,
// every technique supported, no parameters collected. Test effects derive from it and override
// only what they watch (the parameter setters, usually).
#pragma once

#include <cstdint>

#include "Render/Device/K7Effect.h"

namespace effect_test {

class DoNothingEffect : public K7Effect {
public:
    DoNothingEffect() : K7Effect(0) {}

    int32_t GetPassCount(int32_t) override { return 1; }
    int32_t BeginTechnique(int32_t) override { return 1; }
    void EndTechnique() override {}
    void BeginPass(int32_t) override {}
    void EndPass() override {}
    bool IsTechniqueSupported(int32_t) override { return true; }
    void CollectParameters(K7EffectParameterMask &) override {}
    void Draw(const K7RenderInst &) override {}
};

} // namespace effect_test
