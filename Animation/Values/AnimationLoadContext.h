// AnimationLoadContext: what an animation's reader hands to the Serialize slot of each of its
// animated values: the stream, and the animation's shared key block from which compressed tracks
// take their key data (the block's base, its size in bytes and the bytes handed out so far).
// Values that store themselves through their description use only the stream.
#pragma once

#include <cstdint>

class MetaStream;

struct AnimationLoadContext {
    MetaStream *mpStream = nullptr;
    uint8_t *mpKeyBlock = nullptr;
    uint32_t mKeyBlockSize = 0;
    uint32_t mKeyBlockUsed = 0;
};
