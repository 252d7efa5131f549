// K7VertexSampleDataBase: a counted buffer of vertex samples (positions or normals, three floats
// each), shared by the sample references that hold it (K7VertexSampleRef: a mesh's rest samples,
// animation's vertex-sample values) until one of them must change it (MakeUnique copies it then). Records come from the pool
// "K7VertexSampleDataBase"; the samples from the record's allocator.
// Ownership: a record belongs to the counted references that hold it (Ptr<K7VertexSampleDataBase>
// counts through ModifyRefCount); the last one to let go returns the samples to the allocator and
// the record to its pool.
// Invariants: mpSamples is null exactly when mNumVerts is 0; it holds mNumVerts x mVertSize bytes
// from mpAllocator. The blends read and write three floats a sample and touch only records whose
// stride holds them (12 bytes or more).
// Stored form (operation 20): mNumVerts and mVertSize (int32 each, through the member walk), then
// mNumVerts x mVertSize sample bytes. A read takes its sample block from the record's allocator;
// a stride other than 12, a negative count or more bytes than the stream holds fail it and leave
// the record empty.
#pragma once

#include <cstdint>

#include "Core/Allocator.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Math/Vector3.h"

class K7VertexSampleDataBase {
public:
    static constexpr const char kMetaTypeName[] = "class K7VertexSampleDataBase";
    static constexpr int32_t kSampleSize = 12; // x, y, z as 32-bit floats

    // A new record with no samples and stride 12 on the given allocator, not yet counted; null
    // when the pool has no block.
    static K7VertexSampleDataBase *CreateEmpty(IK7Allocator *allocator);
    // A new record holding a copy of other's samples (count and stride kept) on the given
    // allocator, not yet counted; null when the pool or the allocator has no memory.
    static K7VertexSampleDataBase *CreateCopy(IK7Allocator *allocator, const K7VertexSampleDataBase &other);

    // Adds delta to the count; at 0 the samples go back to the allocator and the record to its
    // pool.
    void ModifyRefCount(int delta);
    int32_t GetRefCount() const { return mRefCount; }

    int32_t GetNumVerts() const { return mNumVerts; }
    int32_t GetVertSize() const { return mVertSize; }
    IK7Allocator *GetAllocator() const { return mpAllocator; }
    // Sample i (storage + i x stride); i must be below the count.
    const void *GetItem(int32_t i) const { return mpSamples + static_cast<int64_t>(i) * mVertSize; }
    void *GetItemMutable(int32_t i) { return mpSamples + static_cast<int64_t>(i) * mVertSize; }
    // Sample i read as a vector.
    Vector3 GetVector(int32_t i) const;
    void SetVector(int32_t i, const Vector3 &v);

    // n samples: nothing when n is the count; otherwise new zero-filled storage receives the
    // first min(n, count) samples and the old storage goes back. False, changing nothing, for a
    // negative n or when the allocator has no memory.
    bool Resize(int32_t n);

    // Every component v of samples offset .. offset + src count - 1 becomes v + t(w - v), w being
    // src's component, in single precision; the record first grows to cover them. Nothing when
    // src has no sample. The normal form does the same arithmetic (normals are renormalised
    // separately, by NormalizeAll).
    void LerpPositions(const K7VertexSampleDataBase &src, float t, int32_t offset = 0);
    void LerpNormals(const K7VertexSampleDataBase &src, float t, int32_t offset = 0);
    // v + w, and v + t x w, over the same samples, growing the same way.
    void AddPositions(const K7VertexSampleDataBase &src, int32_t offset = 0);
    void AddNormals(const K7VertexSampleDataBase &src, int32_t offset = 0);
    void AddScaledPositions(const K7VertexSampleDataBase &src, float t, int32_t offset = 0);
    void AddScaledNormals(const K7VertexSampleDataBase &src, float t, int32_t offset = 0);
    // Every sample scaled to length 1; a vector shorter than 1e-20 stays as it is.
    void NormalizeAll();
    // Count, stride and bytes of other's samples (no samples when other is null). False,
    // changing nothing, when the allocator has no memory.
    bool CopySamplesFrom(const K7VertexSampleDataBase *other);
    // The same as CopySamplesFrom(from) followed by LerpPositions(to, t) (the same samples, the
    // same arithmetic), in one pass over the three buffers when from and to hold the same number
    // of three-float samples. False, changing nothing, when the allocator has no memory.
    bool SetToLerp(const K7VertexSampleDataBase *from, const K7VertexSampleDataBase *to, float t);

    // Operation 20 (see above); answers failure when a read could not complete.
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData);
    // Members "mNumVerts" and "mVertSize"; operation 20; New answers null and the other object
    // functions do nothing (records are made only by the sample values).
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

private:
    K7VertexSampleDataBase() = default;
    ~K7VertexSampleDataBase() = default;
    template <class Step> void Apply(const K7VertexSampleDataBase &src, int32_t offset, Step step);
    void Lerp(const K7VertexSampleDataBase &src, float t, int32_t offset);
    void Add(const K7VertexSampleDataBase &src, int32_t offset);
    void AddScaled(const K7VertexSampleDataBase &src, float t, int32_t offset);
    bool HoldsVectors() const { return mVertSize >= kSampleSize; }
    // No samples, stride 12.
    void Empty();
    // n samples of the present stride whose bytes the caller writes next: Resize without the
    // zero fill (the old samples are not kept when the count changes).
    bool ResizeToOverwrite(int32_t n);
    // n samples of the present stride, the first ones kept and the rest zero (`keep`), or none of
    // their bytes set.
    bool Reallocate(int32_t n, bool keep);

    IK7Allocator *mpAllocator = nullptr;
    int32_t mRefCount = 0;
    int32_t mNumVerts = 0;
    int32_t mVertSize = kSampleSize;
    uint8_t *mpSamples = nullptr;
};

// Counted references (Ptr<K7VertexSampleDataBase>) count through the record.
inline void PtrModifyRefCount(K7VertexSampleDataBase *record, int delta) { record->ModifyRefCount(delta); }
