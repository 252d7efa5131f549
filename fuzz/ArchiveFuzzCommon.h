// Shared by the archive fuzz targets: a small writer of well-formed version-8 archives (so the
// fuzzer starts from valid layouts and damages them) and mounting bytes from memory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "Core/CRC.h"
#include "Core/File/FileMemory.h"
#include "Resource/Archive/ArchiveInternal.h"
#include "Resource/Archive/QVArchive.h"
#include "Resource/Archive/QVArchive_File.h"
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

// Aborts, naming the target and the promise it broke.
inline void Check(bool condition, const char *target, const char *promise) {
    if (condition)
        return;
    std::fprintf(stderr, "%s: broken promise: %s\n", target, promise);
    std::abort();
}

// Whether the check's reason is one a header that mounts may be refused for: a damaged block,
// or blocks that would inflate to more than the check allows.
inline bool RefusedForItsBlocks(const String &problem) {
    return (problem.find("block ") == 0 && problem.find(" is damaged") != String::npos) ||
           problem.find("the blocks would inflate to ") == 0;
}

// The name the directory looks an entry's name up by: lower-cased as it lowers a request.
inline std::string LookupName(const char *name) {
    String lower(name);
    lower.ToLower();
    return std::string(lower.data(), lower.size());
}

// One entry for each name the directory can be asked for: of the entries whose names look up
// alike, the first in the table. Opening only these reaches every lookup once. Opening every
// entry by its name would walk a run of equal names once for each entry of the run, work that
// grows with the square of the records (4,437 entries of one 4,000-byte name: about 79 GB of
// name compares, minutes for one input).
inline std::vector<int32_t> EntriesOfDistinctLookups(const QVArchive &archive) {
    std::vector<int32_t> entries;
    std::unordered_set<std::string> seen;
    for (int32_t i = 0; i < archive.GetFileCount(); ++i) {
        // Equal names lie together in the table: only the first of a run can be new.
        const char *name = archive.GetEntry(i).mpName;
        if (i > 0 && std::strcmp(name, archive.GetEntry(i - 1).mpName) == 0)
            continue;
        if (seen.insert(LookupName(name)).second)
            entries.push_back(i);
    }
    return entries;
}

// Whether every entry of a mounted archive reads whole: each by its place in the data stream, as
// its file reads it, and each name the directory can be asked for once, through the file it
// opens (a damaged name may not find itself: names are looked up as they are written), which
// must be one of the entries of the name it looked up, reading that entry's size and bytes.
// Pieces of at most 1 MiB. The work is linear in the records and the bytes they read.
inline bool EveryEntryReadsWhole(QVArchive &archive) {
    std::vector<char> piece(1u << 20);
    std::vector<uint64_t> sums(static_cast<size_t>(archive.GetFileCount()), 0);
    for (int32_t i = 0; i < archive.GetFileCount(); ++i) {
        const QVArchive::FileInfo &info = archive.GetEntry(i).mInfo;
        const int64_t at = static_cast<int64_t>(archive.GetDataStart()) + info.mOffset;
        if (archive.SeekData(at, FileInterface::eSeekBegin, String()) != at)
            return false;
        for (int64_t left = info.mSize; left > 0;) {
            const uint32_t want = static_cast<uint32_t>(std::min<int64_t>(left, static_cast<int64_t>(piece.size())));
            if (archive.ReadData(piece.data(), want) != want)
                return false;
            sums[static_cast<size_t>(i)] = CRC64(sums[static_cast<size_t>(i)], piece.data(), want);
            left -= want;
        }
    }
    for (int32_t i : EntriesOfDistinctLookups(archive)) {
        FileInterface *file = archive.OpenFile(archive.GetEntry(i).mpName, FileInterface::eModeRead);
        if (file == nullptr)
            continue;
        const QVArchive_File *inside = dynamic_cast<const QVArchive_File *>(file);
        const int64_t offset = inside != nullptr ? static_cast<int64_t>(inside->GetStart()) - archive.GetDataStart() : -1;
        const int32_t size = file->GetSize();
        uint64_t sum = 0;
        bool whole = true;
        for (int32_t left = size; whole && left > 0;) {
            const uint32_t want = static_cast<uint32_t>(std::min<int32_t>(left, static_cast<int32_t>(piece.size())));
            whole = file->Read(piece.data(), want) == want;
            sum = CRC64(sum, piece.data(), want);
            left -= static_cast<int32_t>(want);
        }
        archive.CloseFile(file);
        if (!whole)
            return false;
        // The entries of the looked-up name lie together in the table, in the byte order of
        // the names.
        const std::string lookup = LookupName(archive.GetEntry(i).mpName);
        int32_t low = 0;
        for (int32_t high = archive.GetFileCount(); low < high;) {
            const int32_t middle = low + (high - low) / 2;
            if (std::strcmp(archive.GetEntry(middle).mpName, lookup.c_str()) < 0)
                low = middle + 1;
            else
                high = middle;
        }
        bool found = false;
        for (int32_t j = low; !found && j < archive.GetFileCount() && lookup == archive.GetEntry(j).mpName; ++j) {
            const QVArchive::FileInfo &info = archive.GetEntry(j).mInfo;
            found = info.mOffset == offset && info.mSize == size && sums[static_cast<size_t>(j)] == sum;
        }
        if (!found)
            return false;
    }
    return true;
}

// Keeps the console quiet and one archive alive for the whole run, so the shared staging buffer
// is made once instead of for every input.
inline void QuietConsole() {
    FuzzWorld::QuietConsole();
    static QVArchive *keepAlive = new QVArchive();
    (void)keepAlive;
}

} // namespace archive_fuzz
