// The per-agent acting runtime: the status map, the requests that make statuses, and each status's
// frame step (see PaletteClassStatus.h for the states and who owns what).
#include "Acting/PaletteClassStatus.h"

#include <cmath>
#include <map>
#include <utility>

#include "Acting/ActorAgentMapper.h"
#include "Acting/Style.h"
#include "Animation/Playback/AnimationManager.h"
#include "Animation/Chores/ChoreResource.h"
#include "Core/Console.h"
#include "Core/Containers/Map.h"
#include "GameApp/GameEngine.h"
#include "Scene/Agent.h"

namespace {

using Status = ActingPaletteClass::PaletteClassStatus;

// Agent name (byte-wise order) to that agent's statuses, oldest first; entries are never removed,
// so a status may keep a pointer to its agent's entry.
using ActingStatusEntry = Status::AgentStatuses;
// Plays and cross-fades the idles of agents. A request from SetAgentPaletteClass or SetAgentIdle
// puts a status on top of the agent's last one, and its first Update starts the idle through
// TransitionIn and PlayOn. Later Updates watch the controller's contribution: at full weight the
// status fades its predecessor out, and at zero after a TransitionOut it finishes. Finishing tells
// the listeners, which take over the priority and forget the status, and lists the agent's entry
// for PurgeFinishedStatuses. The destructor cuts the same links, so a status can also be deleted
// unfinished.
std::map<String, ActingStatusEntry> &ActingStatusMap() {
    static std::map<String, ActingStatusEntry> *sMap = new std::map<String, ActingStatusEntry>();
    return *sMap;
}

// The entries that hold a finished status: the purge visits only these (each is listed once,
// while its flag is set).
std::vector<ActingStatusEntry *> &ActingStatusDirty() {
    static std::vector<ActingStatusEntry *> *sDirty = new std::vector<ActingStatusEntry *>();
    return *sDirty;
}

// The preference keys, hashed once.
struct ActingStatusKeys {
    Symbol mTransition{"Style Idle Transition Time"};
    Symbol mInOverride{"Style Idle Transition In Time Override"};
    Symbol mOutOverride{"Style Idle Transition Out Time Override"};
    Symbol mTalkingIdle{"Talking Idle"};
};
const ActingStatusKeys &ActingStatusKeysOnce() {
    static const ActingStatusKeys *sKeys = new ActingStatusKeys();
    return *sKeys;
}

bool ActingStatusIsMinusOne(float value) { return value >= -1.000001f && value <= -0.999999f; }

// A float preference (parents searched); `fallback` when absent or the preferences are not loaded.
float ActingStatusPref(const Symbol &key, float fallback) {
    PropertySet *prefs = GameEngine::GetPrefsSet();
    float value = fallback;
    if (prefs != nullptr)
        prefs->GetKeyValue<float>(key, value, 1);
    return value;
}

// The end of a stop request: the agent's last status fades out over the out-override or its time.
void ActingStatusStop(Status *last) {
    if (last == nullptr)
        return;
    // With -1 as fallback an absent key and a stored -1 come to the same: the status then takes
    // the time from its own group. An override of 0 is kept, and TransitionOut stops the idle at
    // once for it.
    const float out = ActingStatusPref(ActingStatusKeysOnce().mOutOverride, -1.0f);
    if (!ActingStatusIsMinusOne(out)) {
        ConsoleOut(2) << "    Using the transition OUT override\n";
        last->TransitionOut(out);
    } else {
        last->TransitionOut(-1.0f);
    }
}

// Appends a new status to the agent's array and runs its first update.
// The agent's entry, made on its first request (one lookup serves the whole request).
ActingStatusEntry &ActingStatusEntryOf(const String &agentName) { return ActingStatusMap()[agentName]; }

Status *ActingStatusLast(const ActingStatusEntry &entry) {
    return entry.mStatuses.empty() ? nullptr : entry.mStatuses.back();
}

void ActingStatusStart(ActingStatusEntry &entry, Status *status) {
    entry.mStatuses.push_back(status);
    // Set before the first Update, because TransitionIn takes the agent's symbol from the entry
    // and Detach marks the entry through it. The pointer stays good as std::map nodes do not move
    // when other agents are added.
    status->mpEntry = &entry;
    status->Update();
}

} // namespace

// ---- Groups and transition times -----------------------------------------------------------------

