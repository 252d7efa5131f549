// ContainerInterface: the abstract base through which generic code (serialiser, converters,
// script functions) reaches every reflected container without knowing its element type: 18
// virtual operations in a fixed slot order, elements addressed by a zero-based int index and
// passed as untyped addresses whose types the element and key descriptions tell.
// Invariants: an index outside [0, GetNumElements()) never reaches memory outside the container
// (element and key lookups answer null, edits answer false and change nothing); an iterator is
// a one-word cursor on the engine heap that the container frees when it runs off the end, so a
// walker stops using it after IteratorNext answers false.
#pragma once

#include "Core/String.h"

class MetaClassDescription;

// An iterator handed out by CreateIterator: opaque to callers.
using ContainerIterator = void *;

class ContainerInterface {
public:
    ContainerInterface() = default;
    ContainerInterface(const ContainerInterface &) = default;
    ContainerInterface &operator=(const ContainerInterface &) = default;

    // Slot 0. Inline so that a container local to a function can live in registers.
    virtual ~ContainerInterface() = default;
    // Slots 1 to 4.
    virtual MetaClassDescription *GetElementClassDescription() = 0;
    virtual int GetNumElements() const = 0;
    virtual String GetElementName(int index) = 0;
    virtual void *GetElement(int index) = 0;
    // Slots 5 to 9: the base walks an index cursor.
    virtual ContainerIterator CreateIterator();
    virtual bool IteratorNext(ContainerIterator iterator);
    virtual void IteratorGetElementName(String &out, ContainerIterator iterator);
    virtual void *IteratorGetElement(ContainerIterator iterator);
    virtual void *IteratorGetKey(ContainerIterator iterator);
    // Slots 10 to 12: keys (only maps have them).
    virtual bool IsKeyed();
    virtual void *GetKey(int index);
    virtual MetaClassDescription *GetKeyClassDescription();
    // Slots 13 to 17: edits. A null key or value address means no key or the element type's
    // default value; the value's description is passed along but the value must already have
    // the element type. The answers tell whether the container changed as asked.
    virtual bool Resize(int n);
    virtual void ClearElements();
    virtual bool RemoveElement(int index) = 0;
    virtual bool AddElement(int index, const void *key, const void *value, MetaClassDescription *valueDescription) = 0;
    virtual bool SetElement(int index, const void *key, const void *value, MetaClassDescription *valueDescription) = 0;

    // The index of a cursor made by the base CreateIterator (containers with their own cursors
    // override every iterator slot and never call this).
    static int CursorIndex(ContainerIterator iterator);

    // The description of ContainerInterface itself: abstract (New answers null), with the
    // operations every container reaches through its base-class member: 18 and 19 (script
    // lock and unlock, which succeed), 28 (each element's collector) and 15 (the first 4 bytes
    // of each element folded into the running CRC-32).
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
    static constexpr const char kMetaTypeName[] = "class ContainerInterface";

    // The index printed with "%d": the element name of every non-keyed container.
    static String IndexName(int index);
};

// Cursors of containers that walk their own nodes: one word on the engine heap.
namespace ContainerCursor {
void *New(void *word);
void *&Word(ContainerIterator iterator);
void Free(ContainerIterator iterator);
} // namespace ContainerCursor
