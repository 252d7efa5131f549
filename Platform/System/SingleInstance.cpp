// The single-instance lock (see SingleInstance.h).
#include "Platform/System/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

int gLockFile = -1;

// Only the characters of a plain file name survive in the lock file's name.
std::string SafeName(const std::string &name) {
    std::string out;
    for (char c : name)
        out += (c == '/' || c == '\\' || c == '\0') ? '_' : c;
    return out.empty() ? std::string("engine") : out;
}

} // namespace

namespace PlatformSingleInstance {

std::string GetLockPath(const std::string &name) {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && access(runtime, W_OK) == 0)
        return std::string(runtime) + "/" + SafeName(name) + ".lock";
    const char *temporary = std::getenv("TMPDIR");
    std::string folder = (temporary != nullptr && temporary[0] == '/') ? temporary : "/tmp";
    return folder + "/" + SafeName(name) + "-" + std::to_string(static_cast<unsigned long>(getuid())) + ".lock";
}

Result Acquire(const std::string &name) {
    if (gLockFile >= 0)
        return Result::eAcquired;
    std::string path = GetLockPath(name);
    int file = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (file < 0)
        return Result::eUnavailable;
    if (flock(file, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        close(file);
        return error == EWOULDBLOCK ? Result::eAlreadyRunning : Result::eUnavailable;
    }
    gLockFile = file;
    return Result::eAcquired;
}

void Release() {
    if (gLockFile < 0)
        return;
    flock(gLockFile, LOCK_UN);
    close(gLockFile);
    gLockFile = -1;
}

} // namespace PlatformSingleInstance
