// LightGroup: a named group of a scene's lights that the renderer queries for the lights nearest
// to what it draws. A scene owns its groups (it makes the group "default" when it opens and
// deletes them all when it closes); groups come from the pool "LightGroup". So far a group holds
// its name, its lights and the count of its changes; the queries come with the lights' shading.
// Invariants: a group sits in at most one scene's list; a light is in a group at most once; the
// change count grows with every change of the group's lights. Main thread only.
#pragma once

#include <cstdint>

#include "Core/Containers/DArray.h"
#include "Core/Containers/LinkedList.h"
#include "Core/Symbol.h"
#include "Resource/PropertySet/PropertySet.h"

class LightInstance;

class LightGroup : public ListNode<LightGroup, 0>, public PooledObject<LightGroup> {
public:
    static constexpr const char kPoolName[] = "LightGroup";
    static constexpr int32_t kPoolInitial = 128, kPoolGrowth = 0;

    explicit LightGroup(const Symbol &name) : mName(name) {}
    LightGroup(const LightGroup &) = delete;
    LightGroup &operator=(const LightGroup &) = delete;
    virtual ~LightGroup() = default;

    const Symbol &GetName() const { return mName; }
    // Grows whenever the group's lights change, so users of cached queries can tell.
    int32_t GetChangeCount() const { return mChangeCount; }

    // Adds a light that is not in the group yet.
    void AddLight(LightInstance *light);
    // Removes the light; false when it was not in the group.
    bool RemoveLight(LightInstance *light);
    bool HasLight(const LightInstance *light) const;
    int32_t GetLightCount() const { return mLights.GetSize(); }

private:
    Symbol mName;
    int32_t mChangeCount = 0;
    DArray<LightInstance *> mLights;
};
