// Helpers the acting types' descriptions share.
#pragma once

#include <cstdint>

namespace ActingDescribe {

// The offset of the Base part inside a Derived object (a probe object of the type), for the
// "Baseclass_" members of types with several bases.
template <class Base, class Derived> int32_t BaseOffsetOf(const Derived &object) {
    const Base &part = object;
    return int32_t(reinterpret_cast<const char *>(&part) - reinterpret_cast<const char *>(&object));
}

} // namespace ActingDescribe
