// The classic dialog resource: look-ups, ids, creation, copies, removal, the sweep and the "dlg"
// stored form.
#include "Dialog/Classic/DialogResource.h"

#include <algorithm>
#include <vector>

#include "Core/Console.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "GameApp/GameEngine.h"

namespace {

// An element body is at least its base block's size word.
constexpr uint32_t kClassicDialogMinElementBytes = 8;

// The answer starts as true, so when the engine has no preference set at all, the option counts as
// switched on. The copy methods below then give copies a free name.
bool ClassicDialogPrefOn(const char *key) {
    PropertySet *prefs = GameEngine::GetPrefsSet();
    bool value = true;
    if (prefs != nullptr)
        prefs->GetKeyValue<bool>(Symbol(key), value, 1);
    return value;
}

// Map entries do not free their elements, so each element is deleted by hand here. Until Clear
// runs the map holds dead pointers, so an element's destructor must not look its siblings up in
// the same map.
template <class T> void ClassicDialogDeleteAll(Map<int, Ptr<T>> &map) {
    for (auto &entry : map)
        delete entry.second.get();
    map.Clear();
}

// Takes the largest value found so far and passes it on, so NewUID can chain the call over six
// maps of different types. Entries are dereferenced without a test, so a map must not hold a null
// element.
template <class T> uint32_t ClassicDialogLargestUID(const Map<int, Ptr<T>> &map, uint32_t largest) {
    for (const auto &entry : map)
        if (entry.second->mUID > largest)
            largest = entry.second->mUID;
    return largest;
}

template <class T> bool ClassicDialogUIDTaken(const Map<int, Ptr<T>> &map, uint32_t uid) {
    for (const auto &entry : map)
        if (entry.second->mUID == uid)
            return true;
    return false;
}

// Searches by mUID, which is not the map key. An element stored under key 3 may carry mUID 57, and
// only 57 finds it here. The scan is linear and the lowest key wins if two elements share a value.
template <class T> T *ClassicDialogFindUID(const Map<int, Ptr<T>> &map, uint32_t uid) {
    for (const auto &entry : map)
        if (entry.second->mUID == uid)
            return entry.second.get();
    return nullptr;
}

} // namespace

// Adds the id without looking for it first, so a caller that appends twice gets two entries.
// DialogRemoveID copes with that by dropping both.
void DialogAppendID(DArray<int> &list, int id) { list.Add(id); }

bool DialogRemoveID(DArray<int> &list, int id) {
    bool found = false;
    // Walks backwards because RemoveAt shifts the later entries down. With 3, 5, 5 and id 5, index
    // 2 goes first and then index 1; a forward walk would step over the second 5.
    for (int32_t i = list.GetSize() - 1; i >= 0; --i)
        if (list[i] == id) {
            list.RemoveAt(i);
            found = true;
        }
    return found;
}

// Gives the first position of the id, or -1, which DialogSwapWithNeighbour accepts as an index and
// turns into a plain false.
int32_t DialogIndexOfID(const DArray<int> &list, int id) {
    for (int32_t i = 0; i < list.GetSize(); ++i)
        if (list[i] == id)
            return i;
    return -1;
}

bool DialogSwapWithNeighbour(DArray<int> &list, int32_t index, bool up) {
    // Up means towards index 0. In a list of three, index 0 up gives -1 and index 2 down gives 3;
    // both fail the range test below and leave the list as it was.
    const int32_t other = up ? index - 1 : index + 1;
    if (index < 0 || index >= list.GetSize() || other < 0 || other >= list.GetSize())
        return false;
    std::swap(list[index], list[other]);
    return true;
}

// ---- Look-ups -----------------------------------------------------------------------------------

DialogDialog *DialogResource::GetDialog(int index) const {
    // The index is a position in the root list, not an id. The id found there is then resolved
    // through the map, so callers should be ready for null even when the index is in range.
    return index >= 0 && index < mDialogs.GetSize() ? GetResDialog(mDialogs[index]) : nullptr;
}

DialogItem *DialogResource::GetSoloItem(int index) const {
    return index >= 0 && index < mSoloItems.GetSize() ? GetResItem(mSoloItems[index]) : nullptr;
}

DialogText *DialogResource::GetTextElement(int index) const {
    return index >= 0 && index < mTexts.GetSize() ? GetResText(mTexts[index]) : nullptr;
}

// Only dialogs named by the root list are searched, in list order and without regard to case. A
// dialog that AddResDialog stored but nobody appended to mDialogs is not found.
DialogDialog *DialogResource::FindDialogByName(const String &name) const {
    for (int id : mDialogs)
        if (DialogDialog *d = GetResDialog(id))
            if (d->mName.EqualsNoCase(name))
                return d;
    return nullptr;
}

