// An effect that draws nothing and records every parameter setter call, in order, so the
// parameter-block tests can read what a block wrote (index, values, texture) without a device.
#pragma once

#include <cstdint>
#include <vector>

#include "Render/Device/K7Effect.h"
#include "tests/Render/Device/DoNothingEffect.h"

namespace effect_test {

class RecordingEffect final : public DoNothingEffect {
public:
    enum Setter { eFloat, eVector, eVectorArray, eMatrix, eMatrixArray, eTexture };
    struct Call {
        Setter setter;
        int32_t parameter;
        int32_t count; // registers of a vector array, matrices of a matrix array, else 1
        std::vector<float> values;
        K7Texture *texture;
    };

    bool SetFloat(int32_t p, float v) override { return Record(eFloat, p, 1, &v, 1); }
    bool SetVector(int32_t p, const float *v) override { return Record(eVector, p, 1, v, 4); }
    bool SetVectorArray(int32_t p, int32_t n, const float *v) override { return Record(eVectorArray, p, n, v, 4 * n); }
    bool SetMatrix(int32_t p, const float *v) override { return Record(eMatrix, p, 1, v, 16); }
    bool SetMatrixArray(int32_t p, int32_t n, const float *v) override { return Record(eMatrixArray, p, n, v, 16 * n); }
    bool SetTexture(int32_t p, K7Texture *t) override {
        mCalls.push_back(Call{eTexture, p, 1, {}, t});
        return true;
    }

    // The last call that set a parameter, or null.
    const Call *Find(int32_t parameter) const {
        for (auto it = mCalls.rbegin(); it != mCalls.rend(); ++it)
            if (it->parameter == parameter)
                return &*it;
        return nullptr;
    }
    int CountOf(int32_t parameter) const {
        int n = 0;
        for (const Call &call : mCalls)
            n += call.parameter == parameter ? 1 : 0;
        return n;
    }

    std::vector<Call> mCalls;

private:
    bool Record(Setter setter, int32_t parameter, int32_t count, const float *values, int32_t n) {
        mCalls.push_back(Call{setter, parameter, count, std::vector<float>(values, values + n), nullptr});
        return true;
    }
};

// A mask of every parameter index.
inline K7EffectParameterMask AllParameters() {
    K7EffectParameterMask mask;
    for (int i = 0; i < 149; ++i)
        mask.Set(i);
    return mask;
}

} // namespace effect_test
