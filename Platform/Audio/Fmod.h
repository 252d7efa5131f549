// The sound library the engine plays everything through, in the call shapes the engine was
// written against (a system, sounds, channels and channel groups), built on OpenAL Soft.
// OpenAL Soft owns the device and does the mixing, resampling, looping, pausing and reverb;
// this layer keeps what the engine relies on around it: 24 channels as 24 OpenAL sources with
// handles that go stale, the group gain master x group x channel with mute and pause passed
// down, positions in milliseconds, end-of-sound events delivered from System::update on the
// caller's thread, streams fed by a queue of four quarter-second buffers, every byte of every
// sound file read through the engine's file callbacks (or a sound's own user callbacks), and
// every buffer of its own taken from the engine's memory callbacks, counted in
// FMOD_Memory_GetStats together with the samples it hands to OpenAL.
//
// Decoders: libvorbisfile (Ogg Vorbis, from a file offset), FFmpeg (WAV, AIFF, MP3, WMA, the
// audio of WMV, tracker modules), raw 16-bit PCM through user callbacks, and fluidsynth for
// MIDI with the bank the sound names (else the system's General MIDI SoundFont). Every decoder
// delivers 16-bit interleaved samples, mono or stereo, at the file's own rate.
//
// Output: the system's default device; when none opens, an OpenAL Soft loopback device that
// System::update renders by elapsed time into a discarded buffer, so that channels advance and
// end as they would with a device (the driver caps then answer FMOD_CAPS_OUTPUT_EMULATED). A
// configuration chosen before the system starts (FmodSetOutputConfiguration) asks for the
// loopback device outright; with manual rendering only System::renderLoopback advances it, into
// the caller's buffer, which is how tests hear the mix.
//
// Handles: a Channel pointer names a slot and a generation. Once a channel ended or was stopped
// its handle answers FMOD_ERR_INVALID_HANDLE; once a newer playSound took its slot (the oldest
// channel is taken when every slot plays) it answers FMOD_ERR_CHANNEL_STOLEN.
//
// Threads: every call may come from any thread; one re-entrant lock serialises the layer. File
// callbacks run on the calling thread and, for streams played on a device, on the layer's one
// stream thread; the memory callbacks on either. Channel callbacks run only inside
// System::update, on its caller's thread, with the layer's lock released.
//
// Invariants: at most one System exists at a time; a Sound lives until Sound::release or
// System::release; the memory count falls back to its earlier value when what raised it is
// released.
#pragma once

#include <atomic>
#include <cstdint>

enum FMOD_RESULT : int {
    FMOD_OK = 0,
    // The codes the engine tests.
    FMOD_ERR_CHANNEL_STOLEN = 11,
    FMOD_ERR_FILE_EOF = 22,
    FMOD_ERR_FILE_NOTFOUND = 23,
    FMOD_ERR_INVALID_HANDLE = 36,
    // The layer's own codes.
    FMOD_ERR_FILE_BAD = 19,          // a read or seek failed, or the data offset lies past the end
    FMOD_ERR_FORMAT = 25,            // no decoder opens the data
    FMOD_ERR_INITIALIZED = 32,       // called in the wrong state (a second system, init twice)
    FMOD_ERR_UNINITIALIZED = 33,     // the system is not initialised
    FMOD_ERR_INVALID_PARAM = 37,     // an argument out of range (NaN, negative, past the length)
    FMOD_ERR_MEMORY = 43,            // a memory callback answered null
    FMOD_ERR_OUTPUT_INIT = 59,       // the output device could not be opened
    FMOD_ERR_UNSUPPORTED = 71,       // a feature the layer does not have
};

// Sound and channel modes.
using FMOD_MODE = uint32_t;
enum : FMOD_MODE {
    FMOD_DEFAULT = 0x0,
    FMOD_LOOP_OFF = 0x1,
    FMOD_LOOP_NORMAL = 0x2,
    FMOD_SOFTWARE = 0x40,
    FMOD_OPENRAW = 0x1000,      // 16-bit PCM in the format the create info gives
    FMOD_LOWMEM = 0x08000000,   // a hint; nothing changes
};

