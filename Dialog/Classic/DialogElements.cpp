// The six classic element kinds: construction, naming of new children, deep copies, child
// walks, display names and their type descriptions.
#include <cstdio>
#include <type_traits>

#include "Acting/ActingCommands.h"
#include "Acting/ActorAgentMapper.h"
#include "Acting/LineText.h"
#include "Core/Console.h"
#include "Core/Containers/ContainerMeta.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Dialog/Classic/DialogElementInstances.h"
#include "Dialog/Classic/DialogManager.h"
#include "Dialog/Classic/DialogResource.h"
#include "GameApp/GameEngine.h"
#include "Render/Device/K7Texture.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Sound/SoundData.h"

namespace {

// The handle comes from what the object cache gives for this name. Without an object cache the
// result is an empty handle, so a caller has to be ready for a kind that has no default set yet.
Handle<PropertySet> ClassicDialogDefaultSet(const char *name) {
    ObjCacheMgr *cache = ObjCacheMgr::GetInstance();
    if (cache == nullptr)
        return Handle<PropertySet>();
    Handle<PropertySet> handle;
    handle.SetObjectInfo(cache->FindCachedObjectOrEmpty(String(name)).GetHandleObjectInfo());
    return handle;
}

// "prefix N" for the smallest N from 1 that none of the names equals, ignoring case.
template <class GetName> String ClassicDialogFreeName(const char *prefix, int32_t count, GetName &&nameAt) {
    // The search needs no upper bound, since count names can block at most count candidates. With
    // "branch 1" and "branch 3" present, n = 1 is taken and n = 2 is free, so a gap left by a
    // removed child is filled before the numbering grows. A null from nameAt, for an id that
    // resolves to no object, blocks nothing.
    for (int n = 1;; ++n) {
        String candidate(prefix);
        candidate += String::FromInt(n);
        bool taken = false;
        for (int32_t i = 0; i < count && !taken; ++i)
            if (const String *name = nameAt(i))
                taken = name->EqualsNoCase(candidate);
        if (!taken)
            return candidate;
    }
}

// The value starts as the fallback, so that is the answer while the game has no preference set.
bool ClassicDialogPrefBool(const char *key, bool fallback) {
    PropertySet *prefs = GameEngine::GetPrefsSet();
    bool value = fallback;
    if (prefs != nullptr)
        prefs->GetKeyValue<bool>(Symbol(key), value, 1);
    return value;
}

void ClassicDialogCountID(DialogLangResCounts &counts, int id) { ++counts[id]; }

// Registered for eMetaOpMarker4 by the kinds that answer that operation with plain success. It
// touches none of its arguments, so it works for a null object too.
int ClassicDialogSucceed(void *, MetaClassDescription *, MetaMemberDescription *, void *) { return eMetaOpSucceed; }

// Operation 20 of the kinds that add nothing to the member walk: its real result.
int ClassicDialogSerializeMembers(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                  void *pUserData) {
    auto *stream = static_cast<MetaStream *>(pUserData);
    // The member walk runs first and its result alone is not enough. A stream that has failed
    // turns a walk that did not report failure into eMetaOpFail, and a missing stream counts as
    // failure as well.
    const int result = MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData);
    return result != eMetaOpFail && stream != nullptr && !stream->HasFailed() ? eMetaOpSucceed : eMetaOpFail;
}

// Operation 28 of the containers: the member walk, then (when the request asks for recursion, flag
// 0x1) every child element through its own description.
template <class T> int ClassicDialogCollectTyped(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                                 void *pUserData) {
    // The result of the member walk is not looked at, and the operation answers success whatever
    // the walk or the children returned.
    MetaOperation_CollectTypedDefault(pObj, pDesc, pContext, pUserData);
    auto *request = static_cast<MetaOpCollectTypedData *>(pUserData);
    auto *element = static_cast<T *>(pObj);
    if (request == nullptr || element == nullptr || (request->mFlags & 0x1) == 0)
        return eMetaOpSucceed;
    // The child is addressed through its own object address and its own description, so the
    // handler registered for its kind runs. The same request goes down with it, flag included,
    // which is how one call on a dialog reaches branches, items, exchanges and then lines.
    auto visit = [&](DialogBase *child) {
        if (child != nullptr)
            PerformMetaOperation(child->GetObjectAddress(), child->GetObjectMetaClassDescription(), nullptr,
                                 eMetaOpCollectTyped, pUserData);
    };
    // The choice is made at compile time because each kind has different child accessors, and a
    // branch for another kind would not compile for this T. The last case serves DialogExchange,
    // so a new container kind needs a case of its own here.
    if constexpr (std::is_same_v<T, DialogDialog>) {
        for (int32_t i = 0; i < element->mBranches.GetSize(); ++i)
            visit(element->GetBranch(i));
    } else if constexpr (std::is_same_v<T, DialogBranch>) {
        for (int32_t list : {DialogBranch::eItems, DialogBranch::eEnterItems, DialogBranch::eExitItems})
            for (int32_t i = 0; i < element->GetList(list)->GetSize(); ++i)
                visit(element->GetItem(list, i));
    } else if constexpr (std::is_same_v<T, DialogItem>) {
        for (int32_t i = 0; i < element->mExchanges.GetSize(); ++i)
            visit(element->GetExchange(i));
    } else {
        // Only lines are visited. An exchange's notes are no DialogBase children and are reached
        // by the member walk through mNotes.
        for (int32_t i = 0; i < element->GetNumLines(); ++i)
            visit(element->GetLine(i));
    }
    return eMetaOpSucceed;
}

// The offset is measured on a real object, because offsetof is only conditionally supported for
// classes with virtual functions and base classes. The field has to lie inside the probe itself,
// otherwise the difference means nothing.
template <class T> int32_t ClassicDialogOffset(const T &probe, const void *field) {
    return int32_t(static_cast<const char *>(field) - reinterpret_cast<const char *>(&probe));
}
// Binding the probe to a DialogBase reference lets the compiler apply its own base adjustment, so
// the result stays right even if the base does not sit at the start of T.
template <class T> int32_t ClassicDialogBaseOffset(const T &probe) {
    const DialogBase &base = probe;
    return int32_t(reinterpret_cast<const char *>(&base) - reinterpret_cast<const char *>(&probe));
}

// Builds the function table for one kind. Kinds with kCanNew or kCanCopy false keep the table's
// default entries for those functions; their objects are made by the DialogResource calls used in
// this code, which also give them an id. The cast entry comes from DialogBase for every kind, not
// from T.
template <class T, bool kCanNew, bool kCanCopy> MetaObjectFunctions ClassicDialogFunctions() {
    MetaObjectFunctions f;
    f.Delete = &MetaObjectFunctionsOf<T>::Delete;
    f.Destroy = &MetaObjectFunctionsOf<T>::Destroy;
    f.CastToConcreteObject = &MetaObjectFunctionsOf<DialogBase>::CastToConcrete;
    if constexpr (kCanNew) {
        f.New = &MetaObjectFunctionsOf<T>::New;
        f.Construct = &MetaObjectFunctionsOf<T>::Construct;
    }
    if constexpr (kCanCopy)
        f.CopyConstruct = &MetaObjectFunctionsOf<T>::CopyConstruct;
    return f;
}

} // namespace

// ---- Dialogs ------------------------------------------------------------------------------------

DialogDialog::DialogDialog(DialogResource *resource, const String &name) : DialogBase(resource), mName(name) {
    // With a resource, a new dialog starts with one branch. AddBranch names it "branch 1" and the
    // name is then replaced by "START". A dialog made without a resource has nowhere to keep a
    // branch and stays empty.
    mDialogElemType = eDialogElemDialog;
    if (resource != nullptr)
        if (DialogBranch *start = AddBranch())
            start->mName = "START";
}

// The copy lives in the same resource as the original but gets its own clones of the branches
// through CopyFrom, so the two dialogs never share a branch id. This constructor adds no "START"
// branch of its own.
DialogDialog::DialogDialog(const DialogDialog &other) : DialogBase(other.mpResource) {
    mDialogElemType = eDialogElemDialog;
    CopyFrom(other);
}

