// Vertex buffers: the device buffer's life (static in the managed pool, dynamic in the default
// pool), locking, the raw vertex data block, the description, and the readers of compressed
// vertex elements.
#include "Render/Device/K7VertexBuffer.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "Render/Device/VertexFrameCodecs.h"
#include "Core/Allocator.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Platform/D3D9/D3D9Resources.h"
#include "Render/Device/RenderDevice.h"

// Returns the byte count, 0 for an empty buffer, or -1 when a field is negative or the product
// does not fit an int32_t. For example, 70000 vertices of 32000 bytes make 2240000000, which is
// above 2147483647 and gives -1. Callers must therefore tell 0 from a negative result.
int64_t K7VertexBuffer::DataSize() const {
    if (mNumVerts < 0 || mVertSize < 0)
        return -1;
    const int64_t bytes = static_cast<int64_t>(mNumVerts) * mVertSize;
    return bytes > INT32_MAX ? -1 : bytes;
}

// Release comes first because Create does nothing while a device buffer is still held; without it
// the new size would be paired with the old buffer.
bool K7VertexBuffer::Init(int32_t numVerts, int32_t vertSize, int32_t type, int32_t usage) {
    Release();
    mNumVerts = numVerts;
    mVertSize = vertSize;
    mType = type;
    mUsage = usage;
    Create();
    // An empty buffer counts as success although no device object exists. A negative count fails,
    // since Create skips it and DataSize gives -1.
    return mpVertexBuffer != nullptr || DataSize() == 0 || numVerts == 0;
}

// Makes the device buffer from the stored count, size and usage. It returns at once when one is
// already held, which lets Lock call it every time for dynamic buffers.
void K7VertexBuffer::Create() {
    if (mpVertexBuffer != nullptr || mNumVerts <= 0)
        return;
    const int64_t bytes = DataSize();
    IDirect3DDevice9 *device = RenderDevice::GetDevice();
    const bool dynamic = mUsage == eDynamic;
    DWORD usage = dynamic ? D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY : 0;
    if (RenderDevice::GetState().mbSoftwareVertexProcessing)
        usage |= D3DUSAGE_SOFTWAREPROCESSING;
    // The bytes <= 0 test also catches the -1 from DataSize, so the cast to UINT never sees a
    // negative number.
    if (device == nullptr || bytes <= 0 || bytes > kMaxBufferBytes ||
        FAILED(device->CreateVertexBuffer(static_cast<UINT>(bytes), usage, 0, dynamic ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED,
                                          &mpVertexBuffer, nullptr))) {
        // Only what is held counts.
        mpVertexBuffer = nullptr;
        SetVideoMemorySize(0);
        return;
    }
    SetVideoMemorySize(static_cast<int32_t>(bytes));
}

// Drops the device buffer and the lock state but keeps the counts, type and usage, so a later
// Create can rebuild the same buffer.
void K7VertexBuffer::Release() {
    if (mpVertexBuffer != nullptr)
        mpVertexBuffer->Release();
    mpVertexBuffer = nullptr;
    mbLocked = false;
    mpLockedData = nullptr;
}

// Locks do not nest: a second Lock succeeds without touching the device, and a single Unlock ends
// both. An empty buffer also reports success, but mpLockedData is not set, so callers must not
// write through it.
bool K7VertexBuffer::Lock(bool readOnly) {
    if (mbLocked || mNumVerts == 0)
        return true;
    DWORD flags = 0;
    if (mUsage == eDynamic) {
        // After a device loss this makes the buffer again.
        Create();
        // Discarding lets the driver hand out a new block instead of waiting for the GPU. The old
        // contents are then undefined, so vertices have to be written afresh.
        flags = D3DLOCK_DISCARD;
    } else if (readOnly) {
        flags = D3DLOCK_READONLY;
    }
    if (mpVertexBuffer == nullptr)
        return false;
    void *data = nullptr;
    if (SUCCEEDED(mpVertexBuffer->Lock(0, 0, &data, flags))) {
        mpLockedData = data;
        mbLocked = true;
    }
    return mbLocked;
}

// If the device refuses, the buffer stays marked as locked, the pointer is kept and the result is
// false. Unlocking a buffer that is not locked succeeds.
bool K7VertexBuffer::Unlock() {
    if (!mbLocked || mNumVerts == 0)
        return true;
    if (mpVertexBuffer != nullptr && SUCCEEDED(mpVertexBuffer->Unlock())) {
        mbLocked = false;
        mpLockedData = nullptr;
    }
    return !mbLocked;
}

