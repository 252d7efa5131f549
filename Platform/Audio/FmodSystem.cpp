// The sound layer's system: creation and release, the output (the default device, else an OpenAL
// Soft loopback device), the sources of the channel slots, the reverb effect, rendering (by
// elapsed time without a device, into the caller's buffer on request), the stream thread, and
// the per-frame update that finds the channels whose sound ended and tells their callbacks.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>

// The effect extension's prototypes come with the library's AL_ALEXT_PROTOTYPES (CMakeLists.txt).
#include <AL/efx.h>

#include "Platform/Audio/FmodInternal.h"
#include "Platform/Time/PlatformTime.h"

namespace fmod_internal {

// The elements hold nothing: a handle is an address in this table, and its offset encodes slot and
// generation. An outdated handle can therefore be recognised without reading memory that was
// freed.
FMOD::Channel FmodChannelTable::sHandles[kMaxChannels * kGenerations];
static_assert(sizeof(FMOD::Channel) == 1, "a handle's offset in the table is its index");

namespace {

// The one system of the process, null before FMOD_System_Create and again after System::release. A
// second system is refused while this is set.
constinit SystemImpl *gSystem = nullptr;
// Read when OpenOutput opens a device; a change made after that has no effect on an output already
// open.
FmodOutputConfiguration gConfiguration;

// The version this layer answers.
constexpr unsigned int kLayerVersion = 0x00010000;

// Takes no lock itself, since an allocation can fail while the caller holds the system lock, as
// those in init do. A null callback means nobody asked to be told.
void OnAllocationFailure() {
    SystemImpl *system = gSystem;
    if (system != nullptr && system->mpCallback != nullptr)
        system->mpCallback(system, FMOD_SYSTEM_CALLBACKTYPE_MEMORYALLOCATIONFAILED, nullptr, nullptr);
}

// The wait serves as both the period and the stop signal: a timeout gives one more turn, a set
// event ends the loop. The lock is held for one turn at a time, so API callers get in between
// turns. With mbMixThread the turn advances the mix by the clock; otherwise it just tops up the
// stream queues of an output that is driven elsewhere.
uint32_t StreamThreadRoutine(void *argument) {
    SystemImpl *system = static_cast<SystemImpl *>(argument);
    while (!system->mStopStreamThread.Wait(kStreamThreadPeriodMs)) {
        SystemLock lock(system);
        if (system->mbMixThread)
            system->RenderElapsed();
        else
            system->RefillStreams();
    }
    return 0;
}

// The negated test also catches NaN, for which each comparison is false: Clamp(NaN, 0, 16) gives
// 0, where a plain value < low would let NaN through to OpenAL.
float Clamp(float value, float low, float high) { return !(value >= low) ? low : value > high ? high : value; }

// On a machine without a sound card, OpenAL Soft's look for the default device makes ALSA's
// library write each failed step to standard error ("cannot find card '0'" and the like). No
// device is no fault here: the layer goes on on the loopback device and the sound system says so
// in one console line. So ALSA's messages are held back while the device is looked for, and ALSA's
// own handler is back for everything after (a device that fails while it plays still reports).
// ALSA is reached through dlopen, as OpenAL Soft reaches it: the same library once loaded, and
// nothing at all where it is not installed.
class QuietAlsaDuringProbe {
public:
    // If the library or the symbol is missing, mpSetHandler stays null and both the constructor
    // and the destructor leave ALSA alone.
    QuietAlsaDuringProbe() {
        mpLibrary = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
        if (mpLibrary != nullptr)
            mpSetHandler = reinterpret_cast<SetHandler>(dlsym(mpLibrary, "snd_lib_error_set_handler"));
        if (mpSetHandler != nullptr)
            mpSetHandler(&Ignore);
    }
    // The handler is reset before dlclose, because mpSetHandler points into the library and may be
    // invalid once it is unloaded.
    ~QuietAlsaDuringProbe() {
        // Null puts ALSA's default handler back.
        if (mpSetHandler != nullptr)
            mpSetHandler(nullptr);
        if (mpLibrary != nullptr)
            dlclose(mpLibrary);
    }
    // A copy would reset the handler early and close the library handle a second time.
    QuietAlsaDuringProbe(const QuietAlsaDuringProbe &) = delete;
    QuietAlsaDuringProbe &operator=(const QuietAlsaDuringProbe &) = delete;

private:
    using Handler = void (*)(const char *file, int line, const char *function, int error, const char *format, ...);
    using SetHandler = int (*)(Handler handler);
    // Variadic because ALSA calls it through the Handler signature; the arguments are dropped
    // unread.
    static void Ignore(const char *, int, const char *, int, const char *, ...) {}
    void *mpLibrary = nullptr;
    SetHandler mpSetHandler = nullptr;
};

// OpenAL Soft writes its own errors to standard error ("AL lib: (EE) ... Could not open playback
// device" on a machine without a sound card), beside the sound system's own console line about
// the same fact. The library reads its log level from ALSOFT_LOGLEVEL once, when it opens its
// first device; unless the user set the variable (to see the library's messages), it reads 0,
// nothing, and the variable is gone again afterwards, so no process started later inherits it.
class QuietOpenAlUnlessAsked {
public:
    // An ALSOFT_LOGLEVEL that exists but is empty counts as set by the user and is left alone.
    // mbSet is true just when this object created the variable, so the destructor removes nothing
    // of the user's.
    QuietOpenAlUnlessAsked() : mbSet(std::getenv(kVariable) == nullptr && setenv(kVariable, "0", 0) == 0) {}
    ~QuietOpenAlUnlessAsked() {
        if (mbSet)
            unsetenv(kVariable);
    }
    QuietOpenAlUnlessAsked(const QuietOpenAlUnlessAsked &) = delete;
    QuietOpenAlUnlessAsked &operator=(const QuietOpenAlUnlessAsked &) = delete;

private:
    static constexpr const char *kVariable = "ALSOFT_LOGLEVEL";
    const bool mbSet;
};

} // namespace

SystemImpl *CurrentSystem() { return gSystem; }

// OpenAL calls act on the current context, which is shared by the whole process, so it is put back
// here if something else made another one current. Before the output is open there is no context
// and this does nothing.
void SystemImpl::UseContext() {
    if (mpContext != nullptr && alcGetCurrentContext() != mpContext)
        alcMakeContextCurrent(mpContext);
}

// Opens the output once, for whichever of getDriverCaps and init comes first. The real device is
// tried if configured; when it or its context fails, the code falls through to the loopback
// device. On failure mpDevice is null and mbOutputOpened stays false, so a later call tries again
// from the start.
FMOD_RESULT SystemImpl::OpenOutput() {
    if (mbOutputOpened)
        return FMOD_OK;
    const FmodOutputConfiguration &configuration = gConfiguration;
    // Lives to the end of the function, so it covers the loopback device as well, whichever the
    // library opens first.
    QuietOpenAlUnlessAsked quietLibrary;
    if (configuration.kind == FmodOutputConfiguration::Kind::eSystemDevice) {
        {
            // The inner scope restores ALSA's handler as soon as the open returns, before the
            // context is created.
            QuietAlsaDuringProbe quiet;
            mpDevice = alcOpenDevice(nullptr);
        }
        if (mpDevice != nullptr) {
            // Pairs of key and value, ended by 0. One auxiliary send per source is enough, as
            // ApplySend uses send 0 alone.
            const ALCint attributes[] = {ALC_MAX_AUXILIARY_SENDS, 1, 0};
            mpContext = alcCreateContext(mpDevice, attributes);
            if (mpContext == nullptr) {
                // Clearing mpDevice after closing it is what leads into the loopback branch below.
                alcCloseDevice(mpDevice);
                mpDevice = nullptr;
            }
        }
    }
    if (mpDevice == nullptr) {
        // This branch also serves as the fallback for a failed system device. In that case the
        // configured rate and channels are ignored in favour of 48000 Hz stereo.
        const bool asked = configuration.kind == FmodOutputConfiguration::Kind::eLoopback;
        const int rate = asked ? configuration.rate : 48000;
        const int channels = asked ? configuration.channels : 2;
        if (rate < 8000 || rate > 192000 || (channels != 1 && channels != 2))
            return FMOD_ERR_OUTPUT_INIT;
        // Extension functions are looked up by name with a null device, since no device is open
        // yet.
        auto openLoopback =
            reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
        auto isSupported = reinterpret_cast<LPALCISRENDERFORMATSUPPORTEDSOFT>(
            alcGetProcAddress(nullptr, "alcIsRenderFormatSupportedSOFT"));
        // Kept as a member because Render calls it; it is looked up for the loopback device alone.
        mpRenderSamples = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
        if (openLoopback == nullptr || isSupported == nullptr || mpRenderSamples == nullptr)
            return FMOD_ERR_OUTPUT_INIT;
        const ALCenum layout = channels == 1 ? ALC_MONO_SOFT : ALC_STEREO_SOFT;
        mpDevice = openLoopback(nullptr);
        if (mpDevice == nullptr)
            return FMOD_ERR_OUTPUT_INIT;
        // The format is tested before the context is created with it. Samples are floats, which is
        // what Render's buffer holds.
        if (!isSupported(mpDevice, rate, layout, ALC_FLOAT_SOFT)) {
            alcCloseDevice(mpDevice);
            mpDevice = nullptr;
            return FMOD_ERR_OUTPUT_INIT;
        }
        // No limiter: a source is heard at exactly its gain.
        const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, layout,   ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                     ALC_FREQUENCY,           rate,     ALC_OUTPUT_LIMITER_SOFT, ALC_FALSE,
                                     ALC_HRTF_SOFT,           ALC_FALSE, ALC_MAX_AUXILIARY_SENDS, 1,
                                     0};
        mpContext = alcCreateContext(mpDevice, attributes);
        if (mpContext == nullptr) {
            alcCloseDevice(mpDevice);
            mpDevice = nullptr;
            return FMOD_ERR_OUTPUT_INIT;
        }
        mbLoopback = true;
        // Manual rendering and the stream thread exist on this device just when the configuration
        // asked for them. In the fallback both are false: the mix follows the clock, and Render
        // refills the streams itself.
        mbManualRender = asked && configuration.manualRender;
        mbStreamThread = asked && configuration.streamThread;
        mOutputRate = rate;
        mOutputChannels = channels;
    } else {
        mbLoopback = false;
        mbManualRender = false;
        // A real device pulls its mix by itself, so stream queues must be refilled in the
        // background.
        mbStreamThread = true;
        ALCint rate = 0;
        alcGetIntegerv(mpDevice, ALC_FREQUENCY, 1, &rate);
        // A device that reports no rate is taken to run at 48000 Hz.
        mOutputRate = rate > 0 ? rate : 48000;
        // A nominal value, not asked of the device; getDriverCaps reports stereo from it.
        mOutputChannels = 2;
    }
    alcMakeContextCurrent(mpContext);
    mbOutputOpened = true;
    return FMOD_OK;
}

