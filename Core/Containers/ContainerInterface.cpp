// The base behaviour of ContainerInterface: index cursors on the engine heap and the defaults of
// the optional slots. Invariant: a cursor is freed exactly once, by IteratorNext when it runs
// off the end.
#include "Core/Containers/ContainerInterface.h"

#include "Core/Heap.h"

#include <new>

namespace ContainerCursor {

// Null means the heap had no room; the word itself is stored unread and may be null.
void *New(void *word) {
    void *memory = Heap::Alloc(sizeof(void *));
    if (memory == nullptr)
        return nullptr;
    return ::new (memory) void *(word);
}

// Answers a reference so a walker can overwrite its position in place; unlike CursorIndex, it does
// not check for null.
void *&Word(ContainerIterator iterator) { return *static_cast<void **>(iterator); }

void Free(ContainerIterator iterator) { Heap::Free(iterator); }

} // namespace ContainerCursor

ContainerIterator ContainerInterface::CreateIterator() {
    void *memory = Heap::Alloc(sizeof(intptr_t));
    if (memory == nullptr)
        return nullptr;
    return ::new (memory) intptr_t(0);
}

// A null iterator becomes -1, an index outside every container, so the element and key lookups
// built on it answer null.
int ContainerInterface::CursorIndex(ContainerIterator iterator) {
    return iterator == nullptr ? -1 : int(*static_cast<intptr_t *>(iterator));
}

bool ContainerInterface::IteratorNext(ContainerIterator iterator) {
    if (iterator == nullptr)
        return false;
    intptr_t &index = *static_cast<intptr_t *>(iterator);
    // Steps before testing: with 3 elements, two calls reach 1 and 2 and answer true; the next
    // reaches 3, frees the cursor and answers false. The count is read afresh each time.
    ++index;
    if (index < GetNumElements())
        return true;
    Heap::Free(iterator);
    return false;
}

void ContainerInterface::IteratorGetElementName(String &out, ContainerIterator iterator) {
    out = GetElementName(CursorIndex(iterator));
}

void *ContainerInterface::IteratorGetElement(ContainerIterator iterator) {
    return GetElement(CursorIndex(iterator));
}

void *ContainerInterface::IteratorGetKey(ContainerIterator iterator) { return GetKey(CursorIndex(iterator)); }

bool ContainerInterface::IsKeyed() { return false; }

void *ContainerInterface::GetKey(int) { return nullptr; }

MetaClassDescription *ContainerInterface::GetKeyClassDescription() { return nullptr; }

bool ContainerInterface::Resize(int) { return false; }

// A container keeping this default still holds its elements afterwards, and the caller gets no
// sign of it.
void ContainerInterface::ClearElements() {}

String ContainerInterface::IndexName(int index) { return String::FromInt(index); }
