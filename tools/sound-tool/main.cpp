// sound-tool: synthesises the sounds of the tests and the demo and writes them in the forms the
// engine plays.
//
//   sound-tool tone HZ OUT        a sine
//   sound-tool chirp HZ0 HZ1 OUT  a sine rising from HZ0 to HZ1
//   sound-tool clicks PERIOD OUT  an impulse every PERIOD seconds
//   sound-tool tune OUT.mid       the tools' eight-note tune, one MIDI track
//   sound-tool module OUT.mod     the tools' four-channel tracker module
//
// Options of the synthesised signals (before OUT): --seconds S (1), --rate R (48000),
// --channels C (1), --amplitude A (0.5 of full scale), --quality Q (Ogg, 0.4), --bitrate B
// (MP3 and WMA, 128000). The extension of OUT chooses the form: ".wav", ".aif" or ".aiff",
// ".ogg", ".mp3", ".wma". Exit code 0 on success, 1 with a message on standard error.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tools/sound-tool/SoundWriters.h"

namespace {

int Fail(const std::string &what) {
    std::fprintf(stderr, "sound-tool: %s\n", what.c_str());
    return 1;
}

std::string Extension(const std::string &path) {
    const size_t dot = path.find_last_of('.');
    std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
    for (char &c : ext)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext;
}

bool Save(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

struct Options {
    double seconds = 1.0;
    int rate = 48000;
    int channels = 1;
    double amplitude = 0.5;
    float quality = 0.4f;
    int bitRate = 128000;
};

// Reads the options from args[from..]; answers the index of the first argument that is not one.
bool ReadOptions(const std::vector<std::string> &args, size_t &at, Options &options) {
    while (at + 1 < args.size() && args[at].rfind("--", 0) == 0) {
        const std::string &name = args[at];
        const char *value = args[at + 1].c_str();
        if (name == "--seconds")
            options.seconds = std::atof(value);
        else if (name == "--rate")
            options.rate = std::atoi(value);
        else if (name == "--channels")
            options.channels = std::atoi(value);
        else if (name == "--amplitude")
            options.amplitude = std::atof(value);
        else if (name == "--quality")
            options.quality = static_cast<float>(std::atof(value));
        else if (name == "--bitrate")
            options.bitRate = std::atoi(value);
        else
            return false;
        at += 2;
    }
    return options.seconds > 0.0 && options.rate >= 1000 && options.rate <= 384000 && options.channels >= 1 &&
           options.channels <= 2;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return Fail("usage: sound-tool tone|chirp|clicks|tune|module ... OUT");
    const std::string command = args[0];
    if (command == "tune" || command == "module") {
        if (args.size() != 2)
            return Fail(command + " takes the output file");
        return Save(args[1], command == "tune" ? sound_tool::Tune() : sound_tool::Module()) ? 0
                                                                                           : Fail("cannot write " + args[1]);
    }
    size_t at = 1;
    std::vector<double> numbers;
    const size_t wanted = command == "chirp" ? 2 : 1;
    while (numbers.size() < wanted && at < args.size())
        numbers.push_back(std::atof(args[at++].c_str()));
    Options options;
    if (numbers.size() != wanted || !ReadOptions(args, at, options) || at + 1 != args.size())
        return Fail("bad arguments for " + command);
    sound_tool::Pcm pcm;
    if (command == "tone")
        pcm = sound_tool::Tone(numbers[0], options.seconds, options.rate, options.channels, options.amplitude);
    else if (command == "chirp")
        pcm = sound_tool::Chirp(numbers[0], numbers[1], options.seconds, options.rate, options.channels, options.amplitude);
    else if (command == "clicks")
        pcm = sound_tool::Clicks(numbers[0], options.seconds, options.rate, options.channels, options.amplitude);
    else
        return Fail("unknown command " + command);
    const std::string &out = args[at];
    const std::string ext = Extension(out);
    std::string bytes;
    if (ext == "wav")
        bytes = sound_tool::WriteWav(pcm);
    else if (ext == "aif" || ext == "aiff")
        bytes = sound_tool::WriteAiff(pcm);
    else if (ext == "ogg")
        bytes = sound_tool::WriteOgg(pcm, options.quality);
    else if (ext == "mp3")
        bytes = sound_tool::WriteMp3(pcm, options.bitRate);
    else if (ext == "wma")
        bytes = sound_tool::WriteWma(pcm, options.bitRate);
    else
        return Fail("no writer for \"." + ext + "\"");
    if (bytes.empty())
        return Fail("the encoder for \"." + ext + "\" failed");
    return Save(out, bytes) ? 0 : Fail("cannot write " + out);
}
