// DialogResource: the classic dialog tree resource ("dlg" files). It owns every element in six
// maps by id (dialogs, branches, items, exchanges, lines, texts), names its roots in three ordered
// id lists (top-level dialogs, solo items, texts) and hands out fresh ids from seven counters.
// The tree lives in the elements' own id lists (DialogElements.h).
//
// Stored form: the member walk (the seven counters bare, the three id lists in blocks, the
// project id bare, the resource path in a block, the task id bare), then six raw int32 counts,
// then per kind (dialogs ... texts) that many raw int32 ids followed by the element bodies in the
// same order, ascending ids when written. Before every write and after every read the sweep
// removes the elements no root reaches, one console line each on "Dialog System". Reading
// bounds every count by the bytes left, keeps the later of two elements of one id (deleting the
// earlier) and answers failure when any part failed, so a truncated file does not load.
//
// Invariants: the resource alone deletes elements; fresh ids lie in 1..2147483647 and are free in
// their map when handed out; every created or copied element gets an mUID no element of the
// resource carries. Main thread only.
#pragma once

#include <cstdint>

#include "Core/Containers/DArray.h"
#include "Core/Containers/DCArray.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/Set.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"
#include "Dialog/Classic/DialogElements.h"

class MetaStream;
struct MetaOpCollectTypedData;

class DialogResource {
public:
    static constexpr const char kMetaTypeName[] = "class DialogResource";
    static constexpr const char kExtension[] = "dlg";
    static constexpr const char kChannel[] = "Dialog System";
    static constexpr int32_t kMaxID = 2147483647;

    // The tool preference keys.
    static constexpr const char kPrefPlaybackMode[] = "Default Item Playback Mode";
    static constexpr const char kPrefPersistBGChore[] = "Default Branch Background Chore Persist Across Jumps";
    static constexpr const char kPrefPostfixSoloItems[] = "Dialog - Postfix Solo Items";
    static constexpr const char kPrefPostfixTexts[] = "Dialog - Postfix Text Items";
    static constexpr const char kPrefCutPasteWarning[] = "Cut/Paste Between Editors Warning On";
    static constexpr const char kPrefSuppressLocWarning[] = "Suppress post-localization edit warning";
    static constexpr const char kToolPrefsName[] = "tool_dialog.prop";

    DialogResource() = default;
    DialogResource(const DialogResource &) = delete;
    DialogResource &operator=(const DialogResource &) = delete;
    // Deletes every element, map by map, without cascading.
    ~DialogResource() { Clear(); }

    // ---- Look-ups (null when nothing matches) ----
    DialogDialog *GetResDialog(int id) const { return Lookup(mResDialogs, id); }
    DialogBranch *GetResBranch(int id) const { return Lookup(mResBranches, id); }
    DialogItem *GetResItem(int id) const { return Lookup(mResItems, id); }
    DialogExchange *GetResExchange(int id) const { return Lookup(mResExchanges, id); }
    DialogLine *GetResLine(int id) const { return Lookup(mResLines, id); }
    DialogText *GetResText(int id) const { return Lookup(mResTexts, id); }
    // By position in the root lists; null outside them.
    DialogDialog *GetDialog(int index) const;
    DialogItem *GetSoloItem(int index) const;
    DialogText *GetTextElement(int index) const;
    // Names compare ignoring case; ids of a root list missing from their map are skipped.
    DialogDialog *FindDialogByName(const String &name) const;
    DialogItem *FindSoloItemByName(const String &name, bool onlyVisible) const;
    DialogText *FindElementByName(const String &name) const;
    // The first element carrying the mUID: dialogs, branches, items, exchanges, lines, texts.
    DialogBase *FindElementByID(int id) const;
    DialogDialog *FindDialogByTaskID(uint32_t task) const;
    DialogItem *FindItemByTaskID(uint32_t task) const;
    int GetDialogID(const DialogDialog *d) const { return KeyOf(mResDialogs, d); }
    int GetBranchID(const DialogBranch *b) const { return KeyOf(mResBranches, b); }
    int GetItemID(const DialogItem *i) const { return KeyOf(mResItems, i); }
    int GetExchangeID(const DialogExchange *e) const { return KeyOf(mResExchanges, e); }
    int GetLineID(const DialogLine *l) const { return KeyOf(mResLines, l); }
    int GetTextID(const DialogText *t) const { return KeyOf(mResTexts, t); }

    // Moves a top-level dialog, solo item or text (by mUID) one place in its root list.
    bool MoveElement(int id, bool towardsFront);
    int NextChoreID();
    bool SanityCheck() const { return true; }
    // Deletes every element (no cascade); lists, counters and names stay.
    void Clear();

    // ---- Ids, creation and copies ----
    int NewDialogID() { return NewID(mResDialogs, miNextDialogID); }
    int NewBranchID() { return NewID(mResBranches, miNextBranchID); }
    int NewItemID() { return NewID(mResItems, miNextItemID); }
    int NewExchangeID() { return NewID(mResExchanges, miNextExchangeID); }
    int NewLineID() { return NewID(mResLines, miNextLineID); }
    int NewTextID() { return NewID(mResTexts, miNextTextID); }
    // One more than the largest mUID the resource's elements carry (1 for an empty resource;
    // wrapping past the largest value to the smallest unused one).
    uint32_t NewUID() const;

    // New empty elements of the resource stored under fresh ids (with fresh mUIDs); no list
    // changes. The id is written to `outID` when given.
    DialogBranch *CreateBranch(int *outID = nullptr);
    DialogItem *CreateItem(int *outID = nullptr);
    DialogExchange *CreateExchange(int *outID = nullptr);
    DialogLine *CreateLine(int *outID = nullptr);

