// The movie layer on movies the movie tool writes: pacing on a test clock, late frames skipped
// without touching the planes, the planes against libtheora's own decode, wrapping, pausing,
// read errors and bad files.
#include <gtest/gtest.h>

#include <ogg/ogg.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "Platform/Movie/Bink.h"
#include "tools/movie-tool/MovieWriter.h"
#include "tools/sound-tool/SoundWriters.h"

namespace {

// --- A file system of memory files and a clock the test moves -------------------------------

struct MemoryFile {
    const std::vector<uint8_t> *bytes;
    uint64_t position;
    int64_t failAfter; // a read reaching past this offset fails (-1: never)
};

std::map<std::string, std::vector<uint8_t>> gFiles;
int64_t gFailAfter = -1;
bool gReadsFail = false;
uint32_t gNow = 0;
int gOpenFiles = 0;

void *OpenFile(const char *name, uint64_t *size) {
    auto it = gFiles.find(name);
    if (it == gFiles.end())
        return nullptr;
    *size = it->second.size();
    ++gOpenFiles;
    return new MemoryFile{&it->second, 0, gFailAfter};
}
int64_t ReadFile(void *handle, void *buffer, uint32_t bytes) {
    auto *f = static_cast<MemoryFile *>(handle);
    if (gReadsFail || (f->failAfter >= 0 && int64_t(f->position + bytes) > f->failAfter))
        return -1;
    const uint64_t left = f->bytes->size() - std::min<uint64_t>(f->position, f->bytes->size());
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(bytes, left));
    if (n > 0)
        std::memcpy(buffer, f->bytes->data() + f->position, n);
    f->position += n;
    return n;
}
bool SeekFile(void *handle, uint64_t position) {
    static_cast<MemoryFile *>(handle)->position = position;
    return true;
}
void CloseFile(void *handle) {
    --gOpenFiles;
    delete static_cast<MemoryFile *>(handle);
}
uint32_t Clock() { return gNow; }

// Memory callbacks that count blocks and the threads they are called on.
int gBlocks = 0;
std::vector<std::thread::id> gAllocThreads;
void *Alloc(uint32_t size) {
    ++gBlocks;
    gAllocThreads.push_back(std::this_thread::get_id());
    return ::operator new(size);
}
void Free(void *block) {
    --gBlocks;
    gAllocThreads.push_back(std::this_thread::get_id());
    ::operator delete(block);
}

// Two sets of plane memory, as the engine's locked textures would be (pitch wider than a row),
// each plane followed by guard bytes that no copy may reach.
struct PlaneMemory {
    static constexpr size_t kGuard = 256;
    static constexpr uint8_t kFill = 0xCD;
    BINKFRAMEBUFFERS buffers;
    std::vector<uint8_t> memory[2][3];
    uint32_t pitch[3] = {};

