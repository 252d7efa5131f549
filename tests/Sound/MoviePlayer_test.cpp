// The movie player module on movies the movie tool writes, in a memory folder, on an agent of an
// opened scene: its keys, frames paced on the engine's frame clock (50 ms frames), its planes on
// the render device's recorder, its volume, the scratch region and the memory callbacks' prints,
// the idle release, and the movie capture settings' descriptions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Core/Console.h"
#include "Core/ConsoleGlobal.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Timer.h"
#include "GameApp/EngineSubsystems.h"
#include "GameApp/GameEngine.h"
#include "Platform/Audio/Fmod.h"
#include "Platform/D3D9/D3D9.h"
#include "Platform/Debug/DebugOutput.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Scene/RenderObject_Mesh.h"
#include "Resource/ObjCache/ResourceHooks.h"
#include "Scene/SceneAudio.h"
#include "Sound/MovieCaptureInfo.h"
#include "Sound/MoviePlayer.h"
#include "Sound/SoundSystem.h"
#include "tests/Scene/SceneTestSupport.h"
#include "tools/movie-tool/MovieWriter.h"

namespace {

// The tests' own time source. The frame timer reads it through the function below, so time moves
// only when a test moves it and frame changes can be checked to the millisecond.
uint32_t gMoviePlayerClockMs = 0;
uint32_t MoviePlayerReadClock() { return gMoviePlayerClockMs; }
bool MoviePlayerNotSuspended() { return false; }

// Outlives a single test, so SetUp empties it, and some tests empty it again between passes.
std::vector<std::string> &DebugLines() {
    static std::vector<std::string> lines;
    return lines;
}
// Copies the text into a string, so the caller's buffer need not last beyond the call.
void CollectDebug(const char *text, void *) { DebugLines().push_back(text); }

std::string Bytes(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

// Ten frames at 5 per second make a movie of 2 s with 200 ms per frame. The times expected in the
// tests below are worked out from these two numbers.
movie_tool::MovieRecipe SmallRecipe() {
    movie_tool::MovieRecipe recipe;
    recipe.width = 64;
    recipe.height = 48;
    recipe.fpsNumerator = 5;
    recipe.frames = 10;
    return recipe;
}
// Encoded once per process on first use, then shared by the files put in the memory folder and by
// the reference decode.
const std::vector<uint8_t> &SmallMovie() {
    static const std::vector<uint8_t> bytes = movie_tool::WriteMovie(SmallRecipe());
    return bytes;
}

// A console of the given threshold published as the global one for a scope.
class GlobalConsoleAt {
public:
    // The previous console is remembered before the new one is published. The destructor body puts
    // it back before mConsole is destroyed, so the global pointer does not outlive its target.
    // Nested scopes must end in reverse order.
    explicit GlobalConsoleAt(int32_t threshold) : mpPrevious(GetGlobalConsole()) {
        mConsole.SetThreshold(threshold);
        SetGlobalConsole(&mConsole);
    }
    ~GlobalConsoleAt() { SetGlobalConsole(mpPrevious); }
    GlobalConsoleAt(const GlobalConsoleAt &) = delete;
    GlobalConsoleAt &operator=(const GlobalConsoleAt &) = delete;

private:
    ConsoleBase mConsole;
    ConsoleBase *mpPrevious;
};

// Drives a movie player the way the game does. SetUp puts the module's property set and the movies
// in the memory folder, OpenScreens opens a scene whose agents inherit that module, and Frame
// advances the clock, dispatches key changes and steps the players. Tests then look at the movie
// handle, the locked planes, the scratch region and the collected log lines. Players belong to
// their agents, so TearDown checks that none is left once the scenes are gone.
class MoviePlayerTest : public scene_test::SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        RenderDevice::ResetProcessDefaults();
        ASSERT_TRUE(RenderDevice::CreateRecording({.mWindowSize = Vector2(64.0f, 64.0f), .mbResourcesOnly = false}));
        MoviePlayer::Install();
        gMoviePlayerClockMs = 1000;
        // The timer is replaced as a whole, then started, so its first reading is the 1000 ms set
        // above. TearDown puts a default timer back.
        FrameTimer::Get() = FrameTimer(&MoviePlayerReadClock, &MoviePlayerNotSuspended);
        FrameTimer::Get().Start();
        {
            // Writes the module's default keys under its file name. This has to come before
            // OpenScreens, whose property sets name that file as their parent.
            PropertySet set;
            MoviePlayer::FillModulePropertySet(set);
            MetaStream stream;
            ASSERT_TRUE(stream.Open(String("M:\\") + MoviePlayer::kModuleFileName, MetaStream::eMetaStream_Write));
            ASSERT_EQ(PerformMetaSerialize(&set, &stream), eMetaOpSucceed);
            ASSERT_TRUE(stream.Close());
        }
        mSceneModule = MakeProp("module_scene.prop", {});
        mFs.mDirectory.Put("m.ogv", Bytes(SmallMovie()));
        mFs.mDirectory.Put("other.ogv", Bytes(SmallMovie()));
        // 3000 bytes that do not form an Ogg stream: the file is found, but opening it as a movie
        // fails.
        mFs.mDirectory.Put("text.ogv", std::string(3000, 't'));
        DebugLines().clear();
        // The earlier sink and its context are kept so that TearDown can restore both.
        PlatformDebugOutput::SetSink(&CollectDebug, nullptr, &mPreviousSink, &mPreviousContext);
        mLog.Clear();
    }
    void TearDown() override {
        // The scenes go first, because closing them destroys the agents and their players. The
        // counts below are read after that and before Uninstall.
        Scene::ShutdownAll();
        mSceneModule.Clear();
        PlatformDebugOutput::SetSink(mPreviousSink, mPreviousContext);
        // Holds for each test of this fixture: no player, no hold on the scratch region and no
        // memory callback from another thread may remain, whatever the test did.
        EXPECT_EQ(MoviePlayer::GetCount(), 0) << "every player went with its agent";
        EXPECT_EQ(MoviePlayer::GetScratchState().holders, 0);
        EXPECT_EQ(MoviePlayer::GetForeignThreadCallbacks(), 0);
        MoviePlayer::Uninstall();
        FrameTimer::Get() = FrameTimer();
        RenderDevice::Shutdown();
        RenderDevice::ResetProcessDefaults();
        D3D9SetConfiguration(D3D9Configuration());
        SceneFixture::TearDown();
    }

