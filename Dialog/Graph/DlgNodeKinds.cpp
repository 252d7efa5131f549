// The node kinds, their children and child sets, the condition kinds and the node criteria.
#include "Dialog/Graph/DlgNodeKinds.h"

#include <cstddef>

#include "Animation/Chores/Chore.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Dialog/Graph/Dlg.h"
#include "Dialog/Graph/DialogSystemSwitch.h"

namespace {

// The child-set names, made once.
const Symbol &DlgKindsChoicesName() {
    // Built on the first call, so the name exists whenever a node constructor needs it, whatever
    // the order of static initialization. The default and the copy constructor both take the name
    // from here and so register the set under the same key.
    static const Symbol sName("choices");
    return sName;
}
const Symbol &DlgKindsPreChoicesName() {
    static const Symbol sName("pre-choices");
    return sName;
}
const Symbol &DlgKindsPostChoicesName() {
    static const Symbol sName("post-choices");
    return sName;
}
const Symbol &DlgKindsCasesName() {
    static const Symbol sName("cases");
    return sName;
}
const Symbol &DlgKindsElementsName() {
    static const Symbol sName("elements");
    return sName;
}
const Symbol &DlgKindsPElementsName() {
    static const Symbol sName("pelements");
    return sName;
}

// The node part of a kind, first (or last) in its member list.
template <class Kind> MetaBuilder<Kind> &DlgKindsNodePart(MetaBuilder<Kind> &builder, MetaMemberDescription &record,
                                                         const Kind &probe) {
    // Where the caller places this call fixes the position of the node part: DlgNodeChore adds it
    // after its own members, DlgNodeIdle before them. The builder comes back by reference so that
    // callers can go on chaining. The word template is required because the builder's type depends
    // on Kind.
    return builder.template BaseClass<DlgNode>(record, "Baseclass_DlgNode", DlgBaseOffset<Kind, DlgNode>(probe));
}

// Kind must be default constructible, as the base offset is measured on a real instance. The
// record comes from the caller and has to outlive the call, which is why the callers pass function
// statics; each class needs a record of its own.
template <class Kind> void DlgKindsChildOnly(MetaClassDescription *pDesc, MetaMemberDescription &record) {
    const Kind probe;
    MetaBuilder<Kind>(pDesc).ClassFlags(eMetaClassFlag8).template BaseClass<DlgChild>(
        record, "Baseclass_DlgChild", DlgBaseOffset<Kind, DlgChild>(probe));
}

template <class Kind> void DlgKindsChildSetOnly(MetaClassDescription *pDesc, MetaMemberDescription &record) {
    // Unlike the child form above, this one sets no class flag; a child set described here carries
    // only its DlgChildSet base.
    const Kind probe;
    MetaBuilder<Kind>(pDesc).template BaseClass<DlgChildSet>(record, "Baseclass_DlgChildSet",
                                                            DlgBaseOffset<Kind, DlgChildSet>(probe));
}

template <class Kind> void DlgKindsNodeOnly(MetaClassDescription *pDesc, MetaMemberDescription &record) {
    const Kind probe;
    // The builder is a named object because DlgKindsNodePart takes it by non-const reference, to
    // which a temporary does not bind. The helper suits kinds that describe no member of their
    // own, here the exit and start nodes.
    MetaBuilder<Kind> builder(pDesc);
    builder.ClassFlags(eMetaClassFlag8);
    DlgKindsNodePart(builder, record, probe);
}

int DlgKindsDefaultSerialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                             void *pUserData) {
    // Folds every result other than eMetaOpFail into eMetaOpSucceed, so a caller sees just these
    // two values. DlgNodeChore registers it as its serialize operation.
    return MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData) == eMetaOpFail ? eMetaOpFail
                                                                                         : eMetaOpSucceed;
}

} // namespace

// --- Choices --------------------------------------------------------------------------------------

void DlgChoice::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // A choice is both a child and a condition set. With two bases the second generally does not
    // start at the object's address, so each offset is measured on the probe rather than taken as
    // zero.
    static MetaMemberDescription sChild, sSet;
    const DlgChoice probe;
    MetaBuilder<DlgChoice>(pDesc)
        .ClassFlags(eMetaClassFlag8)
        .BaseClass<DlgChild>(sChild, "Baseclass_DlgChild", DlgBaseOffset<DlgChoice, DlgChild>(probe))
        .BaseClass<DlgConditionSet>(sSet, "Baseclass_DlgConditionSet", DlgBaseOffset<DlgChoice, DlgConditionSet>(probe));
}

