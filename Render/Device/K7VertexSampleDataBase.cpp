// Vertex-sample buffers: records from their pool, samples from the record's allocator, and the
// blends the vertex tracks compute with.
#include "Render/Device/K7VertexSampleDataBase.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

#include "Core/MemoryPool.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"

namespace {

// The pool is made on the first call and this code never deletes it, so a record released late,
// during static destruction, still has a pool to go back to.
MemoryPool &RecordPool() {
    static MemoryPool *const sPool =
        new MemoryPool("K7VertexSampleDataBase", int32_t(sizeof(K7VertexSampleDataBase)), 512, 512);
    return *sPool;
}

} // namespace

K7VertexSampleDataBase *K7VertexSampleDataBase::CreateEmpty(IK7Allocator *allocator) {
    void *block = RecordPool().Alloc("K7VertexSampleDataBase");
    if (block == nullptr)
        return nullptr;
    // The record is built in place inside a pool block, so it must be ended by an explicit
    // destructor call and RecordPool().Free, never by delete.
    auto *record = ::new (block) K7VertexSampleDataBase();
    // A null allocator becomes the heap allocator here, which is why the other methods use
    // mpAllocator without a check.
    record->mpAllocator = allocator != nullptr ? allocator : &gK7HeapAllocator;
    return record;
}

K7VertexSampleDataBase *K7VertexSampleDataBase::CreateCopy(IK7Allocator *allocator,
                                                           const K7VertexSampleDataBase &other) {
    K7VertexSampleDataBase *record = CreateEmpty(allocator);
    if (record == nullptr)
        return nullptr;
    record->mVertSize = other.mVertSize;
    if (other.mNumVerts > 0) {
        const size_t bytes = size_t(other.mNumVerts) * size_t(other.mVertSize);
        record->mpSamples = static_cast<uint8_t *>(record->mpAllocator->Alloc(bytes));
        if (record->mpSamples == nullptr) {
            // The record has no holder and no samples yet, so it is taken down by hand instead of
            // through ModifyRefCount.
            record->~K7VertexSampleDataBase();
            RecordPool().Free(record);
            return nullptr;
        }
        std::memcpy(record->mpSamples, other.mpSamples, bytes);
        // The count is set only once the storage exists, so the record never claims samples it
        // does not have.
        record->mNumVerts = other.mNumVerts;
    }
    return record;
}

// A new record starts at 0, so its first holder must pass a positive delta; a call that leaves the
// count at 0 or below destroys the record. The caller must not touch the record after giving up
// the last reference.
void K7VertexSampleDataBase::ModifyRefCount(int delta) {
    mRefCount += delta;
    if (mRefCount > 0)
        return;
    // The samples go first because mpAllocator is read from the record itself, which is gone after
    // the next two steps.
    if (mpSamples != nullptr)
        mpAllocator->Free(mpSamples);
    this->~K7VertexSampleDataBase();
    RecordPool().Free(this);
}

Vector3 K7VertexSampleDataBase::GetVector(int32_t i) const {
    float v[3];
    std::memcpy(v, GetItem(i), sizeof(v));
    return Vector3(v[0], v[1], v[2]);
}

// Only the first 12 bytes of the sample are written; with a wider stride the bytes after them keep
// their values. The index and the stride are the caller's to check.
void K7VertexSampleDataBase::SetVector(int32_t i, const Vector3 &value) {
    const float v[3] = {value.x, value.y, value.z};
    std::memcpy(GetItemMutable(i), v, sizeof(v));
}

bool K7VertexSampleDataBase::Resize(int32_t n) { return Reallocate(n, true); }

bool K7VertexSampleDataBase::ResizeToOverwrite(int32_t n) { return Reallocate(n, false); }