using FMOD_TIMEUNIT = uint32_t;
enum : FMOD_TIMEUNIT {
    FMOD_TIMEUNIT_MS = 1,
    FMOD_TIMEUNIT_PCM = 2, // frames at the sound's own rate
};

enum FMOD_SOUND_FORMAT : int { FMOD_SOUND_FORMAT_NONE = 0, FMOD_SOUND_FORMAT_PCM16 = 2 };
enum FMOD_SOUND_TYPE : int { FMOD_SOUND_TYPE_UNKNOWN = 0, FMOD_SOUND_TYPE_OGGVORBIS = 14 };

using FMOD_CAPS = uint32_t;
enum : FMOD_CAPS { FMOD_CAPS_NONE = 0, FMOD_CAPS_OUTPUT_EMULATED = 0x2 };
using FMOD_INITFLAGS = uint32_t;
enum FMOD_SPEAKERMODE : int { FMOD_SPEAKERMODE_MONO = 1, FMOD_SPEAKERMODE_STEREO = 2 };

enum FMOD_SYSTEM_CALLBACKTYPE : int { FMOD_SYSTEM_CALLBACKTYPE_MEMORYALLOCATIONFAILED = 2 };
enum FMOD_CHANNEL_CALLBACKTYPE : int {
    FMOD_CHANNEL_CALLBACKTYPE_END = 0,
    FMOD_CHANNEL_CALLBACKTYPE_VIRTUALVOICE = 1, // never raised: the layer takes the oldest channel instead
};

enum FMOD_CHANNELINDEX : int { FMOD_CHANNEL_FREE = -1 };

enum FMOD_OPENSTATE : int {
    FMOD_OPENSTATE_READY = 0,     // a loaded sound, or a stream not playing
    FMOD_OPENSTATE_STREAMING = 1, // a stream playing
};

namespace FMOD {
class System;
class Sound;
class Channel;
class ChannelGroup;
} // namespace FMOD
namespace fmod_internal {
struct FmodChannelTable;
}

using FMOD_MEMORY_ALLOCCALLBACK = void *(*)(unsigned int size);
using FMOD_MEMORY_REALLOCCALLBACK = void *(*)(void *block, unsigned int size);
using FMOD_MEMORY_FREECALLBACK = void (*)(void *block);

// open answers the size and a handle (FMOD_ERR_FILE_NOTFOUND when there is no such file); read
// answers the bytes read and FMOD_ERR_FILE_EOF when they are fewer than asked; seek is from the
// start. userdata is the create info's (null for the system's callbacks).
using FMOD_FILE_OPENCALLBACK = FMOD_RESULT (*)(const char *name, unsigned int *filesize, void **handle,
                                               void *userdata);
using FMOD_FILE_CLOSECALLBACK = FMOD_RESULT (*)(void *handle, void *userdata);
using FMOD_FILE_READCALLBACK = FMOD_RESULT (*)(void *handle, void *buffer, unsigned int sizebytes,
                                               unsigned int *bytesread, void *userdata);
using FMOD_FILE_SEEKCALLBACK = FMOD_RESULT (*)(void *handle, unsigned int pos, void *userdata);
// Asynchronous reads are not offered: setFileSystem takes null for both.
using FMOD_FILE_ASYNCREADCALLBACK = FMOD_RESULT (*)(void *info, void *userdata);
using FMOD_FILE_ASYNCCANCELCALLBACK = FMOD_RESULT (*)(void *handle, void *userdata);

using FMOD_SYSTEM_CALLBACK = FMOD_RESULT (*)(FMOD::System *system, FMOD_SYSTEM_CALLBACKTYPE type,
                                             void *commanddata1, void *commanddata2);
using FMOD_CHANNEL_CALLBACK = FMOD_RESULT (*)(FMOD::Channel *channel, FMOD_CHANNEL_CALLBACKTYPE type,
                                              void *commanddata1, void *commanddata2);