void DlgChoicesChildPre::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // The class adds nothing to the description beyond its DlgChild base; a described member of
    // its own would need a full builder chain here instead of the helper.
    static MetaMemberDescription sChild;
    DlgKindsChildOnly<DlgChoicesChildPre>(pDesc, sChild);
}

void DlgChoicesChildPost::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sChild;
    DlgKindsChildOnly<DlgChoicesChildPost>(pDesc, sChild);
}

void DlgChildSetChoice::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sSet;
    DlgKindsChildSetOnly<DlgChildSetChoice>(pDesc, sSet);
}

void DlgChildSetChoicesChildPre::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sSet;
    DlgKindsChildSetOnly<DlgChildSetChoicesChildPre>(pDesc, sSet);
}

void DlgChildSetChoicesChildPost::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sSet;
    DlgKindsChildSetOnly<DlgChildSetChoicesChildPost>(pDesc, sSet);
}

DlgNodeChoices::DlgNodeChoices() {
    // AddChildSet receives the addresses of sets that live inside this node. A new child set has
    // to be added in several places that must agree: both constructors, GetChildSets and the
    // member description.
    AddChildSet(DlgKindsChoicesName(), &mChoices);
    AddChildSet(DlgKindsPreChoicesName(), &mPreChoice);
    AddChildSet(DlgKindsPostChoicesName(), &mPostChoice);
}

DlgNodeChoices::DlgNodeChoices(const DlgNodeChoices &other)
    : DlgNodeKind<DlgNodeChoices>(other), mChoices(other.mChoices), mPreChoice(other.mPreChoice),
      mPostChoice(other.mPostChoice) {
    // The sets were copied in the initializer list; now the copy's own members are registered.
    // Pointing at the other node's sets would leave this node working on children that are not its
    // own, and dangling once the other is destroyed.
    AddChildSet(DlgKindsChoicesName(), &mChoices);
    AddChildSet(DlgKindsPreChoicesName(), &mPreChoice);
    AddChildSet(DlgKindsPostChoicesName(), &mPostChoice);
}

// The three sets are destroyed right after this body, before the base part. Emptying mChildSets
// first keeps the base destructor from meeting references to sets that are gone.
DlgNodeChoices::~DlgNodeChoices() { mChildSets.Clear(); }

int32_t DlgNodeChoices::GetChildSets(DCArray<Ptr<DlgChildSet>> &sets) {
    // The order handed out is pre-choice, choices, post-choice, which differs from the
    // registration order in the constructors.
    sets.Add(Ptr<DlgChildSet>(&mPreChoice));
    sets.Add(Ptr<DlgChildSet>(&mChoices));
    sets.Add(Ptr<DlgChildSet>(&mPostChoice));
    // Counts the whole array, not just what was added: a caller that passes an array already
    // holding two sets gets 5 back.
    return sets.GetSize();
}

DlgChoicesChildPre *DlgNodeChoices::GetPreChoice() const {
    // The cast is unchecked and relies on mPreChoice holding DlgChoicesChildPre children only.
    // Just the first child is taken, and a null child stays null through the cast.
    return static_cast<DlgChoicesChildPre *>(mPreChoice.GetChild(0));
}

DlgChoicesChildPost *DlgNodeChoices::GetPostChoice() const {
    return static_cast<DlgChoicesChildPost *>(mPostChoice.GetChild(0));
}

Handle<PropertySet> DlgNodeChoices::GetPresentationSet() {
    return Handle<PropertySet>(String("module_dlg_choice_presentation.prop"));
}

void DlgNodeChoices::ReparentPresentationSet(const Handle<PropertySet> &parent) {
    // The new parent is checked before anything changes. Otherwise a parent without an object
    // would still let ClearParents run and leave the presentation set stripped of the parents it
    // had.
    if (parent.GetObject() == nullptr)
        return;
    Handle<PropertySet> presentation = GetPresentationSet();
    PropertySet *set = presentation.GetObject();
    if (set == nullptr)
        return;
    // Clearing first makes the call a replacement: two calls in a row leave just the second parent
    // instead of both.
    set->ClearParents();
    set->AddParent(parent, true);
}

