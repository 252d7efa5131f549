// The node kinds of graph dialogs other than the exchange (DlgNodeExchange.h), their children and
// child sets: choices (choices, pre- and post-choices), conditional (cases), sequence (elements
// with repeat counts and play positions) and parallel (elements), and the action and flow nodes
// without children: chore, idle, script, logic, wait, jump, exit, start, text, notes, cancel
// choices. Each kind answers its type id, class flags and registry record (DlgClassInfo.h).
//
// Stored forms: each kind's member walk, in the member order its InitMetaClassDescription gives
// (not the declaration order: the chore node writes its base part last, the idle node its two
// option enumerations before the values they govern). Ownership: a node owns its child sets, a
// set its children; a copied node holds copies of its sets and its child-set map names the
// copy's own sets. Main thread only.
#pragma once

#include <cstdint>

#include "Animation/Chores/Chore.h"
#include "Core/Containers/Set.h"
#include "Core/String.h"
#include "Core/Symbol.h"
#include "Dialog/Graph/DlgClassInfo.h"
#include "Dialog/Graph/DlgConditionKinds.h"
#include "Dialog/Graph/DlgNode.h"
#include "Language/LanguageResProxy.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/Rules/Rules.h"

class Dlg;
class PropertySet;

// The static records of the kinds (filled when the kinds are registered).
template <class Kind> DlgNodeClassInfo &DlgNodeClassRecord() {
    static DlgNodeClassInfo sRecord;
    return sRecord;
}
template <class Kind> DlgChildClassInfo &DlgChildClassRecord() {
    static DlgChildClassInfo sRecord;
    return sRecord;
}

// What every node kind answers from its constants (Kind::kTypeID, Kind::kClassFlags).
template <class Kind> class DlgNodeKind : public DlgNode {
public:
    DlgNodeKind() = default;
    DlgNodeKind(const DlgNodeKind &other) = default;

    MetaClassDescription *GetObjectMetaClassDescription() const override { return GetMetaClassDescription<Kind>(); }
    void *GetObjectAddress() override { return static_cast<Kind *>(this); }
    uint32_t GetClassFlags() const override { return Kind::kClassFlags; }
    int32_t GetTypeID() const override { return Kind::kTypeID; }
    DlgNodeClassInfo *GetClassInfo() const override { return &DlgNodeClassRecord<Kind>(); }
};

// What every child kind answers from its constants (Kind::kTypeID, Kind::kLabel).
template <class Kind> class DlgChildKind : public DlgChild {
public:
    MetaClassDescription *GetObjectMetaClassDescription() const override { return GetMetaClassDescription<Kind>(); }
    void *GetObjectAddress() override { return static_cast<Kind *>(this); }
    int32_t GetTypeID() const override { return Kind::kTypeID; }
    String GetTypeLabel() const override { return String(Kind::kLabel); }
    DlgChildClassInfo *GetClassInfo() const override { return &DlgChildClassRecord<Kind>(); }
};

// A child set of one child kind.
template <class SetKind, class Child> class DlgChildSetKind : public DlgChildSet {
public:
    MetaClassDescription *GetChildClassDescription() const override { return GetMetaClassDescription<Child>(); }
    MetaClassDescription *GetObjectMetaClassDescription() const override { return GetMetaClassDescription<SetKind>(); }
    void *GetObjectAddress() override { return static_cast<SetKind *>(this); }
};

// --- Choices --------------------------------------------------------------------------------------

class DlgChoice : public DlgConditionSet, public DlgChildKind<DlgChoice> {
public:
    static constexpr const char kMetaTypeName[] = "class DlgChoice";
    static constexpr int32_t kTypeID = 100;
    static constexpr const char kLabel[] = "Choice:";

    MetaClassDescription *GetObjectMetaClassDescription() const override { return GetMetaClassDescription<DlgChoice>(); }
    void *GetObjectAddress() override { return this; }

