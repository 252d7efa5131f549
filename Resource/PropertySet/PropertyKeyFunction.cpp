// The key mirror callback.
#include "Resource/PropertySet/PropertyKeyFunction.h"

// Mirrors each value the callback receives into one key of a target set, reached through its
// handle at call time.
PropertyKeyFunction::PropertyKeyFunction(PropertySet *target, const Symbol &key) : mKey(key) {
    if (target != nullptr)
        mTarget = target->GetHandle();
}

void *PropertyKeyFunction::GetObject() const {
    const HandleObjectInfo *record = mTarget.GetHandleObjectInfo();
    return record != nullptr ? record->mpObject : nullptr;
}

bool PropertyKeyFunction::IsEqual(const FunctionBase &other) const {
    const auto *same = dynamic_cast<const PropertyKeyFunction *>(&other);
    // Targets compare by record, so equality holds even while the set is unloaded.
    return same != nullptr && same->mKey == mKey && same->mTarget.GetHandleObjectInfo() == mTarget.GetHandleObjectInfo();
}

void PropertyKeyFunction::Call(void *value, void *type) {
    auto *target = static_cast<PropertySet *>(GetObject());
    auto *description = static_cast<MetaClassDescription *>(type);
    if (target == nullptr || value == nullptr || description == nullptr)
        return;
    // Creating without a parent search gives the target its own key, leaving an inherited value
    // untouched, and never yields null.
    target->GetKeyInfo(mKey, true, false)->SetValue(target, value, description);
}
