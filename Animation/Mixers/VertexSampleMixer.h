// AnimationMixer<K7VertexBufferSample<S, A>>: the mixer of vertex positions or normals
// (AnimationMixerBase). Blocks come from the engine's fixed-size pool that fits the mixer, found
// once and remembered, under the allocation name "AnimationMixer"; an exhausted pool makes no
// mixer. So far it holds no values: its answer is the empty mixer's (contribution 0, the output's
// samples left as they were).
#pragma once

#include <cstddef>
#include <new>
#include <string>

#include "Animation/Mixers/AnimationMixerBase.h"
#include "Animation/Mixers/K7VertexBufferSample.h"
#include "Core/Heap.h"
#include "Core/MemoryPool.h"
#include "Core/Reflection/ComputedValue.h"

template <class S, class A> class AnimationMixer<K7VertexBufferSample<S, A>> final : public AnimationMixerBase {
public:
    using Sample = K7VertexBufferSample<S, A>;

    MetaClassDescription *GetValueClassDescription() override { return ::GetMetaClassDescription<Sample>(); }
    // *pComputedValue is a ComputedValue<Sample>; with no value to mix, contribution 0.
    void ComputeValue(void *pComputedValue, float, float) override {
        static_cast<ComputedValue<Sample> *>(pComputedValue)->mContribution = 0.0f;
    }
    MetaClassDescription *GetMetaClassDescription() override { return ::GetMetaClassDescription<AnimationMixer>(); }

    // A new mixer; null when the request word is not 0 or no block could be had.
    static AnimationMixer *CreateMixer(uint32_t request) {
        return request != 0 ? nullptr : new (std::nothrow) AnimationMixer();
    }

    static void *operator new(size_t size, const std::nothrow_t &) noexcept {
        if (MemoryPool *pool = GetPool())
            return pool->Alloc("AnimationMixer");
        return Heap::Alloc(size);
    }
    // Construction in place (the description's Construct and CopyConstruct).
    static void *operator new(size_t, void *where) noexcept { return where; }
    static void operator delete(void *block) {
        if (block == nullptr)
            return;
        if (MemoryPool *pool = GetPool())
            pool->Free(block);
        else
            Heap::Free(block);
    }
    // The pool the mixers come from (null when the mixer is larger than every pool; the engine
    // heap serves it then).
    static MemoryPool *GetPool() {
        static MemoryPool *const sPool = MemoryPool::FindPoolForSize(sizeof(AnimationMixer));
        return sPool;
    }

    // The mixer's object functions and one member, the base "Baseclass_AnimationValueInterfaceBase".
    static void InitMetaClassDescription(MetaClassDescription *pDesc) { DescribeValueClass<AnimationMixer>(pDesc); }
};

template <class S, class A> struct MetaTypeName<AnimationMixer<K7VertexBufferSample<S, A>>> {
    static const char *Get() {
        static const std::string s =
            MetaComposeTemplateName("class AnimationMixer", {MetaTypeName<K7VertexBufferSample<S, A>>::Get()});
        return s.c_str();
    }
};