// The new block is filled before the old one is freed, so a failed allocation leaves the record as
// it was. Example with stride 12: growing from 3 to 5 samples with keep allocates 60 bytes, copies
// 36 and zeroes 24; shrinking to 2 copies 24 and zeroes none.
bool K7VertexSampleDataBase::Reallocate(int32_t n, bool keep) {
    if (n == mNumVerts)
        return true;
    if (n < 0)
        return false;
    // For n = 0 this stays null, which keeps the rule that a record without samples has a null
    // pointer.
    uint8_t *grown = nullptr;
    if (n > 0) {
        const size_t bytes = size_t(n) * size_t(mVertSize);
        grown = static_cast<uint8_t *>(mpAllocator->Alloc(bytes));
        if (grown == nullptr)
            return false;
        if (keep) {
            const size_t kept = size_t(n < mNumVerts ? n : mNumVerts) * size_t(mVertSize);
            if (kept > 0)
                std::memcpy(grown, mpSamples, kept);
            std::memset(grown + kept, 0, bytes - kept);
        }
    }
    if (mpSamples != nullptr)
        mpAllocator->Free(mpSamples);
    mpSamples = grown;
    mNumVerts = n;
    return true;
}

// Every write lands inside the record: samples offset .. offset + src count - 1 must exist, so a
// record too short for them grows first (a caller's offset is not trusted). `step` maps a target
// component and a source component to the new target component.
template <class Step> void K7VertexSampleDataBase::Apply(const K7VertexSampleDataBase &src, int32_t offset, Step step) {
    if (src.mNumVerts < 1 || offset < 0 || !src.HoldsVectors() || !HoldsVectors())
        return;
    // The sum is taken in 64 bits so a large offset cannot wrap. Growth zero-fills: with 4
    // samples, offset 6 and 3 source samples, end is 9, samples 4 to 8 start at zero, and 6 to 8
    // are then blended.
    const int64_t end = int64_t(offset) + src.mNumVerts;
    if (end > INT32_MAX || (end > mNumVerts && !Resize(int32_t(end))))
        return;
    // Hot path, specialised on purpose: samples of exactly three floats on both sides blend as one
    // run of floats (the same arithmetic, which the compiler vectorises).
    if (mVertSize == kSampleSize && src.mVertSize == kSampleSize) {
        // The pointer is taken after the possible Resize, which replaces the storage. Offset 2
        // starts at float 6, byte 24.
        float *v = reinterpret_cast<float *>(mpSamples) + 3 * int64_t(offset);
        const float *w = reinterpret_cast<const float *>(src.mpSamples);
        const int64_t n = 3 * int64_t(src.mNumVerts);
        for (int64_t i = 0; i < n; ++i)
            v[i] = step(v[i], w[i]);
        return;
    }
    // With a wider stride on either side, the vectors are not contiguous: each is copied out,
    // blended and copied back, and the remaining bytes of the target sample stay untouched.
    for (int32_t i = 0; i < src.mNumVerts; ++i) {
        float v[3], w[3];
        std::memcpy(v, GetItem(offset + i), sizeof(v));
        std::memcpy(w, src.GetItem(i), sizeof(w));
        for (int c = 0; c < 3; ++c)
            v[c] = step(v[c], w[c]);
        std::memcpy(GetItemMutable(offset + i), v, sizeof(v));
    }
}

// The factor t is not clamped, so values outside 0 to 1 extrapolate. With v = 2, w = 6 and t =
// 0.25, d is 4, step is 1 and the result is 3. Samples added by growth start at zero and so become
// t x w.
void K7VertexSampleDataBase::Lerp(const K7VertexSampleDataBase &src, float t, int32_t offset) {
    Apply(src, offset, [t](float v, float w) {
        const float d = w - v;
        const float step = t * d;
        return v + step;
    });
}

void K7VertexSampleDataBase::Add(const K7VertexSampleDataBase &src, int32_t offset) {
    Apply(src, offset, [](float v, float w) { return v + w; });
}

void K7VertexSampleDataBase::AddScaled(const K7VertexSampleDataBase &src, float t, int32_t offset) {
    Apply(src, offset, [t](float v, float w) {
        const float term = t * w;
        return v + term;
    });
}

void K7VertexSampleDataBase::LerpPositions(const K7VertexSampleDataBase &src, float t, int32_t offset) {
    Lerp(src, t, offset);
}

