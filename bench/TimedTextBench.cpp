// Timed text, each beside its anchor in the same run.
//  - BM_TimedTextLineStart: a timed text starts its next line (the old subtitle deleted and a new
//    one displayed, the controller restarted with the line's length, the old voice detached and
//    the new one attached, the speaker's lip sync looked up and applied). Anchor
//    BM_TimedTextLineStartByHand: the same controller restart and voice attachment written by
//    hand (goal: at most 1.5 times). Both end the previous line's controller first, as a line's
//    end does before the next starts.
//  - BM_TimedTextFrame: one steady frame of the periodic calls of 100 timed texts playing long
//    lines (no line changes). Anchor BM_TimedTextFrameByHand: a hand-written loop over the same
//    100 advance flags (goal: at most 1.2 times). "heap_calls" counts the engine-heap calls in the
//    timed frames (goal 0).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "Acting/ActorAgentMapper.h"
#include "Animation/Playback/Animation.h"
#include "Animation/Playback/AnimationManager.h"
#include "Animation/Playback/PlaybackController.h"
#include "Core/Containers/Periodic.h"
#include "Core/Heap.h"
#include "Dialog/Classic/DialogElements.h"
#include "Dialog/Classic/DialogResource.h"
#include "GameApp/GameEngine.h"
#include "Language/LanguageResource.h"
#include "Language/LanguageSubsystem.h"
#include "Language/Subtitle.h"
#include "Language/TimedText.h"
#include "Platform/Audio/Fmod.h"
#include "Scene/Agent.h"
#include "Sound/Sound.h"
#include "Sound/SoundSystem.h"
#include "bench/BenchAnchor.h"
#include "bench/WorldBenchSupport.h"
#include "tests/Sound/WavTestSupport.h"
#include "bench/HeldWorld.h"

namespace {

constexpr int kTimedTexts = 100;
constexpr int kRefill = 64;

// The hero, a voiced line with its lip sync (1), a long line without voice (2), and 100 timed
// texts each playing line 2.
struct TimedTextWorld : bench_world::AgentScene {
    std::vector<Agent *> agents;
    DialogResource resource;
    std::unique_ptr<DialogExchange> voiced, steady;
    std::unique_ptr<TimedText> starter;
    std::vector<TimedText *> texts;
    LanguageResource *voicedLine = nullptr;

