// What the bit-packed key tracks share beyond the number coding of packed fields
// (Core/Bits/PackedFields.h, whose dequantisation rules they decode with): the fixed range tables
// their block scales are taken from, and the envelope in which a track's bit stream sits in a
// meta stream.
//
// Envelope (read mode): an unsigned byte L; when L is 255 the real length follows as an
// unsigned 16-bit little-endian value; then L bytes of stream, placed in a piece of the
// animation's key block (AnimationLoadContext::Take, which rounds the piece up to 4 bytes). The
// bit stream covers exactly 8 L bits of it and does not own them.
#pragma once

#include <cstdint>

#include "Core/Bits/BitBuffer.h"
#include "Core/Bits/PackedFields.h"

struct AnimationLoadContext;

// The bit stream of a key track: a BitBuffer over a piece of the animation's key block that it
// never owns. A copy reads the same bytes from the same cursor (a copied track decodes like its
// source and frees nothing).
class BitStreamView : public BitBuffer {
public:
    BitStreamView() = default;
    BitStreamView(const BitStreamView &other) : BitBuffer() { ShareView(other); }
    BitStreamView &operator=(const BitStreamView &other) {
        if (this != &other)
            ShareView(other);
        return *this;
    }
};

namespace PackedStreams {

// The ranges of block scale codes, index 0 to 14; index 15 means a raw float follows.
constexpr int kRangeTableSize = 15;
constexpr uint32_t kRawScaleIndex = 15;
extern const float kVector3Ranges[kRangeTableSize];
extern const float kQuaternionRanges[kRangeTableSize];
extern const float kTransformRanges[kRangeTableSize];
// The key-time ranges, index 0 to 6 (3, 5, 10, 15, 20, 30 and 60 steps of 1/30 s); index 7
// means a raw float follows.
constexpr int kTimeRangeTableSize = 7;
constexpr uint32_t kRawTimeScaleIndex = 7;
extern const float kTimeRanges[kTimeRangeTableSize];

// Reads a stream's envelope from the context's stream into a piece of the key block and attaches
// `bits` to it (cursor 0). sixteenBitLength: the length is always an unsigned 16-bit value (the
// vertex tracks' form) instead of the byte with its escape. False, leaving `bits` empty, when the
// stream is short or failed or the block has no room for the piece.
bool ReadEnvelope(AnimationLoadContext &context, BitBuffer &bits, bool sixteenBitLength = false);

// Whether the context's stream is there and reading (the tracks are never written).
bool IsReading(const AnimationLoadContext &context);

// The one console line about a stored track that cannot be decoded (it is kept without keys):
// the track's class, the file it came from and what is wrong.
void ReportDamagedTrack(const char *trackClass, const AnimationLoadContext &context, const char *what);

} // namespace PackedStreams