    // Type flag 0x8; members "Baseclass_DlgChild", "Baseclass_DlgConditionSet".
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

class DlgChoicesChildPre : public DlgChildKind<DlgChoicesChildPre> {
public:
    static constexpr const char kMetaTypeName[] = "class DlgChoicesChildPre";
    static constexpr int32_t kTypeID = 101;
    static constexpr const char kLabel[] = "Pre Choice:";
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

class DlgChoicesChildPost : public DlgChildKind<DlgChoicesChildPost> {
public:
    static constexpr const char kMetaTypeName[] = "class DlgChoicesChildPost";
    static constexpr int32_t kTypeID = 102;
    static constexpr const char kLabel[] = "Post Choice:";
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

class DlgChildSetChoice : public DlgChildSetKind<DlgChildSetChoice, DlgChoice> {
public:
    static constexpr const char kMetaTypeName[] = "class DlgChildSetChoice";
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};
class DlgChildSetChoicesChildPre : public DlgChildSetKind<DlgChildSetChoicesChildPre, DlgChoicesChildPre> {
public:
    static constexpr const char kMetaTypeName[] = "class DlgChildSetChoicesChildPre";
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};
class DlgChildSetChoicesChildPost : public DlgChildSetKind<DlgChildSetChoicesChildPost, DlgChoicesChildPost> {
public:
    static constexpr const char kMetaTypeName[] = "class DlgChildSetChoicesChildPost";
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

class DlgNodeChoices : public DlgNodeKind<DlgNodeChoices> {
public:
    static constexpr const char kMetaTypeName[] = "class DlgNodeChoices";
    static constexpr int32_t kTypeID = 1;
    static constexpr uint32_t kClassFlags = 0x61;

    DlgNodeChoices();
    DlgNodeChoices(const DlgNodeChoices &other);
    ~DlgNodeChoices() override;
    DlgNodeChoices &operator=(const DlgNodeChoices &) = delete;

    // Pre-choices, choices, post-choices.
    int32_t GetChildSets(DCArray<Ptr<DlgChildSet>> &sets) override;
    Ptr<DlgChildSet> GetDefaultChildSet() override { return Ptr<DlgChildSet>(&mChoices); }
    // The first pre- or post-choice, or null.
    DlgChoicesChildPre *GetPreChoice() const;
    DlgChoicesChildPost *GetPostChoice() const;

    // The choices' presentation defaults, "module_dlg_choice_presentation.prop" ("Choice Display
    // Text", "Choice Icon"); loaded on first access.
    static Handle<PropertySet> GetPresentationSet();
    // When the given set can be reached, it becomes the presentation set's only parent; else
    // nothing changes (the reaction to the preference "Choice Presentation Properties").
    static void ReparentPresentationSet(const Handle<PropertySet> &parent);

    // Type flag 0x8; members "Baseclass_DlgNode", "mChoices", "mPreChoice", "mPostChoice" (0x20).
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    DlgChildSetChoice mChoices;
    DlgChildSetChoicesChildPre mPreChoice;
    DlgChildSetChoicesChildPost mPostChoice;
};

// --- Action and flow nodes without children -----------------------------------------------------

class DlgNodeChore : public DlgNodeKind<DlgNodeChore> {
public:
    static constexpr const char kMetaTypeName[] = "class DlgNodeChore";
    static constexpr int32_t kTypeID = 3;
    static constexpr uint32_t kClassFlags = 0x01;

    // Members "mChore", "mPriority", "mLooping", then "Baseclass_DlgNode"; operation 20.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    Handle<Chore> mChore;
    int32_t mPriority = 100;
    bool mLooping = false;
};

class DlgNodeIdle : public DlgNodeKind<DlgNodeIdle> {
public:
    static constexpr const char kMetaTypeName[] = "class DlgNodeIdle";
    static constexpr int32_t kTypeID = 6;
    static constexpr uint32_t kClassFlags = 0x01;
    enum OverrideOption : int32_t { eUseDefaults = 1, eOverride = 2 };

    // Members "Baseclass_DlgNode", "mhIdle", "mOverrideOptionTime", "mOverrideOptionStyle" (0x40
    // each: eOverride 2, eUseDefaults 1), "mTransitionTimeOverride", "mTransitionStyleOverride",
    // "mIdleSlot" (0x20 each).
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    Handle<Chore> mhIdle;
    int32_t mOverrideOptionTime = eUseDefaults;
    int32_t mOverrideOptionStyle = eUseDefaults;
    float mTransitionTimeOverride = 0.25f;
    int32_t mTransitionStyleOverride = 4;
    int32_t mIdleSlot = 1;
};

class DlgNodeScript : public DlgNodeKind<DlgNodeScript> {
public:
    static constexpr const char kMetaTypeName[] = "class DlgNodeScript";
    static constexpr int32_t kTypeID = 9;
    static constexpr uint32_t kClassFlags = 0x01;

    // Blocking as the script-node blocking default says at this moment.
    DlgNodeScript();
    DlgNodeScript(const DlgNodeScript &other) = default;