// Blending shortens unit vectors: (1, 0, 0) and (0, 1, 0) at t = 0.5 give (0.5, 0.5, 0), of length
// about 0.707. NormalizeAll has to follow once the blends are done.
void K7VertexSampleDataBase::LerpNormals(const K7VertexSampleDataBase &src, float t, int32_t offset) {
    Lerp(src, t, offset);
}

void K7VertexSampleDataBase::AddPositions(const K7VertexSampleDataBase &src, int32_t offset) { Add(src, offset); }

void K7VertexSampleDataBase::AddNormals(const K7VertexSampleDataBase &src, int32_t offset) { Add(src, offset); }

void K7VertexSampleDataBase::AddScaledPositions(const K7VertexSampleDataBase &src, float t, int32_t offset) {
    AddScaled(src, t, offset);
}

void K7VertexSampleDataBase::AddScaledNormals(const K7VertexSampleDataBase &src, float t, int32_t offset) {
    AddScaled(src, t, offset);
}

void K7VertexSampleDataBase::NormalizeAll() {
    if (!HoldsVectors())
        return;
    for (int32_t i = 0; i < mNumVerts; ++i) {
        float v[3];
        std::memcpy(v, GetItem(i), sizeof(v));
        const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // Skipping near-zero vectors avoids dividing by zero, and the negated test also skips a
        // NaN length. For (3, 0, 4) the length is 5 and the result about (0.6, 0, 0.8).
        if (!(length >= 1e-20f))
            continue;
        const float inverse = 1.0f / length;
        v[0] = v[0] * inverse;
        v[1] = v[1] * inverse;
        v[2] = v[2] * inverse;
        std::memcpy(GetItemMutable(i), v, sizeof(v));
    }
}

// The stride goes back to 12 as well, so a caller that wants another one must set it afterwards.
// The allocator and the reference count are kept.
void K7VertexSampleDataBase::Empty() {
    if (mpSamples != nullptr)
        mpAllocator->Free(mpSamples);
    mpSamples = nullptr;
    mNumVerts = 0;
    mVertSize = kSampleSize;
}

bool K7VertexSampleDataBase::CopySamplesFrom(const K7VertexSampleDataBase *other) {
    if (other == this)
        return true;
    const int32_t count = other != nullptr ? other->mNumVerts : 0;
    const int32_t stride = other != nullptr ? other->mVertSize : kSampleSize;
    // The stride may change only while there is no storage, because Reallocate returns early on an
    // equal count: going from 10 samples of 12 bytes to 10 of 16 would otherwise keep a 120-byte
    // block for 160 bytes.
    if (stride != mVertSize) {
        // A different stride: new storage of the other's shape.
        Empty();
        mVertSize = stride;
    }
    // Every byte is written next: no zero fill first.
    if (!ResizeToOverwrite(count))
        return false;
    if (count > 0)
        std::memcpy(mpSamples, other->mpSamples, size_t(count) * size_t(stride));
    return true;
}

bool K7VertexSampleDataBase::SetToLerp(const K7VertexSampleDataBase *from, const K7VertexSampleDataBase *to, float t) {
    // The single pass needs both sources to be other records, since resizing this one may free the
    // storage being read. The two sources may be the same record.
    const bool onePass = from != nullptr && to != nullptr && from != this && to != this &&
                         from->mVertSize == kSampleSize && to->mVertSize == kSampleSize &&
                         from->mNumVerts == to->mNumVerts && from->mNumVerts > 0;
    if (!onePass) {
        // When from is this record the copy does nothing and the blend runs in place. When from is
        // null the record is emptied, and the blend then grows it from zero to cover the samples
        // of to.
        if (!CopySamplesFrom(from))
            return false;
        if (to != nullptr)
            LerpPositions(*to, t);
        return true;
    }
    if (mVertSize != kSampleSize) {
        Empty();
        mVertSize = kSampleSize;
    }
    if (!ResizeToOverwrite(from->mNumVerts))
        return false;
    // Lerp's arithmetic, term for term, with v read from `from` instead of a copy of it.
    float *out = reinterpret_cast<float *>(mpSamples);
    const float *v = reinterpret_cast<const float *>(from->mpSamples);
    const float *w = reinterpret_cast<const float *>(to->mpSamples);
    const int64_t n = 3 * int64_t(from->mNumVerts);
    for (int64_t i = 0; i < n; ++i) {
        const float d = w[i] - v[i];
        const float step = t * d;
        out[i] = v[i] + step;
    }
    return true;
}