namespace {

// Byte i takes bits 8*i and up, so the result does not depend on the machine's byte order: 44100
// is 0xAC44, and with two bytes it is stored as 44 AC.
void PutLittleEndian(unsigned char *at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
}

// The 44-byte header of a 16-bit PCM WAV file with `dataBytes` of samples.
void WavHeader(unsigned char (&header)[44], int rate, int channels, uint32_t dataBytes) {
    std::memcpy(header, "RIFF", 4);
    // The RIFF length counts what follows its own first 8 bytes: 44 - 8 = 36 bytes of header, then
    // the samples.
    PutLittleEndian(header + 4, 36 + dataBytes, 4);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    PutLittleEndian(header + 16, 16, 4);
    PutLittleEndian(header + 20, 1, 2);
    PutLittleEndian(header + 22, static_cast<uint32_t>(channels), 2);
    PutLittleEndian(header + 24, static_cast<uint32_t>(rate), 4);
    // Bytes per second: 48000 Hz stereo gives 48000 * 2 * 2 = 192000.
    PutLittleEndian(header + 28, static_cast<uint32_t>(rate * channels * 2), 4);
    // Bytes per frame, all channels together: 4 for 16-bit stereo.
    PutLittleEndian(header + 32, static_cast<uint32_t>(channels * 2), 2);
    PutLittleEndian(header + 34, 16, 2);
    std::memcpy(header + 36, "data", 4);
    PutLittleEndian(header + 40, dataBytes, 4);
}

} // namespace

