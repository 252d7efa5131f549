// Sound: one playing use of a SoundData, clocked by a playback controller. Whoever plays a sound
// (the script functions, chores, footsteps, voice lines) makes a Sound, gives it the data and the
// controller and attaches it to the controller as object data, so that the controller owns it.
// Once a frame Sound::UpdateAll makes every channel follow its controller: it starts the channel
// while the controller's time is near the start, keeps the volume equal to the controller's
// contribution, moves the channel to the controller's time when the two drift apart, applies the
// pitch, pauses with the controller and stops when the controller ends. The controller's flags
// choose the channel group: eVoice the voice group, eMusic music, eAmbient ambient, else sfx.
//
// Soundness beyond the straightforward form:
// - a use of the data is counted before the channel plays: a use the data refuses (a stream
//   already played twice) starts no channel, and only a counted use is ever ended, so the data's
//   count never goes below 0 and no sound is released under a live channel;
// - a copy (the object functions' CopyConstruct) joins the global list itself, holds the data
//   and the controller anew and owns no channel and no stop listener;
// - each Sound has a 32-bit serial unique among the live sounds, the identity of its
//   "anon%08X" attachment name;
// - the frame walk survives sounds that go during it (the walk's next sound is moved on);
// - a pitch that is not a number is ignored, and one outside [kMinPitch, kMaxPitch] is clamped;
// - a contribution that is not a number, or is negative, plays as silence;
// - a destroyed Sound takes its listener off a controller it still holds.
//
// Invariants: a Sound is in the global list from construction to destruction; it has a channel
// only while a use of its data is counted. Main thread, except the layer's channel callback,
// which runs inside the sound system's update on the main thread; starts, stops and the
// callback take the sound lock.
#pragma once

#include <cstdint>

#include "Animation/Playback/PlaybackControllerPtr.h"
#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Ptr.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Symbol.h"
#include "Platform/Audio/Fmod.h"
#include "Resource/ObjCache/Handle.h"
#include "Sound/SoundData.h"
#include "Sound/SoundSystem.h"

class AnimationValueInterfaceBase;
class FunctionBase;

class Sound : public ListNode<Sound, 0> {
public:
    static constexpr const char kMetaTypeName[] = "class Sound";
    // The pitch range the layer plays (it steps a source at most 255 frames per output frame).
    static constexpr float kMinPitch = 0.01f;
    static constexpr float kMaxPitch = 255.0f;

    Sound();
    Sound(const Sound &other);
    Sound &operator=(const Sound &) = delete;
    ~Sound();

    // Unlocks the old data, stores and locks the new one.
    void SetSoundData(const Handle<SoundData> &data);
    // Holds the controller (dropping the old one and its listener), listens for its end on its
    // stop list, marks its time changed and applies the channel settings.
    void SetPlaybackController(PlaybackController *controller);
    PlaybackController *GetPlaybackController() const { return mpController.get(); }
    const Handle<SoundData> &GetSoundData() const { return mhData; }

    void Start();
    void Stop();
    void Update();
    void ApplyChannelSettings();
    // Stop, let go of a loaded data, drop the pitch value.
    void Release();
    // The controller's playback ended: Release, drop the controller, remove the listener.
    void OnControllerStop(PlaybackController *controller);
    // Stop when the layer made the channel virtual, else Update.
    void Service();
    void SetPaused(bool paused);
    // Seconds of the channel's position; 0 without a channel.
    float GetChannelTime();

    float GetPitch() const { return mPitch; }
    void SetPitch(float pitch);
    void SetPitchValue(AnimationValueInterfaceBase *value) { mpPitchValue = value; }
    AnimationValueInterfaceBase *GetPitchValue() const { return mpPitchValue; }
    FMOD::Channel *GetChannel() const { return mpChannel; }
    int32_t GetGeneration() const { return mGeneration; }
    int32_t GetStartCount() const { return mStartCount; }
    bool IsEnded() const { return mbEnded; }
    bool IsStopRequested() const { return mbStopRequested; }
    uint32_t GetSerial() const { return mSerial; }
    // The Symbol of "anon%08X" of the serial.
    Symbol GetAnonName() const;
    // The channel group the controller's flags choose (sfx without a controller).
    SoundSystem::SoundCategory GetCategory() const;

    // Attaches the Sound to the controller under its "anon%08X" name; answers the Sound.
    static Sound *AttachAnon(PlaybackController *controller, Sound *sound);

    // The layer's channel callback: the end of the sound stops it; a channel made virtual is
    // stopped at the next update. Answers FMOD_OK.
    static FMOD_RESULT ChannelCallback(FMOD::Channel *channel, FMOD_CHANNEL_CALLBACKTYPE type, void *data1,
                                       void *data2);
    // Every Sound from head to tail: Service.
    static void UpdateAll();
    // Pauses or resumes the channel of every Sound (the application pause).
    static void PauseAll(bool paused);
    static LinkedList<Sound, 0> &GetList();
    static int32_t GetCount() { return GetList().GetCount(); }

    // No members; the object functions.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    // The next serial of an "anon%08X" attachment name, never one a live Sound holds. Other
    // attachments that share a controller with sounds (a line's subtitle) draw theirs from it too,
    // so no two names on one controller meet.
    static uint32_t NextSerial();

private:
    void DropController();
    bool IsVoiceLine() const;
    // The controller's root has neither "time changed" flag.
    bool RootTimeUntouched() const;

    Ptr<PlaybackController> mpController;
    HandleLock<SoundData> mhData;
    FMOD::Channel *mpChannel = nullptr;
    FunctionBase *mpStopListener = nullptr; // ours, on the controller's stop list
    float mPitch = 1.0f;
    int32_t mGeneration = -1;
    int32_t mStartCount = 0;
    bool mbStopRequested = false;
    bool mbEnded = false;
    bool mbUseCounted = false; // a use of the data is counted for the channel
    AnimationValueInterfaceBase *mpPitchValue = nullptr;
    uint32_t mSerial = 0;
};
