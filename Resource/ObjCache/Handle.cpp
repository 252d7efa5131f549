// Handles: lookups by name, state queries, equality, and the meta operations of the handle
// descriptions (stored form, conversions, text, object state, dependent loads).
// Invariant: a handle operation never loads anything except through HandleObjectInfo::Load, and
// every stored name it reads comes through the stream's bounded string read.
#include "Resource/ObjCache/Handle.h"

#include <cstring>

#include "Core/CRC.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"

const HandleBase kNullHandle;

void HandleBase::SetByName(const String &name, MetaClassDescription *pType) {
    ObjCacheMgr *cache = ObjCacheMgr::GetInstance();
    if (cache == nullptr) {
        Clear();
        return;
    }
    *this = cache->RetrieveObject(name, pType);
}

bool HandleBase::IsReady() const {
    const HandleObjectInfo *record = GetHandleObjectInfo();
    if (record == nullptr || record->IsFailed())
        return false;
    return !(record->IsCached() && !record->IsLoaded());
}

bool HandleBase::IsFailed() const {
    const HandleObjectInfo *record = GetHandleObjectInfo();
    return record != nullptr && record->IsFailed();
}

const String &HandleBase::GetObjectName() const {
    static const String sEmpty;
    const HandleObjectInfo *record = GetHandleObjectInfo();
    return record != nullptr ? record->mObjectName : sEmpty;
}

MetaClassDescription *HandleBase::GetTypeDescription() const {
    const HandleObjectInfo *record = GetHandleObjectInfo();
    return record != nullptr ? record->mpObjectDescription : nullptr;
}

bool HandleBase::QuickSave() const {
    HandleObjectInfo *record = GetHandleObjectInfo();
    return record != nullptr && record->QuickSave();
}

bool HandleBase::Equals(const HandleBase &other) const {
    const HandleObjectInfo *a = GetHandleObjectInfo();
    const HandleObjectInfo *b = other.GetHandleObjectInfo();
    if (a == nullptr || b == nullptr)
        return a == b;
    if (a->mpObject != nullptr && b->mpObject != nullptr)
        return a->mpObject == b->mpObject;
    return a == b;
}

// --- Meta operations ----------------------------------------------------------------------

namespace {

HandleBase *AsHandle(void *pObj) { return static_cast<HandleBase *>(pObj); }

// The type that claims a resource name's extension, or none.
MetaClassDescription *TypeOfName(const String &name) {
    String extension = name.Extension();
    return MetaClassDescription::FindByExtension(extension.c_str());
}

// Writes the record's name (only a cache-managed record is backed by a file, and a stored-name
// record stands for one; any other writes the empty name), or reads a name. Answers whether the
// name moved; `read` receives it.
bool MoveName(HandleBase &handle, MetaStream *stream, String &read) {
    if (stream->IsWrite()) {
        const HandleObjectInfo *record = handle.GetHandleObjectInfo();
        String name = record != nullptr && (record->IsCached() || record->IsStoredName()) ? record->mObjectName
                                                                                           : String();
        return stream->SerializeString(name) != eMetaOpFail;
    }
    return stream->SerializeString(read) != eMetaOpFail;
}

} // namespace

int HandleBase::MetaOperation_Serialize(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (pObj == nullptr || stream == nullptr)
        return eMetaOpFail;
    String name;
    if (!MoveName(*AsHandle(pObj), stream, name))
        return eMetaOpFail;
    if (stream->IsRead() && !name.empty())
        AsHandle(pObj)->SetByName(name, TypeOfName(name));
    return eMetaOpSucceed;
}

namespace {

// The stored form with the handle's own type: the name, and on reading the handle set by it (a
// stored key keeps the name's bytes, see HandleBase::SerializeStoredKey).
int SerializeNamed(HandleBase &handle, MetaClassDescription *pType, void *pUserData, bool storedKey) {
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (stream == nullptr)
        return eMetaOpFail;
    String name;
    if (!MoveName(handle, stream, name))
        return eMetaOpFail;
    if (!stream->IsRead() || name.empty())
        return eMetaOpSucceed;
    ObjCacheMgr *cache = ObjCacheMgr::GetInstance();
    if (!storedKey)
        handle.SetByName(name, pType);
    else if (cache == nullptr)
        handle.Clear();
    else
        handle = cache->RetrieveStoredName(name, pType);
    return eMetaOpSucceed;
}

} // namespace

