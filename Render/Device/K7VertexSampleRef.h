// K7VertexSampleRef: one counted reference to a K7VertexSampleDataBase of vertex samples, or none;
// what a mesh keeps its rest positions and normals in, and the body of animation's vertex-sample
// values (K7VertexBufferSample), which add the blends of their kind and their operations. Copies
// share the buffer; a reference that is about to change its samples makes them its own first
// (MakeUnique), so the other holders keep theirs.
// Invariant: a reference whose buffer it changes holds the only count of it.
#pragma once

#include <cstddef>
#include <cstring>
#include <utility>

#include "Core/Allocator.h"
#include "Core/Containers/Ptr.h"
#include "Render/Device/K7VertexSampleDataBase.h"

class K7VertexSampleRef {
public:
    K7VertexSampleRef() = default;
    explicit K7VertexSampleRef(K7VertexSampleDataBase *record) : mpSampleData(record) {}

    K7VertexSampleDataBase *GetSampleData() const { return mpSampleData.get(); }
    bool HasSampleData() const { return mpSampleData.get() != nullptr; }
    void Clear() { mpSampleData.reset(); }

    // Copy-on-write before a change: no buffer becomes a new empty one (heap allocator, no
    // samples, stride 12); a buffer shared with others is replaced by a heap copy of it; a buffer
    // held only here stays. False when no record could be had (the reference is unchanged then).
    bool MakeUnique() { return MakeUniqueWith(&gK7HeapAllocator); }
    // The same with the temporary allocator (scratch memory, valid until the caller puts the
    // arenas' positions back).
    bool MakeUniqueTemp() { return MakeUniqueWith(&gK7FastTempAllocator); }
    // A reference without a buffer gets a new empty heap one; one with a buffer keeps it (shared or
    // not). False when no record could be had.
    bool EnsureSampleData() { return mpSampleData.get() != nullptr || InitEmpty(&gK7HeapAllocator); }
    // Points the reference at a new empty buffer of the allocator (no samples, stride 12), letting
    // the old one go. False, changing nothing, when the pool has no record.
    bool InitEmpty(IK7Allocator *allocator) {
        K7VertexSampleDataBase *made = K7VertexSampleDataBase::CreateEmpty(allocator);
        if (made == nullptr)
            return false;
        mpSampleData = made;
        return true;
    }

    // This reference's buffer made its own and set to a copy of other's samples (count and
    // bytes); other without a buffer counts as no samples. False when no memory could be had.
    bool CopySamplesFrom(const K7VertexSampleRef &other) {
        if (!MakeUnique())
            return false;
        return mpSampleData->CopySamplesFrom(other.mpSampleData.get());
    }

    // CopySamplesFrom(from) then a blend toward `to` by t, positions or normals alike (the same
    // arithmetic), in one pass when the buffers allow it. False when no memory could be had.
    bool SetToLerp(const K7VertexSampleRef &from, const K7VertexSampleRef &to, float t) {
        if (!MakeUnique())
            return false;
        return mpSampleData->SetToLerp(from.mpSampleData.get(), to.mpSampleData.get(), t);
    }

    // Exchanges the two references' buffers (no count changes).
    void Swap(K7VertexSampleRef &other) { std::swap(mpSampleData, other.mpSampleData); }

    // Equal when both hold the same samples: the same count and, when there are samples, the same
    // stride and bytes. A reference without a buffer holds no samples, as an empty buffer does.
    // Copies share a buffer, but one read back from a stream holds its own, so comparing the
    // buffers' addresses would call two equal sample sets different.
    friend bool operator==(const K7VertexSampleRef &a, const K7VertexSampleRef &b) {
        const K7VertexSampleDataBase *x = a.mpSampleData.get(), *y = b.mpSampleData.get();
        const int32_t count = x != nullptr ? x->GetNumVerts() : 0;
        if (count != (y != nullptr ? y->GetNumVerts() : 0))
            return false;
        if (count == 0 || x == y)
            return true;
        return x->GetVertSize() == y->GetVertSize() &&
               std::memcmp(x->GetItem(0), y->GetItem(0), static_cast<size_t>(count) * static_cast<size_t>(x->GetVertSize())) == 0;
    }

private:
    bool MakeUniqueWith(IK7Allocator *allocator) {
        K7VertexSampleDataBase *record = mpSampleData.get();
        if (record == nullptr)
            return InitEmpty(allocator);
        if (record->GetRefCount() < 2)
            return true;
        K7VertexSampleDataBase *copy = K7VertexSampleDataBase::CreateCopy(allocator, *record);
        if (copy == nullptr)
            return false;
        mpSampleData = copy;
        return true;
    }

    Ptr<K7VertexSampleDataBase> mpSampleData;
};
