// The String helpers. Everything works on bytes: case mapping goes through the "C" locale's
// ASCII tables (never the process locale), and every search is bounded by the String's length,
// so embedded NULs and bytes from 0x80 up are handled like any other byte.
#include "Core/String.h"

#include <charconv>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "Core/CRC.h"
#include "Platform/CRT/WinCRT.h"

namespace {

inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }
inline char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }

// Removes every byte for which `drop` answers true, keeping the order of the others.
template <class Pred> void EraseIf(String &s, Pred drop) {
    size_t out = 0;
    for (size_t i = 0; i < s.size(); ++i)
        if (!drop(s[i]))
            s[out++] = s[i];
    s.resize(out);
}

size_t LastPathSeparator(const String &s) {
    size_t pos = s.rfind('\\');
    if (pos == String::npos)
        pos = s.rfind('/');
    return pos;
}

String Lowered(const String &s) {
    String copy(s);
    copy.ToLower();
    return copy;
}

} // namespace

// --- Numbers ----------------------------------------------------------------------------------

// Plain decimal, as printf's "%d" and "%u" write it (std::to_chars writes the same digits without
// the format machinery: a language database names every one of its lines this way).
String String::FromInt(int32_t value) {
    char buf[16];
    const char *end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    return String(buf, static_cast<size_t>(end - buf));
}

String String::FromUnsigned(uint32_t value) {
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, "%" PRIu32, value);
    return String(buf, static_cast<size_t>(n));
}

String String::FromUInt64(uint64_t value) {
    char buf[32];
    int n = std::snprintf(buf, sizeof buf, "%" PRIu64, value);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf)
        return String();
    return String(buf, static_cast<size_t>(n));
}

String String::FromFloat(float value) {
    // Through the Windows runtime's formatter so that infinities and NaNs read as they did there.
    char buf[64];
    int n = WinCRT::Format(buf, sizeof buf, "%f", static_cast<double>(value));
    if (n < 0)
        return String();
    if (static_cast<size_t>(n) < sizeof buf)
        return String(buf, static_cast<size_t>(n));
    return String(WinCRT::FormatString("%f", static_cast<double>(value)).c_str());
}

String &String::AppendInt(int32_t value) {
    append(FromInt(value));
    return *this;
}

String &String::AppendUnsigned(uint32_t value) {
    append(FromUnsigned(value));
    return *this;
}

// --- In-place edits ---------------------------------------------------------------------------

String &String::ToLower() {
    // Eight bytes at a time (a mount lower-cases megabytes of archived folder names): bit 7 of
    // each byte of a word marks the bytes from 'A' to 'Z' below 0x80, and such a byte gains 0x20.
    // The sums of the 7-bit values never carry into the next byte.
    char *text = data();
    const size_t n = size();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, text + i, 8);
        const uint64_t low = word & 0x7F7F7F7F7F7F7F7Full;
        const uint64_t fromA = low + 0x3F3F3F3F3F3F3F3Full; // bit 7: at least 'A' (0x41)
        const uint64_t pastZ = low + 0x2525252525252525ull; // bit 7: past 'Z' (0x5A)
        const uint64_t upper = fromA & ~pastZ & ~word & 0x8080808080808080ull;
        word |= upper >> 2;
        std::memcpy(text + i, &word, 8);
    }
    for (; i < n; ++i)
        text[i] = LowerAscii(text[i]);
    return *this;
}

String &String::ToUpper() {
    for (char &c : *this)
        c = UpperAscii(c);
    return *this;
}

String &String::SlashesToBackslashes() {
    for (char &c : *this)
        if (c == '/')
            c = '\\';
    return *this;
}

String &String::SpacesToUnderscores() {
    for (char &c : *this)
        if (c == ' ')
            c = '_';
    return *this;
}

String &String::Trim() {
    static constexpr const char *kBlank = " \t\r\n";
    size_t first = find_first_not_of(kBlank);
    if (first == npos) {
        clear();
        return *this;
    }
    size_t last = find_last_not_of(kBlank);
    erase(last + 1);
    erase(0, first);
    return *this;
}

String &String::TrimTrailingNewlines() {
    size_t n = size();
    while (n > 0 && ((*this)[n - 1] == '\n' || (*this)[n - 1] == '\r'))
        --n;
    resize(n);
    return *this;
}

String &String::RemoveSpaces() {
    EraseIf(*this, [](char c) { return c == ' '; });
    return *this;
}

String &String::RemoveChars(const char *set) {
    if (set == nullptr || *set == '\0')
        return *this;
    EraseIf(*this, [set](char c) { return c != '\0' && std::strchr(set, c) != nullptr; });
    return *this;
}

String &String::StripForFileName() { return RemoveChars(":\"<> *?"); }

String &String::EscapeBackslashes() {
    if (find('\\') == npos)
        return *this;
    String out;
    out.reserve(size() + 8);
    for (char c : *this) {
        out.push_back(c);
        if (c == '\\')
            out.push_back('\\');
    }
    swap(out);
    return *this;
}

String &String::ReplaceAll(const char *from, const char *to) {
    if (from == nullptr || *from == '\0')
        return *this;
    if (to == nullptr)
        to = "";
    const size_t fromLen = std::strlen(from);
    const size_t toLen = std::strlen(to);
    size_t pos = find(from, 0, fromLen);
    while (pos != npos) {
        replace(pos, fromLen, to, toLen);
        pos = find(from, pos + toLen, fromLen);
    }
    return *this;
}

