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

#include "Core/Console.h"
#include "Core/Timer.h"
#include "Dialog/Graph/Dlg.h"
#include "Dialog/Graph/DlgClassInfo.h"
#include "Dialog/Graph/DlgConditionKinds.h"
#include "Dialog/Graph/DlgNodeExchange.h"
#include "Dialog/Graph/DlgNodeKinds.h"
#include "Dialog/GraphRuntime/DlgManager.h"
#include "Dialog/GraphRuntime/DlgNodeChainContext.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Script/ScriptManager.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "Types/TypeRegistration.h"

#include "FuzzSceneFiles.h"
#include "FuzzStreamInput.h"
#include "ScriptFuzzBudget.h"

using namespace metastream_test;

namespace {

using FuzzSceneFiles::Check;
using FuzzSceneFiles::ReleaseCache;
using FuzzSceneFiles::WriteFile;

constexpr int32_t kMaxNodes = 128;
constexpr size_t kMaxStarts = 16;

uint64_t gDlgQueryNanoseconds = 1000000;
uint64_t DlgQueryTicks() { return gDlgQueryNanoseconds; }
int64_t DlgQueryCounter() { return static_cast<int64_t>(gDlgQueryNanoseconds); }
int64_t DlgQueryFrequency() { return 1000000000; }

template <class Node> Node *AddNode(Dlg &dlg, const char *id, const char *next) {
    auto *node = new Node();
    node->mDlgObjID = DlgObjID(Symbol(id));
    if (next != nullptr)
        node->mNext.mDlgObjID = DlgObjID(Symbol(next));
    dlg.AddNode(node);
    return node;
}

DlgNodeCriteria Criteria(int32_t type, uint32_t flags) {
    DlgNodeCriteria criteria;
    criteria.mClassFlags.mFlags = flags;
    if (type != 0)
        criteria.mClassIDs.Insert(type);
    return criteria;
}

struct World {
    MemoryFileSystem fs;
    ObjCacheMgr cache;
    std::vector<GeneratedClass> classes;
    std::string sampleBody;

    World() {
        ConsoleOut().SetThreshold(-1);
        InitializeAllMetaClassDescriptions();
        static const Timer::Clocks sClocks{&DlgQueryTicks, &DlgQueryCounter, &DlgQueryFrequency};
        Timer::Get() = Timer(&sClocks);
        DlgManager::Create();
        {
            Dlg sample;
            sample.mDlgObjID = DlgObjID(Symbol("dlg"));
            sample.mName = "sample.dlog";
            for (int32_t type = 1; type <= 16; ++type) {
                Ptr<DlgNodeClassInfo> info = DlgNodeClassInfo::FindByTypeID(type);
                Check(info != nullptr);
                DlgNode *node = info->mpFactory->Create().get();
                node->mDlgObjID = DlgObjID(Symbol(("kind-" + std::to_string(type)).c_str()));
                sample.AddNode(node);
            }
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
            WriteFile("sample.dlog", sample);
        }
        Check(SplitPlainFile(fs.mDirectory.Get("sample.dlog"), classes, sampleBody));
        fs.mDirectory.DeleteFile(String("sample.dlog"));
        ReleaseCache(cache);
    }
};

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
    static World *sWorld = new World();
    std::vector<uint8_t> input(data, data + size);
    if (!FuzzStreamInput::Put(input.data(), input.size(), sWorld->classes, sWorld->sampleBody, sWorld->fs.mDirectory,
                              "fuzz.dlog"))
        return 0;
    ScriptManager::SetThreadedScriptCalls(false);
    ScriptManager::Initialize();
    lua_State *L = ScriptManager::GetState();
    Check(L != nullptr);
    ScriptFuzzBudget::Start(L);
    QueryEveryNode();
    GetDlgManager()->Reset();
    Check(GetDlgManager()->GetNumInstances() == 0);
    ScriptManager::Shutdown();
    ReleaseCache(sWorld->cache);
    Check(Dlg::GetDialogList().GetHead() == nullptr);
    Check(sWorld->cache.GetFiledCount() == 0);
    return 0;
}
