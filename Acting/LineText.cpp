// Delimited spans of line text, markup stripping, key/value items and hidden line ids.
#include "Acting/LineText.h"

#include <cstring>

#include "Acting/ActingCommands.h"
#include "Core/Console.h"
#include "Platform/CRT/WinCRT.h"

namespace {

// Finds delimited spans in line text, then extracts their contents, cuts them out, or reads an
// integer id held in a key:value item. FindDelimitedRanges does the scan and yields inclusive byte
// ranges; GetDelimitedStrings and StripDelimitedText build on it, and GetHiddenLineID reads its
// items through GetDelimitedStrings and SplitKeyValue. These spans do not nest, and their
// delimiters match in either ASCII letter case. The bracket and brace strippers use
// String::RemoveDelimited instead and trim what is left.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Whether text[at..] begins with the delimiter, ASCII letter case ignored.
bool StartsWithNoCase(const char *text, size_t length, size_t at, const char *delimiter, size_t delimiterLength) {
    // Needs at <= length, or the unsigned subtraction would wrap; the scan only passes positions
    // below length.
    if (delimiterLength > length - at)
        return false;
    for (size_t i = 0; i < delimiterLength; ++i)
        if (Lower(text[at + i]) != Lower(delimiter[i]))
            return false;
    return true;
}

// The first position from `at` where a delimiter beginning with `first` may start: that byte in
// either letter case; `length` when there is none.
size_t NextCandidate(const char *text, size_t length, size_t at, char first) {
    const char lower = Lower(first);
    const char upper = lower >= 'a' && lower <= 'z' ? char(lower - 'a' + 'A') : lower;
    // A first byte that is not a letter, such as '[', has a single form, so memchr can search for
    // it.
    if (lower == upper) {
        const void *found = at < length ? std::memchr(text + at, first, length - at) : nullptr;
        return found != nullptr ? size_t(static_cast<const char *>(found) - text) : length;
    }
    for (; at < length; ++at)
        if (text[at] == lower || text[at] == upper)
            return at;
    return length;
}

// Erases the ranges (ascending, not overlapping) from the text; a range that does not fit the
// text is left out.
void EraseRanges(String &text, const DCArray<Range> &ranges) {
    // Ranges hold positions in the original text, so each is shifted by the bytes already erased.
    // In "a[b]c[d]" the ranges are 1..3 and 5..7; after the first goes, the second starts at 5 - 3
    // = 2, leaving "ac".
    int32_t removed = 0;
    for (const Range &r : ranges) {
        const int32_t first = r.min - removed;
        const int32_t count = r.max - r.min + 1;
        // Tested before the casts to size_t, where a negative would turn huge. A skipped range
        // leaves the shift unchanged, so later ranges still line up.
        if (r.min < 0 || count <= 0 || first < 0 || size_t(first) + size_t(count) > text.size())
            continue;
        text.erase(size_t(first), size_t(count));
        removed += count;
    }
}

} // namespace

void FindDelimitedRanges(const char *text, DCArray<Range> &out, const char *open, const char *close) {
    out.Clear();
    if (text == nullptr || open == nullptr || close == nullptr)
        return;
    const size_t openLength = std::strlen(open), closeLength = std::strlen(close);
    // An empty delimiter would match at every position, so it yields no ranges.
    if (openLength == 0 || closeLength == 0)
        return;
    const size_t length = std::strlen(text);
    bool inside = false;
    size_t start = 0;
    // Only positions holding the delimiter's first byte are tried.
    for (size_t i = NextCandidate(text, length, 0, open[0]); i < length;) {
        // An opening delimiter inside an open span is ordinary text, and a span that is never
        // closed adds no range.
        if (!inside) {
            if (StartsWithNoCase(text, length, i, open, openLength)) {
                start = i;
                inside = true;
            }
        } else if (StartsWithNoCase(text, length, i, close, closeLength)) {
            // The range includes both delimiters: "x{ab}" gives 1..4.
            out.Add(Range(int32_t(start), int32_t(i + closeLength - 1)));
            inside = false;
        }
        // The byte to look for depends on the state just updated. The search resumes one byte on,
        // not after the whole delimiter, so a close may overlap a longer open.
        i = NextCandidate(text, length, i + 1, inside ? close[0] : open[0]);
    }
}

