// The graph dialog resource: the dialog list, the stored form, the maps, the language databases,
// and the read-side look-ups and walks.
#include "Dialog/Graph/Dlg.h"

#include <algorithm>
#include <cstdio>

#include "Core/Console.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "GameApp/GameEngine.h"
#include "Language/LanguageResProxy.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"

namespace {

// The fewest bytes a stored folder takes (its id, child count, task and name, without blocks or
// tool texts) and a stored node (its class tag).
constexpr uint32_t kMinFolderBytes = 24;
// Both minimums go to SerializeCount, which holds a stored count against the bytes left in the
// stream before anything is sized by it. With 240 bytes left, for example, at most 10 folders of
// 24 bytes can follow.
constexpr uint32_t kMinNodeBytes = 8;

const char kChainEndedError[] = "Error, node chain ended abruptly when traversing backwards in Dlg::FindChainFirstNode\n";

// A child's id and holder, through the dialog's child map.
DlgNode *HolderNode(const Dlg &dialog, const DlgObjID &childID) {
    DlgNode *node = nullptr;
    DlgFolder *folder = nullptr;
    // The folder answer is dropped on purpose: a child held by a folder gives null here, just like
    // an unknown id, and the callers treat both as "no holding node".
    dialog.FindChildOwner(childID, &node, &folder);
    return node;
}

} // namespace

// The list is created on first use and never deleted, so a dialog destroyed late, even during the
// program's static clean-up, can still take itself out of it.
LinkedList<Dlg, 0> &Dlg::GetDialogList() {
    static LinkedList<Dlg, 0> *sList = new LinkedList<Dlg, 0>();
    return *sList;
}

// Every Dlg joins the dialog list when constructed, a temporary one too, so the static look-ups
// over the list can meet a dialog that has not been read yet.
Dlg::Dlg() : mProjectID(GetCurrentProjectID()) {
    mNodeNameMap.max_load_factor(1.0f);
    mNodeIDMap.max_load_factor(1.0f);
    mChildParentMap.max_load_factor(1.0f);
    mNodeNameMap.rehash(11);
    mNodeIDMap.rehash(11);
    mChildParentMap.rehash(11);
    GetDialogList().AddTail(this);
}

Dlg::~Dlg() {
    // False leaves the language database alone: GetLangDB may answer an external database here,
    // which does not belong to this dialog.
    Clear(false);
    GetDialogList().Remove(this);
}

MetaClassDescription *Dlg::GetObjectMetaClassDescription() const { return GetMetaClassDescription<Dlg>(); }

// The step limit for walks over nodes, folders and children, so that looping links end in a report
// instead of a hang. With 3 nodes, 1 folder and 6 mapped children it gives 2 * (3 + 1 + 6) + 1 =
// 21.
int32_t Dlg::WalkBound() const {
    // Every node, folder and child once (the child map holds every child the maps know; folder
    // children added without a rebuild are counted by the folders' sizes through the nodes' bound).
    return 2 * (mNodes.GetSize() + mFolders.GetSize() + static_cast<int32_t>(mChildParentMap.size())) + 1;
}

void Dlg::ReportLoop(const char *where) {
    ConsoleOut(0) << "Error, dialog node links loop in " << where << ", walk stopped\n";
}

// --- Building and the maps ---------------------------------------------------------------------

void Dlg::Clear(bool resetLanguageDB) {
    // The link cache and the maps hold pointers to the nodes, folders and children, so they are
    // emptied before any of these is deleted.
    InvalidateLinkCache();
    mChildParentMap.clear();
    mChildMap.clear();
    mFolderIDMap.clear();
    mNodeNameMap.clear();
    mNodeIDMap.clear();
    // The dialog owns its nodes and folders and deletes them by hand. Each Ptr in the array is
    // emptied before its object is deleted, so none is left pointing at a deleted object when the
    // array itself is cleared.
    for (Ptr<DlgNode> &node : mNodes) {
        DlgNode *doomed = node.get();
        node = nullptr;
        delete doomed;
    }
    mNodes.Clear();
    for (Ptr<DlgFolder> &folder : mFolders) {
        DlgFolder *doomed = folder.get();
        folder = nullptr;
        delete doomed;
    }
    mFolders.Clear();
    if (resetLanguageDB)
        GetLangDB()->Clear();
}

// The folder becomes the dialog's to delete. It is not entered in the folder or child maps:
// FindFolder still finds it by scanning, but its children are mapped only by the next
// RebuildChildParentMap.
void Dlg::AddFolder(DlgFolder *folder) {
    if (folder != nullptr)
        mFolders.Add(Ptr<DlgFolder>(folder));
    InvalidateLinkCache();
}

void Dlg::AddNode(DlgNode *node) {
    if (node == nullptr)
        return;
    // Only the id and name maps are updated for the new node. The children it holds stay unknown
    // to FindChildOwner and FindChild until RebuildChildParentMap runs.
    mNodes.Add(Ptr<DlgNode>(node));
    IndexNode(node);
}

// Enters a node that already stands in mNodes into the id and name maps. With a repeated id the
// later node answers FindNode, while the name map keeps every node of a name in the order added.
// Call it once per node: a second call lists the node twice under its name, and FindNodeByName
// then warns of a duplicate.
void Dlg::IndexNode(DlgNode *node) {
    if (node == nullptr)
        return;
    InvalidateLinkCache();
    mNodeIDMap[node->GetID()] = node;
    mNodeNameMap[node->mName].Add(Ptr<DlgNode>(node));
}

// Fills the holder and child maps from the folders and then the nodes, so a child id found in both
// ends up mapped to the node. Entries are added or replaced but none are removed; only Clear
// empties the maps. It must run after the folders and nodes are all in place.
void Dlg::RebuildChildParentMap() {
    InvalidateLinkCache();
    for (const Ptr<DlgFolder> &folder : mFolders) {
        // With emplace the first folder of a repeated id stays mapped, which is the one the scan
        // in FindFolder would meet first.
        mFolderIDMap.emplace(folder->GetID(), folder.get());
        for (const Ptr<DlgChild> &child : folder->mChildren) {
            mChildParentMap[child->GetID()] = folder->GetID();
            // The holder's own look-up answers the first child of an id in the holder.
            if (folder->FindChild(child->GetID()) == child.get())
                mChildMap[child->GetID()] = child.get();
        }
    }
    for (const Ptr<DlgNode> &node : mNodes) {
        if ((node->GetClassFlags() & DlgNode::eClassHasChildren) == 0)
            continue;
        // The children are taken from the sets as they stand: the holder an id maps to and the
        // child that answers it do not depend on the order they are met in.
        for (const auto &set : node->mChildSets)
            if (set.second != nullptr)
                for (const Ptr<DlgChild> &child : set.second->mChildren)
                    if (child)
                        mChildParentMap[child->GetID()] = node->GetID();
        // Mapped after the holder map is complete for this node: the node's own look-up decides
        // which of its children of one id answers.
        for (const auto &set : node->mChildSets)
            if (set.second != nullptr)
                for (const Ptr<DlgChild> &child : set.second->mChildren)
                    if (child)
                        mChildMap[child->GetID()] = node->FindChild(child->GetID());
    }
}

