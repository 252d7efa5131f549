// The input layout of the fuzz targets that lay out several files: a flags byte, then records,
// each a kind byte (which file), a 16-bit little-endian length and that many bytes; a record the
// input cuts short keeps the bytes there are. The seed maker writes its seeds with MakeRecord.
// Invariant: splitting never reads past the input, and at most `maxRecords` records come back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace FuzzRecords {

struct Record {
    uint8_t mKind = 0;
    std::string mBytes;
};

inline std::vector<Record> Split(const uint8_t *data, size_t size, size_t maxRecords) {
    std::vector<Record> records;
    size_t at = 1; // past the flags byte
    while (at + 3 <= size && records.size() < maxRecords) {
        Record record;
        record.mKind = data[at];
        size_t length = static_cast<size_t>(data[at + 1]) | static_cast<size_t>(data[at + 2]) << 8;
        at += 3;
        if (length > size - at)
            length = size - at;
        record.mBytes.assign(reinterpret_cast<const char *>(data) + at, length);
        at += length;
        records.push_back(std::move(record));
    }
    return records;
}

inline std::string MakeRecord(uint8_t kind, const std::string &bytes) {
    const size_t length = bytes.size() < 0xFFFF ? bytes.size() : 0xFFFF;
    std::string out;
    out.push_back(static_cast<char>(kind));
    out.push_back(static_cast<char>(length & 0xFF));
    out.push_back(static_cast<char>(length >> 8));
    return out + bytes.substr(0, length);
}

} // namespace FuzzRecords
