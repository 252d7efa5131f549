// The chore player, exchange, chore and idle node instances.
#include "Dialog/GraphRuntime/DlgChorePlayer.h"

#include "Animation/Idles/IdleManager.h"
#include "Animation/Values/KeyframedValue.h"
#include "Core/Console.h"
#include "Dialog/Graph/DlgNodeExchange.h"
#include "Dialog/GraphRuntime/DlgManager.h"
#include "Resource/ObjCache/HandleObjectInfo.h"

namespace {
// While a chore instance is made, the lines it starts at once (voices, subtitles) learn which
// dialog instance they belong to.
class DlgPlaybackInstanceScope {
public:
    explicit DlgPlaybackInstanceScope(int32_t id) {
        if (DlgManager *manager = GetDlgManager())
            manager->SetPlaybackInstanceID(id);
    }
    // Resets to kNoInstance and not to the id set before, so scopes must not be nested: the end of
    // an inner one would leave the outer without an id.
    ~DlgPlaybackInstanceScope() {
        if (DlgManager *manager = GetDlgManager())
            manager->SetPlaybackInstanceID(DlgManager::kNoInstance);
    }
    // A copy would reset the id when it is destroyed, while the first scope is still in use.
    DlgPlaybackInstanceScope(const DlgPlaybackInstanceScope &) = delete;
    DlgPlaybackInstanceScope &operator=(const DlgPlaybackInstanceScope &) = delete;
};

// Must not be given null; the callers test the controller first.
bool DlgControllerFinished(const PlaybackController *controller) {
    return controller->TestFlags(PlaybackController::eFinished);
}
} // namespace

// ---- Chore player -------------------------------------------------------------------------------

DlgNodeInstanceChorePlayer::~DlgNodeInstanceChorePlayer() { mpController = nullptr; }

void DlgNodeInstanceChorePlayer::Pause() {
    if (PlaybackController *controller = mpController.get())
        controller->Pause();
}

// Plays only a controller that is really paused, so Resume does not restart one that has finished.
void DlgNodeInstanceChorePlayer::Resume() {
    if (PlaybackController *controller = mpController.get(); controller != nullptr &&
                                                            controller->TestFlags(PlaybackController::ePaused))
        controller->Play();
}

void DlgNodeInstanceChorePlayer::OnStop() {
    // This second hold keeps the controller alive through Stop and Kill, even if mpController is
    // dropped meanwhile.
    Ptr<PlaybackController> controller = mpController;
    if (controller.get() == nullptr)
        return;
    // A controller that ended by itself only needs to be released.
    if (!DlgControllerFinished(controller.get())) {
        controller->Stop();
        controller->Kill();
    }
    mpController = nullptr;
}

// Makes a controller, stores it in mpController and starts the chore's instance on it. False means
// that no controller could be made and nothing was attached, so a generated chore still belongs to
// the caller.
bool DlgNodeInstanceChorePlayer::CreateChoreInstance(Chore *chore, int32_t priority, const Map<String, String> *remap,
                                                     Chore *attachGenerated) {
    // Lives until the return, so it covers the CreateInstance call below.
    DlgPlaybackInstanceScope scope(GetID());
    Ptr<PlaybackController> controller(PlaybackController::New());
    if (controller.get() == nullptr)
        return false;
    mpController = controller;
    if (attachGenerated != nullptr) {
        controller->SetFlags(PlaybackController::eGeneratedChore);
        // Attached under a fixed name, by which the exchange's OnStop and destructor find the
        // generated chore again.
        controller->AddObjData<Chore>(attachGenerated, Symbol(DlgNodeInstanceExchange::kGeneratedChoreName));
    }
    chore->CreateInstance(priority, remap, controller);
    return true;
}

// Looks at the first resource of each agent whose name ends in ".scene". The last sample read
// wins: samples at 1.5 and 4.0 leave mCrossfadeTime at 4.0. If nothing fits, the value stays as it
// was.
void DlgNodeInstanceChorePlayer::FindCrossfadeTime() {
    Handle<Chore> handle = GetChore();
    Chore *chore = handle.GetObject();
    if (chore == nullptr)
        return;
    static const Symbol sCrossfade("Chore Crossfade");
    for (int32_t i = 0; i < chore->GetNumAgents(); ++i) {
        ChoreAgent *agent = chore->GetChoreAgent(i);
        if (agent == nullptr || !agent->GetAgentName().EndsWith(String(".scene")))
            continue;
        if (agent->GetNumResources() == 0)
            continue;
        const int32_t index = agent->GetResourceIndex(0);
        if (index < 0 || index >= chore->GetNumResources())
            continue;
        ChoreResource *resource = chore->GetResource(index);
        auto *value = resource != nullptr ? dynamic_cast<KeyframedValue<bool> *>(resource->FindControlValue(sCrossfade))
                                          : nullptr;
        if (value == nullptr)
            continue;
        for (int32_t k = 0; k < value->mSamples.mSize; ++k)
            mCrossfadeTime = value->mSamples[k].mTime;
    }
}