// --- Language ----------------------------------------------------------------------------------

LanguageDB *Dlg::GetLangDB() {
    // The answer is never null: the embedded database stands in when the flag is off, when no
    // external one is named, and when the named one does not load. Asking for the handle's object
    // may load it, so this can be more than a plain read.
    if (mFlags.Test(kExternalLanguageDB) && !mhLangDB.IsNull()) {
        if (LanguageDB *external = mhLangDB.GetObject())
            return external;
    }
    return &mLangDB;
}

// The flag is read from whichever database is in use, so changing the language can change whether
// the dialog counts as enabled.
bool Dlg::IsEnabled() { return !GetLangDB()->mFlags.Test(LanguageDB::kExcluded); }

bool Dlg::IsDlgEnabled(const Ptr<Dlg> &dialog) { return dialog && dialog->IsEnabled(); }

void Dlg::SetLanguage(const String &language) {
    // No language names no database: without preferences (a tool that reads dialogs) the name
    // would be "<dialog>_.landb", a file no game has. The embedded database answers meanwhile.
    if (!mFlags.Test(kExternalLanguageDB) || language.empty())
        return;
    const String name = LanguageDB::BuildDatabaseFileName(mName, language);
    // The same file in any letter case is already set, so the handle is kept and not set and
    // loaded again.
    if (!mhLangDB.IsNull() && mhLangDB.GetObjectName().EqualsNoCase(name))
        return;
    mhLangDB.SetByName(name, GetMetaClassDescription<LanguageDB>());
    mhLangDB.GetObject(); // loaded at once; a missing file leaves the embedded database in use
}

// Compares addresses with the database each dialog uses at the moment. If several dialogs use one
// database, the first in the list answers; a dialog's embedded database is not matched while its
// external one is in use.
Ptr<Dlg> Dlg::FindByLanguageDB(const LanguageDB *database) {
    if (database == nullptr)
        return nullptr;
    LinkedList<Dlg, 0> &list = GetDialogList();
    for (Dlg *dialog = list.GetHead(); dialog != nullptr; dialog = LinkedList<Dlg, 0>::Next(dialog))
        if (dialog->GetLangDB() == database)
            return dialog;
    return nullptr;
}

// Disabled dialogs are passed over, so of several loaded dialogs with one id the first enabled one
// answers. The handle is made from the dialog's name, not from its address; an empty handle means
// that no dialog matched.
Handle<Dlg> Dlg::FindHandleByID(const DlgObjID &id) {
    LinkedList<Dlg, 0> &list = GetDialogList();
    for (Dlg *dialog = list.GetHead(); dialog != nullptr; dialog = LinkedList<Dlg, 0>::Next(dialog))
        if (dialog->GetID() == id && dialog->IsEnabled())
            return Handle<Dlg>(dialog->mName);
    return Handle<Dlg>();
}

void Dlg::OnGameLanguageChanged(const String &language) {
    LinkedList<Dlg, 0> &list = GetDialogList();
    for (Dlg *dialog = list.GetHead(); dialog != nullptr; dialog = LinkedList<Dlg, 0>::Next(dialog))
        if (dialog->mFlags.Test(kExternalLanguageDB))
            dialog->SetLanguage(language);
}

// --- Look-ups by id and name -------------------------------------------------------------------

DlgNode *Dlg::FindNode(const DlgObjID &id) const {
    const auto found = mNodeIDMap.find(id);
    return found != mNodeIDMap.end() ? found->second : nullptr;
}

// With several nodes of one name the one added first answers, after a warning on the console.
DlgNode *Dlg::FindNodeByName(const Symbol &name) const {
    const auto found = mNodeNameMap.find(name);
    if (found == mNodeNameMap.end() || found->second.GetSize() == 0)
        return nullptr;
    // A Symbol keeps no text: the quotes stay empty.
    if (found->second.GetSize() > 1)
        ConsoleOut(0) << "Warning, found > 1 dialog node with name \"" << Symbol::EmptyString() << "\"\n";
    return found->second[0].get();
}

// Both outputs are emptied first, so a false answer leaves them null. With both pointers given, a
// true answer sets exactly one of them. The map stores the holder's id, not its address, so the
// holder is looked up afresh, nodes before folders, and an id that no longer leads to a holder
// gives false.
bool Dlg::FindChildOwner(const DlgObjID &childID, DlgNode **node, DlgFolder **folder) const {
    if (node != nullptr)
        *node = nullptr;
    if (folder != nullptr)
        *folder = nullptr;
    const auto found = mChildParentMap.find(childID);
    if (found == mChildParentMap.end())
        return false;
    if (DlgNode *holder = FindNode(found->second)) {
        if (node != nullptr)
            *node = holder;
        return true;
    }
    if (DlgFolder *holder = FindFolder(found->second)) {
        if (folder != nullptr)
            *folder = holder;
        return true;
    }
    return false;
}

// Answers the null id for a child held by a folder as well as for an unknown child.
DlgObjID Dlg::GetNodeIDForObj(const DlgObjID &childID) const {
    DlgNode *node = HolderNode(*this, childID);
    return node != nullptr ? node->GetID() : DlgObjID();
}

DlgChild *Dlg::FindChild(const DlgObjID &id) const {
    const auto mapped = mChildMap.find(id);
    if (mapped != mChildMap.end())
        return mapped->second;
    DlgNode *node = nullptr;
    DlgFolder *folder = nullptr;
    if (!FindChildOwner(id, &node, &folder))
        return nullptr;
    if (node != nullptr)
        return node->FindChild(id);
    // Since both outputs were passed and the look-up succeeded, a null node means that the folder
    // is set.
    return folder->FindChild(id);
}

