// Seeds of the sound_file target: short sounds the sound tool writes, one of each kind the layer
// decodes (WAV, AIFF, Ogg Vorbis, MP3, WMA, a tracker module, our MIDI tune), each behind the
// target's first byte, which names the file "fuzz.wav" (0), "fuzz.ogg" (1) or "fuzz.mid" (2).
#include <string>

#include "tools/fuzz-seeds/FuzzSeeds.h"
#include "tools/sound-tool/SoundWriters.h"

namespace fuzz_seeds {

void SoundSeeds() {
    const sound_tool::Pcm mono = sound_tool::Chirp(300.0, 3000.0, 0.02, 48000, 1, 0.5);
    const sound_tool::Pcm stereo = sound_tool::StereoTones(300.0, 500.0, 0.02, 22050, 0.5);
    const struct {
        const char *name;
        char selector;
        std::string bytes;
    } seeds[] = {
        {"tone.wav", 0, sound_tool::WriteWav(mono)},
        {"stereo.wav", 0, sound_tool::WriteWav(stereo)},
        {"tone.aif", 0, sound_tool::WriteAiff(mono)},
        {"tone.ogg", 1, sound_tool::WriteOgg(sound_tool::Tone(440.0, 0.05, 22050, 1, 0.5), 0.0f)},
        {"tone.mp3", 0, sound_tool::WriteMp3(sound_tool::Tone(440.0, 0.05, 48000, 1, 0.5), 32000)},
        {"tone.wma", 0, sound_tool::WriteWma(sound_tool::Tone(440.0, 0.05, 22050, 1, 0.5), 32000)},
        {"tune.mod", 0, sound_tool::Module()},
        {"tune.mid", 2, sound_tool::Tune()},
    };
    for (const auto &seed : seeds) {
        if (seed.bytes.empty())
            Fail(std::string("the sound tool wrote nothing for ") + seed.name);
        Put("sound_file", seed.name, std::string(1, seed.selector) + seed.bytes);
    }
}

} // namespace fuzz_seeds
