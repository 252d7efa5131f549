// Type names as the original platform's run-time type identity spells them ("class Scene",
// "struct PhonemeKey", "unsigned long", "class Map<unsigned long,class SerializedVersionInfo,
// struct std::less<unsigned long> >"). Every stored type hash is the Symbol of such a name after
// MetaClassDescription::CleanTypeName, so the spelling here is part of every file format.
// Invariant: MetaTypeName<T>::Get() answers the same text for the same T for the whole process,
// built only from these traits (never from typeid().name(), which is mangled on Linux).
//
// How a type states its name:
// - a class or struct that the engine owns declares it as a member:
//       static constexpr const char kMetaTypeName[] = "class Scene";
//   (nested types spell their full path: "struct PropertySet::KeyInfo");
// - a type that cannot carry the member (a foreign or forward-declared class) gets a
//   specialisation, most simply through META_TYPE_NAME(Type, "class Type") at global scope;
// - a template composes its name from its arguments' names:
//       template <class T> struct MetaTypeName<DCArray<T>> {
//           static const char *Get() {
//               static const std::string s = MetaComposeTemplateName("class DCArray", {MetaTypeName<T>::Get()});
//               return s.c_str();
//           }
//       };
//   MetaComposeTemplateName puts the arguments after '<' separated by ',' without spaces and,
//   like the original platform, writes " >" instead of ">" when the last argument itself ends
//   in '>'. Defaulted template arguments are spelled in full (a Map names its std::less).
//
// The 32-bit `long` of the original platform:
// On Linux x86-64 the C++ `long` is 64 bits, while the engine's stored data and printing rules
// use a 32-bit `long` and `unsigned long` that are types of their own, distinct from `int` and
// `unsigned int` (their descriptions, names and hashes differ). Builtin types cannot be
// re-typedef'd into distinct types, so engine code spells them as the wrappers `Long32` and
// `ULong32` below: 4-byte standard-layout structs that convert implicitly to and from int32_t /
// uint32_t, so arithmetic and comparisons read as with the builtins while the type (and thus
// the description, "long" / "unsigned long") stays distinct. Use them in every described member
// and container argument that the original data calls long or unsigned long.
// The C++ builtins `long` / `unsigned long` (64-bit here, the types of int64_t / uint64_t) are
// spelled "__int64" / "unsigned __int64", which is what a 64-bit integer is called on the
// original platform; `long long` / `unsigned long long` spell the same.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <type_traits>

// The original platform's 32-bit signed `long`.
struct Long32 {
    int32_t mValue;

    constexpr Long32() : mValue(0) {}
    constexpr Long32(int32_t value) : mValue(value) {}
    constexpr operator int32_t() const { return mValue; }

    Long32 &operator+=(int32_t d) { mValue = int32_t(uint32_t(mValue) + uint32_t(d)); return *this; }
    Long32 &operator-=(int32_t d) { mValue = int32_t(uint32_t(mValue) - uint32_t(d)); return *this; }
    Long32 &operator++() { return *this += 1; }
    Long32 &operator--() { return *this -= 1; }
    static constexpr const char kMetaTypeName[] = "long";
};

// The original platform's 32-bit `unsigned long`.
struct ULong32 {
    uint32_t mValue;

    constexpr ULong32() : mValue(0) {}
    constexpr ULong32(uint32_t value) : mValue(value) {}
    constexpr operator uint32_t() const { return mValue; }

    ULong32 &operator+=(uint32_t d) { mValue += d; return *this; }
    ULong32 &operator-=(uint32_t d) { mValue -= d; return *this; }
    ULong32 &operator|=(uint32_t d) { mValue |= d; return *this; }
    ULong32 &operator&=(uint32_t d) { mValue &= d; return *this; }
    ULong32 &operator++() { ++mValue; return *this; }
    ULong32 &operator--() { --mValue; return *this; }
    static constexpr const char kMetaTypeName[] = "unsigned long";
};

static_assert(sizeof(Long32) == 4 && sizeof(ULong32) == 4, "the engine's long is 32 bits");
static_assert(std::is_standard_layout_v<ULong32> && std::is_trivially_copyable_v<ULong32>);

// Builds "head<a,b,c>" with the original platform's " >" after an argument that ends in '>'.
std::string MetaComposeTemplateName(const char *head, std::initializer_list<const char *> args);

template <class T> struct MetaTypeName {
    // A type without a name of its own is a build error, never a silently wrong hash. A type whose
    // name is composed at run time (a class nested in a template: "struct KeyframedValue<float>::
    // Sample") states it through a static function MetaTypeNameText() instead.
    static const char *Get() {
        if constexpr (requires { T::MetaTypeNameText(); }) {
            return T::MetaTypeNameText();
        } else {
            static_assert(requires { T::kMetaTypeName; },
                          "described type needs kMetaTypeName or a MetaTypeName specialisation");
            return T::kMetaTypeName;
        }
    }
};

#define META_TYPE_NAME(Type, Spelled)                                                              \
    template <> struct MetaTypeName<Type> {                                                         \
        static const char *Get() { return Spelled; }                                                \
    }

META_TYPE_NAME(void, "void");
META_TYPE_NAME(bool, "bool");
META_TYPE_NAME(char, "char");
META_TYPE_NAME(signed char, "signed char");
META_TYPE_NAME(unsigned char, "unsigned char");
META_TYPE_NAME(short, "short");
META_TYPE_NAME(unsigned short, "unsigned short");
META_TYPE_NAME(int, "int");
META_TYPE_NAME(unsigned int, "unsigned int");
META_TYPE_NAME(long, "__int64");
META_TYPE_NAME(unsigned long, "unsigned __int64");
META_TYPE_NAME(long long, "__int64");
META_TYPE_NAME(unsigned long long, "unsigned __int64");
META_TYPE_NAME(float, "float");
META_TYPE_NAME(double, "double");

// Core types whose classes are declared elsewhere.
class String;
class Symbol;
struct Vector2;
META_TYPE_NAME(String, "class String");
META_TYPE_NAME(Symbol, "class Symbol");
META_TYPE_NAME(Vector2, "class Vector2");

// Pointers are spelled "class Foo *", const objects "class Foo const" (so "class Foo const *").
template <class T> struct MetaTypeName<T *> {
    static const char *Get() {
        static const std::string s = std::string(MetaTypeName<T>::Get()) + " *";
        return s.c_str();
    }
};
template <class T> struct MetaTypeName<const T> {
    static const char *Get() {
        static const std::string s = std::string(MetaTypeName<T>::Get()) + " const";
        return s.c_str();
    }
};

// The comparator that every Map and Set spells as its defaulted argument.
template <class T> struct MetaTypeName<std::less<T>> {
    static const char *Get() {
        static const std::string s = MetaComposeTemplateName("struct std::less", {MetaTypeName<T>::Get()});
        return s.c_str();
    }
};

template <class T> inline const char *GetMetaTypeName() { return MetaTypeName<std::remove_volatile_t<T>>::Get(); }
