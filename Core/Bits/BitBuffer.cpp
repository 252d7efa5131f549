// Bit buffers: packed reads and writes, lowest bit first, bounded by the buffer's size.
#include "Core/Bits/BitBuffer.h"

#include <cstring>

#include "Core/Heap.h"

// A field that straddles two words is joined from both. With p = 30 and n = 5, shift is 30, two
// bits come from the first word, the next word moves up by 2, and the mask keeps 5 bits. Whole
// words are loaded even for a single bit, so all four bytes of word p/32 must be readable.
uint32_t ReadBitsAt(uint32_t p, uint32_t n, const uint32_t *words) {
    // Word loads through memcpy: the byte array need not be aligned for 32-bit loads.
    uint32_t low;
    std::memcpy(&low, words + p / 32, 4);
    const uint32_t shift = p % 32;
    const uint64_t value = static_cast<uint64_t>(low) >> shift;
    const uint32_t have = 32 - shift;
    uint64_t combined = value;
    // A field ending exactly on the word boundary has n equal to have and never loads the
    // following word.
    if (n > have) {
        uint32_t high;
        std::memcpy(&high, words + p / 32 + 1, 4);
        combined |= static_cast<uint64_t>(high) << have;
    }
    const uint64_t mask = (n >= 32) ? 0xFFFFFFFFull : ((1ull << n) - 1);
    return static_cast<uint32_t>(combined & mask);
}

// Each pass fills what it can of one byte. Writing 22 (binary 10110) with p = 6 and n = 5 first
// puts the low bits 10 into bits 6 and 7 of byte 0, then the remaining 101 into bits 0 to 2 of
// byte 1.
void WriteBitsAt(uint8_t *bytes, uint32_t value, uint32_t p, uint32_t n) {
    while (n > 0) {
        const uint32_t bit = p % 8;
        const uint32_t take = (8 - bit) < n ? (8 - bit) : n;
        const uint32_t mask = ((1u << take) - 1u) << bit;
        uint8_t &byte = bytes[p / 8];
        byte = static_cast<uint8_t>((byte & ~mask) | ((value << bit) & mask));
        value = take >= 32 ? 0 : (value >> take);
        p += take;
        n -= take;
    }
}

void BitBuffer::Free() {
    if (!mbOwns)
        return;
    Heap::Free(mpData);
    mpData = nullptr;
    mSize = 0;
    mCursor = 0;
    mbOwns = false;
    mbOverrun = false;
}

// The view holds a bare pointer, so the owner of the bytes has to outlive it. After the call the
// two cursors move independently.
void BitBuffer::ShareView(const BitBuffer &other) {
    Free();
    mpData = other.mpData;
    mSize = other.mSize;
    mCursor = other.mCursor;
    mbOwns = false;
    mbOverrun = other.mbOverrun;
}

void BitBuffer::Attach(void *address, uint32_t bytes) {
    Free();
    mpData = static_cast<uint8_t *>(address);
    mSize = static_cast<int32_t>(bytes * 8u);
    mbOwns = false;
}

void BitBuffer::Allocate(uint32_t bits) {
    Free();
    // 13 bits take 2 bytes, yet the size stays 13, so bits 13 to 15 cannot be reached through the
    // cursor. A request for 0 bits still takes one byte.
    const size_t bytes = (static_cast<size_t>(bits) + 7) / 8;
    mpData = static_cast<uint8_t *>(Heap::Alloc(bytes > 0 ? bytes : 1));
    if (mpData == nullptr)
        return;
    std::memset(mpData, 0, bytes > 0 ? bytes : 1);
    mSize = static_cast<int32_t>(bits);
    mbOwns = true;
}

uint32_t BitBuffer::BitsLeft() const {
    const uint32_t size = mSize > 0 ? static_cast<uint32_t>(mSize) : 0;
    // SetPosition accepts any value, so the cursor may lie past the end, where the plain unsigned
    // subtraction would wrap to a huge count.
    return mCursor < size ? size - mCursor : 0;
}

