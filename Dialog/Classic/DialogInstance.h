// DialogInstance: one run of a classic dialog resource, either an interactive dialog (a
// DialogDialogInstance per dialog run on it, the active one updated each frame) or a solo item
// (one DialogItemInstance), never both. It owns the background chores its elements start: one
// controller per chore name, shared, with the stack of priorities asked for it.
//
// The manager creates, updates and deletes it; element instances reach it by id. A run ends with
// Finish: its finish callbacks hear the id (waiting script threads wake), it is marked finished
// and the manager removes it at its next update pass.
//
// Soundness where the straightforward form is not safe:
// - element instances are deleted through Discard, which waits while the run is inside one of its
//   own steps (a script in a callback may jump, stop, select or set a branch);
// - choice indices are bounds-checked by the branch (nothing happens outside the choices);
// - SetActiveBranch of a dialog or branch the resource does not hold does nothing;
// - a background chore that exists but does not load registers nothing and writes one line.
//
// Invariants: mpSoloItemInstance is set only while mDialogInstances is empty; mBGChores' stacks
// are not empty. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Animation/Playback/PlaybackControllerPtr.h"
#include "Core/Containers/DArray.h"
#include "Core/Containers/Function.h"
#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/Ptr.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"
#include "Core/Symbol.h"
#include "Resource/ObjCache/Handle.h"

class DialogResource;
class DialogDialogInstance;
class DialogBranchInstance;
class DialogItemInstance;
class DialogElementInstance;
class K7Texture;

class DialogInstance {
public:
    static constexpr const char kMetaTypeName[] = "class DialogInstance";

    // The id record attached to a line's controller.
    struct InstanceID {
        static constexpr const char kMetaTypeName[] = "struct DialogInstance::InstanceID";
        int32_t mID = -1;
        // Member "mID".
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };

    struct BGChoreState {
        DArray<int> mPriorityStack;
        Ptr<PlaybackController> mChorePBC;
    };

    // The instance whose lines are starting now (the manager's chore-owner id); -1 when none.
    static int32_t GetCurrentInstanceID();
    static void SetCurrentInstanceID(int32_t id);
    // Whether a running instance of that id hides its lines' subtitles (its last item is not
    // spoken).
    static bool HidesSubtitles(int32_t id);
    // The manager's agent-name remap of exchange chores; lip sync follows it.
    static Map<String, String> &GetAgentNameOverrides();

    // A run without a resource (it finishes as soon as it is asked to run anything).
    explicit DialogInstance(int32_t id = -1);
    // A run of the resource (kept locked while the run lasts); the new-choices callback (owned)
    // hears the id whenever a branch has built its choices.
    DialogInstance(const Handle<DialogResource> &resource, FunctionBase *newChoicesCallback);
    DialogInstance(const DialogInstance &) = delete;
    DialogInstance &operator=(const DialogInstance &) = delete;
    ~DialogInstance();

    void RunDialog(const String &dialogName, const String &startBranch);
    void RunSoloItem(const String &itemName);
    void Update();
    void Finish();
    void SetActiveBranch(const String &dialogName, const String &branchName);
    DialogDialogInstance *CreateDialogInstance(const String &dialogName, const String &startBranch);
    DialogDialogInstance *FindDialogInstance(const String &dialogName);
    void ClearDialogInstances();

    DialogDialogInstance *GetActiveDialogInstance() const;
    DialogBranchInstance *GetActiveBranchInstance() const;
    DialogItemInstance *GetSoloItemInstance() const { return mpSoloItemInstance; }
    DialogItemInstance *GetCurrentItemInstance() const;
    // Goes on past the exchange that plays now (a timed text that was shown calls it).
    void EndCurrentExchange();
    int32_t GetNumChoices() const;
    String GetChoiceDispText(int32_t index) const;
    String GetChoiceFirstLine(int32_t index) const;
    String GetChoiceName(int32_t index) const;
    Handle<K7Texture> GetChoiceTexture(int32_t index) const;
    Symbol GetChoiceUserdata(int32_t index) const;
    // False (nothing changes) for an index outside the choices.
    bool SelectChoice(int32_t index);
    void NotifyNewChoices();
    // The branch jump a script asks for; false without an active branch or with an empty name.
    bool JumpToBranch(const String &branchName);
    bool GetSpoken() const { return mbSpoken; }
    void SetSpoken(bool spoken) { mbSpoken = spoken; }
    bool IsFinished() const { return mbFinished; }
    const String &GetActiveDialogName() const { return mActiveDialogName; }
    DialogResource *GetResource() const;
    const Handle<DialogResource> &GetResourceHandle() const { return mhDialogResource; }

    bool AddBGChore(const String &choreName, int32_t priority);
    void RemoveBGChore(const String &choreName);
    void RemoveAllBGChores();
    bool HasBGChore(const String &choreName) const { return mBGChores.count(choreName) != 0; }
    const BGChoreState *GetBGChore(const String &choreName) const {
        auto found = mBGChores.find(choreName);
        return found != mBGChores.end() ? &found->second : nullptr;
    }

    // Deletes the element instance now, or when the run leaves the step it is in.
    void Discard(DialogElementInstance *instance);
    // Whether the run is inside one of its own steps (the manager then defers its deletion).
    bool IsBusy() const { return mBusy > 0; }

    // The end listeners (waiting script threads add theirs).
    LinkedList<FunctionBase, 0> &GetFinishCallbacks() { return mFinishCallbacks; }

    bool mbSpoken = true;
    bool mbFinished = false;
    Handle<DialogResource> mhDialogResource;
    std::unique_ptr<FunctionBase> mNewChoicesCallback;
    LinkedList<FunctionBase, 0> mFinishCallbacks;
    Map<String, DialogDialogInstance *> mDialogInstances;
    String mActiveDialogName;
    DialogItemInstance *mpSoloItemInstance = nullptr;
    int32_t mInstanceID = -1;
    std::map<String, BGChoreState> mBGChores;
    // Exchanges told to end while no item ran (a run without its item runtime).
    int32_t mEndedExchanges = 0;

    // Holds the run inside a step; the last one out deletes what was discarded meanwhile. Inline:
    // every frame's step of every run passes through one, and almost none discards anything.
    class Busy {
    public:
        explicit Busy(DialogInstance *instance) : mpInstance(instance) { ++mpInstance->mBusy; }
        ~Busy() {
            if (--mpInstance->mBusy == 0 && !mpInstance->mDiscarded.empty())
                mpInstance->FlushDiscarded();
        }
        Busy(const Busy &) = delete;
        Busy &operator=(const Busy &) = delete;

    private:
        DialogInstance *mpInstance;
    };

private:
    bool IsResourceUsable() const;
    void FlushDiscarded();
    void UpdateActiveDialog();
    void EndSoloItem(DialogItemInstance *item);

    int32_t mBusy = 0;
    std::vector<DialogElementInstance *> mDiscarded;
    bool mbLocked = false;
};