// Searches the children of nodes only, in node order, and answers the first match; a child held by
// a folder is not found by name here.
DlgChild *Dlg::FindNodeChildByName(const Symbol &name) const {
    for (const Ptr<DlgNode> &node : mNodes) {
        if ((node->GetClassFlags() & DlgNode::eClassHasChildren) == 0)
            continue;
        if (DlgChild *child = node->FindChildByName(name))
            return child;
    }
    return nullptr;
}

bool Dlg::ContainsObject(const DlgObjID &id) const {
    return id == GetID() || FindNode(id) != nullptr || FindFolder(id) != nullptr || FindChild(id) != nullptr;
}

MetaClassDescription *Dlg::GetObjectClassDescription(const DlgObjID &id) const {
    if (id == GetID())
        return GetMetaClassDescription<Dlg>();
    if (DlgNode *node = FindNode(id))
        return node->GetObjectMetaClassDescription();
    if (DlgFolder *folder = FindFolder(id))
        return folder->GetObjectMetaClassDescription();
    if (DlgChild *child = FindChild(id))
        return child->GetObjectMetaClassDescription();
    return nullptr;
}

// --- Folders -----------------------------------------------------------------------------------

DlgFolder *Dlg::FindFolder(const DlgObjID &id, int32_t *index) const {
    // The map knows no positions, so a caller that wants the index takes the scan. The scan also
    // finds folders added since the last rebuild. When nothing matches, the caller's index is left
    // as it was.
    if (index == nullptr) {
        const auto mapped = mFolderIDMap.find(id);
        if (mapped != mFolderIDMap.end())
            return mapped->second;
    }
    for (int32_t i = 0; i < mFolders.GetSize(); ++i) {
        if (mFolders[i]->GetID() == id) {
            if (index != nullptr)
                *index = i;
            return mFolders[i].get();
        }
    }
    return nullptr;
}

DlgFolder *Dlg::FindFolderByName(const String &name, int32_t *index) const {
    const Symbol wanted(name);
    for (int32_t i = 0; i < mFolders.GetSize(); ++i) {
        if (mFolders[i]->mName == wanted) {
            if (index != nullptr)
                *index = i;
            return mFolders[i].get();
        }
    }
    return nullptr;
}

// Asks each folder directly instead of using the child map, so a child added to a folder without a
// rebuild is found too.
DlgFolder *Dlg::FindFolderOfChild(const DlgObjID &childID) const {
    for (const Ptr<DlgFolder> &folder : mFolders)
        if (folder->FindChild(childID) != nullptr)
            return folder.get();
    return nullptr;
}

// Matches on the node a folder's child links to, so only the first node of a chain is found; a
// node further along gives null.
DlgFolder *Dlg::FindFolderOfChainStart(const DlgObjID &nodeID) const {
    for (const Ptr<DlgFolder> &folder : mFolders)
        if (folder->FindChildLinkingTo(nodeID) != nullptr)
            return folder.get();
    return nullptr;
}

// --- Chains ------------------------------------------------------------------------------------

DlgObjID Dlg::GetPrevNodeID(const DlgObjID &nodeID) const {
    // For the first node of a chain mPrev names the child that owns the chain, so the answer may
    // be a child's id and not a node's. Check eFirstInChain before passing it to FindNode.
    DlgNode *node = FindNode(nodeID);
    return node != nullptr ? node->mPrev.GetID() : DlgObjID();
}

// Takes a node's or a child's id: a node answers what follows it, a child the node it links to.
DlgObjID Dlg::GetNextNodeID(const DlgObjID &id) const {
    if (DlgNode *node = FindNode(id))
        return node->mNext.GetID();
    if (DlgChild *child = FindChild(id))
        return child->GetLinkID();
    return DlgObjID();
}

// Climbs to the first node of the outermost chain. Say a folder's child leads to A, then B, and a
// child held by B leads to C, then D. From D the climb goes to C, then to B, the holder of C's
// owning child, then to A, whose owning child lies in a folder, and answers A. A child's id starts
// at the node that holds it; a child held by a folder gives the error and null.
DlgNode *Dlg::FindChainFirstNode(const DlgObjID &id) const {
    BeginLinkCacheUse();
    int32_t at = CachedLink(id);
    if (at < 0) {
        DlgNode *holder = HolderNode(*this, id);
        at = holder != nullptr ? CachedLink(holder->GetID()) : -1;
    }
    // Every step moves to another node: more steps than nodes means the links loop.
    int32_t budget = mNodes.GetSize() + 1;
    while (at >= 0) {
        if (--budget < 0)
            break;
        const LinkCacheEntry *entry = &mLinkEntries[size_t(at)];
        DlgNode *current = entry->mpNode;
        // The remembered step holds while the node's own link state is the one it came from.
        if (entry->mPrevID != current->mPrev.mDlgObjID.GetValue() ||
            entry->mbFirst != ((current->mFlags.mFlags & DlgNode::eFirstInChain) != 0) ||
            entry->mClimb == LinkCacheEntry::eClimbUnknown || mbLinkCacheStale) {
            ResolveClimb(at);
            // ResolveClimb may add entries and so move the whole vector, which leaves the old
            // pointer dangling; the entry is fetched again by its index.
            entry = &mLinkEntries[size_t(at)];
        }
        if (entry->mClimb == LinkCacheEntry::eClimbTop) {
            // Both ways out of the climb pass EndLinkCacheUse, the partner of BeginLinkCacheUse. A
            // new return needs it too, since a stale cache is emptied only when no use is counted.
            EndLinkCacheUse();
            return current;
        }
        // A broken climb, or a step without a target, gives -1 and ends the loop in the error
        // below.
        at = entry->mClimb == LinkCacheEntry::eClimbUp ? entry->mUp : -1;
    }
    EndLinkCacheUse();
    ConsoleOut(0) << kChainEndedError;
    return nullptr;
}

// --- Link cache --------------------------------------------------------------------------------

void Dlg::BeginLinkCacheUse() const {
    // Emptied only between uses: a climb or walk in progress holds entry indices.
    if (mbLinkCacheStale && mLinkCacheUsers == 0) {
        mLinkEntries.clear();
        mLinkSets.clear();
        mLinkNext.clear();
        // The table keeps its size and only its slots are emptied, so refilling it for the same
        // dialog needs no regrowth.
        mLinkSlots.assign(mLinkSlots.size(), LinkSlot());
        mbLinkCacheStale = false;
    }
    ++mLinkCacheUsers;
}