void DlgNodeChoices::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // The list runs mChoices, mPreChoice, mPostChoice and is independent of the order in
    // GetChildSets. Keep it stable, since the member order is part of the description that
    // serialization works from.
    static MetaMemberDescription sNode, sChoices, sPre, sPost;
    const DlgNodeChoices probe;
    MetaBuilder<DlgNodeChoices> builder(pDesc);
    builder.ClassFlags(eMetaClassFlag8);
    DlgKindsNodePart(builder, sNode, probe)
        .Member<DlgChildSetChoice>(sChoices, "mChoices", DlgFieldOffset<DlgNodeChoices>(probe, &DlgNodeChoices::mChoices),
                                   eMetaMemberEditorOnly)
        .Member<DlgChildSetChoicesChildPre>(sPre, "mPreChoice",
                                            DlgFieldOffset<DlgNodeChoices>(probe, &DlgNodeChoices::mPreChoice),
                                            eMetaMemberEditorOnly)
        .Member<DlgChildSetChoicesChildPost>(sPost, "mPostChoice",
                                             DlgFieldOffset<DlgNodeChoices>(probe, &DlgNodeChoices::mPostChoice),
                                             eMetaMemberEditorOnly);
}

// --- Action and flow nodes ----------------------------------------------------------------------

void DlgNodeChore::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // The three own members come first and the node part last, the reverse of the other node kinds
    // here that have members. The order is part of the description, so the helper call cannot
    // simply move up to match them.
    static MetaMemberDescription sChore, sPriority, sLooping, sNode;
    const DlgNodeChore probe;
    MetaBuilder<DlgNodeChore> builder(pDesc);
    builder.ClassFlags(eMetaClassFlag8)
        .Operation<eMetaOpSerialize>(&DlgKindsDefaultSerialize)
        .Member<Handle<Chore>>(sChore, "mChore", DlgFieldOffset<DlgNodeChore>(probe, &DlgNodeChore::mChore))
        .Member<int32_t>(sPriority, "mPriority", DlgFieldOffset<DlgNodeChore>(probe, &DlgNodeChore::mPriority))
        .Member<bool>(sLooping, "mLooping", DlgFieldOffset<DlgNodeChore>(probe, &DlgNodeChore::mLooping));
    DlgKindsNodePart(builder, sNode, probe);
}

void DlgNodeIdle::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sNode, sIdle, sOptTime, sOptStyle, sTime, sStyle, sSlot;
    // Both tables hold the same two names but need separate records, because an EnumValue call
    // belongs to the Member just before it in the chain. With one shared table the second member
    // would reuse the records already given to the first.
    static MetaEnumDescription sTimeValues[2], sStyleValues[2];
    const DlgNodeIdle probe;
    MetaBuilder<DlgNodeIdle> builder(pDesc);
    builder.ClassFlags(eMetaClassFlag8);
    DlgKindsNodePart(builder, sNode, probe)
        .Member<Handle<Chore>>(sIdle, "mhIdle", DlgFieldOffset<DlgNodeIdle>(probe, &DlgNodeIdle::mhIdle))
        .Member<int32_t>(sOptTime, "mOverrideOptionTime",
                         DlgFieldOffset<DlgNodeIdle>(probe, &DlgNodeIdle::mOverrideOptionTime), eMetaMemberEnum)
        .EnumValue(sTimeValues[0], "eOverride", eOverride)
        .EnumValue(sTimeValues[1], "eUseDefaults", eUseDefaults)
        .Member<int32_t>(sOptStyle, "mOverrideOptionStyle",
                         DlgFieldOffset<DlgNodeIdle>(probe, &DlgNodeIdle::mOverrideOptionStyle), eMetaMemberEnum)
        .EnumValue(sStyleValues[0], "eOverride", eOverride)
        .EnumValue(sStyleValues[1], "eUseDefaults", eUseDefaults)
        .Member<float>(sTime, "mTransitionTimeOverride",
                       DlgFieldOffset<DlgNodeIdle>(probe, &DlgNodeIdle::mTransitionTimeOverride))
        .Member<int32_t>(sStyle, "mTransitionStyleOverride",
                         DlgFieldOffset<DlgNodeIdle>(probe, &DlgNodeIdle::mTransitionStyleOverride),
                         eMetaMemberEditorOnly)
        .Member<int32_t>(sSlot, "mIdleSlot", DlgFieldOffset<DlgNodeIdle>(probe, &DlgNodeIdle::mIdleSlot),
                         eMetaMemberEditorOnly);
}