    explicit PlaneMemory(HBINK bink) {
        BinkGetFrameBuffersInfo(bink, &buffers);
        pitch[0] = buffers.YABufferWidth + 7;
        pitch[1] = pitch[2] = buffers.cRcBBufferWidth + 5;
        const uint32_t heights[3] = {buffers.YABufferHeight, buffers.cRcBBufferHeight, buffers.cRcBBufferHeight};
        for (int s = 0; s < 2; ++s)
            for (int p = 0; p < 3; ++p)
                memory[s][p].assign(size_t(pitch[p]) * heights[p] + kGuard, kFill);
        BinkRegisterFrameBuffers(bink, &buffers);
    }
    void Lock() {
        for (int s = 0; s < 2; ++s) {
            BINKFRAMEPLANESET &set = buffers.Frames[s];
            BINKPLANE *planes[3] = {&set.YPlane, &set.cRPlane, &set.cBPlane};
            for (int p = 0; p < 3; ++p) {
                planes[p]->Buffer = memory[s][p].data();
                planes[p]->BufferPitch = pitch[p];
            }
        }
    }
    void Unlock() {
        for (BINKFRAMEPLANESET &set : buffers.Frames)
            set.YPlane.Buffer = set.cRPlane.Buffer = set.cBPlane.Buffer = set.APlane.Buffer = nullptr;
    }
    // Whether a copy wrote past the end of a plane of either set: the number of guard bytes changed.
    size_t OverrunBytes() const {
        size_t changed = 0;
        for (const auto &set : memory)
            for (const std::vector<uint8_t> &plane : set)
                changed += size_t(
                    std::count_if(plane.end() - kGuard, plane.end(), [](uint8_t b) { return b != kFill; }));
        return changed;
    }
    // The plane of the current set, without its pitch padding.
    std::vector<uint8_t> Plane(int plane) const {
        const uint32_t w = plane == 0 ? buffers.YABufferWidth : buffers.cRcBBufferWidth;
        const uint32_t h = plane == 0 ? buffers.YABufferHeight : buffers.cRcBBufferHeight;
        std::vector<uint8_t> out(size_t(w) * h);
        for (uint32_t y = 0; y < h; ++y)
            std::memcpy(&out[size_t(y) * w], &memory[buffers.FrameNum][plane][size_t(y) * pitch[plane]], w);
        return out;
    }
    // The frame number the current Y plane shows in its blocks.
    int FrameShown() const {
        const std::vector<uint8_t> y = Plane(0);
        const int w = int(buffers.YABufferWidth), h = int(buffers.YABufferHeight);
        const int row = h * 3 / 4 + h / 8;
        int n = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (y[size_t(row) * w + bit * (w / 8) + w / 16] > 128)
                n |= 1 << bit;
        return n;
    }
};

// The engine's step for one frame: wait, lock, decode, skip while late, unlock, next frame.
// Answers true when a frame was decoded.
bool Step(HBINK bink, PlaneMemory &planes) {
    if (BinkWait(bink))
        return false;
    planes.Lock();
    BinkDoFrame(bink);
    while (BinkShouldSkip(bink)) {
        BinkNextFrame(bink);
        if (bink->ReadError) {
            planes.Unlock();
            return false;
        }
        BinkDoFrame(bink);
    }
    planes.Unlock();
    BinkNextFrame(bink);
    return true;
}

movie_tool::MovieRecipe SmallRecipe() {
    movie_tool::MovieRecipe recipe;
    recipe.width = 64;
    recipe.height = 48;
    recipe.fpsNumerator = 5;
    recipe.frames = 10;
    return recipe;
}

class BinkMovieTest : public ::testing::Test {
protected:
    void SetUp() override {
        gFiles.clear();
        gFailAfter = -1;
        gReadsFail = false;
        gNow = 1000;
        gBlocks = 0;
        gAllocThreads.clear();
        BINKFILECALLBACKS files;
        files.mpOpen = &OpenFile;
        files.mpRead = &ReadFile;
        files.mpSeek = &SeekFile;
        files.mpClose = &CloseFile;
        BinkSetFileSystem(files);
        BinkSetClock(&Clock);
        BinkSetMemory(&Alloc, &Free);
        BinkSetSoundSystem(nullptr, 0);
    }
    void TearDown() override {
        EXPECT_EQ(gBlocks, 0);
        EXPECT_EQ(gOpenFiles, 0);
        BinkSetMemory(nullptr, nullptr);
        BinkSetClock(nullptr);
        BinkSetFileSystem(BINKFILECALLBACKS());
    }
    static const std::vector<uint8_t> &Movie() {
        static const std::vector<uint8_t> bytes = movie_tool::WriteMovie(SmallRecipe());
        return bytes;
    }
};

TEST_F(BinkMovieTest, FramesAreDecodedWhenTheirTimeComesOnAFiftyMillisecondClock) {
    gFiles["m.ogv"] = Movie();
    HBINK bink = BinkOpen("m.ogv", 0x200400);
    ASSERT_NE(bink, nullptr);
    EXPECT_EQ(bink->Frames, 10u);
    EXPECT_EQ(bink->FrameRate, 5u);
    EXPECT_EQ(bink->FrameRateDiv, 1u);
    PlaneMemory planes(bink);
    const uint32_t start = gNow;
    std::vector<std::pair<uint32_t, int>> decoded; // (ms since start, frame shown)
    for (uint32_t t = 0; t < 1950; t += 50) {
        gNow = start + t;
        if (Step(bink, planes))
            decoded.push_back({t, planes.FrameShown()});
        EXPECT_EQ(bink->ReadError, 0);
    }
    ASSERT_EQ(decoded.size(), 10u);
    for (int k = 1; k <= 10; ++k) {
        EXPECT_EQ(decoded[k - 1].first, uint32_t(k - 1) * 200u) << "frame " << k;
        EXPECT_EQ(decoded[k - 1].second, k);
    }
    EXPECT_EQ(BinkGetPlaneCopyCount(bink), 10u);
    BinkClose(bink);
}

