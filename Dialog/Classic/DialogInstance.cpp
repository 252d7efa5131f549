// A classic dialog run: its dialogs or solo item, its background chores and its end listeners.
#include "Dialog/Classic/DialogInstance.h"

#include <cstddef>

#include "Acting/ActingPaletteClass.h"
#include "Animation/Chores/Chore.h"
#include "Animation/Playback/PlaybackController.h"
#include "Core/Console.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Dialog/Classic/DialogElementInstances.h"
#include "Dialog/Classic/DialogManager.h"
#include "Dialog/Classic/DialogResource.h"

namespace {
constexpr const char kInstanceChannel[] = "Dialog System";
} // namespace

// The current instance is the manager's chore owner id. AddBGChore sets it around the creation of
// a chore instance and puts it back to -1 afterwards.
int32_t DialogInstance::GetCurrentInstanceID() { return DialogManager::Get().miChoreOwnerID; }
void DialogInstance::SetCurrentInstanceID(int32_t id) { DialogManager::Get().miChoreOwnerID = id; }

// An id without an instance answers false, so only a run that exists and is not spoken hides
// subtitles.
bool DialogInstance::HidesSubtitles(int32_t id) {
    DialogInstance *instance = DialogManager::Get().GetDialogInstance(id);
    return instance != nullptr && !instance->GetSpoken();
}

Map<String, String> &DialogInstance::GetAgentNameOverrides() { return DialogManager::Get().mChoreAgentRemap; }

void DialogInstance::InstanceID::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sID;
    MetaBuilder<InstanceID>(pDesc).Member<int32_t>(sID, "mID", offsetof(InstanceID, mID));
}

// ---- Lifetime -------------------------------------------------------------------------------------

DialogInstance::DialogInstance(int32_t id) : mInstanceID(id) {}

DialogInstance::DialogInstance(const Handle<DialogResource> &resource, FunctionBase *newChoicesCallback)
    : mhDialogResource(resource), mNewChoicesCallback(newChoicesCallback) {
    // The lock is taken on the handle's record, and mbLocked notes that it was, so the destructor
    // gives back exactly one count and a handle without a record gives back none.
    if (HandleObjectInfo *record = mhDialogResource.GetHandleObjectInfo()) {
        record->ModifyLockCount(1);
        mbLocked = true;
    }
}

DialogInstance::~DialogInstance() {
    // With mBusy raised, Discard only queues, so the instances are first detached from this run
    // and then deleted together by FlushDiscarded. The resource lock goes last because the
    // instances were built on that resource's elements.
    ++mBusy; // nothing below may delete what it is about to delete again
    if (mInstanceID != -1)
        ActingPaletteClass::StopStatusesWithKey(mInstanceID);
    RemoveAllBGChores();
    ClearDialogInstances();
    if (mpSoloItemInstance != nullptr) {
        Discard(mpSoloItemInstance);
        mpSoloItemInstance = nullptr;
    }
    --mBusy;
    FlushDiscarded();
    mBGChores.clear();
    mFinishCallbacks.DeleteAll();
    if (mbLocked)
        if (HandleObjectInfo *record = mhDialogResource.GetHandleObjectInfo())
            record->ModifyLockCount(-1);
}

// Takes ownership of an instance that the run has let go. While mBusy is above 0 a method of that
// instance may still be on the call stack, so it is queued instead of deleted. Callers must clear
// or overwrite their own pointer to it.
void DialogInstance::Discard(DialogElementInstance *instance) {
    if (instance == nullptr)
        return;
    if (mBusy > 0)
        mDiscarded.push_back(instance);
    else
        delete instance;
}

void DialogInstance::FlushDiscarded() {
    // A destructor run here may discard more instances. Swapping the queue out keeps the batch
    // stable while it is walked, the raised mBusy sends newcomers to the fresh queue, and the
    // outer loop repeats until nothing is queued.
    while (!mDiscarded.empty()) {
        std::vector<DialogElementInstance *> batch;
        batch.swap(mDiscarded);
        ++mBusy;
        for (DialogElementInstance *instance : batch)
            delete instance;
        --mBusy;
    }
}

DialogResource *DialogInstance::GetResource() const {
    return mhDialogResource.IsNull() ? nullptr : mhDialogResource.GetObject();
}

bool DialogInstance::IsResourceUsable() const { return GetResource() != nullptr; }

// ---- Running --------------------------------------------------------------------------------------

