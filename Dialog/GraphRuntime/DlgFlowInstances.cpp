// The conditional, sequence, parallel and jump node instances.
#include "Dialog/GraphRuntime/DlgFlowInstances.h"

#include <algorithm>
#include <typeinfo>

#include "Core/Console.h"
#include "Dialog/Graph/DlgNodeKinds.h"
#include "Platform/CRT/WinCRT.h"

namespace {
// Plain evaluation is left out, so a look-ahead in that mode does not raise visit counts, while a
// counting evaluation raises them as play does.
bool DlgFlowCountsVisits(int32_t mode) { return mode == eDlgModePlay || mode == eDlgModeEvaluateCounting; }

// The one running nested instance of an executor, or null.
DlgInstance *DlgFlowSoleInstance(const DlgExecutor &executor) {
    // Zero instances and two or more both answer null. The pointer is borrowed: it holds only
    // while the executor keeps the instance.
    return executor.GetNumInstances() == 1 ? executor.GetInstances().front().get() : nullptr;
}

// The node instance playing in a nested run: its current node instance, asked in turn (a
// conditional, sequence or jump there answers the innermost one below it). Null without a run or
// between nodes.
Ptr<DlgNodeInstance> DlgFlowActiveInstance(DlgInstance *sub) {
    DlgNodeInstance *current = sub != nullptr ? sub->GetCurrentNodeInstance() : nullptr;
    return current != nullptr ? current->GetActiveInstance() : Ptr<DlgNodeInstance>();
}

// Both key functions build their symbol on the first call and answer the same object afterwards.
// Whoever reads a jump request's payload must use these same two names.
const Symbol &DlgFlowJumpIDKey() {
    static const Symbol sKey("jump to node id");
    return sKey;
}
const Symbol &DlgFlowJumpDlgKey() {
    static const Symbol sKey("jump to node dlg");
    return sKey;
}
} // namespace

// ---- Conditional --------------------------------------------------------------------------------

void DlgNodeInstanceConditional::Init() {
    DlgNodeInstance::Init();
    // Emptied first, so that a repeated Init keeps no instance for a case that has since left the
    // node.
    mCaseInstances.clear();
    auto *node = dynamic_cast<DlgNodeConditional *>(GetNode());
    if (node == nullptr)
        return;
    for (int32_t i = 0; i < node->mCases.mChildren.GetSize(); ++i) {
        DlgChild *child = node->mCases.mChildren[i].get();
        if (child == nullptr)
            continue;
        Ptr<DlgConditionalCaseInstance> instance(new DlgConditionalCaseInstance(*this, Handle<Dlg>(), node, child->GetID()));
        instance->Init();
        // One entry is kept per case id. When two children share an id, the later one's instance
        // replaces the earlier one's, and ChooseTarget then uses that instance for both children.
        auto at = std::find_if(mCaseInstances.begin(), mCaseInstances.end(),
                               [&](const auto &entry) { return entry.first == child->GetID(); });
        if (at != mCaseInstances.end())
            at->second = instance;
        else
            mCaseInstances.emplace_back(child->GetID(), instance);
    }
}

// Answers a new instance on each call instead of the one kept in mCaseInstances, so the caller's
// object is separate from the one ChooseTarget tests and marks.
Ptr<DlgChildInstance> DlgNodeInstanceConditional::GetChildInstance(const DlgObjID &caseID) {
    DlgNode *node = GetNode();
    if (node == nullptr)
        return nullptr;
    Ptr<DlgChildInstance> instance(new DlgConditionalCaseInstance(*this, Handle<Dlg>(), node, caseID));
    instance->Init();
    return instance;
}

// Tries the cases in node order and takes the first visible one; later cases are not tested at
// all. With three cases of which the first is hidden and the other two visible, the second one's
// link is answered and the third is never asked.
DlgObjID DlgNodeInstanceConditional::ChooseTarget(int32_t mode, DlgObjID &element, bool notify, bool commit,
                                                  Handle<Dlg> &dlg) {
    (void)mode;
    element = DlgObjID();
    auto *node = dynamic_cast<DlgNodeConditional *>(GetNode());
    if (node == nullptr)
        return DlgObjID();
    dlg = GetDlgHandle();
    for (int32_t i = 0; i < node->mCases.mChildren.GetSize(); ++i) {
        DlgChild *child = node->mCases.mChildren[i].get();
        if (child == nullptr)
            continue;
        auto at = std::find_if(mCaseInstances.begin(), mCaseInstances.end(),
                               [&](const auto &entry) { return entry.first == child->GetID(); });
        // A case added to the node after Init has no instance here and is passed over until the
        // next Init.
        if (at == mCaseInstances.end())
            continue;
        DlgConditionalCaseInstance *instance = at->second.get();
        if (!instance->IsVisible(child, *instance))
            continue;
        // Notify and commit are separate: a caller passing false for both learns the target
        // without applying visitors or marking the case as died off.
        if (notify)
            instance->ApplyVisitorsOnce();
        if (commit)
            instance->MarkDiedOff(child, *instance);
        element = child->GetID();
        // The first visible case ends the search even when its link is null. The caller then gets
        // a null target together with a filled-in case id, and no later case is tried in its
        // place.
        return child->GetLinkID();
    }
    return DlgObjID();
}

