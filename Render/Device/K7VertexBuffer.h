// K7VertexBuffer: a count of vertices of one fixed size in a device vertex buffer, with the
// table of device input streams (slots 0..11) the buffer feeds and at which byte offset. A render
// resource: it counts the bytes its device buffer holds as video memory and hears the
// device-lost pass. Not a resource file of its own: a mesh writes its four members (16 bytes:
// mNumVerts, mVertSize, mType, mFlags, no block sizes) and follows them with the vertex data.
//
// Static buffers (usage 0) live in the managed pool and keep their contents through a device
// reset; buffers read from a file are always static. Dynamic buffers (usage 1) live in the
// default pool, are write-only and always locked with discard: the device-lost pass releases
// them and the next lock makes a new, empty one.
//
// The vertex data block of a file: raw, exactly mNumVerts x mVertSize bytes (SerializeVertexData);
// a buffer flagged compressed (mFlags bit 0) was read through one of the readers below, which
// take the locked data, the vertex count and the stride (Lock, then mpLockedData, mNumVerts,
// mVertSize). A buffer is never written compressed: writing clears the bit and the data goes raw.
//
// Invariants: mbLocked implies a device buffer and mpLockedData pointing at mNumVerts x mVertSize
// bytes; the counted video memory is what the device buffer holds (0 when the device refused it;
// a released dynamic buffer keeps its count until it is made again or destroyed); the buffer
// owns one reference on its device buffer.
//
// The readers of compressed vertex elements that a buffer's loader calls when the buffer's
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
#pragma once

#include <cstdint>

#include "Core/Reflection/Flags.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Render/Device/K7RenderResource.h"

class D3DMesh;
class IDirect3DVertexBuffer9;
class MetaStream;

class K7VertexBuffer : public K7RenderResource {
public:
    static constexpr const char kMetaTypeName[] = "class K7VertexBuffer";
    static constexpr int kStreamCount = 12;

    enum Usage : int32_t { eStatic = 0, eDynamic = 1 };
    // What the vertices hold (mType).
    enum DataType : int32_t {
        ePositions = 1,
        eDirections = 2, // normals, smooth normals, tangents
        eTexCoords = 3,
        eBlendWeights = 4,
        eBlendIndices = 5,
        eVertexAlpha = 6,
    };
    enum ComponentType : int32_t { eUnused = 0, eFloat = 1, eUnsignedByte = 3 };
    enum FlagBits : uint32_t { eCompressed = 0x1 };

    struct VertexElement {
        int32_t mOffset = 0;
        int32_t mComponentCount = 0;
        int32_t mComponentType = eUnused;
    };

    K7VertexBuffer() = default;
    // A copy is a new, empty buffer: nothing of the source is taken.
    K7VertexBuffer(const K7VertexBuffer &) : K7VertexBuffer() {}
    K7VertexBuffer &operator=(const K7VertexBuffer &) = delete;
    ~K7VertexBuffer() override { Release(); }

    // Releases any device buffer, takes the four values and makes the device buffer; false when
    // the device refused it (with vertices to hold). The element table stays as it was.
    bool Init(int32_t numVerts, int32_t vertSize, int32_t type, int32_t usage);
    // Makes the device buffer when there is none and the count is positive.
    void Create();
    // Releases the device buffer (the counted size stays until the buffer is made again).
    void Release();
    // Makes mpLockedData valid: true when the buffer is locked afterwards (or has no vertices).
    // Locks do not nest: a second lock does nothing, the first unlock unlocks.
    bool Lock(bool readOnly);
    bool Unlock();
    // Copies one vertex into the locked data (the caller keeps the index below mNumVerts).
    void WriteVertex(int32_t index, const void *source);
    // Slot 0..11: the stream index this buffer feeds; others are ignored.
    void SetVertexElement(int32_t slot, int32_t offset, int32_t componentCount, int32_t componentType);
    bool IsCompressed() const { return (mFlags.mFlags & eCompressed) != 0; }
    // Dynamic buffers give their device buffer back; static ones keep it.
    void OnDeviceLost() override;

    // Compressed elements. Positions: three floats a vertex (stride at least 12).
    static bool ReadCompressedPositions(MetaStream &stream, void *destination, uint32_t vertexCount, uint32_t stride);
    // Three floats a vertex; referenceAngles holds a (theta, phi) pair of floats per vertex.
    static bool ReadCompressedNormals(MetaStream &stream, void *destination, uint32_t vertexCount, uint32_t stride,
                                      const float *referenceAngles);
    // Three weights a vertex (stride at least 12).
    static bool ReadCompressedWeights(MetaStream &stream, void *destination, uint32_t vertexCount, uint32_t stride);
    // Two floats a vertex (stride at least 8).
    static bool ReadCompressedTexCoords(MetaStream &stream, void *destination, uint32_t vertexCount, uint32_t stride);

    // The raw vertex data block, read (into a new static buffer of the size just read) or
    // written; false on a short read, a size that is negative or past the end, or no device
    // buffer.
    bool SerializeVertexData(MetaStream &stream);
    // Moves mNumVerts x mVertSize bytes between the stream and `buffer`.
    bool TransferBytes(MetaStream &stream, void *buffer);

    // A mesh's stream blocks (D3DMeshStreams.cpp), after the buffer's members: raw or, with the
    // compression bit, through the readers above, decoded straight into the locked buffer unless
    // the mesh keeps rest samples of the first vertices. Writing is always raw. False when the
    // block did not move whole (a reason is on the stream when it was the data's fault).
    bool SerializePositions(MetaStream &stream, D3DMesh &mesh);
    // Normals (isNormalStream) or tangents; `references` holds the reference directions of a
    // compressed stream (a pair per vertex), null otherwise.
    bool SerializeDirections(MetaStream &stream, D3DMesh &mesh, const float *references, bool isNormalStream);
    bool SerializeTexCoords(MetaStream &stream, D3DMesh &mesh);
    bool SerializeBlendWeights(MetaStream &stream, D3DMesh &mesh);

    // Members mNumVerts, mVertSize, mType, mFlags; operation 20 the member walk (writing first
    // clears the compressed bit).
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    // --- Fields, in the order the object keeps them ------------------------------------------
    IDirect3DVertexBuffer9 *mpVertexBuffer = nullptr;
    VertexElement mElements[kStreamCount];
    bool mbLocked = false;
    int32_t mNumVerts = 0;
    int32_t mVertSize = 0;
    void *mpLockedData = nullptr;
    int32_t mType = 0;
    int32_t mUsage = eStatic;
    Flags mFlags;

private:
    // mNumVerts x mVertSize, or -1 when negative or too large for a device buffer.
    int64_t DataSize() const;
};

// The render layer's two screen-quad buffers (positions in slot 0, texture coordinates in
// slot 1), made once by the static resources; null before.
K7VertexBuffer *GetScreenQuadPositions();
K7VertexBuffer *GetScreenQuadTexCoords();
// Destroys both screen-quad buffers that exist.
void ReleaseScreenQuadBuffers();
