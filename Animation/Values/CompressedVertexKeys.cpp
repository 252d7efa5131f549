// Vertex animation tracks: reading, checking, the two-frame decoder and evaluation.
#include "Animation/Values/CompressedVertexKeys.h"

#include "Render/Device/VertexFrameCodecs.h"
#include "Core/Reflection/MetaStream.h"

using namespace PackedStreams;

namespace {

// Decodes morph tracks into a pair of neighbouring frames and blends between them. Every frame
// after the first is a delta against its predecessor, so decoding runs forward only and an earlier
// time costs a restart from frame 0. Serialize reads the stream, checks the key times and then the
// frames, and rewinds; ComputeValue finds the interval, moves the pair forward and answers from
// it. Playback relies on the bit position, mDecodedIndex and the two frames staying in step: the
// next bits belong to frame mDecodedIndex + 2.
constexpr uint32_t kStride = K7VertexSampleDataBase::kSampleSize;

uint8_t *SamplesOf(K7VertexSampleDataBase &record) { return static_cast<uint8_t *>(record.GetItemMutable(0)); }
const uint8_t *SamplesOf(const K7VertexSampleDataBase &record) { return static_cast<const uint8_t *>(record.GetItem(0)); }

bool ReadU16(MetaStream &stream, uint16_t &value) {
    uint8_t bytes[2] = {0, 0};
    if (stream.ReadBytes(bytes, 2) != 2)
        return false;
    // Low byte first: the bytes 0x34 0x12 give 0x1234.
    value = uint16_t(bytes[0] | bytes[1] << 8);
    return true;
}

} // namespace

template <class S> bool CompressedVertexKeys<S>::DecodeFirstFrame(K7VertexSampleDataBase &into) {
    ++mDecodeCount;
    if constexpr (Sample::kNormals)
        return DecodeNormalFrame(SamplesOf(into), mVertexCount, kStride, mKeyData);
    else
        return DecodePositionFrame(SamplesOf(into), mVertexCount, kStride, mKeyData);
}

template <class S>
bool CompressedVertexKeys<S>::DecodeDeltaFrame(K7VertexSampleDataBase &into, const K7VertexSampleDataBase &from) {
    ++mDecodeCount;
    if constexpr (Sample::kNormals)
        return DecodeNormalDeltaFrame(SamplesOf(into), SamplesOf(from), mVertexCount, kStride, kStride, mKeyData);
    else
        return DecodePositionDeltaFrame(SamplesOf(into), SamplesOf(from), mVertexCount, kStride, kStride, mKeyData);
}

template <class S> bool CompressedVertexKeys<S>::ResetDecoder() {
    mDecodedIndex = 0;
    // Stays false until the needed frames are decoded, so after an early return ComputeValue
    // answers without samples.
    mbFramesReady = false;
    if (mKeyCount == 0)
        return true;
    for (Sample *frame : {&mFrameA, &mFrameB})
        if (!frame->MakeUnique() || !frame->GetSampleData()->Resize(mVertexCount))
            return false;
    mKeyData.SetPosition(0);
    if (!DecodeFirstFrame(*mFrameA.GetSampleData()))
        return false;
    // Frame 1 builds on frame 0, so A must be complete first. A track of one key leaves B
    // undecoded.
    if (mKeyCount >= 2 && !DecodeDeltaFrame(*mFrameB.GetSampleData(), *mFrameA.GetSampleData()))
        return false;
    mbFramesReady = true;
    return true;
}

template <class S> bool CompressedVertexKeys<S>::Validate() {
    if (!ResetDecoder())
        return false;
    for (uint32_t k = 2; k < mKeyCount; ++k) {
        // After the swap A holds frame k - 1, the base of the delta, and B holds frame k - 2,
        // which is overwritten with frame k.
        mFrameA.Swap(mFrameB);
        if (!DecodeDeltaFrame(*mFrameB.GetSampleData(), *mFrameA.GetSampleData()))
            return false;
    }
    return true;
}

