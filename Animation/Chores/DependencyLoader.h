// DependencyLoader<1>: the list of resource names that a resource (a chore, a dialog) needs as soon
// as it is read. It is stored inside its owner's file: the character '1' and then the list's type
// hash (a Symbol, always that of "DCArray<String>") and the list in that type's form, or the
// character '0' when the loader holds no list. Reading the list loads every named resource through
// the object cache at once, in list order, so that playing the owner later does not stall.
//
// Cycles: a process-wide set holds the names this loader is loading at the moment; a name met
// again while it is in the set is passed over (and a record that is loading refuses a second load
// anyway), so two resources that list each other load once each.
//
// Ownership: the loader owns its list and deletes it exactly once; a copy gets a list of its own
// (a deep copy), never the source's. Bad input: a list type hash that no description has, or one
// whose type cannot be made, fails the read with one console line, so the owner's load fails.
// Main thread only.
#pragma once

#include "Core/Containers/DCArray.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"

template <int N> class DependencyLoader;

template <> class DependencyLoader<1> {
public:
    static constexpr const char kMetaTypeName[] = "class DependencyLoader<1>";

    DependencyLoader() = default;
    DependencyLoader(const DependencyLoader &other);
    DependencyLoader &operator=(const DependencyLoader &other);
    ~DependencyLoader() { Clear(); }

    // The names held, or null when the loader holds no list.
    DCArray<String> *GetResourceNames() const { return mpResNames; }
    // Replaces the list by a copy of `names` (an empty array still makes a list).
    void SetResourceNames(const DCArray<String> &names);
    // Deletes the list.
    void Clear();

    // Loads every name of the list in order (see the header comment); no list loads nothing.
    void LoadDependencies() const;

    // Whether the name is being loaded by some loader right now (tests and diagnostics).
    static bool IsInProgress(const String &name);

    // Type name "DependencyLoader<1>", class flag 0x100000, no members; operations 20 and 17.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);
    static int MetaOperation_DeleteList(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                        void *pUserData);

private:
    DCArray<String> *mpResNames = nullptr;
};