// What createSound and createStream take besides the name and mode (all zero but cbsize means
// nothing more). fileoffset: where the data starts in the file. numchannels, defaultfrequency
// and format: the layout of FMOD_OPENRAW data. dlsname: the bank a MIDI file plays with, read
// through the same file callbacks as the sound. suggestedsoundtype: the decoder to try first.
// The user callbacks, when useropen is set, replace the system's file callbacks for this sound.
struct FMOD_CREATESOUNDEXINFO {
    int cbsize = 0;
    unsigned int fileoffset = 0;
    int numchannels = 0;
    int defaultfrequency = 0;
    FMOD_SOUND_FORMAT format = FMOD_SOUND_FORMAT_NONE;
    const char *dlsname = nullptr;
    FMOD_SOUND_TYPE suggestedsoundtype = FMOD_SOUND_TYPE_UNKNOWN;
    FMOD_FILE_OPENCALLBACK useropen = nullptr;
    FMOD_FILE_CLOSECALLBACK userclose = nullptr;
    FMOD_FILE_READCALLBACK userread = nullptr;
    FMOD_FILE_SEEKCALLBACK userseek = nullptr;
    void *userdata = nullptr;
};

// The system's reverb: the environment (-1: no reverb; 0 to 25 the standard presets below) and
// the parameters of OpenAL's EAX reverb effect, as OpenAL Soft's standard presets give them.
struct FMOD_REVERB_PROPERTIES {
    int Environment = -1;
    float Density = 0.0f, Diffusion = 0.0f, Gain = 0.0f, GainHF = 0.0f, GainLF = 0.0f;
    float DecayTime = 0.0f, DecayHFRatio = 0.0f, DecayLFRatio = 0.0f;
    float ReflectionsGain = 0.0f, ReflectionsDelay = 0.0f, ReflectionsPan[3] = {0.0f, 0.0f, 0.0f};
    float LateReverbGain = 0.0f, LateReverbDelay = 0.0f, LateReverbPan[3] = {0.0f, 0.0f, 0.0f};
    float EchoTime = 0.0f, EchoDepth = 0.0f, ModulationTime = 0.0f, ModulationDepth = 0.0f;
    float AirAbsorptionGainHF = 0.0f, HFReference = 0.0f, LFReference = 0.0f, RoomRolloffFactor = 0.0f;
    int DecayHFLimit = 0;
};

// The standard presets: index 0 is "off" (environment -1), 1 to 26 the first 26 presets of
// OpenAL Soft's preset list (Generic to Psychotic) with environments 0 to 25. Null outside.
const FMOD_REVERB_PROPERTIES *FMOD_GetStandardReverbPreset(int index);
constexpr int FMOD_STANDARD_REVERB_PRESET_COUNT = 27;

// A channel's share of the system reverb. Room is the send level in millibels: the send gain is
// 10^(Room / 2000); -10000 (or less) sends nothing. Direct is the dry level the same way.
// Flags are kept and not read.
struct FMOD_REVERB_CHANNELPROPERTIES {
    int Direct = 0;
    int Room = 0;
    unsigned int Flags = 0;
};

FMOD_RESULT FMOD_Debug_SetLevel(int level);
// Sets the memory callbacks; only before a system exists. pool and poolLen must be null and 0
// (the layer has no pool of its own); memtypeflags is not read.
FMOD_RESULT FMOD_Memory_Initialize(void *pool, int poolLen, FMOD_MEMORY_ALLOCCALLBACK alloc,
                                   FMOD_MEMORY_REALLOCCALLBACK realloc, FMOD_MEMORY_FREECALLBACK free,
                                   unsigned int memtypeflags);
