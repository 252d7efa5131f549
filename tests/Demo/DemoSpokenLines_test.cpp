// Every spoken line of the demo is seen and heard, on both dialog systems: the engine runs in this
// process on the demo's packed data at 50 ms frames, its sound on the layer's loopback device (mono,
// 50 ms of mix rendered after each frame), with the game's own mix (the boot script's). A line is
// the span of frames in which its voice plays (a Sound of the line's ".vox" on a controller). For
// each line from the courtyard's opening to the end of its conversation:
// - it lasts its voice, which the build made from a WAV (its length read from the WAV's header);
// - in every frame after its first the courtyard's subtitle agent shows the line: its text is the
//   speaker and the text of the line's record (read from the demo's language recipes, markup
//   stripped) and part of it is revealed, all of it by the line's end;
// - the voice is in the mix throughout: every 50 ms of the WAV in which it speaks is heard in the
//   mix at least half as loud (the voice plays at full volume);
// - the voice is above the rest of the mix: where the line speaks the mix is at least twice as
//   loud as where it pauses (the ambience, the effects and the movie's tone are what is heard
//   there; the hero's first greeting plays over the movie).
// The graph talk runs twice (the archive branch, picked as a click on the first choice picks it,
// and the goodbye), the classic conversation once (the lamp, then the goodbye).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Core/Timer.h"
#include "Render/Scene/RenderObject_Text.h"
#include "Scene/Agent.h"
#include "Scene/Node.h"
#include "Sound/Sound.h"
#include "Sound/SoundSystem.h"
#include "tests/Demo/DemoGraphDialogs.h"
#include "tests/Demo/DemoVoices.h"

namespace {

using demo_test::ReadWav;
using demo_test::Rms;
using demo_test::SubtitlesByVoice;
using demo_test::Wav;

constexpr int kStepMs = 50;

// One spoken line as it played.
struct Played {
    std::string voice;
    int first = 0, last = 0; // frames
    std::vector<std::string> texts;      // the subtitle agent's text, frame by frame
    std::vector<float> revealed;         // its display fraction, frame by frame
    std::vector<double> gameTime;        // the game's clock after each frame, seconds
    size_t mixAt = 0;                    // where the mix stood when the line began (samples)
};

class DemoSpokenLines : public demo_test::DemoGraphDialogsFixture {
protected:
    void SetUp() override {
        DemoGraphDialogsFixture::SetUp();
        demo_test::UseLoopbackSound();
    }
    void TearDown() override {
        DemoGraphDialogsFixture::TearDown();
        demo_test::UseDefaultSound();
    }

    // Starts the demo with the graph dialogs (as run-demo.sh starts it) or with the classic ones.
    void Start(bool graph) {
        if (graph) {
            ASSERT_NO_FATAL_FAILURE(StartWithGraphDialogs(kStepMs));
            return;
        }
        mTree.MakeFolder("data/Localized/english");
        mTree.MakeFolder("data/Localized/german");
        ASSERT_NO_FATAL_FAILURE(StartDemo(kStepMs));
    }

    static RenderObject_Text *SubtitleText() {
        Agent *agent = Agent::FindAgent(Symbol("subtitle"));
        return agent != nullptr && agent->mpNode ? agent->mpNode->GetObjData<RenderObject_Text>(Symbol(), false)
                                                 : nullptr;
    }

    // The voice lines playing now.
    static std::vector<std::string> Voices() {
        std::vector<std::string> names;
        for (Sound *s = Sound::GetList().GetHead(); s != nullptr; s = LinkedList<Sound, 0>::Next(s)) {
            const std::string name = s->GetSoundData().GetObjectName().c_str();
            PlaybackController *c = s->GetPlaybackController();
            if (c != nullptr && name.size() > 4 && name.compare(name.size() - 4, 4, ".vox") == 0 &&
                c->TestFlags(PlaybackController::eActive) && c->GetEffectiveContribution() > 0.0f)
                names.push_back(name);
        }
        return names;
    }

