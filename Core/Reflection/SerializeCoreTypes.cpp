// Operation 20 of the core types: the numbers (their in-memory little-endian bytes), bool (the
// character '1' or '0'), String (32-bit length then characters), Symbol (its 8 bytes then an
// empty DebugString), BinaryBuffer (signed 32-bit size then the bytes) and ToolProps (one
// character; '1' announces a property set that is read and dropped).
// Invariant: every serialiser here moves the same bytes in both directions, and a read that
// could not get all of them answers 0 and leaves the stream failed.
#include <cinttypes>
#include <cstdio>

#include "Core/Reflection/BinaryBuffer.h"
#include "Core/Reflection/DebugString.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializeContainers.h"
#include "Core/Reflection/SerializeCoreTypes.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Core/Reflection/ToolProps.h"
#include "Core/String.h"
#include "Core/Symbol.h"

namespace {

MetaStream *StreamOf(void *pUserData) { return static_cast<MetaStream *>(pUserData); }

// Numbers move as their bytes, in memory order.
template <class T> int SerializeNumber(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    MetaStream *stream = StreamOf(pUserData);
    if (stream == nullptr || pObj == nullptr)
        return eMetaOpFail;
    if (stream->IsWrite()) {
        stream->WriteBytes(pObj, sizeof(T));
        return eMetaOpSucceed;
    }
    // A short read fails the value: an int with only 3 bytes left does not get its 4 and answers
    // eMetaOpFail.
    return stream->ReadBytes(pObj, sizeof(T)) == sizeof(T) ? eMetaOpSucceed : eMetaOpFail;
}

int SerializeBool(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    MetaStream *stream = StreamOf(pUserData);
    if (stream == nullptr || pObj == nullptr)
        return eMetaOpFail;
    return SerializeBoolValue(*stream, *static_cast<bool *>(pObj));
}

int SerializeString(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    MetaStream *stream = StreamOf(pUserData);
    if (stream == nullptr || pObj == nullptr)
        return eMetaOpFail;
    return stream->SerializeString(*static_cast<String *>(pObj));
}

// Of the serialisers here only this one passes its description on, because writing retrieves the
// type's version info through it.
int SerializeSymbol(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *, void *pUserData) {
    MetaStream *stream = StreamOf(pUserData);
    if (stream == nullptr || pObj == nullptr)
        return eMetaOpFail;
    return SerializeSymbolValue(*stream, *static_cast<Symbol *>(pObj), pDesc);
}

int SerializeBinaryBuffer(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    MetaStream *stream = StreamOf(pUserData);
    if (stream == nullptr || pObj == nullptr)
        return eMetaOpFail;
    BinaryBuffer &buffer = *static_cast<BinaryBuffer *>(pObj);
    if (stream->IsWrite()) {
        // A null data pointer or a size that is not positive is stored as size 0, so the stored
        // size never announces bytes that do not follow. A buffer with mDataSize 16 and no data
        // writes just the four zero bytes of the count.
        int32_t size = buffer.mDataSize > 0 && buffer.mpData != nullptr ? buffer.mDataSize : 0;
        stream->WriteBytes(&size, 4);
        if (size > 0)
            stream->WriteBytes(buffer.mpData, static_cast<uint32_t>(size));
        return eMetaOpSucceed;
    }
    int32_t size = 0;
    if (stream->ReadBytes(&size, 4) != 4)
        return eMetaOpFail;
    // Cleared only once the size has arrived: a stream that ends inside the size leaves the old
    // contents alone, while each later failure leaves them gone.
    buffer.Clear();
    uint32_t left = stream->GetBytesLeft();
    // The sign is tested before the cast, which would turn -1 into 4294967295. With 10 bytes left,
    // a size of 12 stops here, before storage is requested for it.
    if (size < 0 || static_cast<uint32_t>(size) > left) {
        // The longest message has 72 characters, 11 of them for the size and 10 for the bytes
        // left, so it fits with its terminator.
        char reason[112];
        std::snprintf(reason, sizeof reason,
                      "binary buffer size %" PRId32 " does not fit in the %" PRIu32 " bytes left",
                      size, left);
        stream->SetFailed(reason);
        return eMetaOpFail;
    }
    if (size == 0)
        return eMetaOpSucceed;
    // No source is given because the bytes are read straight into mpData below, without an
    // intermediate copy.
    if (!buffer.SetData(size, nullptr)) {
        stream->SetFailed("no memory for a binary buffer");
        return eMetaOpFail;
    }
    if (stream->ReadBytes(buffer.mpData, static_cast<uint32_t>(size)) != static_cast<uint32_t>(size)) {
        // Drops a partly filled buffer, so a failed read does not leave stale or missing bytes
        // that look like data.
        buffer.Clear();
        return eMetaOpFail;
    }
    return eMetaOpSucceed;
}

int SerializeToolProps(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    MetaStream *stream = StreamOf(pUserData);
    if (stream == nullptr || pObj == nullptr)
        return eMetaOpFail;
    ToolProps &props = *static_cast<ToolProps *>(pObj);
    if (stream->IsWrite()) {
        // Writing changes the object too: its flag is brought in line with the '0' that is stored.
        props.mbHasProps = false;
        char c = '0';
        stream->WriteBytes(&c, 1);
        return eMetaOpSucceed;
    }
    char c = '0';
    if (stream->ReadBytes(&c, 1) != 1)
        return eMetaOpFail;
    // Any character other than '1' means that no set follows, and nothing more is consumed.
    props.mbHasProps = c == '1';
    if (!props.mbHasProps)
        return eMetaOpSucceed;
    // A property set follows: read into a temporary and dropped.
    MetaClassDescription *setDesc = MetaClassDescription::FindByHash(Symbol("PropertySet"));
    void *set = setDesc != nullptr ? setDesc->New() : nullptr;
    // No length precedes the set, so its bytes cannot be stepped over without its type. The stream
    // is failed because the start of the next value is unknown.
    if (set == nullptr) {
        stream->SetFailed("tool properties follow, but property sets cannot be read");
        return eMetaOpFail;
    }
    int result = PerformMetaSerialize(set, setDesc, nullptr, stream);
    // Deleted before the result is examined, so the temporary is released after a failed read as
    // well.
    setDesc->Delete(set);
    return result == eMetaOpFail ? eMetaOpFail : eMetaOpSucceed;
}

// The mark comes after the install because it is tied to the operation 20 in place when it is
// made; installing another one later makes it lapse.
template <class T> void InstallNumber() {
    MetaClassDescription *desc = GetMetaClassDescription<T>();
    InstallMetaOperation<T, eMetaOpSerialize>(desc, &SerializeNumber<T>);
    SetMinimumSerializedSize(desc, sizeof(T));
    MetaContainerSerialize::MarkPlainBytes(desc);
}

// The minimum must not exceed the type's smallest stored form, since container counts are checked
// against it: with a minimum of 4, a count of 10 needs 40 bytes left, and too high a value would
// refuse valid data.
template <class T> void InstallWith(MetaOperation fn, uint32_t minimumBytes) {
    MetaClassDescription *desc = GetMetaClassDescription<T>();
    InstallMetaOperation<T, eMetaOpSerialize>(desc, fn);
    SetMinimumSerializedSize(desc, minimumBytes);
}

} // namespace

