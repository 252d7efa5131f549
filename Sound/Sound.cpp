// Sounds: channels that follow their playback controllers, the global list and its frame step,
// the channel callback, and operation 3 of sound data (a sound resource of a playing chore).
#include "Sound/Sound.h"

#include <climits>
#include <cmath>
#include <cstdio>

#include "Animation/Chores/ChoreAgentInst.h"
#include "Animation/Chores/ChoreResource.h"
#include "Animation/Playback/Animation.h"
#include "Animation/Playback/PlaybackController.h"
#include "Animation/Values/AnimationValueInterfaceBase.h"
#include "Core/Containers/Function.h"
#include "Core/Reflection/ComputedValue.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Timer.h"
#include "GameApp/Platform.h"
#include "Platform/Sync/CriticalSection.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Scene/Agent.h"
#include "Scene/Scene.h"

namespace {

using StopListener = Method1<Sound, PlaybackController, Ptr<Sound>>;

constexpr uint32_t kTimeChangedFlags = PlaybackController::eTimeSetByScript | PlaybackController::eTimeSetByOwner;
constexpr float kSilent = 1e-7f;

// The sound whose walk of the list is under way next, moved on when that sound goes.
Sound *gWalkNext = nullptr;
uint32_t gNextSerial = 1;
bool gSerialWrapped = false;

} // namespace

LinkedList<Sound, 0> &Sound::GetList() {
    static LinkedList<Sound, 0> sList;
    return sList;
}

uint32_t Sound::NextSerial() {
    for (;;) {
        const uint32_t serial = gNextSerial++;
        if (gNextSerial == 0) {
            gNextSerial = 1;
            gSerialWrapped = true;
        }
        if (!gSerialWrapped)
            return serial;
        // Once the counter went round, a serial is taken only when no live sound has it.
        bool taken = false;
        for (Sound *s = GetList().GetHead(); s != nullptr && !taken; s = LinkedList<Sound, 0>::Next(s))
            taken = s->mSerial == serial;
        if (!taken)
            return serial;
    }
}

Sound::Sound() : mSerial(NextSerial()) { GetList().AddTail(this); }

Sound::Sound(const Sound &other)
    : ListNode<Sound, 0>(), mhData(other.mhData), mPitch(other.mPitch), mGeneration(other.mGeneration),
      mStartCount(other.mStartCount), mbEnded(other.mbEnded), mpPitchValue(other.mpPitchValue), mSerial(NextSerial()) {
    GetList().AddTail(this);
    // The copy holds the controller but does not listen to it: the original's listener is the
    // one the controller's end reaches; the copy lets go of it when destroyed.
    mpController = other.mpController;
}

Sound::~Sound() {
    if (gWalkNext == this)
        gWalkNext = LinkedList<Sound, 0>::Next(this);
    Release();
    GetList().Remove(this);
    mhData.Clear();
    DropController();
}

void Sound::DropController() {
    if (PlaybackController *controller = mpController.get()) {
        if (mpStopListener != nullptr) {
            controller->mStopCallbacks.Remove(mpStopListener);
            delete mpStopListener;
        }
    }
    mpStopListener = nullptr;
    mpController = nullptr;
}

void Sound::SetSoundData(const Handle<SoundData> &data) { mhData = data; }

void Sound::SetPlaybackController(PlaybackController *controller) {
    DropController();
    mpController = controller;
    if (controller == nullptr)
        return;
    auto *listener = new StopListener(this, &Sound::OnControllerStop);
    controller->mStopCallbacks.AddTail(listener);
    mpStopListener = listener;
    controller->SetFlags(PlaybackController::eTimeSetByScript);
    ApplyChannelSettings();
}

void Sound::OnControllerStop(PlaybackController *controller) {
    Release();
    Ptr<PlaybackController> keep(controller);
    mpController = nullptr;
    if (mpStopListener != nullptr && controller != nullptr) {
        controller->mStopCallbacks.Remove(mpStopListener);
        delete mpStopListener;
    }
    mpStopListener = nullptr;
}