void DialogInstance::RunSoloItem(const String &itemName) {
    Busy busy(this);
    // A run holds either dialogs or a solo item. This refusal does not call Finish, since the
    // dialogs already here go on and their listeners wait for their end; a missing resource or
    // item does call it, so that nobody waits for a run that never starts.
    if (!mDialogInstances.IsEmpty()) {
        ConsoleOut(0, kInstanceChannel)
            << "Error, attempted to run a solo item on a dialog instance already running an interactive dialog\n";
        return;
    }
    DialogResource *resource = GetResource();
    if (resource == nullptr) {
        Finish();
        return;
    }
    DialogItem *item = resource->FindSoloItemByName(itemName, true);
    if (item == nullptr) {
        Finish();
        return;
    }
    // Replacing a solo item does not call Finish: the listeners stay registered and hear of the
    // end of the new item instead.
    if (mpSoloItemInstance != nullptr)
        Discard(mpSoloItemInstance);
    mpSoloItemInstance = new DialogItemInstance(item, String(), mInstanceID, -998);
    mpSoloItemInstance->Execute();
}

void DialogInstance::RunDialog(const String &dialogName, const String &startBranch) {
    Busy busy(this);
    if (mpSoloItemInstance != nullptr) {
        ConsoleOut(0, kInstanceChannel) << "Error, attempted to run a dialog on a dialog instance already running a solo item\n";
        return;
    }
    DialogResource *resource = GetResource();
    if (resource == nullptr || resource->FindDialogByName(dialogName) == nullptr) {
        // A dialog the resource does not hold (it changed since the run was asked for) is not run.
        Finish();
        return;
    }
    // Update and the queries look the dialog up under this name, so other instances in the map are
    // kept but not stepped.
    mActiveDialogName = dialogName;
    // An instance already held under this name is reused with its state, in which case startBranch
    // has no effect; it matters only when a new instance is created.
    DialogDialogInstance **found = mDialogInstances.GetValue(dialogName);
    DialogDialogInstance *dialog = found != nullptr ? *found : nullptr;
    if (dialog == nullptr)
        dialog = CreateDialogInstance(dialogName, startBranch);
    if (dialog != nullptr)
        dialog->EnterTopBranch();
}

DialogDialogInstance *DialogInstance::CreateDialogInstance(const String &dialogName, const String &startBranch) {
    DialogResource *resource = GetResource();
    DialogDialog *dialog = resource != nullptr ? resource->FindDialogByName(dialogName) : nullptr;
    if (dialog == nullptr)
        return nullptr;
    auto *instance = new DialogDialogInstance(dialog, String(), mInstanceID, -998, startBranch);
    // The map owns one instance per name, so an earlier one is discarded and its slot overwritten
    // in place.
    DialogDialogInstance **old = mDialogInstances.GetValue(dialogName);
    if (old != nullptr) {
        Discard(*old);
        *old = instance;
    } else {
        mDialogInstances.Insert(dialogName, instance);
    }
    return instance;
}

// Compares the element's own name without regard to case instead of the map key, so "intro" finds
// the instance of a dialog named "Intro". Instances without an element are passed over.
DialogDialogInstance *DialogInstance::FindDialogInstance(const String &dialogName) {
    for (auto &entry : mDialogInstances)
        if (entry.second != nullptr && entry.second->mpElement && entry.second->mpElement->mName.EqualsNoCase(dialogName))
            return entry.second;
    return nullptr;
}

void DialogInstance::ClearDialogInstances() {
    // The map is emptied before anything is discarded, so code reached from a destructor finds no
    // dialogs here and cannot disturb the walk.
    Map<String, DialogDialogInstance *> dialogs(std::move(mDialogInstances));
    mDialogInstances.Clear();
    for (auto &entry : dialogs)
        Discard(entry.second);
}

void DialogInstance::Update() {
    // Kept lean for the common frame (a solo item waiting on its exchange): the dialog step and the
    // item's end live in their own functions.
    Busy busy(this);
    if (!mDialogInstances.IsEmpty())
        UpdateActiveDialog();
    // The item's Update may end or replace the solo item. The local pointer is compared with the
    // member first, so an item that is no longer the current one does not end the run a second
    // time.
    if (DialogItemInstance *item = mpSoloItemInstance) {
        item->Update();
        if (mpSoloItemInstance == item && item->IsDone())
            EndSoloItem(item);
    }
}

__attribute__((noinline)) void DialogInstance::UpdateActiveDialog() {
    DialogDialogInstance **found = mDialogInstances.GetValue(mActiveDialogName);
    if (found != nullptr && *found != nullptr) {
        DialogDialogInstance *dialog = *found;
        dialog->Update();
        // The end of the active dialog ends the whole run: the other dialog instances go too, and
        // they are gone from the map before the listeners are called.
        if (dialog->IsDone()) {
            ClearDialogInstances();
            Finish();
        }
    }
}

__attribute__((noinline)) void DialogInstance::EndSoloItem(DialogItemInstance *item) {
    // The member is cleared before Finish, so a listener that asks for the current item does not
    // get the one that just ended.
    mpSoloItemInstance = nullptr;
    Discard(item);
    Finish();
}