    // A scene of its own with agents "screen" (and more names) whose sets inherit the module with
    // the given keys.
    void OpenScreens(std::initializer_list<Key> keys, std::initializer_list<const char *> agents = {"screen"}) {
        // The counter gives each call files of its own, such as screen1.prop and room1.scene, so a
        // test can open a second scene while the first is still there.
        ++mScenes;
        const std::string prop = "screen" + std::to_string(mScenes) + ".prop";
        const std::string scene = "room" + std::to_string(mScenes) + ".scene";
        Handle<PropertySet> screenProp = MakeProp(prop, keys, {MoviePlayer::kModuleFileName});
        std::vector<std::string> names(agents.begin(), agents.end());
        WriteScene(scene, [&](Scene &s) {
            s.AddAgent(String(scene.c_str()), mSceneModule);
            for (const std::string &name : names)
                s.AddAgent(String(name.c_str()), screenProp);
        });
        ASSERT_NE(Open(scene), nullptr);
    }
    // Answers null when there is no such agent, so tests assert on the result before using it.
    static MoviePlayer *Player(const char *agent = "screen") {
        Agent *a = FindAgent(agent);
        return a != nullptr ? a->mpNode->GetObjData<MoviePlayer>(Symbol(), false) : nullptr;
    }
    // Dispatches the change at once, so the player has reacted by the time this returns. The agent
    // must exist, as the result of FindAgent is used unchecked.
    template <class T> static void SetKey(const char *key, const T &value, const char *agent = "screen") {
        FindAgent(agent)->GetProperties()->SetKeyValue<T>(Symbol(key), value);
        PropertySet::ProcessModifiedSets();
    }
    // Reads the agent's property, not the player's own flag. The player turns this key off itself
    // when a movie ends or fails to open, and the tests check that the change reaches the set.
    static bool PlayingKey(const char *agent = "screen") {
        bool playing = true;
        FindAgent(agent)->GetProperties()->GetKeyValue<bool>(Symbol("Movie playing"), playing, 1);
        return playing;
    }
    // One frame of `ms` on the frame clock: key dispatch, then the movie step.
    static void Frame(uint32_t ms = 50) {
        // The clock moves before the timer's update, so the movie step sees exactly `ms` of new
        // time. Frame(0) runs a step with no time passed, which opens a pending movie and shows
        // frame 1 at time 0.
        gMoviePlayerClockMs += ms;
        FrameTimer::Get().Update();
        PropertySet::ProcessModifiedSets();
        MoviePlayer::UpdateAll();
    }
    // The frame number the current Y plane shows in its blocks (-1 without a plane).
    static int FrameShown(MoviePlayer *player) {
        K7Texture *y = player->GetPlaneTexture(0);
        int32_t pitch = 0;
        auto *data = static_cast<const uint8_t *>(y != nullptr ? y->Lock(0, &pitch) : nullptr);
        if (data == nullptr)
            return -1;
        // The blocks fill the 12 rows below the 36 rows of bars, so row 36 + 6 = 42 runs through
        // their middle.
        const int w = 64, h = 48, row = h * 3 / 4 + h / 8;
        int n = 0;
        // Each block is 8 pixels wide and is sampled at its centre, column 8 x bit + 4. The lowest
        // bit is on the left, so frame 5 has blocks 0 and 2 bright.
        for (int bit = 0; bit < 8; ++bit)
            if (data[row * pitch + bit * (w / 8) + w / 16] > 128)
                n |= 1 << bit;
        y->Unlock(0);
        return n;
    }
    // Counts whole lines, so the text passed in must include its newline.
    int CountDebug(const std::string &text) {
        int n = 0;
        for (const std::string &line : DebugLines())
            n += line == text ? 1 : 0;
        return n;
    }

    Handle<PropertySet> mSceneModule;
    int mScenes = 0;
    PlatformDebugOutput::Sink mPreviousSink = nullptr;
    void *mPreviousContext = nullptr;
};

// --- Keys --------------------------------------------------------------------------------------

TEST_F(MoviePlayerTest, AMissingNameLogsAndStaysClosed) {
    OpenScreens({Value("Movie name", String("x.ogv")), Value("Movie playing", true)});
    MoviePlayer *player = Player();
    ASSERT_NE(player, nullptr);
    // The name is looked up when it is set, so the message is there before any frame has run. The
    // name is not kept either, unlike that of a file which exists but is no movie.
    EXPECT_TRUE(Logged("Failed to set movie \"x.ogv\"."));
    Frame();
    EXPECT_EQ(player->GetMovie(), nullptr);
    EXPECT_TRUE(player->GetMovieName().empty());
    EXPECT_FALSE(player->HasFrame());
}

TEST_F(MoviePlayerTest, TheSameNameTwiceDoesNotReopen) {
    OpenScreens({Value("Movie name", String("m.ogv")), Value("Movie playing", true)});
    MoviePlayer *player = Player();
    ASSERT_NE(player, nullptr);
    Frame();
    HBINK first = player->GetMovie();
    ASSERT_NE(first, nullptr);
    // Going to another name and back is two real changes, so an open is pending even though the
    // final name equals the first one.
    SetKey("Movie name", String("other.ogv"));
    SetKey("Movie name", String("m.ogv"));
    EXPECT_TRUE(player->IsOpenPending());
    Frame();
    HBINK second = player->GetMovie();
    ASSERT_NE(second, nullptr);
    // Called on the player directly, not through the key, to reach the comparison with the current
    // name. The handle must then survive the next frame.
    player->SetMovieName(String("m.ogv"));
    EXPECT_FALSE(player->IsOpenPending()) << "the same name again changes nothing";
    Frame();
    EXPECT_EQ(player->GetMovie(), second);
}

TEST_F(MoviePlayerTest, NothingOpensUntilPlayingTurnsTrue) {
    OpenScreens({Value("Movie name", String("m.ogv"))});
    MoviePlayer *player = Player();
    ASSERT_NE(player, nullptr);
    Frame();
    Frame();
    EXPECT_EQ(player->GetMovie(), nullptr);
    EXPECT_TRUE(player->IsOpenPending());
    SetKey("Movie playing", true);
    // The key only permits the open. The file itself is opened in the next movie step.
    EXPECT_EQ(player->GetMovie(), nullptr);
    Frame();
    EXPECT_NE(player->GetMovie(), nullptr);
    EXPECT_TRUE(player->HasFrame());
    EXPECT_TRUE(player->IsPlaying());
}