TEST_F(BinkMovieTest, AStallSkipsToTheDueFrameWithoutCopyingTheSkippedOnes) {
    gFiles["m.ogv"] = Movie();
    HBINK bink = BinkOpen("m.ogv", 0x200400);
    ASSERT_NE(bink, nullptr);
    PlaneMemory planes(bink);
    const uint32_t start = gNow;
    ASSERT_TRUE(Step(bink, planes)); // frame 1 at 0 ms
    EXPECT_EQ(planes.FrameShown(), 1);
    // Stalled until 700 ms: frames 2 (200), 3 (400) and 4 (600) are due; 4 is shown.
    gNow = start + 700;
    ASSERT_TRUE(Step(bink, planes));
    EXPECT_EQ(planes.FrameShown(), 4);
    EXPECT_EQ(bink->FrameNum, 4u);
    EXPECT_EQ(BinkGetPlaneCopyCount(bink), 2u);
    // Frame 5 comes at 800 ms, not before.
    gNow = start + 750;
    EXPECT_FALSE(Step(bink, planes));
    gNow = start + 800;
    ASSERT_TRUE(Step(bink, planes));
    EXPECT_EQ(planes.FrameShown(), 5);
    // The skipped frames were still decoded as references: frame 5 equals libtheora's frame 5.
    std::vector<movie_tool::Planes> reference;
    ASSERT_TRUE(movie_tool::DecodeMovie(Movie(), reference));
    EXPECT_EQ(planes.Plane(0), reference[4].y);
    BinkClose(bink);
}

TEST_F(BinkMovieTest, PlanesHaveTheMovieSizesEqualLibtheorasDecodeAndAlternate) {
    gFiles["m.ogv"] = Movie();
    HBINK bink = BinkOpen("m.ogv", 0x200400);
    ASSERT_NE(bink, nullptr);
    PlaneMemory planes(bink);
    EXPECT_EQ(planes.buffers.TotalFrames, 2);
    EXPECT_EQ(planes.buffers.YABufferWidth, 64u);
    EXPECT_EQ(planes.buffers.YABufferHeight, 48u);
    EXPECT_EQ(planes.buffers.cRcBBufferWidth, 32u);
    EXPECT_EQ(planes.buffers.cRcBBufferHeight, 24u);
    for (const BINKFRAMEPLANESET &set : planes.buffers.Frames) {
        EXPECT_EQ(set.YPlane.Allocate, 1);
        EXPECT_EQ(set.cRPlane.Allocate, 1);
        EXPECT_EQ(set.cBPlane.Allocate, 1);
        EXPECT_EQ(set.APlane.Allocate, 0); // no alpha in Theora
    }
    std::vector<movie_tool::Planes> reference;
    ASSERT_TRUE(movie_tool::DecodeMovie(Movie(), reference));
    ASSERT_EQ(reference.size(), 10u);
    const uint32_t start = gNow;
    uint32_t previousSet = planes.buffers.FrameNum;
    for (int k = 1; k <= 10; ++k) {
        gNow = start + uint32_t(k - 1) * 200;
        ASSERT_TRUE(Step(bink, planes));
        EXPECT_NE(planes.buffers.FrameNum, previousSet) << "frame " << k;
        previousSet = planes.buffers.FrameNum;
        EXPECT_EQ(planes.Plane(0), reference[k - 1].y) << "frame " << k;
        EXPECT_EQ(planes.Plane(1), reference[k - 1].cr) << "frame " << k;
        EXPECT_EQ(planes.Plane(2), reference[k - 1].cb) << "frame " << k;
    }
    // The encoder's input and libtheora's decode agree closely (a check of the test data).
    const movie_tool::Planes source = movie_tool::SynthesiseFrame(SmallRecipe(), 3);
    for (size_t i = 0; i < source.y.size(); i += 97)
        EXPECT_NEAR(reference[2].y[i], source.y[i], 6) << i;
    BinkClose(bink);
}

