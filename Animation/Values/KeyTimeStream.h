// KeyTimeStream: the key times of a bit-packed key track, delta-coded in steps of about 1/30 s.
//
// Stream: a 13-bit header (bits 0-2: bits of each block's width field; 3-5: bits of the block
// length field, minus 1; 6-9: bits of the scale code; 10-12: index into the time range table,
// 7 meaning a raw float scale), then blocks. A block header is the second-order flag, the width,
// the block length (0 standing for 256 values) and, when the width is not 0, the scale (a raw
// float, or a code turned into DequantizeScale(code, bits, table[index])); a width of 0 keeps the
// previous scale. Then one field of the width per key: v = DequantizeTimeDelta(field), the step
// becomes v (first order) or step + v (second order), and the key's time is the previous key's
// time plus the step. After Reset the step is 1/30 and the time -1/30, so a second-order block of
// width 0 gives the keys 0, 1/30, 2/30 and so on.
//
// The stream is read forward only, one key per Advance; FindInterval moves it to the key interval
// around a time and rewinds it to the first key when the time went back. Nothing allocates; the
// bytes belong to the animation's key block.
// Invariants: mIndex is the index of the key whose time is mCurrentTime (-1 before the first);
// mPreviousTime is the start of the current interval; a validated stream (Validate) holds every
// bit its headers describe for its key count, so reading it never runs out.
#pragma once

#include <cstdint>

#include "Animation/Values/PackedStreams.h"
#include "Core/Reflection/MetaClassDescription.h"

struct AnimationLoadContext;

class KeyTimeStream {
public:
    static constexpr uint32_t kHeaderBits = 13;

    // A copy reads the same bytes from the same position.

    // Reads the envelope into a piece of the context's key block, resets, and reads the first key
    // time: the index is then 0 and both times are the first key's. False when the envelope could
    // not be read.
    bool Serialize(AnimationLoadContext &context);
    // Whether the stream holds `count` key times: every block header and field inside the stream,
    // no width above 31 bits, every raw scale finite. Afterwards the stream stands as Serialize
    // left it. A count of 0 needs nothing.
    bool Validate(uint32_t count);

    // Step 1/30, times -1/30, index -1, the next block header due, cursor after the header.
    void Reset();
    // The next key: its time becomes the current time (nothing once the index reaches count).
    // False when a block header is invalid (a width above 31 bits, a raw scale that is not
    // finite); a validated stream never answers false.
    bool Advance(uint32_t count);
    // The index b of the key interval holding x, its start t0 and end t1: before the first key 0
    // with both times the first key's; after the last key count - 1 with both times the last
    // key's. A time earlier than the interval the stream stands on rewinds it.
    int32_t FindInterval(float x, uint32_t count, float &t0, float &t1);
    // The interpolation weight of x in [t0, t1]: max(x - t0, 0), divided by t1 - t0 when the two
    // differ, otherwise limited to 1.
    static float Weight(float x, float t0, float t1) {
        const float d = x - t0;
        float t = d > 0.0f ? d : 0.0f;
        if (t0 != t1)
            t = t / (t1 - t0);
        else if (t > 1.0f)
            t = 1.0f;
        return t;
    }

    const BitBuffer &GetBits() const { return mBits; }
    float GetPreviousTime() const { return mPreviousTime; }
    float GetCurrentTime() const { return mCurrentTime; }
    int32_t GetIndex() const { return mIndex; }

private:
    bool ReadBlockHeader();

    BitStreamView mBits;
    float mPreviousTime = 0.0f;
    float mCurrentTime = 0.0f;
    float mStep = 0.0f;
    int32_t mIndex = -1;
    float mScale = 0.0f;
    uint8_t mWidth = 0;
    uint8_t mRemaining = 0;
    bool mbSecondOrder = false;
    // From the stream header, read once.
    uint8_t mWidthBits = 0;
    uint8_t mLengthBits = 0;
    uint8_t mScaleBits = 0;
    uint8_t mTableIndex = 0;
};

// Reads what every bit-packed key track stores: the key-data envelope (into keyData, whose header
// readHeader() then reads), then the key times; checks the key data (validateKeys() answers
// whether every key decodes) and `keyCount` key times. A track that cannot be read or decoded
// keeps no keys (keyCount 0) and is named in one console line. Answers success or failure;
// write mode reads and writes nothing and answers failure.
template <class ReadHeader, class ValidateKeys>
int ReadKeyTrack(AnimationLoadContext &context, BitBuffer &keyData, KeyTimeStream &keyTimes, uint16_t &keyCount,
                 const char *trackClass, ReadHeader readHeader, ValidateKeys validateKeys) {
    if (!PackedStreams::IsReading(context))
        return eMetaOpFail;
    const bool read = PackedStreams::ReadEnvelope(context, keyData);
    readHeader();
    const bool timesRead = keyTimes.Serialize(context);
    const char *damage = nullptr;
    if (!read || !timesRead)
        damage = "could not be read";
    else if (!validateKeys())
        damage = "has keys past the end of its stream or fields that cannot be decoded";
    else if (!keyTimes.Validate(keyCount))
        damage = "has key times past the end of their stream or fields that cannot be decoded";
    if (damage == nullptr)
        return eMetaOpSucceed;
    PackedStreams::ReportDamagedTrack(trackClass, context, damage);
    keyCount = 0;
    return eMetaOpFail;
}
