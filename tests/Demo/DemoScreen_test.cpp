// The courtyard's screen: the engine runs in this process on the demo's packed data, off-screen on
// llvmpipe, at frames of 50 ms, with the sound system on the layer's loopback device (48 kHz mono,
// rendered by hand after each frame). The screen's movie player opens the intro movie as the
// courtyard opens and its frames advance on the screen's Y plane at 12 a second (the frame number
// the movie tool writes in binary blocks below the bars); at 1.0 s the screen shows frame 13 and
// the whole picture is compared with a golden, the screen's bars at pixels worked out here from
// the movie's recipe: bar b of frame k shows colour (b + k - 1) mod 8 of the eight bar colours,
// each turned into Y, Cb and Cr with full-range BT.601 (as the encoder was given them) and back
// into colour as the "Movie" effect does, under the courtyard's warm tint. The movie's 440 Hz
// tone is heard in the mix at the movie's volume (the sfx product times the screen's volume scale,
// demo/props/demo_screen.prop.txt).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "Render/Scene/RenderObject_Mesh.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Cursor.h"
#include "Scene/Node.h"
#include "Sound/SoundSystem.h"
#include "tests/Demo/DemoScreenSupport.h"

using namespace graphics_test;

namespace {

using demo_test::kMovieBarsHeight, demo_test::kMovieFps, demo_test::kMovieFrames, demo_test::kMovieHeight;
// The movie tool's eight bar colours, in order.
constexpr int kBars[8][3] = {{192, 192, 192}, {192, 192, 0}, {0, 192, 192}, {0, 192, 0},
                             {192, 0, 192},   {192, 0, 0},   {0, 0, 192},   {64, 64, 64}};
// The screen (demo/meshes/screen.mesh.txt): 1.2 wide, 0.675 high, centred on its agent.
constexpr float kScreenWidth = 1.2f, kScreenHeight = 0.675f;
// The courtyard's tint over the picture: tint x opacity + colour x (1 - opacity).
constexpr double kScreenTint[3] = {1.0, 0.6, 0.2}, kScreenOpacity = 0.25;

// A bar colour as the screen shows it: to bytes of Y, Cb and Cr with full-range BT.601, back to
// colour as the movie effect computes it (chroma 128 is 0), clamped, then tinted; 0..255.
void ExpectedBarPixel(int colour, double out[3]) {
    const double r = kBars[colour][0], g = kBars[colour][1], b = kBars[colour][2];
    const double y = std::round(0.299 * r + 0.587 * g + 0.114 * b);
    const double cb = std::round(128.0 - 0.168736 * r - 0.331264 * g + 0.5 * b) - 128.0;
    const double cr = std::round(128.0 + 0.5 * r - 0.418688 * g - 0.081312 * b) - 128.0;
    const double rgb[3] = {y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb};
    for (int c = 0; c < 3; ++c)
        out[c] = kScreenOpacity * kScreenTint[c] * 255.0 + (1.0 - kScreenOpacity) * std::clamp(rgb[c], 0.0, 255.0);
}

using DemoScreen = demo_test::DemoSoundFixture;

TEST_F(DemoScreen, TheScreenPlaysTheIntroMovieOnceWithItsToneInTheSfxMix) {
    ASSERT_NO_FATAL_FAILURE(StartDemo(50));
    ASSERT_NE(SoundSystem::GetSystem(), nullptr);
    ASSERT_NE(OpenCourtyard(), nullptr);
    if (Cursor *cursor = Cursor::GetFirst())
        cursor->SetVisible(false);
    Agent *screen = Agent::FindAgent(Symbol("screen"));
    ASSERT_NE(screen, nullptr);
    MoviePlayer *player = screen->mpNode->GetObjData<MoviePlayer>(Symbol(), false);
    ASSERT_NE(player, nullptr) << "the screen's set inherits the movie module";
    EXPECT_EQ(std::string(player->GetMovieName().c_str()), "intro.ogv");
    ASSERT_NE(player->GetTextureSlot(), nullptr) << "the key names the screen's own texture";
    const RenderObject_Mesh *mesh = screen->mpNode->GetObjData<RenderObject_Mesh>(Symbol(), false);
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->mTextureInstances.GetSize(), 1);
    EXPECT_EQ(&mesh->mTextureInstances[0], player->GetTextureSlot());
    EXPECT_EQ(player->GetTextureSlot()->mpMoviePlayer, player);

