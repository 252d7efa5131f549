// The block cipher of the engine's protected data (enciphered meta streams, archive headers and
// blocks, enciphered scripts, protected textures, voice packets).
//
// It is Blowfish (64-bit blocks, 16 rounds, standard tables and key schedule), used block by block
// (electronic code book). The single-block routines are the standard cipher; the buffer routines
// read blocks as two little-endian words and apply the round keys in a changed order
// (P0, P3, P4, P1, P2, P5 … P15), so their output is the engine's own, not standard Blowfish.
#pragma once

#include <cstddef>
#include <cstdint>

class Blowfish {
public:
    // Initial tables, then the default key. Must run before any other call.
    void Init();
    // Only the initial tables, unkeyed: the starting point of the standard key schedule.
    void ResetTables();
    // Init, then a further key on top of the default-keyed state (an empty key adds nothing).
    void InitWithKey(const char* key);
    // The standard key schedule over the bytes before the first zero byte; an empty key changes nothing.
    void SetKey(const char* key);

    void EncryptBlock(uint32_t& left, uint32_t& right) const;
    void DecryptBlock(uint32_t& left, uint32_t& right) const;

    // In place over n bytes; when n is not a multiple of 8 the buffer is left untouched.
    void EncryptBuffer(void* buffer, size_t n) const;
    void DecryptBuffer(void* buffer, size_t n) const;

    // The largest multiple of the block size not above n: the part of a buffer the users encipher
    // (the 1 to 7 bytes after the last whole block stay plain).
    static size_t WholeBlockBytes(size_t n) { return n & ~size_t(7); }

    static const char* DefaultKey();
    static constexpr size_t kDefaultKeyLength = 55;

private:
    template <int N> void CipherLanes(unsigned char* p, const int* keys) const;
    void CipherBuffer(void* buffer, size_t n, const int* keys) const;
    uint32_t F(uint32_t x) const
    {
        return ((mS[0][x >> 24] + mS[1][(x >> 16) & 0xFF]) ^ mS[2][(x >> 8) & 0xFF]) + mS[3][x & 0xFF];
    }

    uint32_t mP[18];
    uint32_t mS[4][256];
    uint32_t mReserved[2];
};