// Answers the index of the node's cache entry, adding one if needed, or -1 when the id is not a
// node's. It is an index and not a pointer because adding an entry may move all the others. A new
// entry holds only the node; ResolveClimb and ResolveNextLinks fill in the rest when asked.
int32_t Dlg::CachedLink(const DlgObjID &id) const {
    const uint64_t key = id.GetValue();
    // Fibonacci hashing spreads the id's bits over the table's index bits.
    const auto slotOf = [](uint64_t value, size_t mask) { return size_t((value * 0x9E3779B97F4A7C15ull) >> 32) & mask; };
    if (!mbLinkCacheStale && !mLinkSlots.empty()) {
        // The table size is 64 doubled some number of times, a power of two, so size - 1 works as
        // an index mask. The probe steps to the next slot on a clash and stops at an empty one,
        // which always exists because the table is kept at most half full.
        const size_t mask = mLinkSlots.size() - 1;
        for (size_t at = slotOf(key, mask);; at = (at + 1) & mask) {
            const LinkSlot &slot = mLinkSlots[at];
            if (slot.mEntry < 0)
                break;
            if (slot.mID == key)
                return slot.mEntry;
        }
    }
    DlgNode *node = FindNode(id);
    if (node == nullptr)
        return -1;
    if (mbLinkCacheStale) {
        // Changed during a use: answer a fresh entry, kept out of the table until it is emptied.
        mLinkEntries.emplace_back();
        mLinkEntries.back().mpNode = node;
        return static_cast<int32_t>(mLinkEntries.size() - 1);
    }
    // At most half full: grow (and place every entry again) before adding.
    if ((mLinkEntries.size() + 1) * 2 > mLinkSlots.size()) {
        // With 64 slots, 32 entries fit. For the 33rd, (32 + 1) * 2 = 66 exceeds 64, so the table
        // grows to 128 and each used slot is placed again under the new mask.
        std::vector<LinkSlot> grown(std::max<size_t>(64, mLinkSlots.size() * 2));
        const size_t mask = grown.size() - 1;
        for (const LinkSlot &slot : mLinkSlots) {
            if (slot.mEntry < 0)
                continue;
            size_t at = slotOf(slot.mID, mask);
            while (grown[at].mEntry >= 0)
                at = (at + 1) & mask;
            grown[at] = slot;
        }
        mLinkSlots.swap(grown);
    }
    const size_t mask = mLinkSlots.size() - 1;
    size_t at = slotOf(key, mask);
    while (mLinkSlots[at].mEntry >= 0)
        at = (at + 1) & mask;
    const auto index = static_cast<int32_t>(mLinkEntries.size());
    mLinkSlots[at] = LinkSlot{key, index};
    mLinkEntries.emplace_back();
    mLinkEntries.back().mpNode = node;
    return index;
}

// Works out one upward step from the node's present links and stores it in the entry. An entry
// stays eClimbBroken when the owning child has no known holder or the previous node does not
// exist.
void Dlg::ResolveClimb(int32_t index) const {
    DlgNode *node = mLinkEntries[size_t(index)].mpNode;
    const bool first = node->mFlags.Test(DlgNode::eFirstInChain);
    // The meaning of this id depends on the flag read above: a child's id for the first node of a
    // chain, a node's id for the others.
    const DlgObjID prevID = node->mPrev.GetID();
    LinkCacheEntry::Climb climb = LinkCacheEntry::eClimbBroken;
    int32_t up = -1;
    if (first) {
        // The first node of a chain: a folder holding its owning child ends the climb, a node
        // holding it is the next step.
        DlgNode *holderNode = nullptr;
        DlgFolder *holderFolder = nullptr;
        FindChildOwner(prevID, &holderNode, &holderFolder);
        if (holderFolder != nullptr) {
            climb = LinkCacheEntry::eClimbTop;
        } else if (holderNode != nullptr) {
            climb = LinkCacheEntry::eClimbUp;
            up = CachedLink(holderNode->GetID());
        }
    } else {
        up = CachedLink(prevID);
        if (up >= 0)
            climb = LinkCacheEntry::eClimbUp;
    }
    // Filled after the look-ups, which may move the entries.
    LinkCacheEntry &entry = mLinkEntries[size_t(index)];
    // The flag and previous id are kept beside the answer, so FindChainFirstNode can notice that a
    // node's links were changed directly and resolve the step again.
    entry.mbFirst = first;
    entry.mPrevID = prevID.GetValue();
    entry.mClimb = climb;
    entry.mUp = up;
}

// Tells whether the remembered next ids still match the node's links, without building a new list.
// Null links are skipped and mNext comes last. With 7 and 9 remembered, children linking to 7 and
// to nothing and an mNext of 9 still match; a child relinked from 7 to 8 fails at the first
// comparison.
bool Dlg::NextLinksHold(const LinkCacheEntry &entry, uint64_t nullID) const {
    // The node's next ids in CollectNextNodeIDs's order, compared as they come.
    const LinkNext *next = mLinkNext.data() + entry.mNextBegin;
    const LinkNext *const end = next + entry.mNextCount;
    for (int32_t s = entry.mSetsBegin; s < entry.mSetsBegin + entry.mSetsCount; ++s) {
        for (const Ptr<DlgChild> &child : mLinkSets[size_t(s)]->mChildren) {
            if (!child)
                continue;
            const uint64_t link = child->GetLinkID().GetValue();
            if (link == nullID)
                continue;
            if (next == end || next->mID != link)
                return false;
            ++next;
        }
    }
    const uint64_t after = entry.mpNode->mNext.mDlgObjID.GetValue();
    if (after != nullID) {
        if (next == end || next->mID != after)
            return false;
        ++next;
    }
    // Ids left over mean that a link has gone since they were remembered.
    return next == end;
}

