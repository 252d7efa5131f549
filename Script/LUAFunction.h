// LUAFunction: an engine callback that calls a script function with one engine value (pushed
// with ScriptManager::PushValue). It holds the function by a reference in the main state's
// globals table. Every live one is in one global list, so that all references can be dropped at
// once when the script state is reset (InvalidateAll); afterwards each is inert until it is
// given a function again.
//
// Invariants: a callback is in the global list from construction to destruction; its reference
// is freed only by ReleaseReference (directly, through SetFunctionName or InvalidateAll), never
// by the destructor; InvalidateAll visits every callback that was in the list when it started
// and is still alive, however many callbacks a release deletes (releases of property-key
// callbacks remove, and may delete, list members).
#pragma once

#include <cstdint>
#include <new>

#include "Core/Containers/Function.h"
#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Ptr.h"
#include "Core/String.h"
#include "Core/Symbol.h"
#include "Resource/PropertySet/PropertySet.h"

class MetaClassDescription;
struct lua_State;

class LUAFunction : public FunctionBase, public ListNode<LUAFunction, 0>, public PooledObject<LUAFunction> {
public:
    static constexpr const char kMetaTypeName[] = "class LUAFunction";
    // Blocks from the "LUAFunction" pool.
    static constexpr const char kPoolName[] = "LUAFunction";
    static constexpr int32_t kPoolInitial = 64, kPoolGrowth = 64;
    using PooledObject<LUAFunction>::operator new;
    using PooledObject<LUAFunction>::operator delete;
    // The kind word of this class of callbacks.
    static constexpr uint16_t kCallKind = 16;

    // Inert (no function).
    LUAFunction();
    // References the value at `index` of the main state's stack, then removes the main stack's
    // top value (callers on another thread first move the function to the top of the main
    // stack and pass that index).
    explicit LUAFunction(int index);
    // References the global of that name (none for the empty name or a missing global).
    explicit LUAFunction(const String &name);
    ~LUAFunction() override;

    // Same class; then the same reference, or references to raw-equal script values.
    bool IsEqual(const FunctionBase &other) const override;
    MetaClassDescription *GetArgumentClassDescription() const override;
    // Calls the function with the value at `value`, whose type description is the second word
    // (a thread while threaded script calls are on, else to completion); nothing while inert.
    void Call(void *value, void *type = nullptr) override;

    virtual void SetFunctionName(const String &name);
    virtual void ReleaseReference();

    int32_t GetReference() const { return mRef; }

    // Releases the reference of every callback of the list, in list order.
    static void InvalidateAll();
    static int32_t GetCount() { return sList.GetCount(); }

protected:
    // Whether `other` is exactly this class (a property-key callback never equals a plain one).
    virtual bool IsSameClass(const LUAFunction &other) const;
    bool ReferencesEqual(const LUAFunction &other) const;

    int32_t mRef = -1;

private:
    struct Walk;
    static LinkedList<LUAFunction, 0> sList;
    static Walk *spWalks;
};

// A LUAFunction registered on one key of a property set: called as f(key, value) whenever the
// key changes, the value read afresh from the set. Releasing its reference also removes it from
// the set's callbacks of its key (which deletes the callback the set holds).
class LUAPropertyKeyCallback : public LUAFunction, public PooledObject<LUAPropertyKeyCallback> {
public:
    static constexpr const char kMetaTypeName[] = "class LUAPropertyKeyCallback";
    // Blocks from the "LUAPropertyKeyCallback" pool.
    static constexpr const char kPoolName[] = "LUAPropertyKeyCallback";
    static constexpr int32_t kPoolInitial = 64, kPoolGrowth = 64;
    using PooledObject<LUAPropertyKeyCallback>::operator new;
    using PooledObject<LUAPropertyKeyCallback>::operator delete;

    LUAPropertyKeyCallback() = default;

    // References the value at `index` of L (moved to the main state when L is another thread)
    // and answers the reference. A reference held before is released first.
    int32_t SetFunctionFromStack(lua_State *L, int index);
    // The key, the set it is registered on, and the key's value type at registration.
    void SetKey(const Symbol &key, PropertySet *set, MetaClassDescription *valueDescription);
    const Symbol &GetKey() const { return mKey; }
    PropertySet *GetPropertySet() const { return mpPropertySet.get(); }

    // Same class, key and set, then as LUAFunction.
    bool IsEqual(const FunctionBase &other) const override;
    MetaClassDescription *GetArgumentClassDescription() const override { return mpValueDescription; }
    // Calls the function with the key (a Symbol value) and the key's current value; the value
    // passed in is not used.
    void Call(void *value, void *type = nullptr) override;
    void ReleaseReference() override;

private:
    Symbol mKey;
    Ptr<PropertySet> mpPropertySet;
    MetaClassDescription *mpValueDescription = nullptr;
};