    // Members "Baseclass_DlgNode", "mScriptText" (0x20), "mbBlocking", "mbExecuteOnInstanceRetire".
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    String mScriptText;
    bool mbBlocking = false;
    bool mbExecuteOnInstanceRetire = false;
};

class DlgNodeLogic : public DlgNodeKind<DlgNodeLogic> {
public:
    static constexpr const char kMetaTypeName[] = "class DlgNodeLogic";
    static constexpr int32_t kTypeID = 8;
    static constexpr uint32_t kClassFlags = 0x01;

    // Members "Baseclass_DlgNode", "mRule".
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    Rule mRule;
};

class DlgNodeWait : public DlgNodeKind<DlgNodeWait>, public DlgConditionSet {
public:
    static constexpr const char kMetaTypeName[] = "class DlgNodeWait";
    static constexpr int32_t kTypeID = 13;
    static constexpr uint32_t kClassFlags = 0x01;

    MetaClassDescription *GetObjectMetaClassDescription() const override {
        return GetMetaClassDescription<DlgNodeWait>();
    }
    void *GetObjectAddress() override { return this; }

    // Members "Baseclass_DlgNode", "Baseclass_DlgConditionSet".
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

class DlgNodeJump : public DlgNodeKind<DlgNodeJump> {
public:
    static constexpr const char kMetaTypeName[] = "class DlgNodeJump";
    static constexpr int32_t kTypeID = 7;
    static constexpr uint32_t kClassFlags = 0x02;
    enum TargetClass : int32_t { eToName = 1, eToParent = 2 };
    enum Behavior : int32_t { eJumpAndExecute = 1, eJumpExecuteAndReturn = 2, eReturn = 3 };

    // Members "Baseclass_DlgNode", "mJumpToLink" (0x20), "mJumpToName", "mJumpTargetClass",
    // "mJumpBehavior" (0x40 each), "mhJumpToDlg".
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    DlgNodeLink mJumpToLink;
    Symbol mJumpToName;
    int32_t mJumpTargetClass = eToName;
    int32_t mJumpBehavior = eJumpAndExecute;
    Handle<Dlg> mhJumpToDlg;
};

class DlgNodeExit : public DlgNodeKind<DlgNodeExit> {
public:
    static constexpr const char kMetaTypeName[] = "class DlgNodeExit";
    static constexpr int32_t kTypeID = 5;
    static constexpr uint32_t kClassFlags = 0x01;
    // Member "Baseclass_DlgNode".
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

class DlgNodeStart : public DlgNodeKind<DlgNodeStart> {
public:
    static constexpr const char kMetaTypeName[] = "class DlgNodeStart";
    static constexpr int32_t kTypeID = 11;
    static constexpr uint32_t kClassFlags = 0x42;
    // Member "Baseclass_DlgNode".
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

class DlgNodeCancelChoices : public DlgNodeKind<DlgNodeCancelChoices> {
public:
    static constexpr const char kMetaTypeName[] = "class DlgNodeCancelChoices";
    static constexpr int32_t kTypeID = 15;
    static constexpr uint32_t kClassFlags = 0x01;
    // Members "Baseclass_DlgNode", "mCancelGroup" (0x20).
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    int32_t mCancelGroup = 1;
};

class DlgNodeText : public DlgNodeKind<DlgNodeText> {
public:
    static constexpr const char kMetaTypeName[] = "class DlgNodeText";
    static constexpr int32_t kTypeID = 12;
    static constexpr uint32_t kClassFlags = 0x54;

    // Adds its own record; answers 1.
    int32_t CollectLangResProxies(Set<LanguageResProxy *> &proxies) override;

    // Members "Baseclass_DlgNode", "mLangResProxy" (0x20).
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    LanguageResProxy mLangResProxy;
};

class DlgNodeNotes : public DlgNodeKind<DlgNodeNotes> {
public:
    static constexpr const char kMetaTypeName[] = "class DlgNodeNotes";
    static constexpr int32_t kTypeID = 14;
    static constexpr uint32_t kClassFlags = 0x08;
    // Members "Baseclass_DlgNode", "mNoteText" (0x20); operation 4.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    String mNoteText;
};

// --- Conditional, sequence, parallel ------------------------------------------------------------

class DlgConditionalCase : public DlgChildKind<DlgConditionalCase> {
public:
    static constexpr const char kMetaTypeName[] = "class DlgConditionalCase";
    static constexpr int32_t kTypeID = 104;
    static constexpr const char kLabel[] = "Case:";
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

class DlgChildSetConditionalCase : public DlgChildSetKind<DlgChildSetConditionalCase, DlgConditionalCase> {
public:
    static constexpr const char kMetaTypeName[] = "class DlgChildSetConditionalCase";
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

class DlgNodeConditional : public DlgNodeKind<DlgNodeConditional> {
public:
    static constexpr const char kMetaTypeName[] = "class DlgNodeConditional";
    static constexpr int32_t kTypeID = 2;
    static constexpr uint32_t kClassFlags = 0x62;

