// Seeds of the movie_file target: short movies the movie tool writes (pictures with sound,
// pictures alone, an odd picture size, stereo sound, a fractional frame rate, an alpha plane, a
// picture at an odd place in its frame).
#include <string>

#include "tools/fuzz-seeds/FuzzSeeds.h"
#include "tools/movie-tool/MovieWriter.h"

namespace fuzz_seeds {

void MovieSeeds() {
    struct Seed {
        const char *name;
        movie_tool::MovieRecipe recipe;
    };
    movie_tool::MovieRecipe base;
    base.width = 32;
    base.height = 16;
    base.frames = 4;
    base.fpsNumerator = 10;
    base.rate = 8000;
    base.quality = 20;
    Seed seeds[] = {{"bars.ogv", base}, {"silent.ogv", base}, {"odd.ogv", base},   {"stereo.ogv", base},
                    {"ntsc.ogv", base}, {"alpha.ogv", base},  {"offset.ogv", base}};
    seeds[1].recipe.sound = false;
    seeds[2].recipe.width = 18;
    seeds[2].recipe.height = 10;
    seeds[3].recipe.channels = 2;
    seeds[4].recipe.fpsNumerator = 30000;
    seeds[4].recipe.fpsDenominator = 1001;
    seeds[5].recipe.alpha = true;
    seeds[6].recipe.pictureX = 3;
    seeds[6].recipe.pictureY = 1;
    for (const Seed &seed : seeds) {
        const std::vector<uint8_t> bytes = movie_tool::WriteMovie(seed.recipe);
        if (bytes.empty())
            Fail(std::string("the movie tool wrote nothing for ") + seed.name);
        Put("movie_file", seed.name, std::string(bytes.begin(), bytes.end()));
    }
}

} // namespace fuzz_seeds
