// The last failure of a platform call, kept per thread like the system's own last-error value,
// with the Windows error number that engine code tests it against.
// Invariant: every platform file or folder call that fails records its errno before returning.
#pragma once

#include <cstdint>
#include <string>

namespace PlatformError {

// Windows error numbers the engine's retry decisions name (path not found, invalid handle,
// bad unit, not ready, read fault, wrong disk, open failed) and a few more it reports.
enum : uint32_t {
    eWinSuccess = 0,
    eWinFileNotFound = 2,
    eWinPathNotFound = 3,
    eWinAccessDenied = 5,
    eWinInvalidHandle = 6,
    eWinBadUnit = 20,
    eWinNotReady = 21,
    eWinReadFault = 30,
    eWinWrongDisk = 34,
    eWinFileExists = 80,
    eWinInvalidParameter = 87,
    eWinOpenFailed = 110,
    eWinDiskFull = 112,
    eWinNegativeSeek = 131,
    eWinDirectory = 267,
    eWinGeneric = 31,
};

// Not an errno value: the name is neither a regular file nor a folder but a FIFO, a socket or a
// device, which stored data never is. The file layer refuses such a name before anything could
// wait on it (an open or a read of a FIFO waits for a writer that may never come). It maps to
// "access denied", which no retry follows.
constexpr int kNotRegularFile = 0x10000;

void SetLast(int errnoValue);
// Records the current errno.
void SetLastFromErrno();
int GetLast();
// The Windows error number that best describes an errno value. Only failures of the medium
// itself (I/O error, missing device or medium, stale handle) map to the numbers the engine
// treats as transient; a missing file maps to "file not found", never to "path not found".
uint32_t ToWindowsCode(int errnoValue);
uint32_t GetLastWindowsCode();
// The system's text for an errno value, without a trailing newline.
std::string Describe(int errnoValue);

} // namespace PlatformError
