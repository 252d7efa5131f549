// CRC-32 and CRC-64 by slicing-by-8: eight bytes are folded into the running value with eight
// independent table lookups, then the tail goes byte by byte. The tables are built at compile
// time; table k advances a byte through k further zero bytes, which is why combining the eight
// lookups equals eight rounds of the byte loop (checked against the byte loop in the tests).
#include "Core/CRC.h"

#include <cstring>

namespace {

constexpr uint32_t kCrc32Polynomial = 0xEDB88320u;
constexpr uint64_t kCrc64Polynomial = 0x42F0E1EBA9EA3693ull;

constexpr Crc32Tables MakeCrc32Tables() {
    Crc32Tables tables{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1u) ? (c >> 1) ^ kCrc32Polynomial : (c >> 1);
        tables.t[0][i] = c;
    }
    for (int k = 1; k < 8; ++k)
        for (int i = 0; i < 256; ++i) {
            uint32_t prev = tables.t[k - 1][i];
            tables.t[k][i] = (prev >> 8) ^ tables.t[0][prev & 0xFFu];
        }
    return tables;
}

constexpr Crc64Tables MakeCrc64Tables() {
    Crc64Tables tables{};
    for (uint64_t i = 0; i < 256; ++i) {
        uint64_t c = i << 56;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 0x8000000000000000ull) ? (c << 1) ^ kCrc64Polynomial : (c << 1);
        tables.t[0][i] = c;
    }
    for (int k = 1; k < 8; ++k)
        for (int i = 0; i < 256; ++i) {
            uint64_t prev = tables.t[k - 1][i];
            tables.t[k][i] = (prev << 8) ^ tables.t[0][prev >> 56];
        }
    return tables;
}

constexpr Crc32Tables kCrc32 = MakeCrc32Tables();
constexpr Crc64Tables kCrc64 = MakeCrc64Tables();

static_assert(kCrc32.t[0][1] == 0x77073096u);
static_assert(kCrc64.t[0][1] == 0x42F0E1EBA9EA3693ull);

inline uint64_t Load64(const unsigned char *p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w); // little-endian host: byte 0 is the low byte
    return w;
}

// Folds 'A'..'Z' to lower case in all eight bytes of a word at once. For each byte, t is its
// low seven bits; t + 0x3F sets the high bit exactly when t >= 'A', t + 0x25 exactly when
// t > 'Z', and neither sum carries into the next byte. Bytes with their own high bit set are
// excluded, so 0x80 and up pass unchanged.
inline uint64_t FoldWord(uint64_t x) {
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    uint64_t t = x & kLow7;
    uint64_t atLeastA = t + 0x3F3F3F3F3F3F3F3Full;
    uint64_t aboveZ = t + 0x2525252525252525ull;
    uint64_t upper = atLeastA & ~aboveZ & ~x & kHigh;
    return x | (upper >> 2);
}

// Hot loop, specialised on folding so the plain path carries no extra work.
template <bool kFold> uint32_t Crc32Update(uint32_t crc, const unsigned char *p, size_t n) {
    const auto &T = kCrc32.t;
    uint32_t c = ~crc;
    while (n >= 8) {
        uint64_t w = Load64(p);
        if constexpr (kFold)
            w = FoldWord(w);
        uint32_t lo = static_cast<uint32_t>(w) ^ c;
        uint32_t hi = static_cast<uint32_t>(w >> 32);
        c = T[7][lo & 0xFF] ^ T[6][(lo >> 8) & 0xFF] ^ T[5][(lo >> 16) & 0xFF] ^ T[4][lo >> 24] ^
            T[3][hi & 0xFF] ^ T[2][(hi >> 8) & 0xFF] ^ T[1][(hi >> 16) & 0xFF] ^ T[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n-- > 0) {
        unsigned char b = kFold ? FoldAsciiCase(*p) : *p;
        c = (c >> 8) ^ T[0][(c ^ b) & 0xFF];
        ++p;
    }
    return ~c;
}

template <bool kFold> uint64_t Crc64Update(uint64_t crc, const unsigned char *p, size_t n) {
    const auto &T = kCrc64.t;
    uint64_t c = crc;
    while (n >= 8) {
        uint64_t w = Load64(p);
        if constexpr (kFold)
            w = FoldWord(w);
        // Most significant bit first: the first byte of the text meets the top byte of the value.
        uint64_t x = c ^ __builtin_bswap64(w);
        c = T[7][x >> 56] ^ T[6][(x >> 48) & 0xFF] ^ T[5][(x >> 40) & 0xFF] ^ T[4][(x >> 32) & 0xFF] ^
            T[3][(x >> 24) & 0xFF] ^ T[2][(x >> 16) & 0xFF] ^ T[1][(x >> 8) & 0xFF] ^ T[0][x & 0xFF];
        p += 8;
        n -= 8;
    }
    while (n-- > 0) {
        unsigned char b = kFold ? FoldAsciiCase(*p) : *p;
        c = (c << 8) ^ T[0][(c >> 56) ^ b];
        ++p;
    }
    return c;
}

} // namespace

const Crc32Tables kCrc32Tables = kCrc32;
const Crc64Tables kCrc64Tables = kCrc64;

uint32_t CRC32(uint32_t crc, const void *data, size_t count) {
    if (data == nullptr)
        return 0;
    return Crc32Update<false>(crc, static_cast<const unsigned char *>(data), count);
}

uint32_t CRC32FoldCase(uint32_t crc, const void *data, size_t count) {
    if (data == nullptr)
        return 0;
    return Crc32Update<true>(crc, static_cast<const unsigned char *>(data), count);
}

uint64_t CRC64(uint64_t crc, const void *data, size_t count) {
    if (data == nullptr)
        return crc;
    return Crc64Update<false>(crc, static_cast<const unsigned char *>(data), count);
}

uint64_t CRC64FoldCase(uint64_t crc, const void *data, size_t count) {
    if (data == nullptr)
        return crc;
    return Crc64Update<true>(crc, static_cast<const unsigned char *>(data), count);
}
