// ToolProps: the marker that tells stored data whether tool properties follow ("mbHasProps").
// The engine never keeps them: written it is always '0', read it is skipped.
// Invariant: a ToolProps in memory says only what the last read found.
#pragma once

#include <cstddef>

#include "Core/Reflection/MetaClassDescription.h"

struct ToolProps {
    bool mbHasProps = false;

    static constexpr const char kMetaTypeName[] = "struct ToolProps";
    // Class flags 0x400002: written bare where it is a member (its one byte, never in a block).
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        pDesc->mFlags |= eMetaClassFlag400000 | eMetaClassNoBlock;
        static MetaMemberDescription sHasProps;
        sHasProps.Init("mbHasProps", offsetof(ToolProps, mbHasProps), &GetMetaClassDescription<bool>);
        pDesc->AddMember(&sHasProps);
    }
};
