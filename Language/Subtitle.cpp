// Subtitles: the live list, ids, visibility, callbacks, sequences and the done request.
#include "Language/Subtitle.h"


#include "Acting/LineText.h"
#include "Animation/Playback/PlaybackController.h"
#include "Core/Console.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Dialog/Classic/DialogInstance.h"
#include "Language/LanguageDB.h"
#include "Language/LanguageRes.h"
#include "Language/LanguageResource.h"
#include "Render/Scene/RenderObject_Text.h"
#include "Scene/Agent.h"
#include "Scene/Node.h"
#include "Script/ScriptHooks.h"

namespace {

using SubtitleStopCallback = Method1<Subtitle, PlaybackController, Ptr<Subtitle>>;

// One block shared by the whole subtitle system. Sequences are tracked here by name and not in a
// subtitle, since the line that begins a sequence and the line that ends it may be different
// objects.
struct SubtitleGlobals {
    Subtitle::SubtitleList mList;
    int32_t mNextID = 1;
    // Until the counter first wraps (or is set), every live id lies below it and a new one is
    // free without a search.
    bool mbIdsMayCollide = false;
    Subtitle::CallbackList mCreate, mDestroy, mBegin, mEnd;
    Set<String> mActiveSequences;
};

SubtitleGlobals &SubtitleState() {
    static SubtitleGlobals sGlobals;
    return sGlobals;
}

// Ids run from 1 to 0x7FFFFFFF and then start over: 5 gives 6, 0x7FFFFFFF gives 1, and so does 0
// or a negative id. The limit is tested before the addition because signed overflow is undefined.
int32_t SubtitleNextCandidate(int32_t id) { return id >= 0x7FFFFFFF || id < 1 ? 1 : id + 1; }

RenderObject_Text *SubtitleTextOf(Agent *agent) {
    if (agent == nullptr || !agent->mpNode)
        return nullptr;
    return agent->mpNode->GetObjData<RenderObject_Text>(Symbol(), false);
}

PlaybackController *SubtitleTopmost(PlaybackController *controller) {
    PlaybackController *top = controller;
    while (top != nullptr && top->GetParent() != nullptr)
        top = top->GetParent();
    return top;
}

// A subtitle watched while it calls out: its destructor marks the watch, so the caller learns
// that a callback deleted it without searching the list.
struct SubtitleAliveWatch {
    const Subtitle *mpSubtitle;
    bool mbAlive = true;
    SubtitleAliveWatch *mpOuter;
    // Watches form a chain: each one links to the previous top and its destructor puts that one
    // back. This relies on their being local variables, which end in reverse order of creation.
    static SubtitleAliveWatch *&Top() {
        static SubtitleAliveWatch *sTop = nullptr;
        return sTop;
    }
    explicit SubtitleAliveWatch(const Subtitle *subtitle) : mpSubtitle(subtitle), mpOuter(Top()) { Top() = this; }
    ~SubtitleAliveWatch() { Top() = mpOuter; }
    SubtitleAliveWatch(const SubtitleAliveWatch &) = delete;
    SubtitleAliveWatch &operator=(const SubtitleAliveWatch &) = delete;
    // The walk does not stop at the first match, since nested calls can watch the same subtitle
    // twice, for example PeriodicCall and a ClearController reached from one of its callbacks.
    static void Died(const Subtitle *subtitle) {
        for (SubtitleAliveWatch *w = Top(); w != nullptr; w = w->mpOuter)
            if (w->mpSubtitle == subtitle)
                w->mbAlive = false;
    }
};

// The controller's contribution as the subtitle sees it: the effective one while it plays.
float SubtitleContribution(const PlaybackController *controller) {
    return controller != nullptr ? controller->GetLiveContribution() : 0.0f;
}

} // namespace

// --- Life -----------------------------------------------------------------------------------------

Subtitle::Subtitle() : miID(NewID()) {
    SubtitleState().mList.AddTail(this);
    mbInList = true;
}

// mbInList keeps its default of false, so the destructor will not try to unlink the copy, and
// FindById never returns the copy although it carries the original's id.
Subtitle::Subtitle(const Subtitle &other)
    : Periodic(other), ListNode<Subtitle, 0>(), mhLanguageResource(other.mhLanguageResource),
      mhLanguageRes(other.mhLanguageRes), miID(other.miID), miDlgInstanceID(other.miDlgInstanceID),
      mSequenceName(other.mSequenceName), mSequenceFlags(other.mSequenceFlags) {}

