// K7RenderInst: one draw of one frame. A render object fills one per draw and adds it to a
// render pass of a K7RenderInstManager; the manager sorts the pass and hands each instance to
// its effect (K7Effect::Draw), or, without an effect, back to its render object. The record
// holds the submitter, the effect, the eight parameter blocks (one per kind, null where the draw
// needs none), the render-state key, the depth that orders pass 0, the vertex buffers whose
// elements feed the streams, an optional index buffer with the smallest and largest vertex index
// the ranges reach, the ranges to draw and the link of its pass list.
//
// The record and its lists are plain links to storage the caller owns (the frame's linear heap,
// which drops them at the end of the frame, or the stack for a one-off draw); the record owns
// nothing. AddDrawRange and AddVertexStream take their nodes from the frame heap and put them in
// front, so ranges are issued in the reverse order of adding; AddRange and AddVertexBuffer link
// a caller's node at the end.
// Invariant: every index a range of an indexed draw reaches lies in [mMinIndex, mMaxIndex].
#pragma once

#include <cstdint>

#include "Render/Device/K7EffectParameterInterface.h"
#include "Render/Device/K7RenderStateBlock.h"

class K7Effect;
class K7IndexBuffer;
class K7VertexBuffer;
class RenderObjectInterface;

// The sort key of an instance its owner keeps from frame to frame: the words a pass's sort
// gathers from the instance (its object's layer, its effect, its render state and the hashes of
// blocks 0 to 4), kept by the sort and read again while they hold. The owner forgets them
// (mbGathered false) whenever one of those may have changed: when it writes the instance's
// effect, state, object or blocks, and when K7SortKeySources finds a new layer or hash.
struct K7KeptSortKey {
    static constexpr int kWords = 6;
    uint64_t mWords[kWords];
    bool mbGathered = false;
};

// What an owner's kept sort keys were gathered from outside the instances: the layer of their
// render object and the hash serials of blocks 0 to 4 (0 for a missing one), checked once a
// frame for all the instances that share them.
struct K7SortKeySources {
    static constexpr int kBlocks = 5;
    int32_t mLayer = 0;
    uint64_t mSerials[kBlocks] = {};
    bool mbTaken = false;

    // Whether these are still the sources; when not, takes the new ones, and the keys gathered
    // from the old ones are to be forgotten.
    bool Hold(int32_t layer, K7EffectParameterInterface *const *blocks) {
        bool same = mbTaken && layer == mLayer;
        for (int kind = 0; kind < kBlocks; ++kind) {
            const uint64_t serial = blocks[kind] != nullptr ? blocks[kind]->GetStateHashSerial() : 0u;
            same = same && serial == mSerials[kind];
            mSerials[kind] = serial;
        }
        mLayer = layer;
        mbTaken = true;
        return same;
    }
};

struct K7RenderInst {
    // Primitives start..start+count of one kind (the D3DPRIMITIVETYPE of the same number, 1 to 6).
    // Starts and counts are 32-bit: a text page's index runs may lie beyond 65535.
    struct Range {
        uint32_t mStart = 0;
        uint32_t mCount = 0;
        uint16_t mPrimitiveType = 4;
        Range *mpNext = nullptr;
    };
    struct VertexBufferLink {
        K7VertexBuffer *mpBuffer = nullptr;
        VertexBufferLink *mpNext = nullptr;
    };

    // Provided, not defaulted: every member has its own initialiser, and a made instance (the
    // frame heap value-initialises what it makes) is not zeroed whole before they run.
    K7RenderInst() {}

    RenderObjectInterface *mpRenderObject = nullptr;
    K7Effect *mpEffect = nullptr;
    K7EffectParameterInterface *mpParameters[K7EffectParameterInterface::eKindCount] = {};
    K7RenderStateBlock mRenderState; // the device's default key
    float mDepth = 0.0f;
    Range *mpRanges = nullptr;
    VertexBufferLink *mpVertexBuffers = nullptr;
    K7IndexBuffer *mpIndexBuffer = nullptr;
    uint32_t mMinIndex = 0;
    uint32_t mMaxIndex = 0xFFFF;
    K7RenderInst *mpNext = nullptr;
    // Set by an owner that keeps the instance from frame to frame: where the sort keeps its key.
    // Null: the key is gathered afresh at every sort.
    K7KeptSortKey *mpKeptKey = nullptr;

    // A node from the frame heap in front of the ranges (nothing when the heap has no room).
    void AddDrawRange(int32_t primitiveType, int32_t start, int32_t count);
    // A node from the frame heap in front of the vertex buffers.
    void AddVertexStream(K7VertexBuffer *buffer);
    void SetIndexBuffer(K7IndexBuffer *buffer) { mpIndexBuffer = buffer; }
    void SetVertexRange(int32_t minIndex, int32_t maxIndex) {
        mMinIndex = static_cast<uint32_t>(minIndex);
        mMaxIndex = static_cast<uint32_t>(maxIndex);
    }
    // The OR of the variance bits of the blocks present (the key adds none).
    uint32_t GetFeatureMask() const { return FeatureMaskOf(mpParameters); }
    static uint32_t FeatureMaskOf(K7EffectParameterInterface *const (&blocks)[K7EffectParameterInterface::eKindCount]) {
        uint32_t mask = 0;
        for (const K7EffectParameterInterface *block : blocks)
            if (block != nullptr)
                mask |= block->GetVarianceFlags();
        return mask;
    }

    // Appends a caller-owned link at the end of its list.
    void AddRange(Range &range) {
        range.mpNext = nullptr;
        Range **at = &mpRanges;
        while (*at != nullptr)
            at = &(*at)->mpNext;
        *at = &range;
    }
    void AddVertexBuffer(VertexBufferLink &link) {
        link.mpNext = nullptr;
        VertexBufferLink **at = &mpVertexBuffers;
        while (*at != nullptr)
            at = &(*at)->mpNext;
        *at = &link;
    }
};
