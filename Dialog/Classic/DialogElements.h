// The classic dialog elements: dialogs, branches, items, exchanges, lines and texts, all derived
// from DialogBase and all owned by one DialogResource, which keeps each kind in a map by id.
// Parents list their children by those ids (a dialog its branches, a branch its three item lists,
// an item its exchanges, an exchange its lines and notes); parent links and the resource's
// element search use each element's own mUID, a number apart from its key.
//
// Stored form of an element: block(DialogBase part) then the kind's own members, each framed as
// the member walk frames it. The DialogBase part is its members (kind, mUID, background chore,
// style-guide switch, dependent branch, descriptive name, flags, task id), then the rule when
// flag bit 0x1 is set, then the style-guide references when the switch is on. Reading answers the
// real result of every part, so a truncated element fails its resource's load.
//
// Invariants: every child id an element lists names an element of its resource or is skipped by
// every walk; an element deletes its own rule and style-guide array, never its children (the
// resource removes them). Main thread only.
#pragma once

#include <type_traits>
#include <cstdint>
#include <unordered_map>

#include "Acting/StyleGuide.h"
#include "Animation/Chores/Chore.h"
#include "Core/Containers/DArray.h"
#include "Core/Containers/DCArray.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/Ptr.h"
#include "Core/Reflection/EnumBase.h"
#include "Core/Reflection/Flags.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"
#include "Core/Symbol.h"
#include "Language/LanguageResource.h"
#include "Language/Note.h"
#include "Render/Device/K7Texture.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/Rules/Rules.h"

class DialogResource;
class PropertySet;

// Language-record use counts by id.
using DialogLangResCounts = std::unordered_map<int, int>;

class DialogBase {
public:
    static constexpr const char kMetaTypeName[] = "class DialogBase";

    enum ElemType : int32_t {
        eDialogElemLine = 0,
        eDialogElemExchange = 1,
        eDialogElemItem = 2,
        eDialogElemBranch = 3,
        eDialogElemDialog = 4,
        eDialogElemText = 5
    };
    // mFlags: the element has a rule (stored after the members).
    static constexpr uint32_t kHasRule = 0x1;

    explicit DialogBase(DialogResource *resource = nullptr) : mpResource(resource) {}
    DialogBase(const DialogBase &) = delete;
    DialogBase &operator=(const DialogBase &) = delete;
    virtual ~DialogBase();

    // The sixteen virtual operations, in slot order.
    virtual Handle<PropertySet> GetDefaultPropertySet() = 0;
    virtual void RemoveAllChildren() {}
    // The walks below go through the children (VisitChildren) with the same question: an
    // element adds its own part and overrides only where its level differs.
    virtual void CollectLangResIDs(DArray<int> &ids, bool skipTexts, bool recursive);
    virtual void CountLangResIDs(DialogLangResCounts &counts, bool skipTexts, bool recursive);
    virtual const String &GetName(bool refresh);
    // Refreshes the resource's style guides when asked, then tells the children without refresh.
    virtual void OnStyleGuidesChanged(bool refresh);
    virtual void UpdateStyleGuides(const Map<String, StyleGuideRef> &) {}
    virtual bool IsVisible() { return false; }
    // This element's id and every child's are set.
    virtual bool HasValidUIDs();
    virtual bool MoveInParent(bool up);
    virtual bool MoveChild(int32_t, bool) { return true; }
    virtual int32_t GetID() = 0;
    // Every child names this element as its parent, and so on down.
    virtual void UpdateParentLinks();
    virtual MetaClassDescription *GetObjectMetaClassDescription() const;
    virtual void *GetObjectAddress() { return this; }

    // Calls `visit` with each child element that resolves, in the level's order (branches;
    // a branch's entry, exit and body items; exchanges; lines). None by default.
    virtual void VisitChildren(void (*visit)(DialogBase &child, void *context), void *context);
    template <class F> void ForEachChild(F &&f) {
        using Visitor = std::remove_reference_t<F>;
        VisitChildren([](DialogBase &child, void *context) { (*static_cast<Visitor *>(context))(child); }, &f);
    }