// With onlyVisible set, a hidden item does not end the search: a later visible item of the same
// name can still be returned.
DialogItem *DialogResource::FindSoloItemByName(const String &name, bool onlyVisible) const {
    for (int id : mSoloItems)
        if (DialogItem *item = GetResItem(id))
            if (item->mName.EqualsNoCase(name) && (!onlyVisible || item->IsVisible()))
                return item;
    return nullptr;
}

// Looks through the root texts only, despite the general name; other kinds of element are not
// considered.
DialogText *DialogResource::FindElementByName(const String &name) const {
    for (int id : mTexts)
        if (DialogText *t = GetResText(id))
            if (t->mName.EqualsNoCase(name))
                return t;
    return nullptr;
}

// Takes an mUID rather than a map key. This works across the kinds because NewUID draws from one
// number range for all six maps. Should stored data repeat a value, the order of the tests
// decides: dialogs first, texts last.
DialogBase *DialogResource::FindElementByID(int id) const {
    const uint32_t uid = uint32_t(id);
    if (DialogBase *e = ClassicDialogFindUID(mResDialogs, uid))
        return e;
    if (DialogBase *e = ClassicDialogFindUID(mResBranches, uid))
        return e;
    if (DialogBase *e = ClassicDialogFindUID(mResItems, uid))
        return e;
    if (DialogBase *e = ClassicDialogFindUID(mResExchanges, uid))
        return e;
    if (DialogBase *e = ClassicDialogFindUID(mResLines, uid))
        return e;
    return ClassicDialogFindUID(mResTexts, uid);
}

// Searches the whole map and not just the root list, and returns the match with the lowest map id.
DialogDialog *DialogResource::FindDialogByTaskID(uint32_t task) const {
    for (const auto &entry : mResDialogs)
        if (entry.second->mTaskID == task)
            return entry.second.get();
    return nullptr;
}

// Covers the items inside branches as well as the solo items, since both kinds live in mResItems.
DialogItem *DialogResource::FindItemByTaskID(uint32_t task) const {
    for (const auto &entry : mResItems)
        if (entry.second->mTaskID == task)
            return entry.second.get();
    return nullptr;
}

// Takes an mUID, finds which kind it belongs to, then translates it to the map id that the root
// list holds. With mTexts as 4, 7, 9, moving the text stored under 7 towards the front gives 7, 4,
// 9. Branches, exchanges and lines are in no root list and give false.
bool DialogResource::MoveElement(int id, bool towardsFront) {
    const uint32_t uid = uint32_t(id);
    DArray<int> *list = nullptr;
    int key = 0;
    if (DialogDialog *d = ClassicDialogFindUID(mResDialogs, uid)) {
        list = &mDialogs;
        key = GetDialogID(d);
    } else if (DialogItem *i = ClassicDialogFindUID(mResItems, uid)) {
        // An item that sits in a branch is found here too, but its id is not in mSoloItems. The
        // index is then -1 and the move returns false.
        list = &mSoloItems;
        key = GetItemID(i);
    } else if (DialogText *t = ClassicDialogFindUID(mResTexts, uid)) {
        list = &mTexts;
        key = GetTextID(t);
    }
    // An id of 0 stands for no element throughout this code, so 0 must not be used as a map key
    // for a real one.
    if (list == nullptr || key == 0)
        return false;
    return DialogSwapWithNeighbour(*list, DialogIndexOfID(*list, key), towardsFront);
}

int DialogResource::NextChoreID() {
    // Steps before returning, so the member holds the last id handed out. The wrap from kMaxID to
    // 1 avoids signed overflow and keeps 0 out of use; ids from before the wrap are not checked
    // for reuse.
    miNextChoreID = miNextChoreID == kMaxID ? 1 : miNextChoreID + 1;
    return miNextChoreID;
}

// Frees the elements of all six maps but leaves the root lists and the id counters alone, so the
// root lists still hold ids that no longer name anything.
void DialogResource::Clear() {
    ClassicDialogDeleteAll(mResDialogs);
    ClassicDialogDeleteAll(mResBranches);
    ClassicDialogDeleteAll(mResItems);
    ClassicDialogDeleteAll(mResExchanges);
    ClassicDialogDeleteAll(mResLines);
    ClassicDialogDeleteAll(mResTexts);
}

// ---- Ids, creation, copies ----------------------------------------------------------------------

