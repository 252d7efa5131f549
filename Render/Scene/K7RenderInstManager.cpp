// Render passes: adding, sorting and the grouped drawing of instances.
#include "Render/Scene/K7RenderInstManager.h"

#include <algorithm>
#include <cmath>

#include "Platform/D3D9/D3D9.h"
#include "Render/Device/K7Effect.h"
#include "Render/Device/LinearHeap.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Scene/RenderObjectInterface.h"

namespace {

// No real effect lives at address 1: the sentinel's effect differs from every instance's.
K7Effect *const kSentinelEffect = reinterpret_cast<K7Effect *>(uintptr_t(1));

// The layer an instance sorts by: a stray instance without render object sorts as layer 0
// rather than reading through null.
int32_t LayerOf(const K7RenderInst *inst) {
    return inst->mpRenderObject != nullptr ? inst->mpRenderObject->GetRenderLayer() : 0;
}

uint32_t BlockHash(const K7RenderInst *inst, int kind) {
    const K7EffectParameterInterface *block = inst->mpParameters[kind];
    return block != nullptr ? block->GetStateHash() : 0u;
}

// Depth ascending, a depth that is not a number after every number: the plain "<" would make a
// NaN equivalent to everything, which is not a strict weak order.
bool DepthBefore(const K7RenderInst *a, const K7RenderInst *b) {
    const bool aNaN = std::isnan(a->mDepth), bNaN = std::isnan(b->mDepth);
    if (aNaN || bNaN)
        return !aNaN && bNaN;
    return a->mDepth < b->mDepth;
}

// An instance's sort fields gathered once into six words compared in turn, so the sort compares
// flat records instead of following each instance to its render object and blocks at every
// comparison: the layer (sign flipped so it orders as unsigned) and the effect address's high
// half, the address's low half and key word 0, key words 1 and 2, then the hashes of blocks 0 to
// 4 in pairs. Comparing the words in order is CompareInsts.
struct SortKey {
    uint64_t mWords[6];
    K7RenderInst *mpInst;
};

bool KeyBefore(const SortKey *a, const SortKey *b) {
    for (int i = 0; i < 6; ++i)
        if (a->mWords[i] != b->mWords[i])
            return a->mWords[i] < b->mWords[i];
    return false;
}

// Sorts the instances by CompareInsts through flat keys taken from the frame heap; false when
// the heap has no room for them.
bool SortByKeys(K7RenderInst **array, int32_t count) {
    LinearHeap &heap = RenderFrameHeap::Get();
    auto *keys = static_cast<SortKey *>(heap.Alloc(static_cast<int32_t>(sizeof(SortKey)) * count, alignof(SortKey)));
    auto **order = static_cast<SortKey **>(heap.Alloc(static_cast<int32_t>(sizeof(SortKey *)) * count, alignof(SortKey *)));
    if (keys == nullptr || order == nullptr)
        return false;
    auto pair = [](uint32_t high, uint32_t low) { return (uint64_t(high) << 32) | low; };
    for (int32_t i = 0; i < count; ++i) {
        const K7RenderInst *inst = array[i];
        const uint64_t effect = reinterpret_cast<uintptr_t>(inst->mpEffect);
        const K7RenderStateBlock &state = inst->mRenderState;
        SortKey &key = keys[i];
        key.mWords[0] = pair(static_cast<uint32_t>(LayerOf(inst)) ^ 0x80000000u, static_cast<uint32_t>(effect >> 32));
        key.mWords[1] = pair(static_cast<uint32_t>(effect), state.GetWord(0));
        key.mWords[2] = pair(state.GetWord(1), state.GetWord(2));
        key.mWords[3] = pair(BlockHash(inst, 0), BlockHash(inst, 1));
        key.mWords[4] = pair(BlockHash(inst, 2), BlockHash(inst, 3));
        key.mWords[5] = pair(BlockHash(inst, 4), 0);
        key.mpInst = array[i];
        order[i] = &key;
    }
    // Moving pointers costs less than moving the keys; the keys stay together in memory.
    std::sort(order, order + count, KeyBefore);
    for (int32_t i = 0; i < count; ++i)
        array[i] = order[i]->mpInst;
    return true;
}

// The states an object drawing itself starts from (alpha test and blending off, every colour
// channel written), as masks and values over the block's words.
struct OwnDrawStates {
    K7RenderStateBlock mMask = K7RenderStateBlock::GetZero();
    K7RenderStateBlock mValue = K7RenderStateBlock::GetZero();
    OwnDrawStates() {
        for (int field : {K7RenderStateBlock::eAlphaTestEnable, K7RenderStateBlock::eAlphaBlendEnable,
                          K7RenderStateBlock::eColorWriteEnable})
            mMask.SetFieldMask(field);
        mValue.SetField(K7RenderStateBlock::eColorWriteEnable, 0xF);
    }
};

// Whether the device's block already holds those states, so setting them would change nothing
// (the invalid block, every bit set, never does: its alpha test reads as on).
bool HoldsOwnDrawStates() {
    static const OwnDrawStates sStates;
    const K7RenderStateBlock &current = RenderDevice::GetCurrentRenderStateBlock();
    for (int word = 0; word < K7RenderStateBlock::kWordCount; ++word)
        if ((current.GetWord(word) & sStates.mMask.GetWord(word)) != sStates.mValue.GetWord(word))
            return false;
    return true;
}

} // namespace

