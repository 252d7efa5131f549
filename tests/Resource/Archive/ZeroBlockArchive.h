// A block archive whose stored size says little about its plain size, as a hostile server could
// send one: version 8, data mode 2, blocks of zeros each stored as the same deflated bytes
// (about a thousandth of the block), and one entry, "small.txt", the stream's first 4 bytes.
// 1024 blocks of 2048 KiB are 2 GiB of plain stream in a file of about 2 MB.
//
// DirectoryArchive stands a directory of any stated size on one block: its stored directory is
// given, as DeflatedRepeat makes one of gigabytes in megabytes without deflating gigabytes.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "Resource/Archive/ArchiveInternal.h"

namespace archive_test {

// Appends a little-endian 32-bit word.
inline void PutWord(std::string &out, int64_t value) {
    uint8_t word[4];
    archive_internal::Put32(word, static_cast<uint32_t>(value));
    out.append(reinterpret_cast<const char *>(word), 4);
}

// Little-endian 32-bit words.
inline std::string Words(std::initializer_list<int64_t> words) {
    std::string out;
    for (int64_t word : words)
        PutWord(out, word);
    return out;
}

// One file record of a directory body: the name's length and bytes, the reserved word, offset
// and size.
inline std::string Record(const std::string &name, int32_t offset, int32_t size) {
    return Words({static_cast<int64_t>(name.size())}) + name + Words({0, offset, size});
}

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
    const std::string block = DeflatedZeroBlock(blockKB);
    const int64_t blockBytes = static_cast<int64_t>(blockKB) * 1024;
    std::string body;
    PutWord(body, 0); // no folders
    PutWord(body, 1);
    PutWord(body, 9);
    body += "small.txt";
    for (int64_t word : {int64_t{0}, int64_t{entryOffset}, int64_t{4}})
        PutWord(body, word);
    std::string directory(archive_internal::DeflateBound(static_cast<uint32_t>(body.size())), '\0');
    directory.resize(static_cast<size_t>(archive_internal::DeflateRaw(body.data(), static_cast<uint32_t>(body.size()),
                                                                      directory.data(), static_cast<uint32_t>(directory.size()))));
    std::string out;
    for (int64_t word : {int64_t{8}, int64_t{0}, int64_t{2}, int64_t{2}, int64_t{deflatedBlocks} + rawBlocks})
        PutWord(out, word);
    for (int32_t i = 0; i < deflatedBlocks; ++i)
        PutWord(out, static_cast<int64_t>(block.size()));
    for (int32_t i = 0; i < rawBlocks; ++i)
        PutWord(out, blockBytes);
    const int64_t dataSize = static_cast<int64_t>(block.size()) * deflatedBlocks + blockBytes * rawBlocks;
    for (int64_t word : {dataSize, int64_t{0}, int64_t{0}, int64_t{0}, int64_t{0}, int64_t{blockKB}})
        PutWord(out, word);
    out += '\0'; // no code table
    PutWord(out, static_cast<int64_t>(body.size()));
    PutWord(out, static_cast<int64_t>(directory.size()));
    out += directory;
    out.reserve(out.size() + block.size() * static_cast<size_t>(deflatedBlocks));
    for (int32_t i = 0; i < deflatedBlocks; ++i)
        out += block;
    return out;
}

// n copies of unit, made by doubling (a few copies of the whole, not n appends).
inline std::string Repeated(const std::string &unit, int64_t n) {
    const size_t size = unit.size() * static_cast<size_t>(n);
    std::string out = n > 0 ? unit : std::string();
    while (!out.empty() && out.size() * 2 <= size) {
        const std::string half = out;
        out += half;
    }
    return out + out.substr(0, size - out.size());
}

// zlib's raw deflate of `plain` on a stream begun with deflateInit2 (window bits -15), ended by
// `flush` (Z_FINISH ends the stream; a flush leaves it open for the next piece).
inline std::string DeflatePiece(z_stream &stream, const std::string &plain, int flush) {
    // Room for a flush's marker and a stream's end beyond the bound.
    std::string out(deflateBound(&stream, static_cast<uLong>(plain.size())) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(plain.data()));
    stream.avail_in = static_cast<uInt>(plain.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, flush);
    out.erase(out.size() - stream.avail_out);
    return out;
}

// zlib's raw deflate of `plain` at `level`, as one piece ended by `flush` (Z_FINISH: a whole
// stream; Z_SYNC_FLUSH: a stream that never ends).
inline std::string RawDeflate(const std::string &plain, int flush = Z_FINISH, int level = 9) {
    z_stream stream = {};
    deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out = DeflatePiece(stream, plain, flush);
    deflateEnd(&stream);
    return out;
}

// Raw deflate (zlib, level 9) of `head`, then `count` copies of `unit`, then `tail`, made without
// deflating every copy: each piece ends in a full flush, which makes what follows independent of
// what came before, so the piece of about 1 MiB of whole units is deflated once and its bytes
// repeated.
inline std::string DeflatedRepeat(const std::string &head, const std::string &unit, int64_t count, const std::string &tail = "") {
    z_stream stream = {};
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    auto piece = [&stream](const std::string &plain, int flush) { return DeflatePiece(stream, plain, flush); };
    const int64_t perPiece = unit.empty() ? 1 : std::max<int64_t>(1, (int64_t{1} << 20) / static_cast<int64_t>(unit.size()));
    std::string out = piece(head, Z_FULL_FLUSH);
    if (count >= perPiece) {
        const std::string repeated = piece(Repeated(unit, perPiece), Z_FULL_FLUSH);
        out.reserve(out.size() + repeated.size() * static_cast<size_t>(count / perPiece) + 4096);
        for (int64_t i = 0; i < count / perPiece; ++i)
            out += repeated;
    }
    out += piece(Repeated(unit, count % perPiece), Z_FULL_FLUSH);
    out += piece(tail, Z_FINISH);
    deflateEnd(&stream);
    return out;
}

// A version-8, data-mode-2 archive of one 64 KiB block of zeros whose stored directory is
// `storedDirectory` and whose directory size word says `plainSize`.
inline std::string DirectoryArchive(const std::string &storedDirectory, int64_t plainSize) {
    const std::string block = DeflatedZeroBlock(64);
    std::string out;
    for (int64_t word : {int64_t{8}, int64_t{0}, int64_t{2}, int64_t{2}, int64_t{1}, static_cast<int64_t>(block.size()),
                         static_cast<int64_t>(block.size()), int64_t{0}, int64_t{0}, int64_t{0}, int64_t{0}, int64_t{64}})
        PutWord(out, word);
    out += '\0'; // no code table
    PutWord(out, plainSize);
    PutWord(out, static_cast<int64_t>(storedDirectory.size()));
    return out + storedDirectory + block;
}

} // namespace archive_test