uint32_t DialogResource::NewUID() const {
    uint32_t largest = 0;
    // The six calls feed each other, so the result is the largest mUID of any kind. A resource
    // with largest value 41 yields 42, and an empty one yields 1.
    largest = ClassicDialogLargestUID(mResDialogs, largest);
    largest = ClassicDialogLargestUID(mResBranches, largest);
    largest = ClassicDialogLargestUID(mResItems, largest);
    largest = ClassicDialogLargestUID(mResExchanges, largest);
    largest = ClassicDialogLargestUID(mResLines, largest);
    largest = ClassicDialogLargestUID(mResTexts, largest);
    // Staying at or below kMaxID matters because mUIDs travel as int through FindElementByID and
    // the Remove calls.
    if (largest < uint32_t(kMaxID))
        return largest + 1;
    // Every large value is taken: the smallest free one.
    for (uint32_t uid = 1;; ++uid)
        if (FindElementByID(int(uid)) == nullptr)
            return uid;
}

template <class T> void DialogResource::Store(Map<int, Ptr<T>> &map, int id, T *element) {
    // The number is drawn before the element enters the map, so whatever its constructor left in
    // mUID does not count towards the largest value.
    element->mUID = NewUID();
    element->mpResource = this;
    // Overwrites the entry without deleting what was there. The id must therefore be a fresh one,
    // or the earlier element is lost from the map without being freed.
    map[id] = Ptr<T>(element);
}

// Stores a branch that no dialog lists yet. The caller has to add the returned id to a dialog's
// mBranches, or the sweep at the next save deletes the branch. The same holds for the items,
// exchanges and lines made below and the lists of their parents.
DialogBranch *DialogResource::CreateBranch(int *outID) {
    const int id = NewBranchID();
    auto *branch = new DialogBranch(this);
    Store(mResBranches, id, branch);
    if (outID != nullptr)
        *outID = id;
    return branch;
}

DialogItem *DialogResource::CreateItem(int *outID) {
    const int id = NewItemID();
    auto *item = new DialogItem(this);
    Store(mResItems, id, item);
    if (outID != nullptr)
        *outID = id;
    return item;
}

DialogExchange *DialogResource::CreateExchange(int *outID) {
    const int id = NewExchangeID();
    auto *exchange = new DialogExchange(this);
    Store(mResExchanges, id, exchange);
    if (outID != nullptr)
        *outID = id;
    return exchange;
}

DialogLine *DialogResource::CreateLine(int *outID) {
    const int id = NewLineID();
    auto *line = new DialogLine(this);
    Store(mResLines, id, line);
    if (outID != nullptr)
        *outID = id;
    return line;
}

namespace {

// Tries prefix plus 1, 2, 3 and so on against the root elements only, ignoring case. With "dialog
// 1" and "dialog 3" present it returns "dialog 2", so gaps are filled again. The getter is passed
// as a member pointer so the three root kinds can share the loop.
template <class T> String ClassicDialogUniqueName(const DialogResource &res, const DArray<int> &roots, const char *prefix,
                                                  T *(DialogResource::*get)(int) const) {
    for (int n = 1;; ++n) {
        String candidate(prefix);
        candidate += String::FromInt(n);
        bool taken = false;
        for (int id : roots)
            if (T *e = (res.*get)(id))
                taken = taken || e->mName.EqualsNoCase(candidate);
        if (!taken)
            return candidate;
    }
}

} // namespace

DialogDialog *DialogResource::AddDialog() {
    const String name = ClassicDialogUniqueName(*this, mDialogs, "dialog ", &DialogResource::GetResDialog);
    const int id = NewDialogID();
    // Stored first, so the start branch's parent is the dialog's own mUID.
    auto *dialog = new DialogDialog();
    // This constructor is given no resource, so the element type is set by hand here and Store
    // fills in mpResource.
    dialog->mDialogElemType = DialogBase::eDialogElemDialog;
    Store(mResDialogs, id, dialog);
    if (DialogBranch *start = dialog->AddBranch())
        start->mName = "START";
    dialog->mName = name;
    // Listing the id is what makes the dialog a root: the name look-up can find it from here on
    // and the sweep keeps it.
    DialogAppendID(mDialogs, id);
    return dialog;
}

// Differs from CreateItem in that the item gets a unique name and goes into mSoloItems, so no
// branch has to list it for it to survive the sweep.
DialogItem *DialogResource::AddSoloItem() {
    const String name = ClassicDialogUniqueName(*this, mSoloItems, "item ", &DialogResource::GetResItem);
    const int id = NewItemID();
    auto *item = new DialogItem(this, name);
    Store(mResItems, id, item);
    DialogAppendID(mSoloItems, id);
    return item;
}

