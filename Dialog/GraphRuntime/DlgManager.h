// The runtime of the graph dialogs: DlgManager runs the dialog instances each frame. So far the one
// step the scenes need: closing every scene resets the manager; no instances run yet.
#pragma once

class DlgManager {
public:
    // Stops every running graph dialog.
    void Reset();
};

// The one graph-dialog manager.
DlgManager &GetDlgManager();
