// Sounds following their controllers: one frame's Sound::UpdateAll over as many looping Sounds
// under controllers as the layer has channels, beside the same channels' volume, frequency and
// pause set directly through the layer (the least any follower must do). The engine-heap calls of
// the timed frames are counted (goal: none).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "Animation/Playback/PlaybackController.h"
#include "Core/Console.h"
#include "Core/Heap.h"
#include "Platform/Audio/Fmod.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Sound/Sound.h"
#include "Sound/SoundData.h"
#include "Sound/SoundSystem.h"
#include "bench/BenchAnchor.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "tools/sound-tool/SoundWriters.h"
#include "Types/TypeRegistration.h"
#include "bench/HeldWorld.h"

namespace {

// Every channel busy, none stolen: a steady frame.
constexpr int kFollowed = SoundSystem::kChannelCount;

struct FollowWorld {
    bench_world::WorldGate gate; // first: the held world goes before this world's files and cache
    metastream_test::MemoryFileSystem files;
    std::unique_ptr<ObjCacheMgr> cache; // made when no other benchmark's cache exists
    std::vector<Ptr<PlaybackController>> controllers;
    std::vector<Sound *> sounds;
    FollowWorld() {
        ConsoleOut().SetThreshold(-1);
        InitializeAllMetaClassDescriptions();
        FmodOutputConfiguration configuration;
        configuration.kind = FmodOutputConfiguration::Kind::eLoopback;
        configuration.channels = 1;
        configuration.manualRender = true;
        FmodSetOutputConfiguration(configuration);
        SoundSystem::Initialize();
        if (ObjCacheMgr::GetInstance() == nullptr)
            cache = std::make_unique<ObjCacheMgr>();
        for (int i = 0; i < kFollowed; ++i) {
            const std::string name = "follow" + std::to_string(i) + ".wav";
            files.mDirectory.Put(name, sound_tool::WriteWav(sound_tool::Tone(200.0 + 13.0 * i, 1.0, 48000, 1, 0.02)));
            PlaybackController *c = PlaybackController::New();
            controllers.emplace_back(c);
            c->SetLength(1.0f);
            c->SetFlags(PlaybackController::eLooping | PlaybackController::eRealTime);
            auto *sound = new Sound();
            sound->SetSoundData(Handle<SoundData>(String(name.c_str())));
            sound->SetPlaybackController(c);
            c->Play();
            Sound::AttachAnon(c, sound);
            sounds.push_back(sound);
        }
        // Channels started and the controllers' first frame passed.
        PlaybackController::UpdateAll(0.0f, 0.0f);
        Sound::UpdateAll();
    }
    ~FollowWorld() {
        // The data outlive this world in a shared cache: the next world's system opens them anew.
        std::vector<Handle<SoundData>> data;
        for (Sound *sound : sounds)
            data.push_back(sound->GetSoundData());
        for (Ptr<PlaybackController> &c : controllers)
            c->Kill();
        controllers.clear();
        PlaybackController::UpdateAllNoTime();
        for (Handle<SoundData> &handle : data)
            if (SoundData *object = handle.GetObject())
                object->UnloadImpl();
        data.clear();
        SoundSystem::Shutdown();
        FmodSetOutputConfiguration(FmodOutputConfiguration());
        if (cache)
            cache->FlushAll();
    }
};

void BM_SoundUpdateAllFollowing(benchmark::State &state) {
    FollowWorld world;
    Sound::UpdateAll();
    const uint64_t calls = Heap::GetThreadCallCount();
    for (auto _ : state)
        Sound::UpdateAll();
    state.counters["heap_calls"] = double(Heap::GetThreadCallCount() - calls);
    int playing = 0;
    for (Sound *sound : world.sounds)
        playing += sound->GetChannel() != nullptr;
    state.counters["channels"] = playing;
    SetAnchor(state, "BM_SoundChannelsSetDirectly");
}
BENCHMARK(BM_SoundUpdateAllFollowing);

void BM_SoundChannelsSetDirectly(benchmark::State &state) {
    FollowWorld world;
    std::vector<FMOD::Channel *> channels;
    for (Sound *sound : world.sounds)
        if (sound->GetChannel() != nullptr)
            channels.push_back(sound->GetChannel());
    for (auto _ : state) {
        for (FMOD::Channel *channel : channels) {
            float volume = 0.0f;
            channel->getVolume(&volume);
            channel->setVolume(1.0f);
            channel->setFrequency(48000.0f);
            channel->setPaused(false);
        }
    }
    state.counters["channels"] = static_cast<double>(channels.size());
}
BENCHMARK(BM_SoundChannelsSetDirectly);

} // namespace
