// The meta operations of DebugString: object state, serialisation and conversion, plus its text
// form. Invariant: serialising never changes the object; reading consumes exactly one stored
// String when the file keeps debug strings and nothing otherwise.
#include "Core/Reflection/DebugString.h"

#include "Core/CRC.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/MetaStream.h"

namespace {

int DebugStringObjectState(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    auto *data = static_cast<MetaOpObjectStateData *>(pUserData);
    if (pObj == nullptr || data == nullptr)
        return eMetaOpFail;
    const DebugString *text = static_cast<const DebugString *>(pObj);
    // The incoming mCrc is the seed and is overwritten with the result, so the final sum depends
    // on the order in which objects are visited.
    data->mCrc = CRC32(data->mCrc, text->data(), text->size());
    return eMetaOpSucceed;
}

// The object is ignored, so a null one is accepted; a null stream is turned into a failure by
// SerializeDebugText.
int DebugStringSerialize(void *, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    return SerializeDebugText(static_cast<MetaStream *>(pUserData));
}

int DebugStringConvertFrom(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData) {
    auto *data = static_cast<MetaOpConvertFromData *>(pUserData);
    if (pObj == nullptr || data == nullptr || data->mpFrom == nullptr)
        return eMetaOpFail;
    // Each type has a single static description, so comparing addresses is enough to recognise a
    // String. A DebugString source has a different description and takes the default conversion
    // below.
    if (data->mpFromDescription == GetMetaClassDescription<String>()) {
        *static_cast<String *>(static_cast<DebugString *>(pObj)) = *static_cast<const String *>(data->mpFrom);
        return eMetaOpSucceed;
    }
    return MetaOperation_ConvertFromDefault(pObj, pDesc, pContext, pUserData);
}

// Unlike the conversion above, a null object or null text counts as success and leaves the
// object's text as it was.
int DebugStringFromString(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj != nullptr && pUserData != nullptr)
        *static_cast<String *>(static_cast<DebugString *>(pObj)) = *static_cast<const String *>(pUserData);
    return eMetaOpSucceed;
}

// With a null object the target String keeps its old text although the answer is success, so
// callers cannot take success as proof that text was written.
int DebugStringToString(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj != nullptr && pUserData != nullptr)
        *static_cast<String *>(pUserData) = *static_cast<const String *>(static_cast<DebugString *>(pObj));
    return eMetaOpSucceed;
}

} // namespace

void DebugString::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // The same single flag that String adds; eMetaClassNoBlock, which the number types and Flags
    // carry, is not set here.
    pDesc->mFlags |= eMetaClassFlag4;
    InstallMetaOperation<DebugString, eMetaOpObjectState>(pDesc, &DebugStringObjectState);
    InstallMetaOperation<DebugString, eMetaOpSerialize>(pDesc, &DebugStringSerialize);
    InstallMetaOperation<DebugString, eMetaOpConvertFrom>(pDesc, &DebugStringConvertFrom);
    InstallMetaOperation<DebugString, eMetaOpFromString>(pDesc, &DebugStringFromString);
    InstallMetaOperation<DebugString, eMetaOpToString>(pDesc, &DebugStringToString);
}