void DialogInstance::Finish() {
    // The listeners may remove themselves (a woken thread drops its wait): walk a snapshot and
    // call only those still listed.
    std::vector<FunctionBase *> listeners;
    for (FunctionBase *f = mFinishCallbacks.GetHead(); f != nullptr; f = LinkedList<FunctionBase, 0>::Next(f))
        listeners.push_back(f);
    // Listeners get the id under which the manager holds this run, or the run's own id when the
    // manager does not list it (-1).
    int32_t id = DialogManager::Get().FindInstanceID(this);
    if (id == -1)
        id = mInstanceID;
    for (FunctionBase *f : listeners)
        if (mFinishCallbacks.Contains(f))
            f->Call(&id);
    mbFinished = true;
    mActiveDialogName = String();
}

// Both names are checked before anything is created, so an unknown branch leaves the run
// unchanged. The active dialog name is not touched: a dialog prepared here is not stepped by
// Update until RunDialog makes it the active one.
void DialogInstance::SetActiveBranch(const String &dialogName, const String &branchName) {
    Busy busy(this);
    DialogResource *resource = GetResource();
    DialogDialog *dialog = resource != nullptr ? resource->FindDialogByName(dialogName) : nullptr;
    if (dialog == nullptr || dialog->FindBranchByName(branchName) == nullptr)
        return;
    DialogDialogInstance *instance = FindDialogInstance(dialogName);
    if (instance == nullptr)
        instance = CreateDialogInstance(dialogName, String());
    if (instance != nullptr)
        instance->SetActiveBranch(branchName);
}

// ---- Queries --------------------------------------------------------------------------------------

DialogDialogInstance *DialogInstance::GetActiveDialogInstance() const {
    DialogDialogInstance *const *found = mDialogInstances.GetValue(mActiveDialogName);
    return found != nullptr ? *found : nullptr;
}

DialogBranchInstance *DialogInstance::GetActiveBranchInstance() const {
    DialogDialogInstance *dialog = GetActiveDialogInstance();
    return dialog != nullptr ? dialog->GetTopBranchInstance() : nullptr;
}

// A solo item takes precedence over whatever the active branch is playing.
DialogItemInstance *DialogInstance::GetCurrentItemInstance() const {
    if (mpSoloItemInstance != nullptr)
        return mpSoloItemInstance;
    DialogBranchInstance *branch = GetActiveBranchInstance();
    return branch != nullptr ? branch->GetCurrentItemInstance() : nullptr;
}

void DialogInstance::EndCurrentExchange() {
    Busy busy(this);
    if (mpSoloItemInstance != nullptr) {
        mpSoloItemInstance->EndExchange(true);
    } else if (DialogBranchInstance *branch = GetActiveBranchInstance()) {
        branch->EndCurrentExchange();
    } else {
        // With neither a solo item nor an active branch there is nothing to end, and the request
        // is only counted.
        ++mEndedExchanges;
    }
}

// Choices belong to the top branch of the active dialog. Without one the count is 0, and the
// getters below answer an empty value for every index instead of failing.
int32_t DialogInstance::GetNumChoices() const {
    DialogBranchInstance *branch = GetActiveBranchInstance();
    return branch != nullptr ? branch->GetNumChoices() : 0;
}

String DialogInstance::GetChoiceDispText(int32_t index) const {
    DialogBranchInstance *branch = GetActiveBranchInstance();
    return branch != nullptr ? branch->GetChoiceDispText(index) : String();
}

String DialogInstance::GetChoiceFirstLine(int32_t index) const {
    DialogBranchInstance *branch = GetActiveBranchInstance();
    return branch != nullptr ? branch->GetChoiceFirstLine(index) : String();
}

String DialogInstance::GetChoiceName(int32_t index) const {
    DialogBranchInstance *branch = GetActiveBranchInstance();
    return branch != nullptr ? branch->GetChoiceName(index) : String();
}

Handle<K7Texture> DialogInstance::GetChoiceTexture(int32_t index) const {
    DialogBranchInstance *branch = GetActiveBranchInstance();
    return branch != nullptr ? branch->GetChoiceTexture(index) : Handle<K7Texture>();
}

Symbol DialogInstance::GetChoiceUserdata(int32_t index) const {
    DialogBranchInstance *branch = GetActiveBranchInstance();
    return branch != nullptr ? branch->GetChoiceUserdata(index) : Symbol();
}

bool DialogInstance::SelectChoice(int32_t index) {
    Busy busy(this);
    DialogBranchInstance *branch = GetActiveBranchInstance();
    return branch != nullptr && branch->SelectChoice(index);
}