DialogBranch *DialogDialog::AddBranch() {
    if (mpResource == nullptr)
        return nullptr;
    // The name is picked while the list still holds only the existing branches. An id that the
    // resource cannot resolve is passed over and does not reserve a name.
    const String name = ClassicDialogFreeName("branch ", mBranches.GetSize(), [&](int32_t i) -> const String * {
        DialogBranch *b = mpResource->GetResBranch(mBranches[i]);
        return b != nullptr ? &b->mName : nullptr;
    });
    // The resource owns the object and hands out its id, while the dialog's list keeps only that
    // id. The link back is the parent's mUID in the child, so both sides have to be set whenever a
    // branch is added by hand.
    int id = 0;
    DialogBranch *branch = mpResource->CreateBranch(&id);
    branch->mName = name;
    branch->mParentID = int32_t(mUID);
    DialogAppendID(mBranches, id);
    return branch;
}

DialogBranch *DialogDialog::DuplicateBranch(DialogBranch *source) {
    if (source == nullptr || mpResource == nullptr)
        return nullptr;
    // The source's name is kept when this dialog has no such branch, otherwise a number is added.
    // Duplicating "talk" beside itself gives "talk1", and doing it again gives "talk2". The
    // comparison ignores case.
    String candidate = source->mName;
    for (int b = 1; FindBranchByName(candidate) != nullptr; ++b)
        candidate = source->mName + String::FromInt(b);
    // The name is settled before AddBranch, so the temporary "branch N" name cannot block it. It
    // is written after CopyFrom, because CopyFrom sets the source's name on the new branch and
    // would leave two branches with one name.
    DialogBranch *branch = AddBranch();
    branch->CopyFrom(*source);
    branch->mName = candidate;
    return branch;
}

DialogBranch *DialogDialog::FindBranchByName(const String &name) {
    // The first match in list order wins, and ids that resolve to no branch are skipped. Without a
    // resource nothing is found.
    for (int id : mBranches)
        if (DialogBranch *b = mpResource != nullptr ? mpResource->GetResBranch(id) : nullptr)
            if (b->mName.EqualsNoCase(name))
                return b;
    return nullptr;
}

// Answers null for an index outside the list or when there is no resource, so loops and
// IndexOfBranch can call it without tests of their own.
DialogBranch *DialogDialog::GetBranch(int32_t index) {
    if (mpResource == nullptr || index < 0 || index >= mBranches.GetSize())
        return nullptr;
    return mpResource->GetResBranch(mBranches[index]);
}

int32_t DialogDialog::IndexOfBranch(const DialogBranch *branch) {
    // The null test matters because GetBranch gives null when there is no resource. Without it a
    // null argument would match the first entry instead of giving -1.
    for (int32_t i = 0; i < mBranches.GetSize(); ++i)
        if (branch != nullptr && GetBranch(i) == branch)
            return i;
    return -1;
}

bool DialogDialog::ContainsBranch(int32_t id) const { return DialogIndexOfID(mBranches, id) >= 0; }

bool DialogDialog::RemoveBranch(DialogBranch *branch) {
    const int32_t index = IndexOfBranch(branch);
    if (index < 0)
        return false;
    // A found index means GetBranch resolved the branch, so mpResource is set here. The id is read
    // before RemoveAt shifts the list, and it leaves the list before the resource drops the
    // branch, so the dialog never names a branch that has been removed.
    const int id = mBranches[index];
    mBranches.RemoveAt(index);
    mpResource->RemoveResBranch(id);
    return true;
}

// A branch that is not in this dialog reaches DialogSwapWithNeighbour as index -1, so that helper
// has to go on accepting a negative index.
bool DialogDialog::MoveBranch(DialogBranch *branch, bool up) {
    return DialogSwapWithNeighbour(mBranches, IndexOfBranch(branch), up);
}

void DialogDialog::CopyFrom(const DialogDialog &other) {
    // Copying a dialog onto itself has to stop here, since the next step would remove the very
    // branches that are to be copied.
    if (this == &other)
        return;
    RemoveAllChildren();
    CopyBaseFrom(other);
    mName = other.mName;
    // Branches can only be cloned from one resource into another, so when either side has none the
    // copy ends with the base part, the name and an empty list.
    if (mpResource == nullptr || other.mpResource == nullptr)
        return;
    // This is a deep copy. Each branch is read from the other dialog's resource and added to this
    // one under a new id, in the same order. An id with no object behind it is left out, so the
    // copy's list may be shorter than the original's.
    for (int id : other.mBranches) {
        const DialogBranch *source = other.mpResource->GetResBranch(id);
        if (source == nullptr)
            continue;
        DialogBranch *clone = nullptr;
        DialogAppendID(mBranches, mpResource->AddResBranch(source, &clone));
        // The clone has to point to this dialog and not to the parent of its source. AddResBranch
        // must have filled in the clone pointer, as it is used without a test.
        clone->mParentID = int32_t(mUID);
    }
}

Handle<PropertySet> DialogDialog::GetDefaultPropertySet() { return ClassicDialogDefaultSet(kDefaultPropsName); }

void DialogDialog::RemoveAllChildren() {
    // Working from the end keeps RemoveAt from shifting entries, and re-reading the list each
    // round keeps the loop correct as it shrinks. Without a resource the ids are simply dropped.
    while (!mBranches.IsEmpty()) {
        const int id = mBranches[mBranches.GetSize() - 1];
        mBranches.RemoveAt(mBranches.GetSize() - 1);
        if (mpResource != nullptr)
            mpResource->RemoveResBranch(id);
    }
}

void DialogDialog::UpdateStyleGuides(const Map<String, StyleGuideRef> &inherited) { UpdateChildStyleGuides(inherited); }

void DialogDialog::VisitChildren(void (*visit)(DialogBase &child, void *context), void *context) {
    for (int32_t i = 0; i < mBranches.GetSize(); ++i)
        if (DialogBranch *b = GetBranch(i))
            visit(*b, context);
}

bool DialogDialog::MoveChild(int32_t id, bool up) {
    // The answer says whether the id belongs to this dialog, not whether anything moved. The
    // result of MoveBranch is dropped, so a branch already at the end of the list still gives
    // true.
    if (!ContainsBranch(id) || mpResource == nullptr)
        return false;
    MoveBranch(mpResource->GetResBranch(id), up);
    return true;
}

// 0 stands for no id, which is the answer when the dialog has no resource. GetItemListKind relies
// on the same meaning.
int32_t DialogDialog::GetID() { return mpResource != nullptr ? mpResource->GetDialogID(this) : 0; }

MetaClassDescription *DialogDialog::GetObjectMetaClassDescription() const {
    return GetMetaClassDescription<DialogDialog>();
}

// ---- Branches -----------------------------------------------------------------------------------

DialogBranch::DialogBranch(DialogResource *resource, const String &name) : DialogBase(resource), mName(name) {
    // The preference only sets the starting value, true when there is no preference set. CopyFrom
    // and the member walk of a read overwrite it afterwards.
    mDialogElemType = eDialogElemBranch;
    mPersistBGChore = ClassicDialogPrefBool(DialogResource::kPrefPersistBGChore, true);
}

// An unknown list kind gives null. Methods that take the kind from a caller test for that, while
// MoveItem dereferences at once because it passes only the three known kinds.
DArray<int> *DialogBranch::GetList(int32_t list) {
    switch (list) {
    case eEnterItems:
        return &mEnterItems;
    case eExitItems:
        return &mExitItems;
    case eItems:
        return &mItems;
    default:
        return nullptr;
    }
}

