// K7VertexBufferSample<T, A>: the value type of vertex animation, one counted reference to a
// K7VertexSampleDataBase of positions (T = K7PositionSampleData) or normals
// (T = K7NormalSampleData), or none. Copies share the buffer; a value that is about to change
// its samples makes them its own first (MakeUnique), so the other holders keep theirs.
// Stored form (operation 20): the buffer's own (K7VertexSampleDataBase: sample count, stride,
// sample bytes); saving a value first makes its buffer its own, so a value without one saves an
// empty buffer (0 samples, stride 12) and keeps it. Operation 7 makes the value type's mixer.
// Invariant: a value whose buffer it changes holds the only reference to it.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "Animation/Mixers/K7VertexSampleDataBase.h"
#include "Core/Allocator.h"
#include "Core/Containers/Ptr.h"
#include "Core/Reflection/MetaClassDescription.h"

struct K7PositionSampleData {
    static constexpr const char kMetaTypeName[] = "class K7PositionSampleData";
};
struct K7NormalSampleData {
    static constexpr const char kMetaTypeName[] = "class K7NormalSampleData";
};

template <class T, class A> class K7VertexBufferSample {
public:
    static constexpr bool kNormals = std::is_same_v<T, K7NormalSampleData>;

    K7VertexBufferSample() = default;
    explicit K7VertexBufferSample(K7VertexSampleDataBase *record) : mpSampleData(record) {}

    K7VertexSampleDataBase *GetSampleData() const { return mpSampleData.get(); }
    bool HasSampleData() const { return mpSampleData.get() != nullptr; }
    void Clear() { mpSampleData.reset(); }

    // Copy-on-write before a change: no buffer becomes a new empty one (heap allocator, no
    // samples, stride 12); a buffer shared with others is replaced by a heap copy of it; a buffer
    // held only here stays. False when no record could be had (the value is unchanged then).
    bool MakeUnique() { return MakeUniqueWith(&gK7HeapAllocator); }
    // The same with the temporary allocator (scratch memory, valid until the caller puts the
    // arenas' positions back).
    bool MakeUniqueTemp() { return MakeUniqueWith(&gK7FastTempAllocator); }
    // A value without a buffer gets a new empty heap one; one with a buffer keeps it (shared or
    // not). False when no record could be had.
    bool EnsureSampleData() { return mpSampleData.get() != nullptr || InitEmpty(&gK7HeapAllocator); }
    // Points the value at a new empty buffer of the allocator (no samples, stride 12), letting the
    // old one go. False, changing nothing, when the pool has no record.
    bool InitEmpty(IK7Allocator *allocator) {
        K7VertexSampleDataBase *made = K7VertexSampleDataBase::CreateEmpty(allocator);
        if (made == nullptr)
            return false;
        mpSampleData = made;
        return true;
    }

    // This value's buffer made its own and set to a copy of other's samples (count and bytes);
    // other without a buffer counts as no samples. False when no memory could be had.
    bool CopySamplesFrom(const K7VertexBufferSample &other) {
        if (!MakeUnique())
            return false;
        return mpSampleData->CopySamplesFrom(other.mpSampleData.get());
    }

    // CopySamplesFrom(from) then LerpToward(to, t), positions or normals alike (the same
    // arithmetic), in one pass when the buffers allow it. False when no memory could be had.
    bool SetToLerp(const K7VertexBufferSample &from, const K7VertexBufferSample &to, float t) {
        if (!MakeUnique())
            return false;
        return mpSampleData->SetToLerp(from.mpSampleData.get(), to.mpSampleData.get(), t);
    }

    // Exchanges the two values' buffers (no count changes).
    void Swap(K7VertexBufferSample &other) { std::swap(mpSampleData, other.mpSampleData); }

    // Equal when both hold the same samples: the same count and, when there are samples, the same
    // stride and bytes. A value without a buffer holds no samples, as an empty buffer does. Copies
    // share a buffer, but a value read back from a stream holds its own, so comparing the buffers'
    // addresses would call two values with equal samples different.
    friend bool operator==(const K7VertexBufferSample &a, const K7VertexBufferSample &b) {
        const K7VertexSampleDataBase *x = a.mpSampleData.get(), *y = b.mpSampleData.get();
        const int32_t count = x != nullptr ? x->GetNumVerts() : 0;
        if (count != (y != nullptr ? y->GetNumVerts() : 0))
            return false;
        if (count == 0 || x == y)
            return true;
        return x->GetVertSize() == y->GetVertSize() &&
               std::memcmp(x->GetItem(0), y->GetItem(0), static_cast<size_t>(count) * static_cast<size_t>(x->GetVertSize())) == 0;
    }

    // This value's buffer blended toward other's by t (positions or normals as T says); the
    // caller has made this value's buffer unique.
    void LerpToward(const K7VertexBufferSample &other, float t) {
        if (mpSampleData.get() == nullptr || other.mpSampleData.get() == nullptr)
            return;
        if constexpr (kNormals)
            mpSampleData->LerpNormals(*other.mpSampleData, t);
        else
            mpSampleData->LerpPositions(*other.mpSampleData, t);
    }

    // Operation 20: makes the buffer the value's own (a new empty one when there is none), then
    // moves it through its own operation 20; answers what that answered.
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData);
    // Operation 7 (type-level; user data MetaOpCreateAnimMixerData): a new mixer of this sample
    // kind, or null for a non-zero request word; answers failure when no mixer could be made.
    static int MetaOperation_CreateAnimMixer(void *, MetaClassDescription *, MetaMemberDescription *, void *pUserData);
    // No members; operations 20 and 7.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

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

template <class T, class A> struct MetaTypeName<K7VertexBufferSample<T, A>> {
    static const char *Get() {
        static const std::string s =
            MetaComposeTemplateName("class K7VertexBufferSample", {MetaTypeName<T>::Get(), MetaTypeName<A>::Get()});
        return s.c_str();
    }
};

// The two sample kinds animation uses; their operations are built once, in
// K7VertexBufferSample.cpp.
extern template class K7VertexBufferSample<K7PositionSampleData, K7HeapAllocator>;
extern template class K7VertexBufferSample<K7NormalSampleData, K7HeapAllocator>;
using K7PositionSample = K7VertexBufferSample<K7PositionSampleData, K7HeapAllocator>;
using K7NormalSample = K7VertexBufferSample<K7NormalSampleData, K7HeapAllocator>;