DialogText *DialogResource::AddText() {
    const String name = ClassicDialogUniqueName(*this, mTexts, "text ", &DialogResource::GetResText);
    const int id = NewTextID();
    auto *text = new DialogText(this, name);
    Store(mResTexts, id, text);
    DialogAppendID(mTexts, id);
    return text;
}

// Adds to the map only; the caller must append the id to mDialogs, as CopyDialog does. A null
// source gives an empty dialog, without the START branch that AddDialog makes.
int DialogResource::AddResDialog(const DialogDialog *source, DialogDialog **out) {
    const int id = NewDialogID();
    auto *copy = new DialogDialog();
    copy->mDialogElemType = DialogBase::eDialogElemDialog;
    // The copy is stored before CopyFrom runs, so it already has its mpResource and mUID while its
    // contents are being filled in.
    Store(mResDialogs, id, copy);
    if (source != nullptr)
        copy->CopyFrom(*source);
    if (out != nullptr)
        *out = copy;
    return id;
}

// Creates first and copies second, like AddResDialog, and leaves it to the caller to put the
// returned id in a parent's list. The item, exchange, line and text versions follow the same
// pattern.
int DialogResource::AddResBranch(const DialogBranch *source, DialogBranch **out) {
    int id = 0;
    DialogBranch *copy = CreateBranch(&id);
    if (source != nullptr)
        copy->CopyFrom(*source);
    if (out != nullptr)
        *out = copy;
    return id;
}

int DialogResource::AddResItem(const DialogItem *source, DialogItem **out) {
    int id = 0;
    DialogItem *copy = CreateItem(&id);
    if (source != nullptr)
        copy->CopyFrom(*source);
    if (out != nullptr)
        *out = copy;
    return id;
}

int DialogResource::AddResExchange(const DialogExchange *source, DialogExchange **out) {
    int id = 0;
    DialogExchange *copy = CreateExchange(&id);
    if (source != nullptr)
        copy->CopyFrom(*source);
    if (out != nullptr)
        *out = copy;
    return id;
}

int DialogResource::AddResLine(const DialogLine *source, DialogLine **out) {
    int id = 0;
    DialogLine *copy = CreateLine(&id);
    if (source != nullptr)
        copy->CopyFrom(*source);
    if (out != nullptr)
        *out = copy;
    return id;
}

int DialogResource::AddResText(const DialogText *source, DialogText **out) {
    const int id = NewTextID();
    auto *copy = new DialogText(this);
    Store(mResTexts, id, copy);
    if (source != nullptr)
        copy->CopyFrom(*source);
    if (out != nullptr)
        *out = copy;
    return id;
}

namespace {

// Returns the name itself if it is free. Otherwise the number is put after the original name, not
// after the last attempt: with "Intro" and "Intro1" taken the result is "Intro2", not "Intro12".
template <class Find> String ClassicDialogFreeCopyName(const String &name, Find &&taken) {
    String candidate = name;
    for (int n = 1; taken(candidate); ++n)
        candidate = name + String::FromInt(n);
    return candidate;
}

} // namespace

DialogDialog *DialogResource::CopyDialog(const DialogDialog *source) {
    if (source == nullptr)
        return nullptr;
    // Chosen before the copy exists, so the search sees only the dialogs that were there already.
    // Copying a listed "Intro" normally yields "Intro1".
    const String name =
        ClassicDialogFreeCopyName(source->mName, [&](const String &n) { return FindDialogByName(n) != nullptr; });
    DialogDialog *copy = nullptr;
    DialogAppendID(mDialogs, AddResDialog(source, &copy));
    // Set last, because CopyFrom has run by now and the chosen name has to win over anything it
    // copied.
    copy->mName = name;
    return copy;
}

DialogItem *DialogResource::CopySoloItem(const DialogItem *source) {
    if (source == nullptr)
        return nullptr;
    // With the preference off the copy keeps its source's name. Look-ups by name then return
    // whichever of the two comes first in mSoloItems.
    const String name = ClassicDialogPrefOn(kPrefPostfixSoloItems)
                            ? ClassicDialogFreeCopyName(source->mName,
                                                        [&](const String &n) {
                                                            // Hidden items count as taken too, so a copy cannot
                                                            // clash with an item that becomes visible later.
                                                            return FindSoloItemByName(n, false) != nullptr;
                                                        })
                            : source->mName;
    DialogItem *copy = nullptr;
    DialogAppendID(mSoloItems, AddResItem(source, &copy));
    copy->mName = name;
    return copy;
}

