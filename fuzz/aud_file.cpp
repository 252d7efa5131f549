// Fuzz target for engine audio as the game reaches it: arbitrary bytes become "fuzz.aud" in a
// folder on a memory-backed disk (fuzz/FuzzDisk.h) and are opened as sound data by name through
// the object cache, loaded and streamed, each played by the layer for 1 s in uneven renders with
// a seek back to the start, then through a Sound under a playback controller for 40 frames with
// seeks, pauses and pitch changes (fuzz/FuzzSoundPlay.h). Whatever the input (cut or scrambled headers, an Ogg part that is not
// Ogg), nothing may crash, leak or read out of bounds; afterwards no sound data is listed, the
// layer holds what it held before, and the cache is empty.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSoundWorld.h"

namespace {

using fuzz_sound::Check;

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
    static fuzz_sound::World *sWorld = new fuzz_sound::World(false);
    FuzzDisk::Write("fuzz.aud", std::string(reinterpret_cast<const char *>(data), size));
    const std::string input(reinterpret_cast<const char *>(data), size);
    fuzz_sound::OpenEachWay(*sWorld, "fuzz.aud", input, {uint32_t(SoundData::eFlagLoadIntoMemory), uint32_t(0)},
                            [](SoundData &sound, uint32_t) {
                                Check(dynamic_cast<SoundDataAudImpl *>(sound.GetImpl()) != nullptr);
                                if (FMOD::Sound *layerSound = sound.GetFmodSound())
                                    Play(layerSound);
                            });
    return 0;
}
