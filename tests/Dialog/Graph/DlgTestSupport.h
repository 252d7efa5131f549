// Test support for the graph-dialog data: node, child, child-set and condition kinds of the tests'
// own (described with the base part alone, or with one child set, as
// tools/generators/dlog_resources.py writes them), a fixture with the real type registration over
// a memory folder and a fresh object cache, and readers of the generator's bodies.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaRegistration.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Dialog/Graph/DlgConditions.h"
#include "Dialog/Graph/DlgFolder.h"
#include "Dialog/Graph/DlgNode.h"
#include "Dialog/Graph/DlgObjectProps.h"
#include "tests/Scene/SceneTestSupport.h"

namespace dlg_test {

// A node without children: type 3, class flags 0x01 (an action node).
class TestDlgNodeLeaf : public DlgNode {
public:
    static constexpr const char kMetaTypeName[] = "class TestDlgNodeLeaf";
    static inline uint32_t sClassFlags = 0x01;
    MetaClassDescription *GetObjectMetaClassDescription() const override {
        return GetMetaClassDescription<TestDlgNodeLeaf>();
    }
    void *GetObjectAddress() override { return this; }
    uint32_t GetClassFlags() const override { return sClassFlags; }
    int32_t GetTypeID() const override { return 3; }
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        static MetaMemberDescription sNode;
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

class TestDlgChildSet : public DlgChildSet {
public:
    static constexpr const char kMetaTypeName[] = "class TestDlgChildSet";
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
    TestDlgNodeBranch(const TestDlgNodeBranch &other) : DlgNode(other), mChildSet(other.mChildSet) {
        AddChildSet(Symbol("children"), &mChildSet);
    }
    MetaClassDescription *GetObjectMetaClassDescription() const override {
        return GetMetaClassDescription<TestDlgNodeBranch>();
    }
    void *GetObjectAddress() override { return this; }
    uint32_t GetClassFlags() const override { return 0x62; }
    int32_t GetTypeID() const override { return 2; }
    int32_t GetChildSets(DCArray<Ptr<DlgChildSet>> &sets) override {
        sets.Add(Ptr<DlgChildSet>(&mChildSet));
        return sets.GetSize();
    }
    Ptr<DlgChildSet> GetDefaultChildSet() override { return Ptr<DlgChildSet>(&mChildSet); }
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        static MetaMemberDescription sNode, sSet;
        const TestDlgNodeBranch probe;
        MetaBuilder<TestDlgNodeBranch>(pDesc)
            .BaseClass<DlgNode>(sNode, "Baseclass_DlgNode", DlgBaseOffset<TestDlgNodeBranch, DlgNode>(probe))
            .Member<TestDlgChildSet>(sSet, "mChildSet",
                                     DlgFieldOffset<TestDlgNodeBranch>(probe, &TestDlgNodeBranch::mChildSet));
    }

    TestDlgChildSet mChildSet;
};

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

inline std::string ReadGenerated(const std::string &name) {
    std::ifstream in(std::string(DLOG_BODIES_DIR) + "/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }
inline std::string Block(const std::string &data) { return U32(static_cast<uint32_t>(data.size() + 4)) + data; }
inline std::string Text(const std::string &t) { return U32(static_cast<uint32_t>(t.size())) + t; }
// A Symbol's stored form in a stream that keeps debug strings: the hash, then an empty tool text.
inline std::string Sym(const Symbol &s) {
    std::string out(reinterpret_cast<const char *>(&s.mCrc64), 8);
    return out + U32(0);
}

class DialogFixture : public scene_test::SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        MetaRegisterTypes<TestDlgNodeLeaf, TestDlgChild, TestDlgChildSet, TestDlgNodeBranch, TestDlgCondition>();
    }

    // The types a dialog body may name, for the class table of a generated stream.
    static std::vector<MetaClassDescription *> DialogTypes() {
        return {GetMetaClassDescription<DlgObjID>(),
                GetMetaClassDescription<DlgObjIDOwner>(),
                GetMetaClassDescription<TaskOwner>(),
                GetMetaClassDescription<DlgNodeLink>(),
                GetMetaClassDescription<DlgChainHead>(),
                GetMetaClassDescription<DlgDownstreamVisibilityConditions>(),
                GetMetaClassDescription<DlgVisibilityConditions>(),
                GetMetaClassDescription<DlgVisibilityConditionsOwner>(),
                GetMetaClassDescription<DlgObjectProps>(),
                GetMetaClassDescription<DlgObjectPropsOwner>(),
                GetMetaClassDescription<DlgCondition>(),
                GetMetaClassDescription<DlgConditionSet>(),
                GetMetaClassDescription<DlgChildSet>(),
                GetMetaClassDescription<DlgNode>(),
                GetMetaClassDescription<DlgChild>(),
                GetMetaClassDescription<DlgFolder>(),
                GetMetaClassDescription<DlgFolderChild>(),
                GetMetaClassDescription<DlgObjectPropsMap>(),
                GetMetaClassDescription<DlgObjectPropsMap::GroupDefinition>(),
                GetMetaClassDescription<UID::Owner>(),
                GetMetaClassDescription<DlgSystemSettings>(),
                GetMetaClassDescription<Handle<PropertySet>>(),
                GetMetaClassDescription<TestDlgNodeLeaf>(),
                GetMetaClassDescription<TestDlgNodeBranch>(),
                GetMetaClassDescription<TestDlgChildSet>(),
                GetMetaClassDescription<TestDlgChild>(),
                GetMetaClassDescription<TestDlgCondition>(),
                GetMetaClassDescription<String>(),
                GetMetaClassDescription<Symbol>(),
                GetMetaClassDescription<int>(),
                GetMetaClassDescription<unsigned int>(),
                GetMetaClassDescription<bool>(),
                GetMetaClassDescription<Flags>()};
    }
    std::string Wrap(const std::string &body, bool debugStrings = true) {
        mFs.mDirectory.mbDebugStrings = debugStrings;
        return metastream_test::GenerateStream(metastream_test::AllMagicForms()[1],
                                               metastream_test::ClassesOf(DialogTypes()), body);
    }
    // Reads an object of type T from a body; the operation's result (-1: the stream did not
    // open), and whether the stream failed.
    template <class T> int ReadBody(const std::string &body, T &object, bool *failed = nullptr, bool debug = true) {
        mFs.mDirectory.Put("body.bin", Wrap(body, debug));
        MetaStream stream;
        if (!stream.Open(String("body.bin"), MetaStream::eMetaStream_Read))
            return -1;
        const int result = PerformMetaSerialize(&object, GetMetaClassDescription<T>(), nullptr, &stream);
        if (failed != nullptr)
            *failed = stream.HasFailed();
        return result;
    }
    // Reads an object of type T back from the file WriteBody wrote last (its own class table).
    template <class T> int ReadWritten(T &object) {
        MetaStream stream;
        if (!stream.Open(String("written.bin"), MetaStream::eMetaStream_Read))
            return -1;
        return PerformMetaSerialize(&object, GetMetaClassDescription<T>(), nullptr, &stream);
    }
    // Our writer's body of an object described as T.
    template <class T> std::string WriteBody(T &object) {
        std::string body, failure;
        EXPECT_TRUE(metastream_test::WriteBody<T>(mFs.mDirectory, object, "written.bin", body, &failure)) << failure;
        return body;
    }
};

} // namespace dlg_test
