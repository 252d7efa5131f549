// Light groups: their lights, their change count and the nearest-light queries.
#include "Render/Scene/LightGroup.h"

#include <cmath>

#include "Render/Scene/LightInstance.h"

namespace {

constinit bool sUseLightsRadiusForDistances = false;

// The squared distance, each step in single precision as the rankings take it.
float SquaredDistance(const Vector3 &a, const Vector3 &b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// Whether sqrt(q), rounded to float, can be below `limit`: when q >= limit² exactly (in double,
// where the square of a float is exact) the rounded root is at least limit, so most lights are
// passed over without a root.
bool MayBeBelow(float q, float limit) { return !(static_cast<double>(q) >= static_cast<double>(limit) * limit); }

bool IsCandidate(const LightInstance *light, int32_t type, bool dynamicOnly) {
    return light->mLightType.mLightType == type && light->IsUsable() && (!dynamicOnly || light->mbDynamicOnLightMap);
}

// The nearest light by distance below a starting bound; strict, so the first met keeps a tie.
struct Nearest {
    explicit Nearest(float bound) : mBest(bound) {}
    void Offer(const Vector3 &point, LightInstance *light) {
        const float q = SquaredDistance(point, light->GetPosition());
        if (!MayBeBelow(q, mBest))
            return;
        const float d = std::sqrt(q);
        if (d < mBest) {
            mBest = d;
            mpLight = light;
        }
    }
    float mBest;
    LightInstance *mpLight = nullptr;
};

// The nearest N point lights by ranking distance, all starting at 10,000,000. A light takes the
// first slot whose distance it is below, pushing the later ones back.
template <int N> struct NearestPoints {
    enum class Radius { eNone, eTwoNearest, eThreeNearest };
    NearestPoints(Radius radius, float cutOff) : mRadius(radius), mCutOff(cutOff) {}

    void Offer(const Vector3 &point, LightInstance *light) {
        const float q = SquaredDistance(point, light->GetPosition());
        float r;
        if (mRadius == Radius::eNone) {
            if (!MayBeBelow(q, mDistance[N - 1]))
                return;
            r = std::sqrt(q);
        } else if (!Rank(std::sqrt(q), light, r)) {
            return;
        }
        if (!(r < mDistance[N - 1]))
            return;
        int slot = N - 1;
        while (slot > 0 && r < mDistance[slot - 1]) {
            mDistance[slot] = mDistance[slot - 1];
            mpLights[slot] = mpLights[slot - 1];
            --slot;
        }
        mDistance[slot] = r;
        mpLights[slot] = light;
    }
    // With the radius switch: the distance beyond the light's minimum (0 inside it); beyond its
    // maximum, behind every light in range (two nearest), or at the maximum unless more than the
    // cut-off beyond it (three nearest, false when skipped).
    bool Rank(float d, const LightInstance *light, float &r) const {
        if (mRadius == Radius::eTwoNearest && light->mMaxDistance < d) {
            r = 9999999.0f;
            return true;
        }
        if (mRadius == Radius::eThreeNearest && light->mMaxDistance <= d) {
            r = light->mMaxDistance;
            return !(d - light->mMaxDistance > mCutOff);
        }
        r = d > light->mMinDistance ? d - light->mMinDistance : 0.0f;
        return true;
    }

    Radius mRadius;
    float mCutOff;
    float mDistance[N] = {};
    LightInstance *mpLights[N] = {};
    static_assert(N >= 1);
    NearestPoints &Start() {
        for (float &d : mDistance)
            d = 10000000.0f;
        return *this;
    }
};

using TwoNearest = NearestPoints<2>;
using ThreeNearest = NearestPoints<3>;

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
    Nearest nearest(1000000.0f);
    for (LightInstance *candidate : mLights)
        if (IsCandidate(candidate, LightType::eDirectional, dynamicOnly))
            nearest.Offer(point, candidate);
    if (nearest.mpLight != nullptr)
        light = nearest.mpLight;
}

void LightGroup::FindTwoNearestPointLights(const Vector3 &point, LightInstance *&first, LightInstance *&second,
                                           bool radiusFlag, bool dynamicOnly) const {
    TwoNearest nearest(radiusFlag ? TwoNearest::Radius::eTwoNearest : TwoNearest::Radius::eNone, 0.0f);
    nearest.Start();
    for (LightInstance *candidate : mLights)
        if (IsCandidate(candidate, LightType::ePoint, dynamicOnly))
            nearest.Offer(point, candidate);
    if (nearest.mpLights[0] != nullptr)
        first = nearest.mpLights[0];
    if (nearest.mpLights[1] != nullptr)
        second = nearest.mpLights[1];
}

void LightGroup::FindThreeNearestPointLights(const Vector3 &point, float cutOff, LightInstance *&first,
                                             LightInstance *&second, LightInstance *&third, bool radiusFlag,
                                             bool dynamicOnly) const {
    ThreeNearest nearest(radiusFlag ? ThreeNearest::Radius::eThreeNearest : ThreeNearest::Radius::eNone, cutOff);
    nearest.Start();
    for (LightInstance *candidate : mLights)
        if (IsCandidate(candidate, LightType::ePoint, dynamicOnly))
            nearest.Offer(point, candidate);
    first = nearest.mpLights[0];
    second = nearest.mpLights[1];
    third = nearest.mpLights[2];
}

void LightGroup::FindNearestLocalAmbient(const Vector3 &point, LightInstance *&light) const {
    Nearest nearest(10000000.0f);
    for (LightInstance *candidate : mLights)
        if (candidate->mLightType.mLightType == LightType::eLocalAmbient && candidate->mbTurnedOn)
            nearest.Offer(point, candidate);
    light = nearest.mpLight;
}

void LightGroup::FindObjectLights(const Vector3 &point, float cutOff, bool twoNearest, bool radiusFlag,
                                  LightInstance *(&points)[3], LightInstance *&directional,
                                  LightInstance *&ambient) const {
    Nearest sun(1000000.0f), local(10000000.0f);
    ThreeNearest three(radiusFlag ? ThreeNearest::Radius::eThreeNearest : ThreeNearest::Radius::eNone, cutOff);
    TwoNearest two(radiusFlag ? TwoNearest::Radius::eTwoNearest : TwoNearest::Radius::eNone, 0.0f);
    three.Start();
    two.Start();
    for (LightInstance *candidate : mLights) {
        switch (candidate->mLightType.mLightType) {
        case LightType::eDirectional:
            if (candidate->IsUsable())
                sun.Offer(point, candidate);
            break;
        case LightType::ePoint:
            if (!candidate->IsUsable())
                break;
            if (twoNearest)
                two.Offer(point, candidate);
            else
                three.Offer(point, candidate);
            break;
        case LightType::eLocalAmbient:
            if (candidate->mbTurnedOn)
                local.Offer(point, candidate);
            break;
        default: break;
        }
    }
    if (twoNearest) {
        points[0] = two.mpLights[0];
        points[1] = two.mpLights[1];
        points[2] = nullptr;
    } else {
        points[0] = three.mpLights[0];
        points[1] = three.mpLights[1];
        points[2] = three.mpLights[2];
    }
    directional = sun.mpLight;
    ambient = local.mpLight;
}

bool LightGroup::HasShadowCaster() const {
    for (int32_t i = 0; i < mLights.GetSize(); ++i) {
        const int32_t type = mLights[i] != nullptr ? mLights[i]->mLightType.mLightType : -1;
        if (type == LightType::eDirectionalShadows || type == LightType::ePointShadows)
            return true;
    }
    return false;
}
