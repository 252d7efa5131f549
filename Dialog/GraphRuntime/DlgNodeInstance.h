// The running forms of graph-dialog objects: the visibility part every node and child instance
// has (rule, died-off mark, downstream look-ahead, script), the node instance base with its
// execution states and begin and end notifications, the child instance, and the runtime of the
// condition kinds and of condition sets (rule, time, input).
//
// Node and child instances are contexts of their dialog's run and count their holders; they hold
// only weak pointers to their node, child and conditions, so a running dialog never keeps a Dlg
// loaded, and a vanished object is visible, unnotified and inert. Main thread only.
#pragma once

#include <cstdint>
#include <typeinfo>
#include <vector>

#include "Core/Containers/DCArray.h"
#include "Core/Containers/WeakPtr.h"
#include "Core/UID.h"
#include "Dialog/Graph/DlgConditionKinds.h"
#include "Dialog/Graph/DlgConditions.h"
#include "Dialog/Graph/DlgNode.h"
#include "Dialog/GraphRuntime/DlgContext.h"

// ---- Conditions ---------------------------------------------------------------------------------

// The object as a T, or null: an object of exactly class T is taken at once (this runs for every
// node and every waiting frame); a full dynamic cast runs only for other classes.
template <class T, class Base> T *DlgExactCast(Base *object) {
    if (object == nullptr)
        return nullptr;
    if (typeid(*object) == typeid(T))
        return static_cast<T *>(object);
    return dynamic_cast<T *>(object);
}

class DlgConditionInstance {
public:
    explicit DlgConditionInstance(DlgCondition *condition) : mCondition(condition) {}
    DlgConditionInstance(const DlgConditionInstance &) = delete;
    DlgConditionInstance &operator=(const DlgConditionInstance &) = delete;
    virtual ~DlgConditionInstance() = default;

    virtual bool Evaluate(DlgContext &context) = 0;
    virtual void SetActive(bool active) { mbActive = active; }
    virtual void Pause() {}
    virtual void Resume() {}
    // The input id of an input condition; -1 for the other kinds.
    virtual int32_t GetInputID() const { return -1; }

    bool mbActive = true;
    WeakPtr<DlgCondition> mCondition;
};

class DlgConditionInstanceRule : public DlgConditionInstance {
public:
    using DlgConditionInstance::DlgConditionInstance;
    bool Evaluate(DlgContext &context) override;
};

class DlgConditionInstanceTime : public DlgConditionInstance {
public:
    explicit DlgConditionInstanceTime(DlgCondition *condition);
    bool Evaluate(DlgContext &context) override;
    void SetActive(bool active) override;
    void Pause() override;
    void Resume() override;

    uint64_t mLastTicks = 0;
    float mElapsed = 0.0f;
    bool mbPaused = false;

private:
    // The condition as a time condition (null: another kind or gone), cast once for the
    // condition it was cast from: a waiting dialog tests its condition every frame.
    DlgConditionTime *GetTimeCondition();
    DlgCondition *mpCastFrom = nullptr;
    DlgConditionTime *mpTimeCondition = nullptr;
};

class DlgConditionInstanceInput : public DlgConditionInstance, public UID::Owner {
public:
    explicit DlgConditionInstanceInput(DlgCondition *condition);
    DlgConditionInstanceInput(const DlgConditionInstanceInput &) = delete;
    DlgConditionInstanceInput &operator=(const DlgConditionInstanceInput &) = delete;
    ~DlgConditionInstanceInput() override;
    bool Evaluate(DlgContext &context) override;
    int32_t GetInputID() const override { return miUniqueID; }

    // Written through SetInputState by id; read directly when the condition is tested.
    bool mbInputState = false;
};

// The input states of live input conditions, by input id: an unknown id changes nothing.
void SetInputState(int32_t inputID, bool value);
// The stored state (false for an unknown id); whether the id is live.
bool GetInputState(int32_t inputID, bool *known = nullptr);

// A new runtime instance of the condition's kind (null for an unknown kind).
DlgConditionInstance *CreateDlgConditionInstance(DlgCondition *condition);

class DlgConditionSetInstance {
public:
    // One instance per condition, in order, each made active at once.
    explicit DlgConditionSetInstance(const DlgConditionSet *set);
    DlgConditionSetInstance(const DlgConditionSetInstance &) = delete;
    DlgConditionSetInstance &operator=(const DlgConditionSetInstance &) = delete;
    virtual ~DlgConditionSetInstance();

    // AND over the conditions in order, stopping at the first false; true for none.
    bool EvaluateAll(DlgContext &context);
    void PauseConditions();
    void ResumeConditions();
    // True when the set holds an input condition: the last one's id. Every input condition
    // after the first writes a warning.
    bool FindInputID(int32_t &id) const;

    std::vector<DlgConditionInstance *> mConditions;
};

// ---- Visibility ---------------------------------------------------------------------------------

class DlgVisibilityConditionsOwnerInstance {
public:
    explicit DlgVisibilityConditionsOwnerInstance(DlgVisibilityConditions *conditions) : mVisCond(conditions) {}
    virtual ~DlgVisibilityConditionsOwnerInstance() = default;

    // Rule, died-off mark, downstream look-ahead and script, every step run (see the .cpp).
    bool IsVisible(DlgStatePropKeyOwner *keys, DlgContext &context);
    virtual bool IsDownstreamVisible() { return true; }
    // In play, conditions that die off mark the object died off in the instance properties.
    void MarkDiedOff(DlgStatePropKeyOwner *keys, DlgContext &context);

