// The node instances of the short kinds: start, notes and text mark that they were passed, exit
// asks the dialog to end, logic runs a rule, script runs script text (and may wait for it), wait
// holds the dialog until its conditions hold. The chore-playing and steering kinds live in
// DlgChorePlayer.h and DlgFlowInstances.h; kinds whose own runtime is not here yet (choices,
// cancel choices) pass through like a text node: counted and complete in one step. Main thread
// only.
#pragma once

#include "Core/Containers/Ptr.h"
#include "Dialog/GraphRuntime/DlgNodeInstance.h"
#include "Script/ScriptObjectPtr.h"

// Start, notes, text and the kinds that pass through.
class DlgNodeInstanceMark : public DlgNodeInstance {
public:
    using DlgNodeInstance::DlgNodeInstance;
    int32_t Execute() override;
};

class DlgNodeInstanceExit : public DlgNodeInstance {
public:
    using DlgNodeInstance::DlgNodeInstance;
    int32_t Execute() override;
};

class DlgNodeInstanceLogic : public DlgNodeInstance {
public:
    using DlgNodeInstance::DlgNodeInstance;
    int32_t Execute() override;
};

class DlgNodeInstanceScript : public DlgNodeInstance {
public:
    using DlgNodeInstance::DlgNodeInstance;
    ~DlgNodeInstanceScript() override;
    int32_t Execute() override;

    Ptr<ScriptObject> mpScriptThread;
};

class DlgNodeInstanceWait : public DlgNodeInstance, public DlgConditionSetInstance {
public:
    DlgNodeInstanceWait(DlgContext &parent, const Handle<Dlg> &dlg, DlgNode *node);
    int32_t Execute() override;
    void Pause() override { PauseConditions(); }
    void Resume() override { ResumeConditions(); }
};
