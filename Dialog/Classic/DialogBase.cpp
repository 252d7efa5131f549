// The element base: rule, visibility through a dependent branch, parent, background chore,
// style-guide overrides, and the base part of every element's stored form.

#include "Core/Console.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Dialog/Classic/DialogResource.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/Rules/GameLogic.h"

namespace {

// The branches whose availability is being asked right now: a branch asked again while its own
// answer is pending (an item depending on its own branch, or a cycle) counts as unsatisfied.
DCArray<const DialogBranch *> &ClassicDialogBranchesBeingAsked() {
    // One list serves every nested query in the program, so a chain that runs through several
    // branches, or through several elements, is seen as a whole.
    static DCArray<const DialogBranch *> sAsked;
    return sAsked;
}

} // namespace

// The element owns both objects through raw pointers. Either may be null, which delete accepts.
DialogBase::~DialogBase() {
    delete mpStyleGuideRefs;
    delete mpRule;
}

void DialogBase::VisitChildren(void (*)(DialogBase &, void *), void *) {}

void DialogBase::CollectLangResIDs(DArray<int> &ids, bool skipTexts, bool recursive) {
    if (recursive)
        ForEachChild([&](DialogBase &child) { child.CollectLangResIDs(ids, skipTexts, recursive); });
}

void DialogBase::CountLangResIDs(DialogLangResCounts &counts, bool skipTexts, bool recursive) {
    if (recursive)
        ForEachChild([&](DialogBase &child) { child.CountLangResIDs(counts, skipTexts, recursive); });
}

// A zero UID counts as invalid. The child's call stands first in the &&, so the walk still reaches
// the remaining children after one has failed.
bool DialogBase::HasValidUIDs() {
    bool valid = mUID != 0;
    ForEachChild([&](DialogBase &child) { valid = child.HasValidUIDs() && valid; });
    return valid;
}

// Children store their parent's UID, not a pointer, and GetParent looks it up through the
// resource. A stored 0 means there is no parent, so these links must be refreshed whenever a UID
// changes.
void DialogBase::UpdateParentLinks() {
    ForEachChild([&](DialogBase &child) {
        child.mParentID = int32_t(mUID);
        child.UpdateParentLinks();
    });
}

// Works out the guides in force at this element and hands that map down as the children's
// inherited one. An element without references of its own passes on what it received unchanged.
void DialogBase::UpdateChildStyleGuides(const Map<String, StyleGuideRef> &inherited) {
    Map<String, StyleGuideRef> effective;
    if (mpStyleGuideRefs != nullptr)
        UpdateActorStyleOverrides(inherited, effective);
    else
        effective = inherited;
    ForEachChild([&](DialogBase &child) { child.UpdateStyleGuides(effective); });
}

const String &DialogBase::GetName(bool) {
    static const String sEmpty;
    return sEmpty;
}

// Children are told with refresh off, so the resource is updated at most once per call, and before
// any child hears of the change.
void DialogBase::OnStyleGuidesChanged(bool refresh) {
    if (refresh && mpResource != nullptr)
        mpResource->UpdateStyleGuides();
    ForEachChild([](DialogBase &child) { child.OnStyleGuidesChanged(false); });
}

// An element with a parent is moved among its parent's children. One without is moved by the
// resource itself.
bool DialogBase::MoveInParent(bool up) {
    if (mpResource == nullptr)
        return false;
    if (DialogBase *parent = GetParent())
        return parent->MoveChild(GetID(), up);
    return mpResource->MoveElement(int(mUID), up);
}

MetaClassDescription *DialogBase::GetObjectMetaClassDescription() const {
    return GetMetaClassDescription<DialogBase>();
}

// Identity is not copied: UID, parent and name stay as they are, and the resource is taken over
// only when none is set. The rule is copied by value into this element's own Rule, which GetRule
// creates if needed.
void DialogBase::CopyBaseFrom(const DialogBase &other) {
    if (mpResource == nullptr)
        mpResource = other.mpResource;
    mDialogElemType = other.mDialogElemType;
    if (other.HasRule())
        *GetRule() = *other.mpRule;
    mhBackgroundChore = other.mhBackgroundChore;
    mDependentVisBranch = other.mDependentVisBranch;
}

