// Exchanges: line access by position.
#include "Dialog/Classic/DialogExchange.h"

#include "Dialog/Classic/DialogResource.h"

int32_t DialogExchange::GetNumLines() const {
    int32_t lines = 0;
    for (int32_t i = 0; i < mElems.GetSize(); ++i)
        if (mElems[i].mType == eLine)
            ++lines;
    return lines;
}

DialogLine *DialogExchange::GetLine(int32_t n) const {
    if (n < 0 || mpResource == nullptr)
        return nullptr;
    // The count n drops only on line elements, so notes do not shift the numbering: with note,
    // line, line and n = 1, the third element is answered.
    for (int32_t i = 0; i < mElems.GetSize(); ++i)
        if (mElems[i].mType == eLine && n-- == 0)
            return mpResource->GetLine(mElems[i].mID);
    return nullptr;
}
