// One open file on disk with Windows open modes and 32-bit positions.
// Invariant: a PlatformFile is open exactly while its descriptor is not -1; every failing call
// records its error with PlatformError and leaves the file's position unchanged.
#pragma once

#include <cstdint>

class PlatformFile {
public:
    enum Mode { eModeWrite = 1, eModeRead = 2, eModeAppend = 4 };
    enum Origin { eOriginBegin = 0, eOriginCurrent = 1, eOriginEnd = 2 };

    PlatformFile() = default;
    ~PlatformFile();
    PlatformFile(const PlatformFile &) = delete;
    PlatformFile &operator=(const PlatformFile &) = delete;

    // Write: create or truncate, read and write. Read: an existing file, read only. Append:
    // open or create, read and write (the caller positions at the end). Any other mode fails.
    // The path may use '\\' or '/' and any case of the names on disk.
    bool Open(const char *path, int mode);
    bool Close();
    bool IsOpen() const { return mDescriptor >= 0; }
    // Bytes moved, or -1 on failure. A short read means the end of the file.
    int64_t Read(void *buffer, uint32_t count);
    int64_t Write(const void *buffer, uint32_t count);
    // The new position, or -1 when it would be negative or past 2^31 - 1 (nothing moves then).
    int64_t Seek(int32_t offset, int origin);
    // The size in bytes (its low 32 bits, as the engine's 32-bit files see it), or -1.
    int64_t GetSize();
    bool Flush();

private:
    int mDescriptor = -1;
};
