// Handles: every resource is reached through one. A HandleBase names one cache record
// (HandleObjectInfo) or none (the null handle) and never owns the resource object; reaching the
// object through it stamps the record with the current frame and loads the object on demand.
// Handle<T> types the object; HandleLock<T> additionally holds one lock on its record, so the
// cache never unloads it. Handles are plain values: copied freely, kept in containers, stored
// by resource name and converted to and from text.
//
// Invariants: a handle with a record holds exactly one handle count on it (and a HandleLock one
// lock as well); on every re-targeting the new record is counted first and the old one released
// afterwards, so assigning a handle to itself never lets a count touch zero; a HandleLock takes
// its lock after counting the handle and gives it back before releasing the handle. Lookups
// that find nothing answer the cache's placeholder record (not null; its object is null and
// IsReady is false). Main thread only.
#pragma once

#include <string>

#include "Core/Containers/Ptr.h"
#include "Core/Reflection/ComputedValue.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/SerializeContainers.h"
#include "Core/String.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ResourceHooks.h"

class HandleBase {
public:
    static constexpr const char kMetaTypeName[] = "class HandleBase";
    // The text that converts to the null handle.
    static constexpr const char kEmptyText[] = " (empty)";

    HandleBase() = default;
    HandleBase(const HandleBase &other) = default;
    explicit HandleBase(HandleObjectInfo *record) : mpHandleObjectInfo(record) {}
    HandleBase &operator=(const HandleBase &other) {
        mpHandleObjectInfo = other.mpHandleObjectInfo.get();
        return *this;
    }
    ~HandleBase() = default;

    // Stores none, then releases the old record.
    void Clear() { mpHandleObjectInfo.reset(); }
    // As assignment from a record (null clears).
    void SetObjectInfo(HandleObjectInfo *record) { mpHandleObjectInfo = record; }
    // The cache's record of the name (and type, or the type of the name's extension); the null
    // handle when no object cache exists.
    void SetByName(const String &name, MetaClassDescription *pType = nullptr);

    HandleObjectInfo *GetHandleObjectInfo() const { return mpHandleObjectInfo.get(); }
    bool IsNull() const { return mpHandleObjectInfo.get() == nullptr; }

    // Reaches the object: stamps the frame, loads on a need-load bit, answers the object (null
    // for the null handle, the placeholder, or a record whose load failed).
    void *GetObject() const {
        HandleObjectInfo *record = mpHandleObjectInfo.get();
        return record != nullptr ? record->ReachObject() : nullptr;
    }
    bool IsReady() const;
    bool IsFailed() const;
    // The record's name, or the empty String for the null handle.
    const String &GetObjectName() const;
    MetaClassDescription *GetTypeDescription() const;
    bool QuickSave() const;
    // Null handles are equal; a null and a non-null are not; two records that hold objects are
    // equal when the objects are; otherwise equal when the records are.
    bool Equals(const HandleBase &other) const;

    friend bool operator==(const HandleBase &a, const HandleBase &b) { return a.Equals(b); }
    friend bool operator!=(const HandleBase &a, const HandleBase &b) { return !a.Equals(b); }
    // Byte-wise order of the records' names (the null handle counts as the empty name).
    friend bool operator<(const HandleBase &a, const HandleBase &b) { return a.GetObjectName() < b.GetObjectName(); }
    friend bool operator>=(const HandleBase &a, const HandleBase &b) { return !(a < b); }
    friend bool operator<(const HandleBase &a, const String &b) { return a.GetObjectName() < b; }
    friend bool operator>=(const HandleBase &a, const String &b) { return !(a < b); }