// The default is read once, at construction: changing it later affects new nodes but not those
// already built. The probe in InitMetaClassDescription runs this constructor too, so the default
// must be available when the class is described.
DlgNodeScript::DlgNodeScript() : mbBlocking(GetScriptNodeBlockingDefault()) {}

void DlgNodeScript::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sNode, sText, sBlocking, sRetire;
    const DlgNodeScript probe;
    MetaBuilder<DlgNodeScript> builder(pDesc);
    builder.ClassFlags(eMetaClassFlag8);
    DlgKindsNodePart(builder, sNode, probe)
        .Member<String>(sText, "mScriptText", DlgFieldOffset<DlgNodeScript>(probe, &DlgNodeScript::mScriptText),
                        eMetaMemberEditorOnly)
        .Member<bool>(sBlocking, "mbBlocking", DlgFieldOffset<DlgNodeScript>(probe, &DlgNodeScript::mbBlocking))
        .Member<bool>(sRetire, "mbExecuteOnInstanceRetire",
                      DlgFieldOffset<DlgNodeScript>(probe, &DlgNodeScript::mbExecuteOnInstanceRetire));
}

void DlgNodeLogic::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sNode, sRule;
    const DlgNodeLogic probe;
    MetaBuilder<DlgNodeLogic> builder(pDesc);
    builder.ClassFlags(eMetaClassFlag8);
    DlgKindsNodePart(builder, sNode, probe)
        .Member<Rule>(sRule, "mRule", DlgFieldOffset<DlgNodeLogic>(probe, &DlgNodeLogic::mRule));
}

void DlgNodeWait::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // DlgConditionSet is a second base, so the node's conditions are reached through a base offset
    // and not through a member. This is the pattern of DlgChoice, with DlgNode in place of
    // DlgChild.
    static MetaMemberDescription sNode, sSet;
    const DlgNodeWait probe;
    MetaBuilder<DlgNodeWait> builder(pDesc);
    builder.ClassFlags(eMetaClassFlag8);
    DlgKindsNodePart(builder, sNode, probe)
        .BaseClass<DlgConditionSet>(sSet, "Baseclass_DlgConditionSet",
                                    DlgBaseOffset<DlgNodeWait, DlgConditionSet>(probe));
}

void DlgNodeJump::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sNode, sLink, sName, sTarget, sBehavior, sDlg;
    // The array sizes must match the EnumValue calls that fill them: two targets, three behaviors.
    // A new enumerator needs a bigger array as well as its call, or the index runs past the end.
    static MetaEnumDescription sTargetValues[2], sBehaviorValues[3];
    // Link, name and dialog handle are all described whatever mJumpTargetClass says. The
    // description has no conditional members, so a node that jumps to its parent still carries all
    // three.
    const DlgNodeJump probe;
    MetaBuilder<DlgNodeJump> builder(pDesc);
    builder.ClassFlags(eMetaClassFlag8);
    DlgKindsNodePart(builder, sNode, probe)
        .Member<DlgNodeLink>(sLink, "mJumpToLink", DlgFieldOffset<DlgNodeJump>(probe, &DlgNodeJump::mJumpToLink),
                             eMetaMemberEditorOnly)
        .Member<Symbol>(sName, "mJumpToName", DlgFieldOffset<DlgNodeJump>(probe, &DlgNodeJump::mJumpToName))
        .Member<int32_t>(sTarget, "mJumpTargetClass", DlgFieldOffset<DlgNodeJump>(probe, &DlgNodeJump::mJumpTargetClass),
                         eMetaMemberEnum)
        .EnumValue(sTargetValues[0], "eToParent", eToParent)
        .EnumValue(sTargetValues[1], "eToName", eToName)
        .Member<int32_t>(sBehavior, "mJumpBehavior", DlgFieldOffset<DlgNodeJump>(probe, &DlgNodeJump::mJumpBehavior),
                         eMetaMemberEnum)
        .EnumValue(sBehaviorValues[0], "eReturn", eReturn)
        .EnumValue(sBehaviorValues[1], "eJumpExecuteAndReturn", eJumpExecuteAndReturn)
        .EnumValue(sBehaviorValues[2], "eJumpAndExecute", eJumpAndExecute)
        .Member<Handle<Dlg>>(sDlg, "mhJumpToDlg", DlgFieldOffset<DlgNodeJump>(probe, &DlgNodeJump::mhJumpToDlg));
}

