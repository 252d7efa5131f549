// The sound tool's signals and writers, shared with the tests, the seed maker and the benchmarks:
// tones, chirps and clicks synthesised as 16-bit PCM, written as WAV, AIFF (our own writers),
// Ogg Vorbis (libvorbisenc), MP3 and WMA (FFmpeg's encoders: libmp3lame and wmav2), a one-track
// MIDI file and a minimal four-channel tracker module (our own writers).
// Invariant: every writer's output depends only on its arguments (fixed stream serials, no
// clock), so the same call gives the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sound_tool {

// Interleaved 16-bit samples.
struct Pcm {
    int rate = 48000;
    int channels = 1;
    std::vector<int16_t> samples;
    int64_t Frames() const { return channels > 0 ? static_cast<int64_t>(samples.size()) / channels : 0; }
};

// A sine of `hz` at `amplitude` (0..1 of full scale), the same in every channel.
Pcm Tone(double hz, double seconds, int rate, int channels, double amplitude);
// A sine whose frequency rises linearly from hz0 to hz1.
Pcm Chirp(double hz0, double hz1, double seconds, int rate, int channels, double amplitude);
// Single-sample impulses of `amplitude` every `period` seconds, silence between; the first at 0.
Pcm Clicks(double period, double seconds, int rate, int channels, double amplitude);
// Left a tone of hzLeft, right one of hzRight.
Pcm StereoTones(double hzLeft, double hzRight, double seconds, int rate, double amplitude);

std::string WriteWav(const Pcm &pcm);
std::string WriteAiff(const Pcm &pcm);
// Variable bit rate at `quality` (-0.1 .. 1.0); `serial` numbers the Ogg stream. With
// `packetsPerPage`, a page ends after that many sound packets (small files of several pages);
// otherwise libogg fills each page.
std::string WriteOgg(const Pcm &pcm, float quality, int serial = 0x51D0, int packetsPerPage = 0);
// The Ogg bytes with the granule position of their last page (of the stream `serial`, or of any
// stream when it is negative) set to `granule` and its checksum set again: a file that states
// another length than its pages hold. Empty when no such page is found.
std::string WithLastGranule(const std::string &ogg, int64_t granule, int64_t serial = -1);
// Through FFmpeg's encoders and muxers; an empty string when the encoder is missing.
std::string WriteMp3(const Pcm &pcm, int bitRate);
std::string WriteWma(const Pcm &pcm, int bitRate);

struct MidiNote {
    int startTick;
    int lengthTicks;
    int key;
    int velocity;
};
// A format-0 file of one track: the tempo, the program on channel 0, then the notes.
std::string WriteMidi(const std::vector<MidiNote> &notes, int ticksPerQuarter, int microsecondsPerQuarter,
                      int program);
// The tools' tune: eight notes of a C major scale, a quarter note each at 120 beats a minute.
std::string Tune();

// A four-channel "M.K." module of one pattern: one 8-bit sample (a looped square wave) played on
// `rows` rows at the notes given by their periods (0: no note on that row).
std::string WriteModule(const std::vector<int> &periods, int rows);
// The tools' module: an arpeggio over 32 rows.
std::string Module();

} // namespace sound_tool
