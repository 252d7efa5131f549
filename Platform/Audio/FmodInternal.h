// The sound layer's state behind Fmod.h: the one system with its OpenAL device, context and
// sources, the channel slots, the groups, the sounds (loaded into one OpenAL buffer, or streamed
// through four), the reverb effect, and the table of channel handles. Internal to Platform/Audio.
//
// Invariants, all under the system's lock:
// - a slot is in use from playSound until it ends, is stopped or is taken; its source holds the
//   sound's buffers only while it is in use;
// - a handle names (slot, generation); it is live when the slot is in use with that generation;
//   a handle whose generation was the one taken from the slot last answers "stolen", any other
//   stale handle "invalid";
// - a stream plays on at most one slot (mPlayingSlot), and its queue lists exactly the buffers
//   queued on that slot's source, oldest first;
// - the gain of a slot's source is always the product of its channel's and its groups' volumes
//   (0 when any of them is muted) times its direct level, and its source plays exactly when the
//   slot has not ended and neither it nor any of its groups is paused.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include "Platform/Audio/AudioDecoder.h"
#include "Platform/Audio/Fmod.h"
#include "Platform/Sync/Event.h"
#include "Platform/Thread/PlatformThread.h"

namespace fmod_internal {

constexpr int kMaxChannels = 32;
constexpr int kGenerationBits = 16;
constexpr uint32_t kGenerations = 1u << kGenerationBits;
constexpr int kStreamBuffers = 4;
// Each stream buffer holds this much of the sound.
constexpr int kStreamBufferDivisor = 4; // a quarter of a second
// Renders advance in pieces of at most this part of a second, so a stream refilled before each
// piece cannot run dry below a pitch of 16.
constexpr int kRenderPieceDivisor = 64;
// A system with no device renders at most this much time in one update.
constexpr uint32_t kMaxElapsedRenderMs = 1000;
// How often the stream thread refills.
constexpr int kStreamThreadPeriodMs = 20;
// Plays of a sound whose loop count is n queue its buffer n + 1 times, up to this many.
constexpr int kMaxQueuedLoops = 64;

class SystemImpl;

class GroupImpl final : public FMOD::ChannelGroup {
public:
    SystemImpl *mpSystem = nullptr;
    GroupImpl *mpParent = nullptr;
    GroupImpl *mpNext = nullptr; // the system's list of groups
    float mVolume = 1.0f;
    bool mbPaused = false;
    bool mbMuted = false;
    uint64_t mPlacedSerial = 0; // the order among the groups below the same parent
    char mName[32] = {};
};

class SoundImpl final : public FMOD::Sound {
public:
    SystemImpl *mpSystem = nullptr;
    SoundImpl *mpPrev = nullptr;
    SoundImpl *mpNext = nullptr;
    FMOD_MODE mMode = FMOD_DEFAULT;
    int mLoopCount = -1;
    bool mbStream = false;
    int mChannels = 1;
    int mRate = 44100;
    ALenum mFormat = AL_FORMAT_MONO16;
    int64_t mLengthFrames = 0; // -1 when a stream does not know it

    // A loaded sound: one buffer holding every sample.
    ALuint mBuffer = 0;
    int64_t mResidentBytes = 0;

    // A stream: its decoder, buffers, the staging block a buffer is decoded into, and the queue.
    struct Queued {
        ALuint buffer;
        int64_t startFrame;
        int frames;
    };
    AudioDecoder *mpDecoder = nullptr;
    ALuint mStreamBuffers[kStreamBuffers] = {};
    ALuint mFreeBuffers[kStreamBuffers] = {};
    int mFreeCount = 0;
    Queued mQueue[kStreamBuffers] = {};
    int mQueued = 0;
    int16_t *mpStaging = nullptr;
    int mStagingFrames = 0;
    int64_t mNextFrame = 0;  // the frame the decoder gives next
    bool mbEndOfData = false; // nothing more will be queued
    bool mbAtStart = true;    // the decoder has not moved since it opened
    int mLoopsLeft = 0;       // -1 endless
    int mPlayingSlot = -1;
};

struct Slot {
    ALuint source = 0;
    bool inUse = false;
    bool ended = false;   // the sound reached its end; the slot is freed at the end of update
    bool started = false; // alSourcePlay was called since the slot was taken
    bool endless = false; // a loaded sound looping without end: its source never stops by itself
    uint32_t generation = 0;
    uint32_t stolenGeneration = 0;
    bool hasStolen = false;
    SoundImpl *sound = nullptr;
    GroupImpl *group = nullptr;
    float volume = 1.0f;
    float frequency = 0.0f;
    bool paused = false;
    int loopCount = 0;
    FMOD_REVERB_CHANNELPROPERTIES reverb;
    void *userData = nullptr;
    FMOD_CHANNEL_CALLBACK callback = nullptr;
    uint64_t serial = 0; // order of plays: the lowest in use is the oldest
};

class SystemImpl final : public FMOD::System {
public:
    std::recursive_mutex mLock;
    bool mbInitialized = false;
    FMOD_SYSTEM_CALLBACK mpCallback = nullptr;
    FileCallbacks mFiles;
    unsigned int mDspBufferLength = 1024;
    int mDspBufferCount = 4;