// A dry run of ChooseTarget. The case id is written even when the answer is false, if the visible
// case links to nothing.
bool DlgNodeInstanceConditional::HasPlayableTarget(DlgObjID &caseID) {
    Handle<Dlg> dlg;
    return !ChooseTarget(eDlgModeEvaluate, caseID, false, false, dlg).IsNull();
}

int32_t DlgNodeInstanceConditional::Execute() {
    // While the opening step answers true, the step belongs to it and the nested run is not
    // touched; otherwise the organizer starts the nested run or takes it further.
    if (OpeningStep())
        return mState;
    return Update(*this);
}

void DlgNodeInstanceConditional::Stop() {
    // The nested run ends first, at once and without notifying, and only then does the node do its
    // own stop handling.
    mExecutor.StopAll();
    OnStop();
}

DlgInstance *DlgNodeInstanceConditional::GetSubInstance() { return DlgFlowSoleInstance(mExecutor); }

Ptr<DlgNodeInstance> DlgNodeInstanceConditional::GetActiveInstance() {
    return DlgFlowActiveInstance(DlgFlowSoleInstance(mExecutor));
}

// ---- Sequence -----------------------------------------------------------------------------------

namespace {
const char *const kSequenceKeyNames[] = {"complete cycles", "cur elem index", "finished", "final shuffle", "elem data",
                                         "elem uses in cycle"};
// The two tables run in parallel: entry i of both registers mStateKeys[i], and StateKey returns
// the slots by the same positions. A new or moved entry must be changed in all three places, since
// the kinds are not consecutive and a slot cannot be computed from its kind.
const int32_t kSequenceKeyKinds[] = {1, 2, 4, 5, 6, 7};

// The child as a sequence element, or null. An element's exact class is checked first: the cast
// runs for every element of every visit, and a full dynamic cast is needed only for a class
// derived from the element.
DlgNodeSequence::Element *DlgFlowAsElement(DlgChild *child) {
    if (child == nullptr)
        return nullptr;
    if (typeid(*child) == typeid(DlgNodeSequence::Element))
        return static_cast<DlgNodeSequence::Element *>(child);
    return dynamic_cast<DlgNodeSequence::Element *>(child);
}

// The uses of an element in one cycle: -1 for unlimited.
int32_t DlgFlowElementUses(const DlgNodeSequence::Element &element) {
    using E = DlgNodeSequence::Element;
    if (element.mRepeat == E::eIndefinitely)
        return -1;
    // The subtraction turns the enumerator into a count, which relies on eOne to eSix following
    // each other without gaps. An enumerator inserted between them would shift the counts of those
    // after it.
    if (element.mRepeat >= E::eOne && element.mRepeat <= E::eSix)
        return element.mRepeat - 1;
    // Valid data never holds another value; one use keeps the sequence moving.
    ConsoleOut(0) << "Warning, sequence element has an undefined use count (" << element.mRepeat
                  << "), counting it as one use...\n";
    return 1;
}
} // namespace

DlgNodeInstanceSequence::ElemInstance::ElemInstance(DlgContext &parent, DlgNode *node, const DlgObjID &elementID)
    : DlgChildInstance(parent, Handle<Dlg>(), node, elementID) {
    mData.mElemID = elementID;
    auto *element = DlgFlowAsElement(GetChild());
    // An id that resolves to no sequence element still gets one use, so the record always starts
    // with a defined count.
    mData.miCurNumUsesRemaining = element != nullptr ? DlgFlowElementUses(*element) : 1;
}

DlgNodeInstanceSequence::ElemInstance::ElemInstance(DlgContext &parent, DlgNode *node, DlgChildSet &elements,
                                                    int32_t index)
    : DlgChildInstance(parent, Handle<Dlg>(), node,
                       elements.GetChild(index) != nullptr ? elements.GetChild(index)->GetID() : DlgObjID(), &elements,
                       index) {
    // The base was given the id found in the set, so the record copies it from there. An index
    // without a child leaves the null id in both.
    mData.mElemID = mChildID;
    auto *element = DlgFlowAsElement(GetChild());
    mData.miCurNumUsesRemaining = element != nullptr ? DlgFlowElementUses(*element) : 1;
}

// Restores an element from its saved record: the remaining uses come from the record and not from
// the element's repeat setting, so a cycle that was half played goes on where it stopped.
DlgNodeInstanceSequence::ElemInstance::ElemInstance(DlgContext &parent, DlgNode *node, const ElemInstanceData &data)
    : DlgChildInstance(parent, Handle<Dlg>(), node, data.mElemID), mData(data) {}

DlgNodeInstanceSequence::ElemInstance::ElemInstance(DlgContext &parent, DlgNode *node, const ElemInstanceData &data,
                                                    DlgChildSet &elements, int32_t index)
    : DlgChildInstance(parent, Handle<Dlg>(), node, data.mElemID, &elements, index), mData(data) {}

