// SoundData: the resource object of every sound file. Sound files ("wav", "ogg", ...) are not
// meta streams: the type has no member list and no serialiser of its own, and no extension (the
// type lookup by extension answers it for the sound extensions). It is loaded by name through the
// object cache like any resource, resolving a missing name to a twin with the extension "vox",
// "aud", "wav" or "mid", but holds no sound until it is used: its implementation, chosen by the
// end of the name, is made on demand in the storage field and owns one sound of the sound layer.
// Implementations that hold a sound sit in one global list ordered from least to most recently
// used, from which SoundSystem::TrimMemory unloads the idle ones when the layer's memory passes
// 12 MiB.
//
// Invariants: an implementation is in the list exactly while it holds a sound (under the list
// lock); the use count never goes below 0; a data in use (count above 0) or kept (flag 0x4) is
// never unloaded by trimming; destroying a data always destroys its implementation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"
#include "Platform/Audio/Fmod.h"

class AudioData;
class HandleObjectInfo;
class PropertySet;
class SoundData;
class VoiceData;
struct SpeexBits;
namespace FMOD {
class Sound;
}

// The base of the implementations: the links of the idle-unload list, the owner, whether the
// layer's sound is a stream, and the sound (null when none).
class SoundDataImpl {
public:
    SoundDataImpl() = default;
    SoundDataImpl(const SoundDataImpl &) = delete;
    SoundDataImpl &operator=(const SoundDataImpl &) = delete;
    // Releases the sound.
    virtual ~SoundDataImpl();

    virtual void Open(const String &name, uint32_t flags) = 0;
    // Seconds: the sound's length in milliseconds over 1000; 0 without a sound.
    virtual float GetLength();

    // Stores the sound and appends this at the list's tail (a null sound is stored, not listed).
    void Register(FMOD::Sound *sound);
    // When a sound is held: unlinks this and releases the sound.
    void ReleaseSound();
    FMOD::Sound *GetSound() const { return mpSound; }
    bool IsStreamed() const { return mbStreamed; }
    SoundData *GetOwner() const { return mpOwner; }
    SoundDataImpl *GetNext() const { return mpNext; }

    // The list, least recently used first.
    static SoundDataImpl *GetListHead();
    static int32_t GetListCount();
    // Releases the sound of every implementation in the list (the sound system's shutdown).
    static void ReleaseAllSounds();

protected:
    friend class SoundData;
    SoundDataImpl *mpPrev = nullptr;
    SoundDataImpl *mpNext = nullptr;
    SoundData *mpOwner = nullptr;
    bool mbStreamed = false;
    FMOD::Sound *mpSound = nullptr;
};

// Files the sound layer opens itself: streamed when the data's flags ask for it or do not ask to
// load into memory, with the bank "PellowBank2.dls" named for MIDI files.
class SoundDataFmodImpl final : public SoundDataImpl {
public:
    void Open(const String &name, uint32_t flags) override;
};

// Voice lines ("vox"): a private VoiceData decoded on demand, packet by packet, into a raw 16-bit
// mono stream the layer reads through this implementation's user callbacks (under the voice
// file lock). Loaded into memory when the line is at most 0.5 s and the flags do not ask for a
// stream; a longer line streams and loops endlessly (the channel decides), a short one plays once.
class SoundDataVoxImpl final : public SoundDataImpl {
public:
    SoundDataVoxImpl() = default;
    // Releases the sound, then the line and the decoder.
    ~SoundDataVoxImpl() override;
    void Open(const String &name, uint32_t flags) override;
    // The line's mLength; 0 without a line.
    float GetLength() override;
    VoiceData *GetVoiceData() const { return mpVoiceData; }

    // The raw stream's callbacks: the size is mSampleRate x mLength x 2 bytes (truncated); a
    // read decodes the samples at the byte position and advances it; a seek sets it.
    static FMOD_RESULT FileOpen(const char *name, unsigned int *filesize, void **handle, void *userdata);
    static FMOD_RESULT FileClose(void *handle, void *userdata);
    static FMOD_RESULT FileRead(void *handle, void *buffer, unsigned int sizebytes, unsigned int *bytesread,
                                void *userdata);
    static FMOD_RESULT FileSeek(void *handle, unsigned int pos, void *userdata);

private:
    void Release();

    VoiceData *mpVoiceData = nullptr;
    SpeexBits *mpBits = nullptr;
    void *mpDecoder = nullptr;
    int32_t mLastPacket = -1;
    uint32_t mPosition = 0;
};

