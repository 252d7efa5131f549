// The runtime of the graph dialogs. DlgManager owns every dialog that scripts start: it is the
// top-level executor, the source of dialog instance ids and a Periodic that steps the dialogs once
// a frame. Stops asked during its update wait until the update ends and then run in the order
// asked. In play mode it calls the dialog begin and end callbacks and runs a dialog's post-exit
// script calls when the dialog ends.
//
// The manager exists only while the graph dialogs are on: GetDlgManager is null before
// Initialize, after Shutdown and whenever the switch is off; callers check. DlgCallbacks holds the
// script callbacks by kind and the node callbacks by node type (19: every type). Main thread only.
#pragma once

#include <cstdint>

#include <vector>

#include "Core/Containers/DCArray.h"
#include "Core/Containers/Periodic.h"
#include "Core/UID.h"
#include "Dialog/GraphRuntime/DlgExecutor.h"

class DlgManager : public DlgExecutor, public UID::Generator, public Periodic {
public:
    // Bit of the behaviour flags: language aliases are followed to the end of their chain.
    static constexpr uint32_t kAllowEndlessLangAliasChain = 0x1;
    // The playback instance id when no dialog is starting a playback.
    static constexpr int32_t kNoInstance = -1;

    struct StopCommand {
        int32_t mInstanceID = -1;
        bool mbImmediately = false;
        bool mbNotify = false;
    };

    // With the graph dialogs on and no manager yet: makes the manager, fills the bit table and
    // registers the node and child kinds.
    static void Initialize();
    // Clears the callbacks, removes every instance (end handling runs), empties the registries
    // and deletes the manager.
    static void Shutdown();
    // Makes the manager whatever the switch says (Initialize's work after its check).
    static void Create();
    // Stops every running dialog at once without waking its waiters (end handling runs), and
    // empties the exchange chore-agent remap. Ids keep counting.
    void Reset();

    void StopDlg(int32_t id, bool immediately, bool notify) override;
    void OnDlgInstanceBegin(const Ptr<DlgInstance> &instance) override;
    void OnDlgInstanceEnd(const Ptr<DlgInstance> &instance) override;
    void PeriodicCall() override;

    uint32_t GetBehaviorFlags() const { return mBehaviorFlags; }
    void SetBehaviorFlags(uint32_t flags) { mBehaviorFlags = flags; }
    bool AllowsEndlessLangAliasChain() const { return (mBehaviorFlags & kAllowEndlessLangAliasChain) != 0; }
    int32_t GetPlaybackInstanceID() const { return mPlaybackInstanceID; }
    void SetPlaybackInstanceID(int32_t id) { mPlaybackInstanceID = id; }
    bool IsActive() const { return mbActive; }
    bool IsInUpdate() const { return mbInUpdate; }

private:
    DlgManager();
    ~DlgManager() override;

    bool mbActive = false;
    int32_t mPlaybackInstanceID = kNoInstance;
    uint32_t mBehaviorFlags = 0;
    bool mbInUpdate = false;
    std::vector<StopCommand> mStopCommands;
};

// The one graph-dialog manager, or null.
DlgManager *GetDlgManager();

// Masks by node type id: entry n (1 to 16) is 1 << (n - 1); entry 0 is unused.
extern int32_t DlgBitMaskTable[17];

namespace DlgCallbacks {
void AddDialogBegin(FunctionBase *callback);
void AddDialogEnd(FunctionBase *callback);
void AddChoicesAvailable(FunctionBase *callback);
void AddChoicesChanged(FunctionBase *callback);
LinkedList<FunctionBase, 0> &GetDialogBegin();
LinkedList<FunctionBase, 0> &GetDialogEnd();
LinkedList<FunctionBase, 0> &GetChoicesAvailable();
LinkedList<FunctionBase, 0> &GetChoicesChanged();
// Calls every callback of the list with the dialog instance id.
void CallChoicesAvailable(int32_t instanceID);
void CallChoicesChanged(int32_t instanceID);
// Replaces the function name of a node type (19: every type).
void SetNodeBeginFunction(int32_t type, const String &function);
void SetNodeEndFunction(int32_t type, const String &function);
// Runs `function("<dlg>", "dlg_id: <id>", <instance>, <count>);` as a script command.
void CallNodeFunction(const String &function, const Handle<Dlg> &dlg, const DlgObjID &node, int32_t instanceID,
                      int32_t count);
void Clear();
} // namespace DlgCallbacks

// Installs the manager's start-up, shutdown and reset entries and the script threads' way to the
// finish callbacks of a running dialog.
void InstallDlgManagerHooks();
