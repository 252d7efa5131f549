// CompressedVertexPositionKeys and CompressedVertexNormalKeys: animation tracks that morph every
// vertex of a mesh. Each key is a whole frame of positions or normals (three floats a vertex);
// the frames are stored back to back in one bit stream (VertexFrameCodecs): frame 0 as a position
// or normal frame, every later frame as a delta frame against the one before it. Key times are a
// KeyTimeStream.
//
// Track stream (read mode): the key data's byte count n (unsigned 16-bit, no escape), n bytes in
// a piece of the animation's key block, the key count and the vertex count (unsigned 16-bit
// each), then the key-time envelope.
//
// The decoder keeps two frames: A, the frame of the decoded index, and B, the one after it. At a
// time x in the interval of key a it moves forward (A and B exchange their buffers, B is made the
// track's own and the next delta frame decoded into it) until A is frame a or B the last frame;
// a time before A rewinds it to frames 0 and 1. The answer is a private copy of A blended toward
// B by the interval weight (normals are not renormalised), or of B at and after the last key;
// it always goes to mValue, additive or not, with contribution 1. A track of one frame answers
// that frame at every time. Buffers handed out earlier are never written again: a buffer is made
// private before anything is decoded into it.
//
// Reading decodes every frame once: a track whose frames pass their stream, whose runs pass the
// vertex count, whose widths pass 31 bits or whose raw floats are not finite, or whose key times
// are damaged, is kept without keys (no samples, contribution 0) and named in one console line.
// Invariants: a track with keys has validated streams and holds two frame buffers of its vertex
// count; mDecodedIndex + 1 < mKeyCount unless the track has one key.
#pragma once

#include <cstdint>

#include "Animation/Mixers/K7VertexBufferSample.h"
#include "Animation/Values/AnimatedValueInterface.h"
#include "Animation/Values/KeyTimeStream.h"
#include "Animation/Values/PackedStreams.h"

template <class S> class CompressedVertexKeys : public AnimationValueInterfaceBase {
public:
    using Sample = K7VertexBufferSample<S, K7HeapAllocator>;

    MetaClassDescription *GetValueClassDescription() override { return ::GetMetaClassDescription<Sample>(); }
    // Reads the track stream, decodes every frame once, resets the decoder. Failure (the track
    // then has no keys) when the stream could not be read or is damaged; write mode writes
    // nothing and answers failure.
    int Serialize(AnimationLoadContext &context, uint16_t groupWord) override;
    // *pComputedValue is a ComputedValue<Sample>; the contribution argument is not used.
    void ComputeValue(void *pComputedValue, float time, float contribution) override;

    uint32_t GetKeyCount() const { return mKeyCount; }
    uint32_t GetVertexCount() const { return mVertexCount; }
    // Frames decoded since the track was read (for the benchmarks).
    uint64_t GetDecodeCount() const { return mDecodeCount; }

protected:
    virtual const char *TrackClassName() const = 0;

private:
    // Frames 0 and 1 into A and B; false when buffers could not be had or a frame is damaged.
    bool ResetDecoder();
    bool DecodeFirstFrame(K7VertexSampleDataBase &into);
    bool DecodeDeltaFrame(K7VertexSampleDataBase &into, const K7VertexSampleDataBase &from);
    bool Validate();

    KeyTimeStream mKeyTimes;
    BitStreamView mKeyData;
    Sample mFrameA;
    Sample mFrameB;
    uint64_t mDecodeCount = 0;
    uint16_t mKeyCount = 0;
    uint16_t mVertexCount = 0;
    uint16_t mDecodedIndex = 0;
    bool mbFramesReady = false;
};

extern template class CompressedVertexKeys<K7PositionSampleData>;
extern template class CompressedVertexKeys<K7NormalSampleData>;

class CompressedVertexPositionKeys final : public CompressedVertexKeys<K7PositionSampleData> {
public:
    static constexpr const char kMetaTypeName[] = "class CompressedVertexPositionKeys";
    MetaClassDescription *GetMetaClassDescription() override;
    // One member, the base "Baseclass_AnimationValueInterfaceBase"; no operations.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

protected:
    const char *TrackClassName() const override { return "CompressedVertexPositionKeys"; }
};

class CompressedVertexNormalKeys final : public CompressedVertexKeys<K7NormalSampleData> {
public:
    static constexpr const char kMetaTypeName[] = "class CompressedVertexNormalKeys";
    MetaClassDescription *GetMetaClassDescription() override;
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

protected:
    const char *TrackClassName() const override { return "CompressedVertexNormalKeys"; }
};
