// Dlg: the graph dialog resource ("dlog"). It owns its folders and all of its nodes; each folder
// holds chains of nodes through its folder children, each node links to its previous and next node
// and to the children of its child sets. After a load three hash maps (node id to node, node name
// to nodes, child id to the id of its holder) make every look-up a constant-time step. A dialog
// also chooses which language database supplies its lines: the one embedded in the file
// (mLangDB), or, with mFlags bit 0x4, a separate per-language database file. Every live Dlg is in
// one engine-wide list, in construction order.
//
// Stored form: the members by the member walk (see InitMetaClassDescription), then the int32
// folder count and the folders (no class tag), then the int32 node count and per node its class
// Symbol and its body. Reading clears the dialog first; a count that is negative or larger than the
// bytes left could hold, a class Symbol that names no node or child type, or any part that fails
// fails the whole read (operation 20 answers 0) and leaves the dialog empty.
//
// Walks: the links of a well-formed dialog form trees, but a file may loop them; every walk here
// is bounded by the number of objects the dialog holds and ends with a console error instead of
// looping, and none recurses on the machine stack.
//
// Invariants after a load: every node is in the id map under its id (two of one id: the later)
// and in the name map under its name (in file order); every child of every folder, and of every
// node with class flag 0x20, is in the child map (a node child wins over a folder child of the
// same id). Main thread only; the maps, the list and the walk state are not guarded.
//
// Link cache: the chain climb and the forward walk remember, per node, the node (or holder) its
// links led to, with the link ids and flag they were worked out from; a step whose node still has
// those ids follows the remembered entry instead of looking its target up again. Nodes are
// owned by the dialog and deleted only by Clear, so a remembered node stays good until the maps
// change: every change to the maps or the node and folder lists made here (Clear, AddFolder,
// AddNode, IndexNode, RebuildChildParentMap, SetChildParent) drops the cache, and code that edits
// those public members directly calls InvalidateLinkCache.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "Animation/Chores/DependencyLoader.h"
#include "Core/Containers/DCArray.h"
#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Ptr.h"
#include "Core/Containers/Set.h"
#include "Core/Reflection/Flags.h"
#include "Core/Reflection/TypeName.h"
#include "Core/String.h"
#include "Dialog/Graph/DlgFolder.h"
#include "Dialog/Graph/DlgNode.h"
#include "Dialog/Graph/DlgObjID.h"
#include "Language/LanguageDB.h"
#include "Resource/ObjCache/Handle.h"

class Dlg : public DlgObjIDOwner, public ListNode<Dlg, 0>, public TaskOwner {
public:
    static constexpr const char kMetaTypeName[] = "class Dlg";
    // mFlags bit: the dialog's lines come from an external per-language database.
    static constexpr uint32_t kExternalLanguageDB = 0x4;
    // The "collect every node" filter of CollectNodesOfType's idle state.
    static constexpr int32_t kIdleTypeFilter = 19;

    // Stored fields.
    String mName;
    int32_t mVersion = 1;
    int32_t mChronology = 0;
    DlgObjID mDefFolderID;
    LanguageDB mLangDB;
    Flags mFlags;
    DependencyLoader<1> mDependencies;
    ULong32 mProjectID;
    String mResourcePath;
    // The external database (named by LanguageDB::BuildDatabaseFileName); not stored.
    Handle<LanguageDB> mhLangDB;

    // The graph: owned nodes and folders in file order, and the look-up maps (no ownership).
    DCArray<Ptr<DlgNode>> mNodes;
    DCArray<Ptr<DlgFolder>> mFolders;
    std::unordered_map<Symbol, DCArray<Ptr<DlgNode>>, DlgSymbolLowHash> mNodeNameMap;
    std::unordered_map<DlgObjID, DlgNode *, DlgObjIDHash> mNodeIDMap;
    std::unordered_map<DlgObjID, DlgObjID, DlgObjIDHash> mChildParentMap;
    // Made beside the child map, so that a child and a folder are one step away: each child
    // mapped under its id (the holder the child map names holds it), each folder under its id
    // (the first of an id).
    std::unordered_map<DlgObjID, DlgChild *, DlgObjIDHash> mChildMap;
    std::unordered_map<DlgObjID, DlgFolder *, DlgObjIDHash> mFolderIDMap;

