// The stream-side steps of the container serialisers: the bounded count, one element through
// its type's operation 20, the reservation limit of readers, and the marks of the number types
// whose arrays move in one piece.
// Invariant: a count that reaches a container has been checked against the bytes left, and a
// reservation never exceeds kReserveLimit bytes nor kReservePerByte times the bytes left (larger
// arrays grow as they are read).
#include "Core/Reflection/SerializeContainers.h"

#include <mutex>
#include <unordered_map>

#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"

namespace {

MetaStream *AsStream(void *stream) { return static_cast<MetaStream *>(stream); }

// Reserving more than this at once waits for the elements to arrive instead: a count that fits
// the bytes left can still stand for far more memory than bytes when elements are large.
constexpr uint64_t kReserveLimit = 64u << 20;
// Nor more than this many bytes of memory per byte the stream has left (stored records are
// seldom a sixteenth of their size in memory), beyond a small room every reader may take: a
// file of a few kilobytes never reserves megabytes for elements it cannot hold.
constexpr uint64_t kReservePerByte = 16;
constexpr uint64_t kReserveFloor = 64u << 10;

} // namespace

namespace MetaContainerSerialize {

bool IsWrite(void *stream) { return AsStream(stream)->IsWrite(); }

bool HasFailed(void *stream) { return AsStream(stream)->HasFailed(); }

bool Count(void *stream, int32_t &count, MetaClassDescription *first, MetaClassDescription *second, const char *what) {
    MetaStream *s = AsStream(stream);
    if (s->IsWrite())
        return s->SerializeCount(count, 0, what);
    uint64_t minimum = GetMinimumSerializedSize(first);
    if (second != nullptr)
        minimum += GetMinimumSerializedSize(second);
    if (minimum > UINT32_MAX)
        minimum = UINT32_MAX;
    return s->SerializeCount(count, static_cast<uint32_t>(minimum), what);
}

int Element(void *object, MetaClassDescription *desc, void *stream) {
    return PerformMetaSerialize(object, desc, nullptr, AsStream(stream));
}

ElementSerializer Resolve(MetaClassDescription *desc, void *stream) {
    ElementSerializer serializer;
    serializer.mpDesc = desc;
    serializer.mFn = GetSerializeOperationForRun(desc, AsStream(stream));
    return serializer;
}

bool MayReserve(void *stream, int32_t count, size_t elementSize) {
    if (count <= 0)
        return false;
    const uint64_t bytes = static_cast<uint64_t>(count) * elementSize;
    const uint64_t backed = static_cast<uint64_t>(AsStream(stream)->GetBytesLeft()) * kReservePerByte;
    return bytes <= kReserveLimit && (bytes <= kReserveFloor || bytes <= backed);
}

void NoMemory(void *stream) { AsStream(stream)->SetFailed("no memory for a container element"); }

void RegisterContainer(MetaClassDescription *pDesc) { SetMinimumSerializedSize(pDesc, 4); }

namespace {
struct PlainMark {
    MetaClassDescription *mpDesc;
    MetaOperation mpSerializer;
};
// The number types: a fixed handful, marked once at start-up on the main thread. Every marking
// moves the generation on, so answers kept in version records are worked out again.
constexpr int kMaxPlainMarks = 32;
PlainMark sPlainMarks[kMaxPlainMarks];
int sPlainMarkCount = 0;
uint32_t sPlainGeneration = 1;

bool IsMarkedPlain(MetaClassDescription *pDesc) {
    for (int i = 0; i < sPlainMarkCount; ++i) {
        if (sPlainMarks[i].mpDesc == pDesc) {
            MetaOperation marked = sPlainMarks[i].mpSerializer;
            return marked != nullptr && pDesc->GetOperation(eMetaOpSerialize) == marked;
        }
    }
    return false;
}
} // namespace

void MarkPlainBytes(MetaClassDescription *pDesc) {
    if (pDesc == nullptr)
        return;
    MetaOperation serializer = pDesc->GetOperation(eMetaOpSerialize);
    if (++sPlainGeneration == 0)
        sPlainGeneration = 1;
    for (int i = 0; i < sPlainMarkCount; ++i) {
        if (sPlainMarks[i].mpDesc == pDesc) {
            sPlainMarks[i].mpSerializer = serializer;
            return;
        }
    }
    if (sPlainMarkCount < kMaxPlainMarks)
        sPlainMarks[sPlainMarkCount++] = PlainMark{pDesc, serializer};
}

bool MovesPlainBytes(MetaClassDescription *pDesc, size_t size) {
    if (pDesc == nullptr || pDesc->mClassSize != size)
        return false;
    // Asked by every array of numbers: the answer is kept in the type's record.
    SerializedVersionInfo *info = SerializedVersionInfo::Retrieve(pDesc);
    if (info == nullptr)
        return IsMarkedPlain(pDesc);
    if (info->mPlainGeneration != sPlainGeneration) {
        info->mbPlainBytes = IsMarkedPlain(pDesc);
        info->mPlainGeneration = sPlainGeneration;
    }
    return info->mbPlainBytes;
}

int SerializePlainArray(void *array, const PlainArrayAccess &access, void *stream) {
    if (array == nullptr || stream == nullptr)
        return eMetaOpFail;
    MetaClassDescription *element = access.mElement();
    if (!MovesPlainBytes(element, access.mElementSize))
        return kNotMoved;
    MetaStream *s = AsStream(stream);
    if (s->IsWrite()) {
        int32_t count = access.mSize(array);
        if (!s->SerializeCount(count, 0, access.mpKind))
            return eMetaOpFail;
        if (count <= 0)
            return eMetaOpSucceed;
        const uint32_t bytes = static_cast<uint32_t>(count) * access.mElementSize;
        return s->WriteBytes(access.mData(array), bytes) == bytes ? eMetaOpSucceed : eMetaOpFail;
    }
    int32_t count = 0;
    if (!s->SerializeCount(count, GetMinimumSerializedSize(element), access.mpKind))
        return eMetaOpFail;
    if (count <= 0)
        return eMetaOpSucceed;
    void *storage = access.mRoom(array, count);
    if (storage == nullptr) {
        NoMemory(stream);
        return eMetaOpFail;
    }
    const uint32_t bytes = static_cast<uint32_t>(count) * access.mElementSize;
    if (s->ReadBytes(storage, bytes) != bytes)
        return eMetaOpFail;
    access.mExtend(array, count);
    return eMetaOpSucceed;
}

namespace {
struct PlainArrayEntry {
    const PlainArrayAccess *mpAccess;
    MetaOperation mSerialize;
};
// Array types register when their description is built (on any thread); the member walk asks
// once per record type.
struct PlainArrayTable {
    std::mutex mLock;
    std::unordered_map<const MetaClassDescription *, PlainArrayEntry> mEntries;
};
PlainArrayTable &PlainArrays() {
    static PlainArrayTable *sTable = new PlainArrayTable(); // lives until exit
    return *sTable;
}
} // namespace

void RegisterPlainArray(MetaClassDescription *pDesc, const PlainArrayAccess *access, MetaOperation serialize) {
    if (pDesc == nullptr || access == nullptr)
        return;
    PlainArrayTable &table = PlainArrays();
    std::lock_guard<std::mutex> hold(table.mLock);
    table.mEntries[pDesc] = PlainArrayEntry{access, serialize};
}

const PlainArrayAccess *FindPlainArray(MetaClassDescription *pDesc, MetaOperation serialize) {
    if (pDesc == nullptr || serialize == nullptr)
        return nullptr;
    PlainArrayTable &table = PlainArrays();
    std::lock_guard<std::mutex> hold(table.mLock);
    auto found = table.mEntries.find(pDesc);
    return found != table.mEntries.end() && found->second.mSerialize == serialize ? found->second.mpAccess : nullptr;
}

} // namespace MetaContainerSerialize