    // Runs the demo until its conversation is over, picking the offered choices in turn (as a
    // click on each does); answers the lines played and the mix.
    // A frame lasts kStepMs, or what `stepOf` answers for it (given the frame and the lines
    // playing before it); the mix renders the frame's own time, as a sound device plays on
    // through a long frame.
    void Play(std::vector<int> picks, std::vector<Played> &lines, std::vector<float> &mix,
              const std::function<int(int, const std::map<std::string, Played> &)> &stepOf = nullptr) {
        const int rate = FmodGetOutputConfiguration().rate;
        size_t offersSeen = 0;
        std::map<std::string, Played> open;
        int overAt = -1;
        double gameTime = 0.0;
        for (int frame = 0; frame < 3000 && (overAt < 0 || frame < overAt + 10); ++frame) {
            const int stepMs = stepOf ? stepOf(frame, open) : kStepMs;
            engine_test::ClockStep() = static_cast<uint32_t>(stepMs);
            GameEngine::Loop();
            gameTime += FrameTimer::Get().GetFrameTime();
            const int perFrame = rate * stepMs / 1000;
            std::vector<float> out(static_cast<size_t>(perFrame), 0.0f);
            ASSERT_NE(SoundSystem::GetSystem(), nullptr);
            SoundSystem::GetSystem()->renderLoopback(out.data(), perFrame);
            mix.insert(mix.end(), out.begin(), out.end());
            const std::vector<std::string> voices = Voices();
            for (auto it = open.begin(); it != open.end();) {
                if (std::find(voices.begin(), voices.end(), it->first) == voices.end()) {
                    lines.push_back(it->second);
                    it = open.erase(it);
                } else {
                    ++it;
                }
            }
            RenderObject_Text *text = SubtitleText();
            for (const std::string &voice : voices) {
                Played &line = open.try_emplace(voice, Played{voice, frame, frame, {}, {}, {}, mix.size()}).first->second;
                line.last = frame;
                line.gameTime.push_back(gameTime);
                line.texts.push_back(text != nullptr ? text->mText.c_str() : "");
                line.revealed.push_back(text != nullptr ? text->GetDisplayFraction() : 0.0f);
            }
            // Each offer of choices prints its last choice in the frame the choices show.
            const size_t offers = Printed("choice 2: ").size();
            if (offers > offersSeen && !picks.empty()) {
                offersSeen = offers;
                const std::string pick = "SelectTalkChoice(" + std::to_string(picks.front()) + ")";
                ScriptManager::ExecuteCommand(String(pick.c_str()));
                picks.erase(picks.begin());
            }
            if (overAt < 0 && mConsole->Contains("conversation over"))
                overAt = frame;
        }
        for (auto &[voice, line] : open)
            lines.push_back(line);
        ASSERT_GE(overAt, 0) << "the conversation ends";
        EXPECT_TRUE(picks.empty()) << "every pick was offered";
    }

    static void ExpectEachPlayed(const std::vector<Played> &lines, const std::vector<std::string> &wanted) {
        std::vector<std::string> voices;
        for (const Played &line : lines)
            voices.push_back(line.voice);
        for (const std::string &voice : wanted)
            EXPECT_NE(std::find(voices.begin(), voices.end(), voice), voices.end()) << voice << " was heard";
    }
    // The WAV the build made a voice from.
    static Wav SourceOf(const std::string &voice) {
        return ReadWav(std::string(ENGINE_BINARY_DIR) + "/demo-sounds/" + voice.substr(0, voice.size() - 4) + ".wav");
    }

