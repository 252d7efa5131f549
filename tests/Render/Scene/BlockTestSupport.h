// Test support for the parameter blocks: an effect that uses the parameters a test names and
// records every value a block writes into it, in order, with no device behind it.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "Render/Device/K7Effect.h"
#include "Render/Device/K7EffectParameters.h"
#include "tests/Render/Device/DoNothingEffect.h"

namespace block_test {

// One setter call: the parameter, the floats written (1 for a float, 4 for a vector, 16 for a
// matrix) or the texture.
struct Write {
    int32_t parameter;
    std::vector<float> floats;
    K7Texture *texture = nullptr;
};

// The writes an effect received, in order (copyable, so a helper can hand them back).
struct Writes {
    // The parameters written, in order.
    std::vector<int32_t> Order() const {
        std::vector<int32_t> order;
        for (const Write &w : mWrites)
            order.push_back(w.parameter);
        return order;
    }
    // How often a parameter was written.
    int Count(int32_t parameter) const {
        int n = 0;
        for (const Write &w : mWrites)
            n += w.parameter == parameter ? 1 : 0;
        return n;
    }
    bool Wrote(int32_t parameter) const { return Count(parameter) > 0; }
    // The last value written to a parameter (empty when never).
    std::vector<float> Last(int32_t parameter) const {
        for (auto it = mWrites.rbegin(); it != mWrites.rend(); ++it)
            if (it->parameter == parameter)
                return it->floats;
        return {};
    }
    K7Texture *LastTexture(int32_t parameter) const {
        for (auto it = mWrites.rbegin(); it != mWrites.rend(); ++it)
            if (it->parameter == parameter)
                return it->texture;
        return nullptr;
    }
    void Clear() { mWrites.clear(); }

    std::vector<Write> mWrites;
};

class RecordingBlockEffect : public effect_test::DoNothingEffect, public Writes {
public:
    explicit RecordingBlockEffect(std::initializer_list<int> used = {}) {
        for (int index : used)
            mParameterMask.Set(index);
    }
    void Use(int index) { mParameterMask.Set(index); }
    const K7EffectParameterMask &Mask() const { return mParameterMask; }

    bool SetFloat(int32_t p, float v) override { return Record(p, {v}); }
    bool SetVector(int32_t p, const float *v) override { return Record(p, std::vector<float>(v, v + 4)); }
    bool SetMatrix(int32_t p, const float *v) override { return Record(p, std::vector<float>(v, v + 16)); }
    bool SetTexture(int32_t p, K7Texture *t) override {
        mWrites.push_back(Write{p, {}, t});
        return true;
    }

    const Writes &Log() const { return *this; }

private:
    bool Record(int32_t p, std::vector<float> v) {
        mWrites.push_back(Write{p, std::move(v), nullptr});
        return true;
    }
};

inline void ExpectFloats(const std::vector<float> &actual, const std::vector<float> &expected, const char *note = "",
                         float tolerance = 1e-6f) {
    SCOPED_TRACE(note);
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

} // namespace block_test
