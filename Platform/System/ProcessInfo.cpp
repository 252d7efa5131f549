// Process and user-folder facts on Linux: /proc, the environment, the account database and the
// XDG user-dirs file.
#include "Platform/System/ProcessInfo.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Platform/File/PlatformFile.h"
#include "Platform/File/PlatformFolder.h"

namespace PlatformProcess {

namespace {

std::string WithoutTrailingSeparators(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string AbsoluteEnvironmentFolder(const char *name) {
    std::string value = GetEnvironment(name);
    if (value.empty() || value[0] != '/')
        return std::string();
    return WithoutTrailingSeparators(value);
}

// The account database's entry of a user; null when it has none. The entry's texts live in
// `buffer`.
struct passwd *FindAccount(uid_t user, struct passwd &entry, std::vector<char> &buffer) {
    const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    buffer.assign(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
    struct passwd *found = nullptr;
    return getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 ? found : nullptr;
}

// The user-dirs file is small; anything larger than this is not one.
constexpr uint32_t kMaxUserDirsBytes = 65536;

// Empty when the file cannot be read; a FIFO or a device under its name is not read (the file
// layer opens regular files only, without waiting on anything else).
std::string ReadSmallFile(const std::string &path) {
    PlatformFile file;
    if (!file.OpenExact(path.c_str(), PlatformFile::eModeRead))
        return std::string();
    std::string content(kMaxUserDirsBytes, '\0');
    const int64_t got = file.Read(content.data(), kMaxUserDirsBytes);
    content.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return content;
}

} // namespace

std::string GetExecutablePath() {
    std::vector<char> buffer(PATH_MAX + 1);
    ssize_t n = readlink("/proc/self/exe", buffer.data(), PATH_MAX);
    if (n <= 0)
        return std::string();
    return std::string(buffer.data(), static_cast<size_t>(n));
}

std::string GetEnvironment(const char *name) {
    const char *value = name != nullptr ? std::getenv(name) : nullptr;
    return value != nullptr ? std::string(value) : std::string();
}

std::string GetHomeFolder() {
    std::string home = AbsoluteEnvironmentFolder("HOME");
    if (!home.empty())
        return home;
    // No usable $HOME: the account database still knows the home folder.
    std::vector<char> buffer;
    struct passwd entry;
    const struct passwd *found = FindAccount(getuid(), entry, buffer);
    if (found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return WithoutTrailingSeparators(found->pw_dir);
    return std::string();
}

std::string GetOwnRuntimeFolderPath() {
    std::string folder = AbsoluteEnvironmentFolder("TMPDIR");
    if (folder.empty())
        folder = "/tmp";
    // The user's name as the account database has it (the number without an entry).
    const uid_t user = geteuid();
    std::vector<char> buffer;
    struct passwd entry;
    const struct passwd *found = FindAccount(user, entry, buffer);
    const std::string name = found != nullptr && found->pw_name != nullptr ? found->pw_name : "";
    const bool named = !name.empty() && name.find('/') == std::string::npos;
    return folder + "/runtime-" + (named ? name : std::to_string(static_cast<unsigned long>(user)));
}

std::string MakeOwnRuntimeFolder() {
    const std::string folder = GetOwnRuntimeFolderPath();
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::string();
    // Only a folder of the user's own, not a link or a folder someone else made in its place,
    // and one that nobody else may enter.
    struct stat status {};
    if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid())
        return std::string();
    if ((status.st_mode & 07777) != 0700 && chmod(folder.c_str(), 0700) != 0)
        return std::string();
    return folder;
}

std::string EnsureRuntimeFolder() {
    const std::string given = GetEnvironment("XDG_RUNTIME_DIR");
    if (!given.empty())
        return given;
    const std::string folder = MakeOwnRuntimeFolder();
    // Set but empty counts as unset: the empty value is replaced too.
    if (folder.empty() || setenv("XDG_RUNTIME_DIR", folder.c_str(), 1) != 0)
        return std::string();
    return folder;
}

std::string GetConfigFolder() {
    std::string folder = AbsoluteEnvironmentFolder("XDG_CONFIG_HOME");
    if (!folder.empty())
        return folder;
    std::string home = GetHomeFolder();
    return home.empty() ? std::string() : home + "/.config";
}

std::string GetDataFolder() {
    std::string folder = AbsoluteEnvironmentFolder("XDG_DATA_HOME");
    if (!folder.empty())
        return folder;
    std::string home = GetHomeFolder();
    return home.empty() ? std::string() : home + "/.local/share";
}

std::string ParseUserDirsEntry(const std::string &content, const char *key, const std::string &home) {
    std::istringstream lines(content);
    std::string line;
    std::string prefix = std::string(key) + "=";
    while (std::getline(lines, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, prefix.size(), prefix) != 0)
            continue;
        std::string value = line.substr(start + prefix.size());
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t'))
            value.pop_back();
        if (value.size() < 2 || value.front() != '"' || value.back() != '"')
            return std::string();
        value = value.substr(1, value.size() - 2);
        if (value.compare(0, 5, "$HOME") == 0) {
            if (home.empty())
                return std::string();
            value = home + value.substr(5);
        } else if (value.empty() || value[0] != '/') {
            if (home.empty())
                return std::string();
            value = home + "/" + value;
        }
        return WithoutTrailingSeparators(value);
    }
    return std::string();
}

std::string GetDocumentsFolder(bool create) {
    std::string home = GetHomeFolder();
    std::string folder;
    std::string config = GetConfigFolder();
    if (!config.empty())
        folder = ParseUserDirsEntry(ReadSmallFile(config + "/user-dirs.dirs"), "XDG_DOCUMENTS_DIR", home);
    if (folder.empty()) {
        if (home.empty())
            return std::string();
        folder = home + "/Documents";
    }
    if (PlatformFolder::IsDirectory(folder.c_str()))
        return folder;
    if (create && PlatformFolder::MakeDirectories(folder.c_str()))
        return folder;
    return std::string();
}

} // namespace PlatformProcess
