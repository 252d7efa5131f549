// Render passes: adding, sorting and the grouped drawing of instances.
#include "Render/Scene/K7RenderInstManager.h"

#include <algorithm>
#include <cmath>

#include "Platform/System/QuitSignals.h"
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

// The order of two instances' keys: negative when a goes first, positive when b does, 0 when
// they are equal. Fields are read only up to the first that differs.
inline __attribute__((always_inline)) int CompareKeys(const K7RenderInst *a, const K7RenderInst *b) {
    auto order = [](auto x, auto y) { return x < y ? -1 : 1; };
    const int32_t layerA = LayerOf(a), layerB = LayerOf(b);
    if (layerA != layerB)
        return order(layerA, layerB);
    // No effect counts as the address 0, so it goes first instead of equalling every effect.
    const auto effectA = reinterpret_cast<uintptr_t>(a->mpEffect), effectB = reinterpret_cast<uintptr_t>(b->mpEffect);
    if (effectA != effectB)
        return order(effectA, effectB);
    for (int word = 0; word < K7RenderStateBlock::kWordCount; ++word) {
        const uint32_t wordA = a->mRenderState.GetWord(word), wordB = b->mRenderState.GetWord(word);
        if (wordA != wordB)
            return order(wordA, wordB);
    }
    for (int kind = 0; kind <= K7EffectParameterInterface::eLights; ++kind) {
        const uint32_t hashA = BlockHash(a, kind), hashB = BlockHash(b, kind);
        if (hashA != hashB)
            return order(hashA, hashB);
    }
    return 0;
}

// An instance's sort fields gathered once into six words compared in turn, so the sort never
// follows an instance to its render object and blocks again: the layer (sign flipped so it
// orders as unsigned) and the effect address's high half, the address's low half and key word 0,
// key words 1 and 2, then the hashes of blocks 0 to 4 in pairs. Comparing the words in order is
// CompareInsts.
constexpr int kKeyWords = 6;

inline __attribute__((always_inline)) void GatherKey(const K7RenderInst *inst, uint64_t *words) {
    auto pair = [](uint32_t high, uint32_t low) { return (uint64_t(high) << 32) | low; };
    const uint64_t effect = reinterpret_cast<uintptr_t>(inst->mpEffect);
    const K7RenderStateBlock &state = inst->mRenderState;
    words[0] = pair(static_cast<uint32_t>(LayerOf(inst)) ^ 0x80000000u, static_cast<uint32_t>(effect >> 32));
    words[1] = pair(static_cast<uint32_t>(effect), state.GetWord(0));
    words[2] = pair(state.GetWord(1), state.GetWord(2));
    words[3] = pair(BlockHash(inst, 0), BlockHash(inst, 1));
    words[4] = pair(BlockHash(inst, 2), BlockHash(inst, 3));
    words[5] = pair(BlockHash(inst, 4), 0);
}

// Both 64-bit halves of a 128-bit sort key.
__extension__ typedef unsigned __int128 WideKey;

// Where one key word's differing bits lie: the span from its lowest to its highest bit that
// differs between two instances of the pass. Bits outside the span are the same in every key,
// so they order nothing and are dropped.
struct Span {
    int mWord;
    int mLow;
    int mBits;
};

// Where each span goes in the packed key: its bits are taken out of their word and put at bit
// mAt of the 128-bit key (counted from the least significant end). Worked out once per sort, so
// packing an instance is a few fixed shifts with no 128-bit arithmetic.
struct Placement {
    int mWord;
    int mLow;
    uint64_t mMask;
    int mAt;
};

// Sorts distinct keys that are likely in order already but for a few (the kept order after a
// small change): insertion, which costs little more than a pass over keys nearly in order, given
// up for the standard sort once it has moved about twice as many keys as there are. Any sort of
// distinct keys makes the same order.
template <typename Key>
void SortNearlySorted(Key *keys, int32_t count) {
    int64_t budget = 2 * int64_t(count) + 64;
    for (int32_t i = 1; i < count; ++i) {
        const Key key = keys[i];
        int32_t j = i;
        for (; j > 0 && key < keys[j - 1]; --j) {
            keys[j] = keys[j - 1];
            if (--budget < 0) {
                keys[j - 1] = key;
                std::sort(keys, keys + count);
                return;
            }
        }
        keys[j] = key;
    }
}

