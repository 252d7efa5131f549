// ActingOverridablePropOwner: the base of every level of acting data that can override the
// acting values (style guide, palette class, palette, acting resource). It owns a free-standing
// override property set, made from the pool "PropertySet" only when first needed, whose parent is
// the override set of the level above, so a value a level does not set is inherited from above.
// ActingResource is the lowest level: one animation or chore of a palette.
//
// Stored form of the base part: the uint32 marker 0xBEEFF00D, the Flags mSerializationFlags,
// then, unless its bit 0x1 says there is none, one property-set record (written without
// parents). Data of the older form is the property-set record alone; a reader steps back over
// the four bytes it took for a marker. A reader never keeps parents from the file: the owner of
// the object re-parents it after reading.
//
// Invariants: whenever both the override set and the parent exist, the parent is a parent of the
// set; a parent handle that names nothing is never attached; the owner deletes its set. Main
// thread only.
#pragma once

#include <cstdint>

#include "Animation/Chores/AnimOrChore.h"
#include "Core/Containers/Map.h"
#include "Core/Math/Range.h"
#include "Core/Reflection/Flags.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"
#include "Resource/ObjCache/Handle.h"

class PropertySet;

// The weights of resource groups: group name to weight.
struct ResourceGroups {
    static constexpr const char kMetaTypeName[] = "struct ResourceGroups";
    Map<String, float> mGroups;

    // Member "mGroups"; operation 4 answers 1.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

class ActingOverridablePropOwner {
public:
    static constexpr const char kMetaTypeName[] = "class ActingOverridablePropOwner";
    static constexpr uint32_t kMarker = 0xBEEFF00D;
    // mSerializationFlags: no override set follows in the stored form.
    static constexpr uint32_t kNoOverrideSet = 0x1;

    // Fallbacks of the reading accessors when no set of the chain holds the key.
    static constexpr int32_t kNoPriority = -9999;
    static constexpr float kDefaultFadeTime = 0.25f;
    static constexpr float kNoDelay = -9999.0f;

    ActingOverridablePropOwner() = default;
    explicit ActingOverridablePropOwner(const Handle<PropertySet> &parent) : mhParent(parent) {}
    // The source's parent, and an override set of its own holding the source set's keys.
    ActingOverridablePropOwner(const ActingOverridablePropOwner &other);
    ActingOverridablePropOwner &operator=(const ActingOverridablePropOwner &other);
    virtual ~ActingOverridablePropOwner();

    virtual MetaClassDescription *GetObjectMetaClassDescription() const;

    // Copies this owner's overrides (keys only) into `dest`, which ends with `newParent` when that
    // names a usable set, else with the one parent it had (none when it had several).
    void CopyOverridesTo(ActingOverridablePropOwner &dest, const Handle<PropertySet> &newParent) const;

    PropertySet *EnsureOverrideProperties();
    PropertySet *GetOverrideProperties() const { return mpOverrideProperties; }
    void SetParentProperties(const Handle<PropertySet> &parent);
    const Handle<PropertySet> &GetParentProperties() const { return mhParent; }
    Handle<PropertySet> GetOverridePropertiesHandle();
    // The seven acting keys, each with its type's default value, in the override set itself.
    void CreateDefaultKeys();

    // Reads through the chain; the fallbacks above when no set holds the key.
    int32_t GetPriority();
    float GetFadeTime();
    float GetPreDelay();
    float GetPostDelay();
    // Writes into the override set itself.
    void SetPriority(int32_t value);
    void SetFadeTime(float value);
    void SetPreDelay(float value);
    void SetPostDelay(float value);
    // The value in the nearest set of the chain that holds it (created in the own set first when
    // none does); callers write through the pointer.
    TRange<float> *GetScaleRange();
    TRange<float> *GetContributionRange();
    ResourceGroups *GetResourceGroups();

    // Operation 20 (see above).
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);
    // Member "mSerializationFlags"; operation 20; no New (only derived objects are made).
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    Flags mSerializationFlags;

private:
    void DestroyOverrideProperties();
    // Attaches the parent to the set unless it is empty or already among the set's ancestors.
    void AttachParent();

    PropertySet *mpOverrideProperties = nullptr;
    Handle<PropertySet> mhParent;
};

// One gesture of a palette: an animation or chore with its own overrides.
class ActingResource : public ActingOverridablePropOwner {
public:
    static constexpr const char kMetaTypeName[] = "class ActingResource";
    // The fewest bytes a stored resource takes: its marker (or the first word of an older
    // record) and the two names of what it plays.
    static constexpr uint32_t kMinStoredBytes = 12;
    // mRuntimeFlags: the palette's random choice has used this resource.
    static constexpr uint32_t kUsed = 0x1;

    ActingResource() = default;
    explicit ActingResource(const Handle<PropertySet> &parent) : ActingOverridablePropOwner(parent) {}
    ActingResource(const ActingResource &other);
    ActingResource &operator=(const ActingResource &) = delete;

    MetaClassDescription *GetObjectMetaClassDescription() const override;

    // Overrides into `dest` (re-parented to `newParent`), then the resource; the used mark stays.
    void CopyTo(ActingResource &dest, const Handle<PropertySet> &newParent) const;
    String GetName() const { return mResource.GetName(); }

    // Members "Baseclass_ActingOverridablePropOwner", "mResource".
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    AnimOrChore mResource;
    uint32_t mRuntimeFlags = 0;
};
