// Index buffers: the system-memory device buffer, locking, the raw and compressed index data
// blocks and the description.
#include "Render/Device/K7IndexBuffer.h"

#include <cstdio>
#include <cstring>

#include "Core/Allocator.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Platform/D3D9/D3D9Resources.h"
#include "Render/Device/RenderDevice.h"

namespace {

// Marks the stream failed with a worded reason and returns false, so a check can report and leave
// in one return statement. snprintf cuts a long text to the 160-byte buffer.
bool RefuseIndexBuffer(MetaStream &stream, const char *what, int64_t value) {
    char reason[160];
    std::snprintf(reason, sizeof reason, "index data: %s (%lld)", what, static_cast<long long>(value));
    stream.SetFailed(reason);
    return false;
}

} // namespace

K7IndexBuffer::K7IndexBuffer(const K7IndexBuffer &other) : K7RenderResource(other) {
    Reset();
    mFormat = other.mFormat;
    mNumIndicies = other.mNumIndicies;
    mIndexSize = other.mIndexSize;
    // The copy starts unlocked: the source's locked data is not the copy's.
    mpIndexBuffer = other.mpIndexBuffer;
    // Both objects release the device buffer in their destructors, so the copy needs its own
    // reference; without it the second destructor would release one it does not own.
    if (mpIndexBuffer != nullptr)
        mpIndexBuffer->AddRef();
}

// Overwrites the pointer without releasing it, so it suits only an object that holds no device
// buffer yet, as in the two constructors. Release is the call for a buffer in use.
void K7IndexBuffer::Reset() {
    mbLocked = false;
    mpLockedData = nullptr;
    mpIndexBuffer = nullptr;
    mFormat = kFormat16;
    mNumIndicies = 0;
    mIndexSize = 0;
}

// Clearing the pointer makes a second call harmless, which matters because both Create and the
// destructor come through here. mFlags and mUsage keep their values.
void K7IndexBuffer::Release() {
    if (mpIndexBuffer != nullptr)
        mpIndexBuffer->Release();
    mpIndexBuffer = nullptr;
    mbLocked = false;
    mpLockedData = nullptr;
    mNumIndicies = 0;
    mFormat = 0;
    mIndexSize = 0;
}

bool K7IndexBuffer::Create(int32_t count, int32_t format, int32_t usage) {
    Release();
    mFormat = format;
    mNumIndicies = count;
    mUsage = usage;
    mIndexSize = format == kFormat16 ? 2 : 4;
    // Computed in 64 bits, because a large count times 4 would overflow 32 bits before the size
    // limit could be tested.
    const int64_t bytes = static_cast<int64_t>(count) * mIndexSize;
    IDirect3DDevice9 *device = RenderDevice::GetDevice();
    // The order matters: count, size and device are tested first, so the narrowing to UINT and the
    // device call happen only with a positive size within the limit.
    if (count == 0 || count < 0 || bytes > kMaxBufferBytes || device == nullptr ||
        FAILED(device->CreateIndexBuffer(static_cast<UINT>(bytes), D3DUSAGE_WRITEONLY, static_cast<D3DFORMAT>(format),
                                         D3DPOOL_SYSTEMMEM, &mpIndexBuffer, nullptr))) {
        // Only what is held counts.
        mpIndexBuffer = nullptr;
        SetVideoMemorySize(0);
        // An empty buffer is a success without a device buffer. After a refusal the requested
        // count and format stay set, but Lock returns false because there is nothing to lock.
        return count == 0;
    }
    // For example, 1000 indices of format 102 count as 4000 bytes.
    SetVideoMemorySize(static_cast<int32_t>(bytes));
    return true;
}

bool K7IndexBuffer::Lock() {
    if (mpIndexBuffer == nullptr)
        return false;
    // Locks do not nest: a second Lock keeps the existing pointer, and one Unlock ends it.
    if (mbLocked)
        return true;
    void *data = nullptr;
    if (SUCCEEDED(mpIndexBuffer->Lock(0, 0, &data, 0))) {
        mpLockedData = data;
        mbLocked = true;
    }
    return mbLocked;
}

bool K7IndexBuffer::Unlock() {
    if (mpIndexBuffer == nullptr)
        return false;
    if (!mbLocked)
        return true;
    // If the device refuses, the pointer and the flag both stay, so the object still counts as
    // locked and Unlock can be tried again.
    if (SUCCEEDED(mpIndexBuffer->Unlock())) {
        mpLockedData = nullptr;
        mbLocked = false;
    }
    return !mbLocked;
}

