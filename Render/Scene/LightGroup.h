// LightGroup: a named group of a scene's lights that the renderer queries for the lights nearest
// to what it draws. A scene owns its groups (it makes the group "default" when it opens and
// deletes them all when it closes); groups come from the pool "LightGroup". So far a group holds
// its name and the count of its changes; its lights join it with the light instances.
// Invariant: a group sits in at most one scene's list. Main thread only.
#pragma once

#include <cstdint>

#include "Core/Containers/LinkedList.h"
#include "Core/Symbol.h"
#include "Resource/PropertySet/PropertySet.h"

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

private:
    Symbol mName;
    int32_t mChangeCount = 0;
};