    // No class flags; object functions from the constructors; operations 20, 6, 15, 13, 24, 9, 10.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    // The handle operations, shared by the handle descriptions (each takes a HandleBase).
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);
    static int MetaOperation_ConvertFrom(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                         void *pUserData);
    static int MetaOperation_Equivalence(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                         void *pUserData);
    static int MetaOperation_FromString(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                        void *pUserData);
    static int MetaOperation_LoadDependantResources(void *pObj, MetaClassDescription *pDesc,
                                                    MetaMemberDescription *pContext, void *pUserData);
    static int MetaOperation_ObjectState(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                         void *pUserData);
    static int MetaOperation_GetObjectName(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                           void *pUserData);

    // The per-type bodies that Handle<T> and HandleLock<T> install with their own T.
    static int SerializeTyped(HandleBase &handle, MetaClassDescription *pType, void *pStream);
    // The stored form of a handle that is a map's key: as SerializeTyped, but a name read keeps
    // its bytes (ObjCacheMgr::RetrieveStoredName), so keys that differ only in letter case stay
    // apart as the map's order (by name, byte for byte) has them.
    static int SerializeStoredKey(HandleBase &handle, MetaClassDescription *pType, void *pStream);
    static int ConvertFromTyped(HandleBase &handle, MetaClassDescription *pType, MetaClassDescription *pDesc,
                                MetaMemberDescription *pContext, void *pUserData);
    // The part of a Handle<T> or HandleLock<T> description that does not depend on T: class
    // flags 0x20004 and the one member "Baseclass_HandleBase" (offset 0, member flag 0x10).
    static void DescribeHandleType(MetaClassDescription *pDesc, MetaMemberDescription *pBaseMember);

protected:
    Ptr<HandleObjectInfo> mpHandleObjectInfo;
};

// The process-wide null handle.
extern const HandleBase kNullHandle;

template <class T> class Handle;

// A computed handle value takes its target's resource outright, whatever its contribution, and
// counts while its contribution exceeds 0.000001.
template <class T> struct ComputedValueTraits<Handle<T>> : ComputedValueWeight<Handle<T>> {
    static void ApplyTo(Handle<T> &target, const ComputedValue<Handle<T>> &record, float) { target = record.mValue; }
};

template <class T> class Handle : public HandleBase {
public:
    Handle() = default;
    Handle(const HandleBase &other) : HandleBase(other) {}
    explicit Handle(HandleObjectInfo *record) : HandleBase(record) {}
    // An empty handle set by the name with T's description.
    explicit Handle(const String &name) { SetByName(name, GetMetaClassDescription<T>()); }
    Handle &operator=(const HandleBase &other) {
        HandleBase::operator=(other);
        return *this;
    }

    T *GetObject() const { return static_cast<T *>(HandleBase::GetObject()); }
    T *operator->() const { return GetObject(); }
    // The object, which must be reachable.
    T &operator*() const { return *GetObject(); }
    void SetByName(const String &name) { HandleBase::SetByName(name, GetMetaClassDescription<T>()); }
    // With a type of the caller's choosing (null: the type of the name's extension). Without a
    // default argument: a call with the name alone must mean T's description, not an ambiguity.
    void SetByName(const String &name, MetaClassDescription *pType) { HandleBase::SetByName(name, pType); }

    // Start-up: installs operation 7 (a mixer of handles of T) on this description. Defined by the
    // animation mixers, which own the mixer classes; only their registration calls it.
    static void RegisterCreateAnimMixer();

    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        static MetaMemberDescription sBase;
        DescribeHandleType(pDesc, &sBase);
        // In this order: 20, 15, 9, 6, 13, 24, 48, 10 (the start-up adds 7 to the resource handles).
        InstallMetaOperation<Handle, eMetaOpSerialize>(pDesc, &Serialize);
        InstallMetaOperation<Handle, eMetaOpObjectState>(pDesc, &HandleBase::MetaOperation_ObjectState);
        InstallMetaOperation<Handle, eMetaOpEquivalence>(pDesc, &HandleBase::MetaOperation_Equivalence);
        InstallMetaOperation<Handle, eMetaOpConvertFrom>(pDesc, &ConvertFrom);
        InstallMetaOperation<Handle, eMetaOpLoadDependantResources>(pDesc,
                                                                   &HandleBase::MetaOperation_LoadDependantResources);
        InstallMetaOperation<Handle, eMetaOpGetObjectName>(pDesc, &HandleBase::MetaOperation_GetObjectName);
        InstallMetaOperation<Handle, eMetaOpCreateComputedValue>(
            pDesc, &ComputedValueDerived<Handle>::MetaOperation_CreateComputedValue);
        InstallMetaOperation<Handle, eMetaOpFromString>(pDesc, &HandleBase::MetaOperation_FromString);
    }

