// The container operations that work through ContainerInterface alone, the description of
// ContainerInterface itself, and the description of pointer types. Every walk here follows the
// generic calling order (count first, no cursor for an empty container, stop when IteratorNext
// answers false), so it works for every container whatever its cursor.
#include "Core/Containers/ContainerMeta.h"

#include "Core/CRC.h"
#include "Core/Reflection/MetaOperations.h"


namespace {

ContainerInterface *AsContainer(void *pObj) { return static_cast<ContainerInterface *>(pObj); }

// Runs `visit(element, key)` on every element in iteration order.
template <class Visit> void ForEachElement(ContainerInterface *container, Visit visit) {
    if (container->GetNumElements() <= 0)
        return;
    ContainerIterator it = container->CreateIterator();
    if (it == nullptr)
        return;
    do {
        visit(container->IteratorGetElement(it), container->IteratorGetKey(it));
    } while (container->IteratorNext(it));
}

// Operation 15 reached through the base: the first 4 bytes of each element (fewer for an
// element type smaller than that, which must not read past the element) go into the CRC.
int ContainerInterface_ObjectCRC(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    auto *data = static_cast<MetaOpObjectStateData *>(pUserData);
    ContainerInterface *container = AsContainer(pObj);
    if (container == nullptr || data == nullptr)
        return eMetaOpFail;
    MetaClassDescription *elementDesc = container->GetElementClassDescription();
    size_t width = 4;
    if (elementDesc != nullptr && elementDesc->mClassSize < width)
        width = elementDesc->mClassSize;
    ForEachElement(container, [&](void *element, void *) {
        if (element != nullptr)
            data->mCrc = CRC32(data->mCrc, element, width);
    });
    return eMetaOpSucceed;
}

// Operation 28 reached through the base: each element's collector, or the default collector.
int ContainerInterface_ForEachElement(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    ContainerInterface *container = AsContainer(pObj);
    if (container == nullptr)
        return eMetaOpFail;
    MetaClassDescription *elementDesc = container->GetElementClassDescription();
    if (elementDesc == nullptr)
        return eMetaOpSucceed;
    ForEachElement(container, [&](void *element, void *) {
        if (element != nullptr)
            PerformMetaOperation(element, elementDesc, nullptr, eMetaOpCollectTyped, &MetaOperation_CollectTypedDefault,
                                 pUserData);
    });
    return eMetaOpSucceed;
}

// Binding a container to a script object always succeeds.
int ContainerInterface_ScriptLock(void *, MetaClassDescription *, MetaMemberDescription *, void *) {
    return eMetaOpSucceed;
}

// Equivalence of one element pair through the type's operation 9 (default: byte-wise).
bool Equivalent(void *a, const void *b, MetaClassDescription *desc) {
    if (a == nullptr || b == nullptr || desc == nullptr)
        return a == b;
    MetaOpEquivalenceData data;
    data.mpOther = b;
    PerformMetaOperation(a, desc, nullptr, eMetaOpEquivalence, &MetaOperation_EquivalenceDefault, &data);
    return data.mbEqual;
}

} // namespace

void DescribeWeakPtrType(MetaClassDescription *pDesc) { pDesc->mFlags |= eMetaClassNotSerialized; }

void DescribePtrType(MetaClassDescription *pDesc) {
    pDesc->mFlags |= eMetaClassNotSerialized;
    pDesc->mpVTable = nullptr;
}

void ContainerInterface::InitMetaClassDescription(MetaClassDescription *pDesc) {
    InstallMetaOperation<ContainerInterface, eMetaOpScriptLock>(pDesc, &ContainerInterface_ScriptLock);
    InstallMetaOperation<ContainerInterface, eMetaOpScriptUnlock>(pDesc, &ContainerInterface_ScriptLock);
    InstallMetaOperation<ContainerInterface, eMetaOpCollectTyped>(pDesc, &ContainerInterface_ForEachElement);
    InstallMetaOperation<ContainerInterface, eMetaOpObjectState>(pDesc, &ContainerInterface_ObjectCRC);
}