// Engine audio ("aud"): a private AudioData header; the layer decodes the Ogg Vorbis data from
// that file's own data offset through this implementation's file callbacks (under the audio
// file lock). Streamed or loaded as the flags say (as for the layer's own files); a sound longer
// than 0.5 s loops endlessly, a shorter one plays once.
class SoundDataAudImpl final : public SoundDataImpl {
public:
    SoundDataAudImpl() = default;
    ~SoundDataAudImpl() override;
    void Open(const String &name, uint32_t flags) override;
    AudioData *GetAudioData() const { return mpAudioData; }

    static FMOD_RESULT FileOpen(const char *name, unsigned int *filesize, void **handle, void *userdata);
    static FMOD_RESULT FileClose(void *handle, void *userdata);
    static FMOD_RESULT FileRead(void *handle, void *buffer, unsigned int sizebytes, unsigned int *bytesread,
                                void *userdata);
    static FMOD_RESULT FileSeek(void *handle, unsigned int pos, void *userdata);

private:
    AudioData *mpAudioData = nullptr;
};

class SoundData {
public:
    static constexpr const char kMetaTypeName[] = "class SoundData";
    enum : uint32_t {
        eFlagLoadIntoMemory = 0x1,
        eFlagStream = 0x2,
        eFlagKeep = 0x4, // never unloaded while set
    };
    // Room for the largest implementation.
    static constexpr size_t kImplStorageSize = 96;

    SoundData() = default;
    explicit SoundData(const String &name) : mName(name) {}
    SoundData(const SoundData &) = delete;
    SoundData &operator=(const SoundData &) = delete;
    // Destroys the implementation, trims, drops the owner info.
    ~SoundData();

    // The name when the file system holds it, else the name with its extension replaced by
    // "vox", "aud", "wav" or "mid", the first that exists; "" when none does.
    static String ResolveName(const String &name);

    void CreateImpl();
    // Seconds (CreateImpl first).
    float GetLength();
    // The implementation's sound (CreateImpl first).
    FMOD::Sound *GetFmodSound();
    // Use counting for the sounds that play this data. A streamed data already used more than
    // once refuses a further use with a console line and counts nothing.
    bool BeginUse();
    // The end of a use counted by BeginUse; `voiceLine`: the sound's controller plays a voice line
    // (a voice line's data is unloaded as its last use ends). A count of 0 stays 0.
    void EndUse(bool voiceLine);
    // Unless kept: destroys the implementation (its sound released), then trims.
    void UnloadImpl();

    const String &GetName() const { return mName; }
    SoundDataImpl *GetImpl() const { return mpImpl; }
    int32_t GetUseCount() const { return mUseCount; }
    uint32_t GetFlags() const { return mFlags; }
    void SetFlags(uint32_t flags) { mFlags = flags; }
    int32_t GetStartGeneration() const { return mStartGeneration; }
    void SetStartGeneration(int32_t generation) { mStartGeneration = generation; }
    HandleObjectInfo *GetOwnerInfo() const { return mpOwnerInfo; }
    void SetOwnerInfo(HandleObjectInfo *info) { mpOwnerInfo = info; }

    // Adds 1 to the int key "Number of Sounds" and the length to the float key "Sound Length"
    // of the set (each read first, parents searched, 0 when missing).
    void AddStatistics(PropertySet &set);

    // Operations 25, 3, 44, 11, 0, 2, 13, 16, 17, 30 and 39.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
    static int MetaOperation_Load(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData);
    static int MetaOperation_Exists(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData);
    static int MetaOperation_Length(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData);
    // Operation 3: a chore plays this data on its resource's controller (Sound/Sound.cpp). The
    // argument is the chore agent instance; the Sound takes the "pitch" value of the resource's
    // control animation.
    static int MetaOperation_PlayOnController(void *pObj, MetaClassDescription *, MetaMemberDescription *,
                                              void *pUserData);
    static int MetaOperation_AddStatistics(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData);

private:
    void DestroyImpl();

    String mName;
    SoundDataImpl *mpImpl = nullptr;
    int32_t mUseCount = 0;
    uint32_t mFlags = 0;
    int32_t mStartGeneration = -1;
    alignas(std::max_align_t) unsigned char mImplStorage[kImplStorageSize];
    HandleObjectInfo *mpOwnerInfo = nullptr;
};

namespace SoundSystem {
int32_t TrimMemory(bool force);
}