TEST_F(MoviePlayerTest, AFileThatIsNotAMovieLogsAndTurnsPlayingOff) {
    OpenScreens({Value("Movie name", String("text.ogv")), Value("Movie playing", true)});
    MoviePlayer *player = Player();
    ASSERT_NE(player, nullptr);
    Frame();
    EXPECT_TRUE(Logged("Failed to open movie \"text.ogv\"."));
    EXPECT_EQ(player->GetMovie(), nullptr);
    // The open failed in the movie step, which Frame runs after its key dispatch. The player's own
    // change to the playing key therefore needs one more dispatch here.
    PropertySet::ProcessModifiedSets();
    EXPECT_FALSE(PlayingKey());
    EXPECT_EQ(player->GetMovieName(), String("text.ogv")) << "the name stays";
    // Playing again does not retry until the name is set again.
    SetKey("Movie playing", true);
    Frame();
    EXPECT_EQ(player->GetMovie(), nullptr);
    // The failed open must not leave a hold on the scratch region behind.
    EXPECT_EQ(MoviePlayer::GetScratchState().holders, 0);
}

TEST_F(MoviePlayerTest, TheTextureNameBindsTheMeshEntryOfThatNameWhichPointsBack) {
    OpenScreens({Value("Movie name", String("m.ogv")), Value("Movie playing", true)});
    Agent *screen = FindAgent("screen");
    MoviePlayer *player = Player();
    ASSERT_NE(player, nullptr);
    // A mesh object of two texture entries on the agent's node (as the renderable module makes).
    auto *mesh = new RenderObject_Mesh(screen->mpScene.get());
    // The player keeps the address of one of these entries, so the array gets its size before the
    // key binds it.
    ASSERT_TRUE(mesh->mTextureInstances.Resize(2));
    mesh->mTextureInstances[0].mTextureNameSymbol = Symbol("wall.d3dtx");
    mesh->mTextureInstances[1].mTextureNameSymbol = Symbol("screen.d3dtx");
    screen->mpNode->AddObjData<RenderObject_Mesh>(mesh, Symbol());
    // The binding runs both ways: the entry points to the player and the player to the entry. Each
    // rename below must clear the old entry before or while it sets the new one.
    SetKey("Movie texture name", String("screen.d3dtx"));
    EXPECT_EQ(mesh->mTextureInstances[1].mpMoviePlayer, player);
    EXPECT_EQ(mesh->mTextureInstances[0].mpMoviePlayer, nullptr);
    EXPECT_EQ(player->GetTextureSlot(), &mesh->mTextureInstances[1]);
    SetKey("Movie texture name", String("wall.d3dtx"));
    EXPECT_EQ(mesh->mTextureInstances[1].mpMoviePlayer, nullptr);
    EXPECT_EQ(mesh->mTextureInstances[0].mpMoviePlayer, player);
    // An unknown name unbinds without binding anything, but the player still remembers it as its
    // texture name.
    SetKey("Movie texture name", String("none.d3dtx"));
    EXPECT_EQ(mesh->mTextureInstances[0].mpMoviePlayer, nullptr);
    EXPECT_EQ(player->GetTextureSlot(), nullptr);
    EXPECT_EQ(player->GetTextureName(), String("none.d3dtx"));
    SetKey("Movie texture name", String("screen.d3dtx"));
    // The mesh goes first (it was attached last); the player's end then writes nothing into it.
}

// --- Frames ------------------------------------------------------------------------------------

TEST_F(MoviePlayerTest, FramesFollowTheFrameClockAndANonLoopingMovieHoldsItsLastFrame) {
    OpenScreens({Value("Movie name", String("m.ogv")), Value("Movie playing", true)});
    MoviePlayer *player = Player();
    ASSERT_NE(player, nullptr);
    // The movie opens at the first frame step; frame k is due (k - 1) x 200 ms later.
    std::vector<std::pair<uint32_t, int>> changes;
    // Starts at -2 because FrameShown answers -1 when there is no plane. A first step without a
    // picture would thus be recorded as a change and fail the count.
    int last = -2;
    // Runs 500 ms past the movie's 2000 ms, so a wrap or an extra frame after the end would show
    // up as an eleventh change.
    for (uint32_t t = 0; t <= 2500; t += 50) {
        Frame(t == 0 ? 0 : 50);
        const int shown = FrameShown(player);
        if (shown != last)
            changes.push_back({t, shown});
        last = shown;
    }
    ASSERT_EQ(changes.size(), 10u);
    for (int k = 1; k <= 10; ++k) {
        // Frame 1 appears at 0 ms, frame 2 at 200 ms and frame 10 at 1800 ms. The 50 ms steps
        // divide 200 evenly, so the times match exactly.
        EXPECT_EQ(changes[k - 1].first, uint32_t(k - 1) * 200u) << k;
        EXPECT_EQ(changes[k - 1].second, k);
    }
    // The end shows in both places, the agent's key and the player's flag, while the movie stays
    // open on its last picture.
    EXPECT_FALSE(PlayingKey());
    EXPECT_FALSE(player->GetPlaying());
    ASSERT_NE(player->GetMovie(), nullptr);
    EXPECT_EQ(player->GetMovie()->FrameNum, 10u);
    EXPECT_TRUE(player->HasFrame());
}

TEST_F(MoviePlayerTest, ALoopingMovieWrapsToFrameOne) {
    OpenScreens({Value("Movie name", String("m.ogv")), Value("Movie playing", true), Value("Movie looping", true)});
    MoviePlayer *player = Player();
    ASSERT_NE(player, nullptr);
    Frame(0);
    // Forty steps of 50 ms are 2000 ms, exactly one pass of ten frames.
    for (int i = 0; i < 40; ++i)
        Frame();
    EXPECT_EQ(FrameShown(player), 1); // 2000 ms: the second pass's frame 1
    EXPECT_TRUE(PlayingKey());
    Frame(200);
    EXPECT_EQ(FrameShown(player), 2);
}

