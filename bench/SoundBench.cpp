// Benchmarks of the sound system and its layer, each beside the library doing the same work
// directly (its anchor):
// - one second of mix: 32 loaded looping sounds on the system's 24 channels (24 play at a time),
//   rendered on the loopback device in 60 frames of 800 with a SoundSystem::Update each, against
//   24 OpenAL Soft sources playing the same samples on a loopback device of the same format;
// - 60 s of Ogg Vorbis decoded through the layer's stream path (played on the mono loopback
//   device, the queue refilled before each render piece) against ov_read of the same file alone;
// - SoundSystem::TrimMemory with 200 idle sound data below the 12 MiB threshold (the case of every
//   frame) against reading the layer's memory count alone; it asks the heap for nothing;
// - our MIDI tune (four seconds) loaded through the layer, which makes a synthesiser and renders
//   it whole, against fluidsynth doing the same directly on a new synthesiser with the General
//   MIDI SoundFont loaded once before (a synthesiser that loaded the font itself would pay for the
//   font on every sound);
// - the tune streamed for a second, sought back to its start and streamed for another, against
//   the same anchor.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <fluidsynth.h>

#include "Core/Console.h"
#include "Core/Heap.h"
#include "Platform/Audio/Fmod.h"
#include "Sound/SoundData.h"
#include "Sound/SoundSystem.h"
#include "bench/BenchAnchor.h"
#include "bench/LoopbackSound.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "tools/sound-tool/SoundWriters.h"

