// The node and child kind registries: one static class-info record per kind (its display name's
// Symbol, type id, class flags or owning node kind, a prototype object and, for nodes, a
// factory), and the two process-wide registries that hold the records of the registered kinds in
// registration order. Loading a "dlog" file does not use them (nodes are made from their class
// Symbols); new nodes are made through a kind's factory, and node criteria walk the node registry.
//
// Records are never freed; a lookup by node type id remembers its answer in an id cache that
// clearing the registries leaves alone (its records stay valid). Main thread only.
#pragma once

#include <cstdint>

#include "Core/Containers/DCArray.h"
#include "Core/Containers/Ptr.h"
#include "Core/Symbol.h"

class DlgNode;
class DlgChild;

class DlgNodeFactory {
public:
    virtual ~DlgNodeFactory() = default;
    // A new node of the factory's kind, initialised; the caller owns it.
    virtual Ptr<DlgNode> Create() const = 0;
};

struct DlgNodeClassInfo {
    Symbol mName;
    int32_t mTypeID = 0;
    uint32_t mClassFlags = 0;
    const DlgNodeFactory *mpFactory = nullptr;
    DlgNode *mpPrototype = nullptr;

    // Null when no registered kind has the id; a hit is cached under the id.
    static Ptr<DlgNodeClassInfo> FindByTypeID(int32_t typeID);
    // Compares the whole 64-bit name.
    static Ptr<DlgNodeClassInfo> FindByName(const Symbol &name);
    // Empties the node registry (the id cache stays).
    static void ClearRegistry();
    static const DCArray<Ptr<DlgNodeClassInfo>> &GetRegistry();
};

struct DlgChildClassInfo {
    DlgChild *mpPrototype = nullptr;
    Symbol mName;
    int32_t mTypeID = 0;
    int32_t mOwnerTypeID = 0;

    static Ptr<DlgChildClassInfo> FindByTypeID(int32_t typeID);
    static void ClearRegistry();
    static const DCArray<Ptr<DlgChildClassInfo>> &GetRegistry();
};

// Registers the 16 node kinds and then the 6 child kinds (Cancel Choices, Choices, Conditional,
// Chore, Exchange, Exit, Idle, Jump, Logic, Notes, Script, Sequence, Parallel, Start, Text, Wait;
// Choice, Pre-Choice, Post-Choice, Case, Element, PElement), as the graph dialog system's start
// does. The folder child's record is filled but never registered.
void RegisterDlgNodeAndChildClasses();
// Empties both registries, as the graph dialog system's shutdown does.
void ClearDlgNodeAndChildClasses();

namespace DlgClassRegistry {
// Appends a filled record (the kinds' registration functions call these).
void AddNodeClass(DlgNodeClassInfo *info);
void AddChildClass(DlgChildClassInfo *info);
} // namespace DlgClassRegistry
