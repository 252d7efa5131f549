// Fuzz target for the graph dialog reader and its walks: arbitrary bytes become a dialog file
// "fuzz.dlog" in a memory-backed folder (FuzzStreamInput.h says how; the sample is a nested
// dialog our writer made, with a folder chain, a node with children and a chain below a child,
// of the tests' own node and child kinds, and one node of each of the engine's sixteen kinds with
// their children and conditions). The file is loaded through the object cache; for every id it
// holds (the dialog's, folders', children's and nodes'), the node look-up, the climb to the
// chain's first node and the reachable-node classification run, and the nodes of every type are
// collected; every node's kind is looked up in the kind registry and its language records are
// collected. Whatever the input (looping links, one id everywhere, cut files), nothing may crash,
// hang, leak or read outside its memory; every node the maps answer is one the dialog owns; after
// the cache is emptied no dialog is left in the dialog list.
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "Dialog/Graph/DlgConditionKinds.h"
#include "Dialog/Graph/DlgNodeExchange.h"
#include "Dialog/Graph/DlgNodeKinds.h"
#include "Resource/Rules/Rules.h"
#include "tests/Dialog/Graph/DlgTestKinds.h"

#include "FuzzDialogs.h"

using namespace dlg_test;

namespace {

using namespace FuzzDialogs;

template <class Node> Node *MakeNode(const char *id, const char *prev, const char *next, uint32_t flags) {
    auto *node = new Node();
    node->mDlgObjID = DlgObjID(Symbol(id));
    node->mPrev.mDlgObjID = DlgObjID(Symbol(prev));
    if (next != nullptr)
        node->mNext.mDlgObjID = DlgObjID(Symbol(next));
    node->mFlags = Flags(flags);
    return node;
}

// What each node of an engine kind carries: a child of every child kind, conditions of every kind
// and an exchange line, so that the class table names them all.
void DressEveryKind(DlgNode *node) {
    if (auto *choices = dynamic_cast<DlgNodeChoices *>(node)) {
        auto *choice = new DlgChoice();
        choice->AddCondition(new DlgConditionRule());
        choice->AddCondition(new DlgConditionTime());
        choices->mChoices.AddChild(choice);
        choices->mPreChoice.AddChild(new DlgChoicesChildPre());
        choices->mPostChoice.AddChild(new DlgChoicesChildPost());
    } else if (auto *conditional = dynamic_cast<DlgNodeConditional *>(node)) {
        // A case with a visibility rule on a game-logic key: the rule's item classes.
        auto *entry = new DlgConditionalCase();
        entry->mVisCond.GetRule()->mConditions.GetItem(String(kGameLogicItemName), true)->SetKeyValue<bool>(
            Symbol("Fuzz Key"), true);
        conditional->mCases.AddChild(entry);
    } else if (auto *logic = dynamic_cast<DlgNodeLogic *>(node)) {
        logic->mRule.mActions.GetItem(String(kGameLogicItemName), true)->SetKeyValue<bool>(Symbol("Fuzz Key"), true);
    } else if (auto *sequence = dynamic_cast<DlgNodeSequence *>(node)) {
        sequence->mElements.AddChild(new DlgNodeSequence::Element());
        sequence->mElemUseCriteria.mClassIDs.Insert(4);
    } else if (auto *parallel = dynamic_cast<DlgNodeParallel *>(node)) {
        parallel->mPElements.AddChild(new DlgNodeParallel::PElement());
    } else if (auto *wait = dynamic_cast<DlgNodeWait *>(node)) {
        wait->AddCondition(new DlgConditionInput());
    } else if (auto *exchange = dynamic_cast<DlgNodeExchange *>(node)) {
        exchange->GetOrCreateLineCollection()->mLines[1].miUniqueID = 1;
        exchange->mEntries.Add({1, DlgNodeExchange::Entry::eLine});
    }
}

void MakeSample(Dlg &sample) {
    sample.mDlgObjID = DlgObjID(Symbol("dlg"));
    sample.mName = "sample.dlog";
    auto *folder = new DlgFolder();
    folder->mDlgObjID = DlgObjID(Symbol("folder"));
    auto *head = new DlgFolderChild();
    head->mDlgObjID = DlgObjID(Symbol("head"));
    head->SetLink(DlgObjID(Symbol("branch")));
    folder->AddChild(head);
    sample.AddFolder(folder);
    auto *branch = MakeNode<TestDlgNodeBranch>("branch", "head", "after", 0x4);
    auto *child = new TestDlgChild();
    child->mDlgObjID = DlgObjID(Symbol("child"));
    child->SetLink(DlgObjID(Symbol("inner")));
    child->mVisCond.mScriptVisCond = "return true";
    branch->mChildSet.AddChild(child);
    sample.AddNode(branch);
    sample.AddNode(MakeNode<TestDlgNodeLeaf>("inner", "child", nullptr, 0x4));
    sample.AddNode(MakeNode<TestDlgNodeLeaf>("after", "branch", nullptr, 0));
    AddEveryKind(sample, DressEveryKind);
    DCArray<String> names;
    names.Add(String("missing.chore"));
    sample.mDependencies.SetResourceNames(names);
}

void Walk(Dlg &dialog) {
    std::set<const DlgNode *> owned;
    for (const Ptr<DlgNode> &node : dialog.mNodes)
        owned.insert(node.get());
    std::vector<DlgObjID> ids{dialog.GetID(), DlgObjID()};
    for (const Ptr<DlgFolder> &folder : dialog.mFolders) {
        ids.push_back(folder->GetID());
        for (const Ptr<DlgChild> &child : folder->mChildren)
            ids.push_back(child->GetID());
    }
    for (const Ptr<DlgNode> &node : dialog.mNodes) {
        ids.push_back(node->GetID());
        DCArray<DlgObjID> children;
        node->CollectObjectIDs(children, false);
        for (const DlgObjID &id : children)
            ids.push_back(id);
    }
    for (const DlgObjID &id : ids) {
        DlgNode *node = dialog.FindNode(id);
        Check(node == nullptr || owned.count(node) == 1);
        DlgNode *first = dialog.FindChainFirstNode(id);
        Check(first == nullptr || owned.count(first) == 1);
        const int32_t kind = dialog.ClassifyReachableFromObject(id);
        Check(kind >= 1 && kind <= 3);
        (void)dialog.FindOwningChild(id);
        DCArray<DlgObjID> path;
        if (dialog.FindPathTo(path, id))
            Check(path.GetSize() >= 1 && path[path.GetSize() - 1] == id);
    }
    for (int32_t type : {0, 2, 3, 17}) {
        DCArray<Ptr<DlgNode>> nodes;
        dialog.CollectNodesOfType(nodes, type);
        for (const Ptr<DlgNode> &node : nodes)
            Check(owned.count(node.get()) == 1);
    }
    // Kinds and language records: a node of an engine kind answers the registry's record of its id.
    Set<LanguageResProxy *> proxies;
    int32_t counted = 0;
    for (const Ptr<DlgNode> &node : dialog.mNodes) {
        if (DlgNodeClassInfo *own = node->GetClassInfo()) {
            Check(DlgNodeClassInfo::FindByTypeID(node->GetTypeID()).get() == own);
            Check(own->mClassFlags == node->GetClassFlags());
        }
        const int32_t n = node->CollectLangResProxies(proxies);
        Check(n >= 0);
        counted += n;
    }
    Check(proxies.GetSize() <= counted);
    int32_t visits = 0;
    dialog.VisitFrom(dialog.mFolders.GetSize() > 0 ? dialog.mFolders[0]->GetID() : dialog.GetID(),
                     [&](const DlgObjID &id) {
                         ++visits;
                         dialog.PrintObject(id);
                     });
    Check(dialog.mWalkDepth == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *sWorld = MakeWorld<Dlg>(
        "sample.dlog",
        [](World &) {
            RegisterDlgTestKinds();
            RegisterDlgNodeAndChildClasses();
        },
        MakeSample);
    if (!PutInput(*sWorld, data, size, "fuzz.dlog"))
        return 0;
    {
        Handle<Dlg> handle(String("fuzz.dlog"));
        if (Dlg *dialog = handle.GetObject())
            Walk(*dialog);
    }
    ReleaseInput(*sWorld);
    return 0;
}
