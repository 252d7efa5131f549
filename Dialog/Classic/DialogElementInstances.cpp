// The runtime of the classic dialog elements: items, branches and dialogs.
#include "Dialog/Classic/DialogElementInstances.h"

#include <algorithm>
#include <string>

#include "Animation/Chores/Chore.h"
#include "Animation/Playback/PlaybackController.h"
#include "Core/Console.h"
#include "Core/Containers/Function.h"
#include "Core/Reflection/TypeName.h"
#include "Dialog/Classic/DialogInstance.h"
#include "Dialog/Classic/DialogManager.h"
#include "Dialog/Classic/DialogResource.h"
#include "Dialog/Classic/DialogUI.h"
#include "GameApp/GameEngine.h"
#include "Language/Subtitle.h"
#include "Language/TimedText.h"
#include "Platform/CRT/WinCRT.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Script/ScriptManager.h"

namespace {

constexpr const char kRuntimeChannel[] = "Dialog System";
// A dialog whose branch links keep jumping onward ends here instead of growing without bound.
constexpr size_t kMaxBranchDepth = 512;

using ExchangeEndCallback = Method1<DialogItemInstance, PlaybackController, Ptr<DialogItemInstance>>;

// The shared set that holds dialog state between runs. Each element has a nested PropertySet in
// it, under its runtime property name. Callers handle a null result.
PropertySet *RuntimeLogic() { return DialogManager::Get().GetRuntimeLogic().GetObject(); }

bool HandleNamesUsable(const HandleBase &handle) {
    if (handle.IsNull() || handle.IsFailed())
        return false;
    return handle.GetObject() != nullptr;
}

// Index 3 gives the key "sp_3". These keys live inside one item's own set, so the same index in
// two items does not clash.
Symbol UsedKey(int32_t index) { return Symbol(String(("sp_" + std::to_string(index)).c_str())); }

} // namespace

void DialogRunScript(const String &script) {
    if (!script.empty())
        ScriptManager::ExecuteCommand(script);
}

// ---- Shared element-instance part --------------------------------------------------------------

DialogElementInstance::DialogElementInstance(const String &runtimePropName, int32_t dialogInstanceID,
                                             int32_t priority)
    : mRuntimePropName(runtimePropName), mDialogInstanceID(dialogInstanceID), mBGChorePriority(priority) {}

// An empty name falls back to the element's UID as text, so UID 42 uses the key "42", while a name
// given by the caller is kept. The other methods find their state by this name, so it must be
// settled before they run. A removal still pending for that key is cancelled, which keeps the
// earlier state.
void DialogElementInstance::InitRuntimeProps() {
    if (mRuntimePropName.empty())
        if (DialogBase *element = GetBaseElement())
            mRuntimePropName = String(std::to_string(element->mUID).c_str());
    if (PropertySet *logic = RuntimeLogic()) {
        const Symbol key(mRuntimePropName);
        if (logic->ExistKey(key, false))
            logic->CancelKeyRemoval(key);
    }
}

DialogInstance *DialogElementInstance::GetDialogInstance() const {
    return DialogManager::Get().GetDialogInstance(mDialogInstanceID);
}

// Looks without creating, unlike GetRuntimeProps. The item constructor relies on that difference
// to tell a first visit from a later one.
bool DialogElementInstance::HasRuntimeProps() {
    PropertySet *logic = RuntimeLogic();
    return logic != nullptr && logic->GetKeyValuePtr<PropertySet>(Symbol(mRuntimePropName), false) != nullptr;
}

// Creates the element's set on first use, so even a read through here can leave a new key behind.
// The element's default properties are attached as a parent and not copied in.
PropertySet *DialogElementInstance::GetRuntimeProps() {
    PropertySet *logic = RuntimeLogic();
    if (logic == nullptr)
        return nullptr;
    const Symbol key(mRuntimePropName);
    PropertySet *props = logic->GetKeyValuePtr<PropertySet>(key, false);
    if (props == nullptr) {
        logic->CreateKey(key, GetMetaClassDescription<PropertySet>());
        props = logic->GetKeyValuePtr<PropertySet>(key, false);
        DialogBase *element = GetBaseElement();
        if (props != nullptr && element != nullptr) {
            Handle<PropertySet> defaults = element->GetDefaultPropertySet();
            if (!defaults.IsNull())
                props->AddParent(defaults, false);
        }
    }
    return props;
}

void DialogElementInstance::ReleaseRuntimeProps() {
    PropertySet *logic = RuntimeLogic();
    if (logic == nullptr)
        return;
    const Symbol key(mRuntimePropName);
    PropertySet *props = logic->GetKeyValuePtr<PropertySet>(key, false);
    if (props == nullptr)
        return;
    // A set with keys of its own is kept and its name is passed to the manager's deferred state
    // keys. A set that holds nothing is removed at once.
    if (props->CountDefinedKeys() > 0)
        DialogManager::Get().AddDeferredStateKey(mRuntimePropName);
    else
        logic->RemoveKey(key);
}

// Makes the chore decision once per instance. The early failures leave mbBGChoreChecked clear, so
// a later call can try again. A true result means the decision was made, not that this element
// added the chore: another element may already have it running.
bool DialogElementInstance::StartBGChore() {
    if (mbBGChoreChecked)
        return false;
    DialogBase *element = GetBaseElement();
    if (element == nullptr)
        return false;
    const Handle<Chore> &chore = element->mhBackgroundChore;
    HandleObjectInfo *record = chore.GetHandleObjectInfo();
    if (record == nullptr || (record->GetObjectPointer() == nullptr && !record->Exists()))
        return false;
    DialogInstance *instance = GetDialogInstance();
    if (instance == nullptr)
        return false;
    const String name = chore.GetObjectName();
    // Without the version 2 flag, a chore already present in the dialog instance is not added
    // again. With it, each element adds its own entry even under the same name.
    if ((DialogManager::Get().GetBehaviorFlags() & DialogManager::kBGChoreBehaviorVersion2) != 0 ||
        !instance->HasBGChore(name)) {
        if (instance->AddBGChore(name, mBGChorePriority))
            mbBGChorePushed = true;
    }
    mbBGChoreChecked = true;
    return true;
}

