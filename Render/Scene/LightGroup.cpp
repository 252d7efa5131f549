// Light groups: their lights, their change count and the nearest-light queries.
#include "Render/Scene/LightGroup.h"

#include <cmath>

#include "Render/Scene/LightInstance.h"

namespace {

constinit bool sUseLightsRadiusForDistances = false;

// Each step in single precision, as the rankings compare them.
float Distance(const Vector3 &a, const Vector3 &b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool IsCandidate(const LightInstance *light, int32_t type, bool dynamicOnly) {
    return light != nullptr && light->mLightType.mLightType == type && light->IsUsable() &&
           (!dynamicOnly || light->mbDynamicOnLightMap);
}

} // namespace

bool LightGroup::GetUseLightsRadiusForDistances() { return sUseLightsRadiusForDistances; }
void LightGroup::SetUseLightsRadiusForDistances(bool on) { sUseLightsRadiusForDistances = on; }

bool LightGroup::HasLight(const LightInstance *light) const {
    for (const LightInstance *member : mLights)
        if (member == light)
            return true;
    return false;
}

void LightGroup::AddLight(LightInstance *light) {
    if (light == nullptr)
        return;
    mLights.Add(light);
    mbDirty = true;
    ++mMembershipChanges;
}

bool LightGroup::RemoveLight(LightInstance *light) {
    bool removed = false;
    for (int32_t i = mLights.GetSize() - 1; i >= 0; --i) {
        if (mLights[i] == light) {
            mLights.RemoveAt(i);
            removed = true;
        }
    }
    if (removed) {
        mbDirty = true;
        ++mMembershipChanges;
    }
    return removed;
}

void LightGroup::PeriodicCall() {
    UpdatePositions();
    UpdateTurnedOn();
    mbDirty = false;
}

void LightGroup::UpdatePositions() {
    const int32_t count = mLights.GetSize();
    if (mbDirty || mPositions.GetSize() != count) {
        ++mChangeCount;
        mPositions.Release();
        mPositions.GrowBy(count);
        for (LightInstance *light : mLights)
            mPositions.Add(light->GetPosition());
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        const Vector3 position = mLights[i]->GetPosition();
        const Vector3 move = position - mPositions[i];
        // Not below the threshold: a position gone NaN counts as a move.
        if (!(move.x * move.x + move.y * move.y + move.z * move.z < 1e-8f)) {
            ++mChangeCount;
            mPositions[i] = position;
        }
    }
}

void LightGroup::UpdateTurnedOn() {
    const int32_t count = mLights.GetSize();
    if (mbDirty || mTurnedOn.GetSize() != count) {
        ++mChangeCount;
        mTurnedOn.Release();
        mTurnedOn.GrowBy(count);
        for (LightInstance *light : mLights)
            mTurnedOn.Add(light->mbTurnedOn);
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (mLights[i]->mbTurnedOn != mTurnedOn[i]) {
            ++mChangeCount;
            mTurnedOn[i] = mLights[i]->mbTurnedOn;
        }
    }
}

void LightGroup::FindNearestDirectional(const Vector3 &point, LightInstance *&light, bool dynamicOnly) const {
    float best = 1000000.0f;
    for (LightInstance *candidate : mLights) {
        if (!IsCandidate(candidate, LightType::eDirectional, dynamicOnly))
            continue;
        const float d = Distance(point, candidate->GetPosition());
        if (d < best) {
            best = d;
            light = candidate;
        }
    }
}

void LightGroup::FindTwoNearestPointLights(const Vector3 &point, LightInstance *&first, LightInstance *&second,
                                           bool radiusFlag, bool dynamicOnly) const {
    float best = 10000000.0f, next = 10000000.0f;
    for (LightInstance *candidate : mLights) {
        if (!IsCandidate(candidate, LightType::ePoint, dynamicOnly))
            continue;
        const float d = Distance(point, candidate->GetPosition());
        float r = d;
        if (radiusFlag) {
            if (candidate->mMaxDistance < d)
                r = 9999999.0f;
            else
                r = d > candidate->mMinDistance ? d - candidate->mMinDistance : 0.0f;
        }
        if (!(r < next))
            continue;
        if (r < best) {
            second = first;
            next = best;
            first = candidate;
            best = r;
        } else {
            second = candidate;
            next = r;
        }
    }
}

void LightGroup::FindThreeNearestPointLights(const Vector3 &point, float cutOff, LightInstance *&first,
                                             LightInstance *&second, LightInstance *&third, bool radiusFlag,
                                             bool dynamicOnly) const {
    first = second = third = nullptr;
    float d1 = 10000000.0f, d2 = 10000000.0f, d3 = 10000000.0f;
    for (LightInstance *candidate : mLights) {
        if (!IsCandidate(candidate, LightType::ePoint, dynamicOnly))
            continue;
        const float d = Distance(point, candidate->GetPosition());
        float r = d;
        if (radiusFlag) {
            if (candidate->mMaxDistance <= d) {
                if (d - candidate->mMaxDistance > cutOff)
                    continue;
                r = candidate->mMaxDistance;
            } else {
                r = d > candidate->mMinDistance ? d - candidate->mMinDistance : 0.0f;
            }
        }
        if (!(r < d3))
            continue;
        if (!(r < d2)) {
            third = candidate;
            d3 = r;
            continue;
        }
        third = second;
        d3 = d2;
        if (r < d1) {
            second = first;
            d2 = d1;
            first = candidate;
            d1 = r;
        } else {
            second = candidate;
            d2 = r;
        }
    }
}

void LightGroup::FindNearestLocalAmbient(const Vector3 &point, LightInstance *&light) const {
    light = nullptr;
    float best = 10000000.0f;
    for (LightInstance *candidate : mLights) {
        if (candidate == nullptr || candidate->mLightType.mLightType != LightType::eLocalAmbient || !candidate->mbTurnedOn)
            continue;
        const float d = Distance(point, candidate->GetPosition());
        if (d < best) {
            best = d;
            light = candidate;
        }
    }
}

bool LightGroup::HasShadowCaster() const {
    for (int32_t i = 0; i < mLights.GetSize(); ++i) {
        const int32_t type = mLights[i] != nullptr ? mLights[i]->mLightType.mLightType : -1;
        if (type == LightType::eDirectionalShadows || type == LightType::ePointShadows)
            return true;
    }
    return false;
}