DialogItem *DialogBranch::AddItemTo(int32_t list) {
    DArray<int> *ids = GetList(list);
    if (ids == nullptr || mpResource == nullptr)
        return nullptr;
    int id = 0;
    DialogItem *item = mpResource->CreateItem(&id);
    // The number is free within this one list only. With "Enter 1" and "Enter 2" among the enter
    // items the next one becomes "Enter 3", whatever the other two lists contain. DuplicateItem is
    // stricter and looks at all three lists.
    const char *prefix = list == eItems ? "item " : list == eEnterItems ? "Enter " : "Exit ";
    item->mName = ClassicDialogFreeName(prefix, ids->GetSize(), [&](int32_t i) -> const String * {
        DialogItem *other = mpResource->GetResItem((*ids)[i]);
        return other != nullptr ? &other->mName : nullptr;
    });
    // The item is created before it is named, but its id joins the list only here, so the search
    // for a free name never meets the new item itself.
    item->mParentID = int32_t(mUID);
    DialogAppendID(*ids, id);
    return item;
}

DialogItem *DialogBranch::DuplicateItem(DialogItem *source, int32_t list) {
    if (source == nullptr || GetList(list) == nullptr || mpResource == nullptr)
        return nullptr;
    // A duplicate's name has to be free in all three lists, not just in the one it goes to.
    // Copying the main item "greet" into the enter items therefore gives "greet1".
    auto taken = [&](const String &name) {
        return FindItemByName(eItems, name) != nullptr || FindItemByName(eEnterItems, name) != nullptr ||
               FindItemByName(eExitItems, name) != nullptr;
    };
    String candidate = source->mName;
    for (int b = 1; taken(candidate); ++b)
        candidate = source->mName + String::FromInt(b);
    // Same order as in DuplicateBranch: the free name is found first, the item is added and
    // filled, and the name is written last because CopyFrom overwrites it.
    DialogItem *item = AddItemTo(list);
    item->CopyFrom(*source);
    item->mName = candidate;
    return item;
}

// eItems is also the answer for an item that is in none of the lists, for one without an id, and
// when there is no resource. The result therefore does not prove that the item belongs to this
// branch; ContainsItem answers that question.
int32_t DialogBranch::GetItemListKind(const DialogItem *item) const {
    const int id = mpResource != nullptr ? mpResource->GetItemID(item) : 0;
    if (id != 0 && DialogIndexOfID(mEnterItems, id) >= 0)
        return eEnterItems;
    if (id != 0 && DialogIndexOfID(mExitItems, id) >= 0)
        return eExitItems;
    return eItems;
}

bool DialogBranch::ContainsItem(int32_t id) const {
    return DialogIndexOfID(mItems, id) >= 0 || DialogIndexOfID(mEnterItems, id) >= 0 ||
           DialogIndexOfID(mExitItems, id) >= 0;
}

DialogItem *DialogBranch::GetItem(int32_t list, int32_t index) {
    DArray<int> *ids = GetList(list);
    if (ids == nullptr || mpResource == nullptr || index < 0 || index >= ids->GetSize())
        return nullptr;
    return mpResource->GetResItem((*ids)[index]);
}

DialogItem *DialogBranch::FindItemByName(int32_t list, const String &name) {
    DArray<int> *ids = GetList(list);
    for (int32_t i = 0; ids != nullptr && i < ids->GetSize(); ++i)
        if (DialogItem *item = GetItem(list, i))
            if (item->mName.EqualsNoCase(name))
                return item;
    return nullptr;
}

// As with branches, a null item gives -1 and never matches an entry that resolves to nothing. An
// unknown list kind gives -1 too.
int32_t DialogBranch::IndexOfItem(int32_t list, const DialogItem *item) {
    DArray<int> *ids = GetList(list);
    for (int32_t i = 0; ids != nullptr && item != nullptr && i < ids->GetSize(); ++i)
        if (GetItem(list, i) == item)
            return i;
    return -1;
}

bool DialogBranch::RemoveItem(int32_t list, DialogItem *item) {
    const int32_t index = IndexOfItem(list, item);
    if (index < 0)
        return false;
    // Dereferencing the list and the resource needs no test here, because IndexOfItem finds an
    // item only when both exist.
    DArray<int> &ids = *GetList(list);
    const int id = ids[index];
    ids.RemoveAt(index);
    mpResource->RemoveResItem(id);
    return true;
}

// The lists are tried in turn and the search stops at the first removal, so one call takes out at
// most one entry.
bool DialogBranch::RemoveItem(DialogItem *item) {
    return RemoveItem(eItems, item) || RemoveItem(eEnterItems, item) || RemoveItem(eExitItems, item);
}

bool DialogBranch::MoveItem(DialogItem *item, bool up) {
    // An item moves only within its own list. In the lists that do not hold it the index is -1,
    // the swap answers false and the loop goes on to the next one.
    for (int32_t list : {eItems, eEnterItems, eExitItems}) {
        if (DialogSwapWithNeighbour(*GetList(list), IndexOfItem(list, item), up))
            return true;
    }
    return false;
}

void DialogBranch::CopyFrom(const DialogBranch &other) {
    if (this == &other)
        return;
    // The old children go first, because copyList appends and would otherwise mix the source's
    // items with the ones already here.
    RemoveAllChildren();
    CopyBaseFrom(other);
    mName = other.mName;
    mEnterScript = other.mEnterScript;
    mExitScript = other.mExitScript;
    mPersistBGChore = other.mPersistBGChore;
    if (mpResource == nullptr || other.mpResource == nullptr)
        return;
    // Clones the items of one list into this branch's resource, in order and under new ids, and
    // skips ids that resolve to nothing. The single ids mEnterItemID and mExitItemID are not
    // copied, since reading folds them into the lists.
    auto copyList = [&](const DArray<int> &from, DArray<int> &to) {
        for (int id : from) {
            const DialogItem *source = other.mpResource->GetResItem(id);
            if (source == nullptr)
                continue;
            DialogItem *clone = nullptr;
            DialogAppendID(to, mpResource->AddResItem(source, &clone));
            clone->mParentID = int32_t(mUID);
        }
    };
    copyList(other.mEnterItems, mEnterItems);
    copyList(other.mExitItems, mExitItems);
    copyList(other.mItems, mItems);
}

void DialogBranch::VisitChildren(void (*visit)(DialogBase &child, void *context), void *context) {
    if (mpResource == nullptr)
        return;
    // The order of the visit is enter items, exit items, then main items. Ids with no object
    // behind them are skipped, so the visitor always gets a real item.
    for (const DArray<int> *list : {&mEnterItems, &mExitItems, &mItems})
        for (int32_t i = 0; i < list->GetSize(); ++i)
            if (DialogItem *item = mpResource->GetResItem((*list)[i]))
                visit(*item, context);
}

Handle<PropertySet> DialogBranch::GetDefaultPropertySet() { return ClassicDialogDefaultSet(kDefaultPropsName); }

void DialogBranch::RemoveAllChildren() {
    for (DArray<int> *list : {&mItems, &mEnterItems, &mExitItems})
        while (!list->IsEmpty()) {
            const int id = (*list)[list->GetSize() - 1];
            list->RemoveAt(list->GetSize() - 1);
            if (mpResource != nullptr)
                mpResource->RemoveResItem(id);
        }
}

void DialogBranch::UpdateStyleGuides(const Map<String, StyleGuideRef> &inherited) { UpdateChildStyleGuides(inherited); }

bool DialogBranch::MoveChild(int32_t id, bool up) {
    if (!ContainsItem(id) || mpResource == nullptr)
        return false;
    MoveItem(mpResource->GetResItem(id), up);
    return true;
}

int32_t DialogBranch::GetID() { return mpResource != nullptr ? mpResource->GetBranchID(this) : 0; }

MetaClassDescription *DialogBranch::GetObjectMetaClassDescription() const {
    return GetMetaClassDescription<DialogBranch>();
}

