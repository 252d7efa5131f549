// K7RenderInstManager: the 24 numbered render passes of a scene or a viewport. While a view is
// prepared its render objects add K7RenderInst records to the passes (AddInst); the owner then
// sorts the passes it wants, so that draws sharing an effect, its states and its parameter
// blocks come together, and buckets draw them: each effect is begun once per group of
// consecutive instances and the group is replayed once per effect pass. Drawing never sorts: a
// pass is drawn from the array its last sort built, and a pass not sorted since it was emptied
// draws nothing.
//
// Order within a pass: pass 0 by depth, ascending (a depth that is not a number last); pass 10
// as added; every other pass by CompareInsts: render layer (signed), effect (as an unsigned
// address, no effect as 0), the three key words, then the hashes of blocks 0 to 4 (a missing
// block as 0); there instances with equal keys keep the order of adding. The depth sort is not
// stable. Every order used is a strict weak order, so the standard sort stays inside the array
// whatever the instances hold.
//
// Each pass keeps the order of its last sort from frame to frame; a pass whose instances, in the
// order of adding, still sort in that order (a steady scene) takes it without sorting. The order
// kept is only a guess checked against this frame's keys, so what a pass draws never depends on
// an earlier frame. Besides those orders the manager owns nothing: instances, their nodes and the
// sorted arrays live in the frame heap, and ClearAll (at the end of each frame, by the owner)
// only forgets them.
// Invariants: a pass count equals the length of its list; a sorted array, when there is one,
// holds the pass's instances followed by the sentinel (effect value 1, the terminal key).
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Render/Device/K7RenderInst.h"

class K7RenderInstManager {
public:
    static constexpr int32_t kPassCount = 24;
    // The pass sorted by depth and the pass kept in the order of adding.
    static constexpr int32_t kDepthPass = 0;
    static constexpr int32_t kSubmissionOrderPass = 10;

    K7RenderInstManager();
    K7RenderInstManager(const K7RenderInstManager &) = delete;
    K7RenderInstManager &operator=(const K7RenderInstManager &) = delete;

    // Puts the instance at the head of the pass; false (and nothing added) for a pass outside
    // 0..23 or no instance.
    bool AddInst(int32_t pass, K7RenderInst *inst) {
        if (!IsPass(pass) || inst == nullptr)
            return false;
        inst->mpNext = mpPassHeads[pass];
        mpPassHeads[pass] = inst;
        ++mPassCounts[pass];
        return true;
    }
    // Forgets every list and sorted array (the instances belong to the frame heap).
    void ClearAll();
    // The instances of the passes of the mask's bits 0 to 23.
    int32_t CountInsts(uint32_t mask) const;
    void SortPass(int32_t pass);
    // SortPass for every set bit 0 to 23, in ascending order.
    void SortPasses(uint32_t mask);
    void DrawPass(int32_t pass);
    void DrawPasses(uint32_t mask);
    // Whether a goes before b in a pass sorted by keys.
    static bool CompareInsts(const K7RenderInst *a, const K7RenderInst *b);

    K7RenderInst *GetPassHead(int32_t pass) const { return IsPass(pass) ? mpPassHeads[pass] : nullptr; }
    int32_t GetPassCount(int32_t pass) const { return IsPass(pass) ? mPassCounts[pass] : 0; }
    // The array the last sort built (count + 1 entries, the sentinel last), or null.
    K7RenderInst *const *GetSortedPass(int32_t pass) const { return IsPass(pass) ? mpSortedPasses[pass] : nullptr; }
    const K7RenderInst &GetSentinel() const { return mSentinel; }

private:
    static bool IsPass(int32_t pass) { return pass >= 0 && pass < kPassCount; }
    // One instance of pass n, with the current effect pass begun when it has an effect.
    static void DrawInst(K7RenderInst *inst, int32_t pass);

    K7RenderInst *mpPassHeads[kPassCount] = {};
    K7RenderInst **mpSortedPasses[kPassCount] = {};
    int32_t mPassCounts[kPassCount] = {};
    // Per pass, the order of its last sort as indices into the instances in the order of adding
    // (empty when there is none). A pass whose instances still sort in that order (a steady
    // scene) takes it again instead of being sorted; it outlives ClearAll.
    std::vector<int32_t> mKeptOrders[kPassCount];
    K7RenderInst mSentinel;
};