DlgNodeSequence *DlgNodeInstanceSequence::GetSequenceNode() const {
    // The weak pointer answers null once the node is gone, so a node seen before is the same
    // object and its cast still holds.
    DlgNode *node = GetNode();
    // When the node is gone, null differs from the remembered pointer, so both cached pointers
    // become null and callers get null instead of a stale sequence node.
    if (node != mpSequenceCastFrom) {
        mpSequenceCastFrom = node;
        mpSequenceNode = dynamic_cast<DlgNodeSequence *>(node);
    }
    return mpSequenceNode;
}

const Symbol &DlgNodeInstanceSequence::StateKey(StateKind kind) const {
    switch (kind) {
    case eCompleteCycles: return mStateKeys[0];
    case eCurElemIndex: return mStateKeys[1];
    case eFinished: return mStateKeys[2];
    case eFinalShuffle: return mStateKeys[3];
    case eElemData: return mStateKeys[4];
    case eElemUsesInCycle: return mStateKeys[5];
    }
    // A kind outside the enumeration gets one shared empty symbol instead of an index past the
    // array.
    static const Symbol sNone;
    return sNone;
}

Ptr<DlgNodeInstanceSequence::ElemInstance> DlgNodeInstanceSequence::MakeElemInstance(const DlgObjID &elementID) {
    Ptr<ElemInstance> instance(new ElemInstance(*this, GetNode(), elementID));
    instance->Init();
    return instance;
}

Ptr<DlgNodeInstanceSequence::ElemInstance> DlgNodeInstanceSequence::MakeElemInstance(DlgChildSet &elements,
                                                                                      int32_t index) {
    Ptr<ElemInstance> instance(new ElemInstance(*this, GetNode(), elements, index));
    instance->Init();
    return instance;
}

void DlgNodeInstanceSequence::Init() {
    DlgNodeInstance::Init();
    // These defaults are set before the load because LoadState leaves a field alone when its key
    // is absent. The keys in turn must be registered before InitState, which looks everything up
    // through them.
    mState = eNodeStateNew;
    mCurElemIndex = 0;
    mbFinished = false;
    mCompleteCycles = 0;
    mElemUsesInCycle = 0;
    mFinalShuffleElemID = DlgObjID();
    RegisterStateKeys();
    InitState();
}

void DlgNodeInstanceSequence::RegisterStateKeys() {
    DlgNode *node = GetNode();
    if (node == nullptr)
        return;
    for (int32_t i = 0; i < 6; ++i)
        mStateKeys[i] = RegisterDlgStateKey(*node, node->GetID(), kSequenceKeyKinds[i], kSequenceKeyNames[i]);
}

bool DlgNodeInstanceSequence::HasSavedState() {
    DlgNode *node = GetNode();
    PropertySet *props = GetInstanceProps();
    if (node == nullptr || props == nullptr)
        return false;
    // One key stands for the whole group: SaveState writes all six together, so the cycle count
    // being there means that a save took place.
    return props->ExistKey(StateKey(eCompleteCycles), true);
}

void DlgNodeInstanceSequence::SaveState() {
    DlgNode *node = GetNode();
    PropertySet *props = GetInstanceProps();
    if (node == nullptr || props == nullptr)
        return;
    props->SetKeyValue<int32_t>(StateKey(eCompleteCycles), mCompleteCycles);
    props->SetKeyValue<int32_t>(StateKey(eCurElemIndex), mCurElemIndex);
    props->SetKeyValue<bool>(StateKey(eFinished), mbFinished);
    props->SetKeyValue<DlgObjID>(StateKey(eFinalShuffle), mFinalShuffleElemID);
    mSaveScratch.Clear();
    // Records are stored in play order, not node order, so a shuffled cycle comes back in the same
    // shuffle and the saved current index still points at the same element.
    for (const Ptr<ElemInstance> &instance : mElemInstances)
        mSaveScratch.Add(instance->mData);
    props->SetKeyValue<DCArray<ElemInstanceData>>(StateKey(eElemData), mSaveScratch);
    props->SetKeyValue<int32_t>(StateKey(eElemUsesInCycle), mElemUsesInCycle);
}