// Removes only a chore that this instance added itself. mbBGChoreChecked stays set, so callers
// that want StartBGChore to work again, such as Suspend and LeaveForJump, clear it themselves.
void DialogElementInstance::StopBGChore() {
    if (!mbBGChorePushed)
        return;
    mbBGChorePushed = false;
    DialogBase *element = GetBaseElement();
    DialogInstance *instance = GetDialogInstance();
    if (element != nullptr && instance != nullptr)
        instance->RemoveBGChore(element->mhBackgroundChore.GetObjectName());
}

// ---- Items --------------------------------------------------------------------------------------

DialogItemInstance::DialogItemInstance(DialogItem *item, const String &runtimePropName, int32_t dialogInstanceID,
                                       int32_t priority)
    : DialogBaseInstance<DialogItem>(item, runtimePropName, dialogInstanceID, priority) {
    // Only the first visit to an item sets its play order and makes it visible. SetVisible creates
    // the set by writing to it, so later instances of the same item find it and carry on from the
    // stored state.
    if (!HasRuntimeProps()) {
        ResetPlayOrder(-1);
        SetVisible(true);
    }
}

// The end callback is taken off before Kill, since Kill could otherwise call back into an object
// that is being destroyed. The probe is a second callback with the same object and method, used to
// find the stored one by equality.
DialogItemInstance::~DialogItemInstance() {
    if (mpExchangeController) {
        ExchangeEndCallback probe(this, &DialogItemInstance::OnExchangeControllerEnd);
        DeleteEqualCallback(mpExchangeController->mEndCallbacks, probe);
        if (mpExchangeController->TestFlags(PlaybackController::eActive))
            mpExchangeController->Kill();
        mpExchangeController = nullptr;
    }
}

// Returns -1 for an item without exchanges, and callers treat a negative index as nothing to play.
// The local starts at 0, which is also the answer when there is no property set.
int32_t DialogItemInstance::GetCurrentExchangeIndex() {
    if (ExchangeCount() == 0)
        return -1;
    int32_t index = 0;
    if (PropertySet *props = GetRuntimeProps())
        props->GetKeyValue<int32_t>(Symbol(kCurrentExchangeKey), index, 1);
    return index;
}

void DialogItemInstance::SetCurrentExchangeIndex(int32_t index) {
    if (PropertySet *props = GetRuntimeProps())
        props->SetKeyValue<int32_t>(Symbol(kCurrentExchangeKey), index);
}

void DialogItemInstance::SetVisible(bool visible) {
    if (PropertySet *props = GetRuntimeProps())
        props->SetKeyValue<bool>(Symbol(kVisibleKey), visible);
}

bool DialogItemInstance::IsExchangeUsed(int32_t index) {
    bool used = false;
    if (PropertySet *props = GetRuntimeProps())
        props->GetKeyValue<bool>(UsedKey(index), used, 1);
    return used;
}

void DialogItemInstance::SetExchangeUsed(int32_t index, bool used) {
    if (PropertySet *props = GetRuntimeProps())
        props->SetKeyValue<bool>(UsedKey(index), used);
}

// Both ends of the range are included, and a range whose last is below its first gives an empty
// list.
void DialogItemInstance::CollectUnusedExchanges(int32_t first, int32_t last, DArray<int> &out) {
    out.Clear();
    for (int32_t i = first; i <= last; ++i)
        if (!IsExchangeUsed(i))
            out.Add(i);
}

bool DialogItemInstance::IsExchangeVisible(int32_t index) {
    DialogExchange *exchange = mpElement ? mpElement->GetExchange(index) : nullptr;
    return exchange != nullptr && exchange->IsVisible();
}

// The list must not be empty, because the index would come out as -1. The random value is scaled
// to 0 through 1 inclusive, so the top value needs the clamp: with 4 candidates, 16384 gives index
// 2, while 32767 gives 4 and is held to 3.
int32_t DialogItemInstance::PickRandom(const DArray<int> &candidates) {
    const int32_t m = candidates.GetSize();
    const float r = float(WinCRT::Rand()) / 32767.0f;
    const int32_t k = int32_t(float(m) * r);
    return candidates[std::min(k, m - 1)];
}

int32_t DialogItemInstance::CountAvailableExchanges() {
    int32_t count = 0;
    for (int32_t i = 0; i < ExchangeCount(); ++i)
        if (IsExchangeVisible(i))
            ++count;
    return count;
}

// Asking is not free of effects. If the current exchange is hidden, this moves the stored index
// on, and in a die-off mode it can hide the whole item when nothing is left.
bool DialogItemInstance::EnsurePlayableExchange() {
    const int32_t n = ExchangeCount();
    const int32_t current = GetCurrentExchangeIndex();
    if (n == 0 || current < 0 || current >= n)
        return false;
    if (IsExchangeVisible(current))
        return true;
    return AdvanceToNextExchange();
}

bool DialogItemInstance::IsAvailable() {
    if (!mpElement)
        return false;
    bool visible = false;
    if (PropertySet *props = GetRuntimeProps())
        props->GetKeyValue<bool>(Symbol(kVisibleKey), visible, 1);
    // An item without exchanges counts as playable, so it can exist just for its scripts, rule and
    // links.
    const bool playable = ExchangeCount() > 0 ? EnsurePlayableExchange() : true;
    bool result = visible && playable && mpElement->IsDependentVisBranchSatisfied();
    if (mpElement->mFlags.Test(DialogBase::kHasRule) && mpElement->GetRule() != nullptr) {
        // The rule is evaluated before it is combined with the result, so it runs even when the
        // item is already known to be unavailable.
        const bool rule = mpElement->GetRule()->Evaluate();
        result = result && rule;
    }
    return result;
}