// Needs a successful Lock first, an index from 0 to mNumVerts - 1 and a source of at least
// mVertSize bytes. With 32-byte vertices, index 3 is written at byte 96.
void K7VertexBuffer::WriteVertex(int32_t index, const void *source) {
    std::memcpy(static_cast<uint8_t *>(mpLockedData) + static_cast<size_t>(index) * static_cast<size_t>(mVertSize),
                source, static_cast<size_t>(mVertSize));
}

void K7VertexBuffer::SetVertexElement(int32_t slot, int32_t offset, int32_t componentCount, int32_t componentType) {
    if (slot < 0 || slot >= kStreamCount)
        return;
    mElements[slot] = VertexElement{offset, componentCount, componentType};
}

// Direct3D 9 cannot reset a device while default-pool resources are alive, so dynamic buffers must
// go; the next Lock makes them again, empty. Managed buffers are restored by the runtime and stay.
void K7VertexBuffer::OnDeviceLost() {
    if (mUsage == eDynamic)
        Release();
}

// Moves the whole block in the direction of the stream, and a short transfer is a failure. Zero
// size is tested before the pointer, so an empty buffer passes with a null one.
bool K7VertexBuffer::TransferBytes(MetaStream &stream, void *buffer) {
    const int64_t n = DataSize();
    if (n == 0)
        return true;
    if (n < 0 || buffer == nullptr)
        return false;
    const auto bytes = static_cast<uint32_t>(n);
    if (stream.IsRead())
        return stream.ReadBytes(buffer, bytes) == bytes;
    return stream.WriteBytes(buffer, bytes) == bytes;
}

// mNumVerts and mVertSize must already hold their final values, since they alone decide how many
// bytes are moved. When reading, they size the new buffer too.
bool K7VertexBuffer::SerializeVertexData(MetaStream &stream) {
    if (mNumVerts == 0 || mVertSize == 0)
        return true;
    const int64_t n = DataSize();
    if (stream.IsRead()) {
        // Checked before Init, so a damaged count cannot cause a large allocation for data the
        // stream does not contain.
        if (n < 0 || n > static_cast<int64_t>(stream.GetBytesLeft())) {
            char reason[160];
            std::snprintf(reason, sizeof reason, "vertex data of %d x %d bytes is negative or runs past the end",
                          mNumVerts, mVertSize);
            stream.SetFailed(reason);
            return false;
        }
        // A buffer read from a file is static, made at the size just read.
        if (!Init(mNumVerts, mVertSize, mType, eStatic))
            return false;
    }
    // Writing the stream only reads the vertices, hence a read-only lock in that case.
    if (!Lock(stream.IsWrite()))
        return false;
    const bool moved = TransferBytes(stream, mpLockedData);
    // Unlocked whether or not the transfer worked; the result reports the transfer alone.
    Unlock();
    return moved;
}

// --- Description ----------------------------------------------------------------------------

namespace {

// 20: the member walk. Compressed data is never written (there is no encoder), so a buffer that
// was read compressed is written raw and says so.
int SerializeVertexBuffer(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData) {
    auto *buffer = static_cast<K7VertexBuffer *>(pObj);
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (buffer == nullptr || stream == nullptr)
        return eMetaOpFail;
    // Must happen before the default walk, because mFlags is one of the members that walk writes.
    // The flag is cleared in the object itself, not in a copy.
    if (stream->IsWrite())
        buffer->mFlags.mFlags &= ~uint32_t(K7VertexBuffer::eCompressed);
    return MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData) != eMetaOpFail ? eMetaOpSucceed
                                                                                            : eMetaOpFail;
}

} // namespace

void K7VertexBuffer::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sNumVerts, sVertSize, sType, sFlags;
    // This instance serves only to work out the member offsets.
    const K7VertexBuffer probe;
    using ContainerMeta::OffsetOf;
    MetaBuilder<K7VertexBuffer>(pDesc)
        .Operation<eMetaOpSerialize>(&SerializeVertexBuffer)
        .Member<int32_t>(sNumVerts, "mNumVerts", OffsetOf(probe, &K7VertexBuffer::mNumVerts))
        .Member<int32_t>(sVertSize, "mVertSize", OffsetOf(probe, &K7VertexBuffer::mVertSize))
        .Member<int32_t>(sType, "mType", OffsetOf(probe, &K7VertexBuffer::mType))
        .Member<Flags>(sFlags, "mFlags", OffsetOf(probe, &K7VertexBuffer::mFlags));
}