void DlgNodeExit::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sNode;
    DlgKindsNodeOnly<DlgNodeExit>(pDesc, sNode);
}

void DlgNodeStart::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sNode;
    DlgKindsNodeOnly<DlgNodeStart>(pDesc, sNode);
}

void DlgNodeCancelChoices::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sNode, sGroup;
    const DlgNodeCancelChoices probe;
    MetaBuilder<DlgNodeCancelChoices> builder(pDesc);
    builder.ClassFlags(eMetaClassFlag8);
    DlgKindsNodePart(builder, sNode, probe)
        .Member<int32_t>(sGroup, "mCancelGroup",
                         DlgFieldOffset<DlgNodeCancelChoices>(probe, &DlgNodeCancelChoices::mCancelGroup),
                         eMetaMemberEditorOnly);
}

int32_t DlgNodeText::CollectLangResProxies(Set<LanguageResProxy *> &proxies) {
    // Hands out the address of the node's own record, so it must not be used after the node is
    // gone. The answer is 1 even if the set already held the address; as in DlgNodeExchange, the
    // count is of records owned and not of insertions.
    proxies.Insert(&mLangResProxy);
    return 1;
}

void DlgNodeText::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sNode, sProxy;
    const DlgNodeText probe;
    MetaBuilder<DlgNodeText> builder(pDesc);
    builder.ClassFlags(eMetaClassFlag8);
    DlgKindsNodePart(builder, sNode, probe)
        .Member<LanguageResProxy>(sProxy, "mLangResProxy",
                                  DlgFieldOffset<DlgNodeText>(probe, &DlgNodeText::mLangResProxy), eMetaMemberEditorOnly);
}

void DlgNodeNotes::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sNode, sText;
    const DlgNodeNotes probe;
    MetaBuilder<DlgNodeNotes> builder(pDesc);
    // No other kind in these sources registers a handler for eMetaOpMarker4. It goes on before the
    // node part, while the named builder is still at hand for the helper call.
    builder.ClassFlags(eMetaClassFlag8).Operation<eMetaOpMarker4>(&DlgMetaOperationSucceed);
    DlgKindsNodePart(builder, sNode, probe)
        .Member<String>(sText, "mNoteText", DlgFieldOffset<DlgNodeNotes>(probe, &DlgNodeNotes::mNoteText),
                        eMetaMemberEditorOnly);
}

// --- Conditional, sequence, parallel ------------------------------------------------------------

void DlgConditionalCase::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sChild;
    DlgKindsChildOnly<DlgConditionalCase>(pDesc, sChild);
}

void DlgChildSetConditionalCase::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sSet;
    DlgKindsChildSetOnly<DlgChildSetConditionalCase>(pDesc, sSet);
}

DlgNodeConditional::DlgNodeConditional() { AddChildSet(DlgKindsCasesName(), &mCases); }

DlgNodeConditional::DlgNodeConditional(const DlgNodeConditional &other)
    : DlgNodeKind<DlgNodeConditional>(other), mCases(other.mCases) {
    // mCases is already copied at this point, so the name leads to this node's cases and not to
    // those of the source.
    AddChildSet(DlgKindsCasesName(), &mCases);
}

// Runs before mCases is destroyed, for the reason given at DlgNodeChoices: the base part outlives
// the derived members.
DlgNodeConditional::~DlgNodeConditional() { mChildSets.Clear(); }

int32_t DlgNodeConditional::GetChildSets(DCArray<Ptr<DlgChildSet>> &sets) {
    sets.Add(Ptr<DlgChildSet>(&mCases));
    return sets.GetSize();
}

void DlgNodeConditional::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sNode, sCases;
    const DlgNodeConditional probe;
    MetaBuilder<DlgNodeConditional> builder(pDesc);
    builder.ClassFlags(eMetaClassFlag8);
    DlgKindsNodePart(builder, sNode, probe)
        .Member<DlgChildSetConditionalCase>(sCases, "mCases",
                                            DlgFieldOffset<DlgNodeConditional>(probe, &DlgNodeConditional::mCases),
                                            eMetaMemberEditorOnly);
}