Subtitle::~Subtitle() {
    // Watches are marked first: ClearController below can run script callbacks, and whoever is
    // watching further up the stack must already see this subtitle as gone.
    SubtitleAliveWatch::Died(this);
    // Must run while the subtitle is still listed, because the destroy and end-sequence paths look
    // it up by id to learn whether it is hidden and which sequence it names.
    ClearController();
    if (mbInList)
        SubtitleState().mList.Remove(this);
    mbInList = false;
    mSequenceName.clear();
    mhLanguageRes.Clear();
    mhLanguageResource.Clear();
    mpDisplayAgent = nullptr;
}

Agent *Subtitle::GetDisplayAgent() const { return mpDisplayAgent.get(); }
const Subtitle::SubtitleList &Subtitle::GetList() { return SubtitleState().mList; }
const Set<String> &Subtitle::GetActiveSequences() { return SubtitleState().mActiveSequences; }
void Subtitle::SetNextID(int32_t id) {
    SubtitleState().mNextID = id < 1 ? 1 : id;
    SubtitleState().mbIdsMayCollide = true;
}

// Takes mNextID, or the first free id after it once collisions are possible. With live ids 1, 2
// and 4 and the counter wrapped to 1, candidates 1 and 2 are taken, 3 is returned and mNextID
// becomes 4; the next call finds 4 taken and returns 5.
int32_t Subtitle::NewID() {
    SubtitleGlobals &g = SubtitleState();
    int32_t candidate = g.mNextID < 1 ? 1 : g.mNextID;
    // At most as many steps as live subtitles: every taken candidate belongs to one of them.
    if (g.mbIdsMayCollide)
        for (int32_t guard = g.mList.GetCount() + 1; guard > 0 && FindById(candidate) != nullptr; --guard)
            candidate = SubtitleNextCandidate(candidate);
    g.mNextID = SubtitleNextCandidate(candidate);
    if (g.mNextID == 1)
        g.mbIdsMayCollide = true;
    return candidate;
}

// --- Binding --------------------------------------------------------------------------------------

void Subtitle::Display(PlaybackController *controller, const HandleLock<LanguageResource> &record) {
    // Detaching comes before the record is replaced: ClearController may announce the end of the
    // previous line, and IsHidden, HasText and scripts reading by id must still see that line's
    // record then.
    DisplayCommon(controller);
    mhLanguageResource = record;
    mhLanguageRes.Clear();
}

void Subtitle::Display(PlaybackController *controller, const HandleLock<LanguageRes> &record) {
    DisplayCommon(controller);
    mhLanguageRes = record;
    mhLanguageResource.Clear();
}

void Subtitle::DisplayCommon(PlaybackController *controller) {
    // Without this the old controller would keep its stop callback, and its end would later detach
    // the subtitle from the new controller.
    if (mpController)
        ClearController();
    mpController = controller;
    if (controller == nullptr) {
        miDlgInstanceID = -1;
        return;
    }
    controller->mStopCallbacks.AddTail(new SubtitleStopCallback(this, &Subtitle::OnControllerStopped));
    static const Symbol sDialogInstance("dialog_instance");
    const auto *instance = controller->GetObjData<DialogInstance::InstanceID>(sDialogInstance, false);
    miDlgInstanceID = instance != nullptr ? instance->mID : -1;
}

void Subtitle::OnControllerStopped(PlaybackController *) { ClearController(); }

void Subtitle::ClearController() {
    SetDisplayAgent(nullptr);
    if (mpController) {
        const SubtitleStopCallback mine(this, &Subtitle::OnControllerStopped);
        DeleteEqualCallback(mpController->mStopCallbacks, mine);
        mpController = nullptr;
    }
    const int32_t id = miID;
    SubtitleAliveWatch watch(this);
    if (mLastContribution > 0.0f) {
        // Reset before the callbacks run, so a callback that leads back into ClearController does
        // not announce the same departure twice.
        mLastContribution = 0.0f;
        if (HasText())
            CallDestroyCallbacks(id);
    }
    // A destroy callback may have deleted this subtitle.
    if (!watch.mbAlive)
        return;
    // PeriodicCall may have ended the sequence already when the line left view; the name is then
    // no longer active and the end does not fire a second time.
    if ((mSequenceFlags & eEndsSequence) != 0 && SubtitleState().mActiveSequences.Contains(mSequenceName))
        EndSequence(id);
}

