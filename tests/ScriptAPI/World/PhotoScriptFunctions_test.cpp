// The photo and texture script functions over textures written with the engine's writer: the
// photo entry points' fixed answers, the mip-mapping and filtering flags, and the pixels and
// overlap counts of two pixel grids against the answers tools/generators/texture_grids.py works
// out with NumPy (grids, pixels and counts all come from its file).
#include "tests/Scene/SceneTestSupport.h"

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Render/Device/K7RenderStateBlock.h"
#include "Render/Device/K7Texture.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Script/ScriptRunSupport.h"

namespace {

// The coordinates stay as text so they are pasted into the script call digit for digit as the
// generator wrote them. The four channels are on the 0 to 255 scale, and the test divides them by
// 255 before comparing.
struct PixelCase {
    std::string grid, u, v;
    int r, g, b, a;
};
// Offset and scale are text for the same reason as in PixelCase. Only the count is a number,
// compared with what the script answers.
struct OverlapCase {
    std::string first, second, x, y, scale;
    int count;
};
// The height is not stored with a grid: it follows from the number of words divided by the width.
// A grid name read twice keeps the later entry.
struct TextureCases {
    std::map<std::string, std::pair<int, std::vector<uint32_t>>> grids; // name: width, words
    std::vector<PixelCase> pixels;
    std::vector<OverlapCase> overlaps;
};

// Each line starts with a word that says how to read the rest, and lines of another kind are
// skipped. A file that cannot be opened gives empty cases and no error here; the grid count
// checked in SetUp turns that into a failure.
TextureCases ReadTextureCases() {
    TextureCases cases;
    std::ifstream in(std::string(TEXTURE_CASES_DIR) + "/texture_cases.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        // On a blank line nothing is extracted, so kind stays empty and no branch takes the line.
        words >> kind;
        if (kind == "grid") {
            std::string name;
            int width = 0, height = 0;
            words >> name >> width >> height;
            std::vector<uint32_t> pixels;
            std::string word;
            // The words are hexadecimal and run to the end of the line, so a whole grid has to
            // stand on one line.
            while (words >> word)
                pixels.push_back(static_cast<uint32_t>(std::stoul(word, nullptr, 16)));
            // EXPECT and not ASSERT, because a fatal assertion needs a function returning void. A
            // grid declared 8 by 6 must carry 48 words.
            EXPECT_EQ(pixels.size(), static_cast<size_t>(width * height)) << name;
            cases.grids[name] = {width, pixels};
        } else if (kind == "pixel") {
            PixelCase c;
            words >> c.grid >> c.u >> c.v >> c.r >> c.g >> c.b >> c.a;
            cases.pixels.push_back(c);
        } else if (kind == "overlap") {
            OverlapCase c;
            words >> c.first >> c.second >> c.x >> c.y >> c.scale >> c.count;
            cases.overlaps.push_back(c);
        }
    }
    return cases;
}

// Gives each test a fresh script state and three texture files on M: the two grids, with their
// pixels, and "plain" with none. Scripts name them without the .d3dtx extension the files carry.
class PhotoScripts : public scene_test::SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        // Threaded calls are turned off and the function list is added before Initialize; the
        // state is only asked for afterwards.
        ScriptManager::SetThreadedScriptCalls(false);
        ScriptManager::AddFunctionList(&GetPhotoScriptFunctions());
        ScriptManager::Initialize();
        ASSERT_NE(ScriptManager::GetState(), nullptr);
        mCases = ReadTextureCases();
        // A fatal failure in SetUp keeps the test body from running, so no test can pass by
        // looping over empty case lists. TearDown still runs.
        ASSERT_EQ(mCases.grids.size(), 2u) << "the generator wrote texture_cases.txt";
        for (const auto &[name, grid] : mCases.grids) {
            K7Texture texture;
            texture.mName = String((name + ".d3dtx").c_str());
            // Recovers the height from the word count: 48 words at width 8 give 6 rows.
            const int width = grid.first, height = static_cast<int>(grid.second.size()) / grid.first;
            texture.mWidth = static_cast<uint32_t>(width);
            texture.mHeight = static_cast<uint32_t>(height);
            // The plain texture further down gets neither this flag nor a grid, which is the
            // difference the tests on it rest on.
            texture.mTextureDataFormats.mFlags |= 0x800;
            ASSERT_TRUE(texture.SetGrid(width, height, grid.second.data()));
            MetaStream stream;
            ASSERT_TRUE(stream.Open(String(("M:\\" + name + ".d3dtx").c_str()), MetaStream::eMetaStream_Write));
            ASSERT_EQ(PerformMetaSerialize(&texture, &stream), eMetaOpSucceed);
            ASSERT_TRUE(stream.Close());
        }
        {
            // A texture without a pixel copy.
            K7Texture plain;
            plain.mName = "plain.d3dtx";
            MetaStream stream;
            ASSERT_TRUE(stream.Open(String("M:\\plain.d3dtx"), MetaStream::eMetaStream_Write));
            ASSERT_EQ(PerformMetaSerialize(&plain, &stream), eMetaOpSucceed);
            ASSERT_TRUE(stream.Close());
        }
    }
    // Undoes SetUp in reverse: the script state goes first, then the function list it was using,
    // and the scene last.
    void TearDown() override {
        ScriptManager::Shutdown();
        ScriptManager::RemoveFunctionList(&GetPhotoScriptFunctions());
        SceneFixture::TearDown();
    }
    // The tests take an empty result as a chunk that ran without error; otherwise the text shows
    // up in the failed assertion.
    std::string Run(const std::string &code) { return script_test::RunChunk(ScriptManager::GetState(), code); }
    std::string Global(const char *name) { return script_test::GlobalText(ScriptManager::GetState(), name); }
    // Goes through the fixture's cache, so a test can look at the object the script functions
    // change.
    Handle<K7Texture> Texture(const char *name) {
        return Handle<K7Texture>(mpCache->RetrieveObject(String(name), GetMetaClassDescription<K7Texture>()));
    }

    TextureCases mCases;
};