    TimedTextWorld() : AgentScene(false) {
        // The voices load through the sound system, on the layer's loopback device.
        FmodOutputConfiguration loopback;
        loopback.kind = FmodOutputConfiguration::Kind::eLoopback;
        loopback.channels = 1;
        loopback.manualRender = true;
        FmodSetOutputConfiguration(loopback);
        SoundSystem::Initialize();
        InstallLanguageSubsystem();
        GameEngine::CreateLivePreferences();
        fs.mDirectory.Put("line1.wav", wav_test::SilentWav(72000)); // 1.5 s
        auto *lipSync = new Animation();
        lipSync->mName = Symbol("line1.anm");
        lipSync->mLength = 1.5f;
        cache.AddCachedObject(String("line1.anm"), lipSync);
        LanguageDatabase database;
        LanguageResource &one = database.mLanguageResources[1];
        one.SetId(1);
        one.SetPrefix(String("HERO"));
        one.SetText(String("Mind the lamp, it is hot."));
        one.mhVoiceData.SetByName(String("line1.wav"));
        one.mhAnimation.SetByName(String("line1.anm"));
        LanguageResource &two = database.mLanguageResources[2];
        two.SetId(2);
        two.SetPrefix(String("HERO"));
        two.SetText(String(std::string(20000, 'a').c_str())); // 1500 s
        bench_world::WriteFile(database, "bench.langdb");
        LanguageDatabase::SetCurrent(String("bench.langdb"));
        ActorAgentMapper actors;
        actors.SetActorAgent(String("HERO"), String("hero"));
        bench_world::WriteFile(actors, "actors.aam");
        GameEngine::GetPrefsSet()->SetKeyValue<String>(Symbol("Actor to Agent Map"), String("actors.aam"));

        PropertySet module;
        Handle<PropertySet> plain = WriteClass(module, "module_benchplain.prop", "benchplain.prop", [](PropertySet &) {});
        const std::vector<std::string> names{"hero"};
        std::vector<SkeletonInstance *> skeletons;
        Open("timedtextbench.scene", plain, names);
        FinishSetup(names, agents, skeletons);
        if (!agents.empty() && agents[0] != nullptr)
            AnimationManager::GetOrCreate(agents[0]);

        voiced = std::make_unique<DialogExchange>(&resource);
        steady = std::make_unique<DialogExchange>(&resource);
        for (int id = 1; id <= 2; ++id) {
            int32_t lineID = 0;
            LanguageResourceProxy &proxy = resource.CreateLine(&lineID)->mLangResProxy;
            proxy.mLangID = id;
            proxy.RefreshFromDB();
            (id == 1 ? voiced : steady)->mElems.Add(DialogExchange::ExchangeElem{lineID, DialogExchange::eLine});
        }
        voicedLine = LanguageDatabase::GetCurrent() != nullptr ? LanguageDatabase::GetCurrent()->GetResource(1) : nullptr;
        starter = std::make_unique<TimedText>(1, Ptr<DialogExchange>(voiced.get()));
        for (int i = 0; i < kTimedTexts; ++i)
            texts.push_back(new TimedText(1, Ptr<DialogExchange>(steady.get())));
        // Settle: every steady text plays its line.
        for (int i = 0; i < 3; ++i) {
            PlaybackController::UpdateAll(0.01f, 0.01f);
            Periodic::UpdateAll();
        }
    }
    bool Valid() const {
        if (agents.size() != 1 || agents[0] == nullptr || voicedLine == nullptr || texts.size() != kTimedTexts)
            return false;
        for (TimedText *t : texts)
            if (t->mbAdvance || t->mpSubtitle == nullptr || t->mpSubtitle->GetControllerPtr() == nullptr)
                return false;
        return true;
    }
};

TimedTextWorld &World() {
    return bench_world::HeldWorld<TimedTextWorld>();
}

void BM_TimedTextLineStart(benchmark::State &state) {
    TimedTextWorld &world = World();
    if (!world.Valid()) {
        state.SkipWithError("the timed-text world could not be built");
        return;
    }
    TimedText &text = *world.starter;
    for (auto _ : state) {
        if (text.mLines.IsEmpty()) {
            state.PauseTiming();
            for (int i = 0; i < kRefill; ++i)
                text.mLines.Add(Ptr<LanguageResource>(world.voicedLine));
            text.mLineCount = text.mLines.GetSize();
            state.ResumeTiming();
        }
        // The previous line ends; the next one starts.
        text.mpLineController->DoPlaybackEnd();
        text.PeriodicCall();
    }
    benchmark::DoNotOptimize(text.mpLineController->GetLength());
    if (text.mpLineController->GetLength() != 1.5f || Sound::GetCount() != 1)
        state.SkipWithError("the line did not start with its voice");
    SetAnchor(state, "BM_TimedTextLineStartByHand");
}
BENCHMARK(BM_TimedTextLineStart);

void BM_TimedTextLineStartByHand(benchmark::State &state) {
    TimedTextWorld &world = World();
    if (!world.Valid()) {
        state.SkipWithError("the timed-text world could not be built");
        return;
    }
    Ptr<PlaybackController> c(PlaybackController::New());
    const Handle<SoundData> voice = world.voicedLine->FindVoiceData();
    if (voice.GetObject() == nullptr) {
        state.SkipWithError("the voice does not load");
        return;
    }
    Symbol current;
    for (auto _ : state) {
        c->DoPlaybackEnd();
        c->Stop();
        c->SetTime(0.0f);
        if (current != Symbol())
            c->RemoveObjData<Sound>(current);
        auto *sound = new Sound();
        sound->SetSoundData(voice);
        sound->SetPlaybackController(c.get());
        c->SetFlags(PlaybackController::eVoice);
        Sound::AttachAnon(c.get(), sound);
        current = sound->GetAnonName();
        c->SetLength(voice.GetObject()->GetLength());
        c->Play();
    }
    c->RemoveObjData<Sound>(current);
    c->Kill();
}
BENCHMARK(BM_TimedTextLineStartByHand);

void BM_TimedTextFrame(benchmark::State &state) {
    TimedTextWorld &world = World();
    if (!world.Valid()) {
        state.SkipWithError("the timed-text world could not be built");
        return;
    }
    std::vector<Periodic *> periodic(world.texts.begin(), world.texts.end());
    const uint64_t calls = Heap::GetThreadCallCount();
    for (auto _ : state)
        for (Periodic *p : periodic)
            p->PeriodicCall();
    state.counters["heap_calls"] = double(Heap::GetThreadCallCount() - calls);
    state.SetItemsProcessed(state.iterations() * kTimedTexts);
    SetAnchor(state, "BM_TimedTextFrameByHand");
}
BENCHMARK(BM_TimedTextFrame);

void BM_TimedTextFrameByHand(benchmark::State &state) {
    TimedTextWorld &world = World();
    if (!world.Valid()) {
        state.SkipWithError("the timed-text world could not be built");
        return;
    }
    std::vector<const bool *> flags;
    for (TimedText *t : world.texts)
        flags.push_back(&t->mbAdvance);
    int advancing = 0;
    for (auto _ : state) {
        for (const bool *f : flags)
            advancing += *f ? 1 : 0;
        benchmark::DoNotOptimize(advancing);
    }
    state.SetItemsProcessed(state.iterations() * kTimedTexts);
}
BENCHMARK(BM_TimedTextFrameByHand);

} // namespace
