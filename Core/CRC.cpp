// CRC-32 through zlib's crc32 over long data (the same polynomial, start and final inversion,
// and a braided loop about three times as fast as table slicing), slicing-by-8 over short texts;
// the case-folding form folds long data a stack chunk at a time and hands it to zlib.
// CRC-64 by carry-less multiplication where the processor has it, else by slicing-by-8. The
// tables are built at compile time; table k advances a byte through k further zero bytes,
// which is why combining the eight lookups equals eight rounds of the byte loop (checked
// against the byte loop in the tests).
//
// The carry-less form works on the message as a polynomial over GF(2). With init c, the CRC of
// an n-byte message M is (c·x^(8n) + M·x^64) mod P, P = x^64 + 0x42F0E1EBA9EA3693. Sixteen-byte
// blocks, read most significant byte first, are terms B·x^(128k); each term is reduced by
// multiplying its two 64-bit halves with precomputed x^d mod P (a product of two 64-bit
// polynomials fits in 128 bits), and a final Barrett step takes the 128-bit sum to 64 bits.
// Short messages (up to 80 bytes, which covers names) multiply every block by its own constant
// at once, so their latency is one multiplication plus the Barrett step; long ones fold four
// independent lanes and combine them at the end.
#include "Core/CRC.h"

#include <atomic>
#include <cpuid.h>
#include <cstring>
#include <immintrin.h>
#include <zlib.h>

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

inline uint32_t Load32(const unsigned char *p) {
    uint32_t w;
    std::memcpy(&w, p, sizeof w);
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

// ---- CRC-32 ------------------------------------------------------------------------------------

// Slicing-by-8, fused with folding: the short texts (names, members of version records) that
// most calls hash.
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

// zlib's braided loop is about three times as fast as slicing over long data but pays a start-up
// cost that makes it slower below about 512 bytes (measured: 41 ns against 10 ns for 32 bytes).
constexpr size_t kZlibFrom = 512;

// crc32_z takes a size_t length (crc32 only an unsigned int).
inline uint32_t Crc32Bytes(uint32_t crc, const unsigned char *p, size_t n) {
    if (n < kZlibFrom)
        return Crc32Update<false>(crc, p, n);
    return static_cast<uint32_t>(crc32_z(crc, p, static_cast<z_size_t>(n)));
}

uint32_t Crc32FoldCaseBytes(uint32_t crc, const unsigned char *p, size_t n) {
    if (n < kZlibFrom)
        return Crc32Update<true>(crc, p, n);
    // Folded a chunk at a time into the stack, which stays in the first-level cache, then given
    // to zlib; no copy of the whole text is made.
    constexpr size_t kChunk = 2048;
    alignas(16) unsigned char folded[kChunk];
    while (n > 0) {
        const size_t take = n < kChunk ? n : kChunk;
        size_t i = 0;
        for (; i + 8 <= take; i += 8) {
            const uint64_t w = FoldWord(Load64(p + i));
            std::memcpy(folded + i, &w, 8);
        }
        for (; i < take; ++i)
            folded[i] = FoldAsciiCase(p[i]);
        crc = Crc32Bytes(crc, folded, take);
        p += take;
        n -= take;
    }
    return crc;
}

// ---- CRC-64, portable: slicing-by-8 ------------------------------------------------------------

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

// ---- CRC-64, carry-less multiplication ---------------------------------------------------------

// x^n mod P.
constexpr uint64_t XPowerModP(unsigned n) {
    uint64_t r = 1;
    for (unsigned i = 0; i < n; ++i)
        r = (r & 0x8000000000000000ull) ? (r << 1) ^ kCrc64Polynomial : r << 1;
    return r;
}

// The low 64 bits of floor(x^128 / P) (the quotient has degree 64; its top bit is implicit).
constexpr uint64_t BarrettQuotientLow() {
    // Long division of x^128 by P. The first step (bit 128) leaves x^128 + P·x^64 = poly·x^64.
    // Only the remainder's bits 64..127 (`hi`) decide the quotient's bits, so the low word of
    // the remainder is not kept.
    uint64_t hi = kCrc64Polynomial, quotient = 0;
    for (int bit = 127; bit >= 64; --bit) {
        if ((hi >> (bit - 64)) & 1u) {
            const int shift = bit - 64; // subtract P·x^shift = x^bit + poly·x^shift
            quotient |= 1ull << shift;
            hi ^= 1ull << shift; // the x^bit term
            if (shift != 0)
                hi ^= kCrc64Polynomial >> (64 - shift);
        }
    }
    return quotient;
}

// Multipliers of a block that stands j blocks before the last one: its high half is worth
// x^(128j+128), its low half x^(128j+64) (the final ·x^64 of the CRC included).
struct BlockMultipliers {
    uint64_t low;
    uint64_t high;
};
constexpr BlockMultipliers MultipliersAt(unsigned j) {
    return {XPowerModP(128 * j + 64), XPowerModP(128 * j + 128)};
}

// Direct products reach this many blocks back (head block included).
constexpr unsigned kDirectBlocks = 5;
constexpr BlockMultipliers kDirect[kDirectBlocks] = {MultipliersAt(0), MultipliersAt(1), MultipliersAt(2),
                                                     MultipliersAt(3), MultipliersAt(4)};
// Folding a state forward by one block (x^128) and by four (x^512, one lane step).
constexpr BlockMultipliers kFoldOne = {XPowerModP(128), XPowerModP(192)};
constexpr BlockMultipliers kFoldFour = {XPowerModP(512), XPowerModP(576)};
constexpr uint64_t kBarrettLow = BarrettQuotientLow();

// A 16-byte window of this table at offset 16 - r is the shuffle that moves a value's top r
// bytes to the bottom and clears the rest (a right shift by 16 - r bytes).
alignas(16) constexpr unsigned char kShiftTable[32] = {
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
};

#define ENGINE_CLMUL_TARGET __attribute__((target("pclmul,ssse3,sse4.1")))

ENGINE_CLMUL_TARGET inline __m128i Constants(BlockMultipliers m) {
    return _mm_set_epi64x(static_cast<long long>(m.high), static_cast<long long>(m.low));
}

// Block · multipliers: high half times the high constant plus low half times the low one.
ENGINE_CLMUL_TARGET inline __m128i MultiplyBlock(__m128i block, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(block, k, 0x11), _mm_clmulepi64_si128(block, k, 0x00));
}