TEST_F(MoviePlayerTest, PlanesHaveTheMovieSizesAndEqualLibtheorasDecode) {
    OpenScreens({Value("Movie name", String("m.ogv")), Value("Movie playing", true)});
    MoviePlayer *player = Player();
    ASSERT_NE(player, nullptr);
    Frame(0);
    int32_t w = 0, h = 0;
    // The player keeps two sets of textures and switches between them. Luma has the full 64 x 48,
    // the two chroma planes half of that in each direction.
    for (int set = 0; set < 2; ++set) {
        ASSERT_TRUE(player->GetSetTexture(set, 0).GetLevelSize(0, w, h));
        EXPECT_EQ(w, 64);
        EXPECT_EQ(h, 48);
        for (int plane : {1, 2}) {
            ASSERT_TRUE(player->GetSetTexture(set, plane).GetLevelSize(0, w, h));
            EXPECT_EQ(w, 32);
            EXPECT_EQ(h, 24);
        }
        EXPECT_FALSE(player->GetSetTexture(set, 3).GetLevelSize(0, w, h)) << "no alpha plane";
    }
    EXPECT_EQ(player->GetAlphaPlane(), nullptr);
    std::vector<movie_tool::Planes> reference;
    // The movie tool's decode of the same bytes serves as the reference. Its vector counts from 0,
    // so movie frame k is at index k - 1.
    ASSERT_TRUE(movie_tool::DecodeMovie(SmallMovie(), reference));
    const K7Texture *previous = nullptr;
    for (int k = 1; k <= 3; ++k) {
        if (k > 1)
            Frame(200);
        K7Texture *y = player->GetPlaneTexture(0);
        // Only neighbouring frames are compared. With two sets, frame 3 may come back to the
        // texture of frame 1.
        EXPECT_NE(y, previous) << "the sets alternate";
        previous = y;
        // Plane 1 is Cr and plane 2 is Cb. Swapping them would keep the sizes right but fail the
        // comparison of the bytes.
        const std::vector<uint8_t> *expected[3] = {&reference[k - 1].y, &reference[k - 1].cr, &reference[k - 1].cb};
        for (int plane = 0; plane < 3; ++plane) {
            K7Texture *texture = player->GetPlaneTexture(plane);
            const int pw = plane == 0 ? 64 : 32, ph = plane == 0 ? 48 : 24;
            int32_t pitch = 0;
            auto *data = static_cast<const uint8_t *>(texture->Lock(0, &pitch));
            ASSERT_NE(data, nullptr);
            std::vector<uint8_t> got(size_t(pw) * ph);
            // Copied row by row because the texture's pitch may be larger than the plane's width.
            for (int row = 0; row < ph; ++row)
                std::memcpy(&got[size_t(row) * pw], data + size_t(row) * pitch, size_t(pw));
            texture->Unlock(0);
            EXPECT_EQ(got, *expected[plane]) << "frame " << k << " plane " << plane;
        }
    }
}

TEST_F(MoviePlayerTest, AMovieWithAlphaHasAFourthPlanePerSetEqualToLibtheorasDecode) {
    movie_tool::MovieRecipe recipe = SmallRecipe();
    recipe.alpha = true;
    const std::vector<uint8_t> bytes = movie_tool::WriteMovie(recipe);
    mFs.mDirectory.Put("alpha.ogv", Bytes(bytes));
    OpenScreens({Value("Movie name", String("alpha.ogv")), Value("Movie playing", true)});
    MoviePlayer *player = Player();
    ASSERT_NE(player, nullptr);
    Frame(0);
    ASSERT_NE(player->GetMovie(), nullptr);
    int32_t w = 0, h = 0;
    for (int set = 0; set < 2; ++set) {
        ASSERT_TRUE(player->GetSetTexture(set, MoviePlayer::kAlphaPlane).GetLevelSize(0, w, h)) << set;
        EXPECT_EQ(w, 64);
        EXPECT_EQ(h, 48);
    }
    std::vector<movie_tool::Planes> reference;
    ASSERT_TRUE(movie_tool::DecodeMovie(bytes, reference));
    const K7Texture *previous = nullptr;
    for (int k = 1; k <= 3; ++k) {
        if (k > 1)
            Frame(200);
        K7Texture *alpha = player->GetAlphaPlane();
        ASSERT_NE(alpha, nullptr);
        EXPECT_NE(alpha, previous) << "the sets alternate";
        previous = alpha;
        // Taking alpha from the other set would pair one frame's transparency with another frame's
        // colours.
        EXPECT_EQ(alpha, &player->GetSetTexture(player->GetFrameBuffers().FrameNum, MoviePlayer::kAlphaPlane))
            << "the alpha of the set the Y plane comes from";
        EXPECT_EQ(FrameShown(player), k);
        int32_t pitch = 0;
        auto *data = static_cast<const uint8_t *>(alpha->Lock(0, &pitch));
        ASSERT_NE(data, nullptr);
        std::vector<uint8_t> got(size_t(64) * 48);
        for (int row = 0; row < 48; ++row)
            std::memcpy(&got[size_t(row) * 64], data + size_t(row) * pitch, 64);
        alpha->Unlock(0);
        EXPECT_EQ(got, reference[k - 1].a) << "frame " << k;
        // The recipe's alpha in the middle of bar 0: 16 + 32 (k - 1).
        EXPECT_NEAR(got[size_t(16) * 64 + 4], 16 + 32 * (k - 1), 4) << "frame " << k;
    }
    // An empty name closes the movie during the key dispatch, with no frame step in between.
    SetKey("Movie name", String(""));
    EXPECT_EQ(player->GetAlphaPlane(), nullptr) << "closed: no alpha plane";
}

// --- Volume ------------------------------------------------------------------------------------

TEST_F(MoviePlayerTest, TheVolumeIsTheSfxProductTimesTheScale) {
    struct Case {
        float product, scale;
        int32_t volume;
    };
    // The result is product x scale x 32768, held to at most 65536. So 0.00001 gives about 0.33
    // and ends as 0, 1.99998 gives about 65535.3 and ends as 65535, and 4 x 2 would be 262144 but
    // stops at the limit.
    const Case cases[] = {{1.0f, 2.0f, 65536}, {1.0f, 0.00001f, 0}, {1.0f, 1.0f, 32768},
                          {0.5f, 1.0f, 16384}, {1.0f, 1.99998f, 65535}, {4.0f, 2.0f, 65536}};
    for (const Case &c : cases)
        EXPECT_EQ(MoviePlayer::ComputeVolume(c.product, c.scale), c.volume) << c.product << " x " << c.scale;

    OpenScreens({Value("Movie name", String("m.ogv")), Value("Movie playing", true), Value("Movie volume scale", 1.0f)});
    MoviePlayer *player = Player();
    ASSERT_NE(player, nullptr);
    // Set before the first step, so the movie opens at gain 0.5 x 1.0 = 0.5.
    SoundSystem::SetPreferenceVolume(SoundSystem::eCategorySound, 0.5f);
    Frame(0);
    EXPECT_FLOAT_EQ(BinkGetSoundGain(player->GetMovie()), 0.5f);
    SoundSystem::SetPreferenceVolume(SoundSystem::eCategorySound, 1.0f);
    // The scale goes to 2 with the preference back at 1, so the gain must reach 2.0 on the next
    // step, on a movie that is already open.
    SetKey("Movie volume scale", 2.0f);
    Frame();
    EXPECT_FLOAT_EQ(BinkGetSoundGain(player->GetMovie()), 2.0f);
}

