// DialogManager: the classic dialog runs. What exists so far is the least the acting side and the
// players of an exchange need: the id of the classic dialog in progress, which owns the mood idles
// started while it runs (a dialog's moods end with it), and the running instances by id, through
// which a player tells a run to go on. Starting, updating and stopping runs, their queue and their
// per-frame step come with the classic dialog runtime.
// Invariants: the current id is -1 or at least 1; the solo-item runs are listed once each; a
// registered instance stays valid until it is removed, and ids are unique. Main thread only.
#pragma once

#include <cstdint>

#include "Core/Containers/Map.h"

class DialogInstance;

class DialogManager {
public:
    // The current run's id when it is at least 1; otherwise the id of the one running instance
    // that runs a solo item when exactly one does; otherwise -1.
    static int32_t GetActiveInstanceID();

    // The run in progress (-1: none); set by the runtime while it steps a run.
    static void SetCurrentID(int32_t id);
    static int32_t GetCurrentID();
    // A solo-item run starts or ends.
    static void AddSoloRun(int32_t id);
    static void RemoveSoloRun(int32_t id);
    // No run in progress, no solo run (tests, shutdown).
    static void ResetRuns();

    // The running instance of that id; null when none.
    static DialogInstance *GetDialogInstance(int32_t id);
    // Registers a running instance under its mInstanceID (the caller keeps it alive); false when
    // the id is taken or the instance is null.
    static bool AddRunningInstance(DialogInstance *instance);
    static void RemoveRunningInstance(int32_t id);

private:
    static Map<int32_t, DialogInstance *> &Running();
};