// Theora lets a picture start at any place in its coded frame. Started at an odd row, a picture
// of an even height covers one chroma row more than half its height (row 1 of 46 rows spans
// chroma rows 0 to 23), and at an odd column likewise one chroma column more. The chroma planes
// are as large as the picture's chroma, equal libtheora's, and no copy reaches past them.
TEST_F(BinkMovieTest, APictureAtAnOddPlaceInItsFrameFillsChromaPlanesOfItsOwnExtentAndNoMore) {
    movie_tool::MovieRecipe recipe = SmallRecipe();
    recipe.height = 46;
    recipe.pictureX = 3;
    recipe.pictureY = 1;
    recipe.frames = 4;
    gFiles["odd.ogv"] = movie_tool::WriteMovie(recipe);
    ASSERT_FALSE(gFiles["odd.ogv"].empty());
    std::vector<movie_tool::Planes> reference;
    ASSERT_TRUE(movie_tool::DecodeMovie(gFiles["odd.ogv"], reference));
    ASSERT_EQ(reference.size(), 4u);
    // Chroma columns 1 to 33 and rows 0 to 23 of the frame hold the picture's chroma.
    ASSERT_EQ(reference[0].chromaWidth, 33);
    ASSERT_EQ(reference[0].chromaHeight, 24);
    HBINK bink = BinkOpen("odd.ogv", 0x200400);
    ASSERT_NE(bink, nullptr);
    PlaneMemory planes(bink);
    EXPECT_EQ(planes.buffers.YABufferWidth, 64u);
    EXPECT_EQ(planes.buffers.YABufferHeight, 46u);
    EXPECT_EQ(planes.buffers.cRcBBufferWidth, 33u);
    EXPECT_EQ(planes.buffers.cRcBBufferHeight, 24u);
    const uint32_t start = gNow;
    for (int k = 1; k <= 4; ++k) {
        gNow = start + uint32_t(k - 1) * 200;
        ASSERT_TRUE(Step(bink, planes));
        EXPECT_EQ(planes.OverrunBytes(), 0u) << "frame " << k;
        EXPECT_EQ(planes.Plane(0), reference[k - 1].y) << "frame " << k;
        EXPECT_EQ(planes.Plane(1), reference[k - 1].cr) << "frame " << k;
        EXPECT_EQ(planes.Plane(2), reference[k - 1].cb) << "frame " << k;
    }
    BinkClose(bink);
}

