// DialogResource: the classic dialog tree resource ("dlg" files of dialogs, branches, items,
// exchanges, lines and texts). The classic dialog system gives it its elements, its stored form
// and its runs; what exists here is the type that others name: the script layer's resource
// arguments and the handles that running dialogs, text agents and properties hold.
#pragma once

#include "Core/String.h"

class DialogText;

class DialogResource {
public:
    static constexpr const char kMetaTypeName[] = "class DialogResource";

    // The text element of that name. The resource holds no elements yet, so there is none.
    DialogText *FindElementByName(const String &) { return nullptr; }
};