int DialogBranch::MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                          void *pUserData) {
    auto *branch = static_cast<DialogBranch *>(pObj);
    auto *stream = static_cast<MetaStream *>(pUserData);
    // The member walk has to come first, as it fills the two single ids and the lists that are
    // compared below.
    const int result = ClassicDialogSerializeMembers(pObj, pDesc, pContext, pUserData);
    // Only reading converts. With mEnterItemID 7 and an empty enter list the list becomes {7}; if
    // the list already holds 7 nothing is added, so the item does not play twice.
    if (stream != nullptr && stream->IsRead()) {
        // The older form kept one enter and one exit item outside the lists.
        if (branch->mEnterItemID != 0 && DialogIndexOfID(branch->mEnterItems, branch->mEnterItemID) < 0)
            DialogAppendID(branch->mEnterItems, branch->mEnterItemID);
        // Clearing the id leaves the list as the only place that names the item. A later write
        // then stores 0 here, and reading that back adds nothing.
        branch->mEnterItemID = 0;
        if (branch->mExitItemID != 0 && DialogIndexOfID(branch->mExitItems, branch->mExitItemID) < 0)
            DialogAppendID(branch->mExitItems, branch->mExitItemID);
        branch->mExitItemID = 0;
    }
    return result;
}

// ---- Items --------------------------------------------------------------------------------------

DialogItem::DialogItem(DialogResource *resource, const String &name) : DialogBase(resource), mName(name) {
    // The preferred playback mode is only a starting value for new items. CopyFrom and a read
    // replace it with the stored one.
    mDialogElemType = eDialogElemItem;
    if (PropertySet *prefs = GameEngine::GetPrefsSet())
        prefs->GetKeyValue<EnumPlaybackMode>(Symbol(DialogResource::kPrefPlaybackMode), mPlaybackMode, 1);
}

DialogExchange *DialogItem::GetExchange(int32_t index) const {
    if (mpResource == nullptr || index < 0 || index >= mExchanges.GetSize())
        return nullptr;
    return mpResource->GetResExchange(mExchanges[index]);
}

int32_t DialogItem::IndexOfExchange(const DialogExchange *exchange) const {
    for (int32_t i = 0; exchange != nullptr && i < mExchanges.GetSize(); ++i)
        if (GetExchange(i) == exchange)
            return i;
    return -1;
}

bool DialogItem::MoveExchange(DialogExchange *exchange, bool up) {
    return DialogSwapWithNeighbour(mExchanges, IndexOfExchange(exchange), up);
}

DialogExchange *DialogItem::AddExchange() {
    if (mpResource == nullptr)
        return nullptr;
    int id = 0;
    DialogExchange *exchange = mpResource->CreateExchange(&id);
    DialogAppendID(mExchanges, id);
    exchange->mParentID = int32_t(mUID);
    return exchange;
}

DialogExchange *DialogItem::AddExchangeCopy(DialogExchange *source) {
    if (source == nullptr)
        return nullptr;
    // AddExchange does the registering and linking, so the copy has its id and parent before the
    // contents are filled in. Without a resource there is no new exchange and the answer is null.
    DialogExchange *exchange = AddExchange();
    if (exchange != nullptr)
        exchange->CopyFrom(*source);
    return exchange;
}

// RemoveLastExchange and RemoveExchange both end here, so the rule that the id leaves the list
// before the resource drops the exchange is kept in one place. An index outside the list does
// nothing.
void DialogItem::RemoveExchangeAt(int32_t index) {
    if (index < 0 || index >= mExchanges.GetSize())
        return;
    const int id = mExchanges[index];
    mExchanges.RemoveAt(index);
    if (mpResource != nullptr)
        mpResource->RemoveResExchange(id);
}

bool DialogItem::RemoveLastExchange() {
    if (mExchanges.IsEmpty())
        return false;
    RemoveExchangeAt(mExchanges.GetSize() - 1);
    return true;
}

bool DialogItem::RemoveExchange(DialogExchange *exchange) {
    const int32_t index = IndexOfExchange(exchange);
    if (index < 0)
        return false;
    RemoveExchangeAt(index);
    return true;
}

void DialogItem::CopyFrom(const DialogItem &other) {
    if (this == &other)
        return;
    // The item's own exchanges are removed before the source's are cloned in, so the result holds
    // only copies. The self test above keeps this step from emptying the source.
    RemoveAllChildren();
    CopyBaseFrom(other);
    mName = other.mName;
    mPlaybackMode = other.mPlaybackMode;
    mExitTrigger = other.mExitTrigger;
    mEnterScript = other.mEnterScript;
    mExitScript = other.mExitScript;
    mBranchLink = other.mBranchLink;
    mbSpoken = other.mbSpoken;
    mbAllowAutoActing = other.mbAllowAutoActing;
    mbCutscene = other.mbCutscene;
    mbResetCurExchangeOnBranchReEntry = other.mbResetCurExchangeOnBranchReEntry;
    mhTexture = other.mhTexture;
    mbFallbackModeOn = other.mbFallbackModeOn;
    mFallbackInput = other.mFallbackInput;
    mDispTextProxy = other.mDispTextProxy;
    // The item's own fields are already copied at this point. Only the exchanges need both
    // resources, so without them the copy is an item with no exchanges.
    if (mpResource == nullptr || other.mpResource == nullptr)
        return;
    for (int id : other.mExchanges) {
        const DialogExchange *source = other.mpResource->GetResExchange(id);
        if (source == nullptr)
            continue;
        DialogExchange *clone = nullptr;
        DialogAppendID(mExchanges, mpResource->AddResExchange(source, &clone));
        clone->mParentID = int32_t(mUID);
    }
}

bool DialogItem::IsAvailable() {
    // Once the runtime state exists (the manager makes it at start-up), a short-lived item instance answers from the item's own
    // runtime set (its visibility, its playback order).
    ObjCacheMgr *cache = ObjCacheMgr::GetInstance();
    HandleObjectInfo *logic = cache != nullptr
                                  ? cache->FindCachedObjectOrEmpty(String(DialogManager::kRuntimeLogicName)).GetHandleObjectInfo()
                                  : nullptr;
    // The three tests cover different cases: no cache or no entry, the cache's shared placeholder,
    // and an entry whose object is not there yet. cache can be used without a test in the second
    // one, because logic is non-null only when cache was.
    if (logic != nullptr && logic != cache->GetPlaceholder() && logic->GetObjectPointer() != nullptr) {
        // The empty property name makes the probe use the item's mUID, so it reads the same
        // runtime set as a running instance of this item. Its destructor releases that set again,
        // so that a mere question does not keep an empty set alive.
        DialogItemInstance probe(this, String(), -1, -998);
        return probe.IsAvailable();
    }
    // Without it, an item plays its first exchange that is visible.
    bool playable = true;
    // An item without exchanges counts as playable, since there is nothing that could hide it.
    // With exchanges, at least one must exist and be visible, and the search stops at the first
    // such one.
    if (!mExchanges.IsEmpty()) {
        playable = false;
        for (int32_t i = 0; i < mExchanges.GetSize() && !playable; ++i)
            if (DialogExchange *exchange = GetExchange(i))
                playable = exchange->IsVisible();
    }
    bool result = playable && IsDependentVisBranchSatisfied();
    if (mFlags.Test(kHasRule)) {
        // The rule is evaluated even when the answer is already false. Joining the call into the
        // && expression would skip it in those cases, which would matter for a rule that does more
        // than compute a result.
        const bool rule = GetRule()->Evaluate();
        result = result && rule;
    }
    return result;
}

Handle<PropertySet> DialogItem::GetDefaultPropertySet() { return ClassicDialogDefaultSet(kDefaultPropsName); }

void DialogItem::RemoveAllChildren() {
    while (!mExchanges.IsEmpty()) {
        const int id = mExchanges[mExchanges.GetSize() - 1];
        mExchanges.RemoveAt(mExchanges.GetSize() - 1);
        if (mpResource != nullptr)
            mpResource->RemoveResExchange(id);
    }
}

// skipTexts leaves out the display text of this item but is also handed on, so the children apply
// it to theirs. Spoken lines ignore it, so they are still collected.
void DialogItem::CollectLangResIDs(DArray<int> &ids, bool skipTexts, bool recursive) {
    if (!skipTexts && mDispTextProxy.HasLanguageResource())
        DialogAppendID(ids, mDispTextProxy.mLangID);
    DialogBase::CollectLangResIDs(ids, skipTexts, recursive);
}

