// Registry keys as text files; see the header for the layout and the file form.
#include "Platform/Registry/PlatformRegistry.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "Platform/File/PlatformError.h"
#include "Platform/File/PlatformFile.h"
#include "Platform/File/PlatformFolder.h"
#include "Platform/File/PlatformPath.h"
#include "Platform/System/ProcessInfo.h"

namespace PlatformRegistry {

namespace {

struct Locations {
    std::mutex lock;
    std::string currentUser;
    std::string localMachine;
};

Locations &State() {
    static Locations *sLocations = new Locations();
    return *sLocations;
}

// One line of a key file: a value, or a line kept as written (comments, key lines, lines that
// are not name=text).
struct Line {
    bool mbValue = false;
    std::string mName;
    std::string mValue;
    std::string mRaw;
};

// The key path's components without empty ones; false for a component that cannot be a key.
bool SplitKeyPath(const std::string &keyPath, std::vector<std::string> &components) {
    components.clear();
    std::string part;
    auto flush = [&]() -> bool {
        if (part.empty())
            return true;
        if (part == "." || part == ".." || part.size() > kMaxKeyComponent)
            return false;
        components.push_back(part);
        part.clear();
        return true;
    };
    for (char c : keyPath) {
        if (PlatformPath::IsSeparator(c)) {
            if (!flush())
                return false;
        } else {
            part += c;
        }
    }
    return flush() && !components.empty();
}

// The canonical spelling of a key path for "[...]" lines and comparisons.
std::string JoinKey(const std::vector<std::string> &components) {
    std::string key;
    for (const std::string &component : components) {
        key += component;
        key += '\\';
    }
    return key;
}

std::string DefaultLocation(Root root) {
    if (root == Root::eCurrentUser)
        return PlatformProcess::GetConfigFolder();
    std::string exe = PlatformProcess::GetExecutablePath();
    size_t slash = exe.find_last_of('/');
    if (slash == std::string::npos)
        return std::string();
    return exe.substr(0, slash + 1) + kInstallFileName;
}

bool ReadWholeFile(const std::string &path, std::string &content, Result &status) {
    // The file layer opens regular files only, and without waiting on anything else.
    PlatformFile file;
    if (!file.OpenExact(path.c_str(), PlatformFile::eModeRead)) {
        const int error = PlatformError::GetLast();
        status = error == ENOENT || error == ENOTDIR                         ? Result::eNotFound
                 : error == EISDIR || error == PlatformError::kNotRegularFile ? Result::eNotRegularFile
                                                                              : Result::eUnreadable;
        return false;
    }
    content.clear();
    char chunk[16384];
    for (;;) {
        const int64_t n = file.Read(chunk, sizeof(chunk));
        if (n < 0) {
            status = Result::eUnreadable;
            return false;
        }
        if (n == 0)
            break;
        if (content.size() + static_cast<size_t>(n) > kMaxKeyFileBytes) {
            status = Result::eUnreadable;
            return false;
        }
        content.append(chunk, static_cast<size_t>(n));
    }
    status = Result::eOk;
    return true;
}

// Splits "name=value" at the first '=' that is not escaped.
bool ParseValueLine(const std::string &line, std::string &name, std::string &value) {
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\') {
            ++i;
            continue;
        }
        if (line[i] == '=') {
            name = Unescape(line.substr(0, i));
            value = Unescape(line.substr(i + 1));
            return true;
        }
    }
    return false;
}