    // The part of a copy that the base owns: resource (when this has none), kind, rule, chore and
    // dependent branch.
    void CopyBaseFrom(const DialogBase &other);
    Rule *GetRule();
    void DeleteRule();
    bool HasRule() const { return mFlags.Test(kHasRule) && mpRule != nullptr; }
    void UpdateRuleName();
    bool IsDependentVisBranchSatisfied();
    DialogBase *GetParent() const;
    const String &GetResourceName() const;
    Handle<Chore> GetBackgroundChore(bool inherit);
    void UpdateActorStyleOverrides(const Map<String, StyleGuideRef> &inherited, Map<String, StyleGuideRef> &out);
    // The style guides this element passes on (its own overrides over `inherited`), handed to
    // every child.
    void UpdateChildStyleGuides(const Map<String, StyleGuideRef> &inherited);
    DialogResource *GetResource() const { return mpResource; }
    void SetResource(DialogResource *resource) { mpResource = resource; }
    // Own references (made when absent).
    DCArray<StyleGuideRef> &GetStyleGuideRefs();
    const DCArray<StyleGuideRef> *GetStyleGuideRefsIfAny() const { return mpStyleGuideRefs; }

    // Operation 20: the member walk, then the rule and the style-guide references.
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    int32_t mDialogElemType = eDialogElemLine;
    Rule *mpRule = nullptr;
    String mDependentVisBranch;
    DCArray<StyleGuideRef> *mpStyleGuideRefs = nullptr;
    bool mbHasStyleGuides = false;
    uint32_t mUID = 0;
    int32_t mParentID = 0;
    DialogResource *mpResource = nullptr;
    String mDescriptiveName;
    Flags mFlags;
    uint32_t mTaskID = 0;
    Handle<Chore> mhBackgroundChore;

protected:
    // The key of this element in a map of the resource (0 when absent).
    template <class T> static int32_t KeyIn(const Map<int, Ptr<T>> &map, const T *element) {
        for (const auto &entry : map)
            if (entry.second.get() == element)
                return entry.first;
        return 0;
    }
};

class DialogItem;
class DialogExchange;
class DialogLine;

class DialogBranch : public DialogBase {
public:
    static constexpr const char kMetaTypeName[] = "class DialogBranch";
    static constexpr const char kDefaultPropsName[] = "Default_Dialog_Branch.prop";
    enum ItemList : int32_t { eEnterItems = 0, eExitItems = 1, eItems = 2 };

    DialogBranch() = default;
    // A branch of the resource: its persist switch from "Default Branch Background Chore Persist
    // Across Jumps" of the preferences (true without).
    explicit DialogBranch(DialogResource *resource, const String &name = String());
    ~DialogBranch() override = default;

    DialogItem *AddItem() { return AddItemTo(eItems); }
    DialogItem *AddEnterItem() { return AddItemTo(eEnterItems); }
    DialogItem *AddExitItem() { return AddItemTo(eExitItems); }
    DialogItem *AddItemTo(int32_t list);
    DialogItem *DuplicateItem(DialogItem *source, int32_t list);
    int32_t GetItemListKind(const DialogItem *item) const;
    bool ContainsItem(int32_t id) const;
    DArray<int> *GetList(int32_t list);
    DialogItem *GetItem(int32_t list, int32_t index);
    DialogItem *FindItemByName(int32_t list, const String &name);
    int32_t IndexOfItem(int32_t list, const DialogItem *item);
    bool RemoveItem(int32_t list, DialogItem *item);
    bool RemoveItem(DialogItem *item);
    bool MoveItem(DialogItem *item, bool up);
    void CopyFrom(const DialogBranch &other);

    Handle<PropertySet> GetDefaultPropertySet() override;
    void RemoveAllChildren() override;
    const String &GetName(bool) override { return mName; }
    void UpdateStyleGuides(const Map<String, StyleGuideRef> &inherited) override;
    bool MoveChild(int32_t id, bool up) override;
    int32_t GetID() override;
    void VisitChildren(void (*visit)(DialogBase &child, void *context), void *context) override;
    MetaClassDescription *GetObjectMetaClassDescription() const override;