// Recognition is by function address, so a type given a different operation 20 yields eNone and is
// not moved by the inline bodies.
CoreValueKind CoreValueKindOf(MetaOperation serialize) {
    if (serialize == &SerializeString)
        return CoreValueKind::eString;
    if (serialize == &SerializeBool)
        return CoreValueKind::eBool;
    if (serialize == &SerializeSymbol)
        return CoreValueKind::eSymbol;
    return CoreValueKind::eNone;
}

void InstallCoreTypeSerializers() {
    // Not installed as a number: true is stored as the character '1', not as its in-memory byte,
    // so bool must not be marked as plain bytes.
    InstallWith<bool>(&SerializeBool, 1);
    InstallNumber<char>();
    InstallNumber<signed char>();
    InstallNumber<unsigned char>();
    InstallNumber<short>();
    InstallNumber<unsigned short>();
    InstallNumber<int>();
    InstallNumber<unsigned int>();
    InstallNumber<Long32>();
    InstallNumber<ULong32>();
    InstallNumber<int64_t>();
    InstallNumber<uint64_t>();
    InstallNumber<float>();
    InstallNumber<double>();
    InstallWith<String>(&SerializeString, 4);
    // Counts the hash alone, as the debug text after it may store nothing.
    InstallWith<Symbol>(&SerializeSymbol, 8);
    InstallWith<BinaryBuffer>(&SerializeBinaryBuffer, 4);
    InstallWith<ToolProps>(&SerializeToolProps, 1);
    // DebugString installs its own serialiser; a file without debug strings stores nothing.
    GetMetaClassDescription<DebugString>();
}