void DialogItem::CountLangResIDs(DialogLangResCounts &counts, bool skipTexts, bool recursive) {
    if (!skipTexts && mDispTextProxy.HasLanguageResource())
        ClassicDialogCountID(counts, mDispTextProxy.mLangID);
    DialogBase::CountLangResIDs(counts, skipTexts, recursive);
}

const String &DialogItem::GetName(bool refresh) {
    // The name is looked for in steps: a name someone chose, the item's display text, the display
    // text of the first exchange, the first line of that exchange, and at last mName as it is.
    DialogExchange *first = mExchanges.IsEmpty() ? nullptr : GetExchange(0);
    String lower = mName;
    lower.ToLower();
    const size_t at = lower.find("item ");
    // A name counts as automatic when the first "item " in it, in any case, is followed by a digit
    // from 1 to 9. "Item 12" matches, with at = 0 and '1' at position 5, and so does "My item 3".
    // "item box" and "item 0" do not and are shown as written. The length test keeps the index
    // inside the string when the name ends in "item ".
    const bool automatic = at != String::npos && at + 5 < lower.size() && lower[at + 5] >= '1' && lower[at + 5] <= '9';
    if (!mName.empty() && !automatic)
        return mName;
    const String &own = mDispTextProxy.GetText(refresh);
    if (!own.empty())
        return own;
    if (first != nullptr) {
        const String &shown = first->mDispTextProxy.GetText(refresh);
        if (!shown.empty())
            return shown;
        if (first->GetNumLines() > 0) {
            // The line's text is returned even if it is empty, so an exchange with a line never
            // falls back to mName.
            if (DialogLine *line = first->GetLine(0))
                return line->mLangResProxy.GetText(refresh);
            // The result is a reference, so the empty answer has to live in a member. A local
            // string would be gone when the caller reads it.
            mNameScratch.clear();
            return mNameScratch;
        }
    }
    return mName;
}

void DialogItem::UpdateStyleGuides(const Map<String, StyleGuideRef> &inherited) { UpdateChildStyleGuides(inherited); }

void DialogItem::VisitChildren(void (*visit)(DialogBase &child, void *context), void *context) {
    for (int32_t i = 0; i < mExchanges.GetSize(); ++i)
        if (DialogExchange *exchange = GetExchange(i))
            visit(*exchange, context);
}

bool DialogItem::MoveChild(int32_t id, bool up) {
    // As in the dialog, true means that the exchange belongs to this item, even if it was already
    // at the end and could not move.
    if (DialogIndexOfID(mExchanges, id) < 0 || mpResource == nullptr)
        return false;
    MoveExchange(mpResource->GetResExchange(id), up);
    return true;
}

int32_t DialogItem::GetID() { return mpResource != nullptr ? mpResource->GetItemID(this) : 0; }

MetaClassDescription *DialogItem::GetObjectMetaClassDescription() const {
    return GetMetaClassDescription<DialogItem>();
}

// ---- Exchanges ----------------------------------------------------------------------------------

DialogExchange::DialogExchange(DialogResource *resource) : DialogBase(resource) {
    mDialogElemType = eDialogElemExchange;
}

// An element's mID has to be read together with its mType: a line's id belongs to the resource, a
// note's id to mNotes. The ids come out in playing order, and whatever out held before is lost.
void DialogExchange::GetElemIDs(int32_t type, DArray<int> &out) const {
    out.Clear();
    for (const ExchangeElem &e : mElems)
        if (e.mType == type)
            DialogAppendID(out, e.mID);
}

int32_t DialogExchange::GetNumLines() const {
    int32_t n = 0;
    for (const ExchangeElem &e : mElems)
        n += e.mType == eLine ? 1 : 0;
    return n;
}

DialogLine *DialogExchange::GetLine(int32_t n) const {
    if (mpResource == nullptr || n < 0)
        return nullptr;
    for (const ExchangeElem &e : mElems)
        if (e.mType == eLine && n-- == 0)
            return mpResource->GetResLine(e.mID);
    return nullptr;
}

bool DialogExchange::HasLine(int32_t id) const {
    // The type test is needed because notes and lines take their ids from different places, so a
    // note can carry the same number as a line.
    for (const ExchangeElem &e : mElems)
        if (e.mType == eLine && e.mID == id)
            return true;
    return false;
}

DialogLine *DialogExchange::AddLine() {
    if (mpResource == nullptr)
        return nullptr;
    int id = 0;
    DialogLine *line = mpResource->CreateLine(&id);
    mElems.Add(ExchangeElem{id, eLine});
    line->mParentID = int32_t(mUID);
    return line;
}

DialogLine *DialogExchange::AddLineCopy(DialogLine *source) {
    if (source == nullptr)
        return nullptr;
    DialogLine *line = AddLine();
    if (line != nullptr)
        line->CopyFrom(*source);
    return line;
}

Note *DialogExchange::AddNote() {
    // Notes live in the exchange's own collection, so unlike AddLine this works without a
    // resource. The new note gets the resource's name, and its element goes to the end of the
    // order.
    Note *note = nullptr;
    const int32_t id = mNotes.AddNote(&note);
    if (note != nullptr)
        note->mName = GetResourceName();
    mElems.Add(ExchangeElem{id, eNote});
    return note;
}

bool DialogExchange::RemoveLine(int32_t n) {
    // Counts lines the same way as GetLine, so the n of one call fits the other as long as mElems
    // has not changed in between. A negative n matches nothing and gives false.
    for (int32_t i = 0; i < mElems.GetSize(); ++i)
        if (mElems[i].mType == eLine && n-- == 0) {
            const int id = mElems[i].mID;
            mElems.RemoveAt(i);
            if (mpResource != nullptr)
                mpResource->RemoveResLine(id);
            return true;
        }
    return false;
}

bool DialogExchange::RemoveLastLine() {
    // Searching from the back finds the last line even when notes follow it, and those notes stay
    // where they are.
    for (int32_t i = mElems.GetSize() - 1; i >= 0; --i)
        if (mElems[i].mType == eLine) {
            const int id = mElems[i].mID;
            mElems.RemoveAt(i);
            if (mpResource != nullptr)
                mpResource->RemoveResLine(id);
            return true;
        }
    return false;
}

bool DialogExchange::RemoveLastNote() {
    for (int32_t i = mElems.GetSize() - 1; i >= 0; --i)
        if (mElems[i].mType == eNote) {
            const int id = mElems[i].mID;
            mElems.RemoveAt(i);
            // The id belongs to mNotes and not to the resource, so the collection is the one that
            // has to drop the note.
            mNotes.RemoveNote(id);
            return true;
        }
    return false;
}

void DialogExchange::CopyFrom(const DialogExchange &other) {
    if (this == &other)
        return;
    RemoveAllChildren();
    CopyBaseFrom(other);
    mBranchLink = other.mBranchLink;
    mEnterScript = other.mEnterScript;
    mExitScript = other.mExitScript;
    mDispTextProxy = other.mDispTextProxy;
    // The whole collection is copied, so the notes keep their ids. That is what lets the loop
    // below take note elements over unchanged.
    mNotes = other.mNotes;
    mExitTrigger = other.mExitTrigger;
    mhChore = other.mhChore;
    // There is no early return for a missing resource, as in the other kinds, because notes can be
    // copied without one. A line that cannot be cloned is skipped. The elements that remain keep
    // their order, so notes stay between the same lines.
    for (const ExchangeElem &e : other.mElems) {
        if (e.mType == eLine) {
            const DialogLine *source = other.mpResource != nullptr ? other.mpResource->GetResLine(e.mID) : nullptr;
            if (source == nullptr || mpResource == nullptr)
                continue;
            DialogLine *clone = nullptr;
            const int id = mpResource->AddResLine(source, &clone);
            // Lines get a new id in this exchange's resource, so the element is built from that
            // id. Reusing the source element would make two exchanges share one line.
            clone->mParentID = int32_t(mUID);
            mElems.Add(ExchangeElem{id, eLine});
        } else if (e.mType == eNote) {
            mElems.Add(e);
        }
    }
}

