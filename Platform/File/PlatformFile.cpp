// Files on POSIX descriptors.
#include "Platform/File/PlatformFile.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/File/PlatformError.h"
#include "Platform/File/PlatformPath.h"

namespace {
// Every open is non-blocking: an open of a FIFO waits for its other end otherwise, and one of a
// device may wait for the device. KeepRegular looks at what opened before anything reads it.
int OpenRetrying(int folder, const char *path, int flags) {
    int descriptor;
    do {
        descriptor = ::openat(folder, path, flags | O_CLOEXEC | O_NONBLOCK, 0666);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

// The open flags of a mode, or -1 (the error recorded) for a mode that does not exist or an
// empty path.
int FlagsOf(int mode, const char *path) {
    int flags;
    switch (mode) {
    case PlatformFile::eModeWrite: flags = O_RDWR | O_CREAT | O_TRUNC; break;
    case PlatformFile::eModeRead: flags = O_RDONLY; break;
    case PlatformFile::eModeAppend: flags = O_RDWR | O_CREAT; break;
    default:
        PlatformError::SetLast(EINVAL);
        return -1;
    }
    if (path == nullptr || path[0] == '\0') {
        PlatformError::SetLast(ENOENT);
        return -1;
    }
    return flags;
}

// Keeps a descriptor only when it is a regular file, which then blocks again as files do. A
// folder opens for reading on Linux but never as a file on Windows (EISDIR); a FIFO, a socket
// or a device is no stored file and a read of it may wait for good (kNotRegularFile). Either
// is closed with the error recorded. A name the caller read from its folder as a regular file
// (`knownFile`) is kept unchecked when reading: it stays non-blocking, which a regular file
// ignores and which keeps a read from waiting should the name have become a FIFO since.
bool KeepRegular(int descriptor, int flags, bool knownFile) {
    if (knownFile && (flags & O_ACCMODE) == O_RDONLY)
        return true;
    struct stat info;
    int refusal = 0;
    if (fstat(descriptor, &info) != 0) {
        refusal = errno;
    } else if (S_ISDIR(info.st_mode)) {
        refusal = EISDIR;
    } else if (!S_ISREG(info.st_mode)) {
        refusal = PlatformError::kNotRegularFile;
    } else {
        const int status = fcntl(descriptor, F_GETFL);
        if (status < 0 || fcntl(descriptor, F_SETFL, status & ~O_NONBLOCK) != 0)
            refusal = errno;
    }
    if (refusal == 0)
        return true;
    ::close(descriptor);
    PlatformError::SetLast(refusal);
    return false;
}

bool SameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }
} // namespace

PlatformFile::~PlatformFile() { Close(); }

bool PlatformFile::OpenExact(const char *nativePath, int mode, bool knownFile, int folderHandle) {
    Close();
    const int flags = FlagsOf(mode, nativePath);
    if (flags < 0)
        return false;
    const int descriptor = OpenRetrying(folderHandle >= 0 ? folderHandle : AT_FDCWD, nativePath, flags);
    if (descriptor < 0) {
        PlatformError::SetLastFromErrno();
        return false;
    }
    if (!KeepRegular(descriptor, flags, knownFile))
        return false;
    mDescriptor = descriptor;
    return true;
}

bool PlatformFile::OpenClaimed(const char *nativePath) {
    Close();
    if (nativePath == nullptr || nativePath[0] == '\0') {
        PlatformError::SetLast(ENOENT);
        return false;
    }
    // Not truncated on open: the file may be another writer's until its claim is ours. Once
    // claimed, the name must still lead to the file claimed: a sweeper (or the other writer's
    // rename) may have taken the name away meanwhile, and then a fresh file is made.
    for (int attempt = 0; attempt < 16; ++attempt) {
        int descriptor = OpenRetrying(AT_FDCWD, nativePath, O_RDWR | O_CREAT);
        if (descriptor < 0) {
            PlatformError::SetLastFromErrno();
            return false;
        }
        // Something else under the temporary's name (a FIFO, a device) is never written.
        if (!KeepRegular(descriptor, O_RDWR, false))
            return false;
        int locked;
        do {
            locked = flock(descriptor, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        struct stat held, named;
        if (locked != 0 || fstat(descriptor, &held) != 0) {
            PlatformError::SetLastFromErrno();
            ::close(descriptor);
            return false;
        }
        if (stat(nativePath, &named) == 0 && SameFile(held, named)) {
            if (ftruncate(descriptor, 0) != 0) {
                PlatformError::SetLastFromErrno();
                ::close(descriptor);
                return false;
            }
            mDescriptor = descriptor;
            return true;
        }
        ::close(descriptor);
    }
    PlatformError::SetLast(EBUSY);
    return false;
}

bool PlatformFile::Open(const char *path, int mode) {
    Close();
    const int flags = FlagsOf(mode, path);
    if (flags < 0)
        return false;
    // The path as spelled first; only a missing name costs the case-blind folder search.
    std::string native = PlatformPath::ToSeparators(path);
    int descriptor = OpenRetrying(AT_FDCWD, native.c_str(), flags);
    int failure = descriptor < 0 ? errno : 0;
    if (descriptor < 0 && (failure == ENOENT || failure == ENOTDIR)) {
        std::string resolved = PlatformPath::ToNative(path);
        if (resolved != native) {
            descriptor = OpenRetrying(AT_FDCWD, resolved.c_str(), flags);
            failure = descriptor < 0 ? errno : 0;
        }
    }
    if (descriptor < 0) {
        PlatformError::SetLast(failure);
        return false;
    }
    if (!KeepRegular(descriptor, flags, false))
        return false;
    mDescriptor = descriptor;
    return true;
}

std::FILE *PlatformFile::OpenStream(const char *nativePath) {
    const int flags = FlagsOf(eModeRead, nativePath);
    if (flags < 0)
        return nullptr;
    const int descriptor = OpenRetrying(AT_FDCWD, nativePath, flags);
    if (descriptor < 0) {
        PlatformError::SetLastFromErrno();
        return nullptr;
    }
    if (!KeepRegular(descriptor, flags, false))
        return nullptr;
    std::FILE *stream = fdopen(descriptor, "rb");
    if (stream == nullptr) {
        PlatformError::SetLastFromErrno();
        ::close(descriptor);
    }
    return stream;
}

bool PlatformFile::Close() {
    if (mDescriptor < 0)
        return false;
    int result = ::close(mDescriptor);
    mDescriptor = -1;
    if (result != 0) {
        PlatformError::SetLastFromErrno();
        return false;
    }
    return true;
}

int64_t PlatformFile::Read(void *buffer, uint32_t count) {
    if (mDescriptor < 0) {
        PlatformError::SetLast(EBADF);
        return -1;
    }
    uint8_t *out = static_cast<uint8_t *>(buffer);
    uint32_t done = 0;
    while (done < count) {
        ssize_t got = ::read(mDescriptor, out + done, count - done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            PlatformError::SetLastFromErrno();
            return done > 0 ? static_cast<int64_t>(done) : -1;
        }
        if (got == 0)
            break;
        done += static_cast<uint32_t>(got);
    }
    return done;
}

int64_t PlatformFile::Write(const void *buffer, uint32_t count) {
    if (mDescriptor < 0) {
        PlatformError::SetLast(EBADF);
        return -1;
    }
    const uint8_t *in = static_cast<const uint8_t *>(buffer);
    uint32_t done = 0;
    while (done < count) {
        ssize_t put = ::write(mDescriptor, in + done, count - done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            PlatformError::SetLastFromErrno();
            return done > 0 ? static_cast<int64_t>(done) : -1;
        }
        done += static_cast<uint32_t>(put);
    }
    return done;
}

int64_t PlatformFile::Seek(int32_t offset, int origin) {
    if (mDescriptor < 0) {
        PlatformError::SetLast(EBADF);
        return -1;
    }
    off_t base = 0;
    if (origin == eOriginCurrent) {
        base = ::lseek(mDescriptor, 0, SEEK_CUR);
    } else if (origin == eOriginEnd) {
        struct stat info;
        base = fstat(mDescriptor, &info) == 0 ? info.st_size : -1;
    }
    if (base < 0) {
        PlatformError::SetLastFromErrno();
        return -1;
    }
    int64_t target = static_cast<int64_t>(base) + offset;
    if (target < 0 || target > INT32_MAX) {
        PlatformError::SetLast(EINVAL);
        return -1;
    }
    if (::lseek(mDescriptor, static_cast<off_t>(target), SEEK_SET) < 0) {
        PlatformError::SetLastFromErrno();
        return -1;
    }
    return target;
}

int64_t PlatformFile::GetSize() {
    if (mDescriptor < 0) {
        PlatformError::SetLast(EBADF);
        return -1;
    }
    struct stat info;
    if (fstat(mDescriptor, &info) != 0) {
        PlatformError::SetLastFromErrno();
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        PlatformError::SetLast(S_ISDIR(info.st_mode) ? EISDIR : PlatformError::kNotRegularFile);
        return -1;
    }
    return static_cast<int64_t>(static_cast<uint32_t>(info.st_size));
}

bool PlatformFile::Flush() {
    if (mDescriptor < 0)
        return false;
    return ::fsync(mDescriptor) == 0;
}