TEST_F(MoviePlayerTest, TheMoviesToneIsHeardAtTheMovieVolume) {
    // The sound system on a 48 kHz mono loopback device rendered by hand, every factor 1.
    FmodOutputConfiguration configuration;
    configuration.kind = FmodOutputConfiguration::Kind::eLoopback;
    configuration.rate = 48000;
    configuration.channels = 1;
    configuration.manualRender = true;
    FmodSetOutputConfiguration(configuration);
    SceneAudio::Reset();
    // With the preference and mix volumes of each category at 1, the movie's own volume scale is
    // the one factor that differs between the two runs.
    for (int i = 0; i < SoundSystem::eCategoryCount; ++i) {
        SoundSystem::SetPreferenceVolume(i, 1.0f);
        SoundSystem::SetMixVolume(i, 1.0f);
    }
    ASSERT_TRUE(SoundSystem::Initialize());
    movie_tool::MovieRecipe recipe = SmallRecipe();
    // Longer than the 3 s each run listens, so the tone does not end during the measurement.
    recipe.frames = 25; // 5 s
    recipe.rate = 48000;
    recipe.toneHz = 440.0;
    recipe.toneAmplitude = 0.5;
    mFs.mDirectory.Put("tone.ogv", Bytes(movie_tool::WriteMovie(recipe)));
    double peaks[2] = {};
    int crossings[2] = {};
    const float scales[2] = {1.0f, 0.5f};
    // Run 0 plays at scale 1 and run 1 at 0.5. Each has its own agent name, because the scene of
    // run 0 is still open during run 1 and the player is looked up by that name.
    for (int run = 0; run < 2; ++run) {
        const std::string agent = "tone" + std::to_string(run);
        OpenScreens({Value("Movie name", String("tone.ogv")), Value("Movie playing", true),
                     Value("Movie volume scale", scales[run])},
                    {agent.c_str()});
        Frame(0);
        ASSERT_NE(Player(agent.c_str())->GetMovie(), nullptr);
        std::vector<float> heard;
        for (int f = 0; f < 60; ++f) { // 3 s in 50 ms frames
            // Each pass moves the movie by 50 ms, updates the sound system, then renders the same
            // 50 ms by hand: 48000 x 0.05 = 2400 samples. If the two amounts differed, the movie
            // and the device would drift apart.
            Frame();
            SoundSystem::Update();
            std::vector<float> piece(2400);
            ASSERT_EQ(SoundSystem::GetSystem()->renderLoopback(piece.data(), 2400), FMOD_OK);
            // Passes 30 to 59 give 30 x 2400 = 72000 samples, so the start of playback stays out
            // of the measurement.
            if (f >= 30) // the last 1.5 s
                heard.insert(heard.end(), piece.begin(), piece.end());
        }
        for (size_t i = 0; i < heard.size(); ++i) {
            peaks[run] = std::max(peaks[run], double(std::fabs(heard[i])));
            // Counts changes of sign. A sample of exactly zero counts as positive, so passing
            // through it is counted once and not twice.
            if (i > 0 && (heard[i - 1] < 0.0f) != (heard[i] < 0.0f))
                ++crossings[run];
        }
        // The player of run 0 would otherwise go on sounding under the tone of run 1.
        Player(agent.c_str())->Close();
        SoundSystem::Update();
    }
    // A 440 Hz sine crosses zero 880 times a second: 1320 in 1.5 s.
    EXPECT_NEAR(crossings[0], 1320, 40);
    // The tone's amplitude of 0.5 times the volume scale: 0.5 x 1 = 0.5 in the first run and 0.5 x
    // 0.5 = 0.25 in the second.
    EXPECT_NEAR(peaks[0], 0.5, 0.05);
    EXPECT_NEAR(peaks[1], 0.25, 0.03);
    SoundSystem::Shutdown();
    // The output configuration set above is put back to its default, so later tests do not start
    // on a loopback device.
    FmodSetOutputConfiguration(FmodOutputConfiguration());
}

// --- Memory ------------------------------------------------------------------------------------

// The allocator's lines are debug lines: a console at threshold 1 shows them (as below), the
// player's console (threshold 0, and none published at all) shows none while the blocks still
// come from the region and go back to it.
TEST_F(MoviePlayerTest, TheAllocatorsLinesShowOnlyWhenTheConsoleAsksForDebugLines) {
    // The first pass publishes a console at threshold 0, the second adds none. The console lives
    // for one pass and restores the previous one when it ends.
    for (const bool published : {true, false}) {
        SCOPED_TRACE(published);
        DebugLines().clear();
        std::unique_ptr<GlobalConsoleAt> console(published ? new GlobalConsoleAt(0) : nullptr);
        OpenScreens({Value("Movie name", String("m.ogv")), Value("Movie playing", true)});
        MoviePlayer *player = Player();
        ASSERT_NE(player, nullptr);
        Frame(0);
        ASSERT_NE(player->GetMovie(), nullptr);
        // Checked along with the silence below. A movie served from elsewhere would print no
        // region lines either, and the test would pass without proving anything.
        EXPECT_GT(MoviePlayer::GetScratchState().blocks, 0) << "the region serves the movie";
        player->Close();
        EXPECT_EQ(MoviePlayer::GetScratchState().holders, 0);
        EXPECT_EQ(GameEngine::ScratchGetUsed(), 0);
        for (const std::string &line : DebugLines()) {
            EXPECT_EQ(line.find("Bink "), std::string::npos) << line;
            EXPECT_EQ(line.find("TempBuffer"), std::string::npos) << line;
        }
        // The next pass uses the same agent name, so the scene of this pass has to be gone before
        // Player looks it up.
        Scene::ShutdownAll();
    }
}

