// KeyframedValueInterface: the untyped view of a keyframed value, for code that handles keyframed
// tracks without knowing their value type (the dialog player reading a chore's "Chore Crossfade"
// keys, editors): name, keys, their description, flags and kind code. The interface on its own
// answers as a value without keys.
// The tangent modes of every key track (how the curve leaves and enters a key) are defined here.
#pragma once

#include <cstdint>

#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Symbol.h"

enum TangentMode : int32_t {
    eTangentUnknown = 0,
    eTangentStepped = 1, // hold this key's value until the next key
    eTangentKnot = 2,    // straight to the next key (both keys knots) or a reflected outer point
    eTangentSmooth = 3,  // the curve runs through the neighbouring key
    eTangentFlat = 4,    // zero slope at this key
};

class KeyframedValueInterface {
public:
    static constexpr const char kMetaTypeName[] = "class KeyframedValueInterface";

    // The slots, in order.
    virtual Symbol GetName() const { return Symbol(); }
    virtual int GetNumKeys() const { return 0; }
    // Sample i (a KeyframedValue<T>::Sample), or null when i is not a key's index.
    virtual void *GetKey(int) { return nullptr; }
    virtual MetaClassDescription *GetSampleClassDescription() { return nullptr; }
    // The value of sample i (a T), or null when i is not a key's index.
    virtual void *GetKeyValue(int) { return nullptr; }
    virtual MetaClassDescription *GetValueClassDescription() { return nullptr; }
    // Whether the flag word shares a bit with the mask; setting and clearing bits.
    virtual bool TestFlags(uint32_t) const { return false; }
    virtual void SetFlags(uint32_t) {}
    virtual void ClearFlags(uint32_t) {}
    // The kind code: the top flag byte, sign-extended (0x80 answers -128).
    virtual int GetValueKind() const { return 0; }
    virtual MetaClassDescription *GetMetaClassDescription() {
        return ::GetMetaClassDescription<KeyframedValueInterface>();
    }
    virtual void *GetObjectAddress() { return this; }

    // Class flag 0x1 (never stored on its own); no members.
    static void InitMetaClassDescription(MetaClassDescription *pDesc) { pDesc->mFlags |= eMetaClassNotSerialized; }

protected:
    KeyframedValueInterface() = default;
    KeyframedValueInterface(const KeyframedValueInterface &) = default;
    KeyframedValueInterface &operator=(const KeyframedValueInterface &) = default;
    // Objects are destroyed through their animated-value part, never through this interface.
    ~KeyframedValueInterface() = default;
};