// Picks the exchange for the next play, stores its index and returns true if that exchange is
// visible. False means nothing playable was found; the stored index may have moved all the same.
bool DialogItemInstance::AdvanceToNextExchange() {
    const int32_t n = ExchangeCount();
    const int32_t mode = mpElement ? mpElement->mPlaybackMode.mVal : 0;
    if (n == 0 || mode > 5 || mode < 0)
        return false;
    const int32_t current = GetCurrentExchangeIndex();
    auto warn = [] {
        ConsoleOut(0, kRuntimeChannel) << "Warning, error retrieving exchange ptr in DialogItemInstance::AdvanceToNextExchange\n";
    };
    // Every shuffle loop marks one more index per turn, or starts one new cycle: bounded.
    const int32_t maxTurns = 4 * n + 8;
    DArray<int> unused;
    switch (mode) {
    case DialogItem::EnumPlaybackMode::eSequentialLooping: {
        // The search starts after the current exchange and comes back to it last. With 3 exchanges
        // and current 2 it tries 0, 1, 2, so a lone visible exchange repeats.
        const int32_t start = current < 0 ? 0 : current;
        for (int32_t k = 1; k <= n; ++k) {
            const int32_t i = (start + k) % n;
            DialogExchange *exchange = mpElement->GetExchange(i);
            if (exchange == nullptr) {
                warn();
                return false;
            }
            if (exchange->IsVisible()) {
                SetCurrentExchangeIndex(i);
                return true;
            }
        }
        return false;
    }
    case DialogItem::EnumPlaybackMode::eSequentialRepeatFinal:
    case DialogItem::EnumPlaybackMode::eSequentialDieOff: {
        // The index is stored before visibility is tested, so hidden exchanges are passed for
        // good. With 3 exchanges, current 0 and exchange 1 hidden, it stores 1, then 2, and
        // returns true. From index 2 the loop does not run: repeat-final stays on 2, and die-off
        // hides the item.
        for (int32_t i = current + 1; i < n; ++i) {
            DialogExchange *exchange = mpElement->GetExchange(i);
            if (exchange == nullptr) {
                warn();
                return false;
            }
            SetCurrentExchangeIndex(i);
            if (exchange->IsVisible())
                return true;
        }
        if (mode == DialogItem::EnumPlaybackMode::eSequentialDieOff)
            SetVisible(false);
        return false;
    }
    case DialogItem::EnumPlaybackMode::eShuffleRepeatAll: {
        // With nothing visible, ResetPlayOrder would return without a pick and the loop below
        // would use up its turns for nothing.
        if (CountAvailableExchanges() == 0)
            return false;
        // A pick is marked used even when it is hidden, so each index is drawn once per cycle.
        // When all are used, the marks are cleared and a new cycle begins. The exchange current on
        // entry is passed as the one to avoid, so that it does not open the new cycle straight
        // after being played.
        for (int32_t turn = 0; turn < maxTurns; ++turn) {
            CollectUnusedExchanges(0, n - 1, unused);
            if (!unused.IsEmpty()) {
                const int32_t pick = PickRandom(unused);
                SetCurrentExchangeIndex(pick);
                SetExchangeUsed(pick, true);
            } else {
                ResetPlayOrder(current);
            }
            if (IsExchangeVisible(GetCurrentExchangeIndex()))
                return true;
        }
        return false;
    }
    // The last exchange is held back. With 4 exchanges, indices 0 to 2 are drawn in random order,
    // and once they are used up index 3 plays. As current is then 3, each further call stays on
    // it.
    case DialogItem::EnumPlaybackMode::eShuffleRepeatFinal: {
        const int32_t last = n - 1;
        auto playLast = [&] {
            SetCurrentExchangeIndex(last);
            SetExchangeUsed(last, true);
            return IsExchangeVisible(last);
        };
        if (current == last || n == 1)
            return playLast();
        if (CountAvailableExchanges() == 0)
            return false;
        for (int32_t turn = 0; turn < maxTurns; ++turn) {
            CollectUnusedExchanges(0, n - 2, unused);
            if (unused.IsEmpty())
                return playLast();
            const int32_t pick = PickRandom(unused);
            SetCurrentExchangeIndex(pick);
            SetExchangeUsed(pick, true);
            if (IsExchangeVisible(pick))
                return true;
        }
        return false;
    }
    // Each index is drawn at most once, hidden ones included. When no unused index is left the
    // item hides itself, and ResetCurrentExchange can bring it back.
    case DialogItem::EnumPlaybackMode::eShuffleDieOff: {
        for (int32_t turn = 0; turn < maxTurns; ++turn) {
            CollectUnusedExchanges(0, n - 1, unused);
            if (unused.IsEmpty())
                break;
            const int32_t pick = PickRandom(unused);
            SetCurrentExchangeIndex(pick);
            SetExchangeUsed(pick, true);
            if (IsExchangeVisible(pick))
                return true;
        }
        SetVisible(false);
        return false;
    }
    default: return false;
    }
}

// Starts a new shuffle cycle: clears the used marks, then picks and marks the opening exchange.
// Modes outside 3 to 5 are left alone, as is an item with no visible exchange. Pass -1 to exclude
// nothing.
void DialogItemInstance::ResetPlayOrder(int32_t exclude) {
    const int32_t n = ExchangeCount();
    const int32_t mode = mpElement ? mpElement->mPlaybackMode.mVal : 0;
    if (n == 0 || mode < 3 || mode > 5)
        return;
    const int32_t avail = CountAvailableExchanges();
    if (avail == 0)
        return;
    for (int32_t i = 0; i < n; ++i)
        SetExchangeUsed(i, false);
    DArray<int> candidates;
    // For shuffle-repeat-final the last exchange opens the cycle only when no earlier one is
    // visible.
    int32_t pick = n - 1;
    if (mode == DialogItem::EnumPlaybackMode::eShuffleRepeatFinal) {
        for (int32_t i = 0; i < n - 1; ++i)
            if (IsExchangeVisible(i))
                candidates.Add(i);
        if (!candidates.IsEmpty() && n > 1)
            pick = PickRandom(candidates);
    } else {
        // The exclusion applies only while at least two exchanges are visible. With just one,
        // every index becomes a candidate, and AdvanceToNextExchange draws on past a hidden pick.
        for (int32_t i = 0; i < n; ++i)
            if (avail <= 1 || (i != exclude && IsExchangeVisible(i)))
                candidates.Add(i);
        if (candidates.IsEmpty())
            return;
        pick = PickRandom(candidates);
    }
    SetCurrentExchangeIndex(pick);
    SetExchangeUsed(pick, true);
}