void Sound::Release() {
    Stop();
    if (HandleObjectInfo *record = mhData.GetHandleObjectInfo())
        if (record->GetObjectPointer() != nullptr)
            mhData.Clear();
    mpPitchValue = nullptr;
}

bool Sound::IsVoiceLine() const {
    return mpController && mpController->TestFlags(PlaybackController::eVoice);
}

bool Sound::RootTimeUntouched() const {
    Ptr<PlaybackController> root = mpController->GetRootController();
    return !root || !root->TestFlags(kTimeChangedFlags);
}

SoundSystem::SoundCategory Sound::GetCategory() const {
    if (!mpController)
        return SoundSystem::eCategorySound;
    const Flags flags(mpController->GetFlags());
    if (flags.Test(PlaybackController::eVoice))
        return SoundSystem::eCategoryVoice;
    if (flags.Test(PlaybackController::eMusic))
        return SoundSystem::eCategoryMusic;
    if (flags.Test(PlaybackController::eAmbient))
        return SoundSystem::eCategoryAmbient;
    return SoundSystem::eCategorySound;
}

Symbol Sound::GetAnonName() const {
    char text[16];
    std::snprintf(text, sizeof text, "anon%08X", mSerial);
    return Symbol(text);
}

Sound *Sound::AttachAnon(PlaybackController *controller, Sound *sound) {
    if (controller == nullptr || sound == nullptr)
        return sound;
    return controller->AddObjData<Sound>(sound, sound->GetAnonName());
}

void Sound::SetPitch(float pitch) {
    if (std::isnan(pitch))
        return;
    mPitch = pitch < kMinPitch ? kMinPitch : (pitch > kMaxPitch ? kMaxPitch : pitch);
}

// ---- Starting and stopping ------------------------------------------------------------------------

void Sound::Start() {
    PlatformCriticalSectionLock lock(SoundSystem::GetSoundLock());
    FMOD::System *system = SoundSystem::GetSystem();
    SoundData *data = mhData.GetObject();
    if (mpChannel != nullptr || data == nullptr || system == nullptr)
        return;
    // Make sure the data has its playable sound.
    data->CreateImpl();
    // A newer sound took the data.
    if (mGeneration >= 0 && data->GetStartGeneration() >= mGeneration)
        return;
    // A voice line plays once.
    if (IsVoiceLine() && mStartCount == 1 && mbEnded)
        return;
    // No playable sound: nothing to start.
    FMOD::Sound *sound = data->GetFmodSound();
    if (sound == nullptr)
        return;
    // The use is counted before the channel plays: a refused use (a stream played too often)
    // starts nothing, and is never ended.
    if (!data->BeginUse())
        return;
    // This start's generation, newer than any before on the same data.
    if (mGeneration == -1)
        mGeneration = data->GetStartGeneration() + 1;
    // Keep the data while it plays.
    const uint32_t flags = data->GetFlags();
    data->SetFlags(flags | SoundData::eFlagKeep);
    FMOD::Channel *channel = nullptr;
    const FMOD_RESULT played = system->playSound(FMOD_CHANNEL_FREE, sound, true, &channel);
    data->SetFlags(data->GetFlags() & ~SoundData::eFlagKeep);
    if (played != FMOD_OK || channel == nullptr) {
        data->EndUse(IsVoiceLine());
        return;
    }
    // Take the channel and count this use of the data.
    mpChannel = channel;
    mbUseCounted = true;
    ++mStartCount;
    data->SetStartGeneration(mGeneration);
    // The channel tells us when it ends.
    channel->setUserData(this);
    channel->setCallback(&Sound::ChannelCallback);
    ApplyChannelSettings();
}