template <class S> int CompressedVertexKeys<S>::Serialize(AnimationLoadContext &context, uint16_t) {
    MetaStream *stream = context.mpStream;
    if (stream == nullptr || stream->IsWrite())
        return eMetaOpFail;
    bool read = ReadEnvelope(context, mKeyData, true);
    // The chain keeps the stream's order and stops at the first failure, so no later field is read
    // from a wrong position.
    read = read && ReadU16(*stream, mKeyCount) && ReadU16(*stream, mVertexCount);
    read = read && mKeyTimes.Serialize(context);
    const char *damage = nullptr;
    if (!read)
        damage = "could not be read";
    else if (!mKeyTimes.Validate(mKeyCount))
        damage = "has key times past the end of their stream or fields that cannot be decoded";
    else if (!Validate())
        damage = "has frames past the end of its stream or that cannot be decoded";
    if (damage != nullptr) {
        ReportDamagedTrack(TrackClassName(), context, damage);
        // Without keys the ResetDecoder below returns before it touches the buffers, and
        // mbFramesReady stays false.
        mKeyCount = 0;
    }
    mDecodeCount = 0;
    ResetDecoder();
    return damage == nullptr ? eMetaOpSucceed : eMetaOpFail;
}

template <class S> void CompressedVertexKeys<S>::ComputeValue(void *pComputedValue, float time, float) {
    auto &out = *static_cast<ComputedValue<Sample> *>(pComputedValue);
    if (mKeyCount == 0 || !mbFramesReady) {
        out.mValue.Clear();
        out.mContribution = 0.0f;
        return;
    }
    float t0, t1;
    const int32_t a = mKeyTimes.FindInterval(time, mKeyCount, t0, t1);
    if (a < int32_t(mDecodedIndex) && !ResetDecoder()) {
        out.mValue.Clear();
        out.mContribution = 0.0f;
        return;
    }
    // The second condition stops once B is the last frame. With 4 keys and a = 3 the pair goes
    // from (0, 1) to (1, 2) to (2, 3) and stays there; stepping back to a = 2 then needs no
    // rewind.
    while (int32_t(mDecodedIndex) < a && mDecodedIndex + 2 < mKeyCount) {
        // The buffers change roles; B is made the track's own before the next frame goes in.
        mFrameA.Swap(mFrameB);
        if (!mFrameB.MakeUnique())
            break;
        DecodeDeltaFrame(*mFrameB.GetSampleData(), *mFrameA.GetSampleData());
        ++mDecodedIndex;
    }
    if (a + 1 < int32_t(mKeyCount)) {
        const float t = KeyTimeStream::Weight(time, t0, t1);
        out.mValue.SetToLerp(mFrameA, mFrameB, t);
    } else {
        // At the last key the answer is B, or A when the track has a single frame and B was never
        // filled.
        out.mValue.CopySamplesFrom(mKeyCount >= 2 ? mFrameB : mFrameA);
    }
    out.mContribution = 1.0f;
}

// The member definitions live in this source, and the header declares both instances extern, so
// users of the header link against these two.
template class CompressedVertexKeys<K7PositionSampleData>;
template class CompressedVertexKeys<K7NormalSampleData>;

MetaClassDescription *CompressedVertexPositionKeys::GetMetaClassDescription() {
    return ::GetMetaClassDescription<CompressedVertexPositionKeys>();
}
void CompressedVertexPositionKeys::InitMetaClassDescription(MetaClassDescription *pDesc) {
    DescribeValueClass<CompressedVertexPositionKeys>(pDesc);
}

MetaClassDescription *CompressedVertexNormalKeys::GetMetaClassDescription() {
    return ::GetMetaClassDescription<CompressedVertexNormalKeys>();
}
void CompressedVertexNormalKeys::InitMetaClassDescription(MetaClassDescription *pDesc) {
    DescribeValueClass<CompressedVertexNormalKeys>(pDesc);
}
