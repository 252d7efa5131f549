// The graph dialog resource through the object cache: the "dlog" body of
// tools/generators/dlog_resources.py (and one assembled here) read field by field and written back
// byte for byte, the look-up maps, the queries and walks over a nested dialog, looping links,
// bad stored input and the per-language databases.
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Dialog/Graph/Dlg.h"
#include "GameApp/GameEngine.h"
#include "Language/LanguageLookupMap.h"
#include "Language/LanguageSubsystem.h"
#include "tests/Dialog/Graph/DlgTestSupport.h"
#include "tools/demo-pack/DialogRecipe.h"

using namespace dlg_test;

namespace {

// Builds small dialogs in memory, writes them, and compares the bytes with generated or
// hand-assembled bodies before loading them back. The Build functions supply both the expected
// content and, through Written, the class table that Load and Read put in front of a body. Load
// goes through the object cache, while Read fills an object of the caller and reports the
// operation's result. The walk tests skip files and query the nested dialog directly. Log lines
// are part of what is checked, so tests clear the log just before the calls whose messages they
// count.
DlgObjID ObjID(const char *text) { return DlgObjID(Symbol(text)); }

// Allocated here and not freed here: the callers pass the pointer straight to AddChild. A null
// link leaves the link id unset, which differs from linking to an id that names nothing.
DlgFolderChild *FolderChild(const char *id, const char *link, const char *name = "") {
    auto *child = new DlgFolderChild();
    child->mDlgObjID = ObjID(id);
    if (link != nullptr)
        child->SetLink(ObjID(link));
    child->mName = Symbol(name);
    return child;
}

// The node-side counterpart of FolderChild, for the child set of a branch node. Here too a null
// link means a child that starts no chain.
TestDlgChild *Child(const char *id, const char *link, const char *name) {
    auto *child = new TestDlgChild();
    child->mDlgObjID = ObjID(id);
    if (link != nullptr)
        child->SetLink(ObjID(link));
    child->mName = Symbol(name);
    return child;
}

// Null for prev or next leaves that link's id null. The context type goes through the setter
// because it also reaches the links: a node made with cc 2 reads back with mPrev.mRequiredCCType
// 2. Flag 0x4 marks the first node of a chain, whose prev names the child that owns the chain
// rather than another node.
template <class Node>
Node *MakeNode(const char *id, const char *prev, const char *next, const char *name, uint32_t flags = 0, int32_t cc = 1) {
    auto *node = new Node();
    node->mDlgObjID = ObjID(id);
    node->SetChainContextType(cc);
    if (prev != nullptr)
        node->mPrev.mDlgObjID = ObjID(prev);
    if (next != nullptr)
        node->mNext.mDlgObjID = ObjID(next);
    node->mName = Symbol(name);
    node->mFlags = Flags(flags);
    return node;
}

// Children are added in list order, which is also their stored order. The folder itself is handed
// to a dialog's AddFolder by the callers.
DlgFolder *Folder(const char *id, const char *name, std::initializer_list<DlgChild *> children, uint32_t task = 0) {
    auto *folder = new DlgFolder();
    folder->mDlgObjID = ObjID(id);
    folder->mName = Symbol(name);
    folder->mTaskID = task;
    for (DlgChild *child : children)
        folder->AddChild(child);
    return folder;
}

// The generator's cases, built with our own types.
void BuildEmpty(Dlg &d) {
    d.mDlgObjID = ObjID("dlg-empty");
    d.mName = "empty.dlog";
}

// Nearly all fields get a distinct value that is not the default, so a field that is skipped,
// swapped or read at the wrong width shows up in the byte comparison or in the field checks.
void BuildTwoFolders(Dlg &d) {
    d.mDlgObjID = ObjID("dlg-two");
    d.mTaskID = 5;
    d.mName = "two_folders.dlog";
    d.mVersion = 3;
    d.mChronology = 7;
    d.mProjectID = 0x1234;
    d.mResourcePath = "dialogs/two";
    d.mDefFolderID = ObjID("folder-a");
    d.mFlags = Flags(0x11);
    DCArray<String> names;
    names.Add(String("intro.chore"));
    names.Add(String("music.wav"));
    d.mDependencies.SetResourceNames(names);
    d.AddFolder(Folder("folder-a", "Main", {FolderChild("fc-1", "n1", "start")}, 9));
    d.AddFolder(Folder("folder-b", "Empty", {}));
    auto *n1 = MakeNode<TestDlgNodeLeaf>("n1", "fc-1", "n2", "first", 0x4, 2);
    n1->mTaskID = 3;
    n1->mVisCond.mbDiesOff = true;
    n1->mVisCond.mDownstreamVisCond.mNodeTypeFlags = Flags(0x8);
    n1->mVisCond.mDownstreamVisCond.mMaxNumNodeEvals = 12;
    n1->mVisCond.mScriptVisCond = "return true";
    d.AddNode(n1);
    d.AddNode(MakeNode<TestDlgNodeLeaf>("n2", "n1", nullptr, "second", 0, 3));
    // Look-ups from a child to its holder use a map, so it is rebuilt once all folders and nodes
    // are in place.
    d.RebuildChildParentMap();
}

// The shape most tests below rely on: folder-n holds fc-n, which starts the chain b1 -> l3. Branch
// b1 holds c-1, which starts the inner chain l1 -> l2, and c-2, which starts none. The nodes b1
// and l1 carry 0x4 as first in their chains, so their prev ids name children (fc-n and c-1), while
// l2 and l3 name nodes.
void BuildNested(Dlg &d) {
    d.mDlgObjID = ObjID("dlg-nested");
    d.mName = "nested.dlog";
    d.AddFolder(Folder("folder-n", "Root", {FolderChild("fc-n", "b1")}));
    auto *branch = MakeNode<TestDlgNodeBranch>("b1", "fc-n", "l3", "branch", 0x4);
    branch->mChildSet.AddChild(Child("c-1", "l1", "choice-1"));
    branch->mChildSet.AddChild(Child("c-2", nullptr, "choice-2"));
    d.AddNode(branch);
    d.AddNode(MakeNode<TestDlgNodeLeaf>("l1", "c-1", "l2", "inner", 0x4));
    d.AddNode(MakeNode<TestDlgNodeLeaf>("l2", "l1", nullptr, "inner"));
    d.AddNode(MakeNode<TestDlgNodeLeaf>("l3", "b1", nullptr, "after"));
    d.RebuildChildParentMap();
}

// Adds the language subsystem and live preferences to the dialog fixture, since loading a dialog
// consults the game language.
class DlgResource : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        InstallLanguageSubsystem();
        ASSERT_TRUE(GameEngine::CreateLivePreferences());
        // Drops whatever the set-up logged, so a test's line counts start from zero.
        mLog.Clear();
    }
    void TearDown() override {
        // Released before the base fixture takes down what the preferences were created on.
        GameEngine::ReleasePreferences();
        DialogFixture::TearDown();
    }

    // Our writer's body of the dialog, and the class table it wrote.
    std::string Written(Dlg &d, std::vector<metastream_test::GeneratedClass> *classes = nullptr) {
        std::string body = WriteBody(d);
        if (classes != nullptr) {
            std::string again;
            // The table comes from "written.bin", which the WriteBody call above has just
            // replaced; another write in between would give the table of a different object.
            EXPECT_TRUE(metastream_test::SplitPlainFile(mFs.mDirectory.Get("written.bin"), *classes, again));
        }
        return body;
    }
    // Puts a plain stream file of the body (with the class table our writer writes for `model`)
    // into the memory folder under `name`, and loads it through the cache.
    Dlg *Load(const std::string &name, const std::string &body, Dlg &model, bool debugStrings = true) {
        std::vector<metastream_test::GeneratedClass> classes;
        // The model supplies only the class table; the content comes from `body`, which may be
        // damaged on purpose. The model must therefore use the same classes as the body.
        Written(model, &classes);
        mFs.mDirectory.Put(name, metastream_test::GenerateStream(metastream_test::AllMagicForms()[1], classes, body));
        // The flag tells the folder's streams whether symbols are followed by their text, so it
        // has to match how the body was made. It is set back to true after the load because later
        // writes and reads in the same test share the folder.
        mFs.mDirectory.mbDebugStrings = debugStrings;
        Dlg *loaded = Handle<Dlg>(String(name.c_str())).GetObject();
        mFs.mDirectory.mbDebugStrings = true;
        return loaded;
    }
    // Reads into an object the caller owns, without the cache, so a test can see the result code
    // and what a failed read leaves in the object. The result is -1 if the stream did not open,
    // which differs from a failed read.
    int Read(const std::string &body, Dlg &into, Dlg &model) {
        std::vector<metastream_test::GeneratedClass> classes;
        Written(model, &classes);
        mFs.mDirectory.Put("read.dlog", metastream_test::GenerateStream(metastream_test::AllMagicForms()[1], classes, body));
        MetaStream stream;
        if (!stream.Open(String("read.dlog"), MetaStream::eMetaStream_Read))
            return -1;
        return PerformMetaSerialize(&into, &stream);
    }
};