    // Output.
    ALCdevice *mpDevice = nullptr;
    ALCcontext *mpContext = nullptr;
    bool mbLoopback = false;
    bool mbManualRender = false;
    bool mbStreamThread = false;
    // Without a device the layer's own thread mixes by elapsed time (as a device's mixer would),
    // so that a long frame of the caller's leaves no gap; System::update mixes only while that
    // thread could not start.
    bool mbMixThread = false;
    bool mbOutputOpened = false;
    int mOutputRate = 48000;
    int mOutputChannels = 2;
    LPALCRENDERSAMPLESSOFT mpRenderSamples = nullptr;
    float *mpDiscard = nullptr; // the render target of a system without a device
    unsigned int mDiscardFrames = 0;
    uint32_t mLastRenderMs = 0;
    // The mix of a system without a device, written as 16-bit PCM to the WAV file that the
    // environment variable KRV_AUDIO_WAV names (none when it is unset or cannot be created).
    std::FILE *mpWavOut = nullptr;
    uint32_t mWavDataBytes = 0;

    Slot mSlots[kMaxChannels];
    int mChannelCount = 0;
    uint64_t mSerial = 0;
    uint64_t mGroupSerial = 0;

    GroupImpl *mpMaster = nullptr;
    GroupImpl *mpGroups = nullptr; // every group but the master
    SoundImpl *mpSounds = nullptr;

    // Reverb: one EAX reverb effect in one slot; a scratch filter for the sends.
    ALuint mReverbSlot = 0;
    ALuint mReverbEffect = 0;
    ALuint mSendFilter = 0;
    FMOD_REVERB_PROPERTIES mReverb;

    // The layer's one thread: refills streams (a device) or mixes (without one).
    PlatformThread mStreamThread;
    PlatformEvent mStopStreamThread;

    // Makes the context current on the calling thread (other OpenAL users may have changed it).
    void UseContext();
    // Mixes the time passed since the last mix (at most kMaxElapsedRenderMs) into the discarded
    // buffer and the WAV file. Under the lock.
    void RenderElapsed();
    FMOD_RESULT OpenOutput();
    void CloseOutput();
    // The WAV file of the mix without a device: opened with its header, each rendered piece
    // appended (the header's sizes kept current, so a file cut short by a crash still plays),
    // closed with the output.
    void OpenWavOut();
    void WriteWavOut(const float *samples, unsigned int frames);
    void CloseWavOut();

    // Slot work.
    int TakeSlot(SoundImpl *sound);
    void FreeSlot(int slot);
    void ApplyGain(int slot);
    void ApplyPlayState(int slot);
    void ApplySend(int slot);
    void ApplyAll();
    bool IsEffectivelyPaused(int slot) const;
    float EffectiveGain(int slot) const;

    // Streams.
    void RefillStream(SoundImpl *sound);
    void RefillStreams();
    bool RestartStream(SoundImpl *sound, int64_t frame);
    void StopStreamSource(SoundImpl *sound);

    void Render(float *buffer, unsigned int frames);
    void ReleaseSound(SoundImpl *sound);
};

// The one system, while it exists.
SystemImpl *CurrentSystem();

// The handle table: every (slot, generation) is one object, so a handle is a plain pointer.
struct FmodChannelTable {
    static FMOD::Channel sHandles[kMaxChannels * kGenerations];
    static FMOD::Channel *Handle(int slot, uint32_t generation) {
        return &sHandles[static_cast<uint32_t>(slot) * kGenerations + generation];
    }
    static bool Decode(const FMOD::Channel *channel, int &slot, uint32_t &generation) {
        const uintptr_t offset = reinterpret_cast<uintptr_t>(channel) - reinterpret_cast<uintptr_t>(&sHandles[0]);
        if (offset >= sizeof sHandles)
            return false;
        slot = static_cast<int>(offset / kGenerations);
        generation = static_cast<uint32_t>(offset % kGenerations);
        return true;
    }
};

// Holds the system's lock and its context for one call.
class SystemLock {
public:
    explicit SystemLock(SystemImpl *system) : mpSystem(system) {
        if (mpSystem != nullptr) {
            mpSystem->mLock.lock();
            mpSystem->UseContext();
        }
    }
    ~SystemLock() {
        if (mpSystem != nullptr)
            mpSystem->mLock.unlock();
    }
    SystemLock(const SystemLock &) = delete;
    SystemLock &operator=(const SystemLock &) = delete;

private:
    SystemImpl *mpSystem;
};

// The frames of `bytes` bytes of a sound's samples, and back.
inline int64_t BytesPerFrame(const SoundImpl &sound) { return 2 * static_cast<int64_t>(sound.mChannels); }

// Milliseconds of `frames` frames at `rate` (rounded down), as the 32-bit count the calls answer:
// 0 below none, 0xFFFFFFFF from there up. A stream's length is the count its file states, up to
// 2^63 - 1, so the frames are divided before they are multiplied: no product can overflow.
inline unsigned int FramesToMilliseconds(int64_t frames, int rate) {
    if (frames <= 0 || rate <= 0)
        return 0;
    const int64_t seconds = frames / rate;
    if (seconds > 0xFFFFFFFFll / 1000)
        return 0xFFFFFFFFu;
    const int64_t value = seconds * 1000 + frames % rate * 1000 / rate;
    return static_cast<unsigned int>(value > 0xFFFFFFFFll ? 0xFFFFFFFFll : value);
}

} // namespace fmod_internal