// Recording is optional: without the variable, or if the file can't be created, mpWavOut stays
// null and WriteWavOut does nothing. The output must be open already, as the header takes its rate
// and channel count.
void SystemImpl::OpenWavOut() {
    const char *path = std::getenv("KRV_AUDIO_WAV");
    if (path == nullptr || *path == '\0' || mpWavOut != nullptr)
        return;
    mpWavOut = std::fopen(path, "wb");
    if (mpWavOut == nullptr)
        return;
    mWavDataBytes = 0;
    unsigned char header[44];
    // A header with a data length of 0 reserves the 44 bytes; WriteWavOut rewrites it as samples
    // arrive.
    WavHeader(header, mOutputRate, mOutputChannels, 0);
    std::fwrite(header, 1, sizeof header, mpWavOut);
}

// Appends interleaved float samples as 16-bit PCM, then rewrites the header, so the lengths in the
// file match the samples after each call and closing needs no last fix-up. 480 stereo frames are
// 960 samples and add 1920 bytes.
void SystemImpl::WriteWavOut(const float *samples, unsigned int frames) {
    if (mpWavOut == nullptr)
        return;
    const size_t count = static_cast<size_t>(frames) * static_cast<size_t>(mOutputChannels);
    // A WAV file holds at most 4 GiB of samples: the rest of a very long run is not kept.
    if (uint64_t(mWavDataBytes) + count * 2 > 0xFFFFFFFFull - 36)
        return;
    unsigned char block[2048];
    size_t done = 0;
    while (done < count) {
        // The block holds 2048 / 2 = 1024 samples, so longer input goes through it in several
        // turns.
        const size_t n = std::min<size_t>(count - done, sizeof block / 2);
        for (size_t i = 0; i < n; ++i) {
            float v = samples[done + i];
            // The loopback context has no limiter, so a sum of sources can pass 1.0; without the
            // clamp the conversion to 16 bits would wrap around into loud noise.
            v = v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v);
            // Full scale is symmetric: 1.0 becomes 32767 and -1.0 becomes -32767.
            const auto pcm = static_cast<int16_t>(std::lrint(v * 32767.0f));
            PutLittleEndian(block + 2 * i, static_cast<uint16_t>(pcm), 2);
        }
        std::fwrite(block, 1, n * 2, mpWavOut);
        done += n;
    }
    mWavDataBytes += static_cast<uint32_t>(count * 2);
    unsigned char header[44];
    WavHeader(header, mOutputRate, mOutputChannels, mWavDataBytes);
    std::fseek(mpWavOut, 0, SEEK_SET);
    std::fwrite(header, 1, sizeof header, mpWavOut);
    // Back to the end, or the next samples would overwrite the first ones after the header.
    std::fseek(mpWavOut, 0, SEEK_END);
}

void SystemImpl::CloseWavOut() {
    if (mpWavOut != nullptr)
        std::fclose(mpWavOut);
    mpWavOut = nullptr;
    mWavDataBytes = 0;
}

// The order matters to OpenAL: a context is made non-current before it is destroyed, and destroyed
// before its device is closed. Sources and effects must be deleted earlier, while the context
// exists, as release does. Clearing mbOutputOpened lets OpenOutput run again.
void SystemImpl::CloseOutput() {
    CloseWavOut();
    if (mpContext != nullptr) {
        if (alcGetCurrentContext() == mpContext)
            alcMakeContextCurrent(nullptr);
        alcDestroyContext(mpContext);
    }
    if (mpDevice != nullptr)
        alcCloseDevice(mpDevice);
    mpContext = nullptr;
    mpDevice = nullptr;
    mbOutputOpened = false;
}

// A channel is silent in time if it or any group above it is paused. The walk ends at the group
// without a parent, so unpausing one level does not start a channel that another level holds.
bool SystemImpl::IsEffectivelyPaused(int slot) const {
    const Slot &s = mSlots[slot];
    if (s.paused)
        return true;
    for (const GroupImpl *g = s.group; g != nullptr; g = g->mpParent)
        if (g->mbPaused)
            return true;
    return false;
}

// Multiplies the channel's volume by that of each group up to the root; one muted group makes the
// result 0. Reverb Direct is in hundredths of a decibel, hence the division by 2000: volume 0.5 in
// a group at 0.5 with Direct -2000 gives 0.25 * 0.1 = 0.025.
float SystemImpl::EffectiveGain(int slot) const {
    const Slot &s = mSlots[slot];
    float gain = s.volume;
    for (const GroupImpl *g = s.group; g != nullptr; g = g->mpParent) {
        if (g->mbMuted)
            return 0.0f;
        gain *= g->mVolume;
    }
    // At -100 dB and below the direct path is cut to exact silence instead of a tiny remainder.
    if (s.reverb.Direct <= -10000)
        return 0.0f;
    if (s.reverb.Direct != 0)
        gain *= std::pow(10.0f, static_cast<float>(s.reverb.Direct) / 2000.0f);
    // The upper limit equals the AL_MAX_GAIN that init gives the sources; the two must change
    // together.
    return Clamp(gain, 0.0f, 16.0f);
}

void SystemImpl::ApplyGain(int slot) { alSourcef(mSlots[slot].source, AL_GAIN, EffectiveGain(slot)); }

// Brings the OpenAL source in line with the slot's flags, and can be called repeatedly without
// harm to a source already in the right state. A stopped source is left alone: playing it here
// would start a finished sound over from its beginning.
void SystemImpl::ApplyPlayState(int slot) {
    Slot &s = mSlots[slot];
    if (!s.inUse)
        return;
    // Holds a defined value even if the query fails and writes nothing.
    ALint state = AL_INITIAL;
    alGetSourcei(s.source, AL_SOURCE_STATE, &state);
    const bool run = !s.ended && !IsEffectivelyPaused(slot);
    if (run && (state == AL_INITIAL || state == AL_PAUSED)) {
        // A stream with nothing queued starts when its refill queues something.
        if (s.sound->mbStream && s.sound->mQueued == 0)
            return;
        alSourcePlay(s.source);
        // Tells update that a stopped source has played out, as opposed to one that has not begun.
        s.started = true;
    } else if (!run && state == AL_PLAYING) {
        alSourcePause(s.source);
    }
}

