// The typed mixers: their scratch memory, their instances and the installation of operation 7.
#include "Animation/Mixers/AnimationMixer.h"

#include "Animation/Chores/AnimOrChore.h"
#include "Animation/LipSync/PhonemeKey.h"
#include "Animation/Mixers/VertexSampleMixer.h"
#include "Core/Heap.h"

MixerScratch::MixerScratch(void *local, size_t bytes, size_t alignment, bool restoreArenas) {
    if (restoreArenas) {
        mpScratch = &ThreadScratch::Current();
        mSmallMark = mpScratch->GetSmallUsed();
        mLargeMark = mpScratch->GetUsed();
    }
    if (bytes <= kLocalBytes && alignment <= 16) {
        mpData = local;
        return;
    }
    if (mpScratch == nullptr) {
        mpScratch = &ThreadScratch::Current();
        mSmallMark = mpScratch->GetSmallUsed();
    }
    // The arena gives bytes without rounding: room for aligning the start is asked for too, and
    // the size is kept a multiple of 8 so that what others take after it stays aligned.
    const size_t asked = (bytes + alignment - 1 + 7) & ~size_t(7);
    void *block = asked <= size_t(ThreadScratch::kSmallSize) ? mpScratch->AllocSmall(int32_t(asked)) : nullptr;
    if (block == nullptr) {
        // The arena cannot hold the call's records (many records, or nested mixers below): the heap
        // serves this call, with the same result.
        block = Heap::Alloc(asked);
        mbHeap = block != nullptr;
    }
    if (block != nullptr) {
        const uintptr_t at = reinterpret_cast<uintptr_t>(block);
        mpData = reinterpret_cast<void *>((at + alignment - 1) & ~uintptr_t(alignment - 1));
        mpBlock = block;
    }
}

MixerScratch::~MixerScratch() {
    if (mbHeap)
        Heap::Free(mpBlock);
    if (mpScratch == nullptr)
        return;
    mpScratch->SetSmallUsed(mSmallMark);
    if (mLargeMark >= 0)
        mpScratch->SetUsed(mLargeMark);
}

template class AnimationMixer<float>;
template class AnimationMixer<Vector3>;
template class AnimationMixer<Quaternion>;
template class AnimationMixer<Transform>;
template class AnimationMixer<Color>;
template class AnimationMixer<int>;
template class AnimationMixer<bool>;
template class AnimationMixer<String>;
template class AnimationMixer<ScriptEnum>;
template class AnimationMixer<PhonemeKey>;
template class AnimationMixer<AnimOrChore>;
template class AnimationMixer<K7PositionSample>;
template class AnimationMixer<K7NormalSample>;

void InstallAnimationMixerCreators() {
    // The value types, in the start-up's order. The resource handles get theirs with the
    // animated values' descriptions (Types/AnimatedValueTypeDescriptions.h).
    AnimationMixer<Vector3>::InstallCreator();
    AnimationMixer<Quaternion>::InstallCreator();
    AnimationMixer<Transform>::InstallCreator();
    AnimationMixer<float>::InstallCreator();
    AnimationMixer<int>::InstallCreator();
    AnimationMixer<bool>::InstallCreator();
    AnimationMixer<String>::InstallCreator();
    AnimationMixer<Color>::InstallCreator();
    AnimationMixer<AnimOrChore>::InstallCreator();
    AnimationMixer<PhonemeKey>::InstallCreator();
}
