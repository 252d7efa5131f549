// The graph-dialog runtime.
#include "Dialog/GraphRuntime/DlgManager.h"

void DlgManager::Reset() {}

DlgManager &GetDlgManager() {
    static DlgManager *sManager = new DlgManager();
    return *sManager;
}
