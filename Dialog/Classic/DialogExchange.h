// DialogExchange: one exchange of a classic dialog item, an ordered list of elements (lines of the
// owning resource and notes of its own) with the chore that acts it out. What exists here is what
// the players of an exchange read: the element list, the chore handle and the line access.
// Invariant: a line element names a line of the owning resource or nothing (GetLine answers null).
#pragma once

#include <cstdint>

#include "Animation/Chores/Chore.h"
#include "Core/Containers/DArray.h"
#include "Resource/ObjCache/Handle.h"

class DialogLine;
class DialogResource;

class DialogExchange {
public:
    static constexpr const char kMetaTypeName[] = "class DialogExchange";

    // Element kinds (mType).
    enum ElemType : int32_t { eLine = 1, eNote = 2 };
    struct ExchangeElem {
        int32_t mID = 0;
        int32_t mType = 0;
    };

    explicit DialogExchange(DialogResource *owner = nullptr) : mpResource(owner) {}

    // The number of line elements.
    int32_t GetNumLines() const;
    // The line of the n-th line element from the resource; null out of range or when the resource
    // holds no line under its id.
    DialogLine *GetLine(int32_t n) const;

    DArray<ExchangeElem> mElems;
    Handle<Chore> mhChore;
    DialogResource *mpResource = nullptr; // the owner (uncounted)
};
