// The engine's two checksums: CRC-32 of IEEE 802.3 (reflected, polynomial 0xEDB88320, start
// and final inversion) for file trailers, object-state folding and text checksums, and the
// CRC-64 of ECMA-182 (polynomial 0x42F0E1EBA9EA3693, most significant bit first, start 0, no
// inversion) behind `Symbol` name hashes. Invariant: every routine here gives exactly the
// result of the one-byte-at-a-time table loop, whatever it uses internally (zlib's crc32 for
// long CRC-32 data, carry-less multiplication for CRC-64 where the processor has it, table slicing
// otherwise), and never allocates.
#pragma once

#include <cstddef>
#include <cstdint>

// The slicing tables. t[0] is the standard byte table (entry 1 is 0x77073096 for CRC-32 and
// 0x42F0E1EBA9EA3693 for CRC-64); t[k] advances a byte's contribution through k more bytes.
struct Crc32Tables {
    uint32_t t[8][256];
};
struct Crc64Tables {
    uint64_t t[8][256];
};
extern const Crc32Tables kCrc32Tables;
extern const Crc64Tables kCrc64Tables;

// CRC-32 over `count` bytes, continuing from `crc` (0 to start). Chaining calls with the
// previous result equals one call over the joined data. A null data pointer answers 0.
uint32_t CRC32(uint32_t crc, const void *data, size_t count);

// CRC-32 as above over the bytes with 'A'..'Z' folded to 'a'..'z' (every other byte unchanged),
// so that the result ignores the case of ASCII letters.
uint32_t CRC32FoldCase(uint32_t crc, const void *data, size_t count);

// CRC-64/ECMA-182 over `count` bytes, continuing from `crc`; no case folding.
uint64_t CRC64(uint64_t crc, const void *data, size_t count);

// CRC-64/ECMA-182 over the bytes with 'A'..'Z' folded to 'a'..'z'; this is the Symbol hash.
uint64_t CRC64FoldCase(uint64_t crc, const void *data, size_t count);

// Folds one byte: 'A'..'Z' become 'a'..'z', every other byte (0x80 and up included) is unchanged.
inline unsigned char FoldAsciiCase(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// The two ways CRC-64 is computed, for tests and benchmarks that must check both: the portable
// table loop, and carry-less multiplication (only callable when HasCarrylessMultiply() says the
// processor has PCLMULQDQ and SSE4.1). The public CRC64 functions pick one at run time; all give
// the same results.
namespace Crc64Impl {
bool HasCarrylessMultiply();
uint64_t Portable(uint64_t crc, const void *data, size_t count, bool foldCase);
uint64_t Carryless(uint64_t crc, const void *data, size_t count, bool foldCase);
} // namespace Crc64Impl
