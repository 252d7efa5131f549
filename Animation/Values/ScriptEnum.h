// ScriptEnum: a value of an enumeration that a script defines: the name of the current
// enumerator. Animated like a text (it switches, it never blends). The operations that script
// enumerations share (equality, text forms, mixers and computed values) are installed when a
// script defines its first enumeration.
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

    String mCurValue;
};