TEST_F(MoviePlayerTest, TwoPlayersShareOneScratchRegionReturnedWhenBothClosed) {
    GlobalConsoleAt debugLines(1);
    ASSERT_EQ(GameEngine::ScratchGetUsed(), 0);
    OpenScreens({Value("Movie name", String("m.ogv")), Value("Movie playing", true)}, {"screen", "second"});
    MoviePlayer *a = Player("screen");
    MoviePlayer *b = Player("second");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    Frame(0);
    ASSERT_NE(a->GetMovie(), nullptr);
    ASSERT_NE(b->GetMovie(), nullptr);
    EXPECT_EQ(MoviePlayer::GetScratchState().holders, 2);
    EXPECT_GT(MoviePlayer::GetScratchState().blocks, 0);
    // The region takes the arena down to the reserve. A second region for the second player would
    // have cut into it.
    EXPECT_EQ(GameEngine::ScratchGetFree(), MoviePlayer::kScratchReserve);
    bool fromRegion = false;
    // One matching line is enough here. The closer check of each line follows once both players
    // are closed.
    for (const std::string &line : DebugLines())
        fromRegion |= line.rfind("Bink Alloc ", 0) == 0 && line.find(" from TempBuffer\n") != std::string::npos;
    EXPECT_TRUE(fromRegion);
    EXPECT_EQ(CountDebug("Bink Free to Heap\n"), 0);

    // Closing the first player lowers the count from 2 to 1 but must leave the region in place,
    // since blocks of the second player still lie in it.
    SetKey("Movie name", String(""), "screen");
    EXPECT_EQ(a->GetMovie(), nullptr);
    EXPECT_EQ(MoviePlayer::GetScratchState().holders, 1);
    EXPECT_NE(GameEngine::ScratchGetUsed(), 0) << "still held by the second player";
    SetKey("Movie name", String(""), "second");
    EXPECT_EQ(MoviePlayer::GetScratchState().holders, 0);
    EXPECT_EQ(GameEngine::ScratchGetUsed(), 0);
    // Two movies closed, but the region became empty once.
    EXPECT_EQ(CountDebug("  TempBuffer is empty\n"), 1);
    // Every block from the region, each print whole: "Bink Alloc N from TempBuffer\n" with N a
    // multiple of 32, and as many "Bink Free to TempBuffer\n".
    int allocs = 0, frees = 0;
    for (const std::string &line : DebugLines()) {
        int size = -1;
        char rest[32] = {};
        // Takes the size from the line, then rebuilds the whole line from it. A print that arrived
        // in pieces or with extra text fails the comparison. The limit of 31 characters leaves
        // room for the terminator in rest.
        if (std::sscanf(line.c_str(), "Bink Alloc %d %31[^\n]", &size, rest) == 2) {
            ++allocs;
            EXPECT_EQ(line, "Bink Alloc " + std::to_string(size) + " from TempBuffer\n");
            EXPECT_EQ(size % 32, 0) << line;
        }
        frees += line == "Bink Free to TempBuffer\n" ? 1 : 0;
    }
    EXPECT_GT(allocs, 0);
    // Both movies are closed by now, so each block taken from the region must have been given
    // back.
    EXPECT_EQ(allocs, frees);
}

TEST_F(MoviePlayerTest, WithTheArenaLockedOrInUseEveryBlockComesFromTheHeap) {
    GlobalConsoleAt debugLines(1);
    for (const bool locked : {true, false}) {
        SCOPED_TRACE(locked);
        DebugLines().clear();
        // Two ways to make the arena unavailable: the first pass locks it, the second leaves 100
        // bytes in use. Neither may let a player take the region.
        if (locked)
            ASSERT_NE(GameEngine::ScratchLock(), nullptr);
        else
            ASSERT_NE(GameEngine::ScratchAlloc(100), nullptr);
        OpenScreens({Value("Movie name", String("m.ogv")), Value("Movie playing", true)});
        MoviePlayer *player = Player();
        ASSERT_NE(player, nullptr);
        Frame(0);
        ASSERT_NE(player->GetMovie(), nullptr);
        // The movie is open all the same, so the heap has to serve it without any hold being
        // counted.
        EXPECT_EQ(MoviePlayer::GetScratchState().holders, 0);
        player->Close();
        int heapAllocs = 0, heapFrees = 0;
        for (const std::string &line : DebugLines()) {
            EXPECT_EQ(line.find("TempBuffer"), std::string::npos) << line;
            heapAllocs += line.rfind("Bink Alloc ", 0) == 0 && line.find(" from Heap\n") != std::string::npos ? 1 : 0;
            heapFrees += line == "Bink Free to Heap\n" ? 1 : 0;
        }
        EXPECT_GT(heapAllocs, 0);
        // A block must be freed where it came from. An unequal count would mean a leak, or a free
        // sent to the wrong place.
        EXPECT_EQ(heapAllocs, heapFrees);
        if (locked)
            GameEngine::ScratchUnlock();
        // Runs in both passes, so the arena is empty for the next pass and for later tests, some
        // of which start by expecting that.
        GameEngine::ScratchSetUsed(0);
        Scene::ShutdownAll();
    }
}

TEST_F(MoviePlayerTest, APlayerThatOpenedWithoutTheRegionDoesNotGiveBackAnothersHold) {
    ASSERT_NE(GameEngine::ScratchAlloc(100), nullptr); // in use: the first player holds nothing
    OpenScreens({Value("Movie name", String("m.ogv")), Value("Movie playing", true)});
    Frame(0);
    ASSERT_NE(Player()->GetMovie(), nullptr);
    EXPECT_EQ(MoviePlayer::GetScratchState().holders, 0);
    // Empties the arena while the first player is still open on heap blocks, so that the second
    // player can take the region.
    GameEngine::ScratchSetUsed(0);
    OpenScreens({Value("Movie name", String("other.ogv")), Value("Movie playing", true)}, {"second"});
    Frame(0);
    ASSERT_NE(Player("second")->GetMovie(), nullptr);
    EXPECT_EQ(MoviePlayer::GetScratchState().holders, 1);
    // The first player never took a hold. If Close lowered the count regardless, the region would
    // be returned while the second player's movie is still using it.
    Player()->Close();
    EXPECT_EQ(MoviePlayer::GetScratchState().holders, 1) << "the second player's hold stays";
    EXPECT_NE(GameEngine::ScratchGetUsed(), 0);
    // One more decoded frame shows that the second movie's memory is still intact.
    Frame(200);
    EXPECT_EQ(FrameShown(Player("second")), 2);
}