// Removes delimited spans one at a time, always searching again from the start:
//  1. the first `open` and the first `close`; stop when either is missing or open is not before
//     close;
//  2. when collapsing, with j spaces directly before open and k directly after the removed
//     span, n = j + k - 1, one less again when the character before those j spaces is '.';
//     widen the removal by min(j, n) spaces to the left and by what remains of n, at most k, to
//     the right, so that one space stays between the neighbouring words, or two after a '.';
//  3. remove from open through the first character of close.
// Each pass removes at least one byte, so the loop ends.
String &String::RemoveDelimited(const char *open, const char *close, bool collapseSpaces) {
    if (open == nullptr || close == nullptr)
        return *this;
    const size_t openLen = std::strlen(open);
    const size_t closeLen = std::strlen(close);
    if (closeLen == 0)
        return *this; // an empty close is found at 0, never after open
    for (;;) {
        size_t openPos = find(open, 0, openLen);
        size_t closePos = find(close, 0, closeLen);
        if (openPos == npos || closePos == npos || openPos >= closePos)
            break;
        size_t first = openPos;
        size_t last = closePos; // inclusive
        if (collapseSpaces) {
            size_t j = 0;
            while (j < openPos && (*this)[openPos - 1 - j] == ' ')
                ++j;
            size_t k = 0;
            while (closePos + 1 + k < size() && (*this)[closePos + 1 + k] == ' ')
                ++k;
            bool afterStop = openPos > j && (*this)[openPos - 1 - j] == '.';
            long n = static_cast<long>(j + k) - 1 - (afterStop ? 1 : 0);
            if (n > 0) {
                size_t left = std::min(j, static_cast<size_t>(n));
                size_t right = std::min(k, static_cast<size_t>(n) - left);
                first -= left;
                last += right;
            }
        }
        erase(first, last - first + 1);
    }
    return *this;
}

String &String::RemoveExtension() {
    size_t dot = rfind('.');
    if (dot != npos)
        erase(dot);
    return *this;
}

String &String::SetExtension(const char *extension) {
    if (extension == nullptr)
        extension = "";
    size_t dot = rfind('.');
    if (dot != npos)
        erase(dot + 1);
    else
        push_back('.');
    append(extension);
    return *this;
}

// --- Queries ----------------------------------------------------------------------------------

bool String::StartsWith(const String &prefix) const {
    return prefix.size() <= size() && compare(0, prefix.size(), prefix) == 0;
}

bool String::EndsWith(const String &suffix) const {
    if (empty() || suffix.size() > size())
        return false;
    return compare(size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool String::EqualsNoCase(const String &other) const {
    if (size() != other.size())
        return false;
    for (size_t i = 0; i < size(); ++i)
        if (LowerAscii((*this)[i]) != LowerAscii(other[i]))
            return false;
    return true;
}

bool String::ContainsNoCase(const String &other) const { return Lowered(*this).find(Lowered(other)) != npos; }

bool String::HasPath() const { return find_first_of("\\/") != npos; }

String String::FileName() const {
    size_t pos = LastPathSeparator(*this);
    return pos == npos ? *this : substr(pos + 1);
}

String String::Directory() const {
    size_t pos = LastPathSeparator(*this);
    return pos == npos ? String() : substr(0, pos + 1);
}

String String::Extension() const {
    size_t dot = rfind('.');
    return dot == npos ? String() : substr(dot + 1);
}

bool String::WildcardMatch(const char *text, const char *pattern) {
    return WildcardMatchSpan(text != nullptr ? std::string_view(text) : std::string_view(),
                             pattern != nullptr ? std::string_view(pattern) : std::string_view());
}

// One pass with a single back-tracking point: only the most recent '*' needs remembering,
// because any match found by moving an earlier star could be found by moving the later one.
bool String::WildcardMatchSpan(std::string_view text, std::string_view pattern) {
    size_t t = 0, p = 0;
    size_t starText = 0, starPattern = 0;
    bool sawStar = false;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            while (p < pattern.size() && pattern[p] == '*')
                ++p;
            if (p == pattern.size())
                return true;
            sawStar = true;
            starText = t;
            starPattern = p;
            continue;
        }
        if (p < pattern.size() &&
            (pattern[p] == '?' ? text[t] != '.' : UpperAscii(pattern[p]) == UpperAscii(text[t]))) {
            ++t;
            ++p;
            continue;
        }
        if (!sawStar)
            return false;
        t = ++starText;
        p = starPattern;
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

uint32_t String::ComputeCrc32(bool raw) const {
    if (empty())
        return 0;
    return raw ? CRC32(0, data(), size()) : CRC32FoldCase(0, data(), size());
}

// --- Concatenation ----------------------------------------------------------------------------

namespace {
String Joined(const char *a, size_t aLen, const char *b, size_t bLen) {
    String out;
    out.reserve(aLen + bLen);
    out.append(a, aLen);
    out.append(b, bLen);
    return out;
}
const char *OrEmpty(const char *s) { return s != nullptr ? s : ""; }
} // namespace

String operator+(const String &left, const String &right) {
    return Joined(left.data(), left.size(), right.data(), right.size());
}
String operator+(const String &left, const char *right) {
    return Joined(left.data(), left.size(), OrEmpty(right), std::strlen(OrEmpty(right)));
}
String operator+(const char *left, const String &right) {
    return Joined(OrEmpty(left), std::strlen(OrEmpty(left)), right.data(), right.size());
}
String operator+(const String &left, char right) { return Joined(left.data(), left.size(), &right, 1); }
String operator+(const String &left, String &&right) {
    right.insert(0, left);
    return std::move(right);
}
String operator+(String &&left, const String &right) {
    left.append(right);
    return std::move(left);
}
String operator+(String &&left, String &&right) {
    left.append(right);
    return std::move(left);
}
String operator+(String &&left, const char *right) {
    left.append(OrEmpty(right));
    return std::move(left);
}
