// K7VertexBufferSample<T, A>: the value type of vertex animation, a sample reference
// (K7VertexSampleRef: one counted K7VertexSampleDataBase, or none) of positions
// (T = K7PositionSampleData) or normals (T = K7NormalSampleData). Copies share the buffer; a value
// that is about to change its samples makes them its own first (MakeUnique), so the other holders
// keep theirs.
// Stored form (operation 20): the buffer's own (K7VertexSampleDataBase: sample count, stride,
// sample bytes); saving a value first makes its buffer its own, so a value without one saves an
// empty buffer (0 samples, stride 12) and keeps it. Operation 7 makes the value type's mixer.
// Invariant: a value whose buffer it changes holds the only reference to it.
#pragma once

#include <type_traits>

#include "Core/Allocator.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Render/Device/K7VertexSampleRef.h"

struct K7PositionSampleData {
    static constexpr const char kMetaTypeName[] = "class K7PositionSampleData";
};
struct K7NormalSampleData {
    static constexpr const char kMetaTypeName[] = "class K7NormalSampleData";
};

template <class T, class A> class K7VertexBufferSample : public K7VertexSampleRef {
public:
    static constexpr bool kNormals = std::is_same_v<T, K7NormalSampleData>;

    K7VertexBufferSample() = default;
    explicit K7VertexBufferSample(K7VertexSampleDataBase *record) : K7VertexSampleRef(record) {}
    // A value sharing the buffer of a reference (a mesh's rest samples, say).
    explicit K7VertexBufferSample(const K7VertexSampleRef &samples) : K7VertexSampleRef(samples) {}

    // This value's buffer blended toward other's by t (positions or normals as T says); the
    // caller has made this value's buffer unique.
    void LerpToward(const K7VertexBufferSample &other, float t) {
        if (GetSampleData() == nullptr || other.GetSampleData() == nullptr)
            return;
        if constexpr (kNormals)
            GetSampleData()->LerpNormals(*other.GetSampleData(), t);
        else
            GetSampleData()->LerpPositions(*other.GetSampleData(), t);
    }

    // Operation 20: makes the buffer the value's own (a new empty one when there is none), then
    // moves it through its own operation 20; answers what that answered.
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData);
    // Operation 7 (type-level; user data MetaOpCreateAnimMixerData): a new mixer of this sample
    // kind, or null for a non-zero request word; answers failure when no mixer could be made.
    static int MetaOperation_CreateAnimMixer(void *, MetaClassDescription *, MetaMemberDescription *, void *pUserData);
    // No members; operations 20 and 7.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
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
