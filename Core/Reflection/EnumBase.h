// EnumBase: the base of the reflected enumeration wrappers (the Enum... types whose one value
// member is "mVal"). Conversions read an enumeration's int value through that member, so every
// wrapper lists "Baseclass_EnumBase" (flag 0x10) and "mVal" (int) in its description.
// Invariant: EnumBase has no data; a wrapper's value lives only in its own mVal.
#pragma once

#include "Core/Reflection/MetaClassDescription.h"

class EnumBase {
public:
    static constexpr const char kMetaTypeName[] = "class EnumBase";
    // Class flags 0x21: the base part holds nothing, so the member walk and version records skip
    // it; one byte, no members, no operations.
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        pDesc->mFlags |= eMetaClassNotSerialized | eMetaClassFlag20;
    }

    // The conversion (operation 6) every wrapper installs: from an int its "mVal" takes the
    // value; any other source goes to the default conversion.
    static int MetaOperation_ConvertFrom(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData);

    // The text forms (operations 10 and 23) of the wrappers that install them. Both work on the
    // value list of the description's first member, in list order, and compare names exactly
    // (case and length). From text (user data: the source String): the first name equal to the
    // text gives the value; otherwise the value stays and the console gets
    // "MetaOperation_FromString: <type> - Enum value "<text>" not found!". To text (user data:
    // the target String): the name of the first record with the value; otherwise the target
    // stays and the console gets "MetaOperation_Totring: <type> - Value "<n>" not found!" (the
    // spelling is the engine's own). <type> is the wrapper's name without its enclosing class.
    static int MetaOperation_FromString(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData);
    static int MetaOperation_ToString(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData);
};