// Sets how much of the channel reaches the reverb, from its Room level in hundredths of a decibel:
// -1000 gives 10^(-0.5), about 0.316. With no effect slot there is nothing to feed.
void SystemImpl::ApplySend(int slot) {
    if (mReverbSlot == 0)
        return;
    const Slot &s = mSlots[slot];
    const int room = s.reverb.Room;
    if (room <= -10000) {
        // Disconnects the send entirely, so an inaudible level costs no mixing.
        alSource3i(s.source, AL_AUXILIARY_SEND_FILTER, AL_EFFECTSLOT_NULL, 0, AL_FILTER_NULL);
        return;
    }
    const float gain = std::pow(10.0f, static_cast<float>(room) / 2000.0f);
    // A filter can lower a level but not raise it, so Room 0 and above go to the effect
    // unfiltered, at full level.
    if (gain >= 1.0f) {
        alSource3i(s.source, AL_AUXILIARY_SEND_FILTER, static_cast<ALint>(mReverbSlot), 0, AL_FILTER_NULL);
        return;
    }
    // The source keeps a copy of the filter's settings, so one filter object serves every send.
    alFilterf(mSendFilter, AL_LOWPASS_GAIN, gain);
    // High frequencies pass unchanged, which makes the low-pass filter a plain volume control.
    alFilterf(mSendFilter, AL_LOWPASS_GAINHF, 1.0f);
    alSource3i(s.source, AL_AUXILIARY_SEND_FILTER, static_cast<ALint>(mReverbSlot), 0,
               static_cast<ALint>(mSendFilter));
}

// Recomputes what depends on the groups, gain and pause, for the slots in use. The reverb send
// depends on the slot's own settings alone, so it is left out.
void SystemImpl::ApplyAll() {
    for (int i = 0; i < mChannelCount; ++i)
        if (mSlots[i].inUse) {
            ApplyGain(i);
            ApplyPlayState(i);
        }
}

// Picks a slot for a new channel: a stream that already plays gets its own slot again, since a
// stream records a single playing slot; otherwise the first free one, otherwise the one taken
// longest ago. At least one channel must exist, or there is nothing to choose. The caller has to
// set the slot's sound before it gives up the lock, because Render and update follow that pointer
// for slots in use.
int SystemImpl::TakeSlot(SoundImpl *sound) {
    int chosen = -1;
    if (sound->mbStream && sound->mPlayingSlot >= 0) {
        chosen = sound->mPlayingSlot;
    } else {
        for (int i = 0; i < mChannelCount && chosen < 0; ++i)
            if (!mSlots[i].inUse)
                chosen = i;
        if (chosen < 0) {
            // No slot is free, so the lowest serial, the oldest take, loses its channel: with
            // serials 7, 5 and 9 it is slot 1.
            for (int i = 0; i < mChannelCount; ++i)
                if (chosen < 0 || mSlots[i].serial < mSlots[chosen].serial)
                    chosen = i;
        }
    }
    Slot &slot = mSlots[chosen];
    if (slot.inUse) {
        // Remembering the generation that was pushed out lets its handle be told apart from one
        // whose sound simply ended. FreeSlot tells no callback about the loss.
        const uint32_t taken = slot.generation;
        FreeSlot(chosen);
        slot.stolenGeneration = taken;
        slot.hasStolen = true;
    }
    // Handles of the slot's earlier channel stop matching from here on. The mask works because
    // kGenerations is a power of two; after that many takes the numbers come round again.
    slot.generation = (slot.generation + 1) & (kGenerations - 1);
    slot.inUse = true;
    slot.ended = false;
    slot.started = false;
    slot.serial = ++mSerial;
    return chosen;
}

// Ends a channel without calling its callback and does nothing on a free slot. The generation
// stays, so that the next TakeSlot moves on from it. Volume, pause and reverb settings are not
// reset here.
void SystemImpl::FreeSlot(int slotIndex) {
    Slot &slot = mSlots[slotIndex];
    if (!slot.inUse)
        return;
    if (slot.sound != nullptr && slot.sound->mbStream && slot.sound->mPlayingSlot == slotIndex) {
        // A stream has a queue of buffers on its source rather than a single attached one, so it
        // has its own way to stop.
        StopStreamSource(slot.sound);
        slot.sound->mPlayingSlot = -1;
    } else {
        // Stop first: OpenAL refuses to change the buffer of a playing or paused source. Detaching
        // matters too, since an attached buffer can't be deleted.
        alSourceStop(slot.source);
        alSourcei(slot.source, AL_BUFFER, 0);
    }
    slot.inUse = false;
    slot.ended = false;
    slot.started = false;
    slot.endless = false;
    slot.sound = nullptr;
    slot.group = nullptr;
    slot.callback = nullptr;
    slot.userData = nullptr;
}

// Works on the loopback device alone, as mpRenderSamples is set just for it. The buffer needs
// frames * mOutputChannels floats, interleaved. Mixing also moves the sources forward, which is
// how sounds come to their end here. The caller holds the lock.
void SystemImpl::Render(float *buffer, unsigned int frames) {
    // Streams refilled here rather than by the stream thread are refilled between pieces short
    // enough that none runs dry; without such a stream playing, one call renders it all (each
    // call costs OpenAL Soft a pass over every source).
    bool refill = false;
    if (!mbStreamThread)
        for (int i = 0; i < mChannelCount && !refill; ++i)
            refill = mSlots[i].inUse && mSlots[i].sound->mbStream;
    const unsigned int piece = refill ? static_cast<unsigned int>(mOutputRate / kRenderPieceDivisor) : frames;
    while (frames > 0) {
        // The last piece takes what is left: 1000 frames in pieces of 480 are 480, 480 and 40.
        const unsigned int n = frames < piece ? frames : piece;
        if (refill)
            RefillStreams();
        mpRenderSamples(mpDevice, buffer, static_cast<ALCsizei>(n));
        buffer += static_cast<size_t>(n) * mOutputChannels;
        frames -= n;
    }
}

// Renders the time since the previous call and throws the samples away, apart from the optional
// WAV file. The mix thread, update and release all come here; mLastRenderMs is read and moved
// under the lock, so no stretch of time is rendered twice.
void SystemImpl::RenderElapsed() {
    const uint32_t now = PlatformTime::GetMilliseconds();
    // Unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFFFB to 5 is
    // 10 ms.
    uint32_t elapsed = now - mLastRenderMs;
    mLastRenderMs = now;
    // After a long stall the time beyond the limit is skipped, so that catching up can't hold the
    // lock for long.
    if (elapsed > kMaxElapsedRenderMs)
        elapsed = kMaxElapsedRenderMs;
    // The product is formed in 64 bits and rounded down: 16 ms at 44100 Hz is 705.6, so 705
    // frames.
    unsigned int frames = static_cast<unsigned int>(static_cast<uint64_t>(elapsed) * mOutputRate / 1000);
    while (frames > 0) {
        // mpDiscard holds mDiscardFrames frames, so longer spans are split. init must have set
        // that size, since with 0 the loop would not end.
        const unsigned int n = frames < mDiscardFrames ? frames : mDiscardFrames;
        Render(mpDiscard, n);
        WriteWavOut(mpDiscard, n);
        frames -= n;
    }
}

