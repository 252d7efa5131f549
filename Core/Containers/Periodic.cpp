// The global list of per-frame objects and its walk.
#include "Core/Containers/Periodic.h"

namespace {

Periodic::PeriodicList &List() {
    static Periodic::PeriodicList sList;
    return sList;
}

// A running walk: the object it calls next (moved on when that object leaves) and the walk it
// runs inside, when a call started another.
struct Walk {
    Periodic *mpNext = nullptr;
    Walk *mpOuter = nullptr;
};
Walk *gWalk = nullptr;

} // namespace

Periodic::Periodic() { List().AddHead(this); }

Periodic::Periodic(const Periodic &) : ListNode<Periodic, 0>() { List().AddHead(this); }

Periodic::~Periodic() {
    for (Walk *walk = gWalk; walk != nullptr; walk = walk->mpOuter)
        if (walk->mpNext == this)
            walk->mpNext = PeriodicList::Next(this);
    List().Remove(this);
}

void Periodic::UpdateAll() {
    Walk walk;
    walk.mpOuter = gWalk;
    gWalk = &walk;
    for (Periodic *object = List().GetHead(); object != nullptr; object = walk.mpNext) {
        walk.mpNext = PeriodicList::Next(object);
        object->PeriodicCall();
    }
    gWalk = walk.mpOuter;
}

const Periodic::PeriodicList &Periodic::GetList() { return List(); }
