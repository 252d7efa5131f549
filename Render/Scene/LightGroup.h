// LightGroup: a named group of a scene's lights that the renderer queries for the lights nearest
// to what it draws. A scene owns its groups (it makes the group "default" when it opens and
// deletes them all when it closes); groups come from the pool "LightGroup".
//
// The queries answer the lights nearest to a point (measured to each light's world position)
// among the group's usable lights of one type (on, with intensity and dimmer above 0 and a colour
// other than opaque black; the local ambient query asks only for on). They walk the lights in
// joining order with strict comparisons, so of two lights at one ranking distance the earlier
// keeps its place. The change count lets a user keep its last answer: at the once-a-frame update
// it grows by one for each array rebuilt after the members changed, each light that moved
// (squared 1e-8 or more) and each light switched on or off. The member count of changes grows at
// once with every join and leave, so that a user never keeps a light that has left.
// Invariants: a group sits in at most one scene's list; mPositions and mTurnedOn follow mLights
// after every update. Main thread only.
#pragma once

#include <cstdint>

#include "Core/Containers/DArray.h"
#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Periodic.h"
#include "Core/Math/Vector3.h"
#include "Core/Symbol.h"
#include "Render/Scene/LightInstance.h"
#include "Resource/PropertySet/PropertySet.h"

class LightGroup : public ListNode<LightGroup, 0>, public Periodic, public PooledObject<LightGroup> {
public:
    static constexpr const char kPoolName[] = "LightGroup";
    static constexpr int32_t kPoolInitial = 128, kPoolGrowth = 0;

    explicit LightGroup(const Symbol &name) : mName(name) { ++sAnyChanges; }
    LightGroup(const LightGroup &) = delete;
    LightGroup &operator=(const LightGroup &) = delete;
    ~LightGroup() override { ++sAnyChanges; }

    const Symbol &GetName() const { return mName; }
    // Grows at the once-a-frame update when the group's lights moved, switched, joined or left.
    int32_t GetChangeCount() const { return mChangeCount; }
    // Grows at once whenever a light joins or leaves.
    int32_t GetMembershipChanges() const { return mMembershipChanges; }
    // Grows whenever any group's change count or member count of changes grows, and when a group
    // is made or goes: while it stands, every group answers as it did.
    static uint64_t GetAnyGroupChanges() { return sAnyChanges; }

    // Appends the light (a light named twice joins twice).
    void AddLight(LightInstance *light);
    // Removes every entry of the light; false when it was not in the group.
    bool RemoveLight(LightInstance *light);
    bool HasLight(const LightInstance *light) const;
    // Whether a shadow-casting light (directional or point, casting shadows) is in the group,
    // switched on or not.
    bool HasShadowCaster() const;
    int32_t GetLightCount() const { return mLights.GetSize(); }
    LightInstance *GetLight(int32_t index) const { return mLights[index]; }

    // Once a frame, in the frame's per-frame step: UpdatePositions, UpdateTurnedOn, then the
    // member list counts as unchanged.
    void PeriodicCall() override;
    void UpdatePositions();
    void UpdateTurnedOn();