    // Frames of 50 ms from the courtyard's opening: the movie opens at the first movie step after
    // the courtyard opened (in the frame that opened it, or the next) and frame k is due
    // (k - 1) / 12 s later; each frame's sound is rendered after it.
    FMOD::System *system = SoundSystem::GetSystem();
    std::vector<float> heard;
    std::vector<int> shown;
    bool checkedGolden = false;
    int opened = player->GetMovie() != nullptr ? -1 : -2; // the frame of the open
    // (Until 2.2 s: the boot script saves and restores the game once the hero has greeted and
    // stepped, 2.5 s after the opening, which makes the courtyard and its player anew.)
    for (int frame = 0; opened == -2 || (frame - opened) * 50 <= 2200; ++frame) {
        ASSERT_TRUE(opened != -2 || frame < 10) << "the movie opens";
        GameEngine::Loop();
        std::vector<float> piece(2400);
        ASSERT_EQ(system->renderLoopback(piece.data(), 2400), FMOD_OK);
        ASSERT_NE(player->GetMovie(), nullptr) << "frame " << frame;
        if (opened == -2)
            opened = frame;
        const int elapsed = (frame - opened) * 50;
        if (elapsed >= 200 && elapsed < 1700) // 1.5 s while the movie plays
            heard.insert(heard.end(), piece.begin(), piece.end());
        shown.push_back(demo_test::MovieFrameShown(player));
        const int expected = std::min(kMovieFrames, elapsed * kMovieFps / 1000 + 1);
        EXPECT_EQ(shown.back(), expected) << "at " << elapsed << " ms";
        if (elapsed != 1000)
            continue;

        // 1.0 s: frame 13, bar b showing colour (b + 12) mod 8.
        ASSERT_EQ(shown.back(), 13);
        ASSERT_TRUE(player->HasFrame());
        const Image shot = PresentedFrame();
        ASSERT_EQ(shot.width, 800u);
        Camera *camera = Scene::FindOpenScene(String("courtyard.scene"))->GetActiveCamera();
        ASSERT_NE(camera, nullptr);
        const Vector3 centre = screen->GetWorldPosition();
        for (int bar = 0; bar < 8; ++bar) {
            // The middle of the bar, halfway down the bars.
            const float u = (bar + 0.5f) / 8.0f, v = 0.5f * kMovieBarsHeight / kMovieHeight;
            const Vector3 at = centre + Vector3((u - 0.5f) * kScreenWidth, (0.5f - v) * kScreenHeight, 0.0f);
            const Vector3 onScreen = camera->WorldToScreenPos(at);
            const int px = static_cast<int>(onScreen.x * 800.0f), py = static_cast<int>(onScreen.y * 450.0f);
            ASSERT_TRUE(px > 0 && px < 800 && py > 0 && py < 450) << px << "," << py;
            double want[3];
            ExpectedBarPixel((bar + 12) % 8, want);
            const uint8_t *got = shot.At(static_cast<UINT>(px), static_cast<UINT>(py));
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(got[c], want[c], 6.0) << "bar " << bar << " at " << px << "," << py << " channel " << c;
        }
        EXPECT_TRUE(MatchesGolden(shot, "demo_screen_1s"));
        checkedGolden = true;
    }
    EXPECT_TRUE(checkedGolden);
    // Played once: the last frame stays, and the key turned itself off.
    EXPECT_EQ(shown.back(), kMovieFrames);
    EXPECT_FALSE(player->GetPlaying());
    EXPECT_TRUE(player->HasFrame());

    // The tone: the mix's 440 Hz component over the 1.5 s (660 whole periods) has the movie's gain
    // (the sfx product times the screen's volume scale, at most 2) times the tone's 0.5, or a little
    // more: the courtyard's "Alley" reverb adds its echo of the tone. The notes a semitone below and
    // a third above (415 and 523 Hz) are all but absent. The hero's greeting speaks over it.
    ASSERT_EQ(heard.size(), 72000u);
    float scale = 0.0f;
    {
        std::ifstream recipe(std::string(ENGINE_SOURCE_DIR) + "/demo/props/demo_screen.prop.txt");
        const std::string key = "Movie volume scale = float: ";
        for (std::string line; std::getline(recipe, line);)
            if (line.rfind(key, 0) == 0)
                scale = std::stof(line.substr(key.size()));
    }
    ASSERT_GT(scale, 0.0f) << "the screen's recipe names its volume scale";
    const auto amplitudeAt = [&](double hz) {
        double re = 0.0, im = 0.0;
        for (size_t i = 0; i < heard.size(); ++i) {
            const double phase = 2.0 * M_PI * hz * double(i) / 48000.0;
            re += heard[i] * std::cos(phase);
            im += heard[i] * std::sin(phase);
        }
        return 2.0 * std::hypot(re, im) / double(heard.size());
    };
    const double gain = std::min(2.0, double(SoundSystem::GetGroupVolume(SoundSystem::eCategorySound)) * scale);
    ASSERT_GT(gain, 0.0);
    const double tone = amplitudeAt(440.0);
    EXPECT_GT(tone, 0.5 * gain * 0.95);
    EXPECT_LT(tone, 0.5 * gain * 1.3);
    EXPECT_LT(amplitudeAt(523.25), 0.2 * tone);
    EXPECT_LT(amplitudeAt(415.3), 0.2 * tone);
}

} // namespace
