// Node, child, child-set and condition kinds of the tests' own, described with the base part
// alone (or with one child set), as tools/generators/dlog_resources.py writes them: the graph
// dialog's data and walks are tested, and fuzzed, before the engine's own kinds exist. Register
// them (RegisterDlgTestKinds) before reading a body that names them.
#pragma once

#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaRegistration.h"
#include "Dialog/Graph/DlgConditions.h"
#include "Dialog/Graph/DlgFolder.h"
#include "Dialog/Graph/DlgNode.h"

namespace dlg_test {

// A node without children: type 3, class flags 0x01 (an action node).
class TestDlgNodeLeaf : public DlgNode {
public:
    static constexpr const char kMetaTypeName[] = "class TestDlgNodeLeaf";
    // Writable and shared by all leaves, and read by GetClassFlags at each call, so changing it
    // alters existing nodes too. A test that sets another value must put 0x01 back, or later tests
    // see its change.
    static inline uint32_t sClassFlags = 0x01;
    MetaClassDescription *GetObjectMetaClassDescription() const override {
        return GetMetaClassDescription<TestDlgNodeLeaf>();
    }
    // Being virtual, this gives the start of the whole object even when called through a DlgNode
    // pointer, which may point at a base part elsewhere in it. The offsets in the description are
    // measured from that start.
    void *GetObjectAddress() override { return this; }
    uint32_t GetClassFlags() const override { return sClassFlags; }
    int32_t GetTypeID() const override { return 3; }
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        // Static, so the base class entry outlives this call, unlike the probe.
        static MetaMemberDescription sNode;
        // A real object to measure on: offsetof is not guaranteed for classes with virtual
        // functions, so the distance from the object to its base part is taken from a live
        // instance.
        const TestDlgNodeLeaf probe;
        MetaBuilder<TestDlgNodeLeaf>(pDesc).BaseClass<DlgNode>(sNode, "Baseclass_DlgNode",
                                                               DlgBaseOffset<TestDlgNodeLeaf, DlgNode>(probe));
    }
};

// A child: type 104, label "Case:".
class TestDlgChild : public DlgChild {
public:
    static constexpr const char kMetaTypeName[] = "class TestDlgChild";
    MetaClassDescription *GetObjectMetaClassDescription() const override {
        return GetMetaClassDescription<TestDlgChild>();
    }
    void *GetObjectAddress() override { return this; }
    int32_t GetTypeID() const override { return 104; }
    String GetTypeLabel() const override { return String("Case:"); }
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        static MetaMemberDescription sChild;
        const TestDlgChild probe;
        MetaBuilder<TestDlgChild>(pDesc).BaseClass<DlgChild>(sChild, "Baseclass_DlgChild",
                                                             DlgBaseOffset<TestDlgChild, DlgChild>(probe));
    }
};

// Adds no data to DlgChildSet; its part is to tie the set to one child class.
class TestDlgChildSet : public DlgChildSet {
public:
    static constexpr const char kMetaTypeName[] = "class TestDlgChildSet";
    // Whoever holds only a DlgChildSet learns from this which class its children have, here
    // TestDlgChild, so both kinds need to be registered together.
    MetaClassDescription *GetChildClassDescription() const override { return GetMetaClassDescription<TestDlgChild>(); }
    MetaClassDescription *GetObjectMetaClassDescription() const override {
        return GetMetaClassDescription<TestDlgChildSet>();
    }
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        static MetaMemberDescription sSet;
        const TestDlgChildSet probe;
        MetaBuilder<TestDlgChildSet>(pDesc).BaseClass<DlgChildSet>(sSet, "Baseclass_DlgChildSet",
                                                                   DlgBaseOffset<TestDlgChildSet, DlgChildSet>(probe));
    }
};

// A node with one child set ("children"): type 2, class flags 0x62.
class TestDlgNodeBranch : public DlgNode {
public:
    static constexpr const char kMetaTypeName[] = "class TestDlgNodeBranch";
    TestDlgNodeBranch() { AddChildSet(Symbol("children"), &mChildSet); }
    // Copies the other node's set by value, then registers this object's own mChildSet. The
    // pointer given to AddChildSet must be to the copy's member, as the other node's set belongs
    // to that node and may die before this one.
    TestDlgNodeBranch(const TestDlgNodeBranch &other) : DlgNode(other), mChildSet(other.mChildSet) {
        AddChildSet(Symbol("children"), &mChildSet);
    }
    MetaClassDescription *GetObjectMetaClassDescription() const override {
        return GetMetaClassDescription<TestDlgNodeBranch>();
    }
    void *GetObjectAddress() override { return this; }
    uint32_t GetClassFlags() const override { return 0x62; }
    int32_t GetTypeID() const override { return 2; }
    // Appends without clearing, and returns the size of the whole array, not the number added: an
    // array that arrives with two sets leaves with three, and 3 is returned.
    int32_t GetChildSets(DCArray<Ptr<DlgChildSet>> &sets) override {
        sets.Add(Ptr<DlgChildSet>(&mChildSet));
        return sets.GetSize();
    }
    Ptr<DlgChildSet> GetDefaultChildSet() override { return Ptr<DlgChildSet>(&mChildSet); }
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        // One static entry for each part described: sNode for the base, sSet for the child set.
        // They must not be shared, since each describes a different part.
        static MetaMemberDescription sNode, sSet;
        const TestDlgNodeBranch probe;
        // The base is described first, then mChildSet, each with an offset measured on the same
        // probe.
        MetaBuilder<TestDlgNodeBranch>(pDesc)
            .BaseClass<DlgNode>(sNode, "Baseclass_DlgNode", DlgBaseOffset<TestDlgNodeBranch, DlgNode>(probe))
            .Member<TestDlgChildSet>(sSet, "mChildSet",
                                     DlgFieldOffset<TestDlgNodeBranch>(probe, &TestDlgNodeBranch::mChildSet));
    }

    // Held by value, so its address stays the same for the node's lifetime. The pointers given out
    // by the constructors, GetChildSets and GetDefaultChildSet all lead to this one object.
    TestDlgChildSet mChildSet;
};

// A condition with no data of its own, so its description consists of the DlgCondition base alone.
class TestDlgCondition : public DlgCondition {
public:
    static constexpr const char kMetaTypeName[] = "class TestDlgCondition";
    MetaClassDescription *GetObjectMetaClassDescription() const override {
        return GetMetaClassDescription<TestDlgCondition>();
    }
    void *GetObjectAddress() override { return this; }
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        static MetaMemberDescription sCondition;
        const TestDlgCondition probe;
        MetaBuilder<TestDlgCondition>(pDesc).BaseClass<DlgCondition>(
            sCondition, "Baseclass_DlgCondition", DlgBaseOffset<TestDlgCondition, DlgCondition>(probe));
    }
};

inline void RegisterDlgTestKinds() {
    // A kind added to this header has to be added to this list too, or this call will not register
    // it.
    MetaRegisterTypes<TestDlgNodeLeaf, TestDlgChild, TestDlgChildSet, TestDlgNodeBranch, TestDlgCondition>();
}

} // namespace dlg_test
