// The codecs of whole frames of vertex positions and normals, shared by the vertex animation
// tracks (CompressedVertexPositionKeys, CompressedVertexNormalKeys) and by the compressed vertex
// elements of vertex buffers (K7VertexBuffer::ReadCompressed*). Each reads from a bit stream at
// its cursor (the bit order and dequantisation of packed fields, Core/Bits/PackedFields.h) and
// leaves the cursor after what it read; samples are three floats written at the given stride.
//
// Frame headers (bits, in order): a position frame, a position delta frame and a normal delta
// frame: scale-code bits R (4), the bits of the X, Y and Z width fields (3 each), the bits of the
// run-length field (4); a normal frame: R (4), the bits of the two angle width fields (3 each),
// run-length bits (4). Then the raw floats min and max, then blocks until the runs cover the
// vertices. Block: a scale flag (1: a code of R bits, DequantizeRange(code, R, min, max); 0: a raw
// float), the component widths, the run length. Per vertex of a run:
//   position frame        a repeat flag; when 0, X, Y, Z fields added to a running position
//                         that starts at (0, 0, 0); the vertex is the running position
//   position delta frame  nothing when the source vertex lies within a squared distance below
//                         1e-8 of the last source vertex coded (the vertex repeats the last
//                         output); else X, Y, Z fields: source + dequantised values
//   normal frame          two angle fields added to running angles (theta, phi) from (0, 0); the
//                         vertex is (cos theta sin phi, sin theta sin phi, cos phi)
//   normal delta frame    X, Y, Z fields: source + dequantised values, normalised (a vector
//                         shorter than 1e-20 stays as it is)
// A run of 0 vertices is allowed: the next block follows.
//
// The element codecs of vertex buffers carry their header in the meta stream (an ElementHeader)
// and their first vertex as floats; their blocks have two widths and cover the vertices after
// the first.
//
// Every codec answers false, leaving what it wrote so far, when the stream ends before the
// frame does, a run passes the vertex count, a width passes 31 bits, or a raw float (min, max,
// a block scale) is not finite; a stream that decodes never makes a codec write outside the
// count x stride bytes it was given.
#pragma once

#include <cstdint>

#include "Core/Bits/BitBuffer.h"

bool DecodePositionFrame(uint8_t *destination, uint32_t vertexCount, uint32_t stride, BitBuffer &bits);
bool DecodeNormalFrame(uint8_t *destination, uint32_t vertexCount, uint32_t stride, BitBuffer &bits);
bool DecodePositionDeltaFrame(uint8_t *destination, const uint8_t *source, uint32_t vertexCount,
                              uint32_t destinationStride, uint32_t sourceStride, BitBuffer &bits);
bool DecodeNormalDeltaFrame(uint8_t *destination, const uint8_t *source, uint32_t vertexCount,
                            uint32_t destinationStride, uint32_t sourceStride, BitBuffer &bits);

// The meta-stream part of a compressed normal, blend-weight or texture-coordinate element: the
// scale-code bits R, the bits of the two width fields and of the run-length field, the range
// [min, max] of scale codes, and the first vertex's two values (angles, weights or u and v).
struct VertexElementHeader {
    uint8_t mScaleBits = 0;
    uint8_t mWidthBits[2] = {0, 0};
    uint8_t mRunBits = 0;
    float mMin = 0.0f;
    float mMax = 0.0f;
    float mFirst[2] = {0.0f, 0.0f};
};

// Normals: the first vertex is the unit vector of the header's angles, which start the running
// angles; each further vertex reads a reference flag and two angle fields and takes the running
// angles (flag 1) or its own reference angles (flag 0; two floats per vertex in
// referenceAngles) plus the dequantised pair.
bool DecodeNormalElement(uint8_t *destination, uint32_t vertexCount, uint32_t stride, BitBuffer &bits,
                         const VertexElementHeader &header, const float *referenceAngles);
// Blend weights (three floats): the first vertex is (w0, w1, 1 - w0 - w1); each further vertex
// reads a repeat flag and, when it is 0, two fields added to w0 and w1, the third weight being
// 1 - w0 - w1 again.
bool DecodeWeightElement(uint8_t *destination, uint32_t vertexCount, uint32_t stride, BitBuffer &bits,
                         const VertexElementHeader &header);
// Texture coordinates (two floats): the first vertex is (u, v); each further vertex adds its two
// dequantised fields to the previous pair.
bool DecodeTexCoordElement(uint8_t *destination, uint32_t vertexCount, uint32_t stride, BitBuffer &bits,
                           const VertexElementHeader &header);