// Creates the rule on first use and sets kHasRule on each call, so merely asking marks the element
// as having a rule. Code that only wants to look tests the flag first.
Rule *DialogBase::GetRule() {
    if (mpRule == nullptr) {
        mpRule = new Rule();
        mpRule->mFlags.Set(0x4);
        mpRule->SetLogicProperties(GetGameLogicProperties());
    }
    mFlags.Set(kHasRule);
    return mpRule;
}

void DialogBase::DeleteRule() {
    delete mpRule;
    mpRule = nullptr;
    mFlags.Clear(kHasRule);
}

// A rule with content is named after its resource and element: resource "intro" and element
// "greet" give "intro:greet". An empty rule has its name blanked.
void DialogBase::UpdateRuleName() {
    if (mpRule == nullptr)
        return;
    if (mpRule->IsEmpty()) {
        mpRule->mName = String();
        return;
    }
    String name = GetResourceName();
    name += ":";
    name += GetName(true);
    mpRule->mName = name;
}

// An empty branch name means no dependency and is satisfied. A name that matches no branch in the
// resource is not. Names are compared without regard to case.
bool DialogBase::IsDependentVisBranchSatisfied() {
    if (mDependentVisBranch.empty())
        return true;
    if (mpResource == nullptr)
        return false;
    const DialogBranch *found = nullptr;
    for (const auto &entry : mpResource->mResBranches)
        if (entry.second->mName.EqualsNoCase(mDependentVisBranch)) {
            found = entry.second.get();
            break;
        }
    if (found == nullptr)
        return false;
    DCArray<const DialogBranch *> &asked = ClassicDialogBranchesBeingAsked();
    for (const DialogBranch *b : asked)
        if (b == found)
            return false;
    asked.Add(found);
    bool satisfied = false;
    // One visible item that is not a fallback is enough to make the branch count as available.
    for (int id : found->mItems) {
        DialogItem *item = mpResource->GetResItem(id);
        if (item != nullptr && !item->mbFallbackModeOn && item->IsVisible()) {
            satisfied = true;
            break;
        }
    }
    // Nested queries remove their own entry before returning, so the last entry here is the one
    // added above. The item loop breaks instead of returning so that this line is reached.
    asked.RemoveAt(asked.GetSize() - 1);
    return satisfied;
}

DialogBase *DialogBase::GetParent() const {
    if (mpResource == nullptr || mParentID == 0)
        return nullptr;
    return mpResource->FindElementByID(mParentID);
}

const String &DialogBase::GetResourceName() const {
    static const String sEmpty;
    return mpResource != nullptr ? mpResource->mName : sEmpty;
}

// Inheritance goes one level up only, because the parent is asked with inherit off. An empty
// handle means that neither has a loaded chore.
Handle<Chore> DialogBase::GetBackgroundChore(bool inherit) {
    if (!mhBackgroundChore.IsNull() && mhBackgroundChore.GetObject() != nullptr)
        return mhBackgroundChore;
    if (inherit && mpResource != nullptr && mParentID != 0)
        if (DialogBase *parent = GetParent())
            return parent->GetBackgroundChore(false);
    return Handle<Chore>();
}

DCArray<StyleGuideRef> &DialogBase::GetStyleGuideRefs() {
    if (mpStyleGuideRefs == nullptr)
        mpStyleGuideRefs = new DCArray<StyleGuideRef>();
    return *mpStyleGuideRefs;
}

