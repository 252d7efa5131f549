// Seeds of the dlog_file and dss_file targets that our writer makes: dialogs of the tests' own
// node and child kinds (a nested dialog, one whose links loop, one whose objects all share one id,
// one taking its lines from a per-language database that does not exist) and dialog-system
// settings with groups of every category kind, and a dialog in which every engine node kind runs:
// sequences, conditionals and parallels whose children lead into chains of exchanges (with and
// without chores), chore, idle and jump nodes (named, to the parent, call and return, missing
// targets, another dialog). The generator's bodies (tools/generators/dlog_resources.py seeds) sit
// beside them (GeneratedSeeds).
#include <string>

#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Dialog/Graph/Dlg.h"
#include "Dialog/Graph/DlgNodeExchange.h"
#include "Dialog/Graph/DlgNodeKinds.h"
#include "Dialog/Graph/DlgObjectProps.h"
#include "tests/Dialog/Graph/DlgTestKinds.h"
#include "tools/fuzz-seeds/FuzzSeeds.h"

namespace fuzz_seeds {

namespace {

// The first input byte: the input as a body (0) or as the whole file (1); the second the form.
constexpr char kBody = 0, kWholeFile = 1;
constexpr char kPlainForm = 1; // "ERTM"

template <class Node> Node *MakeNode(const char *id, const char *prev, const char *next, uint32_t flags) {
    auto *node = new Node();
    node->mDlgObjID = DlgObjID(Symbol(id));
    node->mPrev.mDlgObjID = DlgObjID(Symbol(prev));
    if (next != nullptr)
        node->mNext.mDlgObjID = DlgObjID(Symbol(next));
    node->mFlags = Flags(flags);
    return node;
}

DlgFolder *FolderWithChain(const char *id, const char *head, const char *first) {
    auto *folder = new DlgFolder();
    folder->mDlgObjID = DlgObjID(Symbol(id));
    folder->mName = Symbol(id);
    auto *child = new DlgFolderChild();
    child->mDlgObjID = DlgObjID(Symbol(head));
    child->SetLink(DlgObjID(Symbol(first)));
    folder->AddChild(child);
    return folder;
}

void PutDialog(const std::string &name, Dlg &dialog) {
    const std::string file = WriteStream(name + ".dlog", false, [&](MetaStream &out) {
        return PerformMetaSerialize(&dialog, &out);
    });
    for (const char *target : {"dlog_file", "dlog_run", "dlog_query"}) {
        Put(target, "written-" + name, std::string{kBody, kPlainForm} + PlainBody(file));
        Put(target, "whole-" + name, std::string{kWholeFile, 0} + file);
    }
}

template <class Child> Child *AddChild(DlgChildSet &set, const char *id, const char *link) {
    auto *child = new Child();
    child->mDlgObjID = DlgObjID(Symbol(id));
    child->mLink.mDlgObjID = DlgObjID(Symbol(link));
    child->mName = Symbol(id);
    set.AddChild(child);
    return child;
}

template <class Node> Node *Flow(Dlg &dlg, const char *id, const char *prev, const char *next) {
    auto *node = new Node();
    node->mDlgObjID = DlgObjID(Symbol(id));
    if (prev != nullptr)
        node->mPrev.mDlgObjID = DlgObjID(Symbol(prev));
    if (next != nullptr)
        node->mNext.mDlgObjID = DlgObjID(Symbol(next));
    node->mName = Symbol(id);
    dlg.AddNode(node);
    return node;
}

DlgNodeJump *FlowJump(Dlg &dlg, const char *id, const char *prev, const char *next, const char *name,
                      int32_t behavior, int32_t targetClass = DlgNodeJump::eToName) {
    auto *jump = Flow<DlgNodeJump>(dlg, id, prev, next);
    if (name != nullptr)
        jump->mJumpToName = Symbol(name);
    jump->mJumpBehavior = behavior;
    jump->mJumpTargetClass = targetClass;
    return jump;
}

// start -> seq (shuffled, looping: an exchange with a chore, one with lines only, an element
// used indefinitely) -> cond (a hidden case, then a case calling "shared") -> par (a chore node
// and an idle node side by side) -> a jump to the parent inside an element chain -> a named jump
// into "other.dlog" -> exit; "shared" ends with a return; a jump to a missing name; a call whose
// chain exits.
void FlowDialog() {
    Dlg flow;
    flow.mDlgObjID = DlgObjID(Symbol("flow"));
    flow.mName = "flow.dlog";
    flow.AddFolder(FolderWithChain("flow-folder", "flow-head", "start"));
    Flow<DlgNodeStart>(flow, "start", "flow-head", "seq");
    auto *seq = Flow<DlgNodeSequence>(flow, "seq", "start", "cond");
    seq->mPlaybackMode = DlgNodeSequence::eShuffle;
    seq->mLifetimeMode = DlgNodeSequence::eLooping;
    AddChild<DlgNodeSequence::Element>(seq->mElements, "el-first", "say")->mPlayPosition =
        DlgNodeSequence::Element::eFirst;
    AddChild<DlgNodeSequence::Element>(seq->mElements, "el-lines", "lines")->mRepeat = DlgNodeSequence::Element::eTwo;
    AddChild<DlgNodeSequence::Element>(seq->mElements, "el-always", "up-1")->mRepeat =
        DlgNodeSequence::Element::eIndefinitely;
    auto *say = Flow<DlgNodeExchange>(flow, "say", "el-first", nullptr);
    say->mhChore = Handle<Chore>(String("talk.chore"));
    auto *lines = Flow<DlgNodeExchange>(flow, "lines", "el-lines", nullptr);
    DlgLineCollection *collection = lines->GetOrCreateLineCollection();
    for (int32_t id : {1, 2}) {
        (void)collection->mLines[id];
        lines->mEntries.Add(DlgNodeExchange::Entry{id, DlgNodeExchange::Entry::eLine});
    }
    Flow<DlgNodeText>(flow, "up-1", "el-always", "up-2");
    FlowJump(flow, "up-2", "up-1", nullptr, nullptr, DlgNodeJump::eJumpAndExecute, DlgNodeJump::eToParent);
    auto *cond = Flow<DlgNodeConditional>(flow, "cond", "seq", "par");
    AddChild<DlgConditionalCase>(cond->mCases, "case-hidden", "lost")->mVisCond.mScriptVisCond = "false";
    AddChild<DlgConditionalCase>(cond->mCases, "case-call", "call");
    FlowJump(flow, "call", "case-call", nullptr, "shared", DlgNodeJump::eJumpExecuteAndReturn);
    Flow<DlgNodeText>(flow, "shared", nullptr, "back");
    FlowJump(flow, "back", "shared", nullptr, nullptr, DlgNodeJump::eReturn);
    FlowJump(flow, "lost", "case-hidden", nullptr, "nowhere", DlgNodeJump::eJumpAndExecute);
    auto *par = Flow<DlgNodeParallel>(flow, "par", "cond", "away");
    AddChild<DlgNodeParallel::PElement>(par->mPElements, "pel-chore", "walk");
    AddChild<DlgNodeParallel::PElement>(par->mPElements, "pel-idle", "lean");
    auto *walk = Flow<DlgNodeChore>(flow, "walk", "pel-chore", nullptr);
    walk->mChore = Handle<Chore>(String("wave.chore"));
    walk->mPriority = 50;
    auto *lean = Flow<DlgNodeIdle>(flow, "lean", "pel-idle", nullptr);
    lean->mhIdle = Handle<Chore>(String("idle.chore"));
    auto *away = FlowJump(flow, "away", "par", "end", "there", DlgNodeJump::eJumpAndExecute);
    away->mhJumpToDlg = Handle<Dlg>(String("fuzz.dlog"));
    Flow<DlgNodeExit>(flow, "end", "away", nullptr);
    FlowJump(flow, "leave-call", nullptr, nullptr, "leave", DlgNodeJump::eJumpExecuteAndReturn);
    Flow<DlgNodeExit>(flow, "leave", nullptr, nullptr);
    PutDialog("flow_kinds", flow);
}

} // namespace

void DialogSeeds() {
    dlg_test::RegisterDlgTestKinds();
    {
        Dlg nested;
        nested.mDlgObjID = DlgObjID(Symbol("nested"));
        nested.mName = "nested.dlog";
        nested.AddFolder(FolderWithChain("root", "head", "branch"));
        auto *branch = MakeNode<dlg_test::TestDlgNodeBranch>("branch", "head", "after", 0x4);
        for (const char *id : {"c1", "c2"}) {
            auto *child = new dlg_test::TestDlgChild();
            child->mDlgObjID = DlgObjID(Symbol(id));
            child->SetLink(DlgObjID(Symbol(id[1] == '1' ? "inner" : "none")));
            child->mDlgObjectProps.GetProps(1)->SetKeyValue<int32_t>(Symbol("shown"), 1);
            branch->mChildSet.AddChild(child);
        }
        branch->mVisCond.mScriptVisCond = "return seen";
        nested.AddNode(branch);
        nested.AddNode(MakeNode<dlg_test::TestDlgNodeLeaf>("inner", "c1", "inner2", 0x4));
        nested.AddNode(MakeNode<dlg_test::TestDlgNodeLeaf>("inner2", "inner", nullptr, 0));
        nested.AddNode(MakeNode<dlg_test::TestDlgNodeLeaf>("after", "branch", nullptr, 0));
        PutDialog("nested", nested);
    }
    {
        Dlg looping;
        looping.mName = "looping.dlog";
        looping.AddFolder(FolderWithChain("f", "h", "x"));
        looping.AddNode(MakeNode<dlg_test::TestDlgNodeLeaf>("x", "y", "y", 0));
        looping.AddNode(MakeNode<dlg_test::TestDlgNodeLeaf>("y", "x", "x", 0x4));
        PutDialog("looping", looping);
    }
    {
        Dlg same;
        same.mDlgObjID = DlgObjID(Symbol("one"));
        same.mName = "same.dlog";
        same.AddFolder(FolderWithChain("one", "one", "one"));
        auto *branch = MakeNode<dlg_test::TestDlgNodeBranch>("one", "one", "one", 0x4);
        auto *child = new dlg_test::TestDlgChild();
        child->mDlgObjID = DlgObjID(Symbol("one"));
        child->SetLink(DlgObjID(Symbol("one")));
        branch->mChildSet.AddChild(child);
        same.AddNode(branch);
        PutDialog("one_id", same);
    }
    {
        Dlg external;
        external.mName = "External.dlog";
        external.mFlags = Flags(Dlg::kExternalLanguageDB);
        PutDialog("external_language", external);
    }
    FlowDialog();
    {
        DlgSystemSettings settings(false);
        for (int32_t category : {1000, 1001, 1002, 12, 104}) {
            DlgObjectPropsMap::GroupDefinition *definition = settings.mPropsMapUser.AddGroupDefinition();
            definition->mGroupCat = category;
            definition->mhProps = Handle<PropertySet>(String("group.prop"));
        }
        DlgObjectPropsMap::GroupDefinition *old = settings.mPropsMapProduction.AddGroupDefinition();
        old->mVer = 1;
        old->mGroupCat = 3;
        const std::string file = WriteStream("settings.dss", false, [&](MetaStream &out) {
            return PerformMetaSerialize(&settings, &out);
        });
        Put("dss_file", "written-groups", std::string{kBody, kPlainForm} + PlainBody(file));
        Put("dss_file", "whole-groups", std::string{kWholeFile, 0} + file);
    }
}

} // namespace fuzz_seeds