    // Roots with generated names ("dialog N", "item N", "text N").
    DialogDialog *AddDialog();
    DialogItem *AddSoloItem();
    DialogText *AddText();

    // Copies of elements (of any resource) under fresh ids; answer the new id.
    int AddResDialog(const DialogDialog *source, DialogDialog **out = nullptr);
    int AddResBranch(const DialogBranch *source, DialogBranch **out = nullptr);
    int AddResItem(const DialogItem *source, DialogItem **out = nullptr);
    int AddResExchange(const DialogExchange *source, DialogExchange **out = nullptr);
    int AddResLine(const DialogLine *source, DialogLine **out = nullptr);
    int AddResText(const DialogText *source, DialogText **out = nullptr);
    // Copies of roots with free names, appended to their root list.
    DialogDialog *CopyDialog(const DialogDialog *source);
    DialogItem *CopySoloItem(const DialogItem *source);
    DialogText *CopyText(const DialogText *source);

    // Removal with the whole subtree; dialogs, items and texts also leave their root list.
    void RemoveResDialog(int id);
    void RemoveResBranch(int id);
    void RemoveResItem(int id);
    void RemoveResExchange(int id);
    void RemoveResLine(int id);
    void RemoveResText(int id);
    void RemoveDialogByName(const String &name);
    void RemoveDialog(int uid);
    void RemoveSoloItemByName(const String &name);
    void RemoveSoloItem(int uid);
    void RemoveTextByName(const String &name);
    // The sweep of every element no root reaches.
    void RemoveUnreferencedElements();
    // Every element from the roots down has a nonzero mUID.
    bool HasValidUIDs();
    // Parent ids from every top-level dialog and solo item down.
    void UpdateParentLinks();

    // ---- Language records and maintenance ----
    void CollectLanguageResourceIDs(DArray<int> &ids, bool skipDisplayText);
    void CountLanguageResourceIDs(DialogLangResCounts &counts);
    int CountLanguageResourceUses(int id);
    void ReplaceLanguageResourceID(int oldID, int newID);
    bool ShareAllLanguageResources();
    void UnshareAllLanguageResources();
    static void CollectAllLanguageResourceIDs(DArray<int> &ids, bool skipDisplayText);
    static void CountAllLanguageResourceIDs(DialogLangResCounts &counts);
    static void MapLanguageResourceIDsByFile(Map<String, DArray<int>> &byFile, bool skipDisplayText);
    void ListLines(DCArray<String> &rows, const DialogLine::ReportOptions &options);
    void CollectExchangeChoreNames(Set<String> &names);
    void UpdateStyleGuides();
    void NotifyStyleGuideChange();
    void CollectTypedObjects(MetaOpCollectTypedData &request);
    // Writes "tool_dialog.prop" with the six keys at their defaults into the tool folder's
    // "Preferences\"; answers whether it was written.
    static bool WriteDefaultToolPrefs();
    static void FillDefaultToolPrefs(PropertySet &set);
    // The element kinds' default property sets in the object cache (start-up).
    static void InitializeElementDefaults();

    // ---- Stored form ----
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    Map<int, Ptr<DialogDialog>> mResDialogs;
    Map<int, Ptr<DialogBranch>> mResBranches;
    Map<int, Ptr<DialogItem>> mResItems;
    Map<int, Ptr<DialogExchange>> mResExchanges;
    Map<int, Ptr<DialogLine>> mResLines;
    Map<int, Ptr<DialogText>> mResTexts;
    int32_t miNextDialogID = 1;
    int32_t miNextBranchID = 1;
    int32_t miNextItemID = 1;
    int32_t miNextExchangeID = 1;
    int32_t miNextLineID = 1;
    int32_t miNextTextID = 1;
    int32_t miNextChoreID = 1;
    String mName;
    uint32_t mTaskID = 0;
    int32_t mProjectID = -1;
    String mResourcePath;
    DArray<int> mDialogs;
    DArray<int> mSoloItems;
    DArray<int> mTexts;

private:
    template <class T> static T *Lookup(const Map<int, Ptr<T>> &map, int id) {
        const Ptr<T> *p = map.GetValue(id);
        return p != nullptr ? p->get() : nullptr;
    }
    template <class T> static int KeyOf(const Map<int, Ptr<T>> &map, const T *element) {
        if (element == nullptr)
            return 0;
        for (const auto &entry : map)
            if (entry.second.get() == element)
                return entry.first;
        return 0;
    }
    template <class T> static int NewID(const Map<int, Ptr<T>> &map, int32_t &counter) {
        if (counter < 1)
            counter = 1;
        while (map.Contains(counter))
            counter = counter == kMaxID ? 1 : counter + 1;
        return counter;
    }
    template <class T> void Store(Map<int, Ptr<T>> &map, int id, T *element);
    template <class T> bool ReadKind(MetaStream *stream, Map<int, Ptr<T>> &map, int32_t count);
    template <class T> bool WriteKind(MetaStream *stream, Map<int, Ptr<T>> &map);
};

// Appends an id to a list the way root and child lists grow.
void DialogAppendID(DArray<int> &list, int id);
// Removes every occurrence of the id; answers whether there was one.
bool DialogRemoveID(DArray<int> &list, int id);
int32_t DialogIndexOfID(const DArray<int> &list, int id);
// Swaps the id at `index` with the one before it (`up`) or after it; false, and nothing moved,
// when either place is outside the list.
bool DialogSwapWithNeighbour(DArray<int> &list, int32_t index, bool up);