void DlgNodeSequence::Element::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sChild, sRepeat, sPosition;
    // Eight repeat slots: eOne to eIndefinitely take the first seven, and eMaxPlusOne takes the
    // last and alone passes an extra argument. Adding a repeat value means growing the array and
    // shifting that last index.
    static MetaEnumDescription sRepeatValues[8], sPositionValues[3];
    const Element probe;
    MetaBuilder<Element>(pDesc)
        .ClassFlags(eMetaClassFlag8)
        .BaseClass<DlgChild>(sChild, "Baseclass_DlgChild", DlgBaseOffset<Element, DlgChild>(probe))
        .Member<int32_t>(sRepeat, "mRepeat", DlgFieldOffset<Element>(probe, &Element::mRepeat), eMetaMemberEnum)
        .EnumValue(sRepeatValues[0], "eOne", eOne)
        .EnumValue(sRepeatValues[1], "eTwo", eTwo)
        .EnumValue(sRepeatValues[2], "eThree", eThree)
        .EnumValue(sRepeatValues[3], "eFour", eFour)
        .EnumValue(sRepeatValues[4], "eFive", eFive)
        .EnumValue(sRepeatValues[5], "eSix", eSix)
        .EnumValue(sRepeatValues[6], "eIndefinitely", eIndefinitely)
        .EnumValue(sRepeatValues[7], "eMaxPlusOne", eMaxPlusOne, 0x20)
        .Member<int32_t>(sPosition, "mPlayPosition", DlgFieldOffset<Element>(probe, &Element::mPlayPosition),
                         eMetaMemberEnum)
        .EnumValue(sPositionValues[0], "eUnspecified", eUnspecified)
        .EnumValue(sPositionValues[1], "eFirst", eFirst)
        .EnumValue(sPositionValues[2], "eLast", eLast);
}

void DlgNodeSequence::DlgChildSetElement::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // DlgNodeParallel has a nested class of the same name. They are different types with separate
    // descriptions, and each unqualified use resolves to the one of the enclosing node.
    static MetaMemberDescription sSet;
    DlgKindsChildSetOnly<DlgChildSetElement>(pDesc, sSet);
}

DlgNodeSequence::DlgNodeSequence() { AddChildSet(DlgKindsElementsName(), &mElements); }

DlgNodeSequence::DlgNodeSequence(const DlgNodeSequence &other)
    : DlgNodeKind<DlgNodeSequence>(other), mPlaybackMode(other.mPlaybackMode), mLifetimeMode(other.mLifetimeMode),
      mElements(other.mElements), mElemUseCriteria(other.mElemUseCriteria) {
    // Because this constructor is written by hand, a new member has to be added to its initializer
    // list, or copies would silently start with the default value. The element set is then
    // registered at its address in the copy.
    AddChildSet(DlgKindsElementsName(), &mElements);
}

DlgNodeSequence::~DlgNodeSequence() { mChildSets.Clear(); }

int32_t DlgNodeSequence::GetChildSets(DCArray<Ptr<DlgChildSet>> &sets) {
    sets.Add(Ptr<DlgChildSet>(&mElements));
    return sets.GetSize();
}

void DlgNodeSequence::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sNode, sElements, sPlayback, sLifetime, sCriteria;
    // One table per enumerated member, filled from index 0 without gaps; a slot that no EnumValue
    // call fills would remain a record without a name.
    static MetaEnumDescription sPlaybackValues[2], sLifetimeValues[3];
    const DlgNodeSequence probe;
    MetaBuilder<DlgNodeSequence> builder(pDesc);
    builder.ClassFlags(eMetaClassFlag8);
    DlgKindsNodePart(builder, sNode, probe)
        .Member<DlgChildSetElement>(sElements, "mElements",
                                    DlgFieldOffset<DlgNodeSequence>(probe, &DlgNodeSequence::mElements),
                                    eMetaMemberEditorOnly)
        .Member<int32_t>(sPlayback, "mPlaybackMode", DlgFieldOffset<DlgNodeSequence>(probe, &DlgNodeSequence::mPlaybackMode),
                         eMetaMemberEnum)
        .EnumValue(sPlaybackValues[0], "eSequential", eSequential)
        .EnumValue(sPlaybackValues[1], "eShuffle", eShuffle)
        .Member<int32_t>(sLifetime, "mLifetimeMode", DlgFieldOffset<DlgNodeSequence>(probe, &DlgNodeSequence::mLifetimeMode),
                         eMetaMemberEnum)
        .EnumValue(sLifetimeValues[0], "eLooping", eLooping)
        .EnumValue(sLifetimeValues[1], "eSingleSequence", eSingleSequence)
        .EnumValue(sLifetimeValues[2], "eSingleSequenceRepeatFinal", eSingleSequenceRepeatFinal)
        .Member<DlgNodeCriteria>(sCriteria, "mElemUseCriteria",
                                 DlgFieldOffset<DlgNodeSequence>(probe, &DlgNodeSequence::mElemUseCriteria),
                                 eMetaMemberEditorOnly);
}

