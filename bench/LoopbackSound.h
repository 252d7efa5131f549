// What the sound and voice benchmarks share: the sound system on the layer's loopback device at
// 48 kHz rendered by hand, over a memory folder; a minute of a stream played through it; and the
// anchor that decodes Ogg Vorbis bytes with ov_read alone.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <vorbis/vorbisfile.h>

#include "Core/Console.h"
#include "Platform/Audio/Fmod.h"
#include "Sound/SoundSystem.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "tests/Platform/Audio/OggMemoryReader.h"
#include "bench/HeldWorld.h"
#include "Types/TypeRegistration.h"

namespace bench_sound {

// The sound system on a loopback device of `channels` channels at 48 kHz, rendered by hand.
struct LoopbackSoundWorld {
    bench_world::WorldGate gate; // first: the held world goes before this world's files
    metastream_test::MemoryFileSystem files;
    explicit LoopbackSoundWorld(int channels) {
        ConsoleOut().SetThreshold(-1);
        InitializeAllMetaClassDescriptions();
        FmodOutputConfiguration configuration;
        configuration.kind = FmodOutputConfiguration::Kind::eLoopback;
        configuration.rate = 48000;
        configuration.channels = channels;
        configuration.manualRender = true;
        FmodSetOutputConfiguration(configuration);
        SoundSystem::Initialize();
    }
    ~LoopbackSoundWorld() {
        SoundSystem::Shutdown();
        FmodSetOutputConfiguration(FmodOutputConfiguration());
    }
    LoopbackSoundWorld(const LoopbackSoundWorld &) = delete;
    LoopbackSoundWorld &operator=(const LoopbackSoundWorld &) = delete;
};

// Plays `stream` from its start and renders 60 s of the mono loopback device in pieces of 12000
// frames, once per iteration.
inline void RenderMinuteOfStream(benchmark::State &state, FMOD::Sound *stream) {
    FMOD::System *system = SoundSystem::GetSystem();
    constexpr unsigned int kPiece = 12000;
    std::vector<float> out(kPiece);
    for (auto _ : state) {
        FMOD::Channel *channel = nullptr;
        system->playSound(FMOD_CHANNEL_FREE, stream, false, &channel);
        for (int piece = 0; piece < 60 * 48000 / static_cast<int>(kPiece); ++piece)
            system->renderLoopback(out.data(), kPiece);
        channel->stop();
        benchmark::DoNotOptimize(out.data());
    }
}

// The anchor: the Ogg Vorbis bytes decoded whole with ov_read from memory, once per iteration.
inline void DecodeWithOvRead(benchmark::State &state, const std::string &ogg) {
    std::vector<char> out(24000);
    for (auto _ : state) {
        OggMemoryReader reader{&ogg, 0};
        OggVorbis_File file;
        ov_open_callbacks(&reader, &file, nullptr, 0, OggMemoryReader::Callbacks());
        int link = 0;
        while (ov_read(&file, out.data(), static_cast<int>(out.size()), 0, 2, 1, &link) > 0) {
        }
        ov_clear(&file);
        benchmark::DoNotOptimize(out.data());
    }
}

} // namespace bench_sound