int HandleBase::SerializeTyped(HandleBase &handle, MetaClassDescription *pType, void *pUserData) {
    return SerializeNamed(handle, pType, pUserData, false);
}

int HandleBase::SerializeStoredKey(HandleBase &handle, MetaClassDescription *pType, void *pUserData) {
    return SerializeNamed(handle, pType, pUserData, true);
}

int HandleBase::MetaOperation_ConvertFrom(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                          void *pUserData) {
    auto *data = static_cast<MetaOpConvertFromData *>(pUserData);
    if (pObj == nullptr || data == nullptr)
        return eMetaOpFail;
    if (data->mpFromDescription != nullptr && (data->mpFromDescription->mFlags & eMetaClassHandle) != 0) {
        const auto *source = static_cast<const HandleBase *>(data->mpFrom);
        AsHandle(pObj)->SetObjectInfo(source != nullptr ? source->GetHandleObjectInfo() : nullptr);
        return eMetaOpSucceed;
    }
    return MetaOperation_ConvertFromDefault(pObj, pDesc, pContext, pUserData);
}

namespace {

// HandleLock<T> descriptions, told apart from Handle<T> by their spelled name.
bool IsLockingHandleType(const MetaClassDescription *pDesc) {
    static constexpr char kPrefix[] = "class HandleLock<";
    return pDesc != nullptr && pDesc->mpTypeInfoName != nullptr &&
           std::strncmp(pDesc->mpTypeInfoName, kPrefix, sizeof kPrefix - 1) == 0;
}

// Points the handle at the object of that name as that type. The cache keeps one record per name:
// when it holds the name as another type (a chore's name converted to audio), the handle gets a
// record of its own that names the object as this type but is not filed in the cache, so it loads
// nothing; the other type's record stays as it is.
void PointAtNameAs(HandleBase &handle, const String &name, MetaClassDescription *pType) {
    handle.SetByName(name, pType);
    const HandleObjectInfo *record = handle.GetHandleObjectInfo();
    if (name.empty() || pType == nullptr || ObjCacheMgr::GetInstance() == nullptr ||
        (record != nullptr && record->GetType() == pType))
        return;
    if (HandleObjectInfo *own = HandleObjectInfo::Create(name, pType, nullptr))
        handle.SetObjectInfo(own);
}

} // namespace

int HandleBase::ConvertFromTyped(HandleBase &handle, MetaClassDescription *pType, MetaClassDescription *pDesc,
                                 MetaMemberDescription *pContext, void *pUserData) {
    auto *data = static_cast<MetaOpConvertFromData *>(pUserData);
    if (data == nullptr || data->mpFrom == nullptr)
        return eMetaOpFail;
    MetaClassDescription *from = data->mpFromDescription;
    if (from == GetMetaClassDescription<String>()) {
        PointAtNameAs(handle, *static_cast<const String *>(data->mpFrom), pType);
        return eMetaOpSucceed;
    }
    if (from != nullptr && (from->mFlags & eMetaClassHandle) != 0) {
        const auto *source = static_cast<const HandleBase *>(data->mpFrom);
        // A locking handle takes only a handle of its own resource type (or a name): another
        // type's handle is left to the default conversion, which refuses a different type.
        if (IsLockingHandleType(pDesc)) {
            const HandleObjectInfo *record = source->GetHandleObjectInfo();
            MetaClassDescription *sourceType = record != nullptr ? record->GetType() : nullptr;
            if (sourceType != nullptr && pType != nullptr && !sourceType->IsDerivedFrom(pType))
                return MetaOperation_ConvertFromDefault(&handle, pDesc, pContext, pUserData);
        }
        // A null source gives the null handle (not the placeholder an empty name would give).
        if (source->IsNull())
            handle.Clear();
        else
            PointAtNameAs(handle, source->GetObjectName(), pType);
        return eMetaOpSucceed;
    }
    return MetaOperation_ConvertFromDefault(&handle, pDesc, pContext, pUserData);
}

