// DialogManager: the classic dialog runs. What exists so far is the least the acting side needs:
// the id of the classic dialog in progress, which owns the mood idles started while it runs (a
// dialog's moods end with it). The runs themselves, their queue and their per-frame step come
// with the classic dialog runtime.
// Invariant: the current id is -1 or at least 1; the solo-item runs are listed once each.
// Main thread only.
#pragma once

#include <cstdint>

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
};
