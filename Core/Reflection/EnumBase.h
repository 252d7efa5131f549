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
};