void Sound::Stop() {
    PlatformCriticalSectionLock lock(SoundSystem::GetSoundLock());
    // Nothing playing: nothing to stop.
    mbStopRequested = false;
    if (mpChannel == nullptr)
        return;
    SoundData *data = mhData.GetObject();
    // Ask the channel whether it still plays.
    bool playing = false;
    const FMOD_RESULT asked = mpChannel->isPlaying(&playing);
    bool finished = !playing;
    if (asked != FMOD_ERR_INVALID_HANDLE && asked != FMOD_ERR_CHANNEL_STOLEN) {
        // The channel no longer calls back into this sound.
        mpChannel->setCallback(nullptr);
        mpChannel->setUserData(nullptr);
        if (playing) {
            if (IsVoiceLine() && RootTimeUntouched() && data != nullptr &&
                mpController->GetCurrentTime() > data->GetLength() - 0.05f)
                finished = true; // the end of the line plays out
            else
                mpChannel->stop();
        }
    }
    if (data != nullptr) {
        // The data's last start is no longer ours.
        if (data->GetStartGeneration() == mGeneration)
            data->SetStartGeneration(-1);
        // A voice line that played to its end stays loaded.
        if (mbUseCounted) {
            const uint32_t flags = data->GetFlags();
            if (finished)
                data->SetFlags(flags | SoundData::eFlagKeep);
            data->EndUse(IsVoiceLine());
            if (finished)
                data->SetFlags(data->GetFlags() & ~SoundData::eFlagKeep);
        }
    }
    mbUseCounted = false;
    // The channel is gone.
    mpChannel = nullptr;
}

FMOD_RESULT Sound::ChannelCallback(FMOD::Channel *channel, FMOD_CHANNEL_CALLBACKTYPE type, void *data1, void *) {
    PlatformCriticalSectionLock lock(SoundSystem::GetSoundLock());
    void *user = nullptr;
    if (channel == nullptr || channel->getUserData(&user) != FMOD_OK || user == nullptr)
        return FMOD_OK;
    Sound *sound = static_cast<Sound *>(user);
    if (type == FMOD_CHANNEL_CALLBACKTYPE_END) {
        sound->mbEnded = true;
        sound->Stop();
    } else if (type == FMOD_CHANNEL_CALLBACKTYPE_VIRTUALVOICE && data1 == reinterpret_cast<void *>(1)) {
        Platform::DebugPrintf("A sound has become emulated!\n");
        sound->mbStopRequested = true;
    }
    return FMOD_OK;
}

// ---- Channel settings -------------------------------------------------------------------------------

namespace {

// The channel's room level (-10000 none, 0 all) of a reverb level. The level is a float the
// scene's properties hold: a room beyond what an int holds keeps its sign (all or nothing is
// sent), and a level that is not a number sends nothing.
int RoomOfLevel(float level) {
    const float room = (1.0f - level) * -10000.0f;
    constexpr float kIntRange = 2147483648.0f; // 2^31
    if (std::isnan(room))
        return -10000;
    if (room >= kIntRange)
        return INT_MAX;
    if (room < -kIntRange)
        return INT_MIN;
    return static_cast<int>(room);
}

} // namespace

void Sound::ApplyChannelSettings() {
    if (!mpController || mpChannel == nullptr)
        return;
    PlaybackController *c = mpController.get();
    // Loop with the controller.
    mpChannel->setLoopCount(c->TestFlags(PlaybackController::eLooping) ? -1 : 0);
    // Play in the category's channel group.
    const SoundSystem::SoundCategory category = GetCategory();
    if (FMOD::ChannelGroup *group = SoundSystem::GetGroup(category))
        mpChannel->setChannelGroup(group);
    // Music and ambience are never in the room.
    float level = 1.0f;
    bool reverb = false;
    if (category != SoundSystem::eCategoryMusic && category != SoundSystem::eCategoryAmbient) {
        reverb = true;
        if (Scene *scene = c->GetTimeScaleOwner()) {
            Agent *agent = scene->GetSceneAgent();
            PropertySet *props = agent != nullptr ? agent->GetProperties() : nullptr;
            int32_t preset = 0;
            float scale = 1.0f;
            if (props != nullptr) {
                props->GetKeyValue<int32_t>(Symbol("Scene Audio Reverb"), preset, 1);
                props->GetKeyValue<float>(Symbol("Scene Audio Reverb Scale"), scale, 1);
            }
            reverb = preset != -1;
            level = scale;
        } else {
            reverb = IsVoiceLine();
        }
    }
    // A sound without reverb sends none.
    if (!reverb)
        level = 0.0f;
    // The channel's reverb send.
    FMOD_REVERB_CHANNELPROPERTIES properties;
    properties.Direct = 0;
    properties.Room = RoomOfLevel(level);
    properties.Flags = 0x17;
    mpChannel->setReverbProperties(&properties);
}

