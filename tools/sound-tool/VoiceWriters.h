// The sound tool's voice and engine-audio makers, shared with the tests, the seed maker and the
// benchmarks: a voiced speech-like signal and an ambience synthesised as 16-bit PCM, Speex
// packets encoded with libspeex, and "vox" and "aud" files written with the engine's own types
// (VoiceData and AudioData through the meta-stream writer) into the current file system.
// Invariant: every maker's output depends only on its arguments (no clock, fixed noise seeds).
#pragma once

#include <string>
#include <vector>

#include "tools/sound-tool/SoundWriters.h"

class String;

namespace sound_tool {

// One vowel-like burst: a voiced sound with the formants of `vowel` ("AA", "EE", "MM", "O", "U")
// centred at `at` seconds, lasting `length` seconds.
struct SpeechBurst {
    std::string vowel;
    double at = 0.0;
    double length = 0.35;
};
// A glottal pulse train (about 120 Hz, gently falling) through three formant resonators per
// burst, each burst under a raised-cosine envelope; silence between bursts.
Pcm Speech(const std::vector<SpeechBurst> &bursts, double seconds, int rate, double amplitude);
// Low-passed noise with two rising bird-like chirps, faded at both ends so that it loops.
Pcm Ambience(double seconds, int rate, double amplitude);

// Reads a 16-bit PCM WAV file (as WriteWav writes); false when it is not one.
bool ReadWav(const std::string &bytes, Pcm &pcm);

// Speex packets of a mono signal: mode 0 narrowband, 1 wideband, 2 ultra-wideband; the frame
// size is the encoder's; the last frame is padded with silence.
struct SpeexPackets {
    int mode = 1;
    int frameSize = 0;
    int rate = 0;
    float length = 0.0f; // seconds of the source
    std::vector<std::string> packets;
};
SpeexPackets EncodeSpeex(const Pcm &pcm, int mode, int quality);

// Writes `name` as a voice line of the packets (plain header, packets raw after it); with
// `encipher`, the line is then enciphered through the engine and written again. A file system
// must be installed. False when it could not be written.
bool WriteVox(const SpeexPackets &packets, const String &name, bool encipher);
// Writes `name` as engine audio: the header (mFilename = `sourceName`, the Ogg's length and
// format) and the Ogg Vorbis bytes after it. False when the bytes are not Ogg Vorbis or it
// could not be written.
bool WriteAud(const std::string &ogg, const std::string &sourceName, const String &name);

} // namespace sound_tool