// --- The stored form -----------------------------------------------------------------------------

TEST_F(DlgResource, AnEmptyDialogAssembledFromTheLayoutReadsAndWritesBack) {
    Dlg model;
    BuildEmpty(model);
    // Both project ids are set to the zero that the assembled bytes carry; the embedded database
    // holds an id of its own.
    model.mProjectID = 0;
    model.mLangDB.mProjectID = 0;
    // The layout: owner, task, name, version, default folder, the empty embedded database, project,
    // resource path, chronology, flags, dependencies, no folders, no nodes.
    const int32_t noID = -1;
    // Block lengths include their own four bytes. The parts add up to 8 + 8 + 8 + 20 + 4 + 4 + 8 =
    // 60 bytes, so Block(langdb) below starts with the length 64.
    const std::string langdb = Block(U32(static_cast<uint32_t>(noID))) + Block(U32(1)) + Block(U32(0)) +
                               Block(Block(U32(0)) + Block(U32(0))) + U32(0) + U32(0) + Block(U32(0));
    // The owner id is wrapped twice: a symbol takes 12 bytes (hash and empty text), the inner
    // block says 16 and the outer one 20. The dependencies are a block with the single character
    // '0', for no list of names.
    const std::string assembled = Block(Block(Sym(Symbol("dlg-empty")))) + Block(U32(0)) + Block(Text("empty.dlog")) +
                                  U32(1) + Block(Sym(DlgObjID::Null().mID)) + Block(langdb) + U32(0) + Block(Text("")) +
                                  U32(0) + U32(0) + Block("0") + U32(0) + U32(0);
    EXPECT_EQ(ReadGenerated("empty.dlog.body"), assembled) << "the generator agrees with the layout";
    // With the line above, this ties three independent sources to the same bytes: the generator,
    // the layout spelled out here and the writer.
    EXPECT_EQ(Written(model), assembled);
    Dlg *loaded = Load("empty.dlog", assembled, model);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetID(), ObjID("dlg-empty"));
    EXPECT_EQ(loaded->GetNumFolders(), 0);
    EXPECT_EQ(loaded->mNodes.GetSize(), 0);
    EXPECT_TRUE(loaded->mNodeIDMap.empty());
    EXPECT_TRUE(loaded->mNodeNameMap.empty());
    EXPECT_TRUE(loaded->mChildParentMap.empty());
    // A dialog stored without dependencies has no list at all, not an empty one, so users of
    // GetResourceNames must expect null.
    EXPECT_EQ(loaded->mDependencies.GetResourceNames(), nullptr);
}

