// DialogResource: the classic dialog tree resource ("dlg" files of dialogs, branches, items,
// exchanges, lines and texts). The classic dialog system gives it its elements, its stored form
// and its runs; what exists here is the type that others name (the script layer's resource
// arguments, the handles that running dialogs, text agents and properties hold) and the line map
// the exchanges read their lines from.
#pragma once

#include <cstdint>

#include "Core/Containers/Map.h"
#include "Core/String.h"
#include "Dialog/Classic/DialogLine.h"

class DialogText;

class DialogResource {
public:
    static constexpr const char kMetaTypeName[] = "class DialogResource";

    // The text element of that name. The resource holds no texts yet, so there is none.
    DialogText *FindElementByName(const String &) { return nullptr; }

    // The line held under the id, null when none.
    DialogLine *GetLine(int32_t id) { return mLines.GetValue(id); }
    // The line under the id, made empty when the resource holds none.
    DialogLine *CreateLine(int32_t id) { return &mLines[id]; }

    Map<int32_t, DialogLine> mLines;
};
