// Light groups: their lights, their change count and the nearest-light queries.
#include "Render/Scene/LightGroup.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "Render/Scene/LightInstance.h"

namespace {

constinit bool sUseLightsRadiusForDistances = false;

// The squared distance, each step in single precision as the rankings take it.
float SquaredDistance(const Vector3 &a, const Vector3 &b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// The square of a float is exact in double.
double Square(float d) { return static_cast<double>(d) * d; }

// A query walks the lights of one type and asks its ranker whether a light at squared distance q
// can still be taken (Admits) before it tests whether the light is usable; Take ranks it. When q
// is at least the square of the bound to beat, the root rounded to float is at least that bound:
// most lights are passed over without a root or a look at their settings.

// The nearest light by distance below a starting bound; strict, so the first met keeps a tie.
struct Nearest {
    explicit Nearest(float bound) : mBest(bound), mLimitSq(Square(bound)) {}
    bool Admits(float q) const { return !(static_cast<double>(q) >= mLimitSq); }
    void Take(float q, LightInstance *light) {
        const float d = std::sqrt(q);
        if (d < mBest) {
            mBest = d;
            mLimitSq = Square(d);
            mpLight = light;
        }
    }
    float mBest;
    double mLimitSq;
    LightInstance *mpLight = nullptr;
};

// The nearest N point lights by ranking distance, all starting at 10,000,000. A light takes the
// first slot whose distance it is below, pushing the later ones back.
template <int N> struct NearestPoints {
    // Without the radius switch the ranking distance is the distance; with it, it depends on the
    // light's minimum and maximum as the two queries say (see Rank).
    enum class Radius { eNone, eTwoNearest, eThreeNearest };
    NearestPoints(Radius radius, float cutOff) : mRadius(radius), mCutOff(cutOff) {
        for (float &d : mDistance)
            d = 10000000.0f;
        mLimitSq = Square(mDistance[N - 1]);
    }

    bool Admits(float q) const { return mRadius != Radius::eNone || !(static_cast<double>(q) >= mLimitSq); }
    void Take(float q, LightInstance *light) {
        const float d = std::sqrt(q);
        float r = d;
        if (mRadius != Radius::eNone && !Rank(d, light, r))
            return;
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
        mLimitSq = Square(mDistance[N - 1]);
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
    float mDistance[N];
    double mLimitSq;
    LightInstance *mpLights[N] = {};
};

using TwoNearest = NearestPoints<2>;
using ThreeNearest = NearestPoints<3>;

// Whether sqrt(q) < sqrt(qs), both roots rounded to float, read from the squares alone: roots of
// squares at least 2^-20 apart (relative) differ by more than their rounding, and the rounded
// root never decreases. Closer squares (and NaN) need the roots.
enum class RootOrder { eBelow, eNotBelow, eClose };
RootOrder CompareRoots(float q, float qs) {
    if (q >= qs)
        return RootOrder::eNotBelow;
    if (q < qs * (1.0f - 1.0f / 1048576.0f))
        return RootOrder::eBelow;
    return RootOrder::eClose;
}

// The next float towards +infinity (std::nextafter without the library call); infinity and NaN
// stay as they are.
float NextUp(float x) {
    if (!(x < std::numeric_limits<float>::infinity()))
        return x;
    if (x == 0.0f)
        return std::numeric_limits<float>::denorm_min();
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits = x > 0.0f ? bits + 1u : bits - 1u;
    std::memcpy(&x, &bits, sizeof bits);
    return x;
}

// Squares from this one up have roots beyond the root of `q` whatever the rounding: roots at
// least 2^-21 apart (relative) stay apart when each is rounded to float.
float Beyond(float q) { return NextUp(q * (1.0f + 1.0f / 1048576.0f)); }

// Without the radius switch the ranking distance is the distance itself, and the three nearest
// usable point lights can be ranked by squares without a root (kept in locals: this is the walk
// every moving object makes). Answers false, with `out` undefined, when two squares lay too close
// to call; the caller then ranks by the roots.
// Offers every light of `type` in the list to the ranker; `usable` tests a light the ranker
// admits.
template <class Ranker, class Usable>
void Walk(const DArray<LightInstance *> &lights, const Vector3 &point, int32_t type, Ranker &ranker, Usable usable) {
    for (LightInstance *light : lights) {
        if (light->mLightType.mLightType != type)
            continue;
        const float q = SquaredDistance(point, light->GetPosition());
        if (ranker.Admits(q) && usable(light))
            ranker.Take(q, light);
    }
}

// `bound`: a square no light of the answer lies beyond (three candidates lie within it); lights
// whose square is surely beyond it are passed over without a look at their settings.
bool ThreeNearestBySquares(const DArray<LightInstance *> &lights, const DArray<Vector3> &positions,
                           const Vector3 &point, float bound, LightInstance *(&out)[3], int32_t (&index)[3]) {
    // sqrt(float(1e14)) rounds to 10,000,000, the distance every slot starts at.
    float q0 = 1e14f, q1 = 1e14f, q2 = 1e14f;
    LightInstance *l0 = nullptr, *l1 = nullptr, *l2 = nullptr;
    int32_t i0 = -1, i1 = -1, i2 = -1;
    const float px = point.x, py = point.y, pz = point.z;
    const int32_t count = positions.GetSize();
    if (count != lights.GetSize())
        return false; // the positions could not all be had
    // Squares beyond the bound by this much have roots beyond its root whatever the rounding, and
    // squares from the third's up never rank: one test passes over both.
    const float beyond = Beyond(bound);
    float admit = beyond < q2 ? beyond : q2;
    for (int32_t i = 0; i < count; ++i) {
        const Vector3 &at = positions[i];
        const float dx = px - at.x, dy = py - at.y, dz = pz - at.z;
        const float q = dx * dx + dy * dy + dz * dz;
        if (q >= admit)
            continue;
        RootOrder order = CompareRoots(q, q2);
        if (order == RootOrder::eNotBelow)
            continue;
        LightInstance *light = lights[i];
        if (light->mLightType.mLightType != LightType::ePoint)
            continue;
        if (order == RootOrder::eClose)
            return false;
        if (!light->IsUsable())
            continue;
        order = CompareRoots(q, q1);
        if (order == RootOrder::eClose)
            return false;
        if (order == RootOrder::eNotBelow) {
            q2 = q, l2 = light, i2 = i;
        } else {
            q2 = q1, l2 = l1, i2 = i1;
            order = CompareRoots(q, q0);
            if (order == RootOrder::eClose)
                return false;
            if (order == RootOrder::eNotBelow) {
                q1 = q, l1 = light, i1 = i;
            } else {
                q1 = q0, l1 = l0, i1 = i0;
                q0 = q, l0 = light, i0 = i;
            }
        }
        admit = beyond < q2 ? beyond : q2;
    }
    out[0] = l0;
    out[1] = l1;
    out[2] = l2;
    index[0] = i0;
    index[1] = i1;
    index[2] = i2;
    return true;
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
    ++sAnyChanges;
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
        ++sAnyChanges;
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
        ++sAnyChanges;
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
            ++sAnyChanges;
            mPositions[i] = position;
        }
    }
}

void LightGroup::UpdateTurnedOn() {
    const int32_t count = mLights.GetSize();
    if (mbDirty || mTurnedOn.GetSize() != count) {
        ++mChangeCount;
        ++sAnyChanges;
        mTurnedOn.Release();
        mTurnedOn.GrowBy(count);
        for (LightInstance *light : mLights)
            mTurnedOn.Add(light->mbTurnedOn);
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (mLights[i]->mbTurnedOn != mTurnedOn[i]) {
            ++mChangeCount;
            ++sAnyChanges;
            mTurnedOn[i] = mLights[i]->mbTurnedOn;
        }
    }
}

const DArray<Vector3> &LightGroup::QueryPositions() const {
    const uint32_t moves = LightInstance::GetMoveCount();
    if (mQueryPositionsMoves != moves || mQueryPositionsMembers != mMembershipChanges ||
        mQueryPositions.GetSize() != mLights.GetSize()) {
        mQueryPositions.Clear();
        if (mQueryPositions.GetCapacity() < mLights.GetSize())
            mQueryPositions.GrowBy(mLights.GetSize() - mQueryPositions.GetCapacity());
        for (LightInstance *light : mLights)
            mQueryPositions.Add(light->GetPosition());
        // Reading the positions brought the nodes up to date without moving them.
        mQueryPositionsMoves = LightInstance::GetMoveCount();
        mQueryPositionsMembers = mMembershipChanges;
    }
    return mQueryPositions;
}

float LightGroup::AnswerBound(const Vector3 &point, const DArray<Vector3> &positions) const {
    // Nearby points mostly share their nearest lights: three usable point lights of the last
    // answer bound the next one. The answer is dropped once a light joined or left (it may be gone).
    // The positions are the members' current ones, read once for all queries.
    if (mLastAnswerMembers != mMembershipChanges || positions.GetSize() != mLights.GetSize())
        return std::numeric_limits<float>::infinity();
    float bound = 0.0f;
    for (int32_t k = 0; k < 3; ++k) {
        const LightInstance *light = mLastAnswer[k];
        const int32_t index = mLastAnswerIndex[k];
        if (light == nullptr || index < 0 || index >= positions.GetSize() || mLights[index] != light ||
            light->mLightType.mLightType != LightType::ePoint || !light->IsUsable())
            return std::numeric_limits<float>::infinity();
        const float q = SquaredDistance(point, positions[index]);
        if (!(q <= bound))
            bound = q; // NaN leaves no bound
    }
    return bound;
}

void LightGroup::FindNearestDirectional(const Vector3 &point, LightInstance *&light, bool dynamicOnly) const {
    Nearest nearest(1000000.0f);
    Walk(mLights, point, LightType::eDirectional, nearest, [dynamicOnly](const LightInstance *l) {
        return l->IsUsable() && (!dynamicOnly || l->mbDynamicOnLightMap);
    });
    if (nearest.mpLight != nullptr)
        light = nearest.mpLight;
}

void LightGroup::FindTwoNearestPointLights(const Vector3 &point, LightInstance *&first, LightInstance *&second,
                                           bool radiusFlag, bool dynamicOnly) const {
    TwoNearest nearest(radiusFlag ? TwoNearest::Radius::eTwoNearest : TwoNearest::Radius::eNone, 0.0f);
    Walk(mLights, point, LightType::ePoint, nearest, [dynamicOnly](const LightInstance *l) {
        return l->IsUsable() && (!dynamicOnly || l->mbDynamicOnLightMap);
    });
    if (nearest.mpLights[0] != nullptr)
        first = nearest.mpLights[0];
    if (nearest.mpLights[1] != nullptr)
        second = nearest.mpLights[1];
}

void LightGroup::FindThreeNearestPointLights(const Vector3 &point, float cutOff, LightInstance *&first,
                                             LightInstance *&second, LightInstance *&third, bool radiusFlag,
                                             bool dynamicOnly) const {
    LightInstance *found[3];
    int32_t index[3];
    const auto bySquares = [&] {
        const DArray<Vector3> &positions = QueryPositions();
        return ThreeNearestBySquares(mLights, positions, point, AnswerBound(point, positions), found, index);
    };
    if (!radiusFlag && !dynamicOnly && bySquares()) {
        first = found[0];
        second = found[1];
        third = found[2];
        mLastAnswer[0] = found[0];
        mLastAnswer[1] = found[1];
        mLastAnswer[2] = found[2];
        for (int32_t k = 0; k < 3; ++k)
            mLastAnswerIndex[k] = index[k];
        mLastAnswerMembers = mMembershipChanges;
        return;
    }
    ThreeNearest nearest(radiusFlag ? ThreeNearest::Radius::eThreeNearest : ThreeNearest::Radius::eNone, cutOff);
    Walk(mLights, point, LightType::ePoint, nearest, [dynamicOnly](const LightInstance *l) {
        return l->IsUsable() && (!dynamicOnly || l->mbDynamicOnLightMap);
    });
    first = nearest.mpLights[0];
    second = nearest.mpLights[1];
    third = nearest.mpLights[2];
}

void LightGroup::FindNearestLocalAmbient(const Vector3 &point, LightInstance *&light) const {
    Nearest nearest(10000000.0f);
    Walk(mLights, point, LightType::eLocalAmbient, nearest, [](const LightInstance *l) { return l->mbTurnedOn; });
    light = nearest.mpLight;
}

void LightGroup::FindObjectLights(const Vector3 &point, float cutOff, bool twoNearest, bool radiusFlag,
                                  LightInstance *(&points)[3], LightInstance *&directional,
                                  LightInstance *&ambient) const {
    Nearest sun(1000000.0f), local(10000000.0f);
    for (LightInstance *candidate : mLights) {
        const int32_t type = candidate->mLightType.mLightType;
        if (type != LightType::eDirectional && type != LightType::eLocalAmbient)
            continue;
        const float q = SquaredDistance(point, candidate->GetPosition());
        if (type == LightType::eDirectional) {
            if (sun.Admits(q) && candidate->IsUsable())
                sun.Take(q, candidate);
        } else if (local.Admits(q) && candidate->mbTurnedOn) {
            local.Take(q, candidate);
        }
    }
    directional = sun.mpLight;
    ambient = local.mpLight;
    if (twoNearest) {
        points[0] = points[1] = points[2] = nullptr;
        FindTwoNearestPointLights(point, points[0], points[1], radiusFlag, false);
    } else {
        FindThreeNearestPointLights(point, cutOff, points[0], points[1], points[2], radiusFlag, false);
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
