// What a Ptr<ScriptObject> needs where ScriptObject is only declared: its count function.
// Ptr<T> counts through the PtrModifyRefCount overload it finds for T*; where none is declared
// it takes the generic one, which counts nothing. A file that drops a Ptr<ScriptObject> (the
// thread StartThreadFromString answers, say) without this declaration in sight would compile a
// Ptr<ScriptObject> that never lets go, and the linker keeps one of the copies for the whole
// program: whether a dead thread stays counted would then depend on the link order. Every header
// that hands out or holds a Ptr<ScriptObject> with the class only declared includes this one.
#pragma once

class ScriptObject;

void PtrModifyRefCount(ScriptObject *object, int delta);