void DlgNodeInstanceSequence::LoadState() {
    auto *node = GetSequenceNode();
    PropertySet *props = GetInstanceProps();
    if (node == nullptr || props == nullptr)
        return;
    // A key of another type reads as absent and leaves its field.
    props->GetKeyValue<int32_t>(StateKey(eCompleteCycles), mCompleteCycles, 1);
    props->GetKeyValue<int32_t>(StateKey(eCurElemIndex), mCurElemIndex, 1);
    props->GetKeyValue<bool>(StateKey(eFinished), mbFinished, 1);
    props->GetKeyValue<DlgObjID>(StateKey(eFinalShuffle), mFinalShuffleElemID, 1);
    props->GetKeyValue<int32_t>(StateKey(eElemUsesInCycle), mElemUsesInCycle, 1);
    mElemInstances.clear();
    // The stored records are read where they are; a copy is taken only where the direct look-up
    // stops short (a key of another type in this set, with the records in a parent).
    const Symbol &dataKey = StateKey(eElemData);
    DCArray<ElemInstanceData> copy;
    const DCArray<ElemInstanceData> *data = props->GetKeyValuePtr<DCArray<ElemInstanceData>>(dataKey, true);
    if (data == nullptr && props->GetKeyValue<DCArray<ElemInstanceData>>(dataKey, copy, 1))
        data = &copy;
    if (data != nullptr) {
        mElemInstances.reserve(static_cast<size_t>(data->GetSize()));
        for (int32_t i = 0; i < data->GetSize(); ++i) {
            // The element set is the one the node's search looks in for an element's id; the
            // search runs as usual when the id is not there.
            int32_t index = -1;
            node->mElements.FindChild((*data)[i].mElemID, &index);
            Ptr<ElemInstance> instance(new ElemInstance(*this, node, (*data)[i], node->mElements, index));
            instance->Init();
            mElemInstances.push_back(instance);
        }
    }
    // A saved cycle is usable only if it still fits the node. If a save holds 4 records and the
    // node now has 5 elements, the sizes differ and a new cycle replaces the saved one.
    bool valid = static_cast<int32_t>(mElemInstances.size()) == node->mElements.GetNumChildren();
    for (size_t i = 0; valid && i < mElemInstances.size(); ++i) {
        auto *element = DlgFlowAsElement(mElemInstances[i]->GetChild());
        if (element == nullptr) {
            valid = false;
            break;
        }
        // BuildCycle gives the last element unlimited uses in this lifetime mode whatever its
        // repeat setting says, so -1 must be accepted there, or each load would throw away a good
        // cycle.
        const bool lastRepeatsFinal = i + 1 == mElemInstances.size() &&
                                      node->mLifetimeMode == DlgNodeSequence::eSingleSequenceRepeatFinal;
        const int32_t uses = mElemInstances[i]->mData.miCurNumUsesRemaining;
        if (uses == -1 && element->mRepeat != DlgNodeSequence::Element::eIndefinitely && !lastRepeatsFinal)
            valid = false;
        // Counts no valid element can have: more than six uses, or negative other than unlimited.
        if (uses < -1 || uses > 6)
            valid = false;
    }
    // Only the cycle is rebuilt, with the current index back at 0 and the uses at 0. The loaded
    // count of complete cycles and the finished flag stay as they were.
    if (!valid)
        StartNewCycle();
}

// Builds the play order again and saves it at once. The count of complete cycles is not touched
// here: EndOfCycle raises it beforehand, so that this save includes it. Clearing first matters
// when the node is gone, because BuildCycle then returns without replacing the list.
void DlgNodeInstanceSequence::StartNewCycle() {
    mElemInstances.clear();
    BuildCycle();
    mElemUsesInCycle = 0;
    SaveState();
}

void DlgNodeInstanceSequence::InitState() {
    if (HasSavedState())
        LoadState();
    else
        StartNewCycle();
    DlgObjID element;
    Handle<Dlg> dlg;
    // A dry run made for its side effect: if the restored or first element is hidden or used up,
    // the position moves on to a usable one. That can end a cycle, or finish a single sequence,
    // before the node has played anything.
    ChooseTarget(eDlgModeEvaluate, element, false, false, dlg);
    SaveState();
}

// Null is accepted so that callers can pass CurrentElem() unchecked. A usable element is visible
// and has uses left; 0 means used up in this cycle and -1 means unlimited.
bool DlgNodeInstanceSequence::IsElemUsable(ElemInstance *instance) {
    if (instance == nullptr)
        return false;
    DlgChild *element = instance->GetChild();
    if (element == nullptr || !instance->IsVisible(element, *instance))
        return false;
    const int32_t uses = instance->mData.miCurNumUsesRemaining;
    return uses > 0 || uses == -1;
}

DlgNodeInstanceSequence::ElemInstance *DlgNodeInstanceSequence::CurrentElem() {
    // The range check also covers a saved index that no longer fits the list: it answers null, and
    // AdvanceCurrentElem then resets the sequence.
    if (mbFinished || mCurElemIndex < 0 || mCurElemIndex >= static_cast<int32_t>(mElemInstances.size()))
        return nullptr;
    return mElemInstances[static_cast<size_t>(mCurElemIndex)].get();
}

bool DlgNodeInstanceSequence::ConsumeUse(bool commit) {
    ElemInstance *current = CurrentElem();
    if (current == nullptr || current->GetChild() == nullptr)
        return false;
    int32_t &uses = current->mData.miCurNumUsesRemaining;
    // Availability is read before the count goes down, so the last use still counts. From 2 the
    // count goes to 1; from 1 it goes to 0, which on commit marks the element as died off; -1
    // stays -1 but still adds to the uses in this cycle; 0 answers false and changes nothing.
    const bool available = uses >= 1 || uses == -1;
    if (uses >= 1)
        --uses;
    if (available) {
        if (uses == 0 && commit)
            current->MarkDiedOff(current->GetChild(), *current);
        ++mElemUsesInCycle;
    }
    return available;
}

