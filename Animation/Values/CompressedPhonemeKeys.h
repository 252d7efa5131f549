// CompressedPhonemeKeys: the lip-sync keys of an animation, bit-packed. Each key names one of
// the 13 phonemes of a fixed table and carries fade-in, hold and fade-out times and the weight it
// fades up to. Keys are not interpolated: each is handed to the mixer once, on the evaluation at
// which the track's time reaches it (key 0 on the first evaluation at any time; key k on the
// first after its own time), and the track is silent on every other call.
//
// Key-data stream header (32 bits): key count (14); the bits of the width fields of fade-in,
// hold, fade-out and contribution (3 each); the bits of the block-length field minus 1 (3); the
// width of every key's phoneme index (3). Block header: the four widths, the block length, the
// scale as a raw float. Key: the phoneme index, then the four fields; a field q of n bits with
// m = 2^n - 1 gives s (q / m) for the three times and q / m for the contribution (double
// precision, rounded once); a width of 0 gives s, 0, s and 1.0.
// Phoneme table: 0 "AA", 1 "EE", 2 "I", 3 "O", 4 "U", 5 "MM", 6 "FV", 7 "TH", 8 "LL", 9 "NN",
// 10 "SH", 11 "Default", 12 "Neutral".
//
// Reading checks every key once: a track whose fields pass its stream's end, whose widths pass
// 31 bits, whose scales are not finite or whose phoneme indices are 13 or more is kept without
// keys and named in one console line.
// Invariants: mDecodedIndex is the last key handed out since the last rewind (-1 after one); a
// track with keys has validated key-data and key-time streams.
#pragma once

#include <cstdint>

#include "Animation/LipSync/PhonemeKey.h"
#include "Animation/Values/AnimatedValueInterface.h"
#include "Animation/Values/KeyTimeStream.h"
#include "Animation/Values/PackedStreams.h"

class CompressedPhonemeKeys final : public AnimationValueInterfaceBase {
public:
    static constexpr const char kMetaTypeName[] = "class CompressedPhonemeKeys";
    static constexpr int kPhonemeCount = 13;
    static constexpr uint32_t kHeaderBits = 32;

    // Entry i of the phoneme table (0 to 12); the empty Symbol for any other index.
    static Symbol GetPhonemeSymbol(int i);

    MetaClassDescription *GetValueClassDescription() override { return ::GetMetaClassDescription<PhonemeKey>(); }
    // Reads the key-data envelope and the key times, checks every key, resets the decoder.
    // Failure (the track then has no keys) when a stream could not be read or is damaged; write
    // mode writes nothing and answers failure.
    int Serialize(AnimationLoadContext &context, uint16_t groupWord) override;
    // *pComputedValue is a ComputedValue<PhonemeKey>. Writes each key reached since the last
    // call in turn (mValue with contribution 1, or mAdditiveValue with contribution 0 when
    // additive) and leaves the record untouched when no key was reached.
    void ComputeValue(void *pComputedValue, float time, float contribution) override;
    MetaClassDescription *GetMetaClassDescription() override;
    // One member, the base "Baseclass_AnimationValueInterfaceBase"; no operations.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    uint32_t GetKeyCount() const { return mKeyCount; }

private:
    void ReadStreamHeader();
    void ResetDecoder();
    bool ReadBlockHeader();
    // Reads the next key's fields; false when its phoneme index is not in the table.
    bool DecodeKey(PhonemeKey &key);
    bool Validate();

    KeyTimeStream mKeyTimes;
    BitStreamView mKeyData;
    int32_t mDecodedIndex = -1;
    int32_t mBlockCounter = 0;
    float mScale = 0.0f;
    uint8_t mWidths[4] = {};
    uint8_t mBlockLength = 1;
    // From the stream header.
    uint16_t mKeyCount = 0;
    uint8_t mWidthBits[4] = {};
    uint8_t mLengthBits = 1;
    uint8_t mIndexWidth = 0;
};
