// Fuzz target for the archive header and directory reader. The first byte chooses the form:
// the bytes as a whole archive file; the bytes as the directory body behind a well-formed header
// (plain behind a version-2 header, or deflated as data mode 2 stores it); or a valid archive
// with the bytes XORed over its header. Whatever the input, mounting must end without a crash, a
// leak or an access outside the buffers, and an accepted archive's entries must lie inside its
// data (plain data ending exactly where the header's data size says).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "ArchiveFuzzCommon.h"

using namespace archive_fuzz;

namespace {

// A header around a directory body and 4096 bytes of data: version 8 in data mode 2 (one raw
// block of 4 KiB, the body deflated), or version 2 with the body plain, whose header has no data
// size, so any entry inside the 4096 bytes is accepted.
std::string HeaderWithBody(const std::string &body, bool deflated) {
    std::string out;
    if (deflated) {
        for (int32_t word : {8, 0, 2, 2, 1, 4096, 4096, 0, 0, 0, 0, 4})
            PutInt(out, word);
        out += '\0';
        PutInt(out, static_cast<int32_t>(body.size()));
        const std::string packed = Deflate(body);
        PutInt(out, static_cast<int32_t>(packed.size()));
        out += packed;
    } else {
        for (int32_t word : {2, 0, 2, static_cast<int32_t>(body.size())})
            PutInt(out, word);
        out += body;
    }
    return out + std::string(4096, 'd');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string valid = [] {
        QuietConsole();
        return MakeArchive({{"a.txt", std::string(5000, 'a')}, {"b.bin", "bbbb"}, {"c.lua", "return 1"}}, 2, 4);
    }();
    if (size < 1)
        return 0;
    const std::string bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::string archiveBytes;
    switch (data[0] % 4) {
    case 0: archiveBytes = bytes; break;
    case 1: archiveBytes = HeaderWithBody(bytes, false); break;
    case 2: archiveBytes = HeaderWithBody(bytes, true); break;
    default:
        archiveBytes = valid;
        for (size_t i = 0; i < bytes.size() && i < archiveBytes.size(); ++i)
            archiveBytes[i] = static_cast<char>(archiveBytes[i] ^ bytes[i]);
        break;
    }
    QVArchive archive;
    if (MountBytes(archive, archiveBytes)) {
        const int64_t plainLength = archive.GetDataMode() == 2
                                        ? static_cast<int64_t>(archive.GetBlockCount()) * archive.GetBlockSizeKB() * 1024
                                        : static_cast<int64_t>(archiveBytes.size()) - archive.GetDataStart();
        int64_t largestEnd = 0;
        for (int32_t i = 0; i < archive.GetFileCount(); ++i) {
            const QVArchive::FileInfo &info = archive.GetEntry(i).mInfo;
            if (info.mOffset < 0 || info.mSize < 0 || static_cast<int64_t>(info.mOffset) + info.mSize > plainLength)
                __builtin_trap();
            largestEnd = std::max(largestEnd, static_cast<int64_t>(info.mOffset) + info.mSize);
        }
        // Plain data ends where the last entry ends, as the header's data size says (stored from
        // version 3 on).
        const int32_t version = static_cast<int32_t>(archive_internal::Get32(reinterpret_cast<const uint8_t *>(archiveBytes.data())));
        if (version >= 3 && archive.GetDataMode() != 2 && largestEnd != archive.GetDataSize())
            __builtin_trap();
    } else if (archive.GetFileCount() != 0) {
        __builtin_trap();
    }
    return 0;
}
