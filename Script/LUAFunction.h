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
#include "Core/String.h"

class MetaClassDescription;

class LUAFunction : public FunctionBase, public ListNode<LUAFunction, 0> {
public:
    static constexpr const char kMetaTypeName[] = "class LUAFunction";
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

    // Blocks from the "LUAFunction" pool.
    static void *operator new(size_t size);
    static void *operator new(size_t size, const std::nothrow_t &) noexcept;
    static void operator delete(void *block, size_t size);
    static void *operator new(size_t, void *place) noexcept { return place; }
    static void operator delete(void *, void *) noexcept {}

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
