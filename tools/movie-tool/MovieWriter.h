// The movie tool's writer and reader: Ogg movies of Theora pictures (libtheora's encoder) and
// Vorbis sound (libvorbisenc) made from frames and sound it synthesises, and the pictures of a
// movie decoded with libtheora directly, plane by plane, for comparison.
//
// The pictures: colour bars across the top three quarters (rounded down to whole 16-row
// macroblock rows once the picture is 32 rows or more, so that no coded block mixes bars and
// blocks), moving one bar to the left per frame
// (frame k, 1-based, shows bar colour (b + k - 1) mod 8 in bar b), and below them the frame
// number in binary as eight black (0) and white (1) blocks, lowest bit at the left. Colours are
// turned into Y, Cb and Cr with full-range BT.601; the chroma planes are the 2 x 2 averages.
// The sound: a sine tone.
// With alpha: a second Theora stream of the picture's size whose luma is the alpha plane (its
// chroma is flat): in the bars, bar b of frame k has alpha AlphaLevel((b + k - 1) mod 8), so the
// alpha moves with the colours; the blocks are opaque (255).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace movie_tool {

struct MovieRecipe {
    int width = 64;
    int height = 48;
    int fpsNumerator = 5;
    int fpsDenominator = 1;
    int frames = 10;
    bool sound = true;
    int rate = 22050;
    int channels = 1;
    double toneHz = 440.0;
    double toneAmplitude = 0.5;
    int quality = 63; // Theora's 0 to 63
    bool alpha = false;
    // Where the picture sits in its coded frame, from the frame's top-left corner (0 to 255 each,
    // as Theora stores them; any value, odd ones too). The frame is the picture's extent from its
    // corner, rounded up to whole 16-pixel macroblocks; the padding repeats the picture's edges.
    int pictureX = 0;
    int pictureY = 0;
};

struct Rgb {
    uint8_t r, g, b;
};
// The eight bar colours, in order.
const Rgb &BarColour(int index);
// The rows the bars take (the blocks take the rest).
int BarsHeight(const MovieRecipe &recipe);
// The colour at pixel (x, y) of frame k (1-based).
Rgb PixelColour(const MovieRecipe &recipe, int frame, int x, int y);
// The alpha of bar colour i (0 to 7): 16 + 32 i.
uint8_t AlphaLevel(int index);
// The alpha at pixel (x, y) of frame k (1-based) of a movie with alpha.
uint8_t PixelAlpha(const MovieRecipe &recipe, int frame, int x, int y);

// One picture as planes (Y width x height; Cb and Cr half of each, rounded up).
struct Planes {
    int width = 0, height = 0, chromaWidth = 0, chromaHeight = 0;
    std::vector<uint8_t> y, cb, cr;
    std::vector<uint8_t> a; // the alpha plane (Y's size), empty without alpha
};
// The synthesised picture of frame k (1-based), before encoding.
Planes SynthesiseFrame(const MovieRecipe &recipe, int frame);

// The movie file's bytes (empty when the encoder refused the recipe).
std::vector<uint8_t> WriteMovie(const MovieRecipe &recipe);

// Every frame of the first Theora stream of a movie, decoded with libtheora; false when the
// bytes hold no decodable Theora stream. The picture rectangle only. A second Theora stream (the
// alpha) gives each frame's alpha plane: its luma.
bool DecodeMovie(const std::vector<uint8_t> &bytes, std::vector<Planes> &frames);

} // namespace movie_tool