// Frees the channels that play the sound first, because OpenAL won't delete a buffer still
// attached or queued. Then the memory goes, and the sound leaves the list before it is deleted.
void SystemImpl::ReleaseSound(SoundImpl *sound) {
    for (int i = 0; i < mChannelCount; ++i)
        if (mSlots[i].inUse && mSlots[i].sound == sound)
            FreeSlot(i);
    if (sound->mBuffer != 0)
        alDeleteBuffers(1, &sound->mBuffer);
    if (sound->mbStream)
        alDeleteBuffers(kStreamBuffers, sound->mStreamBuffers);
    AddResidentBytes(-sound->mResidentBytes);
    LayerDelete(sound->mpDecoder);
    LayerFree(sound->mpStaging);
    // A sound without a predecessor is the head, so mpSounds moves on. The loop in release relies
    // on this to come to an end.
    if (sound->mpPrev != nullptr)
        sound->mpPrev->mpNext = sound->mpNext;
    else
        mpSounds = sound->mpNext;
    if (sound->mpNext != nullptr)
        sound->mpNext->mpPrev = sound->mpPrev;
    LayerDelete(sound);
}

} // namespace fmod_internal

using namespace fmod_internal;

// Copies the settings and takes no lock. To have an effect it must run before the first
// getDriverCaps or init of a system.
void FmodSetOutputConfiguration(const FmodOutputConfiguration &configuration) { gConfiguration = configuration; }
const FmodOutputConfiguration &FmodGetOutputConfiguration() { return gConfiguration; }