// Puts the item back to a first visit: index 0, a new shuffle start where the mode uses one, and
// visible again after a die-off. The list of exchange UIDs already played is not cleared, so
// repeats are still reported.
void DialogItemInstance::ResetCurrentExchange() {
    if (ExchangeCount() <= 0)
        return;
    SetCurrentExchangeIndex(0);
    ResetPlayOrder(-1);
    SetVisible(true);
}

// Starts the item but does not finish it. Each early way out calls EndExchange(true), which marks
// the exchange as over so that the next Update runs End. Callbacks and scripts run in a fixed
// order: item begin, item enter script, exchange begin, exchange enter script, then the chore or
// text.
void DialogItemInstance::Execute() {
    DialogManager &manager = DialogManager::Get();
    mbBegun = false;
    mbExchangeBegun = false;
    mbExchangeEndNotified = false;
    // With this behavior flag, an unavailable item still counts as begun, so End runs its rule
    // actions, scripts and links. Without it, End just marks such an item done.
    if ((manager.GetBehaviorFlags() & DialogManager::kBCItemExecuteBehavior) != 0)
        mbBegun = true;
    if (!IsAvailable()) {
        EndExchange(true);
        return;
    }
    mbBegun = true;
    DialogUI::Get().CallItemBeginCallbacks(mDialogInstanceID);
    if (DialogInstance *instance = GetDialogInstance())
        instance->SetSpoken(mpElement->mbSpoken);
    StartBGChore();
    DialogRunScript(mpElement->mEnterScript);
    const int32_t current = GetCurrentExchangeIndex();
    // Reached by an item without exchanges. mbExchangeBegun is still false here, so no exchange
    // end callback follows.
    if (current < 0) {
        EndExchange(true);
        return;
    }
    mbExchangeBegun = true;
    DialogUI::Get().CallExchangeBeginCallbacks(mDialogInstanceID);
    DialogExchange *exchange = mpElement->GetExchange(current);
    if (exchange == nullptr) {
        EndExchange(true);
        return;
    }
    if (PropertySet *props = GetRuntimeProps()) {
        // Played exchanges are remembered by UID and not by index. The first play adds the UID to
        // the item's state; any later play of the same exchange reports a repeat instead.
        DCArray<ULong32> used;
        props->GetKeyValue<DCArray<ULong32>>(Symbol(kUsedExchangeIDsKey), used, 1);
        bool seen = false;
        for (const ULong32 &uid : used)
            if (uint32_t(uid) == exchange->mUID)
                seen = true;
        if (seen) {
            manager.CallExchangeRepeatedCallback(int32_t(exchange->mUID));
        } else {
            used.Add(ULong32(exchange->mUID));
            props->SetKeyValue<DCArray<ULong32>>(Symbol(kUsedExchangeIDsKey), used);
        }
    }
    // The scripts above may have moved the run on; the exchange is looked up again.
    exchange = mpElement->GetExchange(current);
    if (exchange == nullptr) {
        EndExchange(true);
        return;
    }
    DialogRunScript(exchange->mEnterScript);
    exchange = mpElement->GetExchange(current);
    if (exchange == nullptr) {
        EndExchange(true);
        return;
    }
    Chore *chore = HandleNamesUsable(exchange->mhChore) ? exchange->mhChore.GetObject() : nullptr;
    if (chore != nullptr) {
        // The owner ID is set only while the controller is built and wired up, and is back at -1
        // before playback starts.
        manager.miChoreOwnerID = mDialogInstanceID;
        Ptr<PlaybackController> controller(PlaybackController::New());
        chore->CreateInstance(kExchangePriority, &manager.GetChoreAgentRemap(), controller);
        // The callback is attached before Play, so an end reported early is not missed. Looping is
        // switched off because the item waits for this controller to end.
        controller->mEndCallbacks.AddTail(new ExchangeEndCallback(this, &DialogItemInstance::OnExchangeControllerEnd));
        controller->ClearFlags(PlaybackController::eLooping);
        // The old controller is dropped before the new one is stored. In the other order the
        // callback would be taken off the new controller.
        DropExchangeController();
        mpExchangeController = controller;
        manager.miChoreOwnerID = -1;
        controller->Play();
        return;
    }
    // Without a chore the exchange is shown as timed text, and no controller will report its end.
    // Something else has to call EndExchange, for example through
    // DialogBranchInstance::EndCurrentExchange.
    DropExchangeController();
    DialogUI::Get().AddTimedText(mDialogInstanceID, Ptr<DialogExchange>(exchange));
    if (TimedText::UsesCreateChores())
        ConsoleOut(0) << "Dialog Exchange \"" << mpElement->GetResourceName() << ":" << mpElement->mName
                      << " has no chore!\nThis will cause odd side effects outside of the Tool!\n";
}

void DialogItemInstance::DropExchangeController() {
    if (!mpExchangeController)
        return;
    // Once the callback is off, an old controller that ends late cannot close an exchange started
    // after it.
    ExchangeEndCallback probe(this, &DialogItemInstance::OnExchangeControllerEnd);
    DeleteEqualCallback(mpExchangeController->mEndCallbacks, probe);
    // Its own end callbacks may be running now: the last count goes at the next update, never
    // under the controller's own walk.
    mpReleasedController = mpExchangeController;
    mpExchangeController = nullptr;
}

void DialogItemInstance::OnExchangeControllerEnd(PlaybackController *) {
    // The controller calls in from its own step: the run is held while its callbacks run.
    DialogInstance *instance = GetDialogInstance();
    if (instance != nullptr) {
        DialogInstance::Busy busy(instance);
        EndExchange(true);
    } else {
        EndExchange(true);
    }
}

// Marks the exchange as over and leaves the rest to Update, so End and its exit scripts do not run
// inside a controller's callback. Passing false only clears the mark. The end callbacks go out
// once per Execute, and only if the exchange had begun.
void DialogItemInstance::EndExchange(bool ended) {
    mbExchangeEnded = ended;
    if (!ended)
        return;
    DropExchangeController();
    if (mbExchangeBegun && !mbExchangeEndNotified) {
        mbExchangeEndNotified = true;
        DialogUI::Get().CallExchangeEndCallbacks(mDialogInstanceID);
    }
}

