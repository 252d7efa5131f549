// The stored forms of the core values that records hold most (String, bool, Symbol), as inline
// bodies shared by their operation 20 and by the default member walk, which moves such members
// without a call through the operation (a hot path, specialised on purpose). A member is moved
// here only when its type's resolved operation 20 is the core one (see CoreValueKindOf), so the
// bytes and results are exactly those of the operation.
#pragma once

#include <cstdint>

#include "Core/Reflection/DebugString.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Core/Symbol.h"

// Installs operation 20 of the numbers, bool, String, Symbol, BinaryBuffer and ToolProps.
void InstallCoreTypeSerializers();

enum class CoreValueKind : uint8_t { eNone, eString, eBool, eSymbol };
// Which core value an operation 20 moves (eNone for any other function).
CoreValueKind CoreValueKindOf(MetaOperation serialize);

// A bool is the character '1' or '0'; only '1' reads back as true.
inline int SerializeBoolValue(MetaStream &stream, bool &value) {
    char c = value ? '1' : '0';
    if (stream.IsWrite()) {
        stream.WriteBytes(&c, 1);
        return eMetaOpSucceed;
    }
    if (stream.ReadBytes(&c, 1) != 1)
        return eMetaOpFail;
    value = c == '1';
    return eMetaOpSucceed;
}

// A Symbol is its 8 hash bytes, then the tool text that follows the hash (a DebugString's stored
// form): written empty, read and dropped. Writing lists the Symbol type (`symbolDesc`) in the
// class table.
inline int SerializeSymbolValue(MetaStream &stream, Symbol &symbol, MetaClassDescription *symbolDesc) {
    bool ok;
    if (stream.IsWrite()) {
        stream.AddVersionInfo(SerializedVersionInfo::Retrieve(symbolDesc));
        ok = stream.WriteBytes(&symbol.mCrc64, 8) == 8;
    } else {
        ok = stream.ReadBytes(&symbol.mCrc64, 8) == 8;
    }
    ok = SerializeDebugText(&stream) != eMetaOpFail && ok;
    return ok ? eMetaOpSucceed : eMetaOpFail;
}
