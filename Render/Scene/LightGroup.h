// LightGroup: a named group of a scene's lights that the renderer queries for the lights nearest
// to what it draws. A scene owns its groups (it makes the group "default" when it opens and
// deletes them all when it closes); groups come from the pool "LightGroup".
//
// The queries answer the lights nearest to a point among the group's usable lights of one type
// (on, with intensity and dimmer above 0 and a colour other than opaque black). They walk the
// lights in joining order with strict comparisons, so of two lights at one distance the earlier
// keeps its place. The change count lets a user keep its last answer: it grows when a light joins
// or leaves, and, at the once-a-frame update, for every light that moved (squared 1e-8 or more)
// or was switched on or off.
// Invariants: a group sits in at most one scene's list; a light is in a group at most once; the
// change count grows with every change of the group's lights. Main thread only.
#pragma once

#include <cstdint>

#include "Core/Containers/DArray.h"
#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Periodic.h"
#include "Core/Math/Vector3.h"
#include "Core/Symbol.h"
#include "Resource/PropertySet/PropertySet.h"

class LightInstance;

class LightGroup : public ListNode<LightGroup, 0>, public Periodic, public PooledObject<LightGroup> {
public:
    static constexpr const char kPoolName[] = "LightGroup";
    static constexpr int32_t kPoolInitial = 128, kPoolGrowth = 0;

    explicit LightGroup(const Symbol &name) : mName(name) {}
    LightGroup(const LightGroup &) = delete;
    LightGroup &operator=(const LightGroup &) = delete;
    ~LightGroup() override = default;

    const Symbol &GetName() const { return mName; }
    // Grows whenever the group's lights change, so users of cached queries can tell.
    int32_t GetChangeCount() const { return mChangeCount; }

    // Adds a light that is not in the group yet.
    void AddLight(LightInstance *light);
    // Removes the light; false when it was not in the group.
    bool RemoveLight(LightInstance *light);
    bool HasLight(const LightInstance *light) const;
    // Whether a shadow-casting light (directional or point, casting shadows) is in the group,
    // switched on or not.
    bool HasShadowCaster() const;
    int32_t GetLightCount() const { return mLights.GetSize(); }
    LightInstance *GetLight(int32_t index) const { return mLights[index]; }

    // Once a frame, in the frame's per-frame step: counts the lights that moved or were switched
    // since the last call.
    void PeriodicCall() override;

    // The nearest usable directional light (ranked below 1,000,000); `light` is written only when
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

    // The switch of "RenderUseLightsRadiusForDistances" (off in a new process).
    static bool GetUseLightsRadiusForDistances();
    static void SetUseLightsRadiusForDistances(bool on);

private:
    Symbol mName;
    int32_t mChangeCount = 0;
    DArray<LightInstance *> mLights;
    // Each light's position and on flag at the last PeriodicCall, in mLights order.
    DArray<Vector3> mPositions;
    DArray<bool> mTurnedOn;
    bool mbDirty = false;
};