// The member walk moves the count and stride, and the sample bytes follow directly. Reading
// attaches the new block only after every byte has arrived, so each failure after the walk leaves
// an empty record.
int K7VertexSampleDataBase::MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *,
                                                    void *pUserData) {
    auto *record = static_cast<K7VertexSampleDataBase *>(pObj);
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (record == nullptr || stream == nullptr)
        return eMetaOpFail;
    if (stream->IsWrite()) {
        const int result = MetaOperation_SerializeDefault(record, pDesc, nullptr, stream);
        const uint32_t bytes = uint32_t(record->mNumVerts) * uint32_t(record->mVertSize);
        if (bytes > 0 && stream->WriteBytes(record->mpSamples, bytes) != bytes)
            return eMetaOpFail;
        return result;
    }
    // The record is read whole or left empty: the samples it held go first.
    record->Empty();
    const int result = MetaOperation_SerializeDefault(record, pDesc, nullptr, stream);
    const int32_t count = record->mNumVerts, stride = record->mVertSize;
    // The size is checked against the bytes left before anything is allocated, so a damaged count
    // cannot ask for a huge block: 100 samples need 1200 bytes still in the stream. The sign test
    // comes before the cast, which would turn -1 into a huge unsigned number.
    const bool fits = result != eMetaOpFail && !stream->HasFailed() && stride == kSampleSize && count >= 0 &&
                      uint64_t(count) * uint64_t(stride) <= stream->GetBytesLeft();
    // The walk has put the stream's values into the record while mpSamples is null, so both fields
    // are reset here, before any return.
    record->mNumVerts = 0;
    record->mVertSize = kSampleSize;
    if (!fits) {
        stream->SetFailed();
        return eMetaOpFail;
    }
    if (count == 0)
        return eMetaOpSucceed;
    const uint32_t bytes = uint32_t(count) * uint32_t(stride);
    auto *samples = static_cast<uint8_t *>(record->mpAllocator->Alloc(bytes));
    if (samples == nullptr)
        return eMetaOpFail;
    if (stream->ReadBytes(samples, bytes) != bytes || stream->HasFailed()) {
        // The block does not belong to the record yet, so it must be freed here.
        record->mpAllocator->Free(samples);
        return eMetaOpFail;
    }
    record->mpSamples = samples;
    record->mNumVerts = count;
    return eMetaOpSucceed;
}

namespace {

// Records are made only by the sample values: there is no New (the description's New answers
// null) and the rest do nothing.
void LeaveRecord(void *) {}
void LeaveRecordCopy(void *, const void *) {}
constexpr MetaObjectFunctions kRecordFunctions = {nullptr, &LeaveRecord, &LeaveRecord, &LeaveRecordCopy, &LeaveRecord,
                                                  nullptr};

} // namespace

// Only the count and stride are registered as members, in their stored order; the samples,
// allocator and reference count stay out of the walk, and MetaOperation_Serialize moves the
// samples itself.
void K7VertexSampleDataBase::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sNumVerts, sVertSize;
    MetaBuilder<K7VertexSampleDataBase>(pDesc)
        .ObjectFunctions(&kRecordFunctions)
        .Operation<eMetaOpSerialize>(&MetaOperation_Serialize)
        .Member<int>(sNumVerts, "mNumVerts", offsetof(K7VertexSampleDataBase, mNumVerts))
        .Member<int>(sVertSize, "mVertSize", offsetof(K7VertexSampleDataBase, mVertSize));
}
