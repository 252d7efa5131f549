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

void Blowfish::EncryptBuffer(void* buffer, size_t n) const
{
    if (n % 8 != 0)
        return;
    // Hot path for archive blocks: written out per block with the changed key order.
    auto* p = static_cast<unsigned char*>(buffer);
    for (size_t i = 0; i < n; i += 8, p += 8) {
        uint32_t l = LoadLE(p) ^ mP[0];
        uint32_t r = LoadLE(p + 4);
        r ^= F(l) ^ mP[3];
        l ^= F(r) ^ mP[4];
        r ^= F(l) ^ mP[1];
        l ^= F(r) ^ mP[2];
        for (int k = 5; k <= 13; k += 2) {
            r ^= F(l) ^ mP[k];
            l ^= F(r) ^ mP[k + 1];
        }
        r ^= F(l) ^ mP[15];
        StoreLE(p, r ^ mP[17]);
        StoreLE(p + 4, l ^ F(r) ^ mP[16]);
    }
}

void Blowfish::DecryptBuffer(void* buffer, size_t n) const
{
    if (n % 8 != 0)
        return;
    auto* p = static_cast<unsigned char*>(buffer);
    for (size_t i = 0; i < n; i += 8, p += 8) {
        uint32_t l = LoadLE(p) ^ mP[17];
        uint32_t r = LoadLE(p + 4);
        r ^= F(l) ^ mP[16];
        for (int k = 15; k >= 7; k -= 2) {
            l ^= F(r) ^ mP[k];
            r ^= F(l) ^ mP[k - 1];
        }
        l ^= F(r) ^ mP[5];
        r ^= F(l) ^ mP[2];
        l ^= F(r) ^ mP[1];
        r ^= F(l) ^ mP[4];
        StoreLE(p, r ^ mP[0]);
        StoreLE(p + 4, l ^ F(r) ^ mP[3]);
    }
}
