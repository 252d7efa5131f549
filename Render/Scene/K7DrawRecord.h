// K7DrawRecord: what scene rendering hands an effect for one draw (K7Effect::Draw): the eight
// parameter blocks (one per kind, null where the draw needs none), the render-state key, the
// vertex buffers whose elements feed the streams, an optional index buffer with the smallest and
// largest index the ranges reach, and the ranges to draw.
//
// The record and its lists are plain links to storage the caller owns (usually the frame's
// linear heap, which drops them at the end of the frame); the record owns nothing.
// Invariant: every index a range of an indexed draw reaches lies in [mMinIndex, mMaxIndex].
#pragma once

#include <cstdint>

#include "Render/Device/K7EffectParameterInterface.h"
#include "Render/Device/K7RenderStateBlock.h"

class K7IndexBuffer;
class K7VertexBuffer;

struct K7DrawRecord {
    // Primitives start..start+count of one kind (the D3DPRIMITIVETYPE of the same number, 1 to 6).
    struct Range {
        uint16_t mStart = 0;
        uint16_t mCount = 0;
        uint16_t mPrimitiveType = 4;
        Range *mpNext = nullptr;
    };
    struct VertexBufferLink {
        K7VertexBuffer *mpBuffer = nullptr;
        VertexBufferLink *mpNext = nullptr;
    };

    K7EffectParameterInterface *mpParameters[K7EffectParameterInterface::eKindCount] = {};
    K7RenderStateBlock mRenderState;
    Range *mpRanges = nullptr;
    VertexBufferLink *mpVertexBuffers = nullptr;
    K7IndexBuffer *mpIndexBuffer = nullptr;
    uint16_t mMinIndex = 0;
    uint16_t mMaxIndex = 0;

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
