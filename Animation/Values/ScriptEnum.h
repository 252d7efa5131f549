// ScriptEnum: a value of an enumeration that a script defines: the name of the current
// enumerator. Animated like a text (it switches, it never blends). The operations that script
// enumerations share (equality, text forms, mixers and computed values) are installed when a
// script defines its first enumeration (InstallValueOperations).
#pragma once

#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"

class ScriptEnum {
public:
    static constexpr const char kMetaTypeName[] = "class ScriptEnum";

    ScriptEnum() = default;
    explicit ScriptEnum(const String &value) : mCurValue(value) {}

    friend bool operator==(const ScriptEnum &a, const ScriptEnum &b) { return a.mCurValue == b.mCurValue; }

    // One member, "mCurValue" (String); no operations until a script defines an enumeration.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    // Installs operations 9, 23, 10, 7 and 48 on ScriptEnum's description and on `pEnumDesc` (the
    // description of one script-defined enumeration, "ScriptEnum:" and its name; null installs on
    // ScriptEnum's alone) and marks ScriptEnum's description with class flag 0x200. Every
    // script-defined enumeration shares these bodies; a description that already has an id keeps
    // its own. Calling it again changes nothing.
    static void InstallValueOperations(MetaClassDescription *pEnumDesc);

    // Operation 9: equal when both names are, byte for byte.
    static int MetaOperation_Equivalence(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData);
    // Operation 23: the String the user data points to becomes the current name.
    static int MetaOperation_ToString(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData);
    // Operation 10: the current name becomes the String the user data points to.
    static int MetaOperation_FromString(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData);

    String mCurValue;
};
