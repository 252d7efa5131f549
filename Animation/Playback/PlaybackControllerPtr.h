// What a Ptr<PlaybackController> needs where PlaybackController is only declared: its count
// function. Ptr<T> counts through the PtrModifyRefCount overload it finds for T*; where none is
// declared it takes the generic one, which counts nothing. A file that copies or drops a
// Ptr<PlaybackController> without this declaration in sight would compile a pointer that never
// counts, and the linker keeps one of the copies for the whole program: whether a controller's
// holders are counted would then depend on the link order. Every header that holds a
// Ptr<PlaybackController> with the class only declared includes this one.
#pragma once

class PlaybackController;

// A counted pointer holds one count on the controller; it never deletes it.
void PtrModifyRefCount(PlaybackController *controller, int delta);
