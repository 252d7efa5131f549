// Symbol: the 64-bit name hash (CRC-64/ECMA-182 of the text with 'A'..'Z' folded to lower case)
// by which types, property keys, resources, agents and animated values are named. Invariant: a
// Symbol holds only the hash, never the text; equal texts up to ASCII letter case give equal
// Symbols, the empty text gives 0 (the empty Symbol), and bytes from 0x80 up hash unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "Core/CRC.h"

class String;

class Symbol {
public:
    // Low word first in memory and in stored forms (x86 order of the 64-bit value).
    uint64_t mCrc64 = 0;

    constexpr Symbol() noexcept = default;
    constexpr explicit Symbol(uint64_t crc) noexcept : mCrc64(crc) {}
    explicit Symbol(const char *text) : mCrc64(HashText(0, text)) {}
    explicit Symbol(const String &text);

    static Symbol SymbolFromText(const char *text) { return Symbol(text); }
    static Symbol SymbolFromString(const String &text) { return Symbol(text); }

    void Clear() { mCrc64 = 0; }
    void Copy(const Symbol &other) { mCrc64 = other.mCrc64; }
    // Continues the hash over more text: Symbol("ab").Concat("c") == Symbol("abc").
    Symbol &Concat(const char *text) {
        mCrc64 = HashText(mCrc64, text);
        return *this;
    }
    Symbol &Concat(const String &text);

    uint64_t GetCRC() const { return mCrc64; }
    bool IsEmpty() const { return mCrc64 == 0; }

    // The text of any Symbol: one shared empty String (a Symbol keeps no text).
    static const String &EmptyString();

    // The hash of a NUL-terminated text (null counts as empty), continuing from `crc`.
    static uint64_t HashText(uint64_t crc, const char *text);
    // The hash of `count` bytes, continuing from `crc`.
    static uint64_t HashBytes(uint64_t crc, const void *bytes, size_t count) {
        return CRC64FoldCase(crc, bytes, count);
    }

    friend constexpr bool operator==(const Symbol &a, const Symbol &b) { return a.mCrc64 == b.mCrc64; }
    friend constexpr bool operator!=(const Symbol &a, const Symbol &b) { return a.mCrc64 != b.mCrc64; }
    friend constexpr bool operator<(const Symbol &a, const Symbol &b) { return a.mCrc64 < b.mCrc64; }
    friend constexpr bool operator>(const Symbol &a, const Symbol &b) { return a.mCrc64 > b.mCrc64; }
    friend constexpr bool operator<=(const Symbol &a, const Symbol &b) { return a.mCrc64 <= b.mCrc64; }
    friend constexpr bool operator>=(const Symbol &a, const Symbol &b) { return a.mCrc64 >= b.mCrc64; }
};

static_assert(sizeof(Symbol) == 8, "a Symbol is its 64-bit hash");

// The empty Symbol (value 0).
inline constexpr Symbol kEmptySymbol{};

template <> struct std::hash<Symbol> {
    size_t operator()(const Symbol &s) const noexcept { return static_cast<size_t>(s.mCrc64); }
};