namespace {

// The element's byte block (u32 n, n bytes) into a temporary buffer that `bits` shows.
bool ReadBlock(MetaStream &stream, std::optional<TempBuffer> &block, BitBuffer &bits) {
    uint32_t n = 0;
    // The length is compared with what is left in the stream before memory is requested, and the
    // upper bound keeps the cast to int32_t below from turning negative.
    if (stream.ReadBytes(&n, 4) != 4 || stream.HasFailed() || n > stream.GetBytesLeft() || n > 0x7FFFFFFFu)
        return false;
    // An empty block still asks for one byte, so that the null test on the next line means a
    // failed allocation and not a length of zero.
    block.emplace(int32_t(n > 0 ? n : 1));
    if (block->GetData() == nullptr || stream.ReadBytes(block->GetData(), n) != n || stream.HasFailed())
        return false;
    bits.Attach(block->GetData(), n);
    bits.SetPosition(0);
    return true;
}

// The four header bytes and four floats of a normal, weight or texture-coordinate element.
bool ReadElementHeader(MetaStream &stream, VertexElementHeader &header) {
    // The header takes 20 bytes, 4 single bytes and then 4 floats, and it comes before the length
    // of the element's block.
    uint8_t bytes[4];
    float floats[4];
    if (stream.ReadBytes(bytes, 4) != 4 || stream.ReadBytes(floats, 16) != 16 || stream.HasFailed())
        return false;
    header.mScaleBits = bytes[0];
    header.mWidthBits[0] = bytes[1];
    header.mWidthBits[1] = bytes[2];
    header.mRunBits = bytes[3];
    header.mMin = floats[0];
    header.mMax = floats[1];
    header.mFirst[0] = floats[2];
    header.mFirst[1] = floats[3];
    return true;
}

// Runs a decoder over the element's block; the temporary buffer goes back before the answer.
template <class Decode> bool ReadElement(MetaStream &stream, uint32_t stride, uint32_t minStride, Decode decode) {
    if (!stream.IsRead() || stride < minStride)
        return false;
    // The bit reader points into this block, so the block has to live until decode has returned.
    std::optional<TempBuffer> block;
    BitBuffer bits;
    // The decoder runs only once the whole block has been read. If it then fails, the stream
    // already stands behind the block.
    return ReadBlock(stream, block, bits) && decode(bits);
}

} // namespace

// Positions have no separate header; their byte block follows directly.
bool K7VertexBuffer::ReadCompressedPositions(MetaStream &stream, void *destination, uint32_t vertexCount,
                                             uint32_t stride) {
    return ReadElement(stream, stride, 12, [&](BitBuffer &bits) {
        return DecodePositionFrame(static_cast<uint8_t *>(destination), vertexCount, stride, bits);
    });
}

bool K7VertexBuffer::ReadCompressedNormals(MetaStream &stream, void *destination, uint32_t vertexCount, uint32_t stride,
                                           const float *referenceAngles) {
    VertexElementHeader header;
    // The stream direction is tested first, so a writing stream is left untouched. Reference
    // angles may be null only for at most one vertex.
    if (!stream.IsRead() || !ReadElementHeader(stream, header) || (referenceAngles == nullptr && vertexCount > 1))
        return false;
    return ReadElement(stream, stride, 12, [&](BitBuffer &bits) {
        return DecodeNormalElement(static_cast<uint8_t *>(destination), vertexCount, stride, bits, header,
                                   referenceAngles);
    });
}

bool K7VertexBuffer::ReadCompressedWeights(MetaStream &stream, void *destination, uint32_t vertexCount,
                                           uint32_t stride) {
    VertexElementHeader header;
    if (!stream.IsRead() || !ReadElementHeader(stream, header))
        return false;
    return ReadElement(stream, stride, 12, [&](BitBuffer &bits) {
        return DecodeWeightElement(static_cast<uint8_t *>(destination), vertexCount, stride, bits, header);
    });
}

bool K7VertexBuffer::ReadCompressedTexCoords(MetaStream &stream, void *destination, uint32_t vertexCount,
                                             uint32_t stride) {
    VertexElementHeader header;
    if (!stream.IsRead() || !ReadElementHeader(stream, header))
        return false;
    // Texture coordinates accept a stride from 8 bytes, while the other elements need at least 12.
    return ReadElement(stream, stride, 8, [&](BitBuffer &bits) {
        return DecodeTexCoordElement(static_cast<uint8_t *>(destination), vertexCount, stride, bits, header);
    });
}
