// PropertyKeyFunction: a key callback that mirrors a key of one set into another. Invoked with a
// value and its type (the type travels in the callback's second word), it creates the key in the
// target set when absent (no parent search) and sets it to that value. Two are equal when both
// mirror into the same target set and key.
// Invariant: the target is held through its handle, so a mirror whose target set is gone (or
// unloaded) writes nothing and never reaches a destroyed set.
#pragma once

#include "Core/Containers/Function.h"
#include "Core/Symbol.h"
#include "Resource/PropertySet/PropertySet.h"

class PropertyKeyFunction : public FunctionBase {
public:
    PropertyKeyFunction(PropertySet *target, const Symbol &key);
    PropertyKeyFunction(const Handle<PropertySet> &target, const Symbol &key) : mTarget(target), mKey(key) {}

    // The target set while its record holds it (nothing is loaded to find it).
    void *GetObject() const override;
    bool IsEqual(const FunctionBase &other) const override;
    // `value` is the address of the value and `type` its description (MetaClassDescription *).
    void Call(void *value, void *type) override;

    const Symbol &GetKey() const { return mKey; }
    const Handle<PropertySet> &GetTarget() const { return mTarget; }

private:
    Handle<PropertySet> mTarget;
    Symbol mKey;
};