// current: the bytes the layer holds now (its own blocks plus the samples handed to OpenAL);
// maximum: the most it held. The count is kept atomically; blocking is not needed.
FMOD_RESULT FMOD_Memory_GetStats(int *currentalloced, int *maxalloced, bool blocking);
namespace fmod_internal {
extern std::atomic<int64_t> gMemoryInUse; // the count behind FMOD_Memory_GetStats's current
}
// What FMOD_Memory_GetStats answers as current, read in place without a call (the sound system
// asks it every frame).
inline int FmodMemoryInUse() {
    const int64_t bytes = fmod_internal::gMemoryInUse.load(std::memory_order_relaxed);
    return static_cast<int>(bytes > 0x7FFFFFFF ? 0x7FFFFFFF : bytes);
}
FMOD_RESULT FMOD_System_Create(FMOD::System **system);

// --- Output configuration (this layer's own) ----------------------------------------------
struct FmodOutputConfiguration {
    enum class Kind : uint8_t {
        eSystemDevice, // the default device; without one, loopback rendered by elapsed time
        eLoopback,     // the loopback device outright
    };
    Kind kind = Kind::eSystemDevice;
    // The loopback device's format (float samples).
    int rate = 48000;
    int channels = 2; // 1 or 2
    // Loopback only: render only through System::renderLoopback, never by elapsed time.
    bool manualRender = false;
    // Loopback only: refill streams from the stream thread (as with a device) rather than
    // before each render.
    bool streamThread = false;
};
// Takes effect for the next System::init.
void FmodSetOutputConfiguration(const FmodOutputConfiguration &configuration);
const FmodOutputConfiguration &FmodGetOutputConfiguration();

namespace FMOD {

class System {
public:
    FMOD_RESULT setCallback(FMOD_SYSTEM_CALLBACK callback);
    FMOD_RESULT setFileSystem(FMOD_FILE_OPENCALLBACK useropen, FMOD_FILE_CLOSECALLBACK userclose,
                              FMOD_FILE_READCALLBACK userread, FMOD_FILE_SEEKCALLBACK userseek,
                              FMOD_FILE_ASYNCREADCALLBACK userasyncread,
                              FMOD_FILE_ASYNCCANCELCALLBACK userasynccancel, int blockalign);
    FMOD_RESULT getVersion(unsigned int *version);
    // Opens the output when it is not open yet; id 0 is the only driver.
    FMOD_RESULT getDriverCaps(int id, FMOD_CAPS *caps, int *minfrequency, int *maxfrequency,
                              FMOD_SPEAKERMODE *controlpanelspeakermode);
    // Kept and not used (OpenAL Soft sizes its own updates).
    FMOD_RESULT setDSPBufferSize(unsigned int bufferlength, int numbuffers);
    FMOD_RESULT init(int maxchannels, FMOD_INITFLAGS flags, void *extradriverdata);
    FMOD_RESULT update();
    // Stops every channel and releases every sound and group, then the system.
    FMOD_RESULT release();

    FMOD_RESULT createSound(const char *name, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO *exinfo, Sound **sound);
    FMOD_RESULT createStream(const char *name, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO *exinfo, Sound **sound);
    // Plays on a free channel, else on the oldest channel's slot. A stream plays on one channel
    // at a time: playing it again takes the channel it played on.
    FMOD_RESULT playSound(FMOD_CHANNELINDEX channelid, Sound *sound, bool paused, Channel **channel);

    FMOD_RESULT createChannelGroup(const char *name, ChannelGroup **channelgroup);
    FMOD_RESULT getMasterChannelGroup(ChannelGroup **channelgroup);
    // Loaded into the one reverb effect only when it differs from the current properties.
    FMOD_RESULT setReverbProperties(const FMOD_REVERB_PROPERTIES *prop);
    FMOD_RESULT getReverbProperties(FMOD_REVERB_PROPERTIES *prop);
    FMOD_RESULT getChannelsPlaying(int *channels);