TEST_F(MoviePlayerTest, TheMemoryCallbacksRunOnlyOnTheMainThread) {
    GlobalConsoleAt debugLines(1); // the callbacks' lines show that they ran
    OpenScreens({Value("Movie name", String("m.ogv")), Value("Movie playing", true), Value("Movie looping", true)});
    // 60 steps of 50 ms are 3000 ms, so the 2 s movie also wraps once, and the callbacks of a
    // restart are covered too.
    for (int i = 0; i < 60; ++i)
        Frame();
    EXPECT_EQ(MoviePlayer::GetForeignThreadCallbacks(), 0);
    EXPECT_FALSE(DebugLines().empty());
}

// --- Idle release --------------------------------------------------------------------------------

TEST_F(MoviePlayerTest, AStoppedMovieAtItsLastFrameIsReleasedByAHeapReclaimAndReopensWhenPlayed) {
    OpenScreens({Value("Movie name", String("m.ogv")), Value("Movie playing", true)});
    MoviePlayer *player = Player();
    ASSERT_NE(player, nullptr);
    Frame(0);
    // Playing: not released.
    ResourceMovieHooks::Get().ReleaseFinishedMovies();
    // The same hook is called again below once the movie has ended, so the two calls show that the
    // release depends on the player's state.
    EXPECT_NE(player->GetMovie(), nullptr);
    // 2000 ms of playing takes the movie past its last frame, and the player turns playing off.
    for (int i = 0; i < 40; ++i)
        Frame();
    ASSERT_FALSE(player->GetPlaying());
    ASSERT_NE(player->GetMovie(), nullptr);
    // Cleared so that the release message can only come from the call below.
    mLog.Clear();
    ResourceMovieHooks::Get().ReleaseFinishedMovies();
    EXPECT_EQ(player->GetMovie(), nullptr);
    EXPECT_TRUE(Logged("Releasing movie m.ogv"));
    // The name is kept and marked for opening, so setting the playing key is enough to bring the
    // movie back.
    EXPECT_TRUE(player->IsOpenPending());
    SetKey("Movie playing", true);
    Frame();
    ASSERT_NE(player->GetMovie(), nullptr);
    EXPECT_EQ(FrameShown(player), 1) << "from its start";
}

TEST_F(MoviePlayerTest, AMovieStoppedBeforeItsFirstFrameIsReleasedWithNothingStaleAndReopensWhenPlayed) {
    // Opened through the application pause: it stays paused, before its first frame.
    MoviePlayer::PauseAll(true);
    OpenScreens({Value("Movie name", String("m.ogv")), Value("Movie playing", true)});
    MoviePlayer *player = Player();
    ASSERT_NE(player, nullptr);
    Frame(0);
    ASSERT_NE(player->GetMovie(), nullptr);
    Frame(1000);
    // The open itself goes through during the pause, but 1000 ms of frame time move nothing
    // forward.
    EXPECT_EQ(player->GetMovie()->FrameNum, 0u) << "nothing decoded through the pause";
    EXPECT_FALSE(player->HasFrame());
    EXPECT_EQ(MoviePlayer::GetScratchState().holders, 1);
    // Stopped at frame 0: a heap reclaim releases it.
    SetKey("Movie playing", false);
    // A stop alone does not close the movie. It stays open through this step until the reclaim
    // asks for its memory.
    Frame();
    ASSERT_NE(player->GetMovie(), nullptr);
    mLog.Clear();
    ResourceMovieHooks::Get().ReleaseFinishedMovies();
    EXPECT_EQ(player->GetMovie(), nullptr);
    EXPECT_TRUE(Logged("Releasing movie m.ogv"));
    EXPECT_TRUE(player->IsOpenPending());
    // Nothing of it stays: no planes answered, every texture freed, the region given back.
    EXPECT_FALSE(player->HasFrame());
    EXPECT_FALSE(player->IsFrameReady());
    for (int plane = 0; plane < MoviePlayer::kPlaneCount; ++plane)
        EXPECT_EQ(player->GetPlaneTexture(plane), nullptr) << plane;
    EXPECT_EQ(player->GetAlphaPlane(), nullptr);
    int32_t w = 0, h = 0;
    for (int set = 0; set < 2; ++set)
        for (int plane = 0; plane < 4; ++plane)
            EXPECT_FALSE(player->GetSetTexture(set, plane).GetLevelSize(0, w, h)) << set << "," << plane;
    // The decoder's plane pointers are checked besides the textures, as they are a second record
    // of the same frame and could be left behind.
    for (const BINKFRAMEPLANESET &set : player->GetFrameBuffers().Frames)
        EXPECT_EQ(set.YPlane.Buffer, nullptr);
    EXPECT_EQ(MoviePlayer::GetScratchState().holders, 0);
    EXPECT_EQ(GameEngine::ScratchGetUsed(), 0);
    // Played again once the application goes on: it opens from its start.
    MoviePlayer::PauseAll(false);
    SetKey("Movie playing", true);
    Frame();
    ASSERT_NE(player->GetMovie(), nullptr);
    EXPECT_TRUE(player->HasFrame());
    EXPECT_EQ(FrameShown(player), 1);
}

TEST_F(MoviePlayerTest, AMovieWhoseNameGoesBeforeItsFirstFrameClosesWithNothingStale) {
    // Set before the scene exists and still in force for its player, so the pause belongs to the
    // class and not to single players. The test has to lift it again for that reason.
    MoviePlayer::PauseAll(true);
    OpenScreens({Value("Movie name", String("m.ogv")), Value("Movie playing", true)});
    MoviePlayer *player = Player();
    ASSERT_NE(player, nullptr);
    Frame(0);
    ASSERT_NE(player->GetMovie(), nullptr);
    ASSERT_EQ(player->GetMovie()->FrameNum, 0u);
    // Closes during the key dispatch, while the movie is still paused at frame 0 and no picture
    // has been shown.
    SetKey("Movie name", String(""));
    EXPECT_EQ(player->GetMovie(), nullptr);
    EXPECT_FALSE(player->HasFrame());
    EXPECT_EQ(player->GetPlaneTexture(0), nullptr);
    EXPECT_EQ(MoviePlayer::GetScratchState().holders, 0);
    EXPECT_EQ(GameEngine::ScratchGetUsed(), 0);
    MoviePlayer::PauseAll(false);
    // A new name plays from its first frame.
    SetKey("Movie name", String("other.ogv"));
    Frame();
    ASSERT_NE(player->GetMovie(), nullptr);
    EXPECT_EQ(FrameShown(player), 1);
}

// --- Bad use -------------------------------------------------------------------------------------