// 16 text bytes as a 128-bit polynomial value: the first byte is the most significant.
template <bool kFold> ENGINE_CLMUL_TARGET inline __m128i LoadBlock(const unsigned char *p) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    if constexpr (kFold) {
        // 'A'..'Z' become 0x80..0x99 after adding 0x3F: the only bytes below -102 as signed.
        const __m128i t = _mm_add_epi8(v, _mm_set1_epi8(0x3F));
        const __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(-128 + 26), t);
        v = _mm_or_si128(v, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
    }
    return _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

// The 128-bit value T taken modulo P (Barrett): q = floor(T_hi·x^64 / P) costs one product with
// floor(x^128 / P), and T mod P = T_lo + (q·P) mod x^64.
ENGINE_CLMUL_TARGET inline uint64_t Reduce(__m128i t) {
    const __m128i k = _mm_set_epi64x(static_cast<long long>(kCrc64Polynomial), static_cast<long long>(kBarrettLow));
    const __m128i q = _mm_xor_si128(_mm_clmulepi64_si128(t, k, 0x01), t); // high half: q
    const __m128i qp = _mm_clmulepi64_si128(q, k, 0x11);
    return static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_xor_si128(qp, t)));
}

// Fewer than 16 bytes: the message and the start value are placed in one 128-bit value by hand.
template <bool kFold> ENGINE_CLMUL_TARGET uint64_t Crc64ClmulShort(uint64_t crc, const unsigned char *p, size_t n) {
    if (n == 0)
        return crc;
    if (n < 8) {
        // M (8n bits) as an integer, first byte most significant.
        uint64_t m;
        if (n >= 4) {
            const uint64_t head = __builtin_bswap32(Load32(p));
            const uint64_t tail = __builtin_bswap32(Load32(p + n - 4));
            m = (head << (8 * (n - 4))) | (tail & ((1ull << (8 * (n - 4))) - 1)); // n - 4 < 4 bytes of tail
        } else {
            m = p[0];
            for (size_t i = 1; i < n; ++i)
                m = (m << 8) | p[i];
        }
        if constexpr (kFold)
            m = FoldWord(m); // folding works bytewise, in any byte order
        // c·x^(8n) + M·x^64, all below x^128.
        const uint64_t hi = m ^ (crc >> (64 - 8 * n));
        const uint64_t lo = crc << (8 * n);
        return Reduce(_mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo)));
    }
    uint64_t head = Load64(p), tail = Load64(p + n - 8);
    if constexpr (kFold) {
        head = FoldWord(head);
        tail = FoldWord(tail);
    }
    head = __builtin_bswap64(head);
    tail = __builtin_bswap64(tail);
    // M = head·x^s + the last n - 8 bytes, s = 8(n - 8); the start value adds to the first 8 bytes.
    const unsigned s = static_cast<unsigned>(8 * (n - 8));
    head ^= crc;
    uint64_t hi = 0, lo = head;
    if (s != 0) {
        hi = head >> (64 - s);
        lo = (head << s) | (tail & ((1ull << s) - 1));
    }
    const __m128i m = _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
    return Reduce(MultiplyBlock(m, Constants(kDirect[0])));
}

