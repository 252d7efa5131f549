// DialogResource: the classic dialog tree resource ("dlg" files of dialogs, branches, items,
// exchanges, lines and texts). The classic dialog system gives it its elements, its stored form
// and its runs; what exists here is the type that others name: the script layer's resource
// arguments and the handles that running dialogs, text agents and properties hold.
#pragma once

class DialogResource {
public:
    static constexpr const char kMetaTypeName[] = "class DialogResource";
};