// The keys when everything fits in 64 or 128 bits: each word's span, most significant word
// first, then the instance's index, which makes every key distinct (equal instances keep the
// order of adding) and leads back to the instance after the sort. Packed in the order of `start`
// (the kept order, whose keys are likely nearly sorted) when there is one, else in the order of
// adding. Writes the sorted indices to `order`.
template <bool kWide>
void SortPackedKeys(int32_t count, const uint64_t *keys, const Span *spans, int spanCount, int indexBits, void *storage,
                    const int32_t *start, int32_t *order) {
    Placement places[kKeyWords];
    int at = indexBits;
    for (int s = spanCount - 1; s >= 0; --s) {
        const Span &span = spans[s];
        places[s] = Placement{span.mWord, span.mLow, span.mBits == 64 ? ~uint64_t(0) : (uint64_t(1) << span.mBits) - 1, at};
        at += span.mBits;
    }
    const uint64_t indexMask = (uint64_t(1) << indexBits) - 1;
    if constexpr (kWide) {
        auto *packed = static_cast<WideKey *>(storage);
        for (int32_t n = 0; n < count; ++n) {
            const int32_t i = start != nullptr ? start[n] : n;
            const uint64_t *words = keys + size_t(i) * kKeyWords;
            uint64_t low = uint64_t(uint32_t(i)), high = 0;
            for (int s = 0; s < spanCount; ++s) {
                const Placement &place = places[s];
                const uint64_t bits = (words[place.mWord] >> place.mLow) & place.mMask;
                if (place.mAt >= 64) {
                    high |= bits << (place.mAt - 64);
                } else {
                    low |= bits << place.mAt;
                    if (place.mAt > 0)
                        high |= bits >> (64 - place.mAt);
                }
            }
            packed[n] = (WideKey(high) << 64) | low;
        }
        if (start != nullptr)
            SortNearlySorted(packed, count);
        else
            std::sort(packed, packed + count);
        for (int32_t i = 0; i < count; ++i)
            order[i] = static_cast<int32_t>(uint64_t(packed[i]) & indexMask);
    } else {
        auto *packed = static_cast<uint64_t *>(storage);
        for (int32_t n = 0; n < count; ++n) {
            const int32_t i = start != nullptr ? start[n] : n;
            const uint64_t *words = keys + size_t(i) * kKeyWords;
            uint64_t key = uint64_t(uint32_t(i));
            for (int s = 0; s < spanCount; ++s) {
                const Placement &place = places[s];
                key |= ((words[place.mWord] >> place.mLow) & place.mMask) << place.mAt;
            }
            packed[n] = key;
        }
        if (start != nullptr)
            SortNearlySorted(packed, count);
        else
            std::sort(packed, packed + count);
        for (int32_t i = 0; i < count; ++i)
            order[i] = static_cast<int32_t>(packed[i] & indexMask);
    }
}

// The general case, when the differing spans and the index need more than 128 bits: the six
// words compared in turn, the index last.
struct FullKey {
    uint64_t mWords[kKeyWords];
    int32_t mIndex;
};

bool FullBefore(const FullKey &a, const FullKey &b) {
    for (int w = 0; w < kKeyWords; ++w)
        if (a.mWords[w] != b.mWords[w])
            return a.mWords[w] < b.mWords[w];
    return a.mIndex < b.mIndex;
}

// Walks an order of the pass's indices (the kept one), writing the instances in that order to
// `sorted`; answers whether the order still sorts them: each instance's key below the next one's,
// or equal to it with the earlier index. The keys with their indices are all distinct, so such an
// order is the only one a sort could make.
bool TakeOrderIfSorted(K7RenderInst *const *added, const int32_t *order, int32_t count, K7RenderInst **sorted) {
    sorted[0] = added[order[0]];
    for (int32_t i = 1; i < count; ++i) {
        sorted[i] = added[order[i]];
        const int relation = CompareKeys(sorted[i - 1], sorted[i]);
        if (relation > 0 || (relation == 0 && order[i - 1] > order[i]))
            return false;
    }
    return true;
}