float ActingPaletteGroup::GetIdleTransitionTime(bool &usedDefault) const {
    if (mIdleTransitionTimeOverride >= 0.0f) {
        usedDefault = false;
        return mIdleTransitionTimeOverride;
    }
    usedDefault = true;
    return ActingStatusPref(ActingStatusKeysOnce().mTransition, 0.5f);
}

float ActingPaletteClass::GetTransitionTime(const ActingPaletteGroup *from, const ActingPaletteGroup *to) {
    bool usedDefault = false;
    if (from != nullptr && to != nullptr) {
        // The entered group wins when it sets a time of 0 or more. With 0.8 on `from` and 0.3 on
        // `to` the answer is 0.3; with -1 on `to` it is 0.8; with -1 on both, `from` answers the
        // preference.
        if (to->mIdleTransitionTimeOverride >= 0.0f)
            return to->mIdleTransitionTimeOverride;
        return from->GetIdleTransitionTime(usedDefault);
    }
    if (to != nullptr)
        return to->GetIdleTransitionTime(usedDefault);
    if (from != nullptr)
        return from->GetIdleTransitionTime(usedDefault);
    return ActingStatusPref(ActingStatusKeysOnce().mTransition, 0.5f);
}

// ---- Requests ------------------------------------------------------------------------------------

bool ActingPaletteClass::GetLastStatus(const String &agentName, PaletteClassStatus *&out) {
    out = nullptr;
    auto &map = ActingStatusMap();
    auto it = map.find(agentName);
    if (it == map.end() || it->second.mStatuses.empty())
        return false;
    out = it->second.mStatuses.back();
    return true;
}

int32_t ActingPaletteClass::CountStatuses(const String &agentName) {
    auto &map = ActingStatusMap();
    auto it = map.find(agentName);
    return it == map.end() ? 0 : static_cast<int32_t>(it->second.mStatuses.size());
}

bool ActingPaletteClass::SetAgentPaletteClass(const String &agentName, const Handle<StyleGuide> &guide,
                                              ActingPaletteClass *paletteClass, int32_t groupID, int32_t key) {
    ActingStatusEntry &entry = ActingStatusEntryOf(agentName);
    PaletteClassStatus *last = ActingStatusLast(entry);
    if (last != nullptr && paletteClass != nullptr) {
        // Turns -1 into the real default id before comparing, since a status stores the id of the
        // group it plays. Otherwise a repeated request for the default group would not match and
        // would stack another status.
        if (groupID == -1)
            if (ActingPaletteGroup *group = paletteClass->GetDefaultPaletteGroup())
                groupID = group->GetUniqueID();
        if (last->mKind == PaletteClassStatus::ePaletteClass && last->mpPaletteClass == paletteClass &&
            last->mGroupID == groupID) {
            if (last->mState != PaletteClassStatus::eFadingOut && last->mState != PaletteClassStatus::eFinished)
                return false;
            // Fading out (or done): it starts again, and a second status goes on top of it.
            last->mState = PaletteClassStatus::eWaiting;
            last->TransitionIn();
        }
    }
    if (paletteClass != nullptr) {
        // The monitor is older than every status, so it runs after them in each frame.
        PaletteClassMonitor::Get();
        ActingPaletteGroup *group = groupID != -1 ? paletteClass->FindPaletteGroupByUID(groupID) : nullptr;
        // An id that names no group of the class plays the default group.
        if (group == nullptr)
            group = paletteClass->GetDefaultPaletteGroup();
        auto *status = new PaletteClassStatus();
        status->mAgentName = agentName;
        status->mpPaletteClass = paletteClass;
        // A finished status has dropped its controller and only waits for deletion, so there is
        // nothing to fade from; the new one then starts at kFirstPriority. Above a live
        // predecessor it goes one higher, so 5 gives 6.
        status->mpPrevious = last != nullptr && last->mState != PaletteClassStatus::eFinished ? last : nullptr;
        status->mGroupID = group != nullptr ? group->GetUniqueID() : -1;
        status->mKey = key;
        status->mState = PaletteClassStatus::eWaiting;
        status->mPriority =
            status->mpPrevious != nullptr ? status->mpPrevious->mPriority + 1 : PaletteClassStatus::kFirstPriority;
        status->mhStyleGuide = guide;
        status->mKind = PaletteClassStatus::ePaletteClass;
        ActingStatusStart(entry, status);
        return true;
    }
    ActingStatusStop(last);
    return true;
}

