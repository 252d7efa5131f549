// Periodic: the base of objects that want one call a frame. Every object sits in one global list
// from construction to destruction; a new object joins at the head, and the frame walks the list
// from the head, so the newest object runs first. The frame's walk (Periodic::UpdateAll) is safe
// against objects leaving during a call, the running one or any other: the walk's next object is
// moved on when that object goes. Objects made during a walk sit before its place and wait for
// the next frame.
// Invariant: an object is in the list exactly while it lives. Main thread only.
#pragma once

#include "Core/Containers/LinkedList.h"

class Periodic : public ListNode<Periodic, 0> {
public:
    using PeriodicList = LinkedList<Periodic, 0>;

    // Joins the list at the head.
    Periodic();
    // A copy is a new object of its own: it joins the list like one.
    Periodic(const Periodic &);
    Periodic &operator=(const Periodic &) { return *this; }
    // Leaves the list (and the walk, when it is the walk's next object).
    virtual ~Periodic();

    // Once a frame.
    virtual void PeriodicCall() = 0;

    // Calls every object of the list once, from the head.
    static void UpdateAll();
    static const PeriodicList &GetList();
};
