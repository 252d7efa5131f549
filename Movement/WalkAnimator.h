// WalkAnimator: the agent module that blends walk and idle animations from the agent's motion.
// So far the least of it: the one-update request to leave movement alone, which a chore that
// moves the agent itself raises when it becomes active (the next update treats the walk blend as
// 0 and clears the request).
// Invariant: the module lives on its agent's node under the empty name. Main thread only.
#pragma once

#include "Core/Reflection/MetaClassDescription.h"

class WalkAnimator {
public:
    static constexpr const char kMetaTypeName[] = "class WalkAnimator";

    WalkAnimator() = default;
    WalkAnimator(const WalkAnimator &) = delete;
    WalkAnimator &operator=(const WalkAnimator &) = delete;

    // The next update ignores the agent's movement (its walk blend counts as 0).
    void IgnoreMovementThisFrame() { mbIgnoreMovement = true; }
    bool IsIgnoringMovement() const { return mbIgnoreMovement; }
    // What an update does with the request: reads it and clears it.
    bool ConsumeIgnoreMovement() {
        const bool ignore = mbIgnoreMovement;
        mbIgnoreMovement = false;
        return ignore;
    }

private:
    bool mbIgnoreMovement = false;
};