bool ActingPaletteClass::SetAgentIdle(const String &agentName, const AnimOrChore &idle, int32_t key) {
    ActingStatusEntry &entry = ActingStatusEntryOf(agentName);
    PaletteClassStatus *last = ActingStatusLast(entry);
    if (last != nullptr && last->mKind == PaletteClassStatus::eDirectIdle && !last->mDirectIdle.GetName().empty() &&
        last->mDirectIdle.IsValid() != idle.IsValid())
        return false;
    // The name, not the presence of the resource, decides between start and stop. A named idle
    // that cannot be played still makes a status, which sends the predecessor out and plays
    // nothing itself.
    if (!idle.GetName().empty()) {
        PaletteClassMonitor::Get();
        auto *status = new PaletteClassStatus();
        status->mAgentName = agentName;
        status->mpPrevious = last != nullptr && last->mState != PaletteClassStatus::eFinished ? last : nullptr;
        status->mGroupID = -1;
        status->mKey = key;
        status->mState = PaletteClassStatus::eWaiting;
        status->mPriority =
            status->mpPrevious != nullptr ? status->mpPrevious->mPriority + 1 : PaletteClassStatus::kFirstPriority;
        status->mDirectIdle = idle;
        status->mKind = PaletteClassStatus::eDirectIdle;
        ActingStatusStart(entry, status);
        return true;
    }
    ActingStatusStop(last);
    return true;
}

void ActingPaletteClass::StopStatusesWithKey(int32_t key) {
    static const Symbol sIdle("Style Idle"), sGuide("Style Guide");
    // Names first: a finishing status runs no request, but the walk stays on a stable list.
    std::vector<String> names;
    for (const auto &[name, entry] : ActingStatusMap())
        names.push_back(name);
    for (const String &name : names) {
        bool matched = false;
        // Index walk: nothing here adds to or removes from the array (the purge comes last).
        std::vector<PaletteClassStatus *> &statuses = ActingStatusMap()[name].mStatuses;
        for (size_t i = 0; i < statuses.size(); ++i) {
            PaletteClassStatus *status = statuses[i];
            if (status->mKey != key)
                continue;
            matched = true;
            // On a playing idle this normally starts a fade and leaves the status in eFadingOut.
            // Finish then closes it right away instead of waiting for Update to see zero
            // contribution, so the purge at the end can delete it.
            status->TransitionOut(-1.0f);
            if (status->mState != PaletteClassStatus::eFinished)
                status->Finish();
        }
        if (!matched)
            continue;
        const String agentName = ActorAgentMapper::GameActorToAgent(name);
        Agent *agent = Agent::FindAgent(Symbol(agentName));
        PropertySet *props = agent != nullptr ? agent->GetProperties() : nullptr;
        if (props == nullptr)
            continue;
        Style::SetStyleIdlesOn(props, false);
        props->SetKeyValue<String>(sIdle, String());
        props->SetKeyValue<String>(sGuide, String());
    }
    PurgeFinishedStatuses();
}

void ActingPaletteClass::DeleteAllStatuses() {
    for (auto &[name, entry] : ActingStatusMap()) {
        // Each destructor may reach its neighbours (they unlink): delete from a taken array, one
        // by one, while the rest still live.
        std::vector<PaletteClassStatus *> taken;
        taken.swap(entry.mStatuses);
        for (PaletteClassStatus *status : taken) {
            status->mpEntry = nullptr;
            delete status;
        }
    }
}

void ActingPaletteClass::PurgeFinishedStatuses() {
    // Hot: runs every frame. Only the agents that have a finished status are visited; each array
    // is compacted in place, keeping the order of the rest.
    std::vector<ActingStatusEntry *> &dirty = ActingStatusDirty();
    for (size_t d = 0; d < dirty.size(); ++d) {
        ActingStatusEntry *entry = dirty[d];
        entry->mbHasFinished = false;
        std::vector<PaletteClassStatus *> &statuses = entry->mStatuses;
        size_t kept = 0;
        const size_t n = statuses.size();
        for (size_t i = 0; i < n; ++i) {
            PaletteClassStatus *status = statuses[i];
            if (status->mState == PaletteClassStatus::eFinished) {
                // Must precede the delete: the flag is already cleared, so Detach would otherwise
                // put this entry on the dirty list again during the walk.
                status->mpEntry = nullptr;
                delete status;
            } else {
                statuses[kept++] = status;
            }
        }
        // The slots from `kept` on hold deleted or moved pointers. Of four statuses with the first
        // and third finished, the second and fourth now sit in slots 0 and 1.
        statuses.resize(kept);
    }
    dirty.clear();
}