TEST_F(DlgResource, TheGeneratorsDialogsReadFieldByFieldAndWriteBackByteForByte) {
    for (const bool debug : {true, false}) {
        SCOPED_TRACE(debug ? "with debug strings" : "without debug strings");
        Dlg model;
        BuildTwoFolders(model);
        // Only the database's project id is zeroed; the dialog's own stays 0x1234 and is checked
        // below.
        model.mLangDB.mProjectID = 0;
        const std::string body = ReadGenerated(debug ? "two_folders.dlog.body" : "two_folders.nodebug.dlog.body");
        ASSERT_FALSE(body.empty());
        // The writer's output has the form with debug strings, so the bytes are compared in that
        // pass alone. The other pass checks the fields.
        if (debug) {
            EXPECT_EQ(Written(model), body);
        }
        const std::string file = debug ? "two_folders.dlog" : "Two_Folders.dlog";
        Dlg *d = Load(file, body, model, debug);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->GetID(), ObjID("dlg-two"));
        EXPECT_EQ(d->mTaskID, 5u);
        EXPECT_EQ(d->mVersion, 3);
        EXPECT_EQ(d->mChronology, 7);
        EXPECT_EQ(static_cast<uint32_t>(d->mProjectID), 0x1234u);
        EXPECT_EQ(d->mResourcePath, String("dialogs/two"));
        EXPECT_EQ(d->mDefFolderID, ObjID("folder-a"));
        EXPECT_EQ(d->mFlags.mFlags, 0x11u);
        ASSERT_NE(d->mDependencies.GetResourceNames(), nullptr);
        ASSERT_EQ(d->mDependencies.GetResourceNames()->GetSize(), 2);
        EXPECT_EQ((*d->mDependencies.GetResourceNames())[1], String("music.wav"));
        ASSERT_EQ(d->GetNumFolders(), 2);
        DlgFolder *a = d->GetFolder(0);
        EXPECT_EQ(a->GetID(), ObjID("folder-a"));
        EXPECT_EQ(a->mName, Symbol("Main"));
        EXPECT_EQ(a->mTaskID, 9u);
        ASSERT_EQ(a->GetNumChildren(), 1);
        EXPECT_EQ(a->GetChild(0)->GetID(), ObjID("fc-1"));
        EXPECT_EQ(a->GetChild(0)->GetLinkID(), ObjID("n1"));
        EXPECT_EQ(a->GetChild(0)->mName, Symbol("start"));
        EXPECT_EQ(d->GetFolder(1)->GetNumChildren(), 0) << "the second folder is empty";
        EXPECT_EQ(d->FindFolderByName(String("Empty")), d->GetFolder(1));
        ASSERT_EQ(d->mNodes.GetSize(), 2);
        DlgNode *n1 = d->mNodes[0].get();
        // The stored class tag decides which node type is created, so the loaded object is the
        // concrete leaf and not a plain DlgNode.
        EXPECT_EQ(n1->GetObjectMetaClassDescription(), GetMetaClassDescription<TestDlgNodeLeaf>());
        EXPECT_EQ(n1->GetID(), ObjID("n1"));
        EXPECT_EQ(n1->mPrev.GetID(), ObjID("fc-1"));
        // The 2 is the context type given to MakeNode for n1, stored with the link as well as with
        // the node.
        EXPECT_EQ(n1->mPrev.mRequiredCCType, 2);
        EXPECT_EQ(n1->mNext.GetID(), ObjID("n2"));
        EXPECT_EQ(n1->mName, Symbol("first"));
        EXPECT_EQ(n1->mFlags.mFlags, 0x4u);
        EXPECT_EQ(n1->mChainContextTypeID, 2);
        EXPECT_EQ(n1->mTaskID, 3u);
        EXPECT_TRUE(n1->mVisCond.mbDiesOff);
        EXPECT_EQ(n1->mVisCond.mDownstreamVisCond.mNodeTypeFlags.mFlags, 0x8u);
        EXPECT_EQ(n1->mVisCond.mDownstreamVisCond.mMaxNumNodeEvals, 12);
        EXPECT_EQ(n1->mVisCond.mScriptVisCond, String("return true"));
        EXPECT_EQ(d->mNodes[1]->mChainContextTypeID, 3);
        // Nothing here rebuilds maps on the loaded dialog: the load itself fills the node and
        // child look-ups.
        EXPECT_EQ(d->FindNode(ObjID("n2")), d->mNodes[1].get());
        EXPECT_EQ(d->FindChild(ObjID("fc-1")), a->GetChild(0));
        if (debug) {
            EXPECT_EQ(Written(*d), body) << "a loaded dialog writes the bytes it was read from";
        }
    }
}

TEST_F(DlgResource, NestedDialogsKeepTheirOrderAcrossASaveAndALoad) {
    Dlg model;
    BuildNested(model);
    model.mProjectID = 0;
    model.mLangDB.mProjectID = 0;
    const std::string body = ReadGenerated("nested.dlog.body");
    EXPECT_EQ(Written(model), body);
    Dlg *d = Load("nested.dlog", body, model);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->mNodes.GetSize(), 4);
    // The file order is the order of the AddNode calls, a flat list in which the nesting exists
    // only through ids.
    const char *order[] = {"b1", "l1", "l2", "l3"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(d->mNodes[i]->GetID(), ObjID(order[i])) << i;
    auto *branch = dynamic_cast<TestDlgNodeBranch *>(d->mNodes[0].get());
    ASSERT_NE(branch, nullptr);
    ASSERT_EQ(branch->mChildSet.GetNumChildren(), 2);
    EXPECT_EQ(branch->mChildSet.GetChild(0)->GetLinkID(), ObjID("l1"));
    // The child without a chain keeps a null link across the save and does not pick up its
    // neighbour's.
    EXPECT_TRUE(branch->mChildSet.GetChild(1)->GetLinkID().IsNull());
    EXPECT_EQ(Written(*d), body);
}

// --- Maps --------------------------------------------------------------------------------------

TEST_F(DlgResource, MapsListNamesInFileOrderKeepTheLaterOfOneIdAndPreferNodeHolders) {
    // The clashes are deliberate. Nodes 0 and 1 share the name "twin", nodes 0 and 2 share the id
    // "a", and the child id "shared" is used both in folder f and in the branch, which is node 3.
    Dlg model;
    model.mName = "maps.dlog";
    model.AddFolder(Folder("f", "F", {FolderChild("shared", "a")}));
    auto *branch = MakeNode<TestDlgNodeBranch>("br", nullptr, nullptr, "holder");
    branch->mChildSet.AddChild(Child("shared", nullptr, "kid"));
    model.AddNode(MakeNode<TestDlgNodeLeaf>("a", nullptr, nullptr, "twin"));
    model.AddNode(MakeNode<TestDlgNodeLeaf>("b", nullptr, nullptr, "twin"));
    model.AddNode(MakeNode<TestDlgNodeLeaf>("a", nullptr, nullptr, "later"));
    model.AddNode(branch);
    const std::string body = Written(model);
    Dlg *d = Load("maps.dlog", body, model);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->mNodes.GetSize(), 4) << "both nodes of one id stay";
    // at() throws if the load put no such name into the map, which also fails the test.
    const auto &twins = d->mNodeNameMap.at(Symbol("twin"));
    ASSERT_EQ(twins.GetSize(), 2);
    EXPECT_EQ(twins[0].get(), d->mNodes[0].get());
    EXPECT_EQ(twins[1].get(), d->mNodes[1].get());
    // The id map keeps one node for an id, and the later one replaces the earlier. Node 0 can
    // still be reached by position and by name.
    EXPECT_EQ(d->FindNode(ObjID("a")), d->mNodes[2].get()) << "the later node of one id";
    mLog.Clear();
    EXPECT_EQ(d->FindNodeByName(Symbol("twin")), d->mNodes[0].get());
    EXPECT_EQ(CountLines("Warning, found > 1 dialog node with name \"\""), 1);
    EXPECT_EQ(d->FindNodeByName(Symbol("later")), d->mNodes[2].get());
    // The count runs from the last Clear, so a value still at 1 means that the second look-up
    // added no warning.
    EXPECT_EQ(CountLines("Warning, found > 1 dialog node with name \"\""), 1) << "one name, one node: no warning";
    DlgNode *holder = nullptr;
    DlgFolder *folder = nullptr;
    // The answer comes in two pointers: the one for the holder's kind is set and the other is
    // null. Callers have to test which.
    ASSERT_TRUE(d->FindChildOwner(ObjID("shared"), &holder, &folder));
    EXPECT_EQ(holder, d->mNodes[3].get()) << "nodes are mapped after folders";
    EXPECT_EQ(folder, nullptr);

    // Reading into a dialog that holds nodes deletes them first (the sanitiser sees the rest).
    Dlg again;
    BuildNested(again);
    ASSERT_EQ(Read(body, again, model), eMetaOpSucceed);
    EXPECT_EQ(again.mNodes.GetSize(), 4);
    // The old and the new dialog both have four nodes, so the count above cannot tell them apart.
    // The inner node l1 existed only in the old one, and its absence shows that the id map was
    // emptied too.
    EXPECT_EQ(again.FindNode(ObjID("l1")), nullptr);
    EXPECT_EQ(again.GetNumFolders(), 1);
}