std::vector<Line> ParseLines(const std::string &content) {
    std::vector<Line> lines;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        Line line;
        line.mRaw = content.substr(start, end - start);
        if (!line.mRaw.empty() && line.mRaw.back() == '\r')
            line.mRaw.pop_back();
        if (!line.mRaw.empty() && line.mRaw[0] != '#' && line.mRaw[0] != '[')
            line.mbValue = ParseValueLine(line.mRaw, line.mName, line.mValue);
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// The canonical key of a "[...]" line, or empty when the line is not one.
std::string SectionKey(const std::string &raw) {
    if (raw.size() < 2 || raw[0] != '[' || raw.back() != ']')
        return std::string();
    std::vector<std::string> components;
    if (!SplitKeyPath(raw.substr(1, raw.size() - 2), components))
        return std::string();
    return JoinKey(components);
}

bool SameKey(const std::string &a, const std::string &b) { return PlatformPath::EqualNoCase(a, b); }

bool WriteAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The writer's process id of a temporary file of `fileName` ("NAME.tmpPID_N"), or 0 when `name`
// is not one.
pid_t TemporaryWriter(const std::string &name, const std::string &fileName) {
    const std::string prefix = fileName + ".tmp";
    if (name.compare(0, prefix.size(), prefix) != 0)
        return 0;
    size_t at = prefix.size();
    auto digits = [&](unsigned long long &value) {
        size_t start = at;
        value = 0;
        while (at < name.size() && name[at] >= '0' && name[at] <= '9' && at - start < 18)
            value = value * 10 + static_cast<unsigned>(name[at++] - '0');
        return at > start;
    };
    unsigned long long pid = 0, counter = 0;
    if (!digits(pid) || at >= name.size() || name[at++] != '_' || !digits(counter) || at != name.size())
        return 0;
    return pid > 0 && pid <= static_cast<unsigned long long>(INT32_MAX) ? static_cast<pid_t>(pid) : 0;
}

// A writer killed between its temporary file and the rename leaves the file behind: those of
// writers that no longer run are removed. One that runs (or that this process may not signal)
// keeps its file, which it renames or removes itself.
void RemoveAbandonedTemporaries(const std::string &path) {
    size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    std::string fileName = slash == std::string::npos ? path : path.substr(slash + 1);
    std::vector<PlatformFolder::Entry> entries;
    if (!PlatformFolder::List(folder, "*", entries))
        return;
    for (const PlatformFolder::Entry &entry : entries) {
        pid_t writer = entry.mbDirectory ? 0 : TemporaryWriter(entry.mName, fileName);
        if (writer == 0 || writer == getpid())
            continue;
        if (kill(writer, 0) != 0 && errno == ESRCH)
            unlink((folder + "/" + entry.mName).c_str());
    }
}

// Replaces the file in one step: the text goes to a temporary file in the same folder, is
// synced, and is renamed over the target; the folder is synced after the rename. Temporaries of
// earlier writers that were killed go first.
bool ReplaceFile(const std::string &path, const std::string &text) {
    RemoveAbandonedTemporaries(path);
    static std::atomic<unsigned> sCounter{0};
    std::string temporary = path + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(sCounter++);
    // Non-blocking, so that a FIFO under the temporary's name fails the open (no reader) or the
    // check after it instead of waiting; a regular file's writes ignore the flag.
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        PlatformError::SetLastFromErrno();
        return false;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        PlatformError::SetLast(PlatformError::kNotRegularFile);
        close(fd);
        return false;
    }
    bool ok = WriteAll(fd, text) && fsync(fd) == 0;
    if (!ok)
        PlatformError::SetLastFromErrno();
    if (close(fd) != 0 && ok) {
        PlatformError::SetLastFromErrno();
        ok = false;
    }
    if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
        PlatformError::SetLastFromErrno();
        ok = false;
    }
    if (!ok) {
        unlink(temporary.c_str());
        return false;
    }
    size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

// The file of a current-user key, matched without regard to case against what is on disk.
std::string UserKeyFile(const std::vector<std::string> &components, const std::string &location) {
    std::string path = location;
    size_t first = PlatformPath::EqualNoCase(components[0], "Software") && components.size() > 1 ? 1 : 0;
    for (size_t i = first; i < components.size(); ++i) {
        path += '/';
        path += components[i];
    }
    path += ".reg";
    return PlatformPath::ToNative(path.c_str());
}

} // namespace

namespace {

// Backslash escapes of the file form; names also escape the characters that start or split a
// line's meaning.
std::string Escape(const std::string &text, bool name) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '=':
        case '#':
        case '[':
            if (name)
                out += '\\';
            out += c;
            break;
        default: out += c; break;
        }
    }
    return out;
}

} // namespace

std::string EscapeValue(const std::string &value) { return Escape(value, false); }
std::string EscapeName(const std::string &name) { return Escape(name, true); }