    // The checks of the file comment, on every line played.
    void CheckLines(const std::vector<Played> &lines, const std::vector<float> &mix,
                    const std::vector<std::string> &wanted) {
        const std::map<std::string, std::vector<std::string>> subtitles = SubtitlesByVoice();
        const int rate = FmodGetOutputConfiguration().rate;
        const size_t perFrame = static_cast<size_t>(rate * kStepMs / 1000);
        ExpectEachPlayed(lines, wanted);
        for (const Played &line : lines) {
            SCOPED_TRACE(line.voice + " from frame " + std::to_string(line.first));
            const Wav wav = SourceOf(line.voice);
            ASSERT_GT(wav.rate, 0) << "the build's voice source";
            const double seconds = double(wav.samples.size()) / wav.rate;
            const int frames = line.last - line.first + 1;
            // Its voice's length, within a frame either way, and the three frames a controller
            // keeps still: two at its start time and the one in which it reaches its end.
            EXPECT_NEAR(frames * kStepMs / 1000.0, seconds + 3 * kStepMs / 1000.0, kStepMs / 1000.0 + 1e-6);

            // The subtitle: the line's text, revealed, whole by the end.
            ASSERT_EQ(subtitles.count(line.voice), 1u) << "a line of the recipes";
            const std::vector<std::string> &texts = subtitles.at(line.voice);
            for (size_t f = 1; f < line.texts.size(); ++f) {
                EXPECT_NE(std::find(texts.begin(), texts.end(), line.texts[f]), texts.end())
                    << "frame " << f << ": \"" << line.texts[f] << "\"";
                // The line's clock starts in its third frame.
                if (f >= 2) {
                    EXPECT_GT(line.revealed[f], 0.0f) << "frame " << f << " shows some of the text";
                }
            }
            EXPECT_EQ(line.revealed.back(), 1.0f) << "the whole text by the line's end";

            // Heard throughout, and above the rest of the mix.
            const size_t wavFrame = static_cast<size_t>(wav.rate * kStepMs / 1000);
            std::vector<double> spoken, paused;
            for (int k = 0; k + 1 < frames && (k + 1) * wavFrame <= wav.samples.size(); ++k) {
                const double source = Rms(wav.samples, size_t(k) * wavFrame, wavFrame);
                const size_t at = size_t(line.first + k) * perFrame;
                const double heard = Rms(mix, at, perFrame);
                // The voice may start a frame late.
                const double around = std::max(heard, Rms(mix, at + perFrame, perFrame));
                if (source > 0.05) {
                    EXPECT_GE(around, 0.5 * source) << "50 ms from " << k * kStepMs << " ms into the line";
                    spoken.push_back(heard);
                }
                const bool quiet = source < 0.002 && (k == 0 || Rms(wav.samples, size_t(k - 1) * wavFrame, wavFrame) < 0.002) &&
                                   Rms(wav.samples, size_t(k + 1) * wavFrame, wavFrame) < 0.002;
                if (quiet && k > 0)
                    paused.push_back(heard);
            }
            ASSERT_FALSE(spoken.empty());
            if (paused.empty())
                continue;
            std::sort(spoken.begin(), spoken.end());
            std::sort(paused.begin(), paused.end());
            const double voiceLevel = spoken[spoken.size() / 2], restLevel = paused[paused.size() / 2];
            EXPECT_GE(voiceLevel, 2.0 * restLevel) << "the voice at " << voiceLevel << ", the rest at " << restLevel;
        }
    }

