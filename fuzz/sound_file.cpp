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
#include <string>

#include "FuzzSoundWorld.h"

namespace {

using fuzz_sound::Check;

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
    static fuzz_sound::World *sWorld = new fuzz_sound::World(true);
    if (size < 1)
        return 0;
    static const char *const kNames[] = {"fuzz.wav", "fuzz.ogg", "fuzz.mid"};
    const char *name = kNames[data[0] % 3];
    FuzzDisk::Write(name, std::string(reinterpret_cast<const char *>(data) + 1, size - 1));
    const std::string input(reinterpret_cast<const char *>(data), size);
    fuzz_sound::OpenEachWay(*sWorld, name, input, {uint32_t(SoundData::eFlagLoadIntoMemory), uint32_t(0)},
                            [](SoundData &sound, uint32_t flags) {
                                if (FMOD::Sound *layerSound = sound.GetFmodSound()) {
                                    Check(sound.GetImpl()->IsStreamed() == (flags == 0));
                                    Play(layerSound);
                                }
                            });
    return 0;
}
