// Fuzz target for the two wildcard matchers: the input is split at its first NUL into a pattern
// and a text, and each single-pass matcher must agree with a plain dynamic-programming matcher
// written here from its rules. String::WildcardMatch: '*' any run, '?' any one byte except '.',
// letters compared case-insensitively, bytes from 0x80 up compared exactly. The folder layer's
// PlatformPath::MatchPattern: '?' any one byte, and a trailing ".*" may also be dropped (again
// and again), so "name.*" matches "name".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "Core/String.h"
#include "Platform/File/PlatformPath.h"

namespace {

bool SameChar(char pattern, char text) {
    auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
    return upper(pattern) == upper(text);
}

// match[i][j]: the first i pattern bytes match the first j text bytes. `dotIsSpecial`: '?'
// does not match '.'.
bool ReferenceMatch(std::string_view text, std::string_view pattern, bool dotIsSpecial = true) {
    const size_t n = pattern.size(), m = text.size();
    std::vector<std::vector<char>> match(n + 1, std::vector<char>(m + 1, 0));
    match[0][0] = 1;
    for (size_t i = 1; i <= n; ++i) {
        const char p = pattern[i - 1];
        match[i][0] = p == '*' && match[i - 1][0];
        for (size_t j = 1; j <= m; ++j) {
            const char t = text[j - 1];
            if (p == '*')
                match[i][j] = match[i - 1][j] || match[i][j - 1];
            else if (p == '?')
                match[i][j] = (!dotIsSpecial || t != '.') && match[i - 1][j - 1];
            else
                match[i][j] = SameChar(p, t) && match[i - 1][j - 1];
        }
    }
    return match[n][m] != 0;
}

// The folder rules, from their definition: the pattern, or the pattern without one of its
// trailing ".*", and so on.
bool FolderReference(std::string_view text, std::string_view pattern) {
    if (ReferenceMatch(text, pattern, false))
        return true;
    return pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
           FolderReference(text, pattern.substr(0, pattern.size() - 2));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 512)
        return 0; // the reference is quadratic
    std::string_view input(reinterpret_cast<const char *>(data), size);
    size_t split = input.find('\0');
    std::string_view pattern = input.substr(0, split);
    std::string_view text = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    const bool fast = String::WildcardMatchSpan(text, pattern);
    if (fast != ReferenceMatch(text, pattern))
        std::abort();
    // The String and C-text forms agree with the span form when the text holds no NUL.
    if (text.find('\0') == std::string_view::npos) {
        String t(text), p(pattern);
        if (String::WildcardMatch(t, p) != fast || String::WildcardMatch(t.c_str(), p.c_str()) != fast)
            std::abort();
        if (PlatformPath::MatchPattern(p.c_str(), t.c_str()) != FolderReference(text, pattern))
            std::abort();
    }
    return 0;
}
