// sound-tool: synthesises the sounds of the tests and the demo and writes them in the forms the
// engine plays.
//
//   sound-tool tone HZ OUT        a sine
//   sound-tool chirp HZ0 HZ1 OUT  a sine rising from HZ0 to HZ1
//   sound-tool clicks PERIOD OUT  an impulse every PERIOD seconds
//   sound-tool tune OUT.mid       the tools' eight-note tune, one MIDI track
//   sound-tool module OUT.mod     the tools' four-channel tracker module
//   sound-tool speech VOWEL@T ... OUT  vowel-like formant bursts (AA, EE, MM, O, U) centred at
//                                 T seconds, silence between (a voiced test signal)
//   sound-tool ambience OUT       low-passed noise with two bird-like chirps, faded to loop
//   sound-tool vox [--mode M] [--quality Q] [--encipher] IN.wav OUT.vox
//                                 a voice line: the 16-bit mono WAV encoded as Speex packets in
//                                 mode M (0 narrowband, 1 wideband (default), 2 ultra-wideband)
//                                 at quality Q (8), written with the engine's voice type;
//                                 --encipher enciphers it as the engine does
//   sound-tool aud IN.ogg OUT.aud  engine audio: the Ogg Vorbis file behind the audio header
//
// Options of the synthesised signals (before OUT): --seconds S (1), --rate R (48000),
// --channels C (1), --amplitude A (0.5 of full scale), --quality Q (Ogg, 0.4), --bitrate B
// (MP3 and WMA, 128000). The extension of OUT chooses the form: ".wav", ".aif" or ".aiff",
// ".ogg", ".mp3", ".wma". Exit code 0 on success, 1 with a message on standard error.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Core/String.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "tools/sound-tool/SoundWriters.h"
#include "tools/sound-tool/VoiceWriters.h"
#include "Types/TypeRegistration.h"
#include "tools/ToolFiles.h"
#include "tools/ToolTemporaries.h"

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