DialogText *DialogResource::CopyText(const DialogText *source) {
    if (source == nullptr)
        return nullptr;
    // Same choice as for solo items, under a preference key of its own.
    const String name = ClassicDialogPrefOn(kPrefPostfixTexts)
                            ? ClassicDialogFreeCopyName(source->mName,
                                                        [&](const String &n) {
                                                            return FindElementByName(n) != nullptr;
                                                        })
                            : source->mName;
    DialogText *copy = nullptr;
    DialogAppendID(mTexts, AddResText(source, &copy));
    copy->mName = name;
    return copy;
}

// ---- Removal and the sweep ----------------------------------------------------------------------

namespace {

// Takes the entry out of the map and hands the element to the caller, who must delete it. Because
// the entry goes first, nothing that runs during the removal can reach the dying element through
// its id.
template <class T> T *ClassicDialogTake(Map<int, Ptr<T>> &map, int id) {
    auto it = map.Find(id);
    if (it == map.end())
        return nullptr;
    T *element = it->second.get();
    map.Erase(it);
    return element;
}

} // namespace

void DialogResource::RemoveResDialog(int id) {
    if (DialogDialog *d = ClassicDialogTake(mResDialogs, id)) {
        // Children are removed while the parent is still alive, since the call needs the parent's
        // lists to find them.
        d->RemoveAllChildren();
        delete d;
    }
    // Runs even if the map had no such element, which also clears a stale id from the root list.
    DialogRemoveID(mDialogs, id);
}

// Does not touch the mBranches list of the dialog that owns the branch. A caller that removes a
// single branch has to drop the id there as well.
void DialogResource::RemoveResBranch(int id) {
    if (DialogBranch *b = ClassicDialogTake(mResBranches, id)) {
        b->RemoveAllChildren();
        delete b;
    }
}

// Serves solo items and branch items alike. The solo list is cleaned here, but the item lists of a
// branch are not.
void DialogResource::RemoveResItem(int id) {
    if (DialogItem *i = ClassicDialogTake(mResItems, id)) {
        i->RemoveAllChildren();
        delete i;
    }
    DialogRemoveID(mSoloItems, id);
}

void DialogResource::RemoveResExchange(int id) {
    if (DialogExchange *e = ClassicDialogTake(mResExchanges, id)) {
        e->RemoveAllChildren();
        delete e;
    }
}

// An unknown id gives a null pointer, and deleting null does nothing.
void DialogResource::RemoveResLine(int id) { delete ClassicDialogTake(mResLines, id); }

void DialogResource::RemoveResText(int id) {
    delete ClassicDialogTake(mResTexts, id);
    DialogRemoveID(mTexts, id);
}

// Removes only the first dialog of that name. The 0 returned when there is no such dialog skips
// the removal.
void DialogResource::RemoveDialogByName(const String &name) {
    if (const int id = GetDialogID(FindDialogByName(name)))
        RemoveResDialog(id);
}

// Takes an mUID, while RemoveResDialog takes a map id, so the number has to be translated in
// between.
void DialogResource::RemoveDialog(int uid) {
    if (const int id = GetDialogID(ClassicDialogFindUID(mResDialogs, uint32_t(uid))))
        RemoveResDialog(id);
}

// Passes false so that hidden items can be removed by name too.
void DialogResource::RemoveSoloItemByName(const String &name) {
    if (const int id = GetItemID(FindSoloItemByName(name, false)))
        RemoveResItem(id);
}

void DialogResource::RemoveSoloItem(int uid) {
    if (const int id = GetItemID(ClassicDialogFindUID(mResItems, uint32_t(uid))))
        RemoveResItem(id);
}

void DialogResource::RemoveTextByName(const String &name) {
    if (const int id = GetTextID(FindElementByName(name)))
        RemoveResText(id);
}

