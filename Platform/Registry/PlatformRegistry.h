// The registry as small text files. A key of the current user's tree ("Software\\Quorvel
// Games\\krv\\") is one file under the user's configuration folder ($XDG_CONFIG_HOME, else
// ~/.config): the key's components become folders, the last one the file "<name>.reg", and a
// leading "Software" component is dropped, so the key above is "~/.config/Quorvel Games/krv.reg".
// The machine's tree holds install-time values and is one read-only file beside the executable,
// "install.reg", with a "[key path]" line before each key's values.
//
// File form (both trees): UTF-8 or plain bytes, one value per line as name=text; '\\' escapes
// "\\\\", "\\n", "\\r" and, in names, "\\=", "\\#" and "\\["; a line starting with '#' is a
// comment and one starting with '[' names a key. A line that is none of these is kept as it is
// when the file is rewritten, so nothing stored is lost.
//
// Windows rules kept: key and value names match without regard to ASCII case and keep the
// spelling they were first written with; every value is text (integers as decimal text); a read
// into the caller's buffer fails when the text and its terminator do not fit.
// Invariants: a write replaces the key's file through a temporary file ("<name>.reg.tmpPID_N")
// and a rename, so the file always holds either all the old values or all the new ones; the
// temporaries a killed writer left are removed at the key's next write, once their writer no
// longer runs; a failed call changes nothing on disk and says why through its status. Only
// regular files are read or written: anything else under a key file's name (a FIFO, whose open
// would wait for a writer) is refused at once and left as it is.
#pragma once

#include <cstddef>
#include <string>

namespace PlatformRegistry {

enum class Root { eCurrentUser, eLocalMachine };

enum class Result {
    eOk,
    eNotFound,     // no such key or value
    eTooLong,      // the value and its terminator do not fit the caller's buffer
    eBadName,      // an empty, "." or "..", or overlong key component, or an overlong value name
    eValueTooLarge, // more text than a registry value holds
    eNoFolder,     // the tree has no folder (no home, no executable path)
    eUnreadable,   // the key's file exists but cannot be read, or is larger than a key file can be
    eNotRegularFile, // a folder, a FIFO, a socket or a device stands where the key's file belongs
    eUnwritable,   // the tree is read-only, or the file or its folder cannot be written
};

// Limits of the Windows registry that are kept here.
constexpr size_t kMaxKeyComponent = 255;
constexpr size_t kMaxValueName = 16383;
constexpr size_t kMaxValueBytes = 1 << 20;
// A key file larger than this is refused as unreadable (it cannot have been written by us).
constexpr size_t kMaxKeyFileBytes = 16 << 20;
// The install file's name beside the executable.
constexpr const char *kInstallFileName = "install.reg";

// Writes the text as the value, creating the key and its file when missing. The machine tree is
// read-only (eUnwritable).
Result WriteString(Root root, const std::string &keyPath, const std::string &valueName, const std::string &value);
// Reads the value into `out` when it and a terminator fit in `bufferBytes`; `out` is left alone
// on any failure.
Result ReadString(Root root, const std::string &keyPath, const std::string &valueName, std::string &out,
                  size_t bufferBytes);
// Whether the key exists (its file or its install section).
bool KeyExists(Root root, const std::string &keyPath);

// Where a tree lives: the current user's folder, or the install file's path. Empty restores the
// default. Tests and tools point the trees at their own places.
void SetLocation(Root root, const std::string &path);
std::string GetLocation(Root root);
// The file that holds a key of the current user's tree (empty for a bad key path).
std::string GetKeyFilePath(const std::string &keyPath);
// The file that holds a key of either tree: the key's own file, or the install file.
std::string GetKeyFilePath(Root root, const std::string &keyPath);

// The text of a status for messages.
const char *Describe(Result status);

// Escaping and parsing of the file form, exposed for tests.
std::string EscapeName(const std::string &name);
std::string EscapeValue(const std::string &value);
std::string Unescape(const std::string &text);

} // namespace PlatformRegistry