// Reads the node's next ids afresh and stores each with the cache index of its target, or -1 where
// the id leads to no node. The mWalk members are shared scratch space, kept between calls to save
// allocations, so this must not be entered again while it runs.
void Dlg::ResolveNextLinks(int32_t index) {
    DlgNode *node = mLinkEntries[size_t(index)].mpNode;
    mWalkNextIDs.Clear();
    node->CollectNextNodeIDs(mWalkNextIDs, mWalkSets);
    if (!mLinkEntries[size_t(index)].mbSetsKnown) {
        // The sets CollectNextNodeIDs just asked for.
        const auto begin = static_cast<int32_t>(mLinkSets.size());
        // The sets are noted once per entry, as plain pointers, and NextLinksHold reads through
        // them. They have to stay alive until the cache is emptied.
        for (const Ptr<DlgChildSet> &set : mWalkSets)
            if (set)
                mLinkSets.push_back(set.get());
        LinkCacheEntry &entry = mLinkEntries[size_t(index)];
        entry.mSetsBegin = begin;
        entry.mSetsCount = static_cast<int32_t>(mLinkSets.size()) - begin;
        entry.mbSetsKnown = true;
    }
    mWalkSets.Clear();
    const int32_t count = mWalkNextIDs.GetSize();
    // The targets first: the look-ups may add entries (and move them).
    std::vector<int32_t> &targets = mWalkTargets;
    targets.clear();
    for (const DlgObjID &id : mWalkNextIDs)
        targets.push_back(CachedLink(id));
    LinkCacheEntry &entry = mLinkEntries[size_t(index)];
    if (count > entry.mNextRoom) {
        // Room at the end of the list; the old room is left unused until the cache is emptied.
        entry.mNextBegin = static_cast<int32_t>(mLinkNext.size());
        // At least doubling the room keeps a node that gains links one at a time from moving on
        // each call. With room for 2 and 3 ids to store, max(3, 4) reserves 4.
        entry.mNextRoom = std::max(count, 2 * entry.mNextRoom);
        mLinkNext.resize(mLinkNext.size() + size_t(entry.mNextRoom));
    }
    for (int32_t i = 0; i < count; ++i)
        mLinkNext[size_t(entry.mNextBegin + i)] = LinkNext{mWalkNextIDs[i].GetValue(), targets[size_t(i)]};
    entry.mNextCount = count;
    entry.mbNextKnown = true;
}

// Finds the child whose chain contains the node: it steps back through mPrev to the first node,
// whose mPrev is the owning child's id. For A, B, C it goes from C to B to A and looks up A's
// mPrev. An id that is not a node's is looked up as a child itself; a chain that breaks off gives
// null.
DlgChild *Dlg::FindOwningChild(const DlgObjID &id) const {
    DlgNode *node = FindNode(id);
    if (node == nullptr)
        return FindChild(id);
    int32_t budget = mNodes.GetSize() + 1;
    while (node != nullptr && !node->mFlags.Test(DlgNode::eFirstInChain)) {
        if (--budget < 0) {
            ReportLoop("Dlg::FindOwningChild");
            return nullptr;
        }
        node = FindNode(node->mPrev.GetID());
    }
    return node != nullptr ? FindChild(node->mPrev.GetID()) : nullptr;
}

// A node marked first in its chain names its owning child, so that answer is taken at once, even
// when it is null. For any other id the folders' children and then the nodes' child sets are
// searched for a link to it.
DlgChild *Dlg::FindChildByChainStart(const DlgObjID &nodeID) const {
    DlgNode *node = FindNode(nodeID);
    if (node != nullptr && node->mFlags.Test(DlgNode::eFirstInChain))
        return FindChild(node->mPrev.GetID());
    for (const Ptr<DlgFolder> &folder : mFolders)
        if (DlgChild *child = folder->FindChildLinkingTo(nodeID))
            return child;
    for (const Ptr<DlgNode> &holder : mNodes) {
        if ((holder->GetClassFlags() & DlgNode::eClassHasChildren) == 0)
            continue;
        Set<Ptr<DlgChildSet>> sets;
        holder->CollectChildSets(sets);
        for (const Ptr<DlgChildSet> &set : sets)
            if (DlgChild *child = set->FindChildLinkingTo(nodeID))
                return child;
    }
    return nullptr;
}

// Follows mNext from a node, or from the node a child links to, and does not enter the children on
// the way. The stop is tested before the target, so the stop node itself is never found: in A, B,
// C, looking for C with stop B gives null, and so does looking for B.
DlgNode *Dlg::FindNodeInChain(const DlgObjID &target, const DlgObjID &start, const DlgObjID &stop) const {
    DlgNode *node = FindNode(start);
    if (node == nullptr) {
        DlgChild *child = FindChild(start);
        if (child == nullptr)
            return nullptr;
        node = FindNode(child->GetLinkID());
    }
    int32_t budget = mNodes.GetSize() + 1;
    while (node != nullptr) {
        if (--budget < 0) {
            ReportLoop("Dlg::FindNodeInChain");
            return nullptr;
        }
        if (node->GetID() == stop)
            return nullptr;
        if (node->GetID() == target)
            return node;
        node = FindNode(node->mNext.GetID());
    }
    return nullptr;
}

DlgNode *Dlg::FindNodeInChildChain(const DlgChild *child, const DlgObjID &target, const DlgObjID &stop) const {
    if (child == nullptr)
        return nullptr;
    return FindNodeInChain(target, child->GetLinkID(), stop);
}

// --- Collections -------------------------------------------------------------------------------

void Dlg::CollectNodeIDsOfType(Set<DlgObjID, DlgObjIDLess> &ids, int32_t typeID) const {
    // Type 18 takes every node. The ids are added to what the set already holds; it is not cleared
    // first.
    for (const Ptr<DlgNode> &node : mNodes)
        if (typeID == 18 || node->GetTypeID() == typeID)
            ids.Insert(node->GetID());
}

void Dlg::CollectChildIDsOfNode(const DlgObjID &nodeID, Set<DlgObjID, DlgObjIDLess> &ids) const {
    // Cleared before the look-up, so an unknown node leaves an empty set and not the caller's old
    // ids.
    ids.Clear();
    if (DlgNode *node = FindNode(nodeID))
        for (const auto &entry : node->mChildSets)
            if (entry.second != nullptr)
                entry.second->CollectChildIDs(ids);
}