FMOD_RESULT FMOD_System_Create(FMOD::System **system) {
    if (system == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *system = nullptr;
    // One system at a time, because the globals and the allocation failure handler serve a single
    // one.
    if (gSystem != nullptr)
        return FMOD_ERR_INITIALIZED;
    SystemImpl *created = LayerNew<SystemImpl>();
    if (created == nullptr)
        return FMOD_ERR_MEMORY;
    // Files come from disk until setFileSystem says otherwise.
    created->mFiles = DiskFileCallbacks();
    // Set before the failure handler is installed, as the handler looks the system up here.
    gSystem = created;
    SetMemoryCallbacksLocked(true);
    SetAllocationFailureHandler(&OnAllocationFailure);
    *system = created;
    return FMOD_OK;
}

namespace FMOD {

namespace {
// Valid because FMOD_System_Create hands out SystemImpl objects as System pointers; a pointer from
// elsewhere must not get here.
SystemImpl *SystemImplOf(System *system) { return static_cast<SystemImpl *>(system); }
} // namespace

FMOD_RESULT System::setCallback(FMOD_SYSTEM_CALLBACK callback) {
    SystemImpl *self = SystemImplOf(this);
    SystemLock lock(self);
    self->mpCallback = callback;
    return FMOD_OK;
}

// Replaces the whole set of file callbacks at once. A null useropen brings the disk callbacks
// back; otherwise read and seek are required, while a null userclose is accepted. Asynchronous
// callbacks are refused before anything is changed.
FMOD_RESULT System::setFileSystem(FMOD_FILE_OPENCALLBACK useropen, FMOD_FILE_CLOSECALLBACK userclose,
                                  FMOD_FILE_READCALLBACK userread, FMOD_FILE_SEEKCALLBACK userseek,
                                  FMOD_FILE_ASYNCREADCALLBACK userasyncread,
                                  FMOD_FILE_ASYNCCANCELCALLBACK userasynccancel, int) {
    SystemImpl *self = SystemImplOf(this);
    SystemLock lock(self);
    if (userasyncread != nullptr || userasynccancel != nullptr)
        return FMOD_ERR_UNSUPPORTED;
    if (useropen == nullptr) {
        self->mFiles = DiskFileCallbacks();
        return FMOD_OK;
    }
    if (userread == nullptr || userseek == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    self->mFiles.open = useropen;
    self->mFiles.close = userclose;
    self->mFiles.read = userread;
    self->mFiles.seek = userseek;
    self->mFiles.userdata = nullptr;
    return FMOD_OK;
}

FMOD_RESULT System::getVersion(unsigned int *version) {
    if (version == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *version = kLayerVersion;
    return FMOD_OK;
}

// Opens the output if that has not happened yet, since the answer depends on which device was
// obtained; it can therefore fail like init. Driver 0 is the sole one, and null out-pointers are
// skipped.
FMOD_RESULT System::getDriverCaps(int id, FMOD_CAPS *caps, int *minfrequency, int *maxfrequency,
                                  FMOD_SPEAKERMODE *controlpanelspeakermode) {
    SystemImpl *self = SystemImplOf(this);
    SystemLock lock(self);
    if (id != 0)
        return FMOD_ERR_INVALID_PARAM;
    const FMOD_RESULT opened = self->OpenOutput();
    if (opened != FMOD_OK)
        return opened;
    // The emulated flag tells the caller that nothing is heard through hardware.
    if (caps != nullptr)
        *caps = self->mbLoopback ? FMOD_CAPS_OUTPUT_EMULATED : FMOD_CAPS_NONE;
    if (minfrequency != nullptr)
        *minfrequency = kMinRate;
    if (maxfrequency != nullptr)
        *maxfrequency = kMaxRate;
    if (controlpanelspeakermode != nullptr)
        *controlpanelspeakermode = self->mOutputChannels == 1 ? FMOD_SPEAKERMODE_MONO : FMOD_SPEAKERMODE_STEREO;
    return FMOD_OK;
}

FMOD_RESULT System::setDSPBufferSize(unsigned int bufferlength, int numbuffers) {
    SystemImpl *self = SystemImplOf(this);
    SystemLock lock(self);
    // The values can be changed just until init has succeeded.
    if (self->mbInitialized)
        return FMOD_ERR_INITIALIZED;
    if (bufferlength == 0 || numbuffers < 1)
        return FMOD_ERR_INVALID_PARAM;
    self->mDspBufferLength = bufferlength;
    self->mDspBufferCount = numbuffers;
    return FMOD_OK;
}

// Builds everything playback needs in order of dependence: output, one source per channel, reverb
// objects, master group, discard buffer, clock and thread. mbInitialized is set last, so update
// and rendering refuse to work before all of it is there.
FMOD_RESULT System::init(int maxchannels, FMOD_INITFLAGS, void *) {
    SystemImpl *self = SystemImplOf(this);
    SystemLock lock(self);
    if (self->mbInitialized)
        return FMOD_ERR_INITIALIZED;
    if (maxchannels < 1 || maxchannels > kMaxChannels)
        return FMOD_ERR_INVALID_PARAM;
    const FMOD_RESULT opened = self->OpenOutput();
    if (opened != FMOD_OK)
        return opened;
    self->UseContext();
    // Clears an old error, so that the checks below report on this function's own calls.
    alGetError();
    for (int i = 0; i < maxchannels; ++i) {
        Slot &slot = self->mSlots[i];
        alGenSources(1, &slot.source);
        if (alGetError() != AL_NO_ERROR) {
            slot.source = 0;
            break;
        }
        // The engine's sounds have no place in space: each plays as it was recorded.
        alSourcei(slot.source, AL_SOURCE_RELATIVE, AL_TRUE);
        // Without spatialization and with direct channels, stereo sounds go to the matching
        // outputs without being panned or filtered for a virtual speaker position.
        alSourcei(slot.source, AL_SOURCE_SPATIALIZE_SOFT, AL_FALSE);
        alSourcei(slot.source, AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
        alSourcef(slot.source, AL_ROLLOFF_FACTOR, 0.0f);
        // The default maximum of 1.0 would cap the louder gains that EffectiveGain allows.
        alSourcef(slot.source, AL_MAX_GAIN, 16.0f);
        // Counts just the sources that exist, which is what the cleanup below goes by.
        self->mChannelCount = i + 1;
    }
    // All or nothing: with fewer sources than asked for, those made are deleted again. The output
    // stays open for another attempt.
    if (self->mChannelCount != maxchannels) {
        for (int i = 0; i < self->mChannelCount; ++i)
            alDeleteSources(1, &self->mSlots[i].source);
        self->mChannelCount = 0;
        return FMOD_ERR_OUTPUT_INIT;
    }
    // Without the extension the object names stay 0, and ApplySend and setReverbProperties take
    // that as having no reverb.
    if (alcIsExtensionPresent(self->mpDevice, "ALC_EXT_EFX")) {
        alGenAuxiliaryEffectSlots(1, &self->mReverbSlot);
        alGenEffects(1, &self->mReverbEffect);
        alGenFilters(1, &self->mSendFilter);
        if (alGetError() == AL_NO_ERROR) {
            alEffecti(self->mReverbEffect, AL_EFFECT_TYPE, AL_EFFECT_EAXREVERB);
            alFilteri(self->mSendFilter, AL_FILTER_TYPE, AL_FILTER_LOWPASS);
        }
        if (alGetError() != AL_NO_ERROR) {
            // Without reverb the mix is still whole.
            alDeleteAuxiliaryEffectSlots(1, &self->mReverbSlot);
            alDeleteEffects(1, &self->mReverbEffect);
            alDeleteFilters(1, &self->mSendFilter);
            self->mReverbSlot = self->mReverbEffect = self->mSendFilter = 0;
        }
    }
    self->mpMaster = LayerNew<GroupImpl>();
    if (self->mpMaster == nullptr)
        return FMOD_ERR_MEMORY;
    self->mpMaster->mpSystem = self;
    std::strcpy(self->mpMaster->mName, "master");
    // Just the mix that follows the clock needs a buffer of its own; renderLoopback writes into
    // the caller's.
    if (self->mbLoopback && !self->mbManualRender) {
        self->mDiscardFrames = static_cast<unsigned int>(self->mOutputRate / kRenderPieceDivisor);
        self->mpDiscard = static_cast<float *>(
            LayerAlloc(sizeof(float) * self->mDiscardFrames * static_cast<size_t>(self->mOutputChannels)));
        if (self->mpDiscard == nullptr)
            return FMOD_ERR_MEMORY;
        self->OpenWavOut();
    }
    // The clock starts here, or the first RenderElapsed would count time from before the system
    // was ready.
    self->mLastRenderMs = PlatformTime::GetMilliseconds();
    self->mbMixThread = self->mbLoopback && !self->mbManualRender;
    if (self->mbStreamThread || self->mbMixThread) {
        self->mStopStreamThread.Reset();
        // The lock is held here, so the thread's first turn waits until init has finished.
        if (!self->mStreamThread.Start(&StreamThreadRoutine, self)) {
            // The refill then runs before each render, and the mix in System::update.
            self->mbStreamThread = false;
            self->mbMixThread = false;
        }
    }
    self->mbInitialized = true;
    return FMOD_OK;
}

// Works in three steps: collect the ended channels under the lock, call their callbacks without
// it, then free the slots under it again. The slots stay taken during the callbacks, so the
// handles passed to them still refer to the ended channels.
FMOD_RESULT System::update() {
    SystemImpl *self = SystemImplOf(this);
    // A copy of what the second step needs, since the slot may change once the lock is released.
    // The generation identifies the channel later.
    struct Ended {
        int slot;
        uint32_t generation;
        FMOD_CHANNEL_CALLBACK callback;
    };
    // A slot is added at most once per update, so kMaxChannels entries suffice.
    Ended ended[kMaxChannels];
    int endedCount = 0;
    {
        SystemLock lock(self);
        if (!self->mbInitialized)
            return FMOD_ERR_UNINITIALIZED;
        if (self->mbLoopback && !self->mbManualRender) {
            // The mix thread keeps the mix going; the caller's update only catches up with it,
            // so that what it asks next sees every sound as far as the time has come.
            self->RenderElapsed();
        } else if (!self->mbStreamThread) {
            self->RefillStreams();
        }
        for (int i = 0; i < self->mChannelCount; ++i) {
            Slot &slot = self->mSlots[i];
            // A source looping without end never stops: no need to ask it.
            if (!slot.inUse || slot.ended || slot.endless || self->IsEffectivelyPaused(i))
                continue;
            // Starting from AL_PLAYING means a failed query is not taken for the end of a sound.
            ALint state = AL_PLAYING;
            alGetSourcei(slot.source, AL_SOURCE_STATE, &state);
            if (slot.sound->mbStream) {
                // A stream that ran dry before its end plays on once refilled; one whose data
                // gave nothing at all never started.
                const SoundImpl &stream = *slot.sound;
                ALint processed = 0;
                alGetSourcei(slot.source, AL_BUFFERS_PROCESSED, &processed);
                // A stream has ended when its data is used up and either nothing is queued or the
                // source stopped with the whole queue played. With 4 queued and 3 processed it
                // goes on even if stopped; with 4 processed it is over.
                if (!stream.mbEndOfData || (stream.mQueued > 0 && (state != AL_STOPPED || processed < stream.mQueued)))
                    continue;
            } else if (!slot.started || state != AL_STOPPED) {
                continue;
            }
            // Keeps the next update from reporting the channel again, and ApplyPlayState from
            // starting it again.
            slot.ended = true;
            ended[endedCount++] = Ended{i, slot.generation, slot.callback};
        }
    }
    // The callbacks may call back into the layer (stop the channel, play another sound).
    for (int i = 0; i < endedCount; ++i)
        if (ended[i].callback != nullptr)
            ended[i].callback(FmodChannelTable::Handle(ended[i].slot, ended[i].generation),
                              FMOD_CHANNEL_CALLBACKTYPE_END, nullptr, nullptr);
    SystemLock lock(self);
    for (int i = 0; i < endedCount; ++i) {
        Slot &slot = self->mSlots[ended[i].slot];
        // A callback may have freed the slot or put a new sound in it. If slot 3 ended at
        // generation 5 and the callback stopped it and played another sound there, the slot is now
        // at 6 and must be kept.
        if (slot.inUse && slot.ended && slot.generation == ended[i].generation)
            self->FreeSlot(ended[i].slot);
    }
    return FMOD_OK;
}

// Takes everything down in the reverse order of dependence: thread, channels, sounds, groups,
// OpenAL objects, output, and the system itself. Channels are cut off without a call to their
// callbacks.
FMOD_RESULT System::release() {
    SystemImpl *self = SystemImplOf(this);
    // Compared before any member is read, so a pointer to a system already released is turned away
    // while no system exists.
    if (self != gSystem)
        return FMOD_ERR_INVALID_PARAM;
    // The stream thread takes the lock: stop it before holding it.
    if (self->mStreamThread.IsStarted()) {
        self->mStopStreamThread.Set();
        self->mStreamThread.WaitForExit();
    }
    {
        SystemLock lock(self);
        // The mix runs to the end: what passed since the thread's last turn too.
        if (self->mbMixThread)
            self->RenderElapsed();
        for (int i = 0; i < self->mChannelCount; ++i)
            self->FreeSlot(i);
        while (self->mpSounds != nullptr)
            self->ReleaseSound(self->mpSounds);
        while (self->mpGroups != nullptr) {
            // The link is read before the group that holds it is deleted.
            GroupImpl *next = self->mpGroups->mpNext;
            LayerDelete(self->mpGroups);
            self->mpGroups = next;
        }
        LayerDelete(self->mpMaster);
        self->mpMaster = nullptr;
        // Deleted while the context still exists; CloseOutput below destroys it.
        for (int i = 0; i < self->mChannelCount; ++i)
            alDeleteSources(1, &self->mSlots[i].source);
        self->mChannelCount = 0;
        if (self->mReverbSlot != 0) {
            alDeleteAuxiliaryEffectSlots(1, &self->mReverbSlot);
            alDeleteEffects(1, &self->mReverbEffect);
            alDeleteFilters(1, &self->mSendFilter);
        }
        self->CloseOutput();
        // Nothing renders any more: the thread has stopped and the last RenderElapsed is done.
        LayerFree(self->mpDiscard);
        self->mpDiscard = nullptr;
    }
    // Outside the block, because the lock belongs to the system and must be released before the
    // system is deleted. The global goes first, so CurrentSystem does not return a dead object.
    gSystem = nullptr;
    SetAllocationFailureHandler(nullptr);
    SetMemoryCallbacksLocked(false);
    LayerDelete(self);
    return FMOD_OK;
}

// Checks and stores the properties, then copies them to the effect object and from there to the
// slot. Without an effect slot they are still stored, so getReverbProperties returns what was set.
FMOD_RESULT System::setReverbProperties(const FMOD_REVERB_PROPERTIES *prop) {
    SystemImpl *self = SystemImplOf(this);
    SystemLock lock(self);
    if (!self->mbInitialized)
        return FMOD_ERR_UNINITIALIZED;
    // Only the standard environments (and "none") are in the table.
    if (prop == nullptr || prop->Environment < -1 || prop->Environment >= FMOD_STANDARD_REVERB_PRESET_COUNT - 1)
        return FMOD_ERR_INVALID_PARAM;
    // Unchanged properties skip the whole upload, which makes repeated calls with the same preset
    // cheap.
    if (std::memcmp(prop, &self->mReverb, sizeof *prop) == 0)
        return FMOD_OK;
    self->mReverb = *prop;
    if (self->mReverbSlot == 0)
        return FMOD_OK;
    if (prop->Environment < 0) {
        // A negative environment means no reverb: the slot is emptied, while the sends of the
        // channels stay connected for the next preset.
        alAuxiliaryEffectSloti(self->mReverbSlot, AL_EFFECTSLOT_EFFECT, AL_EFFECT_NULL);
        return FMOD_OK;
    }
    const ALuint e = self->mReverbEffect;
    // OpenAL rejects a value out of range and keeps the previous one, which would mix two presets;
    // clamping each value gives the nearest allowed setting instead.
    alEffectf(e, AL_EAXREVERB_DENSITY, Clamp(prop->Density, AL_EAXREVERB_MIN_DENSITY, AL_EAXREVERB_MAX_DENSITY));
    alEffectf(e, AL_EAXREVERB_DIFFUSION, Clamp(prop->Diffusion, AL_EAXREVERB_MIN_DIFFUSION, AL_EAXREVERB_MAX_DIFFUSION));
    alEffectf(e, AL_EAXREVERB_GAIN, Clamp(prop->Gain, AL_EAXREVERB_MIN_GAIN, AL_EAXREVERB_MAX_GAIN));
    alEffectf(e, AL_EAXREVERB_GAINHF, Clamp(prop->GainHF, AL_EAXREVERB_MIN_GAINHF, AL_EAXREVERB_MAX_GAINHF));
    alEffectf(e, AL_EAXREVERB_GAINLF, Clamp(prop->GainLF, AL_EAXREVERB_MIN_GAINLF, AL_EAXREVERB_MAX_GAINLF));
    alEffectf(e, AL_EAXREVERB_DECAY_TIME,
              Clamp(prop->DecayTime, AL_EAXREVERB_MIN_DECAY_TIME, AL_EAXREVERB_MAX_DECAY_TIME));
    alEffectf(e, AL_EAXREVERB_DECAY_HFRATIO,
              Clamp(prop->DecayHFRatio, AL_EAXREVERB_MIN_DECAY_HFRATIO, AL_EAXREVERB_MAX_DECAY_HFRATIO));
    alEffectf(e, AL_EAXREVERB_DECAY_LFRATIO,
              Clamp(prop->DecayLFRatio, AL_EAXREVERB_MIN_DECAY_LFRATIO, AL_EAXREVERB_MAX_DECAY_LFRATIO));
    alEffectf(e, AL_EAXREVERB_REFLECTIONS_GAIN,
              Clamp(prop->ReflectionsGain, AL_EAXREVERB_MIN_REFLECTIONS_GAIN, AL_EAXREVERB_MAX_REFLECTIONS_GAIN));
    alEffectf(e, AL_EAXREVERB_REFLECTIONS_DELAY,
              Clamp(prop->ReflectionsDelay, AL_EAXREVERB_MIN_REFLECTIONS_DELAY, AL_EAXREVERB_MAX_REFLECTIONS_DELAY));
    alEffectf(e, AL_EAXREVERB_LATE_REVERB_GAIN,
              Clamp(prop->LateReverbGain, AL_EAXREVERB_MIN_LATE_REVERB_GAIN, AL_EAXREVERB_MAX_LATE_REVERB_GAIN));
    alEffectf(e, AL_EAXREVERB_LATE_REVERB_DELAY,
              Clamp(prop->LateReverbDelay, AL_EAXREVERB_MIN_LATE_REVERB_DELAY, AL_EAXREVERB_MAX_LATE_REVERB_DELAY));
    float reflectionsPan[3], latePan[3];
    for (int i = 0; i < 3; ++i) {
        // The pans are limited per component, not by the length of the vector.
        reflectionsPan[i] = Clamp(prop->ReflectionsPan[i], -1.0f, 1.0f);
        latePan[i] = Clamp(prop->LateReverbPan[i], -1.0f, 1.0f);
    }
    alEffectfv(e, AL_EAXREVERB_REFLECTIONS_PAN, reflectionsPan);
    alEffectfv(e, AL_EAXREVERB_LATE_REVERB_PAN, latePan);
    alEffectf(e, AL_EAXREVERB_ECHO_TIME, Clamp(prop->EchoTime, AL_EAXREVERB_MIN_ECHO_TIME, AL_EAXREVERB_MAX_ECHO_TIME));
    alEffectf(e, AL_EAXREVERB_ECHO_DEPTH, Clamp(prop->EchoDepth, AL_EAXREVERB_MIN_ECHO_DEPTH, AL_EAXREVERB_MAX_ECHO_DEPTH));
    alEffectf(e, AL_EAXREVERB_MODULATION_TIME,
              Clamp(prop->ModulationTime, AL_EAXREVERB_MIN_MODULATION_TIME, AL_EAXREVERB_MAX_MODULATION_TIME));
    alEffectf(e, AL_EAXREVERB_MODULATION_DEPTH,
              Clamp(prop->ModulationDepth, AL_EAXREVERB_MIN_MODULATION_DEPTH, AL_EAXREVERB_MAX_MODULATION_DEPTH));
    alEffectf(e, AL_EAXREVERB_AIR_ABSORPTION_GAINHF,
              Clamp(prop->AirAbsorptionGainHF, AL_EAXREVERB_MIN_AIR_ABSORPTION_GAINHF,
                    AL_EAXREVERB_MAX_AIR_ABSORPTION_GAINHF));
    alEffectf(e, AL_EAXREVERB_HFREFERENCE,
              Clamp(prop->HFReference, AL_EAXREVERB_MIN_HFREFERENCE, AL_EAXREVERB_MAX_HFREFERENCE));
    alEffectf(e, AL_EAXREVERB_LFREFERENCE,
              Clamp(prop->LFReference, AL_EAXREVERB_MIN_LFREFERENCE, AL_EAXREVERB_MAX_LFREFERENCE));
    alEffectf(e, AL_EAXREVERB_ROOM_ROLLOFF_FACTOR,
              Clamp(prop->RoomRolloffFactor, AL_EAXREVERB_MIN_ROOM_ROLLOFF_FACTOR, AL_EAXREVERB_MAX_ROOM_ROLLOFF_FACTOR));
    alEffecti(e, AL_EAXREVERB_DECAY_HFLIMIT, prop->DecayHFLimit != 0 ? AL_TRUE : AL_FALSE);
    // The slot takes a copy of the effect's settings.
    alAuxiliaryEffectSloti(self->mReverbSlot, AL_EFFECTSLOT_EFFECT, static_cast<ALint>(e));
    return FMOD_OK;
}

FMOD_RESULT System::getReverbProperties(FMOD_REVERB_PROPERTIES *prop) {
    SystemImpl *self = SystemImplOf(this);
    SystemLock lock(self);
    if (prop == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *prop = self->mReverb;
    return FMOD_OK;
}

// Paused channels count as playing. Those that ended but whose slot update has not freed yet do
// not, which matters to a callback that asks.
FMOD_RESULT System::getChannelsPlaying(int *channels) {
    SystemImpl *self = SystemImplOf(this);
    SystemLock lock(self);
    if (channels == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    int playing = 0;
    for (int i = 0; i < self->mChannelCount; ++i)
        playing += self->mSlots[i].inUse && !self->mSlots[i].ended ? 1 : 0;
    *channels = playing;
    return FMOD_OK;
}

// Renders on request into the caller's buffer, which must hold frames times the output's channel
// count in floats. A null buffer is accepted for 0 frames. These samples do not go to the WAV
// file.
FMOD_RESULT System::renderLoopback(float *buffer, unsigned int frames) {
    SystemImpl *self = SystemImplOf(this);
    SystemLock lock(self);
    if (!self->mbInitialized)
        return FMOD_ERR_UNINITIALIZED;
    if (!self->mbLoopback)
        return FMOD_ERR_UNSUPPORTED;
    if (buffer == nullptr && frames > 0)
        return FMOD_ERR_INVALID_PARAM;
    self->Render(buffer, frames);
    return FMOD_OK;
}

} // namespace FMOD