TEST_F(BinkMovieTest, AMovieWithAlphaFillsTheAlphaPlaneOfEachSetFromItsSecondStream) {
    movie_tool::MovieRecipe recipe = SmallRecipe();
    recipe.alpha = true;
    recipe.sound = true;
    const std::vector<uint8_t> bytes = movie_tool::WriteMovie(recipe);
    gFiles["a.ogv"] = bytes;
    HBINK bink = BinkOpen("a.ogv", 0x200400);
    ASSERT_NE(bink, nullptr);
    EXPECT_EQ(bink->Frames, 10u);
    PlaneMemory planes(bink);
    for (const BINKFRAMEPLANESET &set : planes.buffers.Frames)
        EXPECT_EQ(set.APlane.Allocate, 1);
    // The alpha planes (Y's size), with a pitch wider than a row.
    const uint32_t w = planes.buffers.YABufferWidth, h = planes.buffers.YABufferHeight, pitch = w + 3;
    ASSERT_EQ(w, 64u);
    ASSERT_EQ(h, 48u);
    std::vector<uint8_t> alpha[2] = {std::vector<uint8_t>(size_t(pitch) * h, 0xCD),
                                     std::vector<uint8_t>(size_t(pitch) * h, 0xCD)};
    std::vector<movie_tool::Planes> reference;
    ASSERT_TRUE(movie_tool::DecodeMovie(bytes, reference));
    ASSERT_EQ(reference.size(), 10u);
    const uint32_t start = gNow;
    for (int k = 1; k <= 10; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        gNow = start + uint32_t(k - 1) * 200;
        ASSERT_FALSE(BinkWait(bink));
        planes.Lock();
        for (int set = 0; set < 2; ++set) {
            planes.buffers.Frames[set].APlane.Buffer = alpha[set].data();
            planes.buffers.Frames[set].APlane.BufferPitch = pitch;
        }
        BinkDoFrame(bink);
        ASSERT_FALSE(BinkShouldSkip(bink));
        planes.Unlock();
        BinkNextFrame(bink);
        EXPECT_EQ(planes.FrameShown(), k) << "the picture is the first stream";
        EXPECT_EQ(planes.Plane(0), reference[k - 1].y);
        std::vector<uint8_t> got(size_t(w) * h);
        for (uint32_t y = 0; y < h; ++y)
            std::memcpy(&got[size_t(y) * w], &alpha[planes.buffers.FrameNum][size_t(y) * pitch], w);
        ASSERT_EQ(reference[k - 1].a.size(), got.size());
        EXPECT_EQ(got, reference[k - 1].a) << "libtheora's decode of the second stream";
        // Against the recipe: bar b of frame k has alpha 16 + 32 ((b + k - 1) mod 8), the blocks
        // are opaque; sampled in the middle of each bar and block.
        for (int b = 0; b < 8; ++b) {
            const int x = b * 8 + 4;
            EXPECT_NEAR(got[size_t(16) * w + x], 16 + 32 * ((b + k - 1) % 8), 4) << "bar " << b;
            EXPECT_NEAR(got[size_t(40) * w + x], 255, 4) << "block " << b;
        }
    }
    BinkClose(bink);
}

TEST_F(BinkMovieTest, AMovieClosedBeforeItsFirstFrameReturnsEveryBlockAndWritesNoPlane) {
    gFiles["m.ogv"] = Movie();
    HBINK bink = BinkOpen("m.ogv", 0x200400);
    ASSERT_NE(bink, nullptr);
    EXPECT_GT(gBlocks, 0);
    EXPECT_EQ(bink->FrameNum, 0u);
    PlaneMemory planes(bink);
    planes.Lock();
    planes.Unlock();
    BinkClose(bink);
    EXPECT_EQ(gBlocks, 0);
    EXPECT_EQ(gOpenFiles, 0);
    for (const auto &set : planes.memory)
        for (const std::vector<uint8_t> &plane : set)
            EXPECT_TRUE(std::all_of(plane.begin(), plane.end(), [](uint8_t v) { return v == 0xCD; }));
}

TEST_F(BinkMovieTest, AfterTheLastFrameTheMovieWrapsToFrameOneUnlessPaused) {
    gFiles["m.ogv"] = Movie();
    HBINK bink = BinkOpen("m.ogv", 0x200400);
    ASSERT_NE(bink, nullptr);
    PlaneMemory planes(bink);
    const uint32_t start = gNow;
    for (int k = 1; k <= 10; ++k) {
        gNow = start + uint32_t(k - 1) * 200;
        ASSERT_TRUE(Step(bink, planes));
    }
    EXPECT_EQ(bink->FrameNum, 10u);
    gNow = start + 2000;
    ASSERT_TRUE(Step(bink, planes));
    EXPECT_EQ(bink->FrameNum, 1u);
    EXPECT_EQ(planes.FrameShown(), 1);
    gNow = start + 2200;
    ASSERT_TRUE(Step(bink, planes));
    EXPECT_EQ(planes.FrameShown(), 2);

    // Paused: nothing is due, and the paused time does not count.
    BinkPause(bink, 1);
    gNow = start + 5000;
    EXPECT_FALSE(Step(bink, planes));
    BinkPause(bink, 0);
    EXPECT_FALSE(Step(bink, planes));
    gNow = start + 5000 + 200 - 1;
    EXPECT_FALSE(Step(bink, planes));
    gNow = start + 5000 + 200;
    ASSERT_TRUE(Step(bink, planes));
    EXPECT_EQ(planes.FrameShown(), 3);
    BinkClose(bink);
}