bool DlgNodeInstanceSequence::EndOfCycle(DlgNodeSequence *node) {
    // A pass in which no element was used does not count as a cycle, so a sequence whose elements
    // are all hidden does not collect complete cycles by being asked. The test must come before
    // StartNewCycle, which sets the uses back to 0.
    if (mElemUsesInCycle > 0)
        ++mCompleteCycles;
    // False tells the caller to stop searching, true that a new cycle stands at index 0. The
    // finished flag is not saved here; ChooseTarget saves after the advance.
    if (node->mLifetimeMode == DlgNodeSequence::eSingleSequence) {
        mbFinished = true;
        mCurElemIndex = 0;
        return false;
    }
    StartNewCycle();
    return true;
}

// Moves to the next usable element, going over into a new cycle when the current one has none
// left. True means that CurrentElem() is usable.
bool DlgNodeInstanceSequence::AdvanceCurrentElem() {
    DlgNodeSequence *node = GetSequenceNode();
    if (node == nullptr || node->mElements.GetNumChildren() == 0)
        return false;
    if (CurrentElem() == nullptr) {
        ConsoleOut(0) << "Warning, DlgNodeInstanceSequence::AdvanceCurrentElem called when the current element "
                         "instance is invalid.  Resetting...\n";
        // The finished flag has to be cleared before the new cycle is asked for its first element,
        // because CurrentElem answers null for as long as the flag is set.
        mbFinished = false;
        StartNewCycle();
        ElemInstance *first = CurrentElem();
        if (first == nullptr)
            return false;
        if (IsElemUsable(first))
            return true;
    }
    // The first pass looks through the rest of this cycle, the second through the whole next one.
    // With three elements, the current index 1 and element 2 hidden, the index runs to 3,
    // EndOfCycle rebuilds the list with index 0, and the second pass starts there without the
    // increment. The limit of two passes ends the search when every element is hidden.
    for (int32_t pass = 0; pass < 2; ++pass) {
        if (pass == 0)
            ++mCurElemIndex;
        for (; mCurElemIndex < static_cast<int32_t>(mElemInstances.size()); ++mCurElemIndex)
            if (IsElemUsable(mElemInstances[static_cast<size_t>(mCurElemIndex)].get()))
                return true;
        if (!EndOfCycle(node))
            return false;
    }
    return false;
}

void DlgNodeInstanceSequence::BuildCycle() {
    DlgNodeSequence *node = GetSequenceNode();
    if (node == nullptr)
        return;
    std::vector<Ptr<ElemInstance>> first, middle, last;
    for (int32_t i = 0; i < node->mElements.mChildren.GetSize(); ++i) {
        auto *element = DlgFlowAsElement(node->mElements.mChildren[i].get());
        if (element == nullptr)
            continue;
        // The instance is made from its index in the set, so i must count every child, including
        // those skipped above for not being sequence elements.
        Ptr<ElemInstance> instance = MakeElemInstance(node->mElements, i);
        if (element->mPlayPosition == DlgNodeSequence::Element::eFirst)
            first.push_back(instance);
        else if (element->mPlayPosition == DlgNodeSequence::Element::eLast)
            last.push_back(instance);
        else
            middle.push_back(instance);
    }
    // First and last elements keep their node order in each playback mode; only the middle group
    // is shuffled.
    mElemInstances = first;
    if (node->mPlaybackMode == DlgNodeSequence::eSequential) {
        mElemInstances.insert(mElemInstances.end(), middle.begin(), middle.end());
    } else if (node->mPlaybackMode == DlgNodeSequence::eShuffle && !middle.empty()) {
        // Keeps the element that ended the previous shuffle from opening this one. At least two
        // elements are needed: with one, the loop below would reject the same draw for ever.
        bool avoid = middle.size() >= 2 && !mFinalShuffleElemID.IsNull();
        while (!middle.empty()) {
            const int32_t i = static_cast<int32_t>(middle.size()) - 1;
            const float r = static_cast<float>(WinCRT::Rand()) / 32767.0f;
            // Maps the draw to an index from 0 to i. With 4 elements left, i is 3: a draw of 16384
            // gives about 0.50002 * 4 and so index 2, while 32767 gives exactly 4, which the
            // minimum brings back to 3.
            const int32_t index = std::min(static_cast<int32_t>(r * static_cast<float>(i + 1)), i);
            // Draws again without removing anything. The ban covers only the first pick, since the
            // flag is cleared as soon as one is accepted.
            if (avoid && middle[static_cast<size_t>(index)]->mData.mElemID == mFinalShuffleElemID)
                continue;
            avoid = false;
            mElemInstances.push_back(middle[static_cast<size_t>(index)]);
            middle.erase(middle.begin() + index);
        }
        // Must be read before the last-position elements are added, while the back of the list is
        // still a shuffled one. SaveState stores the id, so the rule also holds across a reload.
        mFinalShuffleElemID = mElemInstances.back()->mData.mElemID;
    }
    mElemInstances.insert(mElemInstances.end(), last.begin(), last.end());
    // Applied to the finished order, so it reaches whichever element really plays last, be it a
    // last-position or a shuffled one. With unlimited uses it stays current for as long as it is
    // visible.
    if (node->mLifetimeMode == DlgNodeSequence::eSingleSequenceRepeatFinal && !mElemInstances.empty())
        mElemInstances.back()->mData.miCurNumUsesRemaining = -1;
    mCurElemIndex = 0;
}

