// Files on POSIX descriptors.
#include "Platform/File/PlatformFile.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/File/PlatformError.h"
#include "Platform/File/PlatformPath.h"

namespace {
int OpenRetrying(const char *path, int flags) {
    int descriptor;
    do {
        descriptor = ::open(path, flags | O_CLOEXEC, 0666);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}
} // namespace

PlatformFile::~PlatformFile() { Close(); }

bool PlatformFile::Open(const char *path, int mode) {
    Close();
    int flags;
    switch (mode) {
    case eModeWrite: flags = O_RDWR | O_CREAT | O_TRUNC; break;
    case eModeRead: flags = O_RDONLY; break;
    case eModeAppend: flags = O_RDWR | O_CREAT; break;
    default:
        PlatformError::SetLast(EINVAL);
        return false;
    }
    if (path == nullptr || path[0] == '\0') {
        PlatformError::SetLast(ENOENT);
        return false;
    }
    // The path as spelled first; only a missing name costs the case-blind folder search.
    std::string native = PlatformPath::ToSeparators(path);
    int descriptor = OpenRetrying(native.c_str(), flags);
    int failure = descriptor < 0 ? errno : 0;
    if (descriptor < 0 && (failure == ENOENT || failure == ENOTDIR)) {
        std::string resolved = PlatformPath::ToNative(path);
        if (resolved != native) {
            descriptor = OpenRetrying(resolved.c_str(), flags);
            failure = descriptor < 0 ? errno : 0;
        }
    }
    if (descriptor < 0) {
        PlatformError::SetLast(failure);
        return false;
    }
    struct stat info;
    if (fstat(descriptor, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(descriptor);
        PlatformError::SetLast(EISDIR);
        return false;
    }
    mDescriptor = descriptor;
    return true;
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
    return static_cast<int64_t>(static_cast<uint32_t>(info.st_size));
}

bool PlatformFile::Flush() {
    if (mDescriptor < 0)
        return false;
    return ::fsync(mDescriptor) == 0;
}