TEST_F(BinkMovieTest, ALastFrameHeldByPausingKeepsItsNumberAndPlanes) {
    gFiles["m.ogv"] = Movie();
    HBINK bink = BinkOpen("m.ogv", 0x200400);
    ASSERT_NE(bink, nullptr);
    PlaneMemory planes(bink);
    const uint32_t start = gNow;
    for (int k = 1; k <= 10; ++k) {
        gNow = start + uint32_t(k - 1) * 200;
        ASSERT_FALSE(BinkWait(bink));
        planes.Lock();
        BinkDoFrame(bink);
        planes.Unlock();
        if (bink->FrameNum == bink->Frames)
            BinkPause(bink, 1); // what the engine does to a movie that does not loop
        BinkNextFrame(bink);
    }
    gNow = start + 10000;
    EXPECT_TRUE(BinkWait(bink));
    EXPECT_EQ(bink->FrameNum, 10u);
    EXPECT_EQ(planes.FrameShown(), 10);
    BinkClose(bink);
}

TEST_F(BinkMovieTest, MemoryComesOnlyFromTheCallbacksOnTheCallingThreadAndIsReturned) {
    gFiles["m.ogv"] = Movie();
    HBINK bink = BinkOpen("m.ogv", 0x200400);
    ASSERT_NE(bink, nullptr);
    EXPECT_GT(gBlocks, 0);
    PlaneMemory planes(bink);
    for (int k = 0; k < 12; ++k) {
        gNow += 200;
        Step(bink, planes);
    }
    BinkClose(bink);
    EXPECT_EQ(gBlocks, 0);
    ASSERT_FALSE(gAllocThreads.empty());
    for (std::thread::id id : gAllocThreads)
        EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(BinkMovieTest, AReadErrorWhileSkippingEndsTheFrameWithTheErrorFlagSet) {
    // A longer movie, so that its frames are read as they are played.
    movie_tool::MovieRecipe recipe = SmallRecipe();
    recipe.frames = 150;
    const std::vector<uint8_t> movie = movie_tool::WriteMovie(recipe);
    ASSERT_GT(movie.size(), 4u * 4096u);
    gFiles["m.ogv"] = movie;
    // A file whose reads fail part-way does not open (the open reads it whole for its frames).
    gFailAfter = int64_t(movie.size() / 3);
    EXPECT_EQ(BinkOpen("m.ogv", 0x200400), nullptr);
    gFailAfter = -1;

    HBINK bink = BinkOpen("m.ogv", 0x200400);
    ASSERT_NE(bink, nullptr);
    EXPECT_EQ(bink->Frames, 150u);
    PlaneMemory planes(bink);
    const uint32_t start = gNow;
    ASSERT_TRUE(Step(bink, planes));
    const std::vector<uint8_t> shown = planes.Plane(0);
    // From now on every read fails; a stall to the last frame makes the layer skip and read.
    gReadsFail = true;
    gNow = start + 149 * 200;
    EXPECT_FALSE(BinkWait(bink));
    EXPECT_FALSE(Step(bink, planes) && bink->ReadError == 0);
    EXPECT_EQ(bink->ReadError, 1);
    EXPECT_LT(bink->FrameNum, 150u);
    EXPECT_EQ(planes.buffers.Frames[0].YPlane.Buffer, nullptr); // unlocked
    EXPECT_EQ(planes.buffers.Frames[1].YPlane.Buffer, nullptr);
    EXPECT_EQ(BinkGetPlaneCopyCount(bink), 1u) << "nothing of the broken stretch reached the planes";
    EXPECT_EQ(planes.Plane(0), shown);
    gReadsFail = false;
    BinkClose(bink);
}

// --- Bad files ----------------------------------------------------------------------------

// The movie with its first page's body changed by `edit` and the page's checksum made right.
std::vector<uint8_t> EditFirstPage(const std::vector<uint8_t> &bytes, void (*edit)(unsigned char *body, long size)) {
    std::vector<uint8_t> out = bytes;
    ogg_page page;
    page.header = out.data();
    page.header_len = 27 + out[26];
    page.body = out.data() + page.header_len;
    long body = 0;
    for (int i = 0; i < out[26]; ++i)
        body += out[27 + i];
    page.body_len = body;
    edit(page.body, page.body_len);
    ogg_page_checksum_set(&page);
    return out;
}

void Put24(unsigned char *p, uint32_t v) {
    p[0] = uint8_t(v >> 16);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v);
}
void Put32(unsigned char *p, uint32_t v) {
    Put24(p, v >> 8);
    p[3] = uint8_t(v);
}

