// The node instances that steer a graph dialog without playing anything themselves: the
// conditional (the chain of its first visible case), the sequence (one element's chain per visit,
// its position kept in the dialog's persistent state), the parallel (every visible element's
// chain side by side) and the jump (to a named node or the parent, for good, as a call that
// returns, or a return).
//
// Nested chains run in executors that the node instances own; they share the run's id, state,
// requests and mode. A jump whose target cannot be found ends the dialog with a console line (a
// dialog that waited for a stop from outside would hang its scripts). Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "Dialog/Graph/DlgRecords.h"
#include "Dialog/GraphRuntime/DlgExecutor.h"

// ---- Conditional --------------------------------------------------------------------------------

class DlgConditionalCaseInstance : public DlgChildInstance {
public:
    using DlgChildInstance::DlgChildInstance;
};

class DlgNodeInstanceConditional : public DlgNodeInstance, public DlgNodeInstanceOrganizer {
public:
    using DlgNodeInstance::DlgNodeInstance;

    void Init() override;
    int32_t Execute() override;
    void Stop() override;
    DlgInstance *GetSubInstance() override;
    // The innermost node instance of the case's chain, while exactly one nested run goes on.
    Ptr<DlgNodeInstance> GetActiveInstance() override;
    DlgObjID ChooseTarget(int32_t mode, DlgObjID &element, bool notify, bool commit, Handle<Dlg> &dlg) override;
    // The first visible case's chain start, without visitors or died-off marks.
    bool HasPlayableTarget(DlgObjID &caseID);
    Ptr<DlgChildInstance> GetChildInstance(const DlgObjID &caseID);

    // In case order.
    std::vector<std::pair<DlgObjID, Ptr<DlgConditionalCaseInstance>>> mCaseInstances;
};

// ---- Sequence -----------------------------------------------------------------------------------

class DlgNodeInstanceSequence : public DlgNodeInstance, public DlgNodeInstanceOrganizer {
public:
    using ElemInstanceData = DlgSequenceElemInstanceData;

    // State kinds and their key names in the dialog's instance properties.
    enum StateKind : int32_t {
        eCompleteCycles = 1,
        eCurElemIndex = 2,
        eFinished = 4,
        eFinalShuffle = 5,
        eElemData = 6,
        eElemUsesInCycle = 7
    };

    class ElemInstance : public DlgChildInstance {
    public:
        // From the element: its id and its uses (-1 for unlimited).
        ElemInstance(DlgContext &parent, DlgNode *node, const DlgObjID &elementID);
        // The same for the element at that index of the node's element set.
        ElemInstance(DlgContext &parent, DlgNode *node, DlgChildSet &elements, int32_t index);
        // From saved data: both fields copied.
        ElemInstance(DlgContext &parent, DlgNode *node, const ElemInstanceData &data);
        // The same, with where the element sits in the node's element set (index -1: not there).
        ElemInstance(DlgContext &parent, DlgNode *node, const ElemInstanceData &data, DlgChildSet &elements,
                     int32_t index);
        ElemInstanceData mData;
    };

    using DlgNodeInstance::DlgNodeInstance;

    void Init() override;
    int32_t Execute() override;
    void Stop() override;
    DlgInstance *GetSubInstance() override;
    // The innermost node instance of the element's chain that runs (null when none runs).
    Ptr<DlgNodeInstance> GetActiveInstance() override;
    // Also invisible once a single sequence has run its cycle.
    bool IsNodeVisible(DlgContext &context) override;
    DlgObjID ChooseTarget(int32_t mode, DlgObjID &element, bool notify, bool commit, Handle<Dlg> &dlg) override;
    bool HasPlayableTarget(DlgObjID &element);

    void RegisterStateKeys();
    bool HasSavedState();
    void SaveState();
    void LoadState();
    void InitState();
    bool AdvanceCurrentElem();
    void BuildCycle();
    // Release, build, no uses yet, save.
    void StartNewCycle();
    bool ConsumeUse(bool commit);
    bool IsElemUsable(ElemInstance *instance);
    ElemInstance *CurrentElem();
    Ptr<ElemInstance> MakeElemInstance(const DlgObjID &elementID);
    Ptr<ElemInstance> MakeElemInstance(DlgChildSet &elements, int32_t index);

    int32_t mCurElemIndex = 0;
    int32_t mCompleteCycles = 0;
    bool mbFinished = false;
    int32_t mElemUsesInCycle = 0;
    DlgObjID mFinalShuffleElemID;
    std::vector<Ptr<ElemInstance>> mElemInstances;

private:
    DlgNodeSequence *GetSequenceNode() const;
    // End of the list: count the cycle, finish a single sequence or start a new cycle.
    // Answers false when the sequence finished.
    bool EndOfCycle(DlgNodeSequence *node);
    // The key of a state kind, as registered in the node (the empty Symbol before that).
    const Symbol &StateKey(StateKind kind) const;

    // The node's six state keys in table order, read from the node once per instance: every
    // save and load of a visit uses them.
    Symbol mStateKeys[6];
    // The node as a sequence, cast once for the node it was cast from.
    mutable DlgNode *mpSequenceCastFrom = nullptr;
    mutable DlgNodeSequence *mpSequenceNode = nullptr;
    // The element records of a save, kept so that later saves of the visit reuse the storage.
    DCArray<ElemInstanceData> mSaveScratch;
};

// ---- Parallel -----------------------------------------------------------------------------------

class DlgNodeInstanceParallel : public DlgNodeInstance {
public:
    using ElemInstanceData = DlgParallelElemInstanceData;

    class ElemInstance : public DlgChildInstance {
    public:
        ElemInstance(DlgContext &parent, DlgNode *node, const DlgObjID &elementID);
        ElemInstanceData mData;
    };

    using DlgNodeInstance::DlgNodeInstance;
    ~DlgNodeInstanceParallel() override;

    void Init() override;
    int32_t Execute() override;
    void Stop() override;
    DlgInstance *GetSubInstance() override;
    // Something of the wanted kinds downstream of any running element's first node, or else
    // downstream of the node itself.
    bool IsDownstreamVisible() override;
    void BuildElems();

    std::vector<Ptr<ElemInstance>> mElemInstances;
    std::vector<std::unique_ptr<DlgExecutor>> mExecutors;
};

// ---- Jump ---------------------------------------------------------------------------------------

class DlgNodeInstanceJump : public DlgNodeInstance, public DlgNodeInstanceOrganizer {
public:
    DlgNodeInstanceJump(DlgContext &parent, const Handle<Dlg> &dlg, DlgNode *node);

    int32_t Execute() override;
    void Stop() override;
    // The called chain of a jump that returns (so pauses reach what plays there).
    DlgInstance *GetSubInstance() override;
    // The innermost node instance of the called chain (null when no call runs).
    Ptr<DlgNodeInstance> GetActiveInstance() override;
    DlgObjID ChooseTarget(int32_t mode, DlgObjID &element, bool notify, bool commit, Handle<Dlg> &dlg) override;

    // The named dialog when it can be had, else the jump's own.
    Handle<Dlg> GetTargetDlg();
    // The target id, or the null id (with a console line saying why).
    DlgObjID ResolveTarget();
    static bool TargetExists(const Handle<Dlg> &dlg, const DlgObjID &target);

private:
    // A target that cannot be found ends the dialog: the console line, an exit for the run.
    int32_t EndForMissingTarget();
    bool mbNameWasEmpty = false;
};
