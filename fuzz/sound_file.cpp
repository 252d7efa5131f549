// Fuzz target for the sound layer's decoders as the game reaches them: arbitrary bytes become a
// sound file in a folder on a memory-backed disk (fuzz/FuzzDisk.h), named by the first byte
// "fuzz.wav", "fuzz.ogg" or "fuzz.mid" (the name steers FFmpeg's probe and nothing else: the
// decoder follows the bytes), and are opened as sound data by name through the object cache,
// once loaded into memory and once streamed, each played for half a second rendered on the
// layer's loopback device, with a seek back to the start between two quarter seconds, then as the
// game plays it, through a Sound under a playback controller for 40 frames with seeks, pauses and
// pitch changes (fuzz/FuzzSoundPlay.h).
// Whatever the input, opening and playing must end without a crash, a leak or an out-of-bounds
// access; afterwards no sound data is listed, the layer holds what it held before, and the cache
// is left empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Core/Console.h"
#include "FuzzDisk.h"
#include "FuzzSoundPlay.h"
#include "Platform/Audio/Fmod.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Sound/SoundData.h"
#include "Sound/SoundSystem.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "Types/TypeRegistration.h"

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

int LayerMemory() {
    int current = 0;
    FMOD_Memory_GetStats(&current, nullptr, true);
    return current;
}

struct World {
    metastream_test::MemoryFileSystem memory;
    DirectoryWin32 disk;
    ObjCacheMgr cache;
    int baseline = 0;
    World() : disk(String(FuzzDisk::Folder().c_str()), false) {
        // Messages of rejected input are expected; keep them off the debug output.
        ConsoleOut().SetThreshold(-1);
        InitializeAllMetaClassDescriptions();
        memory.mFileSystem.AddDirectory(&disk, false);
        FmodOutputConfiguration configuration;
        configuration.kind = FmodOutputConfiguration::Kind::eLoopback;
        configuration.rate = 48000;
        configuration.channels = 1;
        configuration.manualRender = true;
        FmodSetOutputConfiguration(configuration);
        Check(SoundSystem::Initialize() && SoundSystem::GetSystem() != nullptr);
        baseline = LayerMemory();
        // The world itself lives to the end of the process; its sound system closes the device
        // when the fuzzer exits, as the engine's shutdown does.
        std::atexit([] { SoundSystem::Shutdown(); });
    }
};

void Play(FMOD::Sound *sound) {
    FMOD::System *system = SoundSystem::GetSystem();
    FMOD::Channel *channel = nullptr;
    if (system->playSound(FMOD_CHANNEL_FREE, sound, false, &channel) != FMOD_OK)
        return;
    static float buffer[12000];
    for (int quarter = 0; quarter < 2; ++quarter) {
        system->renderLoopback(buffer, 12000);
        SoundSystem::Update();
        channel->setPosition(0, FMOD_TIMEUNIT_MS);
    }
    unsigned int position = 0;
    channel->getPosition(&position, FMOD_TIMEUNIT_MS);
    channel->stop();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *sWorld = new World();
    if (size < 1)
        return 0;
    static const char *const kNames[] = {"fuzz.wav", "fuzz.ogg", "fuzz.mid"};
    const char *name = kNames[data[0] % 3];
    FuzzDisk::Write(name, std::string(reinterpret_cast<const char *>(data) + 1, size - 1));
    for (uint32_t flags : {uint32_t(SoundData::eFlagLoadIntoMemory), uint32_t(0)}) {
        Handle<SoundData> handle{String(name)};
        SoundData *sound = handle.GetObject();
        Check(sound != nullptr);
        sound->SetFlags(flags);
        const float length = sound->GetLength();
        Check(length >= 0.0f);
        if (FMOD::Sound *layerSound = sound->GetFmodSound()) {
            Check(sound->GetImpl()->IsStreamed() == (flags == 0));
            Play(layerSound);
        }
        // As the game plays it: under a controller, moved, paused and pitched.
        fuzz_sound::PlayThroughSound(handle, std::string(reinterpret_cast<const char *>(data), size));
        sound->UnloadImpl();
        Check(sound->GetImpl() == nullptr);
        sWorld->cache.FlushHandle(handle);
    }
    sWorld->cache.FlushAll();
    HandleObjectInfo::FreeUnusedRecords();
    Check(SoundDataImpl::GetListCount() == 0);
    Check(LayerMemory() == sWorld->baseline);
    return 0;
}
