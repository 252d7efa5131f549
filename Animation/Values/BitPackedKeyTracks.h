// The bit-packed key tracks of animations: CompressedVector3Keys2 (positions),
// CompressedQuaternionKeys2 (rotations) and CompressedTransformKeys (both at once). Keys are
// delta-coded into a bit stream of a few bits per component; their times are a KeyTimeStream.
// The three share one decoder, BitPackedKeyTrack<Fields>, which differs only in its key (three,
// four or seven floats), its range table and its interpolation rules.
//
// Key-data stream header (F components; bits in order): key count (14), for each component the
// bits of its width field (3 each), bits of the scale code (4), range table index (4; 15 means a
// raw float scale), bits of the block-length field minus 1 (3), initial mode code (2), and a flag
// (1) set when every block header ends with a 2-bit mode code: 37, 40 and 49 bits.
// Block header: second-order flag (1); the components' widths; the block length; when a width is
// not 0 the scale (raw float, or DequantizeScale(code, bits, table[index])), else scale 0; the
// mode code when the flag is set. A block holds `length` keys (0 counts as 1).
// Key: one field per component; v = DequantizeSymmetric(field, width, scale); the delta becomes v
// (first order) or delta + v (second order); the key is the previous key plus the delta, a
// rotation then normalised. The first key starts from the zero vector and the identity rotation.
// Mode codes 0-3 are the tangent modes stepped, knot, smooth and flat; a key takes the mode that
// is current when it is decoded.
//
// Evaluation at x: b = the key interval of x (KeyTimeStream::FindInterval); keys are decoded
// forward into a ring of four until it holds keys b - 1 .. b + 2 (keys past the end repeat the
// last, keys before the first repeat the first); a time before the ring rewinds the decoder to
// the first key. With t the weight of x in the interval, P1 = key b, P2 = key b + 1, B the mode of
// key b and A that of key b + 1: knot and knot draw the line (a slerp for rotations); otherwise a
// stepped B holds P1; otherwise the Catmull-Rom curve (the spherical one for rotations,
// normalised) through P0 (B flat: P2; smooth: key b - 1; else P1 reflected away from P2) and P3
// (A flat: P1; smooth: key b + 2; else P2 reflected away from P1). The answer goes to mValue with
// contribution 1, or to mAdditiveValue with contribution 0 when the track is additive.
//
// Reading checks the whole stream once: a track whose fields pass the end of its stream, whose
// widths pass 31 bits or whose raw scales are not finite, or whose key times are damaged, is kept
// without keys (its empty value, contribution 0) and named in one console line.
// Evaluation allocates nothing; forward in time it decodes only the keys passed since the last
// call, the same time twice decodes nothing.
// Invariants: mDecodedIndex is the newest decoded key (-1 after a reset) and the ring's head slot
// holds it; mModeHistory holds the 2-bit codes of the decoded keys, the newest lowest; a track
// with keys has a validated key-data and key-time stream.
#pragma once

#include <cstdint>

#include "Animation/Values/AnimatedValueInterface.h"
#include "Animation/Values/AnimatedValueRules.h"
#include "Animation/Values/KeyTimeStream.h"
#include "Animation/Values/PackedStreams.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Transform.h"
#include "Core/Math/Vector3.h"

// The key of a position track: three components added as they are.
struct Vector3KeyFields {
    using Key = Vector3;
    static constexpr int kFields = 3;
    static const float *Ranges() { return PackedStreams::kVector3Ranges; }
    static Key Start() { return Vector3(0.0f, 0.0f, 0.0f); }
    static void AddDelta(Key &key, const float *d) {
        key.x = key.x + d[0];
        key.y = key.y + d[1];
        key.z = key.z + d[2];
    }
    // p reflected away from q: 2p - q.
    static Key Reflect(const Key &p, const Key &q) {
        return Vector3(2.0f * p.x - q.x, 2.0f * p.y - q.y, 2.0f * p.z - q.z);
    }
    static Key Empty(bool) { return Start(); }
};

// The key of a rotation track: x, y, z, w added, then normalised.
struct QuaternionKeyFields {
    using Key = Quaternion;
    static constexpr int kFields = 4;
    static const float *Ranges() { return PackedStreams::kQuaternionRanges; }
    static Key Start() { return Quaternion::Identity(); }
    static void AddDelta(Key &key, const float *d) {
        key.x = key.x + d[0];
        key.y = key.y + d[1];
        key.z = key.z + d[2];
        key.w = key.w + d[3];
        key.Normalize();
    }
    static Key Reflect(const Key &p, const Key &q) { return Quaternion::Slerp(q, p, 2.0f); }
    static Key Empty(bool) { return Start(); }
};

