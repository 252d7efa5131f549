// String: the engine's text type, a byte string with a 15-character inline buffer whose longer
// buffers come from the string arena (StringAllocator), plus the text helpers the engine uses
// on it: case folding, trimming, character removal, paths and extensions, number formatting,
// wildcard matching and the CRC-32 of a text. Invariant: the text is always NUL-terminated,
// every helper treats it as single bytes, and case folding touches only 'A'..'Z' / 'a'..'z'
// (bytes from 0x80 up are never changed). Empty strings are valid input to every helper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "Core/StringAllocator.h"

using StringBase = std::basic_string<char, std::char_traits<char>, StringArenaAllocator<char>>;

class String : public StringBase {
public:
    // Texts up to this many characters live inside the object; longer ones take arena memory.
    static constexpr size_t kInlineCapacity = 15;

    String() noexcept = default;
    // A null pointer gives the empty String.
    String(const char *text) : StringBase(text != nullptr ? text : "") {}
    String(const char *text, size_t count) : StringBase(text != nullptr ? text : "", text != nullptr ? count : 0) {}
    String(size_t count, char c) : StringBase(count, c) {}
    explicit String(std::string_view text) : StringBase(text.data(), text.size()) {}
    String(const StringBase &other) : StringBase(other) {}
    String(StringBase &&other) noexcept : StringBase(std::move(other)) {}
    String(const String &) = default;
    String(String &&) noexcept = default;
    String &operator=(const String &) = default;
    String &operator=(String &&) noexcept = default;
    String &operator=(const char *text) {
        StringBase::operator=(text != nullptr ? text : "");
        return *this;
    }
    ~String() = default;

    String substr(size_t pos = 0, size_t count = npos) const { return String(StringBase::substr(pos, count)); }
    std::string_view View() const { return std::string_view(data(), size()); }

    // --- Construction from numbers ---------------------------------------------------------
    static String FromInt(int32_t value);
    static String FromUnsigned(uint32_t value);
    // Decimal text of an unsigned 64-bit value (the empty String if formatting failed).
    static String FromUInt64(uint64_t value);
    // The value printed with "%f" (six decimals).
    static String FromFloat(float value);
    String &AppendInt(int32_t value);
    String &AppendUnsigned(uint32_t value);

    // --- In-place edits (each returns the String itself) -----------------------------------
    String &ToLower();
    String &ToUpper();
    String &SlashesToBackslashes();
    String &SpacesToUnderscores();
    // Removes leading and trailing ' ', '\t', '\r' and '\n'.
    String &Trim();
    // Removes every '\n' and '\r' at the end, in any mix.
    String &TrimTrailingNewlines();
    String &RemoveSpaces();
    // Removes every character that occurs in `set` (null: nothing), keeping the others' order.
    String &RemoveChars(const char *set);
    // Removes the characters a file name may not hold: ':', '"', '<', '>', ' ', '*' and '?'.
    String &StripForFileName();
    String &EscapeBackslashes();
    // Replaces each occurrence of `from`, left to right; inserted text is never searched again.
    // An empty `from` matches nothing.
    String &ReplaceAll(const char *from, const char *to);
    // Removes every span from an `open` delimiter through the first character of the following
    // `close` delimiter, optionally collapsing the spaces around it (see String.cpp).
    String &RemoveDelimited(const char *open, const char *close, bool collapseSpaces);
    // Cuts at the last '.' (dot included); unchanged when there is none.
    String &RemoveExtension();
    // Replaces what follows the last '.', or appends '.' and the extension (null counts as "").
    String &SetExtension(const char *extension);

    // --- Queries ---------------------------------------------------------------------------
    bool StartsWith(const String &prefix) const;
    // False for an empty String; otherwise whether the text ends with `suffix`.
    bool EndsWith(const String &suffix) const;
    bool Contains(const String &other) const { return find(other) != npos; }
    bool EqualsNoCase(const String &other) const;
    bool ContainsNoCase(const String &other) const;
    // Whether the text holds a '\\' or a '/'.
    bool HasPath() const;
    // After the last '\\'; with none, after the last '/'; the whole String with neither.
    String FileName() const;
    // Up to and including the last '\\' (else the last '/'); empty with neither.
    String Directory() const;
    // After the last '.'; empty when there is none.
    String Extension() const;

    // Case-insensitive match of `text` against `pattern`: '*' matches any run (dots included),
    // '?' any one character except '.'.
    static bool WildcardMatch(const char *text, const char *pattern);
    static bool WildcardMatch(const String &text, const String &pattern) {
        return WildcardMatchSpan(text.View(), pattern.View());
    }
    static bool WildcardMismatch(const String &text, const String &pattern) { return !WildcardMatch(text, pattern); }
    // The same matcher on byte spans (embedded NULs are ordinary bytes here).
    static bool WildcardMatchSpan(std::string_view text, std::string_view pattern);

    // CRC-32 of IEEE 802.3 over the bytes; unless `raw`, 'A'..'Z' count as 'a'..'z'.
    uint32_t ComputeCrc32(bool raw) const;
};

// Concatenation: the capacity for the combined length is reserved before appending.
String operator+(const String &left, const String &right);
String operator+(const String &left, const char *right);
String operator+(const char *left, const String &right);
String operator+(const String &left, char right);
// The left operand goes in front of the temporary, which becomes the result.
String operator+(const String &left, String &&right);
String operator+(String &&left, const String &right);
String operator+(String &&left, String &&right);
String operator+(String &&left, const char *right);

template <> struct std::hash<String> {
    size_t operator()(const String &s) const noexcept { return std::hash<std::string_view>()(s.View()); }
};