// The element's own references win over inherited ones, and among its own the first for an actor
// wins; later ones only produce a warning. Keys are lower-cased object names without extension, so
// spellings that differ in case meet in one entry.
void DialogBase::UpdateActorStyleOverrides(const Map<String, StyleGuideRef> &inherited,
                                           Map<String, StyleGuideRef> &out) {
    if (mpStyleGuideRefs != nullptr) {
        for (StyleGuideRef &ref : *mpStyleGuideRefs) {
            ref.Resolve();
            String key = ref.mhStyleGuide.GetObjectName();
            key.RemoveExtension();
            key.ToLower();
            if (!out.Contains(key)) {
                out.Insert(key, ref);
            } else {
                ConsoleOut(0, DialogResource::kChannel)
                    << "DialogBase::UpdateActorStyleOverrides" << " Warning: dialog element \"" << GetName(false)
                    << "\" has > 1 style guide reference for actor \"" << key << "\"\n";
            }
        }
    }
    for (const auto &entry : inherited)
        if (!out.Contains(entry.first))
            out.Insert(entry.first, entry.second);
}

// The stored form is the described members, then the rule if kHasRule is set, then the style
// guides if mbHasStyleGuides is set. Both marks travel with the members, so a reader knows what
// follows. An empty rule is dropped first, which keeps its flag out of the data.
int DialogBase::MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                        void *pUserData) {
    auto *element = static_cast<DialogBase *>(pObj);
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (element == nullptr || stream == nullptr)
        return eMetaOpFail;
    if (element->mFlags.Test(kHasRule) && (element->mpRule == nullptr || element->mpRule->IsEmpty()))
        element->DeleteRule();
    if (stream->IsWrite())
        element->mbHasStyleGuides = element->mpStyleGuideRefs != nullptr;
    bool ok = MetaOperation_SerializeDefault(pObj, pDesc, pContext, stream) != eMetaOpFail;
    // When reading, the flag has just been loaded by the default pass, and GetRule supplies the
    // object to read into.
    if (ok && element->mFlags.Test(kHasRule))
        ok = PerformMetaSerialize(element->GetRule(), GetMetaClassDescription<Rule>(), nullptr, stream) != eMetaOpFail;
    if (ok && element->mbHasStyleGuides) {
        // Reading starts from a fresh list, so references from the element's earlier content do
        // not mix with the loaded ones.
        if (stream->IsRead()) {
            delete element->mpStyleGuideRefs;
            element->mpStyleGuideRefs = new DCArray<StyleGuideRef>();
        }
        ok = PerformMetaSerialize(element->mpStyleGuideRefs, GetMetaClassDescription<DCArray<StyleGuideRef>>(),
                                  nullptr, stream) != eMetaOpFail;
    }
    return ok && !stream->HasFailed() ? eMetaOpSucceed : eMetaOpFail;
}

void DialogBase::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sType, sUID, sChore, sHasGuides, sDependent, sDescriptive, sFlags, sTask;
    static constexpr MetaObjectFunctions kFunctions = [] {
        MetaObjectFunctions f;
        f.CastToConcreteObject = &MetaObjectFunctionsOf<DialogBase>::CastToConcrete;
        return f;
    }();
    // A real DialogLine supplies a DialogBase part to measure. Offsets are counted from that part
    // and not from the start of the DialogLine.
    const DialogLine probe;
    const DialogBase &base = probe;
    auto at = [&](const void *field) {
        return int32_t(static_cast<const char *>(field) - reinterpret_cast<const char *>(&base));
    };
    MetaBuilder<DialogBase>(pDesc)
        .ObjectFunctions(&kFunctions)
        .Operation<eMetaOpSerialize>(&MetaOperation_Serialize)
        .Member<int>(sType, "mDialogElemType", at(&base.mDialogElemType), eMetaMemberEnum)
        .Member<ULong32>(sUID, "mUID", at(&base.mUID))
        .Member<Handle<Chore>>(sChore, "mhBackgroundChore", at(&base.mhBackgroundChore))
        .Member<bool>(sHasGuides, "mbHasStyleGuides", at(&base.mbHasStyleGuides))
        .Member<String>(sDependent, "mDependentVisBranch", at(&base.mDependentVisBranch))
        .Member<String>(sDescriptive, "mDescriptiveName", at(&base.mDescriptiveName))
        .Member<Flags>(sFlags, "mFlags", at(&base.mFlags))
        .Member<ULong32>(sTask, "mTaskID", at(&base.mTaskID));
}
