// Graph-dialog look-ups and walks, each beside its anchor in the same run, on one dialog of 2,000
// nodes built in memory: 40 folder chains of 10 nodes with children, each child starting a chain of
// 2 nodes (800 children).
//  - 100,000 look-ups cycling through FindNode, FindChild and FindNodeByName over every node and
//    child; anchor: std::unordered_map look-ups of the same keys (id to node, id to child, name
//    to node) (goal: at most 1.3 times its time);
//  - FindChainFirstNode from every node, then ClassifyReachable from every folder chain's first
//    node; anchor: a hand-written loop over the same links held in plain arrays (indices of the
//    previous node, of a chain's holder, of the next nodes) (goal: at most 2 times, no heap call
//    per step).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "Core/Console.h"
#include "Dialog/Graph/Dlg.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "tests/Dialog/Graph/DlgTestKinds.h"
#include "Types/TypeRegistration.h"
#include "bench/BenchAnchor.h"
#include "bench/HeldWorld.h"

namespace {

constexpr int kChains = 40, kChainLength = 10, kChildren = 2, kSubChain = 2;
constexpr int kLookups = 100000;

// The dialog, and the same links as plain arrays for the anchors.
struct Graph {
    bench_world::WorldGate gate; // first: the held world goes before this world's files and cache
    metastream_test::MemoryFileSystem fs;
    ObjCacheMgr cache;
    Dlg dialog;
    std::vector<DlgObjID> nodeIDs, childIDs;
    std::vector<Symbol> names;
    // Anchor data: per node, the index of the previous node (-1: none), whether it is first in its
    // chain, the index of the node holding its chain head (-1: a folder holds it), its next nodes.
    std::vector<int32_t> prev, holder;
    std::vector<uint8_t> first;
    std::vector<std::vector<int32_t>> next;
    std::vector<uint32_t> classFlags;
    std::vector<int32_t> chainStarts;