private:
    static int Serialize(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
        if (pObj == nullptr)
            return eMetaOpFail;
        return SerializeTyped(*static_cast<HandleBase *>(pObj), GetMetaClassDescription<T>(), pUserData);
    }
    static int ConvertFrom(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData) {
        if (pObj == nullptr)
            return eMetaOpFail;
        return ConvertFromTyped(*static_cast<HandleBase *>(pObj), GetMetaClassDescription<T>(), pDesc, pContext,
                                pUserData);
    }
};

// A handle that also holds one lock on its record. Its own Clear, SetObjectInfo, SetByName and
// assignments move the lock with the record; re-targeting it through a HandleBase reference
// would bypass them, so code that holds a HandleLock changes it only as a HandleLock.
template <class T> class HandleLock : public Handle<T> {
public:
    HandleLock() = default;
    HandleLock(const HandleLock &other) : Handle<T>(other) { Lock(this->GetHandleObjectInfo()); }
    HandleLock(const HandleBase &other) : Handle<T>(other) { Lock(this->GetHandleObjectInfo()); }
    explicit HandleLock(const String &name) : Handle<T>(name) { Lock(this->GetHandleObjectInfo()); }
    ~HandleLock() { Unlock(this->GetHandleObjectInfo()); }

    HandleLock &operator=(const HandleLock &other) { return Assign(other.GetHandleObjectInfo()); }
    HandleLock &operator=(const HandleBase &other) { return Assign(other.GetHandleObjectInfo()); }

    void Clear() { Assign(nullptr); }
    void SetObjectInfo(HandleObjectInfo *record) { Assign(record); }
    // Sets the handle by name with T's description, locking the new record and unlocking the old.
    void SetByName(const String &name) {
        HandleBase found;
        found.SetByName(name, GetMetaClassDescription<T>());
        Assign(found.GetHandleObjectInfo());
    }

    // Class flag 0x4 only (a lock is not a handle type to conversions) and no members; operations
    // 20 (the handle form, then a lock on the record read), 10 and 6 (moving the lock with the
    // record), then the shared 15, 9 and 23.
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        pDesc->mFlags |= eMetaClassFlag4;
        InstallMetaOperation<HandleLock, eMetaOpSerialize>(pDesc, &Serialize);
        InstallMetaOperation<HandleLock, eMetaOpFromString>(pDesc, &FromString);
        InstallMetaOperation<HandleLock, eMetaOpConvertFrom>(pDesc, &ConvertFrom);
        InstallMetaOperation<HandleLock, eMetaOpObjectState>(pDesc, &HandleBase::MetaOperation_ObjectState);
        InstallMetaOperation<HandleLock, eMetaOpEquivalence>(pDesc, &HandleBase::MetaOperation_Equivalence);
        InstallMetaOperation<HandleLock, eMetaOpToString>(pDesc, &ToString);
    }

