// BitBuffer: values of any width from 0 to 32 bits packed into a byte array, lowest bit first.
// Bit k of a buffer is bit (k mod 8) of byte k/8, which is also bit (k mod 32) of the
// little-endian 32-bit word k/32; a value of n bits at k occupies bits k..k+n-1 with its lowest
// bit at k. The compressed key tracks and the animation loader read their packed samples and
// Huffman-coded names through it.
// Invariants: a buffer either owns its bytes (from the engine heap, freed by the buffer) or is
// attached to a caller's bytes it never frees. The cursor reads and writes of the buffer never
// touch a byte outside the buffer's size: an access that would pass the end moves nothing and
// sets the overrun mark, so a damaged record cannot make a reader leave its bytes. A value of
// width 0 is 0 and takes no bits: reading or writing one moves nothing and marks nothing.
#pragma once

#include <cstdint>

class BitBuffer {
public:
    BitBuffer() = default;
    ~BitBuffer() { Free(); }
    BitBuffer(const BitBuffer &) = delete;
    BitBuffer &operator=(const BitBuffer &) = delete;

    // Frees owned storage (resetting every field), then shows n bytes at `address`; the cursor
    // is otherwise left as it was.
    void Attach(void *address, uint32_t bytes);
    // Frees owned storage, then owns (bits + 7) / 8 zeroed bytes; size = bits.
    void Allocate(uint32_t bits);
    void AllocateBytes(uint32_t bytes) { Allocate(bytes * 8); }
    // Owned storage only: frees it and resets every field; an attached buffer stays as it is.
    void Free();
    // Frees owned storage, then shows the same bytes as `other` (size, cursor and overrun mark
    // too) without owning them: the copy of a reader that reads the same storage.
    void ShareView(const BitBuffer &other);

    void SetPosition(uint32_t bit) { mCursor = bit; }
    uint32_t GetPosition() const { return mCursor; }
    int32_t GetSize() const { return mSize; }
    uint8_t *GetData() const { return mpData; }
    bool OwnsData() const { return mbOwns; }
    // Whether a read or write was refused because it would have passed the end.
    bool HasOverrun() const { return mbOverrun; }
    void ClearOverrun() { mbOverrun = false; }
    // Bits from the cursor to the end (0 when the cursor is past it).
    uint32_t BitsLeft() const;

    // The low n bits (0..32) of value at the cursor, other bits of the touched bytes kept.
    void WriteBits(uint32_t value, uint32_t n);
    // n bits (0..32) at the cursor; 0 and no move when they pass the end.
    uint32_t ReadBits(uint32_t n);
    // One bit at the cursor (the Huffman decoder's step).
    uint32_t ReadBit();
    void WriteFloat(float value);
    float ReadFloat();
    // Copies all of other's bits to this cursor: other's cursor goes to 0, whole 32-bit words
    // first, then the remaining (size mod 32) bits; both cursors advance by the bits copied.
    void WriteBuffer(BitBuffer &other);
    // Reads count values in turn, value i of width[i] bits (0..32), from `startBit` into out[i];
    // answers the bit after the last. The cursor is not used. Values that would pass the end
    // read as 0 (and mark the overrun); a width of 0 reads 0 and takes no bits.
    uint32_t ReadFields(uint32_t startBit, uint32_t *out, const uint8_t *widths, uint32_t count);

private:
    // Whether n bits (1..32) at `at` lie inside the buffer; marks the overrun when not.
    bool Fits(uint32_t at, uint32_t n);

    uint8_t *mpData = nullptr;
    int32_t mSize = 0;
    uint32_t mCursor = 0;
    bool mbOwns = false;
    bool mbOverrun = false;
};

// The bits p..p+n-1 (n 1..32) of a little-endian word array: the part in word p/32 and, when n
// is larger, the rest from the low bits of the next word above it. The caller guarantees that
// the words exist (BitBuffer's own reads check this first).
uint32_t ReadBitsAt(uint32_t p, uint32_t n, const uint32_t *words);
// The low n bits (1..32) of value at bit p of a byte array, byte by byte, keeping the other bits.
void WriteBitsAt(uint8_t *bytes, uint32_t value, uint32_t p, uint32_t n);

// A bump allocator over a caller's block: the key-track decoders take their slices from it.
struct ScratchBlock {
    uint8_t *mpBase = nullptr;
    uint32_t mUsed = 0;
    // base + used; used grows by n rounded up to a multiple of 4.
    void *Alloc(uint32_t n) {
        void *at = mpBase + mUsed;
        mUsed += (n + 3u) & ~3u;
        return at;
    }
};