// --- Queries and walks ---------------------------------------------------------------------------

class DlgWalks : public DlgResource {
protected:
    // Works on a dialog built in memory, so these tests depend on neither the reader nor the
    // writer.
    void SetUp() override {
        DlgResource::SetUp();
        BuildNested(mDlg);
    }
    // The test framework creates a new fixture for each test, so edits to the links in one test do
    // not reach the next.
    Dlg mDlg;
};

// From l2 the climb goes to l1, which is first in its chain; its prev c-1 is held by b1, so it
// goes on from there. b1 is first too, but its prev fc-n is held by a folder, which ends the climb
// at b1. Starting from a child begins at the node holding it.
TEST_F(DlgWalks, FindChainFirstNodeClimbsThroughEveryNestingLevel) {
    for (const char *start : {"l2", "l1", "b1", "l3", "c-1", "c-2"})
        EXPECT_EQ(mDlg.FindChainFirstNode(ObjID(start)), mDlg.FindNode(ObjID("b1"))) << start;
    EXPECT_EQ(mDlg.FindChainFirstNode(ObjID("nothing")), nullptr);
}

TEST_F(DlgWalks, AMissingOwningChildEndsTheClimbWithTheErrorLine) {
    // This node claims to be first in a chain, but the child it names does not exist.
    // "after-orphan" reaches the break through it, while "dangling" breaks at once on a prev that
    // names no node. Each failed climb logs one line, hence the count of 2.
    mDlg.AddNode(MakeNode<TestDlgNodeLeaf>("orphan", "no-such-child", nullptr, "o", 0x4));
    mDlg.AddNode(MakeNode<TestDlgNodeLeaf>("after-orphan", "orphan", nullptr, "o"));
    mDlg.AddNode(MakeNode<TestDlgNodeLeaf>("dangling", "no-such-node", nullptr, "d"));
    mLog.Clear();
    EXPECT_EQ(mDlg.FindChainFirstNode(ObjID("after-orphan")), nullptr);
    EXPECT_EQ(mDlg.FindChainFirstNode(ObjID("dangling")), nullptr);
    EXPECT_EQ(CountLines("Error, node chain ended abruptly when traversing backwards in Dlg::FindChainFirstNode", 0), 2);
}

TEST_F(DlgWalks, LookUpsOfHoldersChildrenAndChains) {
    EXPECT_TRUE(mDlg.GetNodeIDForObj(ObjID("fc-n")).IsNull()) << "a folder child's holder is no node";
    EXPECT_EQ(mDlg.GetNodeIDForObj(ObjID("c-2")), ObjID("b1"));
    EXPECT_EQ(mDlg.FindChild(ObjID("c-1"))->mName, Symbol("choice-1"));
    EXPECT_EQ(mDlg.FindNodeChildByName(Symbol("choice-2")), mDlg.FindChild(ObjID("c-2")));
    EXPECT_EQ(mDlg.FindOwningChild(ObjID("l2")), mDlg.FindChild(ObjID("c-1")));
    // The answer is the child that starts the chain, not one that the chain passes: l3 goes back
    // to b1, and b1's prev is fc-n.
    EXPECT_EQ(mDlg.FindOwningChild(ObjID("l3")), mDlg.FindChild(ObjID("fc-n")));
    EXPECT_EQ(mDlg.FindChildByChainStart(ObjID("l1")), mDlg.FindChild(ObjID("c-1")));
    EXPECT_EQ(mDlg.FindFolderOfChainStart(ObjID("b1")), mDlg.GetFolder(0));
    EXPECT_EQ(mDlg.FindFolderOfChild(ObjID("fc-n")), mDlg.GetFolder(0));
    EXPECT_EQ(mDlg.GetNextNodeID(ObjID("c-1")), ObjID("l1"));
    EXPECT_EQ(mDlg.GetPrevNodeID(ObjID("l2")), ObjID("l1"));
    // The start may be a child id, in which case the search begins at the node it links to: c-1
    // leads to l1 and then l2. The null stop id lets it run to the chain's end.
    EXPECT_EQ(mDlg.FindNodeInChain(ObjID("l2"), ObjID("c-1"), DlgObjID()), mDlg.FindNode(ObjID("l2")));
    EXPECT_EQ(mDlg.FindNodeInChain(ObjID("l2"), ObjID("l1"), ObjID("l2")), nullptr) << "the stop id comes first";
    // The dialog's own id counts as contained, as do the ids of its folders.
    EXPECT_TRUE(mDlg.ContainsObject(ObjID("dlg-nested")));
    EXPECT_TRUE(mDlg.ContainsObject(ObjID("folder-n")));
    EXPECT_FALSE(mDlg.ContainsObject(ObjID("nothing")));
    EXPECT_EQ(mDlg.GetObjectClassDescription(ObjID("c-1")), GetMetaClassDescription<TestDlgChild>());
    EXPECT_EQ(mDlg.GetObjectClassDescription(ObjID("fc-n")), GetMetaClassDescription<DlgFolderChild>());
    Set<DlgObjID, DlgObjIDLess> ids;
    mDlg.CollectNodeIDsOfType(ids, 18);
    EXPECT_EQ(ids.GetSize(), 4);
    // The set still holds four node ids at this point. Ending with two shows that the call
    // replaces the content; adding to it would have given six.
    mDlg.CollectChildIDsOfNode(ObjID("b1"), ids);
    EXPECT_EQ(ids.GetSize(), 2);
}