// The order of a pass sorted by keys (CompareInsts, equal ones in the order of adding) as indices
// into `array`, written over `order`, which holds the pass's last order when `kept`; false when
// the frame heap has no room for the keys. Each key is gathered once; what is sorted is one or
// two plain integers per instance when the bits that differ allow it (the usual case), else flat
// records.
bool OrderByKeys(K7RenderInst *const *array, int32_t count, int32_t *order, bool kept) {
    LinearHeap &heap = RenderFrameHeap::Get();
    auto *keys = static_cast<uint64_t *>(heap.Alloc(static_cast<int32_t>(sizeof(uint64_t)) * kKeyWords * count, 8));
    if (keys == nullptr)
        return false;
    // The bits in which some instance differs from the first, word by word.
    uint64_t differs[kKeyWords] = {};
    GatherKey(array[0], keys);
    for (int32_t i = 1; i < count; ++i) {
        // The blocks of instances a few places on are fetched while this one is read.
        if (i + 4 < count)
            for (int kind = 0; kind <= K7EffectParameterInterface::eLights; ++kind)
                if (const K7EffectParameterInterface *block = array[i + 4]->mpParameters[kind])
                    __builtin_prefetch(block);
        uint64_t *words = keys + size_t(i) * kKeyWords;
        GatherKey(array[i], words);
        for (int w = 0; w < kKeyWords; ++w)
            differs[w] |= words[w] ^ keys[w];
    }
    Span spans[kKeyWords];
    int spanCount = 0, bits = 0;
    for (int w = 0; w < kKeyWords; ++w)
        if (differs[w] != 0) {
            const int low = __builtin_ctzll(differs[w]);
            const int span = 64 - __builtin_clzll(differs[w]) - low;
            spans[spanCount++] = Span{w, low, span};
            bits += span;
        }
    if (spanCount == 0) {
        // Every key equal: the order of adding stands.
        for (int32_t i = 0; i < count; ++i)
            order[i] = i;
        return true;
    }
    int indexBits = 1;
    while ((int64_t(1) << indexBits) < count)
        ++indexBits;
    if (bits + indexBits <= 64) {
        void *packed = heap.Alloc(static_cast<int32_t>(sizeof(uint64_t)) * count, 8);
        if (packed == nullptr)
            return false;
        SortPackedKeys<false>(count, keys, spans, spanCount, indexBits, packed, kept ? order : nullptr, order);
        return true;
    }
    if (bits + indexBits <= 128) {
        void *packed = heap.Alloc(static_cast<int32_t>(sizeof(WideKey)) * count, alignof(WideKey));
        if (packed == nullptr)
            return false;
        SortPackedKeys<true>(count, keys, spans, spanCount, indexBits, packed, kept ? order : nullptr, order);
        return true;
    }
    auto *records = static_cast<FullKey *>(heap.Alloc(static_cast<int32_t>(sizeof(FullKey)) * count, alignof(FullKey)));
    if (records == nullptr)
        return false;
    for (int32_t i = 0; i < count; ++i) {
        std::copy(keys + size_t(i) * kKeyWords, keys + size_t(i + 1) * kKeyWords, records[i].mWords);
        records[i].mIndex = i;
    }
    std::sort(records, records + count, FullBefore);
    for (int32_t i = 0; i < count; ++i)
        order[i] = records[i].mIndex;
    return true;
}

// The same for the depth pass: whether the order still sorts the depths strictly (no two
// equivalent), the only case in which it is the one any sort could make; with equal depths the
// standard sort's arrangement of them depends on its input, so the pass is sorted again.
bool TakeOrderIfDepthsSorted(K7RenderInst *const *added, const int32_t *order, int32_t count, K7RenderInst **sorted) {
    sorted[0] = added[order[0]];
    for (int32_t i = 1; i < count; ++i) {
        sorted[i] = added[order[i]];
        if (!DepthBefore(sorted[i - 1], sorted[i]))
            return false;
    }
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

// Made before any frame: the field layout it reads is constant-initialised.
const OwnDrawStates sOwnDrawStates;

// Whether the device's block already holds those states, so setting them would change nothing
// (the invalid block, every bit set, never does: its alpha test reads as on).
bool HoldsOwnDrawStates() {
    const OwnDrawStates &sStates = sOwnDrawStates;
    const K7RenderStateBlock &current = RenderDevice::GetCurrentRenderStateBlock();
    for (int word = 0; word < K7RenderStateBlock::kWordCount; ++word)
        if ((current.GetWord(word) & sStates.mMask.GetWord(word)) != sStates.mValue.GetWord(word))
            return false;
    return true;
}

} // namespace

