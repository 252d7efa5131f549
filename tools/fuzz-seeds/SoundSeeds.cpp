// Seeds of the sound_file target: short sounds the sound tool writes, one of each kind the layer
// decodes (WAV, AIFF, Ogg Vorbis, MP3, WMA, a tracker module, our MIDI tune), each behind the
// target's first byte, which names the file "fuzz.wav" (0), "fuzz.ogg" (1) or "fuzz.mid" (2);
// and the voice lines and engine audio the sound tool writes for the vox_file and aud_file targets.
#include <string>

#include "Core/String.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "tools/fuzz-seeds/FuzzSeeds.h"
#include "tools/sound-tool/SoundWriters.h"
#include "tools/sound-tool/VoiceWriters.h"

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
        // A short Ogg in pages of two packets whose last page states 33,048,495,944,000,202 frames
        // (the count of a CI run's finding: its length in milliseconds overflowed 64 bits).
        {"stated_length.ogg", 1,
         sound_tool::WithLastGranule(sound_tool::WriteOgg(sound_tool::Tone(440.0, 0.05, 22050, 1, 0.5), 0.0f, 0x51D0, 2),
                                     33048495944000202)},
    };
    for (const auto &seed : seeds) {
        if (seed.bytes.empty())
            Fail(std::string("the sound tool wrote nothing for ") + seed.name);
        Put("sound_file", seed.name, std::string(1, seed.selector) + seed.bytes);
    }

    // The voice reader's seeds: short spoken lines in each mode, plain and enciphered.
    for (int mode = 0; mode <= 2; ++mode) {
        const int rate = mode == 0 ? 8000 : mode == 1 ? 16000 : 32000;
        const sound_tool::SpeexPackets line = sound_tool::EncodeSpeex(
            sound_tool::Speech({{"AA", 0.05, 0.08}, {"MM", 0.12, 0.06}}, 0.16, rate, 0.7), mode, 4);
        for (bool encipher : {false, true}) {
            const std::string name = "mode" + std::to_string(mode) + (encipher ? "_enciphered" : "_plain") + ".vox";
            if (!sound_tool::WriteVox(line, String(name.c_str()), encipher))
                Fail("the voice writer failed for " + name);
            Put("vox_file", name, Files().mDirectory.Get(name));
        }
    }
    // The audio reader's seeds: headers with a short and a long source name before the same Ogg.
    const std::string ogg = sound_tool::WriteOgg(sound_tool::Tone(440.0, 0.05, 22050, 1, 0.5), 0.0f);
    for (const char *source : {"a.ogg", "the courtyard ambience at dusk, with birds.ogg"}) {
        const std::string name = std::string(source).size() < 8 ? "short_name.aud" : "long_name.aud";
        if (!sound_tool::WriteAud(ogg, source, String(name.c_str())))
            Fail("the audio writer failed for " + name);
        Put("aud_file", name, Files().mDirectory.Get(name));
    }
}

} // namespace fuzz_seeds
