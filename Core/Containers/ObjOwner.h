// ObjOwner: an object that others of any described type hang onto under a name, and that deletes
// them when it dies. Scene-graph nodes carry their agent's modules this way, playback
// controllers what they drive. An attachment is the pair (type description, name Symbol); one
// record per attachment from the pool "ObjOwner::ObjData", in a list that only grows at its tail.
//
// Lookups walk from the head, so the oldest record of a (type, name) pair answers; deletion of
// all records runs from the tail, so attachments die newest first; RemoveObjData deletes the
// oldest record of a pair. The owner deletes every attached object through the record's type
// description (its Delete object function); nothing else frees an attached object.
//
// Invariants: the count equals the records reachable from the head; the head has no previous
// and the tail no next record; a record's type is the description it was attached with (never
// null while it holds an object). Main thread only.
#pragma once

#include <cstdint>

#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Symbol.h"

class ObjOwner {
public:
    // One attachment. Records come from the pool "ObjOwner::ObjData".
    struct ObjData {
        ObjData *mpPrev = nullptr; // the next older record
        ObjData *mpNext = nullptr; // the next newer record
        Symbol mName;
        MetaClassDescription *mpType = nullptr;
        void *mpObject = nullptr;

        static void *operator new(size_t size);
        static void operator delete(void *block, size_t size);
    };

    ObjOwner() = default;
    ObjOwner(const ObjOwner &) = delete;
    ObjOwner &operator=(const ObjOwner &) = delete;
    virtual ~ObjOwner();

    int32_t GetObjDataCount() const { return mCount; }
    // The oldest record, and the next newer one (for walks).
    ObjData *GetFirstObjData() const { return mpHead; }
    static ObjData *GetNextObjData(const ObjData *record) { return record->mpNext; }

    // The object attached under (type, name). The first record of the pair decides: its object,
    // or null when it holds none. With `create` and nothing found, a new object is made through
    // the type's New and attached (null when the type makes none).
    // The walk is inline: modules look their attachments up many times a frame.
    void *GetObjData(MetaClassDescription *type, const Symbol &name, bool create) {
        if (type == nullptr)
            return nullptr;
        for (const ObjData *record = mpHead; record != nullptr; record = record->mpNext) {
            if (record->mpType == type && record->mName == name) {
                if (record->mpObject != nullptr || !create)
                    return record->mpObject;
                break;
            }
        }
        return create ? CreateObjData(type, name) : nullptr;
    }
    // Appends a record {name, type, object} at the tail; answers the object.
    void *AddObjData(void *object, MetaClassDescription *type, const Symbol &name);
    // Deletes the oldest record of (type, name) and its object; false when there is none.
    bool RemoveObjData(MetaClassDescription *type, const Symbol &name);
    // Deletes every record and its object, newest first. An object whose deletion attaches new
    // records to this owner has them deleted too before this returns.
    void DeleteObjData();

    template <class T> T *GetObjData(const Symbol &name, bool create) {
        return static_cast<T *>(GetObjData(GetMetaClassDescription<T>(), name, create));
    }
    template <class T> T *AddObjData(T *object, const Symbol &name) {
        return static_cast<T *>(AddObjData(static_cast<void *>(object), GetMetaClassDescription<T>(), name));
    }
    template <class T> bool RemoveObjData(const Symbol &name) { return RemoveObjData(GetMetaClassDescription<T>(), name); }

private:
    // Makes a new object through the type's New and attaches it (null when it makes none).
    void *CreateObjData(MetaClassDescription *type, const Symbol &name);
    ObjData *Find(MetaClassDescription *type, const Symbol &name) const;
    void Unlink(ObjData *record);
    // Deletes the record's object through its type and returns the record to the pool.
    static void Dispose(ObjData *record);

    int32_t mCount = 0;
    ObjData *mpHead = nullptr;
    ObjData *mpTail = nullptr;
};
