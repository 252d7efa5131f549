// Folder services on POSIX calls.
#include "Platform/File/PlatformFolder.h"

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "Platform/File/PlatformError.h"
#include "Platform/File/PlatformFile.h"
#include "Platform/File/PlatformPath.h"

namespace PlatformFolder {

namespace {

// Most functions here translate the caller's path through Native or Trimmed, make their system
// calls on the result, and leave through Fail, which records errno and answers false in one step.
// GetEntryKindExact, RemoveUnclaimed and OpenHandle skip the case search and use the spelling they
// are given. CopyFile moves its bytes through PlatformFile, then puts the result in place with a
// rename.
std::string Native(const char *path) { return PlatformPath::ToNative(path); }

// A native path without trailing separators (except a lone "/").
std::string Trimmed(const char *path) {
    std::string native = Native(path);
    // "Saves//" becomes "Saves"; the size check stops "/" from becoming an empty path.
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    return native;
}

// Call it directly after the failing system call, since a later call may overwrite errno.
bool Fail() {
    PlatformError::SetLastFromErrno();
    return false;
}

} // namespace

bool List(const std::string &folder, const char *pattern, std::vector<Entry> &out) {
    out.clear();
    std::string native = Native(folder.c_str());
    // A query without a separator has an empty folder part (SplitQuery), which means the working
    // folder.
    if (native.empty())
        native = ".";
    DIR *dir = opendir(native.c_str());
    if (dir == nullptr)
        return Fail();
    // The descriptor belongs to the DIR: closedir closes it, so it must not be closed separately.
    int fd = dirfd(dir);
    while (struct dirent *item = readdir(dir)) {
        if (!PlatformPath::MatchPattern(pattern, item->d_name))
            continue;
        Entry entry;
        entry.mName = item->d_name;
        bool dotName = entry.mName == "." || entry.mName == "..";
        entry.mbHidden = !dotName && entry.mName[0] == '.';
        // The type usually comes with the name, which saves a stat per entry. Only DT_UNKNOWN and
        // links need the call below, and it follows a link to what it leads to.
        if (item->d_type == DT_DIR) {
            entry.mbDirectory = true;
        } else if (item->d_type == DT_UNKNOWN || item->d_type == DT_LNK) {
            // A link that leads nowhere stays a file's name: opening it says it is missing.
            struct stat info;
            if (fstatat(fd, item->d_name, &info, 0) == 0) {
                entry.mbDirectory = S_ISDIR(info.st_mode);
                entry.mbSpecial = !S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode);
            }
        } else if (item->d_type != DT_REG) {
            entry.mbSpecial = true;
        }
        out.push_back(std::move(entry));
    }
    closedir(dir);
    std::sort(out.begin(), out.end(), [](const Entry &a, const Entry &b) {
        std::string la = PlatformPath::ToLowerAscii(a.mName), lb = PlatformPath::ToLowerAscii(b.mName);
        // Names that differ only in case, such as "Save" and "save", tie in lower case; comparing
        // the exact spelling then keeps their order fixed.
        return la != lb ? la < lb : a.mName < b.mName;
    });
    return true;
}

bool IsDirectory(const char *path) {
    struct stat info;
    if (stat(Trimmed(path).c_str(), &info) != 0)
        return Fail();
    return S_ISDIR(info.st_mode);
}

EntryKind GetEntryKindExact(const char *path) {
    std::string native = PlatformPath::ToSeparators(path);
    struct stat info;
    if (native.empty() || stat(native.c_str(), &info) != 0) {
        PlatformError::SetLastFromErrno();
        return EntryKind::eNone;
    }
    if (S_ISDIR(info.st_mode))
        return EntryKind::eDirectory;
    return S_ISREG(info.st_mode) ? EntryKind::eFile : EntryKind::eOther;
}

bool GetIdentity(const char *path, uint64_t &device, uint64_t &inode) {
    struct stat info;
    // stat follows links, so a link to a folder gives the same pair as the folder itself. On
    // failure both outputs keep their old values.
    if (stat(Trimmed(path).c_str(), &info) != 0)
        return Fail();
    device = static_cast<uint64_t>(info.st_dev);
    inode = static_cast<uint64_t>(info.st_ino);
    return true;
}

