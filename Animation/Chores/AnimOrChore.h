// AnimOrChore: a value that names either an animation or a chore (an idle's choice, a phoneme's
// mouth animation). It holds a handle of each kind, at most one of them set in practice, and a
// locked flag: while it is set the value holds one lock on each record it names, so the resource
// stays loaded.
// Ownership: a locked value's destructor gives its locks back. A copy of a locked value takes
// locks of its own, so every holder gives back exactly what it took.
// Invariant: while mbLocked, the records of mhAnim and mhChore each carry one lock of this value;
// the handles are not re-targeted while it is locked (unlock first).
#pragma once

#include "Animation/Chores/Animation.h"
#include "Animation/Chores/Chore.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Resource/ObjCache/Handle.h"

class AnimOrChore {
public:
    static constexpr const char kMetaTypeName[] = "class AnimOrChore";

    AnimOrChore() = default;
    AnimOrChore(const AnimOrChore &other);
    AnimOrChore &operator=(const AnimOrChore &other);
    ~AnimOrChore();

    // Takes (or gives back) one lock on each named record; nothing when already in that state.
    void Lock();
    void Unlock();
    bool IsLocked() const { return mbLocked; }
    // Whether either handle names a resource that is loaded or can be loaded.
    bool IsValid() const;
    bool IsEmpty() const { return !IsValid(); }
    // Unlocks when locked and empties both handles.
    void Clear();
    // The animation's name, else the chore's, else the empty String.
    String GetName() const;

    // Equal when both handles name the same resources (the locked flag is not compared).
    friend bool operator==(const AnimOrChore &a, const AnimOrChore &b) {
        return a.mhAnim == b.mhAnim && a.mhChore == b.mhChore;
    }

    // Class flag 0x4; members "mhAnim", "mhChore" (the locked flag is not described).
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    Handle<Animation> mhAnim;
    Handle<Chore> mhChore;

private:
    bool mbLocked = false;
};