// ---- K7RenderInst ---------------------------------------------------------------------------------

void K7RenderInst::AddDrawRange(int32_t primitiveType, int32_t start, int32_t count) {
    auto *range = static_cast<Range *>(RenderFrameHeap::Get().Alloc(static_cast<int32_t>(sizeof(Range)), alignof(Range)));
    if (range == nullptr)
        return;
    range->mStart = static_cast<uint32_t>(start);
    range->mCount = static_cast<uint32_t>(count);
    range->mPrimitiveType = static_cast<uint16_t>(primitiveType);
    range->mpNext = mpRanges;
    mpRanges = range;
}

void K7RenderInst::AddVertexStream(K7VertexBuffer *buffer) {
    auto *link = static_cast<VertexBufferLink *>(
        RenderFrameHeap::Get().Alloc(static_cast<int32_t>(sizeof(VertexBufferLink)), alignof(VertexBufferLink)));
    if (link == nullptr)
        return;
    link->mpBuffer = buffer;
    link->mpNext = mpVertexBuffers;
    mpVertexBuffers = link;
}

// ---- K7RenderInstManager ------------------------------------------------------------------------

K7RenderInstManager::K7RenderInstManager() = default;

bool K7RenderInstManager::AddInst(int32_t pass, K7RenderInst *inst) {
    if (!IsPass(pass) || inst == nullptr)
        return false;
    inst->mpNext = mpPassHeads[pass];
    mpPassHeads[pass] = inst;
    ++mPassCounts[pass];
    return true;
}

void K7RenderInstManager::ClearAll() {
    for (int32_t pass = 0; pass < kPassCount; ++pass) {
        mpPassHeads[pass] = nullptr;
        mpSortedPasses[pass] = nullptr;
        mPassCounts[pass] = 0;
    }
}

int32_t K7RenderInstManager::CountInsts(uint32_t mask) const {
    int32_t count = 0;
    for (int32_t pass = 0; pass < kPassCount; ++pass)
        if ((mask & (1u << pass)) != 0)
            count += mPassCounts[pass];
    return count;
}

bool K7RenderInstManager::CompareInsts(const K7RenderInst *a, const K7RenderInst *b) {
    const int32_t layerA = LayerOf(a), layerB = LayerOf(b);
    if (layerA != layerB)
        return layerA < layerB;
    // No effect counts as the address 0, so it goes first instead of equalling every effect.
    const auto effectA = reinterpret_cast<uintptr_t>(a->mpEffect), effectB = reinterpret_cast<uintptr_t>(b->mpEffect);
    if (effectA != effectB)
        return effectA < effectB;
    for (int word = 0; word < K7RenderStateBlock::kWordCount; ++word) {
        const uint32_t wordA = a->mRenderState.GetWord(word), wordB = b->mRenderState.GetWord(word);
        if (wordA != wordB)
            return wordA < wordB;
    }
    for (int kind = 0; kind <= K7EffectParameterInterface::eLights; ++kind) {
        const uint32_t hashA = BlockHash(a, kind), hashB = BlockHash(b, kind);
        if (hashA != hashB)
            return hashA < hashB;
    }
    return false;
}

