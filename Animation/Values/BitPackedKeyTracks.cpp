// The bit-packed vector, rotation and transform tracks: reading, checking, decoding, evaluation
// and descriptions.
#include "Animation/Values/BitPackedKeyTracks.h"


using namespace PackedStreams;

// The widths filled in below must add up to kHeaderBits, because ResetDecoder starts the key
// blocks at that bit. With three components that is 14 + 3 * 3 + 4 + 4 + 3 + 2 + 1 = 37.
template <class Fields> void BitPackedKeyTrack<Fields>::ReadStreamHeader() {
    uint8_t widths[kFields + 6];
    uint32_t fields[kFields + 6];
    widths[0] = kCountBits;
    for (int i = 0; i < kFields; ++i)
        widths[1 + i] = 3;
    widths[kFields + 1] = 4; // scale code bits
    widths[kFields + 2] = 4; // range table index
    widths[kFields + 3] = 3; // block length bits - 1
    widths[kFields + 4] = 2; // initial mode
    widths[kFields + 5] = 1; // a mode code in every block header
    mKeyData.ReadFields(0, fields, widths, kFields + 6);
    // Fourteen bits allow at most 16383 keys, which leaves the int16_t mDecodedIndex room to run
    // past the last key.
    mKeyCount = uint16_t(fields[0]);
    for (int i = 0; i < kFields; ++i)
        mWidthBits[i] = uint8_t(fields[1 + i]);
    mScaleBits = uint8_t(fields[kFields + 1]);
    mTableIndex = uint8_t(fields[kFields + 2]);
    // Stored as 0-7 and used as 1-8, so a block length is at most 255 and fits its byte.
    mLengthBits = uint8_t(fields[kFields + 3] + 1);
    mInitialMode = uint8_t(fields[kFields + 4]);
    mbModePerBlock = fields[kFields + 5] != 0;
}

// Leaves the header fields and mDecodeCount alone. The widths, scale and order flag may stay
// stale, since the first key reads a block header before it uses them.
template <class Fields> void BitPackedKeyTrack<Fields>::ResetDecoder() {
    mMode = mInitialMode;
    mDecodedIndex = -1;
    mKeyData.SetPosition(kHeaderBits);
    for (Key &key : mRing)
        key = Fields::Start();
    for (int i = 0; i < 4; ++i)
        mModeHistory = mModeHistory << 2 | mMode;
    for (float &d : mDelta)
        d = 0.0f;
    // Length 1 with counter 0 forces a header read at the first key: DecodeNextKey raises the
    // counter to 1, and 1 >= 1.
    mBlockLength = 1;
    mBlockCounter = 0;
    mRingHead = 0;
}

// A bad field only clears the result; the rest of the header is still read, so all members are set
// on return.
template <class Fields> bool BitPackedKeyTrack<Fields>::ReadBlockHeader() {
    mbSecondOrder = mKeyData.ReadBits(1) != 0;
    bool anyWidth = false;
    bool valid = true;
    for (int i = 0; i < kFields; ++i) {
        const uint32_t width = mKeyData.ReadBits(mWidthBits[i]);
        mWidths[i] = uint8_t(width);
        anyWidth = anyWidth || width != 0;
        valid = valid && width <= kMaxDequantizedWidth;
    }
    mBlockLength = uint8_t(mKeyData.ReadBits(mLengthBits));
    // No scale is stored for a block without widths. Its keys add v = 0: first order repeats the
    // previous key, second order goes on by the last delta.
    if (!anyWidth) {
        mScale = 0.0f;
    } else if (mTableIndex == kRawScaleIndex) {
        mScale = ReadRawFloat(mKeyData);
        valid = valid && IsFinite(mScale);
    } else {
        mScale = DequantizeScale(mKeyData.ReadBits(mScaleBits), mScaleBits, Fields::Ranges()[mTableIndex]);
    }
    // Without the flag the initial mode holds for the whole track.
    if (mbModePerBlock)
        mMode = uint8_t(mKeyData.ReadBits(2));
    mBlockCounter = 0;
    return valid;
}

// Keys can only be decoded in order, each from the one before. The new ring slot therefore begins
// as a copy of the previous key and the delta is added to it.
template <class Fields> bool BitPackedKeyTrack<Fields>::DecodeNextKey() {
    const uint8_t previous = mRingHead;
    mRingHead = (mRingHead + 1) & 3;
    mRing[mRingHead] = mRing[previous];
    ++mDecodedIndex;
    // Makes room for this key's code, which is put in only after a possible block header, so that
    // a new mode already applies to the first key of its block.
    mModeHistory <<= 2;
    ++mBlockCounter;
    if (mDecodedIndex >= int32_t(mKeyCount)) {
        // Past the last key: a copy of it.
        mModeHistory |= mMode;
        return true;
    }
    ++mDecodeCount;
    bool valid = true;
    // The header read sets the counter to 0 at a block's first key. With length 3 the next two
    // keys count 1 and 2, and the third finds 3 >= 3 and reads the next header.
    if (mBlockCounter >= mBlockLength)
        valid = ReadBlockHeader();
    float v[kFields];
    for (int i = 0; i < kFields; ++i) {
        // A width above 31 bits reads nothing; such a stream never passes Validate.
        const uint32_t width = mWidths[i] <= kMaxDequantizedWidth ? mWidths[i] : 0;
        v[i] = DequantizeSymmetric(mKeyData.ReadBits(width), width, mScale);
    }
    // mDelta outlives its block, so a second-order block continues from the delta before it: delta
    // 2 and v = 1 give 3.
    for (int i = 0; i < kFields; ++i)
        mDelta[i] = mbSecondOrder ? mDelta[i] + v[i] : v[i];
    Fields::AddDelta(mRing[mRingHead], mDelta);
    mModeHistory |= mMode;
    if (mDecodedIndex == 0) {
        // The first key also stands in for the keys before it.
        for (Key &key : mRing)
            key = mRing[mRingHead];
        for (int i = 0; i < 3; ++i)
            mModeHistory = mModeHistory << 2 | mMode;
    }
    return valid;
}