bool DialogItemInstance::IsDone(String &link) const {
    if (mbDone)
        link = mBranchLink;
    return mbDone;
}

void DialogItemInstance::Update() {
    // Lets go of the controller parked by DropExchangeController, which by now is no longer
    // calling into this item.
    mpReleasedController = nullptr;
    // A skip acts on the subtitle and timed text found under this dialog instance's ID. It does
    // not itself end the exchange, which still waits for EndExchange.
    if (mbSkipRequested) {
        if (Subtitle *subtitle = Subtitle::FindActiveById(mDialogInstanceID))
            subtitle->SetDone();
        if (TimedText *text = DialogUI::Get().FindTimedText(mDialogInstanceID))
            text->Skip();
        mbSkipRequested = false;
    }
    if (mbExchangeEnded && !mbDone)
        End();
}

// Closes the item in a fixed order: exchange rule actions, exchange exit script, choice of link,
// play order, item rule actions, item exit script, end callbacks. The branch then reads the
// outcome through IsDone and GetExchangeExitTrigger.
void DialogItemInstance::End() {
    String choreName;
    bool removeChore = false;
    // The chore's name is noted and the flag cleared up front, so nothing called from here removes
    // it a second time. The removal itself waits until the end, so the chore plays on through the
    // exit scripts.
    if (mbBGChorePushed) {
        choreName = mpElement->mhBackgroundChore.GetObjectName();
        removeChore = true;
        mbBGChorePushed = false;
    }
    if (mbBegun) {
        const int32_t current = GetCurrentExchangeIndex();
        String exchangeLink;
        if (current >= 0)
            if (DialogExchange *exchange = mpElement->GetExchange(current)) {
                if (exchange->mFlags.Test(DialogBase::kHasRule) && exchange->GetRule() != nullptr)
                    exchange->GetRule()->ExecuteActions();
                DialogRunScript(exchange->mExitScript);
                // The exit script may have changed the exchange, so it is fetched again. The link
                // and exit trigger are read only now and reflect what the script did.
                if (DialogExchange *again = mpElement->GetExchange(current)) {
                    exchangeLink = again->mBranchLink;
                    mExchangeExitTrigger = again->mExitTrigger;
                }
            }
        // An exchange's link overrides the item's. With neither set, mBranchLink stays as it was
        // and the branch sees no new jump.
        if (!exchangeLink.empty()) {
            if (!mpElement->mBranchLink.empty())
                ConsoleOut(0, kRuntimeChannel) << "Warning, item " << mpElement->mName << " has branch jump for both item ("
                                        << mpElement->mBranchLink << ") and exchange (" << exchangeLink
                                        << "), using exchange\n";
            mBranchLink = exchangeLink;
        } else if (!mpElement->mBranchLink.empty()) {
            mBranchLink = mpElement->mBranchLink;
        }
        // Prepares the exchange for the next visit. The finished one's link and trigger have to be
        // taken first, since this changes the stored index and may hide the item.
        AdvanceToNextExchange();
        if (mpElement->mFlags.Test(DialogBase::kHasRule) && mpElement->GetRule() != nullptr)
            mpElement->GetRule()->ExecuteActions();
        // Set before the exit script runs, so an Update reached from that script does not enter
        // End a second time.
        mbDone = true;
        DialogRunScript(mpElement->mExitScript);
        DialogUI::Get().CallItemEndCallbacks(mDialogInstanceID);
    }
    if (removeChore)
        if (DialogInstance *instance = GetDialogInstance())
            instance->RemoveBGChore(choreName);
    // Covers an item that never began: it is done, with no scripts run and no callbacks made.
    mbDone = true;
}

// Prefers the text of the exchange that would play next and falls back to the item's own. An
// exchange without lines is passed over unless the behavior flag allows it, and so is one whose
// text is empty. The lookup can move the stored index, as EnsurePlayableExchange does.
String DialogItemInstance::GetDispText() {
    if (ExchangeCount() > 0 && EnsurePlayableExchange()) {
        DialogExchange *exchange = mpElement->GetExchange(GetCurrentExchangeIndex());
        if (exchange != nullptr &&
            (exchange->GetNumLines() > 0 ||
             (DialogManager::Get().GetBehaviorFlags() & DialogManager::kAllowDispTextForEmptyExchanges) != 0)) {
            const String &text = exchange->mDispTextProxy.GetText(true);
            if (!text.empty())
                return text;
        }
    }
    return mpElement ? mpElement->mDispTextProxy.GetText(true) : String();
}

// Unlike GetDispText, this has no fallback to the item: without a playable exchange that has a
// first line, the result is empty.
String DialogItemInstance::GetFirstLine() {
    if (ExchangeCount() > 0 && EnsurePlayableExchange()) {
        DialogExchange *exchange = mpElement->GetExchange(GetCurrentExchangeIndex());
        if (exchange != nullptr && exchange->GetNumLines() > 0)
            if (DialogLine *line = exchange->GetLine(0))
                return line->mLangResProxy.GetText(true);
    }
    return String();
}

// The exchange's texture replaces the item's only if it is loaded or known to exist, so a dangling
// reference does not hide a good item texture.
Handle<K7Texture> DialogItemInstance::GetTexture() {
    if (!mpElement)
        return Handle<K7Texture>();
    Handle<K7Texture> texture = mpElement->mhTexture;
    const int32_t current = GetCurrentExchangeIndex();
    if (current >= 0 && current < ExchangeCount())
        if (DialogExchange *exchange = mpElement->GetExchange(current)) {
            HandleObjectInfo *record = exchange->mhTexture.GetHandleObjectInfo();
            if (record != nullptr && (record->GetObjectPointer() != nullptr || record->Exists()))
                texture = exchange->mhTexture;
        }
    return texture;
}

// ---- Branches -----------------------------------------------------------------------------------

DialogBranchInstance::DialogBranchInstance(DialogBranch *branch, const String &runtimePropName,
                                           int32_t dialogInstanceID, int32_t priority)
    : DialogBaseInstance<DialogBranch>(branch, runtimePropName, dialogInstanceID, priority) {}

DialogBranchInstance::~DialogBranchInstance() {
    StopBGChore();
    mChoices.Clear();
    DiscardItemInstance();
}