void DialogResource::RemoveUnreferencedElements() {
    // Each phase gathers the ids its kind's parents list (every parent, one pass), then removes
    // the elements outside that set in ascending id order; a removal cascades, so later phases
    // see what earlier ones left.
    // The listed ids of a phase, sorted once and merged with the map's ascending keys.
    std::vector<int> listed;
    // Only a first guess to save reallocations; the vector grows if the lists hold more.
    listed.reserve(size_t(mResItems.GetSize() + mResLines.GetSize()) + 16);
    DArray<int> victims;
    auto line = [&](const String &what) {
        ConsoleOut(0, kChannel) << what << " from resource " << mName << "\n";
    };
    // Walks the sorted ids and the map's ascending keys side by side. With 2, 5, 5 listed and keys
    // 2, 3, 5, 8 the victims are 3 and 8; repeated ids are simply stepped over. Victims are
    // collected first because removing them inside the loop would change the map being walked.
    auto gather = [&](auto &map) {
        victims.Clear();
        std::sort(listed.begin(), listed.end());
        auto at = listed.begin();
        for (const auto &entry : map) {
            while (at != listed.end() && *at < entry.first)
                ++at;
            if (at == listed.end() || *at != entry.first)
                victims.Add(entry.first);
        }
        // Leaves the vector empty for the next phase, which would otherwise treat ids of one kind
        // as ids of another.
        listed.clear();
    };
    auto listAll = [&](const DArray<int> &ids) { listed.insert(listed.end(), ids.begin(), ids.end()); };
    // Dialogs no root list names.
    listAll(mDialogs);
    gather(mResDialogs);
    // Each victim is looked up again before use, because the cascade of an earlier removal may
    // already have deleted it. The later phases do the same.
    for (int id : victims)
        if (DialogDialog *d = GetResDialog(id)) {
            // Logged before the removal, as the name is gone once the dialog is deleted.
            line("Removing unreferenced dialog " + d->mName);
            RemoveResDialog(id);
        }
    // Branches no dialog lists.
    for (const auto &dialog : mResDialogs)
        listAll(dialog.second->mBranches);
    gather(mResBranches);
    for (int id : victims)
        if (DialogBranch *b = GetResBranch(id)) {
            line("Removing unreferenced dialog branch " + b->mName);
            RemoveResBranch(id);
        }
    // Items no branch lists and no solo list names.
    listAll(mSoloItems);
    // A branch refers to items through three separate lists. Leaving one out would delete items
    // that are still in use.
    for (const auto &branch : mResBranches) {
        listAll(branch.second->mItems);
        listAll(branch.second->mEnterItems);
        listAll(branch.second->mExitItems);
    }
    gather(mResItems);
    for (int id : victims)
        if (DialogItem *i = GetResItem(id)) {
            line("Removing unreferenced dialog item " + i->mName);
            RemoveResItem(id);
        }
    // Exchanges no item lists.
    for (const auto &item : mResItems)
        listAll(item.second->mExchanges);
    gather(mResExchanges);
    for (int id : victims)
        if (GetResExchange(id) != nullptr) {
            line("Removing unreferenced dialog exchange");
            RemoveResExchange(id);
        }
    // Lines no exchange lists as a line (a note element of the same id keeps nothing).
    for (const auto &exchange : mResExchanges)
        for (const DialogExchange::ExchangeElem &e : exchange.second->mElems)
            if (e.mType == DialogExchange::eLine)
                listed.push_back(e.mID);
    gather(mResLines);
    for (int id : victims)
        if (DialogLine *l = GetResLine(id)) {
            // A line has no name to log, so its text is printed instead.
            line("Removing unreferenced dialog line " + l->mLangResProxy.GetText(true));
            RemoveResLine(id);
        }
    // Texts no root list names.
    listAll(mTexts);
    gather(mResTexts);
    for (int id : victims)
        if (DialogText *t = GetResText(id)) {
            line("Removing unreferenced text " + t->mName);
            RemoveResText(id);
        }
}

bool DialogResource::HasValidUIDs() {
    // In the loops below the element's own check stands left of the && so that it runs even after
    // an earlier failure. Swapping the operands would stop the checks at the first bad element.
    bool valid = true;
    for (int id : mDialogs)
        if (DialogDialog *d = GetResDialog(id))
            valid = d->HasValidUIDs() && valid;
    for (int id : mSoloItems)
        if (DialogItem *i = GetResItem(id))
            valid = i->HasValidUIDs() && valid;
    for (int id : mTexts)
        if (DialogText *t = GetResText(id))
            valid = t->HasValidUIDs() && valid;
    return valid;
}

// Starts from the root dialogs and solo items and lets each pass the call on to its children. Root
// texts are left out.
void DialogResource::UpdateParentLinks() {
    for (int id : mDialogs)
        if (DialogDialog *d = GetResDialog(id))
            d->UpdateParentLinks();
    for (int id : mSoloItems)
        if (DialogItem *i = GetResItem(id))
            i->UpdateParentLinks();
}

// ---- Stored form --------------------------------------------------------------------------------

