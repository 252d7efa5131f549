// The sound system: start-up, the per-frame step, shutdown, the master group's mute, pause and
// volume, the factor sets, and the layer's file and memory callbacks.
#include "Sound/SoundSystem.h"

#include <atomic>
#include <cstdio>

#include "Core/Console.h"
#include "Core/File/FileInterface.h"
#include "Core/Heap.h"
#include "Core/Tlsf.h"
#include "GameApp/Platform.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Scene/SceneAudio.h"
#include "Sound/ReverbPresetTable.h"
#include "Sound/Sound.h"
#include "Sound/SoundData.h"

namespace SoundSystem {

namespace {

// The main thread's state, except the pool, which the memory callbacks reach from other threads
// and which is therefore changed only under gMemoryLock.
struct State {
    // May be null while the system counts as started: the pool block, not this pointer, is what
    // IsStarted looks at.
    FMOD::System *system = nullptr;
    FMOD::ChannelGroup *groups[eCategoryCount] = {}; // the master group at 0
    void *poolBlock = nullptr;
    Tlsf *pool = nullptr;
    // -1 means no timed mute is running; above 0 it is the updates still to count; at 0 the next
    // Update restores the saved mute.
    int32_t muteCountdown = -1;
    // The master mute as it was before MuteForFrames, put back when the countdown ends.
    bool savedMute = false;
    // Both factor sets survive Shutdown, so preferences set before a start or between two starts
    // still apply.
    float preferenceVolumes[eCategoryCount] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    float mixVolumes[eCategoryCount] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
};
State gState;
// Atomic because a failed allocation can set it on a layer thread while Update reads it on the
// main thread.
std::atomic<bool> gOutOfMemory{false};

// Made by static initialisers: the layer may call back into them from any thread at any time.
PlatformCriticalSection gFileLock;
PlatformCriticalSection gMemoryLock{4000};
PlatformCriticalSection gSoundLock;
PlatformCriticalSection gVoiceDataLock;
PlatformCriticalSection gAudioFileLock;
PlatformCriticalSection gVoiceFileLock;

// Runs parallel to kGroupCategories, and the order is not that of the category numbers: "sfx" is
// last here but belongs to category 2. Change both arrays together, along with the loops over four
// in Initialize.
const char *const kGroupNames[] = {"voice", "music", "ambient", "sfx"};
const SoundCategory kGroupCategories[] = {eCategoryVoice, eCategoryMusic, eCategoryAmbient, eCategorySound};

// Answers true on failure after writing the console line. Callers that ignore the answer treat the
// call as optional and carry on.
bool Failed(const char *call, FMOD_RESULT result) {
    if (result == FMOD_OK)
        return false;
    ConsoleOut(0) << "SoundSystem::Initialize: " << call << " answered " << ReportError(result) << "\n";
    return true;
}

bool IsCategory(int32_t category) { return category >= 0 && category < eCategoryCount; }

// Called with the memory lock held from the allocation callbacks, so it only prints and sets the
// flag; the trimming itself waits for Update.
void OutOfMemory() {
    Platform::DebugPrintf("FMOD has run out of memory!\n");
    gOutOfMemory.store(true);
}

// Creates, configures and initialises a layer system on the configured output; null, after
// one console line per failed call, when the output does not start.
FMOD::System *StartLayer() {
    FMOD::System *system = nullptr;
    if (Failed("FMOD_System_Create", FMOD_System_Create(&system)))
        return nullptr;
    // The callbacks are set before init, so that the files and failures of the initialised system
    // already go through them.
    Failed("System::setCallback", system->setCallback(&FmodMemoryCallback));
    Failed("System::setFileSystem",
           system->setFileSystem(&FileOpen, &FileClose, &FileRead, &FileSeek, nullptr, nullptr, -1));
    unsigned int version = 0;
    Failed("System::getVersion", system->getVersion(&version));
    FMOD_CAPS caps = FMOD_CAPS_NONE;
    FMOD_SPEAKERMODE speakers = FMOD_SPEAKERMODE_STEREO;
    const FMOD_RESULT capsResult = system->getDriverCaps(0, &caps, nullptr, nullptr, &speakers);
    Failed("System::getDriverCaps", capsResult);
    // The buffer size can only be changed before init. Ten buffers of 1024 samples hold about 213
    // ms at 48 kHz, which gives mixing without sound hardware more slack.
    if ((caps & FMOD_CAPS_OUTPUT_EMULATED) != 0)
        Failed("System::setDSPBufferSize", system->setDSPBufferSize(1024, 10));
    // If the capabilities could not be read, init is not tried at all. Either failure releases the
    // half-made system, so the caller gets a ready system or null.
    if (capsResult != FMOD_OK || Failed("System::init", system->init(kChannelCount, 0, nullptr))) {
        system->release();
        return nullptr;
    }
    if ((caps & FMOD_CAPS_OUTPUT_EMULATED) != 0)
        ConsoleOut(0) << "SoundSystem::Initialize: no sound device; sound is mixed in memory and not heard\n";
    return system;
}

} // namespace

const char *ReportError(int32_t code) {
    // One buffer for all callers: the next call overwrites the text, so use or copy it at once.
    // Code 35 gives "FMOD_ERR(0x00000023)".
    static char sText[32];
    std::snprintf(sText, sizeof sText, "FMOD_ERR(0x%08X)", static_cast<unsigned int>(code));
    return sText;
}

bool IsStarted() { return gState.poolBlock != nullptr; }

// The order matters: the pool must exist before FMOD_Memory_Initialize names the callbacks, and
// those must be set before the first system is created, since creating it already allocates.
bool Initialize() {
    if (gState.poolBlock != nullptr)
        return true;
    FMOD_Debug_SetLevel(0);
    // The allocator keeps its control data inside the block, so its size is added and the layer
    // still gets the full kPoolSize.
    const size_t poolBytes = size_t(kPoolSize) + Tlsf::kControlSize;
    gState.poolBlock = Heap::Alloc(poolBytes);
    // The block stays null here, so the system does not count as started and a later Initialize
    // tries again.
    if (gState.poolBlock == nullptr) {
        ConsoleOut(0) << "SoundSystem::Initialize: no memory for the sound pool\n";
        return true;
    }
    {
        PlatformCriticalSectionLock lock(gMemoryLock);
        gState.pool = Tlsf::Create(gState.poolBlock, poolBytes);
    }
    // A failure of an earlier system's pool says nothing about this one.
    gOutOfMemory.store(false);
    Failed("FMOD_Memory_Initialize",
           FMOD_Memory_Initialize(nullptr, 0, &FmodAlloc, &FmodRealloc, &FmodFree, 0xFFFFFFFF));
    // The other locks are static objects, there for the whole run.
    FMOD::System *system = StartLayer();
    if (system == nullptr) {
        // Without a working output the loopback device still mixes, so sounds keep their
        // positions and ends.
        // The layer reads its configuration as the output opens; the next start looks for the
        // configured output again.
        const FmodOutputConfiguration configured = FmodGetOutputConfiguration();
        FmodOutputConfiguration loopback;
        loopback.kind = FmodOutputConfiguration::Kind::eLoopback;
        FmodSetOutputConfiguration(loopback);
        ConsoleOut(0) << "SoundSystem::Initialize: trying again on the loopback device\n";
        system = StartLayer();
        FmodSetOutputConfiguration(configured);
    }
    gState.system = system;
    // The pool block stays, so the system counts as started without a layer: further calls of
    // Initialize do nothing until Shutdown, and the functions here work with null groups.
    if (system == nullptr)
        return true;
    FMOD::ChannelGroup *master = nullptr;
    Failed("System::getMasterChannelGroup", system->getMasterChannelGroup(&master));
    gState.groups[eCategoryMaster] = master;
    // A group that could not be created stays null, and the users of the groups skip it.
    for (int i = 0; i < 4; ++i) {
        FMOD::ChannelGroup *group = nullptr;
        if (!Failed("System::createChannelGroup", system->createChannelGroup(kGroupNames[i], &group)))
            gState.groups[kGroupCategories[i]] = group;
    }
    // Under the master group the four groups take on its volume, mute and pause as well as their
    // own.
    if (master != nullptr)
        for (int i = 0; i < 4; ++i)
            if (FMOD::ChannelGroup *group = gState.groups[kGroupCategories[i]])
                Failed("ChannelGroup::addGroup", master->addGroup(group));
    return true;
}

// One frame's step: ends a timed mute, hands reverb and volumes to the layer, lets it run, then
// updates the sounds and trims memory. The countdown and the trimming run even without a layer.
int32_t Update() {
    if (gState.muteCountdown > 0) {
        --gState.muteCountdown;
    } else if (gState.muteCountdown == 0) {
        // The saved value is passed by copy, so SetMasterMute can clear savedMute without changing
        // what it sets.
        SetMasterMute(gState.savedMute);
        gState.muteCountdown = -1;
    }
    FMOD_Debug_SetLevel(2);
    if (FMOD::System *system = gState.system) {
        // A preset number outside the table names nothing: the reverb in force stays.
        if (const ReverbPresetTableEntry *entry = ReverbPresetTable::Get(SceneAudio::GetReverbPreset()))
            system->setReverbProperties(&entry->mProperties);
        const SoundCategory order[] = {eCategoryMaster, eCategoryVoice, eCategoryMusic, eCategoryAmbient, eCategorySound};
        for (SoundCategory category : order)
            if (FMOD::ChannelGroup *group = gState.groups[category])
                group->setVolume(GetGroupVolume(category));
        // Runs after the reverb and volumes are set, so that they count in this frame, and before
        // the sounds are updated, so that they see the layer's state after its step.
        system->update();
        Sound::UpdateAll();
    }
    // A failed allocation since the last update forces the trim, which then unloads idle data even
    // below the threshold.
    const int32_t freed = TrimMemory(gOutOfMemory.load());
    gOutOfMemory.store(false);
    return freed;
}

// Takes things down from the users inward: channels, sounds, groups, system, and the pool last,
// because each of the earlier releases still frees memory into it.
void Shutdown() {
    FMOD_Debug_SetLevel(1);
    if (gState.system != nullptr) {
        // Sounds outlive the system when their controllers do: none may keep a channel of it.
        for (Sound *sound = Sound::GetList().GetHead(); sound != nullptr; sound = LinkedList<Sound, 0>::Next(sound))
            sound->Stop();
        // Sound data outlives the system when a handle still holds it: give every sound back
        // first, so that none keeps a sound of a released system.
        SoundDataImpl::ReleaseAllSounds();
        // Starts after the master group, which belongs to the system and goes with it; its pointer
        // is only forgotten.
        for (int category = eCategoryVoice; category < eCategoryCount; ++category)
            if (gState.groups[category] != nullptr) {
                gState.groups[category]->release();
                gState.groups[category] = nullptr;
            }
        gState.groups[eCategoryMaster] = nullptr;
        gState.system->release();
        gState.system = nullptr;
    }
    if (gState.poolBlock != nullptr && gState.poolBlock != reinterpret_cast<void *>(-1)) {
        // The layer holds nothing now; the next system must not allocate from a freed pool.
        FMOD_Memory_Initialize(nullptr, 0, nullptr, nullptr, nullptr, 0);
        // The pool pointer is cleared under the lock before the block is freed, so a callback on
        // another thread finds no pool: an allocation then answers null and a free does nothing.
        PlatformCriticalSectionLock lock(gMemoryLock);
        gState.pool = nullptr;
        Heap::Free(gState.poolBlock);
    }
    gState.poolBlock = nullptr;
    gOutOfMemory.store(false);
    gState.muteCountdown = -1;
    gState.savedMute = false;
}

// An explicit mute or unmute cancels a timed one; otherwise the countdown's end would overwrite it
// with the older saved value.
void SetMasterMute(bool mute) {
    gState.savedMute = false;
    gState.muteCountdown = -1;
    if (gState.groups[eCategoryMaster] != nullptr)
        gState.groups[eCategoryMaster]->setMute(mute);
}

// With 2 frames the countdown goes 2, 1, 0 over two updates, and the third update restores the old
// mute before it runs the layer.
void MuteForFrames(int32_t frames) {
    // Only the first call saves the mute. A call during a countdown must not, as it would save the
    // timed mute itself and leave the sound off for good.
    if (gState.muteCountdown == -1) {
        gState.savedMute = IsMasterMuted();
        if (gState.groups[eCategoryMaster] != nullptr)
            gState.groups[eCategoryMaster]->setMute(true);
    } else if (frames < gState.muteCountdown) {
        return;
    }
    gState.muteCountdown = frames;
}

// Leaves the group's mute as it is: after MuteForFrames the sound stays muted until SetMasterMute
// is called.
void ResetMuteCountdown() {
    gState.savedMute = false;
    gState.muteCountdown = -1;
}

int32_t GetMuteCountdown() { return gState.muteCountdown; }

// Holds only until the next Update, which sets the master group's volume from the factors again.
void SetMasterVolume(float volume) {
    if (gState.groups[eCategoryMaster] != nullptr)
        gState.groups[eCategoryMaster]->setVolume(volume);
}

// Without a system or master group the answer is 1, full volume.
float GetMasterVolume() {
    float volume = 1.0f;
    if (gState.system != nullptr && gState.groups[eCategoryMaster] != nullptr)
        gState.groups[eCategoryMaster]->getVolume(&volume);
    return volume;
}

void SetMasterPaused(bool paused) {
    if (gState.groups[eCategoryMaster] != nullptr)
        gState.groups[eCategoryMaster]->setPaused(paused);
}

bool IsMasterPaused() {
    bool paused = false;
    if (gState.groups[eCategoryMaster] != nullptr)
        gState.groups[eCategoryMaster]->getPaused(&paused);
    return paused;
}

bool IsMasterMuted() {
    bool muted = false;
    if (gState.system != nullptr && gState.groups[eCategoryMaster] != nullptr)
        gState.groups[eCategoryMaster]->getMute(&muted);
    return muted;
}

FMOD::System *GetSystem() { return gState.system; }

FMOD::ChannelGroup *GetGroup(SoundCategory category) {
    return IsCategory(category) ? gState.groups[category] : nullptr;
}

// Only stores the factor; it reaches the layer in the next Update. A category out of range is
// ignored.
void SetPreferenceVolume(int32_t category, float volume) {
    if (IsCategory(category))
        gState.preferenceVolumes[category] = volume;
}

void SetMixVolume(int32_t category, float volume) {
    if (IsCategory(category))
        gState.mixVolumes[category] = volume;
}

float GetPreferenceVolume(int32_t category) { return IsCategory(category) ? gState.preferenceVolumes[category] : 1.0f; }
float GetMixVolume(int32_t category) { return IsCategory(category) ? gState.mixVolumes[category] : 1.0f; }

// A preference of 0.5, a mix of 0.8 and a scene factor of 1 give 0.4. For the groups under the
// master, the layer multiplies the master group's volume in as well, so the master factors are not
// included here.
float GetGroupVolume(int32_t category) {
    if (!IsCategory(category))
        return 1.0f;
    // The scene's factors are indexed as the categories are.
    return gState.preferenceVolumes[category] * gState.mixVolumes[category] *
           SceneAudio::GetFactor(static_cast<SceneAudio::Group>(category));
}

// --- File callbacks ----------------------------------------------------------------------------

FMOD_RESULT FileOpen(const char *name, unsigned int *filesize, void **handle, void *) {
    // One lock for the four callbacks, because the layer opens and reads files from its own
    // threads as well as from the main one.
    PlatformCriticalSectionLock lock(gFileLock);
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    FileInterface *file =
        fileSystem != nullptr ? fileSystem->OpenFile(String(name != nullptr ? name : ""), FileInterface::eModeRead, 1)
                              : nullptr;
    if (file == nullptr)
        return FMOD_ERR_FILE_NOTFOUND;
    const int32_t size = file->GetSize();
    *filesize = size > 0 ? static_cast<unsigned int>(size) : 0u;
    *handle = file;
    return FMOD_OK;
}

FMOD_RESULT FileClose(void *handle, void *) {
    PlatformCriticalSectionLock lock(gFileLock);
    if (FileSysBase *fileSystem = FileSysBase::GetInstance())
        fileSystem->CloseFile(static_cast<FileInterface *>(handle));
    return FMOD_OK;
}

FMOD_RESULT FileRead(void *handle, void *buffer, unsigned int sizebytes, unsigned int *bytesread, void *) {
    PlatformCriticalSectionLock lock(gFileLock);
    const uint32_t got = static_cast<FileInterface *>(handle)->Read(buffer, sizebytes);
    *bytesread = got;
    // End of file is answered with the bytes that were read, so the last, shorter piece is not
    // lost.
    return got < sizebytes ? FMOD_ERR_FILE_EOF : FMOD_OK;
}

FMOD_RESULT FileSeek(void *handle, unsigned int pos, void *) {
    PlatformCriticalSectionLock lock(gFileLock);
    static_cast<FileInterface *>(handle)->Seek(static_cast<int32_t>(pos), FileInterface::eSeekBegin);
    return FMOD_OK;
}

// --- Memory callbacks ---------------------------------------------------------------------------

void *FmodAlloc(unsigned int size) {
    PlatformCriticalSectionLock lock(gMemoryLock);
    void *block = gState.pool != nullptr ? gState.pool->Alloc(size) : nullptr;
    if (block == nullptr)
        OutOfMemory();
    return block;
}

void *FmodRealloc(void *block, unsigned int size) {
    PlatformCriticalSectionLock lock(gMemoryLock);
    void *moved = gState.pool != nullptr ? gState.pool->Realloc(block, size) : nullptr;
    // A null answer for size 0 is no failure: resizing to nothing frees the block.
    if (moved == nullptr && size != 0)
        OutOfMemory();
    return moved;
}

// Without a pool the block is ignored, since its memory went with the pool.
void FmodFree(void *block) {
    PlatformCriticalSectionLock lock(gMemoryLock);
    if (gState.pool != nullptr)
        gState.pool->Free(block);
}

// Other callback types are accepted and ignored. The allocation callbacks may already have set the
// flag for the same failure; setting it twice changes nothing.
FMOD_RESULT FmodMemoryCallback(FMOD::System *, FMOD_SYSTEM_CALLBACKTYPE type, void *, void *) {
    if (type == FMOD_SYSTEM_CALLBACKTYPE_MEMORYALLOCATIONFAILED)
        OutOfMemory();
    return FMOD_OK;
}

bool IsOutOfMemory() { return gOutOfMemory.load(); }

PlatformCriticalSection &GetSoundLock() { return gSoundLock; }
PlatformCriticalSection &GetVoiceDataLock() { return gVoiceDataLock; }
PlatformCriticalSection &GetAudioFileLock() { return gAudioFileLock; }
PlatformCriticalSection &GetVoiceFileLock() { return gVoiceFileLock; }

} // namespace SoundSystem
