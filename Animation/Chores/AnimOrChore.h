// AnimOrChore: a value that names either an animation or a chore (an idle's choice, a phoneme's
// mouth animation). It holds a handle of each kind, at most one of them set in practice (setting
// it by name picks the handle by the name's extension, "anm" or "chore", compared exactly), and a
// locked flag: while it is set the value holds one lock on each record it names, so the resource
// stays loaded. Its text form is the name it names (the animation's first); two values are
// equivalent when those names are equal, letter case included.
// Ownership: a locked value's destructor gives its locks back. A copy of a locked value takes
// locks of its own, so every holder gives back exactly what it took; re-pointing a locked value
// moves its locks to the new records.
// Invariant: while mbLocked, the records of mhAnim and mhChore each carry one lock of this value.
#pragma once

#include "Animation/Playback/Animation.h"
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
    // The animation's name when it is not empty, else the chore's, else the empty String.
    String GetName() const;
    // Whether both values name the same text, compared exactly (letter case counts).
    bool NameEquals(const AnimOrChore &other) const { return GetName() == other.GetName(); }

    // Empty both handles, then point one at the given handle's record (a locked value keeps
    // its locks on the new record).
    void SetAnimation(const Handle<Animation> &animation);
    void SetChore(const Handle<Chore> &chore);
    // Clear, then the record of the name typed by its extension: "chore" a chore, "anm" an
    // animation (exactly, case included); any other name leaves the value empty.
    void SetByName(const String &name);

    // The animation's length when it is present, else the chore's, else 0 (also when the object
    // cannot be had).
    float GetLength() const;
    // The animation object when it can be had, else the chore object, else null.
    void *GetObject() const;
    // The description of Animation when the animation object can be had, else that of Chore.
    MetaClassDescription *GetObjectDescription() const;

    // Operation 13 of a handle type on a handle; a failure writes
    // "\"NAME\": Failed to load all dependant resources.\n" (level 0, no channel).
    static int LoadDependantResourcesOf(HandleBase &handle, MetaClassDescription *pHandleType);

    // Equal when both handles name the same resources (the locked flag is not compared).
    friend bool operator==(const AnimOrChore &a, const AnimOrChore &b) {
        return a.mhAnim == b.mhAnim && a.mhChore == b.mhChore;
    }

    // Class flag 0x4; members "mhAnim", "mhChore" (the locked flag is not described); operations
    // 6 (from a handle of either kind), 9, 10, 13 and 23.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    Handle<Animation> mhAnim;
    Handle<Chore> mhChore;

private:
    // Changes the handles through `change`, keeping the lock state: the locks move with them.
    template <class F> void Retarget(F change);

    bool mbLocked = false;
};