    // Operation 20: the member walk; reading moves the older single enter and exit items into
    // their lists.
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    String mName;
    DArray<int> mItems;
    DArray<int> mEnterItems;
    DArray<int> mExitItems;
    int32_t mEnterItemID = 0;
    int32_t mExitItemID = 0;
    String mEnterScript;
    String mExitScript;
    bool mPersistBGChore = true;

private:
    // The children in the order enter, exit, ordinary (skipping stale ids).
};

class DialogDialog : public DialogBase {
public:
    static constexpr const char kMetaTypeName[] = "class DialogDialog";
    static constexpr const char kDefaultPropsName[] = "Default_Dialog_Dialog.prop";

    DialogDialog() = default;
    // A dialog of the resource, with its first branch "START".
    explicit DialogDialog(DialogResource *resource, const String &name = String());
    // A copy of the other dialog in its resource (new branches under new ids).
    DialogDialog(const DialogDialog &other);
    ~DialogDialog() override = default;

    DialogBranch *AddBranch();
    DialogBranch *DuplicateBranch(DialogBranch *source);
    DialogBranch *FindBranchByName(const String &name);
    DialogBranch *GetStartBranch() { return FindBranchByName(String("start")); }
    DialogBranch *GetBranch(int32_t index);
    int32_t IndexOfBranch(const DialogBranch *branch);
    bool ContainsBranch(int32_t id) const;
    bool RemoveBranch(DialogBranch *branch);
    bool MoveBranch(DialogBranch *branch, bool up);
    void CopyFrom(const DialogDialog &other);

    Handle<PropertySet> GetDefaultPropertySet() override;
    void RemoveAllChildren() override;
    const String &GetName(bool) override { return mName; }
    void UpdateStyleGuides(const Map<String, StyleGuideRef> &inherited) override;
    bool MoveChild(int32_t id, bool up) override;
    int32_t GetID() override;
    void VisitChildren(void (*visit)(DialogBase &child, void *context), void *context) override;
    MetaClassDescription *GetObjectMetaClassDescription() const override;
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    DArray<int> mBranches;
    String mName;
};

class DialogItem : public DialogBase {
public:
    static constexpr const char kMetaTypeName[] = "class DialogItem";
    static constexpr const char kDefaultPropsName[] = "Default_Dialog_Item.prop";

    // How the runtime picks the next exchange.
    struct EnumPlaybackMode : EnumBase {
        static constexpr const char kMetaTypeName[] = "class DialogItem::EnumPlaybackMode";
        enum : int32_t {
            eSequentialLooping = 0,
            eSequentialRepeatFinal = 1,
            eSequentialDieOff = 2,
            eShuffleRepeatAll = 3,
            eShuffleRepeatFinal = 4,
            eShuffleDieOff = 5,
            eFirstThenShuffleRepeatRemaining = 6
        };
        int32_t mVal = eSequentialLooping;
        // Class flags 0x8008; members "mVal" (0x40, the seven names) and "Baseclass_EnumBase";
        // operations 6, 10 and 23.
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };

    DialogItem() = default;
    // An item of the resource: its playback mode from "Default Item Playback Mode" of the
    // preferences (0 without).
    explicit DialogItem(DialogResource *resource, const String &name = String());
    ~DialogItem() override = default;

    // Null for an index outside the list or an id the resource does not hold.
    DialogExchange *GetExchange(int32_t index) const;
    int32_t IndexOfExchange(const DialogExchange *exchange) const;
    bool MoveExchange(DialogExchange *exchange, bool up);
    DialogExchange *AddExchange();
    DialogExchange *AddExchangeCopy(DialogExchange *source);
    void RemoveExchangeAt(int32_t index);
    bool RemoveLastExchange();
    bool RemoveExchange(DialogExchange *exchange);
    void CopyFrom(const DialogItem &other);
    // Whether the item may play now (see DialogItem.cpp): visible, an exchange to play, its
    // dependent branch satisfied and its rule true.
    bool IsAvailable();