// Types 0 and 17 both take every reached node, 2 takes the branch and 3 the leaves, while 5
// matches nothing here. The order is that of the walk: a branch comes first, then the chains of
// its children, then its successor, so l3 follows l2.
TEST_F(DlgWalks, CollectNodesOfTypeWalksFromTheFoldersChildChainsFirst) {
    struct Case {
        int32_t type;
        std::vector<const char *> ids;
    };
    const Case cases[] = {{0, {"b1", "l1", "l2", "l3"}}, {17, {"b1", "l1", "l2", "l3"}}, {2, {"b1"}},
                          {3, {"l1", "l2", "l3"}},        {5, {}}};
    for (const Case &c : cases) {
        DCArray<Ptr<DlgNode>> nodes;
        mDlg.CollectNodesOfType(nodes, c.type);
        ASSERT_EQ(nodes.GetSize(), static_cast<int32_t>(c.ids.size())) << c.type;
        for (size_t i = 0; i < c.ids.size(); ++i)
            EXPECT_EQ(nodes[static_cast<int32_t>(i)]->GetID(), ObjID(c.ids[i])) << c.type << " " << i;
        // The walk keeps its target and filter in members of the dialog. They must be back at
        // their idle values (null and 19) afterwards, or the pointer would outlive the local array
        // it refers to.
        EXPECT_EQ(mDlg.mpWalkCollection, nullptr);
        EXPECT_EQ(mDlg.mWalkTypeFilter, 19);
    }
    // This node is in mNodes and in the id map, but no link leads to it.
    mDlg.AddNode(MakeNode<TestDlgNodeLeaf>("unreached", nullptr, nullptr, "u"));
    DCArray<Ptr<DlgNode>> all;
    mDlg.CollectNodesOfType(all, 0);
    EXPECT_EQ(all.GetSize(), 4) << "nodes no folder child leads to are not collected";
}

TEST_F(DlgWalks, ClassifyReachableAnswersTheLastActionOrDataNode) {
    EXPECT_EQ(mDlg.ClassifyReachable(ObjID("b1")), 2);
    // The leaf's class flags are a static, so this changes the answer for all leaf nodes at once,
    // including l3, which the walk from b1 reaches last. With 0x04 the answer is 3.
    TestDlgNodeLeaf::sClassFlags = 0x04;
    EXPECT_EQ(mDlg.ClassifyReachable(ObjID("b1")), 3);
    TestDlgNodeLeaf::sClassFlags = 0x08;
    EXPECT_EQ(mDlg.ClassifyReachable(ObjID("b1")), 1) << "neither flag: unspecified";
    // The static outlives this test, so it has to be set to 0x01 again. With 0x08 left behind, the
    // looping-links test would get 1 for its leaf nodes instead of 2.
    TestDlgNodeLeaf::sClassFlags = 0x01;
    EXPECT_EQ(mDlg.ClassifyReachableFromObject(ObjID("fc-n")), 2) << "a folder child starts at its chain";
    EXPECT_EQ(mDlg.ClassifyReachableFromObject(ObjID("c-2")), 2) << "a node's child starts at the node";
    EXPECT_EQ(mDlg.ClassifyReachableFromObject(ObjID("nothing")), 1);
}

// Climbs and walks remember where links led; an edit of the links, made through the dialog or
// directly on a node, is followed at once.
TEST_F(DlgWalks, ClimbsAndWalksFollowEditsOfTheLinks) {
    mDlg.AddFolder(Folder("folder-2", "Second", {FolderChild("fc-2", "top2")}));
    mDlg.AddNode(MakeNode<TestDlgNodeLeaf>("top2", "fc-2", nullptr, "top", 0x4));
    mDlg.AddNode(MakeNode<TestDlgNodeLeaf>("extra", nullptr, nullptr, "extra"));
    // The new folder child fc-2 has to be in the child map, or the climb from top2 would not find
    // its holder.
    mDlg.RebuildChildParentMap();
    DlgNode *b1 = mDlg.FindNode(ObjID("b1"));
    DlgNode *l1 = mDlg.FindNode(ObjID("l1"));
    DlgNode *l2 = mDlg.FindNode(ObjID("l2"));
    DlgNode *top2 = mDlg.FindNode(ObjID("top2"));
    ASSERT_TRUE(b1 != nullptr && l1 != nullptr && l2 != nullptr && top2 != nullptr);
    const auto collected = [this]() {
        DCArray<Ptr<DlgNode>> nodes;
        mDlg.CollectNodesOfType(nodes, 0);
        std::vector<DlgObjID> ids;
        for (const Ptr<DlgNode> &node : nodes)
            ids.push_back(node->GetID());
        return ids;
    };
    for (int round = 0; round < 2; ++round) { // the second round runs on what the first remembered
        EXPECT_EQ(mDlg.FindChainFirstNode(ObjID("l2")), b1) << round;
        EXPECT_EQ(mDlg.FindChainFirstNode(ObjID("top2")), top2) << round;
        EXPECT_EQ(collected(), (std::vector<DlgObjID>{ObjID("b1"), ObjID("l1"), ObjID("l2"), ObjID("l3"), ObjID("top2")})) << round;
    }

    // A previous-node link changed on the node itself.
    l2->mPrev.mDlgObjID = ObjID("top2");
    EXPECT_EQ(mDlg.FindChainFirstNode(ObjID("l2")), top2);
    l2->mPrev.mDlgObjID = ObjID("l1");
    EXPECT_EQ(mDlg.FindChainFirstNode(ObjID("l2")), b1);
    // A next-node link changed on the node itself: the walk takes the new node.
    l2->mNext.mDlgObjID = ObjID("extra");
    EXPECT_EQ(collected(),
              (std::vector<DlgObjID>{ObjID("b1"), ObjID("l1"), ObjID("l2"), ObjID("extra"), ObjID("l3"), ObjID("top2")}));
    // The first-in-chain flag cleared: l1's previous id names no node, so the climb breaks.
    l1->mFlags.Clear(DlgNode::eFirstInChain);
    mLog.Clear();
    EXPECT_EQ(mDlg.FindChainFirstNode(ObjID("l2")), nullptr);
    EXPECT_EQ(CountLines("Error, node chain ended abruptly when traversing backwards in Dlg::FindChainFirstNode", 0), 1);
    l1->mFlags.Set(DlgNode::eFirstInChain);
    EXPECT_EQ(mDlg.FindChainFirstNode(ObjID("l2")), b1);
    // The owning child handed to a folder through the dialog: l1's chain is now outermost.
    mDlg.SetChildParent(ObjID("c-1"), ObjID("folder-2"));
    EXPECT_EQ(mDlg.FindChainFirstNode(ObjID("l2")), l1);
}