bool Exists(const char *path) {
    struct stat info;
    if (stat(Trimmed(path).c_str(), &info) != 0)
        return Fail();
    return true;
}

bool MakeDirectory(const char *path) {
    if (mkdir(Trimmed(path).c_str(), 0777) != 0)
        return Fail();
    return true;
}

bool MakeDirectories(const char *path) {
    std::string native = Trimmed(path);
    if (native.empty())
        return false;
    // Makes each prefix in turn, parents first: "/a/b" gives "/a" at i = 2 and "/a/b" at i = 4.
    // Starting at 1 keeps a leading '/' from giving an empty prefix.
    for (size_t i = 1; i <= native.size(); ++i) {
        if (i == native.size() || native[i] == '/') {
            std::string prefix = native.substr(0, i);
            // EEXIST is no failure, as parents are usually there already.
            if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
                return Fail();
        }
    }
    // EEXIST also comes back when a plain file has the name, so the final answer needs this check.
    return IsDirectory(native.c_str());
}

namespace {
// Called by nftw for each entry. FTW_DP marks a folder whose contents were already visited, so
// rmdir finds it empty; other entries are unlinked. A nonzero result stops the walk, and what was
// removed before it stays removed.
int RemoveOne(const char *path, const struct stat *, int type, struct FTW *) {
    int result = (type == FTW_DP) ? rmdir(path) : unlink(path);
    if (result != 0)
        PlatformError::SetLastFromErrno();
    return result;
}
} // namespace

bool RemoveTree(const char *path) {
    std::string native = Trimmed(path);
    if (native.empty() || native == "/") {
        PlatformError::SetLast(EINVAL);
        return false;
    }
    // FTW_DEPTH visits contents before their folder, which rmdir needs. FTW_PHYS does not follow
    // links, so a link is removed while its target outside the tree stays. The walk holds at most
    // 16 folders open at once.
    return nftw(native.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

bool ChangeDirectory(const char *path) {
    if (chdir(Trimmed(path).c_str()) != 0)
        return Fail();
    return true;
}

std::string GetCurrentDirectory() {
    std::string out;
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof buffer) != nullptr)
        out = buffer;
    if (out.empty() || out.back() != '/')
        out += '/';
    return out;
}

bool Access(const char *path, int mode) {
    // F_OK is 0, so mode 0 tests existence alone, and mode 6 asks for both writing and reading.
    int how = F_OK;
    if (mode & 2)
        how |= W_OK;
    if (mode & 4)
        how |= R_OK;
    if (access(Trimmed(path).c_str(), how) != 0)
        return Fail();
    return true;
}

bool SetPermissions(const char *path, bool writable, bool readable) {
    std::string native = Trimmed(path);
    struct stat info;
    if (stat(native.c_str(), &info) != 0)
        return Fail();
    // Drops the file type and the owner's read and write bits but keeps the rest. With 0644,
    // writable false and readable true, this leaves 0044 and the result is 0444.
    mode_t mode = info.st_mode & 07777 & ~static_cast<mode_t>(S_IRUSR | S_IWUSR);
    if (writable)
        mode |= S_IWUSR;
    if (readable)
        mode |= S_IRUSR;
    if (chmod(native.c_str(), mode) != 0)
        return Fail();
    return true;
}

namespace {
uint64_t ToFileTime(int64_t seconds, int64_t nanoseconds) {
    // Seconds between 1601-01-01 and 1970-01-01.
    const int64_t kEpochDifference = 11644473600LL;
    // Time 0 of 1970 gives 116444736000000000. Nanoseconds are cut down to whole units, so 250
    // adds 2.
    return static_cast<uint64_t>((seconds + kEpochDifference) * 10000000LL + nanoseconds / 100);
}
} // namespace

bool GetFileTimes(const char *path, uint64_t &lastWrite, uint64_t &creation) {
    std::string native = Trimmed(path);
    struct statx info;
    if (statx(AT_FDCWD, native.c_str(), 0, STATX_MTIME | STATX_BTIME, &info) != 0)
        return Fail();
    lastWrite = ToFileTime(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec);
    // Not every file system keeps a birth time; the last write is then the best stand-in.
    if (info.stx_mask & STATX_BTIME)
        creation = ToFileTime(info.stx_btime.tv_sec, info.stx_btime.tv_nsec);
    else
        creation = lastWrite;
    return true;
}