    Handle<PropertySet> GetDefaultPropertySet() override;
    void RemoveAllChildren() override;
    void CollectLangResIDs(DArray<int> &ids, bool skipTexts, bool recursive) override;
    void CountLangResIDs(DialogLangResCounts &counts, bool skipTexts, bool recursive) override;
    const String &GetName(bool refresh) override;
    void OnStyleGuidesChanged(bool) override {}
    void UpdateStyleGuides(const Map<String, StyleGuideRef> &inherited) override;
    bool IsVisible() override { return IsAvailable(); }
    bool MoveChild(int32_t id, bool up) override;
    int32_t GetID() override;
    void VisitChildren(void (*visit)(DialogBase &child, void *context), void *context) override;
    MetaClassDescription *GetObjectMetaClassDescription() const override;
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    DArray<int> mExchanges;
    String mName;
    LanguageResourceProxy mDispTextProxy;
    EnumPlaybackMode mPlaybackMode;
    String mEnterScript;
    String mExitScript;
    int32_t mExitTrigger = 0;
    String mBranchLink;
    bool mbSpoken = true;
    bool mbFallbackModeOn = false;
    int32_t mFallbackInput = 0;
    bool mbResetCurExchangeOnBranchReEntry = false;
    bool mbAllowAutoActing = true;
    bool mbCutscene = false;
    Handle<K7Texture> mhTexture;
    Symbol mUserData;

private:
    String mNameScratch;
};

class DialogExchange : public DialogBase {
public:
    static constexpr const char kMetaTypeName[] = "class DialogExchange";
    static constexpr const char kDefaultPropsName[] = "Default_Dialog_Exchange.prop";
    enum ElemKind : int32_t { eLine = 1, eNote = 2 };

    struct ExchangeElem {
        static constexpr const char kMetaTypeName[] = "struct DialogExchange::ExchangeElem";
        int32_t mID = 0;
        int32_t mType = 0;
        // Members "mID" and "mType" (0x40).
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };

    DialogExchange() = default;
    explicit DialogExchange(DialogResource *resource);
    ~DialogExchange() override = default;

    void GetElemIDs(int32_t type, DArray<int> &out) const;
    int32_t GetNumLines() const;
    // The n-th line element's line; null outside 0..GetNumLines()-1 or for a stale id.
    DialogLine *GetLine(int32_t n) const;
    bool HasLine(int32_t id) const;
    DialogLine *AddLine();
    DialogLine *AddLineCopy(DialogLine *source);
    Note *AddNote();
    bool RemoveLine(int32_t n);
    bool RemoveLastLine();
    bool RemoveLastNote();
    void CopyFrom(const DialogExchange &other);
    const Map<String, StyleGuideRef> &GetStyleMap() const { return mStyleMap; }

    // ---- Chore generation (ExchangeChoreGeneration.cpp, an offline pass) ----
    // One line of the chore being generated: the chore agent that speaks it, its actor's style
    // reference and its text. Neither pointer is owned: the line's resource and the style map of
    // the generation call outlive the records.
    struct LineInfo {
        static constexpr const char kMetaTypeName[] = "struct DialogExchange::LineInfo";
        String mAgentName;
        StyleGuideRef *mpStyleRef = nullptr;
        LanguageResourceProxy *mpTextProxy = nullptr;
    };
    // Clears the actor binding and drops the "langres" tracks of every chore agent a record names.
    void PrepChoreAgents(const DCArray<LineInfo> &records);
    // Binds every speaking agent without an actor to its record's speaker.
    void AutoActChoreAgents(const DCArray<LineInfo> &records);
    // Rebuilds mhChore from the lines and saves it (styles: the actor style map, null for the
    // exchange's own). False when the chore is missing, could not be rebuilt whole, or did not
    // save; a chore that could not be rebuilt is never saved.
    bool GenerateChoreContents(const Map<String, StyleGuideRef> *styles);
    // The same without the save: false when the chore is missing or could not be rebuilt whole;
    // `records` gets the number of line records (none: the chore was only emptied).
    bool RebuildChoreContents(const Map<String, StyleGuideRef> *styles, int *records = nullptr);
    // The line pass: pause commands, one track per line with a language record, the timeline.
    // False when the chore is missing or an agent or track could not be made.
    bool GenerateChoreContents(const DCArray<LineInfo> &records);