// Keeps statuses from outliving the class they point to. The doomed ones leave the array first and
// are then deleted one by one, and a survivor that had one as predecessor takes over its priority.
// Finished statuses have a null class already, so they are left to the purge.
void ActingPaletteClass::DeleteStatusesOfClass(const ActingPaletteClass *paletteClass) {
    for (auto &[name, entry] : ActingStatusMap()) {
        std::vector<PaletteClassStatus *> doomed;
        size_t kept = 0;
        for (PaletteClassStatus *status : entry.mStatuses) {
            if (status->mpPaletteClass == paletteClass)
                doomed.push_back(status);
            else
                entry.mStatuses[kept++] = status;
        }
        entry.mStatuses.resize(kept);
        for (PaletteClassStatus *status : doomed) {
            status->mpEntry = nullptr;
            delete status;
        }
    }
}

ActingPaletteClass::PaletteClassMonitor &ActingPaletteClass::PaletteClassMonitor::Get() {
    static PaletteClassMonitor *sMonitor = new PaletteClassMonitor();
    return *sMonitor;
}

// ---- A status --------------------------------------------------------------------------------------

using ActingStatus = ActingPaletteClass::PaletteClassStatus;

// Listeners hold this status as a raw mpPrevious and must clear it while it is still readable, so
// they are told first. Detach then takes it off its own predecessor's list. No fade is started
// here, neither for this idle nor for the predecessor's.
ActingStatus::~PaletteClassStatus() {
    TellListeners();
    Detach();
}

// Null when the status has no class, as after Detach, or when the id names no group of it. The
// lookup is repeated on each call, so a group removed in the meantime leaves no stale pointer.
ActingPaletteGroup *ActingStatus::GetGroup() const {
    return mpPaletteClass != nullptr ? mpPaletteClass->FindPaletteGroupByUID(mGroupID) : nullptr;
}

void ActingStatus::AddListener(PaletteClassStatus *listener) {
    // Removing first keeps a listener listed once, since TransitionIn registers again when a
    // fading status is started anew.
    RemoveListener(listener);
    mListeners.push_back(listener);
}

void ActingStatus::RemoveListener(PaletteClassStatus *listener) {
    for (auto it = mListeners.begin(); it != mListeners.end(); ++it)
        if (*it == listener) {
            mListeners.erase(it);
            return;
        }
}

void ActingStatus::TellListeners() {
    // Each listener unregisters itself: walk a copy.
    const std::vector<PaletteClassStatus *> listeners = mListeners;
    for (PaletteClassStatus *listener : listeners)
        listener->OnPreviousFinished(this);
}

// The checks run in sequence, so a waiting status can start and reach ePlaying within one call if
// its contribution is already 1. In ePlaying and eFinished nothing happens.
void ActingStatus::Update() {
    if (mState == eWaiting)
        TransitionIn();
    if (mState == eFadingIn) {
        if (mpController != nullptr && std::fabs(mpController->GetContribution() - 1.0f) <= 0.000001f) {
            // The predecessor plays on at its lower priority until this idle has full weight, so
            // the agent is not left without an idle during the cross-fade. Only then is it sent
            // out, in a brief 0.01 fade.
            if (mpPrevious != nullptr)
                mpPrevious->TransitionOut(0.01f);
            mState = ePlaying;
        }
    } else if (mState == eFadingOut) {
        if (mpController != nullptr && std::fabs(mpController->GetContribution()) <= 0.000001f)
            Finish();
    }
}

