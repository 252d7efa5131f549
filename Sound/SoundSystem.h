// SoundSystem: the engine's one wrapper around the sound layer (Platform/Audio/Fmod.h). It starts
// the layer during engine start-up with a fixed 15 MiB memory pool, file access through the
// engine's file system and four channel groups under the master group ("voice", "music",
// "ambient", "sfx"); once a frame it sets the system reverb and every group's volume from three
// sets of factors (the preferences' volumes, their mix, the scene's factors of
// Scene/SceneAudio.h), lets the layer run and trims sound memory (Sound/SoundData.h); at shutdown
// it releases the layer. No instance: its state is globals and its operations free functions.
//
// Start-up never fails (the engine's start asks for success): a layer call that fails writes one
// console line and the start goes on; when the layer's output does not start, the start is tried
// again on the layer's loopback device, and a system without a device says so on the console.
//
// Invariants: the pool block exists exactly while the system is started; the layer's memory comes
// only from the pool, under the memory lock, and its file reads go through the engine's file
// system under the file lock (both from any thread); everything else runs on the main thread.
#pragma once

#include <cstdint>

#include "Platform/Audio/Fmod.h"
#include "Platform/Sync/CriticalSection.h"

namespace SoundSystem {

// The pool the layer allocates from, and the use above which idle sound data is unloaded.
constexpr uint32_t kPoolSize = 0xF00000;
constexpr uint32_t kTrimThreshold = 0xC00000;
constexpr int kChannelCount = 24;

// The index of the three factor sets and the groups.
enum SoundCategory : int {
    eCategoryMaster = 0,
    eCategoryVoice = 1,
    eCategorySound = 2, // the "sfx" group
    eCategoryMusic = 3,
    eCategoryAmbient = 4,
    eCategoryCount = 5,
};

// Starts the system; answers true, also when it was started already (then nothing is made).
bool Initialize();
// The per-frame step; answers the bytes freed by trimming.
int32_t Update();
void Shutdown();
bool IsStarted();

// Clears the saved mute and the countdown, then sets the master group's mute.
void SetMasterMute(bool mute);
// Mutes the master group for n updates (a running countdown longer than n stays).
void MuteForFrames(int32_t frames);
void ResetMuteCountdown();
int32_t GetMuteCountdown();
void SetMasterVolume(float volume);
float GetMasterVolume();
void SetMasterPaused(bool paused);
bool IsMasterPaused();
bool IsMasterMuted();

// "FMOD_ERR(0x%08X)" of the code, in one static buffer.
const char *ReportError(int32_t code);

// The layer's system and groups (null while not started).
FMOD::System *GetSystem();
FMOD::ChannelGroup *GetGroup(SoundCategory category);

// The preference factors (written by the preference keys "Volume ..." and "Audio Mix ...") and
// the volume a category's group gets: the preference volume times the mix times the scene factor.
void SetPreferenceVolume(int32_t category, float volume);
void SetMixVolume(int32_t category, float volume);
float GetPreferenceVolume(int32_t category);
float GetMixVolume(int32_t category);
float GetGroupVolume(int32_t category);

// The engine's file callbacks of the layer (the file lock held in each).
FMOD_RESULT FileOpen(const char *name, unsigned int *filesize, void **handle, void *userdata);
FMOD_RESULT FileClose(void *handle, void *userdata);
FMOD_RESULT FileRead(void *handle, void *buffer, unsigned int sizebytes, unsigned int *bytesread, void *userdata);
FMOD_RESULT FileSeek(void *handle, unsigned int pos, void *userdata);

// The memory callbacks (the memory lock held in each): blocks from the pool; a failure writes
// "FMOD has run out of memory!\n" to the debugger output and sets the out-of-memory flag.
void *FmodAlloc(unsigned int size);
void *FmodRealloc(void *block, unsigned int size);
void FmodFree(void *block);
// The layer's system callback: memory failures (type 2) as above; answers 0.
FMOD_RESULT FmodMemoryCallback(FMOD::System *system, FMOD_SYSTEM_CALLBACKTYPE type, void *data1, void *data2);
// Set by a failed allocation, read and cleared by the next update (which then trims forced).
bool IsOutOfMemory();

// The locks the sounds, voice and audio data take (they exist for the whole run).
PlatformCriticalSection &GetSoundLock();
PlatformCriticalSection &GetVoiceDataLock();
PlatformCriticalSection &GetAudioFileLock();
PlatformCriticalSection &GetVoiceFileLock();

// Unloads idle sound data from the least recently used on while the layer holds more than
// kTrimThreshold (all of it when forced); answers the bytes freed (Sound/SoundData.cpp).
int32_t TrimMemory(bool force);

} // namespace SoundSystem
