// Blowfish with the engine's reordered buffer rounds; see Blowfish.h.
#include "Core/Blowfish.h"

#include <cstring>

namespace {

#include "Core/BlowfishTables.inc"

// The default key every user of the cipher keys it with (55 bytes, none of them zero).
const unsigned char kDefaultKey[Blowfish::kDefaultKeyLength + 1] = {
    0x3f, 0x9a, 0x0c, 0x7e, 0x51, 0xb2, 0xd8, 0x4e, 0x6a, 0x09, 0xc1, 0xf7, 0x35, 0x2b,
    0x8d, 0xe6, 0x0a, 0x4c, 0x9f, 0x13, 0x7b, 0x5d, 0x28, 0xe0, 0xa6, 0x4c, 0x19, 0xf3,
    0xb7, 0xd2, 0x08, 0xe5, 0xa6, 0xc3, 0x1f, 0x9d, 0x4b, 0x7e, 0x2a, 0x50, 0xc6, 0xf1,
    0x8b, 0x3d, 0x94, 0xa2, 0xe0, 0x7c, 0x5b, 0x19, 0xf3, 0xd6, 0x8e, 0x4b, 0x0c, 0x00};

inline uint32_t LoadLE(const unsigned char* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void StoreLE(unsigned char* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

} // namespace

const char* Blowfish::DefaultKey()
{
    return reinterpret_cast<const char*>(kDefaultKey);
}

void Blowfish::Init()
{
    ResetTables();
    SetKey(DefaultKey());
}

void Blowfish::ResetTables()
{
    std::memcpy(mP, kInitialP, sizeof(mP));
    std::memcpy(mS[0], kInitialS0, sizeof(mS[0]));
    std::memcpy(mS[1], kInitialS1, sizeof(mS[1]));
    std::memcpy(mS[2], kInitialS2, sizeof(mS[2]));
    std::memcpy(mS[3], kInitialS3, sizeof(mS[3]));
    mReserved[0] = mReserved[1] = 0;
}

void Blowfish::InitWithKey(const char* key)
{
    Init();
    if (key && *key)
        SetKey(key);
}

void Blowfish::SetKey(const char* key)
{
    if (!key)
        return;
    const size_t len = std::strlen(key);
    if (len == 0)
        return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(key);
    size_t k = 0;
    for (uint32_t& p : mP) {
        uint32_t word = 0;
        for (int b = 0; b < 4; ++b) {
            word = (word << 8) | bytes[k];
            k = (k + 1) % len;
        }
        p ^= word;
    }
    uint32_t l = 0, r = 0;
    for (int i = 0; i < 18; i += 2) {
        EncryptBlock(l, r);
        mP[i] = l;
        mP[i + 1] = r;
    }
    for (auto& box : mS) {
        for (int j = 0; j < 256; j += 2) {
            EncryptBlock(l, r);
            box[j] = l;
            box[j + 1] = r;
        }
    }
}

void Blowfish::EncryptBlock(uint32_t& left, uint32_t& right) const
{
    uint32_t l = left ^ mP[0], r = right;
    for (int k = 1; k <= 13; k += 2) {
        r ^= F(l) ^ mP[k];
        l ^= F(r) ^ mP[k + 1];
    }
    r ^= F(l) ^ mP[15];
    // After round 16 the halves swap and take the output whitening.
    left = r ^ mP[17];
    right = l ^ F(r) ^ mP[16];
}

void Blowfish::DecryptBlock(uint32_t& left, uint32_t& right) const
{
    uint32_t l = left ^ mP[17], r = right;
    for (int k = 16; k >= 4; k -= 2) {
        r ^= F(l) ^ mP[k];
        l ^= F(r) ^ mP[k - 1];
    }
    r ^= F(l) ^ mP[2];
    left = r ^ mP[0];
    right = l ^ F(r) ^ mP[1];
}

// The buffer routines work on N blocks at once: the rounds of independent blocks interleave, so
// the table lookups of one block do not wait on another's (archive blocks and scrambled streams
// are deciphered in bulk). One routine serves both directions: `keys` lists the whitening key
// applied on the way in, the fifteen round keys in order, then the two output whitening keys.
namespace {
// Encryption: P0 in, rounds P3 P4 P1 P2 P5 … P15, out P17 then P16.
constexpr int kEncryptKeys[18] = {0, 3, 4, 1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17, 16};
// Decryption, the same steps reversed: P17 in, rounds P16 … P5, P2, P1, P4, out P0 then P3.
constexpr int kDecryptKeys[18] = {17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 2, 1, 4, 0, 3};
} // namespace

template <int N> void Blowfish::CipherLanes(unsigned char* p, const int* keys) const
{
    uint32_t l[N], r[N];
    for (int i = 0; i < N; ++i) {
        l[i] = LoadLE(p + 8 * i) ^ mP[keys[0]];
        r[i] = LoadLE(p + 8 * i + 4);
    }
    for (int k = 1; k < 15; k += 2) {
        for (int i = 0; i < N; ++i)
            r[i] ^= F(l[i]) ^ mP[keys[k]];
        for (int i = 0; i < N; ++i)
            l[i] ^= F(r[i]) ^ mP[keys[k + 1]];
    }
    for (int i = 0; i < N; ++i) {
        r[i] ^= F(l[i]) ^ mP[keys[15]];
        StoreLE(p + 8 * i, r[i] ^ mP[keys[16]]);
        StoreLE(p + 8 * i + 4, l[i] ^ F(r[i]) ^ mP[keys[17]]);
    }
}

void Blowfish::CipherBuffer(void* buffer, size_t n, const int* keys) const
{
    if (n % 8 != 0)
        return;
    auto* p = static_cast<unsigned char*>(buffer);
    size_t blocks = n / 8;
    for (; blocks >= 4; blocks -= 4, p += 32)
        CipherLanes<4>(p, keys);
    for (; blocks > 0; --blocks, p += 8)
        CipherLanes<1>(p, keys);
}

void Blowfish::EncryptBuffer(void* buffer, size_t n) const { CipherBuffer(buffer, n, kEncryptKeys); }

void Blowfish::DecryptBuffer(void* buffer, size_t n) const { CipherBuffer(buffer, n, kDecryptKeys); }
