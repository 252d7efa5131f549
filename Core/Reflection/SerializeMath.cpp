// The stored forms of Vector3 and Quaternion: their floats in member order, each moved on its
// own, written from the value and read into it in place.
// Invariant: the same bytes move in both directions; a short read answers 0.
#include "Core/Reflection/SerializeMath.h"

#include <cstddef>

#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector3.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializeContainers.h"
#include "Core/Reflection/SerializedVersionInfo.h"

namespace {

int SerializeFloats(float *values, int count, void *pUserData) {
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (stream == nullptr || values == nullptr)
        return eMetaOpFail;
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        if (stream->IsWrite())
            stream->WriteBytes(&values[i], 4);
        else
            ok = stream->ReadBytes(&values[i], 4) == 4 && ok;
    }
    return ok ? eMetaOpSucceed : eMetaOpFail;
}

struct Vector3Tag {};
struct QuaternionTag {};

} // namespace

// Both types are their floats in member order with nothing between them, so the floats are
// moved in place.
static_assert(offsetof(Vector3, y) == 4 && offsetof(Vector3, z) == 8, "Vector3 is x, y, z");
static_assert(offsetof(Quaternion, y) == 4 && offsetof(Quaternion, z) == 8 && offsetof(Quaternion, w) == 12,
              "Quaternion is x, y, z, w");

int MetaOperation_SerializeVector3(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    return SerializeFloats(pObj != nullptr ? &static_cast<Vector3 *>(pObj)->x : nullptr, 3, pUserData);
}

int MetaOperation_SerializeQuaternion(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    return SerializeFloats(pObj != nullptr ? &static_cast<Quaternion *>(pObj)->x : nullptr, 4, pUserData);
}

void InstallMathSerializers(MetaClassDescription *pVector3Desc, MetaClassDescription *pQuaternionDesc) {
    if (pVector3Desc != nullptr) {
        InstallMetaOperation<Vector3Tag, eMetaOpSerialize>(pVector3Desc, &MetaOperation_SerializeVector3);
        SetMinimumSerializedSize(pVector3Desc, 12);
        // Its stored bytes are its bytes in memory: records and keyframed tracks of vectors move
        // them in one piece.
        MetaContainerSerialize::MarkPlainBytes(pVector3Desc);
    }
    if (pQuaternionDesc != nullptr) {
        InstallMetaOperation<QuaternionTag, eMetaOpSerialize>(pQuaternionDesc, &MetaOperation_SerializeQuaternion);
        SetMinimumSerializedSize(pQuaternionDesc, 16);
        MetaContainerSerialize::MarkPlainBytes(pQuaternionDesc);
    }
}