private:
    // The new record is counted and locked before the old one is unlocked and released.
    HandleLock &Assign(HandleObjectInfo *record) {
        HandleObjectInfo *old = this->GetHandleObjectInfo();
        if (record == old)
            return *this;
        Ptr<HandleObjectInfo> keepOld(old);
        this->mpHandleObjectInfo = record;
        Lock(record);
        Unlock(old);
        return *this;
    }
    static void Lock(HandleObjectInfo *record) {
        if (record != nullptr)
            record->ModifyLockCount(1);
    }
    static void Unlock(HandleObjectInfo *record) {
        if (record != nullptr)
            record->ModifyLockCount(-1);
    }
    // Reads and writes as the untyped handle does (a name read finds its type by extension); the
    // lock moves with the record that reading sets.
    static int Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData) {
        if (pObj == nullptr)
            return eMetaOpFail;
        HandleLock &self = *static_cast<HandleLock *>(pObj);
        HandleBase read(self);
        int result = HandleBase::MetaOperation_Serialize(&read, pDesc, pContext, pUserData);
        self.Assign(read.GetHandleObjectInfo());
        return result;
    }
    static int ToString(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
        if (pObj == nullptr || pUserData == nullptr)
            return eMetaOpFail;
        *static_cast<String *>(pUserData) = static_cast<HandleLock *>(pObj)->GetObjectName();
        return eMetaOpSucceed;
    }
    static int FromString(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
        if (pObj == nullptr || pUserData == nullptr)
            return eMetaOpFail;
        static_cast<HandleLock *>(pObj)->SetByName(*static_cast<const String *>(pUserData));
        return eMetaOpSucceed;
    }
    // From a String or a Handle<T>; a handle of another type takes the default conversion (which
    // refuses it): a lock names one type's resource.
    static int ConvertFrom(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData) {
        if (pObj == nullptr)
            return eMetaOpFail;
        const auto *data = static_cast<const MetaOpConvertFromData *>(pUserData);
        if (data != nullptr && data->mpFromDescription != nullptr &&
            (data->mpFromDescription->mFlags & eMetaClassHandle) != 0 &&
            data->mpFromDescription != GetMetaClassDescription<Handle<T>>())
            return MetaOperation_ConvertFromDefault(pObj, pDesc, pContext, pUserData);
        HandleLock &self = *static_cast<HandleLock *>(pObj);
        HandleBase converted(self);
        int result = HandleBase::ConvertFromTyped(converted, GetMetaClassDescription<T>(), pDesc, pContext, pUserData);
        self.Assign(converted.GetHandleObjectInfo());
        return result;
    }
};

template <class T> struct MetaTypeName<Handle<T>> {
    static const char *Get() {
        static const std::string s = MetaComposeTemplateName("class Handle", {MetaTypeName<T>::Get()});
        return s.c_str();
    }
};

template <class T> struct MetaTypeName<HandleLock<T>> {
    static const char *Get() {
        static const std::string s = MetaComposeTemplateName("class HandleLock", {MetaTypeName<T>::Get()});
        return s.c_str();
    }
};

// A map keyed by handles orders its keys by name, byte for byte, while the cache files every
// name in lower case: read through the key type's own form, a key stored in capitals would turn
// into its lower-case twin, merge with it, and be written back lower-cased. Such maps read
// each key as a stored key instead (HandleBase::SerializeStoredKey), so every key a file holds
// stays, under the name it was stored with; writing and everything else is the map's own form.
template <class T, class V, class Compare>
struct HandleKeyedMapShape : MetaContainerSerialize::MapShape<Handle<T>, V, Compare> {
    static int ReadEntry(Map<Handle<T>, V, Compare> &map, void *stream, const MetaContainerSerialize::Pair &serializers) {
        Handle<T> key;
        int keyResult = HandleBase::SerializeStoredKey(key, GetMetaClassDescription<T>(), stream);
        if (MetaContainerSerialize::HasFailed(stream))
            return eMetaOpFail;
        int valueResult = serializers.mSecond(&map[key], stream);
        return keyResult == eMetaOpFail || valueResult == eMetaOpFail ? eMetaOpFail : eMetaOpSucceed;
    }
};

template <class T, class V, class Compare>
struct ContainerSerializer<Map<Handle<T>, V, Compare>>
    : MetaContainerSerialize::Counted<Map<Handle<T>, V, Compare>, HandleKeyedMapShape<T, V, Compare>> {};