    // The nearest usable directional light closer than 1,000,000; `light` is written only when
    // one is found. `dynamicOnly` keeps lights that light light-mapped surfaces.
    void FindNearestDirectional(const Vector3 &point, LightInstance *&light, bool dynamicOnly) const;
    // The two nearest usable point lights; outputs are written only when found. With
    // `radiusFlag` a light ranks by its distance beyond its minimum distance, and behind every
    // light in range when it is beyond its maximum distance.
    void FindTwoNearestPointLights(const Vector3 &point, LightInstance *&first, LightInstance *&second, bool radiusFlag,
                                   bool dynamicOnly) const;
    // The three nearest usable point lights (outputs cleared first). With `radiusFlag` a light
    // beyond its maximum distance ranks at that distance, or is skipped when it lies more than
    // `cutOff` beyond it.
    void FindThreeNearestPointLights(const Vector3 &point, float cutOff, LightInstance *&first, LightInstance *&second,
                                     LightInstance *&third, bool radiusFlag, bool dynamicOnly) const;
    // The nearest local ambient light that is on (output cleared first).
    void FindNearestLocalAmbient(const Vector3 &point, LightInstance *&light) const;
    // What an object's lights block asks: the two nearest point lights (third cleared) or the
    // three nearest, the nearest directional and the nearest local
    // ambient light, all outputs cleared first and none with the dynamic-only filter. The same
    // lights as the four queries above; without `radiusFlag` one walk over the members' record
    // answers all of them, reading each light's kind as the record holds it (see
    // GetMembersVersion). Answers how far the point may move while the same query gives the same
    // lights in the same order, as long as the members' version and the lights' settings count
    // stand: 0 with `radiusFlag` or where two candidates lie too close to tell (ties among them).
    // `nearby` (may be null) carries member indices between a caller's queries: what it holds
    // (any values) may speed the query up, never change its answer; without the radius switch it
    // is left naming the five point lights ranked first (-1 where fewer), which mostly stay among
    // the nearest while the point moves a little.
    float FindObjectLights(const Vector3 &point, float cutOff, bool twoNearest, bool radiusFlag,
                           LightInstance *(&points)[3], LightInstance *&directional, LightInstance *&ambient,
                           int32_t (*nearby)[5] = nullptr) const;
    // Grows whenever what the object query reads of the members changed since the last reading:
    // the member list, a member's place, or a member's kind (read again after any light's setter
    // ran; a kind written directly is read when one of those moves). Brings the record up to date.
    uint32_t GetMembersVersion() const {
        // In line: asked by every moving set, mostly while nothing was done to any light.
        if (mMembersMoves == LightInstance::GetMoveCount() &&
            mMembersSettings == LightInstance::GetSettingsChangeCount() && mMembersChanges == mMembershipChanges &&
            mMembers.GetSize() == mLights.GetSize())
            return mMembersVersion;
        Members();
        return mMembersVersion;
    }

    // The switch of "RenderUseLightsRadiusForDistances" (off in a new process).
    static bool GetUseLightsRadiusForDistances();
    static void SetUseLightsRadiusForDistances(bool on);

private:
    static inline uint64_t sAnyChanges = 0;
    Symbol mName;
    int32_t mChangeCount = 0;
    int32_t mMembershipChanges = 0;
    DArray<LightInstance *> mLights;
    // Each light's position and on flag at the last PeriodicCall, in mLights order.
    DArray<Vector3> mPositions;
    DArray<bool> mTurnedOn;
    bool mbDirty = false;
    // Every member's position and kind in mLights order, read when a query last needed them;
    // good while no light moved, no light's setter ran and no light joined or left.
    struct Member {
        Vector3 mAt;
        int32_t mKind;
    };
    mutable DArray<Member> mMembers;
    mutable uint32_t mMembersMoves = 0;
    mutable uint32_t mMembersSettings = 0;
    mutable int32_t mMembersChanges = -1;
    mutable uint32_t mMembersVersion = 0;
    const DArray<Member> &Members() const;
    // The three nearest point lights last answered without the radius switch (their member
    // indices), and the member count of changes then.
    mutable LightInstance *mLastAnswer[3] = {};
    mutable int32_t mLastAnswerIndex[3] = {};
    mutable int32_t mLastAnswerMembers = -1;
    // The object query's index over the record, made again when its version moves: the usable
    // kinds' members other than point lights in joining order, and the point lights with finite
    // places as a k-d tree (member indices; each range longer than a leaf is split at its middle
    // position along its widest axis, the split kept at that position, the nearer half searched
    // first).
    struct Split {
        float mAt = 0.0f;
        int32_t mAxis = 0;
    };
    mutable DArray<int32_t> mPointTree;
    mutable DArray<Split> mPointTreeSplits;
    mutable DArray<int32_t> mOtherKinds;
    mutable uint32_t mIndexVersion = 0;
    mutable bool mbIndexBuilt = false;
    void BuildIndex(const DArray<Member> &members) const;
    // A square no light of the five nearest usable point lights lies beyond: the farthest of
    // five distinct usable point members named by `hint`, else infinity.
    float FiveBound(const Vector3 &point, const DArray<Member> &members, const int32_t (&hint)[5]) const;
    void SplitPointTree(const DArray<Member> &members, int32_t lo, int32_t hi) const;
    // A square that bounds the three nearest from `point`: the farthest of the last answer's
    // lights when all three are still usable point lights, else infinity.
    float AnswerBound(const Vector3 &point, const DArray<Member> &members) const;
};
