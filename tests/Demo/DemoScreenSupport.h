// What the tests of the courtyard's screen share: the intro movie's recipe (tools/CMakeLists.txt),
// the frame number a player's current Y plane shows (the movie tool writes it in binary blocks
// below the bars), and the demo fixture with the sound system on the layer's loopback device
// (48 kHz mono, rendered only when a test asks) and the language subsystem, which the screen's
// movie player and the courtyard's title need.
#pragma once

#include <cstdint>

#include "Language/LanguageResource.h"
#include "Language/LanguageSubsystem.h"
#include "Platform/Audio/Fmod.h"
#include "Render/Device/K7Texture.h"
#include "Scene/SceneAudio.h"
#include "Sound/MoviePlayer.h"
#include "Sound/SoundSubsystem.h"
#include "tests/Demo/DemoPlaySupport.h"

namespace demo_test {

// The intro movie: 160 x 90 at 12 frames a second, 24 frames; the bars fill the top 64 rows
// (three quarters of 90, rounded down to whole 16-row blocks), eight bars of 20 columns; below
// them the frame number in binary, lowest bit at the left.
constexpr int kMovieWidth = 160, kMovieHeight = 90, kMovieBarsHeight = 64, kMovieFrames = 24, kMovieFps = 12;

// The frame number the player's current Y plane shows in its blocks (-1 without a plane).
inline int MovieFrameShown(MoviePlayer *player) {
    K7Texture *y = player != nullptr ? player->GetPlaneTexture(0) : nullptr;
    int32_t pitch = 0;
    auto *data = static_cast<const uint8_t *>(y != nullptr ? y->Lock(0, &pitch) : nullptr);
    if (data == nullptr)
        return -1;
    const int row = (kMovieBarsHeight + kMovieHeight) / 2, cell = kMovieWidth / 8;
    int n = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (data[row * pitch + bit * cell + cell / 2] > 128)
            n |= 1 << bit;
    y->Unlock(0);
    return n;
}

class DemoSoundFixture : public DemoPlayFixture {
protected:
    void SetUp() override {
        DemoPlayFixture::SetUp();
        FmodOutputConfiguration loopback;
        loopback.kind = FmodOutputConfiguration::Kind::eLoopback;
        loopback.rate = 48000;
        loopback.channels = 1;
        loopback.manualRender = true;
        FmodSetOutputConfiguration(loopback);
        SceneAudio::Reset();
        InstallSoundSubsystem();
        // The title shows line 1 of the current language database.
        InstallLanguageSubsystem();
    }
    void TearDown() override {
        LanguageDatabase::ReleaseCurrent();
        DemoPlayFixture::TearDown();
        FmodSetOutputConfiguration(FmodOutputConfiguration());
        SceneAudio::Reset();
    }

    // The movie player of the agent's node, or null.
    static MoviePlayer *PlayerOf(const char *agentName) {
        Agent *agent = Agent::FindAgent(Symbol(agentName));
        return agent != nullptr && agent->mpNode ? agent->mpNode->GetObjData<MoviePlayer>(Symbol(), false) : nullptr;
    }
};

} // namespace demo_test
