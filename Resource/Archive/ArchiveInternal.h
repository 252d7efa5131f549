// What the archive's source files share and nobody else uses: the process-wide staging buffer
// and block lock, the job manager lookup, little-endian helpers and the one raw-deflate routine
// that both the directory writer and the block compressor use.
#pragma once

#include <cstdint>

#include "Platform/Sync/CriticalSection.h"

class JobManager;

namespace archive_internal {

// The installed job manager, or the archives' own one made on first use.
JobManager *GetJobManager();
// The 2 MiB staging buffer shared by every data-mode-2 archive, made on first request; null
// when memory ran out.
uint8_t *GetStagingBuffer();
// Frees the staging buffer once no archive is left.
void ReleaseStagingIfUnused();
// Guards the staging buffer; taken after an archive's own section.
PlatformCriticalSection &BlockLock();

// Raw deflate (level 9, window bits -15, memory level 8, default strategy) of n bytes into at
// most `capacity` bytes; the deflated size, or -1 when the stream did not finish in that room.
int64_t DeflateRaw(const void *source, uint32_t n, void *destination, uint32_t capacity);
// Room that always holds the raw deflate of n bytes.
uint32_t DeflateBound(uint32_t n);

inline void Put32(uint8_t *out, uint32_t v) {
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v >> 16);
    out[3] = static_cast<uint8_t>(v >> 24);
}
inline uint32_t Get32(const uint8_t *in) {
    return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) | (static_cast<uint32_t>(in[2]) << 16) |
           (static_cast<uint32_t>(in[3]) << 24);
}

} // namespace archive_internal

class FileInterface;
class String;

namespace archive_internal {
// Opens a file named by its full path: through its own folder when the file system finds that
// folder, else (reading) by its bare name through the search list, else the file on disk
// directly. Null when none of these opens it.
FileInterface *OpenByFullPath(const String &path, int mode, uint32_t flags);
// Closes and deletes a file, through the file system when there is one; null does nothing.
// Answers the close's result.
bool CloseFile(FileInterface *file);
} // namespace archive_internal
