// The demo's spoken lines as the build made them, for the tests that hear them: the samples of a
// 16-bit PCM WAV (the voice sources the build encodes, a mix the sound layer wrote), a stretch's
// RMS, and what the subtitle agent shows for each voice, read from the demo's language recipes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace demo_test {

// The samples of a 16-bit PCM WAV, its channels interleaved, with its rate and channel count. A
// file still being written is read up to its last whole sample, whatever its header says.
struct Wav {
    int rate = 0;
    int channels = 1;
    std::vector<float> samples;
};
inline Wav ReadWav(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
        return v;
    };
    Wav wav;
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0)
        return wav;
    for (size_t at = 12; at + 8 <= bytes.size(); at += 8 + u32(at + 4)) {
        if (bytes.compare(at, 4, "fmt ") == 0) {
            wav.channels = static_cast<int>(u32(at + 10) & 0xFFFF);
            wav.rate = static_cast<int>(u32(at + 12));
        }
        if (bytes.compare(at, 4, "data") == 0) {
            const size_t count = std::min<size_t>(u32(at + 4), bytes.size() - at - 8) / 2;
            for (size_t i = 0; i < count; ++i) {
                const auto lo = static_cast<unsigned char>(bytes[at + 8 + 2 * i]);
                const auto hi = static_cast<unsigned char>(bytes[at + 9 + 2 * i]);
                wav.samples.push_back(static_cast<float>(static_cast<int16_t>(lo | hi << 8)) / 32768.0f);
            }
            break;
        }
    }
    return wav;
}

inline double Rms(const std::vector<float> &samples, size_t from, size_t count) {
    double sum = 0.0;
    size_t n = 0;
    for (size_t i = from; i < from + count && i < samples.size(); ++i, ++n)
        sum += double(samples[i]) * samples[i];
    return n == 0 ? 0.0 : std::sqrt(sum / double(n));
}

// A line's text as its subtitle shows it: spans in braces or brackets are left out, and the ends
// trimmed.
inline std::string Unmarked(const std::string &text) {
    std::string out;
    char close = 0;
    for (char c : text) {
        if (close != 0) {
            if (c == close)
                close = 0;
        } else if (c == '{' || c == '[') {
            close = c == '{' ? '}' : ']';
        } else {
            out += c;
        }
    }
    const size_t first = out.find_first_not_of(" \t");
    const size_t last = out.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : out.substr(first, last - first + 1);
}

// What the subtitle agent shows for each voice, from the demo's language recipes (the classic
// databases: id, prefix, text, animation, voice; the talk's lines: id, prefix, English, German,
// uncut German, voice), in either language, in the game's Latin-1.
inline std::map<std::string, std::vector<std::string>> SubtitlesByVoice() {
    std::map<std::string, std::vector<std::string>> shown;
    auto rows = [](const std::string &file) {
        std::vector<std::vector<std::string>> out;
        std::ifstream in(std::string(ENGINE_SOURCE_DIR) + "/demo/language/" + file);
        for (std::string row; std::getline(in, row);) {
            if (row.empty() || row[0] == '#' || row.find('\t') == std::string::npos)
                continue;
            std::vector<std::string> fields;
            size_t start = 0;
            for (size_t tab; (tab = row.find('\t', start)) != std::string::npos; start = tab + 1)
                fields.push_back(row.substr(start, tab - start));
            fields.push_back(row.substr(start));
            out.push_back(fields);
        }
        return out;
    };
    for (const char *file : {"english.langdb.txt", "german.langdb.txt"})
        for (const auto &f : rows(file))
            if (f.size() > 4 && !f[4].empty()) {
                // The recipes are UTF-8; the game's text is Latin-1.
                std::string latin;
                for (size_t i = 0; i < f[2].size(); ++i) {
                    const auto c = static_cast<unsigned char>(f[2][i]);
                    if (c == 0xC3 && i + 1 < f[2].size())
                        latin += static_cast<char>(static_cast<unsigned char>(f[2][++i]) + 0x40);
                    else
                        latin += static_cast<char>(c);
                }
                shown[f[4]].push_back(f[1] + ": " + Unmarked(latin));
            }
    for (const auto &f : rows("courtyard_talk.landb.txt"))
        if (f.size() > 5 && !f[5].empty()) {
            shown[f[5]].push_back(f[1] + ": " + f[2]);
            shown[f[5]].push_back(f[1] + ": " + f[3]);
        }
    return shown;
}

} // namespace demo_test