TEST_F(PhotoScripts, ThePhotoEntryPointsAnswerTheirFixedValues) {
    // select('#', ...) counts returned values, so a sum of 0 shows that the last three functions
    // return nothing at all. A returned nil would count as 1.
    ASSERT_EQ(Run("a = Photo_IsSlotUsed(1) b = Photo_IsPhotoReady(2) c = Photo_GetPhotoTexture(3) "
                  "n = select('#', Photo_CapturePhoto(1)) + select('#', Photo_SavePhotos('x')) + "
                  "select('#', Photo_LoadPhotos())"),
              "");
    EXPECT_EQ(Global("a"), "false");
    EXPECT_EQ(Global("b"), "false");
    EXPECT_EQ(Global("c"), "nil");
    EXPECT_EQ(Global("n"), "0");
}

TEST_F(PhotoScripts, PixelsAreTheGridsBytesOverTwoHundredFiftyFive) {
    for (const PixelCase &c : mCases.pixels) {
        const std::string call = "p = TextureGetPixel('" + c.grid + "', " + c.u + ", " + c.v + ")";
        SCOPED_TRACE(call);
        // The fields are copied into globals of their own so that the loop below can fetch each
        // one by name.
        ASSERT_EQ(Run(call + " r = p.r g = p.g b = p.b a = p.a"), "");
        lua_State *L = ScriptManager::GetState();
        const int expected[4] = {c.r, c.g, c.b, c.a};
        const char *fields[4] = {"r", "g", "b", "a"};
        for (int i = 0; i < 4; ++i) {
            lua_getglobal(L, fields[i]);
            // Neighbouring byte values lie about 0.0039 apart, so this tolerance absorbs float
            // rounding and still tells them apart. A byte of 51, for example, must read 0.2.
            EXPECT_NEAR(lua_tonumber(L, -1), expected[i] / 255.0, 1e-6) << fields[i];
            // Takes off the value lua_getglobal pushed, so the stack does not grow over the cases.
            lua_pop(L, 1);
        }
    }
    // A texture that cannot be had reads opaque black; one without a copy reads 0.
    ASSERT_EQ(Run("p = TextureGetPixel('missing', 0.5, 0.5) a1 = p.a r1 = p.r "
                  "q = TextureGetPixel('plain', 0.5, 0.5) a2 = q.a"),
              "");
    EXPECT_EQ(Global("a1"), "1");
    EXPECT_EQ(Global("r1"), "0");
    EXPECT_EQ(Global("a2"), "0");
}

