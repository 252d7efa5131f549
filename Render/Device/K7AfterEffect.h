// K7AfterEffect: one full-screen pass of the after-effect chain (glow, depth of field, selection
// dimming, colour tint, levels, the 2D-shadow composite, outlines, the blurs): the effect binary
// of its effect type (no features, no variance), the render-target slots it reads and those it
// writes. The device keeps them in one list in the order they were made (RenderAfterEffects.cpp);
// a new one joins the tail. Input id 23 names no slot: the pass reads nothing there.
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Core/Containers/LinkedList.h"
#include "Render/Device/K7EffectBinary.h"
#include "Resource/ObjCache/Handle.h"

class K7AfterEffect : public ListNode<K7AfterEffect, 0> {
public:
    explicit K7AfterEffect(const Handle<K7EffectBinary> &binary) : mhBinary(binary) {}
    K7AfterEffect(const K7AfterEffect &) = delete;
    K7AfterEffect &operator=(const K7AfterEffect &) = delete;

    // The effect type of the binary (-1 when it cannot be reached).
    int32_t GetType() const {
        const K7EffectBinary *binary = mhBinary.GetObject();
        return binary != nullptr ? binary->mEffectType : -1;
    }
    bool WritesSlot(int32_t slot) const {
        for (int32_t output : mOutputs)
            if (output == slot)
                return true;
        return false;
    }
    void AddInput(int32_t slot) { mInputs.push_back(slot); }
    void AddOutput(int32_t slot) {
        mOutputs.push_back(slot);
        if (slot == 0)
            mbWritesScene = true;
    }

    Handle<K7EffectBinary> mhBinary;
    std::vector<int32_t> mInputs;
    std::vector<int32_t> mOutputs;
    bool mbQueued = false;
    bool mbWritesScene = false;
};