// Needs a successful Lock first, since it writes through mpLockedData. With 2-byte indices only
// the low 16 bits are kept (65537 is stored as 1); with an index size of 0 nothing is written.
void K7IndexBuffer::SetIndex(int32_t i, int32_t value) {
    if (mIndexSize == 2) {
        const auto index = static_cast<uint16_t>(value);
        std::memcpy(static_cast<uint8_t *>(mpLockedData) + static_cast<size_t>(i) * 2, &index, 2);
    } else if (mIndexSize == 4) {
        std::memcpy(static_cast<uint8_t *>(mpLockedData) + static_cast<size_t>(i) * 4, &value, 4);
    }
}

// Hot path: one 64-bit load per field from a buffer padded by 8 bytes, each run checked against
// the bits and the count before it is decoded.
bool K7IndexBuffer::DecodeCompressedIndices(MetaStream &stream, uint16_t *output) {
    uint16_t first = 0;
    int32_t length = 0;
    if (stream.ReadBytes(&first, 2) != 2 || stream.ReadBytes(&length, 4) != 4)
        return false;
    // The upper limit keeps length + 8 from overflowing, and the comparison with the bytes left
    // comes before the allocation, so a corrupt length cannot ask for a huge buffer.
    if (length < 0 || length > INT32_MAX - 16 || length > static_cast<int64_t>(stream.GetBytesLeft()))
        return RefuseIndexBuffer(stream, "the bit stream's length is negative or runs past the end", length);
    TempBuffer bits(length + 8);
    auto *p = static_cast<uint8_t *>(bits.GetData());
    if (p == nullptr)
        return RefuseIndexBuffer(stream, "no memory for the bit stream", length);
    if (length > 0 && stream.ReadBytes(p, static_cast<uint32_t>(length)) != static_cast<uint32_t>(length))
        return false;
    // A load may start at the last stream byte and reach 7 bytes beyond it; the zeroed padding
    // keeps that inside the buffer.
    std::memset(p + length, 0, 8);

    const int32_t count = mNumIndicies;
    // The whole block has been read by now, so the stream stands behind it even when there is
    // nothing to decode.
    if (count <= 0 || output == nullptr)
        return true;
    const uint64_t total = static_cast<uint64_t>(length) * 8;
    uint64_t pos = 0;
    // Loads 8 bytes from the byte holding the bit and shifts away up to 7 bits. At least 57 bits
    // remain, enough for an 11-bit header or the widest field of 16 bits.
    auto peek = [p](uint64_t at) {
        uint64_t word;
        std::memcpy(&word, p + (at >> 3), 8);
        return word >> (at & 7);
    };
    uint32_t value = first;
    output[0] = first;
    int32_t produced = 1;
    while (produced < count) {
        if (pos + 11 > total)
            return RefuseIndexBuffer(stream, "the bit stream ends before the indices", produced);
        const uint64_t header = peek(pos);
        pos += 11;
        // A header of 0x23 gives width 3 and run 2, so two fields of 4 bits follow.
        const uint32_t width = header & 0xF, run = (header >> 4) & 0x7F;
        // An empty run yields no index, but its 11 bits are already consumed, so the loop still
        // ends when the stream runs out.
        if (run == 0)
            continue;
        if (run > static_cast<uint32_t>(count - produced))
            return RefuseIndexBuffer(stream, "a run goes past the index count", produced + static_cast<int64_t>(run));
        const uint32_t fieldBits = 1 + width;
        // Checking the whole run here lets the loop below read and write without a test per index.
        if (pos + static_cast<uint64_t>(run) * fieldBits > total)
            return RefuseIndexBuffer(stream, "the bit stream ends inside a run", produced);
        const uint32_t mask = (1u << width) - 1;
        uint16_t *out = output + produced;
        for (uint32_t i = 0; i < run; ++i) {
            const uint64_t field = peek(pos);
            pos += fieldBits;
            // With a running value of 10 and width 3, the field 0101 has sign 1 and magnitude 2
            // and gives 8; a following 0110 has sign 0 and magnitude 3 and gives 11. Width 0
            // repeats the previous index.
            const uint32_t sign = static_cast<uint32_t>(field) & 1, magnitude = static_cast<uint32_t>(field >> 1) & mask;
            // Minus the magnitude when the sign is set: (m ^ -1) + 1 = -m.
            value += (magnitude ^ (0u - sign)) + sign;
            out[i] = static_cast<uint16_t>(value);
        }
        produced += static_cast<int32_t>(run);
    }
    return true;
}

