// Trigger modules: boxes that tell scripts when agents enter and leave them. So far the one step
// the scenes need: closing every scene empties every trigger's list of the agents inside it; no
// triggers exist yet.
#pragma once

class Trigger {
public:
    // Empties every trigger's list of the agents inside it, without exit callbacks.
    static void ResetAll();
};