TEST_F(DlgWalks, FindPathToAnswersThePathFromTheDialogDown) {
    DCArray<DlgObjID> path;
    // The dialog itself is the first step of a path, so asking for its own id gives a path of one.
    ASSERT_TRUE(mDlg.FindPathTo(path, ObjID("dlg-nested")));
    ASSERT_EQ(path.GetSize(), 1);
    ASSERT_TRUE(mDlg.FindPathTo(path, ObjID("l2")));
    // The path replaces the single entry left from the call above. The node's child c-1 is a step
    // of its own, but the folder child fc-n is not listed: the path goes from folder-n directly to
    // b1.
    const char *expected[] = {"dlg-nested", "folder-n", "b1", "c-1", "l1", "l2"};
    ASSERT_EQ(path.GetSize(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(path[i], ObjID(expected[i])) << i;
    // A failed search also empties the array, so nothing of the previous path can be mistaken for
    // a result.
    EXPECT_FALSE(mDlg.FindPathTo(path, ObjID("nothing")));
    EXPECT_EQ(path.GetSize(), 0);
}

TEST_F(DlgWalks, VisitFromGoesDepthFirstAndPrintObjectIndentsByDepth) {
    std::vector<DlgObjID> visited;
    mLog.Clear();
    // PrintObject takes its indent from the dialog's current walk depth, so it is called from
    // inside the visit. Called afterwards it would print at depth 0.
    mDlg.VisitFrom(ObjID("folder-n"), [&](const DlgObjID &id) {
        visited.push_back(id);
        mDlg.PrintObject(id);
    });
    // A holder comes before its children, a child before the chain it starts, and that chain is
    // finished before the next child. So c-2 follows l2, and l3 comes last, after all of b1's
    // content.
    const char *order[] = {"folder-n", "fc-n", "b1", "c-1", "l1", "l2", "c-2", "l3"};
    ASSERT_EQ(visited.size(), 8u);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(visited[i], ObjID(order[i])) << i;
    EXPECT_EQ(CountLines("Folder: \"\", ID: "), 1);
    EXPECT_EQ(CountLines("\tDlgFolderChild \"\", ID: "), 1);
    // The counts match from the start of a line, tabs included. A plain substring search would
    // find the two deeper lines here as well and give 2 instead of 0.
    EXPECT_EQ(CountLines("\tTestDlgChild \"\", ID: "), 0) << "the branch's children sit one level deeper";
    EXPECT_EQ(CountLines("\t\tTestDlgChild \"\", ID: "), 2);
    EXPECT_EQ(CountLines("\t\t \"\", ID: "), 2) << "the inner chain's two nodes";
    EXPECT_EQ(CountLines("\t \"\", ID: "), 2) << "the branch and the node after it";
    // The depth is back at zero, so a later walk or print starts without a leftover indent.
    EXPECT_EQ(mDlg.mWalkDepth, 0);
}

TEST_F(DlgWalks, LoopingLinksEndWalksWithAnErrorInsteadOfHanging) {
    Dlg cyclic;
    cyclic.AddFolder(Folder("f", "F", {FolderChild("fc", "x")}));
    // The nodes x and y name each other in both directions and neither is marked first, so
    // following next or prev runs round without end unless the code stops it.
    cyclic.AddNode(MakeNode<TestDlgNodeLeaf>("x", "y", "y", "x"));
    cyclic.AddNode(MakeNode<TestDlgNodeLeaf>("y", "x", "x", "y"));
    cyclic.RebuildChildParentMap();
    mLog.Clear();
    DCArray<Ptr<DlgNode>> nodes;
    cyclic.CollectNodesOfType(nodes, 0);
    EXPECT_TRUE(Logged("Error, dialog node links loop in Dlg::WalkFrom"));
    // The climb gives up with the same message and the same null as a broken chain, so a caller
    // need not treat loops separately.
    EXPECT_EQ(cyclic.FindChainFirstNode(ObjID("x")), nullptr);
    EXPECT_EQ(CountLines("Error, node chain ended abruptly when traversing backwards in Dlg::FindChainFirstNode"), 1);
    EXPECT_EQ(cyclic.FindOwningChild(ObjID("x")), nullptr);
    DCArray<DlgObjID> path;
    EXPECT_FALSE(cyclic.FindPathTo(path, ObjID("nothing")));
    int visits = 0;
    cyclic.VisitFrom(ObjID("f"), [&](const DlgObjID &) { ++visits; });
    // The exact number of visits is left open; the bound only shows that the walk ends.
    EXPECT_LT(visits, 100);
    EXPECT_EQ(cyclic.ClassifyReachable(ObjID("x")), 2);
}

// --- Bad stored input ----------------------------------------------------------------------------

TEST_F(DlgResource, BadDialogsFailTheLoadAndLeaveNothingHalfRead) {
    Dlg model;
    BuildNested(model);
    model.mProjectID = 0;
    model.mLangDB.mProjectID = 0;
    const std::string body = ReadGenerated("nested.dlog.body");
    ASSERT_FALSE(body.empty());
    // The node count sits right after the folder; the first node's tag right after the count.
    const std::string leafTag = Sym(Symbol("TestDlgNodeLeaf"));
    const size_t leafAt = body.find(leafTag);
    ASSERT_NE(leafAt, std::string::npos);
    std::string unknown = body;
    // Only the 8 hash bytes are swapped and the empty text after them stays. All lengths and
    // offsets keep their values, so the class look-up is the one thing that can fail.
    unknown.replace(leafAt, 8, Sym(Symbol("NoSuchNode")).substr(0, 8));
    const std::string childTag = Sym(Symbol("TestDlgChild")).substr(0, 8);
    std::string unknownChild = body;
    unknownChild.replace(body.find(childTag), 8, Sym(Symbol("NoSuchChild")).substr(0, 8));
    // The first node stored is the branch b1, so the four bytes before its tag are the node count.
    const size_t nodeCountAt = body.find(Sym(Symbol("TestDlgNodeBranch"))) - 4;
    std::string hostile = body;
    // 268,435,455 nodes in a body that holds four: the read has to fail without first making room
    // for them all.
    hostile.replace(nodeCountAt, 4, U32(0x0FFFFFFF));
    std::string negative = body;
    // All bits set is -1 when the count is read as a signed number.
    negative.replace(nodeCountAt, 4, U32(0xFFFFFFFF));

    struct Case {
        const char *name;
        std::string bytes;
        const char *logged;
    };
    const Case cases[] = {{"unknown node tag", unknown, "Unknown dialog node class"},
                          {"unknown child tag", unknownChild, "Unknown dialog child class"},
                          {"hostile node count", hostile, nullptr},
                          {"negative node count", negative, nullptr}};
    for (const Case &c : cases) {
        mLog.Clear();
        Dlg into;
        EXPECT_EQ(Read(c.bytes, into, model), eMetaOpFail) << c.name;
        EXPECT_EQ(into.mNodes.GetSize(), 0) << c.name;
        // The folder is stored before the nodes and has been read by the time these cases fail, so
        // it has to be removed again.
        EXPECT_EQ(into.GetNumFolders(), 0) << c.name;
        EXPECT_TRUE(into.mNodeIDMap.empty()) << c.name;
        // Null means that no particular log line is required for the case.
        if (c.logged != nullptr) {
            EXPECT_TRUE(Logged(c.logged)) << c.name;
        }
    }
    EXPECT_EQ(Load("unknown.dlog", unknown, model), nullptr) << "the cache marks the entry failed";

    // Cut at every byte: every shorter file fails, none crashes.
    for (size_t length = 0; length < body.size(); length += (length < 200 ? 1 : 7)) {
        Dlg into;
        EXPECT_EQ(Read(body.substr(0, length), into, model), eMetaOpFail) << length;
        EXPECT_EQ(into.mNodes.GetSize(), 0) << length;
    }
}

// --- Language ------------------------------------------------------------------------------------

TEST_F(DlgResource, PairsOfAnObjectAndItsDialogStartEmptyAndHandlesFindLoadedDialogsById) {
    // The pairs are const, so what is checked is what their default constructors set.
    const DlgObjIDAndDlg pair;
    EXPECT_TRUE(pair.mID.IsNull());
    EXPECT_TRUE(pair.mDlg.IsNull());
    const DlgNodeAndDlg node;
    EXPECT_EQ(node.mpNode.get(), nullptr);
    EXPECT_TRUE(node.mDlg.IsNull());

    Dlg model;
    BuildEmpty(model);
    Dlg *loaded = Load("empty.dlog", Written(model), model);
    ASSERT_NE(loaded, nullptr);
    model.mDlgObjID = ObjID("the model"); // the loaded dialog alone has the id now
    EXPECT_TRUE(Dlg::IsDlgEnabled(Ptr<Dlg>(loaded)));
    // A null pointer is an accepted argument and counts as not enabled.
    EXPECT_FALSE(Dlg::IsDlgEnabled(Ptr<Dlg>()));
    const Handle<Dlg> found = Dlg::FindHandleByID(ObjID("dlg-empty"));
    EXPECT_EQ(found.GetObject(), loaded);
    EXPECT_EQ(found.GetObjectName(), String("empty.dlog"));
    // The dialog has no switch of its own in this test: the excluded flag on its embedded database
    // is what disables it, and that also hides it from the search by id.
    loaded->mLangDB.mFlags.Set(LanguageDB::kExcluded);
    EXPECT_FALSE(loaded->IsEnabled());
    EXPECT_TRUE(Dlg::FindHandleByID(ObjID("dlg-empty")).IsNull()) << "a disabled dialog is not found";
}

TEST_F(DlgResource, AnExternalDatabaseIsNamedByTheDialogAndTheLanguageAndFallsBack) {
    Dlg model;
    model.mName = "Intro.dlog";
    model.mFlags = Flags(Dlg::kExternalLanguageDB);
    const std::string body = Written(model);
    {
        // The inner block ends the database object's life before the dialog is loaded, so what
        // remains of it is the file.
        LanguageDB external;
        std::string ignored;
        ASSERT_TRUE(metastream_test::WriteBody<LanguageDB>(mFs.mDirectory, external, "intro_english.landb", ignored));
    }
    // Set before the load, since the load is what picks the external database. The dialog name
    // without its extension, an underscore and the language, all in lower case, turn "Intro.dlog"
    // and "English" into "intro_english.landb".
    GameEngine::GetPrefsSet()->SetKeyValue<String>(Symbol("Game Language"), String("English"));
    Dlg *d = Load("Intro.dlog", body, model);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->mhLangDB.GetObjectName(), String("intro_english.landb"));
    ASSERT_NE(d->GetLangDB(), nullptr);
    EXPECT_NE(d->GetLangDB(), &d->mLangDB) << "the file exists: its database answers";
    EXPECT_FALSE(d->mLangDB.IsInDatabaseList()) << "the embedded records take no part in look-ups";
    // The search also works with the external database, not just with the embedded one.
    EXPECT_EQ(Dlg::FindByLanguageDB(d->GetLangDB()).get(), d);

    // A static call that reaches the loaded dialogs. The handle takes the new name even though no
    // German file exists, and GetLangDB decides afterwards which database answers.
    Dlg::OnGameLanguageChanged(String("German"));
    EXPECT_EQ(d->mhLangDB.GetObjectName(), String("intro_german.landb"));
    EXPECT_EQ(d->GetLangDB(), &d->mLangDB) << "a missing file falls back to the embedded database";

    Dlg plain;
    plain.mName = "plain.dlog";
    plain.SetLanguage(String("english"));
    EXPECT_TRUE(plain.mhLangDB.IsNull()) << "without bit 0x4 nothing changes";
    EXPECT_EQ(plain.GetLangDB(), &plain.mLangDB);
}

// No language names no database: a dialog read where the preferences name no language (a tool
// that reads the game's files has none) looks for no "<dialog>_.landb", and its embedded database
// answers; an empty language later changes nothing either.
TEST_F(DlgResource, AnEmptyLanguageNamesNoExternalDatabase) {
    Dlg model;
    model.mName = "Talk.dlog";
    model.mFlags = Flags(Dlg::kExternalLanguageDB);
    const std::string body = Written(model);
    {
        // An English file is provided although no language is set at first. The null handle below
        // is thus due to the absent language and not to an absent file, and the later switch to
        // English has something to find.
        LanguageDB external;
        std::string ignored;
        ASSERT_TRUE(metastream_test::WriteBody<LanguageDB>(mFs.mDirectory, external, "talk_english.landb", ignored));
    }
    // The key is removed rather than set to an empty string, which tests the look-up of a
    // preference that does not exist.
    GameEngine::GetPrefsSet()->RemoveKey(Symbol("Game Language"));
    mLog.Clear();
    Dlg *d = Load("Talk.dlog", body, model);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->mhLangDB.IsNull());
    EXPECT_EQ(d->GetLangDB(), &d->mLangDB);
    EXPECT_FALSE(Logged("Unable to open")) << "no file of an empty language is looked for";
    EXPECT_FALSE(Logged("_.landb"));

    Dlg::OnGameLanguageChanged(String("english"));
    EXPECT_EQ(d->mhLangDB.GetObjectName(), String("talk_english.landb"));
    EXPECT_NE(d->GetLangDB(), &d->mLangDB);
    Dlg::OnGameLanguageChanged(String(""));
    EXPECT_EQ(d->mhLangDB.GetObjectName(), String("talk_english.landb")) << "an empty language changes nothing";
    EXPECT_NE(d->GetLangDB(), &d->mLangDB);
    EXPECT_FALSE(Logged("_.landb"));
}

} // namespace