// Offsets in the identification header: 7 bytes of type and "theora", 3 of version, then the
// frame size in macroblocks (16 bits each), the picture size (24 bits each), the picture
// offset (8 bits each), the frame rate (32 bits each).
TEST_F(BinkMovieTest, BadHeadersAndBrokenFilesDoNotOpen) {
    struct Case {
        const char *what;
        void (*edit)(unsigned char *, long);
    };
    const Case cases[] = {
        {"zero picture", [](unsigned char *b, long) { Put24(b + 14, 0); Put24(b + 17, 0); }},
        {"16384 square", [](unsigned char *b, long) {
             b[10] = 0x04, b[11] = 0x00, b[12] = 0x04, b[13] = 0x00; // 1024 macroblocks
             Put24(b + 14, 16384);
             Put24(b + 17, 16384);
         }},
        {"frame rate 0", [](unsigned char *b, long) { Put32(b + 22, 0); }},
        {"frame rate 1e9", [](unsigned char *b, long) { Put32(b + 22, 1000000000u); Put32(b + 26, 1); }},
    };
    for (const Case &c : cases) {
        gFiles["bad.ogv"] = EditFirstPage(Movie(), c.edit);
        HBINK bink = BinkOpen("bad.ogv", 0x200400);
        EXPECT_EQ(bink, nullptr) << c.what;
        BinkClose(bink);
    }
    // A page with a wrong checksum is passed over: here the identification page, so no picture.
    std::vector<uint8_t> broken = Movie();
    broken[22] ^= 0xFF;
    gFiles["crc.ogv"] = broken;
    EXPECT_EQ(BinkOpen("crc.ogv", 0x200400), nullptr);
    // Not a movie, and no file.
    gFiles["text.ogv"] = std::vector<uint8_t>(5000, 'x');
    EXPECT_EQ(BinkOpen("text.ogv", 0x200400), nullptr);
    EXPECT_EQ(BinkOpen("missing.ogv", 0x200400), nullptr);
    // A movie of sound only: the picture stream's pages taken out.
    std::vector<uint8_t> soundOnly;
    {
        ogg_sync_state sync;
        ogg_sync_init(&sync);
        char *buffer = ogg_sync_buffer(&sync, long(Movie().size()));
        std::memcpy(buffer, Movie().data(), Movie().size());
        ogg_sync_wrote(&sync, long(Movie().size()));
        ogg_page page;
        int kept = 0, dropped = 0;
        while (ogg_sync_pageout(&sync, &page) == 1) {
            if (ogg_page_serialno(&page) == 0x7001) {
                ++dropped;
                continue;
            }
            ++kept;
            soundOnly.insert(soundOnly.end(), page.header, page.header + page.header_len);
            soundOnly.insert(soundOnly.end(), page.body, page.body + page.body_len);
        }
        ogg_sync_clear(&sync);
        EXPECT_GT(kept, 0);
        EXPECT_GT(dropped, 0);
    }
    gFiles["sound.ogv"] = soundOnly;
    EXPECT_EQ(BinkOpen("sound.ogv", 0x200400), nullptr);
}

// A stated rate whose divisor is near 2^32 and a stated frame count in the millions make frame
// times whose product before the division takes more than 64 bits. The frame is due at the exact
// quotient, read as the 32-bit clock reads milliseconds (modulo 2^32); the expected times are
// worked out here in 128 bits.
uint32_t gRateNumerator = 0, gRateDivisor = 0;