void DlgNodeInstanceChorePlayer::CheckCrossfade() {
    PlaybackController *controller = mpController.get();
    // A time of 0 means no crossfade, and until the controller's time reaches the crossfade time
    // nothing happens.
    if (controller == nullptr || !(mCrossfadeTime > 0.0f) || mCrossfadeTime > controller->GetTime())
        return;
    // Zeroed so that the crossfade is triggered only once.
    mCrossfadeTime = 0.0f;
    // The node completes while its chore is still playing, so the dialog can move on during the
    // fade.
    mState = eNodeStateComplete;
    // One step up places the fading chore above another started at the same original priority.
    controller->SetPriority(controller->GetPriority() + 1);
    // The fade fills the time that is left: with length 10 and time 8 it takes 2 seconds.
    controller->FadeOut(controller->GetLength() - controller->GetTime(), 0);
}

// Called on each step while the node is running. The node completes at the crossfade, at the end
// of the chore or when the controller is gone, whichever comes first.
void DlgNodeInstanceChorePlayer::PlayingStep() {
    CheckCrossfade();
    if (PlaybackController *controller = mpController.get(); controller != nullptr && DlgControllerFinished(controller)) {
        OnStop();
        mState = eNodeStateComplete;
    } else if (controller == nullptr) {
        // Nothing plays any more (a stop from outside dropped it): nothing to wait for.
        mState = eNodeStateComplete;
    }
}

// ---- Exchange -----------------------------------------------------------------------------------

DlgNodeInstanceExchange::~DlgNodeInstanceExchange() {
    // The generated chore lives on its controller; its handle record is nobody's any more.
    if (PlaybackController *controller = mpController.get())
        if (Chore *chore = controller->GetObjData<Chore>(Symbol(kGeneratedChoreName), false))
            chore->SetOwnerInfo(nullptr);
}

Handle<Chore> DlgNodeInstanceExchange::GetChore() {
    auto *exchange = dynamic_cast<DlgNodeExchange *>(GetNode());
    return exchange != nullptr ? exchange->mhChore : Handle<Chore>();
}

// Gives an empty handle when the node is not an exchange or has no line entry. Otherwise the
// caller must either attach the new chore to a controller or delete it, as Execute does.
Handle<Chore> DlgNodeInstanceExchange::GenerateTempChore() {
    auto *exchange = dynamic_cast<DlgNodeExchange *>(GetNode());
    if (exchange == nullptr)
        return Handle<Chore>();
    DCArray<int> ids;
    if (exchange->CollectEntryIDs(DlgNodeExchange::Entry::eLine, ids) == 0)
        return Handle<Chore>();
    auto *chore = new Chore();
    chore->SetLength(100.0f);
    // The lines' speakers would be asked of the actor-agent map here; the answer changes nothing
    // in the chore, so it is not asked.
    chore->SetLength(-1.0f);
    return Chore::WrapUnnamed(chore);
}

int32_t DlgNodeInstanceExchange::Execute() {
    if (OpeningStep())
        return mState;
    if (EvaluationStep())
        return mState;
    if (mState == eNodeStateNew) {
        CountVisitOfNode();
        // Set to complete in advance, so that every early return ends the node; only a controller
        // in place turns it to running.
        mState = eNodeStateComplete;
        auto *exchange = dynamic_cast<DlgNodeExchange *>(GetNode());
        if (exchange == nullptr)
            return mState;
        Handle<Chore> authored = exchange->mhChore;
        // The authored chore has precedence, and a chore is generated only when that one has no
        // object.
        if (Chore *chore = authored.GetObject()) {
            CreateChoreInstance(chore, kExchangePriority, &DlgExchangeChoreAgentRemap::Get(), nullptr);
        } else {
            Handle<Chore> generated = GenerateTempChore();
            if (Chore *temp = generated.GetObject()) {
                if (!CreateChoreInstance(temp, kExchangePriority, nullptr, temp)) {
                    // No controller took the chore, so it is destroyed here. It is detached from
                    // its handle record and the handle is cleared first, so that neither refers to
                    // a deleted chore.
                    temp->SetOwnerInfo(nullptr);
                    generated.Clear();
                    delete temp;
                } else {
                    String line("Generating temp chore for Dialog Exchange Node \"");
                    line += GetDlgHandle().GetObjectName();
                    // A node name is a Symbol and keeps no text.
                    line += ": \"\n";
                    ConsoleOut(0) << line;
                }
            }
            // On success the chore lives on through the controller, so this handle is no longer
            // needed.
            generated.Clear();
        }
        if (PlaybackController *controller = mpController.get()) {
            // PlayingStep waits for the finished flag, so an exchange must not loop.
            controller->ClearFlags(PlaybackController::eLooping);
            controller->Play();
            // Reads the authored chore through GetChore, so a generated chore gets no crossfade
            // time.
            FindCrossfadeTime();
            mState = eNodeStateRunning;
        }
        return mState;
    }
    if (mState == eNodeStateRunning)
        PlayingStep();
    return mState;
}

