// AfterEffectNode: one enabled after effect made ready to run, with the nodes of the after effects
// that must run first to fill the slots it reads. Building walks the after effect's inputs; every
// input other than the scene (0), the glow and 2D-shadow sources (6, 7), the outline buffers
// (19, 20, 21) and the no-slot id 23 needs the first after effect writing that slot, whose node
// is made and built in turn (the glow's node holds the fourth blur's, which holds the third's,
// and so on). Building fails when no after effect writes a needed slot, or when the chain of
// needs runs deeper than any table of after effects can (a loop).
//
// Executing runs the children whose outputs are not yet rendered this frame, then each pass of
// the after effect as a quad pass of a bucket over the first output slot. A slot drawn by more
// than one pass is double-buffered for the node so that each pass reads the one before and the
// last pass lands in the primary target; the root's last pass of the frame's last tree goes to
// the back buffer. The first pass tells the screen-space block which source a blur reads (the
// glow's, the 2D shadow's or shadow map k).
//
// Run is the single-bucket form the frame step used before the trees: every pass (or one) drawn
// straight into the first output slot. A node owns its children. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Render/Device/K7AfterEffect.h"


class AfterEffectNode {
public:
    explicit AfterEffectNode(K7AfterEffect *afterEffect) : mpAfterEffect(afterEffect) {}
    AfterEffectNode(const AfterEffectNode &) = delete;
    AfterEffectNode &operator=(const AfterEffectNode &) = delete;

    bool Build() { return Build(0); }
    // Runs the tree below and then the node's own passes over its first output slot, the last
    // pass into the back buffer when `last` is set. False when a node of the tree cannot draw.
    bool Execute(bool last);
    bool WritesBackBuffer() const { return mpAfterEffect != nullptr && mpAfterEffect->mbWritesScene; }
    // Frees the subtree below the node.
    void Destroy() { mChildren.clear(); }
    // Runs the record: every pass of the effect when `pass` is -1, else that pass only.
    void Run(int32_t pass) { Run(pass, -1); }

    K7AfterEffect *GetAfterEffect() const { return mpAfterEffect; }
    int32_t GetChildCount() const { return static_cast<int32_t>(mChildren.size()); }
    AfterEffectNode *GetChild(int32_t index) const {
        return index >= 0 && index < GetChildCount() ? mChildren[static_cast<size_t>(index)].get() : nullptr;
    }

    // Draws one after effect over its first output slot (the draw of a record, without its
    // children); the effect's current technique, every pass or one.
    static void DrawAfterEffect(K7AfterEffect *afterEffect, int32_t pass);

private:
    bool Build(int32_t depth);
    void Run(int32_t pass, int32_t sourceFlag);

    K7AfterEffect *mpAfterEffect;
    std::vector<std::unique_ptr<AfterEffectNode>> mChildren;
};
