// What the sound fuzz targets share: the sound system on the layer's loopback device (48 kHz
// mono, rendered by hand) over a memory-backed disk (fuzz/FuzzDisk.h) with the object cache, and
// the walk that opens a fuzzed file as sound data by name once per set of flags and checks that
// nothing stays behind: no sound data listed, the layer holding what it held before, the cache
// empty.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <initializer_list>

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
#include "FuzzWorld.h"

namespace fuzz_sound {

using FuzzWorld::Check;

// The layer's memory in use.
inline int LayerMemory() {
    int current = 0;
    FMOD_Memory_GetStats(&current, nullptr, true);
    return current;
}

struct World {
    metastream_test::MemoryFileSystem memory;
    DirectoryWin32 disk;
    ObjCacheMgr cache;
    int baseline = 0;
    // `closeAtExit`: the sound system shuts down when the fuzzer exits, closing the device as the
    // engine's shutdown does (the world itself lives to the end of the process).
    explicit World(bool closeAtExit) : disk(String(FuzzDisk::Folder().c_str()), false) {
        FuzzWorld::QuietConsole();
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
        if (closeAtExit)
            std::atexit([] { SoundSystem::Shutdown(); });
    }
};

// Opens `name` as sound data through the cache once for each of `flags`, checks its length, hands
// it to `use`, then unloads and flushes it; afterwards checks that nothing stays behind.
// After `use`, the data is played as the game plays it, under a controller steered by `steer`.
template <class Use>
void OpenEachWay(World &world, const char *name, const std::string &steer, std::initializer_list<uint32_t> flags,
                 Use use) {
    for (uint32_t f : flags) {
        Handle<SoundData> handle{String(name)};
        SoundData *sound = handle.GetObject();
        Check(sound != nullptr);
        sound->SetFlags(f);
        Check(sound->GetLength() >= 0.0f);
        use(*sound, f);
        PlayThroughSound(handle, steer);
        sound->UnloadImpl();
        Check(sound->GetImpl() == nullptr);
        world.cache.FlushHandle(handle);
    }
    world.cache.FlushAll();
    HandleObjectInfo::FreeUnusedRecords();
    Check(SoundDataImpl::GetListCount() == 0);
    Check(LayerMemory() == world.baseline);
}

} // namespace fuzz_sound