// The member is cleared first, so code reached during disposal finds no running item. Ownership
// passes to the dialog instance if there is one; otherwise the item is deleted here.
void DialogBranchInstance::DiscardItemInstance() {
    DialogItemInstance *item = mpItemInstance;
    mpItemInstance = nullptr;
    if (item == nullptr)
        return;
    if (DialogInstance *instance = GetDialogInstance())
        instance->Discard(item);
    else
        delete item;
}

// Clearing the checked mark lets StartBGChore in Resume add the chore again.
void DialogBranchInstance::Suspend() {
    if (mbSuspended)
        return;
    mbSuspended = true;
    StopBGChore();
    mbBGChoreChecked = false;
}

void DialogBranchInstance::Resume() {
    if (!mbSuspended)
        return;
    StartBGChore();
    mbSuspended = false;
}

DialogItem *DialogBranchInstance::ItemOf(int32_t id) const {
    DialogResource *resource = mpElement ? mpElement->GetResource() : nullptr;
    return resource != nullptr ? resource->GetResItem(id) : nullptr;
}

DialogItem *DialogBranchInstance::Choice(int32_t index) const {
    if (index < 0 || index >= mChoices.GetSize())
        return nullptr;
    return mChoices[index].get();
}

// Replaces any running item. The new one is stored before Execute, so scripts it runs already find
// it as the current item. It runs 10 above the branch's priority, halfway to the next branch on
// the stack.
void DialogBranchInstance::RunItem(DialogItem *item) {
    DiscardItemInstance();
    if (item == nullptr)
        return;
    mpItemInstance = new DialogItemInstance(item, String(), mDialogInstanceID, mBGChorePriority + 10);
    mpItemInstance->Execute();
}

bool DialogBranchInstance::SelectChoice(int32_t index) {
    DialogItem *item = Choice(index);
    if (item == nullptr)
        return false;
    RunItem(item);
    // Records where the running item came from: 0 for the enter items, 1 for a choice, 2 for the
    // exit items. Update uses it to mark the right phase as done.
    mItemSource = 1;
    return true;
}

String DialogBranchInstance::GetChoiceDispText(int32_t index) {
    DialogItem *item = Choice(index);
    if (item == nullptr)
        return String();
    // A temporary instance that is never executed. It works on the item's stored state, so asking
    // for a text can move the item past a hidden exchange, just as a run would.
    DialogItemInstance probe(item, String(), mDialogInstanceID, mBGChorePriority + 10);
    return probe.GetDispText();
}

String DialogBranchInstance::GetChoiceFirstLine(int32_t index) {
    DialogItem *item = Choice(index);
    if (item == nullptr)
        return String();
    DialogItemInstance probe(item, String(), mDialogInstanceID, mBGChorePriority + 10);
    return probe.GetFirstLine();
}

Handle<K7Texture> DialogBranchInstance::GetChoiceTexture(int32_t index) {
    DialogItem *item = Choice(index);
    if (item == nullptr)
        return Handle<K7Texture>();
    DialogItemInstance probe(item, String(), mDialogInstanceID, mBGChorePriority + 10);
    return probe.GetTexture();
}

String DialogBranchInstance::GetChoiceName(int32_t index) {
    DialogItem *item = Choice(index);
    return item != nullptr ? item->mName : String();
}

Symbol DialogBranchInstance::GetChoiceUserdata(int32_t index) {
    DialogItem *item = Choice(index);
    return item != nullptr ? item->mUserData : Symbol();
}

void DialogBranchInstance::EndCurrentExchange() {
    if (mpItemInstance != nullptr)
        mpItemInstance->EndExchange(true);
}

void DialogBranchInstance::ResetItemState(DialogItem *item) {
    if (item == nullptr)
        return;
    DialogItemInstance probe(item, String(), mDialogInstanceID, mBGChorePriority + 10);
    probe.ResetCurrentExchange();
}

// Called when a jump puts another branch on top. Unless the branch keeps its chore, the chore
// stops here, and the checked mark is cleared so that Enter can start it again on return.
void DialogBranchInstance::LeaveForJump() {
    if (mpElement && !mpElement->mPersistBGChore && mbBGChorePushed) {
        StopBGChore();
        mbBGChoreChecked = false;
    }
}

DialogItem *DialogBranchInstance::GetFirstEnterItem() {
    if (!mpElement)
        return nullptr;
    // With this flag the first listed item is taken as it is, even if hidden or a fallback.
    // Otherwise the first visible item that is not a fallback is chosen.
    if ((DialogManager::Get().GetBehaviorFlags() & DialogManager::kBCEnterItemBehavior) != 0)
        return mpElement->mEnterItems.IsEmpty() ? nullptr : ItemOf(mpElement->mEnterItems[0]);
    for (int id : mpElement->mEnterItems)
        if (DialogItem *item = ItemOf(id))
            if (!item->mbFallbackModeOn && item->IsVisible())
                return item;
    return nullptr;
}

// A fallback item qualifies when it is visible and its own condition holds. An input of 0 means
// the default for its list: 1 for enter items, 2 for choices and 3 for exit items.
DialogItem *DialogBranchInstance::GetFallbackEnterItem() {
    if (!mpElement)
        return nullptr;
    for (int id : mpElement->mEnterItems)
        if (DialogItem *item = ItemOf(id))
            if (item->mbFallbackModeOn && item->IsVisible() &&
                IsFallbackConditionMet(item->mFallbackInput != 0 ? item->mFallbackInput : 1))
                return item;
    return nullptr;
}

DialogItem *DialogBranchInstance::GetFirstExitItem() {
    if (!mpElement)
        return nullptr;
    const char *game = GameEngine::GetGameName();
    // For this game name the first listed exit item is used without a visibility or fallback test.
    if (String(game != nullptr ? game : "").EqualsNoCase(String("Vosk1")))
        return mpElement->mExitItems.IsEmpty() ? nullptr : ItemOf(mpElement->mExitItems[0]);
    for (int id : mpElement->mExitItems)
        if (DialogItem *item = ItemOf(id))
            if (!item->mbFallbackModeOn && item->IsVisible())
                return item;
    return nullptr;
}