    // Loopback output only: renders `frames` frames (interleaved floats, the configuration's
    // channel count) into the buffer, refilling the streams first.
    FMOD_RESULT renderLoopback(float *buffer, unsigned int frames);

protected:
    System() = default;
    ~System() = default;
    System(const System &) = delete;
    System &operator=(const System &) = delete;
};

class Sound {
public:
    FMOD_RESULT getLength(unsigned int *length, FMOD_TIMEUNIT lengthtype);
    FMOD_RESULT setMode(FMOD_MODE mode);
    FMOD_RESULT getMode(FMOD_MODE *mode);
    // -1 endless, 0 once, n: n more times; the start value of every channel that plays it.
    FMOD_RESULT setLoopCount(int loopcount);
    FMOD_RESULT getLoopCount(int *loopcount);
    // The sound's own sample rate (volume 1, pan 0, priority 128); any pointer may be null.
    FMOD_RESULT getDefaults(float *frequency, float *volume, float *pan, int *priority);
    // For a playing stream: how full its queue is (100 when its four buffers are queued or its
    // data has ended) and whether its source ran dry. Any pointer may be null.
    FMOD_RESULT getOpenState(FMOD_OPENSTATE *openstate, unsigned int *percentbuffered, bool *starving);
    FMOD_RESULT release();

protected:
    Sound() = default;
    ~Sound() = default;
    Sound(const Sound &) = delete;
    Sound &operator=(const Sound &) = delete;
};

class ChannelGroup {
public:
    FMOD_RESULT addGroup(ChannelGroup *group);
    FMOD_RESULT setVolume(float volume);
    FMOD_RESULT getVolume(float *volume);
    FMOD_RESULT setPaused(bool paused);
    FMOD_RESULT getPaused(bool *paused);
    FMOD_RESULT setMute(bool mute);
    FMOD_RESULT getMute(bool *mute);
    // The groups directly below this one, in the order they were placed there.
    FMOD_RESULT getNumGroups(int *numgroups);
    FMOD_RESULT getGroup(int index, ChannelGroup **group);
    // The name it was created with, cut to fit `namelen` bytes with its terminating zero.
    FMOD_RESULT getName(char *name, int namelen);
    // Its channels and groups move to the master group. The master group is released with the
    // system only.
    FMOD_RESULT release();

protected:
    ChannelGroup() = default;
    ~ChannelGroup() = default;
    ChannelGroup(const ChannelGroup &) = delete;
    ChannelGroup &operator=(const ChannelGroup &) = delete;
};

// A channel handle (see the file comment). Every call answers FMOD_ERR_INVALID_HANDLE or
// FMOD_ERR_CHANNEL_STOLEN for a handle that no longer names a playing channel.
class Channel {
public:
    FMOD_RESULT setPaused(bool paused);
    FMOD_RESULT getPaused(bool *paused);
    FMOD_RESULT setVolume(float volume);
    FMOD_RESULT getVolume(float *volume);
    // Hz; the pitch is the frequency over the sound's own rate.
    FMOD_RESULT setFrequency(float frequency);
    FMOD_RESULT getFrequency(float *frequency);
    FMOD_RESULT setPosition(unsigned int position, FMOD_TIMEUNIT postype);
    FMOD_RESULT getPosition(unsigned int *position, FMOD_TIMEUNIT postype);
    FMOD_RESULT getCurrentSound(Sound **sound);
    FMOD_RESULT setLoopCount(int loopcount);
    FMOD_RESULT getLoopCount(int *loopcount);
    FMOD_RESULT setChannelGroup(ChannelGroup *channelgroup);
    FMOD_RESULT getChannelGroup(ChannelGroup **channelgroup);
    FMOD_RESULT setReverbProperties(const FMOD_REVERB_CHANNELPROPERTIES *prop);
    FMOD_RESULT getReverbProperties(FMOD_REVERB_CHANNELPROPERTIES *prop);
    FMOD_RESULT setUserData(void *userdata);
    FMOD_RESULT getUserData(void **userdata);
    // Null removes the callback.
    FMOD_RESULT setCallback(FMOD_CHANNEL_CALLBACK callback);
    // False once the sound ended (until the handle goes stale at the next update).
    FMOD_RESULT isPlaying(bool *isplaying);
    FMOD_RESULT stop();

    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;

private:
    friend struct ::fmod_internal::FmodChannelTable;
    Channel() = default;
    ~Channel() = default;
};

} // namespace FMOD