int HandleBase::MetaOperation_Equivalence(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    auto *data = static_cast<MetaOpEquivalenceData *>(pUserData);
    if (data == nullptr)
        return eMetaOpFail;
    data->mbEqual = pObj != nullptr && data->mpOther != nullptr &&
                    AsHandle(pObj)->Equals(*static_cast<const HandleBase *>(data->mpOther));
    return eMetaOpSucceed;
}

int HandleBase::MetaOperation_FromString(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    const String &text = *static_cast<const String *>(pUserData);
    if (text == kEmptyText)
        AsHandle(pObj)->Clear();
    else
        AsHandle(pObj)->SetByName(text, nullptr);
    return eMetaOpSucceed;
}

int HandleBase::MetaOperation_LoadDependantResources(void *pObj, MetaClassDescription *, MetaMemberDescription *,
                                                     void *pUserData) {
    if (pObj == nullptr)
        return eMetaOpFail;
    HandleObjectInfo *record = AsHandle(pObj)->GetHandleObjectInfo();
    if (record == nullptr || !record->Load())
        return eMetaOpFail;
    Ptr<HandleObjectInfo> keep(record);
    record->ModifyLockCount(1);
    void *object = record->ReachObject();
    int result = PerformMetaOperation(object, record->mpObjectDescription, nullptr, eMetaOpLoadDependantResources,
                                      pUserData);
    record->ModifyLockCount(-1);
    return result;
}

int HandleBase::MetaOperation_ObjectState(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    auto *data = static_cast<MetaOpObjectStateData *>(pUserData);
    if (pObj == nullptr || data == nullptr)
        return eMetaOpFail;
    const HandleObjectInfo *record = AsHandle(pObj)->GetHandleObjectInfo();
    if (record != nullptr)
        data->mCrc = CRC32(data->mCrc, record->mObjectName.data(), record->mObjectName.size());
    return eMetaOpSucceed;
}

int HandleBase::MetaOperation_GetObjectName(void *pObj, MetaClassDescription *, MetaMemberDescription *,
                                            void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    *static_cast<String *>(pUserData) = AsHandle(pObj)->GetObjectName();
    return eMetaOpSucceed;
}

void HandleBase::InitMetaClassDescription(MetaClassDescription *pDesc) {
    InstallMetaOperation<HandleBase, eMetaOpSerialize>(pDesc, &MetaOperation_Serialize);
    InstallMetaOperation<HandleBase, eMetaOpConvertFrom>(pDesc, &MetaOperation_ConvertFrom);
    InstallMetaOperation<HandleBase, eMetaOpObjectState>(pDesc, &MetaOperation_ObjectState);
    InstallMetaOperation<HandleBase, eMetaOpLoadDependantResources>(pDesc, &MetaOperation_LoadDependantResources);
    InstallMetaOperation<HandleBase, eMetaOpGetObjectName>(pDesc, &MetaOperation_GetObjectName);
    InstallMetaOperation<HandleBase, eMetaOpEquivalence>(pDesc, &MetaOperation_Equivalence);
    InstallMetaOperation<HandleBase, eMetaOpFromString>(pDesc, &MetaOperation_FromString);
    // A stored handle is at least its name's 4-byte length: readers bound handle counts by it.
    SetMinimumSerializedSize(pDesc, 4);
}

void HandleBase::DescribeHandleType(MetaClassDescription *pDesc, MetaMemberDescription *pBaseMember) {
    pDesc->mFlags |= eMetaClassHandle | eMetaClassFlag4;
    pBaseMember->Init("Baseclass_HandleBase", 0, &GetMetaClassDescription<HandleBase>, eMetaMemberBaseClass);
    pDesc->AddMember(pBaseMember);
    SetMinimumSerializedSize(pDesc, 4);
}
