// AnimationLoadContext: what an animation's reader hands to the Serialize slot of each of its
// animated values: the stream, and the animation's shared key block from which compressed tracks
// take their key data (the block's base, its size in bytes and the bytes handed out so far).
// Values that store themselves through their description use only the stream.
// Pieces of the block are handed out in order, each rounded up to a multiple of 4 bytes so that
// bit streams inside them can be read a 32-bit word at a time. The block's stated size is a
// bound: a piece that would pass it is refused (and the context remembers the refusal, so that
// the reader can fail the whole animation), so a damaged file never makes a track read or write
// outside the block.
// Invariant: mKeyBlockUsed never exceeds mKeyBlockSize and stays a multiple of 4.
#pragma once

#include <cstdint>

class MetaStream;

struct AnimationLoadContext {
    AnimationLoadContext() = default;
    explicit AnimationLoadContext(MetaStream *stream, uint8_t *keyBlock = nullptr, uint32_t keyBlockSize = 0)
        : mpStream(stream), mpKeyBlock(keyBlock), mKeyBlockSize(keyBlock != nullptr ? keyBlockSize : 0) {}

    // The next n bytes of the key block (the piece takes n rounded up to a multiple of 4), or
    // null when they would pass the block's end (or n is beyond any block); a refusal hands out
    // nothing and sets mbOverrun. A piece of 0 bytes is the current position (never null while
    // there is a block).
    void *Take(uint32_t n) {
        const uint64_t rounded = (uint64_t(n) + 3u) & ~uint64_t(3);
        if (mpKeyBlock == nullptr || rounded > uint64_t(mKeyBlockSize - mKeyBlockUsed)) {
            mbOverrun = true;
            return nullptr;
        }
        void *piece = mpKeyBlock + mKeyBlockUsed;
        mKeyBlockUsed += uint32_t(rounded);
        return piece;
    }
    // Bytes of the block not handed out yet.
    uint32_t GetBytesLeft() const { return mKeyBlockSize - mKeyBlockUsed; }

    MetaStream *mpStream = nullptr;
    uint8_t *mpKeyBlock = nullptr;
    uint32_t mKeyBlockSize = 0;
    uint32_t mKeyBlockUsed = 0;
    // Set when a piece was refused: the stored tracks wanted more than the block holds.
    bool mbOverrun = false;
};