Handle<PropertySet> DialogExchange::GetDefaultPropertySet() { return ClassicDialogDefaultSet(kDefaultPropsName); }

void DialogExchange::RemoveAllChildren() {
    // Lines are removed one by one so that the resource drops each of them. Clearing mElems alone
    // would leave the lines in the resource with no exchange naming them. What is left after the
    // loop are note elements, which go together with mNotes.
    while (RemoveLastLine()) {
    }
    mElems.Clear();
    mNotes.Clear();
}

void DialogExchange::CollectLangResIDs(DArray<int> &ids, bool skipTexts, bool recursive) {
    if (!skipTexts && mDispTextProxy.HasLanguageResource())
        DialogAppendID(ids, mDispTextProxy.mLangID);
    DialogBase::CollectLangResIDs(ids, skipTexts, recursive);
}

void DialogExchange::CountLangResIDs(DialogLangResCounts &counts, bool skipTexts, bool recursive) {
    if (!skipTexts && mDispTextProxy.HasLanguageResource())
        ClassicDialogCountID(counts, mDispTextProxy.mLangID);
    DialogBase::CountLangResIDs(counts, skipTexts, recursive);
}

const String &DialogExchange::GetName(bool refresh) {
    // The display text comes before the first spoken line. With neither, the answer is an empty
    // string kept in a member, as the caller gets a reference.
    const String &shown = mDispTextProxy.GetText(refresh);
    if (!shown.empty())
        return shown;
    if (GetNumLines() > 0)
        if (DialogLine *line = GetLine(0))
            return line->mLangResProxy.GetText(refresh);
    mNameScratch.clear();
    return mNameScratch;
}

void DialogExchange::UpdateStyleGuides(const Map<String, StyleGuideRef> &inherited) {
    // The inherited map is resolved into a map of the exchange's own here, rather than passed on
    // to the lines. Clearing first keeps entries of an earlier call from outliving a changed style
    // guide.
    mStyleMap.Clear();
    UpdateActorStyleOverrides(inherited, mStyleMap);
}

// An exchange without a rule is visible. The flag is tested first so that GetRule is called only
// when there is a rule.
bool DialogExchange::IsVisible() { return mFlags.Test(kHasRule) ? GetRule()->Evaluate() : true; }

int32_t DialogExchange::GetID() { return mpResource != nullptr ? mpResource->GetExchangeID(this) : 0; }

void DialogExchange::VisitChildren(void (*visit)(DialogBase &child, void *context), void *context) {
    // GetLine scans the elements again for each index, which is fine for the short lists of an
    // exchange but makes the walk quadratic. Notes are not visited.
    for (int32_t i = 0; i < GetNumLines(); ++i)
        if (DialogLine *line = GetLine(i))
            visit(*line, context);
}

MetaClassDescription *DialogExchange::GetObjectMetaClassDescription() const {
    return GetMetaClassDescription<DialogExchange>();
}

// ---- Lines and texts ----------------------------------------------------------------------------

DialogLine::DialogLine(DialogResource *resource) : DialogBase(resource) { mDialogElemType = eDialogElemLine; }

DialogLine::DialogLine(const DialogLine &other) : DialogBase(other.mpResource) { CopyFrom(other); }

void DialogLine::CopyFrom(const DialogLine &other) {
    // A line has no children to remove, so unlike the containers it copies its base part and its
    // text reference and is done.
    if (this == &other)
        return;
    CopyBaseFrom(other);
    mLangResProxy = other.mLangResProxy;
}

int32_t DialogLine::SwapLangResID(int32_t oldID, int32_t newID) {
    ConsoleOut(0) << "Swap\n";
    // The id from before the swap is returned in both cases, so the caller learns of a change by
    // comparing it with oldID. For a line with id 40, swapping 40 to 52 returns 40 and stores 52,
    // while swapping 41 to 52 returns 40 and changes nothing.
    const int32_t before = mLangResProxy.mLangID;
    if (before == oldID)
        mLangResProxy.mLangID = newID;
    return before;
}

bool DialogLine::ValidateActingCommands(String &report) {
    // The text is asked for with refresh only when the plain read gives nothing, and the speaker
    // is read the same way so that both come from the same state.
    const bool refresh = mLangResProxy.GetText(false).empty();
    const String text = mLangResProxy.GetText(refresh);
    const String speaker = mLangResProxy.GetPrefix(refresh);
    DCArray<String> commands;
    GetDelimitedStrings(text, commands, "{", "}");
    // The heading is written before it is known whether anything fails, and is cleared again at
    // the end. An empty report therefore goes with the answer true, and a false answer comes with
    // at least one listed command.
    report = "The following acting commands failed to parse:\n";
    report += String(53, '-');
    report += "\n";
    bool failed = false;
    ActingCommandSequence::Context context;
    for (const String &command : commands)
        if (!context.Parse(command, speaker)) {
            report += "- ";
            report += command;
            report += "\n";
            failed = true;
        }
    if (!failed)
        report.clear();
    return !failed;
}

void DialogLine::WriteReportRow(String &row, int32_t number, int32_t width, const ReportOptions &options) {
    // Clearing first makes an empty row the sign that the line was left out, which happens when
    // mActorsOnly is set and the speaker is no actor. The text read refreshes the proxy, so the
    // speaker is then read without a refresh.
    row.clear();
    String text = mLangResProxy.GetText(true);
    const String speaker = mLangResProxy.GetPrefix(false);
    if (options.mActorsOnly && !ActorAgentMapper::GameIsActor(speaker))
        return;
    String voice;
    if (options.mCheckVoice) {
        // Voice files are named after the language id, so id 1234 is looked for as "1234.vox" and
        // then as "1234.wav". The file system is asked only when the first one gives no object.
        const String id = String::FromInt(mLangResProxy.mLangID);
        Handle<SoundData> sound(id + ".vox");
        FileSysBase *files = FileSysBase::GetInstance();
        if (sound.GetObject() != nullptr || (files != nullptr && files->ExistFile(id + ".wav")))
            voice = "EXISTS";
    }
    String brackets;
    {
        DCArray<String> spans;
        GetDelimitedStrings(text, spans, "[", "]");
        for (int32_t i = 0; options.mListBracketed && i < spans.GetSize(); ++i) {
            if (i > 0)
                brackets += ", ";
            brackets += "[" + spans[i] + "]";
        }
        // The bracketed parts are listed before they are cut out. The cut also has to happen
        // before the commands are searched, because the ranges found next are positions in the
        // text as it stands then.
        if (options.mStripBracketed)
            text = StripDelimitedText(text, "[", "]");
    }
    DCArray<String> commands;
    DCArray<Range> ranges;
    GetDelimitedStrings(text, commands, "{", "}", &ranges);
    // The first pass only counts, so that the second one knows which command is the last of its
    // kind and puts no comma after it. With two acts, the first sees 1 < 2 and adds ", ", the
    // second sees 2 < 2 and does not.
    int32_t acts = 0, looks = 0;
    for (const String &command : commands) {
        ActingCommandSequence::Context context(command, speaker);
        acts += context.mTargetKind == ActingCommandSequence::Context::eTargetAct ? 1 : 0;
        looks += context.mTargetKind == ActingCommandSequence::Context::eTargetLook ? 1 : 0;
    }
    String actColumn, lookColumn;
    // Ranges are gathered here and cut out in one step after the loop. Cutting inside the loop
    // would shift the text, and the ranges of later commands would no longer fit.
    DCArray<Range> removed;
    int32_t actsSeen = 0, looksSeen = 0;
    for (int32_t i = 0; i < commands.GetSize(); ++i) {
        ActingCommandSequence::Context context(commands[i], speaker);
        const String written = "{" + commands[i] + "}";
        if (context.mTargetKind == ActingCommandSequence::Context::eTargetAct) {
            ++actsSeen;
            if (options.mListActCommands)
                actColumn += written + (actsSeen < acts ? ", " : "");
            if (options.mStripActCommands)
                removed.Add(ranges[i]);
        } else if (context.mTargetKind == ActingCommandSequence::Context::eTargetLook) {
            ++looksSeen;
            if (options.mListLookCommands)
                lookColumn += written + (looksSeen < looks ? ", " : "");
            if (options.mStripLookCommands)
                removed.Add(ranges[i]);
        } else if (context.mMode == ActingCommandSequence::Context::eModeStop && options.mStripActCommands &&
                   options.mStripLookCommands) {
            // A stop command that targets neither an act nor a look may concern either kind, so it
            // goes only when both kinds are stripped. If one kind stays in the text, the stop
            // stays with it.
            removed.Add(ranges[i]);
        }
    }
    text = ActingCommandSequence::StripText(text, removed);
    // Each optional column brings its own leading tab, so a column that was not asked for leaves
    // no trace, while one that was asked for appears even when empty. That keeps the columns
    // aligned from row to row.
    if (options.mListBracketed)
        brackets = "\t" + brackets;
    if (options.mListActCommands)
        actColumn = "\t" + actColumn;
    if (options.mListLookCommands)
        lookColumn = "\t" + lookColumn;
    if (options.mCheckVoice)
        voice = "\t" + voice;
    String numberText = String::FromInt(number);
    // Pads with zeros on the left: 7 with width 3 becomes "007". A longer number is not cut, so
    // 1234 with width 3 stays "1234".
    while (int32_t(numberText.size()) < width)
        numberText = "0" + numberText;
    // Six fixed columns come first: language id, resource name, speaker, text, number and the
    // shared flag. The optional ones are joined on without a tab here because they already start
    // with one.
    row = String::FromInt(mLangResProxy.mLangID) + "\t" + GetResourceName() + "\t" + speaker + "\t" + text + "\t" +
          numberText + "\t" + (mLangResProxy.GetShared() ? "true" : "false") + brackets + actColumn + lookColumn +
          voice;
}

