// The classic dialog manager's record of the runs in progress.
#include "Dialog/Classic/DialogManager.h"

#include <algorithm>
#include <vector>

#include "Dialog/Classic/DialogInstance.h"

namespace {

int32_t gDialogManagerCurrentID = -1;

// The running solo-item instances, ascending.
std::vector<int32_t> &DialogManagerSoloRuns() {
    static std::vector<int32_t> *sRuns = new std::vector<int32_t>();
    return *sRuns;
}

} // namespace

int32_t DialogManager::GetActiveInstanceID() {
    if (gDialogManagerCurrentID >= 1)
        return gDialogManagerCurrentID;
    const std::vector<int32_t> &solo = DialogManagerSoloRuns();
    return solo.size() == 1 ? solo.front() : -1;
}

void DialogManager::SetCurrentID(int32_t id) { gDialogManagerCurrentID = id >= 1 ? id : -1; }
int32_t DialogManager::GetCurrentID() { return gDialogManagerCurrentID; }

void DialogManager::AddSoloRun(int32_t id) {
    std::vector<int32_t> &solo = DialogManagerSoloRuns();
    auto at = std::lower_bound(solo.begin(), solo.end(), id);
    if (at == solo.end() || *at != id)
        solo.insert(at, id);
}

void DialogManager::RemoveSoloRun(int32_t id) {
    std::vector<int32_t> &solo = DialogManagerSoloRuns();
    auto at = std::lower_bound(solo.begin(), solo.end(), id);
    if (at != solo.end() && *at == id)
        solo.erase(at);
}

void DialogManager::ResetRuns() {
    gDialogManagerCurrentID = -1;
    DialogManagerSoloRuns().clear();
}

Map<int32_t, DialogInstance *> &DialogManager::Running() {
    static Map<int32_t, DialogInstance *> *sRunning = new Map<int32_t, DialogInstance *>();
    return *sRunning;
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