DlgObjID DlgNodeInstanceSequence::ChooseTarget(int32_t mode, DlgObjID &element, bool notify, bool commit,
                                               Handle<Dlg> &dlg) {
    (void)mode;
    element = DlgObjID();
    if (mbFinished)
        return DlgObjID();
    dlg = GetDlgHandle();
    // The position is repaired before anything is chosen, even for a query with notify and commit
    // false. Such a query can therefore move the current element, start a new cycle and write the
    // saved state.
    bool usable = IsElemUsable(CurrentElem());
    if (!usable) {
        usable = AdvanceCurrentElem();
        SaveState();
    }
    DlgObjID result;
    if (usable) {
        ElemInstance *current = CurrentElem();
        DlgChild *child = current->GetChild();
        if (notify)
            current->ApplyVisitorsOnce();
        // Link and id are copied out before the commit below, because advancing may rebuild the
        // cycle and free the instance that current points to.
        result = child->GetLinkID();
        element = child->GetID();
    }
    if (commit) {
        if (usable) {
            ConsumeUse(true);
            // The position moves on as soon as the element is used up. An element with two uses
            // stays current after the first commit (2 to 1) and is left at the second (1 to 0). If
            // that finishes a single sequence, the target chosen above is still answered and only
            // the next call finds nothing.
            if (!IsElemUsable(CurrentElem()))
                AdvanceCurrentElem();
        }
        SaveState();
    }
    return result;
}

// Unlike the conditional's version, this question can change the sequence: ChooseTarget advances
// past an unusable current element and saves.
bool DlgNodeInstanceSequence::HasPlayableTarget(DlgObjID &element) {
    Handle<Dlg> dlg;
    return !ChooseTarget(eDlgModeEvaluate, element, false, false, dlg).IsNull();
}

bool DlgNodeInstanceSequence::IsNodeVisible(DlgContext &context) {
    // A finished single sequence hides its node, on top of the usual visibility conditions.
    return DlgNodeInstance::IsNodeVisible(context) && !mbFinished;
}

int32_t DlgNodeInstanceSequence::Execute() {
    if (OpeningStep())
        return mState;
    return Update(*this);
}

void DlgNodeInstanceSequence::Stop() {
    mExecutor.StopAll();
    OnStop();
}

DlgInstance *DlgNodeInstanceSequence::GetSubInstance() { return DlgFlowSoleInstance(mExecutor); }

Ptr<DlgNodeInstance> DlgNodeInstanceSequence::GetActiveInstance() {
    return DlgFlowActiveInstance(DlgFlowSoleInstance(mExecutor));
}

// ---- Parallel -----------------------------------------------------------------------------------

DlgNodeInstanceParallel::ElemInstance::ElemInstance(DlgContext &parent, DlgNode *node, const DlgObjID &elementID)
    : DlgChildInstance(parent, Handle<Dlg>(), node, elementID) {
    mData.mElemID = elementID;
}

DlgNodeInstanceParallel::~DlgNodeInstanceParallel() {
    // The chains go before the element instances that are their contexts.
    mExecutors.clear();
    mElemInstances.clear();
}

void DlgNodeInstanceParallel::Init() {
    DlgNodeInstance::Init();
    mState = eNodeStateNew;
    // Same order as in the destructor: the chains are dropped before the element instances they
    // use as contexts.
    mExecutors.clear();
    mElemInstances.clear();
    BuildElems();
}

void DlgNodeInstanceParallel::BuildElems() {
    auto *node = dynamic_cast<DlgNodeParallel *>(GetNode());
    if (node == nullptr)
        return;
    for (int32_t i = 0; i < node->mPElements.mChildren.GetSize(); ++i) {
        DlgChild *element = node->mPElements.mChildren[i].get();
        if (element == nullptr)
            continue;
        Ptr<ElemInstance> instance(new ElemInstance(*this, node, element->GetID()));
        instance->Init();
        // Visibility is decided once, here. A hidden element gets no instance and no executor, and
        // one that becomes visible later is not played before the next Init.
        if (!instance->IsVisible(element, *instance))
            continue;
        mElemInstances.push_back(instance);
        // The two lists grow together, so index i pairs an element with the executor of its chain;
        // Execute relies on their equal length.
        mExecutors.push_back(std::make_unique<DlgExecutor>());
    }
}

int32_t DlgNodeInstanceParallel::Execute() {
    if (OpeningStep())
        return mState;
    const size_t n = mElemInstances.size();
    // The first step only starts the chains and answers running, so even a node without visible
    // elements needs a second step to complete.
    if (mState == eNodeStateNew) {
        if (DlgFlowCountsVisits(GetMode()))
            CountVisitOfNode();
        for (size_t i = 0; i < n; ++i) {
            DlgChild *element = mElemInstances[i]->GetChild();
            if (element == nullptr)
                continue;
            // The element instance serves as the context of its chain. An element that is gone, or
            // whose link starts nothing, leaves its executor empty and so does not hold the node
            // back.
            mExecutors[i]->RunDlg(Ptr<DlgContext>(mElemInstances[i].get()), element->GetLinkID(), true);
        }
        mState = eNodeStateRunning;
        return mState;
    }
    if (n == 0) {
        mState = eNodeStateComplete;
        return mState;
    }
    int32_t left = 0;
    for (size_t i = 0; i < n; ++i) {
        // Each chain is updated before it is counted, so the node completes in the very step in
        // which the last chain ends. With three chains of which two have ended, the sum is 1 and
        // the node goes on running.
        mExecutors[i]->Update();
        left += mExecutors[i]->GetNumInstances();
    }
    if (left == 0)
        mState = eNodeStateComplete;
    return mState;
}

