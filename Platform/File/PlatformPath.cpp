// Path translation and Windows-style name matching.
#include "Platform/File/PlatformPath.h"

#include <dirent.h>
#include <sys/stat.h>

#include <string_view>

namespace PlatformPath {

std::string ToSeparators(const char *path) {
    std::string out(path != nullptr ? path : "");
    for (char &c : out)
        if (c == '\\')
            c = '/';
    return out;
}

std::string ToLowerAscii(const std::string &text) {
    std::string out(text);
    for (char &c : out)
        c = LowerAscii(c);
    return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

namespace {

// Finds an entry of the folder whose name equals the component without regard to case.
bool FindEntryNoCase(const std::string &folder, const std::string &component, std::string &found) {
    DIR *dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        return false;
    bool ok = false;
    while (struct dirent *entry = readdir(dir)) {
        if (EqualNoCase(entry->d_name, component)) {
            found = entry->d_name;
            ok = true;
            break;
        }
    }
    closedir(dir);
    return ok;
}

bool Exists(const std::string &path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

} // namespace

std::string ToNative(const char *path) {
    std::string native = ToSeparators(path);
    if (native.empty() || Exists(native))
        return native;

    // Walk the components; once one fails to resolve, the rest cannot exist either.
    std::string resolved;
    size_t start = 0;
    if (native[0] == '/') {
        resolved = "/";
        start = 1;
    }
    bool resolving = true;
    while (start <= native.size()) {
        size_t end = native.find('/', start);
        if (end == std::string::npos)
            end = native.size();
        std::string component = native.substr(start, end - start);
        if (!component.empty()) {
            if (resolving && component != "." && component != "..") {
                std::string candidate = resolved + component;
                if (!Exists(candidate)) {
                    std::string match;
                    std::string folder = resolved.empty() ? std::string(".") : resolved;
                    if (FindEntryNoCase(folder, component, match))
                        component = match;
                    else
                        resolving = false;
                }
            }
            resolved += component;
        }
        if (end < native.size())
            resolved += '/';
        start = end + 1;
    }
    return resolved;
}

namespace {

// '*' any run, '?' any one character, letters without regard to case: one pass with a single
// back-track point (only the latest '*' needs remembering, since any match found by moving an
// earlier star is also found by moving the later one). Never recursive, never copies.
bool Glob(std::string_view pattern, std::string_view name) {
    size_t p = 0, n = 0;
    size_t starPattern = std::string_view::npos, starName = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starPattern = ++p;
            starName = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || LowerAscii(pattern[p]) == LowerAscii(name[n]))) {
            ++p;
            ++n;
        } else if (starPattern != std::string_view::npos) {
            p = starPattern;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

} // namespace

bool MatchPattern(const char *pattern, const char *name) {
    if (pattern == nullptr || name == nullptr)
        return false;
    // A trailing ".*" also matches a name without that extension (Windows treats a missing
    // extension as an empty one), and so does each further ".*" before it: the name matches
    // when the pattern with any number of its trailing ".*" removed matches it. Each removed
    // ".*" is a prefix of the pattern, so no copy is made; and a kept ".*" needs a dot of the
    // name, so at most (dots in the name + 1) prefixes can match.
    const std::string_view full(pattern);
    const std::string_view text(name);
    size_t length = full.size();
    size_t trailing = 0;
    while (length >= 2 && full[length - 2] == '.' && full[length - 1] == '*') {
        length -= 2;
        ++trailing;
    }
    size_t dots = 0;
    for (char c : text)
        dots += c == '.';
    // kept: how many of the trailing ".*" stay in the pattern tried.
    for (size_t kept = 0; kept <= trailing && kept <= dots; ++kept)
        if (Glob(full.substr(0, length + 2 * kept), text))
            return true;
    return false;
}

void SplitQuery(const std::string &query, std::string &folder, std::string &pattern) {
    size_t cut = query.find_last_of("\\/");
    if (cut == std::string::npos) {
        folder.clear();
        pattern = query;
    } else {
        folder = query.substr(0, cut + 1);
        pattern = query.substr(cut + 1);
    }
}

} // namespace PlatformPath
