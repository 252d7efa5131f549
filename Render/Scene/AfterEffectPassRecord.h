// AfterEffectPassRecord: one queued after effect made ready to run, with the records of the after
// effects that must run first to fill the slots it reads. Preparing walks the after effect's
// inputs; every input other than the scene (0), the glow and 2D-shadow sources (6, 7), the
// outline buffers (19, 20, 21) and the no-slot id 23 needs the first after effect writing that
// slot, whose record is made and prepared in turn (the glow's record holds the fourth blur's,
// which holds the third's, and so on). Preparing fails when no after effect writes a needed
// slot, or when the chain of needs runs deeper than any table of after effects can (a loop).
//
// Running runs the children whose output slots are not yet rendered this frame, then draws the
// after effect over its output slot with the screen-space parameter block, and marks the slot
// rendered. While a blur feeds the glow, the 2D-shadow composite or the shadow map of light k,
// the device's first-pass source says so, and the blur's scene input reads that source.
// A record owns its children. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class K7AfterEffect;

class AfterEffectPassRecord {
public:
    explicit AfterEffectPassRecord(K7AfterEffect *afterEffect) : mpAfterEffect(afterEffect) {}
    AfterEffectPassRecord(const AfterEffectPassRecord &) = delete;
    AfterEffectPassRecord &operator=(const AfterEffectPassRecord &) = delete;

    bool Prepare() { return Prepare(0); }
    // Runs the record: every pass of the effect when `pass` is -1, else that pass only.
    void Run(int32_t pass) { Run(pass, -1); }

    K7AfterEffect *GetAfterEffect() const { return mpAfterEffect; }
    int32_t GetChildCount() const { return static_cast<int32_t>(mChildren.size()); }
    AfterEffectPassRecord *GetChild(int32_t index) const {
        return index >= 0 && index < GetChildCount() ? mChildren[static_cast<size_t>(index)].get() : nullptr;
    }

    // Draws one after effect over its first output slot (the draw of a record, without its
    // children); the effect's current technique, every pass or one.
    static void DrawAfterEffect(K7AfterEffect *afterEffect, int32_t pass);

private:
    bool Prepare(int32_t depth);
    void Run(int32_t pass, int32_t sourceFlag);

    K7AfterEffect *mpAfterEffect;
    std::vector<std::unique_ptr<AfterEffectPassRecord>> mChildren;
};
