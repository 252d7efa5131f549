// Object owners and their attachment records.
#include "Core/Containers/ObjOwner.h"

#include <new>

#include "Core/Heap.h"
#include "Core/MemoryPool.h"

namespace {

// Kept for the whole process, so owners destroyed during static destruction can still give
// their records back.
MemoryPool &RecordPool() {
    // Built on the first call. Its blocks are exactly one ObjData in size, so a request of another
    // size must not come here.
    static MemoryPool *sPool = new MemoryPool("ObjOwner::ObjData", static_cast<int32_t>(sizeof(ObjOwner::ObjData)), 3072, 1024);
    return *sPool;
}

} // namespace

void *ObjOwner::ObjData::operator new(size_t size) {
    // A larger derived record would not fit a pool block and goes to the heap; operator delete
    // makes the same choice from the size, so the two tests must stay alike.
    void *block = size == sizeof(ObjData) ? RecordPool().Alloc() : Heap::Alloc(size);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

void ObjOwner::ObjData::operator delete(void *block, size_t size) {
    if (block == nullptr)
        return;
    if (size == sizeof(ObjData))
        RecordPool().Free(block);
    else
        Heap::Free(block);
}

// Derived parts of the owner are already gone here, so an attached object's destructor that calls
// back can rely only on ObjOwner itself.
ObjOwner::~ObjOwner() { DeleteObjData(); }

ObjOwner::ObjData *ObjOwner::Find(MetaClassDescription *type, const Symbol &name) const {
    for (ObjData *record = mpHead; record != nullptr; record = record->mpNext)
        if (record->mpType == type && record->mName == name)
            return record;
    return nullptr;
}

void *ObjOwner::CreateObjData(MetaClassDescription *type, const Symbol &name) {
    void *object = type->New();
    if (object == nullptr)
        return nullptr;
    return AddObjData(object, type, name);
}

// A pair already present is not refused: the second record stays hidden behind the older one until
// RemoveObjData takes that one away.
void *ObjOwner::AddObjData(void *object, MetaClassDescription *type, const Symbol &name) {
    ObjData *record = new ObjData();
    record->mName = name;
    record->mpType = type;
    record->mpObject = object;
    record->mpPrev = mpTail;
    if (mpTail != nullptr)
        mpTail->mpNext = record;
    else
        mpHead = record;
    mpTail = record;
    ++mCount;
    return object;
}

// The record must be in this owner's list. With A, B, C, unlinking B joins A to C; unlinking a
// sole record sets both head and tail to null.
void ObjOwner::Unlink(ObjData *record) {
    (record->mpPrev != nullptr ? record->mpPrev->mpNext : mpHead) = record->mpNext;
    (record->mpNext != nullptr ? record->mpNext->mpPrev : mpTail) = record->mpPrev;
    record->mpPrev = record->mpNext = nullptr;
    --mCount;
}

void ObjOwner::Dispose(ObjData *record) {
    // The record is out of the list before its object goes: an object whose destructor looks
    // at or changes this owner's attachments never meets it.
    if (record->mpObject != nullptr && record->mpType != nullptr)
        record->mpType->Delete(record->mpObject);
    record->mpObject = nullptr;
    record->mpType = nullptr;
    delete record;
}

bool ObjOwner::RemoveObjData(MetaClassDescription *type, const Symbol &name) {
    ObjData *record = Find(type, name);
    if (record == nullptr)
        return false;
    Unlink(record);
    Dispose(record);
    return true;
}

void ObjOwner::DeleteObjData() {
    // The tail is read afresh each round because a deletion may change the list: with A, B, C, if
    // deleting C attaches D, D goes next, then B and A.
    while (mpTail != nullptr) {
        ObjData *record = mpTail;
        Unlink(record);
        Dispose(record);
    }
}
