// Windows path behaviour on Linux folders: '\\' and '/' both separate, names match without
// regard to ASCII case, and Windows wildcard patterns ("*.*" matches every name).
// Invariant: ToNative never changes a path that already names an existing file exactly, so the
// common case costs one system call and no folder read.
#pragma once

#include <string>
#include <string_view>

namespace PlatformPath {

inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The path with every '\\' turned into '/'.
std::string ToSeparators(const char *path);
// The path as the system should open it: separators translated and, when the path does not
// exist as spelled, each component matched without regard to case against the folder's
// entries. Components that match nothing are kept as given (so a new file is created with the
// caller's spelling inside the folder as it exists on disk).
std::string ToNative(const char *path);
// ASCII lower case of one byte and of a text; bytes from 0x80 up pass unchanged.
inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }
std::string ToLowerAscii(const std::string &text);
bool EqualNoCase(std::string_view a, std::string_view b);
// Windows pattern match of one name: '*' any run, '?' one character, no regard to ASCII case;
// "*" and "*.*" match every name, and a trailing ".*" also matches names without a dot (each
// of several trailing ".*" may be dropped). Iterative and without copies: linear in practice,
// whatever the pattern's length.
bool MatchPattern(const char *pattern, const char *name);
// Splits a query "folder\\pattern" at its last separator; the folder part keeps its separator.
void SplitQuery(const std::string &query, std::string &folder, std::string &pattern);

} // namespace PlatformPath