// --- Object state ----------------------------------------------------------------------------------

namespace {

// zlib's crc32 goes on from an earlier result: folding "ab" and then "c" gives the same as folding
// "abc" at once. The expected value can therefore be built piece by piece.
uint32_t Fold(uint32_t crc, const std::string &bytes) {
    return static_cast<uint32_t>(crc32(crc, reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size())));
}
// An id goes into the state as its bare 8 bytes, without the text length that Sym adds for the
// stored form.
std::string Id8(const DlgObjID &id) {
    const uint64_t value = id.GetValue();
    return std::string(reinterpret_cast<const char *>(&value), 8);
}

TEST_F(DlgResource, OperationFifteenFoldsTheMembersFoldersAndNodesAsZlibDoes) {
    Dlg d;
    d.mDlgObjID = ObjID("dlg-crc");
    d.mTaskID = 2;
    d.mName = "crc.dlog";
    d.mProjectID = 7;
    d.mResourcePath = "p";
    d.mChronology = 3;
    d.mFlags = Flags(0x10);
    d.AddFolder(Folder("f", "F", {}, 4));
    d.AddNode(MakeNode<TestDlgNodeLeaf>("n", "prev", nullptr, "name", 0x4, 2));
    d.mNodes[0]->mTaskID = 5;

    // The members in their order, the embedded database by its own operation (it is not the
    // dialog's), the folder (id, no children, task, name) and the node (id, visibility conditions,
    // object properties, task, both links, name, flags, chain-context type).
    uint32_t crc = Fold(0, Id8(d.GetID()) + U32(2) + "crc.dlog" + U32(1) + Id8(DlgObjID()));
    MetaOpObjectStateData database;
    // The database's operation starts from the value reached so far and hands back the continued
    // one. Starting it at zero would lose the members folded before it.
    database.mCrc = crc;
    PerformMetaOperation(&d.mLangDB, GetMetaClassDescription<LanguageDB>(), nullptr, eMetaOpObjectState, &database);
    crc = Fold(database.mCrc, U32(7) + "p" + U32(3) + U32(0x10));
    crc = Fold(crc, Id8(ObjID("f")) + U32(4) + Id8(ObjID("F")));
    // The evaluation limit of a node on which nothing has set one; MakeNode leaves it alone.
    const int32_t evals = -999;
    crc = Fold(crc, Id8(ObjID("n")) + std::string(1, '\0') + U32(0) + U32(0) + U32(static_cast<uint32_t>(evals)) + U32(0) +
                        U32(5) + Id8(ObjID("prev")) + U32(2) + Id8(DlgObjID()) + U32(2) + Id8(ObjID("name")) + U32(0x4) + U32(2));

    MetaOpObjectStateData state;
    EXPECT_EQ(PerformMetaOperation(&d, GetMetaClassDescription<Dlg>(), nullptr, eMetaOpObjectState, &state),
              eMetaOpSucceed);
    EXPECT_EQ(state.mCrc, crc);
}

} // namespace