void DlgNodeInstanceParallel::Stop() {
    for (const std::unique_ptr<DlgExecutor> &executor : mExecutors)
        executor->StopAll();
    OnStop();
}

DlgInstance *DlgNodeInstanceParallel::GetSubInstance() {
    // Only the first visible element's chain is represented; the chains beside it are not
    // reachable through this call.
    return mExecutors.empty() ? nullptr : DlgFlowSoleInstance(*mExecutors.front());
}

bool DlgNodeInstanceParallel::IsDownstreamVisible() {
    DlgVisibilityConditions *conditions = mVisCond.get();
    if (conditions == nullptr)
        return false;
    // Each element's chain is looked at from its first node, in the dialog this instance runs in.
    const int32_t budget = conditions->mDownstreamVisCond.mMaxNumNodeEvals;
    // Each element gets the full budget, not a share of it, and the first chain with something
    // visible settles the answer. The base check runs only after all of them have failed.
    for (const Ptr<ElemInstance> &element : mElemInstances) {
        DlgChild *child = element->GetChild();
        if (child != nullptr && DlgDownstreamLookAhead(*conditions, *this, child->GetLinkID(), budget))
            return true;
    }
    return DlgNodeInstance::IsDownstreamVisible();
}

// ---- Jump ---------------------------------------------------------------------------------------

DlgNodeInstanceJump::DlgNodeInstanceJump(DlgContext &parent, const Handle<Dlg> &dlg, DlgNode *node)
    : DlgNodeInstance(parent, dlg, node) {
    // The called chain carries out its own jumps and returns, not exits: an exit there waits
    // for the dialog that holds the call, which ends the whole dialog.
    mExecutor.mModeFlags = DlgExecutor::eEvaluating;
    mState = eNodeStateNew;
}

Handle<Dlg> DlgNodeInstanceJump::GetTargetDlg() {
    // A jump that names no dialog, or one whose object cannot be had, falls back to the dialog
    // this node runs in, so a target name is then looked up there.
    if (auto *jump = dynamic_cast<DlgNodeJump *>(GetNode()))
        if (!jump->mhJumpToDlg.IsNull() && jump->mhJumpToDlg.GetObject() != nullptr)
            return jump->mhJumpToDlg;
    return GetDlgHandle();
}

bool DlgNodeInstanceJump::TargetExists(const Handle<Dlg> &dlg, const DlgObjID &target) {
    Dlg *where = dlg.GetObject();
    return where != nullptr && where->FindNode(target) != nullptr;
}

DlgObjID DlgNodeInstanceJump::ResolveTarget() {
    // Reset on each call because EndForMissingTarget and ChooseTarget read the flag afterwards to
    // tell an empty name, already reported here, from a target that was not found.
    mbNameWasEmpty = false;
    auto *jump = dynamic_cast<DlgNodeJump *>(GetNode());
    if (jump == nullptr)
        return DlgObjID();
    if (jump->mJumpTargetClass == DlgNodeJump::eToParent) {
        Dlg *dlg = GetDlg();
        if (dlg == nullptr)
            return DlgObjID();
        // Walks the back links to the head of the chain, then asks the dialog for the node id that
        // goes with it. In a chain A, B, jump, the walk goes from the jump to B to A and stops
        // there, as A has no link back. It also stops at an id that names no node, and the dialog
        // is then asked about that id.
        DlgObjID at = jump->GetID();
        // Bounded by the node count: a loop of back links ends the walk.
        int32_t steps = static_cast<int32_t>(dlg->mNodeIDMap.size()) + 1;
        while (steps-- > 0) {
            DlgNode *node = dlg->FindNode(at);
            if (node == nullptr || node->mPrev.mDlgObjID.IsNull())
                break;
            at = node->mPrev.mDlgObjID;
        }
        const DlgObjID target = dlg->GetNodeIDForObj(at);
        if (target.IsNull())
            ConsoleOut(0) << "Error attempting to jump to parent of node with id \"\" - parent not found\n";
        return target;
    }
    if (jump->mJumpTargetClass == DlgNodeJump::eToName) {
        if (jump->mJumpToName.IsEmpty()) {
            mbNameWasEmpty = true;
            ConsoleOut(0) << "Warning, jumping did not specify target name, terminating...\n";
            return DlgObjID();
        }
        Handle<Dlg> target = GetTargetDlg();
        Dlg *dlg = target.GetObject();
        DlgNode *node = dlg != nullptr ? dlg->FindNodeByName(jump->mJumpToName) : nullptr;
        return node != nullptr ? node->GetID() : DlgObjID();
    }
    return DlgObjID();
}