void DlgNodeParallel::PElement::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // A parallel element adds nothing to its DlgChild base, while a sequence element also
    // describes its repeat and play position. That is why this one can use the helper.
    static MetaMemberDescription sChild;
    DlgKindsChildOnly<PElement>(pDesc, sChild);
}

void DlgNodeParallel::DlgChildSetElement::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sSet;
    DlgKindsChildSetOnly<DlgChildSetElement>(pDesc, sSet);
}

DlgNodeParallel::DlgNodeParallel() { AddChildSet(DlgKindsPElementsName(), &mPElements); }

DlgNodeParallel::DlgNodeParallel(const DlgNodeParallel &other)
    : DlgNodeKind<DlgNodeParallel>(other), mPElements(other.mPElements), mElemUseCriteria(other.mElemUseCriteria) {
    AddChildSet(DlgKindsPElementsName(), &mPElements);
}

// Not redundant, although the set is about to be destroyed anyway: without it the base destructor
// would still find a reference to the destroyed mPElements.
DlgNodeParallel::~DlgNodeParallel() { mChildSets.Clear(); }

int32_t DlgNodeParallel::GetChildSets(DCArray<Ptr<DlgChildSet>> &sets) {
    sets.Add(Ptr<DlgChildSet>(&mPElements));
    return sets.GetSize();
}

void DlgNodeParallel::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sNode, sElements, sCriteria;
    const DlgNodeParallel probe;
    MetaBuilder<DlgNodeParallel> builder(pDesc);
    builder.ClassFlags(eMetaClassFlag8);
    DlgKindsNodePart(builder, sNode, probe)
        .Member<DlgChildSetElement>(sElements, "mPElements",
                                    DlgFieldOffset<DlgNodeParallel>(probe, &DlgNodeParallel::mPElements),
                                    eMetaMemberEditorOnly)
        .Member<DlgNodeCriteria>(sCriteria, "mElemUseCriteria",
                                 DlgFieldOffset<DlgNodeParallel>(probe, &DlgNodeParallel::mElemUseCriteria),
                                 eMetaMemberEditorOnly);
}

// --- Conditions and criteria --------------------------------------------------------------------

MetaClassDescription *DlgConditionRule::GetObjectMetaClassDescription() const {
    // Answers with the concrete class, so that mRule is included; the DlgCondition description
    // would leave it out.
    return GetMetaClassDescription<DlgConditionRule>();
}

void DlgConditionRule::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // No class flag is set on the three condition kinds, unlike the node and child kinds above.
    static MetaMemberDescription sCondition, sRule;
    const DlgConditionRule probe;
    MetaBuilder<DlgConditionRule>(pDesc)
        .BaseClass<DlgCondition>(sCondition, "Baseclass_DlgCondition", DlgBaseOffset<DlgConditionRule, DlgCondition>(probe))
        .Member<Rule>(sRule, "mRule", DlgFieldOffset<DlgConditionRule>(probe, &DlgConditionRule::mRule));
}

MetaClassDescription *DlgConditionTime::GetObjectMetaClassDescription() const {
    return GetMetaClassDescription<DlgConditionTime>();
}

void DlgConditionTime::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sCondition, sClass, sSeconds;
    static MetaEnumDescription sValues[2];
    // mSeconds is described in both cases, so a value is kept even when the duration class is
    // eIndefinitely.
    const DlgConditionTime probe;
    MetaBuilder<DlgConditionTime>(pDesc)
        .BaseClass<DlgCondition>(sCondition, "Baseclass_DlgCondition", DlgBaseOffset<DlgConditionTime, DlgCondition>(probe))
        .Member<int32_t>(sClass, "mDurationClass", DlgFieldOffset<DlgConditionTime>(probe, &DlgConditionTime::mDurationClass),
                         eMetaMemberEnum)
        .EnumValue(sValues[0], "eIndefinitely", eIndefinitely)
        .EnumValue(sValues[1], "eTimed", eTimed)
        .Member<float>(sSeconds, "mSeconds", DlgFieldOffset<DlgConditionTime>(probe, &DlgConditionTime::mSeconds));
}