std::string Unescape(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        char next = text[++i];
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

void SetLocation(Root root, const std::string &path) {
    Locations &state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    (root == Root::eCurrentUser ? state.currentUser : state.localMachine) = path;
}

std::string GetLocation(Root root) {
    Locations &state = State();
    {
        std::lock_guard<std::mutex> guard(state.lock);
        const std::string &set = root == Root::eCurrentUser ? state.currentUser : state.localMachine;
        if (!set.empty())
            return set;
    }
    return DefaultLocation(root);
}

std::string GetKeyFilePath(const std::string &keyPath) {
    std::vector<std::string> components;
    std::string location = GetLocation(Root::eCurrentUser);
    if (!SplitKeyPath(keyPath, components) || location.empty())
        return std::string();
    return UserKeyFile(components, location);
}

std::string GetKeyFilePath(Root root, const std::string &keyPath) {
    return root == Root::eCurrentUser ? GetKeyFilePath(keyPath) : GetLocation(root);
}

const char *Describe(Result status) {
    switch (status) {
    case Result::eOk: return "ok";
    case Result::eNotFound: return "not found";
    case Result::eTooLong: return "value longer than the buffer";
    case Result::eBadName: return "bad key or value name";
    case Result::eValueTooLarge: return "value too large";
    case Result::eNoFolder: return "no folder for the registry";
    case Result::eUnreadable: return "key file unreadable";
    case Result::eNotRegularFile: return "key file is not a regular file";
    case Result::eUnwritable: return "key file cannot be written";
    }
    return "unknown";
}

Result ReadString(Root root, const std::string &keyPath, const std::string &valueName, std::string &out,
                  size_t bufferBytes) {
    std::vector<std::string> components;
    if (!SplitKeyPath(keyPath, components) || valueName.size() > kMaxValueName)
        return Result::eBadName;
    std::string location = GetLocation(root);
    if (location.empty())
        return Result::eNoFolder;
    std::string path = root == Root::eCurrentUser ? UserKeyFile(components, location) : location;
    std::string content;
    Result status;
    if (!ReadWholeFile(path, content, status))
        return status;
    std::string wanted = JoinKey(components);
    // A current-user file is one key; the install file names its keys.
    bool inKey = root == Root::eCurrentUser;
    bool keySeen = inKey;
    for (const Line &line : ParseLines(content)) {
        if (root == Root::eLocalMachine && !line.mRaw.empty() && line.mRaw[0] == '[') {
            inKey = SameKey(SectionKey(line.mRaw), wanted);
            keySeen = keySeen || inKey;
            continue;
        }
        if (!inKey || !line.mbValue || !PlatformPath::EqualNoCase(line.mName, valueName))
            continue;
        if (line.mValue.size() + 1 > bufferBytes)
            return Result::eTooLong;
        out = line.mValue;
        return Result::eOk;
    }
    return Result::eNotFound;
}

bool KeyExists(Root root, const std::string &keyPath) {
    std::vector<std::string> components;
    std::string location = GetLocation(root);
    if (!SplitKeyPath(keyPath, components) || location.empty())
        return false;
    if (root == Root::eCurrentUser)
        return PlatformFolder::GetEntryKindExact(UserKeyFile(components, location).c_str()) ==
               PlatformFolder::EntryKind::eFile;
    std::string content;
    Result status;
    if (!ReadWholeFile(location, content, status))
        return false;
    std::string wanted = JoinKey(components);
    for (const Line &line : ParseLines(content))
        if (!line.mRaw.empty() && line.mRaw[0] == '[' && SameKey(SectionKey(line.mRaw), wanted))
            return true;
    return false;
}

Result WriteString(Root root, const std::string &keyPath, const std::string &valueName, const std::string &value) {
    if (root != Root::eCurrentUser)
        return Result::eUnwritable;
    std::vector<std::string> components;
    if (!SplitKeyPath(keyPath, components) || valueName.size() > kMaxValueName)
        return Result::eBadName;
    if (value.size() > kMaxValueBytes)
        return Result::eValueTooLarge;
    std::string location = GetLocation(root);
    if (location.empty())
        return Result::eNoFolder;
    // One writer at a time in this process: a read-modify-write of one file.
    static std::mutex sWriteLock;
    std::lock_guard<std::mutex> guard(sWriteLock);
    std::string path = UserKeyFile(components, location);
    std::string content;
    Result status;
    if (!ReadWholeFile(path, content, status) && status != Result::eNotFound)
        return status; // never rewrite a file whose values could not be read
    std::vector<Line> lines = ParseLines(content);
    bool replaced = false;
    for (Line &line : lines) {
        if (line.mbValue && PlatformPath::EqualNoCase(line.mName, valueName)) {
            line.mValue = value;
            line.mRaw.clear();
            replaced = true;
            break;
        }
    }
    std::string text;
    if (lines.empty())
        text = "# Registry key of the current user, one value per line as name=text.\n[" + JoinKey(components) + "]\n";
    for (const Line &line : lines) {
        if (line.mbValue && line.mRaw.empty())
            text += EscapeName(line.mName) + "=" + EscapeValue(line.mValue);
        else
            text += line.mRaw;
        text += '\n';
    }
    if (!replaced)
        text += EscapeName(valueName) + "=" + EscapeValue(value) + "\n";
    if (text.size() > kMaxKeyFileBytes)
        return Result::eValueTooLarge;
    size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && !PlatformFolder::MakeDirectories(path.substr(0, slash).c_str()))
        return Result::eUnwritable;
    return ReplaceFile(path, text) ? Result::eOk : Result::eUnwritable;
}

} // namespace PlatformRegistry
