// The version numbers of the graph-dialog types: each type's description must give the number its
// stored layout gives (DlgStoredLayouts.h works them out from the layouts alone), or a dialog file
// of another writer asks for a remap and is refused, and ours are refused by other readers.
// tests/data/dialogs/every_kind.dlog is such a file: the body of every node and child kind that
// tools/generators/dlog_resources.py writes, under a class table of the layouts' numbers
// (ENGINE_UPDATE_GOLDENS=1 writes it again from the two).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Dialog/Graph/DlgNodeKinds.h"
#include "tests/Dialog/Graph/DlgEngineKinds.h"
#include "tests/Dialog/Graph/DlgStoredLayouts.h"

using namespace dlg_test;

namespace {

class DlgVersionNumbers : public DialogFixture {};

class DlgOtherWritersFile : public EngineKindsFixture {
protected:
    // The class table our writer lists for a dialog, each entry with the number of its layout.
    std::vector<metastream_test::GeneratedClass> LayoutClassesOf(Dlg &dialog) {
        WriteBody(dialog);
        std::vector<metastream_test::GeneratedClass> classes;
        std::string body;
        EXPECT_TRUE(metastream_test::SplitPlainFile(mFs.mDirectory.Get("written.bin"), classes, body));
        for (metastream_test::GeneratedClass &entry : classes) {
            MetaClassDescription *desc = MetaClassDescription::FindByHash(Symbol(entry.mCleanName.c_str()));
            entry.mVersionCrc = StoredVersionNumber(desc->mpTypeInfoName);
        }
        return classes;
    }
};

// The engine's member chain of a description, for a failure message.
std::string ChainOf(MetaClassDescription *desc) {
    std::ostringstream out;
    for (MetaMemberDescription *m = desc->mpFirstMember; m != nullptr; m = m->mpNextMember)
        out << "\n  " << m->mpName << " : " << m->GetMemberType()->mpTypeInfoName << " (0x" << std::hex
            << (m->mFlags & ~uint32_t(eMetaMemberTypeResolved)) << std::dec << ")";
    return out.str();
}

TEST_F(DlgVersionNumbers, TheLayoutsGiveTheKnownNumbersOfTheLeaves) {
    // Four zero bytes, and four 0xFF bytes (a CRC-32 whose register the data leaves all ones).
    EXPECT_EQ(StoredVersionNumber("int"), kBareLeafNumber);
    EXPECT_EQ(StoredVersionNumber("class String"), 0xFFFFFFFFu);
    EXPECT_EQ(StoredVersionNumber("class DependencyLoader<1>"), 0xFFFFFFFFu);
    EXPECT_EQ(StoredVersionNumber("class DlgConditionSet"), 0xFFFFFFFFu);
    // Every instance of a family has the family's number.
    EXPECT_EQ(StoredVersionNumber("class DCArray<class DlgObjID>"),
              StoredVersionNumber("class DCArray<class Ptr<class DlgChild> >"));
    // A base that is not serialised takes no part: an enumeration is its int alone.
    EXPECT_EQ(StoredVersionNumber("class DlgNodeCriteria::EnumTestT"),
              record_test::ExpectedVersionCrc(true, {{"mVal", kBareLeafNumber}}));
}

TEST_F(DlgVersionNumbers, EveryGraphDialogTypeCarriesTheNumberOfItsStoredLayout) {
    for (const char *name : GraphDialogTypeNames()) {
        SCOPED_TRACE(name);
        MetaClassDescription *desc = MetaClassDescription::FindByHash(Symbol(CleanedTypeName(name).c_str()));
        ASSERT_NE(desc, nullptr) << "a registered description";
        EXPECT_EQ(record_test::VersionCrcOf(desc), StoredVersionNumber(name)) << "the engine's chain:" << ChainOf(desc);
    }
}

TEST_F(DlgVersionNumbers, TheChildSetsNumberCoversItsChildren) {
    // The child set is described with its child array, which its own serialiser stores; the
    // number of every folder, child set and node kind holding one follows from it.
    MetaClassDescription *set = GetMetaClassDescription<DlgChildSet>();
    ASSERT_NE(set->mpFirstMember, nullptr);
    EXPECT_STREQ(set->mpFirstMember->mpName, "mChildren");
    EXPECT_EQ(set->mpFirstMember->mpNextMember, nullptr);
    const uint32_t array = record_test::ExpectedVersionCrc(
        true, {{"Baseclass_ContainerInterface", 0xFFFFFFFFu}, {"mSize", kBareLeafNumber}, {"mCapacity", kBareLeafNumber}});
    const uint32_t expected = record_test::ExpectedVersionCrc(true, {{"mChildren", array}});
    EXPECT_EQ(record_test::VersionCrcOf(set), expected);
    EXPECT_NE(expected, 0xFFFFFFFFu) << "a set without members would carry the number of an empty block";
    EXPECT_EQ(record_test::VersionCrcOf(GetMetaClassDescription<DlgFolder>()),
              record_test::ExpectedVersionCrc(true, {{"Baseclass_DlgObjIDOwner", StoredVersionNumber("class DlgObjIDOwner")},
                                                     {"Baseclass_DlgChildSet", expected},
                                                     {"Baseclass_TaskOwner", StoredVersionNumber("class TaskOwner")},
                                                     {"mName", StoredVersionNumber("class Symbol")}}));
}

// A dialog file another writer makes from the layouts loads with every child in place, and our
// writer writes it back byte for byte.
TEST_F(DlgOtherWritersFile, ADialogFileCarryingTheLayoutsNumbersLoadsWithEveryChildInPlace) {
    const std::string body = ReadGenerated("all_kinds.dlog.body");
    ASSERT_FALSE(body.empty());
    if (std::getenv("ENGINE_UPDATE_GOLDENS") != nullptr) {
        // The class list is the one our writer writes for this dialog; the numbers are the layouts'.
        std::vector<MetaClassDescription *> every;
        for (MetaClassDescription *desc = MetaClassDescription::GetFirstDescription(); desc != nullptr;
             desc = desc->mpNextMetaClassDescription)
            every.push_back(desc);
        mFs.mDirectory.Put("model.dlog", metastream_test::GenerateStream(metastream_test::AllMagicForms()[1],
                                                                         metastream_test::ClassesOf(every), body));
        Dlg *model = Handle<Dlg>(String("model.dlog")).GetObject();
        ASSERT_NE(model, nullptr);
        std::ofstream(EveryKindPath(), std::ios::binary)
            << metastream_test::GenerateStream(metastream_test::AllMagicForms()[1], LayoutClassesOf(*model), body);
    }
    const std::string file = ReadEveryKind();
    ASSERT_FALSE(file.empty()) << EveryKindPath();
    std::vector<metastream_test::GeneratedClass> classes;
    std::string stored;
    ASSERT_TRUE(metastream_test::SplitPlainFile(file, classes, stored));
    EXPECT_EQ(stored, body) << "the generator's body of every kind";
    for (const metastream_test::GeneratedClass &entry : classes) {
        MetaClassDescription *desc = MetaClassDescription::FindByHash(Symbol(entry.mCleanName.c_str()));
        ASSERT_NE(desc, nullptr) << entry.mCleanName;
        EXPECT_EQ(entry.mVersionCrc, StoredVersionNumber(desc->mpTypeInfoName)) << entry.mCleanName;
    }

    Dlg *d = LoadEveryKind("every_kind.dlog");
    ASSERT_NE(d, nullptr) << "no remap asked for";
    ASSERT_EQ(d->mNodes.GetSize(), 16);
    ASSERT_EQ(d->GetNumFolders(), 1);
    // Each child with the node or folder holding it, in its set and place.
    const struct {
        const char *mChild, *mHolder;
        int32_t mTypeID;
    } children[] = {{"fc-k", "folder-k", 105}, {"ch-1", "k-choices", 100}, {"ch-2", "k-choices", 100},
                    {"pre-1", "k-choices", 101}, {"post-1", "k-choices", 102}, {"case-1", "k-cond", 104},
                    {"el-1", "k-seq", 103},      {"el-2", "k-seq", 103},       {"pel-1", "k-par", 107}};
    for (const auto &c : children) {
        SCOPED_TRACE(c.mChild);
        DlgChild *child = d->FindChild(DlgObjID(Symbol(c.mChild)));
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(child->GetTypeID(), c.mTypeID);
        DlgNode *node = nullptr;
        DlgFolder *folder = nullptr;
        ASSERT_TRUE(d->FindChildOwner(child->GetID(), &node, &folder));
        EXPECT_EQ(node != nullptr ? node->GetID() : folder->GetID(), DlgObjID(Symbol(c.mHolder)));
    }
    auto *choices = dynamic_cast<DlgNodeChoices *>(d->FindNode(DlgObjID(Symbol("k-choices"))));
    ASSERT_NE(choices, nullptr);
    EXPECT_EQ(choices->mChoices.GetNumChildren(), 2);
    EXPECT_EQ(choices->mChoices.GetChild(1)->GetID(), DlgObjID(Symbol("ch-2")));
    EXPECT_EQ(static_cast<DlgChoice *>(choices->mChoices.GetChild(0))->GetNumConditions(), 2);
    auto *sequence = dynamic_cast<DlgNodeSequence *>(d->FindNode(DlgObjID(Symbol("k-seq"))));
    ASSERT_NE(sequence, nullptr);
    EXPECT_EQ(sequence->mElements.GetChild(1)->GetID(), DlgObjID(Symbol("el-2")));

    WriteBody(*d);
    EXPECT_EQ(mFs.mDirectory.Get("written.bin"), file) << "our writer writes the same numbers";
}

} // namespace