void GetDelimitedStrings(const String &text, DCArray<String> &out, const char *open, const char *close,
                         DCArray<Range> *ranges) {
    DCArray<Range> local;
    // When the caller passes ranges, entry i there is the position of string i in out.
    DCArray<Range> &found = ranges != nullptr ? *ranges : local;
    FindDelimitedRanges(text.c_str(), found, open, close);
    out.Clear();
    if (found.IsEmpty())
        return;
    const int32_t openLength = int32_t(std::strlen(open)), closeLength = int32_t(std::strlen(close));
    for (const Range &r : found) {
        // For "x{ab}" this is (4 - 1) - 1 - 1 + 1 = 2. Overlapping delimiters can make it
        // negative, hence the clamp to 0 below.
        const int32_t length = (r.max - r.min) - closeLength - openLength + 1;
        out.Add(text.substr(size_t(r.min + openLength), size_t(length > 0 ? length : 0)));
    }
}

String StripDelimitedText(const String &text, const char *open, const char *close) {
    String stripped(text);
    if (open == nullptr || close == nullptr)
        return stripped;
    DCArray<Range> ranges;
    FindDelimitedRanges(text.c_str(), ranges, open, close);
    // Nothing is trimmed, so spaces on both sides of a span remain: "a [b] c" keeps two spaces.
    EraseRanges(stripped, ranges);
    return stripped;
}

String ActingCommandSequence::StripText(const String &text, const DCArray<Range> &ranges) {
    String stripped(text);
    // The ranges must have been measured on this same text, in ascending order.
    EraseRanges(stripped, ranges);
    return stripped;
}

void StripBracketMarkup(String &text) {
    text.RemoveDelimited("[", "]", true);
    // Trimming comes last because removing markup can leave a space at an end, as in "[x] Hi".
    text.Trim();
}

void StripBraceMarkup(String &text) {
    text.RemoveDelimited("{", "}", true);
    text.Trim();
}

void StripTextMarkup(String &text) {
    text.RemoveDelimited("[", "]", true);
    text.RemoveDelimited("{", "}", true);
    text.Trim();
}

bool SplitKeyValue(const String &item, String &key, String &value) {
    key.clear();
    value.clear();
    // Only the first colon splits, so "a:b:c" gives the key "a" and the value "b:c".
    const size_t colon = item.find(':');
    if (colon == String::npos)
        return false;
    // Both tests look at the untrimmed text. One part may be filled even when the result is false:
    // "id:" sets the key and leaves the value empty.
    const bool hasKey = colon > 0, hasValue = colon + 1 < item.size();
    if (hasKey)
        key = item.substr(0, colon).Trim();
    if (hasValue)
        value = item.substr(colon + 1).Trim();
    return hasKey && hasValue;
}

// SplitKeyValue restores the same pair only if the key has no colon and neither part has outer
// whitespace.
String JoinKeyValue(const String &key, const String &value) { return key + ":" + value; }

int32_t GetHiddenLineID(const String &text, const String &key, const char *open, const char *close) {
    if (open == nullptr || close == nullptr || key.empty())
        return -1;
    DCArray<String> items;
    GetDelimitedStrings(text, items, open, close);
    bool found = false;
    int32_t id = -1;
    for (const String &item : items) {
        String itemKey, itemValue;
        // The result is ignored, so an item such as "id:" still matches its key and ends in the
        // conversion error instead of passing as absent.
        SplitKeyValue(item, itemKey, itemValue);
        if (!itemKey.EqualsNoCase(key))
            continue;
        // A second match gives -1 even if both ids are equal.
        if (found) {
            ConsoleOut(0, "Dialog System") << "Error, line text \"" << text << "\" has more than one hidden ID\n";
            return -1;
        }
        found = true;
        id = WinCRT::StrToL(itemValue.c_str(), nullptr, 10);
        // A conversion result of 0 may also mean there were no digits, so zero is accepted only
        // when written exactly "0".
        if (id == 0 && itemValue != String("0")) {
            ConsoleOut(0, "Dialog System") << "Error, cannot convert id from line text \"" << text
                                           << "\" to a valid integer\n";
            return -1;
        }
    }
    return found ? id : -1;
}
