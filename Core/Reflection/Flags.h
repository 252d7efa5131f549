// Flags: a 32-bit flag word ("mFlags") with a type description of its own, so that flag members
// can carry bit names (member flag 0x40000) for tools and scripts.
// Invariant: a Flags is exactly its 32-bit word (the object functions are those of int).
#pragma once

#include <cstdint>

#include "Core/Reflection/MetaClassDescription.h"

class Flags {
public:
    uint32_t mFlags = 0;

    constexpr Flags() = default;
    constexpr explicit Flags(uint32_t flags) : mFlags(flags) {}

    bool Test(uint32_t bits) const { return (mFlags & bits) != 0; }
    void Set(uint32_t bits) { mFlags |= bits; }
    void Clear(uint32_t bits) { mFlags &= ~bits; }
    constexpr bool operator==(const Flags &o) const { return mFlags == o.mFlags; }

    static constexpr const char kMetaTypeName[] = "class Flags";
    // Class flag 0x2, the member "mFlags" (int) and the conversion operation 6.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

static_assert(sizeof(Flags) == 4, "a Flags is its 32-bit word");