    // Walk state (not stored).
    DlgObjID mWalkTargetID;
    bool mbWalkTargetFound = false;
    int32_t mWalkResult = 1;
    Set<DlgObjID, DlgObjIDLess> mMarkedIDs;
    DCArray<Ptr<DlgNode>> *mpWalkCollection = nullptr;
    int32_t mWalkTypeFilter = kIdleTypeFilter;
    int32_t mWalkDepth = 0;

    // Empty, version 1, the current project id; joins the dialog list at its end.
    Dlg();
    // A dialog owns its graph: it is not copied.
    Dlg(const Dlg &) = delete;
    Dlg &operator=(const Dlg &) = delete;
    ~Dlg() override;

    MetaClassDescription *GetObjectMetaClassDescription() const override;
    void *GetObjectAddress() override { return this; }

    static LinkedList<Dlg, 0> &GetDialogList();

    // --- Building and the maps ----------------------------------------------------------------
    // Empties the maps, deletes every node and folder; with true also clears the language
    // database in use.
    void Clear(bool resetLanguageDB);
    // Takes ownership of a folder (appended) or a node (appended and indexed); the child map is
    // rebuilt by RebuildChildParentMap.
    void AddFolder(DlgFolder *folder);
    void AddNode(DlgNode *node);
    void IndexNode(DlgNode *node);
    void RebuildChildParentMap();

    // --- Language -------------------------------------------------------------------------------
    // The external database when bit 0x4 is set and it is loaded or loads; else &mLangDB.
    LanguageDB *GetLangDB();
    // True unless the database in use has its flag 0x1.
    bool IsEnabled();
    static bool IsDlgEnabled(const Ptr<Dlg> &dialog);
    // With bit 0x4: the external database becomes "<name without extension>_<language>.landb".
    // An empty language (no preferences) changes nothing.
    void SetLanguage(const String &language);
    // The first dialog of the list whose GetLangDB is that database; null when none.
    static Ptr<Dlg> FindByLanguageDB(const LanguageDB *database);
    // The first enabled dialog of the list with that id, as a handle; empty when none.
    static Handle<Dlg> FindHandleByID(const DlgObjID &id);
    // The "Game Language" reaction: SetLanguage on every dialog with bit 0x4.
    static void OnGameLanguageChanged(const String &language);

    // --- Look-ups by id and name (null or the null id when nothing matches) ---------------------
    DlgNode *FindNode(const DlgObjID &id) const;
    // The first node of the name; with more than one, a warning first.
    DlgNode *FindNodeByName(const Symbol &name) const;
    bool FindChildOwner(const DlgObjID &childID, DlgNode **node, DlgFolder **folder) const;
    DlgObjID GetNodeIDForObj(const DlgObjID &childID) const;
    DlgChild *FindChild(const DlgObjID &id) const;
    DlgChild *FindNodeChildByName(const Symbol &name) const;
    bool ContainsObject(const DlgObjID &id) const;
    MetaClassDescription *GetObjectClassDescription(const DlgObjID &id) const;

    // --- Folders ------------------------------------------------------------------------------------
    int32_t GetNumFolders() const { return mFolders.GetSize(); }
    DlgFolder *GetFolder(int32_t index) const {
        return index >= 0 && index < mFolders.GetSize() ? mFolders[index].get() : nullptr;
    }
    DlgFolder *FindFolder(const DlgObjID &id, int32_t *index = nullptr) const;
    DlgFolder *FindFolderByName(const String &name, int32_t *index = nullptr) const;
    DlgFolder *FindFolderOfChild(const DlgObjID &childID) const;
    DlgFolder *FindFolderOfChainStart(const DlgObjID &nodeID) const;