TEST_F(BinkMovieTest, FrameTimesOfAnyStatedRateAndFrameCountWrapAsTheClockDoes) {
    const struct {
        uint32_t numerator, divisor, frames;
    } cases[] = {
        {25, 1, 100},                          // the product fits
        {1, 4294967295u, 5000},                // fits in 64 bits, wraps the clock
        {4000000000u, 4000000000u, 5000000},   // one a second: 4,999,999,000 ms
        {1000, 4294967295u, 4300000},          // 1.8468e19 before the division
    };
    for (const auto &c : cases) {
        gRateNumerator = c.numerator;
        gRateDivisor = c.divisor;
        std::vector<uint8_t> edited = EditFirstPage(Movie(), [](unsigned char *b, long) {
            Put32(b + 22, gRateNumerator);
            Put32(b + 26, gRateDivisor);
        });
        // The identification header's keyframe shift: the last page's granule position states
        // frame `frames` - 1 (0-based) as a keyframe.
        const uint8_t *header = edited.data() + 27 + edited[26];
        const int shift = (header[40] & 0x03) << 3 | header[41] >> 5;
        const std::string stated = sound_tool::WithLastGranule(std::string(edited.begin(), edited.end()),
                                                               static_cast<int64_t>(c.frames) << shift, 0x7001);
        ASSERT_FALSE(stated.empty());
        gFiles["rate.ogv"] = std::vector<uint8_t>(stated.begin(), stated.end());
        HBINK bink = BinkOpen("rate.ogv", 0x200400);
        ASSERT_NE(bink, nullptr) << c.numerator << "/" << c.divisor;
        ASSERT_EQ(bink->Frames, c.frames);
        const uint32_t start = gNow;
        for (uint32_t k = 1; k < c.frames; ++k)
            BinkNextFrame(bink);
        const unsigned __int128 exact =
            static_cast<unsigned __int128>(c.frames - 1) * 1000u * c.divisor / c.numerator;
        const uint32_t due = start + static_cast<uint32_t>(exact);
        gNow = due - 1;
        EXPECT_EQ(BinkWait(bink), 1) << c.numerator << "/" << c.divisor << ": not yet due";
        gNow = due;
        EXPECT_EQ(BinkWait(bink), 0) << c.numerator << "/" << c.divisor << ": due";
        BinkClose(bink);
        gNow = start;
    }
}

TEST_F(BinkMovieTest, SoundOfEightChannelsPlaysThePicturesWithoutSound) {
    movie_tool::MovieRecipe recipe = SmallRecipe();
    recipe.channels = 8;
    const std::vector<uint8_t> movie = movie_tool::WriteMovie(recipe);
    ASSERT_FALSE(movie.empty());
    gFiles["eight.ogv"] = movie;
    HBINK bink = BinkOpen("eight.ogv", 0x200400);
    ASSERT_NE(bink, nullptr);
    PlaneMemory planes(bink);
    const uint32_t start = gNow;
    for (int k = 1; k <= 10; ++k) {
        gNow = start + uint32_t(k - 1) * 200;
        ASSERT_TRUE(Step(bink, planes));
        EXPECT_EQ(planes.FrameShown(), k);
    }
    BinkClose(bink);
}

TEST_F(BinkMovieTest, AMovieCutAtAnyByteOpensOrNotButPlaysSafely) {
    const std::vector<uint8_t> &full = Movie();
    int opened = 0;
    for (size_t cut = 0; cut < full.size(); cut += (cut < 8192 ? 1 : 7)) {
        gFiles["cut.ogv"].assign(full.begin(), full.begin() + long(cut));
        gNow = 1000;
        HBINK bink = BinkOpen("cut.ogv", 0x200400);
        if (bink == nullptr)
            continue;
        ++opened;
        EXPECT_LE(bink->Frames, 10u);
        PlaneMemory planes(bink);
        for (int i = 0; i < 14; ++i) {
            gNow += 200;
            Step(bink, planes);
        }
        BinkClose(bink);
    }
    EXPECT_GT(opened, 0);
}

} // namespace