// ---- The frame ------------------------------------------------------------------------------------

void Sound::Update() {
    PlaybackController *c = mpController.get();
    // No controller or no data: nothing to update.
    HandleObjectInfo *record = mhData.GetHandleObjectInfo();
    if (c == nullptr || record == nullptr)
        return;
    if (!record->IsUsable())
        return;
    SoundData *data = mhData.GetObject();
    if (data == nullptr)
        return;
    // A contribution that is not a number or is negative is silence.
    float volume = c->GetLiveContribution();
    if (!(volume > 0.0f))
        volume = 0.0f;
    const bool voice = IsVoiceLine();
    if (voice) {
        if (volume > kSilent)
            volume = 1.0f;
        else if (mpChannel != nullptr && RootTimeUntouched() && c->GetCurrentTime() > data->GetLength() - 0.65f)
            return; // the end of the line plays out untouched
    }
    // A slowed game silences the sound unless it plays in real time.
    float factor = FrameTimer::Get().GetTimeScale();
    if (Scene *owner = c->GetTimeScaleOwner())
        factor *= owner->mTimeScale;
    if (!c->TestFlags(PlaybackController::eRealTime) && factor < 0.9f)
        volume = 0.0f;
    if (!(factor >= 0.01f) || volume < 0.01f)
        volume = 0.0f;
    // The category group's volume.
    float groupVolume = 1.0f;
    if (FMOD::ChannelGroup *group = SoundSystem::GetGroup(GetCategory()))
        group->getVolume(&groupVolume);
    if (volume == 0.0f || groupVolume == 0.0f) {
        Stop();
        return;
    }
    // How late in the sound a start is still allowed: most of it, or a quarter of a short one.
    const float length = data->GetLength();
    float lead = 0.95f;
    if (length < 1.0f) {
        lead = length * 0.25f * 0.95f;
        if (lead < 0.02f)
            lead = 0.02f;
    }
    // A one-shot sound never starts late.
    if (c->TestFlags(PlaybackController::eLooping) || voice) {
        Start();
    } else {
        float window = length * lead;
        const float frames = 2.0f * FrameTimer::Get().GetFrameTime();
        if (frames > window)
            window = frames;
        if (window > c->GetCurrentTime())
            Start();
    }
    // No channel: nothing to set.
    if (mpChannel == nullptr)
        return;
    float channelVolume = 0.0f;
    const FMOD_RESULT read = mpChannel->getVolume(&channelVolume);
    if (read == FMOD_ERR_CHANNEL_STOLEN || read == FMOD_ERR_INVALID_HANDLE) {
        // The layer gave the channel to another sound, or it ended: it is gone.
        Stop();
        return;
    }
    // The controller's volume.
    mpChannel->setVolume(volume);
    // Move the channel to the controller's time when a script set it, and always for a sound on game time.
    bool resync = c->TestFlags(kTimeChangedFlags);
    if (!voice && !c->TestFlags(PlaybackController::eRealTime))
        resync = true;
    if (resync && volume > kSilent && mPitch == 1.0f && channelVolume >= kSilent) {
        const float time = c->GetCurrentTime();
        if (std::fabs(time - GetChannelTime()) > 0.65f) {
            const bool loopWindow = c->TestFlags(PlaybackController::eLooping) && time >= 0.95f * length &&
                                    time <= 1.05f * length;
            if (!loopWindow && time >= 0.0f) {
                // A data's length may be up to 0xFFFFFFFF ms, which a float rounds up past 32 bits.
                const float milliseconds = time * 1000.0f;
                unsigned int position =
                    milliseconds >= 4294967296.0f ? 0xFFFFFFFFu : static_cast<unsigned int>(milliseconds);
                unsigned int lengthMs = 0;
                if (FMOD::Sound *sound = data->GetFmodSound())
                    sound->getLength(&lengthMs, FMOD_TIMEUNIT_MS);
                if (lengthMs > 0 && position >= lengthMs - 1)
                    position = lengthMs - 1;
                mpChannel->setPosition(position, FMOD_TIMEUNIT_MS);
            }
        }
    }
    // The script's time setting has been taken.
    c->ClearFlags(PlaybackController::eTimeSetByScript);
    // Pitch from the animated pitch value.
    if (mpPitchValue != nullptr) {
        ComputedValue<float> out;
        out.mValue = 0.0f;
        out.mAdditiveValue = 0.0f;
        out.mContribution = 0.0f;
        out.mBlendFactor = 1.0f;
        mpPitchValue->ComputeValue(&out, c->GetCurrentTime(), 1.0f);
        SetPitch(mPitch + (out.mValue - mPitch) * out.mContribution + out.mAdditiveValue);
    }
    float base = 0.0f;
    if (FMOD::Sound *sound = data->GetFmodSound())
        sound->getDefaults(&base, nullptr, nullptr, nullptr);
    if (base > 0.0f)
        mpChannel->setFrequency(mPitch * base);
    // The channel runs while the controller is active, not paused and audible.
    const bool runs = c->TestFlags(PlaybackController::eActive) && !c->IsRootPaused() && volume >= kSilent;
    mpChannel->setPaused(!runs);
}

