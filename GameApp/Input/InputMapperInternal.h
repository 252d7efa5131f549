// The input mappers' global lists, shared by the mapper (activation) and the dispatch.
// Invariant: a mapper's `mList` names the list that holds it; the dispatch cursor, while a
// dispatch walks the active list, is the mapper to be called next (null at the end), and a
// mapper leaving the active list moves the cursor past itself first.
#pragma once

#include "Core/Containers/LinkedList.h"
#include "GameApp/Input/InputMapper.h"

struct InputMapperLists {
    static LinkedList<InputMapper, 0> &Pending();
    static LinkedList<InputMapper, 0> &Active();
    // The next mapper of the running dispatch's walk over the active list.
    static InputMapper *&DispatchCursor();

    static InputMapper::ListId ListOf(const InputMapper &mapper) { return mapper.mList; }
    static void MoveToActive(InputMapper *mapper) {
        mapper->Unlink();
        mapper->LinkInto(InputMapper::eListActive);
    }
};