// Differs from the chore player's version in two ways: the controller is flagged eTimeSetByScript
// before it stops, and a generated chore is detached from its handle record.
void DlgNodeInstanceExchange::OnStop() {
    Ptr<PlaybackController> controller = mpController;
    if (controller.get() == nullptr)
        return;
    if (!DlgControllerFinished(controller.get())) {
        controller->SetFlags(PlaybackController::eTimeSetByScript);
        controller->Stop();
        controller->Kill();
    }
    // Done through the local hold, while the controller with its attached chore still exists. This
    // applies to finished controllers too.
    if (Chore *chore = controller->GetObjData<Chore>(Symbol(kGeneratedChoreName), false))
        chore->SetOwnerInfo(nullptr);
    mpController = nullptr;
}

// ---- Chore node ---------------------------------------------------------------------------------

Handle<Chore> DlgNodeInstanceChore::GetChore() {
    auto *node = dynamic_cast<DlgNodeChore *>(GetNode());
    return node != nullptr ? node->mChore : Handle<Chore>();
}

int32_t DlgNodeInstanceChore::Execute() {
    if (OpeningStep())
        return mState;
    if (EvaluationStep())
        return mState;
    if (mState == eNodeStateNew) {
        CountVisitOfNode();
        mState = eNodeStateComplete;
        auto *node = dynamic_cast<DlgNodeChore *>(GetNode());
        Handle<Chore> handle = GetChore();
        Chore *chore = handle.GetObject();
        if (node == nullptr || chore == nullptr)
            return mState;
        // The node's settings are read before the instance is made, so nothing below depends on
        // the node still being loaded.
        const int32_t priority = node->mPriority;
        const bool looping = node->mLooping;
        // Only a chore flagged eFade is faded in; 0 selects the plain start below.
        const float fadeIn = chore->mFlags.Test(Chore::eFade) ? kChoreFadeInSeconds : 0.0f;
        if (!CreateChoreInstance(chore, priority, nullptr, nullptr))
            return mState;
        PlaybackController *controller = mpController.get();
        // Written both ways, so the node's setting replaces whatever the flag was after the
        // instance was made.
        if (looping)
            controller->SetFlags(PlaybackController::eLooping);
        else
            controller->ClearFlags(PlaybackController::eLooping);
        // FadeIn is called in place of Play, not in addition to it.
        if (fadeIn > 0.0f)
            controller->FadeIn(fadeIn, 0);
        else
            controller->Play();
        FindCrossfadeTime();
        mState = eNodeStateRunning;
        return mState;
    }
    if (mState == eNodeStateRunning)
        PlayingStep();
    return mState;
}

// ---- Idle node ----------------------------------------------------------------------------------

int32_t DlgNodeInstanceIdle::Execute() {
    if (OpeningStep())
        return mState;
    const int32_t mode = GetMode();
    // Counting mode records the visit but starts no idle.
    if (mode == eDlgModeEvaluateCounting && mState == eNodeStateNew)
        CountVisitOfNode();
    if (mode == eDlgModePlay && mState == eNodeStateNew) {
        CountVisitOfNode();
        if (auto *idle = dynamic_cast<DlgNodeIdle *>(GetNode())) {
            // The group is named after the context's id, for example "DlgContext12" for id 12, so
            // contexts with different ids use different groups.
            String name("DlgContext");
            name.AppendInt(GetID());
            IdleManager *manager = IdleManager::Get();
            Ptr<IdleGroup> group = manager != nullptr ? manager->GetOrCreateGroup(Symbol(name), true) : nullptr;
            // A missing manager or group leads to a null slot, and the node then completes without
            // an idle.
            Ptr<IdleInstance> slot = group.get() != nullptr ? group->GetOrCreateInstance(idle->mIdleSlot, true) : nullptr;
            if (group.get() == nullptr)
                ConsoleOut(0) << "Warning, Idle Node Instance unable to find idle group.  Not initiating idle...\n";
            if (slot.get() != nullptr) {
                // Style and time are overridden independently. With only the style overridden to
                // 3, PlayIdle gets style 3 and time -1.0; with neither, it gets 1 and -1.0.
                const int32_t style =
                    idle->mOverrideOptionStyle == DlgNodeIdle::eOverride ? idle->mTransitionStyleOverride : 1;
                const float time =
                    idle->mOverrideOptionTime == DlgNodeIdle::eOverride ? idle->mTransitionTimeOverride : -1.0f;
                const Handle<Chore> chore = idle->mhIdle;
                slot->PlayIdle(chore, style, time);
            }
        }
    }
    // The node does not wait for the idle: it completes in the same step in every mode, and the
    // slot is left to play on.
    mState = eNodeStateComplete;
    return mState;
}