bool K7IndexBuffer::SerializeIndexData(MetaStream &stream) {
    if (stream.IsWrite()) {
        // Always raw: the members were written with the compressed bit cleared.
        if (mNumIndicies <= 0)
            return true;
        // mIndexSize must match the device buffer, as Create leaves it; the byte count written
        // follows from it.
        const int64_t bytes = static_cast<int64_t>(mNumIndicies) * mIndexSize;
        if (!Lock())
            return false;
        const bool written = stream.WriteBytes(mpLockedData, static_cast<uint32_t>(bytes)) == static_cast<uint32_t>(bytes);
        Unlock();
        return written;
    }

    // The lock state in the file means nothing here.
    mbLocked = false;
    mpLockedData = nullptr;
    if (mFormat != kFormat16 && mFormat != kFormat32)
        return RefuseIndexBuffer(stream, "the format is neither 101 nor 102", mFormat);
    if (mNumIndicies < 0)
        return RefuseIndexBuffer(stream, "the index count is negative", mNumIndicies);
    const bool compressed = IsCompressed();
    mIndexSize = mFormat == kFormat16 ? 2 : 4;
    const int64_t bytes = static_cast<int64_t>(mNumIndicies) * mIndexSize;
    // The count is weighed against the remaining bytes before Create, so a corrupt count is
    // refused before any device memory is requested.
    const int64_t left = stream.GetBytesLeft();
    if (compressed) {
        if (mFormat != kFormat16)
            return RefuseIndexBuffer(stream, "compressed indices are 16-bit, the format says", mFormat);
        // Every index after the first takes at least its sign bit.
        if (mNumIndicies > 1 && (mNumIndicies - 1) / 8 > left)
            return RefuseIndexBuffer(stream, "more indices than the bit stream can hold", mNumIndicies);
    } else if (bytes > left) {
        return RefuseIndexBuffer(stream, "the index data runs past the end", bytes);
    }
    const int32_t count = mNumIndicies, format = mFormat;
    if (!Create(count, format, 0)) {
        char reason[96];
        std::snprintf(reason, sizeof reason, "the device cannot hold %d indices", count);
        stream.SetFailed(reason);
        return false;
    }
    // A compressed block with no indices still carries its first index, length and bytes; they are
    // read here so that whatever follows is found at the right place.
    if (count == 0)
        return !compressed || DecodeCompressedIndices(stream, nullptr);
    if (!Lock())
        return false;
    // Both branches fill the locked memory directly, and a failure in either falls through to the
    // clearing and the Unlock below instead of returning with the buffer locked.
    const bool read = compressed ? DecodeCompressedIndices(stream, static_cast<uint16_t *>(mpLockedData))
                                 : stream.ReadBytes(mpLockedData, static_cast<uint32_t>(bytes)) == static_cast<uint32_t>(bytes);
    // Nothing half read is ever drawn.
    if (!read)
        std::memset(mpLockedData, 0, static_cast<size_t>(bytes));
    Unlock();
    return read;
}

// --- Description ----------------------------------------------------------------------------

namespace {

// 20: the member walk. Reading keeps the buffer's own lock state (the stored byte says nothing
// about this buffer); writing never stores compressed data (there is no encoder), so the bit goes.
int SerializeIndexBuffer(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData) {
    auto *buffer = static_cast<K7IndexBuffer *>(pObj);
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (buffer == nullptr || stream == nullptr)
        return eMetaOpFail;
    // This has to precede the member walk, which writes mFlags; a reader would otherwise take the
    // raw indices for a compressed block. The bit is cleared on the object itself, not on a copy.
    if (stream->IsWrite())
        buffer->mFlags.mFlags &= ~uint32_t(K7IndexBuffer::eCompressed);
    const bool locked = buffer->mbLocked;
    const int result = MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData);
    // A stored true would otherwise make Lock report success without a valid pointer.
    buffer->mbLocked = locked;
    return result != eMetaOpFail ? eMetaOpSucceed : eMetaOpFail;
}

} // namespace

void K7IndexBuffer::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sLocked, sFormat, sCount, sFlags;
    // A live object to measure the member offsets on; it holds no device buffer, so destroying it
    // releases nothing.
    const K7IndexBuffer probe;
    using ContainerMeta::OffsetOf;
    // The order of the members is the order in the stream. mIndexSize is not among them because
    // SerializeIndexData derives it from the format.
    MetaBuilder<K7IndexBuffer>(pDesc)
        .Operation<eMetaOpSerialize>(&SerializeIndexBuffer)
        .Member<bool>(sLocked, "mbLocked", OffsetOf(probe, &K7IndexBuffer::mbLocked))
        .Member<int32_t>(sFormat, "mFormat", OffsetOf(probe, &K7IndexBuffer::mFormat))
        .Member<int32_t>(sCount, "mNumIndicies", OffsetOf(probe, &K7IndexBuffer::mNumIndicies))
        .Member<Flags>(sFlags, "mFlags", OffsetOf(probe, &K7IndexBuffer::mFlags));
}