DialogItem *DialogBranchInstance::GetFallbackExitItem() {
    if (!mpElement)
        return nullptr;
    for (int id : mpElement->mExitItems)
        if (DialogItem *item = ItemOf(id))
            if (item->mbFallbackModeOn && item->IsVisible() &&
                IsFallbackConditionMet(item->mFallbackInput != 0 ? item->mFallbackInput : 3))
                return item;
    return nullptr;
}

// Each input asks whether one list has nothing ordinary to offer: 1 the enter items, 2 the
// choices, 3 the exit items. An item may name another list's condition, so an exit fallback can
// depend on the choices. Any other value is never met.
bool DialogBranchInstance::IsFallbackConditionMet(int32_t input) {
    switch (input) {
    case 1: return GetFirstEnterItem() == nullptr;
    case 2:
        if (!mpElement)
            return true;
        for (int id : mpElement->mItems)
            if (DialogItem *item = ItemOf(id))
                if (!item->mbFallbackModeOn && item->IsVisible())
                    return false;
        return true;
    case 3: return GetFirstExitItem() == nullptr;
    default: return false;
    }
}

// Runs again each time an item finishes and the branch goes on, and also when a branch above it is
// popped. The member flags let each phase happen once: reset items, enter script, enter item.
// After that, each pass rebuilds the choices.
void DialogBranchInstance::Enter() {
    if (!mpElement)
        return;
    mJumpState = 0;
    StartBGChore();
    // Items that ask for it are reset once per branch instance, before the enter script, so
    // whatever state that script sets is kept.
    if (!mbEntryPrepared) {
        for (const DArray<int> *list : {&mpElement->mItems, &mpElement->mEnterItems, &mpElement->mExitItems})
            for (int id : *list)
                if (DialogItem *item = ItemOf(id))
                    if (item->mbResetCurExchangeOnBranchReEntry)
                        ResetItemState(item);
        mbEntryPrepared = true;
    }
    if (!mbEnterScriptRun) {
        // Set before the callbacks and the script, so an Enter reached from them does not run the
        // script twice.
        mbEnterScriptRun = true;
        DialogUI::Get().CallBranchBeginCallbacks(mDialogInstanceID);
        DialogRunScript(mpElement->mEnterScript);
    }
    DialogItem *enterItem = GetFirstEnterItem();
    if (enterItem == nullptr)
        enterItem = GetFallbackEnterItem();
    // At most one enter item runs. Update sets mbEnterItemsDone when it finishes and calls Enter
    // again, which then goes on to the choices.
    if (enterItem != nullptr && !mbEnterItemsDone) {
        RunItem(enterItem);
        mItemSource = 0;
        return;
    }
    mbEnterItemsDone = true;
    ClearChoices();
    for (int id : mpElement->mItems)
        if (DialogItem *item = ItemOf(id))
            if (!item->mbFallbackModeOn && item->IsVisible())
                mChoices.Add(Ptr<DialogItem>(item));
    // Fallback items are offered only when no ordinary item is visible.
    if (mChoices.IsEmpty())
        for (int id : mpElement->mItems)
            if (DialogItem *item = ItemOf(id))
                if (item->mbFallbackModeOn && item->IsVisible() &&
                    IsFallbackConditionMet(item->mFallbackInput != 0 ? item->mFallbackInput : 2))
                    mChoices.Add(Ptr<DialogItem>(item));
    // With choices on offer, the branch waits for SelectChoice. With none, it leaves at once.
    if (!mChoices.IsEmpty()) {
        if (DialogInstance *instance = GetDialogInstance())
            instance->NotifyNewChoices();
    } else {
        Exit();
    }
}

void DialogBranchInstance::Update() {
    if (mpItemInstance != nullptr) {
        DialogItemInstance *item = mpItemInstance;
        item->Update();
        if (mpItemInstance != item)
            return; // a script in the item's end replaced it
        String link;
        if (!item->IsDone(link))
            return;
        // A pending jump replaces the item's own link, and takes effect only once the item has
        // finished.
        if (!mPendingJump.empty()) {
            link = mPendingJump;
            mPendingJump = String();
        }
        const int32_t itemTrigger = item->mpElement ? item->mpElement->mExitTrigger : 0;
        // The stronger of the two triggers wins, so item 0 with exchange 2 gives 2. The value ends
        // up in mExitState, where 1 leaves this branch and 2 ends the whole dialog.
        mExitRequest = std::max(itemTrigger, item->GetExchangeExitTrigger());
        mJumpTarget = link;
        mJumpState = 0;
        DiscardItemInstance();
        ClearChoices();
        if (mItemSource == 0)
            mbEnterItemsDone = true;
        if (mItemSource == 2)
            mbExitItemsDone = true;
        // An exit trigger comes before a link, and a link before the normal end. Exit may only
        // start an exit item, in which case mpItemInstance is set again and the branch waits for
        // it.
        if (mExitRequest != 0)
            Exit();
        else if (!link.empty())
            mJumpState = 2;
        else if (mbExitItemsDone && mJumpState != 1)
            Exit();
        // Nothing was decided and nothing is running, so the branch goes round again through
        // Enter. If the dialog instance is gone or finished, it asks for the whole dialog to end
        // instead.
        if (mJumpState == 0 && mpItemInstance == nullptr) {
            DialogInstance *instance = GetDialogInstance();
            if (instance == nullptr || instance->IsFinished()) {
                mExitRequest = 2;
                Exit();
            } else {
                Enter();
            }
        }
    } else if (!mPendingJump.empty()) {
        mJumpTarget = mPendingJump;
        mJumpState = 2;
        ClearChoices();
        mPendingJump = String();
    }
}

// Usually takes two passes. The first starts an exit item and returns; once that item is done,
// Update calls again and the branch closes with its script, callbacks and chore.
void DialogBranchInstance::Exit() {
    if (!mpElement)
        return;
    DialogItem *exitItem = GetFirstExitItem();
    if (exitItem == nullptr)
        exitItem = GetFallbackExitItem();
    if (exitItem != nullptr && !mbExitItemsDone) {
        RunItem(exitItem);
        mItemSource = 2;
        return;
    }
    if (!mbExitScriptRun) {
        mbExitScriptRun = true;
        DialogRunScript(mpElement->mExitScript);
    }
    DialogUI::Get().CallBranchEndCallbacks(mDialogInstanceID);
    StopBGChore();
    // Published last, so the dialog sees the exit only after the closing work is done. A jump
    // state of 1 tells it to pop this branch.
    mExitState = mExitRequest;
    mJumpState = 1;
}