// Modes 1 and 2 follow what comes after the object, its mNext or a child's link; modes 2 and 3 go
// into what lies below it; any other mode adds just the object. Mode 3 thus takes an object with
// everything below it but not its successors. Ids are appended to the array, and an id that leads
// to no object is skipped.
void Dlg::CollectObjectIDs(const DlgObjID &id, DCArray<DlgObjID> &ids, int32_t mode) const {
    // An explicit stack of (id, mode): what a recursive walk would visit, in its order.
    struct Step {
        DlgObjID id;
        int32_t mode;
    };
    std::vector<Step> stack{Step{id, mode}};
    int32_t budget = WalkBound();
    while (!stack.empty()) {
        if (--budget < 0) {
            ReportLoop("Dlg::CollectObjectIDs");
            return;
        }
        const Step step = stack.back();
        stack.pop_back();
        std::vector<Step> pending;
        const bool descend = step.mode == 2 || step.mode == 3;
        const bool follow = step.mode == 1 || step.mode == 2;
        if (DlgNode *node = FindNode(step.id)) {
            ids.Add(step.id);
            if (descend) {
                DCArray<DlgObjID> children;
                node->CollectObjectIDs(children, false);
                // Whatever lies below is walked in mode 2 even when the start was mode 3, so the
                // chains inside the object are followed to their ends.
                for (const DlgObjID &c : children)
                    pending.push_back(Step{c, 2});
            }
            if (follow && !node->mNext.GetID().IsNull())
                pending.push_back(Step{node->mNext.GetID(), step.mode});
        } else if (DlgChild *child = FindChild(step.id)) {
            ids.Add(step.id);
            if (follow && !child->GetLinkID().IsNull())
                pending.push_back(Step{child->GetLinkID(), step.mode});
        } else if (DlgFolder *folder = FindFolder(step.id)) {
            ids.Add(step.id);
            if (descend)
                for (const Ptr<DlgChild> &c : folder->mChildren)
                    pending.push_back(Step{c->GetID(), 2});
        } else if (step.id == GetID()) {
            ids.Add(step.id);
            if (descend)
                for (const Ptr<DlgFolder> &f : mFolders)
                    pending.push_back(Step{f->GetID(), 2});
        }
        // Pushed in reverse, so the first pending id is popped first. For children c1, c2 and a
        // next node n, the stack receives n, c2, c1, and everything reached from c1 is listed
        // before c2.
        stack.insert(stack.end(), pending.rbegin(), pending.rend());
    }
}

// Collects the nodes reached from the folders' children, not simply those in mNodes, so a node no
// folder leads to is left out. Types 1 to 16 filter; any other value, such as 0 or 18, takes every
// node.
void Dlg::CollectNodesOfType(DCArray<Ptr<DlgNode>> &nodes, int32_t typeID) {
    nodes.Clear();
    mpWalkCollection = &nodes;
    mWalkTypeFilter = typeID;
    const bool every = typeID < 1 || typeID > 16;
    for (const Ptr<DlgFolder> &folder : mFolders) {
        for (const Ptr<DlgChild> &child : folder->mChildren) {
            WalkNodesFrom(child->GetLinkID(), [&](DlgNode *node) {
                if (every || node->GetTypeID() == mWalkTypeFilter)
                    mpWalkCollection->Add(Ptr<DlgNode>(node));
            });
        }
    }
    // The collection points at the caller's array, so it is reset before returning, together with
    // the filter.
    mpWalkCollection = nullptr;
    mWalkTypeFilter = kIdleTypeFilter;
}

// --- Walks and classification ------------------------------------------------------------------

int32_t Dlg::ClassifyReachable(const DlgObjID &nodeID) {
    // Each action or data node the walk meets overwrites the result, so the last one met decides;
    // nodes of neither class leave it alone. A node with both flags counts as action.
    mWalkResult = eDlgCCUnspecified;
    WalkNodesFrom(nodeID, [this](DlgNode *node) {
        const uint32_t flags = node->GetClassFlags();
        if ((flags & DlgNode::eClassAction) != 0)
            mWalkResult = eDlgCCAction;
        else if ((flags & DlgNode::eClassData) != 0)
            mWalkResult = eDlgCCData;
    });
    return mWalkResult;
}

// Picks the node to start from: a node itself, the holding node for a node's child, or the linked
// node for a folder's child. Anything else, a folder's own id included, leaves the start null and
// gives eDlgCCUnspecified.
int32_t Dlg::ClassifyReachableFromObject(const DlgObjID &id) {
    DlgObjID start;
    if (FindNode(id) != nullptr) {
        start = id;
    } else {
        DlgNode *node = nullptr;
        DlgFolder *folder = nullptr;
        FindChildOwner(id, &node, &folder);
        if (node != nullptr) {
            start = node->GetID();
        } else if (folder != nullptr) {
            DlgChild *child = folder->FindChild(id);
            if (child != nullptr)
                start = child->GetLinkID();
        }
    }
    if (FindNode(start) == nullptr)
        return eDlgCCUnspecified;
    return ClassifyReachable(start);
}

// On success the path runs from the dialog's id to the target, both included; on failure it is
// empty. A folder steps straight to the nodes its children link to, so those children's own ids do
// not appear in the path.
bool Dlg::FindPathTo(DCArray<DlgObjID> &path, const DlgObjID &target) {
    path.Clear();
    path.Add(GetID());
    if (GetID() == target)
        return true;
    // Depth-first over the objects below the dialog, with the path kept as the stack of open
    // objects: each frame holds the ids still to try below its object.
    struct Frame {
        std::vector<DlgObjID> next;
        size_t at = 0;
    };
    std::vector<Frame> frames;
    auto below = [this](const DlgObjID &id, bool topLevel) {
        std::vector<DlgObjID> out;
        if (topLevel) {
            for (const Ptr<DlgFolder> &folder : mFolders)
                out.push_back(folder->GetID());
        } else if (DlgFolder *folder = FindFolder(id)) {
            for (const Ptr<DlgChild> &child : folder->mChildren)
                out.push_back(child->GetLinkID());
        } else if (DlgNode *node = FindNode(id)) {
            DCArray<DlgObjID> children;
            node->CollectObjectIDs(children, false);
            for (const DlgObjID &c : children)
                out.push_back(c);
            if (!node->mNext.GetID().IsNull())
                out.push_back(node->mNext.GetID());
        } else if (DlgChild *child = FindChild(id)) {
            out.push_back(child->GetLinkID());
        }
        return out;
    };
    // The first frame stands for the dialog, whose id is already in the path. From here on there
    // is one frame for each id in the path, so closing a frame removes exactly its own id.
    frames.push_back(Frame{below(GetID(), true), 0});
    // Nothing marks objects as seen, and one reached along several paths is opened again each
    // time, so the limit is twice the usual bound.
    int32_t budget = WalkBound() * 2;
    while (!frames.empty()) {
        Frame &frame = frames.back();
        if (frame.at >= frame.next.size()) {
            frames.pop_back();
            path.RemoveAt(path.GetSize() - 1);
            continue;
        }
        if (--budget < 0) {
            ReportLoop("Dlg::FindPathTo");
            break;
        }
        // The position is advanced before the new frame is pushed: the push may move the frames
        // and leave this reference dangling.
        const DlgObjID id = frame.next[frame.at++];
        path.Add(id);
        if (id == target)
            return true;
        frames.push_back(Frame{below(id, false), 0});
    }
    path.Clear();
    return false;
}

