// Chain contexts: the rule books of the three chain-context types (1 Unspecified, 2 Action, 3
// Data). A context tells whether a chain is consistent with its type, whether a node may stand in
// it and which node criteria describe the nodes allowed. Action chains hold acting nodes (class
// flag 0x01), data chains text nodes (0x04); flow (0x02) and notes (0x08) nodes may stand in
// either when their own type matches. The Unspecified context classifies the chain that holds the
// node and asks the context of that type.
//
// The contexts are stateless process-wide objects, entered in a registry by type id when the
// graph dialog system starts. Walks along a chain are bounded by the dialog's node count, so a
// file whose links loop cannot hang a query. Main thread only.
#pragma once

#include <cstdint>

#include "Dialog/Graph/Dlg.h"
#include "Dialog/Graph/DlgConditionKinds.h"

class DlgNodeChainContext {
public:
    virtual ~DlgNodeChainContext() = default;
    virtual int32_t GetTypeID() const = 0;
    virtual bool IsChainValid(const Handle<Dlg> &dlg, const DlgObjID &node) = 0;
    virtual void GetNodeCriteria(DlgNodeCriteria &criteria, const Handle<Dlg> &dlg, const DlgObjID &node) = 0;
    virtual void GetNodeCriteriaA(DlgNodeCriteria &criteria, const Handle<Dlg> &dlg, const DlgObjID &node) = 0;
    virtual void GetNodeCriteriaB(DlgNodeCriteria &criteria, const Handle<Dlg> &dlg, const DlgObjID &node) = 0;
    virtual bool IsNodeAllowed(const Handle<Dlg> &dlg, const DlgObjID &node) = 0;
    virtual bool IsNodeAllowedA(const Handle<Dlg> &dlg, const DlgObjID &node) = 0;
    virtual bool IsNodeAllowedB(const Handle<Dlg> &dlg, const DlgObjID &node) = 0;

    // Empties the registry and enters 1, 2 and 3.
    static void RegisterAll();
    // The registered context of the type, or null.
    static DlgNodeChainContext *Find(int32_t typeID);
    // Steps back from the node to the first node of its chain (flag 0x4). Answers false when
    // the dialog or node is missing, and, writing "Error in DlgNodeChainContext::GetFirstInChain -
    // bad chain\n", when a previous node is missing or the steps outnumber the dialog's nodes.
    static bool GetFirstInChain(const Handle<Dlg> &dlg, const DlgObjID &node, DlgNode **first);

    int32_t mRefCount = 0;
};
void PtrModifyRefCount(DlgNodeChainContext *context, int delta);

// What the Action (F = 0x01) and Data (F = 0x04) contexts share.
class DlgNodeChainContextCatTyped : public DlgNodeChainContext {
public:
    DlgNodeChainContextCatTyped(uint32_t categoryFlag, int32_t typeID) : mCategory(categoryFlag), mType(typeID) {}
    int32_t GetTypeID() const override { return mType; }
    bool IsChainValid(const Handle<Dlg> &dlg, const DlgObjID &node) override;
    void GetNodeCriteria(DlgNodeCriteria &criteria, const Handle<Dlg> &dlg, const DlgObjID &node) override;
    void GetNodeCriteriaA(DlgNodeCriteria &criteria, const Handle<Dlg> &dlg, const DlgObjID &node) override;
    void GetNodeCriteriaB(DlgNodeCriteria &criteria, const Handle<Dlg> &dlg, const DlgObjID &node) override;
    bool IsNodeAllowed(const Handle<Dlg> &dlg, const DlgObjID &node) override;
    bool IsNodeAllowedA(const Handle<Dlg> &dlg, const DlgObjID &node) override { return IsNodeAllowed(dlg, node); }
    bool IsNodeAllowedB(const Handle<Dlg> &dlg, const DlgObjID &node) override { return IsNodeAllowed(dlg, node); }
    // Whether the node belongs in a chain of this context.
    bool Belongs(const DlgNode &node) const;

private:
    uint32_t mCategory;
    int32_t mType;
};

class DlgNodeChainContextAction : public DlgNodeChainContextCatTyped {
public:
    DlgNodeChainContextAction() : DlgNodeChainContextCatTyped(0x01, eDlgCCAction) {}
};

class DlgNodeChainContextData : public DlgNodeChainContextCatTyped {
public:
    DlgNodeChainContextData() : DlgNodeChainContextCatTyped(0x04, eDlgCCData) {}
};

class DlgNodeChainContextUnspecified : public DlgNodeChainContext {
public:
    int32_t GetTypeID() const override { return eDlgCCUnspecified; }
    bool IsChainValid(const Handle<Dlg> &dlg, const DlgObjID &node) override;
    void GetNodeCriteria(DlgNodeCriteria &criteria, const Handle<Dlg> &dlg, const DlgObjID &node) override;
    void GetNodeCriteriaA(DlgNodeCriteria &criteria, const Handle<Dlg> &dlg, const DlgObjID &node) override;
    void GetNodeCriteriaB(DlgNodeCriteria &criteria, const Handle<Dlg> &dlg, const DlgObjID &node) override;
    bool IsNodeAllowed(const Handle<Dlg> &dlg, const DlgObjID &node) override;
    bool IsNodeAllowedA(const Handle<Dlg> &dlg, const DlgObjID &node) override;
    bool IsNodeAllowedB(const Handle<Dlg> &dlg, const DlgObjID &node) override;
    // The type of the chain that holds the node (1 when it cannot be told).
    static int32_t Classify(const Handle<Dlg> &dlg, const DlgObjID &node);
};