    bool mbDiedOff = false;
    WeakPtr<DlgVisibilityConditions> mVisCond;
};

// The state key of kind 256, under which an object's died-off mark lives.
constexpr int32_t kDlgDiedOffStateKind = 256;
// Registers the key of a kind (the id's hash continued over the suffix) unless the kind has one;
// answers the kind's key (the first one registered stays).
Symbol RegisterDlgStateKey(DlgStatePropKeyOwner &owner, const DlgObjID &id, int32_t kind, const char *suffix);
// The key of a kind, or the empty Symbol.
Symbol GetDlgStateKey(const DlgStatePropKeyOwner &owner, int32_t kind);

// The downstream look-ahead with the conditions' node kinds: from `first` along the chain's next
// links, whether a node of a wanted kind comes within the budget of node evaluations (kDlgNotSet:
// no limit). True at once when no kind is wanted; false without a loaded Dlg in the context.
bool DlgDownstreamLookAhead(const DlgVisibilityConditions &conditions, DlgContext &context, const DlgObjID &first,
                            int32_t budget);

// Whether a node passes the criteria (type ids and class flags, required or forbidden).
bool DlgNodeCriteriaTest(const DlgNodeCriteria &criteria, const DlgNode *node);

// ---- Node and child instances -------------------------------------------------------------------

enum DlgNodeState : int32_t { eNodeStateNew = 1, eNodeStateRunning = 2, eNodeStateComplete = 3, eNodeStateStopped = 4 };

class DlgNodeInstance : public DlgContext, public DlgVisibilityConditionsOwnerInstance {
public:
    DlgNodeInstance(DlgContext &parent, const Handle<Dlg> &dlg, DlgNode *node);
    ~DlgNodeInstance() override;

    void AcceptVisitor(DlgContextVisitor &visitor) override;
    // Registers the died-off key of the node.
    virtual void Init();
    // One step; answers the state.
    virtual int32_t Execute() = 0;
    // Ends the node's work (a stop of the dialog or a jump away).
    virtual void Stop() { OnStop(); }
    virtual void Pause() {}
    virtual void Resume() {}
    // The running dialog below this node, for kinds that run one (null here).
    virtual DlgInstance *GetSubInstance() { return nullptr; }
    // The node instance that is playing: this one here; kinds that run a nested dialog answer the
    // innermost node instance running below them (null when nothing runs there).
    virtual Ptr<DlgNodeInstance> GetActiveInstance() { return Ptr<DlgNodeInstance>(this); }
    virtual void OnStop() {}
    bool IsDownstreamVisible() override;

    DlgNode *GetNode() const { return mNode.get(); }
    int32_t GetState() const { return mState; }
    // A stop asked by a finder: OnStop once, state 4.
    void HandleStopRequest();
    // Begin and end callbacks, in play and while the node exists.
    void NotifyNodeBegin();
    void NotifyNodeEnd();
    // Visibility with the node's keys and this instance as context (kinds may hide more).
    virtual bool IsNodeVisible(DlgContext &context);
    // The opening step of most kinds: visitors when visible (or gone), then a stop request.
    // Answers true when the state is now 4.
    bool OpeningStep();
    // The step of the kinds that act only in play, in a look-ahead (modes 2 and 3): the node
    // completes, and in mode 3 its first step counts the visit. Answers whether the mode was one
    // of them.
    bool EvaluationStep();
    void CountVisitOfNode();

    WeakPtr<DlgNode> mNode;
    // The node's type id, kept so that an instance whose node is gone still reaches its kind's
    // visitor slot.
    int32_t mNodeTypeID = 0;
    int32_t mState = eNodeStateNew;
    bool mbStopRequested = false;
};

class DlgChildInstance : public DlgContext, public DlgVisibilityConditionsOwnerInstance {
public:
    DlgChildInstance(DlgContext &parent, const Handle<Dlg> &dlg, DlgNode *node, const DlgObjID &childID);
    // The same, for a caller that holds the child's set and index already (a hint: the child is
    // still looked up by id when the set no longer holds it there).
    DlgChildInstance(DlgContext &parent, const Handle<Dlg> &dlg, DlgNode *node, const DlgObjID &childID,
                     DlgChildSet *set, int32_t index);
    void AcceptVisitor(DlgContextVisitor &visitor) override;
    void Init();
    // The child of the node with the id, or null (the node gone, or no child of that id).
    DlgChild *GetChild() const;
    bool IsDownstreamVisible() override;

    WeakPtr<DlgNode> mNode;
    DlgObjID mChildID;

private:
    // Where the child was found last: one of the node's own child sets (members of the node, so
    // alive while the node is) and the index in it. Checked against the id on every use.
    mutable DlgChildSet *mpChildSetHint = nullptr;
    mutable int32_t miChildIndexHint = -1;
};

// The node's instance for its kind, initialised, in the parent's run (null without a node).
Ptr<DlgNodeInstance> CreateDlgNodeInstance(DlgNode *node, DlgContext &parent, const Handle<Dlg> &dlg);

namespace DlgCallbacks {
// The node type id that stands for every node kind in the node callback maps.
constexpr int32_t kAnyNodeType = 19;
void CallNodeBegin(int32_t type, const Handle<Dlg> &dlg, const DlgObjID &node, int32_t instanceID, int32_t count);
void CallNodeEnd(int32_t type, const Handle<Dlg> &dlg, const DlgObjID &node, int32_t instanceID, int32_t count);
// Whether a begin (or end) function is set for the type or for every type.
bool HasNodeFunction(bool begin, int32_t type);
} // namespace DlgCallbacks