// The key of a transform track: rotation x, y, z, w, then translation x, y, z.
struct TransformKeyFields {
    using Key = Transform;
    static constexpr int kFields = 7;
    static const float *Ranges() { return PackedStreams::kTransformRanges; }
    static Key Start() {
        Transform t;
        t.mRot = Quaternion::Identity();
        t.mTrans = Vector3(0.0f, 0.0f, 0.0f);
        return t;
    }
    static void AddDelta(Key &key, const float *d) {
        key.mTrans.x = key.mTrans.x + d[4];
        key.mTrans.y = key.mTrans.y + d[5];
        key.mTrans.z = key.mTrans.z + d[6];
        QuaternionKeyFields::AddDelta(key.mRot, d);
    }
    static Key Reflect(const Key &p, const Key &q) {
        Transform t;
        t.mRot = QuaternionKeyFields::Reflect(p.mRot, q.mRot);
        t.mTrans = Vector3KeyFields::Reflect(p.mTrans, q.mTrans);
        return t;
    }
    // Without keys an absolute transform track answers all zeros, the rotation included.
    static Key Empty(bool additive) { return AnimatedValueRules<Transform>::Empty(additive); }
};

template <class Fields> class BitPackedKeyTrack : public AnimationValueInterfaceBase {
public:
    using Key = typename Fields::Key;
    using Rules = AnimatedValueRules<Key>;
    static constexpr int kFields = Fields::kFields;
    static constexpr uint32_t kCountBits = 14;
    static constexpr uint32_t kHeaderBits = kCountBits + 3 * kFields + 4 + 4 + 3 + 2 + 1;

    MetaClassDescription *GetValueClassDescription() override { return ::GetMetaClassDescription<Key>(); }
    // Reads the key-data envelope and the key times, checks both, and resets the decoder. The
    // word is not used. Answers failure (the track then has no keys) when a stream could not be
    // read or is damaged; write mode writes nothing and answers failure.
    int Serialize(AnimationLoadContext &context, uint16_t groupWord) override;
    // *pComputedValue is a ComputedValue<Key>; the contribution argument is not used.
    void ComputeValue(void *pComputedValue, float time, float contribution) override;

    uint32_t GetKeyCount() const { return mKeyCount; }
    // How many keys the decoder has decoded since the track was read (for the benchmarks).
    uint64_t GetDecodeCount() const { return mDecodeCount; }

protected:
    // The class name for messages.
    virtual const char *TrackClassName() const = 0;

private:
    void ReadStreamHeader();
    void ResetDecoder();
    // Decodes the next key into the ring; false when a block header is invalid.
    bool DecodeNextKey();
    bool ReadBlockHeader();
    bool Validate();
    Key Interpolate(float t) const;
    const Key &RingKey(int back) const { return mRing[(mRingHead - back) & 3]; }

    KeyTimeStream mKeyTimes;
    BitStreamView mKeyData;
    Key mRing[4] = {Fields::Start(), Fields::Start(), Fields::Start(), Fields::Start()};
    float mDelta[kFields] = {};
    float mScale = 0.0f;
    uint32_t mModeHistory = 0;
    uint64_t mDecodeCount = 0;
    uint16_t mKeyCount = 0;
    int16_t mDecodedIndex = -1;
    bool mbSecondOrder = false;
    uint8_t mWidths[kFields] = {};
    uint8_t mBlockLength = 1;
    uint8_t mMode = 0;
    uint8_t mBlockCounter = 0;
    uint8_t mRingHead = 0;
    // From the stream header.
    uint8_t mWidthBits[kFields] = {};
    uint8_t mScaleBits = 0;
    uint8_t mTableIndex = 0;
    uint8_t mLengthBits = 1;
    uint8_t mInitialMode = 0;
    bool mbModePerBlock = false;
};

extern template class BitPackedKeyTrack<Vector3KeyFields>;
extern template class BitPackedKeyTrack<QuaternionKeyFields>;
extern template class BitPackedKeyTrack<TransformKeyFields>;

class CompressedVector3Keys2 final : public BitPackedKeyTrack<Vector3KeyFields> {
public:
    static constexpr const char kMetaTypeName[] = "class CompressedVector3Keys2";
    MetaClassDescription *GetMetaClassDescription() override;
    // One member, the base "Baseclass_AnimationValueInterfaceBase"; no operations.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

protected:
    const char *TrackClassName() const override { return "CompressedVector3Keys2"; }
};

class CompressedQuaternionKeys2 final : public BitPackedKeyTrack<QuaternionKeyFields> {
public:
    static constexpr const char kMetaTypeName[] = "class CompressedQuaternionKeys2";
    MetaClassDescription *GetMetaClassDescription() override;
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

protected:
    const char *TrackClassName() const override { return "CompressedQuaternionKeys2"; }
};

class CompressedTransformKeys final : public BitPackedKeyTrack<TransformKeyFields> {
public:
    static constexpr const char kMetaTypeName[] = "class CompressedTransformKeys";
    MetaClassDescription *GetMetaClassDescription() override;
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

protected:
    const char *TrackClassName() const override { return "CompressedTransformKeys"; }
};