template <class T> bool DialogResource::ReadKind(MetaStream *stream, Map<int, Ptr<T>> &map, int32_t count) {
    // The ids of a kind are stored as one block ahead of the bodies, so they are all read before
    // the first element is made. A short read here therefore leaves the map as it was.
    DArray<int> ids;
    for (int32_t i = 0; i < count; ++i) {
        int32_t id = 0;
        if (stream->ReadBytes(&id, 4) != 4)
            return false;
        ids.Add(id);
    }
    MetaClassDescription *type = GetMetaClassDescription<T>();
    for (int32_t i = 0; i < count; ++i) {
        auto *element = new T();
        // A failed element is not dropped at once: it still goes into the map before the function
        // returns false, so the map owns it and Clear can free it.
        const bool ok = PerformMetaSerialize(element, type, nullptr, stream) == eMetaOpSucceed && !stream->HasFailed();
        element->mpResource = this;
        // The later element of an id takes the entry; the earlier one is deleted.
        Ptr<T> &slot = map[ids[i]];
        // For an id seen for the first time the slot is null and the delete does nothing.
        delete slot.get();
        slot = Ptr<T>(element);
        if (!ok)
            return false;
    }
    return true;
}

// Writes all ids, then all bodies, both in ascending key order. Branches 3 and 8 give 3, 8, body
// of 3, body of 8. ReadKind pairs them by position, so the map must not change between the two
// loops.
template <class T> bool DialogResource::WriteKind(MetaStream *stream, Map<int, Ptr<T>> &map) {
    for (const auto &entry : map) {
        const int32_t id = entry.first;
        stream->WriteBytes(&id, 4);
    }
    bool ok = true;
    for (const auto &entry : map) {
        DialogBase *element = entry.second.get();
        // The call comes before the && so that the remaining bodies are still written after one
        // fails, while the failure stays in the result.
        ok = PerformMetaSerialize(element->GetObjectAddress(), element->GetObjectMetaClassDescription(), nullptr,
                                  stream) == eMetaOpSucceed &&
             ok;
    }
    return ok;
}

// Handles both directions. The stored order is the described members, six counts, then ids and
// bodies for dialogs, branches, items, exchanges, lines and texts. Reading and writing must keep
// to the same order.
int DialogResource::MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                            void *pUserData) {
    auto *res = static_cast<DialogResource *>(pObj);
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (res == nullptr || stream == nullptr)
        return eMetaOpFail;
    if (stream->IsWrite()) {
        // The sweep has to come before the members and counts are written, as it changes the maps.
        // It works on the live resource, so saving deletes unlisted elements from memory as well.
        res->RemoveUnreferencedElements();
        // Lines are saved with rules that neither test nor act.
        for (const auto &entry : res->mResLines)
            if (entry.second->mFlags.Test(DialogBase::kHasRule))
                entry.second->GetRule()->ClearConditionsAndActions();
    }
    // The name follows the file in both directions, whatever it was before. On a read it is set
    // early enough for the sweep's log lines to use it.
    res->mName = stream->GetFileName().FileName();
    bool ok = MetaOperation_SerializeDefault(pObj, pDesc, pContext, stream) != eMetaOpFail && !stream->HasFailed();
    // For a write these are the sizes after the sweep. For a read the values are replaced by those
    // in the stream.
    int32_t counts[6] = {res->mResDialogs.GetSize(),   res->mResBranches.GetSize(), res->mResItems.GetSize(),
                         res->mResExchanges.GetSize(), res->mResLines.GetSize(),    res->mResTexts.GetSize()};
    if (stream->IsWrite()) {
        for (int32_t &count : counts)
            stream->WriteBytes(&count, 4);
        ok = res->WriteKind(stream, res->mResDialogs) && ok;
        ok = res->WriteKind(stream, res->mResBranches) && ok;
        ok = res->WriteKind(stream, res->mResItems) && ok;
        ok = res->WriteKind(stream, res->mResExchanges) && ok;
        ok = res->WriteKind(stream, res->mResLines) && ok;
        ok = res->WriteKind(stream, res->mResTexts) && ok;
        return ok && !stream->HasFailed() ? eMetaOpSucceed : eMetaOpFail;
    }
    // Each count must leave room for its ids and bodies in what remains.
    for (int32_t &count : counts)
        ok = ok && stream->SerializeCount(count, 4 + kClassicDialogMinElementBytes, "classic dialog element");
    // The sum is tested as well as each count. At 12 bytes an element, 60 dialogs and 60 branches
    // need 1440 bytes, so they are refused with 1200 left although either kind alone would fit.
    // The 64-bit total keeps large counts from wrapping around.
    if (ok) {
        uint64_t total = 0;
        for (int32_t count : counts)
            total += uint64_t(count) * (4 + kClassicDialogMinElementBytes);
        if (total > stream->GetBytesLeft()) {
            stream->SetFailed("classic dialog element counts exceed the bytes left");
            ok = false;
        }
    }
    // Here ok stands first, unlike in the write path: after a failure the stream position means
    // nothing, so no further kind is read.
    ok = ok && res->ReadKind(stream, res->mResDialogs, counts[0]);
    ok = ok && res->ReadKind(stream, res->mResBranches, counts[1]);
    ok = ok && res->ReadKind(stream, res->mResItems, counts[2]);
    ok = ok && res->ReadKind(stream, res->mResExchanges, counts[3]);
    ok = ok && res->ReadKind(stream, res->mResLines, counts[4]);
    ok = ok && res->ReadKind(stream, res->mResTexts, counts[5]);
    // Runs after a failed read too, on whatever was loaded. The sweep goes first so that parent
    // links are set only on elements that stay.
    res->RemoveUnreferencedElements();
    res->UpdateParentLinks();
    // Generic over the map type so one lambda serves all six kinds. Elements without the kHasRule
    // flag are passed over.
    auto name = [](auto &map) {
        for (auto &entry : map)
            if (entry.second->mFlags.Test(DialogBase::kHasRule))
                entry.second->UpdateRuleName();
    };
    name(res->mResDialogs);
    name(res->mResBranches);
    name(res->mResItems);
    name(res->mResExchanges);
    name(res->mResLines);
    name(res->mResTexts);
    return ok && !stream->HasFailed() ? eMetaOpSucceed : eMetaOpFail;
}