namespace {

constexpr int kSounds = 32;
constexpr int kPlaying = SoundSystem::kChannelCount;
constexpr int kFramesPerUpdate = 800; // 60 updates make a second at 48 kHz

using SoundWorld = bench_sound::LoopbackSoundWorld;

// The bench's tones: one second each, a different pitch per sound.
sound_tool::Pcm ToneOf(int i) { return sound_tool::Tone(200.0 + 37.0 * i, 1.0, 48000, 1, 0.02); }

void BM_SoundMixThroughLayer(benchmark::State &state) {
    SoundWorld world(2);
    FMOD::System *system = SoundSystem::GetSystem();
    std::vector<FMOD::Sound *> sounds;
    for (int i = 0; i < kSounds; ++i) {
        const std::string name = "tone" + std::to_string(i) + ".wav";
        world.files.mDirectory.Put(name, sound_tool::WriteWav(ToneOf(i)));
        FMOD::Sound *sound = nullptr;
        system->createSound(name.c_str(), FMOD_LOOP_NORMAL, nullptr, &sound);
        sounds.push_back(sound);
    }
    for (int i = 0; i < kPlaying; ++i) {
        FMOD::Channel *channel = nullptr;
        system->playSound(FMOD_CHANNEL_FREE, sounds[static_cast<size_t>(i)], true, &channel);
        channel->setChannelGroup(SoundSystem::GetGroup(static_cast<SoundSystem::SoundCategory>(1 + i % 4)));
        channel->setPaused(false);
    }
    std::vector<float> out(kFramesPerUpdate * 2);
    for (auto _ : state) {
        for (int frame = 0; frame < 60; ++frame) {
            SoundSystem::Update();
            system->renderLoopback(out.data(), kFramesPerUpdate);
        }
        benchmark::DoNotOptimize(out.data());
    }
    SetAnchor(state, "BM_SoundMixOpenAlDirect");
}
BENCHMARK(BM_SoundMixThroughLayer)->Unit(benchmark::kMillisecond);

void BM_SoundMixOpenAlDirect(benchmark::State &state) {
    auto openLoopback =
        reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    auto render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    ALCdevice *device = openLoopback(nullptr);
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                 ALC_FREQUENCY, 48000, ALC_OUTPUT_LIMITER_SOFT, ALC_FALSE, ALC_HRTF_SOFT, ALC_FALSE,
                                 ALC_MAX_AUXILIARY_SENDS, 1, 0};
    ALCcontext *context = alcCreateContext(device, attributes);
    ALCcontext *previous = alcGetCurrentContext();
    alcMakeContextCurrent(context);
    std::vector<ALuint> buffers(kPlaying), sources(kPlaying);
    alGenBuffers(kPlaying, buffers.data());
    alGenSources(kPlaying, sources.data());
    for (int i = 0; i < kPlaying; ++i) {
        const sound_tool::Pcm pcm = ToneOf(i);
        alBufferData(buffers[static_cast<size_t>(i)], AL_FORMAT_MONO16, pcm.samples.data(),
                     static_cast<ALsizei>(pcm.samples.size() * 2), 48000);
        const ALuint s = sources[static_cast<size_t>(i)];
        alSourcei(s, AL_SOURCE_RELATIVE, AL_TRUE);
        alSourcei(s, AL_SOURCE_SPATIALIZE_SOFT, AL_FALSE);
        alSourcei(s, AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
        alSourcei(s, AL_BUFFER, static_cast<ALint>(buffers[static_cast<size_t>(i)]));
        alSourcei(s, AL_LOOPING, AL_TRUE);
        alSourcePlay(s);
    }
    std::vector<float> out(kFramesPerUpdate * 2);
    for (auto _ : state) {
        for (int frame = 0; frame < 60; ++frame)
            render(device, out.data(), kFramesPerUpdate);
        benchmark::DoNotOptimize(out.data());
    }
    alDeleteSources(kPlaying, sources.data());
    alDeleteBuffers(kPlaying, buffers.data());
    alcMakeContextCurrent(previous);
    alcDestroyContext(context);
    alcCloseDevice(device);
}
BENCHMARK(BM_SoundMixOpenAlDirect)->Unit(benchmark::kMillisecond);

// A minute of a chirp at 48 kHz, mono.
const std::string &MinuteOfOgg() {
    static const std::string ogg = sound_tool::WriteOgg(sound_tool::Chirp(100.0, 4000.0, 60.0, 48000, 1, 0.5), 0.4f);
    return ogg;
}

void BM_OggStreamThroughLayer(benchmark::State &state) {
    SoundWorld world(1);
    world.files.mDirectory.Put("minute.ogg", MinuteOfOgg());
    FMOD::System *system = SoundSystem::GetSystem();
    FMOD::Sound *stream = nullptr;
    system->createStream("minute.ogg", FMOD_DEFAULT, nullptr, &stream);
    bench_sound::RenderMinuteOfStream(state, stream);
    SetAnchor(state, "BM_OggOvRead");
}
BENCHMARK(BM_OggStreamThroughLayer)->Unit(benchmark::kMillisecond);

void BM_OggOvRead(benchmark::State &state) { bench_sound::DecodeWithOvRead(state, MinuteOfOgg()); }
BENCHMARK(BM_OggOvRead)->Unit(benchmark::kMillisecond);

void BM_SoundTrimMemoryIdle200(benchmark::State &state) {
    SoundWorld world(1);
    world.files.mDirectory.Put("click.wav", sound_tool::WriteWav(sound_tool::Clicks(0.01, 0.01, 48000, 1, 0.5)));
    std::vector<std::unique_ptr<SoundData>> data;
    for (int i = 0; i < 200; ++i) {
        data.push_back(std::make_unique<SoundData>(String("click.wav")));
        data.back()->SetFlags(SoundData::eFlagLoadIntoMemory);
        data.back()->CreateImpl();
    }
    const uint64_t calls = Heap::GetThreadCallCount();
    for (auto _ : state)
        benchmark::DoNotOptimize(SoundSystem::TrimMemory(false));
    if (Heap::GetThreadCallCount() != calls)
        state.SkipWithError("the trim asked the heap for memory");
    if (SoundDataImpl::GetListCount() != 200)
        state.SkipWithError("the trim unloaded data below the threshold");
    SetAnchor(state, "BM_SoundMemoryStats");
}
BENCHMARK(BM_SoundTrimMemoryIdle200);

void BM_SoundMemoryStats(benchmark::State &state) {
    for (auto _ : state) {
        int current = 0;
        FMOD_Memory_GetStats(&current, nullptr, true);
        benchmark::DoNotOptimize(current);
    }
}
BENCHMARK(BM_SoundMemoryStats);

// Our tune's length in frames at 48 kHz: the last note ends 90 of 96 ticks into the eighth beat,
// at two beats a second.
constexpr int64_t kTuneFrames = static_cast<int64_t>((7 * 96 + 90) / 96.0 * 0.5 * 48000 + 0.5);

void BM_MidiLoadThroughLayer(benchmark::State &state) {
    SoundWorld world(2);
    world.files.mDirectory.Put("tune.mid", sound_tool::Tune());
    FMOD::System *system = SoundSystem::GetSystem();
    for (auto _ : state) {
        FMOD::Sound *sound = nullptr;
        if (system->createSound("tune.mid", FMOD_SOFTWARE, nullptr, &sound) != FMOD_OK) {
            state.SkipWithError("the tune did not load");
            break;
        }
        unsigned int length = 0;
        sound->getLength(&length, FMOD_TIMEUNIT_PCM);
        if (length != static_cast<unsigned int>(kTuneFrames)) {
            state.SkipWithError("the tune loaded at another length");
            break;
        }
        sound->release();
    }
    SetAnchor(state, "BM_MidiFluidsynthDirect");
}
BENCHMARK(BM_MidiLoadThroughLayer)->Unit(benchmark::kMillisecond);

// The tune streamed for a second, sought back to its start and streamed for another second (a
// sound restarted, as a looping one or a replayed one is): what the stream rendered from the
// start is replayed, so the seek makes no second synthesiser.
void BM_MidiStreamBackToTheStart(benchmark::State &state) {
    SoundWorld world(2);
    world.files.mDirectory.Put("tune.mid", sound_tool::Tune());
    FMOD::System *system = SoundSystem::GetSystem();
    std::vector<float> out(12000 * 2);
    for (auto _ : state) {
        FMOD::Sound *sound = nullptr;
        FMOD::Channel *channel = nullptr;
        if (system->createStream("tune.mid", FMOD_SOFTWARE, nullptr, &sound) != FMOD_OK ||
            system->playSound(FMOD_CHANNEL_FREE, sound, false, &channel) != FMOD_OK) {
            state.SkipWithError("the tune did not stream");
            break;
        }
        for (int pass = 0; pass < 2; ++pass) {
            for (int quarter = 0; quarter < 4; ++quarter) {
                system->renderLoopback(out.data(), 12000);
                system->update();
            }
            channel->setPosition(0, FMOD_TIMEUNIT_PCM);
        }
        benchmark::DoNotOptimize(out.data());
        sound->release();
    }
    SetAnchor(state, "BM_MidiFluidsynthDirect");
}
BENCHMARK(BM_MidiStreamBackToTheStart)->Unit(benchmark::kMillisecond);

void BM_MidiFluidsynthDirect(benchmark::State &state) {
    for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
        fluid_set_log_function(level, nullptr, nullptr);
    const std::string tune = sound_tool::Tune();
    fluid_settings_t *settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.sample-rate", 48000);
    fluid_settings_setstr(settings, "player.timing-source", "sample");
    fluid_synth_t *holder = new_fluid_synth(settings);
    const int id = fluid_synth_sfload(holder, "/usr/share/sounds/sf2/TimGM6mb.sf2", 1);
    fluid_sfont_t *font = id == FLUID_FAILED ? nullptr : fluid_synth_get_sfont_by_id(holder, id);
    if (font == nullptr)
        state.SkipWithError("no General MIDI SoundFont");
    std::vector<int16_t> out(static_cast<size_t>(kTuneFrames) * 2);
    for (auto _ : state) {
        if (font == nullptr)
            break;
        fluid_synth_t *synth = new_fluid_synth(settings);
        fluid_synth_add_sfont(synth, font);
        fluid_player_t *player = new_fluid_player(synth);
        fluid_player_add_mem(player, tune.data(), tune.size());
        fluid_player_play(player);
        fluid_synth_write_s16(synth, static_cast<int>(kTuneFrames), out.data(), 0, 2, out.data(), 1, 2);
        benchmark::DoNotOptimize(out.data());
        fluid_player_stop(player);
        delete_fluid_player(player);
        fluid_synth_remove_sfont(synth, font);
        delete_fluid_synth(synth);
    }
    delete_fluid_synth(holder);
    delete_fluid_settings(settings);
}
BENCHMARK(BM_MidiFluidsynthDirect)->Unit(benchmark::kMillisecond);

} // namespace