    Graph() {
        ConsoleOut().SetThreshold(-1);
        InitializeAllMetaClassDescriptions();
        dlg_test::RegisterDlgTestKinds();
        int serial = 0;
        auto newID = [&](const char *kind) { return DlgObjID(Symbol((std::string(kind) + std::to_string(serial++)).c_str())); };
        auto addNode = [&](DlgNode *node, const DlgObjID &id, const DlgObjID &prevID, bool firstInChain,
                           int32_t prevIndex, int32_t holderIndex) {
            node->mDlgObjID = id;
            node->mPrev.mDlgObjID = prevID;
            node->mName = Symbol(("node-" + std::to_string(nodeIDs.size())).c_str());
            if (firstInChain)
                node->mFlags.Set(DlgNode::eFirstInChain);
            dialog.AddNode(node);
            nodeIDs.push_back(id);
            names.push_back(node->mName);
            prev.push_back(prevIndex);
            holder.push_back(holderIndex);
            first.push_back(firstInChain ? 1 : 0);
            next.emplace_back();
            classFlags.push_back(node->GetClassFlags());
            return static_cast<int32_t>(nodeIDs.size() - 1);
        };
        for (int c = 0; c < kChains; ++c) {
            auto *folder = new DlgFolder();
            folder->mDlgObjID = newID("folder");
            auto *head = new DlgFolderChild();
            head->mDlgObjID = newID("head");
            folder->AddChild(head);
            dialog.AddFolder(folder);
            DlgNode *previous = nullptr;
            int32_t previousIndex = -1;
            for (int n = 0; n < kChainLength; ++n) {
                auto *branch = new dlg_test::TestDlgNodeBranch();
                const DlgObjID id = newID("branch");
                const int32_t index = addNode(branch, id, previous != nullptr ? previous->GetID() : head->GetID(),
                                              previous == nullptr, previousIndex, -1);
                if (previous == nullptr) {
                    head->SetLink(id);
                    chainStarts.push_back(index);
                } else {
                    previous->mNext.mDlgObjID = id;
                    next[previousIndex].push_back(index);
                }
                for (int k = 0; k < kChildren; ++k) {
                    auto *child = new dlg_test::TestDlgChild();
                    child->mDlgObjID = newID("child");
                    childIDs.push_back(child->GetID());
                    branch->mChildSet.AddChild(child);
                    DlgNode *inner = nullptr;
                    int32_t innerIndex = -1;
                    for (int s = 0; s < kSubChain; ++s) {
                        auto *leaf = new dlg_test::TestDlgNodeLeaf();
                        const DlgObjID leafID = newID("leaf");
                        const int32_t leafIndex = addNode(leaf, leafID, inner != nullptr ? inner->GetID() : child->GetID(),
                                                          inner == nullptr, innerIndex, inner == nullptr ? index : -1);
                        if (inner == nullptr) {
                            child->SetLink(leafID);
                            next[index].push_back(leafIndex);
                        } else {
                            inner->mNext.mDlgObjID = leafID;
                            next[innerIndex].push_back(leafIndex);
                        }
                        inner = leaf;
                        innerIndex = leafIndex;
                    }
                }
                previous = branch;
                previousIndex = index;
            }
        }
        // The children's chains went into a node's next list before its chain's next node, as the
        // dialog's walk visits them.
        dialog.RebuildChildParentMap();
    }
};

Graph &TheGraph() {
    return bench_world::HeldWorld<Graph>();
}

void BM_DialogLookups(benchmark::State &state) {
    Graph &g = TheGraph();
    SetAnchor(state, "BM_DialogLookupsAnchor");
    for (auto _ : state) {
        uintptr_t sum = 0;
        for (int i = 0; i < kLookups; ++i) {
            switch (i % 3) {
            case 0: sum += reinterpret_cast<uintptr_t>(g.dialog.FindNode(g.nodeIDs[i % g.nodeIDs.size()])); break;
            case 1: sum += reinterpret_cast<uintptr_t>(g.dialog.FindChild(g.childIDs[i % g.childIDs.size()])); break;
            default: sum += reinterpret_cast<uintptr_t>(g.dialog.FindNodeByName(g.names[i % g.names.size()])); break;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_DialogLookups)->Unit(benchmark::kMillisecond);

void BM_DialogLookupsAnchor(benchmark::State &state) {
    Graph &g = TheGraph();
    std::unordered_map<uint64_t, DlgNode *> byID;
    std::unordered_map<uint64_t, DlgChild *> children;
    std::unordered_map<uint64_t, DlgNode *> byName;
    for (size_t i = 0; i < g.nodeIDs.size(); ++i) {
        byID[g.nodeIDs[i].GetValue()] = g.dialog.FindNode(g.nodeIDs[i]);
        byName[g.names[i].mCrc64] = byID[g.nodeIDs[i].GetValue()];
    }
    for (const DlgObjID &id : g.childIDs)
        children[id.GetValue()] = g.dialog.FindChild(id);
    for (auto _ : state) {
        uintptr_t sum = 0;
        for (int i = 0; i < kLookups; ++i) {
            switch (i % 3) {
            case 0: sum += reinterpret_cast<uintptr_t>(byID.find(g.nodeIDs[i % g.nodeIDs.size()].GetValue())->second); break;
            case 1:
                sum += reinterpret_cast<uintptr_t>(children.find(g.childIDs[i % g.childIDs.size()].GetValue())->second);
                break;
            default: sum += reinterpret_cast<uintptr_t>(byName.find(g.names[i % g.names.size()].mCrc64)->second); break;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_DialogLookupsAnchor)->Unit(benchmark::kMillisecond);

void BM_DialogChainsAndReach(benchmark::State &state) {
    Graph &g = TheGraph();
    SetAnchor(state, "BM_DialogChainsAndReachAnchor");
    for (auto _ : state) {
        uintptr_t sum = 0;
        for (const DlgObjID &id : g.nodeIDs)
            sum += reinterpret_cast<uintptr_t>(g.dialog.FindChainFirstNode(id));
        for (int32_t start : g.chainStarts)
            sum += static_cast<uintptr_t>(g.dialog.ClassifyReachable(g.nodeIDs[start]));
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_DialogChainsAndReach)->Unit(benchmark::kMillisecond);

void BM_DialogChainsAndReachAnchor(benchmark::State &state) {
    Graph &g = TheGraph();
    std::vector<int32_t> stack;
    stack.reserve(g.nodeIDs.size());
    for (auto _ : state) {
        uintptr_t sum = 0;
        for (size_t i = 0; i < g.nodeIDs.size(); ++i) {
            int32_t at = static_cast<int32_t>(i);
            while (at >= 0) {
                if (g.first[at] != 0) {
                    if (g.holder[at] < 0)
                        break;
                    at = g.holder[at];
                } else {
                    at = g.prev[at];
                }
            }
            sum += static_cast<uintptr_t>(at);
        }
        for (int32_t start : g.chainStarts) {
            int32_t result = 1;
            stack.clear();
            stack.push_back(start);
            while (!stack.empty()) {
                const int32_t at = stack.back();
                stack.pop_back();
                if ((g.classFlags[at] & 0x1) != 0)
                    result = 2;
                else if ((g.classFlags[at] & 0x4) != 0)
                    result = 3;
                const std::vector<int32_t> &out = g.next[at];
                for (size_t k = out.size(); k-- > 0;)
                    stack.push_back(out[k]);
            }
            sum += static_cast<uintptr_t>(result);
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_DialogChainsAndReachAnchor)->Unit(benchmark::kMillisecond);

} // namespace
