// The range tables and stream envelope of the bit-packed tracks.
#include "Animation/Values/PackedStreams.h"

#include "Animation/Values/AnimationLoadContext.h"
#include "Core/Console.h"
#include "Core/Reflection/MetaStream.h"

namespace PackedStreams {

// The position of an entry is part of the stored format: a block's scale code is the index, so
// reordering or inserting values would rescale existing tracks.
const float kVector3Ranges[kRangeTableSize] = {0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f, 1.5f, 2.0f,
                                               2.5f, 3.0f, 4.0f, 5.0f, 6.0f, 8.0f, 10.0f};
// Not interchangeable with the transform table: the two agree up to index 8 (2.0), but index 9 is
// 2.5 here and 3.0 there.
const float kQuaternionRanges[kRangeTableSize] = {0.01f, 0.05f, 0.1f, 0.5f, 0.7f, 0.8f, 1.0f, 1.5f,
                                                  2.0f,  2.5f,  3.0f, 4.0f, 5.0f, 6.0f, 8.0f};
const float kTransformRanges[kRangeTableSize] = {0.01f, 0.05f, 0.1f, 0.5f, 0.7f, 0.8f, 1.0f, 1.5f,
                                                 2.0f,  3.0f,  4.0f, 5.5f, 7.0f, 8.5f, 10.0f};
const float kTimeRanges[kTimeRangeTableSize] = {float(1.0 / 10.0), float(1.0 / 6.0), float(1.0 / 3.0), 0.5f,
                                                float(2.0 / 3.0),  1.0f,             2.0f};

bool ReadEnvelope(AnimationLoadContext &context, BitBuffer &bits, bool sixteenBitLength) {
    // Emptied before anything can fail, so an early return leaves no view of an earlier track's
    // bytes.
    bits.Attach(nullptr, 0);
    MetaStream *stream = context.mpStream;
    if (stream == nullptr || stream->HasFailed())
        return false;
    uint32_t length = 0;
    if (sixteenBitLength) {
        uint8_t word[2] = {0, 0};
        if (stream->ReadBytes(word, 2) != 2)
            return false;
        length = uint32_t(word[0]) | uint32_t(word[1]) << 8;
    } else {
        uint8_t first = 0;
        if (stream->ReadBytes(&first, 1) != 1)
            return false;
        length = first;
        // 255 is only the escape, so a real length of 255 needs the long form too: bytes FF 2C 01
        // give 0x012C, 300 bytes.
        if (first == 255) {
            uint8_t word[2] = {0, 0};
            if (stream->ReadBytes(word, 2) != 2)
                return false;
            length = uint32_t(word[0]) | uint32_t(word[1]) << 8;
        }
    }
    // Checked before Take, so a damaged length claims no room in the key block.
    if (length > stream->GetBytesLeft())
        return false;
    // An empty stream is valid: it succeeds with `bits` still detached and takes no piece.
    if (length == 0)
        return true;
    void *piece = context.Take(length);
    if (piece == nullptr)
        return false;
    if (stream->ReadBytes(piece, length) != length || stream->HasFailed())
        return false;
    // Attached only once all the bytes have arrived, so a short read never exposes a partly filled
    // piece.
    bits.Attach(piece, length);
    bits.SetPosition(0);
    return true;
}

bool IsReading(const AnimationLoadContext &context) {
    return context.mpStream != nullptr && context.mpStream->IsRead();
}

// `what` continues the sentence after the file name, so it has to start with a verb.
void ReportDamagedTrack(const char *trackClass, const AnimationLoadContext &context, const char *what) {
    ConsoleOut(0, nullptr) << trackClass << ": a track of \""
                           << (context.mpStream != nullptr ? context.mpStream->GetFileName() : String()) << "\" " << what
                           << "; it has no keys.\n";
}

} // namespace PackedStreams