// Decodes every key once, stopping at the first bad one, so that evaluation can ignore
// DecodeNextKey's result. It leaves the decoder at the last key it reached.
template <class Fields> bool BitPackedKeyTrack<Fields>::Validate() {
    // A stream shorter than its header is no track, not even one without keys.
    if (mKeyData.GetSize() < int32_t(kHeaderBits))
        return false;
    mKeyData.ClearOverrun();
    ResetDecoder();
    bool valid = true;
    for (uint32_t k = 0; valid && k < mKeyCount; ++k)
        valid = DecodeNextKey() && !mKeyData.HasOverrun();
    // The keys decoded for the check don't count as evaluation work.
    mDecodeCount = 0;
    return valid && !mKeyData.HasOverrun();
}

template <class Fields> int BitPackedKeyTrack<Fields>::Serialize(AnimationLoadContext &context, uint16_t) {
    const int result = ReadKeyTrack(context, mKeyData, mKeyTimes, mKeyCount, TrackClassName(),
                                    [this] { ReadStreamHeader(); }, [this] { return Validate(); });
    // Runs after success and failure alike, because the check has moved the decoder.
    ResetDecoder();
    return result;
}

// Needs mDecodedIndex == b + 2: the ring then holds, from RingKey(3) to RingKey(0), the keys b -
// 1, b, b + 1 and b + 2.
template <class Fields> typename Fields::Key BitPackedKeyTrack<Fields>::Interpolate(float t) const {
    const Key &p1 = RingKey(2);
    const Key &p2 = RingKey(1);
    // The history has key b + 2 in bits 0-1, key b + 1 in bits 2-3 and key b in bits 4-5. Adding 1
    // turns a code of 0-3 into the tangent enumeration's value.
    const int b = int((mModeHistory >> 4) & 3u) + 1; // key b's tangent mode
    const int a = int((mModeHistory >> 2) & 3u) + 1; // key b + 1's
    if (a == eTangentKnot && b == eTangentKnot)
        return Rules::Line(p1, p2, t);
    if (b == eTangentStepped)
        return p1;
    // For vectors, p0 = p2 makes the starting slope 0.5 * (p2 - p0) zero. Reflection makes it the
    // line's slope: p1 = 1 and p2 = 3 give p0 = -1 and slope 2.
    const Key p0 = b == eTangentFlat ? p2 : b == eTangentSmooth ? RingKey(3) : Fields::Reflect(p1, p2);
    // The same at the far end. A stepped key b + 1 counts as a knot here, since stepping only
    // affects the interval after a key.
    const Key p3 = a == eTangentFlat ? p1 : a == eTangentSmooth ? RingKey(0) : Fields::Reflect(p2, p1);
    return Rules::Curve(p0, p1, p2, p3, t);
}

template <class Fields> void BitPackedKeyTrack<Fields>::ComputeValue(void *pComputedValue, float time, float) {
    auto &out = *static_cast<ComputedValue<Key> *>(pComputedValue);
    const bool additive = IsAdditive();
    if (mKeyCount == 0) {
        WriteEmptyComputedValue(out, Fields::Empty(additive), additive);
        return;
    }
    float t0, t1;
    const int32_t b = mKeyTimes.FindInterval(time, mKeyCount, t0, t1);
    // Deltas can't be undone, so going back means starting over. For b = 5, a decoder at key 7
    // does nothing, one at 6 decodes one key, and one at 8 resets and decodes keys 0 to 7.
    if (b + 2 < mDecodedIndex)
        ResetDecoder();
    while (mDecodedIndex < b + 2)
        DecodeNextKey();
    WriteComputedValue(out, Interpolate(KeyTimeStream::Weight(time, t0, t1)), additive);
}

// The header declares these instantiations extern, so a new field type needs a line here as well
// as there.
template class BitPackedKeyTrack<Vector3KeyFields>;
template class BitPackedKeyTrack<QuaternionKeyFields>;
template class BitPackedKeyTrack<TransformKeyFields>;

MetaClassDescription *CompressedVector3Keys2::GetMetaClassDescription() {
    // The leading :: is needed: inside the class, the member of the same name hides the free
    // template.
    return ::GetMetaClassDescription<CompressedVector3Keys2>();
}
void CompressedVector3Keys2::InitMetaClassDescription(MetaClassDescription *pDesc) {
    DescribeValueClass<CompressedVector3Keys2>(pDesc);
}

MetaClassDescription *CompressedQuaternionKeys2::GetMetaClassDescription() {
    return ::GetMetaClassDescription<CompressedQuaternionKeys2>();
}
void CompressedQuaternionKeys2::InitMetaClassDescription(MetaClassDescription *pDesc) {
    DescribeValueClass<CompressedQuaternionKeys2>(pDesc);
}

MetaClassDescription *CompressedTransformKeys::GetMetaClassDescription() {
    return ::GetMetaClassDescription<CompressedTransformKeys>();
}
void CompressedTransformKeys::InitMetaClassDescription(MetaClassDescription *pDesc) {
    DescribeValueClass<CompressedTransformKeys>(pDesc);
}