TEST_F(PhotoScripts, OverlapCountsMatchTheGenerator) {
    for (const OverlapCase &c : mCases.overlaps) {
        const std::string call = "n = TextureTestCollision2('" + c.first + "', '" + c.second + "', {x = " + c.x +
                                 ", y = " + c.y + "}, " + c.scale + ")";
        SCOPED_TRACE(call);
        ASSERT_EQ(Run(call), "");
        // Compared as text, so the answer has to print as a whole number.
        EXPECT_EQ(Global("n"), std::to_string(c.count));
    }
    // A second texture that cannot be had and one without a pixel copy both count 0 and raise no
    // error.
    ASSERT_EQ(Run("a = TextureTestCollision2('big', 'missing', {x = 0, y = 0}, 1) "
                  "b = TextureTestCollision2('big', 'plain', {x = 0, y = 0}, 1)"),
              "");
    EXPECT_EQ(Global("a"), "0");
    EXPECT_EQ(Global("b"), "0");
}

TEST_F(PhotoScripts, RectangleCollisionsCountOnlyWhereTheRectanglesMeet) {
    // The same grid over the same rectangle overlaps where the grid is not transparent; apart,
    // nothing; without a texture, 0.
    ASSERT_EQ(Run("same = TextureTestCollision('big', {x = 0, y = 0}, {x = 8, y = 6}, 'big', {x = 0, y = 0}, {x = 8, y = 6}) "
                  "apart = TextureTestCollision('big', {x = 0, y = 0}, {x = 8, y = 6}, 'small', {x = 20, y = 0}, {x = 5, y = 3}) "
                  "none = TextureTestCollision('missing', {x = 0, y = 0}, {x = 8, y = 6}, 'big', {x = 0, y = 0}, {x = 8, y = 6})"),
              "");
    // The exact count depends on the generated grid, so only a count above zero is asked for. In
    // the second call the rectangles, read as position and size, span x from 0 to 8 and from 20 to
    // 25, so they cannot meet.
    EXPECT_GT(std::stoi(Global("same")), 0);
    EXPECT_EQ(Global("apart"), "0");
    EXPECT_EQ(Global("none"), "0");
}

TEST_F(PhotoScripts, MipMappingAndFilteringFlagsAreReadAndSet) {
    // Taken before the scripts run, so the checks below watch the cached object itself and not
    // just what the getters say.
    Handle<K7Texture> big = Texture("big.d3dtx");
    ASSERT_NE(big.GetObject(), nullptr);
    ASSERT_EQ(Run("TextureSetMipMapping('big', false) a = TextureGetMipMapping('big') m = TextureGetMipMapping('missing')"), "");
    EXPECT_EQ(Global("a"), "false");
    // A missing texture answers nil, which a script can tell from the false of a texture without
    // mip-mapping.
    EXPECT_EQ(Global("m"), "nil");
    EXPECT_FALSE(big->mbIsMipMapped);
    // With false set before and true now, one of the two calls must change the flag whatever value
    // the texture was loaded with.
    ASSERT_EQ(Run("TextureSetMipMapping('big', true) a = TextureGetMipMapping('big')"), "");
    EXPECT_EQ(Global("a"), "true");
    ASSERT_EQ(Run("TextureSetFiltering('big', false)"), "");
    EXPECT_EQ(big->mSamplerState.GetField(K7SamplerStateBlock::eFiltered), 0u);
    // Remembered before filtering is switched back on, to show that writing one sampler field
    // leaves its neighbour alone.
    const uint32_t addressU = big->mSamplerState.GetField(K7SamplerStateBlock::eAddressU);
    ASSERT_EQ(Run("TextureSetFiltering('big', 1)"), "");
    EXPECT_EQ(big->mSamplerState.GetField(K7SamplerStateBlock::eFiltered), 1u);
    EXPECT_EQ(big->mSamplerState.GetField(K7SamplerStateBlock::eAddressU), addressU) << "only the filtering field";
}

} // namespace