void Subtitle::SetDisplayAgent(Agent *agent) {
    Agent *current = mpDisplayAgent.get();
    if (agent == current)
        return;
    if (current != nullptr) {
        if (RenderObject_Text *text = SubtitleTextOf(current))
            text->SetPlaybackController(nullptr);
    }
    mpDisplayAgent = agent;
    if (agent == nullptr)
        return;
    if (mpController && mpController->GetTimeScaleOwner() == nullptr && agent->mpScene)
        mpController->SetTimeScaleOwner(agent->mpScene.get());
    if (RenderObject_Text *text = SubtitleTextOf(agent))
        text->SetPlaybackController(mpController.get());
}

// --- The line -------------------------------------------------------------------------------------

bool Subtitle::IsHidden() {
    // The hide flag wins over everything; the silent flag hides only without kShowsSilentLines. A
    // record with only eIsSilent is therefore hidden under an ordinary topmost controller and
    // shown under one with that bit, while a record with the hide flag is hidden under both.
    PlaybackController *top = SubtitleTopmost(mpController.get());
    const bool silentShown = top != nullptr && top->TestFlags(kShowsSilentLines);
    if (!mhLanguageResource.IsNull()) {
        if (LanguageResource *record = mhLanguageResource.GetObject()) {
            bool hidden = record->mFlags.Test(LanguageResource::eHideSubtitles);
            if (!silentShown && record->mFlags.Test(LanguageResource::eIsSilent))
                hidden = true;
            if (!hidden && miDlgInstanceID != -1 && DialogInstance::HidesSubtitles(miDlgInstanceID))
                hidden = true;
            return hidden;
        }
    }
    if (!mhLanguageRes.IsNull()) {
        if (LanguageRes *record = mhLanguageRes.GetObject()) {
            bool hidden = record->mFlags.Test(LanguageRes::eHideSubtitles);
            if (!silentShown && record->mFlags.Test(LanguageRes::eIsSilent))
                hidden = true;
            return hidden;
        }
    }
    // A line without a record that loads is not hidden, but HasText is false for it, so
    // PeriodicCall and ClearController still keep it from the create and destroy callbacks.
    return false;
}

bool Subtitle::HasText() {
    if (!mhLanguageResource.IsNull()) {
        if (LanguageResource *record = mhLanguageResource.GetObject()) {
            String text = record->GetText();
            StripTextMarkup(text);
            return !text.empty();
        }
    }
    if (!mhLanguageRes.IsNull()) {
        if (LanguageRes *record = mhLanguageRes.GetObject()) {
            LanguageDB *database = nullptr;
            // The held record supplies only the id; the text comes from the record the lookup
            // finds, along with the database whose localize info GetText is given. Missing either
            // one counts as no text here, whereas GetPrefix and GetRawText go on with null
            // localize info.
            LanguageRes *found = LanguageDB::FindLanguageRes(record->mID, &database, true);
            if (found == nullptr || database == nullptr)
                return false;
            String text = found->GetText(database->GetLocalizeInfo(), false);
            StripTextMarkup(text);
            return !text.empty();
        }
    }
    return false;
}

String Subtitle::GetPrefix() {
    if (!mhLanguageResource.IsNull())
        if (LanguageResource *record = mhLanguageResource.GetObject())
            return record->GetPrefix();
    if (!mhLanguageRes.IsNull())
        if (LanguageRes *record = mhLanguageRes.GetObject()) {
            LanguageDB *database = nullptr;
            if (LanguageRes *found = LanguageDB::FindLanguageRes(record->mID, &database, true))
                return found->GetPrefix(database != nullptr ? database->GetLocalizeInfo() : nullptr, false);
        }
    return String();
}

String Subtitle::GetRawText() {
    if (!mhLanguageResource.IsNull())
        if (LanguageResource *record = mhLanguageResource.GetObject())
            return record->GetText();
    if (!mhLanguageRes.IsNull())
        if (LanguageRes *record = mhLanguageRes.GetObject()) {
            LanguageDB *database = nullptr;
            if (LanguageRes *found = LanguageDB::FindLanguageRes(record->mID, &database, true))
                return found->GetText(database != nullptr ? database->GetLocalizeInfo() : nullptr, false);
        }
    return String();
}

// --- The frame ------------------------------------------------------------------------------------