// ---- Dialogs ------------------------------------------------------------------------------------

DialogDialogInstance::DialogDialogInstance(DialogDialog *dialog, const String &runtimePropName,
                                           int32_t dialogInstanceID, int32_t priority, const String &startBranch)
    : DialogBaseInstance<DialogDialog>(dialog, runtimePropName, dialogInstanceID, priority) {
    if (dialog == nullptr)
        return;
    // An empty start name means the dialog's own start branch. If no branch is found the stack
    // stays empty, and EnterTopBranch then ends the dialog.
    DialogBranch *branch = startBranch.empty() ? dialog->GetStartBranch() : dialog->FindBranchByName(startBranch);
    if (branch != nullptr)
        PushBranch(branch);
}

DialogDialogInstance::~DialogDialogInstance() {
    StopBGChore();
    ClearBranchStack();
}

void DialogDialogInstance::PushBranch(DialogBranch *branch) {
    // The slot is added before the priority is computed, so the new branch counts itself. With a
    // dialog priority of 100, the first branch gets 120 and its items 130, and the second branch
    // gets 140.
    mBranchInstances.push_back(nullptr);
    mBranchInstances.back() = new DialogBranchInstance(branch, String(), mDialogInstanceID, GetNextBranchPriority());
}

DialogBranchInstance *DialogDialogInstance::GetTopBranchInstance() const {
    return mBranchInstances.empty() ? nullptr : mBranchInstances.back();
}

int32_t DialogDialogInstance::GetNextBranchPriority() const {
    return 20 * int32_t(mBranchInstances.size()) + mBGChorePriority;
}

// The stack is emptied by the swap before any branch is disposed of, so code reached from there
// does not see branches that are going away.
void DialogDialogInstance::ClearBranchStack() {
    std::vector<DialogBranchInstance *> branches;
    branches.swap(mBranchInstances);
    DialogInstance *instance = GetDialogInstance();
    for (DialogBranchInstance *branch : branches) {
        if (instance != nullptr)
            instance->Discard(branch);
        else
            delete branch;
    }
}

// An unknown name leaves the current stack untouched. The new branch is only placed on the stack
// here, not entered.
void DialogDialogInstance::SetActiveBranch(const String &branchName) {
    DialogBranch *branch = mpElement ? mpElement->FindBranchByName(branchName) : nullptr;
    if (branch == nullptr)
        return;
    ClearBranchStack();
    PushBranch(branch);
}

// Used for the first entry and for the return to a lower branch. An empty stack means there is
// nothing to go back to, so the dialog ends.
void DialogDialogInstance::EnterTopBranch() {
    if (DialogBranchInstance *top = GetTopBranchInstance()) {
        StartBGChore();
        top->Enter();
        return;
    }
    End();
}

void DialogDialogInstance::PopBranch() {
    if (mBranchInstances.empty()) {
        End();
        return;
    }
    DialogBranchInstance *top = mBranchInstances.back();
    // The branch leaves the stack before it is discarded, and the one below it is then entered
    // again.
    mBranchInstances.pop_back();
    if (DialogInstance *instance = GetDialogInstance())
        instance->Discard(top);
    else
        delete top;
    EnterTopBranch();
}

void DialogDialogInstance::End() {
    StopBGChore();
    ClearBranchStack();
    mbDone = true;
}

// Suspends every branch on the stack, not just the top one, because lower branches may still have
// their background chores running.
void DialogDialogInstance::Suspend() {
    if (mbSuspended)
        return;
    mbSuspended = true;
    StopBGChore();
    mbBGChoreChecked = false;
    for (DialogBranchInstance *branch : mBranchInstances)
        branch->Suspend();
}

void DialogDialogInstance::Resume() {
    if (!mbSuspended)
        return;
    StartBGChore();
    for (DialogBranchInstance *branch : mBranchInstances)
        branch->Resume();
    mbSuspended = false;
}

void DialogDialogInstance::Update() {
    DialogBranchInstance *top = GetTopBranchInstance();
    if (top == nullptr)
        return;
    top->Update();
    // The branch's update can run scripts that change the stack, so the top is fetched again
    // before its state is read.
    top = GetTopBranchInstance();
    if (top == nullptr)
        return;
    // Exit states are checked before jump states, so a request to end the dialog is not lost to
    // the pop that Exit also signals through mJumpState.
    if (top->mExitState == 1) {
        PopBranch();
    } else if (top->mExitState == 2) {
        // Ends the whole dialog. Branches lower on the stack are discarded without running their
        // exit items or scripts.
        StopBGChore();
        ClearBranchStack();
        mbDone = true;
    } else if (top->mJumpState == 1) {
        PopBranch();
    } else if (top->mJumpState == 2) {
        // Copied because the branch that holds it may be discarded below, while the name is still
        // needed for the lookup and the messages.
        const String target = top->mJumpTarget;
        DialogBranch *branch = mpElement ? mpElement->FindBranchByName(target) : nullptr;
        if (branch == nullptr) {
            ConsoleOut(0, kRuntimeChannel) << "Error, attempt to jump to branch " << target
                                    << " failed, unable to find branch\n";
            // A jump to an unknown branch is treated as if the current branch had finished.
            PopBranch();
        } else if (mBranchInstances.size() >= kMaxBranchDepth) {
            ConsoleOut(0, kRuntimeChannel) << "Error, jump to branch " << target << " goes deeper than " << int32_t(kMaxBranchDepth)
                                    << " branches, ending the dialog\n";
            End();
        } else {
            // A jump puts the target on top and keeps the current branch beneath it, to be entered
            // again when the target ends. Its jump state is cleared so that it does not repeat the
            // jump then.
            top->LeaveForJump();
            top->mJumpState = 0;
            PushBranch(branch);
            EnterTopBranch();
        }
    }
}
