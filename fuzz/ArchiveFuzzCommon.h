// Shared by the archive fuzz targets: a small writer of well-formed version-8 archives (so the
// fuzzer starts from valid layouts and damages them) and mounting bytes from memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/File/FileMemory.h"
#include "Resource/Archive/ArchiveInternal.h"
#include "Resource/Archive/QVArchive.h"
#include "FuzzWorld.h"

namespace archive_fuzz {

inline void PutInt(std::string &out, int32_t value) {
    uint8_t word[4];
    archive_internal::Put32(word, static_cast<uint32_t>(value));
    out.append(reinterpret_cast<const char *>(word), 4);
}

inline std::string Deflate(const std::string &plain) {
    std::string out(archive_internal::DeflateBound(static_cast<uint32_t>(plain.size())), '\0');
    const int64_t n = archive_internal::DeflateRaw(plain.data(), static_cast<uint32_t>(plain.size()), out.data(),
                                                   static_cast<uint32_t>(out.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// A plain (mode 1) or block (mode 2) archive of the given files (bare names, sorted by the
// caller), data back to back.
inline std::string MakeArchive(const std::vector<std::pair<std::string, std::string>> &files, int mode, int blockKB) {
    std::string plain, body;
    PutInt(body, 1);
    PutInt(body, 4);
    body += "dir\\";
    PutInt(body, static_cast<int32_t>(files.size()));
    for (const auto &file : files) {
        PutInt(body, static_cast<int32_t>(file.first.size()));
        body += file.first;
        PutInt(body, 0);
        PutInt(body, static_cast<int32_t>(plain.size()));
        PutInt(body, static_cast<int32_t>(file.second.size()));
        plain += file.second;
    }
    std::vector<int32_t> sizes;
    std::string data;
    const size_t block = static_cast<size_t>(blockKB) * 1024;
    if (mode == 2) {
        for (size_t at = 0; at < plain.size(); at += block) {
            std::string piece = plain.substr(at, block);
            piece.resize(block, '\0');
            std::string packed = Deflate(piece);
            if (packed.size() >= block)
                packed = piece;
            sizes.push_back(static_cast<int32_t>(packed.size()));
            data += packed;
        }
    } else {
        data = plain;
    }
    std::string out;
    for (int32_t word : {8, 0, 2, mode, static_cast<int32_t>(sizes.size())})
        PutInt(out, word);
    for (int32_t size : sizes)
        PutInt(out, size);
    for (int32_t word : {static_cast<int32_t>(data.size()), 0, 0, 0, 0, blockKB})
        PutInt(out, word);
    out += '\0';
    PutInt(out, static_cast<int32_t>(body.size()));
    if (mode == 2) {
        const std::string packed = Deflate(body);
        PutInt(out, static_cast<int32_t>(packed.size()));
        out += packed;
    } else {
        out += body;
    }
    return out + data;
}

// Mounts bytes from memory (the archive owns the file).
inline bool MountBytes(QVArchive &archive, const std::string &bytes) {
    FileMemory *file = new FileMemory();
    file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    file->Seek(0, FileInterface::eSeekBegin);
    return archive.ReadHeaderFrom("fuzz.qvarch", file);
}

// Keeps the console quiet and one archive alive for the whole run, so the shared staging buffer
// is made once instead of for every input.
inline void QuietConsole() {
    FuzzWorld::QuietConsole();
    static QVArchive *keepAlive = new QVArchive();
    (void)keepAlive;
}

} // namespace archive_fuzz