// Writes one console line, indented by mWalkDepth tabs. The id is tried as a node, a child and
// then a folder; any other id, the dialog's own included, prints nothing.
void Dlg::PrintObject(const DlgObjID &id) {
    DlgNode *node = FindNode(id);
    DlgChild *child = node == nullptr ? FindChild(id) : nullptr;
    DlgFolder *folder = node == nullptr && child == nullptr ? FindFolder(id) : nullptr;
    if (node == nullptr && child == nullptr && folder == nullptr)
        return;
    String line;
    for (int32_t i = 0; i < mWalkDepth; ++i)
        line += "\t";
    // Symbols and ids keep no text: their places in the line stay empty.
    const String &empty = Symbol::EmptyString();
    if (node != nullptr)
        line = line + empty + " \"" + empty + "\", ID: " + empty + "\n";
    else if (child != nullptr)
        line = line + child->GetObjectMetaClassDescription()->GetTypeName() + " \"" + empty + "\", ID: " + empty + "\n";
    else
        line = line + "Folder: \"" + empty + "\", ID: " + empty + "\n";
    ConsoleOut(0) << line;
}

// --- Stored form -------------------------------------------------------------------------------

int Dlg::MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                 void *pUserData) {
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (pObj == nullptr || stream == nullptr)
        return eMetaOpFail;
    Dlg &dialog = *static_cast<Dlg *>(pObj);
    if (stream->IsWrite()) {
        // The stored order is the described members, the folder count and folders, then the node
        // count and nodes. Reading below relies on the same order.
        bool ok = MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData) != eMetaOpFail;
        int32_t folders = dialog.mFolders.GetSize();
        stream->WriteBytes(&folders, 4);
        // The call stands before "&& ok", so one failed folder or node does not keep the rest from
        // being written; the failure still reaches the result.
        for (const Ptr<DlgFolder> &folder : dialog.mFolders)
            ok = PerformMetaSerialize(folder->GetObjectAddress(), folder->GetObjectMetaClassDescription(), nullptr,
                                      stream) != eMetaOpFail &&
                 ok;
        int32_t nodes = dialog.mNodes.GetSize();
        stream->WriteBytes(&nodes, 4);
        // Nodes differ in class, so each is written with its class tag for ReadTagged to create
        // the right one. Folders are all read back as DlgFolder and need no tag.
        for (const Ptr<DlgNode> &node : dialog.mNodes)
            ok = DlgPolymorphic::WriteTagged(*stream, node->GetObjectAddress(), node->GetObjectMetaClassDescription()) !=
                     eMetaOpFail &&
                 ok;
        return ok ? eMetaOpSucceed : eMetaOpFail;
    }

    // Reading replaces the whole content, so calling it on a dialog already filled does not mix
    // old and new nodes.
    dialog.Clear(true);
    const DlgSystemSettings::ReadScope settingsScope;
    // Every part must succeed: a dialog read only in part is never handed out.
    bool ok = MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData) != eMetaOpFail && !stream->HasFailed();
    int32_t folders = 0;
    if (ok)
        ok = stream->SerializeCount(folders, kMinFolderBytes, "dialog folders");
    if (ok)
        dialog.mFolders.GrowBy(folders);
    MetaClassDescription *folderType = GetMetaClassDescription<DlgFolder>();
    for (int32_t i = 0; ok && i < folders; ++i) {
        auto *folder = new DlgFolder();
        // Added before it is read, so that the dialog owns it and Clear deletes it if the read
        // fails halfway.
        dialog.mFolders.Add(Ptr<DlgFolder>(folder));
        ok = PerformMetaSerialize(folder, folderType, nullptr, stream) != eMetaOpFail && !stream->HasFailed();
    }
    int32_t nodes = 0;
    if (ok)
        ok = stream->SerializeCount(nodes, kMinNodeBytes, "dialog nodes");
    if (ok) {
        dialog.mNodes.GrowBy(nodes);
        // The count is bounded by the bytes left: the maps are sized once for every node.
        dialog.mNodeIDMap.reserve(static_cast<size_t>(nodes));
        dialog.mNodeNameMap.reserve(static_cast<size_t>(nodes));
    }
    MetaClassDescription *nodeType = GetMetaClassDescription<DlgNode>();
    for (int32_t i = 0; ok && i < nodes; ++i) {
        auto *node = static_cast<DlgNode *>(DlgPolymorphic::ReadTagged(*stream, nodeType, "node"));
        ok = node != nullptr;
        if (ok)
            dialog.AddNode(node);
    }
    if (!ok) {
        // Drops the parts already read, and the stream is marked as failed if it was not yet, so
        // the caller can learn of the failure from either.
        dialog.Clear(true);
        if (!stream->HasFailed())
            stream->SetFailed("the dialog did not read whole");
        return eMetaOpFail;
    }
    // Needs the complete folder and node lists, and look-ups by child id depend on it, so it comes
    // after the last node is read.
    dialog.RebuildChildParentMap();
    if (dialog.mFlags.Test(kExternalLanguageDB)) {
        // The embedded records take no part in language look-ups: the external database answers.
        dialog.mLangDB.RemoveFromDatabaseList();
        String language;
        // Without preferences the language stays empty, SetLanguage changes nothing and no
        // external database is newly set.
        if (PropertySet *prefs = GameEngine::GetPrefsSet())
            prefs->GetKeyValue<String>(Symbol("Game Language"), language, 1);
        dialog.SetLanguage(language);
    }
    return eMetaOpSucceed;
}

int Dlg::MetaOperation_ObjectState(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                   void *pUserData) {
    if (pObj == nullptr)
        return eMetaOpFail;
    Dlg &dialog = *static_cast<Dlg *>(pObj);
    bool ok = MetaOperation_ObjectStateDefault(pObj, pDesc, pContext, pUserData) == eMetaOpSucceed;
    for (const Ptr<DlgFolder> &folder : dialog.mFolders)
        ok = PerformMetaOperation(folder->GetObjectAddress(), folder->GetObjectMetaClassDescription(), nullptr,
                                  eMetaOpObjectState, pUserData) == eMetaOpSucceed &&
             ok;
    // Nodes go directly to the default operation with their own class description, while folders
    // above go through PerformMetaOperation.
    for (const Ptr<DlgNode> &node : dialog.mNodes)
        ok = MetaOperation_ObjectStateDefault(node->GetObjectAddress(), node->GetObjectMetaClassDescription(), nullptr,
                                              pUserData) == eMetaOpSucceed &&
             ok;
    return ok ? eMetaOpSucceed : eMetaOpFail;
}

int Dlg::MetaOperation_SetObjectName(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    // The user data must point to a String. The name matters beyond display: SetLanguage builds
    // the database file name from it and FindHandleByID makes its handle from it.
    static_cast<Dlg *>(pObj)->mName = *static_cast<const String *>(pUserData);
    return eMetaOpSucceed;
}

