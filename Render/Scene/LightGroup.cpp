// Light groups: their lights, their change count and the nearest-light queries.
#include "Render/Scene/LightGroup.h"

#include <algorithm>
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

// The distances below which the directional and the point and local ambient queries choose.
constexpr float kDirectionalBound = 1000000.0f, kPointBound = 10000000.0f;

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

// The nearest N point lights by ranking distance, all starting at 10,000,000 (or `start`). A
// light takes the first slot whose distance it is below, pushing the later ones back.
template <int N> struct NearestPoints {
    // Without the radius switch the ranking distance is the distance; with it, it depends on the
    // light's minimum and maximum as the two queries say (see Rank).
    enum class Radius { eNone, eTwoNearest, eThreeNearest };
    NearestPoints(Radius radius, float cutOff, float start = kPointBound) : mRadius(radius), mCutOff(cutOff) {
        for (float &d : mDistance)
            d = start;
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

// How far the point may move while the first `count` lights of a ranking made without a bound
// stay the first lights below `bound`, in the same order: half the least gap between consecutive
// distances among them and what could overtake them (the next light, or the bound and the first
// light beyond it when fewer lie within it), less what rounding can move a distance by (a few
// parts in ten million, taken as one in a hundred thousand). Two lights at one place keep their
// order wherever the point goes (the earlier joined first): their gap does not count. Zero or
// less where two lie too close to tell, or where what follows the answer is not known.
template <int M> float StandingDistance(const NearestPoints<M> &ranked, int count, float bound) {
    constexpr float kFar = std::numeric_limits<float>::infinity();
    const float *d = ranked.mDistance;
    LightInstance *const *light = ranked.mpLights;
    auto samePlace = [light](int a, int b) {
        const Vector3 p = light[a]->GetPosition(), q = light[b]->GetPosition();
        return p.x == q.x && p.y == q.y && p.z == q.z;
    };
    float least = kFar;
    auto gap = [&least](float nearer, float farther) {
        if (farther != kFar)
            least = std::min(least, farther - nearer - (farther * 1e-5f + 1e-20f));
    };
    int chosen = 0;
    while (chosen < count && d[chosen] < bound)
        ++chosen;
    for (int k = 1; k < chosen; ++k)
        if (!samePlace(k - 1, k))
            gap(d[k - 1], d[k]);
    if (chosen > 0)
        gap(d[chosen - 1], bound);
    if (chosen < count) {
        // The first light beyond the bound must not come within it.
        gap(bound, d[chosen]);
    } else {
        // The first light after the answer not at the place of its last must not overtake it.
        int next = chosen;
        while (next < M && light[next] != nullptr && samePlace(chosen - 1, next))
            ++next;
        if (next == M)
            return 0.0f;
        gap(d[chosen - 1], d[next]);
    }
    // A little under half: the move is measured in single precision too.
    return least * 0.495f;
}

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

float Along(const Vector3 &v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// The k-d tree's ranges of at most this many lights are walked whole: a walk over packed places
// costs a few instructions a light, less than splitting finer saves.
constexpr int32_t kLeafLights = 8;

// The five nearest usable point lights by distance, offered in any order: ties go to the earlier
// joined, so the answer is the one a walk in joining order with strict comparisons gives.
struct FiveNearest {
    static constexpr int N = 5;
    struct Slot {
        float mDistance = std::numeric_limits<float>::infinity();
        float mSquare = 0.0f;
        int32_t mIndex = std::numeric_limits<int32_t>::max();
        LightInstance *mpLight = nullptr;
        bool Before(const Slot &other) const {
            return mDistance < other.mDistance || (mDistance == other.mDistance && mIndex < other.mIndex);
        }
    };
    Slot mSlots[N];
    // Squares from this one up cannot rank: five lights surely nearer are held. NaN and infinite
    // squares never rank (no distance is below infinity).
    float mBeyond = std::numeric_limits<float>::infinity();
    void Offer(float q, int32_t index, LightInstance *light) {
        const Slot offered{std::sqrt(q), q, index, light};
        if (!offered.Before(mSlots[N - 1]))
            return;
        // Into the last slot, then forward past every slot it goes before (element by element:
        // five slots are not worth a block move).
        int slot = N - 1;
        while (slot > 0 && offered.Before(mSlots[slot - 1])) {
            mSlots[slot] = mSlots[slot - 1];
            --slot;
        }
        mSlots[slot] = offered;
        if (mSlots[N - 1].mpLight != nullptr)
            mBeyond = std::min(mBeyond, Beyond(mSlots[N - 1].mSquare));
    }
};

// Offers the usable point lights of the tree's positions [lo, hi) that can still rank, the half
// on the point's side of each split first. A light across a split lies at least as far along its
// axis as the split's own light (both differences rounded alike), and its square is at least the
// square of that difference: a half whose split is that far is passed over.
template <class Member, class Split>
void SearchPoints(const int32_t *tree, const Split *splits, const Member *members, LightInstance *const *lights,
                  const Vector3 &point, int32_t lo, int32_t hi, FiveNearest &near) {
    while (hi - lo > kLeafLights) {
        const int32_t mid = lo + (hi - lo) / 2;
        const float s = Along(point, splits[mid].mAxis) - splits[mid].mAt;
        if (s < 0.0f) {
            SearchPoints(tree, splits, members, lights, point, lo, mid, near);
            lo = mid;
        } else {
            SearchPoints(tree, splits, members, lights, point, mid, hi, near);
            hi = mid;
        }
        if (!(s * s < near.mBeyond))
            return;
    }
    for (int32_t i = lo; i < hi; ++i) {
        const int32_t index = tree[i];
        const float q = SquaredDistance(point, members[index].mAt);
        if (q < near.mBeyond && lights[index]->IsUsable())
            near.Offer(q, index, lights[index]);
    }
}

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
template <class Member>
bool ThreeNearestBySquares(const DArray<LightInstance *> &lights, const DArray<Member> &members, const Vector3 &point,
                           float bound, LightInstance *(&out)[3], int32_t (&index)[3]) {
    // sqrt(float(1e14)) rounds to 10,000,000, the distance every slot starts at.
    float q0 = 1e14f, q1 = 1e14f, q2 = 1e14f;
    LightInstance *l0 = nullptr, *l1 = nullptr, *l2 = nullptr;
    int32_t i0 = -1, i1 = -1, i2 = -1;
    const float px = point.x, py = point.y, pz = point.z;
    const int32_t count = members.GetSize();
    if (count != lights.GetSize())
        return false; // the positions could not all be had
    // Squares beyond the bound by this much have roots beyond its root whatever the rounding, and
    // squares from the third's up never rank: one test passes over both.
    const float beyond = Beyond(bound);
    float admit = beyond < q2 ? beyond : q2;
    for (int32_t i = 0; i < count; ++i) {
        const Vector3 &at = members[i].mAt;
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

const DArray<LightGroup::Member> &LightGroup::Members() const {
    const uint32_t moves = LightInstance::GetMoveCount(), settings = LightInstance::GetSettingsChangeCount();
    if (mMembersMoves == moves && mMembersSettings == settings && mMembersChanges == mMembershipChanges &&
        mMembers.GetSize() == mLights.GetSize())
        return mMembers;
    // The version grows only when what is read differs: a light moving elsewhere (in another
    // group, or back and forth within a frame) leaves the answers built on this record standing.
    bool changed = mMembersChanges != mMembershipChanges || mMembers.GetSize() != mLights.GetSize();
    if (changed) {
        mMembers.Clear();
        if (mMembers.GetCapacity() < mLights.GetSize())
            mMembers.GrowBy(mLights.GetSize() - mMembers.GetCapacity());
        for (LightInstance *light : mLights)
            mMembers.Add(Member{light->GetPosition(), light->mLightType.mLightType});
    } else {
        for (int32_t i = 0; i < mLights.GetSize(); ++i) {
            const Member now{mLights[i]->GetPosition(), mLights[i]->mLightType.mLightType};
            if (std::memcmp(&now, &mMembers[i], sizeof(Member)) != 0) {
                mMembers[i] = now;
                changed = true;
            }
        }
    }
    if (changed)
        ++mMembersVersion;
    // Reading the positions brought the nodes up to date without moving them.
    mMembersMoves = LightInstance::GetMoveCount();
    mMembersSettings = settings;
    mMembersChanges = mMembershipChanges;
    return mMembers;
}

float LightGroup::AnswerBound(const Vector3 &point, const DArray<Member> &members) const {
    // Nearby points mostly share their nearest lights: three usable point lights of the last
    // answer bound the next one. The answer is dropped once a light joined or left (it may be gone).
    // The positions are the members' current ones, read once for all queries.
    if (mLastAnswerMembers != mMembershipChanges || members.GetSize() != mLights.GetSize())
        return std::numeric_limits<float>::infinity();
    float bound = 0.0f;
    for (int32_t k = 0; k < 3; ++k) {
        const LightInstance *light = mLastAnswer[k];
        const int32_t index = mLastAnswerIndex[k];
        if (light == nullptr || index < 0 || index >= members.GetSize() || mLights[index] != light ||
            light->mLightType.mLightType != LightType::ePoint || !light->IsUsable())
            return std::numeric_limits<float>::infinity();
        const float q = SquaredDistance(point, members[index].mAt);
        if (!(q <= bound))
            bound = q; // NaN leaves no bound
    }
    return bound;
}

void LightGroup::FindNearestDirectional(const Vector3 &point, LightInstance *&light, bool dynamicOnly) const {
    Nearest nearest(kDirectionalBound);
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
        const DArray<Member> &members = Members();
        return ThreeNearestBySquares(mLights, members, point, AnswerBound(point, members), found, index);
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
    Nearest nearest(kPointBound);
    Walk(mLights, point, LightType::eLocalAmbient, nearest, [](const LightInstance *l) { return l->mbTurnedOn; });
    light = nearest.mpLight;
}

float LightGroup::FindObjectLights(const Vector3 &point, float cutOff, bool twoNearest, bool radiusFlag,
                                   LightInstance *(&points)[3], LightInstance *&directional,
                                   LightInstance *&ambient, int32_t (*nearby)[5]) const {
    const DArray<Member> &members = Members();
    if (radiusFlag || members.GetSize() != mLights.GetSize()) {
        // Rankings that depend on each light's range (or a record that could not be had): the
        // lights' own walks.
        Nearest sun(kDirectionalBound), local(kPointBound);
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
        return 0.0f;
    }
    // Each kind is ranked with two lights more than it answers and without its bound, so that
    // what follows the answer is known too (see StandingDistance): the point lights through the
    // index, the other kinds by a walk over their members.
    if (!mbIndexBuilt || mIndexVersion != mMembersVersion)
        BuildIndex(members);
    constexpr float kFar = std::numeric_limits<float>::infinity();
    using Points = NearestPoints<5>;
    using Single = NearestPoints<3>;
    FiveNearest five;
    if (nearby != nullptr)
        five.mBeyond = FiveBound(point, members, *nearby);
    SearchPoints(mPointTree.begin(), mPointTreeSplits.begin(), members.begin(), mLights.begin(), point, 0,
                 mPointTree.GetSize(), five);
    Points near(Points::Radius::eNone, 0.0f, kFar);
    for (int k = 0; k < FiveNearest::N; ++k) {
        const FiveNearest::Slot &slot = five.mSlots[k];
        near.mDistance[k] = slot.mDistance;
        near.mpLights[k] = slot.mpLight;
        if (nearby != nullptr)
            (*nearby)[k] = slot.mpLight != nullptr ? slot.mIndex : -1;
    }
    Single sun(Single::Radius::eNone, 0.0f, kFar), local(Single::Radius::eNone, 0.0f, kFar);
    for (const int32_t i : mOtherKinds) {
        const Member &member = members[i];
        const float q = SquaredDistance(point, member.mAt);
        switch (member.mKind) {
        case LightType::eDirectional:
            if (sun.Admits(q) && mLights[i]->IsUsable())
                sun.Take(q, mLights[i]);
            break;
        case LightType::eLocalAmbient:
            if (local.Admits(q) && mLights[i]->mbTurnedOn)
                local.Take(q, mLights[i]);
            break;
        default:
            break;
        }
    }
    const int chosen = twoNearest ? 2 : 3;
    for (int k = 0; k < 3; ++k)
        points[k] = k < chosen && near.mDistance[k] < kPointBound ? near.mpLights[k] : nullptr;
    directional = sun.mDistance[0] < kDirectionalBound ? sun.mpLights[0] : nullptr;
    ambient = local.mDistance[0] < kPointBound ? local.mpLights[0] : nullptr;
    return std::min({StandingDistance(near, chosen, kPointBound), StandingDistance(sun, 1, kDirectionalBound),
                     StandingDistance(local, 1, kPointBound)});
}

float LightGroup::FiveBound(const Vector3 &point, const DArray<Member> &members, const int32_t (&hint)[5]) const {
    // Five distinct usable point lights at squares up to q leave no room in the answer for a
    // light whose square is beyond q.
    constexpr float kNone = std::numeric_limits<float>::infinity();
    for (int a = 1; a < 5; ++a)
        for (int b = 0; b < a; ++b)
            if (hint[a] == hint[b])
                return kNone;
    float farthest = 0.0f;
    for (const int32_t index : hint) {
        if (index < 0 || index >= members.GetSize() || members[index].mKind != LightType::ePoint ||
            !mLights[index]->IsUsable())
            return kNone;
        const float q = SquaredDistance(point, members[index].mAt);
        if (!(q < kNone))
            return kNone; // NaN or infinity: no bound
        farthest = std::max(farthest, q);
    }
    return Beyond(farthest);
}

void LightGroup::BuildIndex(const DArray<Member> &members) const {
    const int32_t count = members.GetSize();
    mPointTree.Clear();
    mOtherKinds.Clear();
    mPointTreeSplits.Clear();
    if (mPointTree.GetCapacity() < count)
        mPointTree.GrowBy(count - mPointTree.GetCapacity());
    for (int32_t i = 0; i < count; ++i) {
        const Member &member = members[i];
        if (member.mKind == LightType::ePoint) {
            // A light at no finite place is at no finite distance: it never ranks.
            if (std::isfinite(member.mAt.x) && std::isfinite(member.mAt.y) && std::isfinite(member.mAt.z))
                mPointTree.Add(i);
        } else if (member.mKind == LightType::eDirectional || member.mKind == LightType::eLocalAmbient) {
            mOtherKinds.Add(i);
        }
    }
    const int32_t points = mPointTree.GetSize();
    if (mPointTreeSplits.GetCapacity() < points)
        mPointTreeSplits.GrowBy(points - mPointTreeSplits.GetCapacity());
    for (int32_t i = 0; i < points; ++i)
        mPointTreeSplits.Add(Split{});
    SplitPointTree(members, 0, points);
    mIndexVersion = mMembersVersion;
    mbIndexBuilt = true;
}

void LightGroup::SplitPointTree(const DArray<Member> &members, int32_t lo, int32_t hi) const {
    if (hi - lo <= kLeafLights)
        return;
    Vector3 least = members[mPointTree[lo]].mAt, most = least;
    for (int32_t i = lo + 1; i < hi; ++i) {
        const Vector3 &at = members[mPointTree[i]].mAt;
        least = Vector3(std::min(least.x, at.x), std::min(least.y, at.y), std::min(least.z, at.z));
        most = Vector3(std::max(most.x, at.x), std::max(most.y, at.y), std::max(most.z, at.z));
    }
    const Vector3 extent = most - least;
    const int axis = extent.x >= extent.y && extent.x >= extent.z ? 0 : extent.y >= extent.z ? 1 : 2;
    const int32_t mid = lo + (hi - lo) / 2;
    std::nth_element(mPointTree.begin() + lo, mPointTree.begin() + mid, mPointTree.begin() + hi,
                     [&members, axis](int32_t a, int32_t b) {
                         return Along(members[a].mAt, axis) < Along(members[b].mAt, axis);
                     });
    // Kept apart: splitting the halves moves the lights within them.
    mPointTreeSplits[mid] = Split{Along(members[mPointTree[mid]].mAt, axis), axis};
    SplitPointTree(members, lo, mid);
    SplitPointTree(members, mid, hi);
}

bool LightGroup::HasShadowCaster() const {
    for (int32_t i = 0; i < mLights.GetSize(); ++i) {
        const int32_t type = mLights[i] != nullptr ? mLights[i]->mLightType.mLightType : -1;
        if (type == LightType::eDirectionalShadows || type == LightType::ePointShadows)
            return true;
    }
    return false;
}
