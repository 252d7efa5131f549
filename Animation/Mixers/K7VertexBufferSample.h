// K7VertexBufferSample<T, A>: the value type of vertex animation, one counted reference to a
// K7VertexSampleDataBase of positions (T = K7PositionSampleData) or normals
// (T = K7NormalSampleData), or none. Copies share the buffer; a value that is about to change
// its samples makes them its own first (MakeUnique), so the other holders keep theirs.
// Invariant: a value whose buffer it changes holds the only reference to it.
#pragma once

#include <type_traits>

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
    bool MakeUnique() {
        K7VertexSampleDataBase *record = mpSampleData.get();
        if (record == nullptr) {
            K7VertexSampleDataBase *made = K7VertexSampleDataBase::CreateEmpty(&gK7HeapAllocator);
            if (made == nullptr)
                return false;
            mpSampleData = made;
            return true;
        }
        if (record->GetRefCount() < 2)
            return true;
        K7VertexSampleDataBase *copy = K7VertexSampleDataBase::CreateCopy(&gK7HeapAllocator, *record);
        if (copy == nullptr)
            return false;
        mpSampleData = copy;
        return true;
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

private:
    Ptr<K7VertexSampleDataBase> mpSampleData;
};

template <class T, class A> struct MetaTypeName<K7VertexBufferSample<T, A>> {
    static const char *Get() {
        static const std::string s =
            MetaComposeTemplateName("class K7VertexBufferSample", {MetaTypeName<T>::Get(), MetaTypeName<A>::Get()});
        return s.c_str();
    }
};

using K7PositionSample = K7VertexBufferSample<K7PositionSampleData, K7HeapAllocator>;
using K7NormalSample = K7VertexBufferSample<K7NormalSampleData, K7HeapAllocator>;