Handle<PropertySet> DialogLine::GetDefaultPropertySet() { return ClassicDialogDefaultSet(kDefaultPropsName); }

// Both flags are ignored: skipTexts is about display texts, and a line's text is speech, so it is
// always collected. A line has no children for the recursive flag to reach.
void DialogLine::CollectLangResIDs(DArray<int> &ids, bool, bool) {
    if (mLangResProxy.HasLanguageResource())
        DialogAppendID(ids, mLangResProxy.mLangID);
}

void DialogLine::CountLangResIDs(DialogLangResCounts &counts, bool, bool) {
    if (mLangResProxy.HasLanguageResource())
        ClassicDialogCountID(counts, mLangResProxy.mLangID);
}

int32_t DialogLine::GetID() { return mpResource != nullptr ? mpResource->GetLineID(this) : 0; }

MetaClassDescription *DialogLine::GetObjectMetaClassDescription() const {
    return GetMetaClassDescription<DialogLine>();
}

DialogText::DialogText(DialogResource *resource, const String &name) : DialogBase(resource), mName(name) {
    mDialogElemType = eDialogElemText;
}

void DialogText::CopyFrom(const DialogText &other) {
    if (this == &other)
        return;
    CopyBaseFrom(other);
    mName = other.mName;
    mLangResProxy = other.mLangResProxy;
}

// A text element counts as display text, so skipTexts leaves it out entirely, in contrast to a
// line.
void DialogText::CollectLangResIDs(DArray<int> &ids, bool skipTexts, bool) {
    if (!skipTexts && mLangResProxy.HasLanguageResource())
        DialogAppendID(ids, mLangResProxy.mLangID);
}

void DialogText::CountLangResIDs(DialogLangResCounts &counts, bool skipTexts, bool) {
    if (!skipTexts && mLangResProxy.HasLanguageResource())
        ClassicDialogCountID(counts, mLangResProxy.mLangID);
}

int32_t DialogText::GetID() { return mpResource != nullptr ? mpResource->GetTextID(this) : 0; }

MetaClassDescription *DialogText::GetObjectMetaClassDescription() const {
    return GetMetaClassDescription<DialogText>();
}

// ---- Type descriptions --------------------------------------------------------------------------

void DialogDialog::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // The member descriptions and the function table are static so that their addresses remain
    // valid after this call, when the type description is used.
    static MetaMemberDescription sBase, sName, sBranches;
    static const MetaObjectFunctions kFunctions = ClassicDialogFunctions<DialogDialog, true, true>();
    // The probe exists only to measure member offsets and is gone when the call ends, so nothing
    // may keep a pointer into it.
    const DialogDialog probe;
    MetaBuilder<DialogDialog>(pDesc)
        .ObjectFunctions(&kFunctions)
        .Operation<eMetaOpMarker4>(&ClassicDialogSucceed)
        .Operation<eMetaOpCollectTyped>(&ClassicDialogCollectTyped<DialogDialog>)
        .Operation<eMetaOpSerialize>(&ClassicDialogSerializeMembers)
        .BaseClass<DialogBase>(sBase, "Baseclass_DialogBase", ClassicDialogBaseOffset(probe))
        .Member<String>(sName, "mName", ClassicDialogOffset(probe, &probe.mName))
        .Member<DArray<int>>(sBranches, "mBranches", ClassicDialogOffset(probe, &probe.mBranches));
}

void DialogBranch::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // mEnterItemID and mExitItemID stay described although the lists have taken over their role.
    // Data that holds a single id can then still be read, and this kind's own serialize operation
    // moves it into the lists.
    static MetaMemberDescription sBase, sName, sItems, sEnterID, sExitID, sEnter, sExit, sEnterScript, sExitScript,
        sPersist;
    static const MetaObjectFunctions kFunctions = ClassicDialogFunctions<DialogBranch, false, false>();
    // Building this probe reads the preferences. The constructor copes with a missing preference
    // set, so the description can be made before the preferences exist.
    const DialogBranch probe;
    MetaBuilder<DialogBranch>(pDesc)
        .ObjectFunctions(&kFunctions)
        .Operation<eMetaOpMarker4>(&ClassicDialogSucceed)
        .Operation<eMetaOpCollectTyped>(&ClassicDialogCollectTyped<DialogBranch>)
        .Operation<eMetaOpSerialize>(&MetaOperation_Serialize)
        .BaseClass<DialogBase>(sBase, "Baseclass_DialogBase", ClassicDialogBaseOffset(probe))
        .Member<String>(sName, "mName", ClassicDialogOffset(probe, &probe.mName))
        .Member<DArray<int>>(sItems, "mItems", ClassicDialogOffset(probe, &probe.mItems))
        .Member<int>(sEnterID, "mEnterItemID", ClassicDialogOffset(probe, &probe.mEnterItemID))
        .Member<int>(sExitID, "mExitItemID", ClassicDialogOffset(probe, &probe.mExitItemID))
        .Member<DArray<int>>(sEnter, "mEnterItems", ClassicDialogOffset(probe, &probe.mEnterItems))
        .Member<DArray<int>>(sExit, "mExitItems", ClassicDialogOffset(probe, &probe.mExitItems))
        .Member<String>(sEnterScript, "mEnterScript", ClassicDialogOffset(probe, &probe.mEnterScript))
        .Member<String>(sExitScript, "mExitScript", ClassicDialogOffset(probe, &probe.mExitScript))
        .Member<bool>(sPersist, "mPersistBGChore", ClassicDialogOffset(probe, &probe.mPersistBGChore));
}

