// A block archive whose stored size says little about its plain size, as a hostile server could
// send one: version 8, data mode 2, blocks of zeros each stored as the same deflated bytes
// (about a thousandth of the block), and one entry, "small.txt", the stream's first 4 bytes.
// 1024 blocks of 2048 KiB are 2 GiB of plain stream in a file of about 2 MB.
#pragma once

#include <cstdint>
#include <string>

#include "Resource/Archive/ArchiveInternal.h"

namespace archive_test {

// The raw deflate (level 9) of one block of zeros, as the archive stores it.
inline std::string DeflatedZeroBlock(int32_t blockKB) {
    const std::string zeros(static_cast<size_t>(blockKB) * 1024, '\0');
    std::string out(archive_internal::DeflateBound(static_cast<uint32_t>(zeros.size())), '\0');
    const int64_t n = archive_internal::DeflateRaw(zeros.data(), static_cast<uint32_t>(zeros.size()), out.data(),
                                                   static_cast<uint32_t>(out.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// `deflatedBlocks` deflated blocks of zeros, then `rawBlocks` stored raw: those are not part of
// the result (a caller that needs them serves `rawBlocks` × the block size of zeros after it).
inline std::string ZeroBlockArchive(int32_t deflatedBlocks, int32_t blockKB, int32_t rawBlocks = 0,
                                    int32_t entryOffset = 0) {
    auto put = [](std::string &out, int64_t value) {
        uint8_t word[4];
        archive_internal::Put32(word, static_cast<uint32_t>(value));
        out.append(reinterpret_cast<const char *>(word), 4);
    };
    const std::string block = DeflatedZeroBlock(blockKB);
    const int64_t blockBytes = static_cast<int64_t>(blockKB) * 1024;
    std::string body;
    put(body, 0); // no folders
    put(body, 1);
    put(body, 9);
    body += "small.txt";
    for (int64_t word : {int64_t{0}, int64_t{entryOffset}, int64_t{4}})
        put(body, word);
    std::string directory(archive_internal::DeflateBound(static_cast<uint32_t>(body.size())), '\0');
    directory.resize(static_cast<size_t>(archive_internal::DeflateRaw(body.data(), static_cast<uint32_t>(body.size()),
                                                                      directory.data(), static_cast<uint32_t>(directory.size()))));
    std::string out;
    for (int64_t word : {int64_t{8}, int64_t{0}, int64_t{2}, int64_t{2}, int64_t{deflatedBlocks} + rawBlocks})
        put(out, word);
    for (int32_t i = 0; i < deflatedBlocks; ++i)
        put(out, static_cast<int64_t>(block.size()));
    for (int32_t i = 0; i < rawBlocks; ++i)
        put(out, blockBytes);
    const int64_t dataSize = static_cast<int64_t>(block.size()) * deflatedBlocks + blockBytes * rawBlocks;
    for (int64_t word : {dataSize, int64_t{0}, int64_t{0}, int64_t{0}, int64_t{0}, int64_t{blockKB}})
        put(out, word);
    out += '\0'; // no code table
    put(out, static_cast<int64_t>(body.size()));
    put(out, static_cast<int64_t>(directory.size()));
    out += directory;
    out.reserve(out.size() + block.size() * static_cast<size_t>(deflatedBlocks));
    for (int32_t i = 0; i < deflatedBlocks; ++i)
        out += block;
    return out;
}

} // namespace archive_test