TEST_F(MoviePlayerTest, NamesChangedEveryFrameAndPlayersDestroyedWhileOpenAreSafe) {
    OpenScreens({Value("Movie name", String("m.ogv")), Value("Movie playing", true)}, {"screen", "second"});
    // Two real movies, a file that is no movie, the empty name and a missing file. Thirty passes
    // go through this list six times, so each kind of change follows the one before it again and
    // again.
    const char *names[] = {"m.ogv", "other.ogv", "text.ogv", "", "missing.ogv"};
    for (int i = 0; i < 30; ++i) {
        SetKey("Movie name", String(names[i % 5]));
        // Set on each pass because a failed open turns the key off, which would keep the following
        // names from opening.
        SetKey("Movie playing", true);
        Frame();
    }
    // The second player was left alone throughout, so the failures and closes of the first must
    // not have reached its movie.
    EXPECT_NE(Player("second")->GetMovie(), nullptr);
    // The scene closes with both players open.
    Scene::ShutdownAll();
    EXPECT_EQ(MoviePlayer::GetCount(), 0);
    EXPECT_EQ(MoviePlayer::GetScratchState().holders, 0);
    EXPECT_EQ(GameEngine::ScratchGetUsed(), 0);
}

TEST_F(MoviePlayerTest, TheEngineEntriesReachThePlayers) {
    EngineSubsystemHooks &hooks = EngineSubsystems::Get();
    // The engine reaches the players through these pointers, so the rest of the test pauses and
    // resumes through the hooks and not through the class.
    EXPECT_EQ(hooks.mpMoviePlayerUpdateAll, &MoviePlayer::UpdateAll);
    EXPECT_EQ(hooks.mpMoviePlayerPauseAll, &MoviePlayer::PauseAll);
    OpenScreens({Value("Movie name", String("m.ogv")), Value("Movie playing", true)});
    MoviePlayer *player = Player();
    ASSERT_NE(player, nullptr);
    Frame(0);
    ASSERT_EQ(FrameShown(player), 1);
    hooks.mpMoviePlayerPauseAll(true);
    Frame(1000);
    EXPECT_EQ(FrameShown(player), 1) << "paused";
    hooks.mpMoviePlayerPauseAll(false);
    // The 1000 ms spent paused do not count. Frame 2 is due 200 ms after frame 1, so 199 ms keep
    // frame 1 and one more millisecond brings frame 2.
    Frame(199);
    EXPECT_EQ(FrameShown(player), 1);
    Frame(1);
    EXPECT_EQ(FrameShown(player), 2);
}

TEST_F(MoviePlayerTest, TheModuleSetHoldsTheFiveKeysAtTheirDefaults) {
    PropertySet set;
    MoviePlayer::FillModulePropertySet(set);
    EXPECT_EQ(set.mPropertyFlags.mFlags & 0x8000u, 0x8000u);
    // Each variable starts at a value other than the expected default, so a read that leaves it
    // untouched fails the checks below.
    String name("x"), texture("x");
    bool looping = true, playing = true;
    float scale = 0.0f;
    EXPECT_TRUE(set.GetKeyValue<String>(Symbol("Movie name"), name, 0));
    EXPECT_TRUE(set.GetKeyValue<String>(Symbol("Movie texture name"), texture, 0));
    EXPECT_TRUE(set.GetKeyValue<bool>(Symbol("Movie looping"), looping, 0));
    EXPECT_TRUE(set.GetKeyValue<bool>(Symbol("Movie playing"), playing, 0));
    EXPECT_TRUE(set.GetKeyValue<float>(Symbol("Movie volume scale"), scale, 0));
    EXPECT_TRUE(name.empty());
    EXPECT_TRUE(texture.empty());
    EXPECT_FALSE(looping);
    EXPECT_FALSE(playing);
    EXPECT_EQ(scale, 2.0f);
    // A player starts at the same values.
    MoviePlayer player;
    // This player stands alone, with no agent or scene. Its own defaults must match the module's,
    // or a player would behave differently until its keys were first applied.
    EXPECT_EQ(player.GetVolumeScale(), 2.0f);
    EXPECT_FALSE(player.GetPlaying());
    EXPECT_FALSE(player.IsLooping());
    EXPECT_EQ(player.GetMovie(), nullptr);
    EXPECT_EQ(player.GetPlaneTexture(0), nullptr);
}

// --- Movie capture settings ----------------------------------------------------------------------

TEST_F(MoviePlayerTest, MovieCaptureInfoDefaultsAndCompressorTexts) {
    MetaClassDescription *type = GetMetaClassDescription<MovieCaptureInfo>();
    ASSERT_NE(type->mpVTable, nullptr);
    // Made through the description's own table, so it must also be destroyed through that table's
    // Delete and not with a plain delete expression.
    void *made = type->mpVTable->New();
    ASSERT_NE(made, nullptr);
    auto *info = static_cast<MovieCaptureInfo *>(made);
    EXPECT_EQ(info->mFPS, 30);
    EXPECT_EQ(info->mCType.mVal, 1);
    EXPECT_EQ(PerformMetaOperation(info, type, nullptr, eMetaOpMarker4, nullptr), eMetaOpSucceed);
    type->mpVTable->Delete(made);

    MetaClassDescription *enumType = GetMetaClassDescription<MovieCaptureInfo::EnumCompressorType>();
    EXPECT_EQ(enumType->mFlags & 0x8008u, 0x8008u);
    MovieCaptureInfo::EnumCompressorType value;
    String text("CVID");
    EXPECT_EQ(PerformMetaOperation(&value, enumType, nullptr, eMetaOpFromString, &text), eMetaOpSucceed);
    // The text CVID stands for value 2. The other direction is checked with another entry, value 5
    // and IV50, so the two conversions do not simply undo each other.
    EXPECT_EQ(value.mVal, 2);
    String out;
    value.mVal = 5;
    EXPECT_EQ(PerformMetaOperation(&value, enumType, nullptr, eMetaOpToString, &out), eMetaOpSucceed);
    EXPECT_EQ(out, String("IV50"));
    mLog.Clear();
    String unknown("XVID");
    EXPECT_EQ(PerformMetaOperation(&value, enumType, nullptr, eMetaOpFromString, &unknown), eMetaOpFail);
    // A text outside the table fails, is logged and leaves the value set before, 5, as it was.
    EXPECT_EQ(value.mVal, 5);
    EXPECT_TRUE(Logged("MetaOperation_FromString: EnumCompressorType - Enum value \"XVID\" not found!"));
}

} // namespace