template <bool kFold> ENGINE_CLMUL_TARGET uint64_t Crc64Clmul(uint64_t crc, const unsigned char *p, size_t n) {
    if (n < 16)
        return Crc64ClmulShort<kFold>(crc, p, n);
    // The r leading bytes form a short head block; m whole blocks follow from p + r. The start
    // value adds to the first 8 message bytes, which lie in the head and the first whole block.
    const size_t r = n & 15;
    const size_t m = n >> 4;
    const unsigned char *blocks = p + r;
    const __m128i crcHigh = _mm_set_epi64x(static_cast<long long>(crc), 0);
    __m128i first = LoadBlock<kFold>(blocks);
    __m128i head = _mm_setzero_si128();
    if (r == 0) {
        first = _mm_xor_si128(first, crcHigh);
    } else {
        if (r < 8)
            first = _mm_xor_si128(first, _mm_set_epi64x(static_cast<long long>(crc << (8 * r)), 0));
        // The first 16 bytes shifted right by 16 - r bytes leave the head's r bytes.
        const __m128i shift = _mm_loadu_si128(reinterpret_cast<const __m128i *>(kShiftTable + 16 - r));
        head = _mm_shuffle_epi8(_mm_xor_si128(LoadBlock<kFold>(p), crcHigh), shift);
    }

    if (m + 1 <= kDirectBlocks) {
        // Every block times its own multipliers, all independent.
        __m128i sum = MultiplyBlock(first, Constants(kDirect[m - 1]));
        for (size_t j = 0; j + 1 < m; ++j)
            sum = _mm_xor_si128(sum, MultiplyBlock(LoadBlock<kFold>(p + n - 16 - 16 * j), Constants(kDirect[j])));
        if (r != 0)
            sum = _mm_xor_si128(sum, MultiplyBlock(head, Constants(kDirect[m])));
        return Reduce(sum);
    }

    // Long: state ← state·x^128 + next block, in four lanes that each take every fourth block.
    const __m128i foldOne = Constants(kFoldOne);
    __m128i state = first;
    if (r != 0)
        state = _mm_xor_si128(MultiplyBlock(head, foldOne), first);
    const unsigned char *next = blocks + 16;
    size_t left = m - 1;
    if (left >= 8) {
        const __m128i foldFour = Constants(kFoldFour);
        __m128i lane0 = state;
        __m128i lane1 = LoadBlock<kFold>(next);
        __m128i lane2 = LoadBlock<kFold>(next + 16);
        __m128i lane3 = LoadBlock<kFold>(next + 32);
        next += 48;
        left -= 3;
        while (left >= 4) {
            lane0 = _mm_xor_si128(MultiplyBlock(lane0, foldFour), LoadBlock<kFold>(next));
            lane1 = _mm_xor_si128(MultiplyBlock(lane1, foldFour), LoadBlock<kFold>(next + 16));
            lane2 = _mm_xor_si128(MultiplyBlock(lane2, foldFour), LoadBlock<kFold>(next + 32));
            lane3 = _mm_xor_si128(MultiplyBlock(lane3, foldFour), LoadBlock<kFold>(next + 48));
            next += 64;
            left -= 4;
        }
        state = _mm_xor_si128(MultiplyBlock(lane0, foldOne), lane1);
        state = _mm_xor_si128(MultiplyBlock(state, foldOne), lane2);
        state = _mm_xor_si128(MultiplyBlock(state, foldOne), lane3);
    }
    for (; left > 0; --left, next += 16)
        state = _mm_xor_si128(MultiplyBlock(state, foldOne), LoadBlock<kFold>(next));
    return Reduce(MultiplyBlock(state, Constants(kDirect[0])));
}