void K7RenderInstManager::SortPass(int32_t pass) {
    if (!IsPass(pass) || mPassCounts[pass] == 0)
        return;
    const int32_t count = mPassCounts[pass];
    auto **array = static_cast<K7RenderInst **>(
        RenderFrameHeap::Get().Alloc(static_cast<int32_t>(sizeof(K7RenderInst *)) * (count + 1), alignof(K7RenderInst *)));
    if (array == nullptr)
        return;
    mSentinel.mpEffect = kSentinelEffect;
    mSentinel.mRenderState = RenderDevice::GetTerminalRenderStateBlock();
    array[count] = &mSentinel;
    // The list runs newest first: filling from the end gives the order of adding.
    int32_t at = count;
    for (K7RenderInst *inst = mpPassHeads[pass]; inst != nullptr && at > 0; inst = inst->mpNext)
        array[--at] = inst;
    if (pass == kDepthPass)
        std::sort(array, array + count, DepthBefore);
    else if (pass != kSubmissionOrderPass && !SortByKeys(array, count))
        std::sort(array, array + count, CompareInsts);
    mpSortedPasses[pass] = array;
}

void K7RenderInstManager::SortPasses(uint32_t mask) {
    for (int32_t pass = 0; pass < kPassCount; ++pass)
        if ((mask & (1u << pass)) != 0)
            SortPass(pass);
}

void K7RenderInstManager::DrawInst(K7RenderInst *inst, int32_t pass) {
    if (inst->mpEffect != nullptr) {
        inst->mpEffect->Draw(*inst);
    } else if (inst->mpRenderObject != nullptr) {
        // An object drawing itself starts from opaque, unblended writes of every channel. A run of
        // such draws finds them set already: one look at the block instead of three setters.
        if (!HoldsOwnDrawStates()) {
            RenderDevice::SetRenderStateField(K7RenderStateBlock::eAlphaTestEnable, 0);
            RenderDevice::SetRenderStateField(K7RenderStateBlock::eAlphaBlendEnable, 0);
            RenderDevice::SetRenderStateField(K7RenderStateBlock::eColorWriteEnable, 0xF);
        }
        inst->mpRenderObject->DrawWithoutEffect(pass);
    }
}

void K7RenderInstManager::DrawPass(int32_t pass) {
    if (!IsPass(pass) || mPassCounts[pass] == 0 || mpSortedPasses[pass] == nullptr)
        return;
    K7RenderInst *const *array = mpSortedPasses[pass];
    const int32_t count = mPassCounts[pass];
    K7Effect *current = nullptr;
    int32_t groupStart = 0;
    int32_t effectPass = 0;
    int32_t effectPassCount = 0;
    for (int32_t i = 0;; ++i) {
        K7RenderInst *inst = array[i];
        // Sorted neighbours were made far apart in the frame heap: fetch the next one early.
        if (i < count)
            __builtin_prefetch(array[i + 1]);
        if (inst->mpEffect == current) {
            DrawInst(inst, pass);
            continue;
        }
        if (current != nullptr) {
            // The group is drawn once per effect pass before the next effect begins.
            current->EndPassAndResetParameters();
            if (++effectPass < effectPassCount) {
                current->BeginPass(effectPass);
                i = groupStart - 1;
                continue;
            }
            current->EndTechnique();
        }
        if (inst == &mSentinel)
            break;
        current = inst->mpEffect;
        if (current != nullptr) {
            effectPassCount = current->BeginCurrentTechnique();
            effectPass = 0;
            current->BeginPass(0);
            groupStart = i;
        }
        DrawInst(inst, pass);
    }
    RenderDevice::SetRenderStateField(K7RenderStateBlock::eZWriteEnable, 1);
    RenderDevice::SetRenderStateField(K7RenderStateBlock::eColorWriteEnable, 0xF);
    RenderDevice::SetRenderStateField(K7RenderStateBlock::eZFunc, D3DCMP_LESSEQUAL);
}

void K7RenderInstManager::DrawPasses(uint32_t mask) {
    for (int32_t pass = 0; pass < kPassCount; ++pass)
        if ((mask & (1u << pass)) != 0)
            DrawPass(pass);
}
