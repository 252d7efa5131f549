// Path translation and Windows-style name matching.
#include "Platform/File/PlatformPath.h"

#include <dirent.h>
#include <sys/stat.h>

#include <vector>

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

bool EqualNoCase(const std::string &a, const std::string &b) {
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

bool MatchPattern(const char *pattern, const char *name) {
    if (pattern == nullptr || name == nullptr)
        return false;
    std::string p(pattern);
    if (p == "*" || p == "*.*")
        return true;
    // "name.*" also matches "name": Windows treats a missing extension as an empty one.
    if (p.size() >= 2 && p.compare(p.size() - 2, 2, ".*") == 0) {
        std::string stem = p.substr(0, p.size() - 2);
        if (MatchPattern(stem.c_str(), name))
            return true;
    }
    // Iterative glob with one back-track point: linear in practice, never recursive.
    const char *n = name;
    const char *pp = p.c_str();
    const char *starPattern = nullptr;
    const char *starName = nullptr;
    while (*n != '\0') {
        if (*pp == '*') {
            starPattern = ++pp;
            starName = n;
        } else if (*pp != '\0' && (*pp == '?' || LowerAscii(*pp) == LowerAscii(*n))) {
            ++pp;
            ++n;
        } else if (starPattern != nullptr) {
            pp = starPattern;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (*pp == '*')
        ++pp;
    return *pp == '\0';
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