// The callback is optional. It receives the address of a local id, so it must copy the number and
// not keep the pointer.
void DialogInstance::NotifyNewChoices() {
    if (!mNewChoicesCallback)
        return;
    int32_t id = DialogManager::Get().FindInstanceID(this);
    if (id == -1)
        id = mInstanceID;
    mNewChoicesCallback->Call(&id);
}

// Only records the jump on the active branch. True means that it was recorded, not that the branch
// exists, and a later call overwrites a jump still pending.
bool DialogInstance::JumpToBranch(const String &branchName) {
    DialogBranchInstance *branch = GetActiveBranchInstance();
    if (branch == nullptr || branchName.empty())
        return false;
    branch->mPendingJump = branchName;
    return true;
}

// ---- Background chores ----------------------------------------------------------------------------

bool DialogInstance::AddBGChore(const String &choreName, int32_t priority) {
    // A chore already playing is not started again: it takes the new priority, which is also
    // pushed on its stack so that the matching RemoveBGChore can return to the one before.
    auto found = mBGChores.find(choreName);
    if (found != mBGChores.end()) {
        if (found->second.mChorePBC)
            found->second.mChorePBC->SetPriority(priority);
        found->second.mPriorityStack.Add(priority);
        return true;
    }
    Handle<Chore> chore(choreName);
    Chore *object = chore.IsNull() ? nullptr : chore.GetObject();
    if (object == nullptr) {
        // It was found to exist but does not load: nothing is registered, so nothing is left to
        // remove or to play.
        ConsoleOut(0, kInstanceChannel) << "Error, unable to load background chore " << choreName << "\n";
        return false;
    }
    const bool fades = object->mFlags.Test(Chore::eFade);
    // A fade of 0, from a chore without the flag or a default time of 0, makes the start below a
    // plain Play.
    const float fade = fades ? Chore::GetDefaultFadeInTime() : 0.0f;
    BGChoreState &state = mBGChores[choreName];
    DialogManager &manager = DialogManager::Get();
    // The owner id is set only while the chore instance is created, so that code running inside
    // CreateInstance can read which run it belongs to through GetCurrentInstanceID.
    manager.miChoreOwnerID = mInstanceID;
    Ptr<PlaybackController> controller(PlaybackController::New());
    state.mChorePBC = controller;
    object->CreateInstance(priority, nullptr, controller);
    // Looping follows the chore's own flag and is settled before playback is started below.
    if (object->mFlags.Test(Chore::eLooping))
        controller->SetFlags(PlaybackController::eLooping);
    else
        controller->ClearFlags(PlaybackController::eLooping);
    manager.miChoreOwnerID = -1;
    if (fade > 0.0f)
        controller->FadeIn(fade, PlaybackController::eFadeLinear);
    else
        controller->Play();
    state.mPriorityStack.Add(priority);
    return true;
}

void DialogInstance::RemoveBGChore(const String &choreName) {
    auto found = mBGChores.find(choreName);
    if (found == mBGChores.end())
        return;
    BGChoreState &state = found->second;
    // Undoes the latest add. After adds with 10 and then 20 the chore plays at 20; the first
    // removal leaves 10 on the stack and sets that priority again, and the second empties it and
    // stops the chore.
    if (!state.mPriorityStack.IsEmpty())
        state.mPriorityStack.RemoveAt(state.mPriorityStack.GetSize() - 1);
    if (!state.mPriorityStack.IsEmpty()) {
        if (state.mChorePBC)
            state.mChorePBC->SetPriority(state.mPriorityStack[state.mPriorityStack.GetSize() - 1]);
        return;
    }
    // The counted pointer keeps the controller alive past the erase, which destroys the state that
    // `state` refers to.
    Ptr<PlaybackController> controller = state.mChorePBC;
    mBGChores.erase(found);
    if (!controller)
        return;
    Handle<Chore> chore(choreName);
    Chore *object = chore.IsNull() ? nullptr : chore.GetObject();
    // The chore is looked up again just for its fade flag. If it no longer loads, the controller
    // is killed without a fade.
    const bool fades = object != nullptr && object->mFlags.Test(Chore::eFade);
    if (fades && Chore::GetDefaultFadeInTime() > 0.0f)
        controller->FadeOut(Chore::GetDefaultFadeInTime(), PlaybackController::eFadeLinear);
    else
        controller->Kill();
}

void DialogInstance::RemoveAllBGChores() {
    // The names are copied because RemoveBGChore may erase entries, which would break a walk of
    // the map, and it still reads its name argument after the erase, when a reference to the key
    // would dangle.
    std::vector<String> names;
    for (const auto &entry : mBGChores)
        names.push_back(entry.first);
    for (const String &name : names) {
        ConsoleOut(2) << "Removing BG Chore: " << name << "\n";
        RemoveBGChore(name);
    }
}