void Subtitle::PeriodicCall() {
    const int32_t id = miID;
    if (mpController) {
        const float c = SubtitleContribution(mpController.get());
        const float p = mLastContribution;
        // Stored before any callback runs, so that a create callback which stops the controller
        // makes ClearController see the line as shown.
        mLastContribution = c;
        // Reacts to edges, not levels: for a visible line with text, contributions of 0, 0.4, 1
        // and 0 over four frames give one create on the second frame and one destroy on the
        // fourth. The sequence opens before the create callbacks and closes after the destroy
        // callbacks, so it encloses its lines.
        if (p <= 0.0f && c > 0.0f) {
            SubtitleAliveWatch watch(this);
            if ((mSequenceFlags & eBeginsSequence) != 0)
                BeginSequence(id);
            if (watch.mbAlive && HasText())
                CallCreateCallbacks(id);
            if (!watch.mbAlive)
                return; // a callback deleted it
        } else if (p > 0.0f && c <= 0.0f) {
            SubtitleAliveWatch watch(this);
            if (HasText())
                CallDestroyCallbacks(id);
            if (watch.mbAlive && (mSequenceFlags & eEndsSequence) != 0)
                EndSequence(id);
            if (!watch.mbAlive)
                return;
        }
    }
    // The controller is tested again because a callback above may have dropped it. The request
    // then stays pending until a controller is bound.
    if (mbDone && mpController) {
        PlaybackController *line = mpController.get();
        PlaybackController *top = SubtitleTopmost(line);
        // The topmost controller moves by what the line has left. With the top at 10, a line of
        // length 4 and the line's time at 1.5, the top goes to 10 + 2.5 = 12.5; a line that is its
        // own topmost controller goes from 1.5 to 4, its end.
        top->SetTime(top->GetCurrentTime() + (line->GetLength() - line->GetCurrentTime()));
        top->SetFlags(kRootTimeChanged);
        line->SetFlags(kLineTimeSetByOwner);
        mbDone = false;
    }
}

// --- The live subtitles ---------------------------------------------------------------------------

Subtitle *Subtitle::FindById(int32_t id) {
    for (Subtitle *s = SubtitleState().mList.GetHead(); s != nullptr; s = SubtitleList::Next(s))
        if (s->miID == id)
            return s;
    return nullptr;
}

Subtitle *Subtitle::FindActiveById(int32_t dlgInstanceID) {
    for (Subtitle *s = SubtitleState().mList.GetHead(); s != nullptr; s = SubtitleList::Next(s))
        if (s->miDlgInstanceID == dlgInstanceID && SubtitleContribution(s->mpController.get()) > 0.0f)
            return s;
    return nullptr;
}

// Only requests the skip; the jump happens in that subtitle's next PeriodicCall. With 2.0, 0.5 and
// 0.5 left, the second subtitle is marked, since the comparison is strict and the list runs oldest
// first.
void Subtitle::FindSoonestEnding() {
    Subtitle *best = nullptr;
    float bestLeft = 0.0f;
    for (Subtitle *s = SubtitleState().mList.GetHead(); s != nullptr; s = SubtitleList::Next(s)) {
        PlaybackController *c = s->mpController.get();
        if (SubtitleContribution(c) <= 0.0f)
            continue;
        const float left = c->GetLength() - c->GetCurrentTime();
        if (best == nullptr || left < bestLeft) {
            best = s;
            bestLeft = left;
        }
    }
    if (best != nullptr)
        best->mbDone = true;
}

void Subtitle::ReleaseAll() {
    // By id, since a destroy callback may delete any subtitle of the list.
    DCArray<int32_t> ids;
    for (Subtitle *s = SubtitleState().mList.GetHead(); s != nullptr; s = SubtitleList::Next(s))
        ids.Add(s->miID);
    for (int32_t i = 0; i < ids.GetNumElements(); ++i)
        if (Subtitle *s = FindById(ids[i]))
            s->ClearController();
}

// No end callbacks run here: the names are simply dropped, so an EndSequence that comes later for
// one of them finds nothing to end.
void Subtitle::ResetSequences() {
    Set<String> &active = SubtitleState().mActiveSequences;
    if (!active.IsEmpty())
        ConsoleOut(0) << "Warning, subtitle sequence description is active at time of reset\n";
    active.Clear();
}

// --- Callbacks and sequences ----------------------------------------------------------------------

Subtitle::CallbackList &Subtitle::GetCreateCallbacks() { return SubtitleState().mCreate; }
Subtitle::CallbackList &Subtitle::GetDestroyCallbacks() { return SubtitleState().mDestroy; }
Subtitle::CallbackList &Subtitle::GetBeginSequenceCallbacks() { return SubtitleState().mBegin; }
Subtitle::CallbackList &Subtitle::GetEndSequenceCallbacks() { return SubtitleState().mEnd; }

