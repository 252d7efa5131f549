// The idle slots' settings records: their descriptions and the slot-default lookup.
#include "Animation/Idles/IdleSlotDefaults.h"

#include <cstddef>
#include <cstdio>

#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "GameApp/GameEngine.h"
#include "Resource/PropertySet/PropertySet.h"

namespace {

// Operations these records accept without anything to do.
int Accept(void *, MetaClassDescription *, MetaMemberDescription *, void *) { return eMetaOpSucceed; }

constexpr int32_t kBackgroundSlot = 1;
constexpr int32_t kLastIdleSlot = 11; // slots 2 to 11 are the idle slots 1 to 10

} // namespace

// ---- IdleTransitionSettings -------------------------------------------------------------------

void IdleTransitionSettings::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // These descriptions are handed to the builder by reference, so they are static and outlive
    // the call.
    static MetaMemberDescription sTime, sStyle;
    MetaBuilder<IdleTransitionSettings>(pDesc)
        .Operation<eMetaOpMarker4>(&Accept)
        .Operation<eMetaOpMarker34>(&Accept)
        .Operation<eMetaOpMarker46>(&Accept)
        .Operation<eMetaOpSerialize>(&MetaOperation_Serialize)
        .Operation<eMetaOpObjectState>(&MetaOperation_ObjectState)
        .Member<float>(sTime, "mTransitionTime", int32_t(offsetof(IdleTransitionSettings, mTransitionTime)))
        .Member<int>(sStyle, "mTransitionStyleDummy", int32_t(offsetof(IdleTransitionSettings, mTransitionStyleDummy)));
}

// The default walk sees only described members, so the style is lent to the dummy before it and
// taken back after it. Loading a stored style of 3 into a new record goes: dummy 4, walk reads 3,
// style becomes 3. On a save the copy back changes nothing.
int IdleTransitionSettings::MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc,
                                                    MetaMemberDescription *pContext, void *pUserData) {
    if (pObj == nullptr)
        return eMetaOpFail;
    auto *settings = static_cast<IdleTransitionSettings *>(pObj);
    // This matters for loading too: the time is read before the dummy, so a walk that fails early
    // leaves the dummy holding the record's old style, and the copy back then keeps that style
    // instead of a stale value.
    settings->mTransitionStyleDummy = settings->mTransitionStyle;
    const int result = MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData);
    // Copied back whatever the walk answered: a failed load still leaves the style it read.
    settings->mTransitionStyle = settings->mTransitionStyleDummy;
    return result == eMetaOpFail ? eMetaOpFail : eMetaOpSucceed;
}

// Folds the two fields by hand instead of walking the members, which would pick up the dummy; the
// dummy can lag behind whenever code has set only the style. pUserData carries the running state
// through both calls, so it must not be null.
int IdleTransitionSettings::MetaOperation_ObjectState(void *pObj, MetaClassDescription *, MetaMemberDescription *,
                                                      void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    auto *settings = static_cast<IdleTransitionSettings *>(pObj);
    PerformMetaOperation(&settings->mTransitionStyle, GetMetaClassDescription<int>(), nullptr, eMetaOpObjectState,
                         &MetaOperation_ObjectStateDefault, pUserData);
    PerformMetaOperation(&settings->mTransitionTime, GetMetaClassDescription<float>(), nullptr, eMetaOpObjectState,
                         &MetaOperation_ObjectStateDefault, pUserData);
    return eMetaOpSucceed;
}

// ---- IdleSlotDefaults -------------------------------------------------------------------------

void IdleSlotDefaults::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sIn, sChange, sOut, sPriority, sName;
    MetaBuilder<IdleSlotDefaults>(pDesc)
        .Operation<eMetaOpScriptLock>(&Accept)
        .Operation<eMetaOpScriptUnlock>(&Accept)
        .Member<IdleTransitionSettings>(sIn, "mTransitionInDefault", int32_t(offsetof(IdleSlotDefaults, mTransitionInDefault)))
        .Member<IdleTransitionSettings>(sChange, "mTransitionDefault", int32_t(offsetof(IdleSlotDefaults, mTransitionDefault)))
        .Member<IdleTransitionSettings>(sOut, "mTransitionOutDefault",
                                        int32_t(offsetof(IdleSlotDefaults, mTransitionOutDefault)))
        .Member<int>(sPriority, "mBasePriority", int32_t(offsetof(IdleSlotDefaults, mBasePriority)))
        .Member<Symbol>(sName, "mSlotFriendlyName", int32_t(offsetof(IdleSlotDefaults, mSlotFriendlyName)));
}

// The range check also guards the array index below: slots 0 and 12 get the empty symbol, which
// FindForSlot takes to mean that there is nothing to look up.
Symbol IdleSlotDefaults::GetSlotKey(int32_t slot) {
    if (slot < kBackgroundSlot || slot > kLastIdleSlot)
        return Symbol();
    // Hashed once: the lookup runs for every idle that starts or ends.
    struct Keys {
        // One element more than the last slot number, so that a slot indexes the array directly;
        // element 0 stays a default symbol and the range check keeps it from being returned.
        Symbol mKeys[kLastIdleSlot + 1];
        Keys() {
            mKeys[kBackgroundSlot] = Symbol("Idle Defaults: Background Slot");
            for (int32_t s = kBackgroundSlot + 1; s <= kLastIdleSlot; ++s) {
                // The longest text, for slot 11, has 27 characters and its terminator, so 48 bytes
                // hold every key.
                char text[48];
                // The number in the text is one below the slot, as slot 1 is the background: slot
                // 2 gives "Idle Slot 1". The text is the key that stored preferences are found by,
                // so rewording it would lose them.
                std::snprintf(text, sizeof text, "Idle Defaults: Idle Slot %d", int(s - 1));
                mKeys[s] = Symbol(text);
            }
        }
    };
    static const Keys sKeys;
    return sKeys.mKeys[slot];
}

// Hands out the pointer that the property set answers with; no copy is made here, so the caller
// must not delete it. Null is an ordinary answer and callers need their own fallback.
IdleSlotDefaults *IdleSlotDefaults::FindForSlot(int32_t slot) {
    const Symbol key = GetSlotKey(slot);
    if (key == Symbol())
        return nullptr;
    Handle<PropertySet> *prefs = GameEngine::GetPrefs();
    if (prefs == nullptr || prefs->IsNull())
        return nullptr;
    PropertySet *set = prefs->GetObject(); // loads it on demand
    if (set == nullptr)
        return nullptr;
    return set->GetKeyValuePtr<IdleSlotDefaults>(key, true);
}