// Gives a fixed 0.05 fade to one agent of one game when exactly one of the two class names begins
// with a lower-case b. From "bored" to "happy" answers true, from "bored" to "busy" false, as does
// a start with no predecessor or one after a direct idle.
bool ActingStatus::GetSpecialTransitionTime(float &out) const {
    out = 0.0f;
    if (!String(GameEngine::GetGameName()).StartsWith(String("BrackleFennet1")))
        return false;
    if (!mAgentName.EqualsNoCase(String("Fennet")))
        return false;
    if (mpPaletteClass == nullptr || mpPrevious == nullptr || mpPrevious->mpPaletteClass == nullptr)
        return false;
    const bool own = !mpPaletteClass->mName.empty() && mpPaletteClass->mName[0] == 'b';
    const bool previous = !mpPrevious->mpPaletteClass->mName.empty() && mpPrevious->mpPaletteClass->mName[0] == 'b';
    if (own == previous)
        return false;
    out = 0.05f;
    return true;
}

void ActingStatus::TransitionIn() {
    if (mState != eWaiting)
        return;
    ActingPaletteGroup *group = GetGroup();
    float t = -1.0f;
    // The in-override counts only when there is no idle to fade from. With a predecessor `t` stays
    // -1 and the two groups decide.
    if (mpPrevious == nullptr)
        t = ActingStatusPref(ActingStatusKeysOnce().mInOverride, -1.0f);
    if (ActingStatusIsMinusOne(t))
        t = ActingPaletteClass::GetTransitionTime(mpPrevious != nullptr ? mpPrevious->GetGroup() : nullptr, group);
    else
        ConsoleOut(2) << "Using the transition in override\n";
    float special = 0.0f;
    if (GetSpecialTransitionTime(special))
        t = special;
    if (mpPrevious != nullptr)
        mpPrevious->AddListener(this);
    // Keeps the fade above zero: a time of 0 or a negative override such as -0.5 becomes 0.00001,
    // which is practically instant but still passes through FadeIn and eFadingIn.
    if (t < 0.00001f)
        t = 0.00001f;
    AnimOrChore idle;
    // A direct idle wins over the group's. With neither, `idle` stays empty, PlayOn answers null
    // and the last block of this method takes over.
    if (!mDirectIdle.GetName().empty())
        idle = mDirectIdle;
    else if (group != nullptr)
        idle = group->mIdle;
    // The agent is looked up once for both the idle and its talking idle.
    Agent *agent = Agent::FindAgent(mpEntry != nullptr ? mpEntry->GetAgentSymbol(mAgentName) : Symbol(mAgentName));
    mpController = PlayOn(agent, mAgentName, idle, mPriority, mhStyleGuide, t);
    if (mpController != nullptr)
        mState = eFadingIn;
    // Done even when no idle could be started. Without a group an empty value is written, so the
    // talking idle of an earlier group does not linger.
    if (agent != nullptr)
        if (PropertySet *props = agent->GetProperties())
            props->SetKeyValue<AnimOrChore>(ActingStatusKeysOnce().mTalkingIdle,
                                            group != nullptr ? group->mTalkingIdle : AnimOrChore());
    // In step with the idle it replaces. A previous idle of no length has no phase to match.
    if (mpController != nullptr && mpPrevious != nullptr && mpPrevious->mpController != nullptr &&
        mpPrevious->mpController->GetLength() > 0.0f)
        mpController->SetTimePercent(mpPrevious->mpController->GetTime() / mpPrevious->mpController->GetLength());
    // Still waiting means there is no controller to fade in, so the predecessor is sent out now.
    // The status counts as playing without a controller, and a later TransitionOut finishes it at
    // once.
    if (mState == eWaiting) {
        if (mpPrevious != nullptr)
            mpPrevious->TransitionOut(0.01f);
        mState = ePlaying;
    }
}

Ptr<PlaybackController> ActingStatus::Play(const String &agentName, const AnimOrChore &idle, int32_t priority,
                                           const Handle<StyleGuide> &guide, float fadeIn) {
    return PlayOn(Agent::FindAgent(Symbol(agentName)), agentName, idle, priority, guide, fadeIn);
}

