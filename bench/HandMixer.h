// Animation mixers by hand, for the anchors of the mixer and skeleton benchmarks: what the
// engine's Transform mixer does for each of its records, without the engine. A mixer keeps a list
// of records in descending priority; a record keeps its clock's weight, priority and mix; a value
// is sampled through an interface (values of many kinds share a mixer) at its clock's time; the
// weights are checked, both channels summed per level, each level normalised, and the levels
// folded from the lowest up.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cstdint>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace hand_mixer {

struct HandResult {
    glm::quat rot;
    glm::vec3 trans;
    float weight, rotWeight;
};

class HandValue {
public:
    virtual ~HandValue() = default;
    virtual void Sample(float time, glm::quat &rot, glm::vec3 &trans, float &weight, float &rotWeight) const = 0;
};
class HandConstant final : public HandValue {
public:
    HandConstant(const glm::quat &r, const glm::vec3 &t) : mRot(r), mTrans(t) {}
    void Sample(float, glm::quat &rot, glm::vec3 &trans, float &weight, float &rotWeight) const override {
        rot = mRot;
        trans = mTrans;
        weight = 1.0f;
        rotWeight = 1.0f;
    }

private:
    glm::quat mRot;
    glm::vec3 mTrans;
};
struct HandClock {
    float currentTime = 0.0f;
};
struct HandRecord {
    HandRecord *next;
    const HandClock *clock;
    const HandValue *value;
    float live, valueContribution, additiveMix;
    int32_t priority;
    uint32_t valueFlags;
};
struct HandMixer {
    HandRecord *first = nullptr;
    int32_t count = 0;
    uint32_t flags = 0;
    int32_t minBlendPriority = 9999999;
};

struct HandSlot {
    glm::quat rot;
    glm::vec3 trans;
    float weight, rotWeight;
};

inline HandResult ComputeByHand(const HandMixer &m) {
    constexpr float kFull = 0.99999f;
    HandResult out{glm::quat(1, 0, 0, 0), glm::vec3(0.0f), 0.0f, 0.0f};
    if ((m.flags & 0x8000) != 0 || m.count == 0)
        return out; // never dirty here; nothing plays
    HandSlot slots[16], levels[16];
    int32_t collected = 0, closed = 0;
    float largest = 0.0f, largestR = 0.0f, sum = 0.0f, sumR = 0.0f, factor = 1.0f;
    const HandRecord *r = m.first;
    int32_t priority = r->priority;
    bool blending = priority >= m.minBlendPriority, ended = false;
    auto close = [&]() {
        const float invT = 1.0f / std::max(sum, 0.000001f);
        const float invR = sumR == sum ? invT : 1.0f / std::max(sumR, 0.000001f);
        glm::quat q(0.0f, 0.0f, 0.0f, 0.0f);
        glm::vec3 t(0.0f);
        float lt = 0.0f, lr = 0.0f;
        for (int32_t i = 0; i < collected; ++i) {
            glm::quat c = slots[i].rot * (slots[i].rotWeight * invR);
            if (glm::dot(q, c) < 0.0f)
                c = -c;
            q = q + c;
            t += slots[i].trans * (slots[i].weight * invT);
            lt = std::max(lt, slots[i].weight);
            lr = std::max(lr, slots[i].rotWeight);
        }
        levels[closed++] = {q, t, lt, lr};
        largest = std::max(largest, lt);
        largestR = std::max(largestR, lr);
        return largest > kFull && largestR > kFull && !blending;
    };
    for (; r != nullptr; r = r->next) {
        if (r->priority != priority) {
            if (collected > 0 && close()) {
                ended = true;
                break;
            }
            sum = sumR = 0.0f;
            collected = 0;
            priority = r->priority;
        }
        const float p = r->live * r->valueContribution;
        if (!(p > 0.0f && p <= FLT_MAX) || (r->valueFlags & 0x1) != 0)
            continue;
        HandSlot &slot = slots[collected];
        r->value->Sample(r->clock->currentTime, slot.rot, slot.trans, slot.weight, slot.rotWeight);
        if (blending)
            factor = std::min(factor, r->additiveMix);
        slot.weight *= p;
        slot.rotWeight *= p;
        sum += slot.weight;
        sumR += slot.rotWeight;
        ++collected;
    }
    if (!ended && collected > 0)
        close();
    glm::vec3 t = levels[closed - 1].trans;
    glm::quat q = levels[closed - 1].rot;
    if (closed > 1) {
        const float invT = 1.0f / std::max(largest, 0.000001f);
        const float invR = largestR == largest ? invT : 1.0f / std::max(largestR, 0.000001f);
        for (int32_t j = closed - 2; j >= 0; --j) {
            t = glm::mix(t, levels[j].trans, levels[j].weight * invT);
            q = glm::slerp(q, levels[j].rot, levels[j].rotWeight * invR);
        }
    }
    out.rot = glm::normalize(q);
    out.trans = t;
    out.weight = largest;
    out.rotWeight = largestR;
    return out;
}

} // namespace hand_mixer
