// The single-instance lock (see SingleInstance.h).
#include "Platform/System/SingleInstance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Platform/System/ProcessInfo.h"

namespace {

int gLockFile = -1;

// Only the characters of a plain file name survive in the lock file's name.
std::string SafeName(const std::string &name) {
    std::string out;
    for (char c : name)
        out += (c == '/' || c == '\\' || c == '\0') ? '_' : c;
    return out.empty() ? std::string("engine") : out;
}

// The folder opened for the lock when it is the user's alone: an absolute path to a folder, not a
// link, that the user owns and that neither the group nor others may write to. The check is made
// on the opened folder, so the folder checked is the one the lock file is made in. -1 otherwise.
int OpenOwnFolder(std::string &path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.empty() || path[0] != '/')
        return -1;
    const int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return -1;
    struct stat status {};
    if (fstat(folder, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid() ||
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        close(folder);
        return -1;
    }
    return folder;
}

// The lock's folder, opened (-1 when there is none), and its path.
int OpenLockFolder(std::string &path) {
    path = PlatformProcess::GetEnvironment("XDG_RUNTIME_DIR");
    int folder = OpenOwnFolder(path);
    if (folder >= 0)
        return folder;
    path = PlatformProcess::MakeOwnRuntimeFolder();
    return OpenOwnFolder(path);
}

std::string LockFileName(const std::string &name) { return SafeName(name) + ".lock"; }

} // namespace

namespace PlatformSingleInstance {

std::string GetLockPath(const std::string &name) {
    std::string path;
    const int folder = OpenLockFolder(path);
    if (folder < 0)
        return std::string();
    close(folder);
    return path + "/" + LockFileName(name);
}

Result Acquire(const std::string &name, std::string *problem) {
    if (gLockFile >= 0)
        return Result::eAcquired;
    auto unavailable = [&](const std::string &text) {
        if (problem != nullptr)
            *problem = text;
        return Result::eUnavailable;
    };
    std::string folderPath;
    const int folder = OpenLockFolder(folderPath);
    if (folder < 0)
        return unavailable("no folder that only this user may write to holds it (neither XDG_RUNTIME_DIR nor " +
                           PlatformProcess::GetOwnRuntimeFolderPath() + " is one).");
    const std::string path = folderPath + "/" + LockFileName(name);
    const int file = openat(folder, LockFileName(name).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    const int openError = errno;
    close(folder);
    if (file < 0)
        return unavailable(path + " cannot be opened (" + std::strerror(openError) + ").");
    // A file of another kind, or one the user does not own, is not this user's lock.
    struct stat status {};
    if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
        close(file);
        return unavailable(path + " is not a file of this user's own.");
    }
    // A record lock over the whole file: it belongs to this process, so a process forked from it
    // (a library's helper, such as a message box's) never holds it.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(file, F_SETLK, &whole) != 0) {
        const int error = errno;
        close(file);
        if (error == EAGAIN || error == EACCES)
            return Result::eAlreadyRunning;
        return unavailable(path + " cannot be locked (" + std::strerror(error) + ").");
    }
    gLockFile = file;
    return Result::eAcquired;
}

void Release() {
    if (gLockFile < 0)
        return;
    // Closing the file ends the record lock.
    close(gLockFile);
    gLockFile = -1;
}

} // namespace PlatformSingleInstance
