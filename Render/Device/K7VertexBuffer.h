// K7VertexBuffer: vertices of one fixed size in a device vertex buffer, with the table of device
// input streams the buffer feeds. A render resource: it counts the bytes it holds as video
// memory and hears the device-lost pass.
//
// So far the holder the device binds (RenderDevice::SetStreamSource): the device buffer, the
// vertex count and size, the element table; whoever fills it makes the device buffer. And the
// readers of compressed vertex elements that a buffer's loader calls when the buffer's
// compression bit is set: each reads one element from the meta stream and decodes it
// (VertexFrameCodecs) straight into the destination the loader gives, count vertices at the given
// stride; the element's byte block passes through a temporary buffer released before the reader
// returns. Each answers whether the element was read and decoded whole; a damaged element (short
// stream, a run past the vertex count, a width above 31 bits, a raw float that is not finite, a
// stride too small for the element) answers false and writes nothing outside count x stride
// bytes. Writing a compressed element is not supported: in write mode the readers answer false
// and write nothing.
//
// Stored forms of compressed elements (little-endian):
//   positions           u32 n; n bytes: one position frame over all vertices
//   normals             u8 R, u8 theta width bits, u8 phi width bits, u8 run-length bits;
//                       f32 min, max, theta0, phi0; u32 n; n bytes
//   blend weights       the same header with the bits of the two weight widths and f32 min,
//                       max, w0, w1
//   texture coordinates the same header with the bits of the u and v widths and f32 min, max,
//                       first u, first v
// Invariant: the buffer owns one reference on its device buffer, released with it.
#pragma once

#include <cstdint>

#include "Core/Reflection/Flags.h"
#include "Render/Device/K7RenderResource.h"

class IDirect3DVertexBuffer9;
class MetaStream;

class K7VertexBuffer : public K7RenderResource {
public:
    static constexpr int kStreamCount = 12;

    struct VertexElement {
        int32_t mOffset = 0;
        int32_t mComponentCount = 0;
        int32_t mComponentType = 0; // 1 float, 3 unsigned byte, 0 unused
    };

    K7VertexBuffer() = default;
    K7VertexBuffer(const K7VertexBuffer &) = delete;
    K7VertexBuffer &operator=(const K7VertexBuffer &) = delete;
    ~K7VertexBuffer() override { Release(); }

    // Releases the device buffer (the counted size stays until the buffer is made again).
    void Release();

    // Compressed elements. Positions: three floats a vertex (stride at least 12).
    static bool ReadCompressedPositions(MetaStream &stream, void *destination, uint32_t vertexCount, uint32_t stride);
    // Three floats a vertex; referenceAngles holds a (theta, phi) pair of floats per vertex.
    static bool ReadCompressedNormals(MetaStream &stream, void *destination, uint32_t vertexCount, uint32_t stride,
                                      const float *referenceAngles);
    // Three weights a vertex (stride at least 12).
    static bool ReadCompressedWeights(MetaStream &stream, void *destination, uint32_t vertexCount, uint32_t stride);
    // Two floats a vertex (stride at least 8).
    static bool ReadCompressedTexCoords(MetaStream &stream, void *destination, uint32_t vertexCount, uint32_t stride);

    IDirect3DVertexBuffer9 *mpVertexBuffer = nullptr;
    VertexElement mElements[kStreamCount];
    bool mbLocked = false;
    int32_t mNumVerts = 0;
    int32_t mVertSize = 0;
    void *mpLockedData = nullptr;
    int32_t mType = 0;
    int32_t mUsage = 0;
    Flags mFlags;
};