// ---- K7RenderInstManager ------------------------------------------------------------------------

K7RenderInstManager::K7RenderInstManager() = default;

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

bool K7RenderInstManager::CompareInsts(const K7RenderInst *a, const K7RenderInst *b) { return CompareKeys(a, b) < 0; }

void K7RenderInstManager::SortPass(int32_t pass) {
    if (!IsPass(pass) || mPassCounts[pass] == 0)
        return;
    const int32_t count = mPassCounts[pass];
    LinearHeap &heap = RenderFrameHeap::Get();
    auto newArray = [&heap](int32_t length) {
        return static_cast<K7RenderInst **>(
            heap.Alloc(static_cast<int32_t>(sizeof(K7RenderInst *)) * length, alignof(K7RenderInst *)));
    };
    K7RenderInst **added = newArray(count + 1);
    if (added == nullptr)
        return;
    // The list runs newest first: filling from the end gives the order of adding.
    int32_t at = count;
    for (K7RenderInst *inst = mpPassHeads[pass]; inst != nullptr && at > 0; inst = inst->mpNext)
        added[--at] = inst;
    mSentinel.mpEffect = kSentinelEffect;
    mSentinel.mRenderState = RenderDevice::GetTerminalRenderStateBlock();
    added[count] = &mSentinel;
    mpSortedPasses[pass] = added;
    if (pass == kSubmissionOrderPass)
        return;
    K7RenderInst **sorted = newArray(count + 1);
    if (sorted == nullptr) {
        // No room for a second array: the pass is sorted in place and its order forgotten.
        mKeptOrders[pass].clear();
        if (pass == kDepthPass)
            std::sort(added, added + count, DepthBefore);
        else
            std::sort(added, added + count, CompareInsts);
        return;
    }
    sorted[count] = &mSentinel;
    // The order (indices into the order of adding) the pass was last sorted into is tried first
    // and rewritten when it no longer sorts; its storage stays from frame to frame.
    std::vector<int32_t> &order = mKeptOrders[pass];
    const bool kept = order.size() == static_cast<size_t>(count);
    if (pass == kDepthPass) {
        if (!kept || !TakeOrderIfDepthsSorted(added, order.data(), count, sorted)) {
            order.resize(static_cast<size_t>(count));
            for (int32_t i = 0; i < count; ++i)
                order[static_cast<size_t>(i)] = i;
            // The standard sort over the depths, whose moves are the same whatever it moves.
            std::sort(order.begin(), order.end(), [added](int32_t a, int32_t b) { return DepthBefore(added[a], added[b]); });
            for (int32_t i = 0; i < count; ++i)
                sorted[i] = added[order[static_cast<size_t>(i)]];
        }
    } else if (!kept || !TakeOrderIfSorted(added, order.data(), count, sorted)) {
        order.resize(static_cast<size_t>(count));
        if (!OrderByKeys(added, count, order.data(), kept)) {
            order.clear();
            std::sort(added, added + count, CompareInsts);
            return;
        }
        for (int32_t i = 0; i < count; ++i)
            sorted[i] = added[order[static_cast<size_t>(i)]];
    }
    mpSortedPasses[pass] = sorted;
}

void K7RenderInstManager::SortPasses(uint32_t mask) {
    for (int32_t pass = 0; pass < kPassCount; ++pass)
        if ((mask & (1u << pass)) != 0)
            SortPass(pass);
}

// Inline in the pass loop: a run of instances is mostly this call.
inline __attribute__((always_inline)) void K7RenderInstManager::DrawInst(K7RenderInst *inst, int32_t pass) {
    // A draw can compile its shaders first, which takes long on a software renderer: once a quit
    // signal came, the frame's picture no longer matters and its remaining draws are dropped.
    if (PlatformQuitSignals::IsRequested())
        return;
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