Ptr<PlaybackController> ActingStatus::PlayOn(Agent *agent, const String &agentName, const AnimOrChore &idle,
                                             int32_t priority, const Handle<StyleGuide> &guide, float fadeIn) {
    if (ChoreResource::IsObjectPresent(idle.mhAnim)) {
        Animation *animation = idle.mhAnim.GetObject();
        if (agent == nullptr) {
            ConsoleOut(0) << "ActingPaletteClass::PaletteClassStatus::TransitionIn::local::Play"
                          << " Error, unable to find agent: " << agentName << "\n";
            return Ptr<PlaybackController>();
        }
        AnimationManager *manager = animation != nullptr ? AnimationManager::GetOrCreate(agent) : nullptr;
        if (manager == nullptr)
            return Ptr<PlaybackController>();
        manager->SetAgent(agent);
        Ptr<PlaybackController> controller(PlaybackController::New());
        if (HandleObjectInfo *record = guide.GetHandleObjectInfo())
            controller->AddHeldHandle(record);
        controller->SetLength(animation->mLength);
        controller->SetPriority(priority);
        manager->ApplyAnimation(controller.get(), animation, ~0u, 0, 0);
        controller->SetName(Symbol(idle.mhAnim.GetObjectName()));
        controller->Play();
        controller->FadeIn(fadeIn, PlaybackController::eFadeLinear);
        controller->SetFlags(PlaybackController::eLooping);
        return controller;
    }
    if (ChoreResource::IsObjectPresent(idle.mhChore)) {
        Chore *chore = idle.mhChore.GetObject();
        if (chore == nullptr)
            return Ptr<PlaybackController>();
        // A missing agent plays the chore with no actor map at all (nothing is said).
        Map<String, String> remap;
        if (agent != nullptr) {
            // The three spellings are separate keys that all lead to this agent, so one chore can
            // serve as the idle of different agents.
            remap[String("default")] = agent->mName;
            remap[String("Default")] = agent->mName;
            remap[String("DEFAULT")] = agent->mName;
        }
        Ptr<PlaybackController> controller(PlaybackController::New());
        if (HandleObjectInfo *record = guide.GetHandleObjectInfo())
            controller->AddHeldHandle(record);
        chore->CreateInstance(priority, &remap, controller);
        controller->Play();
        controller->FadeIn(fadeIn, PlaybackController::eFadeLinear);
        controller->SetFlags(PlaybackController::eLooping);
        return controller;
    }
    return Ptr<PlaybackController>();
}

// A positive time starts a fade and leaves the finish to Update; -1 asks for the group's own time,
// and 0 stops the controller and finishes now. A status already in eFadingOut fails the first
// test, so a second call cuts its fade short and finishes it.
void ActingStatus::TransitionOut(float fade) {
    if (mpController != nullptr && (mState == eFadingIn || mState == ePlaying)) {
        if (ActingStatusIsMinusOne(fade))
            fade = ActingPaletteClass::GetTransitionTime(GetGroup(), nullptr);
        if (fade > 0.0f) {
            mpController->FadeOut(fade, PlaybackController::eFadeLinear);
            mState = eFadingOut;
            return;
        }
        mpController->Stop();
        mpController->DoPlaybackEnd();
    }
    Finish();
}

// Passes the end down the chain. A predecessor that is still playing starts a 0.01 fade, while one
// already fading out finishes at once and, through OnPreviousFinished, sets mpPrevious here to
// null. That is why Detach tests the pointer again.
void ActingStatus::Finish() {
    if (mpPrevious != nullptr)
        mpPrevious->TransitionOut(0.01f);
    mState = ePlaying;
    TellListeners();
    Detach();
}

// Runs a second time when a finished status is deleted, and the null checks make that repeat
// harmless. It does not tell the listeners, so TellListeners has to come before it.
void ActingStatus::Detach() {
    if (mpPrevious != nullptr)
        mpPrevious->RemoveListener(this);
    mpPrevious = nullptr;
    mState = eFinished;
    mpController = nullptr;
    mpPaletteClass = nullptr;
    // The flag lists the entry once, however many of its statuses finish before the next purge.
    if (mpEntry != nullptr && !mpEntry->mbHasFinished) {
        mpEntry->mbHasFinished = true;
        ActingStatusDirty().push_back(mpEntry);
    }
}

// Taking over the priority keeps the numbers from climbing with each change of idle. With 5, 6 and
// 7 stacked, the end of the first turns 6 into 5; the third stays at 7 until its own predecessor
// ends, then takes 5 as well.
void ActingStatus::OnPreviousFinished(PaletteClassStatus *previous) {
    mPriority = previous->mPriority;
    if (mpController != nullptr)
        mpController->SetPriority(mPriority);
    previous->RemoveListener(this);
    if (mpPrevious == previous)
        mpPrevious = nullptr;
}
