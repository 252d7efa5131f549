// Dialog object ids: every object of a graph dialog (the dialog itself, its folders, nodes,
// children, links, chain heads and conditions) is named by a 64-bit DlgObjID, carried through the
// base DlgObjIDOwner; authoring objects also carry a task number through TaskOwner.
//
// Invariants: the null id is the Symbol of "_*_**_TheEnd_**_*_", never 0; a default id, a new
// owner and every not-found answer hold it. Ids order as unsigned 64-bit numbers (DlgObjIDLess).
// A fresh id (DlgObjID::New) hashes a text no other fresh id of the process hashed, so renewing
// the ids of a copied graph never makes two objects share one. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"
#include "Core/Symbol.h"

class DlgObjID {
public:
    static constexpr const char kMetaTypeName[] = "class DlgObjID";

    // The null id.
    DlgObjID() : mID(NullSymbol()) {}
    explicit DlgObjID(const Symbol &id) : mID(id) {}
    // Hashes the text like a Symbol.
    explicit DlgObjID(const String &text) : mID(text) {}
    explicit DlgObjID(const char *text) : mID(text) {}

    // The process-wide null id.
    static const DlgObjID &Null();
    bool IsNull() const { return mID == NullSymbol(); }
    uint64_t GetValue() const { return mID.mCrc64; }

    // Makes this id the hash of a freshly generated text that no other call of the process used.
    void New();
    static DlgObjID MakeNew() {
        DlgObjID id;
        id.New();
        return id;
    }

    friend bool operator==(const DlgObjID &a, const DlgObjID &b) { return a.mID == b.mID; }
    friend bool operator!=(const DlgObjID &a, const DlgObjID &b) { return a.mID != b.mID; }

    // One member "mID" (Symbol), no flags, no operations: stored as the Symbol's form.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    Symbol mID;

private:
    static const Symbol &NullSymbol();
};

// Orders ids as unsigned 64-bit numbers: the high half first, then the low half.
struct DlgObjIDLess {
    static constexpr const char kMetaTypeName[] = "struct DlgObjIDLess";
    bool operator()(const DlgObjID &a, const DlgObjID &b) const { return a.GetValue() < b.GetValue(); }
};

// The hash of the dialog's look-up maps: the low 32 bits of the id (equality still compares all 64).
struct DlgObjIDHash {
    size_t operator()(const DlgObjID &id) const { return static_cast<uint32_t>(id.GetValue()); }
};
struct DlgSymbolLowHash {
    size_t operator()(const Symbol &s) const { return static_cast<uint32_t>(s.mCrc64); }
};

// The id base of every dialog object. A link's id is the id of what it points to; every other
// owner's id is its own identity.
class DlgObjIDOwner {
public:
    static constexpr const char kMetaTypeName[] = "class DlgObjIDOwner";

    DlgObjIDOwner() = default;
    explicit DlgObjIDOwner(const DlgObjID &id) : mDlgObjID(id) {}
    DlgObjIDOwner(const DlgObjIDOwner &) = default;
    DlgObjIDOwner &operator=(const DlgObjIDOwner &) = default;
    virtual ~DlgObjIDOwner() = default;

    // The description of the whole object and its address (a dialog object's owner part is not
    // always its first part).
    virtual MetaClassDescription *GetObjectMetaClassDescription() const;
    virtual void *GetObjectAddress() { return this; }

    DlgObjID &GetID() { return mDlgObjID; }
    const DlgObjID &GetID() const { return mDlgObjID; }

    // Member "mDlgObjID" (flag 0x20); operation 31.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
    // Operation 31: a fresh id for the owner, then the default walk over its members.
    static int MetaOperation_DlgObjIDWalk(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                          void *pUserData);

    DlgObjID mDlgObjID;
};

// The authoring task an object belongs to (0 in a new object).
class TaskOwner {
public:
    static constexpr const char kMetaTypeName[] = "class TaskOwner";

    TaskOwner() = default;
    TaskOwner(const TaskOwner &) = default;
    TaskOwner &operator=(const TaskOwner &) = default;
    virtual ~TaskOwner() = default;

    virtual bool IsTaskQuery() const { return false; }
    virtual MetaClassDescription *GetObjectMetaClassDescription() const;
    virtual void *GetObjectAddress() { return this; }

    // Member "mTaskID" (unsigned long, flag 0x20); operations 4 (answers 1) and 20 (the member walk).
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    ULong32 mTaskID;
};

// Offsets for the members of descriptions, taken from a live object `probe` (of Host or of a
// concrete class derived from it, for abstract hosts): the offset of a base part, and of a field.
template <class Host, class Base, class Probe> int32_t DlgBaseOffset(const Probe &probe) {
    const Host *host = &probe;
    const Base *base = host;
    return static_cast<int32_t>(reinterpret_cast<const char *>(base) - reinterpret_cast<const char *>(host));
}
template <class Host, class Probe, class M> int32_t DlgFieldOffset(const Probe &probe, M Host::*field) {
    const Host *host = &probe;
    return static_cast<int32_t>(reinterpret_cast<const char *>(&(host->*field)) - reinterpret_cast<const char *>(host));
}

// The operation of the dialog types that have nothing to do for it (an id walk over a type
// without ids, the fourth marker): it answers success.
int DlgMetaOperationSucceed(void *, MetaClassDescription *, MetaMemberDescription *, void *);
