// Bit-packed phoneme tracks: the phoneme table, reading, checking and handing out keys.
#include "Animation/Values/CompressedPhonemeKeys.h"


using namespace PackedStreams;

// Decodes a bit-packed lip-sync track and hands out its phoneme keys as time passes them.
// Serialize reads the stream header, walks the keys once through Validate and then rewinds;
// ComputeValue asks the key-time stream for the interval and decodes forward to that key. Field
// widths change from block to block, so a key is reached only through the keys before it, and
// going back in time means ResetDecoder and a fresh run. The bit position, block counter and
// decoded index must therefore move together.
Symbol CompressedPhonemeKeys::GetPhonemeSymbol(int i) {
    static const Symbol sTable[kPhonemeCount] = {
        Symbol("AA"), Symbol("EE"), Symbol("I"),  Symbol("O"),  Symbol("U"),       Symbol("MM"),     Symbol("FV"),
        Symbol("TH"), Symbol("LL"), Symbol("NN"), Symbol("SH"), Symbol("Default"), Symbol("Neutral"),
    };
    return i >= 0 && i < kPhonemeCount ? sTable[i] : Symbol();
}

void CompressedPhonemeKeys::ReadStreamHeader() {
    // 14 + 6 x 3 = 32 bits, which must equal kHeaderBits, where ResetDecoder expects the first
    // block header.
    static const uint8_t kWidths[7] = {14, 3, 3, 3, 3, 3, 3};
    uint32_t fields[7];
    mKeyData.ReadFields(0, fields, kWidths, 7);
    mKeyCount = uint16_t(fields[0]);
    for (int i = 0; i < 4; ++i)
        mWidthBits[i] = uint8_t(fields[1 + i]);
    // The stored 0 to 7 means 1 to 8 bits, so a block length fits its 8-bit member.
    mLengthBits = uint8_t(fields[5] + 1);
    mIndexWidth = uint8_t(fields[6]);
}

void CompressedPhonemeKeys::ResetDecoder() {
    mDecodedIndex = -1;
    mKeyData.SetPosition(kHeaderBits);
    mBlockCounter = 0;
    // Callers raise the counter before testing it, so 1 against a length of 1 makes the first key
    // read a block header.
    mBlockLength = 1;
}

bool CompressedPhonemeKeys::ReadBlockHeader() {
    bool valid = true;
    for (int i = 0; i < 4; ++i) {
        const uint32_t width = mKeyData.ReadBits(mWidthBits[i]);
        mWidths[i] = uint8_t(width);
        valid = valid && width <= kMaxDequantizedWidth;
    }
    mBlockLength = uint8_t(mKeyData.ReadBits(mLengthBits));
    mScale = ReadRawFloat(mKeyData);
    // The key that caused this read is number 0 of the block: with a length of 3, keys 0 to 2
    // share the header and key 3 reads the next.
    mBlockCounter = 0;
    return valid && IsFinite(mScale);
}

bool CompressedPhonemeKeys::DecodeKey(PhonemeKey &key) {
    const uint32_t index = mKeyData.ReadBits(mIndexWidth);
    uint32_t q[4];
    uint32_t n[4];
    for (int i = 0; i < 4; ++i) {
        // A width above 31 bits reads nothing; such a stream never passes Validate.
        n[i] = mWidths[i] <= kMaxDequantizedWidth ? mWidths[i] : 0;
        q[i] = mKeyData.ReadBits(n[i]);
    }
    // The quotient first, then the scale, in double precision; one rounding.
    const auto fraction = [](uint32_t field, uint32_t width) {
        return double(field) / double(FieldMax(width));
    };
    const double s = mScale;
    key = PhonemeKey::GetDefault();
    key.mPhoneme = GetPhonemeSymbol(int(index));
    // A width of 0 has to skip the division, as its largest field value is 0. With scale 1.4, a
    // 3-bit field of 5 gives 1.4 x 5 / 7 = 1.0 s.
    key.mFadeInTime = n[0] == 0 ? mScale : float(s * fraction(q[0], n[0]));
    key.mHoldTime = n[1] == 0 ? 0.0f : float(s * fraction(q[1], n[1]));
    key.mFadeOutTime = n[2] == 0 ? mScale : float(s * fraction(q[2], n[2]));
    key.mTargetContribution = n[3] == 0 ? 1.0f : float(fraction(q[3], n[3]));
    return index < uint32_t(kPhonemeCount);
}

bool CompressedPhonemeKeys::Validate() {
    // A stream shorter than its header is no track, not even one without keys.
    if (mKeyData.GetSize() < int32_t(kHeaderBits))
        return false;
    mKeyData.ClearOverrun();
    ResetDecoder();
    bool valid = true;
    PhonemeKey key;
    for (uint32_t k = 0; valid && k < mKeyCount; ++k) {
        if (++mBlockCounter >= mBlockLength)
            valid = ReadBlockHeader();
        valid = DecodeKey(key) && valid && !mKeyData.HasOverrun();
    }
    return valid && !mKeyData.HasOverrun();
}

int CompressedPhonemeKeys::Serialize(AnimationLoadContext &context, uint16_t) {
    const int result = ReadKeyTrack(context, mKeyData, mKeyTimes, mKeyCount, "CompressedPhonemeKeys",
                                    [this] { ReadStreamHeader(); }, [this] { return Validate(); });
    // Validate leaves the decoder behind the last key it checked, so playback needs this rewind.
    ResetDecoder();
    return result;
}

void CompressedPhonemeKeys::ComputeValue(void *pComputedValue, float time, float) {
    auto &out = *static_cast<ComputedValue<PhonemeKey> *>(pComputedValue);
    const bool additive = IsAdditive();
    if (mKeyCount == 0) {
        WriteEmptyComputedValue(out, PhonemeKey::GetDefault(), additive);
        return;
    }
    float t0, t1;
    const int32_t b = mKeyTimes.FindInterval(time, mKeyCount, t0, t1);
    if (mDecodedIndex > b)
        ResetDecoder();
    PhonemeKey key;
    while (mDecodedIndex < b) {
        ++mDecodedIndex;
        ++mBlockCounter;
        if (mDecodedIndex >= int32_t(mKeyCount))
            continue;
        if (mBlockCounter >= mBlockLength)
            ReadBlockHeader();
        DecodeKey(key);
        WriteComputedValue(out, key, additive);
    }
}

MetaClassDescription *CompressedPhonemeKeys::GetMetaClassDescription() {
    return ::GetMetaClassDescription<CompressedPhonemeKeys>();
}

void CompressedPhonemeKeys::InitMetaClassDescription(MetaClassDescription *pDesc) {
    DescribeValueClass<CompressedPhonemeKeys>(pDesc);
}
