// Fuzz target for the look-ahead queries over graph dialogs: arbitrary bytes become "fuzz.dlog"
// in a memory-backed folder (FuzzStreamInput.h says how; the sample is a dialog our writer made
// with a choices node whose choices lead to exchanges, a cancel-choices node and one node of each
// of the sixteen kinds). The file is loaded through the object cache; from every node and every
// child of its first 16 nodes the queries run: the first node passing a criterion, every node
// of a type, unplayed content three choices deep, and every chain context's checks. Whatever the
// input, nothing may crash, hang, leak or read outside its memory; every node answered belongs
// to the dialog; no evaluation is left running; after the cache is emptied no dialog is left.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Dialog/Graph/DlgConditionKinds.h"
#include "Dialog/Graph/DlgNodeExchange.h"
#include "Dialog/Graph/DlgNodeKinds.h"
#include "Dialog/GraphRuntime/DlgNodeChainContext.h"

#include "FuzzDialogs.h"

namespace {

using namespace FuzzDialogs;

constexpr int32_t kMaxNodes = 128;
constexpr size_t kMaxStarts = 16;

DlgNodeCriteria Criteria(int32_t type, uint32_t flags) {
    DlgNodeCriteria criteria;
    criteria.mClassFlags.mFlags = flags;
    if (type != 0)
        criteria.mClassIDs.Insert(type);
    return criteria;
}

void MakeSample(Dlg &sample) {
    sample.mDlgObjID = DlgObjID(Symbol("dlg"));
    sample.mName = "sample.dlog";
    AddEveryKind(sample);
    AddNode<DlgNodeStart>(sample, "start", "pick")->mFlags.mFlags |= DlgNode::eFirstInChain;
    auto *pick = AddNode<DlgNodeChoices>(sample, "pick", "cancel");
    for (const char *target : {"x1", "x2"}) {
        auto *choice = new DlgChoice();
        choice->mDlgObjID = DlgObjID(Symbol((std::string("to-") + target).c_str()));
        choice->SetLink(DlgObjID(Symbol(target)));
        choice->AddCondition(new DlgConditionInput());
        pick->mChoices.AddChild(choice);
        auto *exchange = AddNode<DlgNodeExchange>(sample, target, "pick");
        exchange->mFlags.mFlags |= DlgNode::eFirstInChain;
        exchange->mPrev.mDlgObjID = choice->GetID();
    }
    AddNode<DlgNodeCancelChoices>(sample, "cancel", "text");
    AddNode<DlgNodeText>(sample, "text", nullptr)->mVisCond.mScriptVisCond = "x == nil";
}

void CheckOwned(Dlg *dialog, const DlgObjID &id) { Check(dialog->FindNode(id) != nullptr); }

void QueryEveryNode() {
    DlgManager *manager = GetDlgManager();
    Handle<Dlg> handle(String("fuzz.dlog"));
    Dlg *dialog = handle.GetObject();
    if (dialog == nullptr || dialog->mNodes.GetSize() > kMaxNodes)
        return;
    DlgNodeChainContext::RegisterAll();
    std::vector<std::pair<DlgObjID, DlgObjID>> starts;
    for (const Ptr<DlgNode> &node : dialog->mNodes) {
        if (starts.size() >= kMaxStarts)
            break;
        starts.emplace_back(node->GetID(), DlgObjID());
        Set<Ptr<DlgChild>> children;
        node->CollectChildren(children);
        for (const Ptr<DlgChild> &child : children)
            starts.emplace_back(node->GetID(), child->GetID());
    }
    const DlgNodeCriteria kinds[] = {Criteria(DlgNodeExchange::kTypeID, 0), Criteria(0, DlgNode::eClassAction),
                                     Criteria(DlgNodeChoices::kTypeID, 0)};
    for (const auto &[node, child] : starts) {
        for (const DlgNodeCriteria &criteria : kinds) {
            Ptr<DlgContext> context(new DlgContext(handle, eDlgModeEvaluate, nullptr));
            DlgNodeAndDlg found;
            manager->EvaluateToNode(found, context, Handle<Dlg>(), node, child, criteria, false);
            if (Dlg *where = found.mDlg.GetObject(); where != nullptr && found.mpNode.get() != nullptr)
                CheckOwned(where, found.mpNode->GetID());
            DCArray<DlgObjIDAndDlg> all;
            manager->CollectNodes(all, context, Handle<Dlg>(), node, child, criteria, (all.GetSize() & 1) != 0);
            for (int32_t i = 0; i < all.GetSize(); ++i)
                if (Dlg *where = all[i].mDlg.GetObject())
                    CheckOwned(where, all[i].mID);
            manager->LeadsToUnplayedNode(context, Handle<Dlg>(), node, child, criteria, 3, (node.GetValue() & 1) != 0);
            Check(manager->GetNumInstances() == 0);
        }
        for (int32_t type = 1; type <= 3; ++type) {
            DlgNodeChainContext *chain = DlgNodeChainContext::Find(type);
            Check(chain != nullptr);
            const DlgObjID &id = child.IsNull() ? node : child;
            DlgNodeCriteria criteria;
            chain->IsChainValid(handle, id);
            chain->GetNodeCriteria(criteria, handle, id);
            chain->GetNodeCriteriaA(criteria, handle, id);
            chain->GetNodeCriteriaB(criteria, handle, id);
            chain->IsNodeAllowed(handle, id);
            chain->IsNodeAllowedA(handle, id);
            chain->IsNodeAllowedB(handle, id);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *sWorld = MakeWorld<Dlg>(
        "sample.dlog",
        [](World &) {
            InstallClock();
            DlgManager::Create();
        },
        MakeSample);
    if (!PutInput(*sWorld, data, size, "fuzz.dlog"))
        return 0;
    StartScripts();
    QueryEveryNode();
    EndRuns();
    ScriptManager::Shutdown();
    ReleaseInput(*sWorld);
    return 0;
}
