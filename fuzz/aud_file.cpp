// Fuzz target for engine audio as the game reaches it: arbitrary bytes become "fuzz.aud" in a
// folder on a memory-backed disk (fuzz/FuzzDisk.h) and are opened as sound data by name through
// the object cache, loaded and streamed, each played by the layer for 1 s in uneven renders with
// a seek back to the start, then through a Sound under a playback controller for 40 frames with
// seeks, pauses and pitch changes (fuzz/FuzzSoundPlay.h). Whatever the input (cut or scrambled headers, an Ogg part that is not
// Ogg), nothing may crash, leak or read out of bounds; afterwards no sound data is listed, the
// layer holds what it held before, and the cache is empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Core/Console.h"
#include "FuzzDisk.h"
#include "FuzzSoundPlay.h"
#include "Platform/Audio/Fmod.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Sound/AudioData.h"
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
    }
};

void Play(FMOD::Sound *sound) {
    FMOD::System *system = SoundSystem::GetSystem();
    FMOD::Channel *channel = nullptr;
    if (system->playSound(FMOD_CHANNEL_FREE, sound, false, &channel) != FMOD_OK)
        return;
    static float buffer[12007];
    static const unsigned int kRenders[] = {12007, 4801, 7192, 1, 12000, 11999};
    for (int i = 0; i < 6; ++i) {
        system->renderLoopback(buffer, kRenders[i]);
        if (i == 2)
            channel->setPosition(0, FMOD_TIMEUNIT_MS);
    }
    SoundSystem::Update();
    channel->stop();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *sWorld = new World();
    FuzzDisk::Write("fuzz.aud", std::string(reinterpret_cast<const char *>(data), size));
    for (uint32_t flags : {uint32_t(SoundData::eFlagLoadIntoMemory), uint32_t(0)}) {
        Handle<SoundData> handle{String("fuzz.aud")};
        SoundData *sound = handle.GetObject();
        Check(sound != nullptr);
        sound->SetFlags(flags);
        Check(sound->GetLength() >= 0.0f);
        Check(dynamic_cast<SoundDataAudImpl *>(sound->GetImpl()) != nullptr);
        if (FMOD::Sound *layerSound = sound->GetFmodSound())
            Play(layerSound);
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