MetaClassDescription *DlgConditionInput::GetObjectMetaClassDescription() const {
    return GetMetaClassDescription<DlgConditionInput>();
}

void DlgConditionInput::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // Nothing is described beyond the base, so an input condition is told apart by its class
    // alone.
    static MetaMemberDescription sCondition;
    const DlgConditionInput probe;
    MetaBuilder<DlgConditionInput>(pDesc).BaseClass<DlgCondition>(
        sCondition, "Baseclass_DlgCondition", DlgBaseOffset<DlgConditionInput, DlgCondition>(probe));
}

namespace {

template <class Wrapper>
void DlgCriteriaEnum(MetaClassDescription *pDesc, MetaMemberDescription &value, MetaMemberDescription &base,
                     MetaEnumDescription (&names)[2], const char *firstName, int32_t first, const char *secondName,
                     int32_t second) {
    // mVal is found with offsetof, so no instance is needed, and EnumBase is entered at offset 0,
    // so a wrapper must keep that base at its start. The array reference admits exactly two names;
    // a wrapper with a third value needs a different signature. The conversion operations come
    // from EnumBase, so the wrappers need none of their own.
    MetaBuilder<Wrapper>(pDesc)
        .ClassFlags(eMetaClassEnumWrapper | eMetaClassFlag8)
        .template Operation<eMetaOpConvertFrom>(&EnumBase::MetaOperation_ConvertFrom)
        .template Operation<eMetaOpFromString>(&EnumBase::MetaOperation_FromString)
        .template Operation<eMetaOpToString>(&EnumBase::MetaOperation_ToString)
        .template Member<int>(value, "mVal", int32_t(offsetof(Wrapper, mVal)), eMetaMemberEnum)
        .EnumValue(names[0], firstName, first)
        .EnumValue(names[1], secondName, second)
        .template BaseClass<EnumBase>(base, "Baseclass_EnumBase", 0);
}

} // namespace

void DlgNodeCriteria::EnumTestT::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sVal, sBase;
    static MetaEnumDescription sNames[2];
    DlgCriteriaEnum<EnumTestT>(pDesc, sVal, sBase, sNames, "eForbidden", eForbidden, "eRequired", eRequired);
}

void DlgNodeCriteria::EnumThresholdT::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sVal, sBase;
    // One description serves two members of DlgNodeCriteria, mFlagsThreshold and
    // mCriteriaThreshold, so a change here reaches both.
    static MetaEnumDescription sNames[2];
    DlgCriteriaEnum<EnumThresholdT>(pDesc, sVal, sBase, sNames, "eAll", eAll, "eAny", eAny);
}

void DlgNodeCriteria::EnumDefaultResultT::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sVal, sBase;
    static MetaEnumDescription sNames[2];
    DlgCriteriaEnum<EnumDefaultResultT>(pDesc, sVal, sBase, sNames, "eDefaultToNotPass", eDefaultToNotPass,
                                        "eDefaultToPass", eDefaultToPass);
}

void DlgNodeCriteria::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // Six records for six members, although just three wrapper types are involved: a record
    // belongs to a member, not to a type, so the two thresholds must not share one.
    static MetaMemberDescription sTest, sFlagsThreshold, sCriteriaThreshold, sDefault, sFlags, sIDs;
    // DlgNodeSequence and DlgNodeParallel embed this type as mElemUseCriteria, so changing its
    // members changes the described form of both.
    const DlgNodeCriteria probe;
    using C = DlgNodeCriteria;
    MetaBuilder<DlgNodeCriteria>(pDesc)
        .Member<EnumTestT>(sTest, "mTestType", DlgFieldOffset<C>(probe, &C::mTestType))
        .Member<EnumThresholdT>(sFlagsThreshold, "mFlagsThreshold", DlgFieldOffset<C>(probe, &C::mFlagsThreshold))
        .Member<EnumThresholdT>(sCriteriaThreshold, "mCriteriaThreshold", DlgFieldOffset<C>(probe, &C::mCriteriaThreshold))
        .Member<EnumDefaultResultT>(sDefault, "mDefaultResult", DlgFieldOffset<C>(probe, &C::mDefaultResult))
        .Member<Flags>(sFlags, "mClassFlags", DlgFieldOffset<C>(probe, &C::mClassFlags))
        .Member<Set<int>>(sIDs, "mClassIDs", DlgFieldOffset<C>(probe, &C::mClassIDs));
}
