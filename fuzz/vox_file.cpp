// Fuzz target for voice lines as the game reaches them: arbitrary bytes become "fuzz.vox" in a
// folder on a memory-backed disk (fuzz/FuzzDisk.h) and are opened as sound data by name through
// the object cache, loaded and streamed; the line is read through its stream callbacks for up to
// 1 s of samples in uneven reads with a seek back to the start, and played by the layer for a
// quarter second rendered on the loopback device, then through a Sound under a playback
// controller for 40 frames with seeks, pauses and pitch changes (fuzz/FuzzSoundPlay.h).
// Whatever the input (cut headers, positions out
// of order, modes and frame sizes out of range, garbage packets), nothing may crash, leak or
// read out of bounds; afterwards no sound data is listed, the layer holds what it held before,
// and the cache is empty.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSoundWorld.h"
#include "Sound/VoiceData.h"

namespace {

using fuzz_sound::Check;

// Up to 1 s of the line's samples (at most 96000 bytes) in uneven reads, a seek back between.
void ReadThroughCallbacks(SoundDataVoxImpl *impl) {
    unsigned int size = 0;
    void *handle = nullptr;
    if (SoundDataVoxImpl::FileOpen("fuzz.vox", &size, &handle, impl) != FMOD_OK)
        return;
    const VoiceData *voice = impl->GetVoiceData();
    const uint64_t second = static_cast<uint64_t>(voice->mSampleRate) * 2;
    const uint32_t total = static_cast<uint32_t>(std::min<uint64_t>(second, 96000));
    static std::vector<uint8_t> buffer(4099);
    static const uint32_t kSteps[] = {511, 4099, 2, 1, 640, 1283};
    for (int pass = 0; pass < 2; ++pass) {
        uint32_t done = 0;
        for (size_t i = 0; done < total; ++i) {
            const uint32_t n = std::min(kSteps[i % 6], total - done);
            unsigned int got = 0;
            Check(SoundDataVoxImpl::FileRead(handle, buffer.data(), n, &got, impl) == FMOD_OK && got == n);
            done += n;
            if (pass == 0 && done > total / 2)
                break;
        }
        SoundDataVoxImpl::FileSeek(handle, 0, impl);
    }
    SoundDataVoxImpl::FileClose(handle, impl);
}

void Play(FMOD::Sound *sound) {
    FMOD::System *system = SoundSystem::GetSystem();
    FMOD::Channel *channel = nullptr;
    if (system->playSound(FMOD_CHANNEL_FREE, sound, false, &channel) != FMOD_OK)
        return;
    static float buffer[6000];
    system->renderLoopback(buffer, 5000);
    channel->setPosition(0, FMOD_TIMEUNIT_MS);
    system->renderLoopback(buffer, 6000);
    SoundSystem::Update();
    channel->stop();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static fuzz_sound::World *sWorld = new fuzz_sound::World(false);
    FuzzDisk::Write("fuzz.vox", std::string(reinterpret_cast<const char *>(data), size));
    const std::string input(reinterpret_cast<const char *>(data), size);
    const std::initializer_list<uint32_t> flags = {uint32_t(SoundData::eFlagLoadIntoMemory),
                                                   uint32_t(SoundData::eFlagStream)};
    fuzz_sound::OpenEachWay(*sWorld, "fuzz.vox", input, flags, [](SoundData &sound, uint32_t) {
        auto *impl = dynamic_cast<SoundDataVoxImpl *>(sound.GetImpl());
        Check(impl != nullptr);
        if (impl->GetVoiceData() != nullptr)
            ReadThroughCallbacks(impl);
        if (FMOD::Sound *layerSound = sound.GetFmodSound())
            Play(layerSound);
    });
    return 0;
}
