// The classic dialog runs by id.
#include "Dialog/Classic/DialogManager.h"

#include "Dialog/Classic/DialogInstance.h"

Map<int32_t, DialogInstance *> &DialogManager::Running() {
    static Map<int32_t, DialogInstance *> sRunning;
    return sRunning;
}

DialogInstance *DialogManager::GetDialogInstance(int32_t id) {
    DialogInstance **found = Running().GetValue(id);
    return found != nullptr ? *found : nullptr;
}

bool DialogManager::AddRunningInstance(DialogInstance *instance) {
    if (instance == nullptr)
        return false;
    return Running().Insert(instance->mInstanceID, instance).second;
}

void DialogManager::RemoveRunningInstance(int32_t id) { Running().Remove(id); }