    // --- Chains ---------------------------------------------------------------------------------------
    DlgObjID GetPrevNodeID(const DlgObjID &nodeID) const;
    DlgObjID GetNextNodeID(const DlgObjID &id) const;
    // The first node of the outermost chain (the one a folder child starts) that holds the node
    // or child; null, with "Error, node chain ended abruptly when traversing backwards in
    // Dlg::FindChainFirstNode\n", when the chain breaks or loops.
    DlgNode *FindChainFirstNode(const DlgObjID &id) const;
    DlgChild *FindOwningChild(const DlgObjID &id) const;
    DlgChild *FindChildByChainStart(const DlgObjID &nodeID) const;
    DlgNode *FindNodeInChain(const DlgObjID &target, const DlgObjID &start, const DlgObjID &stop) const;
    DlgNode *FindNodeInChildChain(const DlgChild *child, const DlgObjID &target, const DlgObjID &stop) const;

    // --- Collections and marks -------------------------------------------------------------------
    // Type id 18 takes every node.
    void CollectNodeIDsOfType(Set<DlgObjID, DlgObjIDLess> &ids, int32_t typeID) const;
    void CollectChildIDsOfNode(const DlgObjID &nodeID, Set<DlgObjID, DlgObjIDLess> &ids) const;
    // Mode 1 follows the chain, 3 descends into children, 2 does both.
    void CollectObjectIDs(const DlgObjID &id, DCArray<DlgObjID> &ids, int32_t mode) const;
    void MarkID(const DlgObjID &id) { mMarkedIDs.Insert(id); }
    void SetChildParent(const DlgObjID &childID, const DlgObjID &holderID) {
        mChildParentMap[childID] = holderID;
        mChildMap.erase(childID); // found through the new holder from now on
        InvalidateLinkCache();
    }
    // Forgets every remembered link (see the header comment); the next climb or walk looks its
    // targets up again.
    void InvalidateLinkCache() const { mbLinkCacheStale = true; }
    // Every node a folder child leads to whose type id is the given one (any outside 1 to 16: all).
    void CollectNodesOfType(DCArray<Ptr<DlgNode>> &nodes, int32_t typeID);

    // --- Walks ---------------------------------------------------------------------------------------
    // Depth-first, pre-order from a node: a node's child chains before its next node, in set and
    // child order. `visit` is called with each visited node's id. Bounded (see the header comment).
    template <class Visit> void WalkFrom(const DlgObjID &start, Visit &&visit);
    // The chain-context type the nodes reachable from the node suggest: 2 for the last visited
    // node with class flag 0x1, 3 for one with 0x4, 1 when none has either.
    int32_t ClassifyReachable(const DlgObjID &nodeID);
    int32_t ClassifyReachableFromObject(const DlgObjID &id);
    // The path of ids from the dialog down to the target; false and an empty path when none.
    bool FindPathTo(DCArray<DlgObjID> &path, const DlgObjID &target);
    // Pre-order over an object and what lies below and after it, with mWalkDepth one deeper inside
    // each child set; `visit` gets each id.
    template <class Visit> void VisitFrom(const DlgObjID &id, Visit &&visit);
    // One console line describing the object, indented by mWalkDepth tabs.
    void PrintObject(const DlgObjID &id);

    // --- Tools -----------------------------------------------------------------------------------
    // The game never calls these; a game's tools do, after editing the property groups of
    // "dialog_system_settings.dss" or to gather a dialog's lines.
    // Gives every node, and each node's children, the parents of kinds 1 and 2 that the property
    // groups give them now (folder children keep theirs).
    void RefreshObjectProps();
    // Adds every language-record reference of the dialog: those its members, nodes and folders
    // hold (operation 28) and those in the object property sets of kinds 1, 2 and 4 of every node
    // and child.
    void CollectLanguageResProxies(Set<LanguageResProxy *> &proxies);

