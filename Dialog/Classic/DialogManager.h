// DialogManager: the classic dialog runs by instance id. What exists here is the lookup that the
// players of an exchange use to tell a run to go on (GetDialogInstance) and the registration of
// running instances; starting, updating and stopping runs belong to the classic runtime.
// Invariant: a registered instance stays valid until it is removed; ids are unique. Main thread.
#pragma once

#include <cstdint>

#include "Core/Containers/Map.h"

class DialogInstance;

class DialogManager {
public:
    // The running instance of that id; null when none.
    static DialogInstance *GetDialogInstance(int32_t id);
    // Registers a running instance under its mInstanceID (the caller keeps it alive); false when
    // the id is taken or the instance is null.
    static bool AddRunningInstance(DialogInstance *instance);
    static void RemoveRunningInstance(int32_t id);

private:
    static Map<int32_t, DialogInstance *> &Running();
};