    Handle<PropertySet> GetDefaultPropertySet() override;
    void RemoveAllChildren() override;
    void CollectLangResIDs(DArray<int> &ids, bool skipTexts, bool recursive) override;
    void CountLangResIDs(DialogLangResCounts &counts, bool skipTexts, bool recursive) override;
    const String &GetName(bool refresh) override;
    void OnStyleGuidesChanged(bool) override {}
    void UpdateStyleGuides(const Map<String, StyleGuideRef> &inherited) override;
    bool IsVisible() override;
    int32_t GetID() override;
    void VisitChildren(void (*visit)(DialogBase &child, void *context), void *context) override;
    MetaClassDescription *GetObjectMetaClassDescription() const override;
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    DArray<ExchangeElem> mElems;
    String mBranchLink;
    String mEnterScript;
    String mExitScript;
    LanguageResourceProxy mDispTextProxy;
    int32_t mExitTrigger = 0;
    Handle<Chore> mhChore;
    Handle<K7Texture> mhTexture;
    NoteCollection mNotes;

private:
    Map<String, StyleGuideRef> mStyleMap;
    String mNameScratch;
};

class DialogLine : public DialogBase {
public:
    static constexpr const char kMetaTypeName[] = "class DialogLine";
    static constexpr const char kDefaultPropsName[] = "Default_Dialog_Line.prop";

    // The nine switches of a report row (see WriteReportRow).
    struct ReportOptions {
        bool mStripActCommands = false;
        bool mListActCommands = false;
        bool mStripLookCommands = false;
        bool mListLookCommands = false;
        bool mStripBracketed = false;
        bool mListBracketed = false;
        bool mCheckVoice = false;
        bool mUnused = false;
        bool mActorsOnly = false;
    };

    DialogLine() = default;
    explicit DialogLine(DialogResource *resource);
    DialogLine(const DialogLine &other);
    ~DialogLine() override = default;

    void CopyFrom(const DialogLine &other);
    // The seventeenth slot: writes "Swap\n"; the old id becomes the new one; answers the id before.
    virtual int32_t SwapLangResID(int32_t oldID, int32_t newID);
    bool ValidateActingCommands(String &report);
    void WriteReportRow(String &row, int32_t number, int32_t width, const ReportOptions &options);

    Handle<PropertySet> GetDefaultPropertySet() override;
    void CollectLangResIDs(DArray<int> &ids, bool skipTexts, bool recursive) override;
    void CountLangResIDs(DialogLangResCounts &counts, bool skipTexts, bool recursive) override;
    int32_t GetID() override;
    MetaClassDescription *GetObjectMetaClassDescription() const override;
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    LanguageResourceProxy mLangResProxy;
};

class DialogText : public DialogBase {
public:
    static constexpr const char kMetaTypeName[] = "class DialogText";

    DialogText() = default;
    explicit DialogText(DialogResource *resource, const String &name = String());
    ~DialogText() override = default;

    void CopyFrom(const DialogText &other);
    LanguageResourceProxy &GetLanguageResourceProxy() { return mLangResProxy; }

    Handle<PropertySet> GetDefaultPropertySet() override { return Handle<PropertySet>(); }
    void CollectLangResIDs(DArray<int> &ids, bool skipTexts, bool recursive) override;
    void CountLangResIDs(DialogLangResCounts &counts, bool skipTexts, bool recursive) override;
    const String &GetName(bool) override { return mName; }
    int32_t GetID() override;
    MetaClassDescription *GetObjectMetaClassDescription() const override;
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    String mName;
    LanguageResourceProxy mLangResProxy;
};