    // --- Description ----------------------------------------------------------------------------
    // Extension "dlog", class flag 0x8; members "Baseclass_DlgObjIDOwner", "Baseclass_TaskOwner",
    // "mName", "mVersion", "mDefFolderID", "mLangDB", "mProjectID", "mResourcePath",
    // "mChronology", "mFlags", "mDependencies"; operations 20, 28, 22 and 15.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);
    static int MetaOperation_ObjectState(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                         void *pUserData);
    static int MetaOperation_SetObjectName(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                           void *pUserData);
    static int MetaOperation_CollectTyped(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                          void *pUserData);

private:
    // What one node's links led to (see the header comment), and the link state it was worked
    // out from. Entries are named by their index in mLinkEntries; they are small and hold no
    // storage of their own, so that a climb or walk step reads one entry and the node.
    struct LinkCacheEntry {
        enum Climb : uint8_t { eClimbUnknown, eClimbUp, eClimbTop, eClimbBroken };
        DlgNode *mpNode = nullptr;
        // The climb: mPrev's id and the first-in-chain flag, and where they led (the previous node,
        // or the node holding the chain's owning child; eClimbTop: a folder holds it).
        uint64_t mPrevID = 0;
        int32_t mUp = -1;
        Climb mClimb = eClimbUnknown;
        bool mbFirst = false;
        // The walk: whether the next links below are known, the node's child sets (as
        // GetChildSets gives them, asked once: a kind's sets are parts of the node) in
        // mLinkSets[mSetsBegin, + mSetsCount), and the next ids (children's links, then mNext)
        // with their nodes' entries (-1 for an id that names no node) in mLinkNext[mNextBegin,
        // + mNextCount), room for mNextRoom.
        bool mbNextKnown = false;
        bool mbSetsKnown = false;
        int32_t mSetsBegin = 0, mSetsCount = 0;
        int32_t mNextBegin = 0, mNextCount = 0, mNextRoom = 0;
    };
    struct LinkNext {
        uint64_t mID;
        int32_t mEntry;
    };
    // One entry per node id looked up (the node FindNode answers for it), found through an
    // open-addressed table of (id, entry index) pairs whose size is a power of two. Emptied only
    // when stale and no climb or walk is using it (a use in progress holds entry indices).
    struct LinkSlot {
        uint64_t mID = 0;
        int32_t mEntry = -1;
    };
    mutable std::vector<LinkCacheEntry> mLinkEntries;
    mutable std::vector<LinkSlot> mLinkSlots;
    mutable std::vector<DlgChildSet *> mLinkSets;
    mutable std::vector<LinkNext> mLinkNext;
    mutable bool mbLinkCacheStale = false;
    mutable int32_t mLinkCacheUsers = 0;
    void BeginLinkCacheUse() const;
    void EndLinkCacheUse() const { --mLinkCacheUsers; }
    // The entry of FindNode(id); -1 when no node has the id.
    int32_t CachedLink(const DlgObjID &id) const;
    void ResolveClimb(int32_t entry) const;
    // Whether the entry's remembered next ids are still the node's (nullID: the null id's value).
    bool NextLinksHold(const LinkCacheEntry &entry, uint64_t nullID) const;
    // Works the entry's next links out again from the node's links.
    void ResolveNextLinks(int32_t entry);
    // WalkFrom with the visited node itself.
    template <class Visit> void WalkNodesFrom(const DlgObjID &start, Visit &&visit);

    std::vector<int32_t> mWalkStack;
    DCArray<DlgObjID> mWalkNextIDs;
    DCArray<Ptr<DlgChildSet>> mWalkSets;
    std::vector<int32_t> mWalkTargets;
    // The objects a walk may visit at most before it counts as looping.
    int32_t WalkBound() const;
    static void ReportLoop(const char *where);
};

// RefreshObjectProps on every dialog the object cache holds a record of ("*.dlog") that loads.
void RefreshObjectPropsOfAllDlgs();

// An object named in a given dialog (the runtime's call-stack entries and finder results): the null
// id and an empty handle when new.
struct DlgObjIDAndDlg {
    static constexpr const char kMetaTypeName[] = "class DlgObjIDAndDlg";
    DlgObjID mID;
    Handle<Dlg> mDlg;