int Dlg::MetaOperation_CollectTyped(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                    void *pUserData) {
    if (pObj == nullptr)
        return eMetaOpFail;
    Dlg &dialog = *static_cast<Dlg *>(pObj);
    // The results of the parts are not looked at: with a dialog given, the operation always
    // succeeds and the request holds whatever was found.
    MetaOperation_CollectTypedDefault(pObj, pDesc, pContext, pUserData);
    for (const Ptr<DlgNode> &node : dialog.mNodes)
        PerformMetaOperation(node->GetObjectAddress(), node->GetObjectMetaClassDescription(), nullptr,
                             eMetaOpCollectTyped, pUserData);
    MetaClassDescription *folderType = GetMetaClassDescription<DlgFolder>();
    for (const Ptr<DlgFolder> &folder : dialog.mFolders)
        PerformMetaOperation(folder.get(), folderType, nullptr, eMetaOpCollectTyped, pUserData);
    return eMetaOpSucceed;
}

// --- Tools ---------------------------------------------------------------------------------------

void Dlg::RefreshObjectProps() {
    Set<Ptr<DlgChild>> children;
    for (const Ptr<DlgNode> &node : mNodes) {
        node->mDlgObjectProps.RefreshAllParents(*node);
        // One set serves all nodes, so it is emptied each time; otherwise the children of earlier
        // nodes would be refreshed again.
        children.Clear();
        node->CollectChildren(children);
        for (const Ptr<DlgChild> &child : children)
            child->mDlgObjectProps.RefreshAllParents(*child);
    }
}

void RefreshObjectPropsOfAllDlgs() {
    ObjCacheMgr *cache = ObjCacheMgr::GetInstance();
    if (cache == nullptr)
        return;
    Set<String> names;
    cache->CollectResourceNames(names, nullptr);
    // Built from the extension registered for Dlg, "dlog", which gives the pattern "*.dlog".
    const String pattern = String("*.") + GetMetaClassDescription<Dlg>()->mpExt;
    for (const String &name : names) {
        if (!String::WildcardMatch(name, pattern))
            continue;
        Handle<Dlg> handle(name);
        if (Dlg *dialog = handle.GetObject())
            dialog->RefreshObjectProps();
    }
}

namespace {

// The objects of one type that operation 28 finds in a dialog, each handed to `found`.
template <class T, class Found> void CollectDialogObjects(Dlg &dialog, Found &&found) {
    // The request receives plain pointers to objects inside the dialog, so they hold only while
    // the dialog keeps those objects. The cast below relies on the operation collecting objects of
    // exactly the wanted type.
    MetaOpCollectTypedData request;
    request.mpWantedType = GetMetaClassDescription<T>();
    PerformMetaOperation(&dialog, GetMetaClassDescription<Dlg>(), nullptr, eMetaOpCollectTyped, &request);
    for (int32_t i = 0; i < request.mSize; ++i)
        found(static_cast<T *>(request.mpObjects[i]));
}

} // namespace

void Dlg::CollectLanguageResProxies(Set<LanguageResProxy *> &proxies) {
    // Two passes: first the proxies the dialog's objects hold as described members, then those
    // that each DlgObjectProps reports itself. The set keeps a proxy found by both only once.
    CollectDialogObjects<LanguageResProxy>(*this, [&](LanguageResProxy *proxy) { proxies.Insert(proxy); });
    CollectDialogObjects<DlgObjectProps>(*this, [&](DlgObjectProps *props) { props->CollectAllLangResProxies(proxies); });
}

void Dlg::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // Static, because the builder is handed these records for a description that is used after
    // this call returns.
    static MetaMemberDescription sOwner, sTask, sName, sVersion, sDefFolder, sLangDB, sProject, sPath, sChronology,
        sFlags, sDependencies;
    // The dialog list is not touched by offsets: the probe is taken out again at once.
    const Dlg probe;
    // The folders and nodes have no member entry here. Serializing, collecting and object state
    // reach them only because the operations registered here run the default and then go through
    // both lists; another operation that must reach them needs the same treatment.
    MetaBuilder<Dlg>(pDesc)
        .Extension("dlog")
        .ClassFlags(eMetaClassFlag8)
        .Operation<eMetaOpSerialize>(&MetaOperation_Serialize)
        .Operation<eMetaOpCollectTyped>(&MetaOperation_CollectTyped)
        .Operation<eMetaOpSetObjectName>(&MetaOperation_SetObjectName)
        .Operation<eMetaOpObjectState>(&MetaOperation_ObjectState)
        .BaseClass<DlgObjIDOwner>(sOwner, "Baseclass_DlgObjIDOwner", DlgBaseOffset<Dlg, DlgObjIDOwner>(probe),
                                  eMetaMemberEditorOnly)
        .BaseClass<TaskOwner>(sTask, "Baseclass_TaskOwner", DlgBaseOffset<Dlg, TaskOwner>(probe))
        .Member<String>(sName, "mName", DlgFieldOffset<Dlg>(probe, &Dlg::mName), eMetaMemberEditorOnly)
        .Member<int32_t>(sVersion, "mVersion", DlgFieldOffset<Dlg>(probe, &Dlg::mVersion), eMetaMemberEditorOnly)
        .Member<DlgObjID>(sDefFolder, "mDefFolderID", DlgFieldOffset<Dlg>(probe, &Dlg::mDefFolderID),
                          eMetaMemberEditorOnly)
        .Member<LanguageDB>(sLangDB, "mLangDB", DlgFieldOffset<Dlg>(probe, &Dlg::mLangDB), eMetaMemberEditorOnly)
        .Member<ULong32>(sProject, "mProjectID", DlgFieldOffset<Dlg>(probe, &Dlg::mProjectID), eMetaMemberEditorOnly)
        .Member<String>(sPath, "mResourcePath", DlgFieldOffset<Dlg>(probe, &Dlg::mResourcePath),
                        eMetaMemberEditorOnly)
        .Member<int32_t>(sChronology, "mChronology", DlgFieldOffset<Dlg>(probe, &Dlg::mChronology))
        .Member<Flags>(sFlags, "mFlags", DlgFieldOffset<Dlg>(probe, &Dlg::mFlags), eMetaMemberEditorOnly)
        .Member<DependencyLoader<1>>(sDependencies, "mDependencies", DlgFieldOffset<Dlg>(probe, &Dlg::mDependencies),
                                     eMetaMemberEditorOnly);
}