int32_t DlgNodeInstanceJump::EndForMissingTarget() {
    if (!mbNameWasEmpty) {
        auto *jump = dynamic_cast<DlgNodeJump *>(GetNode());
        String line("Warning, jump target ");
        if (jump != nullptr && jump->mJumpTargetClass == DlgNodeJump::eToParent) {
            line += "(the parent)";
        } else {
            line += "named by symbol ";
            // The target name is held as a symbol, so the warning prints its CRC as a number.
            line += String::FromUInt64(jump != nullptr ? jump->mJumpToName.GetCRC() : 0);
        }
        line += " not found in \"";
        line += GetTargetDlg().GetObjectName();
        line += "\", terminating...\n";
        ConsoleOut(0) << line;
    }
    // In play the run ends through an exit, which the top-level executor carries out in this
    // frame; the node holds until then, so that a chain nested in another node does not end
    // alone and let the outer dialog go on. A look-ahead just stops here.
    if (GetMode() == eDlgModePlay) {
        GetRequests().Insert(DlgRequestQueue::eExit, DlgRequestQueue::kExitPriority);
        mState = eNodeStateRunning;
    } else {
        mState = eNodeStateStopped;
    }
    return mState;
}

DlgObjID DlgNodeInstanceJump::ChooseTarget(int32_t mode, DlgObjID &element, bool notify, bool commit,
                                           Handle<Dlg> &dlg) {
    (void)mode;
    (void)notify;
    (void)commit;
    element = DlgObjID();
    const DlgObjID target = ResolveTarget();
    // The dialog is handed back whether or not a target was found, which the warning below needs
    // for its name.
    dlg = GetTargetDlg();
    if (target.IsNull() && !mbNameWasEmpty) {
        // Not silent: the call completes at once, but the console says why.
        ConsoleOut(0) << "Warning, jump-and-return target not found in \"" << dlg.GetObjectName()
                      << "\", continuing after the jump...\n";
    }
    return target;
}

int32_t DlgNodeInstanceJump::Execute() {
    if (OpeningStep())
        return mState;
    auto *jump = dynamic_cast<DlgNodeJump *>(GetNode());
    if (jump == nullptr) {
        mState = eNodeStateComplete;
        return mState;
    }
    const int32_t behavior = jump->mJumpBehavior;
    // A jump that comes back runs its target in this node's own executor and makes no request. The
    // other behaviors ask for the surrounding run to be moved, through the request queue.
    if (behavior == DlgNodeJump::eJumpExecuteAndReturn)
        return Update(*this);
    if (mState == eNodeStateNew) {
        CountVisitOfNode();
        if (behavior == DlgNodeJump::eReturn) {
            GetRequests().Insert(DlgRequestQueue::eReturn, DlgRequestQueue::kReturnPriority);
            // The node stays running while its request waits; completing now would let the chain
            // go on to the next node before the request could be taken.
            mState = eNodeStateRunning;
            return mState;
        }
        const DlgObjID target = ResolveTarget();
        if (target.IsNull())
            return EndForMissingTarget();
        const Handle<Dlg> dlg = GetTargetDlg();
        // This differs from a null target, which ends the run: here an id was resolved but the
        // dialog has no such node, so the jump completes and the chain goes on behind it.
        if (!TargetExists(dlg, target)) {
            mState = eNodeStateComplete;
            return mState;
        }
        DlgRequestQueue::Entry &request = GetRequests().Insert(DlgRequestQueue::eJump, DlgRequestQueue::kJumpPriority);
        // The payload carries the dialog beside the node id because the target may lie in another
        // dialog than the one being run.
        request.mPayload.SetKeyValue<DlgObjID>(DlgFlowJumpIDKey(), target);
        request.mPayload.SetKeyValue<Handle<Dlg>>(DlgFlowJumpDlgKey(), dlg);
        mState = eNodeStateRunning;
        return mState;
    }
    // Reached when the node is stepped again after asking for a return. If that request is still
    // at the head, it was not taken, so the node removes it and completes, and the chain goes on.
    // Only the head is looked at: with another request in front, the node keeps waiting.
    if (mState == eNodeStateRunning && behavior == DlgNodeJump::eReturn) {
        DlgRequestQueue *requests = PeekRequests();
        if (requests != nullptr && requests->Head() != nullptr && requests->Head()->mKind == DlgRequestQueue::eReturn) {
            requests->Pop();
            mState = eNodeStateComplete;
        }
    }
    return mState;
}

void DlgNodeInstanceJump::Stop() {
    // Matters for a jump that comes back, whose target chain runs in this executor; for the other
    // behaviors the executor is empty and this does nothing.
    mExecutor.StopAll();
    OnStop();
}

DlgInstance *DlgNodeInstanceJump::GetSubInstance() { return DlgFlowSoleInstance(mExecutor); }

Ptr<DlgNodeInstance> DlgNodeInstanceJump::GetActiveInstance() {
    return DlgFlowActiveInstance(DlgFlowSoleInstance(mExecutor));
}