    // Members "mID", "mDlg".
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

// A node with the dialog it belongs to: a null pointer and an empty handle when new.
struct DlgNodeAndDlg {
    static constexpr const char kMetaTypeName[] = "class DlgNodeAndDlg";
    Ptr<DlgNode> mpNode;
    Handle<Dlg> mDlg;
};

template <class Visit> void Dlg::WalkNodesFrom(const DlgObjID &start, Visit &&visit) {
    BeginLinkCacheUse();
    const int32_t first = CachedLink(start);
    if (first < 0) {
        EndLinkCacheUse();
        return;
    }
    // The walk's stack keeps its storage between walks, and the remembered links spare the
    // look-ups: no heap call per step once the links are known.
    std::vector<int32_t> &stack = mWalkStack;
    const size_t base = stack.size(); // a walk started by a visitor works above its caller's
    stack.push_back(first);
    const uint64_t nullID = DlgObjID::Null().GetValue();
    int32_t budget = WalkBound();
    while (stack.size() > base) {
        if (--budget < 0) {
            ReportLoop("Dlg::WalkFrom");
            break;
        }
        const int32_t entry = stack.back();
        stack.pop_back();
        visit(mLinkEntries[size_t(entry)].mpNode);
        // The links are read after the visit, which may have changed them.
        const LinkCacheEntry *known = &mLinkEntries[size_t(entry)];
        if (!known->mbNextKnown || mbLinkCacheStale || !NextLinksHold(*known, nullID)) {
            ResolveNextLinks(entry);
            known = &mLinkEntries[size_t(entry)];
        }
        for (int32_t i = known->mNextBegin + known->mNextCount; i-- > known->mNextBegin;)
            if (const int32_t target = mLinkNext[size_t(i)].mEntry; target >= 0)
                stack.push_back(target);
    }
    stack.resize(base);
    EndLinkCacheUse();
}

template <class Visit> void Dlg::WalkFrom(const DlgObjID &start, Visit &&visit) {
    WalkNodesFrom(start, [&visit](DlgNode *node) { visit(node->GetID()); });
}

template <class Visit> void Dlg::VisitFrom(const DlgObjID &id, Visit &&visit) {
    // An explicit stack of (id, depth) in visiting order: an object, then its children, then what
    // follows it.
    struct Step {
        DlgObjID id;
        int32_t depth;
    };
    std::vector<Step> stack;
    stack.push_back(Step{id, mWalkDepth});
    const int32_t startDepth = mWalkDepth;
    int32_t budget = WalkBound();
    std::vector<Step> pending;
    while (!stack.empty()) {
        const Step step = stack.back();
        stack.pop_back();
        DlgNode *node = FindNode(step.id);
        DlgChild *child = node == nullptr ? FindChild(step.id) : nullptr;
        DlgFolder *folder = node == nullptr && child == nullptr ? FindFolder(step.id) : nullptr;
        if (node == nullptr && child == nullptr && folder == nullptr)
            continue;
        if (--budget < 0) {
            ReportLoop("Dlg::VisitFrom");
            break;
        }
        mWalkDepth = step.depth;
        visit(step.id);
        // Pushed in reverse: what follows the object comes after its children.
        pending.clear();
        if (folder != nullptr) {
            for (const Ptr<DlgChild> &c : folder->mChildren)
                pending.push_back(Step{c->GetID(), step.depth + 1});
        } else if (node != nullptr) {
            DCArray<Ptr<DlgChildSet>> sets;
            node->GetChildSets(sets);
            for (const Ptr<DlgChildSet> &set : sets)
                if (set)
                    for (const Ptr<DlgChild> &c : set->mChildren)
                        pending.push_back(Step{c->GetID(), step.depth + 1});
            if (!node->mNext.GetID().IsNull())
                pending.push_back(Step{node->mNext.GetID(), step.depth});
        } else {
            if (!child->GetLinkID().IsNull())
                pending.push_back(Step{child->GetLinkID(), step.depth});
        }
        stack.insert(stack.end(), pending.rbegin(), pending.rend());
    }
    mWalkDepth = startDepth;
}