namespace {

int ClassicDialogResourceSucceed(void *, MetaClassDescription *, MetaMemberDescription *, void *) {
    return eMetaOpSucceed;
}

// Expects a String as user data. If either pointer is null the name stays as it is, and the
// operation still reports success.
int ClassicDialogResourceSetName(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj != nullptr && pUserData != nullptr)
        static_cast<DialogResource *>(pObj)->mName = *static_cast<const String *>(pUserData);
    return eMetaOpSucceed;
}

} // namespace

void DialogResource::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // Static, so the member descriptions live on after this call returns.
    static MetaMemberDescription sNext[7], sDialogs, sSolo, sTexts, sProject, sPath, sTask;
    static constexpr MetaObjectFunctions kFunctions = [] {
        // Starts from the standard functions and takes copy construction out. Elements are held
        // through plain pointers and point back to their one resource, so a member-by-member copy
        // would leave two resources with the same elements.
        MetaObjectFunctions f = MetaObjectFunctionsOf<DialogResource>::Make();
        f.CopyConstruct = nullptr;
        return f;
    }();
    // Paired by index with the counters array below; an entry added or moved in one must be added
    // or moved in the other.
    static const char *const kCounterNames[7] = {"miNextDialogID",   "miNextBranchID", "miNextItemID", "miNextExchangeID",
                                                 "miNextLineID",     "miNextTextID",   "miNextChoreID"};
    using R = DialogResource;
    // Field offsets are measured on a real object, as the distance from its start to each member.
    const DialogResource probe;
    auto at = [&](const void *field) {
        return int32_t(static_cast<const char *>(field) - reinterpret_cast<const char *>(&probe));
    };
    const int32_t counters[7] = {at(&probe.miNextDialogID),   at(&probe.miNextBranchID), at(&probe.miNextItemID),
                                 at(&probe.miNextExchangeID), at(&probe.miNextLineID),   at(&probe.miNextTextID),
                                 at(&probe.miNextChoreID)};
    MetaBuilder<DialogResource> builder(pDesc);
    builder.Extension(kExtension)
        .ObjectFunctions(&kFunctions)
        .Operation<eMetaOpSerialize>(&MetaOperation_Serialize)
        .Operation<eMetaOpSetObjectName>(&ClassicDialogResourceSetName);
    InstallMetaOperation<DialogResource, 16>(pDesc, &ClassicDialogResourceSucceed);
    for (int i = 0; i < 7; ++i)
        builder.Member<int>(sNext[i], kCounterNames[i], counters[i]);
    // The six element maps are not described here, which is why MetaOperation_Serialize writes and
    // reads them itself. The members that are listed, with the counters above, go through the
    // default serialization.
    builder.Member<DArray<int>>(sDialogs, "mDialogs", at(&probe.mDialogs))
        .Member<DArray<int>>(sSolo, "mSoloItems", at(&probe.mSoloItems))
        .Member<DArray<int>>(sTexts, "mTexts", at(&probe.mTexts))
        .Member<int>(sProject, "mProjectID", at(&probe.mProjectID))
        .Member<String>(sPath, "mResourcePath", at(&probe.mResourcePath))
        .Member<ULong32>(sTask, "mTaskID", at(&probe.mTaskID));
    (void)sizeof(R);
}