void Sound::Service() {
    if (mbStopRequested)
        Stop();
    else
        Update();
}

void Sound::UpdateAll() {
    LinkedList<Sound, 0> &list = GetList();
    // A walk inside a walk (a callback of the layer) is left to the outer one.
    if (gWalkNext != nullptr)
        return;
    for (Sound *sound = list.GetHead(); sound != nullptr;) {
        gWalkNext = LinkedList<Sound, 0>::Next(sound);
        sound->Service();
        sound = gWalkNext;
    }
    gWalkNext = nullptr;
}

void Sound::SetPaused(bool paused) {
    if (mpChannel != nullptr)
        mpChannel->setPaused(paused);
}

void Sound::PauseAll(bool paused) {
    for (Sound *sound = GetList().GetHead(); sound != nullptr; sound = LinkedList<Sound, 0>::Next(sound))
        sound->SetPaused(paused);
}

float Sound::GetChannelTime() {
    if (mpChannel == nullptr)
        return 0.0f;
    unsigned int milliseconds = 0;
    if (mpChannel->getPosition(&milliseconds, FMOD_TIMEUNIT_MS) != FMOD_OK)
        return 0.0f;
    return static_cast<float>(milliseconds) / 1000.0f;
}

// ---- Description and chores -------------------------------------------------------------------------

void Sound::InitMetaClassDescription(MetaClassDescription *pDesc) { MetaBuilder<Sound>{pDesc}; }

int SoundData::MetaOperation_PlayOnController(void *pObj, MetaClassDescription *, MetaMemberDescription *,
                                              void *pUserData) {
    auto *data = static_cast<SoundData *>(pObj);
    auto *inst = static_cast<ChoreAgentInst *>(pUserData);
    if (data == nullptr || inst == nullptr)
        return eMetaOpFail;
    Ptr<PlaybackController> controller = inst->mpCurrentResourceController;
    if (!controller)
        return eMetaOpFail;
    auto *sound = new Sound();
    sound->SetSoundData(Handle<SoundData>(data->GetOwnerInfo()));
    sound->SetPlaybackController(controller.get());
    Sound::AttachAnon(controller.get(), sound);
    if (ChoreResource *resource = inst->mpCurrentResource)
        sound->SetPitchValue(resource->GetControlAnimation().FindValue(Symbol("pitch")));
    return eMetaOpSucceed;
}