    // Each line on frames some of which take long: it shows its text while it plays, for its
    // voice's length in game time, and its voice is heard from the mix rendered after
    // its first frame on (the sound starts in the frame after the line), stretch by stretch.
    void CheckStalledLines(const std::vector<Played> &lines, const std::vector<float> &mix,
                           const std::vector<std::string> &wanted) {
        const std::map<std::string, std::vector<std::string>> subtitles = SubtitlesByVoice();
        const int rate = FmodGetOutputConfiguration().rate;
        ExpectEachPlayed(lines, wanted);
        for (const Played &line : lines) {
            SCOPED_TRACE(line.voice + " from frame " + std::to_string(line.first));
            const Wav wav = SourceOf(line.voice);
            ASSERT_GT(wav.rate, 0) << "the build's voice source";
            const double seconds = double(wav.samples.size()) / wav.rate;
            // Its clock keeps still in the frame after its start and runs from the next on: it
            // reaches its voice's length in its last frame, not before, however long the frames.
            ASSERT_GE(line.gameTime.size(), 3u);
            const double start = line.gameTime[1];
            EXPECT_GE(line.gameTime.back() - start, seconds - 1e-4) << "game time the line played";
            EXPECT_LT(line.gameTime[line.gameTime.size() - 2] - start, seconds + 1e-4) << "it ends when it reached its length";
            ASSERT_EQ(subtitles.count(line.voice), 1u) << "a line of the recipes";
            const std::vector<std::string> &texts = subtitles.at(line.voice);
            for (size_t f = 1; f < line.texts.size(); ++f)
                EXPECT_NE(std::find(texts.begin(), texts.end(), line.texts[f]), texts.end())
                    << "frame " << f << ": \"" << line.texts[f] << "\"";
            const size_t sourceChunk = static_cast<size_t>(wav.rate * kStepMs / 1000);
            const size_t mixChunk = static_cast<size_t>(rate * kStepMs / 1000);
            int spoken = 0;
            for (size_t k = 0; (k + 1) * sourceChunk <= wav.samples.size(); ++k) {
                const double source = Rms(wav.samples, k * sourceChunk, sourceChunk);
                if (source <= 0.05)
                    continue;
                ++spoken;
                const size_t at = line.mixAt + k * mixChunk;
                ASSERT_LE(at + mixChunk, mix.size()) << "the mix reaches the voice's end";
                EXPECT_GE(Rms(mix, at, mixChunk), 0.5 * source) << "50 ms from " << k * kStepMs << " ms into the voice";
            }
            EXPECT_GT(spoken, 0);
        }
    }
};

// A frame that takes long (a busy machine) starts a line or comes in its first frames: the frames
// just after each line begins take 700 ms (the frame timer counts 200 ms of game time for them)
// and every fifth frame 300 ms besides.
int StalledStep(int frame, const std::map<std::string, Played> &open) {
    for (const auto &[voice, line] : open)
        if (frame - line.first <= 2)
            return 700;
    return frame % 5 == 0 ? 300 : kStepMs;
}

TEST_F(DemoSpokenLines, EveryLineOfTheClassicConversationLastsItsVoiceThroughLongFrames) {
    ASSERT_NO_FATAL_FAILURE(Start(false));
    std::vector<Played> lines;
    std::vector<float> mix;
    ASSERT_NO_FATAL_FAILURE(Play({1, 2}, lines, mix, &StalledStep));
    CheckStalledLines(lines, mix,
                      {"hero_greet.vox", "keeper_evening.vox", "hero_lamp.vox", "hero_careful.vox", "hero_goodbye.vox"});
}

TEST_F(DemoSpokenLines, EveryLineOfTheGraphTalkLastsItsVoiceThroughLongFrames) {
    ASSERT_NO_FATAL_FAILURE(Start(true));
    std::vector<Played> lines;
    std::vector<float> mix;
    ASSERT_NO_FATAL_FAILURE(Play({1}, lines, mix, &StalledStep));
    CheckStalledLines(lines, mix, {"hero_greet.vox", "keeper_greet.vox", "hero_ask.vox", "keeper_answer.vox"});
}

TEST_F(DemoSpokenLines, TheGraphTalksArchiveBranchIsSeenAndHeard) {
    ASSERT_NO_FATAL_FAILURE(Start(true));
    std::vector<Played> lines;
    std::vector<float> mix;
    ASSERT_NO_FATAL_FAILURE(Play({1}, lines, mix));
    CheckLines(lines, mix, {"hero_greet.vox", "keeper_greet.vox", "hero_ask.vox", "keeper_answer.vox"});
}

TEST_F(DemoSpokenLines, TheGraphTalksGoodbyeIsSeenAndHeard) {
    ASSERT_NO_FATAL_FAILURE(Start(true));
    std::vector<Played> lines;
    std::vector<float> mix;
    ASSERT_NO_FATAL_FAILURE(Play({2}, lines, mix));
    CheckLines(lines, mix, {"keeper_greet.vox", "hero_farewell.vox"});
}

TEST_F(DemoSpokenLines, TheClassicConversationIsSeenAndHeard) {
    ASSERT_NO_FATAL_FAILURE(Start(false));
    std::vector<Played> lines;
    std::vector<float> mix;
    ASSERT_NO_FATAL_FAILURE(Play({1, 2}, lines, mix));
    CheckLines(lines, mix,
               {"hero_greet.vox", "keeper_evening.vox", "hero_lamp.vox", "hero_careful.vox", "hero_goodbye.vox"});
}

} // namespace