void Subtitle::ClearCallbackList(CallbackList &list) {
    while (FunctionBase *callback = list.RemoveHead())
        if (!callback->IsNotOwned())
            delete callback;
}

void Subtitle::ClearAllCallbackLists() {
    SubtitleGlobals &g = SubtitleState();
    ClearCallbackList(g.mBegin);
    ClearCallbackList(g.mEnd);
    ClearCallbackList(g.mCreate);
    ClearCallbackList(g.mDestroy);
}

void Subtitle::RunCallbacks(CallbackList &list, int32_t id) {
    // The next callback is read before each call; a callback that deletes the one after it
    // ends the run there (it is no longer in the list).
    FunctionBase *callback = list.GetHead();
    while (callback != nullptr) {
        FunctionBase *next = CallbackList::Next(callback);
        int32_t value = id;
        callback->Call(&value, GetMetaClassDescription<int32_t>());
        if (next != nullptr && !list.Contains(next))
            break;
        callback = next;
    }
}

void Subtitle::CallCreateCallbacks(int32_t id) {
    Subtitle *s = FindById(id);
    // An id with no subtitle in the list still runs the callbacks; only a subtitle that is found
    // and hidden suppresses them.
    if (s != nullptr && s->IsHidden())
        return;
    RunCallbacks(SubtitleState().mCreate, id);
}

void Subtitle::CallDestroyCallbacks(int32_t id) {
    Subtitle *s = FindById(id);
    if (s != nullptr && s->IsHidden())
        return;
    RunCallbacks(SubtitleState().mDestroy, id);
}

// Begin fires only when no sequence was active. Take visible lines where A begins, B begins, A
// ends and B ends: the begin callbacks run at A's start, nothing runs at B's start or A's end, and
// the end callbacks run at B's end, when the set is empty again.
void Subtitle::BeginSequence(int32_t id) {
    SubtitleGlobals &g = SubtitleState();
    Subtitle *s = FindById(id);
    const bool hidden = s != nullptr && s->IsHidden();
    // Decided before the insertion below, which would make the set non-empty and so suppress the
    // begin callbacks.
    const bool fire = !g.mBegin.IsEmpty() && !hidden && g.mActiveSequences.IsEmpty();
    if (!hidden && s != nullptr && !g.mActiveSequences.Contains(s->mSequenceName))
        g.mActiveSequences.Insert(s->mSequenceName);
    if (fire)
        RunCallbacks(g.mBegin, id);
}

void Subtitle::EndSequence(int32_t id) {
    SubtitleGlobals &g = SubtitleState();
    Subtitle *s = FindById(id);
    if (s == nullptr || s->IsHidden() || !g.mActiveSequences.Contains(s->mSequenceName))
        return;
    g.mActiveSequences.Remove(s->mSequenceName);
    if (g.mActiveSequences.IsEmpty())
        RunCallbacks(g.mEnd, id);
}

// --- Description and hooks ------------------------------------------------------------------------

void Subtitle::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sController, sResource, sRes;
    // The members' offsets are taken from a probe; it gives its id back.
    const int32_t nextID = SubtitleState().mNextID;
    int32_t controller = 0, resource = 0, res = 0;
    {
        // Offsets are measured on a real object because offsetof is not guaranteed for a class
        // with virtual functions.
        const Subtitle probe;
        const char *base = reinterpret_cast<const char *>(&probe);
        controller = int32_t(reinterpret_cast<const char *>(&probe.mpController) - base);
        resource = int32_t(reinterpret_cast<const char *>(&probe.mhLanguageResource) - base);
        res = int32_t(reinterpret_cast<const char *>(&probe.mhLanguageRes) - base);
    }
    // Restored only after the inner block has ended: the probe has then left the list, so its id
    // is free for the next subtitle.
    SubtitleState().mNextID = nextID;
    MetaBuilder<Subtitle>(pDesc)
        .Member<Ptr<PlaybackController>>(sController, "mpController", controller)
        .Member<HandleLock<LanguageResource>>(sResource, "mhLanguageResource", resource)
        .Member<HandleLock<LanguageRes>>(sRes, "mhLanguageRes", res);
}

void InstallSubtitleHooks() {
    ScriptHooks &hooks = GetScriptHooks();
    // Script reset releases controllers and callback lists only; neither hook calls
    // ResetSequences.
    hooks.mpReleaseAllSubtitles = &Subtitle::ReleaseAll;
    hooks.mpClearSubtitleCallbackLists = &Subtitle::ClearAllCallbackLists;
}