    DlgNodeConditional();
    DlgNodeConditional(const DlgNodeConditional &other);
    ~DlgNodeConditional() override;
    DlgNodeConditional &operator=(const DlgNodeConditional &) = delete;

    int32_t GetChildSets(DCArray<Ptr<DlgChildSet>> &sets) override;
    Ptr<DlgChildSet> GetDefaultChildSet() override { return Ptr<DlgChildSet>(&mCases); }

    // Members "Baseclass_DlgNode", "mCases" (0x20).
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    DlgChildSetConditionalCase mCases;
};

class DlgNodeSequence : public DlgNodeKind<DlgNodeSequence> {
public:
    static constexpr const char kMetaTypeName[] = "class DlgNodeSequence";
    static constexpr int32_t kTypeID = 10;
    static constexpr uint32_t kClassFlags = 0x62;
    enum PlaybackMode : int32_t { eSequential = 1, eShuffle = 2 };
    enum LifetimeMode : int32_t { eLooping = 1, eSingleSequence = 2, eSingleSequenceRepeatFinal = 3 };

    class Element : public DlgChildKind<Element> {
    public:
        static constexpr const char kMetaTypeName[] = "class DlgNodeSequence::Element";
        static constexpr int32_t kTypeID = 103;
        static constexpr const char kLabel[] = "Element:";
        enum Repeat : int32_t { eIndefinitely = 1, eOne = 2, eTwo = 3, eThree = 4, eFour = 5, eFive = 6, eSix = 7,
                                eMaxPlusOne = 8 };
        enum PlayPosition : int32_t { eUnspecified = 1, eFirst = 2, eLast = 3 };

        // Members "Baseclass_DlgChild", "mRepeat", "mPlayPosition" (0x40 each). A stored repeat
        // outside the named values is kept as read.
        static void InitMetaClassDescription(MetaClassDescription *pDesc);

        int32_t mRepeat = eOne;
        int32_t mPlayPosition = eUnspecified;
    };
    class DlgChildSetElement : public DlgChildSetKind<DlgChildSetElement, Element> {
    public:
        static constexpr const char kMetaTypeName[] = "class DlgNodeSequence::DlgChildSetElement";
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };

    DlgNodeSequence();
    DlgNodeSequence(const DlgNodeSequence &other);
    ~DlgNodeSequence() override;
    DlgNodeSequence &operator=(const DlgNodeSequence &) = delete;

    int32_t GetChildSets(DCArray<Ptr<DlgChildSet>> &sets) override;
    Ptr<DlgChildSet> GetDefaultChildSet() override { return Ptr<DlgChildSet>(&mElements); }

    // Members "Baseclass_DlgNode", "mElements" (0x20), "mPlaybackMode", "mLifetimeMode" (0x40
    // each), "mElemUseCriteria" (0x20).
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    int32_t mPlaybackMode = eSequential;
    int32_t mLifetimeMode = eSingleSequenceRepeatFinal;
    DlgChildSetElement mElements;
    DlgNodeCriteria mElemUseCriteria;
};

class DlgNodeParallel : public DlgNodeKind<DlgNodeParallel> {
public:
    static constexpr const char kMetaTypeName[] = "class DlgNodeParallel";
    static constexpr int32_t kTypeID = 16;
    static constexpr uint32_t kClassFlags = 0x62;

    class PElement : public DlgChildKind<PElement> {
    public:
        static constexpr const char kMetaTypeName[] = "class DlgNodeParallel::PElement";
        static constexpr int32_t kTypeID = 107;
        static constexpr const char kLabel[] = "Element:";
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };
    class DlgChildSetElement : public DlgChildSetKind<DlgChildSetElement, PElement> {
    public:
        static constexpr const char kMetaTypeName[] = "class DlgNodeParallel::DlgChildSetElement";
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };

    DlgNodeParallel();
    DlgNodeParallel(const DlgNodeParallel &other);
    ~DlgNodeParallel() override;
    DlgNodeParallel &operator=(const DlgNodeParallel &) = delete;

    int32_t GetChildSets(DCArray<Ptr<DlgChildSet>> &sets) override;
    Ptr<DlgChildSet> GetDefaultChildSet() override { return Ptr<DlgChildSet>(&mPElements); }

    // Members "Baseclass_DlgNode", "mPElements", "mElemUseCriteria" (0x20 each).
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    DlgChildSetElement mPElements;
    DlgNodeCriteria mElemUseCriteria;
};
