// Per-thread last error with its Windows number and system text.
#include "Platform/File/PlatformError.h"

#include <cerrno>
#include <cstring>

namespace PlatformError {

namespace {
// Each thread starts at 0 and sees only its own failures. A successful file call does not reset
// the value, so it means something only right after a failure.
thread_local int tLastErrno = 0;
}

void SetLast(int errnoValue) { tLastErrno = errnoValue; }
// Call this before any cleanup such as close, which may overwrite errno.
void SetLastFromErrno() { tLastErrno = errno; }
int GetLast() { return tLastErrno; }

uint32_t ToWindowsCode(int errnoValue) {
    switch (errnoValue) {
    case 0: return eWinSuccess;
    case ENOENT: return eWinFileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case kNotRegularFile: return eWinAccessDenied;
    case EBADF: return eWinInvalidHandle;
    case ENODEV:
    case ENXIO:
    case ENOMEDIUM: return eWinNotReady;
    case EIO: return eWinReadFault;
    case ESTALE: return eWinOpenFailed;
    case EEXIST: return eWinFileExists;
    case EINVAL: return eWinInvalidParameter;
    case ENOSPC: return eWinDiskFull;
    case ENOTDIR:
    case EISDIR: return eWinDirectory;
    // An unlisted value ends here: EBUSY, which OpenClaimed records after 16 attempts, becomes 31.
    default: return eWinGeneric;
    }
}

uint32_t GetLastWindowsCode() { return ToWindowsCode(tLastErrno); }

std::string Describe(int errnoValue) {
    // Answered first because strerror_r knows no such number.
    if (errnoValue == kNotRegularFile)
        return "Not a regular file";
    char buffer[256];
    buffer[0] = '\0';
    // The GNU strerror_r returns its text, possibly not in the buffer.
    const char *text = strerror_r(errnoValue, buffer, sizeof buffer);
    // Copied because the text may lie in the local buffer, which ends with this call.
    return text != nullptr ? std::string(text) : std::string(buffer);
}

} // namespace PlatformError
