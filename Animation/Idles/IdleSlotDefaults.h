// The settings records of idle slots. IdleTransitionSettings is one kind of transition (how long
// an idle fades and in which style); IdleSlotDefaults is a slot's whole set: how an idle starts in
// an empty slot, replaces another and ends, the slot's base priority and its display name.
// The player's preferences keep one IdleSlotDefaults per slot number; FindForSlot reads it.
//
// Transition styles: 1 take the default, 2 cut, 3 fade on the linear curve, 4 fade on the eased
// curve; any other value does nothing where a style is applied. A time of -1 and a base priority
// of -99999 also mean "take the default" where a record holds a slot's own overrides.
//
// Stored form of a transition: the time (float), then the style (int32). The style itself is not
// a described member: it travels through mTransitionStyleDummy, which saving fills from the style
// and loading copies back (even when the walk failed). The checksum folds the style and the time,
// never the dummy.
#pragma once

#include <cstdint>

#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Symbol.h"

struct IdleTransitionSettings {
    static constexpr const char kMetaTypeName[] = "struct IdleTransitionSettings";

    enum Style : int32_t { eStyleDefault = 1, eStyleCut = 2, eStyleLinear = 3, eStyleEased = 4 };
    static constexpr float kDefaultTime = -1.0f; // "take the default" among overrides

    float mTransitionTime = 0.25f;
    int32_t mTransitionStyle = eStyleEased;
    // Only meaningful while the record is read or written. A new record starts it equal to the
    // style, so that a copy or a member-wise comparison never reads an unset value.
    int32_t mTransitionStyleDummy = eStyleEased;

    IdleTransitionSettings() {}
    IdleTransitionSettings(float time, int32_t style)
        : mTransitionTime(time), mTransitionStyle(style), mTransitionStyleDummy(style) {}

    // Members "mTransitionTime" (float) and "mTransitionStyleDummy" (int); operations 4, 34 and
    // 46 (accepted, nothing to do), 20 and 15.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
    // Operation 20: the style through the dummy around the default walk.
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);
    // Operation 15: the style as an int, then the time as a float.
    static int MetaOperation_ObjectState(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                         void *pUserData);
};

struct IdleSlotDefaults {
    static constexpr const char kMetaTypeName[] = "struct IdleSlotDefaults";
    static constexpr int32_t kDefaultPriority = -99999; // "take the default" among overrides

    IdleTransitionSettings mTransitionInDefault;
    IdleTransitionSettings mTransitionDefault;
    IdleTransitionSettings mTransitionOutDefault;
    int32_t mBasePriority = 100;
    Symbol mSlotFriendlyName;

    // Each transition 0.25 s and style 4, priority 100, no name.
    IdleSlotDefaults() = default;

    // The preference value of a slot: slot 1 reads "Idle Defaults: Background Slot", slots 2 to
    // 11 "Idle Defaults: Idle Slot 1" to "Idle Defaults: Idle Slot 10" (parents searched). Null
    // without loaded preferences, for any other slot, and when the key holds something else.
    static IdleSlotDefaults *FindForSlot(int32_t slot);
    // The preference key of a slot (the empty symbol for a slot without one).
    static Symbol GetSlotKey(int32_t slot);

    // Members "mTransitionInDefault", "mTransitionDefault", "mTransitionOutDefault",
    // "mBasePriority", "mSlotFriendlyName"; operations 18 and 19 (accepted, nothing to do).
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};