namespace ContainerMeta {

void AddContainerBase(MetaClassDescription *pDesc, MetaMemberDescription *pRecord) {
    pDesc->mFlags |= eMetaClassContainer;
    pRecord->Init("Baseclass_ContainerInterface", 0, &GetMetaClassDescription<ContainerInterface>, eMetaMemberBaseClass);
    pDesc->AddMember(pRecord);
}

void AddIntMember(MetaClassDescription *pDesc, MetaMemberDescription *pRecord, const char *name, int32_t offset) {
    pRecord->Init(name, offset, &GetMetaClassDescription<int>);
    pDesc->AddMember(pRecord);
}

// Each element in iteration order, key first for a keyed container, through its type's
// operation 15 (or the object-state default) on the same running checksum.
int MetaOperation_ObjectState(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    ContainerInterface *container = AsContainer(pObj);
    if (container == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    MetaClassDescription *elementDesc = container->GetElementClassDescription();
    MetaClassDescription *keyDesc = container->IsKeyed() ? container->GetKeyClassDescription() : nullptr;
    bool ok = true;
    ForEachElement(container, [&](void *element, void *key) {
        if (keyDesc != nullptr && key != nullptr &&
            PerformMetaOperation(key, keyDesc, nullptr, eMetaOpObjectState, &MetaOperation_ObjectStateDefault,
                                 pUserData) == eMetaOpFail)
            ok = false;
        if (elementDesc != nullptr && element != nullptr &&
            PerformMetaOperation(element, elementDesc, nullptr, eMetaOpObjectState, &MetaOperation_ObjectStateDefault,
                                 pUserData) == eMetaOpFail)
            ok = false;
    });
    return ok ? eMetaOpSucceed : eMetaOpFail;
}

// The other container has this one's type. Different counts are unequal; otherwise elements
// (keys first) are compared pairwise in iteration order until the first unequal pair. The
// answer is always success; the verdict is in the user data.
int MetaOperation_Equivalence(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    auto *data = static_cast<MetaOpEquivalenceData *>(pUserData);
    if (data == nullptr)
        return eMetaOpFail;
    ContainerInterface *a = AsContainer(pObj);
    ContainerInterface *b = AsContainer(const_cast<void *>(data->mpOther));
    if (a == nullptr || b == nullptr) {
        data->mbEqual = a == b;
        return eMetaOpSucceed;
    }
    if (a == b) {
        data->mbEqual = true;
        return eMetaOpSucceed;
    }
    int count = a->GetNumElements();
    if (count != b->GetNumElements()) {
        data->mbEqual = false;
        return eMetaOpSucceed;
    }
    data->mbEqual = true;
    if (count <= 0)
        return eMetaOpSucceed;
    MetaClassDescription *elementDesc = a->GetElementClassDescription();
    MetaClassDescription *keyDesc = a->IsKeyed() ? a->GetKeyClassDescription() : nullptr;
    ContainerIterator ia = a->CreateIterator();
    ContainerIterator ib = b->CreateIterator();
    bool moreA = ia != nullptr, moreB = ib != nullptr;
    while (moreA && moreB) {
        if ((keyDesc != nullptr && !Equivalent(a->IteratorGetKey(ia), b->IteratorGetKey(ib), keyDesc)) ||
            !Equivalent(a->IteratorGetElement(ia), b->IteratorGetElement(ib), elementDesc)) {
            data->mbEqual = false;
            break;
        }
        moreA = a->IteratorNext(ia);
        moreB = b->IteratorNext(ib);
    }
    // A walk that stopped early still owns its cursors; run them off the end to free them.
    while (moreA)
        moreA = a->IteratorNext(ia);
    while (moreB)
        moreB = b->IteratorNext(ib);
    return eMetaOpSucceed;
}

// Parsing a container from text empties a non-keyed container and adds nothing: how the
// comma-separated pieces would become elements is not settled. A keyed container is left as is.
int MetaOperation_FromString(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *) {
    ContainerInterface *container = AsContainer(pObj);
    if (container == nullptr)
        return eMetaOpFail;
    if (!container->IsKeyed())
        container->ClearElements();
    return eMetaOpSucceed;
}

// Printing a container succeeds and leaves the text as it was.
int MetaOperation_ToString(void *, MetaClassDescription *, MetaMemberDescription *, void *) { return eMetaOpSucceed; }

String KeyText(const void *pKey, MetaClassDescription *pKeyDescription) {
    String text;
    if (pKey == nullptr || pKeyDescription == nullptr)
        return text;
    if (PerformMetaOperation(const_cast<void *>(pKey), pKeyDescription, nullptr, eMetaOpToString, &text) == eMetaOpFail)
        return String();
    return text;
}

} // namespace ContainerMeta
