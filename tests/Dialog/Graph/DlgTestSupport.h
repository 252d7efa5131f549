// Test support for the graph-dialog data: a fixture with the real type registration over a memory
// folder and a fresh object cache (with the tests' own node and child kinds, DlgTestKinds.h), and
// readers of the generator's bodies.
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
#include "tests/Dialog/Graph/DlgTestKinds.h"
#include "tests/Scene/SceneTestSupport.h"

namespace dlg_test {

// The generated bodies exist for the dialog tests only; other suites use the fixture alone.
#ifdef DLOG_BODIES_DIR
inline std::string ReadGenerated(const std::string &name) {
    std::ifstream in(std::string(DLOG_BODIES_DIR) + "/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}
#endif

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
        RegisterDlgTestKinds();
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