// --- The demo's dialogs --------------------------------------------------------------------------

namespace {

TEST_F(DlgResource, TheDemoRecipesGiveTheGeneratorsBytesAndLoad) {
    int recipes = 0;
    for (const auto &entry : std::filesystem::directory_iterator(DLOG_DEMO_DIR)) {
        const std::string name = entry.path().filename().string();
        // ".dlog.txt" has 9 characters. The length is tested first, because a shorter name would
        // make the unsigned subtraction wrap and substr throw.
        if (name.size() < 9 || name.substr(name.size() - 9) != ".dlog.txt")
            continue;
        ++recipes;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        Dlg dialog;
        std::string error;
        ASSERT_TRUE(dialog_recipe::ReadDialog(text.str(), dialog, error)) << name << ": " << error;
        const std::string generated = ReadGenerated("demo-" + name + ".body");
        ASSERT_FALSE(generated.empty()) << name;
        EXPECT_EQ(Written(dialog), generated) << name;
        // Drops the four characters of ".txt", so "a.dlog.txt" is loaded as "a.dlog".
        const std::string file = name.substr(0, name.size() - 4);
        Dlg *loaded = Load(file, generated, dialog);
        ASSERT_NE(loaded, nullptr) << name;
        EXPECT_EQ(loaded->GetNumFolders(), dialog.GetNumFolders());
    }
    // Without this, a folder holding no recipes would let the loop above pass without checking
    // anything.
    EXPECT_GE(recipes, 1);

    DlgSystemSettings settings(false);
    std::string error;
    // A settings line gives the kind, a category number and a property file; the text after '#' is
    // ignored. The two lines land in different maps, one group in each.
    EXPECT_TRUE(dialog_recipe::ReadSettings("user 1001 demo_logic.prop\nproduction 12 text.prop # text nodes\n", settings,
                                            error))
        << error;
    ASSERT_EQ(settings.mPropsMapUser.GetNumGroupDefinitions(), 1);
    EXPECT_EQ(settings.mPropsMapProduction.GetGroupDefinition(0)->mGroupCat, 12);
    // Only the first word differs from the accepted form, so the unknown kind is what makes the
    // reader refuse.
    EXPECT_FALSE(dialog_recipe::ReadSettings("users 1 a.prop\n", settings, error));
    Dlg refused;
    EXPECT_FALSE(dialog_recipe::ReadDialog("dialog a.dlog a\nleaf n x - - 0\n", refused, error));
}

} // namespace

// --- Language look-ups on dialog files ------------------------------------------------------------

namespace {

TEST_F(DlgResource, TheLookupMapAndTheRecordSearchFindLinesOfALoadedDialogFile) {
    Dlg model;
    model.mDlgObjID = ObjID("talk");
    model.mName = "talk.dlog";
    const uint32_t first = MakeLanguageResID(1, 1, 2), second = MakeLanguageResID(1, 1, 3);
    for (uint32_t id : {first, second}) {
        // Indexing creates the record under its id. The record keeps the id in a field too, and
        // the two have to agree.
        LanguageRes &record = model.mLangDB.mLanguageResources[ULong32(id)];
        record.mID = id;
    }
    const std::string body = Written(model);
    Dlg *loaded = Load("talk.dlog", body, model);
    ASSERT_NE(loaded, nullptr);
    model.mLangDB.RemoveFromDatabaseList(); // only the loaded dialog's lines take part in searches
    model.mDlgObjID = ObjID("the model");
    ASSERT_NE(loaded->mLangDB.GetLanguageRes(second), nullptr);
    EXPECT_EQ(Dlg::FindByLanguageDB(&loaded->mLangDB).get(), loaded);

    const Handle<Dlg> handle(String("talk.dlog"));
    LanguageLookupMap map;
    map.UpdateDlg(handle);
    // Both lines of the dialog end up in one entry of the map, as two ids belonging to the same
    // dialog.
    ASSERT_EQ(map.mIDSets.GetSize(), 1);
    EXPECT_EQ(map.mIDSets[0].mAdditionalIDs.GetSize(), 2);
    EXPECT_EQ(map.FindDlg(first).GetObject(), loaded);
    LanguageDB *owner = nullptr;
    // The search gets no database to look in and reports through `owner` which one held the
    // record. With the model's database out of the list, a hit must come from the loaded dialog.
    EXPECT_EQ(LanguageDB::FindLanguageRes(second, &owner, false), loaded->mLangDB.GetLanguageRes(second));
    EXPECT_EQ(owner, &loaded->mLangDB);
}

} // namespace