bool BitBuffer::Fits(uint32_t at, uint32_t n) {
    const uint64_t size = mSize > 0 ? static_cast<uint64_t>(mSize) : 0;
    // The sum is formed in 64 bits: at = 0xFFFFFFF0 with n = 32 would wrap to 16 in 32 bits and
    // pass. A width of 0 is refused here too, which is why callers test for it first, to keep it
    // from marking an overrun.
    if (mpData == nullptr || n == 0 || n > 32 || static_cast<uint64_t>(at) + n > size) {
        mbOverrun = true;
        return false;
    }
    return true;
}

// The bytes a read of n bits at p touches are all inside the buffer, but the word loads of
// ReadBitsAt may reach up to 7 bytes further; reads near the end go through a padded copy.
static uint32_t ReadInside(const uint8_t *data, uint32_t sizeBits, uint32_t p, uint32_t n) {
    const uint32_t firstWord = p / 32;
    const uint32_t byteEnd = (sizeBits + 7) / 8;
    if ((firstWord + 2) * 4 <= byteEnd)
        return ReadBitsAt(p, n, reinterpret_cast<const uint32_t *>(data));
    // Near the end, the remaining bytes are copied over zeros and the position becomes relative to
    // the copy. For a 6-byte buffer with p = 36 and n = 10, bytes 4 and 5 are copied and the read
    // starts at bit 4.
    uint32_t words[2] = {0, 0};
    const uint32_t from = firstWord * 4;
    std::memcpy(words, data + from, byteEnd - from < 8 ? byteEnd - from : 8);
    return ReadBitsAt(p % 32, n, words);
}

void BitBuffer::WriteBits(uint32_t value, uint32_t n) {
    if (n == 0 || !Fits(mCursor, n))
        return;
    WriteBitsAt(mpData, value, mCursor, n);
    mCursor += n;
}

uint32_t BitBuffer::ReadBits(uint32_t n) {
    if (n == 0 || !Fits(mCursor, n))
        return 0;
    const uint32_t value = ReadInside(mpData, static_cast<uint32_t>(mSize), mCursor, n);
    mCursor += n;
    return value;
}

uint32_t BitBuffer::ReadBit() {
    if (!Fits(mCursor, 1))
        return 0;
    // One bit never leaves its byte, so this read needs neither word loads nor the padded copy.
    const uint32_t value = (mpData[mCursor / 8] >> (mCursor % 8)) & 1u;
    ++mCursor;
    return value;
}

void BitBuffer::WriteFloat(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    WriteBits(bits, 32);
}

float BitBuffer::ReadFloat() {
    // A refused read yields 0.0f, which looks like a stored zero; only the overrun mark tells them
    // apart.
    const uint32_t bits = ReadBits(32);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// 70 bits go over as two words and a tail of 6 bits. The source cursor advances even when this
// buffer refuses a chunk.
void BitBuffer::WriteBuffer(BitBuffer &other) {
    other.mCursor = 0;
    const uint32_t total = other.mSize > 0 ? static_cast<uint32_t>(other.mSize) : 0;
    for (uint32_t words = total / 32; words > 0; --words)
        WriteBits(other.ReadBits(32), 32);
    if (total % 32 != 0)
        WriteBits(other.ReadBits(total % 32), total % 32);
}

uint32_t BitBuffer::ReadFields(uint32_t startBit, uint32_t *out, const uint8_t *widths, uint32_t count) {
    uint32_t at = startBit;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t n = widths[i];
        out[i] = n != 0 && Fits(at, n) ? ReadInside(mpData, static_cast<uint32_t>(mSize), at, n) : 0;
        // The position moves on even after a refused field, so the answer is startBit plus the sum
        // of the widths: widths 3, 0, 5 from bit 10 read at 10, 13 and 13 and answer 18.
        at += n;
    }
    return at;
}
