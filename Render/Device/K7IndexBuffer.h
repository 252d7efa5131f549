// K7IndexBuffer: the triangle indices of a mesh in a device index buffer of 16-bit (format 101)
// or 32-bit (format 102) indices, in system memory (so it survives device loss and reset). A
// render resource; not a resource file of its own: a mesh writes its four members (13 bytes:
// mbLocked as '0' or '1', mFormat, mNumIndicies, mFlags, no block sizes) and follows them with
// the index data.
//
// The index data block: raw, exactly mIndexSize x mNumIndicies little-endian indices; or, with
// mFlags bit 0, compressed 16-bit indices: the first index (uint16), the byte length L of a bit
// stream (int32) and the L bytes. The stream is read least significant bit first from 32-bit
// little-endian words; it holds runs, each a header of a 4-bit width and a 7-bit count followed
// by count fields of a sign bit and a width-bit magnitude, each added to (or taken from) the
// running index; every index is the low 16 bits of the running value. Reading checks L, the
// headers and the runs against the stream and the count before a single index is written, and
// decodes straight into the locked buffer under one lock. A buffer is never written compressed:
// writing clears the bit and the data goes raw.
//
// Invariants: once made, the device buffer holds mNumIndicies x mIndexSize bytes and the counted
// video memory is that number (0 when the device refused it); mbLocked implies a device buffer
// and mpLockedData; the buffer owns one reference on its device buffer (a copy shares the device
// buffer through a reference of its own).
#pragma once

#include <cstdint>

#include "Core/Reflection/Flags.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Render/Device/K7RenderResource.h"

class IDirect3DIndexBuffer9;
class MetaStream;

class K7IndexBuffer : public K7RenderResource {
public:
    static constexpr const char kMetaTypeName[] = "class K7IndexBuffer";
    static constexpr int32_t kFormat16 = 101;
    static constexpr int32_t kFormat32 = 102;
    enum FlagBits : uint32_t { eCompressed = 0x1 };

    K7IndexBuffer() { Reset(); }
    // Shares the source's device buffer (a reference of its own); takes its format and count.
    K7IndexBuffer(const K7IndexBuffer &other);
    K7IndexBuffer &operator=(const K7IndexBuffer &) = delete;
    ~K7IndexBuffer() override { Release(); }

    // Unlocked, no device buffer, format 101, no indices.
    void Reset();
    // Releases the device buffer; the count, format and index size become 0.
    void Release();
    // Makes a device buffer of `count` indices of `format` (101 gives 2-byte indices, any other 4);
    // true when it exists afterwards, or when count is 0 (no buffer then).
    bool Create(int32_t count, int32_t format, int32_t usage);
    bool Lock();
    bool Unlock();
    // Writes index i of the locked data (the caller keeps i below mNumIndicies).
    void SetIndex(int32_t i, int32_t value);
    bool IsCompressed() const { return (mFlags.mFlags & eCompressed) != 0; }

    // The index data block after the members, read or written; false (with a message) for a
    // format other than 101 and 102, a count or size the stream cannot hold, a compressed block
    // that does not decode, or a short read.
    bool SerializeIndexData(MetaStream &stream);
    // Reads one compressed block into `output` (mNumIndicies indices); false when it does not
    // decode exactly (the output is then undefined).
    bool DecodeCompressedIndices(MetaStream &stream, uint16_t *output);

    // Members mbLocked, mFormat, mNumIndicies, mFlags; operation 20 the member walk (reading keeps
    // the buffer's own lock state, writing first clears the compressed bit).
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    // --- Fields, in the order the object keeps them ------------------------------------------
    IDirect3DIndexBuffer9 *mpIndexBuffer = nullptr;
    bool mbLocked = false;
    int32_t mFormat = kFormat16;
    int32_t mNumIndicies = 0;
    int32_t mIndexSize = 0;
    void *mpLockedData = nullptr;
    Flags mFlags;
    int32_t mUsage = 0;
};
