// Render passes: adding, sorting and the grouped drawing of instances.
#include "Render/Scene/K7RenderInstManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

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

// Whether two render states hold the same three key words, read as one 64-bit and one 32-bit
// load each: neighbours in a sorted pass mostly share their states.
inline bool SameStateWords(const K7RenderStateBlock &a, const K7RenderStateBlock &b) {
    static_assert(sizeof(a.mData) == sizeof(uint32_t) * K7RenderStateBlock::kWordCount, "the key words lie together");
    uint64_t lowA, lowB;
    uint32_t highA, highB;
    std::memcpy(&lowA, &a.mData, sizeof(lowA));
    std::memcpy(&lowB, &b.mData, sizeof(lowB));
    std::memcpy(&highA, reinterpret_cast<const char *>(&a.mData) + sizeof(lowA), sizeof(highA));
    std::memcpy(&highB, reinterpret_cast<const char *>(&b.mData) + sizeof(lowB), sizeof(highB));
    return ((lowA ^ lowB) | (highA ^ highB)) == 0;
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
    if (!SameStateWords(a->mRenderState, b->mRenderState))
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
constexpr int kKeyWords = K7KeptSortKey::kWords;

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

// The key words of an instance its owner keeps, gathered into its kept key when the owner forgot
// them; null for an instance without one.
inline __attribute__((always_inline)) const uint64_t *KeptWords(const K7RenderInst *inst) {
    K7KeptSortKey *kept = inst->mpKeptKey;
    if (kept == nullptr)
        return nullptr;
    if (!kept->mbGathered) {
        GatherKey(inst, kept->mWords);
        kept->mbGathered = true;
    }
    return kept->mWords;
}

// The order of two gathered keys, as CompareKeys answers it.
inline int CompareWords(const uint64_t *a, const uint64_t *b) {
    for (int w = 0; w < kKeyWords; ++w)
        if (a[w] != b[w])
            return a[w] < b[w] ? -1 : 1;
    return 0;
}

// Where one field's bits go in the packed key: the bits of key word mWord from mShift on, under
// mMask, are put at bit mAt of the 64-bit key.
struct Placement {
    int mWord;
    int mShift;
    uint64_t mMask;
    int mAt;
};

// How the keys of a pass are packed into one 64-bit integer each: the instance's index in the low
// mIndexBits bits, and above them, most significant first, each 32-bit field's span from its
// lowest to its highest bit that differs between two instances of the pass (bits the same in
// every key order nothing). When the spans need more room than the word has, the last ones are
// cut (mbCut): instances whose packed keys are equal above the index may then still differ in
// what was left out. Worked out once per sort, so packing an instance is a few fixed shifts.
struct Packing {
    Placement mPlaces[2 * kKeyWords];
    int mPlaceCount = 0;
    int mIndexBits = 1;
    bool mbCut = false;

    Packing(const uint64_t *differs, int32_t count) {
        while ((int64_t(1) << mIndexBits) < count)
            ++mIndexBits;
        const int room = 64 - mIndexBits;
        int used = 0;
        for (int field = 0; field < 2 * kKeyWords; ++field) {
            const int word = field / 2, shift = field % 2 == 0 ? 32 : 0;
            const auto bits = static_cast<uint32_t>(differs[word] >> shift);
            if (bits == 0)
                continue;
            if (used == room) {
                mbCut = true;
                return;
            }
            int low = __builtin_ctz(bits);
            int width = 32 - __builtin_clz(bits) - low;
            if (used + width > room) {
                // Only the span's high bits fit.
                low += used + width - room;
                width = room - used;
                mbCut = true;
            }
            used += width;
            mPlaces[mPlaceCount++] = Placement{word, shift + low, (uint64_t(1) << width) - 1, 64 - used};
            if (mbCut)
                return;
        }
    }

    uint64_t Pack(const uint64_t *words, int32_t index) const {
        uint64_t key = uint64_t(uint32_t(index));
        for (int p = 0; p < mPlaceCount; ++p) {
            const Placement &place = mPlaces[p];
            key |= ((words[place.mWord] >> place.mShift) & place.mMask) << place.mAt;
        }
        return key;
    }
};

// Sorts distinct keys that are likely in order already but for a few (the kept order after a
// small change): insertion, which costs little more than a pass over keys nearly in order. Gives
// up (false, the keys left in some order) once it has moved about twice as many keys as there are.
bool SortNearlySorted(uint64_t *keys, int32_t count) {
    int64_t budget = 2 * int64_t(count) + 64;
    for (int32_t i = 1; i < count; ++i) {
        const uint64_t key = keys[i];
        int32_t j = i;
        for (; j > 0 && key < keys[j - 1]; --j) {
            keys[j] = keys[j - 1];
            if (--budget < 0) {
                keys[j - 1] = key;
                return false;
            }
        }
        keys[j] = key;
    }
    return true;
}

// Below this many keys the standard sort runs fewer instructions than the radix passes, which go
// over every digit that varies (in a cut key, nearly every bit above the index): about a third
// more at 2,000 keys, as much at 20,000, where the radix passes are much quicker on the clock.
constexpr int32_t kRadixFrom = 16384;
// The widest radix digit: its counts fit the first-level cache, and few passes sort a large pass.
constexpr int kMaxDigitBits = 11;

// A least-significant-digit radix sort of `keys` by their bits from `low` to the highest bit in
// which two keys differ (`varies` holds the bits that differ somewhere), in as few digits of at
// most kMaxDigitBits as cover them, leaving out each digit in which no two keys differ. Stable, so
// keys equal in those bits keep their order. `spare` holds as many keys; answers which of the two
// arrays holds the result.
uint64_t *RadixSort(uint64_t *keys, uint64_t *spare, int32_t count, int low, uint64_t varies) {
    const int high = 64 - __builtin_clzll(varies | 1);
    if (high <= low)
        return keys;
    const int passes = (high - low + kMaxDigitBits - 1) / kMaxDigitBits;
    const int digitBits = (high - low + passes - 1) / passes;
    const uint64_t digitMask = (uint64_t(1) << digitBits) - 1;
    constexpr int kMaxDigits = (64 + kMaxDigitBits - 1) / kMaxDigitBits;
    int shifts[kMaxDigits];
    int digits = 0;
    for (int shift = low; shift < high; shift += digitBits)
        if (((varies >> shift) & digitMask) != 0)
            shifts[digits++] = shift;
    uint32_t counts[kMaxDigits][size_t(1) << kMaxDigitBits];
    const size_t buckets = size_t(1) << digitBits;
    for (int d = 0; d < digits; ++d)
        std::memset(counts[d], 0, sizeof(uint32_t) * buckets);
    for (int32_t i = 0; i < count; ++i) {
        const uint64_t key = keys[i];
        for (int d = 0; d < digits; ++d)
            ++counts[d][(key >> shifts[d]) & digitMask];
    }
    for (int d = 0; d < digits; ++d) {
        uint32_t *bucket = counts[d];
        uint32_t at = 0;
        for (size_t b = 0; b < buckets; ++b) {
            const uint32_t n = bucket[b];
            bucket[b] = at;
            at += n;
        }
        const int shift = shifts[d];
        for (int32_t i = 0; i < count; ++i) {
            const uint64_t key = keys[i];
            spare[bucket[(key >> shift) & digitMask]++] = key;
        }
        std::swap(keys, spare);
    }
    return keys;
}

// Walks an order of the pass's indices (the kept one), writing the instances in that order to
// `sorted`; answers whether the order still sorts them: each instance's key below the next one's,
// or equal to it with the earlier index. The keys with their indices are all distinct, so such an
// order is the only one a sort could make.
// When every instance is kept with its key (`allKept`), they compare by their kept words, without a
// look at their objects and blocks; otherwise by their fields.
template <bool allKept>
bool TakeOrderIfSorted(K7RenderInst *const *added, const int32_t *order, int32_t count, K7RenderInst **sorted) {
    sorted[0] = added[order[0]];
    const uint64_t *previous = allKept ? KeptWords(sorted[0]) : nullptr;
    for (int32_t i = 1; i < count; ++i) {
        sorted[i] = added[order[i]];
        int relation;
        if constexpr (allKept) {
            const uint64_t *words = KeptWords(sorted[i]);
            relation = CompareWords(previous, words);
            previous = words;
        } else {
            relation = CompareKeys(sorted[i - 1], sorted[i]);
        }
        if (relation > 0 || (relation == 0 && order[i - 1] > order[i]))
            return false;
    }
    return true;
}

// The order of a pass sorted by keys (CompareInsts, equal ones in the order of adding) as indices
// into `array`, written over `order`, which holds the pass's last order when `kept`; false when
// the frame heap has no room for the keys. Each key is gathered once and packed into one integer
// with the instance's index; the integers are sorted by the radix sort (or, for a few, the
// standard sort), or by insertion from the kept order when that is nearly sorted still. Where the
// packing was cut, runs equal in what it holds are ordered by the whole keys.
template <bool anyKept>
bool OrderByKeys(K7RenderInst *const *array, int32_t count, int32_t *order, bool kept) {
    LinearHeap &heap = RenderFrameHeap::Get();
    auto *keys = static_cast<uint64_t *>(heap.Alloc(static_cast<int32_t>(sizeof(uint64_t)) * kKeyWords * count, 8));
    auto *packed = static_cast<uint64_t *>(heap.Alloc(static_cast<int32_t>(sizeof(uint64_t)) * count * 2, 8));
    if (keys == nullptr || packed == nullptr)
        return false;
    // The bits in which some instance differs from the first, word by word.
    uint64_t differs[kKeyWords] = {};
    // A kept instance's words are copied (when the pass has any); any other's are gathered.
    auto gather = [](const K7RenderInst *inst, uint64_t *words) {
        if constexpr (anyKept) {
            if (const uint64_t *keptWords = KeptWords(inst)) {
                std::memcpy(words, keptWords, sizeof(uint64_t) * kKeyWords);
                return;
            }
        }
        GatherKey(inst, words);
    };
    gather(array[0], keys);
    for (int32_t i = 1; i < count; ++i) {
        // The blocks of instances a few places on are fetched while this one is read (a prefetch
        // of a missing block's null address is harmless).
        if (i + 4 < count)
            for (int kind = 0; kind <= K7EffectParameterInterface::eLights; ++kind)
                __builtin_prefetch(array[i + 4]->mpParameters[kind]);
        uint64_t *words = keys + size_t(i) * kKeyWords;
        gather(array[i], words);
        for (int w = 0; w < kKeyWords; ++w)
            differs[w] |= words[w] ^ keys[w];
    }
    const Packing packing(differs, count);
    if (packing.mPlaceCount == 0) {
        // Every key equal: the order of adding stands.
        for (int32_t i = 0; i < count; ++i)
            order[i] = i;
        return true;
    }
    // Packed in the order of adding, ascending indices, which the radix sort's stability keeps
    // among equal keys.
    uint64_t varies = 0;
    for (int32_t i = 0; i < count; ++i) {
        packed[i] = packing.Pack(keys + size_t(i) * kKeyWords, i);
        varies |= packed[i] ^ packed[0];
    }
    uint64_t *sorted = nullptr;
    uint64_t *spare = packed + count;
    if (kept) {
        // The kept order's keys, taken by insertion when only a few are out of place.
        int32_t descents = 0;
        for (int32_t i = 0; i < count; ++i) {
            spare[i] = packed[order[i]];
            descents += i > 0 && spare[i] < spare[i - 1];
        }
        if (descents <= 8 + count / 64 && SortNearlySorted(spare, count))
            sorted = spare;
    }
    if (sorted == nullptr) {
        if (count < kRadixFrom) {
            std::sort(packed, packed + count);
            sorted = packed;
        } else {
            sorted = RadixSort(packed, spare, count, packing.mIndexBits, varies);
        }
    }
    const uint64_t indexMask = (uint64_t(1) << packing.mIndexBits) - 1;
    if (packing.mbCut) {
        // Runs equal in every packed bit above the index go by the whole key words, then by index.
        auto before = [keys, indexMask](uint64_t a, uint64_t b) {
            const uint64_t *wordsA = keys + size_t(a & indexMask) * kKeyWords;
            const uint64_t *wordsB = keys + size_t(b & indexMask) * kKeyWords;
            for (int w = 0; w < kKeyWords; ++w)
                if (wordsA[w] != wordsB[w])
                    return wordsA[w] < wordsB[w];
            return a < b;
        };
        const int indexBits = packing.mIndexBits;
        for (int32_t i = 0; i < count;) {
            const uint64_t head = sorted[i] >> indexBits;
            int32_t end = i + 1;
            while (end < count && (sorted[end] >> indexBits) == head)
                ++end;
            if (end - i > 1)
                std::sort(sorted + i, sorted + end, before);
            i = end;
        }
    }
    for (int32_t i = 0; i < count; ++i)
        order[i] = static_cast<int32_t>(sorted[i] & indexMask);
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
    int32_t kept = 0;
    for (K7RenderInst *inst = mpPassHeads[pass]; inst != nullptr; inst = inst->mpNext) {
        added[--at] = inst;
        kept += inst->mpKeptKey != nullptr;
        if (at == 0)
            break;
    }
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
    const bool hasOrder = order.size() == static_cast<size_t>(count);
    if (pass == kDepthPass) {
        if (!hasOrder || !TakeOrderIfDepthsSorted(added, order.data(), count, sorted)) {
            order.resize(static_cast<size_t>(count));
            for (int32_t i = 0; i < count; ++i)
                order[static_cast<size_t>(i)] = i;
            // The standard sort over the depths, whose moves are the same whatever it moves.
            std::sort(order.begin(), order.end(), [added](int32_t a, int32_t b) { return DepthBefore(added[a], added[b]); });
            for (int32_t i = 0; i < count; ++i)
                sorted[i] = added[order[static_cast<size_t>(i)]];
        }
    } else if (!hasOrder || !(kept == count ? TakeOrderIfSorted<true>(added, order.data(), count, sorted)
                                                      : TakeOrderIfSorted<false>(added, order.data(), count, sorted))) {
        order.resize(static_cast<size_t>(count));
        if (!(kept > 0 ? OrderByKeys<true>(added, count, order.data(), hasOrder)
                       : OrderByKeys<false>(added, count, order.data(), hasOrder))) {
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