bool CopyFile(const char *from, const char *to) {
    PlatformFile source;
    if (!source.Open(from, PlatformFile::eModeRead))
        return false;
    // Resolved once, so the temporary file sits beside the target and the rename stays within one
    // folder. An existing target spelled in another case is the one replaced.
    std::string target = Native(to);
    std::string temporary = target + ".copytmp";
    PlatformFile destination;
    if (!destination.Open(temporary.c_str(), PlatformFile::eModeWrite))
        return false;
    char buffer[65536];
    bool ok = true;
    for (;;) {
        int64_t got = source.Read(buffer, sizeof buffer);
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        // A short write counts as a failure too, since the copy would lack bytes.
        if (destination.Write(buffer, static_cast<uint32_t>(got)) != got) {
            ok = false;
            break;
        }
    }
    // Close stands first so that it runs even after a failed copy; its own failure also stops the
    // rename.
    ok = destination.Close() && ok;
    if (ok && rename(temporary.c_str(), target.c_str()) != 0)
        ok = Fail();
    if (!ok) {
        // Keeps the error that made the copy fail, whatever the clean-up does.
        int saved = PlatformError::GetLast();
        unlink(temporary.c_str());
        PlatformError::SetLast(saved);
    }
    return ok;
}

bool DeleteFile(const char *path) {
    std::string native = Native(path);
    struct stat info;
    // lstat does not follow links, so a link to a folder is deleted as a link, while a real folder
    // is refused with EISDIR.
    if (lstat(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        PlatformError::SetLast(EISDIR);
        return false;
    }
    if (unlink(native.c_str()) != 0)
        return Fail();
    return true;
}

bool RenameFile(const char *from, const char *to) {
    if (rename(Native(from).c_str(), Native(to).c_str()) != 0)
        return Fail();
    return true;
}

bool RemoveUnclaimed(const char *nativePath) {
    int descriptor;
    do {
        // O_NOFOLLOW refuses a link as the last name, and O_NONBLOCK keeps the open of a FIFO from
        // waiting for a writer.
        descriptor = ::open(nativePath, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        return Fail();
    // A claim is an exclusive lock held by the writer; taking it ourselves proves there is none.
    // The name must still lead to the file locked (a writer may have renamed it away and made a
    // new one meanwhile); a writer that opens it from now on waits for this lock and then sees
    // the name gone.
    bool removed = false;
    struct stat held, named;
    // LOCK_NB makes a held claim fail at once instead of waiting for the writer to finish.
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        PlatformError::SetLastFromErrno();
    } else if (fstat(descriptor, &held) == 0 && S_ISREG(held.st_mode) && lstat(nativePath, &named) == 0 &&
               held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
        // The name goes while the lock is still held; closing the descriptor afterwards releases
        // it.
        removed = unlink(nativePath) == 0;
        if (!removed)
            PlatformError::SetLastFromErrno();
    }
    ::close(descriptor);
    return removed;
}

int OpenHandle(const char *nativeFolder) {
    int handle;
    do {
        // O_PATH needs no read permission on the folder, but the handle cannot list or sync it.
        // The caller owns it until CloseHandle.
        handle = ::open(nativeFolder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (handle < 0 && errno == EINTR);
    if (handle < 0)
        PlatformError::SetLastFromErrno();
    return handle;
}

void CloseHandle(int handle) {
    // Accepts the -1 of a failed OpenHandle and does nothing.
    if (handle >= 0)
        ::close(handle);
}

bool Sync(const char *folder) {
    std::string native = Trimmed(folder);
    if (native.empty())
        native = ".";
    int descriptor;
    do {
        // Opened with O_RDONLY because fsync refuses an O_PATH descriptor such as OpenHandle
        // gives.
        descriptor = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        return Fail();
    const bool synced = fsync(descriptor) == 0;
    // Recorded before the close, which could change errno.
    if (!synced)
        PlatformError::SetLastFromErrno();
    ::close(descriptor);
    return synced;
}

} // namespace PlatformFolder
