// movie-tool: writes Ogg Theora + Vorbis movies of moving colour bars with the frame number in
// binary blocks and a tone (with --alpha, an alpha plane as a second Theora stream), and dumps
// the frames of a movie as decoded by libtheora.
//
//   movie-tool [--size WxH] [--fps N[/D]] [--frames N] [--rate HZ] [--channels N] [--tone HZ]
//              [--quality Q] [--no-sound] [--alpha] OUT.ogv
//   movie-tool --dump IN.ogv OUTDIR     (OUTDIR/frame_NNN_{y,cb,cr}.pgm, and _a.pgm with alpha)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tools/ToolFiles.h"
#include "tools/ToolTemporaries.h"
#include "tools/movie-tool/MovieWriter.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: movie-tool [--size WxH] [--fps N[/D]] [--frames N] [--rate HZ] [--channels N] "
                         "[--tone HZ] [--quality Q] [--no-sound] [--alpha] OUT.ogv\n       movie-tool --dump IN.ogv OUTDIR\n");
    return 2;
}

// Whether an output file may be written at `path` (ToolFiles.h); says why not.
bool CanWrite(const std::string &path) {
    std::string problem;
    if (tool_files::IsReplaceableOutput(path, problem))
        return true;
    std::fprintf(stderr, "movie-tool: %s\n", problem.c_str());
    return false;
}

// Writes a file as the engine's writer does: under a temporary name in its folder, renamed over
// `path` once whole, so a link there is replaced and never written through (ToolFiles.h); says
// why it could not. The folder's temporaries go after a stop (WatchWrites by the caller).
bool Save(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::string problem;
    if (tool_files::WriteOutputFile(path, std::string(bytes.begin(), bytes.end()), problem))
        return true;
    std::fprintf(stderr, "movie-tool: %s\n", problem.c_str());
    return false;
}

// Records what the tool writes at `path`, made absolute, so that the temporaries of its
// unfinished writes go when the tool is stopped: the one file `path` (only its own temporary:
// the file stays whatever its name) or, when not `file`, the folder it fills.
void WatchFolder(const std::string &path, bool file) {
    std::filesystem::path absolute;
    std::string problem;
    if (!tool_files::MakeAbsolute(path, absolute, problem))
        return;
    if (file)
        tool_temporaries::WatchWrite(absolute.string());
    else
        tool_temporaries::WatchWrites(absolute.string());
}

bool WritePgm(const std::string &path, int w, int h, const std::vector<uint8_t> &pixels) {
    if (!CanWrite(path))
        return false;
    std::string header = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), pixels.begin(), pixels.end());
    return Save(path, bytes);
}

int Dump(const char *in, const std::string &dir) {
    std::string file, problem;
    if (!tool_files::ReadFile(in, file, problem))
        return std::fprintf(stderr, "movie-tool: cannot read %s\n", problem.c_str()), 1;
    const std::vector<uint8_t> bytes(file.begin(), file.end());
    std::vector<movie_tool::Planes> frames;
    if (!movie_tool::DecodeMovie(bytes, frames))
        return std::fprintf(stderr, "movie-tool: %s holds no Theora pictures\n", in), 1;
    WatchFolder(dir, false);
    for (size_t i = 0; i < frames.size(); ++i) {
        char stem[64];
        std::snprintf(stem, sizeof(stem), "/frame_%03zu_", i + 1);
        const movie_tool::Planes &p = frames[i];
        if (!WritePgm(dir + stem + "y.pgm", p.width, p.height, p.y) ||
            !WritePgm(dir + stem + "cb.pgm", p.chromaWidth, p.chromaHeight, p.cb) ||
            !WritePgm(dir + stem + "cr.pgm", p.chromaWidth, p.chromaHeight, p.cr) ||
            (!p.a.empty() && !WritePgm(dir + stem + "a.pgm", p.width, p.height, p.a)))
            return std::fprintf(stderr, "movie-tool: cannot write into %s\n", dir.c_str()), 1;
    }
    std::printf("%zu frames\n", frames.size());
    return 0;
}

int Run(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "--dump") == 0)
        return Dump(argv[2], argv[3]);
    movie_tool::MovieRecipe recipe;
    const char *out = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--size" && hasValue) {
            if (std::sscanf(argv[++i], "%dx%d", &recipe.width, &recipe.height) != 2)
                return Usage();
        } else if (a == "--fps" && hasValue) {
            recipe.fpsDenominator = 1;
            if (std::sscanf(argv[++i], "%d/%d", &recipe.fpsNumerator, &recipe.fpsDenominator) < 1)
                return Usage();
        } else if (a == "--frames" && hasValue) {
            recipe.frames = std::atoi(argv[++i]);
        } else if (a == "--rate" && hasValue) {
            recipe.rate = std::atoi(argv[++i]);
        } else if (a == "--channels" && hasValue) {
            recipe.channels = std::atoi(argv[++i]);
        } else if (a == "--tone" && hasValue) {
            recipe.toneHz = std::atof(argv[++i]);
        } else if (a == "--quality" && hasValue) {
            recipe.quality = std::atoi(argv[++i]);
        } else if (a == "--alpha") {
            recipe.alpha = true;
        } else if (a == "--no-sound") {
            recipe.sound = false;
        } else if (a.size() > 0 && a[0] != '-' && out == nullptr) {
            out = argv[i];
        } else {
            return Usage();
        }
    }
    if (out == nullptr)
        return Usage();
    if (!CanWrite(out))
        return 1;
    const std::vector<uint8_t> bytes = movie_tool::WriteMovie(recipe);
    if (bytes.empty())
        return std::fprintf(stderr, "movie-tool: the encoder refused these settings\n"), 1;
    WatchFolder(out, true);
    if (!Save(out, bytes))
        return 1;
    return 0;
}

} // namespace

int main(int argc, char **argv) { return tool_temporaries::RunGuarded(argc, argv, Run); }
