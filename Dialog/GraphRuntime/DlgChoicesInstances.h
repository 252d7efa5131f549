// The choices runtime. A choices node, when a playing dialog reaches it, files one choice
// instance per visible choice whose chain leads to an acting node (class flag 0x1), with the
// presentation properties found ahead of it, tells scripts that choices are available when one
// of them has an input, and completes at once: the dialog runs on. Once a frame, before the
// dialogs step, each running dialog's filed choices are tested; a choice whose conditions all
// hold (normally its input, set when the player picks it) queues a jump (kind 1, priority 500)
// through the node's pre-choice, the choice's chain and the post-choice, when those are linked
// and visible. A cancel-choices node withdraws every filed choice of its run.
//
// Filed choices live in the run's choice lists (shared by every context of the run), keyed by
// the choices node's id in ascending id order. A choice holds its choices node instance; the
// lists hold the choices; the lists are emptied when a playing dialog ends, which also breaks
// that cycle. A withdrawn choice that a caller still holds stays valid and answers empty texts.
// Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "Dialog/Graph/DlgNodeKinds.h"
#include "Dialog/GraphRuntime/DlgExecutor.h"

class DlgChoiceInstance : public DlgConditionSetInstance, public DlgChildInstance {
public:
    DlgChoiceInstance(DlgContext &parent, const Handle<Dlg> &dlg, DlgNode *node, const DlgObjID &choiceID,
                      const DlgConditionSet *conditions);
    ~DlgChoiceInstance() override;

    // The choices node (when its Dlg is loaded and it is one), and the choice in its choices.
    DlgNodeChoices *GetChoicesNode() const;
    DlgChoice *GetChoiceChild() const;
    // Replaces the presentation properties by a copy of the set's keys (its parents' too).
    void SetPresentationProps(PropertySet *props);
    // The text of the first line of the first exchange a look-ahead from the choice reaches; the
    // empty string when there is none, or when the choice was withdrawn.
    String GetFirstLine();

    DlgObjID mNodeID;
    DlgObjID mChoiceID;
    PropertySet mPresentationProps;
    Ptr<DlgNodeInstance> mpNodeInstance;
    bool mbWithdrawn = false;
};
void PtrModifyRefCount(DlgChoiceInstance *choice, int delta);

using DlgChoiceArray = std::vector<Ptr<DlgChoiceInstance>>;
using DlgChoiceMap = std::map<DlgObjID, DlgChoiceArray, DlgObjIDLess>;

// The choice lists of a run: the active ones (every filed choice) and the pending ones (kept
// beside them, never filled).
struct DlgChoiceLists {
    DlgChoiceMap mActive;
    DlgChoiceMap mPending;
};

class DlgNodeInstanceChoices : public DlgNodeInstance {
public:
    using DlgNodeInstance::DlgNodeInstance;
    int32_t Execute() override;
    // A counted instance of the child of the node's choices, pre-choices or post-choices; null
    // when the node is gone or holds no such child.
    Ptr<DlgChildInstance> GetChildInstance(const DlgObjID &childID);
    void CollectVisibleChoiceIDs(DCArray<DlgObjID> &ids);
    void BuildChoiceInstances(const DCArray<DlgObjID> &ids);

    DlgExecutor mExecutor;
};

class DlgNodeInstanceCancelChoices : public DlgNodeInstance {
public:
    using DlgNodeInstance::DlgNodeInstance;
    int32_t Execute() override;
};

namespace DlgChoicesRuntime {
// The run's lists (made on first use).
DlgChoiceLists &GetChoiceLists(DlgContext &context);
// Withdraws and drops the choices filed under the node's id.
void RemoveNodeChoices(DlgChoiceMap &lists, const DlgObjID &node);
// Withdraws every choice of both lists and forgets them (a playing dialog ends).
void ClearAllChoices(const Ptr<DlgInstance> &instance);
// Withdraws every choice of both lists, then calls the choices-changed callbacks with the id.
void CancelAllChoices(DlgContext &context);
// The per-frame pass over one running dialog (see the header comment).
void ProcessChoiceSelection(const Ptr<DlgInstance> &instance);
// Every active choice, in key and filing order (the array is emptied first).
void GatherChoices(const Ptr<DlgInstance> &instance, DlgChoiceArray &out);
} // namespace DlgChoicesRuntime
