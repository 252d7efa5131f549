// K7VertexBuffer: vertices of one fixed size in a device vertex buffer.
//
// So far the least of it: the readers of compressed vertex elements that a buffer's loader calls
// when the buffer's compression bit is set. Each reads one element from the meta stream and
// decodes it (VertexFrameCodecs) straight into the destination the loader gives, count vertices
// at the given stride; the element's byte block passes through a temporary buffer released
// before the reader returns. Each answers whether the element was read and decoded whole; a
// damaged element (short stream, a run past the vertex count, a width above 31 bits, a raw float
// that is not finite, a stride too small for the element) answers false and writes nothing
// outside count x stride bytes. Writing a compressed element is not supported: in write mode
// the readers answer false and write nothing.
//
// Stored forms (little-endian):
//   positions           u32 n; n bytes: one position frame over all vertices
//   normals             u8 R, u8 theta width bits, u8 phi width bits, u8 run-length bits;
//                       f32 min, max, theta0, phi0; u32 n; n bytes
//   blend weights       the same header with the bits of the two weight widths and f32 min,
//                       max, w0, w1
//   texture coordinates the same header with the bits of the u and v widths and f32 min, max,
//                       first u, first v
#pragma once

#include <cstdint>

class MetaStream;

class K7VertexBuffer {
public:
    // Three floats a vertex (stride at least 12).
    static bool ReadCompressedPositions(MetaStream &stream, void *destination, uint32_t vertexCount, uint32_t stride);
    // Three floats a vertex; referenceAngles holds a (theta, phi) pair of floats per vertex.
    static bool ReadCompressedNormals(MetaStream &stream, void *destination, uint32_t vertexCount, uint32_t stride,
                                      const float *referenceAngles);
    // Three weights a vertex (stride at least 12).
    static bool ReadCompressedWeights(MetaStream &stream, void *destination, uint32_t vertexCount, uint32_t stride);
    // Two floats a vertex (stride at least 8).
    static bool ReadCompressedTexCoords(MetaStream &stream, void *destination, uint32_t vertexCount, uint32_t stride);
};