void DialogItem::EnumPlaybackMode::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sVal, sBase;
    // The two arrays and the loop below share the size 7, so a new mode has to change all three.
    static MetaEnumDescription sNames[7];
    static const char *const kNames[7] = {"sequential_looping",
                                          "sequential_repeat_final",
                                          "sequential_die_off",
                                          "shuffle_repeat_all",
                                          "shuffle_repeat_final",
                                          "shuffle_die_off",
                                          "first_then_shuffle_repeat_remaining"};
    MetaBuilder<EnumPlaybackMode> builder(pDesc);
    builder.ClassFlags(eMetaClassEnumWrapper | eMetaClassFlag8)
        .Operation<eMetaOpConvertFrom>(&EnumBase::MetaOperation_ConvertFrom)
        .Operation<eMetaOpFromString>(&EnumBase::MetaOperation_FromString)
        .Operation<eMetaOpToString>(&EnumBase::MetaOperation_ToString)
        .Member<int>(sVal, "mVal", int32_t(offsetof(EnumPlaybackMode, mVal)), eMetaMemberEnum);
    // A name's position is its value: "sequential_looping" is 0, "shuffle_repeat_all" is 3 and
    // "first_then_shuffle_repeat_remaining" is 6. Putting a new name in the middle would give
    // other names to values already in use, so new ones belong at the end.
    for (int i = 0; i < 7; ++i)
        builder.EnumValue(sNames[i], kNames[i], i);
    builder.BaseClass<EnumBase>(sBase, "Baseclass_EnumBase", 0);
}

void DialogItem::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sBase, sExchanges, sName, sDisp, sMode, sEnter, sExit, sTrigger, sLink, sSpoken,
        sFallback, sFallbackInput, sReset, sAutoActing, sCutscene, sTexture, sUser;
    static const MetaObjectFunctions kFunctions = ClassicDialogFunctions<DialogItem, false, false>();
    const DialogItem probe;
    MetaBuilder<DialogItem>(pDesc)
        .ObjectFunctions(&kFunctions)
        .Operation<eMetaOpMarker4>(&ClassicDialogSucceed)
        .Operation<eMetaOpCollectTyped>(&ClassicDialogCollectTyped<DialogItem>)
        .Operation<eMetaOpSerialize>(&ClassicDialogSerializeMembers)
        .BaseClass<DialogBase>(sBase, "Baseclass_DialogBase", ClassicDialogBaseOffset(probe))
        .Member<DArray<int>>(sExchanges, "mExchanges", ClassicDialogOffset(probe, &probe.mExchanges))
        .Member<String>(sName, "mName", ClassicDialogOffset(probe, &probe.mName))
        .Member<LanguageResourceProxy>(sDisp, "mDispTextProxy", ClassicDialogOffset(probe, &probe.mDispTextProxy))
        .Member<EnumPlaybackMode>(sMode, "mPlaybackMode", ClassicDialogOffset(probe, &probe.mPlaybackMode))
        .Member<String>(sEnter, "mEnterScript", ClassicDialogOffset(probe, &probe.mEnterScript))
        .Member<String>(sExit, "mExitScript", ClassicDialogOffset(probe, &probe.mExitScript))
        .Member<int>(sTrigger, "mExitTrigger", ClassicDialogOffset(probe, &probe.mExitTrigger))
        .Member<String>(sLink, "mBranchLink", ClassicDialogOffset(probe, &probe.mBranchLink))
        .Member<bool>(sSpoken, "mbSpoken", ClassicDialogOffset(probe, &probe.mbSpoken))
        .Member<bool>(sFallback, "mbFallbackModeOn", ClassicDialogOffset(probe, &probe.mbFallbackModeOn))
        .Member<int>(sFallbackInput, "mFallbackInput", ClassicDialogOffset(probe, &probe.mFallbackInput))
        .Member<bool>(sReset, "mbResetCurExchangeOnBranchReEntry",
                      ClassicDialogOffset(probe, &probe.mbResetCurExchangeOnBranchReEntry))
        .Member<bool>(sAutoActing, "mbAllowAutoActing", ClassicDialogOffset(probe, &probe.mbAllowAutoActing))
        .Member<bool>(sCutscene, "mbCutscene", ClassicDialogOffset(probe, &probe.mbCutscene))
        .Member<Handle<K7Texture>>(sTexture, "mhTexture", ClassicDialogOffset(probe, &probe.mhTexture))
        .Member<Symbol>(sUser, "mUserData", ClassicDialogOffset(probe, &probe.mUserData));
}

void DialogExchange::ExchangeElem::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sID, sType;
    // This is a plain pair of integers, so offsetof can be used directly and no probe is needed.
    MetaBuilder<ExchangeElem>(pDesc)
        .Member<int>(sID, "mID", int32_t(offsetof(ExchangeElem, mID)))
        .Member<int>(sType, "mType", int32_t(offsetof(ExchangeElem, mType)), eMetaMemberEnum);
}

void DialogExchange::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sBase, sElems, sLink, sEnter, sExit, sDisp, sTrigger, sChore, sTexture, sNotes;
    // mElems and mNotes have to be described together, because a note element holds only an id
    // into mNotes and would point to nothing if one were stored without the other.
    static const MetaObjectFunctions kFunctions = ClassicDialogFunctions<DialogExchange, false, false>();
    const DialogExchange probe;
    MetaBuilder<DialogExchange>(pDesc)
        .ObjectFunctions(&kFunctions)
        .Operation<eMetaOpMarker4>(&ClassicDialogSucceed)
        .Operation<eMetaOpCollectTyped>(&ClassicDialogCollectTyped<DialogExchange>)
        .Operation<eMetaOpSerialize>(&ClassicDialogSerializeMembers)
        .BaseClass<DialogBase>(sBase, "Baseclass_DialogBase", ClassicDialogBaseOffset(probe))
        .Member<DArray<ExchangeElem>>(sElems, "mElems", ClassicDialogOffset(probe, &probe.mElems))
        .Member<String>(sLink, "mBranchLink", ClassicDialogOffset(probe, &probe.mBranchLink))
        .Member<String>(sEnter, "mEnterScript", ClassicDialogOffset(probe, &probe.mEnterScript))
        .Member<String>(sExit, "mExitScript", ClassicDialogOffset(probe, &probe.mExitScript))
        .Member<LanguageResourceProxy>(sDisp, "mDispTextProxy", ClassicDialogOffset(probe, &probe.mDispTextProxy))
        .Member<int>(sTrigger, "mExitTrigger", ClassicDialogOffset(probe, &probe.mExitTrigger))
        .Member<Handle<Chore>>(sChore, "mhChore", ClassicDialogOffset(probe, &probe.mhChore))
        .Member<Handle<K7Texture>>(sTexture, "mhTexture", ClassicDialogOffset(probe, &probe.mhTexture))
        .Member<NoteCollection>(sNotes, "mNotes", ClassicDialogOffset(probe, &probe.mNotes));
}

void DialogLine::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sBase, sProxy;
    // Like a dialog, a line can be created and copied through its description. It has no children,
    // so it needs no collecting operation of its own.
    static const MetaObjectFunctions kFunctions = ClassicDialogFunctions<DialogLine, true, true>();
    const DialogLine probe;
    MetaBuilder<DialogLine>(pDesc)
        .ObjectFunctions(&kFunctions)
        .Operation<eMetaOpSerialize>(&ClassicDialogSerializeMembers)
        .BaseClass<DialogBase>(sBase, "Baseclass_DialogBase", ClassicDialogBaseOffset(probe))
        .Member<LanguageResourceProxy>(sProxy, "mLangResProxy", ClassicDialogOffset(probe, &probe.mLangResProxy));
}

void DialogText::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sBase, sName, sProxy;
    // A text can be deleted through its description but not created or copied through it.
    static const MetaObjectFunctions kFunctions = ClassicDialogFunctions<DialogText, false, false>();
    const DialogText probe;
    MetaBuilder<DialogText>(pDesc)
        .ObjectFunctions(&kFunctions)
        .Operation<eMetaOpMarker4>(&ClassicDialogSucceed)
        .Operation<eMetaOpSerialize>(&ClassicDialogSerializeMembers)
        .BaseClass<DialogBase>(sBase, "Baseclass_DialogBase", ClassicDialogBaseOffset(probe))
        .Member<String>(sName, "mName", ClassicDialogOffset(probe, &probe.mName))
        .Member<LanguageResourceProxy>(sProxy, "mLangResProxy", ClassicDialogOffset(probe, &probe.mLangResProxy));
}
