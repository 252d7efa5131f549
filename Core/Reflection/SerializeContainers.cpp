// The stream-side steps of the container serialisers: the bounded count, one element through
// its type's operation 20, the reservation limit of readers, and the marks of the number types
// whose arrays move in one piece.
// Invariant: a count that reaches a container has been checked against the bytes left, and a
// reservation never exceeds kReserveLimit bytes (larger arrays grow as they are read).
#include "Core/Reflection/SerializeContainers.h"

#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"

namespace {

MetaStream *AsStream(void *stream) { return static_cast<MetaStream *>(stream); }

// Reserving more than this at once waits for the elements to arrive instead: a count that fits
// the bytes left can still stand for far more memory than bytes when elements are large.
constexpr uint64_t kReserveLimit = 64u << 20;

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

ElementSerializer Resolve(MetaClassDescription *desc) {
    ElementSerializer serializer;
    serializer.mpDesc = desc;
    serializer.mFn = GetSerializeOperation(desc);
    return serializer;
}

bool MayReserve(int32_t count, size_t elementSize) {
    return count > 0 && static_cast<uint64_t>(count) * elementSize <= kReserveLimit;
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

bool MoveBytes(void *stream, void *bytes, uint32_t n) {
    MetaStream *s = AsStream(stream);
    if (s->IsWrite())
        return s->WriteBytes(bytes, n) == n;
    return s->ReadBytes(bytes, n) == n;
}

} // namespace MetaContainerSerialize