#undef ENGINE_CLMUL_TARGET

bool DetectCarrylessMultiply() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0)
        return false;
    return (ecx & bit_PCLMUL) != 0 && (ecx & bit_SSSE3) != 0 && (ecx & bit_SSE4_1) != 0;
}

// 0 until asked, then 1 (no) or 2 (yes). Asked on first use, so static initialisers of any
// translation unit may hash names; two threads asking at once store the same answer.
constinit std::atomic<int> sCarryless{0};

inline bool UseCarryless() {
    int known = sCarryless.load(std::memory_order_relaxed);
    if (__builtin_expect(known == 0, 0)) {
        known = DetectCarrylessMultiply() ? 2 : 1;
        sCarryless.store(known, std::memory_order_relaxed);
    }
    return known == 2;
}

template <bool kFold> inline uint64_t Crc64(uint64_t crc, const void *data, size_t count) {
    const auto *p = static_cast<const unsigned char *>(data);
    return UseCarryless() ? Crc64Clmul<kFold>(crc, p, count) : Crc64Update<kFold>(crc, p, count);
}

} // namespace

const Crc32Tables kCrc32Tables = kCrc32;
const Crc64Tables kCrc64Tables = kCrc64;

uint32_t CRC32(uint32_t crc, const void *data, size_t count) {
    if (data == nullptr)
        return 0;
    return Crc32Bytes(crc, static_cast<const unsigned char *>(data), count);
}

uint32_t CRC32FoldCase(uint32_t crc, const void *data, size_t count) {
    if (data == nullptr)
        return 0;
    return Crc32FoldCaseBytes(crc, static_cast<const unsigned char *>(data), count);
}

uint64_t CRC64(uint64_t crc, const void *data, size_t count) {
    if (data == nullptr)
        return crc;
    return Crc64<false>(crc, data, count);
}

uint64_t CRC64FoldCase(uint64_t crc, const void *data, size_t count) {
    if (data == nullptr)
        return crc;
    return Crc64<true>(crc, data, count);
}

namespace Crc64Impl {

bool HasCarrylessMultiply() { return UseCarryless(); }

uint64_t Portable(uint64_t crc, const void *data, size_t count, bool foldCase) {
    if (data == nullptr)
        return crc;
    const auto *p = static_cast<const unsigned char *>(data);
    return foldCase ? Crc64Update<true>(crc, p, count) : Crc64Update<false>(crc, p, count);
}

uint64_t Carryless(uint64_t crc, const void *data, size_t count, bool foldCase) {
    if (data == nullptr)
        return crc;
    const auto *p = static_cast<const unsigned char *>(data);
    return foldCase ? Crc64Clmul<true>(crc, p, count) : Crc64Clmul<false>(crc, p, count);
}

} // namespace Crc64Impl