// Writes a file the tool made in memory as the engine's writer does: under a temporary name in
// the output's folder, renamed over OUT once whole, so a link given as OUT is replaced and never
// written through. Says why it could not.
bool Save(const std::string &path, const std::string &bytes) {
    std::filesystem::path absolute;
    std::string problem;
    if (!tool_files::MakeAbsolute(path, absolute, problem)) {
        Fail(problem);
        return false;
    }
    // Only this file's temporary: the file stays whatever its name.
    tool_temporaries::WatchWrite(absolute.string());
    if (!tool_files::WriteOutputFile(path, bytes, problem)) {
        Fail(problem);
        return false;
    }
    return true;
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

// Reads an input file; says why it could not.
bool Load(const std::string &path, std::string &bytes) {
    std::string problem;
    if (tool_files::ReadFile(path, bytes, problem))
        return true;
    Fail("cannot read " + problem);
    return false;
}

// Writes an engine file through the engine's file system, with the output's folder mounted.
template <class Write> int WithOutputFolder(const std::string &out, const Write &write) {
    namespace fs = std::filesystem;
    fs::path output;
    std::string problem;
    if (!tool_files::PrepareOutput(out, output, problem))
        return Fail(problem);
    // The engine's sweep of dead writers' leftovers is off: the tool changes nothing in the
    // folder but its file.
    InitializeAllMetaClassDescriptions();
    FileSysBase fileSystem;
    std::error_code made;
    fs::create_directories(output.parent_path(), made);
    tool_temporaries::WatchWrite(output.string());
    auto *folder = new DirectoryWin32();
    folder->Initialize(String((output.parent_path().string() + "/").c_str()), false, FileSys_Directory::eFlagKeepLeftovers);
    fileSystem.AddDirectory(folder, true);
    // New files are written into the game data root.
    fileSystem.SetRootDirectory(FileSysBase::eRootGameData, folder);
    const bool ok = write(String(output.filename().string().c_str()));
    fileSystem.ClearRoots();
    fileSystem.RemoveDirectoryA(folder);
    delete folder;
    return ok ? 0 : Fail("cannot write " + out);
}

int MakeVox(const std::vector<std::string> &args) {
    int mode = 1, quality = 8;
    bool encipher = false;
    size_t at = 1;
    while (at < args.size() && args[at].rfind("--", 0) == 0) {
        if (args[at] == "--encipher") {
            encipher = true;
            ++at;
        } else if (args[at] == "--mode" && at + 1 < args.size()) {
            mode = std::atoi(args[at + 1].c_str());
            at += 2;
        } else if (args[at] == "--quality" && at + 1 < args.size()) {
            quality = std::atoi(args[at + 1].c_str());
            at += 2;
        } else {
            return Fail("bad option " + args[at]);
        }
    }
    if (at + 2 != args.size() || mode < 0 || mode > 2 || quality < 0 || quality > 10)
        return Fail("usage: sound-tool vox [--mode 0|1|2] [--quality 0..10] [--encipher] IN.wav OUT.vox");
    std::string wav;
    sound_tool::Pcm pcm;
    if (!Load(args[at], wav))
        return 1;
    if (!sound_tool::ReadWav(wav, pcm) || pcm.channels != 1)
        return Fail(args[at] + " is not a 16-bit mono WAV file");
    const sound_tool::SpeexPackets packets = sound_tool::EncodeSpeex(pcm, mode, quality);
    if (packets.frameSize <= 0)
        return Fail("the Speex encoder could not be made");
    return WithOutputFolder(args[at + 1], [&](const String &name) { return sound_tool::WriteVox(packets, name, encipher); });
}

int MakeAud(const std::vector<std::string> &args) {
    if (args.size() != 3)
        return Fail("usage: sound-tool aud IN.ogg OUT.aud");
    std::string ogg;
    if (!Load(args[1], ogg))
        return 1;
    const std::string source = std::filesystem::path(args[1]).filename().string();
    return WithOutputFolder(args[2], [&](const String &name) { return sound_tool::WriteAud(ogg, source, name); });
}

// Bursts given as VOWEL@SECONDS.
bool ReadBursts(const std::vector<std::string> &args, size_t &at, std::vector<sound_tool::SpeechBurst> &bursts) {
    while (at < args.size() && args[at].find('@') != std::string::npos) {
        const size_t sign = args[at].find('@');
        sound_tool::SpeechBurst burst;
        burst.vowel = args[at].substr(0, sign);
        burst.at = std::atof(args[at].c_str() + sign + 1);
        bursts.push_back(burst);
        ++at;
    }
    return !bursts.empty();
}

int Run(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return Fail("usage: sound-tool tone|chirp|clicks|speech|ambience|tune|module|vox|aud ... OUT");
    const std::string command = args[0];
    if (command == "vox")
        return MakeVox(args);
    if (command == "aud")
        return MakeAud(args);
    if (command == "tune" || command == "module") {
        if (args.size() != 2)
            return Fail(command + " takes the output file");
        return Save(args[1], command == "tune" ? sound_tool::Tune() : sound_tool::Module()) ? 0 : 1;
    }
    size_t at = 1;
    std::vector<sound_tool::SpeechBurst> bursts;
    if (command == "speech" && !ReadBursts(args, at, bursts))
        return Fail("speech takes bursts VOWEL@SECONDS");
    std::vector<double> numbers;
    const size_t wanted = command == "chirp" ? 2 : command == "speech" || command == "ambience" ? 0 : 1;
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
    else if (command == "speech")
        pcm = sound_tool::Speech(bursts, options.seconds, options.rate, options.amplitude);
    else if (command == "ambience")
        pcm = sound_tool::Ambience(options.seconds, options.rate, options.amplitude);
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
    return Save(out, bytes) ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) { return tool_temporaries::RunGuarded(argc, argv, Run); }
